#include <algorithm>

#include "FrameWriter.h"

namespace tsp::ipdecode {

void RecordGroups::Gather(const std::vector<tsl::local::AttributeRecord> &records)
{
    slots_.clear();
    ids_.clear();
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const tsl::local::AttributeRecord &r = records[i];
        auto known = std::find_if(slots_.begin(), slots_.end(), [&](const Slot &slot) {
            return slot.id == r.id && slot.instance == r.instance;
        });
        if (known != slots_.end()) {
            known->record = i;
            continue;
        }
        auto rank = std::find(ids_.begin(), ids_.end(), r.id);
        if (rank == ids_.end()) {
            ids_.push_back(r.id);
            rank = ids_.end() - 1;
        }
        slots_.push_back({r.id, r.instance, i, static_cast<std::uint32_t>(rank - ids_.begin())});
    }
    std::stable_sort(slots_.begin(), slots_.end(), [](const Slot &a, const Slot &b) {
        return a.order != b.order ? a.order < b.order : a.instance < b.instance;
    });
}

bool RecordGroups::HasInstancesBeyondZero(std::int32_t id) const
{
    return std::any_of(slots_.begin(), slots_.end(),
                       [id](const Slot &slot) { return slot.id == id && slot.instance != 0; });
}

void AppendValue(OutputBuffer &out, const AttributeCatalog &catalog, const tsl::local::LocalAttributeSink &sink,
                 const tsl::local::AttributeRecord &record, bool json)
{
    using tsl::local::AttributeType;
    switch (record.type) {
    case AttributeType::Text:
        if (json) {
            out.JsonString(sink.TextOf(record));
        } else {
            out.Put(sink.TextOf(record));
        }
        return;
    case AttributeType::Flag:
        out.Put(json ? (record.value != 0 ? "true" : "false") : (record.value != 0 ? "1" : "0"));
        return;
    case AttributeType::Absent: out.Put(json ? "null" : "absent"); return;
    case AttributeType::UInt32:
        if (catalog.IsAddress(record.id)) {
            if (json) {
                out.Put('"');
            }
            out.Dotted(static_cast<std::uint32_t>(record.value));
            if (json) {
                out.Put('"');
            }
            return;
        }
        break;
    case AttributeType::Integer:
    case AttributeType::UInt8:
    case AttributeType::UInt16: break;
    }
    out.Int(record.value);
}

} // namespace tsp::ipdecode
