// Writes the benchmark capture: the seeded million-packet mix as an
// Ethernet pcap.
//
//   tsp_bench_generate OUTPUT.pcap [--packets N] [--seed S] [--flows F] [--small-frames]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "CaptureWriter.h"
#include "LinkLayer.h"
#include "Traffic.h"

namespace {

// Every generated frame is at most an Ethernet header and a 1500-byte datagram.
constexpr int kSnapLength = 65535;

int Usage()
{
    std::fprintf(stderr, "usage: tsp_bench_generate OUTPUT.pcap [--packets N] [--seed S] [--flows F] [--small-frames]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    tsp::bench::MixOptions opts;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--packets") == 0 && hasValue) {
            opts.packets = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
            opts.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--flows") == 0 && hasValue) {
            opts.flows = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--small-frames") == 0) {
            opts.smallFrames = true;
        } else if (argv[i][0] != '-' && output.empty()) {
            output = argv[i];
        } else {
            return Usage();
        }
    }
    if (output.empty()) {
        return Usage();
    }
    try {
        // Written under a temporary name first, so that an interrupted run
        // never leaves a short capture that looks finished.
        const std::string partial = output + ".partial";
        tsp::capture::CaptureWriter writer;
        if (!writer.Open(partial, tsp::capture::kLinkEthernet, kSnapLength)) {
            throw std::runtime_error(writer.Error());
        }
        const tsp::bench::MixSummary s = tsp::bench::GenerateMix(opts, [&](std::uint64_t us, std::span<const std::uint8_t> frame) {
            writer.Write(static_cast<std::int64_t>(us), frame);
        });
        if (!writer.Close()) {
            throw std::runtime_error(writer.Error());
        }
        if (std::rename(partial.c_str(), output.c_str()) != 0) {
            throw std::runtime_error("cannot rename " + partial);
        }
        std::printf("%s: %zu packets (%zu unfragmented, %zu fragments of %zu fragmented datagrams, "
                    "%zu duplicate packets, %zu datagrams sent twice), %zu bytes of frames, seed %llu\n",
                    output.c_str(), s.packets, s.unfragmented, s.fragments, s.fragmentedDatagrams, s.duplicates,
                    s.repeatedDatagrams, s.bytes, static_cast<unsigned long long>(opts.seed));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tsp_bench_generate: %s\n", e.what());
        return 1;
    }
    return 0;
}
