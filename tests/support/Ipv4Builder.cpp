#include "Ipv4Builder.h"

namespace testsupport {

std::uint16_t InternetChecksum(const std::uint8_t *bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes[length - 1] << 8);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::vector<std::uint8_t> BuildIpv4(const Ipv4Fields &fields)
{
    const std::size_t headerLength = static_cast<std::size_t>(fields.ihl) * 4;
    const std::size_t fieldBytes = headerLength < 20 ? 20 : headerLength;
    std::vector<std::uint8_t> out(fieldBytes, 0);
    const int total = fields.totalLength >= 0 ? fields.totalLength : static_cast<int>(headerLength + fields.payload.size());
    out[0] = static_cast<std::uint8_t>((fields.version << 4) | (fields.ihl & 0x0F));
    out[1] = fields.tos;
    out[2] = static_cast<std::uint8_t>(total >> 8);
    out[3] = static_cast<std::uint8_t>(total);
    out[4] = static_cast<std::uint8_t>(fields.identification >> 8);
    out[5] = static_cast<std::uint8_t>(fields.identification);
    const std::uint16_t flags = static_cast<std::uint16_t>((fields.dontFragment ? 0x4000 : 0) |
                                                           (fields.moreFragments ? 0x2000 : 0) |
                                                           (fields.fragmentOffset & 0x1FFF));
    out[6] = static_cast<std::uint8_t>(flags >> 8);
    out[7] = static_cast<std::uint8_t>(flags);
    out[8] = fields.ttl;
    out[9] = fields.protocol;
    for (int i = 0; i < 4; ++i) {
        out[12 + i] = static_cast<std::uint8_t>(fields.source >> (24 - 8 * i));
        out[16 + i] = static_cast<std::uint8_t>(fields.destination >> (24 - 8 * i));
    }
    const std::uint16_t checksum = fields.checksum >= 0
                                       ? static_cast<std::uint16_t>(fields.checksum)
                                       : InternetChecksum(out.data(), headerLength <= out.size() ? headerLength : out.size());
    out[10] = static_cast<std::uint8_t>(checksum >> 8);
    out[11] = static_cast<std::uint8_t>(checksum);
    out.insert(out.end(), fields.payload.begin(), fields.payload.end());
    return out;
}

std::vector<std::uint8_t> MakeIpv4(std::uint8_t protocol, std::uint16_t identification,
                                   std::uint16_t offsetUnits, bool moreFragments,
                                   const std::vector<std::uint8_t> &payload)
{
    Ipv4Fields fields;
    fields.protocol = protocol;
    fields.identification = identification;
    fields.fragmentOffset = offsetUnits;
    fields.moreFragments = moreFragments;
    fields.payload = payload;
    return BuildIpv4(fields);
}

std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint8_t seed)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return out;
}

std::vector<std::uint8_t> WithPrefix(std::size_t prefixLength, const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::uint8_t> out(prefixLength, 0xEE);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

} // namespace testsupport
