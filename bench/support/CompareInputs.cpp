#include "CompareInputs.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "BigEndianReader.h"
#include "CaptureInMemory.h"
#include "LinkLayer.h"
#include "Traffic.h"

namespace tsp::bench {
namespace {

std::string capturePath;

// True when the datagram's header says it is a fragment.
bool IsFragment(std::span<const std::uint8_t> datagram)
{
    const BigEndianReader header(datagram.data(), datagram.size());
    return (header.U16(6) & 0x3FFF) != 0;
}

} // namespace

void ReadCompareFlags(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--capture=", 10) == 0) {
            capturePath = argv[i] + 10;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

const std::vector<std::span<const std::uint8_t>> &CaptureDatagrams()
{
    static const tsp::capture::CaptureInMemory capture = [] {
        if (capturePath.empty()) {
            throw std::runtime_error("no capture named (--capture=FILE)");
        }
        tsp::capture::CaptureInMemory read = tsp::capture::ReadCaptureFile(capturePath);
        if (!read.error.empty()) {
            throw std::runtime_error(read.error);
        }
        return read;
    }();
    static const std::vector<std::span<const std::uint8_t>> datagrams = [] {
        std::vector<std::span<const std::uint8_t>> out;
        for (const tsp::capture::StoredFrame &frame : capture.frames) {
            const tsp::capture::Ipv4Location at =
                tsp::capture::LocateIpv4(capture.linkType, frame.bytes.data(), frame.bytes.size());
            if (at.cause != tsp::capture::SkipCause::None) {
                continue;
            }
            const std::span<const std::uint8_t> ip = frame.bytes.subspan(at.offset);
            if (!IsFragment(ip)) {
                out.push_back(ip);
            }
        }
        return out;
    }();
    return datagrams;
}

HotDatagrams::HotDatagrams()
{
    const auto &all = CaptureDatagrams();
    for (std::size_t i = 0; i < all.size() && i < kCount; ++i) {
        copies_.emplace_back(all[i].begin(), all[i].end());
    }
    for (const Bytes &copy : copies_) {
        views_.emplace_back(copy);
    }
}

void HotDatagrams::NextRound()
{
    for (Bytes &ip : copies_) {
        NextIdentification(ip);
        // A checksum field of 0 (not computed) stays 0.
        if (ip[10] != 0 || ip[11] != 0) {
            RewriteHeaderChecksum(ip);
        }
    }
}

const std::vector<std::vector<Bytes>> &ReassemblyInputs(std::size_t fragments)
{
    static const auto two = FragmentedDatagrams(64, 2);
    static const auto fortyFive = FragmentedDatagrams(64, 45);
    return fragments == 2 ? two : fortyFive;
}

} // namespace tsp::bench
