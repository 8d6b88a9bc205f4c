// The keys' hash functions and the keyed table's fixed shape: buckets,
// chain order, entry blocks, free list, release rules and iteration.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <utility>
#include <vector>

#include "DatagramKeys.h"
#include "KeyedTable.h"

namespace {

constexpr std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

using FragmentKeyTable = KeyedTable<IPFragReassemblyKey, int>;
using FlowKeyTable = KeyedTable<IPIdentificationKey, int>;

struct FragmentHashCase {
    IPFragReassemblyKey key;
    std::uint32_t hash;
    std::uint32_t bucket;
};

TEST(DatagramKeys, FragmentKeyHashesAndBuckets)
{
    const FragmentHashCase cases[] = {
        {{17, Address(192, 168, 0, 1), Address(192, 168, 0, 2), 0x1234}, 1836318434u, 7},
        {{6, Address(10, 0, 0, 1), Address(10, 0, 0, 2), 1}, 2544432250u, 5},
        // Every product and the sum wrap.
        {{255, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF}, 1472978560u, 11},
        {{0, 0, 0, 0}, 0u, 0},
        {{1, 0, 0, 0}, 780587199u, 1},
    };
    for (const FragmentHashCase &c : cases) {
        EXPECT_EQ(c.key.Hash(), c.hash) << "protocol " << int{c.key.protocol};
        EXPECT_EQ(FragmentKeyTable::BucketOf(c.key), c.bucket) << "protocol " << int{c.key.protocol};
    }
}

struct FlowHashCase {
    IPIdentificationKey key;
    std::uint32_t hash;
    std::uint32_t bucket;
};

TEST(DatagramKeys, IdentificationKeyHashesAndBuckets)
{
    const FlowHashCase cases[] = {
        {{17, Address(192, 168, 0, 1), Address(192, 168, 0, 2)}, 845154258u, 6},
        {{6, Address(10, 0, 0, 1), Address(10, 0, 0, 2)}, 2197118279u, 12},
        {{0, 0, 0}, 0u, 0},
        {{1, 0, 0}, 8261505u, 15},
    };
    for (const FlowHashCase &c : cases) {
        EXPECT_EQ(c.key.Hash(), c.hash) << "protocol " << int{c.key.protocol};
        EXPECT_EQ(FlowKeyTable::BucketOf(c.key), c.bucket) << "protocol " << int{c.key.protocol};
    }
}

TEST(DatagramKeys, EveryFieldTakesPartInEquality)
{
    const IPFragReassemblyKey base{17, Address(192, 168, 0, 1), Address(192, 168, 0, 2), 0x1234};
    IPFragReassemblyKey other = base;
    EXPECT_EQ(base, other);
    other.protocol = 6;
    EXPECT_NE(base, other);
    other = base;
    other.source ^= 1;
    EXPECT_NE(base, other);
    other = base;
    other.destination ^= 1;
    EXPECT_NE(base, other);
    other = base;
    other.identification ^= 1;
    EXPECT_NE(base, other);

    const IPIdentificationKey flow{17, 1, 2};
    EXPECT_EQ(flow, (IPIdentificationKey{17, 1, 2}));
    EXPECT_NE(flow, (IPIdentificationKey{6, 1, 2}));
    EXPECT_NE(flow, (IPIdentificationKey{17, 3, 2}));
    EXPECT_NE(flow, (IPIdentificationKey{17, 1, 3}));
}

// n distinct fragment keys that all fall into bucket 0: the identification
// is added unscaled, so stepping it by 17 keeps the bucket.
std::vector<IPFragReassemblyKey> KeysInOneBucket(int n)
{
    std::vector<IPFragReassemblyKey> keys;
    for (int i = 0; i < n; ++i) {
        keys.push_back({0, 0, 0, static_cast<std::uint16_t>(17 * i)});
        EXPECT_EQ(FragmentKeyTable::BucketOf(keys.back()), 0u);
    }
    return keys;
}

// Every entry in iteration order.
std::vector<std::pair<IPFragReassemblyKey, int *>> Entries(const FragmentKeyTable &table)
{
    std::vector<std::pair<IPFragReassemblyKey, int *>> out;
    IPFragReassemblyKey key;
    int *value = nullptr;
    for (auto pos = table.First(); pos;) {
        table.Next(pos, key, value);
        out.emplace_back(key, value);
    }
    return out;
}

TEST(KeyedTable, EmptyTableHoldsNoStorage)
{
    FragmentKeyTable table;
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.HasBuckets());
    EXPECT_EQ(table.BlockCount(), 0u);
    EXPECT_EQ(table.Find({}), nullptr);
    EXPECT_FALSE(table.Remove({}));
    EXPECT_FALSE(table.First());
}

