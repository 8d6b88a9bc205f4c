#include "CaptureInMemory.h"

#include "CaptureReader.h"

namespace tsp::capture {

CaptureInMemory ReadCaptureFile(const std::string &path, std::size_t maxFrames)
{
    CaptureInMemory capture;
    CaptureReader reader;
    if (!reader.Open(path)) {
        capture.error = reader.Error();
        return capture;
    }
    capture.linkType = reader.LinkType();
    capture.snapLength = reader.SnapLength();
    if (reader.FileSize() != 0) {
        capture.storage.reserve(reader.FileSize());
    }
    // Offsets while reading, since the storage may move as it grows.
    std::vector<std::size_t> offsets;
    CapturedFrame frame;
    while (capture.frames.size() < maxFrames) {
        const CaptureReader::ReadOutcome outcome = reader.Next(frame);
        if (outcome != CaptureReader::ReadOutcome::Frame) {
            if (outcome == CaptureReader::ReadOutcome::Failed) {
                capture.error = reader.Error();
            }
            break;
        }
        offsets.push_back(capture.storage.size());
        capture.storage.insert(capture.storage.end(), frame.data, frame.data + frame.capturedLength);
        capture.frames.push_back({frame.timeMicros, frame.wireLength, {}});
    }
    for (std::size_t i = 0; i < capture.frames.size(); ++i) {
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : capture.storage.size();
        capture.frames[i].bytes = std::span<const std::uint8_t>(capture.storage).subspan(offsets[i], end - offsets[i]);
    }
    return capture;
}

} // namespace tsp::capture
