#include "ParallelRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "AnalysisText.h"
#include "CaptureRun.h"
#include "CaptureWriter.h"
#include "ChunkFeed.h"
#include "FeedSlots.h"
#include "FrameFeed.h"
#include "Ipdecode.h"
#include "OutputBuffer.h"
#include "ReportFile.h"
#include "ReportPage.h"
#include "ReportSet.h"
#include "ReportSetFile.h"
#include "Statistics.h"
#include "StopRequest.h"
#include "WorkerParcels.h"
#include "WriteAll.h"

namespace tsp::ipdecode {

namespace {

struct Worker {
    pid_t pid = -1;
    int output = -1;       // the worker's parcels
    std::string buffer;    // parcels read and not yet merged, from position on
    std::size_t position = 0;
    bool ended = false;    // its output reached its end, or it said its status
    std::optional<int> status;  // as it said it
};

struct Parcel {
    ParcelKind kind;
    std::uint64_t key;
    std::string_view body;
};

// The whole parcel at the worker's position, when it has arrived.
bool Head(const Worker &worker, Parcel &parcel)
{
    const std::size_t available = worker.buffer.size() - worker.position;
    if (available < kParcelHeaderSize) {
        return false;
    }
    const char *header = worker.buffer.data() + worker.position;
    std::uint32_t length = 0;
    std::memcpy(&parcel.key, header + 1, 8);
    std::memcpy(&length, header + 9, 4);
    if (available < kParcelHeaderSize + length) {
        return false;
    }
    parcel.kind = static_cast<ParcelKind>(header[0]);
    parcel.body = std::string_view(header + kParcelHeaderSize, length);
    return true;
}

constexpr int kPipeSize = 1 << 20;

// A file is cut into kChunksPerFile chunks, made to fit these bounds:
// small captures still come in several, so that several walkers share
// them, and large ones in chunks that cost little to hand over, of which
// the slots hold as much as the last-level cache does.
constexpr std::uint64_t kSmallestChunk = 64 * 1024;
constexpr std::uint64_t kLargestChunk = 512 * 1024;
constexpr std::uint64_t kChunksPerFile = 64;

// The slots, per walker: its chunk, and more for the workers to be behind
// by: the slowest of them holds a slot up, and a walker that waits for one
// reads nothing meanwhile. Copied chunks (the file does not map cheaply)
// take fewer: more would be written to fresh memory that every worker then
// maps. Mapped ones take only the slot's lists, and more of them let a
// worker the system leaves waiting a while hold nobody up. bench/scale-out
// runs -j on a file of each kind. Without the slots (the memory refused)
// the frames go through the pipes.
constexpr std::uint32_t kCopiedSlotsPerWalker = 10;
constexpr std::uint32_t kMappedSlotsPerWalker = 30;

void CreateSlots(FeedSlots &slots, std::uint32_t workers, int fd, std::uint64_t fileSize,
                 capture::PcapRecordFormat format)
{
    const std::uint64_t page = 4096;
    const std::uint64_t chunk =
        std::clamp((fileSize / kChunksPerFile + page - 1) / page * page, kSmallestChunk, kLargestChunk);
    const std::uint64_t tail = capture::kPcapRecordHeaderSize + format.snapLength;
    const std::uint32_t walkers = WalkerThreads(workers);
    const bool mapped = slots.MapFile(fd, fileSize);
    // Where the longer ring's memory is refused, the shorter one still
    // spares the pipes.
    if (!(mapped && slots.Create(workers, kMappedSlotsPerWalker * walkers, chunk, tail))) {
        slots.Create(workers, kCopiedSlotsPerWalker * walkers, chunk, tail);
    }
}

void Say(const std::string &message) { std::fprintf(stderr, "ipdecode: %s\n", message.c_str()); }

// A worker's whole run: the frames of its shard from slots, then feedFd.
int RunWorker(const Options &options, const capture::CaptureReader &opened, int feedFd, FeedSlots *slots,
              std::uint32_t index)
{
    int status = 0;
    {
        FeedReader feed(feedFd, slots, index);
        OutputBuffer out(STDOUT_FILENO);
        CaptureRun run(options, out, opened, feed);
        if (!run.OpenInput() || !run.CompileFilter() || !run.LoadModule() || !run.OpenOutputs()) {
            status = run.FailureStatus();
        } else {
            run.DecodeFrames();
            status = run.Finish();
        }
    }
    // Said once the whole run is undone, so that only the exit follows:
    // a worker that dies before this is waited for, and its death said.
    std::string ended;
    PutParcelHeader(ended, ParcelKind::Ended, static_cast<std::uint64_t>(status), 1);
    ended.push_back('E');
    [[maybe_unused]] const int written = WriteAll(STDOUT_FILENO, ended.data(), ended.size());
    return status;
}

// Forks worker index of count, fed through a pipe whose writing end joins
// feeds; false when it cannot be started.
bool StartWorker(const Options &options, std::uint32_t index, std::uint32_t count, const CaptureRun &input,
                 FeedSlots *slots, std::vector<Worker> &workers, std::vector<int> &feeds)
{
    int output[2];
    int feed[2];
    if (pipe(output) != 0) {
        Say(std::string("cannot make a pipe for a worker: ") + std::strerror(errno));
        return false;
    }
    if (pipe(feed) != 0) {
        Say(std::string("cannot make a pipe for a worker: ") + std::strerror(errno));
        close(output[0]);
        close(output[1]);
        return false;
    }
    // Larger pipes than the default 64 KiB: fewer wake-ups on either side
    // (the feed carries every frame of an input that is not a plain pcap
    // file, and of one from its first unusual record on). The system may
    // refuse; the default works too.
    fcntl(feed[1], F_SETPIPE_SZ, kPipeSize);
    fcntl(output[1], F_SETPIPE_SZ, kPipeSize);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        Say(std::string("cannot start a worker: ") + std::strerror(errno));
        for (const int fd : {output[0], output[1], feed[0], feed[1]}) {
            close(fd);
        }
        return false;
    }
    if (pid == 0) {
        // A worker ends with its parent: one whose parent was killed would
        // wait for the next chunk of the shared feed for good. The signal
        // comes when the thread that forked ends; the main thread forks the
        // workers, and it ends only with the process. A parent that died
        // before the request was made sends none: the parent's id tells.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            std::_Exit(kExitInputError);
        }
        RenewStopWakeAfterFork();
        // The parent's ends of the earlier workers' pipes are not this
        // one's: a feed held open here would never end for its worker.
        for (const Worker &other : workers) {
            close(other.output);
        }
        for (const int fd : feeds) {
            close(fd);
        }
        close(feed[1]);
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        // The parent says what is wrong with the input; what the workers
        // find in it (frames too short, say) is the first worker's, whose
        // shard holds every frame without IPv4, and goes to the parent
        // among its output (CaptureRun::Complain); the complaints about
        // options or the module are the same in every worker.
        if (index > 0) {
            std::freopen("/dev/null", "w", stderr);
        }
        Options mine = options;
        mine.jobs = 1;
        mine.worker = true;
        mine.shard = {index, count};
        std::_Exit(RunWorker(mine, input.Input(), feed[0], slots, index));
    }
    close(output[1]);
    close(feed[0]);
    workers.push_back({pid, output[0], {}, 0, false, std::nullopt});
    feeds.push_back(feed[1]);
    return true;
}

