/*
 * Prints the help screen, which run_program shows when the command line holds no argument. The
 * text goes out line by line through print, with the program name passed in wherever a command is
 * shown, so syntax and examples follow a renamed executable.
 */
#include "common/output.h"
#include "dos/output.h"
#include "run/driver.h"

namespace duoscan::run {

namespace {

// The version is the project's own (CMakeLists.txt), given by the build.
constexpr std::string_view VERSION = "version " DUOSCAN_VERSION;
constexpr std::string_view NOTICE = "the independent work of its authors, free to use and share";

}  // namespace

void print_usage(std::string_view program_name)
{
    const std::string_view n = program_name;
    // VERSION already holds the word "version"; the build tag follows it directly, so a space
    // between them has to come from the tag.
    print({"      ", n, " - check file(s) for paired search strings, ", VERSION, dos::build_tag(),
           "\n"});
    print({n, " search_string input_file [input_file ...]\n"});
    print({"   In this case, the input file name(s) can contain the wildcards '*' and '?'.\n"});
    print({n, " search_string < input_file  OR  input_source | ", n, " search_string\n"});
    print({"String can be surrounded by double quotes: \"a quoted string\"\n"});
    print({"The quotes are required if the string contains white space, as above.\n"});
    print({"Inside the string, [] and @ are used to specify special characters:\n"});
    print({"   [] surrounds a series of decimal digits, e.g. [65] is the letter A\n"});
    print({"   @ is followed by a letter for CTRL characters, e.g. @A or @a = CTRL A\n"});
    // Each backslash shown is written twice in the source: \\t prints as \t, not as a tab.
    print({"   \\t means tab, \\n  means carriage return and line feed, \\s means space\n"});
    print({"   \\ \"escapes\" any other special meaning of the next character:\n"});
    print({"          such as:     \\[    or    \\@    or    \\\"   or   \\\\\n"});
    // These lines have to agree with exit_status, where 3 takes precedence over 1 if different
    // inputs earn both.
    print({"The DOS errorlevel is set to:\n"});
    print({"  0 if all files ok (the search string occurred an even number of times)\n"});
    print({"  1 if at least one file had an odd number of occurances of the search string\n"});
    print({"  2 if other error (for instance, file not found)\n"});
    print({"  3 if search string not found\n"});
    print({"Examples:\n"});
    print({"     ", n, "  \"Hello again\"  letter.doc\n"});
    print({"     ", n, "  \"Hello again\"  <  letter.doc\n"});
    print({"     TYPE  letter.doc  |  ", n, "  \"Hello again\"\n"});
    // No "\n" of its own: usage_screen_end supplies the ending.
    print({"         ", n, " is ", NOTICE, dos::usage_screen_end()});
}

}  // namespace duoscan::run
