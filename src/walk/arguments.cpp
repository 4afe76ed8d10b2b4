#include "walk/arguments.h"

#include "dos/wildcard.h"

namespace duoscan::walk {

std::optional<Failure> first_file(const std::string& argument, ArgumentFiles& files, int looks)
{
    files.prefix = std::string_view{argument}.substr(0, dos::directory_prefix_length(argument));
    do {
        files.found = dos::find_first(argument, files.search);
    } while (!files.found && --looks > 0);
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

std::vector<dos::FileSearch::Entry> take_files(ArgumentFiles& files)
{
    std::vector<dos::FileSearch::Entry> taken;
    dos::FileSearch& search = files.search;
    if (files.found && search.next >= 1 && search.next <= search.found.size()) {
        // The current file is the one before `next`, its name moved out.
        const std::size_t current = search.next - 1;
        taken = std::move(search.found);
        taken[current].name = std::move(*files.found);
        taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(current));
    } else if (files.found) {
        do {
            taken.push_back({std::move(*files.found), false});
        } while (next_file(files));
    }
    search = {};
    files.found.reset();
    return taken;
}

}  // namespace duoscan::walk
