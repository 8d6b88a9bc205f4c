#include "StopRequest.h"

#include <csignal>

namespace tsp::ipdecode {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void RecordStop(int signal)
{
    stopSignal = signal;
}

} // namespace

void InstallStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = RecordStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool StopRequested()
{
    return stopSignal != 0;
}

int StopSignal()
{
    return stopSignal;
}

} // namespace tsp::ipdecode
