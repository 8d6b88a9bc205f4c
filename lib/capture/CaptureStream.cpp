#include "CaptureStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ArchiveLibrary.h"

namespace tsp::capture {

namespace {

// What the decompressor is handed at a time.
constexpr std::size_t kCompressedBlockSize = 1 << 16;

// The first four bytes of pcap (either byte order, micro- or nanosecond
// stamps) and of pcapng, which libpcap reads without help.
bool IsCaptureMagic(const std::uint8_t *bytes)
{
    const std::uint32_t magic = (static_cast<std::uint32_t>(bytes[0]) << 24) |
                                (static_cast<std::uint32_t>(bytes[1]) << 16) |
                                (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
    switch (magic) {
    case 0xA1B2C3D4: case 0xD4C3B2A1: case 0xA1B23C4D: case 0x4D3CB2A1: case 0x0A0D0D0A: return true;
    default: return false;
    }
}

} // namespace

// The descriptor, the bytes read ahead to tell the format (handed out
// again before anything else), and the decompressor when there is one.
struct CaptureStream::Source {
    int fd = -1;
    int wakeFd = -1;
    std::vector<std::uint8_t> ahead;
    std::size_t aheadUsed = 0;
    // While the decompressor looks for a format, what it reads is kept so
    // that a stream that cannot seek can be read again from the start.
    bool keepReads = false;
    const ArchiveLibrary *library = nullptr;  // set with the decompressor
    archive *decompressor = nullptr;
    std::vector<char> block;

    ~Source()
    {
        if (decompressor != nullptr) {
            library->read_free(decompressor);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // One read: what is left of the bytes read ahead, else what the
    // descriptor has now (a pipe gives what has arrived, so live input
    // flows frame by frame).
    ssize_t Read(void *into, std::size_t size)
    {
        if (aheadUsed < ahead.size()) {
            const std::size_t count = std::min(size, ahead.size() - aheadUsed);
            std::memcpy(into, ahead.data() + aheadUsed, count);
            aheadUsed += count;
            return static_cast<ssize_t>(count);
        }
        const ssize_t count = ReadDescriptor(into, size);
        if (keepReads && count > 0) {
            const auto *bytes = static_cast<const std::uint8_t *>(into);
            ahead.insert(ahead.end(), bytes, bytes + count);
            aheadUsed = ahead.size();
        }
        return count;
    }

    // A read of the descriptor that a stop request ends.
    ssize_t ReadDescriptor(void *into, std::size_t size) const
    {
        if (wakeFd >= 0) {
            pollfd ready[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                return -1;
            }
            if (ready[1].revents != 0) {
                errno = EINTR;
                return -1;
            }
        }
        return ::read(fd, into, size);
    }

    static ssize_t ReadPlain(void *cookie, char *into, std::size_t size)
    {
        return static_cast<Source *>(cookie)->Read(into, size);
    }

    static ssize_t ReadDecompressed(void *cookie, char *into, std::size_t size)
    {
        const Source &source = *static_cast<Source *>(cookie);
        const la_ssize_t count = source.library->read_data(source.decompressor, into, size);
        if (count < 0) {
            errno = EIO;
            return -1;
        }
        return static_cast<ssize_t>(count);
    }

    static la_ssize_t ReadCompressed(archive *reader, void *cookie, const void **block)
    {
        Source &source = *static_cast<Source *>(cookie);
        *block = source.block.data();
        const ssize_t count = source.Read(source.block.data(), source.block.size());
        if (count < 0) {
            source.library->set_error(reader, errno, "%s", std::strerror(errno));
        }
        return count;
    }

    static int Close(void *cookie)
    {
        delete static_cast<Source *>(cookie);
        return 0;
    }

    // The decompressor from loaded over what the descriptor holds; false
    // (and nothing kept) when it is no compression libarchive reads.
    bool StartDecompressor(const ArchiveLibrary &loaded)
    {
        library = &loaded;
        const ArchiveLibrary &a = loaded;
        decompressor = a.read_new();
        block.resize(kCompressedBlockSize);
        // Only the built-in decoders: none that would run an outside program.
        a.read_support_filter_gzip(decompressor);
        a.read_support_filter_xz(decompressor);
        a.read_support_filter_zstd(decompressor);
        a.read_support_filter_bzip2(decompressor);
        a.read_support_format_raw(decompressor);
        archive_entry *entry = nullptr;
        keepReads = true;
        if (a.read_open(decompressor, this, nullptr, ReadCompressed, nullptr) == ARCHIVE_OK &&
            a.read_next_header(decompressor, &entry) == ARCHIVE_OK && a.filter_count(decompressor) > 1 &&
            a.filter_code(decompressor, 0) != ARCHIVE_FILTER_NONE) {
            keepReads = false;
            ahead.clear();
            aheadUsed = 0;
            return true;
        }
        keepReads = false;
        a.read_free(decompressor);
        decompressor = nullptr;
        return false;
    }
};

bool CaptureStream::Open(const std::string &path, const std::string &displayName, int wakeFd)
{
    file_ = nullptr;
    source_ = nullptr;
    regularFile_ = false;
    fileSize_ = 0;
    compression_.clear();
    error_.clear();
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + displayName + ": " + std::strerror(errno);
        return false;
    }
    auto source = std::make_unique<Source>();
    source->fd = fd;
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            error_ = "cannot open " + displayName + ": " + std::strerror(EISDIR);
            return false;
        }
        regularFile_ = S_ISREG(status.st_mode);
        fileSize_ = regularFile_ ? static_cast<std::uint64_t>(status.st_size) : 0;
    }
    // Reads of a file never wait for long.
    source->wakeFd = regularFile_ ? -1 : wakeFd;

