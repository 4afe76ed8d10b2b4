// The services on MS-DOS, through INT 21h. The program is tiny-model: all
// of it lives in the segment of its program segment prefix, so a pointer is
// an offset into DS and DOS gets it in DX. Only the environment, which DOS
// keeps in a segment of its own, is read through FS.
#include <array>
#include <cstdint>

#include "dos/dos.h"
#include "dos/wildcard.h"

namespace duoscan::dos {

namespace {

struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
};

// Calls DOS; false when it reports a failure (the carry flag).
bool call_dos(Registers& r)
{
    std::uint8_t carry = 0;
    asm volatile("int $0x21\n\tsetc %4"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=qm"(carry)
                 :
                 : "memory", "cc");
    return carry == 0;
}

std::uint16_t offset_of(const void* p)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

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

// The program segment prefix, at offset 0 of our segment.
const volatile std::uint8_t* psp_byte(std::uint16_t offset)
{
    return reinterpret_cast<const volatile std::uint8_t*>(static_cast<std::uintptr_t>(offset));
}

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

void put_output(char c)
{
    if (output.used == output.bytes.size()) {
        flush_output();
    }
    output.bytes[output.used++] = c;
}

// The find record that find first and find next fill, laid out as DOS
// defines it; it is the transfer area only during each find call.
struct FindRecord {
    std::array<std::uint8_t, 21> reserved;  // kept by DOS between the calls
    std::uint8_t attribute;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    std::array<char, 13> name;  // NUL-terminated, upper case
} __attribute__((packed));
static_assert(sizeof(FindRecord) == 43);
FindRecord find_record;

constexpr std::uint8_t ATTRIBUTE_HIDDEN = 0x02;
constexpr std::uint8_t ATTRIBUTE_SYSTEM = 0x04;
constexpr std::uint8_t ATTRIBUTE_VOLUME = 0x08;
constexpr std::uint8_t ATTRIBUTE_DIRECTORY = 0x10;

// Find first (4Eh) with the pattern, or find next (4Fh) without, on the
// find record; the caller's transfer area is back in place afterwards.
bool find_call(const char* pattern)
{
    std::uint16_t old_segment;
    std::uint16_t old_offset;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
                 : "=r"(old_segment), "=b"(old_offset)
                 : "a"(std::uint16_t{0x2F00})
                 : "memory");
    Registers r;
    r.ax = 0x1A00;
    r.dx = offset_of(&find_record);
    call_dos(r);
    r = {};
    if (pattern != nullptr) {
        r.ax = 0x4E00;
        r.cx = 0;  // ordinary files only
        r.dx = offset_of(pattern);
    } else {
        r.ax = 0x4F00;
    }
    bool found = call_dos(r);
    asm volatile("pushw %%ds\n\tmovw %w0, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "r"(old_segment), "d"(old_offset), "a"(std::uint16_t{0x1A00})
                 : "memory");
    return found;
}

