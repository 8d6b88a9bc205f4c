#include "MappedPcapRecords.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsp::capture {

namespace {

constexpr std::uint64_t kFileHeader = kPcapFileHeaderSize;
constexpr std::uint64_t kRecordHeader = kPcapRecordHeaderSize;
// libpcap's largest snap length for the link types read this way.
constexpr std::uint32_t kMaxSnapLength = 262144;

} // namespace

bool MappedPcapRecords::Start(int fd, std::uint64_t size, std::uint32_t snapLength)
{
    Stop();
    if (fd < 0 || size < kFileHeader || snapLength == 0 || snapLength > kMaxSnapLength || !guard_.Take()) {
        return false;
    }
    fd_ = fd;
    size_ = size;
    readable_ = size;
    seenSize_ = size;
    grew_ = false;
    pageMask_ = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) - 1;
    if (!Window(0, kFileHeader)) {
        Stop();
        return false;
    }
    const std::uint8_t *header = window_;
    const std::uint32_t magic = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                                std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
    swapped_ = magic == 0xD4C3B2A1u;
    const bool version24 = (swapped_ ? header[4] == 0 && header[5] == 2 && header[6] == 0 && header[7] == 4
                                     : header[4] == 2 && header[5] == 0 && header[6] == 4 && header[7] == 0);
    if ((magic != 0xA1B2C3D4u && !swapped_) || !version24 || guard_.Faulted()) {
        Stop();
        return false;
    }
    snapLength_ = snapLength;
    offset_ = kFileHeader;
    return true;
}

void MappedPcapRecords::Stop()
{
    Unmap();
    guard_.Release();
    fd_ = -1;
}

void MappedPcapRecords::Unmap()
{
    if (window_ != nullptr) {
        guard_.Cover(nullptr, 0);
        munmap(const_cast<std::uint8_t *>(window_), windowLength_);
        window_ = nullptr;
        windowLength_ = 0;
    }
}

bool MappedPcapRecords::Window(std::uint64_t offset, std::uint64_t length)
{
    if (Holds(offset, length)) {
        return true;
    }
    if (guard_.Faulted()) {
        return false;  // the window's mark stays for Stopped to see
    }
    Unmap();
    // A record across a block's end gets a window of its own pages, so that
    // no block is mapped twice, nor two at a time.
    std::uint64_t start = offset & ~(kWindow - 1);
    std::uint64_t end = start + kWindow;
    if (offset + length > end) {
        start = offset & ~pageMask_;
        end = offset + length;
    }
    const std::uint64_t mapped = (end > size_ ? size_ : end) - start;
    // Populated at once: cheaper than a fault every few pages.
    void *window = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(start));
    if (window == MAP_FAILED) {
        return false;
    }
    madvise(window, mapped, MADV_SEQUENTIAL);
    window_ = static_cast<const std::uint8_t *>(window);
    windowStart_ = start;
    windowLength_ = mapped;
    guard_.Cover(window, mapped);
    // The size after the pages are in: a cut before now shows in it, and
    // one after takes pages away, which then fault.
    Check();
    return offset + length <= start + mapped && offset + length <= readable_;
}

bool MappedPcapRecords::HeldNow(std::uint64_t end)
{
    Check();
    return end <= readable_;
}

void MappedPcapRecords::Check()
{
    struct stat now {};
    if (fstat(fd_, &now) == 0) {
        seenSize_ = static_cast<std::uint64_t>(now.st_size);
        readable_ = seenSize_ < readable_ ? seenSize_ : readable_;
    }
    if (guard_.Faulted() && windowStart_ + guard_.ZerosFrom() < readable_) {
        readable_ = windowStart_ + guard_.ZerosFrom();
    }
}

MappedPcapRecords::Outcome MappedPcapRecords::Stopped(std::uint64_t end)
{
    Check();
    // Shorter than at the start: the file was cut while it was read,
    // whatever else stopped the records here.
    if (seenSize_ < size_) {
        return Outcome::Cut;
    }
    if (guard_.Faulted()) {
        return Outcome::Unusual;  // a page that cannot be read: libpcap says what
    }
    // What the file holds beyond the size it had at the start is not read.
    if (offset_ == size_ || (end > size_ && seenSize_ > size_)) {
        grew_ = seenSize_ > size_;
        return Outcome::End;
    }
    return Outcome::Unusual;
}

MappedPcapRecords::Outcome MappedPcapRecords::NextAtEdge(Record &record)
{
    if (offset_ == size_) {
        return Stopped(size_);
    }
    if (offset_ + kRecordHeader > readable_ || (!Holds(offset_, kRecordHeader) && !Window(offset_, kRecordHeader))) {
        return Stopped(offset_ + kRecordHeader);
    }
    record = ReadHeader(window_ + (offset_ - windowStart_), swapped_);
    const std::uint64_t length = kRecordHeader + record.capturedLength;
    if (!Readable(record.capturedLength, readable_ - offset_, snapLength_) ||
        (!Holds(offset_, length) && !Window(offset_, length)) || !StillHeld(offset_ + length)) {
        return Stopped(offset_ + length);
    }
    record.data = window_ + (offset_ - windowStart_) + kRecordHeader;
    offset_ += length;
    // Each record header is found only from the one before: the lines a
    // few records ahead are asked for now, so that it is not a miss.
    if (prefetched_ < offset_ + kPrefetchAhead / 2) {
        Prefetch(offset_ + kPrefetchAhead);
    }
    return Outcome::Record;
}

void MappedPcapRecords::Prefetch(std::uint64_t upTo)
{
    const std::uint64_t windowEnd = windowStart_ + windowLength_;
    const std::uint64_t end = upTo < windowEnd ? upTo : windowEnd;
    std::uint64_t line = prefetched_ > windowStart_ ? prefetched_ : windowStart_;
    for (; line < end; line += 64) {
        __builtin_prefetch(window_ + (line - windowStart_));
    }
    // Lines beyond the window are asked for once it has moved there.
    prefetched_ = line;
}

} // namespace tsp::capture
