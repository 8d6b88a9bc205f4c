#include "BenchHost.h"

#include <cstdlib>
#include <stdexcept>

namespace tsp::bench {

std::string ModulePath()
{
    // Another build's module in the same benchmark program, for timing two
    // builds side by side over the same inputs.
    const char *other = std::getenv("TSP_BENCH_MODULE");
    return other != nullptr && *other != '\0' ? other : TSP_MODULE_PATH;
}

std::unique_ptr<Driver> LoadDriver(const std::string &path)
{
    // Stores nothing, so one serves every driver.
    static tsl::local::DiscardingAttributeSink discard;
    tsl::local::DriverSetup setup;
    setup.attributes = &discard;
    auto driver = std::make_unique<Driver>(path, setup);
    if (!driver->Ok()) {
        throw std::runtime_error(driver->Error());
    }
    return driver;
}

} // namespace tsp::bench
