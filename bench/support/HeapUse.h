// What a benchmark holds: heap in use as the allocator counts it, and the
// resident set as the kernel does.
#pragma once

#include <cstddef>

namespace tsp::bench {

std::size_t HeapInUse();
std::size_t ResidentBytes();

} // namespace tsp::bench
