#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "run/driver.h"

namespace duoscan::run {

namespace {

constexpr const char* VERSION = "version 1.11";
constexpr const char* NOTICE = "the independent work of its authors, free to use and share";

}  // namespace

void print_usage(std::string_view program_name)
{
    const std::string name{program_name};
    const std::string tag{dos::build_tag()};
    const char* n = name.c_str();
    std::printf("      %s - check file(s) for paired search strings, %s%s\n", n, VERSION, tag.c_str());
    std::printf("%s search_string input_file [input_file ...]\n", n);
    std::printf("   In this case, the input file name(s) can contain the wildcards '*' and '?'.\n");
    std::printf("%s search_string < input_file  OR  input_source | %s search_string\n", n, n);
    std::printf("String can be surrounded by double quotes: \"a quoted string\"\n");
    std::printf("The quotes are required if the string contains white space, as above.\n");
    std::printf("Inside the string, [] and @ are used to specify special characters:\n");
    std::printf("   [] surrounds a series of decimal digits, e.g. [65] is the letter A\n");
    std::printf("   @ is followed by a letter for CTRL characters, e.g. @A or @a = CTRL A\n");
    std::printf("   \\t means tab, \\n  means carriage return and line feed, \\s means space\n");
    std::printf("   \\ \"escapes\" any other special meaning of the next character:\n");
    std::printf("          such as:     \\[    or    \\@    or    \\\"   or   \\\\\n");
    std::printf("The DOS errorlevel is set to:\n");
    std::printf("  0 if all files ok (the search string occurred an even number of times)\n");
    std::printf("  1 if at least one file had an odd number of occurances of the search string\n");
    std::printf("  2 if other error (for instance, file not found)\n");
    std::printf("  3 if search string not found\n");
    std::printf("Examples:\n");
    std::printf("     %s  \"Hello again\"  letter.doc\n", n);
    std::printf("     %s  \"Hello again\"  <  letter.doc\n", n);
    std::printf("     TYPE  letter.doc  |  %s  \"Hello again\"\n", n);
    std::printf("         %s is %s", n, NOTICE);
}

}  // namespace duoscan::run
