/*
 * Plays a fuzz input as a script of calls on a protocol decoder and checks how the module answers.
 * Play takes one byte per step to choose an operation, and RunStep calls the method for it, which
 * reads its own arguments from the same reader; the order of those reads is therefore the script
 * format. Steps share one message, session and clock, so a call may work on what earlier steps
 * left behind. Message keeps its input and results for Redecode to compare with, and Probe checks
 * that a fresh flow still works after everything before it. The first failed check ends the script
 * and is returned.
 */
#include "DecodeScript.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "BigEndianReader.h"
#include "DatagramBuilder.h"
#include "LocalHost.h"
#include "ScriptReader.h"

namespace tsp::fuzz {
namespace {

using tsp::datagrams::BuildIpv4;
using tsp::datagrams::Ipv4Fields;
using tsl::local::AttributeRecord;
using tsl::local::AttributeType;
using tsl::local::LocalAttributeSink;
using tsl::local::LocalMessage;
using tsl::local::LocalResolver;

// The probe's flow lies outside the key pool of built messages, so only a
// raw message copying its address can disturb it (the probe then stands
// down, see Taint).
constexpr std::uint32_t kProbeSource = 0x0AFFFF01;
constexpr std::uint32_t kProbeDestination = 0x0AFFFF02;
// Fills the bytes in front of a datagram. A decoder that started at byte 0 instead of the given
// offset would meet version nibble 14, not 4.
constexpr std::uint8_t kLinkFill = 0xEE;

const char *OpName(ScriptOp op)
{
    switch (op) {
    case ScriptOp::Initialize: return "Initialize";
    case ScriptOp::Terminate: return "Terminate";
    case ScriptOp::RenewDecoder: return "RenewDecoder";
    case ScriptOp::Message: return "Message";
    case ScriptOp::RedecodeLive: return "RedecodeLive";
    case ScriptOp::RedecodePlanted: return "RedecodePlanted";
    case ScriptOp::ReportDirection: return "ReportDirection";
    case ScriptOp::BadCall: return "BadCall";
    case ScriptOp::Probe: return "Probe";
    case ScriptOp::XmlConfig: return "XmlConfig";
    case ScriptOp::Flood: return "Flood";
    }
    // Reached only by a value outside the operations above. With no default label, a compiler can
    // warn when a new operation is left out.
    return "?";
}

// One attribute as a host stores it between the passes of a message.
struct StoredAttribute {
    std::int32_t id = 0;
    std::int32_t instance = 0;
    AttributeType type = AttributeType::Integer;
    // Holds the value of the types other than text. 64 bits take both a negative Integer and the
    // full UInt32 range, and Plant casts back to the type's width.
    std::int64_t value = 0;
    std::string text;
};

// Calls the setter that matches the stored type, so the sink gets the type back along with the
// value.
void Plant(LocalAttributeSink &sink, const StoredAttribute &a)
{
    constexpr std::int32_t kLimit = AttributeSink::kInstanceLimit;
    constexpr std::int32_t kOptions = AttributeSink::kNoOptions;
    switch (a.type) {
    // Only a pointer is passed, without a length, so text from raw bytes ends at its first zero
    // byte: 41 00 42 is planted as "A".
    case AttributeType::Text: sink.SetText(a.id, a.text.c_str(), a.instance, kLimit, kOptions); break;
    case AttributeType::Flag: sink.SetFlag(a.id, a.value != 0, a.instance, kLimit, kOptions); break;
    case AttributeType::Integer:
        sink.SetInteger(a.id, static_cast<std::int32_t>(a.value), a.instance, kLimit, kOptions);
        break;
    case AttributeType::UInt8:
        sink.SetUInt8(a.id, static_cast<std::uint8_t>(a.value), a.instance, kLimit, kOptions);
        break;
    case AttributeType::UInt16:
        sink.SetUInt16(a.id, static_cast<std::uint16_t>(a.value), a.instance, kLimit, kOptions);
        break;
    case AttributeType::UInt32:
        sink.SetUInt32(a.id, static_cast<std::uint32_t>(a.value), a.instance, kLimit, kOptions);
        break;
    case AttributeType::Absent: sink.SetAbsent(a.id, a.instance, kLimit, kOptions); break;
    }
}

// Copies each text into a string of its own, so the result stays usable after the sink has been
// emptied for another message.
std::vector<StoredAttribute> Snapshot(const LocalAttributeSink &sink)
{
    std::vector<StoredAttribute> stored;
    stored.reserve(sink.Records().size());
    for (const AttributeRecord &record : sink.Records()) {
        stored.push_back({record.id, record.instance, record.type, record.value,
                          record.type == AttributeType::Text ? std::string(sink.TextOf(record)) : std::string()});
    }
    return stored;
}

// Spreads one byte over the fields that decide which fragments belong together, plus the TOS. The
// pool is small, at most 64 such keys, so separate messages often meet in the same reassembly. Key
// 0xE5 picks protocol 1, source 1, destination 0, identification 2 and TOS 3 from their tables.
Ipv4Fields KeyFields(std::uint8_t key)
{
    Ipv4Fields h;
    h.protocol = kKeyProtocols[key & 0x03];
    h.source = kKeySources[(key >> 2) & 0x01];
    h.destination = kKeyDestinations[(key >> 3) & 0x01];
    h.identification = kKeyIdentifications[(key >> 4) & 0x03];
    h.tos = kKeyTos[(key >> 6) & 0x03];
    return h;
}

// Spells the pattern bytes in upper-case hex, two digits a byte. BuildMessageBody fills payloads
// from the same pattern, so an equal count and seed give the hex text of that payload.
std::string HexOfPattern(std::size_t count, std::uint8_t seed)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(2 * count, '0');
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = PatternByte(seed, i);
        text[2 * i] = kDigits[b >> 4];
        text[2 * i + 1] = kDigits[b & 0x0F];
    }
    return text;
}

