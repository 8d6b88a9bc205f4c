/*
 * Splits one decoding run over forked worker processes and joins their results into one output.
 * RunInParallel starts the workers, gives standard input, when that is the source, to a copying
 * thread, and lets MergeAll pull chunks from the workers' pipes into a Merger. The Merger holds
 * what the parent puts out: the records, the reassembled capture and the summed counts. The order
 * matters: fork first, then start the thread, merge until the pipes end, reap the workers, and
 * call Finish last, because it prints from the sums.
 */
#include "ParallelRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "AnalysisText.h"
#include "CaptureWriter.h"
#include "Ipdecode.h"
#include "OutputBuffer.h"
#include "Statistics.h"
#include "StopRequest.h"
#include "WorkerChunks.h"

namespace tsp::ipdecode {

namespace {

// The parent's record of one child. Bytes before position are already merged but stay in buffer
// until MergeAll erases them in bulk. Once ended is set, output is closed and its descriptor must
// not be polled or read again.
struct Worker {
    pid_t pid = -1;
    int output = -1;       // the worker's chunks
    int input = -1;        // from standard input: the copy of the stream it reads
    std::string buffer;    // chunks read and not yet merged, from position on
    std::size_t position = 0;
    bool ended = false;    // its output reached its end
};

// body points into the worker's buffer, so a Chunk has to be used up before that buffer is grown
// or erased from.
struct Chunk {
    ChunkKind kind;
    std::uint64_t key;
    std::string_view body;
};

// The whole chunk at the worker's position, when it has arrived.
bool Head(const Worker &worker, Chunk &chunk)
{
    const std::size_t available = worker.buffer.size() - worker.position;
    if (available < kChunkHeaderSize) {
        return false;
    }
    const char *header = worker.buffer.data() + worker.position;
    std::uint32_t length = 0;
    // The header is one byte of kind, eight of key and four of body length. The key starts at
    // offset 1 and may be unaligned, hence memcpy rather than a cast pointer.
    std::memcpy(&chunk.key, header + 1, 8);
    std::memcpy(&length, header + 9, 4);
    // With a length of 100 and 99 body bytes in, the chunk is left alone; position does not move,
    // so the next read completes it.
    if (available < kChunkHeaderSize + length) {
        return false;
    }
    chunk.kind = static_cast<ChunkKind>(header[0]);
    chunk.body = std::string_view(header + kChunkHeaderSize, length);
    return true;
}

void Say(const std::string &message) { std::fprintf(stderr, "ipdecode: %s\n", message.c_str()); }

// Forks worker index of count; false when it cannot be started.
bool StartWorker(const Options &options, std::uint32_t index, std::uint32_t count, bool fromStandardInput,
                 std::vector<Worker> &workers)
{
    int output[2];
    int input[2] = {-1, -1};
    if (pipe(output) != 0 || (fromStandardInput && pipe(input) != 0)) {
        Say(std::string("cannot make a pipe for a worker: ") + std::strerror(errno));
        return false;
    }
    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        Say(std::string("cannot start a worker: ") + std::strerror(errno));
        return false;
    }
    // A child that kept the write end of another worker's input would keep that worker from ever
    // seeing the end of its stream.
    if (pid == 0) {
        // The parent's ends of the earlier workers' pipes are not this one's.
        for (const Worker &other : workers) {
            close(other.output);
            if (other.input >= 0) {
                close(other.input);
            }
        }
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        if (fromStandardInput) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            close(input[1]);
        }
        // Every worker reads the same capture with the same options, so
        // their complaints are the same: the first worker's are said.
        if (index > 0) {
            std::freopen("/dev/null", "w", stderr);
        }
        // Each worker gets the caller's options with its own shard: four jobs give {0, 4} to {3,
        // 4}. _Exit then leaves without running the exit handlers and static destructors inherited
        // from the parent.
        Options mine = options;
        mine.jobs = 1;
        mine.worker = true;
        mine.shard = {index, count};
        std::_Exit(Run(mine));
    }
    // While the parent held this write end, reading the worker's output would never report its
    // end. The read end of the input goes too, so that writing to a worker that has quit fails
    // instead of filling the pipe.
    close(output[1]);
    if (fromStandardInput) {
        close(input[0]);
    }
    workers.push_back({pid, output[0], fromStandardInput ? input[1] : -1, {}, 0, false});
    return true;
}

