// Mapping on Linux: views of ordinary files mapped read-only, the probe of
// the file cache, and guarded work, which the SIGBUS of a page that the
// file no longer holds cuts short.
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>

#include "dos/mapping.h"

namespace duoscan::dos {

namespace {

std::size_t page_size()
{
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::uint64_t page_faults()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

// The most pages a probe of the file cache maps (8 MiB of 4 KiB pages).
constexpr std::size_t PROBE_PAGES_MAX = 2048;

// Where a thread inside run_guarded goes back to when it faults on a view,
// and whether the thread's mask, as the parent left it, blocks SIGBUS.
thread_local sigjmp_buf* guarded_return = nullptr;
thread_local bool bus_blocked_outside = false;

// Whether the parent left SIGBUS ignored; set once, before the handler is.
std::atomic<bool> bus_ignored_by_parent{false};

void on_bus_error(int signal_number, siginfo_t* info, void*)
{
    // A fault of the thread's own (si_code above 0, not a signal someone
    // sent) inside guarded work ends that work.
    const bool own_fault = info->si_code > 0;
    if (own_fault && guarded_return != nullptr) {
        siglongjmp(*guarded_return, 1);
    }
    // Anything else is what it would have been without this handler: a
    // signal sent is dropped where the parent ignored it or left it
    // blocked (only guarded work unblocks it), and ends the process
    // otherwise. A fault outside guarded work happens again on return,
    // now with the default action.
    if (!own_fault && (bus_ignored_by_parent || bus_blocked_outside)) {
        return;
    }
    ::signal(signal_number, SIG_DFL);
    if (!own_fault) {
        ::raise(signal_number);
    }
}

bool install_bus_handler()
{
    struct sigaction before {};
    if (::sigaction(SIGBUS, nullptr, &before) != 0) {
        return false;
    }
    bus_ignored_by_parent = before.sa_handler == SIG_IGN;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    // Not blocked while handled: the jump out leaves the mask as it was,
    // with no system call to restore it.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
}

}  // namespace

std::optional<View> map_view(Handle handle, std::uint64_t offset, std::size_t length)
{
    const std::uint64_t start = offset - offset % page_size();
    const std::size_t ahead = static_cast<std::size_t>(offset - start);
    if (length > SIZE_MAX - ahead || start > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    void* base =
        ::mmap(nullptr, ahead + length, PROT_READ, MAP_SHARED, handle, static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        return std::nullopt;
    }
    return View{.bytes = static_cast<const Byte*>(base) + ahead,
                .offset = offset,
                .length = length,
                .base = static_cast<const Byte*>(base),
                .mapped = ahead + length};
}

void unmap_view(const View& view) { ::munmap(const_cast<Byte*>(view.base), view.mapped); }

std::optional<CacheProbe> probe_cache(Handle handle, std::uint64_t offset, std::size_t length)
{
    std::optional<View> view = map_view(handle, offset, length);
    if (!view) {
        return std::nullopt;
    }
    unsigned char resident[PROBE_PAGES_MAX];
    const std::size_t pages = (view->mapped + page_size() - 1) / page_size();
    if (pages > sizeof resident ||
        ::mincore(const_cast<Byte*>(view->base), view->mapped, resident) != 0) {
        unmap_view(*view);
        return std::nullopt;
    }
    if (std::any_of(resident, resident + pages,
                    [](unsigned char page) { return (page & 1) == 0; })) {
        unmap_view(*view);
        return CacheProbe{.resident = false};
    }
    const Byte* const bytes = view->base;
    auto touch_pages = [&] {
        for (std::size_t at = 0; at < view->mapped; at += page_size()) {
            static_cast<void>(*static_cast<const volatile Byte*>(bytes + at));
        }
    };
    const std::uint64_t before = page_faults();
    const bool whole = run_guarded(touch_pages);
    const std::uint64_t faults = page_faults() - before;
    unmap_view(*view);
    return whole ? std::optional{CacheProbe{.resident = true, .faults = faults}} : std::nullopt;
}

// Guarded work is never nested: the thread's return point and flag are one.
bool run_guarded(GuardedWork& work)
{
    static const bool installed = install_bus_handler();
    if (!installed) {
        return false;
    }
    // A fault that finds SIGBUS blocked kills the process, handler or not,
    // and a mask is inherited across exec: guarded work runs with it
    // unblocked, and the mask is put back after.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    // The mask is read before SIGBUS is unblocked: a SIGBUS already pending
    // arrives as soon as it is, and must find the flag set.
    sigset_t outside;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &outside) != 0) {
        return false;
    }
    bus_blocked_outside = sigismember(&outside, SIGBUS) == 1;
    if (bus_blocked_outside && ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr) != 0) {
        return false;
    }
    bool whole = false;
    sigjmp_buf back;
    if (sigsetjmp(back, 0) == 0) {
        guarded_return = &back;
        work.run();
        whole = true;
    }
    guarded_return = nullptr;
    if (bus_blocked_outside) {
        ::pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    }
    return whole;
}

}  // namespace duoscan::dos
