// A decode that cannot get memory: each allocation a decode makes fails in
// turn, and the decode must say E_OUTOFMEMORY without throwing and leave
// the tables as it found them, so that the same message decoded again once
// memory is back, and every message after it, decodes as if nothing had
// failed.
//
// This program replaces the global allocation functions, which the module
// loaded into it uses as well; a countdown armed around a single decode
// makes one allocation of that decode fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FragmentDecode.h"

namespace {

// 0: no allocation fails. n: the n-th allocation from now fails, and none after it.
std::size_t countdown = 0;
bool failed = false;

void *Allocate(std::size_t size, std::size_t alignment) noexcept
{
    if (countdown != 0 && --countdown == 0) {
        failed = true;
        return nullptr;
    }
    if (size == 0) {
        size = 1;
    }
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    void *p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void *AllocateOrThrow(std::size_t size, std::size_t alignment)
{
    if (void *p = Allocate(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void *operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void *operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size, 0); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size, 0); }
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }

namespace tsp::test {
namespace {

// Makes the n-th allocation from now fail, until Disarm.
void Arm(std::size_t n)
{
    failed = false;
    countdown = n;
}

// Whether an allocation failed since Arm.
bool Disarm()
{
    countdown = 0;
    return failed;
}

// Guards the loops below: no decode here makes this many allocations.
constexpr std::size_t kMostAllocations = 1000;

// One message of a scenario: its IPv4 datagram (behind a link header) and stamp.
struct Message {
    std::vector<std::uint8_t> datagram;
    std::int64_t stamp = 0;
};

struct Scenario {
    const char *name;
    std::vector<Message> messages;
};

void PrintTo(const Scenario &s, std::ostream *out) { *out << s.name; }

Message FragmentMessage(const Fragment &fragment) { return {fragment.Datagram(), 0}; }

Message WholeDatagram(std::uint16_t identification, std::int64_t stamp)
{
    Ipv4Fields fields;
    fields.identification = identification;
    fields.payload = PatternBytes(60, static_cast<std::uint8_t>(identification));
    return {BuildIpv4(fields), stamp};
}

// A 2600-byte datagram in fragments of 1000, 1000 and 600 bytes, sent in
// the order given. The last one's payload copy is of another size than the
// others', for which the pool has no storage yet.
std::vector<Message> Fragments(const std::vector<std::size_t> &order, std::uint16_t identification = 0x1234)
{
    std::vector<Fragment> pieces = Split(PatternBytes(2600, 7), 1000);
    std::vector<Message> out;
    for (const std::size_t i : order) {
        pieces[i].identification = identification;
        out.push_back(FragmentMessage(pieces[i]));
    }
    return out;
}

// More datagrams open at once than the fragment table's first block of
// entries and first index hold, then each completed.
std::vector<Message> ManyOpenDatagrams()
{
    std::vector<Message> out;
    for (const std::vector<std::size_t> &pieces : {std::vector<std::size_t>{0}, std::vector<std::size_t>{1, 2}}) {
        for (std::uint16_t id = 1; id <= 13; ++id) {
            for (Message &m : Fragments(pieces, id)) {
                out.push_back(std::move(m));
            }
        }
    }
    return out;
}

// Enough packets of one flow for its history to grow twice, with a
// duplicate in the window and a repeat past it.
std::vector<Message> PacketsOfOneFlow()
{
    std::vector<Message> out;
    for (std::uint16_t id = 1; id <= 6; ++id) {
        out.push_back(WholeDatagram(id, id));
    }
    out.push_back(WholeDatagram(3, 50));
    out.push_back(WholeDatagram(2, 500));
    return out;
}

const Scenario kScenarios[] = {
    {"FragmentsInOrder", Fragments({0, 1, 2})},
    {"FragmentsInReverse", Fragments({2, 1, 0})},
    {"DatagramSentTwiceInterleaved", Fragments({0, 1, 0, 2, 1, 2})},
    {"ManyOpenDatagrams", ManyOpenDatagrams()},
    {"PacketsOfOneFlow", PacketsOfOneFlow()},
};

class AllocationFailure : public FragmentDecodeTest, public ::testing::WithParamInterface<Scenario> {
protected:
    // Decodes message index of the scenario as message number index + 1;
    // with failAt, that allocation of the decode fails. Gives the status.
    HRESULT Decode(std::size_t index, std::size_t failAt = 0)
    {
        const Message &m = GetParam().messages[index];
        messageBytes = WithPrefix(kLinkHeader, m.datagram);
        messageOffset = kLinkHeader;
        tsl::local::PassSettings settings;
        settings.text = true;
        settings.stamp = m.stamp;
        if (failAt != 0) {
            Arm(failAt);
        }
        const HRESULT status =
            driver.Decode(static_cast<std::int32_t>(index) + 1, messageBytes, messageOffset, settings).status;
        failedLast = Disarm();
        return status;
    }

    // Everything the host saw of the last decode.
    std::string Outcome(HRESULT status) const
    {
        std::ostringstream out;
        out << "status " << status << "\n";
        for (const tsl::local::AttributeRecord &r : session.sink.Records()) {
            out << resolver.NameOf(r.id) << "[" << r.instance << "] " << tsl::local::AttributeTypeName(r.type) << " "
                << (r.type == tsl::local::AttributeType::Text ? std::string(session.sink.TextOf(r))
                                                               : std::to_string(r.value))
                << "\n";
        }
        out << "text " << session.text.text << "\nnext " << session.next.setCalls << " " << session.next.protocol
            << " " << session.next.continueCalls << "\noffset " << message.GetOffset() << "\npayload "
            << session.request.payloadLength << "\n";
        const auto contents = message.Contents();
        out << "message " << (message.Replaced() ? "replaced " : "") << Hex(contents.data(), contents.size());
        return out.str();
    }

