#include "TableReset.h"

#include <memory>

#include "IPFragReassembly.h"
#include "IPIdentifications.h"
#include "ReassemblyTables.h"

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
        std::unique_ptr<Value> destroyed(value);
    }
    table.Clear();
}

} // namespace

void ResetReassemblyTables()
{
    EmptyTable(IPFragReassemblyTable);
    EmptyTable(IPIdentificationTable);
}
