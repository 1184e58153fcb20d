// The library table view on the window-less GUI fixture: geometry of the
// layout modes at line height 17, the order of the pending work, the row
// lists and the selection, messages of other views, the pixels of list
// drawing (header, striped empty rows, clipped cell text), and header clicks
// on a long list sorted on the worker.
// Test label: threads (a long list's sort runs on the worker)
#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "gui/library/table/GUIColumnHeader.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "library/songs/Entry.h"
#include "platform/Cursor.h"
#include "platform/TextRenderer.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Expected geometry is mostly written as multiples of L, so it has to match the text height the
// view starts with: a header of L - 2 is 15 pixels, and seven list rows are 119.
constexpr int32_t L = 17; // the line height at start

// A view that records its pending work in order.
class CRecordingTable : public CGUIEntryDataTable {
public:
    using CGUIEntryDataTable::CGUIEntryDataTable;
    // The overrides note their names before they hand on to the base class, so steps holds the
    // order in which the steps were entered, and a step called from inside another would follow
    // the outer one.
    void OnColumnsChanged() override { Note("columns"), CGUIEntryDataTable::OnColumnsChanged(); }
    void UpdateGeometry() override { Note("geometry"), CGUIEntryDataTable::UpdateGeometry(); }
    void ResetVisibleRows() override { Note("visible"), CGUIEntryDataTable::ResetVisibleRows(); }
    void Sort() override { Note("sort"), CGUIEntryDataTable::Sort(); }
    void FitColumns() override { Note("fit"), CGUIEntryDataTable::FitColumns(); }
    void UpdateExtent() override { Note("extent"), CGUIEntryDataTable::UpdateExtent(); }
    void RestoreSelection() override { Note("restore"), CGUIEntryDataTable::RestoreSelection(); }
    // Puts one blank between names and none in front, so a test can compare the whole pass with
    // one string such as "geometry restore".
    void Note(const char* step) { steps += steps.empty() ? step : std::string(" ") + step; }
    // Grows until a test clears it. The tests clear it just before Refresh, so that work noted
    // while rows are added or requests are made does not mix with the steps of the pass.
    std::string steps;
};

// Shared ground for the view tests: known colours, a model of three columns and the owner of the
// entries. Views are built by the tests or by derived fixtures on the address of m_model, so they
// have to be gone before the fixture is.
class TableViewTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        ResetLibraryDisplaySettings();
        CColorManager& colors = GetColorManager();
        // The values all differ, so a single pixel read back with LayerPixel tells which slot
        // painted it. Two slots given the same value would let a wrong colour pass unseen.
        const std::pair<const char16_t*, const char16_t*> slots[] = {
            {u"kRGBSongUnselectedBG", u"101010"},    {u"kRGBSongUnselectedBGOdd", u"202020"},
            {u"kRGBSongUnselectedText", u"E0E0E0"},  {u"kRGBSongFocusSelectedBG", u"0000A0"},
            {u"kRGBTextDividingLine", u"404040"},    {u"kRGBTitleBarBG", u"888888"},
            {u"kRGBTitleBarDivider", u"333333"},     {u"kRGBScrollBarTrackColor", u"555555"},
            {u"kRGBUnselectedBG", u"000000"},
        };
        for (const auto& [name, value] : slots)
            colors.SetColorFromText(name, value);
        // The widths 120, 100 and 80 put the column edges at 0, 120, 220 and 300 from the
        // content's left. The divider, clipping and header tests use these offsets as plain
        // numbers, so a change here has to be carried over there.
        m_model.AddColumnWithWidth(kColumnTitle, 120, true);
        m_model.AddColumnWithWidth(kColumnArtist, 100, true);
        m_model.AddColumnWithWidth(kColumnAlbum, 80, true);
        // Clears the mark before a view sees the model. The refresh order test relies on it: its
        // first pass expects "geometry restore" with no "columns" step in front.
        m_model.SetChanged(false);
    }

    // The fixture keeps the entry and hands out a plain pointer, so a row can be deleted without
    // its entry going too. The title is set both as shown text and as sort text, because they are
    // stored by separate calls.
    CEntry* MakeEntry(const std::u16string& title)
    {
        m_entries.push_back(std::make_unique<CSongEntryData>());
        m_entries.back()->SetText(kColumnTitle, title.c_str(), false);
        m_entries.back()->SetSortText(kColumnTitle, title.c_str());
        return m_entries.back().get();
    }
    // The row is made with new and handed to the view. Tests delete a row themselves only after
    // RemoveRow or TakeRows has given it back.
    CGUIEntryData* AddRow(CGUIEntryDataTable& view, const std::u16string& title)
    {
        auto* row = new CGUIEntryData(MakeEntry(title), &view);
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(view.AddRow(row));
        return row;
    }
    // A panel with a vertical bar around the view, at (20, 20).
    std::unique_ptr<CGUIPanel> PanelAround(CGUIEntryDataTable& view, int32_t width, int32_t height)
    {
        // CBigRect takes top, bottom, left, right. A width of 400 and a height of 200 give (20,
        // 220, 20, 420).
        auto panel = std::make_unique<CGUIPanel>(CBigRect(20, 20 + height, 20, 20 + width));
        panel->AddVerticalScrollBar();
        // The panel is tied to a view it does not own here. The users of this helper set the
        // scrolled window back to null before the panel and the view are destroyed.
        panel->SetScrolledWindow(&view);
        // Works off the pending geometry and selection before returning, so callers can ask for
        // rectangles at once. With rows in the view, this first refresh also selects the first of
        // them.
        view.Refresh();
        return panel;
    }
    // Drawing has to lie between the two layer calls; the tests read pixels with LayerPixel after
    // this returns.
    void Draw(CGUIElement& element)
    {
        BeginLayerDraw();
        element.Draw();
        EndLayerDraw();
    }

    // Entries outlive the views and rows that show them.
    std::vector<std::unique_ptr<CEntry>> m_entries;
    // Shared by the views of one test, so a column change made through it can be seen by all of
    // them at their next refresh.
    CEntryDataTable m_model;
};

