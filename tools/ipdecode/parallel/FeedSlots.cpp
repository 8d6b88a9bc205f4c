#include "FeedSlots.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>

#include "StopRequest.h"

// Older C libraries lack the name; kernels before 5.14 refuse it, and the
// chunks are then copied.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace tsp::ipdecode {

namespace {

constexpr std::size_t kLine = 64;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// A wait that nobody ends (the other side died) is looked at again this often.
constexpr long kWaitNanos = 20 * 1000 * 1000;

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// How long a waiter looks again before it sleeps: the other side is
// usually about to be ready, and a sleep and wake cost more than that.
constexpr int kSpins = 2000;
// The parent's walkers, waiting for a slot, look this many times before
// each pause; the pauses are this long for a few milliseconds, then twice
// as long each time up to the longest, so that workers held up for good
// (their output not read) cost the waiting walkers nothing to speak of.
constexpr int kParentSpins = 200;
constexpr long kPollNanos = 200 * 1000;
constexpr int kShortPolls = 16;
constexpr long kLongestPollNanos = 20 * 1000 * 1000;

// A spinning thread's hint to the core that it only waits.
inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One side tells the other that what it waits for may have changed.
// Futexes between processes: the words are in shared memory, so not the
// private kind that std::atomic::wait uses. The waker makes the system
// call only when someone sleeps.
struct Signal {
    std::atomic<std::uint32_t> word{0};
    std::atomic<std::uint32_t> sleepers{0};

    void Notify()
    {
        word.fetch_add(1);
        if (sleepers.load() != 0) {
            syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
        }
    }

    // Until ready() holds (true) or stop() does (false).
    template <typename Ready, typename Stop>
    bool Wait(Ready ready, Stop stop)
    {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (ready()) {
                return true;
            }
            Pause();
        }
        for (;;) {
            sleepers.fetch_add(1);
            const std::uint32_t seen = word.load();
            const bool done = ready();
            if (!done && !stop()) {
                const timespec timeout{0, kWaitNanos};
                syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT, seen, &timeout, nullptr, 0);
            }
            sleepers.fetch_sub(1);
            if (done || ready()) {
                return true;
            }
            if (stop()) {
                return false;
            }
        }
    }
};

bool PopulateRead(const std::uint8_t *from, std::size_t length)
{
    return length == 0 || madvise(const_cast<std::uint8_t *>(from), length, MADV_POPULATE_READ) == 0;
}

// Where the page cache holds the file in large folios (as the kernel's
// read-ahead tends to leave a file read in large reads, more so the larger
// it is, and one written in large writes), a page maps for some 10-40 ns:
// every worker maps the chunks it reads, and nobody copies them. Where it
// holds 4 KiB folios (a file written in small writes moments ago), each
// costs some 300-600 ns to map, about what a copy costs, and every worker
// would pay that again: the chunks are copied, once, by the parent.
// Samples spread over the file, mapped before any other thread runs, tell
// which holds for most of it. Each is timed once a page before it has
// brought in its page table and the pages that one fault maps around it.
constexpr int kSamples = 16;
constexpr std::size_t kSampleBytes = 64 * 1024;
constexpr std::size_t kSampleLead = 128 * 1024;  // from a huge page's start
constexpr double kCheapNanosPerPage = 100;

bool MapsCheaply(const std::uint8_t *file, std::size_t size)
{
    if (size < kHugePage) {
        return true;  // too small for it to matter
    }
    // A smaller file has fewer huge pages than samples: one sample each.
    const std::size_t spans = (size - kSampleLead - kSampleBytes) / kHugePage;
    const int samples = static_cast<int>(std::min<std::size_t>(kSamples, spans + 1));
    int cheap = 0;
    for (int sample = 0; sample < samples; ++sample) {
        const std::size_t span = samples == 1 ? 0 : spans * static_cast<std::size_t>(sample) / static_cast<std::size_t>(samples - 1);
        const std::uint8_t *at = file + span * kHugePage + kSampleLead;
        if (!PopulateRead(at - kPage, kPage)) {
            return false;
        }
        const auto started = std::chrono::steady_clock::now();
        if (!PopulateRead(at, kSampleBytes)) {
            return false;
        }
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
        cheap += took.count() <= kCheapNanosPerPage * static_cast<double>(kSampleBytes / kPage) ? 1 : 0;
    }
    return cheap * 2 >= samples;
}

static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the shared counters are used from two processes");
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is a plain 32-bit word");


} // namespace