// The last message decoded live, as a host keeps it for a second pass.
struct LiveMessage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t offset = 0;
    std::int32_t number = 0;
    bool fullPath = false;
    bool replaced = false;
    std::vector<std::uint8_t> contents;  // after ReplaceContents
    std::vector<StoredAttribute> attributes;
    // The idsEpoch_ under which the attributes were stored, or -1 if their identifiers may
    // collide. The counter runs up from 0, so -1 matches no epoch.
    int idsEpoch = 0;
};

class ScriptPlayer {
public:
    ScriptPlayer(const tsl::local::ModuleLoader &module, std::span<const std::uint8_t> input)
        : module_(module), in_(input)
    {
    }

    std::string Play();

private:
    void RunStep(ScriptOp op);
    void Initialize();
    void Terminate();
    void RenewDecoder();
    void Message();
    void Redecode(bool planted);
    void ReportDirection();
    void BadCall();
    void Probe();
    void XmlConfig();
    void Flood();

    void AdvanceStamp();
    StoredAttribute ReadPlant();
    std::vector<std::uint8_t> BuildMessageBody(std::uint8_t mode);
    void Taint(const std::vector<std::uint8_t> &bytes, std::size_t offset);
    HRESULT Call(std::uint8_t mode);
    void CheckOutcome(std::uint8_t mode, HRESULT status);
    void Expect(bool holds, std::string_view what);

    const tsl::local::ModuleLoader &module_;
    ScriptReader in_;
    // A reference this class must release, which RenewDecoder and the end of Play do. It is null
    // before Play obtains a decoder and after a renewal that gave none.
    ITslProtocolDecoder *decoder_ = nullptr;
    // The resolver of the latest Initialize that was given one. Its list of requested names also
    // lets the script pick a name by index.
    std::unique_ptr<LocalResolver> resolver_;
    tsl::local::LocalDecodeSession session_;
    LocalAttributeSink unusedSink_;
    LocalMessage message_;
    // Empty until the first Message step. Probe and Flood reuse message_ and session_ but leave
    // this alone, so a later Redecode still returns to the last Message step.
    std::optional<LiveMessage> live_;
    std::vector<std::uint8_t> probeBytes_;
    std::int64_t stamp_ = 0;
    std::int32_t nextNumber_ = 1;
    std::uint16_t nextProbeId_ = 1;
    // Shared by the Flood steps of a script, so that repeating the step cannot multiply the work
    // without bound.
    std::size_t floodBudget_ = kFloodBudget;
    // Stays set for the rest of the script, because fragments from the probe's address may remain
    // in the module's tables.
    bool probeTainted_ = false;
    // Identifiers are distinct when the last initialisation resolved every
    // name; the epoch counts initialisations, which may renumber them.
    bool idsDistinct_ = true;
    int idsEpoch_ = 0;
    int step_ = 0;
    ScriptOp op_ = ScriptOp::Initialize;
    std::string failure_;
};

// Records the first failure only. The running step carries on after it, and Play stops before the
// next one.
void ScriptPlayer::Expect(bool holds, std::string_view what)
{
    if (!holds && failure_.empty()) {
        failure_ = "step " + std::to_string(step_) + " (" + OpName(op_) + "): " + std::string(what);
    }
}

