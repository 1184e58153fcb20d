// The library table view on the window-less GUI fixture: geometry of the
// layout modes at line height 17, the order of the pending work, the row
// lists and the selection, messages of other views, and the pixels of list
// drawing (header, striped empty rows, clipped cell text).
#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "gui/library/table/GUIColumnHeader.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "library/songs/Entry.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t L = 17; // the line height at start

// A view that records its pending work in order.
class CRecordingTable : public CGUIEntryDataTable {
public:
    using CGUIEntryDataTable::CGUIEntryDataTable;
    void OnColumnsChanged() override { Note("columns"), CGUIEntryDataTable::OnColumnsChanged(); }
    void UpdateGeometry() override { Note("geometry"), CGUIEntryDataTable::UpdateGeometry(); }
    void ResetVisibleRows() override { Note("visible"), CGUIEntryDataTable::ResetVisibleRows(); }
    void Sort() override { Note("sort"), CGUIEntryDataTable::Sort(); }
    void FitColumns() override { Note("fit"), CGUIEntryDataTable::FitColumns(); }
    void UpdateExtent() override { Note("extent"), CGUIEntryDataTable::UpdateExtent(); }
    void RestoreSelection() override { Note("restore"), CGUIEntryDataTable::RestoreSelection(); }
    void Note(const char* step) { steps += steps.empty() ? step : std::string(" ") + step; }
    std::string steps;
};

class TableViewTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        ResetLibraryDisplaySettings();
        CColorManager& colors = GetColorManager();
        const std::pair<const char16_t*, const char16_t*> slots[] = {
            {u"kRGBSongUnselectedBG", u"101010"},    {u"kRGBSongUnselectedBGOdd", u"202020"},
            {u"kRGBSongUnselectedText", u"E0E0E0"},  {u"kRGBSongFocusSelectedBG", u"0000A0"},
            {u"kRGBTextDividingLine", u"404040"},    {u"kRGBTitleBarBG", u"888888"},
            {u"kRGBTitleBarDivider", u"333333"},     {u"kRGBScrollBarTrackColor", u"555555"},
            {u"kRGBUnselectedBG", u"000000"},
        };
        for (const auto& [name, value] : slots)
            colors.SetColorFromText(name, value);
        m_model.AddColumnWithWidth(kColumnTitle, 120, true);
        m_model.AddColumnWithWidth(kColumnArtist, 100, true);
        m_model.AddColumnWithWidth(kColumnAlbum, 80, true);
        m_model.SetChanged(false);
    }

    CEntry* MakeEntry(const std::u16string& title)
    {
        m_entries.push_back(std::make_unique<CSongEntryData>());
        m_entries.back()->SetText(kColumnTitle, title.c_str(), false);
        m_entries.back()->SetSortText(kColumnTitle, title.c_str());
        return m_entries.back().get();
    }
    CGUIEntryData* AddRow(CGUIEntryDataTable& view, const std::u16string& title)
    {
        auto* row = new CGUIEntryData(MakeEntry(title), &view);
        EXPECT_TRUE(view.AddRow(row));
        return row;
    }
    // A panel with a vertical bar around the view, at (20, 20).
    std::unique_ptr<CGUIPanel> PanelAround(CGUIEntryDataTable& view, int32_t width, int32_t height)
    {
        auto panel = std::make_unique<CGUIPanel>(CBigRect(20, 20 + height, 20, 20 + width));
        panel->AddVerticalScrollBar();
        panel->SetScrolledWindow(&view);
        view.Refresh();
        return panel;
    }
    void Draw(CGUIElement& element)
    {
        BeginLayerDraw();
        element.Draw();
        EndLayerDraw();
    }

    // Entries outlive the views and rows that show them.
    std::vector<std::unique_ptr<CEntry>> m_entries;
    CEntryDataTable m_model;
};

