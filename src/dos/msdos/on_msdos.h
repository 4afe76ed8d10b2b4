// What the files of the MS-DOS services share: the call of INT 21h. All the
// program's data, heap and stack live in its data segment, which DS holds,
// so a pointer is an offset into DS and DOS gets it in DX.
#pragma once

#include <cstdint>

namespace duoscan::dos::on_msdos {

struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
};

// Calls DOS; false when it reports a failure (the carry flag).
inline bool call_dos(Registers& r)
{
    std::uint8_t carry = 0;
    asm volatile("int $0x21\n\tsetc %4"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=qm"(carry)
                 :
                 : "memory", "cc");
    return carry == 0;
}

inline std::uint16_t offset_of(const void* p)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace duoscan::dos::on_msdos
