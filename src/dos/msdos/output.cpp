// The program and its streams on MS-DOS, through INT 21h. The program
// segment prefix and the environment, which lie outside the data segment,
// are read through FS.
#include <array>
#include <cstdint>

#include "dos/msdos/on_msdos.h"
#include "dos/output.h"

// The program segment prefix's segment, set by the entry (start.S).
extern "C" std::uint16_t duoscan_psp_segment;

namespace duoscan::dos {

using on_msdos::call_dos;
using on_msdos::offset_of;
using on_msdos::Registers;

namespace {

std::uint8_t major_version()
{
    Registers r;
    r.ax = 0x3000;
    call_dos(r);
    return static_cast<std::uint8_t>(r.ax & 0xFF);
}

std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset)
{
    std::uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
    return value;
}

std::uint8_t psp_byte(std::uint16_t offset) { return far_byte(duoscan_psp_segment, offset); }

// Standard output: 512 bytes of buffer, line feeds written as CR LF.
struct Output {
    std::array<char, 512> bytes;
    std::uint16_t used;
    bool checked;  // whether handle 1 was asked if it is a device
    bool device;
    std::uint16_t failure;  // the first failed write's DOS error, or SHORT_WRITE
};
// A write that took fewer bytes than it was given: the disk is full.
constexpr std::uint16_t SHORT_WRITE = 0xFFFF;
Output output;

bool output_is_device()
{
    if (!output.checked) {
        Registers r;
        r.ax = 0x4400;
        r.bx = 1;
        output.device = call_dos(r) && (r.dx & 0x80) != 0;
        output.checked = true;
    }
    return output.device;
}

void write_block(std::uint16_t handle, std::uint16_t size);

// A full buffer leaves up to its last line end and keeps the line it has
// begun, so that each write holds whole lines and a run ended by Ctrl-C
// cuts none (a line longer than the buffer leaves in pieces).
void put_output(char c)
{
    if (output.used == output.bytes.size()) {
        std::uint16_t size = output.used;
        while (size > 0 && output.bytes[size - 1] != '\n') {
            --size;
        }
        write_block(1, size > 0 ? size : output.used);
    }
    output.bytes[output.used++] = c;
}

}  // namespace

std::string_view build_tag() { return "-msdos"; }

std::string_view usage_screen_end() { return {}; }

void write_name(std::string_view name) { write_output(name); }

std::string name_as_written(std::string_view name) { return std::string{name}; }

// From DOS 3 on, the environment ends with two NULs, a count word and the
// program's full path.
std::string_view program_path(int, char**)
{
    static std::array<char, 128> path;
    if (major_version() < 3) {
        return {};
    }
    const std::uint16_t environment =
        static_cast<std::uint16_t>(psp_byte(0x2C) | (psp_byte(0x2D) << 8));
    std::uint16_t at = 0;
    while (far_byte(environment, at) != 0 || far_byte(environment, at + 1) != 0) {
        ++at;
    }
    at += 4;  // the two NULs and the count
    std::size_t length = 0;
    while (length < path.size() - 1) {
        char c = static_cast<char>(far_byte(environment, static_cast<std::uint16_t>(at + length)));
        if (c == '\0') {
            break;
        }
        path[length++] = c;
    }
    return {path.data(), length};
}

// The tail at PSP:80h: a length byte, the characters typed after the
// program name, then a carriage return that is not counted.
std::optional<std::string> command_tail()
{
    std::string tail;
    const std::uint8_t length = psp_byte(0x80);
    for (std::uint16_t i = 0; i < length; ++i) {
        tail += static_cast<char>(psp_byte(static_cast<std::uint16_t>(0x81 + i)));
    }
    return tail;
}

// Handles are read raw already: standard input needs no switch.
void prepare_streams() {}

[[gnu::noinline]] void write_output(std::string_view text)
{
    for (char c : text) {
        if (c == '\n') {
            put_output('\r');
        }
        put_output(c);
    }
}

void end_message()
{
    if (output_is_device()) {
        flush_output();
    }
}

namespace {

// Writes the first `size` bytes of the buffer to a handle and keeps the
// rest; a failed write to standard output is kept for output_failure. One
// copy, for the space it saves.
[[gnu::noinline]] void write_block(std::uint16_t handle, std::uint16_t size)
{
    if (size > 0) {
        Registers r;
        r.ax = 0x4000;
        r.bx = handle;
        r.cx = size;
        r.dx = offset_of(output.bytes.data());
        const bool done = call_dos(r);
        if (handle == 1 && output.failure == 0 && (!done || r.ax != size)) {
            output.failure = done ? SHORT_WRITE : r.ax;
        }
        output.used = static_cast<std::uint16_t>(output.used - size);
        for (std::uint16_t k = 0; k < output.used; ++k) {
            output.bytes[k] = output.bytes[size + k];
        }
    }
}

void flush_to(std::uint16_t handle) { write_block(handle, output.used); }

}  // namespace

void flush_output() { flush_to(1); }

std::string_view output_failure()
{
    switch (output.failure) {
    case 0:
        return {};
    case SHORT_WRITE:
        return "disk full";
    case 5:
        return "access denied";
    case 6:
        return "invalid handle";
    default:
        return "DOS error";
    }
}

// Through the output's buffer, which is empty by the time this is called:
// the error line comes after the output is flushed.
void write_error_stream(std::string_view text)
{
    write_output(text);
    flush_to(2);
}

void end_run(int status)
{
    flush_output();
    asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4C00 | (status & 0xFF))));
    __builtin_unreachable();
}

}  // namespace duoscan::dos
