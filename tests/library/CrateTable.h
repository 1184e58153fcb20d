#pragma once

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "library/EntryDataTable.h"

namespace testsupport {

// A crate's track table as a view keeps it (title, artist and bpm
// columns): it answers kGetCrateSongContainer for as long as it lives.
struct CrateTable : public CMessageReceiver {
    CrateTable()
    {
        RegisterMessageReceiver(kGetCrateSongContainer, this);
        for (ColumnId id : {kColumnTitle, kColumnArtist, kColumnBpm})
            table.AddColumnWithWidth(id, 100, false);
    }
    explicit CrateTable(ColumnId sortColumn) : CrateTable() { table.SetSortColumn(sortColumn); }
    ~CrateTable() override { UnregisterMessageReceiver(kGetCrateSongContainer, this); }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        if (id != kGetCrateSongContainer || !data)
            return false;
        *static_cast<CEntryDataTable**>(data) = &table;
        return true;
    }
    CEntryDataTable table;
};

} // namespace testsupport
