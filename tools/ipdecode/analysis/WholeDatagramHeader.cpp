#include "WholeDatagramHeader.h"

namespace tsp::ipdecode {

namespace {

constexpr std::size_t kMinimumHeader = 20;
constexpr std::size_t kLargestDatagram = 65535;

void PutU16(std::uint8_t *at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

bool RewriteAsWholeDatagram(std::span<std::uint8_t> message, std::size_t ipv4Offset)
{
    if (ipv4Offset > message.size() || message.size() - ipv4Offset < kMinimumHeader) {
        return false;
    }
    std::uint8_t *header = message.data() + ipv4Offset;
    const std::size_t headerLength = static_cast<std::size_t>(header[0] & 0x0F) * 4;
    const std::size_t datagramLength = message.size() - ipv4Offset;
    if ((header[0] >> 4) != 4 || headerLength < kMinimumHeader || headerLength > datagramLength ||
        datagramLength > kLargestDatagram) {
        return false;
    }
    PutU16(header + 2, static_cast<std::uint16_t>(datagramLength));
    // Flags are the top three bits of bytes 6-7: keep the reserved bit and
    // don't-fragment, drop more-fragments and the 13-bit offset.
    header[6] &= 0xC0;
    header[7] = 0;
    PutU16(header + 10, 0);
    const std::uint16_t sum = OnesComplementSum(std::span<const std::uint8_t>(header, headerLength));
    PutU16(header + 10, static_cast<std::uint16_t>(~sum & 0xFFFF));
    return true;
}

} // namespace tsp::ipdecode
