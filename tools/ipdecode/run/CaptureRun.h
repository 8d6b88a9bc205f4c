// One run of ipdecode over one capture, as a pipeline of steps that Run
// calls in order:
//
//   OpenInput     the capture, and a link type the link layer reads
//   CompileFilter the capture filter, for the capture's link type
//   LoadModule    the decoder module and one initialised decoder
//   OpenOutputs   the per-frame writer, the reassembled capture, progress
//   DecodeFrames  the per-frame loop: read, locate IPv4, skip or decode
//   Finish        the decoder released, the statistics, every output
//                 closed, and the exit status
//
// Each frame goes through DecodeFrames' loop as ReadFrame, then SkipFrame
// or DecodeFrame; DecodeFrame runs the live pass, feeds what it found to
// the statistics and the outputs (ShowPass), and the second pass when
// asked. A new per-frame analysis or output hooks in there; a new option
// is read in cli/CommandLine.cpp and consulted here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "AttributeCatalog.h"
#include "CaptureFilter.h"
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "DecoderDriver.h"
#include "DigestingSink.h"
#include "FrameFeed.h"
#include "FrameWriter.h"
#include "GreHeader.h"
#include "HostAnalysis.h"
#include "Ipdecode.h"
#include "LinkLayer.h"
#include "Options.h"
#include "OutputBuffer.h"
#include "OutputFiles.h"
#include "PassDigest.h"
#include "Progress.h"
#include "ReportData.h"
#include "ReportFile.h"
#include "ReportSetFile.h"
#include "Statistics.h"

namespace tsp::ipdecode {

class CaptureRun {
public:
    CaptureRun(const Options &options, OutputBuffer &out);
    // A worker of -j: its frames come from feed; opened is the capture as
    // the parent opened it (this process's copy, made by fork), asked only
    // for its link type, name and file.
    CaptureRun(const Options &options, OutputBuffer &out, const capture::CaptureReader &opened, FeedReader &feed);
    CaptureRun(const CaptureRun &) = delete;
    CaptureRun &operator=(const CaptureRun &) = delete;

    // Each opening step says on standard error why it failed; the run then
    // ends with FailureStatus().
    bool OpenInput();
    // The capture from bytes in memory instead of the input named (for
    // fuzzing the whole run): the bytes are copied.
    bool OpenInput(std::span<const std::uint8_t> capture);
    // A filter that does not compile is a usage error, said on standard
    // error with libpcap's own message.
    bool CompileFilter();
    bool LoadModule();
    bool OpenOutputs();
    void DecodeFrames();
    // The exit status.
    int Finish();
    // The exit status after a failed opening step.
    int FailureStatus() const { return failureStatus_; }