// The parent's side: the merged output, the reassembled capture and the
// summed counts.
class Merger {
public:
    Merger(const Options &options, std::size_t workers) : options_(options), workers_(workers) {}

    void Take(const Parcel &parcel)
    {
        switch (parcel.kind) {
        case ParcelKind::LinkType:
            if (decoding_ == 0 && options_.fields && options_.fieldsLayout.Header()) {
                // -T fields' header line, as one process writes it before any frame.
                std::string header;
                options_.fieldsLayout.AppendHeader(header);
                out_.Put(header);
                out_.EndRecord();
            }
            ++decoding_;
            if (!options_.writeReassembled.empty() && !reassembledTried_) {
                reassembledTried_ = true;
                if (!reassembled_.Open(options_.writeReassembled, static_cast<int>(parcel.key))) {
                    Complain(reassembled_.Error());
                }
            }
            break;
        case ParcelKind::Frame:
            out_.Put(parcel.body);
            out_.EndRecord();
            break;
        case ParcelKind::Reassembled:
            if (reassembled_.IsOpen() && parcel.body.size() >= 8) {
                std::int64_t time = 0;
                std::memcpy(&time, parcel.body.data(), 8);
                const auto *bytes = reinterpret_cast<const std::uint8_t *>(parcel.body.data() + 8);
                reassembled_.Write(time, std::span<const std::uint8_t>(bytes, parcel.body.size() - 8));
            }
            break;
        case ParcelKind::Incomplete:
            if (options_.json || listed_ < kIncompleteListed) {
                if (!options_.json && listed_ == 0) {
                    out_.Put(kIncompleteHeading);
                }
                ++listed_;
                out_.Put(parcel.body);
                out_.EndRecord();
            }
            break;
        case ParcelKind::Counts:
            if (!stats_.AddSaved(parcel.body, analysis_)) {
                Complain("a worker's counts were cut short");
            }
            ++counted_;
            break;
        case ParcelKind::ReportData: {
            std::string error;
            std::optional<ReportSet> part = ReadReportData(parcel.body, "a worker's report data", error);
            if (!part) {
                Complain(error);
                break;
            }
            // The shards of one capture: one capture, as one process's.
            MergeReport(report_, std::move(*part));
            ++reported_;
            break;
        }
        case ParcelKind::Note:
            // As one process says it: after the output before it.
            out_.Flush();
            std::fwrite(parcel.body.data(), 1, parcel.body.size(), stderr);
            break;
        case ParcelKind::Ended: break;  // MergeAll's
        }
    }