TEST_F(TableViewTest, ArtSizeByModeAndStep)
{
    struct Case {
        int32_t mode;
        int32_t sizes[7]; // steps 0 (out of range), 1..5, 6 (out of range)
    };
    // Within the steps, mode 4 grows by 15 from 30, and modes 2 and 3 by 20 from 60 and 80. Steps
    // 0 and 6 fall back to the size of step 1, so mode 3 gives 80 for both. Modes 0 and 1 ignore
    // the step.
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
    // The count is the view width divided by the minimum, at least one, and the tiles share the
    // width: 500 / 152 is 3 and 500 / 3 is 166. When not even one fits, the modes differ: mode 3
    // keeps its minimum of 152 in a view 100 wide, while mode 2 shrinks to the view's 200. Widths
    // of 152 and 538 are the exact fits, one and two tiles.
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
    // A width of 500 gives tiles 166 wide, and the art at step 3 is 120. The row is then 120 + 51
    // + 4 = 175 tall, and the title area runs from 120 to 154 down and from 4 to 162 across.
    grid.SetViewRect(CBigRect(50, 400, 30, 530));
    grid.SetLayoutMode(3);
    grid.Refresh();
    EXPECT_EQ(grid.GetRowHeight(), 120 + 3 * L + 4);
    EXPECT_EQ(grid.GetTitleArea(), CBigRect(120, 120 + 2 * L, 4, 166 - 4));
    // Mode 4 rows are as tall as the art; mode 0 one line.
    grid.SetLayoutMode(4);
    // A new layout mode is only a request until Refresh, so the sizes are read after it. The 60 is
    // mode 4's art size at step 3.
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
    // The points below are laid out for a header of 15 pixels: 3 lies inside it and 15 is the
    // first pixel of row 0. With another height the later checks would mean nothing, so the test
    // stops here.
    ASSERT_EQ(header, L - 2);
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 5, content.top + 3}), -1);
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 5, content.top + header}), 0);
    // Rows start at 0, 17 and 34 below the header, so an offset of 35 is the second pixel of row
    // 2.
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left + 5, content.top + header + 2 * L + 1}), 2);
    view.SetLayoutMode(3);
    view.Refresh();
    const int32_t rowHeight = view.GetRowHeight();
    // In the tile modes a point left of the content must not be rounded into tile 0.
    EXPECT_EQ(view.IndexAt(SGUIPoint{content.left - 3, content.top + header + 5}), -1);
    // Tiles are 166 wide here, so 170 across falls into the second tile of the first row. One tile
    // row further down starts at index 3, as three tiles stand side by side.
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
    // Seven rows of 17 and the header of 15 make 134.
    EXPECT_EQ(view.GetContentHeight(), 7 * L + (L - 2));
    view.SetLayoutMode(3);
    view.Refresh();
    ASSERT_EQ(view.GetCellsPerRow(), 3);
    // Seven tiles at three a row need three rows, the last holding one tile. With rows of 175 that
    // is 3 x 175 + 15 = 540; rounding down would cut off the last tile.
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
    // A negative amount moves towards the end. The content is 100 x 17 + 15 = 1715 tall, so this
    // asks for far more than there is, and the check below shows that the bar stops with the
    // content's bottom on the view's bottom.
    bar->ScrollContentBy(0, -100000);
    const CBigRect viewRect = view.GetViewRect();
    ASSERT_EQ(view.GetRect().bottom, viewRect.bottom);
    view.ScrollToRow(rows[10]);
    CBigRect cell;
    view.GetCellRect(10, cell);
    // The header covers the top of the visible area, so a row scrolled exactly to the view's top
    // would be hidden behind it. The target is therefore one header height lower.
    EXPECT_EQ(cell.top, viewRect.top + view.GetHeaderHeight());
    // The header stays at the top of the visible area.
    EXPECT_EQ(view.GetHeader()->GetRect().top, viewRect.top);
    // A row below the view ends at the view's bottom.
    view.ScrollToRow(rows[95]);
    // Cell rectangles move with the scroll position, so the rectangle has to be asked for again
    // after each scroll.
    view.GetCellRect(95, cell);
    EXPECT_EQ(cell.bottom, viewRect.bottom);
    panel->SetScrolledWindow(nullptr);
}

