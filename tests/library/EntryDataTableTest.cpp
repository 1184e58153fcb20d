/*
 * Checks how a song table keeps its columns: their order, widths and sort, and how these pass to
 * and from a list of key and value items. A layout is saved into such a list, optionally written
 * to a preference file and read back, then loaded into a fresh table whose column ids are compared
 * in order. The table also talks over the message bus, announcing a column's removal and asking
 * for default columns while it is constructed. Receivers must therefore be registered before the
 * action under test and unregistered before they go out of scope.
 */
#include "library/EntryDataTable.h"

#include "core/MessageBus.h"
#include "library/RecordManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

std::vector<ColumnId> Ids(const EntryDataColumnList& columns)
{
    std::vector<ColumnId> ids;
    for (const auto& column : columns)
        ids.push_back(column->id);
    return ids;
}

TEST(EntryDataTable, NewSongTableHasStatusColourAndTitleAllWidthTwo)
{
    CSongEntryDataTable table(false);
    EXPECT_EQ(Ids(table.GetColumns()), (std::vector<ColumnId>{65, 66, 6}));
    for (const auto& column : table.GetColumns())
        EXPECT_EQ(column->width, 2) << column->id;
    EXPECT_EQ(table.GetSortColumn(), 0u);
}

TEST(EntryDataTable, FixedWidthRaisesTheMaximum)
{
    CSongEntryDataTable table(false);
    table.SetColumnWidth(6, 250, true);
    auto columns = table.GetColumns();
    EXPECT_EQ(columns[2]->width, 250);
    // The maximum ends up one above the fixed width, and it is this 251, not the 250 set before,
    // that the automatic width returns below.
    EXPECT_EQ(columns[2]->maxWidth, 251);
    EXPECT_TRUE(columns[2]->fixed);
    table.SetColumnWidth(6, 0, false); // back to automatic: the maximum
    EXPECT_EQ(table.GetColumnWidth(6), 251);
    EXPECT_FALSE(table.GetColumns()[2]->fixed);
}

TEST(EntryDataTable, SortByColumnTogglesAndMoves)
{
    // Column 0 means no sort, and a click on 70 asks for the next column rather than naming one.
    // With column 7 added the order is 65, 66, 6, 7, so position 2 is the title and the status and
    // colour columns are passed over.
    struct Case {
        ColumnId sortedBy;
        bool descending;
        ColumnId click;
        ColumnId expectSort;
        bool expectDescending;
    };
    const Case cases[] = {
        {7, false, 7, 7, true},   // second click reverses
        {7, true, 7, 7, false},   //
        {6, false, 7, 7, true},   // another column keeps its own last direction (7 was left descending)
        {6, false, 70, 7, false}, // next column
        {7, false, 70, 6, false}, // the last column wraps to position 2
        {0, false, 70, 6, false}, // no sort: position 2
    };
    for (const Case& c : cases) {
        CSongEntryDataTable table(false);
        table.AddColumn(7);
        // 7 was once sorted descending, so its own direction is descending.
        table.SetSortColumn(7);
        // The toggle acts on the current sort column, and the direction stays with that column
        // when the sort moves away. That is why the third case, going from 6 to 7, expects
        // descending.
        table.ToggleSortDirection();
        table.SetSortColumn(c.sortedBy);
        // Column 7 was left descending above, so a case that wants it ascending has to flip it
        // back.
        if (c.sortedBy == 7 && !c.descending)
            table.ToggleSortDirection();
        if (c.sortedBy == 6 && c.descending)
            table.ToggleSortDirection();
        table.SortByColumn(c.click);
        EXPECT_EQ(table.GetSortColumn(), c.expectSort) << c.sortedBy << " " << c.click;
        // For clicks on 70 only the column reached is checked, so the direction given in those
        // rows has no effect.
        if (c.click != 70) {
            EXPECT_EQ(table.IsSortDescending(), c.expectDescending) << c.sortedBy << " " << c.click;
        }
    }
    CSongEntryDataTable small(false);
    // Leaves only 65 and 66, so there is no position 2 to fall back on.
    small.RemoveColumn(6);
    small.SortByColumn(70); // fewer than three columns: nothing sorts
    EXPECT_EQ(small.GetSortColumn(), 0u);
}

TEST(EntryDataTable, SaveWithoutSortWritesEmptySortFirstAndLoadSortsByTitle)
{
    CSongEntryDataTable table(false);
    table.AddColumnWithWidth(7, 120, true);
    table.AddColumn(8);
    CRecordItemList record;
    table.SaveColumnLayout(record);
    ASSERT_EQ(record.size(), 4u); // sort, song, artist, album: the status and colour columns are not user columns
    EXPECT_EQ(record[0].key, u"sort");
    EXPECT_EQ(record[0].value, u"");
    EXPECT_EQ(record[2].key, u"artist");
    EXPECT_EQ(record[2].value, u"120");
    // A column without a fixed width is stored as 0, while the artist's fixed 120 is stored as it
    // is.
    EXPECT_EQ(record[3].value, u"0");

    CSongEntryDataTable loaded(false);
    loaded.LoadColumnLayout(&record);
    // The saved table had no sort, yet the loaded one sorts by title: an empty sort item does not
    // bring back the unsorted state.
    EXPECT_EQ(loaded.GetSortColumn(), 6u);
    EXPECT_EQ(Ids(loaded.GetPublishedColumns()), (std::vector<ColumnId>{65, 66, 6, 7, 8}));
    EXPECT_EQ(loaded.GetColumnWidth(7), 120);
    EXPECT_TRUE(loaded.IsChanged());
}