    bool OutputFailed() const { return out_.Failed(); }
    // Every worker got as far as its frames: none failed while opening
    // (the module, an output file), which one process would have said
    // before reading a frame.
    bool AllDecoding() const { return decoding_ == workers_; }

    // feederStop: the signal whose stop request ended the parent's reading
    // of the input early, 0 when none did.
    int Finish(double elapsedSeconds, int feederStop)
    {
        // Stopped when the parent's reading or any worker's decoding was;
        // a signal the parent was sent names the stop, not the SIGTERM it
        // passed on to the workers. Workers the parent stopped because its
        // reader went away ended as at the capture's end: no stop.
        const bool workerStopped = stats_.StopSignal() != 0 && !OutputFailed();
        if (feederStop != 0 || StopSignal() != 0 || workerStopped) {
            stats_.Ended(stats_.LastFrame(), StopSignal() != 0 ? StopSignal() : stats_.StopSignal());
        } else {
            stats_.Ended(stats_.LastFrame(), 0);
        }
        // A worker that failed before its first frame (the module, an
        // output file) said why: there are no whole statistics to show.
        if ((options_.stats || options_.verbose) && counted_ == workers_) {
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
        // A worker that failed said why: no report of part of the capture.
        if (reported_ == workers_) {
            WriteReport();
        }
        if (!out_.Flush() && out_.ErrorNumber() != EPIPE) {
            Complain(std::string("cannot write to standard output: ") + std::strerror(out_.ErrorNumber()));
        }
        if (stats_.StopSignal() != 0) {
            Say(stats_.StopText());
        }
        return status_;
    }

private:
    void Complain(const std::string &message)
    {
        out_.Flush();
        Say(message);
        status_ = kExitInputError;
    }

    // The files one process writes from its report's data, from the
    // workers' merged: --report the page of it, --report-data the data
    // naming that page, --expert-data its expert list.
    void WriteReport()
    {
        const auto write = [this](const std::string &path, const std::function<void(OutputBuffer &)> &fill) {
            ReportFile file;
            if (!path.empty() && !(file.Open(path) && file.Write(fill))) {
                Complain(file.Error());
            }
        };
        if (!options_.reportData.empty()) {
            ReportSet data = report_;
            if (!options_.report.empty()) {
                data.captures.front().page = PathFromFileTo(options_.reportData, options_.report);
            }
            write(options_.reportData, [&data](OutputBuffer &out) { out.Put(ReportDataText(data)); });
        }
        write(options_.expertData, [this](OutputBuffer &out) { out.Put(ExpertDataText(report_)); });
        write(options_.report, [this](OutputBuffer &out) { PutReport(out, report_); });
    }

    const Options &options_;
    std::size_t workers_;
    std::size_t decoding_ = 0;  // workers that sent their first parcel
    std::size_t counted_ = 0;   // workers whose counts arrived
    OutputBuffer out_{STDOUT_FILENO};
    capture::CaptureWriter reassembled_;
    bool reassembledTried_ = false;
    Statistics stats_;
    AnalysisSums analysis_;
    ReportSet report_;          // the workers' report data, merged
    std::size_t reported_ = 0;  // workers whose report data arrived
    std::size_t listed_ = 0;
    int status_ = kExitOk;
};

// A worker's output is over: at its end, or at its status, which may come
// first or last (the parcels read before the end are still merged).
void EndOf(Worker &worker, std::uint32_t index, FeedSlots &slots)
{
    worker.ended = true;
    if (worker.output >= 0) {
        close(worker.output);
        worker.output = -1;
    }
    // Its frames still to come are nobody's: the parent's reading does
    // not wait for it any more.
    if (slots.Active()) {
        slots.Leave(index);
    }
}

// Merges every parcel the workers can still send: the smallest next one
// whenever each worker has its next parcel in or has ended.
void MergeAll(std::vector<Worker> &workers, Merger &merger, FeedSlots &slots)
{
    bool stopForwarded = false;
    std::vector<pollfd> polled;
    std::vector<char> scratch(1 << 18);
    for (;;) {
        for (;;) {
            Worker *next = nullptr;
            Parcel nextParcel{};
            bool waiting = false;
            for (Worker &worker : workers) {
                Parcel parcel{};
                if (Head(worker, parcel)) {
                    if (next == nullptr || ParcelOrder(parcel.kind, parcel.key) < ParcelOrder(nextParcel.kind, nextParcel.key)) {
                        next = &worker;
                        nextParcel = parcel;
                    }
                } else if (!worker.ended) {
                    waiting = true;
                }
            }
            if (waiting || next == nullptr) {
                break;
            }
            merger.Take(nextParcel);
            next->position += kParcelHeaderSize + nextParcel.body.size();
            if (nextParcel.kind == ParcelKind::Ended) {
                // Nothing comes after it: the worker is as good as gone.
                next->status = static_cast<int>(nextParcel.key);
                EndOf(*next, static_cast<std::uint32_t>(next - workers.data()), slots);
            }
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
        if (polled.empty()) {
            return;
        }
        // Every worker is read whatever the merge waits for, so that none
        // blocks on a full pipe while the parent's feed waits on it.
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
            if (worker.position > (1 << 20)) {
                worker.buffer.erase(0, worker.position);
                worker.position = 0;
            }
            // Read into one buffer and only what came is appended: growing
            // the worker's buffer by a whole read's size first would zero
            // it (and often take it from the system afresh) at every read.
            const ssize_t n = read(worker.output, scratch.data(), scratch.size());
            if (n > 0) {
                worker.buffer.append(scratch.data(), static_cast<std::size_t>(n));
            }
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                EndOf(worker, static_cast<std::uint32_t>(&worker - workers.data()), slots);
            }
        }
    }
}

