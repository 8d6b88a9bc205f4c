// Hosts decode on worker threads whose stacks they size themselves. The
// buffer a datagram is rebuilt in is three times a 64 KiB stack, so it must
// not live on the decode call's stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "FragmentDecode.h"

namespace tsp::test {
namespace {

constexpr std::size_t kSmallStack = 64 * 1024;

// Runs work on a thread of its own with a stack of stackSize bytes.
void RunOnThreadWithStack(std::size_t stackSize, const std::function<void()> &work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
    pthread_t thread;
    auto run = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()> *>(&work)), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

class SmallStack : public FragmentDecodeTest {};

TEST_F(SmallStack, FragmentsAreReassembledOnAThreadWithA64KiBStack)
{
    const std::vector<std::uint8_t> payload = PatternBytes(2000, 3);
    const std::vector<Fragment> pieces = Split(payload, 1480);
    HRESULT first = E_FAIL;
    HRESULT second = E_FAIL;
    bool firstDelivered = true;
    RunOnThreadWithStack(kSmallStack, [&] {
        first = Send(1, pieces[0]);
        firstDelivered = Delivered();
        second = Send(2, pieces[1]);
    });
    EXPECT_EQ(first, S_OK);
    EXPECT_FALSE(firstDelivered);
    ExpectDelivered(second, payload, {1, 2});

    // The re-decode rebuilds the datagram from its text in the same buffer.
    HRESULT again = E_FAIL;
    RunOnThreadWithStack(kSmallStack, [&] { again = RedecodeMessage(); });
    EXPECT_EQ(again, S_OK);
    ExpectMessageIs(PrefixOfLastMessage(), payload);
}

} // namespace
} // namespace tsp::test
