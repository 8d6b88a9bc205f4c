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

std::vector<std::uint8_t> WithPrefix(std::size_t prefixLength, const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::uint8_t> out(prefixLength, 0xEE);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

} // namespace tsp::test
