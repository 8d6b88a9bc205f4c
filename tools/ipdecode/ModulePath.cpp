/*
 * Follows the link /proc/self/exe, so the path depends on where the program lies and not on the
 * current directory, unless the link cannot be read.
 */
#include "ModulePath.h"

#include <unistd.h>

#include <climits>

namespace tsp::ipdecode {

std::string DefaultModulePath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "../lib/Tsp_RFC_791_IP.so";
    }
    // readlink writes no terminating zero, so its length bounds the string.
    std::string executable(path, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : executable.substr(0, slash);
    return folder + "/../lib/Tsp_RFC_791_IP.so";
}

} // namespace tsp::ipdecode
