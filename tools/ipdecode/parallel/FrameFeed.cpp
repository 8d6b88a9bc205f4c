#include "FrameFeed.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "StopRequest.h"
#include "WriteAll.h"

namespace tsp::ipdecode {

namespace {

struct FeedRecord {
    std::uint64_t number;
    std::int64_t timeMicros;
    std::uint32_t capturedLength;
    std::uint32_t wireLength;
    std::uint64_t kind;
};

constexpr std::uint64_t kBytesFollow = 0;
// Not a frame to decode: the capture's first frame, for every worker.
constexpr std::uint64_t kCaptureStart = 1;
// A batch this large goes out at once: few writes, and the worker has
// frames in hand while the parent reads on.
constexpr std::size_t kBatchSize = 64 * 1024;
constexpr std::size_t kReadSize = 256 * 1024;
// How far ahead a worker asks for its frames' bytes, and how many of them.
constexpr std::uint32_t kPrefetchFrames = 8;
constexpr std::uint32_t kPrefetchBytes = 256;


} // namespace

FeedWriter::FeedWriter(std::vector<int> fds) : fds_(std::move(fds)), batches_(fds_.size()), open_(fds_.size())
{
    for (std::string &batch : batches_) {
        batch.reserve(kBatchSize * 2);
    }
}

void FeedWriter::CaptureStarts(const capture::CapturedFrame &first)
{
    const FeedRecord record{first.number, first.timeMicros, first.capturedLength, first.wireLength, kCaptureStart};
    for (std::string &batch : batches_) {
        batch.append(reinterpret_cast<const char *>(&record), sizeof record);
    }
}

bool FeedWriter::Add(std::uint32_t worker, const capture::CapturedFrame &frame)
{
    const FeedRecord record{frame.number, frame.timeMicros, frame.capturedLength, frame.wireLength, kBytesFollow};
    std::string &batch = batches_[worker];
    batch.append(reinterpret_cast<const char *>(&record), sizeof record);
    batch.append(reinterpret_cast<const char *>(frame.data), frame.capturedLength);
    if (batch.size() >= kBatchSize) {
        Write(worker);
    }
    return open_ > 0;
}

bool FeedWriter::Write(std::size_t worker)
{
    std::string &batch = batches_[worker];
    if (fds_[worker] >= 0 && WriteAll(fds_[worker], batch.data(), batch.size()) != 0) {
        // The worker is gone (it failed, or stopped early): its frames
        // are dropped, the others go on.
        ::close(fds_[worker]);
        fds_[worker] = -1;
        --open_;
    }
    batch.clear();
    return fds_[worker] >= 0;
}

bool FeedWriter::Flush()
{
    for (std::size_t worker = 0; worker < fds_.size(); ++worker) {
        if (!batches_[worker].empty()) {
            Write(worker);
        }
    }
    return open_ > 0;
}

void FeedWriter::Close()
{
    Flush();
    for (int &fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    open_ = 0;
}

FeedReader::FeedReader(int fd, FeedSlots *slots, std::uint32_t worker)
    : fd_(fd), slots_(slots), worker_(worker), buffer_(kReadSize)
{
}

FeedReader::~FeedReader()
{
    // However the run ended, the parent no longer waits for this worker.
    if (slots_ != nullptr) {
        slots_->Leave(worker_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FeedReader::Fill(std::size_t count)
{
    if (end_ - position_ >= count) {
        return true;
    }
    // What is left moves to the front, then the pipe fills the rest.
    std::memmove(buffer_.data(), buffer_.data() + position_, end_ - position_);
    end_ -= position_;
    position_ = 0;
    if (buffer_.size() < count) {
        buffer_.resize(count);
    }
    while (end_ < count) {
        // The stop request's wake pipe is watched beside the feed: a stop
        // that lands after the check in Next and before the read would
        // otherwise leave the read waiting on a parent that waits for it.
        if (const int wakeFd = StopWakeFd(); wakeFd >= 0) {
            pollfd ready[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            if (StopRequested()) {
                return false;
            }
            if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
        }
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        // A stop request ends the wait; the frames in hand are not worth it.
        if (n < 0 && errno == EINTR && !StopRequested()) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        end_ += static_cast<std::size_t>(n);
    }
    return true;
}

bool FeedReader::NextInSlots(capture::CapturedFrame &frame)
{
    while (listPosition_ == listCount_) {
        if (holding_) {
            slots_->Done(worker_, chunk_ - 1);
            holding_ = false;
        }
        if (!slots_->WaitPublished(worker_, chunk_)) {
            slots_->Leave(worker_);
            slots_ = nullptr;
            return false;
        }
        if (chunk_ == 0) {
            captureStart_ = slots_->CaptureStart();
        }
        list_ = slots_->Frames(chunk_) + slots_->Begin(chunk_, worker_);
        listCount_ = slots_->Count(chunk_, worker_);
        listPosition_ = 0;
        chunkBytes_ = slots_->Bytes(chunk_);
        base_ = slots_->Base(chunk_);
        holding_ = true;
        ++chunk_;
    }
    // A worker's frames are spread over the chunk, too far apart for the
    // hardware to see them coming: the bytes of the frame a few on are
    // asked for now, so that its decode does not wait on them.
    // The list itself was written on another core: its entries further on
    // are asked for too.
    __builtin_prefetch(list_ + std::min(listPosition_ + 4 * kPrefetchFrames, listCount_ - 1));
    if (listCount_ - listPosition_ > kPrefetchFrames) {
        const SlotFrame &ahead = list_[listPosition_ + kPrefetchFrames];
        const std::uint32_t bytes = std::min(ahead.capturedLength, kPrefetchBytes);
        for (std::uint32_t at = 0; at < bytes; at += 64) {
            __builtin_prefetch(chunkBytes_ + ahead.offset + at);
        }
    }
    const SlotFrame &entry = list_[listPosition_++];
    frame.number = base_ + entry.index + 1;
    frame.timeMicros = entry.timeMicros;
    frame.capturedLength = entry.capturedLength;
    frame.wireLength = entry.wireLength;
    frame.data = chunkBytes_ + entry.offset;
    return true;
}

bool FeedReader::Next(capture::CapturedFrame &frame)
{
    // The chunks come first: the pipe holds only what follows them.
    if (slots_ != nullptr && NextInSlots(frame)) {
        return true;
    }
    if (StopRequested()) {
        return false;
    }
    FeedRecord record{};
    do {
        if (!Fill(sizeof record)) {
            return false;
        }
        std::memcpy(&record, buffer_.data() + position_, sizeof record);
        position_ += sizeof record;
        if (record.kind == kCaptureStart) {
            captureStart_ = capture::CapturedFrame{record.number, record.timeMicros, record.capturedLength,
                                                   record.wireLength, nullptr};
        }
    } while (record.kind == kCaptureStart);
    if (record.kind != kBytesFollow) {
        return false;
    }
    frame.number = record.number;
    frame.timeMicros = record.timeMicros;
    frame.capturedLength = record.capturedLength;
    frame.wireLength = record.wireLength;
    if (!Fill(record.capturedLength)) {
        return false;
    }
    frame.data = buffer_.data() + position_;
    position_ += record.capturedLength;
    return true;
}

} // namespace tsp::ipdecode