TEST_F(TableViewTest, RefreshWorksOffThePendingFlagsInItsFixedOrder)
{
    CRecordingTable view(&m_model);
    view.steps.clear();
    view.Refresh();
    // A new view owes its geometry and its first selection, and nothing else while the model is
    // unchanged. The second refresh below then finds no work.
    EXPECT_EQ(view.steps, "geometry restore");
    view.steps.clear();
    view.Refresh();
    EXPECT_EQ(view.steps, "");

    m_model.SetChanged(true);
    AddRow(view, u"a");
    // Together with the changed model and the added row this leaves work for all steps but the
    // first selection, which was used up by the first pass. The steps are cleared afterwards, so
    // only what Refresh does is compared.
    view.RequestGeometryUpdate();
    view.steps.clear();
    view.Refresh();
    EXPECT_EQ(view.steps, "columns geometry visible sort fit extent");
    // Refresh also takes back the model's mark. If it stayed set, the next pass would do the
    // column work again and its steps would not be empty.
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
    view.Refresh();
    // The first refresh has selected row a by itself, so the selection is emptied to make the
    // order a, b come from the two calls below.
    view.ClearSelection();
    view.SelectRow(a);
    view.SelectRow(b);
    CGUIEntryData* c = AddRow(view, u"c");
    auto* d = new CGUIEntryData(MakeEntry(u"d"), &view);
    // The new row goes right behind a, which gives a, d, b, c. The selection holds rows and not
    // positions, so it stays a and b although b has moved from index 1 to 2.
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
    // RemoveRow has handed b back, so the test has to free it; its entry stays in m_entries.
    delete b;

    // Taking several at once: the same as removing each, in one pass.
    CGUIEntryData* e = AddRow(view, u"e");
    view.Refresh();
    view.SelectRow(c);
    // The generation tells whether the row list changed. A pass that takes nothing has to leave it
    // alone, and a pass that takes rows has to move it on.
    const uint64_t generation = view.GetRowsGeneration();
    EXPECT_TRUE(view.TakeRows([](CGUIEntryData*) { return false; }).empty());
    EXPECT_EQ(view.GetRowsGeneration(), generation) << "nothing taken, nothing changed";
    // Both rows taken are selected, so the selection ends up empty. They come back in list order
    // and belong to the caller, who deletes them at the end.
    const std::vector<CGUIEntryData*> taken = view.TakeRows([&](CGUIEntryData* row) { return row == a || row == c; });
    EXPECT_EQ(taken, (std::vector<CGUIEntryData*>{a, c}));
    EXPECT_NE(view.GetRowsGeneration(), generation);
    EXPECT_EQ(view.AllRows(), (std::vector<CGUIEntryData*>{d, e}));
    EXPECT_TRUE(view.Selection().empty());
    EXPECT_EQ(view.VisibleRows(), (std::vector<CGUIEntryData*>{d, e})) << "before the next refresh too";
    EXPECT_EQ(view.FindRowForEntry(a->GetEntry()), nullptr);
    EXPECT_FALSE(view.RemoveRow(c));
    for (CGUIEntryData* row : taken)
        delete row;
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
    // What names the target differs by message: the column deletion carries the model as sender,
    // the column update carries it as data, and the last two carry a header as data. The unused
    // pointer is null, so a view that looks at the wrong one cannot match.
    for (const Case& c : {Case{kDeletingEntryDataTableColumn, nullptr, &otherModel},
                          Case{kUpdateGUIEntryDataTableColumns, &otherModel, nullptr},
                          Case{kUpdateEntryDataColumnsToColumnHeader, other.GetHeader(), nullptr},
                          Case{kUpdateSongContainerRowHeights, other.GetHeader(), nullptr}}) {
        EXPECT_FALSE(view.OnMessage(c.id, c.data, c.sender)) << c.id;
        // The same message is accepted by the view it names. This shows that the refusal above
        // comes from the target and not from an unknown message or a malformed one.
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
    // The header's lower line is drawn on the first pixel row of the row area, so pixel checks on
    // row 0 have to start one pixel lower.
    EXPECT_EQ(LayerPixel(v.left + 60, view.GetRect().top + header), 0x555555u);
    // Right of the last cell the band is filled to the edge, from the very
    // first pixel (one left out keeps what a wider header drew there).
    int32_t cellsEnd = view.GetRect().left;
    for (const auto& column : m_model.GetColumns())
        cellsEnd += column->width;
    // The columns end 300 pixels from the left in a panel 500 wide. Without free space to the
    // right the loop below would run over nothing and pass.
    ASSERT_LT(cellsEnd, v.right);
    EXPECT_EQ(LayerPixel(cellsEnd - 1, v.top + 3), 0x333333u) << "the last cell's divider";
    for (int32_t x = cellsEnd; x < v.right; ++x)
        EXPECT_EQ(LayerPixel(x, v.top + 3), 0x888888u) << x - cellsEnd;
    const int32_t firstRow = view.GetRect().top + header;
    // Walks the whole bands only. With a view 200 tall, the 185 pixels under the header hold ten
    // of them, even ones in the plain colour and odd ones in the second. Five pixels into a band
    // is clear of the header's line.
    for (int32_t i = 0; firstRow + i * L + L <= v.bottom; ++i) {
        const int32_t y = firstRow + i * L + 5;
        EXPECT_EQ(LayerPixel(v.left + 60, y), (i & 1) ? 0x202020u : 0x101010u) << "row " << i;
        // Dividers at the left edges of the second and third columns.
        EXPECT_EQ(LayerPixel(view.GetRect().left + 120, y), 0x404040u) << "row " << i;
        EXPECT_EQ(LayerPixel(view.GetRect().left + 220, y), 0x404040u) << "row " << i;
        // The pixel just before the edge must not be a divider, which pins the line to column 120
        // exactly and to a width that does not reach left.
        EXPECT_NE(LayerPixel(view.GetRect().left + 119, y), 0x404040u) << "row " << i;
    }
    // The last band reaches the view's bottom.
    EXPECT_NE(LayerPixel(v.left + 60, v.bottom - 1), 0u);
    panel->SetScrolledWindow(nullptr);
}

TEST_F(TableViewTest, CellTextIsClippedFourPixelsBeforeTheColumnEdge)
{
    CGUIEntryDataTable view(&m_model);
    // Two hundred wide letters cannot fit into 120 pixels, so the text has to run into the clip
    // edge.
    CGUIEntryData* row = AddRow(view, std::u16string(200, u'W'));
    auto panel = PanelAround(view, 500, 200);
    // The refresh inside PanelAround has selected this row. A selected row has another background,
    // and the comparisons with 0x101010 need the plain one.
    view.ClearSelection();
    Draw(view);
    CBigRect cell;
    view.GetCellRect(0, cell);
    bool text = false;
    // The first pixel row of row 0 lies under the header's line.
    for (int32_t y = cell.top + 1; y < cell.bottom; ++y) {
        // The column is 120 wide and the text ends at 116, so the four pixels from 116 to 119 have
        // to stay background on all rows checked.
        for (int32_t x = cell.left + 116; x < cell.left + 120; ++x)
            EXPECT_EQ(LayerPixel(x, y), 0x101010u) << x - cell.left << "," << y - cell.top;
        // Looks for one pixel that is not background in the part where text is allowed. Without it
        // the test would also pass if no text was drawn at all.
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
    // Rows without an entry are enough for counting visits, and they spare the test a hundred
    // thousand entries.
    for (int i = 0; i < 100000; ++i)
        view.AddRow(new CGUIEntryData(nullptr, &view));
    auto panel = PanelAround(view, 500, 300);
    // Moves to about the middle, near row 47000 of 100000. A draw that walked from the first row
    // to the visible ones would be far over the limit there, while at the top it could go
    // unnoticed.
    panel->GetVerticalScrollBar()->ScrollContentBy(0, -800000);
    Draw(view);
    const CBigRect v = view.GetViewRect();
    // Rounds up, so a partly visible row counts: for a view 300 tall, (285 + 16) / 17 is 17, which
    // allows 20 visits. The check for more than none makes sure that the draw got to the rows.
    const int32_t visible = (v.bottom - v.top - view.GetHeaderHeight() + L - 1) / L;
    EXPECT_GT(view.GetLastDrawVisits(), 0);
    EXPECT_LE(view.GetLastDrawVisits(), visible + 3);
    panel->SetScrolledWindow(nullptr);
}

// ---- selection, mouse and keys ----

class TableSelectionTest : public TableViewTest {
protected:
    void SetUp() override
    {
        TableViewTest::SetUp();
        // Made after the base has filled the model, so the view finds the three columns. It is
        // kept by pointer so that TearDown can set the order in which it goes.
        m_view = std::make_unique<CGUIEntryDataTable>(&m_model);
    }
    void TearDown() override
    {
        // The order matters: the panel lets go of the view, then the panel goes, then the view,
        // and the base fixture is taken down last. Tests that never call Fill have no panel, hence
        // the check.
        if (m_panel)
            m_panel->SetScrolledWindow(nullptr);
        m_panel.reset();
        m_view.reset();
        TableViewTest::TearDown();
    }
    void Fill(int rows)
    {
        // The letters start again after 26 rows, so in longer lists titles repeat. The view
        // accepts them because each row has an entry of its own.
        for (int i = 0; i < rows; ++i)
            m_rows.push_back(AddRow(*m_view, u"row " + std::u16string(1, char16_t(u'a' + i % 26))));
        // A height of 190 leaves room for the header of 15 and ten whole rows, with 5 pixels over.
        // The page size in the key test follows from this.
        m_panel = PanelAround(*m_view, 500, 20 + 10 * L);
    }
    // A point 30 pixels into the row at half its height, well away from the neighbouring rows. It
    // is worked out from the present scroll position, so it has to be taken anew after scrolling.
    SGUIPoint PointOf(int32_t index)
    {
        CBigRect cell;
        m_view->GetCellRect(index, cell);
        return SGUIPoint{cell.left + 30, cell.top + L / 2};
    }
    // A press and a release at the same point, with no time passing between them. Effects that
    // wait for the double-click time need Advance and Update afterwards. The modifier 0x200 is
    // Shift and 0x1000 is Ctrl.
    void Click(int32_t index, uint32_t modifiers = 0)
    {
        const SGUIPoint p = PointOf(index);
        m_view->MouseDown(&p, modifiers);
        m_view->MouseUp(&p, modifiers);
    }
    // Gives the selection as positions in m_rows, which is the order of creation and not the order
    // shown. The result is sorted, so tests do not depend on the order of selecting. A row missing
    // from m_rows would come out as m_rows.size().
    std::vector<int32_t> Selected()
    {
        std::vector<int32_t> out;
        for (CGUIEntryData* row : m_view->Selection())
            out.push_back(static_cast<int32_t>(std::find(m_rows.begin(), m_rows.end(), row) - m_rows.begin()));
        std::sort(out.begin(), out.end());
        return out;
    }
    bool Key(uint32_t key, uint32_t modifiers = 0) { return m_view->KeyDown(key, modifiers, nullptr); }

    std::unique_ptr<CGUIEntryDataTable> m_view;
    std::unique_ptr<CGUIPanel> m_panel;
    std::vector<CGUIEntryData*> m_rows;
    // Listens from the fixture's construction on, so it also holds the change made by the first
    // refresh. Tests that count clear the records first.
    CRecordingReceiver m_changes{{kSelectionChanged}};
};

TEST_F(TableSelectionTest, TheFirstRefreshSelectsTheFirstRow)
{
    Fill(5);
    EXPECT_EQ(Selected(), std::vector<int32_t>{0});
}

TEST_F(TableSelectionTest, APressOnARowOfAMultiSelectionCollapsesItOnlyAfterTheDoubleClickTime)
{
    Fill(8);
    Click(1);
    Click(4, 0x200); // Shift: rows 1..4
    ASSERT_EQ(Selected(), (std::vector<int32_t>{1, 2, 3, 4}));
    // Row 3 is already part of the selection, so the press cannot tell yet whether a double click
    // or a drag will follow. The selection is left alone until Update finds that the time has
    // passed.
    Click(3);
    m_view->Update();
    EXPECT_EQ(Selected(), (std::vector<int32_t>{1, 2, 3, 4}));
    Advance(CGUIEntryDataTable::GetDoubleClickTimeMs());
    m_view->Update();
    EXPECT_EQ(Selected(), (std::vector<int32_t>{1, 2, 3, 4})) << "not before the double-click time has passed";
    // The limit itself still counts as within the double-click time; one millisecond more is
    // needed before the rest of the selection is dropped.
    Advance(1);
    m_view->Update();
    EXPECT_EQ(Selected(), std::vector<int32_t>{3});

    // A press that becomes a drag keeps the whole selection.
    Click(6, 0x200);
    // The range starts at 3 and not at 1, so the collapse has also moved the anchor to the row
    // that was pressed.
    ASSERT_EQ(Selected(), (std::vector<int32_t>{3, 4, 5, 6}));
    const SGUIPoint p = PointOf(4);
    m_view->MouseDown(&p, 0);
    // Twenty pixels is far enough for the press to become a drag. This cancels the waiting
    // collapse, so even two seconds later all four rows are selected.
    const SGUIPoint moved{p.x + 20, p.y + 3};
    m_view->MouseMove(&moved);
    m_view->MouseUp(&moved, 0);
    Advance(2000);
    m_view->Update();
    EXPECT_EQ(Selected(), (std::vector<int32_t>{3, 4, 5, 6}));
}

TEST_F(TableSelectionTest, CtrlAndShiftClicks)
{
    Fill(6);
    // Ctrl on the only selected row keeps it.
    Click(0, 0x1000);
    EXPECT_EQ(Selected(), std::vector<int32_t>{0});
    Click(2, 0x1000);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{0, 2}));
    // With more than one row selected, Ctrl on a selected row takes it out. The result is read
    // after time has passed and Update has run, so a change that waits for the double-click time
    // is included.
    Click(0, 0x1000);
    Advance(1000);
    m_view->Update();
    EXPECT_EQ(Selected(), std::vector<int32_t>{2});
    // Shift with nothing selected selects the row alone; the anchor stays.
    m_view->ClearSelection();
    const int32_t anchor = m_view->GetAnchorIndex();
    Click(4, 0x200);
    EXPECT_EQ(Selected(), std::vector<int32_t>{4});
    EXPECT_EQ(m_view->GetAnchorIndex(), anchor);
}

