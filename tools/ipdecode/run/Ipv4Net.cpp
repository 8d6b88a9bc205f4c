#include "Ipv4Net.h"

#include <charconv>

#include "BigEndianReader.h"
#include "DecodeRequest.h"

namespace tsp::ipdecode {

namespace {

// One decimal number in [0, max] that uses all of text.
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max)
{
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> ParseAddress(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> byte = ParseDecimal(text.substr(0, dot), 255);
        if (!byte) {
            return std::nullopt;
        }
        address = (address << 8) | *byte;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

constexpr std::size_t kSourceOffset = 12;
constexpr std::size_t kDestinationOffset = 16;

} // namespace

std::optional<Ipv4Net> ParseIpv4Net(std::string_view text)
{
    std::uint32_t prefix = 32;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const std::optional<std::uint32_t> length = ParseDecimal(text.substr(slash + 1), 32);
        if (!length) {
            return std::nullopt;
        }
        prefix = *length;
        text = text.substr(0, slash);
    }
    const std::optional<std::uint32_t> address = ParseAddress(text);
    if (!address) {
        return std::nullopt;
    }
    // A shift by 32 is undefined, so /0 gets its empty mask directly.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return Ipv4Net{*address & mask, mask};
}

std::int32_t DirectionOf(const Ipv4Net &net, const std::uint8_t *ip, std::size_t available)
{
    const BigEndianReader header(ip, ip != nullptr ? available : 0);
    if (!header.Has(kDestinationOffset, 4)) {
        return 0;
    }
    if (net.Contains(header.U32(kSourceOffset))) {
        return DecodeRequest::kDirectionUplink;
    }
    if (net.Contains(header.U32(kDestinationOffset))) {
        return DecodeRequest::kDirectionDownlink;
    }
    return 0;
}

} // namespace tsp::ipdecode
