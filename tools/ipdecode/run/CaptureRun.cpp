#include "CaptureRun.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "AnalysisText.h"
#include "ChunkFeed.h"
#include "FieldWriters.h"
#include "FlowShard.h"
#include "FlushPolicy.h"
#include "Ipdecode.h"
#include "Ipv4Net.h"
#include "ModulePath.h"
#include "ProtocolNames.h"
#include "StopRequest.h"
#include "WorkerParcels.h"
#include "WholeDatagramHeader.h"

namespace tsp::ipdecode {

namespace {

// Frames cut short inside their link header are reported one by one up to
// this many; the rest are only counted.
constexpr std::uint64_t kShortFrameWarnings = 20;

// Whether more input is there to read now.
bool InputWaiting(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

std::int64_t StampOf(const capture::CapturedFrame &frame, StampUnit unit)
{
    switch (unit) {
    case StampUnit::Milliseconds: return frame.timeMicros / 1000;
    case StampUnit::Microseconds: return frame.timeMicros;
    case StampUnit::Frame: return static_cast<std::int64_t>(frame.number);
    }
    return 0;
}

std::unique_ptr<FrameWriter> MakeWriter(const Options &options, OutputBuffer &out, const AttributeCatalog &catalog)
{
    if (options.quiet) {
        return nullptr;
    }
    if (options.json) {
        return MakeJsonWriter(out, catalog);
    }
    if (options.fields) {
        // -j's parent writes the header line, once.
        return MakeFieldsWriter(out, options.fieldsLayout, !options.worker);
    }
    std::unique_ptr<FrameWriter> shown =
        options.verbose ? MakeVerboseWriter(out, catalog, options.hexDump) : MakeSummaryWriter(out, catalog);
    return options.hexDump ? MakeHexDumpWriter(std::move(shown), out, catalog) : std::move(shown);
}

} // namespace

CaptureRun::CaptureRun(const Options &options, OutputBuffer &out) : options_(options), out_(out), reader_(ownReader_) {}

CaptureRun::CaptureRun(const Options &options, OutputBuffer &out, const capture::CaptureReader &opened,
                       FeedReader &feed)
    : options_(options), out_(out), reader_(opened), feed_(&feed)
{
}

void CaptureRun::Complain(const std::string &message)
{
    if (options_.worker) {
        // The parent writes it among the frames' output where one process
        // would have: before the rest of the frame in hand, or after every
        // frame. The first worker's only: the frames that draw notes are
        // its shard's, and what the others could say (about the module or
        // an output file) it says too.
        if (options_.shard.index == 0) {
            out_.PutParcel(static_cast<std::uint8_t>(ParcelKind::Note), out_.InParcel() ? frame_.number : kAfterEveryFrame,
                           "ipdecode: " + message + "\n");
        }
        return;
    }
    out_.Flush();
    std::fprintf(stderr, "ipdecode: %s\n", message.c_str());
}

bool CaptureRun::OpenInput()
{
    if (feed_ != nullptr) {
        return true;  // the parent opened it and said what was wrong
    }
    if (!ownReader_.Open(options_.input, StopWakeFd())) {
        if (StopRequested()) {
            // Stopped while the capture's header was awaited (a pipe not
            // written yet): a stop like any other, before the first frame,
            // not a capture that cannot be read.
            stats_.Ended(0, StopSignal());
            Complain(stats_.StopText());
            failureStatus_ = kExitOk;
            return false;
        }
        Complain(reader_.Error());
        return false;
    }
    return ReadsLinkType();
}

bool CaptureRun::OpenInput(std::span<const std::uint8_t> capture)
{
    if (!ownReader_.OpenMemory(capture, options_.input)) {
        Complain(reader_.Error());
        return false;
    }
    return ReadsLinkType();
}

bool CaptureRun::ReadsLinkType()
{
    if (!capture::IsSupportedLinkType(reader_.LinkType())) {
        Complain(reader_.DisplayName() + ": unsupported link type " + reader_.LinkTypeText());
        return false;
    }
    return true;
}

bool CaptureRun::CompileFilter()
{
    if (options_.filter.empty()) {
        return true;
    }
    filter_.emplace();
    const int snapLength = reader_.SnapLength() > 0 ? reader_.SnapLength() : capture::CaptureWriter::kDefaultSnapLength;
    if (!filter_->Compile(options_.filter, reader_.LinkType(), snapLength)) {
        Complain("cannot compile the filter '" + options_.filter + "': " + filter_->Error());
        std::fputs(kUsageHint, stderr);
        failureStatus_ = kExitUsageError;
        return false;
    }
    stats_.CountFilteredOut();
    return true;
}

bool CaptureRun::LoadModule()
{
    const std::string module = ModuleToLoad(options_.modulePath);
    if (module.empty()) {
        Complain("cannot tell which folder ipdecode was started from, so the decoder module beside it cannot be "
                 "found; name it with --module");
        return false;
    }
    // A per-frame writer (every mode but -q) and a second pass read the
    // records after the decode; otherwise they are never stored.
    const bool keepRecords = options_.ShowsFrames() || options_.redecode;
    AttributeSink *attributes = keepRecords ? static_cast<AttributeSink *>(&digestAndRecord_) : &digestOnly_;
    driver_.emplace(module, tsl::local::DriverSetup{.attributes = attributes});
    if (!driver_->Ok()) {
        Complain(driver_->Error());
        driver_.reset();
        return false;
    }
    catalog_.Build(driver_->Resolver());
    // Without per-frame output only the statistics' part of each digest is
    // read, and the report's, and the sink takes nothing else.
    const bool reports = !options_.report.empty() || !options_.reportData.empty();
    const DigestScope scope = options_.ShowsFrames() ? DigestScope::Everything
                              : reports              ? DigestScope::Report
                                                     : DigestScope::Statistics;
    digestOnly_.Learn(catalog_, scope);
    digestAndRecord_.Learn(catalog_, scope);
    moduleVersion_ = ModuleVersionText(driver_->ModuleDescription());
    digestAndRecord_.RecordInto(&driver_->Session().sink);
    return true;
}

bool CaptureRun::OutputSparesInput(const NamedOutput &output)
{
    struct stat file {};
    const bool exists =
        output.path == "-" ? fstat(STDOUT_FILENO, &file) == 0 : stat(output.path.c_str(), &file) == 0;
    if (!exists || !reader_.IsReading(file)) {
        return true;
    }
    Complain(Described(output) + " is the input capture " + reader_.DisplayName() + "; it would be overwritten");
    failureStatus_ = kExitUsageError;
    return false;
}

bool CaptureRun::OpenOutputs()
{
    // Every file output before any is opened; the text on standard output
    // is left to the shell that redirected it.
    for (const NamedOutput &output : OutputsOf(options_)) {
        if (!output.option.empty() && !OutputSparesInput(output)) {
            return false;
        }
    }
    // A worker's rebuilt datagrams go to its parent, which writes the file.
    if (!options_.writeReassembled.empty() && !options_.worker &&
        !reassembled_.Open(options_.writeReassembled, reader_.LinkType())) {
        Complain(reassembled_.Error());
        return false;
    }
    if (!options_.writeShown.empty()) {
        const int snapLength = reader_.SnapLength() > 0 ? reader_.SnapLength() : capture::CaptureWriter::kDefaultSnapLength;
        if (!shown_.Open(options_.writeShown, reader_.LinkType(), snapLength)) {
            Complain(shown_.Error());
            return false;
        }
    }
    // A worker's report data goes to its parent, which writes the files.
    if (!options_.worker) {
        for (const auto &[path, file] : {std::pair{&options_.report, &reportFile_},
                                         std::pair{&options_.reportData, &reportDataFile_},
                                         std::pair{&options_.expertData, &expertDataFile_}}) {
            if (!path->empty() && !file->Open(*path)) {
                Complain(file->Error());
                return false;
            }
        }
    }
    if (!options_.report.empty() || !options_.reportData.empty() || !options_.expertData.empty()) {
        report_ = std::make_unique<ReportData>(options_.report.empty() && options_.reportData.empty());
    }
    writer_ = MakeWriter(options_, out_, catalog_);
    flushEachFrame_ = !options_.worker && FlushesEachFrame(options_.flushEachFrame, reader_.ReadsAStream(), STDOUT_FILENO);
    // The reassembled capture needs the analysis too: for the datagrams
    // beyond the module's limit, and to leave out those sent twice.
    analysing_ = writer_ != nullptr || options_.stats || options_.verbose || report_ != nullptr ||
                 !options_.writeReassembled.empty();
    // The report's expert list reads every frame's marks, which the
    // analysis gives without per-frame output too.
    analysis_.ShowsFrames(writer_ != nullptr);
    progress_.emplace(!options_.worker && Progress::Wanted(options_.json, options_.ShowsFrames(), reader_.FileSize()),
                      reader_.FileSize());
    if (analysing_) {
        progress_->ShowHeld(analysis_.Fragments());
    }
    return true;
}

void CaptureRun::DecodeFrames()
{
    started_ = std::chrono::steady_clock::now();
    if (!options_.shard.IsWholeCapture()) {
        stats_.CountOtherShards();
    }
    if (options_.worker) {
        // The parent writes the reassembled capture with this link type.
        out_.BeginParcel(static_cast<std::uint8_t>(ParcelKind::LinkType), static_cast<std::uint64_t>(reader_.LinkType()));
        out_.Put('L');
        out_.EndParcel();
    }
    while (ReadFrame()) {
        lastFrame_ = frame_.number;
        try {
            if (options_.worker) {
                out_.BeginParcel(static_cast<std::uint8_t>(ParcelKind::Frame), frame_.number);
                HandleFrame();
                out_.EndParcel();
                SendReassembled();
            } else {
                HandleFrame();
            }
        } catch (const std::bad_alloc &) {
            StopOutOfMemory();
            break;
        }
    }
    NoteStop();
    stats_.Ended(lastFrame_, stoppedBy_);
    stats_.SetElapsed(std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
    progress_->Clear();
    if (outOfMemory_) {
        // Nothing here may allocate: the memory is still gone.
        out_.Flush();
        std::fprintf(stderr, "ipdecode: out of memory at frame %llu (%llu pending datagrams)\n",
                     static_cast<unsigned long long>(frame_.number),
                     static_cast<unsigned long long>(analysis_.Fragments().Held().datagrams));
    }
}

void CaptureRun::StopOutOfMemory()
{
    out_.DropUnfinished();
    workerReassembled_.clear();
    outOfMemory_ = true;
}

void CaptureRun::SendReassembled()
{
    if (workerReassembled_.empty()) {
        return;
    }
    out_.BeginParcel(static_cast<std::uint8_t>(ParcelKind::Reassembled), frame_.number);
    out_.Put(workerReassembled_);
    out_.EndParcel();
    workerReassembled_.clear();
}

void CaptureRun::HandleFrame()
{
    {
        progress_->Tick(frame_.number, reader_);
        if (frame_.number == 1 && writer_ && feed_ == nullptr) {
            writer_->CaptureStarts(frame_);
        }
        const capture::Ipv4Location location = capture::LocateIpv4(reader_.LinkType(), frame_.data, frame_.capturedLength);
        if (!InThisShard(location)) {
            return;
        }
        stats_.FrameRead();
        if (filter_ && !filter_->Matches(frame_)) {
            stats_.FilteredOut();
            return;
        }
        ++passedFilter_;
        if (location.cause != capture::SkipCause::None) {
            SkipFrame(location);
        } else {
            DecodeFrame(location);
        }
    }
}

bool CaptureRun::ReadFrame()
{
    // Before waiting for the next frame: what the last one showed, and
    // the frames written, go out now when someone watches them arrive.
    // The captures first: once a line is seen, its frame is in the file.
    if (flushEachFrame_) {
        for (capture::CaptureWriter *file : {&reassembled_, &shown_}) {
            file->Flush();
        }
        out_.Flush();
    }
    if (options_.frameLimit != 0 && passedFilter_ >= options_.frameLimit) {
        return false;
    }
    // A stop request, or a reader of the output that went away, ends the
    // run here as the capture's end would.
    if (StopRequested() || out_.Failed()) {
        return false;
    }
    if (feed_ != nullptr) {
        if (!feed_->Next(frame_)) {
            return false;
        }
        if (writer_ && feed_->CaptureStart() && !captureStartShown_) {
            writer_->CaptureStarts(*feed_->CaptureStart());
            captureStartShown_ = true;
        }
        // A worker's parent refuses a report with a capture filter: the
        // capture's first frame is the first the report counts.
        if (report_ && !report_->Anchored() && feed_->CaptureStart()) {
            report_->Anchor(feed_->CaptureStart()->timeMicros);
        }
        return true;
    }
    const capture::CaptureReader::ReadOutcome read = ownReader_.Next(frame_);
    if (read != capture::CaptureReader::ReadOutcome::Frame) {
        // A read that a stop request interrupted is no damage.
        readFailed_ = read == capture::CaptureReader::ReadOutcome::Failed && !StopRequested();
        return false;
    }
    if (frame_.number > static_cast<std::uint64_t>(INT32_MAX)) {
        // Message numbers are 32-bit: a frame beyond them cannot be named.
        tooManyFrames_ = true;
        return false;
    }
    return true;
}

void CaptureRun::NoteStop()
{
    // A read that the request interrupted ended the loop as well as the
    // check before a read: either way the rest of the input is unread.
    const bool limitReached = options_.frameLimit != 0 && passedFilter_ >= options_.frameLimit;
    if (StopRequested() && !limitReached) {
        stoppedBy_ = StopSignal();
    }
}

bool CaptureRun::InThisShard(const capture::Ipv4Location &location)
{
    // A worker's parent hands it only the frames of its shard.
    const ShardChoice &shard = options_.shard;
    if (feed_ != nullptr || shard.IsWholeCapture() || ShardOf(frame_.data, frame_.capturedLength, location, shard.count) == shard.index) {
        return true;
    }
    stats_.OtherShard();
    // So that every shard stops after the same frame.
    CountForFrameLimit();
    if (report_ && !report_->Anchored() && (!filter_ || filter_->Matches(frame_))) {
        report_->Anchor(frame_.timeMicros);
    }
    return false;
}

void CaptureRun::CountForFrameLimit()
{
    // -c counts the frames of the whole capture that pass the filter.
    if (options_.frameLimit != 0 && (!filter_ || filter_->Matches(frame_))) {
        ++passedFilter_;
    }
}

void CaptureRun::SkipFrame(const capture::Ipv4Location &location)
{
    stats_.Skipped(location.cause);
    if (report_) {
        report_->Skipped(frame_.timeMicros);
    }
    if (location.cause == capture::SkipCause::ShortLinkHeader) {
        ReportShortFrame(location);
    }
    if (!options_.only.SelectsEverything()) {
        return;
    }
    if (writer_) {
        writer_->Skipped(frame_, location);
    }
    WriteShown();
}

void CaptureRun::WriteShown()
{
    if (shown_.IsOpen()) {
        shown_.Write(frame_.timeMicros, frame_.Bytes(), frame_.wireLength);
    }
}

void CaptureRun::WriteReassembled(std::span<const std::uint8_t> message, std::uint32_t ipv4Offset)
{
    // The module's message keeps the completing fragment's IPv4 header;
    // the file gets a whole datagram's, so other tools read it whole.
    wholeDatagram_.assign(message.begin(), message.end());
    RewriteAsWholeDatagram(wholeDatagram_, ipv4Offset);
    if (options_.worker) {
        // Sent after the frame's parcel: time, then the datagram.
        const std::int64_t time = frame_.timeMicros;
        workerReassembled_.append(reinterpret_cast<const char *>(&time), sizeof time);
        workerReassembled_.append(reinterpret_cast<const char *>(wholeDatagram_.data()), wholeDatagram_.size());
        return;
    }
    reassembled_.Write(frame_.timeMicros, wholeDatagram_);
}

void CaptureRun::ReportShortFrame(const capture::Ipv4Location &location)
{
    if (++shortFrames_ <= kShortFrameWarnings) {
        Complain(reader_.DisplayName() + ": frame " + std::to_string(frame_.number) + ": " +
                 std::to_string(frame_.capturedLength) + " bytes, shorter than its link header (" +
                 std::to_string(location.offset) + " bytes), skipped");
    }
}

tsl::local::PassSettings CaptureRun::SettingsFor(const capture::Ipv4Location &location) const
{
    tsl::local::PassSettings settings;
    settings.text = options_.ShowsText();
    settings.summaryOnly = options_.summaryOnly;
    settings.stamp = StampOf(frame_, options_.stamp);
    settings.reportDirection = options_.directionNet.has_value();
    if (options_.directionNet) {
        settings.direction = DirectionOf(*options_.directionNet, frame_.data + location.offset,
                                         frame_.capturedLength - location.offset);
    }
    return settings;
}

void CaptureRun::DecodeFrame(const capture::Ipv4Location &location)
{
    const tsl::local::PassSettings settings = SettingsFor(location);
    tsl::local::DecoderDriver &driver = *driver_;
    const std::optional<FlowKey> flow =
        report_ && !report_->ExpertOnly() ? FlowOfHeader(frame_.Bytes().subspan(location.offset)) : std::nullopt;
    if (flow) {
        report_->Expect(flow);
    }
    // The digest fills as the module reports each attribute.
    digest_.Begin();
    const PassOutcome &live =
        driver.Decode(static_cast<std::int32_t>(frame_.number), frame_.Bytes(), location.offset, settings);
    // The module kept its tables as they were before the frame; the run
    // ends as it would on memory ipdecode itself could not get.
    if (live.status == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    stats_.Message(frame_.number, live, digest_);
    findings_ = &noFindings_;
    if (analysing_) {
        const FrameInput input{static_cast<std::int32_t>(frame_.number), frame_.timeMicros, settings.stamp,
                               frame_.Bytes(), location.offset, options_.summaryOnly};
        findings_ = &analysis_.Frame(input, live, digest_,
                                     live.replaced ? driver.Message().Contents() : std::span<const std::uint8_t>());
    }
    if (report_) {
        report_->Message({frame_.timeMicros, static_cast<std::int64_t>(frame_.number), frame_.wireLength}, flow, live,
                         digest_, *findings_);
    }
    if (reassembled_.IsOpen() || (options_.worker && !options_.writeReassembled.empty())) {
        // A datagram rebuilt again from a second copy of its fragments is
        // left out unless asked for; one the module could not rebuild
        // within its message limit goes in as ipdecode rebuilt it.
        if (live.replaced && (findings_->retransmissionOf == 0 || options_.writeRetransmissions)) {
            WriteReassembled(driver.Message().Contents(), location.offset);
        } else if (const std::span<const std::uint8_t> payload =
                       analysis_.HostRebuilt(static_cast<std::int32_t>(frame_.number));
                   !payload.empty()) {
            const std::size_t prefix = location.offset + findings_->header.HeaderLength();
            hostMessage_.assign(frame_.Bytes().begin(), frame_.Bytes().begin() + static_cast<std::ptrdiff_t>(prefix));
            hostMessage_.insert(hostMessage_.end(), payload.begin(), payload.end());
            WriteReassembled(hostMessage_, location.offset);
        }
    }
    // Frames --only leaves out are decoded all the same (the second pass
    // too), so that the module's tables and the statistics are those of
    // the whole capture.
    const bool shown = options_.only.Selects(live, digest_);
    if (shown) {
        WriteShown();
        ShowPass(live, true, location);
    }
    // The one test every frame pays for GRE: the module reports network
    // addresses only for an IPv4 header of protocol 47 whose payload it
    // handed on.
    if (digest_.networkAddresses) [[unlikely]] {
        DecodeGre(location, settings, live, shown);
        return;
    }
    if (options_.redecode) {
        Redecode(settings, shown, false, location);
    }
    if (shown && writer_) {
        writer_->EndFrame();
    }
}

void CaptureRun::Redecode(const tsl::local::PassSettings &settings, bool shown, bool inner,
                          const capture::Ipv4Location &location)
{
    if (!options_.redecode) {
        return;
    }
    digest_.Begin();
    const PassOutcome &second = driver_->Redecode(settings);
    if (second.status == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    if (!shown || !writer_) {
        return;
    }
    if (inner) {
        const tsl::local::LocalDecodeSession &session = driver_->Session();
        writer_->Inner(PassView{second, digest_, session.sink, session.text.text, options_.ShowsText(),
                                options_.summaryOnly, *findings_, false});
        return;
    }
    ShowPass(second, false, location);
}

void CaptureRun::DecodeGre(const capture::Ipv4Location &location, const tsl::local::PassSettings &settings,
                           const PassOutcome &live, bool shown)
{
    const bool complete = !digest_.truncated;
    // A frame --only leaves out is shown all the same when the datagram
    // inside it is selected: its lines are put tentatively, and dropped
    // when it is not.
    const bool tentative = !shown && options_.greInner && !options_.only.SelectsEverything();
    if (tentative) {
        ShowPass(live, true, location);
    }
    const bool showing = shown || tentative;
    if (options_.greInner) {
        // Taken before a second pass rebuilds the message: the payload
        // follows the IPv4 header of the message, the reassembled one for
        // a datagram rebuilt from fragments, and the offset moved over it.
        const std::span<const std::uint8_t> message = driver_->Message().Contents();
        const std::uint32_t length = live.offsetAfter - live.offsetBefore;
        const std::uint32_t start =
            location.offset < message.size() ? location.offset + (message[location.offset] & 0x0Fu) * 4 : 0;
        grePacket_.clear();
        if (start != 0 && start <= message.size() && length <= message.size() - start) {
            grePacket_.assign(message.begin() + start, message.begin() + start + length);
        }
    }
    Redecode(settings, showing, false, location);
    bool innerSelected = false;
    if (options_.greInner) {
        gre_ = ReadGreHeader(grePacket_, complete);
        stats_.Gre(gre_);
        if (showing && writer_) {
            writer_->Gre(gre_);
        }
        if (gre_.CarriesIpv4()) {
            innerSelected = DecodeGreInner(location, settings, showing);
        }
    }
    if (tentative) {
        if (!innerSelected) {
            AbandonShownFrame();
            return;
        }
        WriteShown();
    }
    if (showing && writer_) {
        writer_->EndFrame();
    }
}

void CaptureRun::AbandonShownFrame()
{
    if (!writer_) {
        return;
    }
    out_.DropUnfinished();
    writer_->AbandonFrame();
    if (options_.worker) {
        // The frame's parcel went with it; DecodeFrames ends one.
        out_.BeginParcel(static_cast<std::uint8_t>(ParcelKind::Frame), frame_.number);
    }
}

bool CaptureRun::DecodeGreInner(const capture::Ipv4Location &location, const tsl::local::PassSettings &outer,
                                bool shown)
{
    // The frame's link header in front, so that the module finds the
    // datagram where it finds the outer one, and a rebuilt inner datagram
    // goes to --write-reassembled as a frame of the capture's link type.
    greInner_.assign(frame_.data, frame_.data + location.offset);
    greInner_.insert(greInner_.end(), grePacket_.begin() + gre_.headerLength, grePacket_.end());
    tsl::local::PassSettings settings = outer;
    if (options_.directionNet) {
        settings.direction = DirectionOf(*options_.directionNet, greInner_.data() + location.offset,
                                         greInner_.size() - location.offset);
    }
    tsl::local::DecoderDriver &driver = *driver_;
    digest_.Begin();
    const PassOutcome &inner =
        driver.Decode(static_cast<std::int32_t>(frame_.number), greInner_, location.offset, settings);
    if (inner.status == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    stats_.Message(frame_.number, inner, digest_);
    findings_ = &noFindings_;
    if (analysing_) {
        const FrameInput input{static_cast<std::int32_t>(frame_.number), frame_.timeMicros, settings.stamp,
                               greInner_, location.offset, options_.summaryOnly};
        findings_ = &analysis_.Frame(input, inner, digest_,
                                     inner.replaced ? driver.Message().Contents() : std::span<const std::uint8_t>());
    }
    if (report_) {
        report_->InnerMessage({frame_.timeMicros, static_cast<std::int64_t>(frame_.number), frame_.wireLength},
                              FlowOfHeader(std::span(greInner_).subspan(location.offset)), inner, digest_, *findings_);
    }
    if (inner.replaced && (findings_->retransmissionOf == 0 || options_.writeRetransmissions) &&
        (reassembled_.IsOpen() || (options_.worker && !options_.writeReassembled.empty()))) {
        WriteReassembled(driver.Message().Contents(), location.offset);
    }
    if (shown && writer_) {
        const tsl::local::LocalDecodeSession &session = driver.Session();
        writer_->Inner(PassView{inner, digest_, session.sink, session.text.text, options_.ShowsText(),
                                options_.summaryOnly, *findings_, true});
    }
    const bool selected = options_.only.Selects(inner, digest_);
    Redecode(settings, shown, true, location);
    return selected;
}

void CaptureRun::ShowPass(const PassOutcome &outcome, bool live, const capture::Ipv4Location &location)
{
    if (!writer_) {
        return;
    }
    const tsl::local::LocalDecodeSession &session = driver_->Session();
    const PassView pass{outcome,           digest_,    session.sink, session.text.text, options_.ShowsText(),
                        options_.summaryOnly, *findings_, live};
    if (live) {
        writer_->Decoded(frame_, location, pass);
    } else {
        writer_->Redecoded(pass);
    }
}

void CaptureRun::PrintIncomplete(std::uint64_t &count)
{
    // A worker sends each datagram as a parcel by its first frame; the
    // parent heads the table and counts the rest.
    const bool worker = options_.worker;
    const auto begin = [this, worker](const PendingDatagram &datagram) {
        if (worker) {
            out_.BeginParcel(static_cast<std::uint8_t>(ParcelKind::Incomplete),
                             datagram.frames.empty() ? 0 : static_cast<std::uint64_t>(datagram.frames.front()));
        }
    };
    const auto end = [this, worker] { worker ? out_.EndParcel() : out_.EndRecord(); };
    if (options_.json) {
        count = analysis_.VisitIncomplete(SIZE_MAX, [&](const PendingDatagram &datagram) {
            begin(datagram);
            PutIncompleteJson(out_, datagram);
            end();
        });
        return;
    }
    // A flood leaves datagrams by the million: the table names the first.
    const ProtocolNames names;
    bool headed = worker;
    count = analysis_.VisitIncomplete(kIncompleteListed, [&](const PendingDatagram &datagram) {
        if (!headed) {
            out_.Put(kIncompleteHeading);
            headed = true;
        }
        begin(datagram);
        PutIncomplete(out_, names, datagram);
        end();
    });
    if (!worker) {
        PutIncompleteRest(out_, count);
    }
}

void CaptureRun::PrintStatistics(std::uint64_t incomplete)
{
    const AnalysisCounts counts = AnalysisCounts::Of(analysis_, incomplete);
    if (options_.json) {
        // Standard output holds only JSON Lines: the statistics are the last.
        stats_.PrintJson(out_, counts);
    } else {
        stats_.Print(out_, counts);
    }
}

bool CaptureRun::WriteReport()
{
    const ReportHeader header{reader_.DisplayName(), reader_.LinkTypeText(), TSP_VERSION, moduleVersion_};
    std::vector<PendingDatagram> incomplete;
    const std::size_t incompleteCount = analysis_.VisitIncomplete(
        kReportTopRows, [&incomplete](const PendingDatagram &datagram) { incomplete.push_back(datagram); });
    const AnalysisCounts counts = AnalysisCounts::Of(analysis_, incompleteCount);
    ReportSet set = ReportSetOf({header, stats_, analysis_, counts, incomplete, *report_});
    if (options_.worker) {
        out_.BeginParcel(static_cast<std::uint8_t>(ParcelKind::ReportData), 0);
        out_.Put(ReportDataText(set));
        out_.EndParcel();
        return true;
    }
    bool written = true;
    if (reportDataFile_.IsOpen()) {
        ReportSet data = set;
        // The set's table links to this capture's own page, when there is one.
        if (!options_.report.empty()) {
            data.captures.front().page = PathFromFileTo(options_.reportData, options_.report);
        }
        if (!reportDataFile_.Write([&data](OutputBuffer &out) { out.Put(ReportDataText(data)); })) {
            Complain(reportDataFile_.Error());
            written = false;
        }
    }
    if (expertDataFile_.IsOpen() &&
        !expertDataFile_.Write([&set](OutputBuffer &out) { out.Put(ExpertDataText(set)); })) {
        Complain(expertDataFile_.Error());
        written = false;
    }
    if (reportFile_.IsOpen()) {
        // The page of one capture is the page of the set of it alone.
        ReportSet page;
        MergeReport(page, std::move(set));
        if (!reportFile_.Write([&page](OutputBuffer &out) { PutReport(out, page); })) {
            Complain(reportFile_.Error());
            written = false;
        }
    }
    return written;
}

int CaptureRun::Finish()
{
    // The decoder terminates before anything is reported, as a host
    // ends a session before showing its totals.
    driver_.reset();

    if (outOfMemory_) {
        // Said already: the captures end on their last whole record.
        for (capture::CaptureWriter *file : {&reassembled_, &shown_}) {
            if (!file->Close()) {
                Complain(file->Error());
            }
        }
        out_.Flush();
        return kExitInputError;
    }
    if (shortFrames_ > kShortFrameWarnings) {
        Complain(reader_.DisplayName() + ": " + std::to_string(shortFrames_ - kShortFrameWarnings) +
                 " more frames shorter than their link header, skipped");
    }
    if (options_.worker) {
        std::uint64_t incomplete = 0;
        if (options_.stats || options_.verbose) {
            PrintIncomplete(incomplete);
        }
        std::string counts;
        stats_.Save(counts, AnalysisCounts::Of(analysis_, incomplete));
        out_.BeginParcel(static_cast<std::uint8_t>(ParcelKind::Counts), 0);
        out_.Put(counts);
        out_.EndParcel();
    } else if (options_.stats || options_.verbose) {
        std::uint64_t incomplete = 0;
        PrintIncomplete(incomplete);
        PrintStatistics(incomplete);
    }
    int status = kExitOk;
    if (report_ && !WriteReport()) {
        status = kExitInputError;
    }
    for (capture::CaptureWriter *file : {&reassembled_, &shown_}) {
        if (!file->Close()) {
            Complain(file->Error());
            status = kExitInputError;
        }
    }
    if (InputStatus() != kExitOk) {
        status = kExitInputError;
    }
    // Exit status 0, as at the capture's end; a stopped run still says so
    // where a reader of the output would look, here among the rest.
    if (!options_.worker && stoppedBy_ != 0) {
        Complain(stats_.StopText());
    }
    // A reader that went away (`ipdecode ... | head`) is no error: it
    // had all it wanted.
    if (!out_.Flush() && out_.ErrorNumber() != EPIPE) {
        std::fprintf(stderr, "ipdecode: cannot write to standard output: %s\n", std::strerror(out_.ErrorNumber()));
        status = kExitInputError;
    }
    return status;
}

int CaptureRun::InputStatus()
{
    int status = kExitOk;
    if (readFailed_) {
        Complain(reader_.Error());
        status = kExitInputError;
    }
    if (tooManyFrames_) {
        Complain(reader_.DisplayName() + ": more frames than message numbers can count; stopped after frame " +
                 std::to_string(INT32_MAX));
        status = kExitInputError;
    }
    // Read as it was when opened (a plain pcap file read in place): no
    // error, but the frames written since were not decoded.
    if (reader_.GrewWhileRead()) {
        Complain(reader_.DisplayName() + ": grew while it was read; read up to its size when opened, " +
                 std::to_string(reader_.FileSize()) + " bytes");
    }
    return status;
}

void CaptureRun::FeedWorkers(FeedWriter &feeds, std::uint32_t workers, FeedSlots *slots)
{
    progress_.emplace(Progress::Wanted(options_.json, options_.ShowsFrames(), reader_.FileSize()), reader_.FileSize());
    // Frame by frame from here, unless the chunks took every frame there is.
    bool readOn = true;
    if (const std::optional<capture::PcapRecordFormat> format = reader_.InPlaceFormat(); slots != nullptr && format) {
        const ChunkWalker::Capture capture{reader_.Descriptor(), reader_.FileSize(), *format, reader_.LinkType(),
                                           workers, options_.frameLimit != 0 && filter_ ? &*filter_ : nullptr};
        const ChunkFeedOutcome fed =
            FeedChunks(capture, *slots, WalkerThreads(workers), options_.frameLimit, feedingAbandoned_, *progress_);
        passedFilter_ = fed.passed;
        tooManyFrames_ = fed.stop == ChunkFeedOutcome::Stop::TooMany;
        readOn = fed.stop == ChunkFeedOutcome::Stop::Unusual;
        if (readOn) {
            // libpcap reads on from the record the chunks stopped at.
            ownReader_.ContinueAfter(fed.frames);
        }
    }
    const int streamFd = reader_.ReadsAStream() ? reader_.Descriptor() : -1;
    while (readOn && !feedingAbandoned_ && ReadFrame()) {
        progress_->Tick(frame_.number, reader_);
        if (frame_.number == 1) {
            feeds.CaptureStarts(frame_);
        }
        const capture::Ipv4Location location =
            capture::LocateIpv4(reader_.LinkType(), frame_.data, frame_.capturedLength);
        CountForFrameLimit();
        if (!feeds.Add(ShardOf(frame_.data, frame_.capturedLength, location, workers), frame_)) {
            break;
        }
        // Frames that arrive as they are made go on at once when no more
        // are waiting, not when a batch fills.
        if (streamFd >= 0 && !InputWaiting(streamFd)) {
            feeds.Flush();
        }
    }
    if (feedingAbandoned_) {
        readFailed_ = false;  // a wait cut short, not damage
    }
    NoteStop();
    progress_->Clear();
    feeds.Close();
}

void CaptureRun::AbandonFeeding()
{
    feedingAbandoned_ = true;
    WakeWaitingReads();
}

} // namespace tsp::ipdecode
