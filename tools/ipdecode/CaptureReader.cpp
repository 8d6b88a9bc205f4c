/*
 * Opens a capture from a file or standard input and hands out its frames one at a time through
 * libpcap. Open must have succeeded before Next or LinkTypeText is used, as it sets up the handle
 * and link type they work with. Errors are kept as one line of text in error_, and reading leaves
 * the frame counter at the last good frame.
 */
#include "CaptureReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ipdecode {

namespace {

constexpr std::size_t kReadBufferSize = 1 << 16;

} // namespace

CaptureReader::~CaptureReader()
{
    if (pcap_ != nullptr) {
        pcap_close(pcap_);  // closes file_ as well
    }
}

bool CaptureReader::Open(const std::string &path)
{
    const bool standardInput = path == "-";
    displayName_ = standardInput ? "standard input" : path;
    std::FILE *file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error_ = "cannot open " + displayName_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fileno(file), &status) == 0) {
        // On Linux a directory can be opened for reading and fails only at the first read, so it
        // is caught here with a clearer message.
        if (S_ISDIR(status.st_mode)) {
            error_ = "cannot open " + displayName_ + ": " + std::strerror(EISDIR);
            std::fclose(file);
            return false;
        }
        // Only a regular file has a meaningful size. For a pipe fileSize_ stays 0, and BytesRead
        // then reports 0 too.
        if (S_ISREG(status.st_mode)) {
            fileSize_ = static_cast<std::uint64_t>(status.st_size);
        }
    }
    // libpcap reads record by record through stdio. A 64 KiB buffer (stdio
    // takes the size only together with the buffer) needs a sixteenth of
    // the reads of the default 4 KiB and still stays in cache; larger ones
    // measured slower.
    readBuffer_ = std::make_unique<char[]>(kReadBufferSize);
    // The buffer has to be set before the stream is first read, which happens in
    // pcap_fopen_offline.
    std::setvbuf(file, readBuffer_.get(), _IOFBF, kReadBufferSize);
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_ = pcap_fopen_offline(file, reason);
    if (pcap_ == nullptr) {
        error_ = displayName_ + ": not a readable pcap or pcapng capture (" + reason + ")";
        // libpcap takes over the stream only on success, so after a failure it is still this
        // method's to close.
        if (!standardInput) {
            std::fclose(file);
        }
        return false;
    }
    file_ = file;
    linkType_ = pcap_datalink(pcap_);
    return true;
}

CaptureReader::ReadOutcome CaptureReader::Next(CapturedFrame &frame)
{
    pcap_pkthdr *header = nullptr;
    const std::uint8_t *data = nullptr;
    const int status = pcap_next_ex(pcap_, &header, &data);
    if (status == 1) {
        ++frames_;
        frame.number = frames_;
        // The seconds are widened before multiplying so that the product is computed in 64 bits: 2
        // s and 500 µs give 2000500.
        frame.timeMicros = static_cast<std::int64_t>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        frame.capturedLength = header->caplen;
        frame.wireLength = header->len;
        frame.data = data;
        return ReadOutcome::Frame;
    }
    // For a capture file this status means that no frames are left; other values are failures.
    if (status == PCAP_ERROR_BREAK) {
        return ReadOutcome::End;
    }
    // frames_ counts the frames delivered, so the one that broke off is the next number.
    error_ = displayName_ + ": frame " + std::to_string(frames_ + 1) + ": capture cut off or damaged (" +
             pcap_geterr(pcap_) + ")";
    return ReadOutcome::Failed;
}

std::string CaptureReader::LinkTypeText() const
{
    std::string text = std::to_string(linkType_);
    // libpcap returns null for a link type it does not know, and the text is then the bare number.
    const char *name = pcap_datalink_val_to_name(linkType_);
    const char *description = pcap_datalink_val_to_description(linkType_);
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
    // ftell returns -1 on failure, which is reported as 0 instead of wrapping to a huge unsigned
    // value.
    return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

} // namespace ipdecode
