// The popup menu's items and ticks, its mouse choices on the popup layer,
// and the message box's text, colours and border.
#include "gui/screens/GUILayoutLoader.h"
#include "core/ControllerInput.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/LayoutElementLookup.h"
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
        // A second load in one test replaces the first tree.
        m_router.SetRoot(nullptr);
        m_loader.reset();
        m_table.RemoveAll();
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

    // The pointer rests at (x, y) and the menu runs its per-tick update.
    void Hover(CGUIPopupMenu* menu, int32_t x, int32_t y)
    {
        m_presenter.SetPointerPosition(x, y);
        menu->Update();
    }
    // The pixels of a rectangle on the window.
    std::vector<uint32_t> ScreenPixels(const CBigRect& rect) const
    {
        std::vector<uint32_t> pixels;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                pixels.push_back(ScreenPixel(x, y));
        return pixels;
    }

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
    EXPECT_EQ(m_router.GetDragElement(), &menu->GetPopupWindow());
    Tick();
    // The list lies on the popup layer under the element, in its colour.
    const CBigRect list = menu->GetClampedRect();
    EXPECT_EQ(list.top, rect.bottom);
    EXPECT_EQ(ScreenPixel(list.right - 3, list.top + 5), SlotColor(u"kRGBDropdownMenuBG"));
    EXPECT_NE(SlotColor(u"kRGBDropdownMenuBG"), SlotColor(u"kRGBBackground"));

    // A press outside the list closes it without a choice.
    Click(kWidth - 5, kHeight - 5);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(m_router.GetDragElement(), nullptr);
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
        EXPECT_EQ(m_router.GetDragElement(), nullptr);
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

const char* const kThreeTabs = R"(<ITEM name="files" userio_event="kFilesTab" value="10" default="true"/>)"
                               R"(<ITEM name="browse" userio_event="kBrowseTab" value="11"/>)"
                               R"(<ITEM name="prepare" value="12"/>)";

