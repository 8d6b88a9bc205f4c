// A minimal protocol-analysis host: loads the IPv4 decoder module, decodes
// the IPv4 packets of a pcap capture of Ethernet frames, one message per
// packet, and prints every attribute the module reports.
//
//   minimal-host CAPTURE.pcap [MODULE.so]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "LocalHost.h"
#include "ModuleLoader.h"

namespace {
std::uint32_t Read32(const std::uint8_t *p, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | p[bigEndian ? i : 3 - i];
    }
    return value;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: minimal-host CAPTURE.pcap [MODULE.so]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> pcap{std::istreambuf_iterator<char>(file), {}};
    // A pcap file header (24 bytes, microsecond magic in either byte order)
    // of link type 1, Ethernet.
    const bool bigEndian = pcap.size() >= 24 && pcap[0] == 0xA1;
    if (pcap.size() < 24 || Read32(pcap.data(), bigEndian) != 0xA1B2C3D4 ||
        Read32(&pcap[20], bigEndian) != 1) {
        std::fprintf(stderr, "minimal-host: %s is not a pcap capture of Ethernet frames\n", argv[1]);
        return 1;
    }

    tsl::local::ModuleLoader module;
    ITslProtocolDecoder *decoder = nullptr;
    if (!module.Open(argc == 3 ? argv[2] : DEFAULT_MODULE)) {
        std::fprintf(stderr, "minimal-host: %s\n", module.Error().c_str());
        return 1;
    }
    if (module.GetDecoder(&decoder) != S_OK) {
        std::fprintf(stderr, "minimal-host: the module gave no decoder\n");
        return 1;
    }
    tsl::local::LocalResolver names; // numbers the attribute names the module asks for
    decoder->Initialize(&names);

    tsl::local::LocalDecodeSession session; // sink, decode text, request, next-protocol sink
    tsl::local::LocalMessage message;
    std::int32_t frame = 0;
    for (std::size_t at = 24; at + 16 <= pcap.size();) {
        const std::uint32_t seconds = Read32(&pcap[at], bigEndian);
        const std::uint32_t micros = Read32(&pcap[at + 4], bigEndian);
        const std::uint32_t length = Read32(&pcap[at + 8], bigEndian);
        const std::uint8_t *bytes = pcap.data() + at + 16;
        at += 16 + std::size_t{length};
        ++frame;
        if (at > pcap.size() || length < 15 || bytes[12] != 0x08 || bytes[13] != 0x00) {
            continue; // cut off, or not IPv4 behind its Ethernet header
        }
        // One message per packet, its offset at the IPv4 header; the stamp
        // in milliseconds sets the duplicate window to 100 ms.
        message.Reset(frame, {bytes, length}, 14);
        session.BeginMessage(false, std::int64_t{seconds} * 1000 + micros / 1000);
        const HRESULT status = decoder->Decode(&message, &session.sink, &session.request, &session.next);
        // A fragment that completes its datagram replaces the message with
        // the whole datagram behind the frame's headers.
        std::printf("frame %d: status 0x%08X, offset %u of %u bytes%s, next protocol %d\n", frame,
                    static_cast<unsigned>(status), message.GetOffset(), message.GetLength(),
                    message.Replaced() ? " (reassembled)" : "", session.next.protocol);
        for (const tsl::local::AttributeRecord &record : session.sink.Records()) {
            const std::string_view name = names.NameOf(record.id);
            std::printf("  %.*s[%d] %s", static_cast<int>(name.size()), name.data(), record.instance,
                        tsl::local::AttributeTypeName(record.type));
            if (record.type == tsl::local::AttributeType::Text) {
                const std::string_view text = session.sink.TextOf(record);
                std::printf(" %zu characters: %.*s...", text.size(),
                            static_cast<int>(std::min<std::size_t>(text.size(), 32)), text.data());
            } else if (record.type != tsl::local::AttributeType::Absent) {
                std::printf(" %lld", static_cast<long long>(record.value));
            }
            std::printf("\n");
        }
    }
    decoder->Terminate();
    decoder->Release();
    return 0;
}