TEST(EntryDataTable, LayoutItemsByDisplayName)
{
    CSongEntryDataTable table(false);
    // The "rsort" item asks for a descending sort and names bpm before the item that adds that
    // column, so the sort has to hold although its column is not yet in the table.
    CRecordItemList record = {{u"rsort", u"bpm"}, {u"bpm", u"0"}, {u"name", u"0"}, {u"song", u"300"}};
    table.LoadColumnLayout(&record);
    // "bpm" is column 15 (not 16) and is added at the end; "name" is
    // skipped; the title, a default column, moves behind the item before it.
    EXPECT_EQ(Ids(table.GetColumns()), (std::vector<ColumnId>{65, 66, 15, 6}));
    EXPECT_EQ(table.GetSortColumn(), 15u);
    EXPECT_TRUE(table.IsSortDescending());
    EXPECT_EQ(table.GetColumnWidth(6), 300);

    // Applying one item takes the first column with that exact name: "name" is 41.
    table.ApplyColumnItem({u"name", u"80"});
    EXPECT_EQ(table.GetColumns().back()->id, 41u);
    EXPECT_EQ(table.GetColumnWidth(41), 80);
}

TEST(EntryDataTable, LayoutRoundTripsThroughAPreferenceFile)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "window.pref").string();
    CSongEntryDataTable table(false);
    table.AddColumnWithWidth(7, 140, true);
    table.AddColumn(15);
    // The first call sorts column 15 ascending and the second reverses it, so the direction has to
    // survive the file as well as the column.
    table.SortByColumn(15);
    table.SortByColumn(15);
    // This item is not part of the layout. If loading took it for a column, 41 would appear and
    // the comparison of ids below would fail.
    CRecordItemList record = {{u"name", u"Crates%%House"}};
    table.SaveColumnLayout(record);
    CRecordManager writer;
    writer.SetPath(path);
    ASSERT_TRUE(writer.OpenForWrite());
    writer.WriteRecord(record);
    // Closed before the reader opens the same path, so that the whole record is in the file by
    // then.
    ASSERT_TRUE(writer.Close());

    CRecordManager reader;
    reader.SetPath(path);
    ASSERT_TRUE(reader.OpenForRead());
    ASSERT_TRUE(reader.ReadRecord());
    CSongEntryDataTable loaded(false);
    loaded.LoadColumnLayout(&reader.GetItems());
    EXPECT_EQ(Ids(loaded.GetColumns()), Ids(table.GetColumns()));
    EXPECT_EQ(loaded.GetSortColumn(), 15u);
    EXPECT_TRUE(loaded.IsSortDescending());
    EXPECT_EQ(loaded.GetColumnWidth(7), 140);
}

TEST(EntryDataTable, RemovingAColumnTellsTheViews)
{
    struct Receiver : CMessageReceiver {
        bool OnMessage(int32_t, void* data, void* sender) override
        {
            // Keeps the id and not the pointer, since the column is being deleted and the test
            // looks at the result only later.
            removed.push_back(static_cast<CEntryDataColumn*>(data)->id);
            lastSender = sender;
            return true;
        }
        std::vector<ColumnId> removed;
        void* lastSender = nullptr;
    } receiver;
    RegisterMessageReceiver(kDeletingEntryDataTableColumn, &receiver);
    CSongEntryDataTable table(false);
    table.RemoveColumn(66);
    UnregisterMessageReceiver(kDeletingEntryDataTableColumn, &receiver);
    EXPECT_EQ(receiver.removed, std::vector<ColumnId>{66});
    EXPECT_EQ(receiver.lastSender, &table);
}

TEST(EntryDataTable, NumberedTableTakesTheBrowsersDefaultColumns)
{
    struct Browser : CMessageReceiver {
        bool OnMessage(int32_t, void* data, void*) override
        {
            auto& list = *static_cast<EntryDataColumnList*>(data);
            for (ColumnId id : {7u, 6u, 15u}) {
                list.push_back(std::make_shared<CEntryDataColumn>(id));
            }
            // With the list empty on arrival, index 2 is column 15, the last one added. Its sorted
            // mark is how the browser chooses the table's sort column.
            list[2]->sorted = true;
            return true;
        }
    } browser;
    RegisterMessageReceiver(kGetDefaultColumns, &browser);
    // The constructor sends the request, so the browser can be unregistered right after it.
    CSongEntryDataTable table(true);
    UnregisterMessageReceiver(kGetDefaultColumns, &browser);
    // The table puts 65, 66 and 34 in front and keeps the browser's own order behind them, with
    // the title after column 7.
    EXPECT_EQ(Ids(table.GetPublishedColumns()), (std::vector<ColumnId>{65, 66, 34, 7, 6, 15}));
    EXPECT_EQ(table.GetSortColumn(), 15u);
}

} // namespace