struct FeedSlots::Control {
    alignas(kLine) std::atomic<std::uint64_t> published{0};  // chunks published, in order
    std::atomic<std::uint32_t> finished{0};
    Signal publishedSignal;                                  // at every publication, and the finish
    std::uint32_t hasCaptureStart = 0;
    capture::CapturedFrame captureStart{};
    // Per worker, on its own line: the chunks it is done with (all below
    // this), UINT64_MAX once it reads no more.
    struct alignas(kLine) Cursor {
        std::atomic<std::uint64_t> done{0};
    };
    Cursor cursors[kMaxWorkers];
};

constexpr std::uint64_t kCopied = UINT64_MAX;

struct FeedSlots::SlotHeader {
    std::uint64_t base = 0;
    std::uint64_t loaded = 0;
    std::uint64_t mappedAt = kCopied;  // the chunk's file offset when read from the mapping
    std::uint32_t begin[kMaxWorkers] = {};
    std::uint32_t count[kMaxWorkers] = {};
};

FeedSlots::~FeedSlots()
{
    if (region_ != nullptr) {
        munmap(region_, regionSize_);
    }
    if (file_ != nullptr) {
        munmap(const_cast<std::uint8_t *>(file_), fileSize_);
    }
}

bool FeedSlots::MapFile(int fd, std::uint64_t size, Mapping when)
{
    if (file_ != nullptr || size == 0 || size > SIZE_MAX - kHugePage) {
        return false;
    }
    // Shared, so that a worker's fault finds the page cache's own folios,
    // and placed on a 2 MiB boundary, as the file's offsets are, so that a
    // folio that large maps as one huge page: one fault, one TLB entry.
    const std::size_t room = size + kHugePage;
    void *reserved = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        return false;
    }
    auto *aligned = reinterpret_cast<std::uint8_t *>(RoundUp(reinterpret_cast<std::uintptr_t>(reserved), kHugePage));
    void *file = mmap(aligned, size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
    if (file == MAP_FAILED) {
        munmap(reserved, room);
        return false;
    }
    // What the file does not cover goes back.
    auto *start = static_cast<std::uint8_t *>(reserved);
    const std::size_t end = RoundUp(size, kPage);
    if (aligned != start) {
        munmap(start, static_cast<std::size_t>(aligned - start));
    }
    if (start + room > aligned + end) {
        munmap(aligned + end, static_cast<std::size_t>(start + room - (aligned + end)));
    }
    if (when == Mapping::IfCheap && !MapsCheaply(static_cast<const std::uint8_t *>(file), size)) {
        munmap(file, size);
        return false;
    }
    file_ = static_cast<const std::uint8_t *>(file);
    fileSize_ = size;
    return true;
}

bool FeedSlots::Create(std::uint32_t workers, std::uint32_t slots, std::uint64_t chunkSize, std::uint64_t tail)
{
    if (workers == 0 || workers > kMaxWorkers || slots == 0) {
        return false;
    }
    workers_ = workers;
    slots_ = slots;
    chunkSize_ = chunkSize;
    tail_ = tail;
    dataOffset_ = RoundUp(sizeof(SlotHeader), kPage);
    framesOffset_ = dataOffset_ + RoundUp(chunkSize + tail, kPage);
    slotSize_ = framesOffset_ + RoundUp(MaxFrames() * sizeof(SlotFrame), kPage);
    regionSize_ = RoundUp(sizeof(Control), kPage) + slotSize_ * slots;
    // Pages are taken as they are first written: a chunk's list space is
    // sized for the smallest records but holds far fewer, and the room
    // for a copy of a mapped chunk is not written at all.
    void *region = mmap(nullptr, regionSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        return false;
    }
    region_ = static_cast<std::uint8_t *>(region);
    new (region_) Control();
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        new (Slot(slot)) SlotHeader();
    }
    return true;
}

FeedSlots::Control &FeedSlots::Shared() const { return *std::launder(reinterpret_cast<Control *>(region_)); }

std::uint8_t *FeedSlots::Slot(std::uint64_t chunk) const
{
    return region_ + RoundUp(sizeof(Control), kPage) + (chunk % slots_) * slotSize_;
}

FeedSlots::SlotHeader &FeedSlots::Header(std::uint64_t chunk) const
{
    return *std::launder(reinterpret_cast<SlotHeader *>(Slot(chunk)));
}

std::uint8_t *FeedSlots::Data(std::uint64_t chunk) const { return Slot(chunk) + dataOffset_; }

