// One decode pass as ipdecode sees it: the module's status and outputs,
// and what its attributes say, read in a single walk over the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AttributeCatalog.h"
#include "DecoderDriver.h"
#include "LocalHost.h"
#include "TslStatus.h"

namespace tsp::ipdecode {

using tsl::local::PassOutcome;

struct PassDigest {
    enum class Fragment : std::uint8_t { No, Held, Reassembled };

    bool hasAddresses = false;  // header or GRE network addresses
    bool networkAddresses = false;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::int32_t protocol = -1;
    std::int32_t identification = -1;
    std::int32_t totalLength = -1;
    bool dontFragment = false;
    bool moreFragments = false;
    std::int32_t fragmentOffsetUnits = -1;
    bool truncated = false;
    std::int32_t corruptedCode = -1;
    bool duplicated = false;
    Fragment fragment = Fragment::No;
    std::int32_t fragmentCount = -1;
    std::int32_t direction = 0;
    // Message numbers of the fragments of a reassembled datagram, by instance.
    std::vector<std::int32_t> fragmentFrames;

    // Reads records; the vector keeps its storage from message to message.
    void Read(const AttributeCatalog &catalog, const std::vector<tsl::local::AttributeRecord> &records);

    bool IsFragment() const
    {
        return fragment != Fragment::No || moreFragments || fragmentOffsetUnits > 0;
    }
};

// What one of the module's reason codes (ATTR_ID_PACKET_CORRUPTED) means.
const char *RejectReasonText(std::int32_t code);

// "S_OK", "E_FAIL", ... or the status in hex.
std::string StatusName(HRESULT status);

} // namespace tsp::ipdecode
