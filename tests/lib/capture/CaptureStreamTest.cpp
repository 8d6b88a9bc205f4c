// Captures opened for libpcap: plain ones byte for byte, compressed ones
// decompressed, each from a file or from a FIFO (which cannot seek back
// over what was read to tell the format).
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "CaptureStream.h"

namespace {

using tsp::capture::CaptureStream;

std::string ReadWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Drain(std::FILE *file)
{
    std::string text;
    char chunk[1000];  // smaller than any buffer, so reads come in pieces
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

std::string TempPath(const std::string &name)
{
    return ::testing::TempDir() + "capture-stream-" + std::to_string(getpid()) + "-" + name;
}

// bytes compressed with one of libarchive's filters into path.
void Compress(const std::string &bytes, const std::string &path, int (*addFilter)(archive *))
{
    archive *writer = archive_write_new();
    ASSERT_EQ(addFilter(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_format_raw(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    archive_entry *entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(writer, bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
    archive_entry_free(entry);
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

struct Opened {
    std::string bytes;
    std::string compression;
    std::uint64_t bytesRead = 0;
    bool regular = false;
};

Opened OpenAndDrain(const std::string &path)
{
    Opened opened;
    CaptureStream stream;
    if (!stream.Open(path, path)) {
        ADD_FAILURE() << stream.Error();
        return opened;
    }
    opened.bytes = Drain(stream.File());
    opened.compression = stream.Compression();
    opened.bytesRead = stream.BytesRead();
    opened.regular = stream.IsRegularFile();
    std::fclose(stream.File());
    return opened;
}

// The file at path as a FIFO's reader sees it, written by a thread.
Opened OpenThroughFifo(const std::string &path)
{
    const std::string fifo = TempPath("fifo");
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = ReadWhole(path);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out << bytes;
    });
    Opened opened = OpenAndDrain(fifo);
    writer.join();
    unlink(fifo.c_str());
    return opened;
}

const std::string kSample = std::string(TSP_SOURCE_DIR) + "/samples/frag-ping.pcap";

TEST(CaptureStreamTest, CompressedCapturesReadAsThePlainOneFromFilesAndFifos)
{
    const std::string plain = ReadWhole(kSample);
    ASSERT_GT(plain.size(), 1000u);
    struct Case {
        const char *compression;
        int (*addFilter)(archive *);
    };
    const Case cases[] = {
        {"gzip", archive_write_add_filter_gzip},
        {"xz", archive_write_add_filter_xz},
        {"zstd", archive_write_add_filter_zstd},
        {"bzip2", archive_write_add_filter_bzip2},
    };
    for (const Case &c : cases) {
        // A name that says nothing: the first bytes tell the format.
        const std::string path = TempPath(std::string(c.compression) + ".capture");
        Compress(plain, path, c.addFilter);
        const Opened fromFile = OpenAndDrain(path);
        EXPECT_EQ(fromFile.compression, c.compression);
        EXPECT_TRUE(fromFile.bytes == plain) << c.compression << ": " << fromFile.bytes.size() << " bytes";
        EXPECT_TRUE(fromFile.regular);
        // Progress counts the compressed bytes against the file's size.
        EXPECT_GT(fromFile.bytesRead, 0u) << c.compression;
        EXPECT_LE(fromFile.bytesRead, ReadWhole(path).size()) << c.compression;

        const Opened fromFifo = OpenThroughFifo(path);
        EXPECT_EQ(fromFifo.compression, c.compression);
        EXPECT_TRUE(fromFifo.bytes == plain) << c.compression << " through a FIFO";
        EXPECT_FALSE(fromFifo.regular);
        std::remove(path.c_str());
    }
}

TEST(CaptureStreamTest, PlainCapturesAndAnythingElseComeThroughUnchanged)
{
    const std::string garbage = TempPath("garbage");
    std::ofstream(garbage, std::ios::binary) << "this is no capture and no compressed file either";
    const std::string tiny = TempPath("tiny");
    std::ofstream(tiny, std::ios::binary) << "ab";
    const std::string empty = TempPath("empty");
    std::ofstream(empty, std::ios::binary).flush();
    for (const std::string &path : {kSample, std::string(TSP_SOURCE_DIR) + "/samples/corner-cases.pcapng", garbage,
                                    tiny, empty}) {
        const std::string expected = ReadWhole(path);
        const Opened fromFile = OpenAndDrain(path);
        EXPECT_TRUE(fromFile.bytes == expected) << path;
        EXPECT_EQ(fromFile.compression, "") << path;
        EXPECT_EQ(fromFile.bytesRead, expected.size()) << path;
        const Opened fromFifo = OpenThroughFifo(path);
        EXPECT_TRUE(fromFifo.bytes == expected) << path << " through a FIFO";
        EXPECT_EQ(fromFifo.compression, "") << path;
    }
    std::remove(garbage.c_str());
    std::remove(tiny.c_str());
    std::remove(empty.c_str());
}

TEST(CaptureStreamTest, AWaitingReadEndsWhenTheWakeDescriptorIsReadable)
{
    const std::string fifo = TempPath("quiet-fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    const std::string header = ReadWhole(kSample).substr(0, 24);
    std::thread writer([&] {
        // The file header, then silence until the reader has been woken.
        std::FILE *out = std::fopen(fifo.c_str(), "wb");
        std::fwrite(header.data(), 1, header.size(), out);
        std::fflush(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(write(wake[1], "x", 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fclose(out);
    });
    CaptureStream stream;
    ASSERT_TRUE(stream.Open(fifo, "fifo", wake[0])) << stream.Error();
    char bytes[64];
    EXPECT_EQ(std::fread(bytes, 1, 24, stream.File()), 24u);
    EXPECT_EQ(std::fread(bytes, 1, 16, stream.File()), 0u);
    EXPECT_TRUE(std::ferror(stream.File()));
    std::fclose(stream.File());
    writer.join();
    close(wake[0]);
    close(wake[1]);
    unlink(fifo.c_str());
}

TEST(CaptureStreamTest, ErrorsNameTheFileAndTheCause)
{
    CaptureStream missing;
    EXPECT_FALSE(missing.Open("/nonexistent/x.pcap", "x.pcap"));
    EXPECT_EQ(missing.Error(), "cannot open x.pcap: No such file or directory");
    CaptureStream folder;
    EXPECT_FALSE(folder.Open(TSP_SOURCE_DIR, "samples"));
    EXPECT_EQ(folder.Error(), "cannot open samples: Is a directory");
}

} // namespace
