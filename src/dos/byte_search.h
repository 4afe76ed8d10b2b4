// Finding one byte in memory, for the kernel's portable loops where the
// build asks for the processor's string instruction (DUOSCAN.EXE, with
// DUOSCAN_STRING_INSTRUCTIONS): one `repne scasb`, inline, which DOSBox runs
// several times faster than a loop of ordinary instructions; called as
// memchr, the instruction took "never" in text from 57 to 92 ms per MiB
// (bench/msdos). ES holds the data segment, as DS does, and the 32-bit
// registers give the instruction the prefix that makes it count in ECX and
// step through EDI (in a 32-bit build, which tests those loops, both are
// flat). Elsewhere it is memchr, which those loops leave alone:
// per candidate, a call of it took three times as long as their compare of
// every byte where one comes every byte or two.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/types.h"

namespace duoscan::dos {

// The first of the `n` bytes at `from` that equals `byte`, or nullptr.
inline const Byte* find_byte(const Byte* from, Byte byte, std::size_t n)
{
#if DUOSCAN_STRING_INSTRUCTIONS && defined(__i386__)
    if (n == 0) {
        return nullptr;
    }
    bool found;
    asm("repne scasb %%es:(%%edi), %%al"
        : "+D"(from), "+c"(n), "=@ccz"(found)
        : "a"(byte)
        : "memory");
    return found ? from - 1 : nullptr;
#else
    return static_cast<const Byte*>(std::memchr(from, byte, n));
#endif
}

}  // namespace duoscan::dos
