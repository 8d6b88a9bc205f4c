// The options of an IPv4 header (IHL > 5), decoded by ipdecode itself for
// its verbose output: end of list, no operation, record route, time stamp,
// loose and strict source route, router alert; any other option by number.
// An option whose length byte is missing, below its minimum, or larger
// than what is left of the header is marked malformed and ends the list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tsp::ipdecode {

struct Ipv4Option {
    std::uint8_t type = 0;
    std::uint32_t offset = 0;  // from the first option byte
    std::span<const std::uint8_t> bytes;  // the whole option, type byte included, as far as it is present
    const char *malformed = nullptr;      // why, when the option is malformed
};

// Decodes the option bytes (header bytes 20 to IHL × 4); the options after
// an end-of-list option are padding and are not listed.
std::vector<Ipv4Option> DecodeIpv4Options(std::span<const std::uint8_t> options);

// The option's name; "option N" for an option ipdecode does not know.
std::string Ipv4OptionName(std::uint8_t type);

// One line describing an option: its name, its fields and, when it is
// malformed, why.
std::string DescribeIpv4Option(const Ipv4Option &option);

} // namespace tsp::ipdecode
