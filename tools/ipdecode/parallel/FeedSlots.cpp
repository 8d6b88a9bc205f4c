#include "FeedSlots.h"

#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
// A wait that nobody ends (a stop request it missed, the other side gone)
// is looked at again this often.
constexpr long kWaitNanos = 20 * 1000 * 1000;
constexpr std::uint64_t kNoChunk = UINT64_MAX;
// A walker that finds its slot in use sleeps until the workers are done
// with the run of this many chunks that the slot's chunk is in, not with
// that chunk only: where the ring is full the slowest worker sets the
// pace, and it then makes one wake (a system call) a run, not one a chunk.
constexpr std::uint64_t kFreedTogether = 8;

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// Waits for a post, but no longer than a wait that nobody ends is let go on.
bool TimedWait(sem_t &semaphore)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kWaitNanos;
    if (deadline.tv_nsec >= 1000 * 1000 * 1000) {
        deadline.tv_nsec -= 1000 * 1000 * 1000;
        ++deadline.tv_sec;
    }
    return sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) == 0;
}

bool PopulateRead(const std::uint8_t *from, std::size_t length)
{
    return length == 0 || madvise(const_cast<std::uint8_t *>(from), length, MADV_POPULATE_READ) == 0;
}

// Where the page cache holds the file in large folios (as the kernel's
// read-ahead tends to leave a file read in large reads, more so the larger
// it is, and one written in large writes), a page maps for a small part of
// what a copy of it costs: every worker maps the chunks it reads, and
// nobody copies them. Where it holds 4 KiB folios (a file written in small
// writes moments ago), each costs about what a copy does to map, and every
// worker would pay that again: the chunks are copied, once, by the parent.
// (bench/scale-out times -j 0 on a file of each kind.) Samples spread over
// the file, mapped before any other thread runs, tell which holds for most
// of it, by a cost per page that lies between the two. Each is timed once
// a page before it has brought in its page table and the pages that one
// fault maps around it.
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

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the shared counters are used from two processes");

} // namespace

// Every waiter sleeps on a semaphore of its own, so that a post wakes only
// the one it is for, and says first what it waits for: a worker which
// chunk published, a walker which chunk done. Whoever may have made that
// so (a publication, the finish, a worker done with a chunk or leaving)
// looks after its own store, and the waiter again after its say, so that
// one of the two sees the other's; a post that comes after all is taken by
// a later wait, which looks again.
struct FeedSlots::Control {
    alignas(kLine) std::atomic<std::uint64_t> published{0};  // chunks published, in order
    std::atomic<std::uint32_t> finished{0};
    std::uint32_t hasCaptureStart = 0;
    capture::CapturedFrame captureStart{};
    // Per worker, on its own line: the chunks it is done with (all below
    // this), UINT64_MAX once it reads no more.
    struct alignas(kLine) Cursor {
        std::atomic<std::uint64_t> done{0};
    };
    Cursor cursors[kMaxWorkers];
    // What each waiter waits for, kNoChunk while it does not: a worker a
    // chunk published, a walker a chunk done. Packed, so that a look for
    // waiters, at every chunk, reads a line or two that change only when a
    // waiter sleeps or wakes.
    alignas(kLine) std::atomic<std::uint64_t> workerWaits[kMaxWorkers];
    alignas(kLine) std::atomic<std::uint64_t> walkerWaits[kMaxWalkers];
    struct alignas(kLine) Sleeper {
        sem_t wake;
    };
    Sleeper workerSleepers[kMaxWorkers];
    Sleeper walkerSleepers[kMaxWalkers];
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
        // Nobody waits any more: the workers have ended, the walkers too.
        for (Control::Sleeper &sleeper : Shared().workerSleepers) {
            sem_destroy(&sleeper.wake);
        }
        for (Control::Sleeper &sleeper : Shared().walkerSleepers) {
            sem_destroy(&sleeper.wake);
        }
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
    Control &shared = *new (region_) Control();
    for (std::atomic<std::uint64_t> &waits : shared.workerWaits) {
        waits.store(kNoChunk);
    }
    for (std::atomic<std::uint64_t> &waits : shared.walkerWaits) {
        waits.store(kNoChunk);
    }
    // Shared between processes (pshared 1): the memory is inherited by
    // every worker forked from now on. Linux's cannot fail here.
    for (Control::Sleeper &sleeper : shared.workerSleepers) {
        sem_init(&sleeper.wake, 1, 0);
    }
    for (Control::Sleeper &sleeper : shared.walkerSleepers) {
        sem_init(&sleeper.wake, 1, 0);
    }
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
    Header(chunk).base = base;
    Shared().published.store(chunk + 1);
}

