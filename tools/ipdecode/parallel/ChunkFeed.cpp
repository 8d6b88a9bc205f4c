#include "ChunkFeed.h"

#include <sched.h>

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
    std::uint64_t chunk = UINT64_MAX;
    bool read = false;     // the chunk's bytes can be read, mapped or copied
    bool guessed = false;  // walk is from a guessed start
    ChunkWalk walk;
};

// The walkers, and the publication of their chunks in file order: the
// walker that finishes the chunk next in line publishes it, and the ones
// after it that are ready, so that no chunk waits for another thread to
// wake up and hand it on.
class Feed {
public:
    Feed(const ChunkWalker::Capture &capture, FeedSlots &slots, std::uint64_t chunks, std::uint64_t frameLimit,
         Progress &progress)
        : capture_(capture), slots_(slots), chunks_(chunks), frameLimit_(frameLimit), progress_(progress),
          walked_(slots.Slots())
    {
        over_ = chunks == 0;
    }

    // Until every chunk is published, publication stops (an unusual
    // record, -c, too many frames), or abandoned or a stop request ends it.
    ChunkFeedOutcome Run(unsigned threads, const std::atomic<bool> &abandoned)
    {
        std::vector<std::thread> walkers;
        for (unsigned thread = 0; thread < std::min(threads, FeedSlots::kMaxWalkers); ++thread) {
            walkers.emplace_back([this, thread] { Walk(thread); });
        }
        {
            std::unique_lock lock(mutex_);
            while (!over_) {
                if (abandoned || StopRequested()) {
                    outcome_.stop = ChunkFeedOutcome::Stop::Abandoned;
                    over_ = true;
                    break;
                }
                overChanged_.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        stop_ = true;
        slots_.WakeWalkers();
        for (std::thread &walker : walkers) {
            walker.join();
        }
        return outcome_;
    }

private:
    void Walk(unsigned thread)
    {
        ChunkWalker walker(capture_, slots_);
        for (;;) {
            const std::uint64_t chunk = next_++;
            if (chunk >= chunks_ || stop_) {
                return;
            }
            // The slot is free once every worker is done with the chunk it held.
            if (chunk >= slots_.Slots() && !slots_.WaitDone(thread, chunk - slots_.Slots(), stop_)) {
                return;
            }
            Walked walked;
            walked.chunk = chunk;
            walked.read = walker.MapChunk(chunk) || walker.CopyChunk(chunk);
            if (walked.read) {
                const std::optional<std::uint64_t> start =
                    chunk == 0 ? std::optional<std::uint64_t>(capture::kPcapFileHeaderSize) : walker.GuessStart(chunk);
                if (start) {
                    walked.guessed = true;
                    walked.walk = walker.Walk(chunk, *start);
                }
            }
            bool published = false;
            {
                std::lock_guard lock(mutex_);
                walked_[chunk % walked_.size()] = walked;
                while (!over_ && walked_[published_ % walked_.size()].chunk == published_) {
                    Publish(walker, walked_[published_ % walked_.size()]);
                    published = true;
                }
            }
            // Waking the workers that sleep, a system call each, takes a
            // while: not while the other walkers wait for the lock.
            if (published) {
                slots_.Announce();
            }
        }
    }

    // The chunk next in line, its walk checked against where the one
    // before ended; under mutex_.
    void Publish(ChunkWalker &walker, const Walked &walked)
    {
        const std::uint64_t chunk = published_;
        if (!walked.read) {
            // libpcap reads on from here and says what is wrong.
            End(ChunkFeedOutcome::Stop::Unusual);
            return;
        }
        ChunkWalk walk = walked.walk;
        if (!walked.guessed || walk.start != expected_) {
            walk = walker.Walk(chunk, expected_);
        }
        bool limited = false;
        if (frameLimit_ != 0 && outcome_.passed + walk.passed >= frameLimit_) {
            walk = walker.Walk(chunk, expected_, frameLimit_ - outcome_.passed);
            limited = true;
        }
        bool tooMany = false;
        if (outcome_.frames + walk.frames > static_cast<std::uint64_t>(INT32_MAX)) {
            walk.frames = static_cast<std::uint32_t>(INT32_MAX - outcome_.frames);
            walker.Keep(chunk, walk.frames);
            tooMany = true;
        }
        if (chunk == 0 && walk.frames > 0) {
            slots_.SetCaptureStart(walk.first);
        }
        slots_.Publish(chunk, outcome_.frames);
        ++published_;
        outcome_.frames += walk.frames;
        outcome_.passed += walk.passed;
        expected_ = walk.end;
        progress_.Update(outcome_.frames, walk.end);
        if (limited || tooMany || walk.unusual) {
            End(limited ? ChunkFeedOutcome::Stop::Limit
                : tooMany ? ChunkFeedOutcome::Stop::TooMany
                          : ChunkFeedOutcome::Stop::Unusual);
        } else if (published_ == chunks_) {
            End(ChunkFeedOutcome::Stop::End);
        }
    }

    void End(ChunkFeedOutcome::Stop stop)
    {
        outcome_.stop = stop;
        over_ = true;
        stop_ = true;
        slots_.WakeWalkers();
        overChanged_.notify_all();
    }

    const ChunkWalker::Capture &capture_;
    FeedSlots &slots_;
    const std::uint64_t chunks_;
    const std::uint64_t frameLimit_;
    Progress &progress_;
    std::atomic<std::uint64_t> next_{0};  // the next chunk to walk
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    // Under mutex_:
    std::condition_variable overChanged_;
    std::vector<Walked> walked_;
    std::uint64_t published_ = 0;
    std::uint64_t expected_ = capture::kPcapFileHeaderSize;  // where the next record starts
    ChunkFeedOutcome outcome_;
    bool over_ = false;
};

} // namespace

unsigned WalkerThreads(std::uint32_t workers, unsigned cpus)
{
    const unsigned most = std::min(kMostWalkers, workers + 1);
    if (cpus == 0 || cpus >= workers + most) {
        return most;
    }
    return std::min(most, std::max(kFewestWalkers, cpus > workers ? cpus - workers : 0));
}

unsigned WalkerThreads(std::uint32_t workers)
{
    // A mask too large for the set (beyond 1024 CPUs) is not known.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    const unsigned cpus = sched_getaffinity(0, sizeof mask, &mask) == 0 ? static_cast<unsigned>(CPU_COUNT(&mask)) : 0;
    return WalkerThreads(workers, cpus);
}

ChunkFeedOutcome FeedChunks(const ChunkWalker::Capture &capture, FeedSlots &slots, unsigned threads,
                            std::uint64_t frameLimit, const std::atomic<bool> &abandoned, Progress &progress)
{
    const std::uint64_t header = capture::kPcapFileHeaderSize;
    const std::uint64_t chunks = capture.size > header ? (capture.size - header + slots.ChunkSize() - 1) / slots.ChunkSize() : 0;
    Feed feed(capture, slots, chunks, frameLimit, progress);
    const ChunkFeedOutcome outcome = feed.Run(threads, abandoned);
    slots.Finish();
    return outcome;
}

} // namespace tsp::ipdecode
