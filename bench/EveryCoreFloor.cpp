// The every-core floor of `ipdecode -j 0`: every usable CPU (as -j 0
// counts them) reads its share of the capture's 64-byte lines once, from
// one mapping of the whole file placed on a 2 MiB boundary as -j places
// its own, and does nothing else. bench/scale-out times it beside -j 0.
//
//   tsp_bench_every_core FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "CpuCount.h"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLine = 64;

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// The file mapped read-only on a 2 MiB boundary, so that a folio of the
// page cache that large maps as one huge page; nullptr when it cannot be.
const std::uint8_t *MapAligned(int fd, std::size_t size)
{
    void *reserved = mmap(nullptr, size + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        return nullptr;
    }
    auto *aligned = reinterpret_cast<std::uint8_t *>(RoundUp(reinterpret_cast<std::uintptr_t>(reserved), kHugePage));
    void *file = mmap(aligned, size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
    return file == MAP_FAILED ? nullptr : static_cast<const std::uint8_t *>(file);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsp_bench_every_core FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat file {};
    if (fd < 0 || fstat(fd, &file) != 0 || file.st_size <= 0) {
        std::fprintf(stderr, "tsp_bench_every_core: cannot read %s: %s\n", argv[1],
                     fd < 0 ? std::strerror(errno) : "empty or not a file");
        return 1;
    }
    const auto size = static_cast<std::size_t>(file.st_size);
    const std::uint8_t *bytes = MapAligned(fd, size);
    if (bytes == nullptr) {
        std::fprintf(stderr, "tsp_bench_every_core: cannot map %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // Each CPU a stretch of whole huge pages, so that no two fault the same one.
    const unsigned cpus = tsp::ipdecode::UsableCpus();
    const std::size_t stretch = RoundUp((size + cpus - 1) / cpus, kHugePage);
    std::vector<std::uint64_t> sums(cpus, 0);
    std::vector<std::thread> readers;
    for (unsigned cpu = 0; cpu < cpus; ++cpu) {
        readers.emplace_back([&, cpu] {
            const std::size_t begin = std::min(size, stretch * cpu);
            const std::size_t end = std::min(size, begin + stretch);
            std::uint64_t sum = 0;
            for (std::size_t at = begin; at < end; at += kLine) {
                sum += static_cast<const volatile std::uint8_t *>(bytes)[at];
            }
            sums[cpu] = sum;
        });
    }
    std::uint64_t total = 0;
    for (unsigned cpu = 0; cpu < cpus; ++cpu) {
        readers[cpu].join();
        total += sums[cpu];
    }
    std::printf("%u CPUs read %zu bytes, a line each %zu bytes (sum %llu)\n", cpus, size, kLine,
                static_cast<unsigned long long>(total));
    return 0;
}
