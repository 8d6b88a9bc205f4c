// ipdecode's own reading of an IPv4 header, independent of the module: the
// fields the bytes present allow, so that a rejected header can still be
// described and a host-side analysis has the key and lengths it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Ipv4Header.h"

namespace tsp::ipdecode {

struct HeaderView {
    Ipv4Header fields;               // fields beyond `available` read as 0
    std::uint32_t available = 0;     // bytes from the header's first byte to the frame's end
    bool hasTotalLength = false;     // bytes 2-3 present
    bool hasIdentification = false;  // bytes 4-5
    bool hasFlags = false;           // bytes 6-7
    bool hasProtocol = false;        // byte 9
    bool hasChecksum = false;        // bytes 10-11
    bool hasAddresses = false;       // bytes 12-19
    // The header as IHL declares it is all present, so its checksum can be taken.
    bool wholeHeader = false;

    std::span<const std::uint8_t> headerBytes;  // IHL × 4 bytes, or fewer when cut short
    std::span<const std::uint8_t> options;      // bytes 20 to IHL × 4, as far as present

    std::uint32_t HeaderLength() const { return fields.HeaderLength(); }
    // Byte 1 whole, its ECN bits too, which `fields` leaves out; taken only
    // when asked. headerBytes starts at the header's first byte however
    // short it is. Meaningful when HasTypeOfService().
    bool HasTypeOfService() const { return available >= 2; }
    std::uint8_t TypeOfService() const { return HasTypeOfService() ? headerBytes.data()[1] : 0; }
    // Payload bytes present, as the module counts them: the declared
    // payload reduced to what the frame holds.
    std::uint32_t PayloadPresent() const;
    // What the checksum field should hold; taken only when asked, as most
    // headers never need it. Meaningful when wholeHeader.
    std::uint16_t ComputedChecksum() const;
};

HeaderView ReadHeaderView(const std::uint8_t *data, std::size_t available);

// RFC 1071 checksum of an IPv4 header with its checksum field taken as 0:
// the value a sender would have written there.
std::uint16_t ComputeHeaderChecksum(std::span<const std::uint8_t> header);

} // namespace tsp::ipdecode