std::string ScriptPlayer::Play()
{
    if (module_.GetDecoder(&decoder_) != S_OK || decoder_ == nullptr) {
        return "TslProtocolModuleGetDecoder gave no decoder";
    }
    resolver_ = std::make_unique<LocalResolver>();
    Expect(decoder_->Initialize(resolver_.get()) == S_OK, "Initialize failed");
    // A failed first Initialize has already filled failure_, so no step runs, yet the cleanup
    // below still does.
    for (step_ = 0; step_ < kMaxSteps && !in_.AtEnd() && failure_.empty(); ++step_) {
        // The modulo turns any byte into a valid operation, so no input is rejected for its form.
        RunStep(static_cast<ScriptOp>(in_.U8() % kScriptOpCount));
    }
    // Terminate empties the module-wide tables, so the next script starts
    // from the state a host sees after loading.
    if (decoder_ != nullptr) {
        decoder_->Terminate();
        decoder_->Release();
        decoder_ = nullptr;
    }
    return failure_;
}

void ScriptPlayer::RunStep(ScriptOp op)
{
    // Set before the call, since Expect names the operation from it.
    op_ = op;
    switch (op) {
    case ScriptOp::Initialize: Initialize(); break;
    case ScriptOp::Terminate: Terminate(); break;
    case ScriptOp::RenewDecoder: RenewDecoder(); break;
    case ScriptOp::Message: Message(); break;
    case ScriptOp::RedecodeLive: Redecode(false); break;
    case ScriptOp::RedecodePlanted: Redecode(true); break;
    case ScriptOp::ReportDirection: ReportDirection(); break;
    case ScriptOp::BadCall: BadCall(); break;
    case ScriptOp::Probe: Probe(); break;
    case ScriptOp::XmlConfig: XmlConfig(); break;
    case ScriptOp::Flood: Flood(); break;
    }
}

void ScriptPlayer::Initialize()
{
    const std::uint8_t flags = in_.U8();
    const auto firstId = static_cast<std::int16_t>(in_.U16());
    const std::uint8_t refusedIndex = (flags & ScriptInit::kRefuseOne) != 0 ? in_.U8() : 0;
    // The arguments have been read by now, so the flag does not shift the bytes of later steps.
    // The resolver, the epoch and idsDistinct_ stay as they were, since a rejected call should
    // change no identifiers.
    if ((flags & ScriptInit::kNoResolver) != 0) {
        Expect(decoder_->Initialize(nullptr) == E_INVALIDARG, "Initialize without resolver did not give E_INVALIDARG");
        return;
    }
    auto resolver = std::make_unique<LocalResolver>(firstId);
    if ((flags & ScriptInit::kRefuseAll) != 0) {
        resolver->RefuseAll(true);
    }
    // The names come from the previous resolver, as the new one has not been asked for any yet.
    // With 30 names, index 200 refuses names[20].
    const std::vector<std::string> &names = resolver_->Requests();
    if ((flags & ScriptInit::kRefuseOne) != 0 && !names.empty()) {
        resolver->Refuse(names[refusedIndex % names.size()]);
    }
    Expect(decoder_->Initialize(resolver.get()) == S_OK, "Initialize failed");
    // A refused name keeps whatever identifier it had, which may now belong
    // to another name.
    idsDistinct_ = (flags & (ScriptInit::kRefuseAll | ScriptInit::kRefuseOne)) == 0;
    ++idsEpoch_;
    // Replaced only now: `names` refers into the old resolver, and the decoder has been given the
    // new one before the old one goes.
    resolver_ = std::move(resolver);
}

// The decoder stays in place, so later steps may call it in its terminated state. A second
// Terminate must succeed as well.
void ScriptPlayer::Terminate() { Expect(decoder_->Terminate() == S_OK, "Terminate failed"); }

// Releases without Terminate and does not initialise the new decoder, so the following steps use
// it as the module hands it out. The pointer is cleared in between so that Play cannot release the
// old decoder twice.
void ScriptPlayer::RenewDecoder()
{
    decoder_->Release();
    decoder_ = nullptr;
    if (module_.GetDecoder(&decoder_) != S_OK || decoder_ == nullptr) {
        decoder_ = nullptr;
        // Ends the script before another step could use the null pointer. No earlier failure can
        // be overwritten, because steps run only while failure_ is empty.
        failure_ = "TslProtocolModuleGetDecoder gave no decoder";
    }
}

