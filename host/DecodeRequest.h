// DecodeRequest: the per-call request record. The decoder reads version,
// direction, flags and context, and writes the payload lengths, addresses,
// identification and the final direction of a delivered datagram.
//
// Documented layout (32-bit): 0 version, 4 direction, 8 payloadLength,
// 12 declaredPayloadLength, 20 flags, 24 context, 28 sourceAddress,
// 36 destinationAddress, 44 identification; 16, 32 and 40 unused.
// On a 64-bit build context takes 8 bytes (24..31) and every later field
// moves by 4: sourceAddress 32, destinationAddress 40, identification 48,
// size 56.
#pragma once

#include <cstddef>
#include <cstdint>

class DecodeContext;

struct DecodeRequest {
    static constexpr std::int32_t kVersion = 1;

    static constexpr std::int32_t kDirectionDownlink = 1;
    static constexpr std::int32_t kDirectionUplink = 2;
    // What a full decode writes for any direction other than 1 or 2.
    static constexpr std::int32_t kDirectionNone = 3;

    // flags bit 0: take the header summary path instead of the full decode.
    static constexpr std::uint32_t kFlagSummaryOnly = 1u << 0;
    // flags bit 1: cleared by every decode.
    static constexpr std::uint32_t kFlagClearedByDecode = 1u << 1;

    std::int32_t version = kVersion;
    std::int32_t direction = 0;
    std::int32_t payloadLength = 0;          // out
    std::int32_t declaredPayloadLength = 0;  // out, 16 bits used
    std::int32_t reserved16 = 0;
    std::uint32_t flags = 0;
    DecodeContext *context = nullptr;
    std::uint32_t sourceAddress = 0;         // out
    std::int32_t reserved32 = 0;
    std::uint32_t destinationAddress = 0;    // out
    std::int32_t reserved40 = 0;
    std::uint32_t identification = 0;        // out, 16 bits used

    bool summaryOnly() const { return (flags & kFlagSummaryOnly) != 0; }
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(DecodeRequest, flags) == 20);
static_assert(offsetof(DecodeRequest, context) == 24);
static_assert(offsetof(DecodeRequest, sourceAddress) == 28);
static_assert(offsetof(DecodeRequest, destinationAddress) == 36);
static_assert(offsetof(DecodeRequest, identification) == 44);
#else
static_assert(offsetof(DecodeRequest, version) == 0);
static_assert(offsetof(DecodeRequest, direction) == 4);
static_assert(offsetof(DecodeRequest, payloadLength) == 8);
static_assert(offsetof(DecodeRequest, declaredPayloadLength) == 12);
static_assert(offsetof(DecodeRequest, flags) == 20);
static_assert(offsetof(DecodeRequest, context) == 24);
static_assert(offsetof(DecodeRequest, sourceAddress) == 32);
static_assert(offsetof(DecodeRequest, destinationAddress) == 40);
static_assert(offsetof(DecodeRequest, identification) == 48);
static_assert(sizeof(DecodeRequest) == 56);
#endif