// The found entries that are ordinary files, their names lower-cased.
// Attribute 0 should give nothing else, but not every DOS agrees, so the
// attribute byte decides.
std::optional<Listed> next_ordinary_file(const char* pattern)
{
    constexpr std::uint8_t excluded =
        ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_VOLUME | ATTRIBUTE_DIRECTORY;
    for (bool found = find_call(pattern); found; found = find_call(nullptr)) {
        if ((find_record.attribute & excluded) == 0) {
            Listed file{.name = find_record.name.data()};
            lower_case(file.name);
            return file;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view build_tag() { return "-msdos"; }

std::string_view usage_screen_end() { return {}; }

void write_name(std::string_view name) { write_output(name); }

// From DOS 3 on, the environment ends with two NULs, a count word and the
// program's full path.
std::string_view program_path(int, char**)
{
    static std::array<char, 128> path;
    if (major_version() < 3) {
        return {};
    }
    const std::uint16_t environment =
        static_cast<std::uint16_t>(*psp_byte(0x2C) | (*psp_byte(0x2D) << 8));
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
    const std::uint8_t length = *psp_byte(0x80);
    for (std::uint16_t i = 0; i < length; ++i) {
        tail += static_cast<char>(*psp_byte(static_cast<std::uint16_t>(0x81 + i)));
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

// Writes the buffered output to a handle; a failed write to standard
// output is kept for output_failure. One copy, for the space it saves.
[[gnu::noinline]] void flush_to(std::uint16_t handle)
{
    if (output.used > 0) {
        Registers r;
        r.ax = 0x4000;
        r.bx = handle;
        r.cx = output.used;
        r.dx = offset_of(output.bytes.data());
        const bool done = call_dos(r);
        if (handle == 1 && output.failure == 0 && (!done || r.ax != output.used)) {
            output.failure = done ? SHORT_WRITE : r.ax;
        }
        output.used = 0;
    }
}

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

std::optional<Handle> open_read_only(const std::string& name)
{
    Registers r;
    r.ax = 0x3D00;
    r.dx = offset_of(name.c_str());
    if (!call_dos(r)) {
        return std::nullopt;
    }
    return Handle{r.ax};
}

std::optional<std::size_t> read(Handle handle, Byte* to, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        Registers r;
        r.ax = 0x3F00;
        r.bx = static_cast<std::uint16_t>(handle);
        r.cx = static_cast<std::uint16_t>(size - done);
        r.dx = offset_of(to + done);
        if (!call_dos(r)) {
            return std::nullopt;
        }
        if (r.ax == 0) {
            break;
        }
        done += r.ax;
    }
    return done;
}

// A seek from the start (42h) and a read: DOS runs one program at a time.
std::optional<std::size_t> read_at(Handle handle, std::uint64_t offset, Byte* to, std::size_t size)
{
    Registers r;
    r.ax = 0x4200;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = static_cast<std::uint16_t>(offset >> 16);
    r.dx = static_cast<std::uint16_t>(offset);
    if (!call_dos(r)) {
        return std::nullopt;
    }
    return read(handle, to, size);
}

void will_read_in_order(Handle) {}

bool close(Handle handle)
{
    Registers r;
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint16_t>(handle);
    return call_dos(r);
}

std::size_t directory_prefix_length(std::string_view argument)
{
    return drive_prefix_length(argument);
}

// DOS matches the pattern itself and gives the matches one at a time, so
// that a folder of any number of files costs no memory.
std::optional<Listed> find_first(const std::string& argument, FileSearch&)
{
    return next_ordinary_file(argument.c_str());
}

std::optional<Listed> find_next(FileSearch&) { return next_ordinary_file(nullptr); }

std::vector<Listed> take_listing(FileSearch& search, Listed current)
{
    std::vector<Listed> taken;
    std::optional<Listed> file = std::move(current);
    do {
        taken.push_back(std::move(*file));
    } while ((file = find_next(search)));
    return taken;
}

// One program runs at a time, on one processor, with no threads: the walk
// is sequential, and nothing is read ahead or in parts.
std::size_t processor_count() { return 1; }
std::optional<Thread> start_thread(ThreadTask&) { return std::nullopt; }
void join_thread(Thread) {}
void detach_thread(Thread) {}
Byte* try_allocate(std::size_t, std::size_t) { return nullptr; }
void release(Byte*) {}
void wait_for_change(const std::atomic<std::uint32_t>&, std::uint32_t) {}
void wake_waiters(std::atomic<std::uint32_t>&) {}
std::optional<FileInfo> file_info(const std::string&) { return std::nullopt; }
std::optional<FileInfo> file_info(Handle) { return std::nullopt; }
std::optional<Handle> open_without_waiting(const std::string& name) { return open_read_only(name); }
bool out_of_descriptors() { return false; }

}  // namespace duoscan::dos
