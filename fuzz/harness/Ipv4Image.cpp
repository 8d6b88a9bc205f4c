#include "Ipv4Image.h"

#include <algorithm>

namespace tspfuzz {
namespace {

void PutU16(std::uint8_t *p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

void PutU32(std::uint8_t *p, std::uint32_t value)
{
    PutU16(p, value >> 16);
    PutU16(p + 2, value);
}

// The one's-complement sum over length bytes, folded, as the checksum
// field must hold it.
std::uint16_t Checksum(const std::uint8_t *bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += (static_cast<std::uint32_t>(bytes[i]) << 8) | bytes[i + 1];
    }
    if (length % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes[length - 1]) << 8;
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

std::vector<std::uint8_t> BuildIpv4Image(const Ipv4Fields &f, std::span<const std::uint8_t> payload)
{
    const std::size_t headerLength = static_cast<std::size_t>(f.versionIhl & 0x0F) * 4;
    const std::size_t headerRoom = std::max<std::size_t>(headerLength, 20);
    std::vector<std::uint8_t> image(headerRoom, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    std::uint8_t *h = image.data();
    h[0] = f.versionIhl;
    h[1] = f.tos;
    PutU16(h + 2, f.totalLength >= 0 ? static_cast<std::uint32_t>(f.totalLength)
                                     : static_cast<std::uint32_t>(headerLength + payload.size()));
    PutU16(h + 4, f.identification);
    PutU16(h + 6, f.flagsAndOffset);
    h[8] = f.ttl;
    h[9] = f.protocol;
    PutU32(h + 12, f.source);
    PutU32(h + 16, f.destination);
    // The decoder sums IHL words; a header shorter than the fixed part is
    // summed as the decoder would, so only the other checks can fail.
    std::uint16_t checksum = Checksum(h, std::min<std::size_t>(headerLength, headerRoom));
    if (f.badChecksum) {
        checksum = static_cast<std::uint16_t>(checksum ^ 0x0001);
    }
    PutU16(h + 10, checksum);
    return image;
}

} // namespace tspfuzz