TEST(KeyedTable, KeysThatDifferInIdentificationAreSeparateEntriesOfOneBucket)
{
    FragmentKeyTable table;
    int first = 1;
    int second = 2;
    const std::vector<IPFragReassemblyKey> keys = KeysInOneBucket(2);
    table.Insert(keys[0], &first);
    table.Insert(keys[1], &second);
    EXPECT_EQ(table.Count(), 2u);
    EXPECT_EQ(table.Find(keys[0]), &first);
    EXPECT_EQ(table.Find(keys[1]), &second);
    EXPECT_EQ(table.Find({0, 0, 0, 34}), nullptr);
}

TEST(KeyedTable, InsertingAnExistingKeyOverwritesItsValue)
{
    FragmentKeyTable table;
    int first = 1;
    int second = 2;
    table.Insert({17, 1, 2, 3}, &first);
    table.Insert({17, 1, 2, 3}, &second);
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.Find({17, 1, 2, 3}), &second);
    EXPECT_EQ(first, 1);
}

TEST(KeyedTable, NewEntriesGoToTheHeadOfTheirChain)
{
    FragmentKeyTable table;
    int values[3] = {0, 1, 2};
    const std::vector<IPFragReassemblyKey> keys = KeysInOneBucket(3);
    for (int i = 0; i < 3; ++i) {
        table.Insert(keys[i], &values[i]);
    }
    const auto entries = Entries(table);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, &values[2]);
    EXPECT_EQ(entries[1].second, &values[1]);
    EXPECT_EQ(entries[2].second, &values[0]);
}

TEST(KeyedTable, IterationGoesBucketByBucketInAscendingOrder)
{
    FragmentKeyTable table;
    int value = 0;
    // Buckets 11, 1, 7, 0, 5, inserted out of order.
    const IPFragReassemblyKey keys[] = {
        {255, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF},
        {1, 0, 0, 0},
        {17, Address(192, 168, 0, 1), Address(192, 168, 0, 2), 0x1234},
        {0, 0, 0, 0},
        {6, Address(10, 0, 0, 1), Address(10, 0, 0, 2), 1},
    };
    for (const IPFragReassemblyKey &key : keys) {
        table.Insert(key, &value);
    }
    std::vector<std::uint32_t> buckets;
    for (const auto &entry : Entries(table)) {
        buckets.push_back(FragmentKeyTable::BucketOf(entry.first));
    }
    EXPECT_EQ(buckets, (std::vector<std::uint32_t>{0, 1, 5, 7, 11}));
}

TEST(KeyedTable, RemovingTheLastEntryOfOneBlockKeepsItsStorageInPlace)
{
    FragmentKeyTable table;
    int value = 5;
    table.Insert({17, 1, 2, 3}, &value);
    EXPECT_TRUE(table.HasBuckets());
    EXPECT_EQ(table.BlockCount(), 1u);
    const std::size_t held = table.StorageBytes();
    EXPECT_FALSE(table.Remove({17, 1, 2, 4}));
    EXPECT_TRUE(table.Remove({17, 1, 2, 3}));
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_TRUE(table.HasBuckets());
    EXPECT_EQ(table.BlockCount(), 1u);
    EXPECT_EQ(table.StorageBytes(), held);
    EXPECT_FALSE(table.First());
    EXPECT_EQ(table.Find({17, 1, 2, 3}), nullptr);
    EXPECT_EQ(value, 5);

    // The next insertion takes an entry of the block it kept.
    table.Insert({17, 1, 2, 4}, &value);
    EXPECT_EQ(table.BlockCount(), 1u);
    EXPECT_EQ(table.StorageBytes(), held);
    EXPECT_EQ(table.Find({17, 1, 2, 4}), &value);
    EXPECT_EQ(table.Find({17, 1, 2, 3}), nullptr);
    EXPECT_EQ(Entries(table).size(), 1u);
}

