// Entry points of the sibling decoder modules the IPv4 decoder calls.
//
// A GRE decoder module exports DecodeGRE; a PPP decoder module exports
// PPPDecode_Init and PPPDecode_CleanUp. The IPv4 module looks for them at
// run time by these names and tolerates their absence.
#pragma once

#include <cstddef>
#include <cstdint>

class AttributeSink;
struct DecodeTextSink;

// Address pairs of the datagram that carried a GRE payload: each entry holds
// the source address in its upper 32 bits and the destination in its lower
// 32 bits. The IPv4 decoder fills entry 0 and sets count to 1.
struct AddressPairList {
    std::uint64_t entries[5];
    std::int32_t count;
} __attribute__((packed, aligned(4)));

static_assert(sizeof(AddressPairList) == 44);
static_assert(offsetof(AddressPairList, count) == 40);

extern "C" {
typedef std::int32_t (*DecodeGREFn)(const std::uint8_t *payload, std::int32_t payloadLength,
                                    AttributeSink *sink, DecodeTextSink *text,
                                    AddressPairList *addresses, std::int32_t identification);
typedef std::int32_t (*PPPDecodeInitFn)(void);
typedef std::int32_t (*PPPDecodeCleanUpFn)(void);
}

inline constexpr const char *kDecodeGREEntry = "DecodeGRE";
inline constexpr const char *kPPPDecodeInitEntry = "PPPDecode_Init";
inline constexpr const char *kPPPDecodeCleanUpEntry = "PPPDecode_CleanUp";
