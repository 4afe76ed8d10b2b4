// Memory that a thread takes without ever meeting the new-handler, which
// may end the run or stop the helpers (walk/parallel.cpp): a helper's
// buffer, the notes of a file counted in parts. Nothing where there is
// none; the caller then does without.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "dos/threads.h"

namespace duoscan::threads {

// Gives the memory of objects that need no destructor back to the system.
struct ReleaseMemory {
    template <class T>
    void operator()(T* objects) const
    {
        static_assert(std::is_trivially_destructible_v<T>);
        dos::release(reinterpret_cast<Byte*>(objects));
    }
};

template <class T>
using Own = std::unique_ptr<T, ReleaseMemory>;

// `count` default-initialised objects of type T, or none.
template <class T>
Own<T[]> try_make_array(std::size_t count)
{
    static_assert(std::is_trivially_destructible_v<T>);
    if (count > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    Byte* memory = dos::try_allocate(count * sizeof(T), alignof(T));
    if (memory == nullptr) {
        return nullptr;
    }
    std::uninitialized_default_construct_n(reinterpret_cast<T*>(memory), count);
    return Own<T[]>{std::launder(reinterpret_cast<T*>(memory))};
}

// One default-initialised T, or none.
template <class T>
Own<T> try_make()
{
    Own<T[]> one = try_make_array<T>(1);
    return Own<T>{one.release()};
}

}  // namespace duoscan::threads