TEST_F(TableSelectionTest, CtrlAOnAOneRowViewChangesNothing)
{
    Fill(1);
    m_changes.records.clear();
    // The key is taken, yet no change is reported, since the one row is selected already. This
    // differs from Up on the first row, which does report one.
    EXPECT_TRUE(Key(260));
    EXPECT_EQ(Selected(), std::vector<int32_t>{0});
    EXPECT_EQ(m_changes.records.size(), 0u);
    // On more rows it selects them all.
    m_view->AddRow(new CGUIEntryData(MakeEntry(u"second"), m_view.get()));
    m_view->Refresh();
    Key(260);
    EXPECT_EQ(m_view->Selection().size(), 2u);
}

TEST_F(TableSelectionTest, ArrowsAndPagesMoveTheSelectionAndStopAtTheEnds)
{
    Fill(30);
    m_changes.records.clear();
    // Up on the first row keeps it and still reports a change.
    EXPECT_TRUE(Key(72));
    EXPECT_EQ(Selected(), std::vector<int32_t>{0});
    EXPECT_GT(m_changes.records.size(), 0u);
    EXPECT_TRUE(Key(80));
    EXPECT_TRUE(Key(80));
    EXPECT_EQ(Selected(), std::vector<int32_t>{2});
    // Shift+Down grows, Shift+Up shrinks back.
    Key(80, 0x200);
    Key(80, 0x200);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{2, 3, 4}));
    // With Shift the anchor stays at row 2 while the other end moves. Going up from 4 therefore
    // takes row 4 out and does not add row 1.
    Key(72, 0x200);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{2, 3}));
    // Pages: (view - header) / row - 1 rows.
    const CBigRect v = m_view->GetViewRect();
    // For a view 190 tall this is 175 / 17 - 1 = 9, so one row of the old page stays in view after
    // a jump.
    const int32_t page = (v.bottom - v.top - m_view->GetHeaderHeight()) / L - 1;
    Key(80);
    const int32_t start = m_view->GetCurrentIndex();
    Key(81);
    EXPECT_EQ(m_view->GetCurrentIndex(), start + page);
    // Ten pages are many more rows than the 30 there are, so the selection has to stop on the last
    // row, and one more press keeps it there.
    for (int i = 0; i < 10; ++i)
        Key(81);
    EXPECT_EQ(Selected(), std::vector<int32_t>{29});
    Key(81);
    EXPECT_EQ(Selected(), std::vector<int32_t>{29});
    // Shift+Page Down from the anchor selects to the last row.
    Key(73);
    // Read after the jump away from the end, so the anchor is the row where the range starts. The
    // second press then asks to go past the end and has to stop at row 29.
    const int32_t anchor = m_view->GetAnchorIndex();
    Key(81, 0x200);
    Key(81, 0x200);
    EXPECT_EQ(Selected().front(), anchor);
    EXPECT_EQ(Selected().back(), 29);
    // Home and End.
    Key(71);
    EXPECT_EQ(Selected(), std::vector<int32_t>{0});
    Key(79);
    EXPECT_EQ(Selected(), std::vector<int32_t>{29});
    // The selected row is in view.
    CBigRect cell;
    m_view->GetCellRect(29, cell);
    EXPECT_LE(cell.bottom, v.bottom);
    EXPECT_FALSE(Key(30)); // any other key
}

