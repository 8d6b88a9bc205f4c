/*
 * Provides the base header fields and a repeatable payload filler, where equal seeds give equal
 * bytes.
 */
#include "Datagrams.h"

namespace tsp::bench {

Ipv4Fields BenchIpv4()
{
    Ipv4Fields fields;
    fields.protocol = kProtocolTcp;
    fields.identification = 1;
    fields.source = 0x0A000001;       // 10.0.0.1
    fields.destination = 0xC0A80001;  // 192.168.0.1
    return fields;
}

Bytes PatternBytes(std::size_t count, std::uint32_t seed)
{
    Bytes bytes(count);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

} // namespace tsp::bench
