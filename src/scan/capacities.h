// How much one input's scan takes at a time: the size of a read, of a
// mapped window, of a part, and how many parts a window of notes holds.
// Each number stands here with the measurement that chose it; a scan takes
// them as a record, so that the tests can shrink every one of them and
// cross every boundary on files of a few KiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/files.h"

namespace duoscan::scan {

// Bytes asked for in one read; the platform decides (dos/files.h).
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

// The threads one file counted in parts gets: as many as the run may use,
// up to MAX_HELPERS + 1, but beyond FILE_THREADS no more than one for each
// THREAD_SHARE of the file. On 15 processors (medians of interleaved
// rounds, a phrase that never occurs), 15 threads against 8 took: 32 MiB
// held in large blocks 5.5 ms against 4.4, 64 MiB 6.6 against 5.3, 128 MiB
// 7.4 against 6.2, 256 MiB 8.0 against 7.8, 1 GiB 19.8 against 26.7; held
// in single pages, 32 MiB 7.9 against 6.6, 128 MiB 9.6 against 10.0,
// 512 MiB 15.5 against 20.8 and 1 GiB 21.3 against 30.6. Starting a thread
// and its buffer costs more than a small share of the file saves.
constexpr std::size_t FILE_THREADS = 8;
constexpr std::uint64_t THREAD_SHARE = 32u << 20;
// The most helpers one file counted in parts gets, beside the caller.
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