// Steps 0 to 254 move the clock forward, and 0 keeps it still, so several messages can share a
// stamp. 0xFF sets an absolute 64-bit value instead, which may also take the clock backwards.
void ScriptPlayer::AdvanceStamp()
{
    const std::uint8_t step = in_.U8();
    if (step == 0xFF) {
        stamp_ = static_cast<std::int64_t>(in_.U64());
    } else {
        // Wraps like the host's own counter would; no signed overflow.
        stamp_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp_) + step);
    }
}

// Returns the datagram without the bytes in front of it, either raw from the script or built from
// a few fields. The optional fields are read only when their mode bit is set, so both the bits and
// the order of reads decide what later bytes mean.
std::vector<std::uint8_t> ScriptPlayer::BuildMessageBody(std::uint8_t mode)
{
    if ((mode & ScriptMode::kRaw) != 0) {
        const std::span<const std::uint8_t> raw = in_.Bytes(in_.Size());
        return {raw.begin(), raw.end()};
    }
    Ipv4Fields h = KeyFields(in_.U8());
    h.SetFlagsAndOffset(in_.U16());
    const std::size_t payloadLength = in_.Size();
    const std::uint8_t seed = in_.U8();
    if ((mode & ScriptMode::kHeaderByte) != 0) {
        h.SetVersionIhl(in_.U8());
    }
    // Lets the header claim a length that does not agree with the payload that follows.
    if ((mode & ScriptMode::kTotalLength) != 0) {
        h.totalLength = in_.U16();
    }
    h.wrongChecksum = (mode & ScriptMode::kBadChecksum) != 0;
    std::vector<std::uint8_t> payload(payloadLength);
    for (std::size_t i = 0; i < payloadLength; ++i) {
        // Each byte follows from the seed and its position, so a payload of any size costs the
        // script no more than a length and a seed.
        payload[i] = PatternByte(seed, i);
    }
    return BuildIpv4(h, payload);
}

void ScriptPlayer::Taint(const std::vector<std::uint8_t> &bytes, std::size_t offset)
{
    // The source address is at bytes 12 to 15 of an IPv4 header, hence the 16 bytes required: at
    // offset 4 the message needs 20 bytes, and bytes 16 to 19 are read.
    if (bytes.size() >= offset + 16 && BigEndianReader(bytes.data(), bytes.size()).U32(offset + 12) == kProbeSource) {
        probeTainted_ = true;
    }
}

// Runs one pass over message_ and session_, which the caller must have prepared for it. The mode
// chooses only the entry point; text and summary have already gone into the session.
HRESULT ScriptPlayer::Call(std::uint8_t mode)
{
    if ((mode & ScriptMode::kInContext) != 0) {
        // The sink argument is only tested for presence: the attributes
        // belong in the context's sink.
        unusedSink_.BeginMessage();
        const HRESULT status = decoder_->DecodeInContext(&message_, &unusedSink_, &session_.request, &session_.next);
        Expect(unusedSink_.Records().empty() && unusedSink_.ReadBackCalls() == 0,
               "DecodeInContext used its sink argument");
        return status;
    }
    return decoder_->Decode(&message_, &session_.sink, &session_.request, &session_.next);
}

// Checks what must hold after any pass, whatever the message contained. Only the full Decode may
// answer E_FAIL; a summary pass and DecodeInContext must give S_OK even for a malformed message.
void ScriptPlayer::CheckOutcome(std::uint8_t mode, HRESULT status)
{
    const bool summary = (mode & ScriptMode::kSummary) != 0;
    if ((mode & ScriptMode::kInContext) != 0) {
        Expect(status == S_OK, "DecodeInContext did not give 0");
    } else if (summary) {
        Expect(status == S_OK, "summary Decode did not give 0");
    } else {
        Expect(status == S_OK || status == E_FAIL, "Decode gave neither 0 nor E_FAIL");
    }
    if (status == E_FAIL) {
        // Counts the calls and not the values, so setting the offset it already had is a failure
        // too.
        Expect(message_.SetOffsetCalls() == 0 && session_.next.setCalls == 0,
               "a failed Decode moved the offset or named a next protocol");
    }
    // The full decode only moves the offset past a header it checked, or past
    // a payload it measured against the message.
    if (!summary && status == S_OK) {
        Expect(message_.GetOffset() <= message_.GetLength(), "the full decode moved the offset past the message");
    }
}

