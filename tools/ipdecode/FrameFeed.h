// How the parent of `ipdecode -j N`, the only reader of the capture, hands
// each worker its frames through a pipe: records of {frame number, time,
// captured length, wire length, place}, in frame order. A frame read in
// place from a plain pcap file is sent as its offset in the file, which
// the worker maps as well (the parent's mapping, inherited when it was
// forked); any other frame (pcapng, compressed, standard input) is sent
// with its bytes after the record. Both sides are one program on one
// machine: integers go in native byte order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaptureReader.h"

namespace tsp::ipdecode {

// The whole of a capture file mapped read-only, pages read only as they
// are touched; nothing held when it cannot be mapped.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool Map(int fd, std::uint64_t size);
    const std::uint8_t *Bytes() const { return bytes_; }
    std::uint64_t Size() const { return size_; }

private:
    std::uint8_t *bytes_ = nullptr;
    std::uint64_t size_ = 0;
};

// The parent reads every page of the file once: a few threads fill its
// page tables ahead of it, so that the reading thread, which every worker
// waits for, takes no page faults and does no kernel work.
class PageFillers {
public:
    PageFillers() = default;
    ~PageFillers() { Stop(); }
    PageFillers(const PageFillers &) = delete;
    PageFillers &operator=(const PageFillers &) = delete;

    void Start(const MappedFile &file);
    // Waits for the threads, which stop where they are.
    void Stop();

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

// The parent's side: a batch of records per worker, written out when it
// is full or when Flush is called.
class FeedWriter {
public:
    // fds: each worker's pipe, owned (closed by Close) from now on.
    explicit FeedWriter(std::vector<int> fds);
    ~FeedWriter() { Close(); }
    FeedWriter(const FeedWriter &) = delete;
    FeedWriter &operator=(const FeedWriter &) = delete;

    // The capture's first frame, said to every worker before any frame
    // (its time is what times are shown relative to).
    void CaptureStarts(const capture::CapturedFrame &first);
    // The frame for worker; offset: where its bytes are in the mapped
    // file, or none to send the bytes. False once no worker reads any more.
    bool Add(std::uint32_t worker, const capture::CapturedFrame &frame, std::optional<std::uint64_t> offset);
    bool Flush();
    // Every batch written, then every pipe closed: the workers' input ends.
    void Close();

private:
    bool Write(std::size_t worker);

    std::vector<int> fds_;  // -1 for a worker that stopped reading
    std::vector<std::string> batches_;
    std::size_t open_ = 0;  // workers still reading
};

// A worker's side: its frames, as CaptureReader::Next hands them.
class FeedReader {
public:
    // fd: the pipe from the parent, owned from now on; file: the mapping
    // the offsets point into (null when none).
    FeedReader(int fd, const MappedFile *file);
    ~FeedReader();
    FeedReader(const FeedReader &) = delete;
    FeedReader &operator=(const FeedReader &) = delete;

    // The next frame, its bytes valid until the next call; false at the
    // end of the feed (a record cut short, or one pointing outside the
    // file, ends it too).
    bool Next(capture::CapturedFrame &frame);
    // The capture's first frame (without its bytes) once the feed has said it.
    const std::optional<capture::CapturedFrame> &CaptureStart() const { return captureStart_; }

private:
    // At least count bytes from position on in buffer_; false when the
    // pipe ends first.
    bool Fill(std::size_t count);
    void Prefetch();

    int fd_;
    const MappedFile *file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    std::optional<capture::CapturedFrame> captureStart_;
};

} // namespace tsp::ipdecode