    bool failedLast = false;
};

TEST_P(AllocationFailure, EachFailedAllocationLeavesTheRunAsIfTheMessageCameOnlyAfter)
{
    const std::vector<Message> &messages = GetParam().messages;
    // The run with every allocation granted.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        expected.push_back(Outcome(Decode(i)));
    }
    std::size_t failures = 0;
    for (std::size_t failing = 0; failing < messages.size(); ++failing) {
        std::size_t allocation = 1;
        for (; allocation <= kMostAllocations; ++allocation) {
            ASSERT_EQ(driver.Reinitialize(), S_OK);
            for (std::size_t i = 0; i < failing; ++i) {
                ASSERT_EQ(Outcome(Decode(i)), expected[i]) << "message " << i + 1;
            }
            const HRESULT status = Decode(failing, allocation);
            const bool injected = failedLast;
            if (injected) {
                ++failures;
                ASSERT_EQ(status, E_OUTOFMEMORY) << "message " << failing + 1 << ", allocation " << allocation;
            }
            // Memory is back: the same message again, then the rest.
            const std::size_t from = injected ? failing : failing + 1;
            if (!injected) {
                ASSERT_EQ(Outcome(status), expected[failing]) << "message " << failing + 1;
            }
            for (std::size_t i = from; i < messages.size(); ++i) {
                ASSERT_EQ(Outcome(Decode(i)), expected[i])
                    << "message " << i + 1 << " after allocation " << allocation << " of message " << failing + 1
                    << " failed";
            }
            if (!injected) {
                break;  // every allocation of that message has failed once
            }
        }
        ASSERT_LE(allocation, kMostAllocations) << "message " << failing + 1;
    }
    EXPECT_GT(failures, 0u) << "no decode allocated anything";
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocationFailure, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &run) { return run.param.name; });

// The other ways in: the decode with the context's sink, and the exports.
class AllocationFailureElsewhere : public FragmentDecodeTest {};

TEST_F(AllocationFailureElsewhere, DecodeInContextSaysOutOfMemoryAndTheSameFragmentThenDecodes)
{
    const std::vector<Fragment> pieces = Split(PatternBytes(3000, 7), 1000);
    const auto decodeInContext = [&](const Fragment &fragment, std::int32_t number, std::size_t failAt) {
        messageBytes = WithPrefix(kLinkHeader, fragment.Datagram());
        message.Reset(number, messageBytes, kLinkHeader);
        session.BeginMessage(false, 0);
        Arm(failAt);
        const HRESULT status = decoder->DecodeInContext(&message, &session.sink, &session.request, &session.next);
        EXPECT_EQ(Disarm(), failAt != 0);
        return status;
    };
    // The first fragment of a datagram makes its table entry.
    EXPECT_EQ(decodeInContext(pieces[0], 1, 1), E_OUTOFMEMORY);
    EXPECT_EQ(message.GetOffset(), kLinkHeader);
    EXPECT_EQ(decodeInContext(pieces[0], 1, 0), S_OK);
    EXPECT_EQ(decodeInContext(pieces[1], 2, 0), S_OK);
    EXPECT_EQ(decodeInContext(pieces[2], 3, 0), S_OK);
    EXPECT_TRUE(Delivered());
    EXPECT_EQ(MessageNumbers(), (std::vector<std::int32_t>{1, 2, 3}));
}

// A sub-decoder module whose path cannot be made counts as missing, so
// some failures leave an export to succeed without it.
TEST_F(AllocationFailureElsewhere, ExportsSayOutOfMemoryAndWorkOnceMemoryIsBack)
{
    std::size_t outOfMemory = 0;
    // Makes the call with each of its allocations failing in turn, up to a
    // call that gets all it asks for.
    const auto failEach = [&](const char *name, const auto &call) {
        for (std::size_t allocation = 1; allocation <= kMostAllocations; ++allocation) {
            Arm(allocation);
            const HRESULT status = call();
            if (!Disarm()) {
                EXPECT_EQ(status, S_OK) << name;
                return;
            }
            EXPECT_TRUE(status == S_OK || status == E_OUTOFMEMORY) << name << ", allocation " << allocation;
            outOfMemory += status == E_OUTOFMEMORY ? 1 : 0;
        }
        ADD_FAILURE() << name << " allocates without end";
    };
    failEach("TslProtocolModuleGetXMLConfig", [&] {
        std::int32_t length = 0;
        const HRESULT status = module.GetXMLConfig(nullptr, 0, &length);
        EXPECT_TRUE(FAILED(status) || length > 1);
        return status;
    });
    failEach("TslProtocolModuleGetDecoder", [&] {
        ITslProtocolDecoder *made = nullptr;
        const HRESULT status = module.GetDecoder(&made);
        EXPECT_EQ(made != nullptr, status == S_OK);
        if (made != nullptr) {
            made->Release();
        }
        return status;
    });
    EXPECT_GT(outOfMemory, 0u);
}

} // namespace
} // namespace tsp::test