// Builds a message, decodes it live and keeps in live_ all that a later Redecode needs: the input
// bytes, the rebuilt contents and the stored attributes.
void ScriptPlayer::Message()
{
    const std::uint8_t mode = in_.U8();
    AdvanceStamp();
    const std::int32_t direction = in_.U8();
    const std::size_t prefix = in_.Size();
    std::vector<std::uint8_t> bytes(prefix, kLinkFill);
    const std::vector<std::uint8_t> body = BuildMessageBody(mode);
    bytes.insert(bytes.end(), body.begin(), body.end());
    if ((mode & ScriptMode::kCut) != 0) {
        const std::size_t cut = in_.Size();
        // The cut counts from the start of the datagram and can only shorten it. With a prefix of
        // 14 and a body of 28, a cut of 10 leaves 24 bytes, while a cut of 100 leaves all 42.
        bytes.resize(std::min(bytes.size(), prefix + cut));
    }
    // Done after the cut, so that it judges the bytes the decoder will get.
    Taint(bytes, prefix);

    live_.emplace();
    LiveMessage &live = *live_;
    // Moved into live_ before Reset, so message_ is given storage that lasts until the next
    // Message step.
    live.bytes = std::move(bytes);
    live.offset = static_cast<std::uint32_t>(prefix);
    // A new number for each message; Redecode passes the same one again, which marks its pass as
    // the same message.
    live.number = nextNumber_++;
    live.fullPath = (mode & ScriptMode::kSummary) == 0;
    live.idsEpoch = idsEpoch_;
    message_.Reset(live.number, live.bytes, live.offset);
    session_.BeginMessage((mode & ScriptMode::kText) != 0, stamp_, direction,
                          (mode & ScriptMode::kSummary) != 0);
    CheckOutcome(mode, Call(mode));

    live.replaced = message_.Replaced();
    if (live.replaced) {
        live.contents.assign(message_.Contents().begin(), message_.Contents().end());
    }
    // Identifiers that collide would let one stored value stand in for
    // another, so only a clean resolution yields attributes worth replaying.
    if (!idsDistinct_) {
        live.idsEpoch = -1;
    }
    // Taken before another step can empty the session's sink.
    live.attributes = Snapshot(session_.sink);
}

StoredAttribute ScriptPlayer::ReadPlant()
{
    StoredAttribute a;
    const std::uint8_t nameIndex = in_.U8();
    if (nameIndex == 0xFF) {
        a.id = static_cast<std::int32_t>(in_.U32());
    } else {
        const std::vector<std::string> &names = resolver_->Requests();
        // Without any requested name the identifier is -1.
        a.id = names.empty() ? -1 : resolver_->IdOf(names[nameIndex % names.size()]);
    }
    const std::uint8_t instance = in_.U8();
    // Values below 0xF0 give the instances 0 to 3, so 0x07 becomes 3. From 0xF0 on, a 32-bit value
    // follows and may be negative or far out of range.
    a.instance = instance < 0xF0 ? instance % 4 : static_cast<std::int32_t>(in_.U32());
    switch (static_cast<PlantKind>(in_.U8() % kPlantKindCount)) {
    case PlantKind::RawText: {
        const std::span<const std::uint8_t> raw = in_.Bytes(in_.Size());
        a.type = AttributeType::Text;
        a.text.assign(raw.begin(), raw.end());
        break;
    }
    case PlantKind::HexText: {
        const std::size_t count = in_.Size();
        a.type = AttributeType::Text;
        a.text = HexOfPattern(count, in_.U8());
        break;
    }
    case PlantKind::Flag:
        a.type = AttributeType::Flag;
        a.value = in_.U8() & 1;
        break;
    case PlantKind::Integer:
        a.type = AttributeType::Integer;
        // The cast keeps the sign: FFFFFFFF is stored as -1 here, but as 4294967295 for UInt32
        // below.
        a.value = static_cast<std::int32_t>(in_.U32());
        break;
    case PlantKind::UInt32:
        a.type = AttributeType::UInt32;
        a.value = in_.U32();
        break;
    case PlantKind::Absent: a.type = AttributeType::Absent; break;
    }
    return a;
}

