// The decompressor library is loaded only for a compressed capture: a
// plain one leaves it out of the process. This program does not link it,
// so whether it is loaded is the capture stream's doing alone.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "ArchiveLibrary.h"
#include "CaptureStream.h"

namespace {

using tsp::capture::CaptureStream;
using tsp::capture::LoadArchiveLibraryFrom;

bool DecompressorLoaded()
{
    void *library = dlopen(tsp::capture::kArchiveLibraryFile, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

std::string WriteFile(const std::string &name, const std::string &bytes)
{
    const std::string path = ::testing::TempDir() + "decompressor-loading-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A pcap file header (Ethernet, snap length 65535) and the same gzipped.
const std::uint8_t kHeader[] = {0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
const std::uint8_t kGzippedHeader[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xbb, 0x72, 0x78,
                                       0xd3, 0x42, 0x26, 0x06, 0x16, 0x06, 0x18, 0xf8, 0xff, 0x9f, 0x81, 0x81, 0x11,
                                       0x48, 0x03, 0x00, 0xe1, 0xd7, 0xa1, 0x11, 0x18, 0x00, 0x00, 0x00};

std::string Drain(std::FILE *file)
{
    std::string text;
    char chunk[64];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

TEST(DecompressorLoading, OnlyACompressedCaptureLoadsTheDecompressor)
{
    const std::string header(reinterpret_cast<const char *>(kHeader), sizeof kHeader);
    ASSERT_FALSE(DecompressorLoaded()) << "loaded before any capture was opened";

    const std::string plainPath = WriteFile("plain.pcap", header);
    {
        CaptureStream plain;
        ASSERT_TRUE(plain.Open(plainPath, "plain.pcap")) << plain.Error();
        EXPECT_EQ(plain.Compression(), "");
        EXPECT_EQ(Drain(plain.File()), header);
        std::fclose(plain.File());
    }
    EXPECT_FALSE(DecompressorLoaded()) << "a plain capture loaded the decompressor";

    const std::string gzipPath =
        WriteFile("gzipped.pcap.gz", std::string(reinterpret_cast<const char *>(kGzippedHeader), sizeof kGzippedHeader));
    {
        CaptureStream gzipped;
        ASSERT_TRUE(gzipped.Open(gzipPath, "gzipped.pcap.gz")) << gzipped.Error();
        EXPECT_EQ(gzipped.Compression(), "gzip");
        EXPECT_EQ(Drain(gzipped.File()), header);
        std::fclose(gzipped.File());
    }
    EXPECT_TRUE(DecompressorLoaded());
    std::remove(plainPath.c_str());
    std::remove(gzipPath.c_str());
}

// A library that is missing, or that lacks the entries, gives nothing and
// leaves no error behind; the real one gives every entry.
TEST(DecompressorLoading, AMissingOrWrongLibraryGivesNothing)
{
    EXPECT_EQ(LoadArchiveLibraryFrom("libtsp-no-such-library.so.1"), nullptr);
    EXPECT_EQ(dlerror(), nullptr);
    EXPECT_EQ(LoadArchiveLibraryFrom("libm.so.6"), nullptr);
    EXPECT_EQ(dlerror(), nullptr);
    const auto loaded = LoadArchiveLibraryFrom(tsp::capture::kArchiveLibraryFile);
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded->read_new, nullptr);
    EXPECT_NE(loaded->filter_bytes, nullptr);
}

} // namespace
