// The keys of the two reassembly tables. Addresses are 32-bit numbers whose
// most significant byte is the header's first address byte.
//
// The hashes are fixed formulas in wrapping unsigned 32-bit arithmetic; the
// tables take them modulo their bucket count, so changing a constant here
// changes which chain a datagram or flow lands in.
#pragma once

#include <cstdint>

// Spreads every bit of x over the result (the finaliser of MurmurHash3).
// The tables' indexes place keys by it; the chain hashes below stay as
// they are.
constexpr std::uint64_t SpreadBits(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53u;
    x ^= x >> 33;
    return x;
}

// The datagram a fragment belongs to: the four fields RFC 791 names.
struct IPFragReassemblyKey {
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint16_t identification = 0;

    bool operator==(const IPFragReassemblyKey &) const = default;

    std::uint32_t Hash() const
    {
        return source * 8261505u + static_cast<std::uint32_t>(protocol) * 780587199u +
               destination * 65599u + static_cast<std::uint32_t>(identification);
    }

    std::uint64_t Spread(std::uint64_t seed) const
    {
        const std::uint64_t addresses = (std::uint64_t{source} << 32) | destination;
        return SpreadBits(SpreadBits(addresses ^ seed) ^ ((std::uint64_t{protocol} << 16) | identification));
    }
};

// One flow, whose recent identifications the duplicate check remembers.
struct IPIdentificationKey {
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;

    bool operator==(const IPIdentificationKey &) const = default;

    std::uint32_t Hash() const
    {
        return static_cast<std::uint32_t>(protocol) * 8261505u + source * 65599u + destination;
    }

    std::uint64_t Spread(std::uint64_t seed) const
    {
        const std::uint64_t addresses = (std::uint64_t{source} << 32) | destination;
        return SpreadBits(SpreadBits(addresses ^ seed) ^ protocol);
    }
};
