// Opens a capture as the stdio stream that pcap_fopen_offline reads: a
// plain capture as it is, a compressed one (gzip, xz, zstd or bzip2, told
// by its first bytes, not by its name) through libarchive's decompressing
// reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tsp::capture {

class CaptureStream {
public:
    CaptureStream() = default;
    CaptureStream(const CaptureStream &) = delete;
    CaptureStream &operator=(const CaptureStream &) = delete;

    // Opens path ("-": standard input); displayName names it in Error().
    // The stream is then File(): whoever closes it (pcap_close does) frees
    // the decompressor too. This object must outlive the stream.
    //
    // A read that waits for a pipe or terminal fails with EINTR as soon as
    // wakeFd, when given, is readable: how a stop request ends a wait that
    // began just after the request was looked at.
    bool Open(const std::string &path, const std::string &displayName, int wakeFd = -1);

    std::FILE *File() const { return file_; }
    const std::string &Error() const { return error_; }
    // A regular file (not a pipe, FIFO, terminal or socket).
    bool IsRegularFile() const { return regularFile_; }
    std::uint64_t FileSize() const { return fileSize_; }
    // "" for a plain capture, else the compression's name ("gzip", "xz", ...).
    const std::string &Compression() const { return compression_; }
    // The descriptor the capture is read from, -1 when none is open.
    int Descriptor() const;
    // Bytes of the file consumed so far, compressed bytes for a compressed
    // capture; valid while File() is open.
    std::uint64_t BytesRead() const;

    struct Source;  // the file descriptor and what was read ahead of the stream

private:
    std::FILE *file_ = nullptr;
    Source *source_ = nullptr;  // owned by file_ when set
    bool regularFile_ = false;
    std::uint64_t fileSize_ = 0;
    std::string compression_;
    std::string error_;
};

} // namespace tsp::capture
