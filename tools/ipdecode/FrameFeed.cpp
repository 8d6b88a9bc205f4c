#include "FrameFeed.h"

#include <sys/mman.h>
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
    std::uint64_t offset;  // kBytesFollow: the bytes come after the record
};

constexpr std::uint64_t kBytesFollow = UINT64_MAX;
// Not a frame to decode: the capture's first frame, for every worker.
constexpr std::uint64_t kCaptureStart = UINT64_MAX - 1;
// A batch this large goes out at once: few writes, and the worker has
// frames in hand while the parent reads on.
constexpr std::size_t kBatchSize = 64 * 1024;
constexpr std::size_t kReadSize = 256 * 1024;
// How far ahead a worker asks for its frames' bytes, and how many of them.
constexpr std::size_t kPrefetchRecords = 8;
constexpr std::uint32_t kPrefetchBytes = 256;
// Filled a piece at a time, the threads taking turns from the start.
constexpr std::uint64_t kFillPiece = 4 << 20;
constexpr unsigned kFillers = 2;


} // namespace

MappedFile::~MappedFile()
{
    if (bytes_ != nullptr) {
        munmap(bytes_, size_);
    }
}

bool MappedFile::Map(int fd, std::uint64_t size)
{
    if (fd < 0 || size == 0) {
        return false;
    }
    // Not populated: each worker's page tables fill with only the pages
    // of its own frames.
    void *bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) {
        return false;
    }
    bytes_ = static_cast<std::uint8_t *>(bytes);
    size_ = size;
    return true;
}

void PageFillers::Start(const MappedFile &file)
{
    stop_ = false;
    for (unsigned index = 0; index < kFillers; ++index) {
        threads_.emplace_back([this, &file, index] {
            auto *bytes = const_cast<std::uint8_t *>(file.Bytes());
            for (std::uint64_t at = index * kFillPiece; at < file.Size() && !stop_; at += kFillers * kFillPiece) {
                // Older kernels refuse the advice: the reader then faults.
                madvise(bytes + at, std::min(kFillPiece, file.Size() - at), MADV_POPULATE_READ);
            }
        });
    }
}

void PageFillers::Stop()
{
    stop_ = true;
    for (std::thread &thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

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

bool FeedWriter::Add(std::uint32_t worker, const capture::CapturedFrame &frame, std::optional<std::uint64_t> offset)
{
    const FeedRecord record{frame.number, frame.timeMicros, frame.capturedLength, frame.wireLength,
                            offset ? *offset : kBytesFollow};
    std::string &batch = batches_[worker];
    batch.append(reinterpret_cast<const char *>(&record), sizeof record);
    if (!offset) {
        batch.append(reinterpret_cast<const char *>(frame.data), frame.capturedLength);
    }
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

FeedReader::FeedReader(int fd, const MappedFile *file) : fd_(fd), file_(file), buffer_(kReadSize) {}

FeedReader::~FeedReader()
{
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

void FeedReader::Prefetch()
{
    // A worker's frames are spread over the file, too far apart for the
    // hardware to see them coming: the bytes of the frame a few records
    // on are asked for now, so that its decode does not wait on them.
    // Records of offsets are all one size; where bytes follow one, the
    // guess lands elsewhere, and a prefetch in the file is harmless.
    const std::size_t ahead = position_ + (kPrefetchRecords - 1) * sizeof(FeedRecord);
    if (end_ - position_ < kPrefetchRecords * sizeof(FeedRecord)) {
        return;
    }
    FeedRecord record{};
    std::memcpy(&record, buffer_.data() + ahead, sizeof record);
    if (record.offset < file_->Size() && file_->Size() - record.offset >= record.capturedLength) {
        const std::uint8_t *bytes = file_->Bytes() + record.offset;
        const std::uint32_t lines = std::min<std::uint32_t>(record.capturedLength, kPrefetchBytes);
        for (std::uint32_t at = 0; at < lines; at += 64) {
            __builtin_prefetch(bytes + at);
        }
    }
}

bool FeedReader::Next(capture::CapturedFrame &frame)
{
    FeedRecord record{};
    do {
        if (!Fill(sizeof record)) {
            return false;
        }
        std::memcpy(&record, buffer_.data() + position_, sizeof record);
        position_ += sizeof record;
        if (record.offset == kCaptureStart) {
            captureStart_ = capture::CapturedFrame{record.number, record.timeMicros, record.capturedLength,
                                                   record.wireLength, nullptr};
        }
    } while (record.offset == kCaptureStart);
    frame.number = record.number;
    frame.timeMicros = record.timeMicros;
    frame.capturedLength = record.capturedLength;
    frame.wireLength = record.wireLength;
    if (record.offset != kBytesFollow) {
        if (file_ == nullptr || record.offset > file_->Size() || file_->Size() - record.offset < record.capturedLength) {
            return false;
        }
        frame.data = file_->Bytes() + record.offset;
        Prefetch();
        return true;
    }
    if (!Fill(record.capturedLength)) {
        return false;
    }
    frame.data = buffer_.data() + position_;
    position_ += record.capturedLength;
    return true;
}

} // namespace tsp::ipdecode
