// What the C++ code needs beneath it on MS-DOS, where there is no C or C++
// library: the memory functions, the heap, the helpers the compiler calls
// for 64-bit division, the library's error hooks, and the start of the run.
// Built freestanding, so that the compiler never turns these loops back
// into calls of themselves.
#include <cstddef>
#include <cstdint>
#include <new>

#include "common/types.h"
#include "dos/output.h"

extern "C" {

// From the linker script (msdos.ld).
extern char __bss_start[];
extern char __bss_end[];
extern char __heap_start[];
extern char __heap_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

int duoscan_main(int argc, char** argv) __asm__("main");
[[noreturn]] void duoscan_memory_ran_out();

void* memcpy(void* to, const void* from, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    while (n-- > 0) {
        *d++ = *s++;
    }
    return to;
}

void* memmove(void* to, const void* from, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (d <= s) {
        while (n-- > 0) {
            *d++ = *s++;
        }
    } else {
        while (n-- > 0) {
            d[n] = s[n];
        }
    }
    return to;
}

void* memset(void* to, int value, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(to);
    while (n-- > 0) {
        *d++ = static_cast<unsigned char>(value);
    }
    return to;
}

int memcmp(const void* a, const void* b, std::size_t n)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        if (*x != *y) {
            return *x < *y ? -1 : 1;
        }
    }
    return 0;
}

void* memchr(const void* from, int value, std::size_t n)
{
    const auto* s = static_cast<const unsigned char*>(from);
    for (; n > 0; --n, ++s) {
        if (*s == static_cast<unsigned char>(value)) {
            return const_cast<unsigned char*>(s);
        }
    }
    return nullptr;
}

std::size_t strlen(const char* s)
{
    std::size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

// 64-bit unsigned division by shifting and subtracting, one bit at a time;
// only the decimal output of counts needs it.
std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder)
{
    std::uint64_t quotient = 0;
    std::uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((n >> bit) & 1);
        if (rest >= d) {
            rest -= d;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    if (remainder != nullptr) {
        *remainder = rest;
    }
    return quotient;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return __udivmoddi4(n, d, nullptr); }

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d)
{
    std::uint64_t rest;
    __udivmoddi4(n, d, &rest);
    return rest;
}

// Static objects are never destroyed: the process ends through DOS.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

}  // extern "C"

namespace {

// The heap: first fit over a list of free blocks in address order, which
// are merged with their neighbours when freed, so that the names built and
// freed for each of hundreds of files do not use the heap up. Every block
// starts with its size, header included, and is a multiple of 8 bytes.
struct FreeBlock {
    std::size_t size;
    FreeBlock* next;
};
constexpr std::size_t HEADER = 8;
FreeBlock* free_list;

void* allocate(std::size_t n)
{
    if (n > static_cast<std::size_t>(__heap_end - __heap_start)) {
        return nullptr;
    }
    const std::size_t need = (n + HEADER + 7) & ~std::size_t{7};
    for (FreeBlock** link = &free_list; *link != nullptr; link = &(*link)->next) {
        FreeBlock* block = *link;
        if (block->size < need) {
            continue;
        }
        char* taken = reinterpret_cast<char*>(block);
        std::size_t size = block->size;
        if (size - need >= 2 * HEADER) {
            // Take the end of the block; the rest stays where it is.
            block->size -= need;
            taken += block->size;
            size = need;
        } else {
            *link = block->next;
        }
        *reinterpret_cast<std::size_t*>(taken) = size;
        return taken + HEADER;
    }
    return nullptr;
}

void release(void* p)
{
    if (p == nullptr) {
        return;
    }
    auto* block = reinterpret_cast<FreeBlock*>(static_cast<char*>(p) - HEADER);
    FreeBlock* before = nullptr;
    FreeBlock* after = free_list;
    while (after != nullptr && after < block) {
        before = after;
        after = after->next;
    }
    block->next = after;
    if (after != nullptr &&
        reinterpret_cast<char*>(block) + block->size == reinterpret_cast<char*>(after)) {
        block->size += after->size;
        block->next = after->next;
    }
    if (before == nullptr) {
        free_list = block;
    } else if (reinterpret_cast<char*>(before) + before->size == reinterpret_cast<char*>(block)) {
        before->size += block->size;
        before->next = block->next;
    } else {
        before->next = block;
    }
}

// Set by the program before main, as its static objects are made.
std::new_handler new_handler;

void* allocate_or_handle(std::size_t n)
{
    for (;;) {
        if (void* p = allocate(n)) {
            return p;
        }
        if (new_handler == nullptr) {
            duoscan_memory_ran_out();
        }
        new_handler();
    }
}

// Zeroes the static data, gives the heap its memory where the program has
// its whole segment, and then runs the constructors of static objects,
// which may allocate.
void prepare_memory(bool with_heap)
{
    memset(__bss_start, 0, static_cast<std::size_t>(__bss_end - __bss_start));
    if (with_heap) {
        free_list = reinterpret_cast<FreeBlock*>(__heap_start);
        free_list->size = static_cast<std::size_t>(__heap_end - __heap_start);
        free_list->next = nullptr;
    }
    for (void (**init)() = __init_array_start; init != __init_array_end; ++init) {
        (*init)();
    }
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_handle(n); }
void* operator new[](std::size_t n) { return allocate_or_handle(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace std {

new_handler set_new_handler(new_handler handler) noexcept
{
    new_handler old = ::new_handler;
    ::new_handler = handler;
    return old;
}

new_handler get_new_handler() noexcept { return ::new_handler; }

// The library's containers report sizes they cannot hold here; without
// exceptions the run ends as for memory that ran out, and a logic error,
// which the program never makes, ends it the same way rather than going on.
// Each is that one function under its own name, with no code of its own.
[[gnu::alias("duoscan_memory_ran_out")]] void __throw_bad_alloc();
[[gnu::alias("duoscan_memory_ran_out")]] void __throw_bad_array_new_length();
[[gnu::alias("duoscan_memory_ran_out")]] void __throw_length_error(const char*);
[[gnu::alias("duoscan_memory_ran_out")]] void __throw_logic_error(const char*);
[[gnu::alias("duoscan_memory_ran_out")]] void __throw_out_of_range_fmt(const char*, ...);

}  // namespace std

extern "C" {

// Where memory ran out and nothing is tried again: the new-handler, which
// ends the run with its line, or, should there be none or it return, the
// end of the run with the error status.
void duoscan_memory_ran_out()
{
    if (new_handler != nullptr) {
        new_handler();
    }
    duoscan::dos::end_run(duoscan::EXIT_ERROR);
}

[[noreturn]] void duoscan_start()
{
    prepare_memory(true);
    char empty[] = "";
    char* argv[] = {empty, nullptr};
    duoscan::dos::end_run(duoscan_main(1, argv));
}

[[noreturn]] void duoscan_out_of_memory()
{
    // Less than the segment: the heap's memory may not be there. The static
    // constructors run all the same, and so the new-handler that says why
    // the run ends is in place.
    prepare_memory(false);
    duoscan_memory_ran_out();
}

}  // extern "C"
