/*
 * Writes classic pcap headers into a byte vector, with the 32-bit fields going through Put32 in
 * the chosen byte order. The append functions grow the vector first and then fill the new space,
 * while PutPcapRecordHeader overwrites in place. No length is checked against another or against
 * the bytes present.
 */
#include "PcapFileBytes.h"

namespace tsp::test {

namespace {

void Put32(std::vector<std::uint8_t> &out, std::size_t at, bool bigEndian, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // 0xA1B2C3D4 is stored as A1 B2 C3 D4 when bigEndian, else as D4 C3 B2 A1; the four bytes
        // must already exist.
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (bigEndian ? 24 - 8 * i : 8 * i));
    }
}

} // namespace

void AppendPcapFileHeader(std::vector<std::uint8_t> &out, bool bigEndian, std::uint32_t snapLength,
                          std::uint32_t linkType)
{
    const std::size_t at = out.size();
    out.resize(at + kPcapFileHeaderLength);
    // A reader learns the file's byte order from how this magic number is stored.
    Put32(out, at, bigEndian, 0xA1B2C3D4);
    // Version 2.4: two 16-bit fields.
    out[at + 4] = bigEndian ? 0 : 2;
    out[at + 5] = bigEndian ? 2 : 0;
    out[at + 6] = bigEndian ? 0 : 4;
    out[at + 7] = bigEndian ? 4 : 0;
    Put32(out, at + 8, bigEndian, 0);   // time zone
    Put32(out, at + 12, bigEndian, 0);  // stamp accuracy
    Put32(out, at + 16, bigEndian, snapLength);
    Put32(out, at + 20, bigEndian, linkType);
}

void AppendPcapRecordHeader(std::vector<std::uint8_t> &out, bool bigEndian, const PcapRecordHeader &header)
{
    const std::size_t at = out.size();
    out.resize(at + kPcapRecordHeaderLength);
    PutPcapRecordHeader(out, at, bigEndian, header);
}

void PutPcapRecordHeader(std::vector<std::uint8_t> &out, std::size_t at, bool bigEndian,
                         const PcapRecordHeader &header)
{
    Put32(out, at, bigEndian, header.seconds);
    Put32(out, at + 4, bigEndian, header.micros);
    Put32(out, at + 8, bigEndian, header.capturedLength);
    Put32(out, at + 12, bigEndian, header.wireLength);
}

} // namespace tsp::test
