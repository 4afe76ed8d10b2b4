// How much one input's scan takes at a time: the size of a read, of a
// mapped window, of a part, and how many parts a window of notes holds.
// Each number stands here with the measurement that chose it; a scan takes
// them as a record, so that the tests can shrink every one of them and
// cross every boundary on files of a few KiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace duoscan::scan {

// Bytes asked for in one read; the platform decides (dos/dos.h).
constexpr std::size_t READ_SIZE = dos::READ_SIZE;

// The least a stretch of a file must hold to be mapped in a window of its
// own rather than read, and the most one such window maps. A window starts
// on a multiple of MAP_ALIGNMENT, the largest block the file cache maps at
// once, so that whole blocks lie in it and map with one fault each.
constexpr std::uint64_t MAP_FROM = 1u << 20;
constexpr std::uint64_t MAP_WINDOW = 16u << 20;
constexpr std::uint64_t MAP_ALIGNMENT = 2u << 20;

// The size from which an ordinary file is counted in parts, and the size of
// a part, are chosen, not tuned: a part is 16 reads, and a file in parts
// has at least four of them.
constexpr std::uint64_t PARTS_FROM_SIZE = 8u << 20;
constexpr std::uint64_t PART_SIZE = 2u << 20;

// The least size of a part of a file that the file cache does not hold,
// which is read from the disk. Such a file is cut into one long run per
// thread, each read ahead by the system on its own: on 15 processors, a
// 512 MiB file in 2 MiB parts took 155 ms, in 16 MiB parts 134 ms, in one
// run per thread 109 ms (a single reader 140 ms). Where the cache holds the
// file in single pages, parts of 16 MiB were 12 % slower than of 2 MiB (the
// last parts wait for one thread), so only a file read from the disk is
// counted so.
constexpr std::uint64_t DISK_PART_SIZE = 16u << 20;

// The parts that one view holds, which the threads counting in parts share:
// the fewer maps and unmaps, the faster (a cached 1 GiB file on 15
// processors: 20.0 ms mapped whole, 83.7 ms in views of one part, 23.9 ms
// of 8 and 20.1 ms of 16), and the more is mapped at once (at most one view
// more than there are threads; 80 MB resident at 16 parts, 49 MB at 8).
constexpr std::size_t VIEW_PARTS = 16;

// A string that can overlap itself is counted in windows of at most this
// many parts, so that the notes its parts keep stay small (140 KiB).
constexpr std::size_t WINDOW_PARTS = 1024;

// The most helpers one file counted in parts gets, beside the caller: one
// for each other processor, where there are up to 16. Files walked ahead
// use at most MAX_THREADS (walk/ahead.h); one large file gains from every
// processor where the cache holds it in single pages: 1 GiB so, on 15
// processors, took 20.1 ms on 8 threads and 17.4 ms on 15 (a plain reader
// on 15, 18.9 ms); in large blocks 14.7 and 14.4 ms.
constexpr std::size_t MAX_HELPERS = 15;

struct Capacities {
    std::size_t read_size = READ_SIZE;  // 1 to READ_SIZE
    std::uint64_t map_from = MAP_FROM;
    std::uint64_t map_window = MAP_WINDOW;    // at least 1
    std::uint64_t part_size = PART_SIZE;      // at least 1
    std::size_t view_parts = VIEW_PARTS;      // at least 1
    std::size_t window_parts = WINDOW_PARTS;  // at least 1
};

}  // namespace duoscan::scan
