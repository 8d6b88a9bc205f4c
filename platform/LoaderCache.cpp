#include "LoaderCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The layout ldconfig writes: an optional header of the old format, then
// the header of the new one, its entries and the texts they point at.
// Text offsets count from the new header. Numbers are in the byte order
// of the machine the cache was made for, which its flags byte states.
constexpr std::string_view kOldMagic = "ld.so-1.7.0";
constexpr std::size_t kOldHeaderSize = 16; // magic, padding, entry count
constexpr std::size_t kOldEntrySize = 12;
constexpr std::string_view kNewMagic = "glibc-ld.so.cache1.1";
constexpr std::size_t kNewHeaderSize = 48;
constexpr std::size_t kNewEntrySize = 24;
constexpr std::size_t kEntryCountAt = 20;
constexpr std::size_t kByteOrderAt = 28;
constexpr std::size_t kNewHeaderAlignment = 8;

// Far beyond any real cache; a larger file is not read.
constexpr std::uintmax_t kLargestCache = 64u << 20;

constexpr std::uint8_t kByteOrderMask = 3;
constexpr std::uint8_t kByteOrderUnset = 0;
constexpr std::uint8_t kByteOrderOfThisMachine = std::endian::native == std::endian::little ? 2 : 3;

// The kind of binary an entry is for: ELF for the C library of today,
// with this machine's architecture bits. Zero where this reader does not
// know them, so that nothing matches.
constexpr std::int32_t kElfLibc6 = 0x0003;
#if defined(__x86_64__) && defined(__LP64__)
constexpr std::int32_t kEntryKind = kElfLibc6 | 0x0300;
#elif defined(__aarch64__) && defined(__LP64__)
constexpr std::int32_t kEntryKind = kElfLibc6 | 0x0a00;
#else
constexpr std::int32_t kEntryKind = 0;
#endif

template <typename Number>
std::optional<Number> ReadAt(const std::vector<char> &bytes, std::size_t at)
{
    if (at > bytes.size() || bytes.size() - at < sizeof(Number)) {
        return std::nullopt;
    }
    Number value;
    std::memcpy(&value, bytes.data() + at, sizeof(Number));
    return value;
}

// The text at base + offset, which must end inside the file.
std::optional<std::string_view> TextAt(const std::vector<char> &bytes, std::size_t base, std::uint32_t offset)
{
    const std::size_t at = base + offset;
    if (at >= bytes.size()) {
        return std::nullopt;
    }
    const void *end = std::memchr(bytes.data() + at, '\0', bytes.size() - at);
    if (end == nullptr) {
        return std::nullopt;
    }
    return std::string_view(bytes.data() + at, static_cast<const char *>(end) - (bytes.data() + at));
}

bool HasMagicAt(const std::vector<char> &bytes, std::size_t at, std::string_view magic)
{
    return at <= bytes.size() && bytes.size() - at >= magic.size() &&
           std::string_view(bytes.data() + at, magic.size()) == magic;
}

// Where the new header starts, if the file has one.
std::optional<std::size_t> NewHeaderAt(const std::vector<char> &bytes)
{
    std::size_t at = 0;
    if (HasMagicAt(bytes, 0, kOldMagic)) {
        const std::optional<std::uint32_t> oldCount = ReadAt<std::uint32_t>(bytes, kOldMagic.size() + 1);
        if (!oldCount || *oldCount > bytes.size() / kOldEntrySize) {
            return std::nullopt;
        }
        at = kOldHeaderSize + std::size_t{*oldCount} * kOldEntrySize;
        at = (at + kNewHeaderAlignment - 1) / kNewHeaderAlignment * kNewHeaderAlignment;
    }
    if (!HasMagicAt(bytes, at, kNewMagic) || bytes.size() - at < kNewHeaderSize) {
        return std::nullopt;
    }
    const auto byteOrder = static_cast<std::uint8_t>(bytes[at + kByteOrderAt]) & kByteOrderMask;
    if (byteOrder != kByteOrderUnset && byteOrder != kByteOrderOfThisMachine) {
        return std::nullopt;
    }
    return at;
}

// The whole of file, or nothing when it is no regular file or cannot be
// read. No exception leaves here: the module calls this from a host's call.
std::vector<char> ReadWholeFile(const std::string &file)
{
    std::vector<char> bytes;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        static_cast<std::uintmax_t>(status.st_size) <= kLargestCache) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        // Only ever shrinks; erase says so where resize would make the
        // compiler see a growth it cannot bound.
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end());
    }
    close(fd);
    return bytes;
}

} // namespace

std::string LookUpInLoaderCache(const std::string &cacheFile, const std::string &fileName)
{
    if (kEntryKind == 0 || fileName.empty()) {
        return {};
    }
    const std::vector<char> bytes = ReadWholeFile(cacheFile);
    const std::optional<std::size_t> base = NewHeaderAt(bytes);
    if (!base) {
        return {};
    }
    const std::uint32_t count = ReadAt<std::uint32_t>(bytes, *base + kEntryCountAt).value_or(0);
    if (count > (bytes.size() - *base - kNewHeaderSize) / kNewEntrySize) {
        return {};
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = *base + kNewHeaderSize + std::size_t{i} * kNewEntrySize;
        const auto kind = ReadAt<std::int32_t>(bytes, entry);
        const auto key = ReadAt<std::uint32_t>(bytes, entry + 4);
        const auto value = ReadAt<std::uint32_t>(bytes, entry + 8);
        const auto machineLevel = ReadAt<std::uint64_t>(bytes, entry + 16);
        if (!kind || !key || !value || !machineLevel || *kind != kEntryKind || *machineLevel != 0) {
            continue;
        }
        const std::optional<std::string_view> name = TextAt(bytes, *base, *key);
        if (!name || *name != fileName) {
            continue;
        }
        const std::optional<std::string_view> path = TextAt(bytes, *base, *value);
        if (path && !path->empty() && path->front() == '/') {
            return std::string(*path);
        }
    }
    return {};
}
