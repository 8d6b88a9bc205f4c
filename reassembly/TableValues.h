// The two reassembly tables and the functions that make, file and destroy
// their values, from the pool each table owns.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "DatagramKeys.h"
#include "IPFragReassembly.h"
#include "IPIdentifications.h"
#include "KeyedTable.h"

using FragmentTable = KeyedTable<IPFragReassemblyKey, IPFragReassembly>;
using IdentificationTable = KeyedTable<IPIdentificationKey, IPIdentifications>;

// True for a value type that takes every byte it holds from the resource
// it is made with and does nothing else in its destructor: its pool,
// released whole, ends every such value at once, with nothing lost. The
// table reset relies on it and walks no value. A datagram's candidates,
// their fragment records and payloads, and a flow's history all come
// from the table's pool (the sanitizer build reports anything that does
// not as a leak).
template <typename Value>
inline constexpr bool kEndsWithItsPool = false;
template <>
inline constexpr bool kEndsWithItsPool<IPFragReassembly> = true;
template <>
inline constexpr bool kEndsWithItsPool<IPIdentifications> = true;

// A new value for table, built from args and the table's pool.
template <typename Key, typename Value, typename... Args>
Value *CreateTableValue(KeyedTable<Key, Value> &table, Args &&...args)
{
    ValuePool &pool = table.Pool();
    // An empty table has no values alive, so a pool grown large by a burst
    // can go back to the heap before it starts again.
    if (table.Count() == 0 && pool.HeldBytes() > ValuePool::kIdleSpareBytes) {
        pool.Release();
    }
    void *storage = pool.Resource()->allocate(sizeof(Value), alignof(Value));
    try {
        return ::new (storage) Value(std::forward<Args>(args)..., pool.Resource());
    } catch (...) {
        pool.Resource()->deallocate(storage, sizeof(Value), alignof(Value));
        throw;
    }
}

// Destroys a value CreateTableValue made for table; nullptr is ignored.
template <typename Key, typename Value>
void DestroyTableValue(KeyedTable<Key, Value> &table, Value *value)
{
    if (value == nullptr) {
        return;
    }
    value->~Value();
    table.Pool().Resource()->deallocate(value, sizeof(Value), alignof(Value));
}

// A new value, as CreateTableValue makes it, filed under key, which has no
// entry yet, its lookup hash (LookupHash) given: both happen, or neither.
template <typename Key, typename Value, typename... Args>
Value *InsertHashedTableValue(KeyedTable<Key, Value> &table, const Key &key, std::uint64_t hash, Args &&...args)
{
    Value *value = CreateTableValue(table, std::forward<Args>(args)...);
    try {
        table.Insert(key, hash, value);
    } catch (...) {
        DestroyTableValue(table, value);
        throw;
    }
    return value;
}

// The same, the hash taken from key.
template <typename Key, typename Value, typename... Args>
Value *InsertTableValue(KeyedTable<Key, Value> &table, const Key &key, Args &&...args)
{
    return InsertHashedTableValue(table, key, table.LookupHash(key), std::forward<Args>(args)...);
}
