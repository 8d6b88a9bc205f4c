/*
 * Reads memory use from glibc's allocator counters and from Linux's /proc.
 */
#include "HeapUse.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace tsp::bench {

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped outside the arenas and counted only in hblkhd, so both are added.
    return info.uordblks + info.hblkhd;
}

std::size_t ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        // The second field counts pages; failure yields 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace tsp::bench
