#include "SharedDecoder.h"

namespace bench {
namespace {
std::string currentState;
std::int32_t messageNumber = 0;
} // namespace

LoadedDecoder &SharedDecoder()
{
    static LoadedDecoder decoder;
    return decoder;
}

void EnsureTableState(const std::string &name, const std::function<void(ITslProtocolDecoder &)> &fill)
{
    if (name == currentState) {
        return;
    }
    SharedDecoder().Reset();
    currentState.clear();
    fill(*SharedDecoder());
    currentState = name;
}

std::int32_t NextMessageNumber()
{
    if (++messageNumber < 0) {
        messageNumber = 1;
    }
    return messageNumber;
}

} // namespace bench