// Decodes the last live message again from stored attributes. These are the ones its first pass
// left or, when planted, a mix chosen by the script, which may be missing, wrong or contradictory.
void ScriptPlayer::Redecode(bool planted)
{
    const std::uint8_t mode = in_.U8();
    AdvanceStamp();
    const std::int32_t direction = in_.U8();
    std::vector<StoredAttribute> stored;
    if (planted) {
        const std::uint8_t count = in_.U8();
        // Bit 7 starts from the live attributes, and the low four bits add up to 15 planted ones.
        // 0x83 gives the live attributes followed by three plants.
        if ((count & 0x80) != 0 && live_) {
            stored = live_->attributes;
        }
        for (int i = 0; i < (count & 0x0F); ++i) {
            stored.push_back(ReadPlant());
        }
    } else if (live_) {
        stored = live_->attributes;
    }
    // Comes only after all arguments are read, so the following steps start at the same byte
    // whether or not there is a live message.
    if (!live_) {
        return;
    }
    // A host decodes a message again from the bytes it captured.
    message_.Reset(live_->number, live_->bytes, live_->offset);
    // Emptied before planting, so the pass finds the chosen attributes and none left over from
    // another message.
    session_.sink.BeginMessage();
    for (const StoredAttribute &a : stored) {
        Plant(session_.sink, a);
    }
    session_.BeginRedecode((mode & ScriptMode::kText) != 0, stamp_, direction, (mode & ScriptMode::kSummary) != 0);
    CheckOutcome(mode, Call(mode));

    // The second pass rebuilds from what the first stored, so a full decode
    // of both passes ends with the same message.
    if (!planted && live_->fullPath && (mode & ScriptMode::kSummary) == 0 && live_->idsEpoch == idsEpoch_) {
        Expect(message_.Replaced() == live_->replaced,
               "the second pass replaced the message where the first did not, or the reverse");
        if (live_->replaced && message_.Replaced()) {
            const std::span<const std::uint8_t> now = message_.Contents();
            // The form with both ends also compares the lengths, so a shorter or longer result
            // fails as well.
            Expect(std::equal(now.begin(), now.end(), live_->contents.begin(), live_->contents.end()),
                   "the second pass rebuilt other bytes than the first");
        }
    }
}

// Works on whatever message and session the previous steps left, even if nothing has been decoded
// yet. Without bit 0, the direction and addresses of the earlier request are kept.
void ScriptPlayer::ReportDirection()
{
    const std::uint8_t flags = in_.U8();
    DecodeRequest &request = session_.request;
    if ((flags & 0x01) != 0) {
        // The cast makes negative directions possible: 0xFF becomes -1.
        request.direction = static_cast<std::int8_t>(in_.U8());
        request.sourceAddress = in_.U32();
        request.destinationAddress = in_.U32();
    }
    if ((flags & 0x02) != 0) {
        request.flags |= DecodeRequest::kFlagSummaryOnly;
    } else {
        // Cleared explicitly, since the request may still carry the flag from an earlier summary
        // pass.
        request.flags &= ~DecodeRequest::kFlagSummaryOnly;
    }
    Expect(decoder_->ReportDirection(&message_, &session_.sink, &request, &session_.next) == S_OK,
           "ReportDirection did not give 0");
}

// Makes one call that must be refused or must do nothing, on the session the earlier steps left.
// Each case alters a single thing, so the expected code can be put down to that alone.
void ScriptPlayer::BadCall()
{
    DecodeRequest &request = session_.request;
    AttributeSink *sink = &session_.sink;
    NextProtocolSink *next = &session_.next;
    switch (in_.U8() % kBadCallCount) {
    case 0:
        Expect(decoder_->Decode(nullptr, sink, &request, next) == E_POINTER, "Decode without message");
        break;
    case 1:
        Expect(decoder_->Decode(&message_, nullptr, &request, next) == E_POINTER, "Decode without sink");
        break;
    case 2:
        Expect(decoder_->Decode(&message_, sink, nullptr, next) == E_POINTER, "Decode without request");
        break;
    case 3:
        Expect(decoder_->Decode(&message_, sink, &request, nullptr) == E_POINTER, "Decode without next");
        break;
    case 4:
        request.version = 2;
        // Set beforehand to show that a rejected version leaves the request untouched. Case 9 sets
        // the same flag and expects the opposite: an accepted call clears it even with nothing to
        // decode.
        request.flags |= DecodeRequest::kFlagClearedByDecode;
        Expect(decoder_->Decode(&message_, sink, &request, next) == E_INVALIDARG, "Decode of version 2");
        Expect((request.flags & DecodeRequest::kFlagClearedByDecode) != 0, "Decode of version 2 cleared flags bit 1");
        break;
    case 5:
        request.version = 0;
        Expect(decoder_->DecodeInContext(&message_, sink, &request, next) == E_INVALIDARG,
               "DecodeInContext of version 0");
        break;
    case 6:
        Expect(decoder_->ReportDirection(nullptr, sink, &request, next) == E_POINTER,
               "ReportDirection without message");
        Expect(decoder_->ReportDirection(&message_, sink, &request, nullptr) == E_POINTER,
               "ReportDirection without next");
        break;
    case 7:
        Expect(decoder_->Initialize(nullptr) == E_INVALIDARG, "Initialize without resolver");
        break;
    case 8:
        Expect(decoder_->Reserved2(1, 2) == S_OK && decoder_->Reserved3(3) == S_OK &&
                   decoder_->Reserved7(nullptr, nullptr, nullptr, nullptr) == S_OK,
               "a reserved operation did not give 0");
        break;
    case 9: {
        // The offset already at the end: nothing to decode, nothing called.
        static constexpr std::uint8_t kOneByte[1] = {0x45};
        // One byte long with the offset at 1, so offset and length are equal.
        LocalMessage atEnd(nextNumber_++, kOneByte, 1);
        // Begun anew so that setCalls below counts this call alone.
        session_.next.Begin();
        request.flags |= DecodeRequest::kFlagClearedByDecode;
        Expect(decoder_->Decode(&atEnd, sink, &request, next) == S_OK && atEnd.SetOffsetCalls() == 0 &&
                   session_.next.setCalls == 0 && (request.flags & DecodeRequest::kFlagClearedByDecode) == 0,
               "Decode with the offset at the end of the message");
        break;
    }
    }
    // Undoes the versions set by cases 4 and 5. ReportDirection uses the request as it stands, so
    // a wrong version would otherwise leak into that step.
    request.version = DecodeRequest::kVersion;
}

