#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tsp::ipdecode {

namespace {

bool closedAtStart[3] = {false, false, false};

} // namespace

void ReserveStandardStreams()
{
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        closedAtStart[fd] = true;
        // The lowest free descriptor, which is fd: those below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool StartedWithout(int fd)
{
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}

} // namespace tsp::ipdecode
