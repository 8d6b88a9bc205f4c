// The attribute sink ipdecode gives the module: every setter call goes
// straight into the pass digest, so that the statistics need no second
// walk over the records. DigestingSink<true> also hands every call on to
// the recording sink, for what reads the records afterwards (a per-frame
// writer, a second decode pass); DigestingSink<false> stores nothing, and
// its setters are a lookup in the sink's own role table and, for the
// roles the run reads, a store.
#pragma once

#include <cstdint>

#include "AttributeCatalog.h"
#include "AttributeSink.h"
#include "LocalHost.h"
#include "PassDigest.h"

namespace tsp::ipdecode {

template <bool kRecords>
class DigestingSink final : public AttributeSink {
public:
    // The digest must outlive the sink.
    explicit DigestingSink(PassDigest &digest) : digest_(digest) {}
    DigestingSink(const DigestingSink &) = delete;
    DigestingSink &operator=(const DigestingSink &) = delete;

    // The roles of the catalog's identifiers, those of scope alone, before
    // the first decode; until then every attribute is of no role. A copy,
    // so that each setter looks up one table of the sink's own.
    void Learn(const AttributeCatalog &catalog, DigestScope scope = DigestScope::Everything);

    // Where every call is recorded, before the first decode; it then
    // answers IsRedecoding and ReadBack.
    void RecordInto(tsl::local::LocalAttributeSink *recording)
        requires kRecords
    {
        recording_ = recording;
    }

    void SetText(std::int32_t id, const char *value, std::int32_t instance, std::int32_t limit,
                 std::int32_t options) override;
    void SetFlag(std::int32_t id, bool value, std::int32_t instance, std::int32_t limit,
                 std::int32_t options) override;
    void SetInteger(std::int32_t id, std::int32_t value, std::int32_t instance, std::int32_t limit,
                    std::int32_t options) override;
    void SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t instance, std::int32_t limit,
                  std::int32_t options) override;
    void SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t instance, std::int32_t limit,
                   std::int32_t options) override;
    void SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t instance, std::int32_t limit,
                   std::int32_t options) override;
    void SetAbsent(std::int32_t id, std::int32_t instance, std::int32_t limit, std::int32_t options) override;
    bool IsRedecoding() override;
    void ReadBack(TslRetVal &holder, std::int32_t id, std::int32_t instance, std::int32_t limit) override;

private:
    // Into the recording sink, when this one records, then into the digest:
    // last, so that the digest-only sink keeps nothing of the call across
    // another and saves no registers.
    template <typename Record>
    void Note(std::int32_t id, tsl::local::AttributeType type, std::int64_t value, std::int32_t instance,
              Record record)
    {
        if constexpr (kRecords) {
            if (recording_ != nullptr) {
                record(*recording_);
            }
        }
        const Role role = roles_.Of(id);
        if (role != Role::Other) {
            digest_.Take(role, type, value, instance);
        }
    }

    PassDigest &digest_;
    RoleTable roles_;
    tsl::local::LocalAttributeSink *recording_ = nullptr;
};

} // namespace tsp::ipdecode