// Sends one whole datagram and one in two fragments through the full Decode and checks the exact
// outcome, where other steps can check only general rules.
void ScriptPlayer::Probe()
{
    const std::uint8_t flags = in_.U8();
    if (probeTainted_) {
        return;
    }
    // Whatever came before, a fresh flow must still decode and reassemble
    // as on a freshly loaded module: earlier messages must not have left the
    // tables in a state that breaks the next one.
    const bool text = (flags & 0x01) != 0;
    // Bit 0 is the text flag and the rest is the prefix, 0 to 127 bytes: 0x1D means text with a
    // prefix of 14.
    const std::size_t prefix = flags >> 1;
    const auto decodeProbe = [&](const Ipv4Fields &h, std::size_t payloadLength, std::uint8_t seed) {
        std::vector<std::uint8_t> payload(payloadLength);
        for (std::size_t i = 0; i < payloadLength; ++i) {
            payload[i] = PatternByte(seed, i);
        }
        const std::vector<std::uint8_t> datagram = BuildIpv4(h, payload);
        // Uses the member and not a local, because message_ is still examined after the lambda has
        // returned.
        probeBytes_.assign(prefix, kLinkFill);
        probeBytes_.insert(probeBytes_.end(), datagram.begin(), datagram.end());
        message_.Reset(nextNumber_++, probeBytes_, static_cast<std::uint32_t>(prefix));
        // The stamp does not move during a probe, so no time passes between its two fragments.
        session_.BeginMessage(text, stamp_, 0);
        return decoder_->Decode(&message_, &session_.sink, &session_.request, &session_.next);
    };
    Ipv4Fields h;
    h.protocol = 17;
    h.source = kProbeSource;
    h.destination = kProbeDestination;

    h.identification = nextProbeId_++;
    // The header built here has no options, so the payload starts 20 bytes after the prefix.
    // Protocol 17 is UDP.
    Expect(decodeProbe(h, 8, 0x33) == S_OK && message_.GetOffset() == prefix + 20 && session_.next.protocol == 17 &&
               session_.next.continueCalls == 1 && !message_.Replaced(),
           "a fresh unfragmented datagram was not delivered");

    // A new identification, so the fragments cannot join the datagram before them. The last
    // fragment below keeps this one, which ties the two together.
    h.identification = nextProbeId_++;
    h.moreFragments = true;
    Expect(decodeProbe(h, 16, 0x11) == S_OK && message_.GetOffset() == prefix && session_.next.protocol == 0 &&
               !message_.Replaced(),
           "the first fragment of a fresh datagram was delivered");
    h.moreFragments = false;
    // The field counts units of 8 bytes, so 2 continues exactly where the 16-byte first fragment
    // ends.
    h.fragmentOffset = 2;  // 16 bytes in
    Expect(decodeProbe(h, 8, 0x22) == S_OK && message_.Replaced() && message_.GetOffset() == prefix + 20 &&
               session_.next.protocol == 17,
           "the last fragment of a fresh datagram did not deliver it");
    if (message_.Replaced()) {
        // Expects the prefix and header of the last fragment, which probeBytes_ now holds,
        // followed by both payloads in order. With a prefix of 14 that is 14 + 20 + 16 + 8 = 58
        // bytes.
        std::vector<std::uint8_t> expected(probeBytes_.begin(), probeBytes_.begin() + static_cast<long>(prefix + 20));
        for (std::size_t i = 0; i < 16; ++i) {
            expected.push_back(PatternByte(0x11, i));
        }
        for (std::size_t i = 0; i < 8; ++i) {
            expected.push_back(PatternByte(0x22, i));
        }
        const std::span<const std::uint8_t> now = message_.Contents();
        Expect(std::equal(now.begin(), now.end(), expected.begin(), expected.end()),
               "a fresh datagram was reassembled into other bytes");
    }
}

