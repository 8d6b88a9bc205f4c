#include "CompareInputs.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "Pcap.h"
#include "Traffic.h"

namespace bench {
namespace {
std::string capturePath;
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
    static const Capture capture = [] {
        if (capturePath.empty()) {
            throw std::runtime_error("no capture named (--capture=FILE)");
        }
        return ReadCapture(capturePath);
    }();
    static const std::vector<std::span<const std::uint8_t>> datagrams = [] {
        std::vector<std::span<const std::uint8_t>> out;
        for (const auto &frame : capture.frames) {
            const std::span<const std::uint8_t> ip = Ipv4Of(frame);
            if (!ip.empty() && !IsFragment(ip)) {
                out.push_back(ip);
            }
        }
        return out;
    }();
    return datagrams;
}

std::span<const std::span<const std::uint8_t>> HotDatagrams()
{
    const auto &all = CaptureDatagrams();
    return std::span(all).first(all.size() < kHotDatagrams ? all.size() : kHotDatagrams);
}

const std::vector<std::vector<Bytes>> &ReassemblyInputs(std::size_t fragments)
{
    static const auto two = FragmentedDatagrams(64, 2);
    static const auto fortyFive = FragmentedDatagrams(64, 45);
    return fragments == 2 ? two : fortyFive;
}

} // namespace bench
