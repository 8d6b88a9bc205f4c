// The module as the benchmarks drive it: loaded through its two exports,
// exactly as a host does, by the local host's decoder driver over the
// discarding attribute sink, so that what a benchmark measures is the
// module's own work.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "DecoderDriver.h"
#include "DiscardingAttributeSink.h"

namespace tsp::bench {

using Driver = tsl::local::DecoderDriver;

// Path of the module built beside the benchmarks, or of the one
// TSP_BENCH_MODULE names.
std::string ModulePath();

// Loads the module and initialises one decoder over the discarding sink;
// throws std::runtime_error naming what failed.
std::unique_ptr<Driver> LoadDriver(const std::string &path = ModulePath());

// One live decode of a whole datagram (its header at offset 0), as a host
// decodes each message; the module's status.
inline HRESULT Decode(Driver &driver, std::int32_t number, std::span<const std::uint8_t> datagram, bool text,
                      std::int64_t stamp, bool summaryOnly = false)
{
    tsl::local::PassSettings settings;
    settings.text = text;
    settings.summaryOnly = summaryOnly;
    settings.stamp = stamp;
    return driver.Decode(number, datagram, 0, settings).status;
}

} // namespace tsp::bench