TEST_F(TableViewTest, ArtSizeByModeAndStep)
{
    struct Case {
        int32_t mode;
        int32_t sizes[7]; // steps 0 (out of range), 1..5, 6 (out of range)
    };
    const Case cases[] = {
        {4, {30, 30, 45, 60, 75, 90, 30}},
        {2, {60, 60, 80, 100, 120, 140, 60}},
        {3, {80, 80, 100, 120, 140, 160, 80}},
        {0, {80, 80, 80, 80, 80, 80, 80}},
        {1, {80, 80, 80, 80, 80, 80, 80}},
    };
    for (const Case& c : cases)
        for (int32_t step = 0; step <= 6; ++step)
            EXPECT_EQ(CGUIEntryDataTable::GetArtSize(c.mode, step), c.sizes[step]) << c.mode << " " << step;
}

TEST_F(TableViewTest, TileGeometryOfTheGridAndListGridModes)
{
    struct Case {
        int32_t mode;
        int32_t viewWidth;
        int32_t cellsPerRow;
        int32_t cellWidth;
    };
    // Mode 3 step 3: minimum max(6 x 17 + 40, 120 + 32) = 152; mode 2 step
    // 3: 100 + 9 x 17 + 16 = 269.
    const Case cases[] = {
        {3, 500, 3, 166}, {3, 100, 1, 152}, {3, 152, 1, 152}, {2, 600, 2, 300}, {2, 200, 1, 200}, {2, 538, 2, 269},
    };
    for (const Case& c : cases) {
        CGUIEntryDataTable view(&m_model);
        view.SetViewRect(CBigRect(50, 400, 30, 30 + c.viewWidth));
        view.SetLayoutMode(c.mode);
        view.Refresh();
        EXPECT_EQ(view.GetCellsPerRow(), c.cellsPerRow) << c.mode << " " << c.viewWidth;
        EXPECT_EQ(view.GetCellWidth(), c.cellWidth) << c.mode << " " << c.viewWidth;
    }
    // Mode 3 row: art + one line per movable column + 4; the title area
    // holds song and artist.
    CGUIEntryDataTable grid(&m_model);
    grid.SetViewRect(CBigRect(50, 400, 30, 530));
    grid.SetLayoutMode(3);
    grid.Refresh();
    EXPECT_EQ(grid.GetRowHeight(), 120 + 3 * L + 4);
    EXPECT_EQ(grid.GetTitleArea(), CBigRect(120, 120 + 2 * L, 4, 166 - 4));
    // Mode 4 rows are as tall as the art; mode 0 one line.
    grid.SetLayoutMode(4);
    grid.Refresh();
    EXPECT_EQ(grid.GetRowHeight(), 60);
    grid.SetLayoutMode(0);
    grid.Refresh();
    EXPECT_EQ(grid.GetRowHeight(), L);
}

TEST_F(TableViewTest, IndexAtTheHeaderBandAndLeftOfTheFirstTileRowIsMinusOne)
{
    CGUIEntryDataTable view(&m_model);
    view.SetViewRect(CBigRect(50, 400, 30, 530));
    for (int i = 0; i < 10; ++i)
        AddRow(view, u"row");
    view.Refresh();
    const CBigRect content = view.GetRect();
    const int32_t header = view.GetHeaderHeight();
    ASSERT_EQ(header, L - 2);
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 5, content.top + 3}), -1);
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 5, content.top + header}), 0);
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 5, content.top + header + 2 * L + 1}), 2);
    view.SetLayoutMode(3);
    view.Refresh();
    const int32_t rowHeight = view.GetRowHeight();
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left - 3, content.top + header + 5}), -1);
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 170, content.top + header + 5}), 1);
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 5, content.top + header + rowHeight + 5}), 3);
}

TEST_F(TableViewTest, ContentHeightCountsAPartialLastTileRow)
{
    CGUIEntryDataTable view(&m_model);
    view.SetViewRect(CBigRect(50, 400, 30, 530));
    for (int i = 0; i < 7; ++i)
        AddRow(view, u"row");
    view.Refresh();
    EXPECT_EQ(view.GetContentHeight(), 7 * L + (L - 2));
    view.SetLayoutMode(3);
    view.Refresh();
    ASSERT_EQ(view.GetCellsPerRow(), 3);
    EXPECT_EQ(view.GetContentHeight(), 3 * view.GetRowHeight() + (L - 2));
}