void FeedSlots::Announce()
{
    Control &shared = Shared();
    const std::uint64_t published = shared.published.load();
    const bool finished = shared.finished.load() != 0;
    for (std::uint32_t worker = 0; worker < workers_; ++worker) {
        std::atomic<std::uint64_t> &waits = shared.workerWaits[worker];
        std::uint64_t waited = waits.load();
        // Taken back first, so that one of the walkers announcing at once posts.
        if (waited != kNoChunk && (finished || published > waited) && waits.compare_exchange_strong(waited, kNoChunk)) {
            sem_post(&shared.workerSleepers[worker].wake);
        }
    }
    WakeFreed(kNoChunk, Wake::All);
}

void FeedSlots::Finish()
{
    Shared().finished.store(1);
    Announce();
}

bool FeedSlots::Freed(std::uint64_t chunk) const
{
    const Control &shared = Shared();
    // Published first: a worker that left is done with every chunk,
    // but the parent may still be using this one.
    if (shared.published.load() <= chunk) {
        return false;
    }
    for (std::uint32_t worker = 0; worker < workers_; ++worker) {
        if (shared.cursors[worker].done.load() <= chunk) {
            return false;
        }
    }
    return true;
}

void FeedSlots::WakeFreed(std::uint64_t chunk, Wake wake)
{
    Control &shared = Shared();
    for (unsigned walker = 0; walker < kMaxWalkers; ++walker) {
        const std::uint64_t waited = shared.walkerWaits[walker].load();
        if (waited != kNoChunk && (chunk == kNoChunk || waited == chunk) && Freed(waited)) {
            sem_post(&shared.walkerSleepers[walker].wake);
            if (wake == Wake::First) {
                return;
            }
        }
    }
}

void FeedSlots::WakeWalkers()
{
    Control &shared = Shared();
    for (unsigned walker = 0; walker < kMaxWalkers; ++walker) {
        if (shared.walkerWaits[walker].load() != kNoChunk) {
            sem_post(&shared.walkerSleepers[walker].wake);
        }
    }
}

bool FeedSlots::WaitDone(unsigned walker, std::uint64_t chunk, const std::atomic<bool> &stop)
{
    if (Freed(chunk)) {
        return true;
    }
    // Until the workers are done with the rest of the chunk's run too, as
    // far as it is published: nothing then waits for a chunk still to be
    // published, nor for a worker that sleeps (it is done with all those).
    Control &shared = Shared();
    const std::uint64_t published = shared.published.load();
    const std::uint64_t runEnd = (chunk / kFreedTogether + 1) * kFreedTogether - 1;
    const std::uint64_t until = published == 0 ? chunk : std::max(chunk, std::min(runEnd, published - 1));
    shared.walkerWaits[walker].store(until);
    bool freed = false;
    while (!(freed = Freed(until)) && !stop.load()) {
        TimedWait(shared.walkerSleepers[walker].wake);
    }
    shared.walkerWaits[walker].store(kNoChunk);
    // The walkers waiting in the same run, whom the worker did not wake.
    WakeFreed(kNoChunk, Wake::All);
    return freed;
}

bool FeedSlots::WaitPublished(std::uint32_t worker, std::uint64_t chunk)
{
    Control &shared = Shared();
    // The very next chunk, never a run: a walker's wait counts on a worker
    // that sleeps being done with every chunk published.
    const auto ready = [&] { return shared.published.load() > chunk || shared.finished.load() != 0; };
    if (!ready()) {
        shared.workerWaits[worker].store(chunk);
        while (!ready() && !StopRequested()) {
            TimedWait(shared.workerSleepers[worker].wake);
        }
        shared.workerWaits[worker].store(kNoChunk);
    }
    return shared.published.load() > chunk;
}

std::uint64_t FeedSlots::Base(std::uint64_t chunk) const { return Header(chunk).base; }

void FeedSlots::Done(std::uint32_t worker, std::uint64_t chunk)
{
    Shared().cursors[worker].done.store(chunk + 1);
    // One system call at most on the side that sets the pace: the walker
    // woken wakes the others.
    WakeFreed(chunk, Wake::First);
}

void FeedSlots::Leave(std::uint32_t worker)
{
    Shared().cursors[worker].done.store(UINT64_MAX);
    WakeFreed(kNoChunk, Wake::All);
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