    constexpr std::size_t kMagicBytes = 4;
    source->ahead.resize(kMagicBytes);
    std::size_t got = 0;
    while (got < kMagicBytes) {
        const ssize_t count = source->ReadDescriptor(source->ahead.data() + got, kMagicBytes - got);
        if (count < 0) {
            error_ = "cannot read " + displayName + ": " + std::strerror(errno);
            return false;
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    source->ahead.resize(got);
    const bool plain = got < kMagicBytes || IsCaptureMagic(source->ahead.data());
    const ArchiveLibrary *archiveLibrary = plain ? nullptr : LoadArchiveLibrary();
    if (!plain && archiveLibrary == nullptr) {
        error_ = "cannot read " + displayName + ": not a pcap or pcapng capture, and " + kArchiveLibraryFile +
                 ", which reads compressed ones, cannot be loaded";
        return false;
    }
    const bool compressed = !plain && source->StartDecompressor(*archiveLibrary);
    if (!compressed) {
        // Whatever the decompressor looked at is read again from the start:
        // from the file itself when it can seek, else from the bytes kept.
        source->aheadUsed = 0;
        if (regularFile_ && ::lseek(fd, 0, SEEK_SET) == 0) {
            source->fd = -1;
            file_ = fdopen(fd, "rb");
            if (file_ == nullptr) {
                error_ = "cannot read " + displayName + ": " + std::strerror(errno);
                ::close(fd);
                return false;
            }
            return true;
        }
    } else {
        compression_ = source->library->filter_name(source->decompressor, 0);
    }

    const cookie_io_functions_t functions{compressed ? Source::ReadDecompressed : Source::ReadPlain, nullptr, nullptr,
                                          Source::Close};
    file_ = fopencookie(source.get(), "r", functions);
    if (file_ == nullptr) {
        error_ = "cannot read " + displayName + ": " + std::strerror(errno);
        return false;
    }
    source_ = source.release();
    return true;
}

int CaptureStream::Descriptor() const
{
    if (source_ != nullptr) {
        return source_->fd;
    }
    return file_ != nullptr ? fileno(file_) : -1;
}

std::uint64_t CaptureStream::BytesRead() const
{
    if (file_ == nullptr || fileSize_ == 0) {
        return 0;
    }
    if (source_ != nullptr && source_->decompressor != nullptr) {
        const la_int64_t consumed = source_->library->filter_bytes(source_->decompressor, -1);
        return consumed > 0 ? static_cast<std::uint64_t>(consumed) : 0;
    }
    const long position = std::ftell(file_);
    return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

} // namespace tsp::capture