// ---- the column header ----

class FixedWidthMeasurer : public ITextWidthMeasurer {
public:
    // Seven units a character whatever the font, so the expected widths can be worked out by hand:
    // 11 characters are 77.
    int32_t MeasureTextWidth(const char16_t*, size_t length) override { return static_cast<int32_t>(7 * length); }
};

class TableHeaderTest : public TableSelectionTest {
protected:
    void SetUp() override
    {
        TableSelectionTest::SetUp();
        // The titles are out of order in both directions, so neither an ascending nor a descending
        // sort can be mistaken for the order of adding.
        for (const char16_t* title : {u"b", u"c", u"a"})
            m_rows.push_back(AddRow(*m_view, title));
        m_panel = PanelAround(*m_view, 500, 200);
        m_view->AttachToParent(nullptr);
    }
    CGUIColumnHeader* Header() { return m_view->GetHeader(); }
    // The middle of a header cell, moved sideways by dx. The cells are read from the header at the
    // time of the call, so after a move or a resize the same index may mean another column.
    SGUIPoint InCell(size_t cell, int32_t dx = 0)
    {
        const CBigRect r = Header()->Cells()[cell].rect;
        return SGUIPoint{(r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2};
    }
    // One whole gesture. The same point twice is a click, two points may be a drag, depending on
    // the distance. The closing Refresh applies what the release asked for, so callers can check
    // order, widths and rows at once.
    void Press(SGUIPoint from, SGUIPoint to)
    {
        m_view->MouseDown(&from, 0);
        m_view->MouseMove(&to);
        m_view->MouseUp(&to, 0);
        m_view->Refresh();
    }
    // Reads the model and not the header, so a drag counts only if it has reached the columns
    // themselves.
    std::vector<ColumnId> Order()
    {
        std::vector<ColumnId> ids;
        for (const EntryDataColumnPtr& column : m_model.GetColumns())
            ids.push_back(column->id);
        return ids;
    }
    std::u16string Titles()
    {
        std::u16string out;
        for (CGUIEntryData* row : m_view->VisibleRows())
            out += row->GetEntry()->GetText(kColumnTitle);
        return out;
    }
};

TEST_F(TableHeaderTest, TwoClicksSortThenReverseAndAnotherTitleKeepsItsOwnDirection)
{
    Press(InCell(0), InCell(0));
    EXPECT_EQ(m_model.GetSortColumn(), kColumnTitle);
    EXPECT_FALSE(m_model.IsSortDescending());
    EXPECT_EQ(Titles(), u"abc");
    Press(InCell(0), InCell(0));
    EXPECT_TRUE(m_model.IsSortDescending());
    EXPECT_EQ(Titles(), u"cba");
    Press(InCell(1), InCell(1));
    EXPECT_EQ(m_model.GetSortColumn(), kColumnArtist);
    EXPECT_FALSE(m_model.IsSortDescending());
    // The title was left descending when the artist was clicked. Coming back only picks the column
    // again; a further click would be needed to turn its direction round.
    Press(InCell(0), InCell(0));
    EXPECT_EQ(m_model.GetSortColumn(), kColumnTitle);
    EXPECT_TRUE(m_model.IsSortDescending()) << "the title column remembers its direction";
}

TEST_F(TableHeaderTest, EightPixelsIsAClickAndNineADrag)
{
    const std::vector<ColumnId> start = Order();
    Press(InCell(0), InCell(0, 8));
    EXPECT_EQ(m_model.GetSortColumn(), kColumnTitle) << "8 px: a sort click";
    EXPECT_EQ(Order(), start);
    // 9 px on a movable column drags it and does not sort: dropped past the
    // centre of the last cell it lands at the end.
    Press(InCell(0), InCell(0, 9));
    // The title is the sort column already, so a click would have turned it to descending. That it
    // is still ascending shows that nine pixels did not count as a click.
    EXPECT_FALSE(m_model.IsSortDescending());
    const SGUIPoint from = InCell(0);
    const SGUIPoint to = InCell(2, 20);
    Press(from, to);
    EXPECT_EQ(Order(), (std::vector<ColumnId>{kColumnArtist, kColumnAlbum, kColumnTitle}));
    EXPECT_FALSE(m_model.IsSortDescending());
}

TEST_F(TableHeaderTest, ADraggedColumnNeverLandsBeforeAnIconColumn)
{
    m_model.AddColumnWithWidth(65, 20, true);
    // This makes the column one that the user cannot move, which is what holds it at the front in
    // the drags below.
    m_model.SetUserColumn(65, false);
    m_model.MoveColumnAfter(65, 0); // to the front
    m_view->Refresh();
    ASSERT_EQ(Order().front(), 65u);
    // The album column dragged far to the left lands after the icon column.
    Press(InCell(3), SGUIPoint{InCell(0).x - 200, InCell(0).y});
    EXPECT_EQ(Order(), (std::vector<ColumnId>{65, kColumnAlbum, kColumnTitle, kColumnArtist}));
    // The icon column itself does not move.
    Press(InCell(0), InCell(3, 20));
    EXPECT_EQ(Order().front(), 65u);
}

TEST_F(TableHeaderTest, ResizeHandlesOnlyInListModesAndNeverBelowTheTitle)
{
    const CBigRect first = Header()->Cells()[0].rect;
    // The handle reaches three pixels to either side of the edge, both ends included, and names
    // the column on the left of the edge. Four pixels away is plain header.
    EXPECT_EQ(Header()->ResizeHandleAt(SGUIPoint{first.right - 3, first.top + 2}), 0);
    EXPECT_EQ(Header()->ResizeHandleAt(SGUIPoint{first.right + 3, first.top + 2}), 0);
    EXPECT_EQ(Header()->ResizeHandleAt(SGUIPoint{first.right - 4, first.top + 2}), -1);
    // Dragging the edge far left stops at the title width + 8.
    Press(SGUIPoint{first.right, first.top + 2}, SGUIPoint{first.left - 50, first.top + 2});
    const EntryDataColumnPtr title = m_model.GetColumns().front();
    EXPECT_EQ(title->width, title->minWidth);
    EXPECT_EQ(title->minWidth, GetFontByIndex(kLibraryTextFont)->MeasureText(u"song") + 8);
    m_view->SetLayoutMode(3);
    m_view->Refresh();
    EXPECT_EQ(Header()->ResizeHandleAt(SGUIPoint{Header()->Cells()[0].rect.right, first.top + 2}), -1);
}

TEST_F(TableHeaderTest, UntickingAColumnInTheMenuRemovesItThroughTheModel)
{
    CGUIPopupMenu* menu = Header()->CreateColumnsMenu();
    for (const char16_t* name : {u"song", u"artist", u"album", u"genre"})
        menu->AddItem(name, false);
    // The items were added unchecked. This call ticks the ones whose columns are in the model, so
    // artist is checked and genre is not.
    m_view->SyncColumnsMenu();
    EXPECT_TRUE(menu->FindItemChecked(u"artist"));
    EXPECT_FALSE(menu->FindItemChecked(u"genre"));
    menu->SetItemChecked(u"artist", false);
    menu->SetItemChecked(u"genre", true);
    CRecordingReceiver deleted({kDeletingEntryDataTableColumn});
    // Closing the menu is what makes the view take over the ticks; changing them alone does not
    // touch the model. The new columns are then visible after the refreshes below.
    SendInternalMessage(kCloseMenu, menu, menu);
    m_view->Refresh(); // the menu applies to the model
    m_view->Refresh(); // the changed model reaches the header
    // One deletion is reported, for artist. Genre is added at the end and the columns that stay
    // keep their order.
    EXPECT_EQ(deleted.Count(kDeletingEntryDataTableColumn), 1u);
    EXPECT_EQ(Order(), (std::vector<ColumnId>{kColumnTitle, kColumnAlbum, kColumnGenre}));
    std::vector<ColumnId> cells;
    for (const auto& cell : Header()->Cells())
        cells.push_back(cell.column->id);
    EXPECT_EQ(cells, Order());
    EXPECT_FALSE(menu->FindItemChecked(u"artist"));
}

TEST_F(TableHeaderTest, FittingMakesAColumnItsWidestTextPlus18)
{
    FixedWidthMeasurer measurer;
    // The measurer is shared by the whole program and the new one lives on this test's stack, so
    // the old one is kept and put back at the end.
    ITextWidthMeasurer* previous = GetTextWidthMeasurer();
    SetTextWidthMeasurer(&measurer);
    m_model.AddColumn(kColumnComment);
    // The three rows get 3, 7 and 11 characters, so the widest is 7 x 11 + 18 = 95.
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i]->GetEntry()->SetText(kColumnComment, std::u16string(3 + 4 * i, u'x').c_str(), false);
    m_view->RequestFitColumns();
    m_view->Refresh();
    // Refers to the model's own column, so the widths read further down are the current ones and
    // not a copy from this point.
    const EntryDataColumnPtr comment = m_model.GetColumns().back();
    EXPECT_EQ(comment->width, 7 * 11 + 18);
    // The next fits follow a longer text in a row, a shorter one, and the
    // widest row's removal.
    CEntry* first = m_rows[0]->GetEntry();
    first->SetText(kColumnComment, std::u16string(40, u'x').c_str(), false);
    m_view->RequestFitColumns();
    m_view->Refresh();
    EXPECT_EQ(comment->width, 40 * 7 + 18);
    // The row that set the width of 298 has become short, so the fit has to look at the other rows
    // again and return to 95. A width that could only grow would fail here.
    first->SetText(kColumnComment, u"x", false);
    m_view->RequestFitColumns();
    m_view->Refresh();
    EXPECT_EQ(comment->width, 7 * 11 + 18);
    CGUIEntryData* widest = m_rows.back();
    const int32_t widestChars = static_cast<int32_t>(3 + 4 * (m_rows.size() - 1));
    EXPECT_EQ(widestChars, 11);
    ASSERT_TRUE(m_view->RemoveRow(widest));
    m_view->RequestFitColumns();
    m_view->Refresh();
    // Without the row of 11 characters the widest has 7, which gives 49 + 18 = 67.
    EXPECT_EQ(comment->width, 7 * 7 + 18);
    // No fit is requested here: adding a row is enough to have the columns fitted at the next
    // refresh.
    ASSERT_TRUE(m_view->AddRow(widest));
    m_view->Refresh();
    EXPECT_EQ(comment->width, 7 * 11 + 18);
    SetTextWidthMeasurer(previous);
}

