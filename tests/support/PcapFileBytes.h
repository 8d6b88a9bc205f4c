// Classic (microsecond) pcap files as bytes, in either byte order and with
// any value a record header can hold: the tests' damaged and unusual files
// (a record cut short, a length beyond the snap length) as well as sound
// ones, which a writer through libpcap could not make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsp::test {

inline constexpr std::size_t kPcapFileHeaderLength = 24;
inline constexpr std::size_t kPcapRecordHeaderLength = 16;

struct PcapRecordHeader {
    std::uint32_t seconds = 0;
    std::uint32_t micros = 0;
    std::uint32_t capturedLength = 0;
    std::uint32_t wireLength = 0;
};

// The file header of pcap 2.4; linkType as numbered in capture files.
void AppendPcapFileHeader(std::vector<std::uint8_t> &out, bool bigEndian, std::uint32_t snapLength,
                          std::uint32_t linkType);
void AppendPcapRecordHeader(std::vector<std::uint8_t> &out, bool bigEndian, const PcapRecordHeader &header);
// The same 16 bytes over what is at out[at], which must hold them.
void PutPcapRecordHeader(std::vector<std::uint8_t> &out, std::size_t at, bool bigEndian,
                         const PcapRecordHeader &header);

} // namespace tsp::test