bool FeedSlots::Populate(std::uint64_t from, std::uint64_t to) const
{
    const std::uint64_t first = from / kPage * kPage;
    return file_ != nullptr && to <= fileSize_ && (from >= to || PopulateRead(file_ + first, to - first));
}

const std::uint8_t *FeedSlots::Bytes(std::uint64_t chunk) const
{
    const std::uint64_t at = Header(chunk).mappedAt;
    return at == kCopied ? Data(chunk) : file_ + at;
}

void FeedSlots::UseMapping(std::uint64_t chunk, std::uint64_t start) { Header(chunk).mappedAt = start; }

void FeedSlots::UseCopy(std::uint64_t chunk) { Header(chunk).mappedAt = kCopied; }

bool FeedSlots::Mapped(std::uint64_t chunk) const { return Header(chunk).mappedAt != kCopied; }

SlotFrame *FeedSlots::Frames(std::uint64_t chunk) const
{
    return reinterpret_cast<SlotFrame *>(Slot(chunk) + framesOffset_);
}

std::uint32_t &FeedSlots::Begin(std::uint64_t chunk, std::uint32_t worker) const { return Header(chunk).begin[worker]; }

std::uint32_t &FeedSlots::Count(std::uint64_t chunk, std::uint32_t worker) const { return Header(chunk).count[worker]; }

std::uint64_t &FeedSlots::Loaded(std::uint64_t chunk) const { return Header(chunk).loaded; }

void FeedSlots::SetCaptureStart(const capture::CapturedFrame &first)
{
    Control &shared = Shared();
    shared.captureStart = first;
    shared.captureStart.data = nullptr;
    shared.hasCaptureStart = 1;
}

void FeedSlots::Publish(std::uint64_t chunk, std::uint64_t base)
{
    Control &shared = Shared();
    Header(chunk).base = base;
    shared.published.store(chunk + 1, std::memory_order_release);
}

void FeedSlots::Announce() { Shared().publishedSignal.Notify(); }

void FeedSlots::Finish()
{
    Control &shared = Shared();
    shared.finished.store(1, std::memory_order_release);
    shared.publishedSignal.Notify();
}

bool FeedSlots::WaitDone(std::uint64_t chunk, const std::atomic<bool> &stop)
{
    Control &shared = Shared();
    const auto done = [&] {
        // Published first: a worker that left is done with every chunk,
        // but the parent may still be using this one.
        if (shared.published.load(std::memory_order_acquire) <= chunk) {
            return false;
        }
        for (std::uint32_t worker = 0; worker < workers_; ++worker) {
            if (shared.cursors[worker].done.load(std::memory_order_acquire) <= chunk) {
                return false;
            }
        }
        return true;
    };
    // Looked at again every little while rather than slept on: a wake at
    // every chunk a worker is done with would be a system call on the
    // workers' side, who set the pace, and a walker that waits has the
    // ring's milliseconds of work ahead of the workers to spare.
    // Seven doublings of the shortest pause pass the longest.
    for (int poll = 0;; poll = std::min(poll + 1, kShortPolls + 7)) {
        for (int spin = 0; spin < kParentSpins; ++spin) {
            if (done()) {
                return true;
            }
            Pause();
        }
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
        const int doublings = std::max(0, poll - kShortPolls);
        const timespec pause{0, std::min(kPollNanos << doublings, kLongestPollNanos)};
        nanosleep(&pause, nullptr);
    }
}

bool FeedSlots::WaitPublished(std::uint64_t chunk)
{
    Control &shared = Shared();
    const auto published = [&] {
        return shared.published.load(std::memory_order_acquire) > chunk ||
               shared.finished.load(std::memory_order_acquire) != 0;
    };
    // Once finished, whatever was published is all there is.
    return shared.publishedSignal.Wait(published, [] { return StopRequested(); }) &&
           shared.published.load(std::memory_order_acquire) > chunk;
}

std::uint64_t FeedSlots::Base(std::uint64_t chunk) const { return Header(chunk).base; }

void FeedSlots::Done(std::uint32_t worker, std::uint64_t chunk)
{
    Shared().cursors[worker].done.store(chunk + 1, std::memory_order_release);
}

void FeedSlots::Leave(std::uint32_t worker)
{
    Shared().cursors[worker].done.store(UINT64_MAX, std::memory_order_release);
}

std::optional<capture::CapturedFrame> FeedSlots::CaptureStart() const
{
    const Control &shared = Shared();
    // Set before the first publication, which the caller has seen.
    if (shared.hasCaptureStart == 0) {
        return std::nullopt;
    }
    return shared.captureStart;
}

} // namespace tsp::ipdecode
