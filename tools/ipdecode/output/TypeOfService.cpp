#include "TypeOfService.h"

#include <array>

namespace tsp::ipdecode {

namespace {

constexpr std::array<std::string_view, 64> MakeDscpNames()
{
    std::array<std::string_view, 64> names{};
    constexpr std::string_view classes[] = {"CS0", "CS1", "CS2", "CS3", "CS4", "CS5", "CS6", "CS7"};
    for (std::size_t c = 0; c < 8; ++c) {
        names[c * 8] = classes[c];
    }
    // AFxy is class x with drop precedence y: codepoint 8x + 2y.
    constexpr std::string_view assured[] = {"AF11", "AF12", "AF13", "AF21", "AF22", "AF23",
                                            "AF31", "AF32", "AF33", "AF41", "AF42", "AF43"};
    for (std::size_t i = 0; i < 12; ++i) {
        names[(i / 3 + 1) * 8 + (i % 3 + 1) * 2] = assured[i];
    }
    names[46] = "EF";
    names[44] = "VOICE-ADMIT";
    names[1] = "LE";
    return names;
}

constexpr std::array<std::string_view, 64> kDscpNames = MakeDscpNames();
constexpr std::string_view kEcnNames[] = {"Not-ECT", "ECT(1)", "ECT(0)", "CE"};
constexpr char kHexDigits[] = "0123456789abcdef";

} // namespace

std::string_view DscpName(std::uint8_t dscp) { return dscp < 64 ? kDscpNames[dscp] : std::string_view(); }

std::string_view EcnName(std::uint8_t ecn) { return ecn < 4 ? kEcnNames[ecn] : std::string_view(); }

void AppendTypeOfService(std::string &out, std::uint8_t tos)
{
    const std::uint8_t dscp = static_cast<std::uint8_t>(tos >> 2);
    out += "0x";
    out += kHexDigits[tos >> 4];
    out += kHexDigits[tos & 0x0F];
    out += " (DSCP: ";
    const std::string_view name = DscpName(dscp);
    if (name.empty()) {
        out += std::to_string(dscp);
    } else {
        out += name;
    }
    out += ", ECN: ";
    out += EcnName(static_cast<std::uint8_t>(tos & 0x03));
    out += ')';
}

} // namespace tsp::ipdecode
