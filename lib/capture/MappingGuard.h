// A read of a mapped file whose page is gone (the file cut below it since
// it was mapped, or a read error) raises SIGBUS. Within the range a guard
// covers, the handler puts zeros in place of the range's pages from the
// one that faulted on and marks the guard, and the read goes on: whoever
// reads the range (MappedPcapRecords.h) asks the guard after its reads,
// and stops there. Any other SIGBUS goes where it went without the guard.
// The handler is in place only while a guard is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tsp::capture {

struct GuardSlot;

class MappingGuard {
public:
    MappingGuard() = default;
    ~MappingGuard() { Release(); }
    MappingGuard(const MappingGuard &) = delete;
    MappingGuard &operator=(const MappingGuard &) = delete;

    // One of the few guards there are, one for each reader mapping a file
    // at a time; false when they are all taken.
    bool Take();
    void Release();

    // The range mapped now, unmarked; Cover(nullptr, 0) before it is unmapped.
    void Cover(const void *start, std::size_t length);
    // Whether a read of the range has faulted since it was covered. Asked
    // after the reads it is about, which the fence keeps before it: the
    // handler runs in the thread whose read faulted.
    bool Faulted() const
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return zerosFrom_->load(std::memory_order_relaxed) != 0;
    }
    // Once Faulted: the offset in the range where the zeros start.
    std::size_t ZerosFrom() const;

private:
    static const std::atomic<std::uintptr_t> kNoFault;
    GuardSlot *slot_ = nullptr;
    const std::atomic<std::uintptr_t> *zerosFrom_ = &kNoFault;  // slot_'s once taken
};

} // namespace tsp::capture
