// ipdecode run by the end-to-end tests as a user runs it: its exit status
// and what it wrote, and the pieces of its output the tests compare.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tsp::test {

struct RunResult {
    bool exited = false;  // false: killed by a signal
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string &path);

// A file of this test program's own in the temporary folder.
std::string TempPath(const std::string &name);

// ipdecode's argument vector, as execv and posix_spawn take it: the
// program, then arguments, then a null pointer.
class IpdecodeArgv {
public:
    explicit IpdecodeArgv(const std::vector<std::string> &arguments);
    char *const *Data() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char *> pointers_;
};

// Starts ipdecode with arguments and the file actions given, and with the
// signals in ignored ignored (as a shell starts a job in the background
// with SIGINT ignored); -1 (and a test failure) when it cannot be started.
pid_t SpawnIpdecode(const std::vector<std::string> &arguments, const posix_spawn_file_actions_t &actions,
                    const std::vector<int> &ignored = {});

// Waits for pid to end, at most for limit: false when it is still running.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit, int &wait);

// As RunIpdecode's stderrFd: standard error goes where standard output
// goes (2>&1), and out holds both.
inline constexpr int kErrorsToOutput = -2;

// Runs ipdecode in the source folder, so that sample paths read as in the
// README, with standard input from stdinPath (relative to that folder).
// stderrFd, when given, becomes the program's standard error instead of a file.
// A run that has not ended after some minutes is killed, and fails the test.
RunResult RunIpdecode(const std::vector<std::string> &arguments, const std::string &stdinPath = "/dev/null",
                      int stderrFd = -1);

// As RunIpdecode, with the standard descriptors in closed (of 0, 1 and 2)
// closed when it starts; what it writes to a closed one reads as "".
RunResult RunIpdecodeWithout(const std::vector<int> &closed, const std::vector<std::string> &arguments);

// The file RunIpdecode sends the program's standard output to.
std::string StandardOutputPath();

std::vector<std::string> Lines(const std::string &text);

// The value of one row of the statistics table, or "" when it is missing.
std::string StatisticsRow(const std::string &text, const std::string &label);

// The two timing rows of the statistics differ from run to run, as do
// their two keys in the JSON statistics: each value becomes "*".
std::string MaskTimings(const std::string &text);

// Whether this program runs under valgrind, where each run of ipdecode
// takes a second or more.
bool UnderMemcheck();

} // namespace tsp::test
