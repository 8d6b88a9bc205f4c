// Marks a whole datagram that repeats a packet of its flow seen moments
// before: same identification and total length within the stamp window.
#pragma once

#include <cstdint>

#include "DatagramKeys.h"

class AttributeSink;
struct DecodeTextSink;

// A flow's duplicate check, begun as soon as the header's addresses are
// read: the flow's table line starts loading then, and a miss on it is
// paid alongside the rest of the decode rather than after it.
struct FlowCheck {
    IPIdentificationKey flow;
    std::uint64_t hash = 0;
};
FlowCheck BeginDuplicateCheck(std::uint8_t protocol, std::uint32_t source, std::uint32_t destination);

// Live pass: compares the packet with its flow's history, sets
// ATTR_ID_IP_PACKET_DUPLICATED on a suspected duplicate and otherwise
// records the packet. On a re-decode, or for identification 0 (which means
// nothing to compare), it only reports a stored mark as decode text.
void CheckDuplicatePacket(AttributeSink &sink, DecodeTextSink &text, const FlowCheck &check,
                          std::uint16_t identification, std::uint16_t totalLength);
