#include "Ipv4Builder.h"

namespace tsp::test {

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

std::vector<std::uint8_t> MakeGre(const GreFields &fields, const std::vector<std::uint8_t> &payload)
{
    const auto word16 = [](std::vector<std::uint8_t> &out, std::uint16_t value) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    };
    const auto word32 = [&word16](std::vector<std::uint8_t> &out, std::uint32_t value) {
        word16(out, static_cast<std::uint16_t>(value >> 16));
        word16(out, static_cast<std::uint16_t>(value));
    };
    std::vector<std::uint8_t> out;
    word16(out, static_cast<std::uint16_t>((fields.checksum ? 0x8000 : 0) | (fields.hasKey ? 0x2000 : 0) |
                                           (fields.hasSequence ? 0x1000 : 0) | fields.extraFlags));
    word16(out, fields.protocolType);
    if (fields.checksum) {
        word32(out, 0);
    }
    if (fields.hasKey) {
        word32(out, fields.key);
    }
    if (fields.hasSequence) {
        word32(out, fields.sequence);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    if (fields.checksum) {
        const std::uint16_t sum = static_cast<std::uint16_t>(tsp::datagrams::InternetChecksum(out) ^
                                                             (fields.wrongChecksum ? 1 : 0));
        out[4] = static_cast<std::uint8_t>(sum >> 8);
        out[5] = static_cast<std::uint8_t>(sum);
    }
    return out;
}

std::vector<std::uint8_t> WithPrefix(std::size_t prefixLength, const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::uint8_t> out(prefixLength, 0xEE);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

} // namespace tsp::test
