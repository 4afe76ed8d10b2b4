// One input from open to close: opened, read and counted, closed. It knows
// nothing of the arguments the input came from nor of the order in which
// verdicts are printed; the walk (walk/walk.h) does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "dos/files.h"
#include "kernel/kernel.h"
#include "scan/read_loop.h"

namespace duoscan::scan {

struct Input {
    enum class Kind { STANDARD_INPUT, NAMED_FILE };
    Kind kind = Kind::STANDARD_INPUT;
    std::string name;  // the name opened, for a named file
    // A named file that the listing did not rule out as the run's own
    // output (dos::Listed).
    bool may_be_output = true;

    // How verdicts and messages name the input.
    std::string_view label() const
    {
        return kind == Kind::STANDARD_INPUT ? std::string_view{"stdin"} : std::string_view{name};
    }
};

// How one input is counted.
struct Reading {
    // Ahead of the input's turn: never wait at an open, take only an
    // ordinary file too small to be counted in parts, and leave anything
    // else, and anything that fails, to the input's turn.
    bool ahead = false;
    // The threads that may count a large ordinary file in parts; 1: none.
    std::size_t threads = 1;
    // Ahead: the listing showed the input an ordinary file just now, which
    // stands in for the look by name before it is opened.
    bool listed_ordinary = false;
    Capacities capacities = {};
};

// What came of counting one input.
struct Counted {
    // IS_OUTPUT: the file is the run's own standard output, and is not
    // counted (dos::is_standard_output).
    enum class Outcome { COUNTED, FAILED, LEFT_TO_TURN, IS_OUTPUT };
    Outcome outcome = Outcome::COUNTED;
    std::uint64_t count = 0;
    // FAILED: what the line says; its subject is the input's label.
    Message failure = Message::CANNOT_OPEN;
    // The open failed for want of a descriptor.
    bool no_descriptor = false;
    // Ahead: the file as it was when it was opened.
    dos::FileInfo seen;
};

// Counts one input through `buffer`: opens a named file, reads and counts
// it, and closes it. The one way every walk counts an input. Ahead of its
// turn it asks nothing of the heap through new, so that a helper never
// meets the new-handler: what it needs comes from the stack, or from
// memory that never meets it (threads/memory.h), which may say no (a large
// file is never counted ahead). At its turn a large file's parts allocate
// their notes and their helpers' buffers so, and on Windows the open
// widens the name.
Counted count_input(const PreparedString& needle, const Input& input, ScanBuffer& buffer,
                    const Reading& reading);

}  // namespace duoscan::scan
