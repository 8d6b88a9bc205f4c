#include "Ipdecode.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "CaptureReader.h"
#include "DecoderHost.h"
#include "FrameWriter.h"
#include "Ipv4Net.h"
#include "LinkLayer.h"
#include "OutputBuffer.h"
#include "PassDigest.h"
#include "Progress.h"
#include "ReassembledWriter.h"
#include "Statistics.h"

namespace ipdecode {

namespace {

// A message to standard error, one line, after whatever standard output
// holds so far so that the two appear in order.
void Complain(OutputBuffer &out, const std::string &message)
{
    out.Flush();
    std::fprintf(stderr, "ipdecode: %s\n", message.c_str());
}

std::int64_t StampOf(const CapturedFrame &frame, StampUnit unit)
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
    if (options.verbose) {
        return MakeVerboseWriter(out, catalog);
    }
    return MakeSummaryWriter(out, catalog);
}

// Frames cut short inside their link header are reported one by one up to
// this many; the rest are only counted.
constexpr std::uint64_t kShortFrameWarnings = 20;

} // namespace

int Run(const Options &options)
{
    OutputBuffer out(STDOUT_FILENO);

    CaptureReader reader;
    if (!reader.Open(options.input)) {
        Complain(out, reader.Error());
        return kExitInputError;
    }
    const int linkType = reader.LinkType();
    if (!tsp::capture::IsSupportedLinkType(linkType)) {
        Complain(out, reader.DisplayName() + ": unsupported link type " + reader.LinkTypeText());
        return kExitInputError;
    }

    DecoderHost host;
    if (!host.Load(options.modulePath.empty() ? DefaultModulePath() : options.modulePath)) {
        Complain(out, host.Error());
        return kExitInputError;
    }

    ReassembledWriter reassembled;
    if (!options.writeReassembled.empty() && !reassembled.Open(options.writeReassembled, linkType)) {
        Complain(out, reassembled.Error());
        return kExitInputError;
    }

    const std::unique_ptr<FrameWriter> writer = MakeWriter(options, out, host.Catalog());
    const DecodeSettings settings{options.ShowsText(), options.summaryOnly, options.directionNet.has_value()};
    Statistics stats;
    PassDigest digest;
    Progress progress(Progress::Wanted(options.json, options.ShowsFrames(), reader.FileSize()), reader.FileSize());
    std::uint64_t shortFrames = 0;
    bool readFailed = false;
    bool tooManyFrames = false;

    const auto started = std::chrono::steady_clock::now();
    CapturedFrame frame;
    while (options.frameLimit == 0 || stats.Frames() < options.frameLimit) {
        const CaptureReader::ReadOutcome read = reader.Next(frame);
        if (read != CaptureReader::ReadOutcome::Frame) {
            readFailed = read == CaptureReader::ReadOutcome::Failed;
            break;
        }
        if (frame.number > static_cast<std::uint64_t>(INT32_MAX)) {
            // Message numbers are 32-bit: a frame beyond them cannot be named.
            tooManyFrames = true;
            break;
        }
        stats.FrameRead();
        progress.Tick(frame.number, reader);

        const tsp::capture::Ipv4Location location =
            tsp::capture::LocateIpv4(linkType, frame.data, frame.capturedLength);
        if (location.cause != tsp::capture::SkipCause::None) {
            stats.Skipped(location.cause);
            if (location.cause == tsp::capture::SkipCause::ShortLinkHeader && ++shortFrames <= kShortFrameWarnings) {
                Complain(out, reader.DisplayName() + ": frame " + std::to_string(frame.number) + ": " +
                                  std::to_string(frame.capturedLength) + " bytes, shorter than its link header (" +
                                  std::to_string(location.offset) + " bytes), skipped");
            }
            if (writer) {
                writer->Skipped(frame, location);
            }
            continue;
        }

        const std::span<const std::uint8_t> bytes(frame.data, frame.capturedLength);
        const std::int32_t direction =
            options.directionNet
                ? DirectionOf(*options.directionNet, frame.data + location.offset, frame.capturedLength - location.offset)
                : 0;
        const std::int64_t stamp = StampOf(frame, options.stamp);
        const PassOutcome &live = host.Decode(static_cast<std::int32_t>(frame.number), bytes, location.offset, stamp,
                                              direction, settings);
        digest.Read(host.Catalog(), host.Session().sink.Records());
        stats.Message(frame.number, live, digest);
        if (live.replaced && reassembled.IsOpen()) {
            reassembled.Write(frame.timeMicros, host.Message().Contents());
        }
        if (writer) {
            writer->Decoded(frame, location,
                            {live, digest, host.Session().sink, host.Session().text.text, settings.text,
                             settings.summaryOnly});
        }
        if (options.redecode) {
            const PassOutcome &second = host.Redecode(stamp, direction, settings);
            if (writer) {
                digest.Read(host.Catalog(), host.Session().sink.Records());
                writer->Redecoded({second, digest, host.Session().sink, host.Session().text.text, settings.text,
                                   settings.summaryOnly});
            }
        }
        if (writer) {
            writer->EndFrame();
        }
    }
    stats.SetElapsed(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    progress.Clear();
    host.Unload();

    if (shortFrames > kShortFrameWarnings) {
        Complain(out, reader.DisplayName() + ": " + std::to_string(shortFrames - kShortFrameWarnings) +
                          " more frames shorter than their link header, skipped");
    }
    if (options.stats || options.verbose) {
        if (options.json) {
            // Standard output holds only JSON Lines.
            out.Flush();
            OutputBuffer table(STDERR_FILENO);
            stats.Print(table);
        } else {
            stats.Print(out);
        }
    }
    int status = kExitOk;
    if (!reassembled.Close()) {
        Complain(out, reassembled.Error());
        status = kExitInputError;
    }
    if (readFailed) {
        Complain(out, reader.Error());
        status = kExitInputError;
    }
    if (tooManyFrames) {
        Complain(out, reader.DisplayName() + ": more frames than message numbers can count; stopped after frame " +
                          std::to_string(INT32_MAX));
        status = kExitInputError;
    }
    if (!out.Flush()) {
        std::fprintf(stderr, "ipdecode: cannot write to standard output\n");
        status = kExitInputError;
    }
    return status;
}

} // namespace ipdecode
