#include "CaptureReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tsp::capture {

namespace {

constexpr std::size_t kReadBufferSize = 1 << 16;

} // namespace

CaptureReader::~CaptureReader() { Close(); }

void CaptureReader::Close()
{
    if (pcap_ != nullptr) {
        pcap_close(pcap_);  // closes file_ as well
        pcap_ = nullptr;
    }
    file_ = nullptr;
    linkType_ = -1;
    fileSize_ = 0;
    frames_ = 0;
}

bool CaptureReader::Open(const std::string &path)
{
    const bool standardInput = path == "-";
    std::string name = standardInput ? "standard input" : path;
    std::FILE *file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Close();
        displayName_ = std::move(name);
        error_ = "cannot open " + displayName_ + ": " + std::strerror(errno);
        return false;
    }
    std::uint64_t size = 0;
    struct stat status {};
    if (fstat(fileno(file), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            std::fclose(file);
            Close();
            displayName_ = std::move(name);
            error_ = "cannot open " + displayName_ + ": " + std::strerror(EISDIR);
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            size = static_cast<std::uint64_t>(status.st_size);
        }
    }
    return Open(file, std::move(name), size);
}

bool CaptureReader::Open(std::FILE *stream, std::string displayName, std::uint64_t fileSize)
{
    Close();
    displayName_ = std::move(displayName);
    error_.clear();
    // libpcap reads record by record through stdio. A 64 KiB buffer (stdio
    // takes the size only together with the buffer) needs a sixteenth of
    // the reads of the default 4 KiB and still stays in cache; larger ones
    // measured slower.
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
    return Open(stream, std::move(displayName), memory_.size());
}

CaptureReader::ReadOutcome CaptureReader::Next(CapturedFrame &frame)
{
    if (pcap_ == nullptr) {
        return ReadOutcome::End;
    }
    pcap_pkthdr *header = nullptr;
    const std::uint8_t *data = nullptr;
    const int status = pcap_next_ex(pcap_, &header, &data);
    if (status == 1) {
        ++frames_;
        frame.number = frames_;
        frame.timeMicros = static_cast<std::int64_t>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        frame.capturedLength = header->caplen;
        frame.wireLength = header->len;
        frame.data = data;
        return ReadOutcome::Frame;
    }
    if (status == PCAP_ERROR_BREAK) {
        return ReadOutcome::End;
    }
    error_ = displayName_ + ": frame " + std::to_string(frames_ + 1) + ": capture cut off or damaged (" +
             pcap_geterr(pcap_) + ")";
    return ReadOutcome::Failed;
}

int CaptureReader::SnapLength() const { return pcap_ != nullptr ? pcap_snapshot(pcap_) : 0; }

std::string CaptureReader::LinkTypeText() const { return capture::LinkTypeText(linkType_); }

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
    const long position = std::ftell(file_);
    return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

} // namespace tsp::capture
