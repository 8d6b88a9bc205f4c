// The fragment step of the IPv4 decode: files a fragment in the fragment
// table and, when it completes its datagram, hands the whole datagram on in
// place of the message's contents.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class AttributeSink;
class MessageBuffer;
struct DecodeTextSink;

// Scratch space of the fragment step: the rebuilt message (prefix, then
// payload) and the payload as hex text. It is fixed in size so that
// rebuilding allocates nothing, and too large for the stack of a host's
// worker thread.
struct ReassemblyWorkingBuffer {
    // The rebuilt message never exceeds 65535 bytes; the last byte is spare.
    static constexpr std::uint32_t kMaxMessage = 65535;
    // Capacity handed to the hex writer, terminator included.
    static constexpr std::int32_t kHexTextCapacity = 131070;

    std::uint8_t message[65536];
    char hexText[131072];
};
static_assert(sizeof(ReassemblyWorkingBuffer) == 196608);

// The working buffer of one decoder object, made on its first fragment and
// kept until the object is terminated or released. The host runs no two
// decodes at once, and the payload handed on after the fragment step points
// into the buffer, which must therefore outlast the decode call.
class ReassemblyWorkspace {
public:
    ReassemblyWorkspace() = default;
    ReassemblyWorkspace(const ReassemblyWorkspace &) = delete;
    ReassemblyWorkspace &operator=(const ReassemblyWorkspace &) = delete;

    // Every byte used is written before it is read, so it is not zeroed.
    ReassemblyWorkingBuffer &Buffer()
    {
        if (!buffer_) {
            buffer_ = std::make_unique_for_overwrite<ReassemblyWorkingBuffer>();
        }
        return *buffer_;
    }
    // The message numbers of the datagram being delivered; cleared, not
    // freed, between datagrams.
    std::vector<std::int32_t> &MessageNumbers() { return messageNumbers_; }
    void Release()
    {
        buffer_.reset();
        messageNumbers_ = {};
    }
    bool Holds() const { return buffer_ != nullptr; }

private:
    std::unique_ptr<ReassemblyWorkingBuffer> buffer_;
    std::vector<std::int32_t> messageNumbers_;
};

// What the IPv4 decode knows of a fragment.
struct FragmentFields {
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint16_t identification = 0;
    bool moreFragments = false;
    std::uint32_t offsetBytes = 0;           // where the payload goes in the datagram
    std::uint32_t headerOffset = 0;          // where the header starts in the message
    std::uint32_t headerLength = 0;
    const std::uint8_t *payload = nullptr;
    std::int32_t payloadLength = 0;          // bytes present in the message
    std::uint16_t declaredPayloadLength = 0; // total length minus header length
    // The fragment table's lookup hash of the datagram's key
    // (PrefetchFragmentDatagram).
    std::uint64_t datagramHash = 0;
};

// Whether the decode goes on to report a payload, and which.
struct FragmentDelivery {
    bool deliver = false;
    const std::uint8_t *payload = nullptr;
    std::int32_t payloadLength = 0;
    std::uint16_t declaredPayloadLength = 0;
};

// Starts loading the first bytes of a fragment's payload, which the
// fragment step copies once the header is checked and reported, so that
// their misses overlap that work. A large payload's later lines are left
// to the copy's own streaming. One prefetch per two cache lines keeps up
// with one per line, with half the prefetches (tsp_bench_reassembly).
[[gnu::always_inline]] inline void PrefetchFragmentPayload(const std::uint8_t *payload, std::uint32_t length)
{
    constexpr std::uint32_t kStride = 128;
    constexpr std::uint32_t kMostAhead = 2048;
    const std::uint32_t end = length < kMostAhead ? length : kMostAhead;
    for (std::uint32_t at = 0; at < end; at += kStride) {
        __builtin_prefetch(payload + at);
    }
}

// Live pass: the fragment joins its datagram; a fragment that completes
// one delivers the rebuilt payload, reports the reassembly attributes and
// replaces the message by its prefix plus that payload. Any other fragment
// delivers nothing and sets nextProtocol to 0.
// Re-decode pass: the tables are left alone; the datagram stored as hex
// text in the live pass, if any, is rebuilt and delivered the same way.
// Whatever throws (memory that runs out, here or in the host's sink) leaves
// the tables as they were before the call.
FragmentDelivery HandleFragment(MessageBuffer &message, AttributeSink &sink, DecodeTextSink &text,
                                const FragmentFields &fragment, ReassemblyWorkspace &workspace,
                                std::int32_t &nextProtocol);
