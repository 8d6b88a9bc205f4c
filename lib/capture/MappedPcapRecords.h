// The records of a plain classic pcap file read in place from a sliding
// window mapped over the file, without the two copies (kernel to stdio,
// stdio to libpcap) of reading through libpcap. Only what libpcap would
// hand on unchanged is read this way: microsecond pcap 2.4 of either byte
// order, records that are whole and within the snap length. At anything
// else Next says Unusual, and the caller goes on with libpcap from that
// record, which then says what libpcap says.
//
// The file is read up to the size it had at Start: records appended since
// (a capture still being written) are not read, and Grew() then says so.
// A file cut shorter while it is read ends the records at the last one it
// still holds whole (Next says Cut): the size is looked at again after
// each window is mapped, and a window's page that the cut takes away
// after that faults, which MappingGuard.h turns into zeros and a mark.
// Before each record is handed out, the page after its end is read: a
// cut at or before it faults there, or in the record itself, so that no
// record is handed out whose bytes the cut has left as zeros. A cut while
// the caller still reads the record last handed out may show it zeros
// (or fault, and the guard gives zeros): the next call says Cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MappingGuard.h"

namespace tsp::capture {

// How a plain pcap file's record headers read: their byte order, and the
// snap length no record read in place exceeds.
struct PcapRecordFormat {
    bool swapped = false;
    std::uint32_t snapLength = 0;
};

inline constexpr std::uint64_t kPcapFileHeaderSize = 24;
inline constexpr std::uint64_t kPcapRecordHeaderSize = 16;

class MappedPcapRecords {
public:
    MappedPcapRecords() = default;
    ~MappedPcapRecords() { Unmap(); }
    MappedPcapRecords(const MappedPcapRecords &) = delete;
    MappedPcapRecords &operator=(const MappedPcapRecords &) = delete;

    // The window is one of the file's blocks of this size: small enough to
    // keep the resident set small, large enough that moving it costs
    // nothing per record, and the size of a huge page, which the kernel
    // maps with one page-table entry where the page cache holds the block
    // in one folio.
    static constexpr std::uint64_t kWindow = std::uint64_t{1} << 21;

    // Starts after the file header when fd is such a file of size bytes
    // and records up to snapLength bytes; false (nothing held) otherwise,
    // also when no MappingGuard is free.
    bool Start(int fd, std::uint64_t size, std::uint32_t snapLength);
    bool Active() const { return fd_ >= 0; }
    void Stop();

    struct Record {
        // As libpcap takes the fields: signed 32-bit in the reader's byte
        // order, unsigned when it swaps them.
        std::int64_t seconds = 0;
        std::int64_t micros = 0;
        std::uint32_t capturedLength = 0;
        std::uint32_t wireLength = 0;
        const std::uint8_t *data = nullptr;  // valid until the next call
    };
    // Cut: the file no longer holds the next record (nor, at its end, all
    // it held at Start); it was cut while it was read.
    enum class Outcome { Record, End, Unusual, Cut };
    Outcome Next(Record &record) { return NextInWindow(record) ? Outcome::Record : NextAtEdge(record); }
    // The next record when the window holds it whole, below what is
    // readable, with the page after it still there: Next's common case,
    // inline, with nothing else to look at. False (nothing changed) leaves
    // the rest to Next: a record the window does not hold, one that is not
    // read in place, the file's end, or one stopping at one is not found
    // here. False also when nothing is held.
    bool NextInWindow(Record &record)
    {
        const std::uint64_t windowEnd = windowStart_ + windowLength_;
        if (offset_ < windowStart_ || offset_ + kPcapRecordHeaderSize > windowEnd ||
            offset_ + kPcapRecordHeaderSize > readable_) {
            return false;
        }
        const std::uint8_t *header = window_ + (offset_ - windowStart_);
        Record read = ReadHeader(header, swapped_);
        const std::uint64_t end = offset_ + kPcapRecordHeaderSize + read.capturedLength;
        if (read.capturedLength > snapLength_ || end > readable_ || end > windowEnd || !ProbedHeld(end)) {
            return false;
        }
        read.data = header + kPcapRecordHeaderSize;
        offset_ = end;
        if (prefetched_ < end + kPrefetchAhead / 2) {
            Prefetch(end + kPrefetchAhead);
        }
        record = read;
        return true;
    }
    std::uint64_t Offset() const { return offset_; }
    // At End, or at a record not whole in the size at Start: the file
    // holds more now than it did then.
    bool Grew() const { return grew_; }
    PcapRecordFormat Format() const { return {swapped_, snapLength_}; }

