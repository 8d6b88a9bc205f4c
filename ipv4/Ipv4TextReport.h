#pragma once

#include <cstdint>
#include <string>

#include "Ipv4Header.h"

// Appends the thirteen-line account of an accepted header. available is
// the number of bytes from the header's first byte to the end of the message.
void AppendHeaderReport(std::string &text, const Ipv4Header &header, std::uint32_t available);
