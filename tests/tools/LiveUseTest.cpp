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

TEST(StopRequestTest, SigintAndSigtermAreRecordedNotFatal)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        tsp::ipdecode::InstallStopHandlers();
        ASSERT_EQ(raise(signal), 0);
        EXPECT_TRUE(tsp::ipdecode::StopRequested());
        EXPECT_EQ(tsp::ipdecode::StopSignal(), signal);
    }
}

TEST(StopRequestTest, AStopMakesTheWakeDescriptorReadable)
{
    tsp::ipdecode::InstallStopHandlers();
    const int wake = tsp::ipdecode::StopWakeFd();
    ASSERT_GE(wake, 0);
    char drained[64];
    // Wake bytes left by earlier stops would make the first poll return 1. An empty descriptor
    // must not block here, or the loop never ends.
    while (read(wake, drained, sizeof drained) > 0) {
    }
    pollfd ready{wake, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(poll(&ready, 1, 0), 1);
}

TEST(StopRequestTest, AStopInterruptsABlockingRead)
{
    tsp::ipdecode::InstallStopHandlers();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pthread_t reader = pthread_self();
    // Aimed at the reading thread: a signal to the whole process could be taken by another thread
    // and leave the read blocked.
    std::thread stopper([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGTERM);
    });
    char byte = 0;
    const ssize_t n = read(fds[0], &byte, 1);  // nothing ever arrives
    // Saved before join, which may change errno.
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
    tsp::ipdecode::InstallStopHandlers();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without a reader the write raises SIGPIPE, whose default action would end the test run.
    close(fds[0]);
    const char line[] = "frame\n";
    EXPECT_EQ(write(fds[1], line, sizeof line - 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

} // namespace
