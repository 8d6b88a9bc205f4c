// Names of IPv4 protocol numbers ("UDP", "ICMP", "proto 253"), from the
// host library's formatting service, asked once for every number rather
// than once per frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tsp::ipdecode {

class ProtocolNames {
public:
    ProtocolNames();
    std::string_view Of(std::uint8_t protocol) const { return names_[protocol]; }

private:
    std::array<std::string, 256> names_;
};

} // namespace tsp::ipdecode