// ---- a long list sorted on the worker ----

// A header click on a list of kWorkerSortRows rows or more: the header shows
// the new sort at once, the rows keep their order while the sort runs on the
// worker and the ticks go on, and a tick shows the order a sort on the GUI
// thread gives (SortTableRows) once the worker is done.
class TableWorkerSortTest : public TableHeaderTest {
protected:
    void SetUp() override
    {
        TableHeaderTest::SetUp();
        // Well above the threshold, so that removing a row during a test does not bring the list
        // back to a sort on the GUI thread.
        for (size_t i = 0; i < CGUIEntryDataTable::kWorkerSortRows + 2000; ++i)
            m_rows.push_back(AddLongListRow());
        m_view->Refresh();
    }
    CGUIEntryData* AddLongListRow()
    {
        // Chosen to be hard to order: words that differ in case only, numbers of different length
        // and an accented letter.
        static const char16_t* const kWords[] = {u"Air", u"moby", u"Moby", u"Orbital 2", u"Orbital 10", u"Zed", u"É"};
        // A small generator that starts from a fixed seed, so the list does not depend on a random
        // source. The sum wraps round in 32 bits, and the lowest eight bits are dropped before the
        // remainder is taken.
        auto pickOf = [this](size_t count) { return ((m_seed = m_seed * 1664525u + 1013904223u) >> 8) % count; };
        const std::u16string title = std::u16string(kWords[pickOf(7)]) + u" " + std::u16string(kWords[pickOf(7)]) +
                                     u" " + std::u16string(1, char16_t(u'a' + pickOf(26)));
        CGUIEntryData* row = AddRow(*m_view, title);
        CEntry* entry = row->GetEntry();
        for (ColumnId column : {kColumnArtist, kColumnAlbum}) {
            // Four first words and seven second ones allow just 28 texts for thousands of rows, so
            // most rows have equals. The comparison with Reference thus also covers the order
            // among equal rows.
            const std::u16string text = std::u16string(kWords[pickOf(4)]) + u" " + std::u16string(kWords[pickOf(7)]);
            entry->SetText(column, text.c_str(), false);
            entry->SetSortText(column, text.c_str());
        }
        return row;
    }
    // The rows' entries in the order a sort on the GUI thread gives.
    std::vector<CEntry*> Reference(ColumnId column, bool descending)
    {
        // Sorts a list of its own, taken from the view's rows in their unsorted order, so calling
        // it changes nothing in the view.
        std::vector<CEntry*> entries;
        for (CGUIEntryData* row : m_view->AllRows())
            entries.push_back(row->GetEntry());
        SortTableRows(entries, column, descending, [](CEntry* entry) { return entry; });
        return entries;
    }
    std::vector<CEntry*> Shown()
    {
        std::vector<CEntry*> entries;
        for (CGUIEntryData* row : m_view->VisibleRows())
            entries.push_back(row->GetEntry());
        return entries;
    }
    // Ticks until the worker's order is taken in; how many ticks that took
    // (-1: not within 20 s).
    int TickUntilSorted()
    {
        // The refresh is what takes in a finished order, so waiting alone would never end the
        // sort. The pause of a millisecond leaves the worker time and makes the limit about 20
        // seconds.
        for (int ticks = 1; ticks < 20000; ++ticks) {
            m_view->Refresh();
            if (!m_view->IsSorting())
                return ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
    uint32_t m_seed = 7;
};

TEST_F(TableWorkerSortTest, AClickSortsOnTheWorkerTheRowsKeepTheirOrderMeanwhileAndATickShowsTheSortedOrder)
{
    struct Click {
        size_t cell;
        ColumnId column;
        bool descending;
    };
    // Follows the directions as the header keeps them: the second click on the title reverses it,
    // the album starts ascending, the return to the artist keeps ascending, and the click after
    // that reverses it.
    const Click clicks[] = {
        {0, kColumnTitle, false}, {0, kColumnTitle, true}, {1, kColumnArtist, false}, {2, kColumnAlbum, false},
        {1, kColumnArtist, false}, // the artist column's own direction
        {1, kColumnArtist, true},
    };
    for (const Click& click : clicks) {
        const std::vector<CEntry*> before = Shown();
        // Press ends with a refresh, so the checks below already cover one tick during the sort.
        Press(InCell(click.cell), InCell(click.cell));
        EXPECT_EQ(m_model.GetSortColumn(), click.column) << "the header shows the sort at once";
        EXPECT_EQ(m_model.IsSortDescending(), click.descending);
        ASSERT_TRUE(m_view->IsSorting()) << "column " << click.column;
        EXPECT_EQ(Shown(), before) << "the old order until the sort is done";
        EXPECT_GT(TickUntilSorted(), 0);
        EXPECT_EQ(Shown(), Reference(click.column, click.descending)) << "column " << click.column;
    }
}

TEST_F(TableWorkerSortTest, ANewerClickSupersedesTheSortRunningAndRowsThatCameOrWentMeanwhileAreSortedToo)
{
    // A second click before any tick took the first sort in: the second
    // sort's order shows.
    const std::vector<CEntry*> before = Shown();
    Press(InCell(0), InCell(0));
    ASSERT_TRUE(m_view->IsSorting());
    Press(InCell(1), InCell(1));
    ASSERT_TRUE(m_view->IsSorting());
    EXPECT_EQ(Shown(), before);
    EXPECT_GT(TickUntilSorted(), 0);
    EXPECT_EQ(Shown(), Reference(kColumnArtist, false));

    // Rows added and removed while a sort runs: that sort's order belongs to
    // rows no longer there, so the sort is made again, and every row shows
    // once, in order.
    Press(InCell(0), InCell(0));
    ASSERT_TRUE(m_view->IsSorting());
    // The list the worker was given now lacks one row and holds one too many. The removed row
    // object is deleted at once, while its entry lives on in m_entries.
    CGUIEntryData* added = AddLongListRow();
    CGUIEntryData* removed = m_view->AllRows()[100];
    ASSERT_TRUE(m_view->RemoveRow(removed));
    delete removed;
    m_view->RequestVisibleRowsReset();
    EXPECT_GT(TickUntilSorted(), 0);
    const std::vector<CEntry*> shown = Shown();
    EXPECT_EQ(shown.size(), m_view->AllRows().size());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), added->GetEntry()), 1);
    // The title was sorted ascending by the first click of this test, and returning from the
    // artist keeps that direction.
    EXPECT_EQ(shown, Reference(kColumnTitle, false));
}

