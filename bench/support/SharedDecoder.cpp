/*
 * Keeps one lazily loaded decoder, the name of its current table state and a running message
 * number for the whole program.
 */
#include "SharedDecoder.h"

namespace tsp::bench {
namespace {
std::string currentState;
std::int32_t messageNumber = 0;
} // namespace

Driver &SharedDecoder()
{
    static const std::unique_ptr<Driver> driver = LoadDriver();
    return *driver;
}

void EnsureTableState(const std::string &name, const std::function<void(Driver &)> &fill)
{
    if (name == currentState) {
        return;
    }
    SharedDecoder().Reinitialize();
    // The name is cleared before filling, so if fill throws, a later call starts over.
    currentState.clear();
    fill(SharedDecoder());
    currentState = name;
}

std::int32_t NextMessageNumber()
{
    if (++messageNumber < 0) {
        messageNumber = 1;
    }
    return messageNumber;
}

} // namespace tsp::bench
