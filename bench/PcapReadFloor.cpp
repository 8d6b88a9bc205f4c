// The read floor of ipdecode: a plain libpcap loop over a capture that
// reads every frame and does nothing else. bench/compare times it beside
// `ipdecode -q --stats` over the same file.
//
//   tsp_bench_pcap_read FILE
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsp_bench_pcap_read FILE\n");
        return 2;
    }
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t *capture = pcap_open_offline(argv[1], error);
    if (capture == nullptr) {
        std::fprintf(stderr, "tsp_bench_pcap_read: %s\n", error);
        return 1;
    }
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(capture, &header, &data)) == 1) {
        ++frames;
        bytes += header->caplen;
    }
    const bool failed = status == PCAP_ERROR;
    if (failed) {
        std::fprintf(stderr, "tsp_bench_pcap_read: %s: %s\n", argv[1], pcap_geterr(capture));
    }
    pcap_close(capture);
    std::printf("%llu frames, %llu bytes\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(bytes));
    return failed ? 1 : 0;
}
