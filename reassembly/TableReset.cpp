#include "TableReset.h"

namespace {

// The values go with the pool their table releases, whole chunks at a
// time: a million of them, destroyed one by one, would cost a random miss
// or more each.
template <typename Key, typename Value>
void EmptyTable(KeyedTable<Key, Value> &table)
{
    static_assert(kEndsWithItsPool<Value>, "a table value must hold nothing outside its table's pool");
    table.Clear();
}

} // namespace

void EmptyReassemblyTables(FragmentTable &fragments, IdentificationTable &identifications)
{
    EmptyTable(fragments);
    EmptyTable(identifications);
}
