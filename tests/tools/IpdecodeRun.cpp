#include "IpdecodeRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

extern char **environ;

namespace tsp::test {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Test programs run in parallel, one per test: the process id keeps their
// files apart.
std::string TempPath(const std::string &name)
{
    return ::testing::TempDir() + "ipdecode-e2e-" + std::to_string(getpid()) + "-" + name;
}

IpdecodeArgv::IpdecodeArgv(const std::vector<std::string> &arguments) : strings_{TSP_IPDECODE}
{
    strings_.insert(strings_.end(), arguments.begin(), arguments.end());
    for (std::string &a : strings_) {
        pointers_.push_back(a.data());
    }
    pointers_.push_back(nullptr);
}

pid_t SpawnIpdecode(const std::vector<std::string> &arguments, const posix_spawn_file_actions_t &actions,
                    const std::vector<int> &ignored)
{
    IpdecodeArgv argv(arguments);
    // An ignored signal stays ignored through the exec: ignored here for
    // the moment of the spawn, it is ignored there from the start. The
    // stop signals not asked to be are the default there, whatever this
    // program was started with.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    std::vector<struct sigaction> before(ignored.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < ignored.size(); ++i) {
        sigaction(ignored[i], &ignore, &before[i]);
        sigdelset(&defaults, ignored[i]);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TSP_IPDECODE, &actions, &attributes, argv.Data(), environ);
    for (std::size_t i = 0; i < ignored.size(); ++i) {
        sigaction(ignored[i], &before[i], nullptr);
    }
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << TSP_IPDECODE;
        return -1;
    }
    return pid;
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds limit, int &wait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Most runs end within milliseconds: the first looks come soon.
    std::chrono::milliseconds pause(1);
    while (waitpid(pid, &wait, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

std::string StandardOutputPath() { return TempPath("stdout"); }

namespace {

RunResult Run(const std::vector<std::string> &arguments, const std::string &stdinPath, int stderrFd,
              const std::vector<int> &closed)
{
    const std::string outPath = StandardOutputPath();
    const std::string errPath = TempPath("stderr");
    const auto isClosed = [&closed](int fd) { return std::find(closed.begin(), closed.end(), fd) != closed.end(); };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, TSP_SOURCE_DIR);
    for (const int fd : closed) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (!isClosed(0)) {
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    }
    // The files are emptied whether or not the program writes them.
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    if (!isClosed(1)) {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (stderrFd == kErrorsToOutput && !isClosed(1) && !isClosed(2)) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (!isClosed(2) && stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    } else if (!isClosed(2)) {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    RunResult result;
    const pid_t pid = SpawnIpdecode(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        return result;
    }
    int wait = 0;
    const std::chrono::minutes limit(UnderMemcheck() ? 20 : 2);
    if (!EndsWithin(pid, limit, wait)) {
        ADD_FAILURE() << "ipdecode still running after " << limit.count() << " minutes, killed";
        kill(pid, SIGKILL);
        waitpid(pid, &wait, 0);
    }
    result.exited = WIFEXITED(wait);
    result.status = result.exited ? WEXITSTATUS(wait) : -1;
    result.out = ReadFile(outPath);
    result.err = stderrFd >= 0 || stderrFd == kErrorsToOutput ? std::string() : ReadFile(errPath);
    return result;
}

} // namespace

RunResult RunIpdecode(const std::vector<std::string> &arguments, const std::string &stdinPath, int stderrFd)
{
    return Run(arguments, stdinPath, stderrFd, {});
}

RunResult RunIpdecodeWithout(const std::vector<int> &closed, const std::vector<std::string> &arguments)
{
    return Run(arguments, "/dev/null", -1, closed);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string StatisticsRow(const std::string &text, const std::string &label)
{
    for (const std::string &line : Lines(text)) {
        if (line.rfind(label + "  ", 0) == 0) {
            return line.substr(line.find_last_of(' ') + 1);
        }
    }
    return "";
}

std::string MaskTimings(const std::string &text)
{
    std::string masked;
    for (const std::string &line : Lines(text)) {
        std::string shown = line;
        for (const std::string label : {"elapsed", "frames per second"}) {
            // The padding varies with the width of the value, so both go.
            if (line.rfind(label + " ", 0) == 0) {
                shown = label + " *";
            }
        }
        for (const std::string key : {"\"elapsed_seconds\":", "\"frames_per_second\":"}) {
            const std::size_t at = shown.find(key);
            if (at != std::string::npos) {
                const std::size_t value = at + key.size();
                const std::size_t end = std::min(shown.find_first_of(",}", value), shown.size());
                // Rebuilt from its pieces: GCC 12 at -O3 takes replace() in
                // place for overlapping copies (-Wrestrict).
                std::string starred = shown.substr(0, value);
                starred += '*';
                starred.append(shown, end);
                shown = std::move(starred);
            }
        }
        masked += shown + '\n';
    }
    return masked;
}

bool UnderMemcheck()
{
#if __has_include(<valgrind/valgrind.h>)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

} // namespace tsp::test
