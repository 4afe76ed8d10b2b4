// What the services of POSIX and Windows share beside the interface
// (dos/hosted.cpp): how a thread gets its body and argument through the
// one pointer that both systems hand a new thread.
#pragma once

namespace duoscan::dos {

// A new thread's body and argument, on the heap until the thread has taken
// them; nothing when there is no memory for them.
void* new_thread_start(void (*body)(void*), void* argument);

// Takes the body and argument out of a start, frees it, and runs the body:
// what each platform's thread entry does.
void run_thread_start(void* start);

// Frees a start whose thread never started.
void free_thread_start(void* start);

}  // namespace duoscan::dos
