#include "MappingGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace tsp::capture {

// Lock-free atomics only: the handler reads them.
struct GuardSlot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::uintptr_t> zerosFrom{0};  // an address; 0 while none faulted
};

namespace {

constexpr int kSlots = 16;
GuardSlot slots[kSlots];

std::mutex installing;
int guardsTaken = 0;    // under installing
bool installed = false; // under installing
struct sigaction previous {};
std::uintptr_t pageSize = 0;

void PassOn(int signal, siginfo_t *info, void *context)
{
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // As without the handler: a fault faults again on return and ends the
    // process by the signal; a signal sent is raised again to the same end.
    sigaction(SIGBUS, &previous, nullptr);
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
}

void OnBusError(int signal, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    // si_code > 0: raised by the fault at si_addr, not sent by someone.
    if (info != nullptr && info->si_code > 0) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (GuardSlot &slot : slots) {
            const std::uintptr_t end = slot.end.load();
            const std::uintptr_t start = slot.start.load();
            if (address < start || address >= end) {
                continue;
            }
            // A system call and atomics: safe in a handler. Without the C
            // library's mmap, which a sanitizer's runtime may stand in for.
            const std::uintptr_t page = address & ~(pageSize - 1);
            if (syscall(SYS_mmap, page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
                -1) {
                break;
            }
            const std::uintptr_t before = slot.zerosFrom.load();
            if (before == 0 || page < before) {
                slot.zerosFrom.store(page);
            }
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    PassOn(signal, info, context);
}

} // namespace

const std::atomic<std::uintptr_t> MappingGuard::kNoFault{0};

bool MappingGuard::Take()
{
    if (slot_ != nullptr) {
        return true;
    }
    for (GuardSlot &slot : slots) {
        bool free = false;
        if (slot.taken.compare_exchange_strong(free, true)) {
            slot_ = &slot;
            zerosFrom_ = &slot.zerosFrom;
            break;
        }
    }
    if (slot_ == nullptr) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(installing);
    if (guardsTaken++ == 0 && !installed) {
        pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        installed = sigaction(SIGBUS, &action, &previous) == 0;
    }
    if (!installed) {
        --guardsTaken;
        slot_->taken.store(false);
        slot_ = nullptr;
        zerosFrom_ = &kNoFault;
        return false;
    }
    return true;
}

void MappingGuard::Release()
{
    if (slot_ == nullptr) {
        return;
    }
    Cover(nullptr, 0);
    slot_->taken.store(false);
    slot_ = nullptr;
    zerosFrom_ = &kNoFault;
    const std::lock_guard<std::mutex> lock(installing);
    if (--guardsTaken == 0) {
        // Put back only where nobody has installed a handler since (which
        // may hand faults on to this one: it then stays, and passes them on).
        struct sigaction current {};
        if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
            current.sa_sigaction == OnBusError) {
            installed = sigaction(SIGBUS, &previous, nullptr) != 0;
        }
    }
}

void MappingGuard::Cover(const void *start, std::size_t length)
{
    if (slot_ == nullptr) {
        return;
    }
    // Emptied before it is moved, so that the handler never sees half of it.
    slot_->end.store(0);
    slot_->start.store(0);
    slot_->zerosFrom.store(0);
    if (start != nullptr && length != 0) {
        const auto from = reinterpret_cast<std::uintptr_t>(start);
        // The mapping takes whole pages, its last one too.
        slot_->start.store(from);
        slot_->end.store((from + length + pageSize - 1) & ~(pageSize - 1));
    }
}

std::size_t MappingGuard::ZerosFrom() const
{
    return Faulted() ? slot_->zerosFrom.load() - slot_->start.load() : 0;
}

} // namespace tsp::capture
