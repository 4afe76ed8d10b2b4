#include "scan/input.h"

#include "common/messages.h"
#include "common/output.h"
#include "scan/arguments.h"
#include "scan/parts.h"

namespace duoscan::scan {

namespace {

// The main thread's buffer, reused for every input it counts.
ScanBuffer main_buffer;

Counted failed(Message message)
{
    Counted counted;
    counted.outcome = Counted::Outcome::FAILED;
    counted.failure = message;
    return counted;
}

Counted left_to_turn()
{
    Counted counted;
    counted.outcome = Counted::Outcome::LEFT_TO_TURN;
    return counted;
}

bool small_ordinary_file(const std::optional<dos::FileInfo>& info)
{
    return info && info->regular && info->size < PARTS_FROM_SIZE;
}

// Counts an open input. With threads to spare, the first read decides: an
// input that ends within it is done, and the rest of a large ordinary file
// is counted in parts, from the first start that read left undecided.
std::optional<std::uint64_t> count_handle(const PreparedString& needle, ScanBuffer& buffer,
                                          InputSource& source, std::size_t threads)
{
    if (!dos::HAS_THREADS || threads <= 1) {
        return count_occurrences(needle, buffer, source);
    }
    const std::uint64_t limit = source.limit;
    source.limit = std::min<std::uint64_t>(limit, READ_SIZE);
    std::optional<std::uint64_t> counted = count_occurrences(needle, buffer, source);
    if (!counted || source.ended || source.limit > 0) {
        return counted;
    }
    std::optional<std::uint64_t> rest;
    std::optional<dos::FileInfo> info = dos::file_info(source.handle);
    if (info && info->regular && info->size >= PARTS_FROM_SIZE) {
        rest = count_in_parts(needle, source.handle, undecided_from(buffer, READ_SIZE), info->size,
                              threads, PART_SIZE, buffer);
    } else {
        source.limit = limit - READ_SIZE;
        source.resume = true;
        rest = count_occurrences(needle, buffer, source);
    }
    return rest ? std::optional{*counted + *rest} : std::nullopt;
}

}  // namespace

std::string_view Input::label() const
{
    return kind == Kind::STANDARD_INPUT ? std::string_view{"stdin"} : std::string_view{name};
}

Counted count_input(const PreparedString& needle, const Input& input, ScanBuffer& buffer,
                    const Reading& reading)
{
    InputSource source;
    Counted counted;
    const bool named = input.kind == Input::Kind::NAMED_FILE;
    const bool ahead = dos::HAS_THREADS && reading.ahead;
    if (named) {
        // Ahead, only what is an ordinary file both when looked at by name
        // and once open: a FIFO put in its place is neither opened by the
        // look nor waited for by the open.
        if (ahead && !small_ordinary_file(dos::file_info(input.name))) {
            return left_to_turn();
        }
        std::optional<dos::Handle> handle =
            ahead ? dos::open_without_waiting(input.name) : dos::open_read_only(input.name);
        if (!handle) {
            counted = ahead ? left_to_turn() : failed(Message::CANNOT_OPEN);
            counted.no_descriptor = dos::out_of_descriptors();
            return counted;
        }
        source.handle = *handle;
        if (ahead) {
            std::optional<dos::FileInfo> info = dos::file_info(*handle);
            if (!small_ordinary_file(info)) {
                dos::close(*handle);
                return left_to_turn();
            }
            counted.seen = *info;
            // A read that reaches the size ends the data, which saves the
            // read that would say so (a file that grows is read to its
            // size). Files of the system's own, such as those under /proc,
            // say 0 and are read to their end.
            if (info->size > 0) {
                source.limit = info->size;
            }
        }
    }
    std::optional<std::uint64_t> count =
        count_handle(needle, buffer, source, named ? reading.threads : 1);
    const bool closed = !named || dos::close(source.handle);
    if (!count || !closed) {
        return ahead ? left_to_turn() : failed(count ? Message::CANNOT_CLOSE : Message::BAD_READ);
    }
    counted.count = *count;
    return counted;
}

std::optional<Failure> scan_input(const PreparedString& needle, const Input& input,
                                  RunOutcome& outcome, const Reading& reading)
{
    Counted counted = count_input(needle, input, main_buffer, reading);
    if (counted.outcome == Counted::Outcome::FAILED) {
        return Failure{counted.failure, std::string{input.label()}};
    }
    print_verdict(input.label(), counted.count, outcome);
    return std::nullopt;
}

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

std::optional<Failure> scan_arguments_in_turn(const PreparedString& needle,
                                              const FileNameList& arguments, RunOutcome& outcome)
{
    for (const std::string& argument : arguments) {
        ArgumentFiles files;
        if (std::optional<Failure> failure = first_file(argument, files)) {
            return failure;
        }
        do {
            if (std::optional<Failure> failure =
                    scan_input(needle, Input{Input::Kind::NAMED_FILE, files.name()}, outcome)) {
                return failure;
            }
        } while (next_file(files));
    }
    return std::nullopt;
}

}  // namespace duoscan::scan
