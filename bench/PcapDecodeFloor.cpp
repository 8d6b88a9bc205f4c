// The decode floor of `ipdecode -q --stats`: ipdecode's own capture reader
// (a plain pcap file read in place from a mapping), the link layer, and the
// module's live decode of every IPv4 frame over the discarding sink, with
// the millisecond message stamps ipdecode gives by default. What ipdecode
// does beyond this loop (its sink's digest, the statistics, its own
// analysis, the checks of its per-frame loop) is the difference
// bench/compare shows between the two.
//
//   tsp_bench_pcap_decode FILE
#include <cstdint>
#include <cstdio>
#include <exception>

#include "BenchHost.h"
#include "CaptureReader.h"
#include "LinkLayer.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsp_bench_pcap_decode FILE\n");
        return 2;
    }
    tsp::capture::CaptureReader reader;
    if (!reader.Open(argv[1])) {
        std::fprintf(stderr, "tsp_bench_pcap_decode: %s\n", reader.Error().c_str());
        return 1;
    }
    std::unique_ptr<tsp::bench::Driver> driver;
    try {
        driver = tsp::bench::LoadDriver();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "tsp_bench_pcap_decode: %s\n", failure.what());
        return 1;
    }
    std::uint64_t frames = 0;
    std::uint64_t accepted = 0;
    tsp::capture::CapturedFrame frame;
    tsp::capture::CaptureReader::ReadOutcome read;
    while ((read = reader.Next(frame)) == tsp::capture::CaptureReader::ReadOutcome::Frame) {
        ++frames;
        const tsp::capture::Ipv4Location location =
            tsp::capture::LocateIpv4(reader.LinkType(), frame.data, frame.capturedLength);
        if (location.cause != tsp::capture::SkipCause::None) {
            continue;
        }
        const tsl::local::PassSettings settings{.stamp = frame.timeMicros / 1000};
        accepted += driver->Decode(static_cast<std::int32_t>(frame.number), frame.Bytes(), location.offset, settings)
                            .status == S_OK
                        ? 1
                        : 0;
    }
    if (read == tsp::capture::CaptureReader::ReadOutcome::Failed) {
        std::fprintf(stderr, "tsp_bench_pcap_decode: %s\n", reader.Error().c_str());
        return 1;
    }
    std::printf("%llu frames, %llu IPv4 messages accepted\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(accepted));
    return 0;
}
