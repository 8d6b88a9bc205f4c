#include "Ipv4Options.h"

#include "BigEndianReader.h"

namespace tsp::ipdecode {

namespace {

constexpr std::uint8_t kEndOfList = 0;
constexpr std::uint8_t kNoOperation = 1;
constexpr std::uint8_t kRecordRoute = 7;
constexpr std::uint8_t kTimeStamp = 68;
constexpr std::uint8_t kLooseSourceRoute = 131;
constexpr std::uint8_t kStrictSourceRoute = 137;
constexpr std::uint8_t kRouterAlert = 148;

bool IsRoute(std::uint8_t type)
{
    return type == kRecordRoute || type == kLooseSourceRoute || type == kStrictSourceRoute;
}

// Why an option with these bytes (type, length and data all present) is
// malformed beyond its length, or nullptr.
const char *MalformedFields(std::uint8_t type, std::span<const std::uint8_t> bytes)
{
    const std::size_t length = bytes.size();
    if (IsRoute(type)) {
        if (length < 3) {
            return "length below 3";
        }
        if ((length - 3) % 4 != 0) {
            return "route data not a whole number of addresses";
        }
        if (bytes[2] < 4) {
            return "pointer below 4";
        }
    } else if (type == kTimeStamp) {
        if (length < 4) {
            return "length below 4";
        }
        if (bytes[2] < 5) {
            return "pointer below 5";
        }
        const unsigned flag = bytes[3] & 0x0F;
        if (flag != 0 && flag != 1 && flag != 3) {
            return "unknown flag";
        }
        const std::size_t unit = flag == 0 ? 4 : 8;
        if ((length - 4) % unit != 0) {
            return "data not a whole number of entries";
        }
    } else if (type == kRouterAlert && length != 4) {
        return "length not 4";
    }
    return nullptr;
}

void AppendDotted(std::string &out, const BigEndianReader &in, std::size_t at)
{
    for (std::size_t i = 0; i < 4; ++i) {
        if (i != 0) {
            out += '.';
        }
        out += std::to_string(in.U8(at + i));
    }
}

void AppendRoute(std::string &out, std::span<const std::uint8_t> bytes)
{
    const BigEndianReader in(bytes.data(), bytes.size());
    out += ", pointer " + std::to_string(bytes[2]);
    const char *separator = ": ";
    for (std::size_t at = 3; at + 4 <= bytes.size(); at += 4) {
        out += separator;
        AppendDotted(out, in, at);
        separator = ", ";
    }
}

void AppendTimeStamp(std::string &out, std::span<const std::uint8_t> bytes)
{
    const BigEndianReader in(bytes.data(), bytes.size());
    const unsigned flag = bytes[3] & 0x0F;
    out += ", pointer " + std::to_string(bytes[2]) + ", overflow " + std::to_string(bytes[3] >> 4);
    out += flag == 0 ? ", time stamps only" : flag == 1 ? ", addresses and time stamps" : ", prespecified addresses";
    const std::size_t unit = flag == 0 ? 4 : 8;
    const char *separator = ": ";
    for (std::size_t at = 4; at + unit <= bytes.size(); at += unit) {
        out += separator;
        if (unit == 8) {
            AppendDotted(out, in, at);
            out += " at ";
        }
        out += std::to_string(in.U32(at + unit - 4));
        separator = ", ";
    }
}

} // namespace

std::vector<Ipv4Option> DecodeIpv4Options(std::span<const std::uint8_t> options)
{
    std::vector<Ipv4Option> list;
    std::size_t at = 0;
    while (at < options.size()) {
        Ipv4Option option;
        option.type = options[at];
        option.offset = static_cast<std::uint32_t>(at);
        if (option.type == kEndOfList || option.type == kNoOperation) {
            option.bytes = options.subspan(at, 1);
            list.push_back(option);
            if (option.type == kEndOfList) {
                break;
            }
            ++at;
            continue;
        }
        const std::size_t left = options.size() - at;
        bool lengthUsable = false;
        if (left < 2) {
            option.bytes = options.subspan(at);
            option.malformed = "its length byte runs past the header";
        } else if (options[at + 1] < 2) {
            option.bytes = options.subspan(at, 2);
            option.malformed = "length below 2";
        } else if (options[at + 1] > left) {
            option.bytes = options.subspan(at);
            option.malformed = "runs past the header";
        } else {
            option.bytes = options.subspan(at, options[at + 1]);
            option.malformed = MalformedFields(option.type, option.bytes);
            lengthUsable = true;
        }
        list.push_back(option);
        if (!lengthUsable) {
            // Without a usable length the bytes after it cannot be told apart.
            break;
        }
        at += option.bytes.size();
    }
    return list;
}

std::string Ipv4OptionName(std::uint8_t type)
{
    switch (type) {
    case kEndOfList: return "end of option list";
    case kNoOperation: return "no operation";
    case kRecordRoute: return "record route";
    case kTimeStamp: return "time stamp";
    case kLooseSourceRoute: return "loose source route";
    case kStrictSourceRoute: return "strict source route";
    case kRouterAlert: return "router alert";
    default: return "option " + std::to_string(type);
    }
}

std::string DescribeIpv4Option(const Ipv4Option &option)
{
    std::string text = Ipv4OptionName(option.type);
    if (option.type == kEndOfList || option.type == kNoOperation) {
        return text;
    }
    const std::span<const std::uint8_t> bytes = option.bytes;
    if (bytes.size() >= 2) {
        text += " (length " + std::to_string(bytes[1]) + ")";
    }
    if (option.malformed != nullptr) {
        return text + ", malformed: " + option.malformed;
    }
    if (IsRoute(option.type)) {
        AppendRoute(text, bytes);
    } else if (option.type == kTimeStamp) {
        AppendTimeStamp(text, bytes);
    } else if (option.type == kRouterAlert) {
        text += ", value " + std::to_string(BigEndianReader(bytes.data(), bytes.size()).U16(2));
    }
    return text;
}

} // namespace tsp::ipdecode