// Copies standard input to every worker's input until it ends; a worker
// that stopped reading is left out.
void CopyStandardInput(std::vector<int> inputs)
{
    // The vector is a copy, so the thread can mark and close descriptors without touching the
    // Worker records. Writes block, so the slowest worker sets the pace for all of them.
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, block.data(), block.size());
        // An interrupted read is retried unless a stop was requested; then the loop ends and
        // closing the inputs shows the workers an end of stream.
        if (n < 0 && errno == EINTR && !StopRequested()) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (int &fd : inputs) {
            std::size_t written = 0;
            while (fd >= 0 && written < static_cast<std::size_t>(n)) {
                // A pipe may take part of a block: if 4096 of 65536 bytes go in, the next write
                // starts at offset 4096 with 61440 left.
                const ssize_t w = write(fd, block.data() + written, static_cast<std::size_t>(n) - written);
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w < 0) {
                    close(fd);
                    // The -1 makes later blocks pass this worker by and keeps the final loop from
                    // closing the descriptor twice.
                    fd = -1;
                    break;
                }
                written += static_cast<std::size_t>(w);
            }
        }
    }
    for (const int fd : inputs) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The parent's side: the merged output, the reassembled capture and the
// summed counts.
class Merger {
public:
    explicit Merger(const Options &options) : options_(options) {}

    void Take(const Chunk &chunk)
    {
        switch (chunk.kind) {
        case ChunkKind::LinkType:
            if (!options_.writeReassembled.empty() && !reassembledTried_) {
                // Set before Open, so that a file that cannot be opened is complained about once
                // and not tried again for another worker's LinkType chunk.
                reassembledTried_ = true;
                if (!reassembled_.Open(options_.writeReassembled, static_cast<int>(chunk.key))) {
                    Complain(reassembled_.Error());
                }
            }
            break;
        case ChunkKind::Frame:
            out_.Put(chunk.body);
            out_.EndRecord();
            break;
        case ChunkKind::Reassembled:
            // The body is eight bytes of capture time followed by the message, so 108 bytes carry
            // a message of 100. Without an open file the chunk is dropped.
            if (reassembled_.IsOpen() && chunk.body.size() >= 8) {
                std::int64_t time = 0;
                std::memcpy(&time, chunk.body.data(), 8);
                const auto *bytes = reinterpret_cast<const std::uint8_t *>(chunk.body.data() + 8);
                reassembled_.Write(time, std::span<const std::uint8_t>(bytes, chunk.body.size() - 8));
            }
            break;
        case ChunkKind::Incomplete:
            // JSON lists every incomplete entry. Text output puts a heading before the first and
            // stops at kIncompleteListed; Finish accounts for the rest from the summed counts.
            if (options_.json || listed_ < kIncompleteListed) {
                if (!options_.json && listed_ == 0) {
                    out_.Put(kIncompleteHeading);
                }
                ++listed_;
                out_.Put(chunk.body);
                out_.EndRecord();
            }
            break;
        case ChunkKind::Counts:
            if (!stats_.AddSaved(chunk.body, analysis_)) {
                Complain("a worker's counts were cut short");
            }
            break;
        }
    }

    bool OutputFailed() const { return out_.Failed(); }

    int Finish(double elapsedSeconds)
    {
        // Meant to run once, after the last Counts chunk has been taken; earlier, the sums would
        // lack some workers' shares.
        if (options_.stats || options_.verbose) {
            const AnalysisCounts counts = analysis_.Counts();
            if (!options_.filter.empty()) {
                stats_.CountFilteredOut();
            }
            stats_.SetElapsed(elapsedSeconds);
            if (options_.json) {
                stats_.PrintJson(out_, counts);
            } else {
                PutIncompleteRest(out_, counts.incomplete);
                stats_.Print(out_, counts);
            }
        }
        if (!reassembled_.Close()) {
            Complain(reassembled_.Error());
        }
        // EPIPE means that the reader of the output went away, which does not make the run a
        // failure.
        if (!out_.Flush() && out_.ErrorNumber() != EPIPE) {
            Complain(std::string("cannot write to standard output: ") + std::strerror(out_.ErrorNumber()));
        }
        return status_;
    }

private:
    // Flushes the merged records first so that they come out ahead of the message. The error
    // status then stays for Finish to return.
    void Complain(const std::string &message)
    {
        out_.Flush();
        Say(message);
        status_ = kExitInputError;
    }

    const Options &options_;
    OutputBuffer out_{STDOUT_FILENO};
    capture::CaptureWriter reassembled_;
    bool reassembledTried_ = false;
    Statistics stats_;
    AnalysisSums analysis_;
    std::size_t listed_ = 0;
    int status_ = kExitOk;
};