// ---- in-place editing and the drop marker ----

class TableEditTest : public TableSelectionTest {
protected:
    void SetUp() override
    {
        TableSelectionTest::SetUp();
        // Puts the bpm column at 300 to 360 and the location at 360 to 460, right after the three
        // of the base. They are added before Fill, so the first refresh already lays the view out
        // with them.
        m_model.AddColumnWithWidth(kColumnBpmRounded, 60, true);
        m_model.AddColumnWithWidth(kColumnLocation, 100, true);
        m_model.SetChanged(false);
        Fill(5);
    }
    SGUIPoint InColumn(int32_t row, ColumnId column)
    {
        CBigRect cell;
        m_view->GetCellRect(row, cell);
        // Adds up the widths in column order until the wanted column is reached: for the album
        // that is 120 + 100 + 40 = 260 from the left. A column that is not in the model gives a
        // default point.
        int32_t x = cell.left;
        for (const EntryDataColumnPtr& c : m_model.GetColumns()) {
            if (c->id == column)
                return SGUIPoint{x + c->width / 2, cell.top + L / 2};
            x += c->width;
        }
        return SGUIPoint{};
    }
    // Copies the question while it is sent (the texts live on the sender's stack).
    class CQuestionReceiver : public CMessageReceiver {
    public:
        // Registered for just as long as the object lives, so that no message can reach it after
        // the fixture has destroyed it.
        CQuestionReceiver() { RegisterMessageReceiver(kPopupLibraryEditConfirmation, this); }
        ~CQuestionReceiver() override { UnregisterMessageReceiver(kPopupLibraryEditConfirmation, this); }
        bool OnMessage(int32_t, void* data, void*) override
        {
            questions.push_back(data ? std::u16string(static_cast<const char16_t*>(data)) : std::u16string());
            return true;
        }
        std::vector<std::u16string> questions;
    };
    CQuestionReceiver m_questions;
};

