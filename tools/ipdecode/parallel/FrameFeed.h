// How the parent of `ipdecode -j N`, the only one that reads the capture's
// records, hands each worker its frames. A plain pcap file goes a chunk at
// a time through memory they share (FeedSlots.h); any other input (pcapng,
// compressed, standard input), and a plain file from a record libpcap has
// to read on, goes through a pipe per worker: records of {frame number,
// time, captured length, wire length} in frame order, each followed by the
// frame's bytes. Both sides are one program on one machine: integers go in
// native byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CaptureReader.h"
#include "FeedSlots.h"

namespace tsp::ipdecode {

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
    // The frame for worker. False once no worker reads any more.
    bool Add(std::uint32_t worker, const capture::CapturedFrame &frame);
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
    // fd: the pipe from the parent, owned from now on; slots: the chunks
    // shared with the parent, read before the pipe (null when none), of
    // which this is worker's list.
    FeedReader(int fd, FeedSlots *slots, std::uint32_t worker);
    ~FeedReader();
    FeedReader(const FeedReader &) = delete;
    FeedReader &operator=(const FeedReader &) = delete;

    // The next frame, its bytes valid until the next call; false at the
    // end of the feed (a record cut short ends it too).
    bool Next(capture::CapturedFrame &frame);
    // The capture's first frame (without its bytes) once the feed has said it.
    const std::optional<capture::CapturedFrame> &CaptureStart() const { return captureStart_; }

private:
    // At least count bytes from position on in buffer_; false when the
    // pipe ends first.
    bool Fill(std::size_t count);
    // The next frame of the shared chunks; false once they are over.
    bool NextInSlots(capture::CapturedFrame &frame);

    int fd_;
    FeedSlots *slots_;
    std::uint32_t worker_;
    std::uint64_t chunk_ = 0;       // the next chunk to take
    bool holding_ = false;          // chunk_ - 1 is still in use
    const SlotFrame *list_ = nullptr;
    std::uint32_t listCount_ = 0;
    std::uint32_t listPosition_ = 0;
    const std::uint8_t *chunkBytes_ = nullptr;
    std::uint64_t base_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    std::optional<capture::CapturedFrame> captureStart_;
};

} // namespace tsp::ipdecode
