#include "StopRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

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

void CatchStop(int signal)
{
    struct sigaction action {};
    action.sa_handler = RecordStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

} // namespace

void InstallStopHandlers()
{
    if (wakePipe[0] < 0) {
        OpenWakePipe();
    }
    // A signal ignored when the run started stays ignored: a shell starts
    // a job in the background with SIGINT ignored, so that a Ctrl-C meant
    // for the one in the foreground leaves it running.
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 ||
            ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN)) {
            continue;
        }
        CatchStop(signal);
    }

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
    // The parent stops its workers with SIGTERM, whether or not it was
    // ignored when the parent started.
    CatchStop(SIGTERM);
}

} // namespace tsp::ipdecode
