#include "walk/in_turn.h"

#include "common/messages.h"
#include "common/output.h"
#include "walk/arguments.h"

namespace duoscan::walk {

scan::ScanBuffer& main_buffer()
{
    static scan::ScanBuffer buffer;
    return buffer;
}

namespace {

void print_verdict(std::string_view label, std::uint64_t count, RunOutcome& outcome)
{
    if (count == 0) {
        print_line(message_text(Verdict::NOT_FOUND), {label});
        outcome.any_not_found = true;
    } else if (count % 2 == 1) {
        print_line(message_text(Verdict::ODD), {label, Decimal{count}.text()});
        outcome.any_odd = true;
    } else {
        print_line(message_text(Verdict::EVEN),
                   {label, Decimal{count}.text(), Decimal{count / 2}.text()});
    }
}

}  // namespace

std::optional<Failure> print_counted(std::string_view label, const scan::Counted& counted,
                                     RunOutcome& outcome)
{
    switch (counted.outcome) {
    case scan::Counted::Outcome::FAILED:
        return Failure{counted.failure, std::string{label}};
    case scan::Counted::Outcome::IS_OUTPUT:
        print_input_is_output(label);
        break;
    case scan::Counted::Outcome::COUNTED:
    case scan::Counted::Outcome::LEFT_TO_TURN:  // never at an input's turn
        print_verdict(label, counted.count, outcome);
        break;
    }
    return std::nullopt;
}

std::optional<Failure> scan_input(const PreparedString& needle, const scan::Input& input,
                                  RunOutcome& outcome, std::size_t threads)
{
    const scan::Counted counted =
        scan::count_input(needle, input, main_buffer(), scan::Reading{.threads = threads});
    return print_counted(input.label(), counted, outcome);
}

std::optional<Failure> scan_arguments_in_turn(const PreparedString& needle,
                                              const FileNameList& arguments, RunOutcome& outcome,
                                              std::size_t threads)
{
    for (const std::string& argument : arguments) {
        ArgumentFiles files;
        // An argument that matches nothing is looked at once more before the
        // run ends on it, as the parallel walk looks again at its turn at
        // what it expanded ahead (where its helpers may have held the
        // descriptors a listing wanted): so the two walks make the same
        // looks and print the same where a listing fails once, as it may
        // also for want of a slot in the system's table of open files.
        if (std::optional<Failure> failure = first_file(argument, files, 2)) {
            return failure;
        }
        do {
            const scan::Input input{scan::Input::Kind::NAMED_FILE, files.name(),
                                    files.found->may_be_output};
            if (std::optional<Failure> failure = scan_input(needle, input, outcome, threads)) {
                return failure;
            }
        } while (next_file(files));
        if (std::optional<Failure> failure = listing_failure(argument, files)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace duoscan::walk