// Asks the module for its XML description with any mix of missing buffer, missing length and odd
// maxLength; each mix must give S_OK. A negative maxLength with a buffer has no further check
// here.
void ScriptPlayer::XmlConfig()
{
    const std::uint8_t flags = in_.U8();
    const auto size = static_cast<std::int32_t>(in_.Size());
    const std::int32_t maxLength = (flags & ScriptXml::kNegative) != 0 ? -size : size;
    // Exactly as large as the caller says, so that writing past maxLength
    // is writing past the allocation; a sentinel shows an untouched buffer.
    constexpr char kSentinel = 0x5A;
    // At least one byte even when maxLength is zero or negative, so that buffer.front() exists for
    // the sentinel check.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(maxLength, 1)), kSentinel);
    std::int32_t length = -1;
    const bool withBuffer = (flags & ScriptXml::kBuffer) != 0;
    const bool withLength = (flags & ScriptXml::kLength) != 0;
    Expect(module_.GetXMLConfig(withBuffer ? buffer.data() : nullptr, maxLength, withLength ? &length : nullptr) ==
               S_OK,
           "TslProtocolModuleGetXMLConfig did not give 0");
    if (withBuffer && maxLength > 0) {
        const auto end = std::find(buffer.begin(), buffer.end(), '\0');
        Expect(end != buffer.end(), "the description was not terminated inside maxLength");
        const auto copied = static_cast<std::int32_t>(end - buffer.begin());
        // The length reports the full description, so it equals the copy unless the copy was cut
        // short. With maxLength 10, four characters give 4 for both; a hundred leave at most 9
        // copied and a length of 100.
        Expect(!withLength || (length >= copied && (length >= maxLength || length == copied)),
               "the description length does not match the copy");
    } else if (maxLength == 0 || !withBuffer) {
        Expect(buffer.front() == kSentinel, "a size query wrote into the buffer");
        Expect(!withLength || length > 1, "a size query gave no size");
    }
}

// Sends many small datagrams in one step to put load on the module's tables. Fragments under
// changing identifications each open a reassembly that this step does not complete; kSameId
// repeats one identification instead.
void ScriptPlayer::Flood()
{
    const std::uint8_t flags = in_.U8();
    Ipv4Fields h = KeyFields(in_.U8());
    // Limited per step as well as by what is left of the script's budget. Once the budget is
    // spent, the step still reads its arguments but sends nothing.
    const std::size_t count = std::min({in_.Size(), kMaxFloodCount, floodBudget_});
    floodBudget_ -= count;
    const std::uint8_t stampStep = in_.U8();
    const std::uint16_t firstId = in_.U16();
    h.moreFragments = (flags & ScriptFlood::kFragments) != 0;
    static constexpr std::uint8_t kPayload[8] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};
    constexpr std::uint8_t kMode = 0;  // Decode, full path
    for (std::size_t i = 0; i < count && failure_.empty(); ++i) {
        if ((flags & ScriptFlood::kSameId) == 0) {
            // Wraps at 16 bits: a first identification of 0xFFFF is followed by 0.
            h.identification = static_cast<std::uint16_t>(firstId + i);
        } else {
            h.identification = firstId;
        }
        if ((flags & ScriptFlood::kNewFlows) != 0) {
            // Walks the private range, well away from the probe's flow.
            h.source = 0xAC100000u + static_cast<std::uint32_t>(i);
        }
        probeBytes_ = BuildIpv4(h, kPayload);
        message_.Reset(nextNumber_++, probeBytes_, 0);
        stamp_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp_) + stampStep);
        session_.BeginMessage((flags & ScriptFlood::kText) != 0, stamp_, 0);
        CheckOutcome(kMode, Call(kMode));
    }
}

} // namespace

// Each script gets a player of its own, so only state inside the module could pass from one script
// to the next.
std::string PlayDecodeScript(const tsl::local::ModuleLoader &module, std::span<const std::uint8_t> input)
{
    ScriptPlayer player(module, input);
    return player.Play();
}

} // namespace tsp::fuzz
