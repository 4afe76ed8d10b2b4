#include "scan/input.h"

#include "common/output.h"
#include "dos/dos.h"
#include "dos/wildcard.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

namespace {

// One buffer for the whole run, reused for every input.
ScanBuffer scan_buffer;

}  // namespace

void print_verdict(std::string_view label, std::uint64_t count, RunOutcome& outcome)
{
    if (count == 0) {
        print({label, ": search string not found\n"});
        outcome.any_not_found = true;
    } else if (count % 2 == 1) {
        print({label, ": odd number of search strings: ", Decimal{count}.text(), "\n"});
        outcome.any_odd = true;
    } else {
        print({label, ": ok, even number of search strings: ", Decimal{count}.text(), " (",
               Decimal{count / 2}.text(), " pairs)\n"});
    }
}

std::string_view Input::label() const
{
    return kind == Kind::STANDARD_INPUT ? std::string_view{"stdin"} : std::string_view{name};
}

std::optional<Failure> scan_arguments_in_turn(const Needle& needle, const FileNameList& arguments,
                                              RunOutcome& outcome)
{
    for (const std::string& argument : arguments) {
        if (std::optional<Failure> failure = scan_argument(needle, argument, outcome)) {
            return failure;
        }
    }
    return std::nullopt;
}

Failure no_file_matching(const std::string& argument)
{
    return Failure{dos::has_wildcard(argument) ? Message::NO_FILES_MATCHING_WILDCARD
                                               : Message::NO_FILE_MATCHING,
                   argument};
}

std::optional<Failure> scan_argument(const Needle& needle, const std::string& argument,
                                     RunOutcome& outcome)
{
    dos::FileSearch files;
    std::optional<std::string> found = dos::find_first(argument, files);
    if (!found) {
        return no_file_matching(argument);
    }
    const std::string_view prefix =
        std::string_view{argument}.substr(0, dos::directory_prefix_length(argument));
    for (; found; found = dos::find_next(files)) {
        Input input{Input::Kind::NAMED_FILE, std::string{prefix} + *found};
        if (std::optional<Failure> failure = scan_input(needle, input, outcome)) {
            return failure;
        }
    }
    return std::nullopt;
}

std::optional<Failure> scan_input(const Needle& needle, const Input& input, RunOutcome& outcome)
{
    std::uint64_t count = 0;
    if (std::optional<Failure> failure = count_input(needle, input, count)) {
        return failure;
    }
    print_verdict(input.label(), count, outcome);
    return std::nullopt;
}

std::optional<Failure> count_input(const Needle& needle, const Input& input, std::uint64_t& count)
{
    InputSource source;
    if (input.kind == Input::Kind::NAMED_FILE) {
        std::optional<dos::Handle> handle = dos::open_read_only(input.name);
        if (!handle) {
            return Failure{Message::CANNOT_OPEN, input.name};
        }
        source.handle = *handle;
    }
    return finish_input(input, source.handle, count_occurrences(needle, scan_buffer, source),
                        count);
}

std::optional<Failure> finish_input(const Input& input, dos::Handle handle,
                                    std::optional<std::uint64_t> counted, std::uint64_t& count)
{
    if (!counted) {
        if (input.kind == Input::Kind::NAMED_FILE) {
            dos::close(handle);
        }
        return Failure{Message::BAD_READ, std::string{input.label()}};
    }
    if (input.kind == Input::Kind::NAMED_FILE && !dos::close(handle)) {
        return Failure{Message::CANNOT_CLOSE, input.name};
    }
    count = *counted;
    return std::nullopt;
}

}  // namespace duoscan::scan
