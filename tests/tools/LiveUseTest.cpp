// The pieces of live use: when output is flushed frame by frame, and how a
// stop signal or a closed output pipe reaches the frame loop.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "FlushPolicy.h"
#include "StopRequest.h"

namespace {

using tsp::ipdecode::FlushesEachFrame;

// Checks FlushesEachFrame against a pipe and a pseudo-terminal, then drives the stop handling with
// real signals raised in the test process itself. The stop tests install the handlers first, since
// SIGINT and SIGTERM end a process by default. What a stop records outlives the test that raised
// it, so a later test may have to clear it.
TEST(FlushPolicyTest, FlushesForStreamsTerminalsAndOnRequestOnly)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(FlushesEachFrame(false, false, fds[1]));
    EXPECT_TRUE(FlushesEachFrame(true, false, fds[1]));
    EXPECT_TRUE(FlushesEachFrame(false, true, fds[1]));
    EXPECT_TRUE(FlushesEachFrame(false, false, terminal));
    for (const int fd : {fds[0], fds[1], controller, terminal}) {
        close(fd);
    }
}

// The stop handlers over the default dispositions, whatever this program
// was started with: a signal it was started with ignored stays ignored.
void InstallStopHandlersAfresh()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    tsp::ipdecode::InstallStopHandlers();
}

TEST(StopRequestTest, SigintAndSigtermAreRecordedNotFatal)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        InstallStopHandlersAfresh();
        ASSERT_EQ(raise(signal), 0);
        EXPECT_TRUE(tsp::ipdecode::StopRequested());
        EXPECT_EQ(tsp::ipdecode::StopSignal(), signal);
    }
}

// As a shell starts a job in the background: its Ctrl-C is not the job's.
TEST(StopRequestTest, ASignalIgnoredBeforehandStaysIgnored)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction before {};
        ASSERT_EQ(sigaction(signal, &ignore, &before), 0);
        tsp::ipdecode::InstallStopHandlers();
        struct sigaction after {};
        ASSERT_EQ(sigaction(signal, &before, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_IGN) << strsignal(signal);
    }
}

TEST(StopRequestTest, AStopMakesTheWakeDescriptorReadable)
{
    InstallStopHandlersAfresh();
    const int wake = tsp::ipdecode::StopWakeFd();
    ASSERT_GE(wake, 0);
    char drained[64];
    while (read(wake, drained, sizeof drained) > 0) {
    }
    pollfd ready{wake, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(poll(&ready, 1, 0), 1);
}

TEST(StopRequestTest, AStopInterruptsABlockingRead)
{
    InstallStopHandlersAfresh();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pthread_t reader = pthread_self();
    std::thread stopper([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGTERM);
    });
    char byte = 0;
    const ssize_t n = read(fds[0], &byte, 1);  // nothing ever arrives
    const int error = errno;
    stopper.join();
    EXPECT_EQ(n, -1);
    EXPECT_EQ(error, EINTR);
    EXPECT_EQ(tsp::ipdecode::StopSignal(), SIGTERM);
    close(fds[0]);
    close(fds[1]);
}

TEST(StopRequestTest, AClosedOutputPipeIsAFailedWriteNotADeath)
{
    InstallStopHandlersAfresh();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const char line[] = "frame\n";
    EXPECT_EQ(write(fds[1], line, sizeof line - 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

} // namespace
