// Writing a whole buffer to a file descriptor: write() may take less than
// asked (pipes, terminals) or be interrupted by a signal before it takes
// anything.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tsp::ipdecode {

// 0 once every byte is written, else the errno of the write that failed.
inline int WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace tsp::ipdecode