TEST(KeyedTable, EntriesComeInBlocksOfTenAndRemovedOnesAreReused)
{
    FragmentKeyTable table;
    int value = 0;
    std::vector<IPFragReassemblyKey> keys;
    for (std::uint16_t i = 0; i < 12; ++i) {
        keys.push_back({6, 1, 2, i});
    }
    for (int i = 0; i < 10; ++i) {
        table.Insert(keys[i], &value);
    }
    EXPECT_EQ(table.BlockCount(), 1u);

    // A freed entry is taken before a new block is allocated.
    EXPECT_TRUE(table.Remove(keys[3]));
    table.Insert(keys[10], &value);
    EXPECT_EQ(table.BlockCount(), 1u);
    EXPECT_EQ(table.Count(), 10u);

    // The eleventh live entry, with nothing free, needs a second block.
    table.Insert(keys[11], &value);
    EXPECT_EQ(table.BlockCount(), 2u);
    EXPECT_EQ(table.Count(), 11u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(table.Find(keys[i]), i == 3 ? nullptr : &value) << i;
    }

    // Both blocks go when the last entry does.
    for (int i = 0; i < 12; ++i) {
        table.Remove(keys[i]);
    }
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.BlockCount(), 0u);
    EXPECT_FALSE(table.HasBuckets());
}

TEST(KeyedTable, IterationSurvivesRemovalOfTheVisitedEntry)
{
    FragmentKeyTable table;
    std::vector<int> values(25);
    for (std::uint16_t i = 0; i < 25; ++i) {
        values[i] = i;
        // Several entries per bucket, over three blocks.
        table.Insert({17, 1, 2, i}, &values[i]);
    }
    int visited = 0;
    int sum = 0;
    IPFragReassemblyKey key;
    int *value = nullptr;
    for (auto pos = table.First(); pos;) {
        table.Next(pos, key, value);
        EXPECT_TRUE(table.Remove(key));
        ++visited;
        sum += *value;
    }
    EXPECT_EQ(visited, 25);
    EXPECT_EQ(sum, 24 * 25 / 2);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.HasBuckets());
}

TEST(KeyedTable, ClearReleasesStorageAndLeavesValuesAlone)
{
    FlowKeyTable table;
    int values[15] = {};
    for (std::uint32_t i = 0; i < 15; ++i) {
        values[i] = static_cast<int>(i) + 100;
        table.Insert({17, i, 2}, &values[i]);
    }
    EXPECT_EQ(table.BlockCount(), 2u);
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.HasBuckets());
    EXPECT_EQ(table.BlockCount(), 0u);
    EXPECT_EQ(table.Find({17, 0, 2}), nullptr);
    EXPECT_EQ(values[14], 114);
    table.Clear();
    table.Insert({17, 0, 2}, &values[0]);
    EXPECT_EQ(table.Find({17, 0, 2}), &values[0]);
}

} // namespace

