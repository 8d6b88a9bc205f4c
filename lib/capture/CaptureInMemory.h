// A whole capture read into memory: its frames' bytes one after another in
// one buffer, for the tests, the seed maker and the benchmarks, which walk
// the same frames many times or feed them to several decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace tsp::capture {

struct StoredFrame {
    std::int64_t timeMicros = 0;
    std::uint32_t wireLength = 0;
    std::span<const std::uint8_t> bytes;  // into CaptureInMemory::storage
};

struct CaptureInMemory {
    CaptureInMemory() = default;
    // The spans point into storage, which a copy would not share.
    CaptureInMemory(const CaptureInMemory &) = delete;
    CaptureInMemory &operator=(const CaptureInMemory &) = delete;
    CaptureInMemory(CaptureInMemory &&) = default;
    CaptureInMemory &operator=(CaptureInMemory &&) = default;

    int linkType = -1;
    int snapLength = 0;
    std::vector<std::uint8_t> storage;
    std::vector<StoredFrame> frames;
    // Empty when the capture was read to its end (or to maxFrames); else
    // why it could not be opened or where it broke off, one line.
    std::string error;
};

// The first maxFrames frames of the capture at path.
CaptureInMemory ReadCaptureFile(const std::string &path,
                                std::size_t maxFrames = std::numeric_limits<std::size_t>::max());

} // namespace tsp::capture
