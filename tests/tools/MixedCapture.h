// Plain pcap captures made from a seed, for the tests of how ipdecode -j
// reads a file for its workers: many flows, IPv4 fragments of datagrams
// far apart in the file, duplicates, frames of 0 to about 1600 bytes and a
// few of up to 70000, frames cut short, frames without IPv4, and frames
// whose bytes hold chains of what look like pcap record headers. At each
// 64 KiB of the file, or 24 bytes (a file header) past it, one of these is
// set on purpose: a record starting right there, a record header across
// it, a false chain across it or starting right at it, plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PcapFileBytes.h"

namespace tsp::test {

struct MixedCaptureRecipe {
    std::uint64_t seed = 1;
    std::size_t fileBytes = 1 << 20;  // about this large
    std::uint32_t snapLength = 262144;
    std::uint32_t linkType = 1;  // as numbered in capture files
};

// A false record header in a frame's bytes, at offset at of them.
struct FalseRecordHeader {
    std::size_t at = 0;
    PcapRecordHeader header;
};

struct MixedRecord {
    PcapRecordHeader header;  // capturedLength is bytes.size()
    std::vector<std::uint8_t> bytes;
    std::vector<FalseRecordHeader> falseHeaders;  // written in the file's byte order
};

struct MixedCapture {
    std::uint32_t snapLength = 0;
    std::uint32_t linkType = 0;
    std::vector<MixedRecord> records;
    std::size_t reassemblable = 0;  // datagrams whose every fragment is in the capture

    // The file in either byte order; the false headers in the frames are
    // in the same order, so that they look right to a reader of that file.
    std::vector<std::uint8_t> File(bool bigEndian) const;
    // Where each record's header starts in the file.
    std::vector<std::uint64_t> RecordOffsets() const;
};

MixedCapture MakeMixedCapture(const MixedCaptureRecipe &recipe);

// Where the index-th of those places is in the file (index from 1); the
// frames longer than 64 KiB take the places they cover.
std::uint64_t MixedCaptureMark(std::uint64_t index);

} // namespace tsp::test