// Lookups must find exactly what the chains hold, however entries come and
// go: removed entries are recycled for other keys and whole storages are
// released and rebuilt, so anything remembered about an entry can go stale.
TEST(KeyedTable, LookupsAgreeWithAReferenceMapThroughChurn)
{
    FlowKeyTable table;
    std::map<std::uint32_t, int *> reference;
    std::vector<int> values(4096);
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const auto keyOf = [](std::uint32_t n) {
        // Many keys share a bucket and compete for the same cached slots.
        return IPIdentificationKey{static_cast<std::uint8_t>(n % 3), n / 3, 7};
    };
    for (int step = 0; step < 200000; ++step) {
        const std::uint32_t n = next() % static_cast<std::uint32_t>(values.size());
        const IPIdentificationKey key = keyOf(n);
        switch (next() % 8) {
        case 0:
        case 1:
            table.Insert(key, &values[n]);
            reference[n] = &values[n];
            break;
        case 2:
            ASSERT_EQ(table.Remove(key), reference.erase(n) == 1) << step;
            break;
        case 3:
            if (next() % 500 == 0) {
                table.Clear();
                reference.clear();
            }
            break;
        default: {
            const auto it = reference.find(n);
            ASSERT_EQ(table.Find(key), it != reference.end() ? it->second : nullptr) << step;
        }
        }
        ASSERT_EQ(table.Count(), reference.size());
    }
}

// A value that names a hint, which the index keeps in the key's slot.
struct Hinted {
    struct IndexHint {
        std::uint32_t bits = 0;
    };
};

TEST(KeyedTable, HintsStartZeroAndStayWithTheirKeysThroughGrowthAndRemoval)
{
    KeyedTable<IPIdentificationKey, Hinted> table;
    std::vector<Hinted> values(3000);
    const auto keyOf = [](std::uint32_t n) { return IPIdentificationKey{6, 0x0A000000u + n, 7}; };
    const auto hintOf = [&table, &keyOf](std::uint32_t n) {
        const IPIdentificationKey key = keyOf(n);
        return table.FindWithHint(key, table.LookupHash(key)).hint;
    };
    // The index grows several times while the first half is filed.
    for (std::uint32_t n = 0; n < 1500; ++n) {
        table.Insert(keyOf(n), &values[n]);
        ASSERT_EQ(hintOf(n)->bits, 0u) << n;
        hintOf(n)->bits = n + 1;
    }
    // Removals shift the slots after them back.
    for (std::uint32_t n = 0; n < 1500; n += 3) {
        ASSERT_TRUE(table.Remove(keyOf(n)));
    }
    for (std::uint32_t n = 1500; n < 3000; ++n) {
        table.Insert(keyOf(n), &values[n]);
        ASSERT_EQ(hintOf(n)->bits, 0u) << n;
    }
    for (std::uint32_t n = 0; n < 1500; ++n) {
        const auto found = table.FindWithHint(keyOf(n), table.LookupHash(keyOf(n)));
        if (n % 3 == 0) {
            EXPECT_EQ(found.value, nullptr) << n;
            EXPECT_EQ(found.hint, nullptr) << n;
        } else {
            ASSERT_EQ(found.value, &values[n]) << n;
            EXPECT_EQ(found.hint->bits, n + 1) << n;
        }
    }
}

// A large index doubles in steps, its keys moving over a few slots at a
// time: after every insertion and removal while it does, every key still
// filed is found, and none removed is.
TEST(KeyedTable, EveryKeyIsFoundWhileTheIndexGrowsInSteps)
{
    KeyedTable<IPIdentificationKey, int> table;
    std::vector<int> values(6000);
    std::vector<bool> filed(values.size(), false);
    const auto keyOf = [](std::uint32_t n) { return IPIdentificationKey{6, 0x0A000000u + n * 7919u, 7}; };
    const auto expectAll = [&](std::uint32_t upTo) {
        for (std::uint32_t m = 0; m <= upTo; ++m) {
            ASSERT_EQ(table.Find(keyOf(m)), filed[m] ? &values[m] : nullptr) << "key " << m << " after " << upTo;
        }
    };
    for (std::uint32_t n = 0; n < values.size(); ++n) {
        table.Insert(keyOf(n), &values[n]);
        filed[n] = true;
        // Removals of keys filed long before, which the growth finds in
        // its old slots or has moved already, and of recent ones.
        for (const std::uint32_t victim : {n / 2, n - n % 7}) {
            if (n % 3 == 0 && filed[victim]) {
                ASSERT_TRUE(table.Remove(keyOf(victim)));
                filed[victim] = false;
            }
        }
        // The index goes from 4096 slots to 8192 in this range.
        if (n >= 3500) {
            expectAll(n);
        }
    }
}

