// The popup menu's items and ticks, its mouse choices on the popup layer,
// and the message box's text, colours and border.
#include "gui/screens/GUILayoutLoader.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <cstdio>
#include <functional>
#include <cstring>

namespace {

uint32_t SlotColor(const char16_t* name) { return GetColorManager().GetColor(CColorManager::GetColorIndex(name)); }
const std::string kColors =
    "<ColorTable name=\"one\"><Color name=\"kRGBBackground\" value=\"102030\"/>"
    "<Color name=\"kRGBDropdownMenuBG\" value=\"C0C0C0\"/></ColorTable>"
    "<ColorTable name=\"two\"><Color name=\"kRGBBackground\" value=\"102030\"/>"
    "<Color name=\"kRGBDropdownMenuBG\" value=\"C0C0C0\"/></ColorTable>";

class GUIPopupMenuTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Colours of the current profile for this test (a process reads the
        // colour tables of its first layout only).
        for (const auto& [slot, text] : kSlotColors) {
            m_savedColors.push_back(GetColorManager().GetColor(CColorManager::GetColorIndex(slot)));
            GetColorManager().SetColorFromText(slot, text);
        }
    }
    void TearDown() override
    {
        m_router.SetRoot(nullptr);
        m_loader.reset();
        for (size_t i = 0; i < m_savedColors.size(); ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%06X", m_savedColors[i]);
            GetColorManager().SetColorFromText(kSlotColors[i].first, std::u16string(text, text + std::strlen(text)));
        }
        GUIToolkitFixture::TearDown();
    }
    const std::vector<std::pair<std::u16string, std::u16string>> kSlotColors = {
        {u"kRGBDropdownMenuBG", u"C0C0C0"}, {u"kRGBBackground", u"102030"}};
    std::vector<uint32_t> m_savedColors;
    // Built by the program's own layout loader, placed at (10, 10).
    void Load(const std::string& xml)
    {
        m_loader = std::make_unique<CGUILayoutLoader>(m_table);
        ASSERT_TRUE(m_loader->LoadLayoutFromText(xml));
        auto* root = dynamic_cast<CGUILayoutContainer*>(m_loader->GetRootElement());
        ASSERT_NE(root, nullptr);
        m_router.SetRoot(root);
        root->AttachToParent(nullptr);
        root->SetBounds(10, 10, root->GetWidth(), root->GetHeight());
        root->RelayoutAndRedraw(true);
    }
    template <class T>
    T* Find(const char16_t* id)
    {
        return dynamic_cast<T*>(m_table.Find(id));
    }

    CGUIPopupMenu* LoadMenu(const std::string& attributes, const std::string& items = "")
    {
        Load("<CGUIHorizontalFlowContainer id=\"Root\" background=\"kRGBBackground\" min_width=\"300\" min_height=\"40\">" +
             kColors +
             "<CGUIPopupMenu id=\"Menu\" width=\"80\" height=\"20\" event=\"kColorProfileMenu\" " +
             attributes + ">" + items + "</CGUIPopupMenu></CGUIHorizontalFlowContainer>");
        return Find<CGUIPopupMenu>(u"Menu");
    }
    CNameHashTable<CGUIElement> m_table;
    std::unique_ptr<CGUILayoutLoader> m_loader;

    std::vector<bool> TickStates(const CGUIPopupMenu& menu)
    {
        std::vector<bool> ticks;
        std::u16string text;
        bool checked = false;
        for (int i = 0; menu.GetItem(i, text, checked); ++i)
            ticks.push_back(checked);
        return ticks;
    }
};

