// The words every output says a GRE header in: a few words in the summary
// line, one line a field in -V, an object in JSON.
#pragma once

#include "GreHeader.h"
#include "OutputBuffer.h"

namespace tsp::ipdecode {

// "GRE IPv4 key 0x0000002a seq 7", "GRE 0x86dd, 40 bytes not decoded",
// "GRE header truncated (6 of 8 bytes)", ...
void PutGreSummary(OutputBuffer &out, const GreHeader &gre);
// The header's fields, each on a line of its own indented by two spaces.
void PutGreVerbose(OutputBuffer &out, const GreHeader &gre);
// ,"gre":{... with its fields, left open: the inner datagram's pass may
// follow before the closing brace.
void PutGreJsonOpen(OutputBuffer &out, const GreHeader &gre);

} // namespace tsp::ipdecode