// Merges every chunk the workers can still send: the smallest next one
// whenever each worker has its next chunk in or has ended.
void MergeAll(std::vector<Worker> &workers, Merger &merger)
{
    bool stopForwarded = false;
    std::vector<pollfd> polled;
    for (;;) {
        for (;;) {
            Worker *next = nullptr;
            Chunk nextChunk{};
            bool waiting = false;
            for (Worker &worker : workers) {
                Chunk chunk{};
                if (Head(worker, chunk)) {
                    // Each worker's own chunks must already arrive in ChunkOrder, since just the
                    // heads are compared. The strict comparison gives ties to the worker started
                    // first.
                    if (next == nullptr || ChunkOrder(chunk.kind, chunk.key) < ChunkOrder(nextChunk.kind, nextChunk.key)) {
                        next = &worker;
                        nextChunk = chunk;
                    }
                } else if (!worker.ended) {
                    waiting = true;
                }
            }
            // A worker that is still running but has no whole chunk in may yet send an earlier
            // one. If worker 0 offers frame 5 and worker 1 nothing, frame 5 is held back until
            // worker 1 sends or ends.
            if (waiting || next == nullptr) {
                break;
            }
            merger.Take(nextChunk);
            next->position += kChunkHeaderSize + nextChunk.body.size();
        }
        // A stop request, or a reader of the output that went away, stops
        // the workers, which end their runs as at the capture's end.
        if (!stopForwarded && (StopRequested() || merger.OutputFailed())) {
            stopForwarded = true;
            for (const Worker &worker : workers) {
                kill(worker.pid, SIGTERM);
            }
        }
        polled.clear();
        for (const Worker &worker : workers) {
            if (!worker.ended) {
                polled.push_back({worker.output, POLLIN, 0});
            }
        }
        // The merge loop above has run since the last worker was marked ended, so no whole chunk
        // is left behind.
        if (polled.empty()) {
            return;
        }
        // Every worker is read whatever the merge waits for, so that none
        // blocks on a full pipe while the copy of standard input waits on it.
        if (poll(polled.data(), polled.size(), 200) < 0 && errno != EINTR) {
            return;
        }
        for (Worker &worker : workers) {
            if (worker.ended) {
                continue;
            }
            pollfd *entry = nullptr;
            for (pollfd &p : polled) {
                entry = p.fd == worker.output ? &p : entry;
            }
            if (entry == nullptr || entry->revents == 0) {
                continue;
            }
            // Erasing moves the unread rest to the front, so it waits until more than 1 MiB has
            // been merged instead of happening per chunk.
            if (worker.position > (1 << 20)) {
                worker.buffer.erase(0, worker.position);
                worker.position = 0;
            }
            const std::size_t had = worker.buffer.size();
            // Makes room for 256 KiB, then trims to what came: 1000 bytes held and 500 read leave
            // 1500, and a failed read leaves 1000.
            worker.buffer.resize(had + (1 << 18));
            const ssize_t n = read(worker.output, worker.buffer.data() + had, 1 << 18);
            worker.buffer.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                worker.ended = true;
                close(worker.output);
            }
        }
    }
}

} // namespace

int RunInParallel(const Options &options)
{
    const auto started = std::chrono::steady_clock::now();
    const bool fromStandardInput = options.input == "-";
    std::vector<Worker> workers;
    bool started_all = true;
    for (std::uint32_t index = 0; index < options.jobs && started_all; ++index) {
        started_all = StartWorker(options, index, options.jobs, fromStandardInput, workers);
    }
    // Started after the last fork, so that the children are forked before this thread exists, and
    // before the merge, since the workers have no input until it runs.
    std::thread copier;
    if (fromStandardInput) {
        std::vector<int> inputs;
        for (const Worker &worker : workers) {
            inputs.push_back(worker.input);
        }
        copier = std::thread(CopyStandardInput, inputs);
    }
    // Workers already running are told to stop, but are still merged and reaped below like the
    // others.
    if (!started_all) {
        for (const Worker &worker : workers) {
            kill(worker.pid, SIGTERM);
        }
    }
    Merger merger(options);
    MergeAll(workers, merger);
    int status = started_all ? kExitOk : kExitInputError;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        int wait = 0;
        while (waitpid(workers[i].pid, &wait, 0) < 0 && errno == EINTR) {
        }
        const int worker = WIFEXITED(wait) ? WEXITSTATUS(wait) : kExitInputError;
        if (!WIFEXITED(wait)) {
            Say("worker " + std::to_string(i) + " ended by signal " + std::to_string(WTERMSIG(wait)));
        }
        // The first failure in worker order is kept: if workers 1 and 2 both fail, worker 1's
        // status is returned. A failed start outranks both.
        status = status == kExitOk ? worker : status;
    }
    if (copier.joinable()) {
        // A stream that never ends is not waited for once the workers are done.
        copier.detach();
    }
    const int merged = merger.Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return status != kExitOk ? status : merged;
}

} // namespace tsp::ipdecode
