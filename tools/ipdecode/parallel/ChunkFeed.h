// The parent of `ipdecode -j N` handing a plain pcap file to its workers a
// chunk at a time (FeedSlots.h): a few threads read and walk successive
// chunks at once (ChunkWalker.h), and the one that finishes the chunk next
// in line checks its walk's start against the end of the one before,
// walks it again where the guess was wrong, numbers its frames and
// publishes it (and the ones after it that are ready), in file order. The
// calling thread waits for the end, or for a stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "ChunkWalker.h"
#include "FeedSlots.h"
#include "Progress.h"

namespace tsp::ipdecode {

struct ChunkFeedOutcome {
    enum class Stop {
        End,        // every frame of the file went out
        Unusual,    // at a record libpcap is to read: it goes on after frames
        Limit,      // the frame that -c counts last went out
        TooMany,    // more frames than message numbers hold
        Abandoned,  // nobody reads any more, or a stop was asked for
    };
    Stop stop = Stop::End;
    std::uint64_t frames = 0;  // frames handed out
    std::uint64_t passed = 0;  // of them, those -c counts
};

// Walker threads for N workers: one more than the workers, so that the
// reading (most of a walker's work) keeps ahead of them, and no more than
// kMostWalkers, beyond which it goes no faster while the workers lose
// cores (bench/scale-out runs -j 8 and one worker per core). Where the
// workers leave fewer CPUs of the process's mask than that, only those,
// and no fewer than kFewestWalkers: a walker then takes a CPU from a
// worker, and kFewestWalkers still keep ahead of them.
inline constexpr unsigned kMostWalkers = 6;
inline constexpr unsigned kFewestWalkers = 3;
static_assert(kMostWalkers <= FeedSlots::kMaxWalkers, "each walker has its room in the shared memory");
unsigned WalkerThreads(std::uint32_t workers);
// The same for a mask of cpus CPUs (0: not known).
unsigned WalkerThreads(std::uint32_t workers, unsigned cpus);

// frameLimit: -c, 0 for none. threads: the walkers, at most
// FeedSlots::kMaxWalkers. Finishes the slots whatever the outcome: the
// workers go on with their pipes.
ChunkFeedOutcome FeedChunks(const ChunkWalker::Capture &capture, FeedSlots &slots, unsigned threads,
                            std::uint64_t frameLimit, const std::atomic<bool> &abandoned, Progress &progress);

} // namespace tsp::ipdecode
