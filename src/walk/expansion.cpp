/*
 * Lists an argument in one go, and measures how far two such listings agree from the start.
 */
#include "walk/expansion.h"

#include "walk/arguments.h"

namespace duoscan::walk {

Expansion expand(const std::string& argument, std::size_t index)
{
    Expansion expansion;
    expansion.argument = index;
    ArgumentFiles files;
    expansion.failure = first_file(argument, files);
    expansion.prefix = files.prefix;
    expansion.files = take_files(files);
    // Only a listing that began well can still have broken off later; first_file's own failure is
    // kept.
    if (!expansion.failure) {
        expansion.failure = listing_failure(argument, files);
    }
    expansion.when = Clock::now();
    return expansion;
}

std::size_t files_alike(const Expansion& a, const Expansion& b)
{
    std::size_t alike = 0;
    // Stops at the first differing name: A, B, C against A, C gives 1.
    while (alike < a.files.size() && alike < b.files.size() &&
           a.files[alike].name == b.files[alike].name) {
        ++alike;
    }
    return alike;
}

}  // namespace duoscan::walk
