/*
 * Walks a capture chunk by chunk on several threads and releases the chunks to the feed slots in
 * file order. Walker threads claim chunk numbers, read the bytes into a slot and walk the records
 * from a guessed start, so chunks can be walked before their predecessors. FeedChunks takes the
 * results in order and keeps a walk only if it started where the previous chunk's last record
 * ended; otherwise it walks that chunk again. A slot is refilled only after the workers are done
 * with its old chunk.
 */
#include "ChunkFeed.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "StopRequest.h"

namespace tsp::ipdecode {

namespace {

// A walker's result for the chunk its slot holds.
struct Walked {
    // No real chunk number, so an entry not yet filled cannot pass for chunk 0 in Take.
    std::uint64_t chunk = UINT64_MAX;
    bool read = false;     // the chunk's bytes are in the slot
    bool guessed = false;  // walk is from a guessed start
    ChunkWalk walk;
};

class Walkers {
public:
    Walkers(const ChunkWalker::Capture &capture, FeedSlots &slots, std::uint64_t chunks)
        : capture_(capture), slots_(slots), chunks_(chunks), walked_(slots.Slots())
    {
    }
    ~Walkers() { Stop(); }

    void Start(unsigned threads)
    {
        for (unsigned thread = 0; thread < threads; ++thread) {
            threads_.emplace_back([this] { Run(); });
        }
    }

    // The walk of chunk, once a thread has done it; none when stop came first.
    std::optional<Walked> Take(std::uint64_t chunk, const std::atomic<bool> &stop)
    {
        // Chunk c shares its entry with c plus or minus the slot count, so the stored number is
        // compared, not just the position. The wait is timed because nothing signals this
        // condition when a stop is requested; the flags are looked at again after at most about 20
        // ms.
        std::unique_lock lock(mutex_);
        Walked &walked = walked_[chunk % walked_.size()];
        while (walked.chunk != chunk) {
            if (stop || StopRequested()) {
                return std::nullopt;
            }
            walkedOne_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return walked;
    }

    // The flag is set before the wake-up so that a thread leaving WaitDone finds it set. Clearing
    // the list makes the destructor's second call harmless after an explicit Stop.
    void Stop()
    {
        stop_ = true;
        slots_.WakeParentWaits();
        for (std::thread &thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

private:
    void Run()
    {
        ChunkWalker walker(capture_, slots_);
        for (;;) {
            // The atomic increment gives each chunk to one thread, in ascending order.
            const std::uint64_t chunk = next_++;
            if (chunk >= chunks_ || stop_) {
                return;
            }
            // The slot is free once every worker is done with the chunk it held.
            if (chunk >= slots_.Slots() && !slots_.WaitDone(chunk - slots_.Slots(), stop_)) {
                return;
            }
            Walked walked;
            walked.chunk = chunk;
            walked.read = walker.Read(chunk);
            if (walked.read) {
                // Only chunk 0 has a known start, right after the file header. If no start can be
                // guessed, guessed stays false and FeedChunks does the walk.
                const std::optional<std::uint64_t> start =
                    chunk == 0 ? std::optional<std::uint64_t>(capture::kPcapFileHeaderSize) : walker.GuessStart(chunk);
                if (start) {
                    walked.guessed = true;
                    walked.walk = walker.Walk(chunk, *start);
                }
            }
            {
                std::lock_guard lock(mutex_);
                walked_[chunk % walked_.size()] = walked;
            }
            walkedOne_.notify_all();
        }
    }

    const ChunkWalker::Capture &capture_;
    FeedSlots &slots_;
    const std::uint64_t chunks_;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable walkedOne_;
    std::vector<Walked> walked_;
    std::vector<std::thread> threads_;
};

} // namespace

// One thread for up to 3 workers, two for 4 to 7, six from 8 on.
unsigned WalkerThreads(std::uint32_t workers) { return workers < 4 ? 1 : workers < 8 ? 2 : 6; }

ChunkFeedOutcome FeedChunks(const ChunkWalker::Capture &capture, FeedSlots &slots, unsigned threads,
                            std::uint64_t frameLimit, const std::atomic<bool> &abandoned, Progress &progress)
{
    const std::uint64_t header = capture::kPcapFileHeaderSize;
    // Rounded up so a partial last chunk counts: 2500 bytes after the header in chunks of 1000
    // give (2500 + 999) / 1000 = 3. A file no longer than its header gives 0, which also keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t chunks = capture.size > header ? (capture.size - header + slots.ChunkSize() - 1) / slots.ChunkSize() : 0;
    ChunkFeedOutcome outcome;
    Walkers walkers(capture, slots, chunks);
    walkers.Start(threads);
    // Walks again what the walkers guessed wrong, and cuts at -c.
    ChunkWalker own(capture, slots);
    std::uint64_t expected = header;  // where the next record starts
    for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
        std::optional<Walked> walked = abandoned ? std::nullopt : walkers.Take(chunk, abandoned);
        if (!walked) {
            outcome.stop = ChunkFeedOutcome::Stop::Abandoned;
            break;
        }
        if (!walked->read) {
            // libpcap reads on from here and says what is wrong.
            outcome.stop = ChunkFeedOutcome::Stop::Unusual;
            break;
        }
        ChunkWalk walk = walked->walk;
        if (!walked->guessed || walk.start != expected) {
            walk = own.Walk(chunk, expected);
        }
        bool limited = false;
        // Reaching the limit exactly also ends here, so no further chunk is taken. With a limit of
        // 100, 90 passed so far and 15 in this chunk, the chunk is walked again with 10 left.
        if (frameLimit != 0 && outcome.passed + walk.passed >= frameLimit) {
            walk = own.Walk(chunk, expected, frameLimit - outcome.passed);
            limited = true;
        }
        bool tooMany = false;
        // The running frame total must fit a signed 32-bit number, so the chunk keeps only the
        // frames that still fit.
        if (outcome.frames + walk.frames > static_cast<std::uint64_t>(INT32_MAX)) {
            walk.frames = static_cast<std::uint32_t>(INT32_MAX - outcome.frames);
            own.Keep(chunk, walk.frames);
            tooMany = true;
        }
        if (chunk == 0 && walk.frames > 0) {
            slots.SetCaptureStart(walk.first);
        }
        // Publish gets the number of frames before this chunk, so the total is raised only
        // afterwards.
        slots.Publish(chunk, outcome.frames);
        outcome.frames += walk.frames;
        outcome.passed += walk.passed;
        expected = walk.end;
        progress.Update(outcome.frames, walk.end);
        if (limited || tooMany || walk.unusual) {
            outcome.stop = limited ? ChunkFeedOutcome::Stop::Limit
                           : tooMany ? ChunkFeedOutcome::Stop::TooMany
                                     : ChunkFeedOutcome::Stop::Unusual;
            break;
        }
    }
    // The walker threads are joined before Finish, so none of them still touches a slot by then.
    walkers.Stop();
    slots.Finish();
    return outcome;
}

} // namespace tsp::ipdecode
