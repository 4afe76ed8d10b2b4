/*
 * Turns one file argument into its files through a search kept in ArgumentFiles: first_file starts
 * it, then next_file steps through it or take_files drains it. Once no file is left,
 * listing_failure tells a complete listing from a broken one.
 */
#include "walk/arguments.h"

namespace duoscan::walk {

std::optional<Failure> first_file(const std::string& argument, ArgumentFiles& files, int looks)
{
    files.prefix = std::string_view{argument}.substr(0, dos::directory_prefix_length(argument));
    // The count is tested after the search, so even `looks` of 0 searches once.
    do {
        files.found = dos::find_first(argument, files.search);
    } while (!files.found && --looks > 0);
    if (!files.found) {
        // A broken listing is reported first, since "no match" would claim more than the search
        // found out.
        if (std::optional<Failure> failure = listing_failure(argument, files)) {
            return failure;
        }
        return Failure{dos::has_wildcard(argument) ? Message::NO_FILES_MATCHING_WILDCARD
                                                   : Message::NO_FILE_MATCHING,
                       argument};
    }
    return std::nullopt;
}

std::optional<Failure> listing_failure(const std::string& argument, const ArgumentFiles& files)
{
    switch (dos::search_end(files.search)) {
    case dos::SearchEnd::COMPLETE:
        return std::nullopt;
    case dos::SearchEnd::OUT_OF_MEMORY:
        return Failure{Message::OUT_OF_MEMORY};
    case dos::SearchEnd::FAILED:
        break;
    }
    return Failure{Message::CANNOT_LIST, argument};
}

bool next_file(ArgumentFiles& files)
{
    files.found = dos::find_next(files.search);
    return files.found.has_value();
}

std::vector<dos::Listed> take_files(ArgumentFiles& files)
{
    // After a failed first_file there is no current file, so expand may call this regardless.
    if (!files.found) {
        return {};
    }
    std::vector<dos::Listed> taken = dos::take_listing(files.search, std::move(*files.found));
    files.found.reset();
    return taken;
}

}  // namespace duoscan::walk
