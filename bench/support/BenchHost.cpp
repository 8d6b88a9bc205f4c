/*
 * Hands out the module's path and a driver built from it, checking Ok straight after construction
 * so that a failed driver becomes an exception, not a return value.
 */
#include "BenchHost.h"

#include <stdexcept>

namespace tsp::bench {

std::string ModulePath() { return TSP_MODULE_PATH; }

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