namespace {

// Key n of each table for the model checks: a third of them differ only
// in a field the chain hash scales by a multiple of 17, so they pile up in
// one chain, and the rest spread over every chain.
struct FragmentKeys {
    using Key = IPFragReassemblyKey;
    static Key Of(std::uint32_t n)
    {
        if (n % 3 == 0) {
            return {17, 0xC0A80001u, 0xC0A80002u, static_cast<std::uint16_t>(17 * (n / 3))};
        }
        return {static_cast<std::uint8_t>(n % 5), 0x0A000000u + n, 0x0A0000FFu, static_cast<std::uint16_t>(n)};
    }
};

struct FlowKeys {
    using Key = IPIdentificationKey;
    static Key Of(std::uint32_t n)
    {
        if (n % 3 == 0) {
            // Destination is added unscaled: a step of 17 keeps the chain.
            return {6, 0x0C000001u, 17 * n};
        }
        return {static_cast<std::uint8_t>(n % 7), 0x0B000000u + n * 4099u, n};
    }
};

template <typename Keys>
class KeyedTableModel : public ::testing::Test {};
using BothKeys = ::testing::Types<FragmentKeys, FlowKeys>;
TYPED_TEST_SUITE(KeyedTableModel, BothKeys);

// Tens of thousands of keys at once, far more than the chains or any cache
// in front of them hold apart: every lookup, present or absent, every
// removal (with others of its chain still there) and the order of every
// chain are checked against a plain map and a list per chain.
TYPED_TEST(KeyedTableModel, AgreesWithAPlainMapAndChainListsAtScale)
{
    using Key = typename TypeParam::Key;
    using Table = KeyedTable<Key, int>;
    constexpr std::uint32_t kKeys = 30000;
    Table table;
    std::vector<int> values(kKeys);
    std::map<std::uint32_t, std::pair<int *, typename std::list<std::uint32_t>::iterator>> model;
    std::vector<std::list<std::uint32_t>> chains(Table::kBucketCount);
    std::uint32_t state = 2463534242u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const auto checkChains = [&] {
        std::vector<Key> expected;
        for (const auto &chain : chains) {
            for (const std::uint32_t n : chain) {
                expected.push_back(TypeParam::Of(n));
            }
        }
        std::vector<Key> actual;
        Key key;
        int *value = nullptr;
        for (auto pos = table.First(); pos;) {
            table.Next(pos, key, value);
            actual.push_back(key);
        }
        ASSERT_TRUE(actual == expected) << "chain order differs with " << model.size() << " entries";
    };
    for (int step = 0; step < 400000; ++step) {
        // Mostly growing in the first half, mostly shrinking in the second.
        const bool filling = step < 200000;
        const std::uint32_t n = next() % kKeys;
        const Key key = TypeParam::Of(n);
        const std::uint32_t action = next() % 10;
        if (action < (filling ? 5u : 2u)) {
            table.Insert(key, &values[n]);
            const auto found = model.find(n);
            if (found == model.end()) {
                auto &chain = chains[Table::BucketOf(key)];
                chain.push_front(n);
                model.emplace(n, std::make_pair(&values[n], chain.begin()));
            }
        } else if (action < 7u) {
            const auto found = model.find(n);
            const bool present = found != model.end();
            ASSERT_EQ(table.Remove(key), present) << step;
            if (present) {
                chains[Table::BucketOf(key)].erase(found->second.second);
                model.erase(found);
            }
        } else {
            const auto found = model.find(n);
            ASSERT_EQ(table.Find(key), found != model.end() ? found->second.first : nullptr) << step;
        }
        ASSERT_EQ(table.Count(), model.size());
        if (step % 50000 == 49999) {
            checkChains();
        }
    }
    checkChains();
    // Every key, present or not, once more.
    for (std::uint32_t n = 0; n < kKeys; ++n) {
        const auto found = model.find(n);
        ASSERT_EQ(table.Find(TypeParam::Of(n)), found != model.end() ? found->second.first : nullptr) << n;
    }
}

} // namespace