TEST_F(TableViewTest, ScrollingToARowAboveTheViewLeavesItJustUnderThePinnedHeader)
{
    CGUIEntryDataTable view(&m_model);
    std::vector<CGUIEntryData*> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back(AddRow(view, u"row"));
    auto panel = PanelAround(view, 400, 200);
    CGUIScrollBar* bar = panel->GetVerticalScrollBar();
    bar->ScrollContentBy(0, -100000);
    const CBigRect viewRect = view.GetViewRect();
    ASSERT_EQ(view.GetRect().bottom, viewRect.bottom);
    view.ScrollToRow(rows[10]);
    CBigRect cell;
    view.GetCellRect(10, cell);
    EXPECT_EQ(cell.top, viewRect.top + view.GetHeaderHeight());
    // The header stays at the top of the visible area.
    EXPECT_EQ(view.GetHeader()->GetRect().top, viewRect.top);
    // A row below the view ends at the view's bottom.
    view.ScrollToRow(rows[95]);
    view.GetCellRect(95, cell);
    EXPECT_EQ(cell.bottom, viewRect.bottom);
    panel->SetScrolledWindow(nullptr);
}

TEST_F(TableViewTest, RefreshWorksOffThePendingFlagsInItsFixedOrder)
{
    CRecordingTable view(&m_model);
    view.steps.clear();
    view.Refresh();
    EXPECT_EQ(view.steps, "geometry restore");
    view.steps.clear();
    view.Refresh();
    EXPECT_EQ(view.steps, "");

    m_model.SetChanged(true);
    AddRow(view, u"a");
    view.RequestGeometryUpdate();
    view.steps.clear();
    view.Refresh();
    EXPECT_EQ(view.steps, "columns geometry visible sort fit extent");
    EXPECT_FALSE(m_model.IsChanged());
    view.steps.clear();
    view.Refresh();
    EXPECT_EQ(view.steps, "");
}

TEST_F(TableViewTest, AddingAndInsertingKeepTheSelectionAndRemovingDropsTheRowFromIt)
{
    CGUIEntryDataTable view(&m_model);
    CGUIEntryData* a = AddRow(view, u"a");
    CGUIEntryData* b = AddRow(view, u"b");
    view.SelectRow(a);
    view.SelectRow(b);
    CGUIEntryData* c = AddRow(view, u"c");
    auto* d = new CGUIEntryData(MakeEntry(u"d"), &view);
    EXPECT_TRUE(view.InsertRowAfter(d, a));
    view.Refresh();
    EXPECT_EQ(view.VisibleRows(), (std::vector<CGUIEntryData*>{a, d, b, c}));
    EXPECT_EQ(view.Selection(), (std::vector<CGUIEntryData*>{a, b}));
    // A row whose entry the view shows already is refused.
    EXPECT_FALSE(view.InsertRowAfter(d, c));
    EXPECT_EQ(view.FindRowForEntry(d->GetEntry()), d);
    // Removing: out of the lists and the selection, not deleted, mark kept.
    EXPECT_TRUE(view.RemoveRow(b));
    EXPECT_EQ(view.Selection(), (std::vector<CGUIEntryData*>{a}));
    EXPECT_TRUE(b->IsSelected());
    EXPECT_EQ(view.FindRowForEntry(b->GetEntry()), nullptr);
    EXPECT_FALSE(view.RemoveRow(b));
    view.Refresh();
    EXPECT_EQ(view.VisibleRows(), (std::vector<CGUIEntryData*>{a, d, c}));
    delete b;
}

