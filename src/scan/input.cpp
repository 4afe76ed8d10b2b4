#include "scan/input.h"

#include <cinttypes>
#include <cstdio>

#include "common/failure.h"
#include "dos/dos.h"
#include "dos/wildcard.h"
#include "scan/window.h"

namespace duoscan::scan {

namespace {

// One buffer for the whole run, reused for every input.
ScanBuffer scan_buffer;

void print_verdict(std::string_view label, std::uint64_t count, RunOutcome& outcome)
{
    const int width = static_cast<int>(label.size());
    if (count == 0) {
        std::printf("%.*s: search string not found\n", width, label.data());
        outcome.any_not_found = true;
    } else if (count % 2 == 1) {
        std::printf("%.*s: odd number of search strings: %" PRIu64 "\n", width, label.data(),
                    count);
        outcome.any_odd = true;
    } else {
        std::printf("%.*s: ok, even number of search strings: %" PRIu64 " (%" PRIu64 " pairs)\n",
                    width, label.data(), count, count / 2);
    }
}

}  // namespace

std::string_view Input::label() const
{
    return kind == Kind::STANDARD_INPUT ? std::string_view{"stdin"} : std::string_view{name};
}

void scan_argument(const SearchString& search, const std::string& argument, RunOutcome& outcome)
{
    std::vector<std::string> found = dos::find_files(argument);
    if (found.empty()) {
        throw Failure{(dos::has_wildcard(argument)
                           ? "Error: couldn't find any files matching wild card file name '"
                           : "Error: couldn't find any file matching file name '") +
                      argument + "'\n"};
    }
    const std::string_view prefix =
        std::string_view{argument}.substr(0, dos::directory_prefix_length(argument));
    for (const std::string& name : found) {
        Input input{Input::Kind::NAMED_FILE, std::string{prefix} + name};
        scan_input(search, input, outcome);
    }
}

void scan_input(const SearchString& search, const Input& input, RunOutcome& outcome)
{
    InputSource source;
    if (input.kind == Input::Kind::NAMED_FILE) {
        std::optional<dos::Handle> handle = dos::open_read_only(input.name);
        if (!handle) {
            throw Failure{"Error: opening input file " + input.name + " for reading\n"};
        }
        source.handle = *handle;
    }
    std::optional<std::uint64_t> count = count_occurrences(search, scan_buffer, source);
    if (!count) {
        if (input.kind == Input::Kind::NAMED_FILE) {
            dos::close(source.handle);
        }
        throw Failure{"Bug?: bad read from file '" + std::string{input.label()} + "'\n"};
    }
    if (input.kind == Input::Kind::NAMED_FILE && !dos::close(source.handle)) {
        throw Failure{"Error closing file: '" + input.name + "'\n"};
    }
    print_verdict(input.label(), *count, outcome);
}

}  // namespace duoscan::scan
