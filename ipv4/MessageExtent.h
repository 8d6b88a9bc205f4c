// The message offset and length as the decode call read them: the host's
// getters are virtual calls, so each is asked once per call and the
// answers are passed down.
#pragma once

#include <cstdint>

struct MessageExtent {
    std::uint32_t offset = 0;  // where the IPv4 header starts
    std::uint32_t length = 0;  // the whole message, offset < length
};
