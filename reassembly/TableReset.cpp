#include "TableReset.h"

namespace {

// Removing an entry hands its value to the remover, which destroys it.
template <typename Key, typename Value>
void EmptyTable(KeyedTable<Key, Value> &table)
{
    Key key;
    Value *value = nullptr;
    for (auto pos = table.First(); pos;) {
        table.Next(pos, key, value);
        table.Remove(key);
        DestroyTableValue(table, value);
    }
    table.Clear();
}

} // namespace

void EmptyReassemblyTables(FragmentTable &fragments, IdentificationTable &identifications)
{
    EmptyTable(fragments);
    EmptyTable(identifications);
}