TEST_F(GUIPopupMenuTest, ChoicesSendAbsoluteUserIOMessagesAndAnOwnMessageReportsNotHandled)
{
    CRecordingUserIOReceiver userio({kLibraryArea, kFilesTab, kBrowseTab});
    CRecordingReceiver sent({kCloseMenu, kColorProfileMenu});
    struct Case {
        const char* what;
        std::string attributes;
        std::vector<std::pair<int32_t, int32_t>> onLoad; // UserIO id, value
        std::vector<std::pair<int32_t, int32_t>> onChoice;
        size_t closeMenus; // kCloseMenu and the menu's event
    };
    const Case cases[] = {
        // Own message: the default item's value goes out when it is read;
        // a choice sends the item messages, then the own message, and
        // neither kCloseMenu nor the event.
        {"own message", R"(one_only="true" userio_event="kLibraryArea")", {{kLibraryArea, 10}},
         {{kFilesTab, 0}, {kBrowseTab, 1}, {kLibraryArea, 11}}, 0},
        // Without one: the item messages, then kCloseMenu and the event.
        {"item messages only", R"(one_only="true")", {}, {{kFilesTab, 0}, {kBrowseTab, 1}}, 1},
        // A switch menu toggles and sends no UserIO message.
        {"switches", "", {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        userio.records.clear();
        sent.records.clear();
        CGUIPopupMenu* menu = LoadMenu(c.attributes, kThreeTabs);
        ASSERT_NE(menu, nullptr);
        auto recorded = [&] {
            std::vector<std::pair<int32_t, int32_t>> pairs;
            for (const auto& r : userio.records) {
                EXPECT_TRUE(r.absolute) << r.id;
                pairs.emplace_back(r.id, r.intValue);
            }
            return pairs;
        };
        EXPECT_EQ(recorded(), c.onLoad);
        userio.records.clear();

        const CBigRect rect = menu->GetRect();
        Click(rect.left + 5, rect.top + 5);
        const CBigRect list = menu->GetClampedRect();
        Click(list.left + 30, list.top + CGUIPopupMenu::kRowHeight + 5);
        EXPECT_FALSE(menu->IsOpen());
        EXPECT_EQ(m_router.GetDragElement(), nullptr);
        EXPECT_TRUE(menu->FindItemChecked(u"browse"));
        EXPECT_EQ(recorded(), c.onChoice);
        EXPECT_EQ(sent.Count(kCloseMenu), c.closeMenus);
        EXPECT_EQ(sent.Count(kColorProfileMenu), c.closeMenus);
    }
}

TEST_F(GUIPopupMenuTest, MenuEdgeCases)
{
    CRecordingReceiver sent({kCloseMenu});
    struct Case {
        const char* what;
        std::function<void(CGUIPopupMenu*)> act;
        std::vector<bool> ticks;
        size_t closeMenus;
    };
    auto clickRow = [this](CGUIPopupMenu* menu, int32_t row) {
        const CBigRect rect = menu->GetRect();
        Click(rect.left + 5, rect.top + 5);
        const CBigRect list = menu->GetClampedRect();
        Click(list.left + 30, list.top + row * CGUIPopupMenu::kRowHeight + 5);
    };
    const Case cases[] = {
        {"a click chooses", [&](CGUIPopupMenu* m) { clickRow(m, 2); }, {false, false, true}, 1},
        {"a disabled row closes, handled, without a choice",
         [&](CGUIPopupMenu* m) {
             m->SetItemDisabled(u"prepare", true);
             clickRow(m, 2);
         },
         {true, false, false}, 0},
        {"the right button leaves the list open",
         [&](CGUIPopupMenu* m) {
             const CBigRect rect = m->GetRect();
             Click(rect.left + 5, rect.top + 5);
             const CBigRect list = m->GetClampedRect();
             Click(list.left + 30, list.top + 5, 0x80);
             EXPECT_TRUE(m->IsOpen());
             Click(list.left + 30, list.top + CGUIPopupMenu::kRowHeight + 5);
         },
         {false, true, false}, 1},
        {"press, drag into the list, release on a row",
         [&](CGUIPopupMenu* m) {
             const CBigRect rect = m->GetRect();
             Press(rect.left + 5, rect.top + 5);
             const CBigRect list = m->GetClampedRect();
             Move(list.left + 30, list.top + 2 * CGUIPopupMenu::kRowHeight + 5);
             Release(list.left + 30, list.top + 2 * CGUIPopupMenu::kRowHeight + 5);
         },
         {false, false, true}, 1},
        {"a press on the element closes without a choice",
         [&](CGUIPopupMenu* m) {
             const CBigRect rect = m->GetRect();
             Click(rect.left + 5, rect.top + 5);
             Click(rect.left + 5, rect.top + 5);
         },
         {true, false, false}, 0},
        {"SelectIndex ticks and sends kCloseMenu", [&](CGUIPopupMenu* m) { m->SelectIndex(1); }, {false, true, false}, 1},
        {"SetItemChecked sends nothing", [&](CGUIPopupMenu* m) { m->SetItemChecked(u"prepare", true); },
         {false, false, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.records.clear();
        CGUIPopupMenu* menu = LoadMenu(R"(one_only="true")", kThreeTabs);
        c.act(menu);
        EXPECT_FALSE(menu->IsOpen());
        EXPECT_EQ(TickStates(*menu), c.ticks);
        EXPECT_EQ(sent.Count(kCloseMenu), c.closeMenus);
    }

    // The state queries.
    CGUIPopupMenu* menu = LoadMenu("", R"(<ITEM name="a"/><ITEM name="Tarvex Playlists" default="true"/>)");
    std::vector<uint8_t> states{9, 9, 9, 9};
    EXPECT_TRUE(menu->GetCheckStates(states));
    EXPECT_EQ(states, (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(menu->HasPlaylistServiceItem());
    EXPECT_TRUE(menu->FindItemChecked(u"Tarvex Playlists"));
    EXPECT_FALSE(menu->FindItemChecked(u"a"));
    EXPECT_FALSE(menu->FindItemChecked(u"none"));
    menu->RemoveAllItems();
    EXPECT_FALSE(menu->GetCheckStates(states));
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(menu->HasPlaylistServiceItem());
}

TEST_F(GUIPopupMenuTest, AMIDIKnobShowsThePendingItemAtOnceAndAppliesItHalfASecondLater)
{
    CGUIPopupMenu* menu = LoadMenu(R"(one_only="true" render="true")",
                                   R"(<ITEM name="one" default="true"/><ITEM name="two"/><ITEM name="three"/>)"
                                   R"(<ITEM name="four"/><ITEM name="five"/>)");
    ASSERT_NE(menu, nullptr);
    CRecordingReceiver sent({kColorProfileMenu});
    const CBigRect rect = menu->GetRect();
    const char16_t* names[] = {u"one", u"two", u"three", u"four", u"five"};

    // What the closed element looks like with each item ticked.
    std::vector<std::vector<uint32_t>> looks;
    for (const char16_t* name : names) {
        menu->SetItemChecked(name, true);
        Ticks(2);
        looks.push_back(ScreenPixels(rect));
    }
    ASSERT_NE(looks[0], looks[4]);
    menu->SetItemChecked(u"one", true);
    Ticks(2);
    ASSERT_EQ(ScreenPixels(rect), looks[0]);

    // The knob sweeps across the five items, one step every 100 ms: each
    // pending item shows at once, nothing is chosen yet.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        menu->HandleMIDI(static_cast<float>(i) / 4.0f, 0, 0xB0);
        Ticks(2, 50);
        EXPECT_EQ(menu->GetShownText(), names[i]);
        EXPECT_EQ(ScreenPixels(rect), looks[static_cast<size_t>(i)]);
        EXPECT_EQ(menu->GetSelectedIndex(), 0);
    }
    EXPECT_EQ(sent.Count(kColorProfileMenu), 0u);
    // 500 ms after the last step it is applied, and the event follows.
    Advance(500 - 100);
    Tick(0);
    EXPECT_EQ(menu->GetSelectedIndex(), 0) << "not before 500 ms";
    Tick(1);
    Tick();
    EXPECT_EQ(menu->GetSelectedIndex(), 4);
    EXPECT_FALSE(menu->IsPending());
    Ticks(2);
    EXPECT_EQ(sent.Count(kColorProfileMenu), 1u);
    EXPECT_EQ(ScreenPixels(rect), looks[4]);

    // A pending item equal to the ticked one sends nothing.
    menu->HandleMIDI(0.0f, 0, 0xB0);
    menu->HandleMIDI(1.0f, 0, 0xB0);
    Ticks(40, 20);
    EXPECT_EQ(menu->GetSelectedIndex(), 4);
    EXPECT_EQ(sent.Count(kColorProfileMenu), 1u);

    // Steps move over disabled items; a value landing on a disabled item
    // takes the nearest enabled one, also when all enabled items follow it.
    menu->SetItemDisabled(u"four", true);
    menu->HandleMIDIStep(1, 1, 0xB0); // down: the item before
    EXPECT_EQ(menu->GetShownText(), u"three");
    menu->HandleMIDIStep(0, 1, 0xB0);
    EXPECT_EQ(menu->GetShownText(), u"five");
    menu->HandleMIDIStep(0, 1, 0xB0); // nothing after the last
    EXPECT_EQ(menu->GetShownText(), u"five");
    for (const char16_t* name : {u"one", u"two", u"three"})
        menu->SetItemDisabled(name, true);
    menu->HandleMIDI(0.25f, 0, 0xB0); // item 1, disabled; 2 and 3 too
    EXPECT_EQ(menu->GetShownText(), u"five");
    menu->SetItemDisabled(u"four", false);
    menu->HandleMIDI(0.25f, 0, 0xB0);
    EXPECT_EQ(menu->GetShownText(), u"four");
    Ticks(40, 20);
    EXPECT_EQ(TickStates(*menu), (std::vector<bool>{false, false, false, true, false}));

    // A menu that is not single-choice ignores MIDI.
    CGUIPopupMenu* switches = LoadMenu("render=\"true\"", R"(<ITEM name="a"/><ITEM name="b"/>)");
    switches->HandleMIDI(1.0f, 0, 0xB0);
    EXPECT_FALSE(switches->IsPending());
}

TEST_F(GUIPopupMenuTest, OutputValuesTickTheItems)
{
    CValueController own, item;
    RegisterUserOutputController(kLibraryArea, &own, 0, kDefaultDecks);
    RegisterUserOutputController(kBrowseTab, &item, 0, kDefaultDecks);
    CGUIPopupMenu* menu =
        LoadMenu(R"(one_only="true" userio_output="kLibraryArea" deck_id="0")",
                 R"(<ITEM name="files" value="10" default="true"/>)"
                 R"(<ITEM name="browse" userio_event="kBrowseTab" userio_output="kBrowseTab" value="11"/>)"
                 R"(<ITEM name="prepare" value="12"/>)");
    struct Case {
        CValueController* controller;
        int32_t value;
        std::vector<bool> ticks;
    };
    const Case cases[] = {
        {&own, 12, {false, false, true}},  // the item of that value
        {&own, 11, {false, true, false}},
        {&own, 99, {false, true, false}},  // no item has it
        {&item, 1, {false, true, false}},  // the bound item on
        {&item, 0, {true, false, false}},  // the ticked bound item off: the first item
        {&own, 12, {false, false, true}},
        {&item, 1, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        c.controller->value = c.value;
        Ticks(2);
        EXPECT_EQ(TickStates(*menu), c.ticks);
    }
    m_loader.reset();
    UnregisterUserOutputController(kLibraryArea, &own, 0, kDefaultDecks);
    UnregisterUserOutputController(kBrowseTab, &item, 0, kDefaultDecks);
}

TEST_F(GUIPopupMenuTest, TheOpenListLiesOnThePopupLayerAndTheRowUnderThePointerIsInverted)
{
    CFakeControllerInput controller;
    SetControllerInput(&controller);
    CGUIPopupMenu* menu = LoadMenu(R"(one_only="true")", kThreeTabs);
    const CBigRect rect = menu->GetRect();
    Click(rect.left + 5, rect.top + 5);
    EXPECT_FALSE(controller.toolTipsAllowed) << "tool tips wait while a popup is open";
    Tick();
    const CBigRect list = menu->GetClampedRect();
    const uint32_t background = SlotColor(u"kRGBDropdownMenuBG");
    const uint32_t inverted = background ^ 0xFFFFFFu;
    const int32_t x = list.right - 3;
    auto rowPixel = [&](int32_t row) { return ScreenPixel(x, list.top + row * CGUIPopupMenu::kRowHeight + 8); };

    // A main-layer paint under the open list leaves the list on the window.
    PaintRectColor(list, 0x00FF00);
    Tick();
    EXPECT_EQ(LayerPixel(x, list.top + 8), 0x00FF00u);
    EXPECT_EQ(rowPixel(0), background);

    // Hover: the row under the pointer is inverted, the previous one
    // restored; a disabled row and a point outside show none.
    struct Case {
        int32_t y;
        int32_t hovered;
    };
    menu->SetItemDisabled(u"prepare", true);
    const Case cases[] = {{list.top + 20, 1}, {list.top + 4, 0}, {list.top + 40, -1}, {list.top + 20, 1},
                          {list.bottom + 30, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        Hover(menu, list.left + 30, c.y);
        Tick();
        EXPECT_EQ(menu->GetHoveredRow(), c.hovered);
        for (int32_t row = 0; row < 3; ++row)
            EXPECT_EQ(rowPixel(row), row == c.hovered ? inverted : background) << row;
    }
    // A redraw of the list keeps the highlight.
    Hover(menu, list.left + 30, list.top + 20);
    menu->SetDirty(true);
    Ticks(2);
    EXPECT_EQ(rowPixel(1), inverted);

    // Closed: the main layer shows again, tool tips come back.
    Click(kWidth - 5, kHeight - 5);
    Tick();
    EXPECT_EQ(ScreenPixel(x, list.top + 8), 0x00FF00u);
    EXPECT_TRUE(controller.toolTipsAllowed);
    SetControllerInput(nullptr);
}

TEST_F(GUIPopupMenuTest, ToolTipsComeBackOnlyWhenNoPopupIsLeft)
{
    CFakeControllerInput controller;
    SetControllerInput(&controller);
    CGUIPopupMenu* menu = LoadMenu(R"(one_only="true")", kThreeTabs);
    CGUIPopupWindow other;
    other.Open(CBigRect(300, 340, 300, 400));
    EXPECT_FALSE(controller.toolTipsAllowed);
    const CBigRect rect = menu->GetRect();
    Click(rect.left + 5, rect.top + 5);
    Click(kWidth - 5, kHeight - 5);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_FALSE(controller.toolTipsAllowed) << "another popup is still open";
    other.Close();
    EXPECT_TRUE(controller.toolTipsAllowed);
    SetControllerInput(nullptr);
}

TEST_F(GUIPopupMenuTest, ATallListScrollsFourPixelsAtMostEveryThreeMilliseconds)
{
    SetLayoutAreaSource([](CBigRect& area) {
        area = CBigRect(0, kHeight, 0, kWidth);
        return true;
    });
    CGUIPopupMenu* menu = LoadMenu(R"(one_only="true")");
    for (int i = 0; i < 40; ++i)
        menu->AddItem(u"item " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), i == 0);
    const CBigRect rect = menu->GetRect();
    Click(rect.left + 5, rect.top + 5);
    ASSERT_TRUE(menu->IsOpen());
    const CBigRect list = menu->GetClampedRect();
    ASSERT_EQ(list.bottom, kHeight);
    ASSERT_LT(list.top, 0);
    struct Case {
        int32_t y;
        uint32_t advance;
        int32_t offset;
    };
    const Case cases[] = {
        {5, 0, 4},      // near the top: the list comes down 4 pixels
        {5, 0, 4},      // not again within 3 ms
        {5, 2, 4},
        {5, 1, 8},
        {240, 5, 8},    // away from the edges: no scrolling
        {470, 5, 4},    // near the bottom: back up
        {470, 5, 0},
        {470, 5, 0},    // the bottom edge reached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << " +" << c.advance);
        Advance(c.advance);
        Hover(menu, list.left + 30, c.y);
        EXPECT_EQ(menu->GetScrollOffset(), c.offset);
        EXPECT_EQ(menu->GetClampedRect().top, list.top + c.offset);
    }
    // The row under the pointer follows the scrolled list.
    Advance(5);
    Hover(menu, list.left + 30, 5);
    EXPECT_EQ(menu->GetHoveredRow(), (5 - (list.top + 4)) / CGUIPopupMenu::kRowHeight);
    Click(kWidth - 5, kHeight - 5);
    EXPECT_EQ(menu->GetScrollOffset(), 0);
    SetLayoutAreaSource({});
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
