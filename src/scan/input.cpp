#include "scan/input.h"

#include "dos/mapping.h"
#include "dos/threads.h"
#include "scan/parts.h"

namespace duoscan::scan {

namespace {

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

// Counts an open input, at most `limit` bytes of it. For a named file the
// first read decides: an input that ends within it is done, and the rest of
// any other is counted on from there (scan/parts.h).
std::optional<std::uint64_t> count_handle(const PreparedString& needle, dos::Handle handle,
                                          bool named, std::uint64_t limit, ScanBuffer& buffer,
                                          const Reading& reading)
{
    // Without threads and maps, and for standard input, one count reads to
    // the end.
    const bool decides = named && (dos::HAS_THREADS || dos::HAS_MAPPING);
    const std::uint64_t first_read = reading.capacities.read_size;
    const Source first{.handle = handle, .capacities = reading.capacities};
    Cursor cursor;
    std::optional<std::uint64_t> counted =
        count_on(needle, first, cursor, buffer, decides ? std::min(limit, first_read) : limit);
    // Done where the data ended, or where the first read took all that was
    // wanted (a file read ahead, to the size it had).
    if (!decides || !counted || cursor.ended || limit <= first_read) {
        return counted;
    }
    std::optional<std::uint64_t> rest = count_rest(needle,
                                                   RestWanted{.handle = handle,
                                                              .bytes = limit - first_read,
                                                              .threads = reading.threads,
                                                              .capacities = reading.capacities},
                                                   cursor, buffer);
    return rest ? std::optional{*counted + *rest} : std::nullopt;
}

}  // namespace

Counted count_input(const PreparedString& needle, const Input& input, ScanBuffer& buffer,
                    const Reading& reading)
{
    dos::Handle handle = dos::STANDARD_INPUT;
    std::uint64_t limit = UNLIMITED;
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
        std::optional<dos::Handle> opened =
            ahead ? dos::open_without_waiting(input.name) : dos::open_read_only(input.name);
        if (!opened) {
            counted = ahead ? left_to_turn() : failed(Message::CANNOT_OPEN);
            counted.no_descriptor = dos::out_of_descriptors();
            return counted;
        }
        handle = *opened;
        // One look at the open file serves three ends: it tells the run's
        // own output, what may be read ahead, and the size, which saves the
        // read that would find the end (a file that grows is read to the
        // size it had at the look). Files of the system's own, such as those
        // under /proc, say 0 and are read to their end. At its turn an input is
        // looked at only where it may be standard output's file: the look
        // costs more than the read it saves (5,000 files of 4 KiB on one
        // processor took 35.9 ms with it, 34.7 without, medians of 31
        // interleaved rounds). MS-DOS has no look.
        const bool look = ahead || (input.may_be_output && dos::output_may_be_input());
        const std::optional<dos::FileInfo> info = look ? dos::file_info(handle) : std::nullopt;
        if (info && dos::is_standard_output(handle, *info)) {
            dos::close(handle);
            counted.outcome = Counted::Outcome::IS_OUTPUT;
            return counted;
        }
        if (ahead) {
            if (!small_ordinary_file(info)) {
                dos::close(handle);
                return left_to_turn();
            }
            counted.seen = *info;
        }
        if (info && info->regular && info->size > 0) {
            limit = info->size;
        }
    }
    std::optional<std::uint64_t> count =
        count_handle(needle, handle, named, limit, buffer, reading);
    const bool closed = !named || dos::close(handle);
    if (!count || !closed) {
        return ahead ? left_to_turn() : failed(count ? Message::CANNOT_CLOSE : Message::BAD_READ);
    }
    counted.count = *count;
    return counted;
}

}  // namespace duoscan::scan