TEST_F(GUIPopupMenuTest, ItemsFromChildTagsAndSingleChoiceTicks)
{
    CGUIPopupMenu* menu = LoadMenu("one_only=\"true\"", R"(<ITEM name="a" value="3"/><ITEM name="b" default="true"/><ITEM name="c"/>)");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetItemCount(), 3);
    EXPECT_EQ(TickStates(*menu), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(menu->GetSelectedIndex(), 1);
    EXPECT_EQ(menu->GetEvent(0), kColorProfileMenu);
    EXPECT_EQ(menu->GetRect().right - menu->GetRect().left, 80);
    EXPECT_EQ(menu->GetListRect().bottom - menu->GetListRect().top, 3 * CGUIPopupMenu::kRowHeight);

    // A checked add takes the tick in a single-choice menu.
    menu->AddItem(u"d", true);
    EXPECT_EQ(TickStates(*menu), (std::vector<bool>{false, false, false, true}));
    menu->SetItemChecked(u"a", true);
    EXPECT_EQ(TickStates(*menu), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(menu->GetSelectedText(), u"d");

    // Removing the ticked item ticks the one before it, or the next when
    // it was the first; removing the last leaves none.
    struct Case {
        const char16_t* remove;
        std::vector<bool> ticks;
    };
    menu->SetItemChecked(u"c", true);
    const Case cases[] = {
        {u"c", {false, true, false}},  // a b d: b gets it
        {u"x", {false, true, false}},  // unknown text: nothing
        {u"a", {true, false}},         // b d: b still ticked
        {u"b", {true}},                // d: the next one takes it
        {u"d", {}},
    };
    for (const Case& c : cases) {
        menu->RemoveItem(c.remove);
        EXPECT_EQ(TickStates(*menu), c.ticks);
    }
    EXPECT_EQ(menu->GetSelectedIndex(), 0);
}

TEST_F(GUIPopupMenuTest, ClickOpensClickChoosesAndPressOutsideOnlyCloses)
{
    CGUIPopupMenu* menu = LoadMenu("one_only=\"true\" render=\"true\"",
                                   R"(<ITEM name="first" default="true"/><ITEM name="second"/><ITEM name="third"/>)");
    CRecordingReceiver sent({kCloseMenu, kColorProfileMenu});
    const CBigRect rect = menu->GetRect();
    Click(rect.left + 5, rect.top + 5);
    ASSERT_TRUE(menu->IsOpen());
    EXPECT_EQ(m_router.GetModalElement(), menu);
    Tick();
    // The list lies on the popup layer under the element, in its colour.
    const CBigRect list = menu->GetClampedRect();
    EXPECT_EQ(list.top, rect.bottom);
    EXPECT_EQ(ScreenPixel(list.right - 3, list.top + 5), SlotColor(u"kRGBDropdownMenuBG"));
    EXPECT_NE(SlotColor(u"kRGBDropdownMenuBG"), SlotColor(u"kRGBBackground"));

    // A press outside the list closes it without a choice.
    Click(kWidth - 5, kHeight - 5);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(m_router.GetModalElement(), nullptr);
    EXPECT_EQ(sent.Count(kCloseMenu), 0u);
    EXPECT_EQ(menu->GetSelectedIndex(), 0);

    // Open again and choose the third row: kCloseMenu, then the event.
    Click(rect.left + 5, rect.top + 5);
    Click(list.left + 30, list.top + 2 * CGUIPopupMenu::kRowHeight + 5);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(menu->GetSelectedIndex(), 2);
    ASSERT_EQ(sent.records.size(), 2u);
    EXPECT_EQ(sent.records[0].id, kCloseMenu);
    EXPECT_EQ(sent.records[0].data, menu);
    EXPECT_EQ(sent.records[1].id, kColorProfileMenu);
    EXPECT_EQ(sent.records[1].sender, menu);
    Tick();
    // The main layer shows again where the list was.
    EXPECT_EQ(ScreenPixel(list.right - 3, list.top + 5), LayerPixel(list.right - 3, list.top + 5));
    EXPECT_NE(ScreenPixel(list.right - 3, list.top + 5), SlotColor(u"kRGBDropdownMenuBG"));

    // Press on the element, drag into the list, release on a row.
    Press(rect.left + 5, rect.top + 5);
    ASSERT_TRUE(menu->IsOpen());
    Move(list.left + 30, list.top + 5);
    Release(list.left + 30, list.top + 5);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(menu->GetSelectedIndex(), 0);
}

TEST_F(GUIPopupMenuTest, AnyKeyOrCharacterClosesTheOpenListWithoutAChoice)
{
    CGUIPopupMenu* menu = LoadMenu("one_only=\"true\"", R"(<ITEM name="first" default="true"/><ITEM name="second"/>)");
    CRecordingReceiver sent({kCloseMenu});
    const CBigRect rect = menu->GetRect();
    struct Case {
        const char* what;
        std::function<bool()> key;
        bool taken;
    };
    const Case cases[] = {
        {"escape", [&] { return m_router.KeyDown(1, 0, nullptr); }, true},
        {"down", [&] { return m_router.KeyDown(80, 0, nullptr); }, false},
        {"enter", [&] { return m_router.KeyDown(28, 0, nullptr); }, false},
        {"character", [&] { return m_router.Char(u'x', 0, nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Click(rect.left + 5, rect.top + 5);
        ASSERT_TRUE(menu->IsOpen());
        EXPECT_EQ(c.key(), c.taken);
        EXPECT_FALSE(menu->IsOpen());
        EXPECT_EQ(m_router.GetModalElement(), nullptr);
    }
    EXPECT_EQ(sent.Count(kCloseMenu), 0u);
    EXPECT_EQ(menu->GetSelectedIndex(), 0);
}

TEST_F(GUIPopupMenuTest, SwitchMenusToggleAndListsStayInsideTheWindow)
{
    CGUIPopupMenu* menu = LoadMenu("", R"(<ITEM name="one"/><ITEM name="two" default="true"/>)");
    const CBigRect rect = menu->GetRect();
    Click(rect.left + 5, rect.top + 5);
    const CBigRect list = menu->GetClampedRect();
    Click(list.left + 30, list.top + 5);
    EXPECT_EQ(TickStates(*menu), (std::vector<bool>{true, true})); // not single choice: toggled
    EXPECT_TRUE(menu->KeyDown(1, 0, nullptr));
    EXPECT_FALSE(menu->KeyDown(1, 0x200, nullptr));

    // A list taller than the room below the element is shifted up so
    // that its bottom is the window's bottom edge.
    for (int i = 0; i < 40; ++i)
        menu->AddItem(u"item " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), false);
    const CBigRect tall = menu->GetClampedRect();
    EXPECT_EQ(tall.bottom, kHeight);
    EXPECT_EQ(tall.bottom - tall.top, 42 * CGUIPopupMenu::kRowHeight);
}

TEST_F(GUIPopupMenuTest, MessageBoxTextColoursAndBorder)
{
    Load("<CGUIHorizontalFlowContainer id=\"Root\">"
         "<CGUIMessageBox id=\"Box\" min_width=\"120\" min_height=\"20\" background=\"203040\" message=\"hello\""
         " message_color=\"FFFFFF\" border=\"true\" border_color=\"FF0000\" top_line=\"false\" halign=\"RIGHT\"/>"
         "</CGUIHorizontalFlowContainer>");
    auto* box = Find<CGUIMessageBox>(u"Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetMessage(), u"hello");
    EXPECT_EQ(box->GetFormat(), 0x826u);
    box->SetDirty(false);
    const std::u16string same = u"hello";
    box->SetMessage(&same);
    EXPECT_FALSE(box->IsDirty()); // unchanged text: nothing to draw
    box->SetText(u"a longer status line");
    EXPECT_TRUE(box->IsDirty());
    box->SetMessage(nullptr);
    EXPECT_EQ(box->GetMessage(), u"");

    Ticks(3);
    const CBigRect rect = box->GetRect();
    ASSERT_GT(rect.right - rect.left, 10);
    EXPECT_EQ(ScreenPixel(rect.left + 5, rect.top + 5), 0x203040u);     // background
    EXPECT_EQ(ScreenPixel(rect.left, rect.top + 5), 0xFF0000u);          // left side
    EXPECT_EQ(ScreenPixel(rect.left + 5, rect.bottom - 1), 0xFF0000u);   // bottom side
    EXPECT_EQ(ScreenPixel(rect.left + 5, rect.top), 0x203040u);          // top side switched off
}

} // namespace
