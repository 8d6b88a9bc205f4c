// ipdecode used live: a capture that arrives through a pipe frame by
// frame, a run stopped by a signal while it waits for more, and an output
// pipe closed by its reader (`ipdecode ... | head`).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath(const std::string &name)
{
    return ::testing::TempDir() + "ipdecode-live-" + std::to_string(getpid()) + "-" + name;
}

// A capture file cut where its records start: the file header, then one
// piece per frame, to be sent one by one.
struct CapturePieces {
    std::string header;
    std::vector<std::string> frames;
};

CapturePieces Pieces(const std::string &path)
{
    const std::string bytes = ReadFile(path);
    CapturePieces pieces;
    pieces.header = bytes.substr(0, 24);
    // The samples are little-endian pcap, as tcpdump writes them here.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xD4u);
    std::size_t at = 24;
    while (at + 16 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
        const std::uint32_t captured = byte(at + 8) | byte(at + 9) << 8 | byte(at + 10) << 16 | byte(at + 11) << 24;
        pieces.frames.push_back(bytes.substr(at, 16 + captured));
        at += 16 + captured;
    }
    return pieces;
}

// ipdecode with its standard input and output on pipes held by the test,
// and its standard error in a file.
class LiveRun {
public:
    explicit LiveRun(const std::vector<std::string> &arguments)
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, TSP_SOURCE_DIR);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argv{TSP_IPDECODE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char *> pointers;
        for (std::string &a : argv) {
            pointers.push_back(a.data());
        }
        pointers.push_back(nullptr);
        if (posix_spawn(&pid_, TSP_IPDECODE, &actions, nullptr, pointers.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << TSP_IPDECODE;
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~LiveRun()
    {
        CloseInput();
        CloseOutput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }

    void Send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(in_, bytes.data() + sent, bytes.size() - sent);
            ASSERT_GT(n, 0) << std::strerror(errno);
            sent += static_cast<std::size_t>(n);
        }
    }
    void CloseInput()
    {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
    }
    void CloseOutput()
    {
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

    // Reads standard output until what was read holds lines complete
    // lines, or the output ends, or ten seconds pass.
    std::string ReadLines(std::size_t lines)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::count(shown_.begin(), shown_.end(), '\n') < static_cast<std::ptrdiff_t>(lines)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            shown_.append(chunk, static_cast<std::size_t>(n));
        }
        return shown_;
    }
    std::string ReadAll() { return ReadLines(static_cast<std::size_t>(-1) / 2); }

    void Signal(int signal) { kill(pid_, signal); }
    // The exit status, or -1 when ipdecode was killed by a signal.
    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const { return ReadFile(errPath_); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string shown_;
    std::string errPath_ = TempPath("stderr-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
};

// The value of one row of the statistics table, "" when it is missing.
std::string StatisticsRow(const std::string &text, const std::string &label)
{
    std::istringstream in(text.substr(std::min(text.size(), text.find("\nstatistics\n"))));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(label + "  ", 0) == 0) {
            return line.substr(line.find_last_of(' ') + 1);
        }
    }
    return "";
}

const std::string kPing = std::string(TSP_SOURCE_DIR) + "/samples/frag-ping.pcap";

TEST(LiveEndToEnd, EachFrameIsShownBeforeTheNextArrives)
{
    const CapturePieces capture = Pieces(kPing);
    ASSERT_GE(capture.frames.size(), 3u);
    LiveRun run({"-"});
    run.Send(capture.header + capture.frames[0]);
    // The writer is still open and has sent one frame.
    const std::string first = run.ReadLines(1);
    EXPECT_EQ(first.rfind("     1 ", 0), 0u) << first;
    run.Send(capture.frames[1]);
    const std::string second = run.ReadLines(2);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2) << second;
    run.Send(capture.frames[2]);
    run.CloseInput();
    const std::string all = run.ReadAll();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3) << all;
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.Errors(), "");
}

std::vector<std::vector<std::uint8_t>> FramesOf(const std::string &path, int &linkType)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(path.c_str(), error);
    std::vector<std::vector<std::uint8_t>> frames;
    if (p == nullptr) {
        ADD_FAILURE() << error;
        return frames;
    }
    linkType = pcap_datalink(p);
    pcap_pkthdr *header;
    const u_char *data;
    int status;
    while ((status = pcap_next_ex(p, &header, &data)) == 1) {
        frames.emplace_back(data, data + header->caplen);
    }
    EXPECT_EQ(status, PCAP_ERROR_BREAK) << path << ": " << pcap_geterr(p);
    pcap_close(p);
    return frames;
}

// Stopped while it waits for frame 8, with frames 1-7 decoded (frame 7
// completes a datagram): every line so far, the statistics, and a whole
// reassembled capture, as if the capture had ended there.
TEST(LiveEndToEnd, AStopSignalEndsTheRunAsTheCapturesEndWould)
{
    const CapturePieces capture = Pieces(kPing);
    ASSERT_GE(capture.frames.size(), 8u);
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string reassembled = TempPath("stopped.pcap");
        LiveRun run({"--stats", "--write-reassembled", reassembled, "-"});
        std::string sent = capture.header;
        for (std::size_t i = 0; i < 7; ++i) {
            sent += capture.frames[i];
        }
        run.Send(sent);
        const std::string before = run.ReadLines(7);
        ASSERT_NE(before.find("reassembled from 3 fragments"), std::string::npos) << before;
        run.Signal(signal);
        const std::string shown = run.ReadAll();
        EXPECT_EQ(run.Wait(), 0) << strsignal(signal);
        EXPECT_EQ(run.Errors(), "") << strsignal(signal);
        EXPECT_EQ(StatisticsRow(shown, "frames read"), "7") << shown;
        EXPECT_EQ(StatisticsRow(shown, "datagrams reassembled"), "1") << shown;
        int linkType = -1;
        EXPECT_EQ(FramesOf(reassembled, linkType).size(), 1u) << strsignal(signal);
        EXPECT_EQ(linkType, DLT_EN10MB);
        std::remove(reassembled.c_str());
    }
}

TEST(LiveEndToEnd, AClosedOutputPipeEndsTheRunQuietly)
{
    // Far more output than a pipe holds, so ipdecode is still writing when
    // its reader goes away.
    LiveRun run({"-V", "samples/frag-mixed.pcap"});
    EXPECT_FALSE(run.ReadLines(1).empty());
    run.CloseOutput();
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.Errors(), "");
}

} // namespace