// An error that leaves RunInParallel early (memory gone, most likely)
// first ends the workers, whose pipes the feeder may be waiting on, and
// then the feeder: a thread still running when it is destroyed would end
// the program without a word.
class StopOnError {
public:
    StopOnError(const std::vector<Worker> &workers, CaptureRun &input, std::thread &feeder)
        : workers_(workers), input_(input), feeder_(feeder)
    {
    }
    StopOnError(const StopOnError &) = delete;
    StopOnError &operator=(const StopOnError &) = delete;
    ~StopOnError()
    {
        if (std::uncaught_exceptions() == 0 || !feeder_.joinable()) {
            return;
        }
        for (const Worker &worker : workers_) {
            kill(worker.pid, SIGKILL);
        }
        input_.AbandonFeeding();
        feeder_.join();
    }

private:
    const std::vector<Worker> &workers_;
    CaptureRun &input_;
    std::thread &feeder_;
};

} // namespace

int RunInParallel(const Options &options)
{
    const auto started = std::chrono::steady_clock::now();
    // The parent alone reads the capture, so what is wrong with it is said once.
    OutputBuffer inputMessages(STDOUT_FILENO);
    CaptureRun input(options, inputMessages);
    if (!input.OpenInput() || !input.CompileFilter()) {
        return input.FailureStatus();
    }
    // A plain pcap file read in place goes to the workers through memory
    // made, and the file mapped, before they are forked, so that they
    // share them.
    FeedSlots slots;
    if (const std::optional<capture::PcapRecordFormat> format = input.Input().InPlaceFormat()) {
        CreateSlots(slots, options.jobs, input.Input().Descriptor(), input.Input().FileSize(), *format);
    }
    std::vector<Worker> workers;
    std::vector<int> feeds;
    bool startedAll = true;
    for (std::uint32_t index = 0; index < options.jobs && startedAll; ++index) {
        startedAll = StartWorker(options, index, options.jobs, input, slots.Active() ? &slots : nullptr, workers, feeds);
    }
    FeedWriter writer(feeds);
    std::thread feeder;
    const StopOnError stopOnError(workers, input, feeder);
    if (startedAll) {
        feeder = std::thread([&] { input.FeedWorkers(writer, options.jobs, slots.Active() ? &slots : nullptr); });
    } else {
        writer.Close();
        for (const Worker &worker : workers) {
            kill(worker.pid, SIGTERM);
        }
    }
    Merger merger(options, workers.size());
    MergeAll(workers, merger, slots);
    if (feeder.joinable()) {
        // Every worker has ended: a feeder still waiting for input (the
        // workers failed, or stopped at -c) has no one to feed.
        input.AbandonFeeding();
        feeder.join();
    }
    int status = startedAll ? kExitOk : kExitInputError;
    // The workers read the file where it is mapped.
    const bool mapped = slots.Active() && slots.File() != nullptr;
    bool saidCut = false;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        int wait = 0;
        bool reaped = false;
        if (workers[i].status) {
            const pid_t gone = waitpid(workers[i].pid, &wait, WNOHANG);
            if (gone == 0 || (gone == workers[i].pid && WIFEXITED(wait))) {
                // Said in its output, and only its exit was left: reaped
                // now, or by the system once this process has ended.
                status = status == kExitOk ? *workers[i].status : status;
                continue;
            }
            reaped = gone == workers[i].pid;
        }
        while (!reaped && waitpid(workers[i].pid, &wait, 0) < 0 && errno == EINTR) {
        }
        const int worker = WIFEXITED(wait) ? WEXITSTATUS(wait) : kExitInputError;
        if (!WIFEXITED(wait) && WTERMSIG(wait) == SIGBUS && mapped) {
            // A page of the mapped file that is gone: the file was cut
            // while the run read it, or the disk failed under it. Said
            // once, and not where libpcap already said where it ends.
            if (!saidCut && !input.ReadFailed()) {
                Say(input.Input().DisplayName() + ": capture cut off or unreadable while the workers read it");
            }
            saidCut = true;
        } else if (!WIFEXITED(wait)) {
            Say("worker " + std::to_string(i) + " ended by signal " + std::to_string(WTERMSIG(wait)));
        }
        status = status == kExitOk ? worker : status;
    }
    // A cut while the run read the file is not always seen by a read: the
    // page at the new end of a mapping reads as zeros past it, and libpcap
    // going on from a record beyond the new end meets only its end.
    struct stat now {};
    if (!saidCut && !input.ReadFailed() && input.Input().FileSize() != 0 &&
        fstat(input.Input().Descriptor(), &now) == 0 &&
        static_cast<std::uint64_t>(now.st_size) < input.Input().FileSize()) {
        Say(input.Input().DisplayName() + ": capture cut off while it was read");
        status = status == kExitOk ? kExitInputError : status;
    }
    const int merged = merger.Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                                     input.StoppedBy());
    const int read = merger.AllDecoding() ? input.InputStatus() : kExitOk;
    return status != kExitOk ? status : merged != kExitOk ? merged : read;
}

} // namespace tsp::ipdecode