    // -j's parent, the only reader, after OpenInput and CompileFilter:
    // hands each frame (up to -c) to the worker of its shard, then closes
    // the feeds. slots: memory shared with the workers, for a plain pcap
    // file read in place, which then goes through it a chunk at a time
    // (null for any other input: the frames go through the feeds).
    void FeedWorkers(FeedWriter &feeds, std::uint32_t workers, FeedSlots *slots);
    // From another thread: FeedWorkers stops, even in a wait for input,
    // its frames no longer wanted.
    void AbandonFeeding();
    // After FeedWorkers: what went wrong with the input, said once, and
    // the exit status it gives.
    int InputStatus();
    // Whether reading the input failed, which InputStatus says.
    bool ReadFailed() const { return readFailed_; }
    // The signal whose stop request ended the reading before the input
    // did (FeedWorkers' or DecodeFrames'), 0 when none did.
    int StoppedBy() const { return stoppedBy_; }
    const capture::CaptureReader &Input() const { return reader_; }

private:
    // After an opening of the input: a link type the link layer reads.
    bool ReadsLinkType();
    // The next frame to decode, or false when the loop ends (the capture's
    // end, a read error, -c reached, or too many frames to number).
    bool ReadFrame();
    // After the frame loop: whether a stop request ended it, which -c
    // reached does not count as.
    void NoteStop();
    // The frame just read: counted, filtered, skipped or decoded, shown.
    // Throws std::bad_alloc when ipdecode or the module runs out of memory.
    void HandleFrame();
    // After memory ran out in HandleFrame: what the frame put out so far
    // is dropped, and the run stops there.
    void StopOutOfMemory();
    // A worker's rebuilt datagrams of the frame, as a parcel after it.
    void SendReassembled();
    // False for a frame of another shard, which is only counted.
    bool InThisShard(const capture::Ipv4Location &location);
    // Counts the frame toward -c where it is read but not decoded here (a
    // frame of another shard, or one the parent hands to a worker).
    void CountForFrameLimit();
    void SkipFrame(const capture::Ipv4Location &location);
    void DecodeFrame(const capture::Ipv4Location &location);
    // The second pass of the message last decoded, when asked, shown when
    // its frame is.
    void Redecode(const tsl::local::PassSettings &settings, bool shown, bool inner,
                  const capture::Ipv4Location &location);
    // The rest of a frame whose payload the module handed on to GRE: the
    // outer message's second pass, the GRE header, and the IPv4 datagram
    // inside it decoded as one more message of the frame.
    void DecodeGre(const capture::Ipv4Location &location, const tsl::local::PassSettings &settings,
                   const PassOutcome &live, bool shown);
    // Whether --only selects the inner datagram.
    bool DecodeGreInner(const capture::Ipv4Location &location, const tsl::local::PassSettings &outer, bool shown);
    // What the writer put for the frame so far is dropped, and the frame
    // not shown.
    void AbandonShownFrame();
    // Hands one pass to the per-frame writer.
    void ShowPass(const PassOutcome &outcome, bool live, const capture::Ipv4Location &location);
    // A frame selected to be shown: to the capture of -w as well.
    void WriteShown();
    void WriteReassembled(std::span<const std::uint8_t> message, std::uint32_t ipv4Offset);
    tsl::local::PassSettings SettingsFor(const capture::Ipv4Location &location) const;
    void ReportShortFrame(const capture::Ipv4Location &location);
    // After the last frame: the datagrams the module still holds incomplete.
    void PrintIncomplete(std::uint64_t &count);
    void PrintStatistics(std::uint64_t incomplete);
    bool WriteReport();
    // A message to standard error, one line, after whatever standard output
    // holds so far so that the two appear in order.
    void Complain(const std::string &message);
    // Refuses an output file that is the input capture, before anything
    // is written to it.
    bool OutputSparesInput(const NamedOutput &output);

    const Options &options_;
    OutputBuffer &out_;
    capture::CaptureReader ownReader_;
    // ownReader_, or in a worker of -j the capture its parent opened.
    const capture::CaptureReader &reader_;
    FeedReader *feed_ = nullptr;
    std::atomic<bool> feedingAbandoned_{false};
    AttributeCatalog catalog_;
    PassDigest digest_;
    // Declared before the driver, which hands one of them to the module:
    // the recording one when something reads the records afterwards.
    DigestingSink<false> digestOnly_{digest_};
    DigestingSink<true> digestAndRecord_{digest_};
    std::optional<tsl::local::DecoderDriver> driver_;
    capture::CaptureWriter reassembled_;
    capture::CaptureWriter shown_;
    std::optional<capture::CaptureFilter> filter_;
    // The reassembled message with its IPv4 header rewritten for the file.
    std::vector<std::uint8_t> wholeDatagram_;
    // A datagram ipdecode rebuilt, behind the frame's headers.
    std::vector<std::uint8_t> hostMessage_;
    // A GRE packet taken from the message the module handed it on from,
    // and the message made of the frame's link header and the IPv4
    // datagram inside it.
    std::vector<std::uint8_t> grePacket_;
    std::vector<std::uint8_t> greInner_;
    GreHeader gre_;
    std::string workerReassembled_;
    bool flushEachFrame_ = false;
    std::unique_ptr<FrameWriter> writer_;
    std::optional<Progress> progress_;
    ReportFile reportFile_;
    ReportFile reportDataFile_;  // --report-data
    ReportFile expertDataFile_;  // --expert-data
    std::unique_ptr<ReportData> report_;  // only with --report, --report-data or --expert-data
    std::string moduleVersion_;
    Statistics stats_;
    // ipdecode's own analysis runs when something will show it.
    bool analysing_ = false;
    HostAnalysis analysis_;
    const FrameFindings *findings_ = nullptr;
    FrameFindings noFindings_;
    capture::CapturedFrame frame_;
    std::uint64_t shortFrames_ = 0;
    // Frames of the whole capture that passed the filter, for -c: with
    // --shard, those of other shards count too (when -c asks).
    std::uint64_t passedFilter_ = 0;
    bool readFailed_ = false;
    int stoppedBy_ = 0;
    std::uint64_t lastFrame_ = 0;  // the last frame read
    bool captureStartShown_ = false;
    bool tooManyFrames_ = false;
    bool outOfMemory_ = false;
    int failureStatus_ = kExitInputError;
    std::chrono::steady_clock::time_point started_;
};

} // namespace tsp::ipdecode
