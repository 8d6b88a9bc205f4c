/*
 * Tests one IPv4 datagram and answers with the first fault found, or an empty string when there is
 * none. TransportChecksumFault runs WholeHeaderFault first and passes its fault on, so its own
 * reads rely on a header whose lengths are already proven. Each length test has to stay ahead of
 * the reads it covers, because U16 indexes without a bounds check.
 */
#include "WholeDatagramCheck.h"

#include "WholeDatagramHeader.h"

namespace tsp::test {

namespace {

// Big-endian read: 0x00, 0x73 gives 115. The caller guarantees that at + 1 lies inside bytes.
std::uint16_t U16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

} // namespace

std::string WholeHeaderFault(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < 20 || (datagram[0] >> 4) != 4) {
        return "no IPv4 header";
    }
    const std::size_t headerLength = (datagram[0] & 0x0Fu) * 4u;
    if (headerLength < 20 || headerLength > datagram.size()) {
        return "header length " + std::to_string(headerLength);
    }
    if (U16(datagram, 2) != datagram.size()) {
        return "total length " + std::to_string(U16(datagram, 2)) + " for " + std::to_string(datagram.size()) +
               " bytes";
    }
    // The mask covers the more-fragments bit (0x2000) and the 13 offset bits, so a datagram with
    // only don't-fragment (0x4000) set passes.
    if ((U16(datagram, 6) & 0x3FFF) != 0) {
        return "more-fragments or offset left set";
    }
    // The sum includes the stored checksum, which is why an intact header gives 0xFFFF.
    if (OnesComplementSum(datagram.first(headerLength)) != 0xFFFF) {
        return "bad header checksum";
    }
    return "";
}

std::string TransportChecksumFault(std::span<const std::uint8_t> datagram)
{
    if (const std::string fault = WholeHeaderFault(datagram); !fault.empty()) {
        return fault;
    }
    const std::size_t headerLength = (datagram[0] & 0x0Fu) * 4u;
    const std::span<const std::uint8_t> payload = datagram.subspan(headerLength);
    const std::uint8_t protocol = datagram[9];
    // UDP and TCP sum a pseudo header of addresses, protocol and length.
    std::uint32_t pseudo = 0;
    for (std::size_t at = 12; at < 20; at += 2) {
        pseudo += U16(datagram, at);
    }
    // With 95 bytes of UDP payload this adds 17 + 95 = 112.
    pseudo += protocol + static_cast<std::uint32_t>(payload.size());
    switch (protocol) {
    case 1:
        return OnesComplementSum(payload) == 0xFFFF ? "" : "bad ICMP checksum";
    case 6:
        return OnesComplementSum(payload, pseudo) == 0xFFFF ? "" : "bad TCP checksum";
    case 17:
        // The size test comes first: the length and checksum fields read here end at byte 8.
        if (payload.size() < 8 || U16(payload, 4) != payload.size()) {
            return "UDP length does not match the datagram";
        }
        // A zero UDP checksum is "none": the kernel always computes one.
        if (U16(payload, 6) == 0) {
            return "no UDP checksum";
        }
        return OnesComplementSum(payload, pseudo) == 0xFFFF ? "" : "bad UDP checksum";
    default:
        return "protocol " + std::to_string(protocol) + " has no checksum to check";
    }
}

} // namespace tsp::test
