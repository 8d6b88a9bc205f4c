#include "CaptureReader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "LinkLayer.h"

namespace tsp::capture {

namespace {

constexpr std::size_t kReadBufferSize = 1 << 16;

// Microseconds since the epoch, taken to the nearest value a signed 64-bit
// count holds: a pcapng stamp may be any 64-bit number of its interface's
// units, which may not fit.
std::int64_t MicrosOf(const timeval &time)
{
    return tsp::capture::SaturatedMicros(time.tv_sec, time.tv_usec);
}

// libpcap's words for a pcapng whose interfaces differ in link type, which
// it cannot read on.
constexpr const char *kMixedLinkTypes = "different from the type of the first interface";

} // namespace

CaptureReader::~CaptureReader() { Close(); }

void CaptureReader::Close()
{
    mapped_.Stop();
    if (pcap_ != nullptr) {
        pcap_close(pcap_);  // closes file_ as well
        pcap_ = nullptr;
    }
    file_ = nullptr;
    copyFrames_ = false;
    frameCopy_.reset();
    fromStream_ = false;
    readsAStream_ = false;
    linkType_ = -1;
    fileSize_ = 0;
    frames_ = 0;
}

bool CaptureReader::Open(const std::string &path, int wakeFd)
{
    Close();
    std::string name = path == "-" ? "standard input" : path;
    if (!stream_.Open(path, name, wakeFd)) {
        displayName_ = std::move(name);
        error_ = stream_.Error();
        return false;
    }
    if (!Open(stream_.File(), std::move(name), stream_.FileSize())) {
        return false;
    }
    fromStream_ = true;
    readsAStream_ = path == "-" || !stream_.IsRegularFile();
    // Link types whose frames libpcap hands on unchanged from either byte
    // order (it rewrites the pseudo-headers of some others).
    const bool unchanged = linkType_ == kLinkEthernet || linkType_ == kLinkRaw || linkType_ == kLinkIpv4 ||
                           linkType_ == kLinkNull || linkType_ == kLinkLoop;
    if (!readsAStream_ && unchanged && pcap_snapshot(pcap_) > 0) {
        mapped_.Start(stream_.Descriptor(), fileSize_, static_cast<std::uint32_t>(pcap_snapshot(pcap_)));
    }
    return true;
}

void CaptureReader::ContinueAfter(std::uint64_t frames)
{
    if (mapped_.Active()) {
        frames_ = frames;
        ContinueWithLibpcap();
    }
}

void CaptureReader::ContinueWithLibpcap()
{
    mapped_.Stop();
    pcap_pkthdr *header = nullptr;
    const std::uint8_t *data = nullptr;
    for (std::uint64_t skipped = 0; skipped < frames_; ++skipped) {
        if (pcap_next_ex(pcap_, &header, &data) != 1) {
            break;
        }
    }
}

bool CaptureReader::Open(std::FILE *stream, std::string displayName, std::uint64_t fileSize)
{
    Close();
    displayName_ = std::move(displayName);
    error_.clear();
    // libpcap reads record by record through stdio. A 64 KiB buffer (stdio
    // takes the size only together with the buffer) needs a sixteenth of
    // the reads of the default 4 KiB and still stays in cache; larger ones
    // are slower in the decode floor of bench/compare (tsp_bench_pcap_decode).
    readBuffer_ = std::make_unique<char[]>(kReadBufferSize);
    std::setvbuf(stream, readBuffer_.get(), _IOFBF, kReadBufferSize);
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_ = pcap_fopen_offline(stream, reason);
    if (pcap_ == nullptr) {
        error_ = displayName_ + ": not a readable pcap or pcapng capture (" + reason + ")";
        std::fclose(stream);
        return false;
    }
    file_ = stream;
    fileSize_ = fileSize;
    linkType_ = pcap_datalink(pcap_);
    return true;
}

bool CaptureReader::OpenMemory(std::span<const std::uint8_t> bytes, std::string displayName)
{
    Close();
    if (bytes.empty()) {
        // fmemopen refuses an empty buffer; libpcap would refuse it too.
        displayName_ = std::move(displayName);
        error_ = displayName_ + ": not a readable pcap or pcapng capture (empty)";
        return false;
    }
    // fmemopen wants a buffer it could write to: read from a copy.
    memory_.assign(bytes.begin(), bytes.end());
    std::FILE *stream = fmemopen(memory_.data(), memory_.size(), "rb");
    if (stream == nullptr) {
        displayName_ = std::move(displayName);
        error_ = "cannot open " + displayName_ + ": " + std::strerror(errno);
        return false;
    }
    if (!Open(stream, std::move(displayName), memory_.size())) {
        return false;
    }
    copyFrames_ = true;
    return true;
}

CaptureReader::ReadOutcome CaptureReader::NextOtherwise(CapturedFrame &frame)
{
    if (pcap_ == nullptr) {
        return ReadOutcome::End;
    }
    if (mapped_.Active()) {
        MappedPcapRecords::Record record;
        switch (mapped_.Next(record)) {
        case MappedPcapRecords::Outcome::Record: {
            ++frames_;
            timeval time{};
            time.tv_sec = static_cast<time_t>(record.seconds);
            time.tv_usec = static_cast<suseconds_t>(record.micros);
            frame.number = frames_;
            frame.timeMicros = MicrosOf(time);
            frame.capturedLength = record.capturedLength;
            frame.wireLength = record.wireLength;
            frame.data = record.data;
            return ReadOutcome::Frame;
        }
        case MappedPcapRecords::Outcome::End: return ReadOutcome::End;
        case MappedPcapRecords::Outcome::Unusual: ContinueWithLibpcap(); break;
        case MappedPcapRecords::Outcome::Cut: return CutWhileRead();
        }
    }
    pcap_pkthdr *header = nullptr;
    const std::uint8_t *data = nullptr;
    const int status = pcap_next_ex(pcap_, &header, &data);
    if (status == 1) {
        ++frames_;
        frame.number = frames_;
        frame.timeMicros = MicrosOf(header->ts);
        frame.capturedLength = header->caplen;
        frame.wireLength = header->len;
        frame.data = data;
        if (copyFrames_) {
            frameCopy_ = std::make_unique_for_overwrite<std::uint8_t[]>(frame.capturedLength);
            std::memcpy(frameCopy_.get(), data, frame.capturedLength);
            frame.data = frameCopy_.get();
        }
        return ReadOutcome::Frame;
    }
    // A file cut while libpcap read it ends early, at a record's end or
    // inside one: only its size tells the cut from the capture's end.
    struct stat now {};
    const bool cut = fromStream_ && !readsAStream_ && fileSize_ != 0 && fstat(stream_.Descriptor(), &now) == 0 &&
                     static_cast<std::uint64_t>(now.st_size) < fileSize_;
    if (cut) {
        return CutWhileRead();
    }
    if (status == PCAP_ERROR_BREAK) {
        return ReadOutcome::End;
    }
    const std::string cause = pcap_geterr(pcap_);
    if (cause.find(kMixedLinkTypes) != std::string::npos) {
        error_ = displayName_ + ": frame " + std::to_string(frames_ + 1) +
                 ": interfaces of different link types are not supported (" + cause + ")";
    } else {
        error_ = displayName_ + ": frame " + std::to_string(frames_ + 1) + ": capture cut off or damaged (" + cause +
                 ")";
    }
    return ReadOutcome::Failed;
}

CaptureReader::ReadOutcome CaptureReader::CutWhileRead()
{
    error_ = displayName_ + ": frame " + std::to_string(frames_ + 1) + ": capture cut off while it was read";
    return ReadOutcome::Failed;
}

int CaptureReader::Descriptor() const
{
    // A decompressed or piped capture is read through a stream of its own:
    // the file is the descriptor under it.
    return fromStream_ ? stream_.Descriptor() : file_ != nullptr ? fileno(file_) : -1;
}

bool CaptureReader::IsReading(const struct stat &file) const
{
    struct stat input {};
    const int fd = Descriptor();
    return fd >= 0 && fstat(fd, &input) == 0 && input.st_dev == file.st_dev &&
           input.st_ino == file.st_ino;
}

int CaptureReader::SnapLength() const { return pcap_ != nullptr ? pcap_snapshot(pcap_) : 0; }

std::string CaptureReader::LinkTypeText() const { return capture::LinkTypeText(linkType_); }

std::int64_t SaturatedMicros(std::int64_t seconds, std::int64_t micros)
{
    constexpr std::int64_t kPerSecond = 1000000;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(seconds, kPerSecond, &total) || __builtin_add_overflow(total, micros, &total)) {
        return seconds < 0 ? INT64_MIN : INT64_MAX;
    }
    return total;
}

std::string LinkTypeText(int linkType)
{
    std::string text = std::to_string(linkType);
    const char *name = pcap_datalink_val_to_name(linkType);
    const char *description = pcap_datalink_val_to_description(linkType);
    if (name != nullptr) {
        text += std::string(" (") + name;
        if (description != nullptr) {
            text += std::string(": ") + description;
        }
        text += ")";
    }
    return text;
}

std::uint64_t CaptureReader::BytesRead() const
{
    if (file_ == nullptr || fileSize_ == 0) {
        return 0;
    }
    if (mapped_.Active()) {
        return mapped_.Offset();
    }
    if (fromStream_) {
        return stream_.BytesRead();
    }
    const long position = std::ftell(file_);
    return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

} // namespace tsp::capture
