# Removes what `cmake --install` put in place, as the manifest in the build
# folder lists it, below DESTDIR where that is set: run by the `uninstall`
# target. Nothing that the manifest does not name is removed; a listed file
# that is not there is reported, and the uninstall fails when none of them
# is, which is what a DESTDIR other than the install's looks like.
#
# The manifest is read as bytes and cut at line breaks by hand, never turned
# into a CMake list: a list splits at every ';', keeps a ';' inside brackets
# and drops empty elements, and file(STRINGS) cuts at bytes beyond ASCII.
# CMake writes its manifest by joining the installed paths with ';' and then
# turning every ';' into a line break, so a name that holds a ';' arrives as
# two lines; each path it lists is absolute, so a line that is not is the
# rest of the path before it. (The install refuses a prefix where a ';'
# stands before a '/', which would make two absolute lines of one name.)
cmake_policy(VERSION 3.25)
set(manifest "${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to remove: ${manifest} is missing (nothing was installed from this build)")
endif()

# The manifest lists the paths without DESTDIR, which the install put first.
# A relative DESTDIR was taken from where the install ran, which this script
# cannot know (it runs in the build folder), so it is refused.
set(destdir "$ENV{DESTDIR}")
if(destdir STREQUAL "")
  set(under "with no DESTDIR")
elseif(IS_ABSOLUTE "${destdir}")
  set(under "under DESTDIR=${destdir}")
else()
  message(FATAL_ERROR "DESTDIR=${destdir} is a relative path, and the uninstall runs in the build folder "
                      "(${CMAKE_CURRENT_BINARY_DIR}), not where the install ran: nothing was removed. "
                      "Give the DESTDIR of the install as an absolute path.")
endif()

set(listed 0)
set(removed 0)
# remove_listed(PATH): removes DESTDIR and PATH, one path of the manifest,
# where a file or a link is there.
function(remove_listed path)
  math(EXPR count "${listed} + 1")
  set(listed ${count} PARENT_SCOPE)
  set(file "${destdir}${path}")
  if(NOT IS_ABSOLUTE "${path}")
    message(NOTICE "Not installed: ${path} is not an absolute path, left alone")
  elseif(IS_SYMLINK "${file}" OR (EXISTS "${file}" AND NOT IS_DIRECTORY "${file}"))
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "Cannot remove ${file}")
    endif()
    math(EXPR count "${removed} + 1")
    set(removed ${count} PARENT_SCOPE)
  elseif(IS_DIRECTORY "${file}")
    message(NOTICE "Not installed: ${file} is a folder, left in place (the manifest lists ${path})")
  else()
    message(NOTICE "Not installed: ${file} is not there (the manifest lists ${path})")
  endif()
endfunction()

file(READ "${manifest}" rest)
set(path "")
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    set(line "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
  if(IS_ABSOLUTE "${line}" OR path STREQUAL "")
    if(NOT path STREQUAL "")
      remove_listed("${path}")
    endif()
    set(path "${line}")
  else()
    string(APPEND path ";${line}")
  endif()
endwhile()
if(NOT path STREQUAL "")
  remove_listed("${path}")
endif()

if(removed EQUAL 0)
  message(FATAL_ERROR "None of the ${listed} files that ${manifest} lists is there ${under}: "
                      "nothing was removed. Run the uninstall with DESTDIR as at the install.")
endif()
message(STATUS "Removed ${removed} of the ${listed} files the manifest lists")
