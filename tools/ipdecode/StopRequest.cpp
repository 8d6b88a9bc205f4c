#include "StopRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tsp::ipdecode {

namespace {

volatile std::sig_atomic_t stopSignal = 0;
int wakePipe[2] = {-1, -1};

void Wake()
{
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        // Non-blocking: a full pipe is readable already.
        [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    }
}

void RecordStop(int signal)
{
    const int savedErrno = errno;
    stopSignal = signal;
    Wake();
    errno = savedErrno;
}

void OpenWakePipe()
{
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    }
}

} // namespace

void InstallStopHandlers()
{
    if (wakePipe[0] < 0) {
        OpenWakePipe();
    }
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

int StopWakeFd()
{
    return wakePipe[0];
}

void WakeWaitingReads()
{
    Wake();
}

void RenewStopWakeAfterFork()
{
    for (int &fd : wakePipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    OpenWakePipe();
}

} // namespace tsp::ipdecode
