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

// The page cache holds a file read in from disk in large blocks, which map
// with few page faults, and a file written in small writes in single pages,
// which fault in every 64 KiB (the system maps that much around a fault);
// the blocks of a file read in grow from small ones at its start. Faults
// cost: mapped, 512 MiB of single pages took 1.6 times as long as read, on
// 15 threads 2.5 times; large blocks 0.8 and 0.85 times. So PROBE_SIZE bytes
// (one block of the largest size) from the middle of what is left of a
// large ordinary file, from a multiple of MAP_ALIGNMENT as the windows are
// mapped, are mapped and touched, and the file is mapped where that took at
// most MAPPED_FAULTS_PER_MIB faults per MiB: single pages take 16 here,
// large blocks under 3. The probe costs a file of single pages 0.4 ms.
constexpr std::uint64_t PROBE_SIZE = 2u << 20;
constexpr std::uint64_t MAPPED_FAULTS_PER_MIB = 4;

[[maybe_unused]] bool mapping_pays(dos::Handle handle, std::uint64_t from, std::uint64_t size)
{
    if (size < from || size - from < 2 * PROBE_SIZE + MAP_ALIGNMENT) {
        return false;
    }
    const std::uint64_t middle = from + (size - from) / 2;
    std::optional<std::uint64_t> faults =
        dos::faults_to_map(handle, middle - middle % MAP_ALIGNMENT, PROBE_SIZE);
    return faults && *faults * (1u << 20) <= MAPPED_FAULTS_PER_MIB * PROBE_SIZE;
}

// The rest of a large ordinary file in parts: mapped once for all of them,
// where the platform maps files and that pays.
std::optional<std::uint64_t> count_rest_in_parts(const PreparedString& needle, ScanBuffer& buffer,
                                                 InputSource& source, std::uint64_t size,
                                                 std::size_t threads)
{
    const std::uint64_t from = undecided_from(buffer, source.offset);
    std::optional<dos::View> view;
    if constexpr (dos::HAS_MAPPING) {
        if (size - from <= SIZE_MAX && mapping_pays(source.handle, from, size)) {
            view = dos::map_view(source.handle, from, static_cast<std::size_t>(size - from));
        }
    }
    std::optional<std::uint64_t> rest = count_in_parts(needle, source.handle, from, size, threads,
                                                       PART_SIZE, view ? &*view : nullptr, buffer);
    if constexpr (dos::HAS_MAPPING) {
        if (view) {
            dos::unmap_view(*view);
        }
    }
    return rest;
}

// Counts an open input. For a named file the first read decides: an input
// that ends within it is done; the rest of a large ordinary file is counted
// in parts, with threads to spare, from the first start that read left
// undecided; the rest of any other ordinary file is read at its offsets, and
// a large one counted in place where mapping pays.
std::optional<std::uint64_t> count_handle(const PreparedString& needle, ScanBuffer& buffer,
                                          InputSource& source, bool named, std::size_t threads)
{
    if (!named || (!dos::HAS_THREADS && !dos::HAS_MAPPING)) {
        return count_occurrences(needle, buffer, source);
    }
    const std::uint64_t limit = source.limit;
    source.limit = std::min<std::uint64_t>(limit, READ_SIZE);
    std::optional<std::uint64_t> counted = count_occurrences(needle, buffer, source);
    // Done where the data ended, or where the first read took all that was
    // wanted (a file read ahead, to the size it had).
    if (!counted || source.ended || limit <= READ_SIZE) {
        return counted;
    }
    std::optional<dos::FileInfo> info = dos::file_info(source.handle);
    std::optional<std::uint64_t> rest;
    const bool large = info && info->regular && info->size >= PARTS_FROM_SIZE;
    if (dos::HAS_THREADS && threads > 1 && large) {
        rest = count_rest_in_parts(needle, buffer, source, info->size, threads);
    } else {
        source.limit = limit - READ_SIZE;
        source.resume = true;
        source.positional = info && info->regular;
        if constexpr (dos::HAS_MAPPING) {
            source.mapped = large && mapping_pays(source.handle, source.offset, info->size);
        }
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
        // (or listed just now) and once open: a FIFO put in its place is
        // neither opened by the look nor waited for by the open.
        if (ahead && !reading.listed_ordinary && !small_ordinary_file(dos::file_info(input.name))) {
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
        count_handle(needle, buffer, source, named, reading.threads);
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
