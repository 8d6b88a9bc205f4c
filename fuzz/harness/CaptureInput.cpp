/*
 * Turns one fuzz input into link-layer frames, finds the IPv4 header in each and decodes from
 * there, checking both stages as it goes. The mode byte is taken off first; Play then sends either
 * a single frame or the frames of a capture through Frame, which passes on to DecodeAt those where
 * a header was found. One decoder driver serves the whole input, so what the module keeps from one
 * frame can affect the next. The first check that fails fills failure_, and that text is the
 * result.
 */
#include "CaptureInput.h"

#include <optional>
#include <vector>

#include "CaptureReader.h"
#include "DecoderDriver.h"
#include "LinkLayer.h"

namespace tsp::fuzz {
namespace {

using tsp::capture::Ipv4Location;
using tsp::capture::SkipCause;

class CapturePlayer {
public:
    CapturePlayer(const tsl::local::ModuleLoader &module, std::uint8_t mode) : module_(module), mode_(mode) {}

    std::string Play(std::span<const std::uint8_t> input);

private:
    void Frame(int linkType, const std::uint8_t *data, std::size_t length);
    void Capture(std::span<const std::uint8_t> file);
    void DecodeAt(const std::uint8_t *data, std::size_t length, std::uint32_t offset);
    // Keeps the first failure only and does not stop the caller, so code that relies on the
    // condition must test it again itself.
    void Expect(bool holds, const std::string &what)
    {
        if (!holds && failure_.empty()) {
            failure_ = "frame " + std::to_string(frames_) + ": " + what;
        }
    }

    const tsl::local::ModuleLoader &module_;
    std::uint8_t mode_;
    std::optional<tsl::local::DecoderDriver> driver_;
    // Raised before a frame's checks, so failures count frames from 1. It also serves as message
    // number, time stamp and capture limit.
    int frames_ = 0;
    std::string failure_;
};

std::string CapturePlayer::Play(std::span<const std::uint8_t> input)
{
    driver_.emplace(module_);
    if (!driver_->Ok()) {
        return driver_->Error();
    }
    if ((mode_ & CaptureMode::kWholeCapture) != 0) {
        Capture(input);
    } else if (!input.empty()) {
        // The modulo makes any byte a valid index: with nine entries, 10 selects entry 1, link
        // type 113.
        int linkType = kCaptureLinkTypes[input[0] % kCaptureLinkTypeCount];
        std::size_t skip = 1;
        // FF 01 14 gives link type 0x0114, or 276, and the frame starts at the fourth byte. With
        // fewer than three bytes, 0xFF stays an index: 255 % 9 is entry 3.
        if (input[0] == 0xFF && input.size() >= 3) {
            linkType = (input[1] << 8) | input[2];
            skip = 3;
        }
        // A frame of its own, exactly as long as it is, so that a read past
        // its end is a read past the allocation.
        const std::vector<std::uint8_t> frame(input.begin() + static_cast<long>(skip), input.end());
        Frame(linkType, frame.data(), frame.size());
    }
    driver_.reset();  // Terminate and Release
    return failure_;
}

void CapturePlayer::Frame(int linkType, const std::uint8_t *data, std::size_t length)
{
    ++frames_;
    const Ipv4Location at = tsp::capture::LocateIpv4(linkType, data, length);
    Expect(static_cast<int>(at.cause) < tsp::capture::kSkipCauseCount, "an unknown skip cause");
    Expect(tsp::capture::SkipCauseName(at.cause) != nullptr, "a skip cause without a name");
    if (!tsp::capture::IsSupportedLinkType(linkType)) {
        Expect(at.cause == SkipCause::OtherProtocol, "a frame of an unsupported link type was not skipped");
    }
    switch (at.cause) {
    case SkipCause::None:
        Expect(at.offset < length, "the IPv4 header was placed at or past the end of the frame");
        // Expect has only recorded the failure; without this test the decoder would start outside
        // the frame.
        if (at.offset < length) {
            DecodeAt(data, length, at.offset);
        }
        break;
    case SkipCause::ShortLinkHeader:
        // The offset must lie beyond the frame here: 14 in a 10-byte frame passes, 14 in a 14-byte
        // frame does not. NoNetworkData below also accepts the equal case, a header that fills the
        // frame.
        Expect(at.offset > length, "a frame long enough for its link header was called short");
        break;
    case SkipCause::NoNetworkData:
        Expect(at.offset >= length, "a frame with data after its link header was said to have none");
        break;
    default: break;
    }
}

void CapturePlayer::DecodeAt(const std::uint8_t *data, std::size_t length, std::uint32_t offset)
{
    const bool text = (mode_ & CaptureMode::kText) != 0;
    const bool summary = (mode_ & CaptureMode::kSummary) != 0;
    const std::span<const std::uint8_t> bytes(data, length);
    const int passes = (mode_ & CaptureMode::kRedecode) != 0 ? 2 : 1;
    tsl::local::PassSettings settings;
    settings.text = text;
    settings.summaryOnly = summary;
    // Time moves on by one per frame, and both passes of a frame carry the same stamp.
    settings.stamp = frames_;
    for (int pass = 0; pass < passes; ++pass) {
        const tsl::local::PassOutcome &outcome =
            pass == 0 ? driver_->Decode(frames_, bytes, offset, settings) : driver_->Redecode(settings);
        const HRESULT status = outcome.status;
        Expect(status == S_OK || (status == E_FAIL && !summary), "Decode gave neither 0 nor E_FAIL");
        if (!summary && status == S_OK) {
            Expect(outcome.offsetAfter <= outcome.messageLength, "the full decode moved the offset past the message");
        }
    }
}

void CapturePlayer::Capture(std::span<const std::uint8_t> file)
{
    // Read as ipdecode reads a capture, time stamps included.
    tsp::capture::CaptureReader reader;
    // A file the reader does not open is ordinary input, so the result stays empty.
    if (!reader.OpenMemory(file)) {
        return;
    }
    tsp::capture::CapturedFrame frame;
    // The limit and the failure are tested before Next, so no further frame is read once either
    // applies.
    while (frames_ < kMaxCaptureFrames && failure_.empty() &&
           reader.Next(frame) == tsp::capture::CaptureReader::ReadOutcome::Frame) {
        // Copied out of libpcap's buffer, so that a read past the frame's
        // end is a read past the allocation.
        const std::vector<std::uint8_t> copy(frame.data, frame.data + frame.capturedLength);
        Frame(reader.LinkType(), copy.data(), copy.size());
    }
}

} // namespace

std::string PlayCaptureInput(const tsl::local::ModuleLoader &module, std::span<const std::uint8_t> input)
{
    // Needed before input[0] is read. An input of the mode byte alone still passes and leaves an
    // empty span to play.
    if (input.empty()) {
        return {};
    }
    CapturePlayer player(module, input[0]);
    return player.Play(input.subspan(1));
}

} // namespace tsp::fuzz