TEST_F(TableEditTest, ADoubleClickOnAnEditableCellOpensTheEditorAndReturnWritesTheText)
{
    const SGUIPoint p = InColumn(2, kColumnTitle);
    Click(2);
    m_view->DoubleClick(&p, 0);
    ASSERT_NE(m_view->GetEditBox(), nullptr);
    EXPECT_EQ(m_view->GetEditBox()->Text(), u"row c");
    EXPECT_TRUE(m_view->HasInputFocus());
    m_view->GetEditBox()->SetText(u"renamed");
    // With one row selected, Return writes and closes at once; no question is asked.
    m_view->KeyDown(28, 0, nullptr);
    EXPECT_EQ(m_view->GetEditBox(), nullptr);
    EXPECT_EQ(std::u16string(m_rows[2]->GetEntry()->GetText(kColumnTitle)), u"renamed");
    // Not an editable column: nothing opens; a protected library: nothing.
    const SGUIPoint location = InColumn(2, kColumnLocation);
    m_view->DoubleClick(&location, 0);
    EXPECT_EQ(m_view->GetEditBox(), nullptr);
}

TEST_F(TableEditTest, ThreeSelectedRowsAskFirstAndYesWritesAllOfThem)
{
    Click(1);
    Click(3, 0x200);
    ASSERT_EQ(m_view->Selection().size(), 3u);
    // The answer no has to come first: it expects artists that were never set, and after a yes all
    // three would hold "Many".
    for (bool yes : {false, true}) {
        m_questions.questions.clear();
        m_view->BeginEdit(m_view->FirstSelectedRow(), kColumnArtist, kColumnArtist, nullptr);
        ASSERT_NE(m_view->GetEditBox(), nullptr);
        m_view->GetEditBox()->SetText(u"Many");
        m_view->KeyDown(28, 0, nullptr);
        ASSERT_EQ(m_questions.questions.size(), 1u);
        EXPECT_EQ(m_questions.questions[0], u"Are you sure you want to edit 3 tags?");
        EXPECT_NE(m_view->GetEditBox(), nullptr) << "the box waits for the answer";
        // Either answer closes the box. The difference lies in the entries of rows 1 to 3, which
        // are written on yes and keep their null text on no.
        SendInternalMessage(yes ? kPopupLibraryEditConfirmationYes : kPopupLibraryEditConfirmationNo, nullptr, nullptr);
        EXPECT_EQ(m_view->GetEditBox(), nullptr);
        for (int i = 1; i <= 3; ++i) {
            const char16_t* artist = m_rows[static_cast<size_t>(i)]->GetEntry()->GetText(kColumnArtist);
            if (yes)
                EXPECT_EQ(std::u16string(artist ? artist : u""), u"Many") << i;
            else
                EXPECT_EQ(artist, nullptr) << i;
        }
    }
}

TEST_F(TableEditTest, TabMovesToTheNextEditableColumnAndAtTheLastOneReopensTheSameCell)
{
    Click(0);
    m_view->BeginEdit(m_rows[0], kColumnAlbum, kColumnAlbum, nullptr);
    m_view->KeyDown(15, 0, nullptr);
    ASSERT_NE(m_view->GetEditBox(), nullptr);
    // Album -> bpm (15); location (3) is not editable, so bpm is the last.
    const CBigRect bpm = m_view->GetEditBox()->GetRect();
    m_view->KeyDown(15, 0, nullptr);
    ASSERT_NE(m_view->GetEditBox(), nullptr);
    EXPECT_EQ(m_view->GetEditBox()->GetRect(), bpm);
    // Shift+Tab goes back to the album.
    m_view->KeyDown(15, 0x200, nullptr);
    ASSERT_NE(m_view->GetEditBox(), nullptr);
    EXPECT_LT(m_view->GetEditBox()->GetRect().left, bpm.left);
}

TEST_F(TableEditTest, TheBpmEditorTakesOnlyDigitsAndAPoint)
{
    Click(0);
    m_view->BeginEdit(m_rows[0], kColumnBpmRounded, kColumnBpmRounded, nullptr);
    ASSERT_NE(m_view->GetEditBox(), nullptr);
    // Characters are typed one at a time, as the filter works on single characters: a, - and x are
    // dropped and the rest is joined to 12.5.
    for (char16_t c : std::u16string(u"12a.5-x"))
        m_view->Char(c, 0, nullptr);
    EXPECT_EQ(m_view->GetEditBox()->Text(), u"12.5");
    m_view->EndEdit(false, false);
}

TEST_F(TableEditTest, TheDropMarkerSitsAtTheBottomOfTheRowUnderThePointer)
{
    m_view->ClearSelection();
    CBigRect cell;
    m_view->GetCellRect(1, cell);
    // Five pixels into row 1, in its upper half. The marker is still expected at the bottom of
    // that row, so the half does not matter in the list.
    m_presenter.SetPointerPosition(cell.left + 40, cell.top + 5);
    // Update takes in the pointer position that the marker is drawn from, so it has to come before
    // the draw.
    m_view->Update();
    m_view->SetDropMarkerShown(true);
    Draw(*m_view);
    EXPECT_EQ(LayerPixel(cell.left + 40, cell.bottom), 0x666666u);
    EXPECT_EQ(LayerPixel(cell.left + 40, cell.bottom - 1), 0x333333u);
    // In the tiles it stands at the right edge of the tile left of the pointer.
    m_view->SetLayoutMode(3);
    m_view->Refresh();
    m_view->GetCellRect(1, cell);
    // Three pixels past the middle of tile 1. In the tiles the half does count: right of the
    // middle the marker goes to this tile's right edge.
    m_presenter.SetPointerPosition(cell.left + m_view->GetCellWidth() / 2 + 3, cell.top + 20);
    m_view->Update();
    Draw(*m_view);
    EXPECT_EQ(LayerPixel(cell.right, cell.top + 20), 0x666666u);
}

TEST_F(TableHeaderTest, TheResizeCursorShowsOverAColumnEdgeOfAShownView)
{
    const CBigRect first = Header()->Cells()[0].rect;
    // One pixel past the edge lies within the three pixels of the handle. No mouse event is sent;
    // Update alone has to notice the pointer and set the cursor.
    m_presenter.SetPointerPosition(first.right + 1, first.top + 3);
    m_view->Update();
    EXPECT_EQ(platform::GetCursorShape(), platform::ECursorShape::kResizeWestEast);
    m_presenter.SetPointerPosition(first.right - 20, first.top + 3);
    m_view->Update();
    EXPECT_EQ(platform::GetCursorShape(), platform::ECursorShape::kArrow);
    // Not in the tile modes, and not over the rows.
    m_presenter.SetPointerPosition(first.right, first.top + 40);
    m_view->Update();
    EXPECT_EQ(platform::GetCursorShape(), platform::ECursorShape::kArrow);
    m_view->SetLayoutMode(3);
    m_view->Refresh();
    m_presenter.SetPointerPosition(Header()->Cells()[0].rect.right, first.top + 3);
    m_view->Update();
    EXPECT_EQ(platform::GetCursorShape(), platform::ECursorShape::kArrow);
}

} // namespace
