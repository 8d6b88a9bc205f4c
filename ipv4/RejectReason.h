// Why a header was rejected: the reason code reported to the host and the
// line of decode text that goes with it.
#pragma once

#include <cstdint>

enum class RejectReason : std::int32_t {
    Truncated = 14,          // under 20 bytes, or total length below the header length
    ChecksumFailed = 15,     // checksum does not verify and the field is not 0
    LengthCheckFailed = 20,  // header longer than the message, total length 0, or no payload byte
    HeaderLengthFailed = 21, // IHL below 5
    VersionFailed = 22,      // version is not 4
};

const char *RejectLine(RejectReason reason);
