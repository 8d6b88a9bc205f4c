// Reads back what the local host recorded, by attribute name.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "LocalHost.h"

namespace tsp::test {

struct Reported {
    std::string name;
    tsl::local::AttributeType type;
    std::int64_t value;
    std::int32_t instance = 0;

    bool operator==(const Reported &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Reported &r)
{
    return out << r.name << '[' << r.instance << "]:" << tsl::local::AttributeTypeName(r.type) << '=' << r.value;
}

// Every record of the last pass in call order, the constant arguments checked.
inline std::vector<Reported> AllReported(const tsl::local::LocalAttributeSink &sink,
                                         const tsl::local::LocalResolver &resolver)
{
    std::vector<Reported> out;
    for (const tsl::local::AttributeRecord &r : sink.Records()) {
        std::string name(resolver.NameOf(r.id));
        if (name.empty()) {
            // Piece by piece: GCC 12 at -O3 takes "#" + string, and assigning
            // "#", for overlapping copies (-Wrestrict).
            name.push_back('#');
            name += std::to_string(r.id);
        }
        if (r.limit != 2147483647 || r.options != 0) {
            name += "(bad constant arguments)";
        }
        out.push_back({name, r.type, r.value, r.instance});
    }
    return out;
}

} // namespace tsp::test
