# Removes what `cmake --install` put in place, as the manifest in the build
# folder lists it (below DESTDIR where that is set): run by the `uninstall`
# target.
set(manifest "${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to remove: ${manifest} is missing (nothing was installed from this build)")
endif()
file(STRINGS "${manifest}" installed)
foreach(listed IN LISTS installed)
  # The manifest lists the paths without DESTDIR, which the install put first.
  set(file "$ENV{DESTDIR}${listed}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}")
      message(FATAL_ERROR "Cannot remove ${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()
