/*
 * Checks how a grid container measures its table and places its cells, and how an option panel
 * splits its content into a title row and a body. The grid tests build XML from small helpers,
 * load it, set the bounds and then read the cells' rectangles. Bounds must be set before positions
 * are read, because that call shares out the spare space. The panel tests load tagged XML or call
 * the tag methods directly, then look at the two inner containers and the painted layer.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIGridContainer.h"
#include "gui/toolkit/GUIOptionPanel.h"

#include <string>
#include <vector>

namespace {

class GridTest : public GUIToolkitFixture {
protected:
    // Each call loads a new layout under the same id, so callers take the new pointer and look the
    // cells up again. They also check it for null before use.
    CGUIGridContainer* LoadGrid(const std::string& attributes, const std::string& children)
    {
        Load("<CGUIGridContainer id=\"grid\" " + attributes + ">" + children + "</CGUIGridContainer>");
        return Find<CGUIGridContainer>(u"grid");
    }
};

// A fixed-size cell (w x h), optionally resizable.
std::string Cell(const char* id, int w, int h, const char* extra = "")
{
    // Both limits are written because an element takes a size from them only when both are
    // positive. The extra text goes into the tag as it is, so it must be complete attributes.
    return std::string("<CGUIElement id=\"") + id + "\" min_width=\"" + std::to_string(w) + "\" min_height=\"" +
           std::to_string(h) + "\" " + extra + "/>";
}

struct MeasureCase {
    const char* name;
    std::string attributes;
    std::vector<int> widths; // one child each, height 5
    int rows, cols;
    // The widest cell of each column, with 0 for a column that has no cell.
    std::vector<int> columnWidths;
    int naturalWidth;
    int naturalHeight;
    // How many children the grid accepts, which is lower than the number of widths when the table
    // is too small.
    size_t children;
};

TEST_F(GridTest, MeasuresColumnsRowsAndTheEmptyCellsOfTheTable)
{
    const std::vector<MeasureCase> cases = {
        {"two columns", "rows=\"2\" cols=\"2\"", {10, 20, 30}, 2, 2, {30, 20}, 50, 10, 3},
        {"trailing empty columns take the last width", "cols=\"3\"", {40}, 1, 3, {40, 0, 0}, 120, 5, 1},
        {"no children", "rows=\"2\" cols=\"2\"", {}, 2, 2, {0, 0}, 0, 0, 0},
        {"absent size is one cell", "", {7}, 1, 1, {7}, 7, 5, 1},
        {"zero rows and columns are one", "rows=\"0\" cols=\"0\"", {7, 9}, 1, 1, {7}, 7, 5, 1},
        {"negative columns are one", "rows=\"2\" cols=\"-3\"", {7, 9, 11}, 2, 1, {9}, 9, 10, 2},
        {"children beyond the table are refused", "rows=\"1\" cols=\"2\"", {4, 6, 8}, 1, 2, {4, 6}, 10, 5, 2},
    };
    // Cells fill the table row by row. Widths 10, 20 and 30 in two columns put 10 and 30 in the
    // first, giving {30, 20} and a natural width of 50. Empty trailing columns report 0 but are
    // counted at the last used width, so a single 40 in three columns gives 120. With -3 columns
    // the grid has one, so two rows take 7 and 9, the column is 9 wide and the 11 is refused.
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string children;
        // The ids run c0, c1 and so on. The lookup of refused children builds the id from one
        // digit, so a case can have at most ten widths.
        for (size_t i = 0; i < c.widths.size(); ++i)
            children += Cell(("c" + std::to_string(i)).c_str(), c.widths[i], 5);
        CGUIGridContainer* grid = LoadGrid(c.attributes, children);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->GetRows(), c.rows);
        EXPECT_EQ(grid->GetCols(), c.cols);
        EXPECT_EQ(grid->GetChildren().size(), c.children);
        EXPECT_EQ(grid->GetColumnWidths(), c.columnWidths);
        EXPECT_EQ(grid->GetNaturalWidth(), c.naturalWidth);
        EXPECT_EQ(grid->GetNaturalHeight(), c.naturalHeight);
        // A refused child is not part of the tree.
        for (size_t i = c.children; i < c.widths.size(); ++i)
            EXPECT_EQ(FindBuiltElement(u"c" + std::u16string(1, char16_t(u'0' + i))), nullptr);
    }
}

TEST_F(GridTest, PreferredSizeAddsGapsAndPaddings)
{
    CGUIGridContainer* grid =
        LoadGrid("rows=\"2\" cols=\"3\" hgap=\"4\" vgap=\"6\" hpad=\"3\" vpad=\"2\"",
                 Cell("a", 10, 5) + Cell("b", 10, 5) + Cell("c", 10, 5) + Cell("d", 10, 7));
    ASSERT_NE(grid, nullptr);
    // Three columns of 10, two gaps of 4 and a padding of 3 on both sides make 44.
    EXPECT_EQ(grid->PreferredWidth(), 2 * 4 + 2 * 3 + 30);
    // A row is as high as its tallest cell, so the rows are 5 and 7. One gap of 6 and a padding of
    // 2 at top and bottom bring the total to 22.
    EXPECT_EQ(grid->PreferredHeight(), 1 * 6 + 2 * 2 + 12);
    // Loading gives the grid its preferred size. The 10 that leads the positions below is the
    // grid's own origin, so c starts at 10 + 3 + 28 = 41.
    EXPECT_EQ(grid->GetWidth(), grid->PreferredWidth());
    // Cells row by row: d opens the second row.
    EXPECT_EQ(FindBuiltElement(u"c")->GetRect().left, 10 + 3 + 2 * (10 + 4));
    EXPECT_EQ(FindBuiltElement(u"d")->GetRect().left, 10 + 3);
    EXPECT_EQ(FindBuiltElement(u"d")->GetRect().top, 10 + 2 + 5 + 6);
}

struct PlaceCase {
    const char* name;
    std::string attributes;
    std::string children;
    int width;
    // left and width of a and b
    int aLeft, aWidth, bLeft, bWidth;
};

// The spare 100 is split into 50 for each column, so the parts are 60 and 70 wide. Centred, a
// starts at (60 - 10) / 2 = 25 and b at 60 + (70 - 20) / 2 = 85. With RIGHT they end at their
// parts' right edges, so they start at 50 and 110.
TEST_F(GridTest, SharesTheSpareWidthByAlignment)
{
    // Two columns of a 1-row grid in a width of 130; the natural width is 30.
    const std::vector<PlaceCase> cases = {
        {"fill without resizable columns: equal parts, centred", "cols=\"2\" halign=\"FILL\"",
         Cell("a", 10, 10) + Cell("b", 20, 10), 130, 25, 10, 60 + 25, 20},
        {"CENTER centres in each part", "cols=\"2\" halign=\"CENTER\"", Cell("a", 10, 10) + Cell("b", 20, 10), 130,
         25, 10, 85, 20},
        {"RIGHT puts the part on the left", "cols=\"2\" halign=\"RIGHT\"", Cell("a", 10, 10) + Cell("b", 20, 10), 130,
         50, 10, 110, 20},
        {"LEFT keeps cells at their start", "cols=\"2\" halign=\"LEFT\"", Cell("a", 10, 10) + Cell("b", 20, 10), 130,
         0, 10, 60, 20},
        {"a resizable column takes the whole spare width", "cols=\"2\" halign=\"FILL\"",
         Cell("a", 10, 10, "resizable_h=\"true\"") + Cell("b", 20, 10), 130, 0, 110, 110, 20},
        {"hgridalign CENTER centres the table, no shares", "cols=\"2\" hgridalign=\"CENTER\" halign=\"FILL\"",
         Cell("a", 10, 10) + Cell("b", 20, 10), 130, 50, 10, 60, 20},
        {"hgridalign RIGHT puts the table at the right", "cols=\"2\" hgridalign=\"RIGHT\" halign=\"FILL\"",
         Cell("a", 10, 10) + Cell("b", 20, 10), 130, 100, 10, 110, 20},
    };
    // A resizable column takes the full 100, so a grows to 110 and b follows at once. When
    // hgridalign moves the table, the columns get no share: the spare goes before the table, 50
    // for CENTER and 100 for RIGHT, and the cells stay side by side.
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CGUIGridContainer* grid = LoadGrid(c.attributes, c.children);
        ASSERT_NE(grid, nullptr);
        // The grid sits at 0, so the expected lefts are plain offsets. The height of 10 equals the
        // natural height, which leaves no spare space vertically.
        grid->SetBounds(0, 0, c.width, 10);
        const CBigRect a = FindBuiltElement(u"a")->GetRect();
        const CBigRect b = FindBuiltElement(u"b")->GetRect();
        EXPECT_EQ(a.left, c.aLeft);
        EXPECT_EQ(a.right - a.left, c.aWidth);
        EXPECT_EQ(b.left, c.bLeft);
        EXPECT_EQ(b.right - b.left, c.bWidth);
    }
}

TEST_F(GridTest, SharesTheSpareHeightByRows)
{
    // Two rows of heights 10 and 20 in a height of 70 (natural 30).
    CGUIGridContainer* grid =
        LoadGrid("rows=\"2\" valign=\"CENTER\"", Cell("a", 10, 10) + Cell("b", 10, 20));
    ASSERT_NE(grid, nullptr);
    // The spare 40 is split into 20 for each row, so the parts are 30 and 40 high. Centring puts a
    // at 10 and b at 30 + 10 = 40.
    grid->SetBounds(0, 0, 10, 70);
    EXPECT_EQ(FindBuiltElement(u"a")->GetRect().top, 0 + 20 / 2);
    EXPECT_EQ(FindBuiltElement(u"b")->GetRect().top, 10 + 20 + 20 / 2);

    // A resizable row takes the whole spare 40 instead of a half, so a is 50 high and b starts
    // right below it.
    grid = LoadGrid("rows=\"2\"", Cell("a", 10, 10, "resizable_v=\"true\"") + Cell("b", 10, 20));
    ASSERT_NE(grid, nullptr);
    grid->SetBounds(0, 0, 10, 70);
    const CBigRect a = FindBuiltElement(u"a")->GetRect();
    EXPECT_EQ(a.top, 0);
    EXPECT_EQ(a.bottom - a.top, 10 + 40);
    EXPECT_EQ(FindBuiltElement(u"b")->GetRect().top, 50);
}

TEST_F(GridTest, CodeSizesBelowOneAreOne)
{
    CGUIGridContainer grid;
    // Each line holds the rows and columns asked for, then those expected: {2, -1} keeps its two
    // rows and gets one column.
    const int32_t sizes[][4] = {{0, 0, 1, 1}, {0, 3, 1, 3}, {2, -1, 2, 1}, {4, 5, 4, 5}};
    for (const auto& s : sizes) {
        grid.SetGridSize(s[0], s[1]);
        EXPECT_EQ(grid.GetRows(), s[2]);
        EXPECT_EQ(grid.GetCols(), s[3]);
        // The size lists follow the table at once, without children or a layout pass, so their
        // lengths can be relied on right after SetGridSize.
        EXPECT_EQ(grid.GetRowHeights().size(), static_cast<size_t>(s[2]));
        EXPECT_EQ(grid.GetColumnWidths().size(), static_cast<size_t>(s[3]));
    }
}

TEST_F(GridTest, ShrinkingTheTableLeavesExtraChildrenUnplaced)
{
    CGUIGridContainer* grid = LoadGrid("cols=\"3\"", Cell("a", 10, 5) + Cell("b", 10, 5) + Cell("c", 10, 5));
    ASSERT_NE(grid, nullptr);
    grid->SetGridSize(1, 1);
    // SetBounds runs the layout on the smaller table. Only the first cell is measured, so the
    // natural width is 10 and not 30, and the spare 30 does not move a from 0.
    grid->SetBounds(0, 0, 40, 5);
    EXPECT_EQ(grid->GetNaturalWidth(), 10);
    EXPECT_EQ(FindBuiltElement(u"a")->GetRect().left, 0);
}

// ---- option panel ----

using OptionPanelTest = GUIToolkitFixture;

TEST_F(OptionPanelTest, TitleAndBodyTagsFillTheTwoCells)
{
    // The child before TITLE and the one between TITLE and BODY are there on purpose: they show
    // where children go when they stand outside both tags.
    Load("<CGUIOptionPanel id=\"panel\" title=\"FF0000\" background=\"0000FF\">"
         "<CGUIElement id=\"early\" min_width=\"30\" min_height=\"10\"/>"
         "<TITLE halign=\"LEFT\"><CGUIElement id=\"label\" min_width=\"40\" min_height=\"12\"/></TITLE>"
         "<CGUIElement id=\"label2\" min_width=\"20\" min_height=\"12\"/>"
         "<BODY><CGUIElement id=\"b1\" min_width=\"30\" min_height=\"10\"/></BODY>"
         "</CGUIOptionPanel>");
    auto* panel = Find<CGUIOptionPanel>(u"panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetRows(), 2);
    EXPECT_EQ(panel->GetCols(), 1);
    ASSERT_EQ(panel->GetChildren().size(), 2u);
    // The panel is a grid of two rows and one column whose cells are always the title row and the
    // body; loaded children go into one of these two.
    EXPECT_EQ(panel->GetChildren()[0], panel->GetTitleRow());
    EXPECT_EQ(panel->GetChildren()[1], panel->GetBody());
    // Until TITLE the body takes children; the title stays open until BODY.
    EXPECT_EQ(panel->GetTitleRow()->GetChildren(),
              (GUIChildList{FindBuiltElement(u"label"), FindBuiltElement(u"label2")}));
    EXPECT_EQ(panel->GetBody()->GetChildren(), (GUIChildList{FindBuiltElement(u"early"), FindBuiltElement(u"b1")}));
    // The title element is the last one put in the title row, so label2 replaces label.
    EXPECT_EQ(panel->GetTitleElement(), FindBuiltElement(u"label2"));
    EXPECT_EQ(panel->GetTitleColor(), 0xFF0000u);
    EXPECT_EQ(panel->GetTitleRow()->GetHAlign(), 0); // the TITLE tag's attributes
    // No attribute asks for these paddings and gaps, so they are the panel's own defaults for its
    // two parts.
    EXPECT_EQ(panel->GetTitleRow()->GetHPad(), 2);
    EXPECT_EQ(panel->GetBody()->GetHPad(), 8);
    EXPECT_EQ(panel->GetBody()->GetVGap(), 8);
}

TEST_F(OptionPanelTest, DrawsTitleBandDividerAndBackground)
{
    Load("<CGUIOptionPanel id=\"panel\" title=\"FF0000\" background=\"0000FF\">"
         "<TITLE><CGUIElement min_width=\"40\" min_height=\"12\"/></TITLE>"
         "<BODY><CGUIElement min_width=\"30\" min_height=\"10\"/></BODY>"
         "</CGUIOptionPanel>");
    auto* panel = Find<CGUIOptionPanel>(u"panel");
    ASSERT_NE(panel, nullptr);
    const CBigRect r = panel->GetRect();
    const CBigRect title = panel->GetTitleRow()->GetRect();
    // The pixel positions below are worked out from the title's edges, so the test stops here if
    // the band is not exactly 12 high.
    ASSERT_EQ(title.top, r.top);
    ASSERT_EQ(title.bottom, r.top + 12);
    const int32_t x = (r.left + r.right) / 2;
    EXPECT_EQ(LayerPixel(x, r.top + 5), 0xFF0000u);
    // The title's bottom edge is the first row below the band, and the black divider is drawn
    // there.
    EXPECT_EQ(LayerPixel(x, title.bottom), 0x000000u);
    // Two pixels in from the left falls within the body's side padding of 8, so the cell cannot
    // cover the background.
    EXPECT_EQ(LayerPixel(r.left + 2, title.bottom + 8), 0x0000FFu);
}

TEST_F(OptionPanelTest, LayoutSettingsOfThePanelGoToTheBody)
{
    Load("<CGUIOptionPanel id=\"panel\" hpad=\"5\" vgap=\"3\" valign=\"CENTER\"/>");
    auto* panel = Find<CGUIOptionPanel>(u"panel");
    ASSERT_NE(panel, nullptr);
    // Padding, gap and alignment set on the panel are handed to the body. The panel's own grid
    // keeps 0, 0 and 3, so the settings are not applied a second time around the title and body.
    EXPECT_EQ(panel->GetBody()->GetHPad(), 5);
    EXPECT_EQ(panel->GetBody()->GetVGap(), 3);
    EXPECT_EQ(panel->GetBody()->GetVAlign(), 2);
    EXPECT_EQ(panel->GetHPad(), 0);
    EXPECT_EQ(panel->GetVGap(), 0);
    EXPECT_EQ(panel->GetVAlign(), 3);
    // Padding set from code takes the same route as the attributes and leaves the panel's own
    // value at 0.
    panel->SetPadding(1, 1);
    EXPECT_EQ(panel->GetBody()->GetVPad(), 1);
    EXPECT_EQ(panel->GetVPad(), 0);
}

TEST_F(OptionPanelTest, OtherChildTagsAreIgnored)
{
    CGUIOptionPanel panel;
    SGUIAttributes attributes;
    attributes.Add(u"id", u"kMainScreen");
    // The tag methods are called by hand in the order begin, child, end. ACTION adds no page and
    // no action, and it does not redirect children either, so the child lands in the body as it
    // would with no tag open.
    panel.BeginChildTag(u"ACTION", attributes);
    auto* child = new CGUIElement();
    EXPECT_TRUE(panel.AddChild(child));
    panel.EndChildTag(u"ACTION");
    EXPECT_EQ(panel.GetPageCount(), 0);
    EXPECT_TRUE(panel.GetActions().empty());
    EXPECT_EQ(panel.GetBody()->GetChildren(), GUIChildList{child});
}

} // namespace