    // Whether a record whose header says capturedLength, with left bytes of
    // the file from its start, is one read in place: whole, and within the
    // snap length (anything else is libpcap's to read and to judge).
    static bool Readable(std::uint32_t capturedLength, std::uint64_t left, std::uint32_t snapLength)
    {
        return capturedLength <= snapLength && left >= kPcapRecordHeaderSize + capturedLength;
    }

    // The four fields of the 16-byte record header at header (data unset).
    static Record ReadHeader(const std::uint8_t *header, bool swapped)
    {
        const std::uint32_t seconds = U32(header, swapped);
        const std::uint32_t micros = U32(header + 4, swapped);
        Record record;
        // libpcap takes the stamps as signed 32-bit in its own byte order,
        // unsigned when it swaps them.
        record.seconds = swapped ? std::int64_t{seconds} : std::int64_t{static_cast<std::int32_t>(seconds)};
        record.micros = swapped ? std::int64_t{micros} : std::int64_t{static_cast<std::int32_t>(micros)};
        record.capturedLength = U32(header + 8, swapped);
        record.wireLength = U32(header + 12, swapped);
        return record;
    }

private:
    static std::uint32_t U32(const std::uint8_t *at, bool swapped)
    {
        const std::uint32_t little = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                     std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
        return swapped ? __builtin_bswap32(little) : little;
    }
    // Whether the window mapped holds [offset, offset + length): the test
    // of every record, inline; Window moves it when not.
    bool Holds(std::uint64_t offset, std::uint64_t length) const
    {
        return window_ != nullptr && offset >= windowStart_ && offset - windowStart_ + length <= windowLength_;
    }
    // Maps the window holding [offset, offset + length); false when it
    // cannot, or the file no longer holds that much.
    bool Window(std::uint64_t offset, std::uint64_t length);
    // Whether the file still holds the record that ends at end. Past a cut,
    // the page that held it reads as zeros and the ones after it fault:
    // the page after the record's last is still there, read now, only
    // when the record is. Where there is no such page to read, or it has
    // faulted, the size is looked at.
    bool StillHeld(std::uint64_t end) { return ProbedHeld(end) || HeldNow(end); }
    // The first half of StillHeld: the page after the record's last read,
    // when the window has one below what is readable, and it did not fault.
    bool ProbedHeld(std::uint64_t end)
    {
        const std::uint64_t next = ((end - 1) | pageMask_) + 1;
        if (next >= windowStart_ + windowLength_ || next >= readable_) {
            return false;
        }
        // Kept, so that no optimiser, nor valgrind's, drops the read.
        probed_ = static_cast<const volatile std::uint8_t *>(window_)[next - windowStart_];
        return !guard_.Faulted();
    }
    // Next's every other case, and the window's move.
    Outcome NextAtEdge(Record &record);
    bool HeldNow(std::uint64_t end);
    // Looks at the file's size and the guard: how much is readable now.
    void Check();
    // What Next says of a record that needs the bytes up to end and is not
    // read in place (at the end of the file, end is size_).
    Outcome Stopped(std::uint64_t end);
    void Prefetch(std::uint64_t upTo);
    void Unmap();

    // How far ahead of the next record its lines are asked for, half of it
    // at a time, so that one record in many makes the call.
    static constexpr std::uint64_t kPrefetchAhead = 4096;

    int fd_ = -1;
    bool swapped_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t pageMask_ = 0;
    // Records are read in place below this: the least of size_, the size
    // last seen and where the guard's zeros begin.
    std::uint64_t readable_ = 0;
    std::uint64_t seenSize_ = 0;  // by the last Check
    bool grew_ = false;
    volatile std::uint8_t probed_ = 0;
    MappingGuard guard_;
    std::uint32_t snapLength_ = 0;
    std::uint64_t offset_ = 0;     // the next record's
    const std::uint8_t *window_ = nullptr;
    std::uint64_t windowStart_ = 0;
    std::uint64_t windowLength_ = 0;
    std::uint64_t prefetched_ = 0;  // lines asked for up to here
};

} // namespace tsp::capture
