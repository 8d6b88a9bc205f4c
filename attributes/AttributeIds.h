// The module's attribute identifiers, one module-wide variable per
// attribute name. Each holds -1 until the host resolves its name at decoder
// initialisation; decoding passes them straight to the attribute sink.
#pragma once

#include <cstdint>

// X-macro of the 33 attribute names in ascending byte-wise order (the order
// in which they are resolved).
#define TSP_IPV4_ATTRIBUTE_NAMES(X)          \
    X(ATTR_ID_DATAGRAM_SEGMENTED_MSGS)       \
    X(ATTR_ID_FRAGMENT_MESSAGE_NUMBER)       \
    X(ATTR_ID_GPRS_IP_DELAY)                 \
    X(ATTR_ID_GPRS_IP_DEST_ADDRESS)          \
    X(ATTR_ID_GPRS_IP_DEST_ADDRESS_DL)       \
    X(ATTR_ID_GPRS_IP_DEST_ADDRESS_UL)       \
    X(ATTR_ID_GPRS_IP_DONTFRAGMENT)          \
    X(ATTR_ID_GPRS_IP_FRAGMENTOFFSET)        \
    X(ATTR_ID_GPRS_IP_FRAMELENGTH)           \
    X(ATTR_ID_GPRS_IP_FRAMELENGTH_FULL)      \
    X(ATTR_ID_GPRS_IP_HDRCHECKSUM)           \
    X(ATTR_ID_GPRS_IP_IDENTIFICATION)        \
    X(ATTR_ID_GPRS_IP_IHL)                   \
    X(ATTR_ID_GPRS_IP_MOREFRAGMENT)          \
    X(ATTR_ID_GPRS_IP_PACKET_TRUNCATED)      \
    X(ATTR_ID_GPRS_IP_PAYLOADLENGTH)         \
    X(ATTR_ID_GPRS_IP_PRECEDENCE)            \
    X(ATTR_ID_GPRS_IP_PROTOCOL)              \
    X(ATTR_ID_GPRS_IP_RELIABILITY)           \
    X(ATTR_ID_GPRS_IP_SOURCE_ADDRESS)        \
    X(ATTR_ID_GPRS_IP_SOURCE_ADDRESS_DL)     \
    X(ATTR_ID_GPRS_IP_SOURCE_ADDRESS_UL)     \
    X(ATTR_ID_GPRS_IP_THROUGHPUT)            \
    X(ATTR_ID_GPRS_IP_TIME2LIVE)             \
    X(ATTR_ID_GPRS_IP_VERSION)               \
    X(ATTR_ID_IP_DIR)                        \
    X(ATTR_ID_IP_PACKET_DUPLICATED)          \
    X(ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM)    \
    X(ATTR_ID_NUM_FRAGMENTS_IN_PACKET)       \
    X(ATTR_ID_NW_DEST_ADDRESS)               \
    X(ATTR_ID_NW_SOURCE_ADDRESS)             \
    X(ATTR_ID_PACKET_CORRUPTED)              \
    X(ATTR_ID_REASSEMBLED_IP_DATAGRAM)

#define TSP_DECLARE_ATTRIBUTE_ID(name) extern std::int32_t name;
TSP_IPV4_ATTRIBUTE_NAMES(TSP_DECLARE_ATTRIBUTE_ID)
#undef TSP_DECLARE_ATTRIBUTE_ID

inline constexpr int kAttributeNameCount = 33;
