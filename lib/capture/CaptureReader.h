// Reads a pcap or pcapng capture frame by frame with libpcap (a plain pcap
// file's records in place from a mapping, MappedPcapRecords.h), from a file
// named by path, from an open stream, or from bytes in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pcap/pcap.h>
#include <sys/stat.h>

#include "CaptureStream.h"
#include "MappedPcapRecords.h"

namespace tsp::capture {

struct CapturedFrame {
    std::uint64_t number = 0;         // from 1
    // Capture time, microseconds since the epoch. A stamp beyond what this
    // holds (about 292000 years either side of 1970; a pcapng stamp is any
    // 64-bit count) is taken as INT64_MAX or INT64_MIN.
    std::int64_t timeMicros = 0;
    std::uint32_t capturedLength = 0; // bytes present in data
    std::uint32_t wireLength = 0;     // bytes the frame had on the wire
    const std::uint8_t *data = nullptr;

    std::span<const std::uint8_t> Bytes() const { return {data, capturedLength}; }
};

class CaptureReader {
public:
    CaptureReader() = default;
    ~CaptureReader();
    CaptureReader(const CaptureReader &) = delete;
    CaptureReader &operator=(const CaptureReader &) = delete;

    // Each Open reads the capture's header. On failure Error() is one line
    // naming the input and the cause, and nothing stays open.
    //
    // path: a file, or "-" for standard input; compressed captures are
    // decompressed (CaptureStream). A read that waits for a pipe or a
    // terminal fails as soon as wakeFd, when given, becomes readable.
    bool Open(const std::string &path, int wakeFd = -1);
    // An open stream, owned by the reader from now on (closed even when
    // the call fails); displayName names it in messages. fileSize, when
    // known, lets BytesRead report progress.
    bool Open(std::FILE *stream, std::string displayName, std::uint64_t fileSize = 0);
    // A copy of bytes, read as a capture file would be, except that each
    // frame is handed out in an allocation of exactly its length, so that
    // under a sanitizer a read past a frame's end is caught (tests and
    // fuzzing read captures this way).
    bool OpenMemory(std::span<const std::uint8_t> bytes, std::string displayName = "capture in memory");

    enum class ReadOutcome { Frame, End, Failed };
    // The next frame; its data stay valid until the next call. Failed: the
    // capture breaks off here (Error() says how), also when a file is cut
    // shorter while it is read ("capture cut off while it was read").
    ReadOutcome Next(CapturedFrame &frame)
    {
        // A record read in place, the common case, inline.
        MappedPcapRecords::Record record;
        if (!mapped_.NextInWindow(record)) {
            return NextOtherwise(frame);
        }
        ++frames_;
        frame.number = frames_;
        // A pcap 2.4 record's 32-bit stamp is far inside what the count holds.
        frame.timeMicros = record.seconds * 1000000 + record.micros;
        frame.capturedLength = record.capturedLength;
        frame.wireLength = record.wireLength;
        frame.data = record.data;
        return ReadOutcome::Frame;
    }

    int LinkType() const { return linkType_; }
    // The capture's snap length, as its header gives it.
    int SnapLength() const;
    // "1 (EN10MB: Ethernet)"-style text for messages.
    std::string LinkTypeText() const;
    const std::string &Error() const { return error_; }
    const std::string &DisplayName() const { return displayName_; }

    // Whether file (as fstat or stat, which follows links, describes it) is
    // the one being read: same device and inode. False for bytes in memory.
    bool IsReading(const struct stat &file) const;

    // Size of the file in bytes, 0 when unknown (a pipe); how far reading got.
    std::uint64_t FileSize() const { return fileSize_; }
    std::uint64_t BytesRead() const;
    // The descriptor the capture is read from (under any decompressor),
    // -1 for bytes in memory or when nothing is open.
    int Descriptor() const;
    // How the records of a plain pcap file read in place are laid out;
    // none when frames are not read in place.
    std::optional<PcapRecordFormat> InPlaceFormat() const
    {
        return mapped_.Active() ? std::optional<PcapRecordFormat>(mapped_.Format()) : std::nullopt;
    }
    // The first frames of the file were read elsewhere (from its bytes,
    // record by record as in place): libpcap goes on after them, and says
    // what it says of the record it finds there.
    void ContinueAfter(std::uint64_t frames);
    // A plain pcap file read in place is read up to the size it had when
    // it was opened: whether, at its end, it held more (it was still being
    // written). Other captures are read to where they end when libpcap
    // gets there.
    bool GrewWhileRead() const { return mapped_.Active() && mapped_.Grew(); }
    // Opened by path from standard input, a pipe, a FIFO or a terminal:
    // frames arrive as they are made, not from a file.
    bool ReadsAStream() const { return readsAStream_; }

private:
    // Next's every other case: a record at the window's edge or after it,
    // libpcap's, or the end.
    ReadOutcome NextOtherwise(CapturedFrame &frame);
    void Close();
    // After the mapped records stop at an unusual one: libpcap read up to it.
    void ContinueWithLibpcap();
    // Failed, the file being shorter now than when it was opened.
    ReadOutcome CutWhileRead();

    // Declared before pcap_ so that they outlive the stream that uses them.
    CaptureStream stream_;
    std::unique_ptr<char[]> readBuffer_;
    std::vector<std::uint8_t> memory_;
    bool copyFrames_ = false;  // OpenMemory's frames, each in its own allocation
    std::unique_ptr<std::uint8_t[]> frameCopy_;
    // A plain pcap file's records, read in place until one is unusual.
    MappedPcapRecords mapped_;
    pcap_t *pcap_ = nullptr;
    std::FILE *file_ = nullptr;  // owned by pcap_ once opened
    bool fromStream_ = false;    // file_ is stream_'s
    bool readsAStream_ = false;
    int linkType_ = -1;
    std::uint64_t fileSize_ = 0;
    std::uint64_t frames_ = 0;
    std::string displayName_;
    std::string error_;
};

// "1 (EN10MB: Ethernet)"-style text for a link type.
std::string LinkTypeText(int linkType);

// A capture time in microseconds since the epoch, saturated as
// CapturedFrame::timeMicros is.
std::int64_t SaturatedMicros(std::int64_t seconds, std::int64_t micros);

} // namespace tsp::capture
