// Memory the parent of `ipdecode -j N` shares with its workers, made before
// they are forked: a ring of slots, each holding, for every worker, the list
// of one chunk's frames in its shard, and the chunk's bytes: where they are
// in a mapping of the whole file that every process inherits, or a copy the
// parent read into the slot (ChunkWalker.h says which). The parent
// publishes chunks in file order; each worker decodes its frames in place
// and says when it is done with a chunk, and the parent fills a slot with a
// later chunk once every worker is done with the one it held. Nothing is
// copied to a worker.
//
// Each side waits on POSIX semaphores in the shared memory, one a waiter,
// so that a wake is for the one waiter that can go on: a worker that has
// done every chunk published sleeps until the parent publishes the next,
// and a walker of the parent's that finds its slot in use until the
// workers are done with a few more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "CaptureReader.h"

namespace tsp::ipdecode {

// One frame of a worker's list: where its bytes are from the chunk's first
// (Bytes), its place among the chunk's frames, and its record header's
// fields.
struct SlotFrame {
    std::uint32_t offset;
    std::uint32_t index;
    std::int64_t timeMicros;
    std::uint32_t capturedLength;
    std::uint32_t wireLength;
};

class FeedSlots {
public:
    static constexpr std::uint32_t kMaxWorkers = 256;
    static constexpr unsigned kMaxWalkers = 8;

    FeedSlots() = default;
    ~FeedSlots();
    FeedSlots(const FeedSlots &) = delete;
    FeedSlots &operator=(const FeedSlots &) = delete;

    // chunkSize: the bytes of the file a chunk covers; tail: how far its
    // last record may reach past them. False, holding nothing, when the
    // memory cannot be had.
    bool Create(std::uint32_t workers, std::uint32_t slots, std::uint64_t chunkSize, std::uint64_t tail);
    bool Active() const { return region_ != nullptr; }
    // The whole file mapped for every process forked from now on, if it
    // maps cheaply (or always); false, and chunks are then copied, if not.
    enum class Mapping { IfCheap, Always };
    bool MapFile(int fd, std::uint64_t size, Mapping when = Mapping::IfCheap);
    const std::uint8_t *File() const { return file_; }
    // The file's pages from offset from to offset to mapped in this
    // process at once, rather than fault by fault; false when one of them
    // cannot be read (the file was cut since, or a read failed), which a
    // read of it would have been a SIGBUS for.
    bool Populate(std::uint64_t from, std::uint64_t to) const;
    std::uint32_t Slots() const { return slots_; }
    std::uint64_t ChunkSize() const { return chunkSize_; }
    std::uint64_t Capacity() const { return chunkSize_ + tail_; }
    // The most frames a chunk holds: every record has a 16-byte header.
    std::uint64_t MaxFrames() const { return chunkSize_ / 16 + 1; }

    // The slot's room for a copy of the chunk's bytes.
    std::uint8_t *Data(std::uint64_t chunk) const;
    // Where the chunk's bytes are, from its first: in the file's mapping
    // or in the slot, as the parent last said.
    const std::uint8_t *Bytes(std::uint64_t chunk) const;
    // The parent's say, before it walks the chunk: its bytes are read from
    // the file's mapping at file offset start, or copied into the slot.
    void UseMapping(std::uint64_t chunk, std::uint64_t start);
    void UseCopy(std::uint64_t chunk);
    bool Mapped(std::uint64_t chunk) const;
    SlotFrame *Frames(std::uint64_t chunk) const;
    // A worker's list in the chunk's slot: Frames(chunk) + Begin, Count long.
    std::uint32_t &Begin(std::uint64_t chunk, std::uint32_t worker) const;
    std::uint32_t &Count(std::uint64_t chunk, std::uint32_t worker) const;
    // The parent's own note of how far its chunk's bytes can be read (a
    // file offset).
    std::uint64_t &Loaded(std::uint64_t chunk) const;

    // The parent's side.
    // The capture's first frame (its bytes aside), before chunk 0 is published.
    void SetCaptureStart(const capture::CapturedFrame &first);
    // The chunk, its lists written, goes to the workers; its frames are
    // numbered from base + 1. The workers waiting for it are woken by
    // Announce, which a caller holding a lock calls after letting go.
    void Publish(std::uint64_t chunk, std::uint64_t base);
    void Announce();
    // No chunk comes after those published: the workers go on with their pipes.
    void Finish();
    // Walker walker (below kMaxWalkers) waits until chunk was published and
    // every worker is done with it (or reads no more), and where it has to
    // sleep with a few published after it, or until stop becomes true;
    // false then.
    bool WaitDone(unsigned walker, std::uint64_t chunk, const std::atomic<bool> &stop);
    // The walkers' waits end to look at their stop, set before this.
    void WakeWalkers();

    // A worker's side.
    // The worker's next chunk after those it took, chunk; none once the
    // parent has finished publishing, or when a stop request cut the wait
    // short.
    bool WaitPublished(std::uint32_t worker, std::uint64_t chunk);
    std::uint64_t Base(std::uint64_t chunk) const;
    void Done(std::uint32_t worker, std::uint64_t chunk);
    // The worker reads no more chunks: said by the worker, or by the parent
    // for one that ended, so that nothing waits for it any more.
    void Leave(std::uint32_t worker);
    std::optional<capture::CapturedFrame> CaptureStart() const;

private:
    struct Control;
    struct SlotHeader;

    Control &Shared() const;
    // The chunk's slot can take a later chunk.
    bool Freed(std::uint64_t chunk) const;
    // Wakes the walkers, or the first, waiting for chunk (or for any) to
    // be done, where it is.
    enum class Wake { First, All };
    void WakeFreed(std::uint64_t chunk, Wake wake);
    SlotHeader &Header(std::uint64_t chunk) const;
    std::uint8_t *Slot(std::uint64_t chunk) const;

    std::uint8_t *region_ = nullptr;
    std::size_t regionSize_ = 0;
    std::uint32_t workers_ = 0;
    std::uint32_t slots_ = 0;
    std::uint64_t chunkSize_ = 0;
    std::uint64_t tail_ = 0;
    std::size_t slotSize_ = 0;
    std::size_t dataOffset_ = 0;    // within a slot
    std::size_t framesOffset_ = 0;  // within a slot
    const std::uint8_t *file_ = nullptr;
    std::size_t fileSize_ = 0;
};

} // namespace tsp::ipdecode
