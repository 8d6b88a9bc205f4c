#include "ModulePath.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tsp::ipdecode {

namespace {

std::string FolderOf(const std::string &file)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The folder of the running program, or empty. Without /proc, the path
// the program was started by is resolved (links followed) against the
// working folder of the start, which is the one it was started from.
std::string ExecutableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        return FolderOf(std::string(path, static_cast<std::size_t>(length)));
    }
    const auto *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (started == nullptr || started[0] == '\0') {
        return {};
    }
    char *resolved = realpath(started, nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string file(resolved);
    std::free(resolved);
    return file.front() == '/' ? FolderOf(file) : std::string();
}

// Taken before main runs, before anything could change the working folder.
const std::string executableFolder = ExecutableFolder();

} // namespace

std::string DefaultModulePath()
{
    return executableFolder.empty() ? std::string() : executableFolder + "/../" TSP_INSTALL_MODULE;
}

std::string ModuleToLoad(const std::string &moduleOption)
{
    if (moduleOption.empty()) {
        return DefaultModulePath();
    }
    return moduleOption.find('/') == std::string::npos ? "./" + moduleOption : moduleOption;
}

} // namespace tsp::ipdecode