TEST_F(TableViewTest, MessagesForAnotherViewsModelOrHeaderAreNotHandled)
{
    CEntryDataTable otherModel;
    CGUIEntryDataTable other(&otherModel);
    CGUIEntryDataTable view(&m_model);
    struct Case {
        int32_t id;
        void* data;
        void* sender;
    };
    for (const Case& c : {Case{kDeletingEntryDataTableColumn, nullptr, &otherModel},
                          Case{kUpdateGUIEntryDataTableColumns, &otherModel, nullptr},
                          Case{kUpdateEntryDataColumnsToColumnHeader, other.GetHeader(), nullptr},
                          Case{kUpdateSongContainerRowHeights, other.GetHeader(), nullptr}}) {
        EXPECT_FALSE(view.OnMessage(c.id, c.data, c.sender)) << c.id;
        EXPECT_TRUE(other.OnMessage(c.id, c.data, c.sender)) << c.id;
    }
}

TEST_F(TableViewTest, AnEmptyViewDrawsTheHeaderAndStripedEmptyRowsWithDividersToTheBottom)
{
    CGUIEntryDataTable view(&m_model);
    auto panel = PanelAround(view, 500, 200);
    Draw(view);
    const CBigRect v = view.GetViewRect();
    const int32_t header = view.GetHeaderHeight();
    EXPECT_EQ(LayerPixel(v.left + 60, v.top + 3), 0x888888u); // the header band
    EXPECT_EQ(LayerPixel(v.left + 60, view.GetRect().top + header), 0x555555u);
    const int32_t firstRow = view.GetRect().top + header;
    for (int32_t i = 0; firstRow + i * L + L <= v.bottom; ++i) {
        const int32_t y = firstRow + i * L + 5;
        EXPECT_EQ(LayerPixel(v.left + 60, y), (i & 1) ? 0x202020u : 0x101010u) << "row " << i;
        // Dividers at the left edges of the second and third columns.
        EXPECT_EQ(LayerPixel(view.GetRect().left + 120, y), 0x404040u) << "row " << i;
        EXPECT_EQ(LayerPixel(view.GetRect().left + 220, y), 0x404040u) << "row " << i;
        EXPECT_NE(LayerPixel(view.GetRect().left + 119, y), 0x404040u) << "row " << i;
    }
    // The last band reaches the view's bottom.
    EXPECT_NE(LayerPixel(v.left + 60, v.bottom - 1), 0u);
    panel->SetScrolledWindow(nullptr);
}

TEST_F(TableViewTest, CellTextIsClippedFourPixelsBeforeTheColumnEdge)
{
    CGUIEntryDataTable view(&m_model);
    CGUIEntryData* row = AddRow(view, std::u16string(200, u'W'));
    auto panel = PanelAround(view, 500, 200);
    Draw(view);
    CBigRect cell;
    view.GetCellRect(0, cell);
    bool text = false;
    // The first pixel row of row 0 lies under the header's line.
    for (int32_t y = cell.top + 1; y < cell.bottom; ++y) {
        for (int32_t x = cell.left + 116; x < cell.left + 120; ++x)
            EXPECT_EQ(LayerPixel(x, y), 0x101010u) << x - cell.left << "," << y - cell.top;
        for (int32_t x = cell.left + 4; x < cell.left + 116 && !text; ++x)
            text = LayerPixel(x, y) != 0x101010u;
    }
    EXPECT_TRUE(text);
    // No divider at the left of the first column.
    EXPECT_EQ(LayerPixel(cell.left, cell.top + 8), 0x101010u);
    (void)row;
    panel->SetScrolledWindow(nullptr);
}

TEST_F(TableViewTest, ADrawOfAHundredThousandRowsVisitsOnlyTheVisibleOnesAndThree)
{
    CGUIEntryDataTable view(&m_model);
    for (int i = 0; i < 100000; ++i)
        view.AddRow(new CGUIEntryData(nullptr, &view));
    auto panel = PanelAround(view, 500, 300);
    panel->GetVerticalScrollBar()->ScrollContentBy(0, -800000);
    Draw(view);
    const CBigRect v = view.GetViewRect();
    const int32_t visible = (v.bottom - v.top - view.GetHeaderHeight() + L - 1) / L;
    EXPECT_GT(view.GetLastDrawVisits(), 0);
    EXPECT_LE(view.GetLastDrawVisits(), visible + 3);
    panel->SetScrolledWindow(nullptr);
}

} // namespace
