#include "RejectReason.h"

const char *RejectLine(RejectReason reason)
{
    switch (reason) {
    case RejectReason::Truncated: return "Truncated IP frame, decode aborted\n";
    case RejectReason::ChecksumFailed: return "IP Header checksum failed, decode aborted\n";
    case RejectReason::LengthCheckFailed: return "IP Frame length check failed, decode aborted\n";
    case RejectReason::HeaderLengthFailed: return "IP Header length check failed, decode aborted\n";
    case RejectReason::VersionFailed: return "IP Version check failed, decode aborted\n";
    }
    return "";
}
