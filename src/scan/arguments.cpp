/*
 * Drives the platform's file search for one argument. first_file must run before next_file, since
 * it sets up the search that next_file goes on with.
 */
#include "scan/arguments.h"

#include "dos/wildcard.h"

namespace duoscan::scan {

std::optional<Failure> first_file(const std::string& argument, ArgumentFiles& files)
{
    // Cut from a view, since substr on the string itself would leave the prefix pointing into a
    // temporary.
    files.prefix = std::string_view{argument}.substr(0, dos::directory_prefix_length(argument));
    files.found = dos::find_first(argument, files.search);
    if (!files.found) {
        return Failure{dos::has_wildcard(argument) ? Message::NO_FILES_MATCHING_WILDCARD
                                                   : Message::NO_FILE_MATCHING,
                       argument};
    }
    return std::nullopt;
}

bool next_file(ArgumentFiles& files)
{
    files.found = dos::find_next(files.search);
    return files.found.has_value();
}

}  // namespace duoscan::scan
