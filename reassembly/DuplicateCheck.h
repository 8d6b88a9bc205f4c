// Marks a whole datagram that repeats a packet of its flow seen moments
// before: same identification and total length within the stamp window.
#pragma once

#include <cstdint>

class AttributeSink;
struct DecodeTextSink;

// Live pass: compares the packet with its flow's history, sets
// ATTR_ID_IP_PACKET_DUPLICATED on a suspected duplicate and otherwise
// records the packet. On a re-decode, or for identification 0 (which means
// nothing to compare), it only reports a stored mark as decode text.
void CheckDuplicatePacket(AttributeSink &sink, DecodeTextSink &text, std::uint8_t protocol,
                          std::uint32_t source, std::uint32_t destination,
                          std::uint16_t identification, std::uint16_t totalLength);
