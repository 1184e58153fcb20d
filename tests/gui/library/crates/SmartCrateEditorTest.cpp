// The smart crate editor on the window-less GUI fixture with the built-in
// skin: rows through real clicks on their menus and keys through the input
// router (fields, operators, defaults, values cleaned up, dates in two
// locales), the editor's size, row limit, Delete, check boxes, the keys
// and presses that save or discard, and saving into a new crate with one
// refresh request.
#include "gui/library/crates/GUISmartCrateEditPopup.h"
#include "gui/library/crates/GUISmartCrateRule.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/CrateManager.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateManager.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <clocale>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kEscapeKey = 1;
constexpr uint32_t kEnterKey = 28;
using Op = ESmartCrateOperator;

// Tries the locale and puts the old one back, so asking leaves the process unchanged. The name
// from setlocale is copied into a string first, because a later setlocale call may overwrite the
// buffer it points to.
bool HaveLocale(const char* name)
{
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool have = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    return have;
}

// Each test gets its own crate manager and smart crate manager. The helpers reach the editor as a
// user would, by a message to open it and then clicks and keys, with a tick after each so that
// layout and queued work catch up before the next step.
class SmartCrateEditorTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        const std::vector<SSkinImageEntry>& skin = BuiltInSkinEntries();
        SetSkinImageTable(skin.data(), skin.size());
        // The vertical pair comes first in this rectangle: 0 to kHeight, then 0 to kWidth. The
        // editor centres itself in this area, and without it does not open.
        SetLayoutAreaSource([](CBigRect& area) {
            area = CBigRect(0, kHeight, 0, kWidth);
            return true;
        });
        m_crates = std::make_unique<CCrateManager>();
        // Must come before the smart crate manager is constructed, since the tests fetch the
        // editor from that manager. The factory is cleared again once the manager exists, so it
        // does not carry over to later ones.
        InstallSmartCrateEditor();
        CSmartCrateManager::Options options;
        // No background thread, so the tests alone decide when work happens, through their ticks.
        options.startThread = false;
        m_manager = std::make_unique<CSmartCrateManager>(options);
        SetSmartCrateEditorFactory(nullptr);
    }
    // Takes things down in the reverse order of SetUp. Posted messages are freed after both
    // managers have gone, which also covers messages posted while they are destroyed. The layout
    // source is global state and is emptied so the next test starts without it.
    void TearDown() override
    {
        m_manager.reset();
        m_crates.reset();
        FreePostedMessages();
        SetLayoutAreaSource({});
        GUIToolkitFixture::TearDown();
    }

    // The cast is unchecked: it relies on SetUp having installed this editor type and on GetEditor
    // not being null, which the first test asserts.
    CGUISmartCrateEditPopup& Editor() { return *static_cast<CGUISmartCrateEditPopup*>(m_manager->GetEditor()); }
    // A null crate opens the editor empty, and saving then creates a crate. A given crate must
    // stay alive while the editor is open on it.
    void Open(CSmartCrate* crate = nullptr)
    {
        SendInternalMessage(kSmartCratePopup, crate, nullptr);
        Tick();
    }
    void ClickCentre(CGUIElement* element)
    {
        // The rectangle is read at the moment of the click, so an element that has moved or
        // scrolled is still hit. Halves round down: edges 10 and 31 give 20.
        const CBigRect r = element->GetRect();
        Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Tick();
    }
    CGUISmartCrateRule& AddRule()
    {
        ClickCentre(Editor().GetAddRuleButton());
        // Returns the last row, which is the new one only while the editor is below its row limit.
        // At the limit the click adds nothing and this would be the old last row. Rows are held by
        // pointer, so the reference stays good when more are added.
        return *Editor().GetRows().back();
    }
    // Opens the menu with a click and clicks its item.
    void Choose(CGUIPopupMenu* menu, const std::u16string& text)
    {
        // A failed assertion in this helper ends only the helper; the calling test runs on and
        // fails at its own checks.
        ClickCentre(menu);
        ASSERT_TRUE(menu->IsOpen());
        int32_t index = -1;
        for (int32_t i = 0; i < menu->GetItemCount(); ++i) {
            std::u16string item;
            bool checked = false;
            if (menu->GetItem(i, item, checked) && item == text)
                index = i;
        }
        ASSERT_GE(index, 0) << "no item";
        // The list's rectangle is taken while the menu is open. The click lands in the middle of
        // the item's row: index 2 gives two full row heights plus half of one below the top.
        const CBigRect list = menu->GetClampedRect();
        Click(list.left + 10, list.top + CGUIPopupMenu::kRowHeight * index + CGUIPopupMenu::kRowHeight / 2);
        Tick();
        ASSERT_FALSE(menu->IsOpen());
    }
    // Keeps the menu's own order, so comparing the result with a list checks the order as well as
    // the texts.
    std::vector<std::u16string> Items(CGUIPopupMenu* menu)
    {
        std::vector<std::u16string> items;
        for (int32_t i = 0; i < menu->GetItemCount(); ++i) {
            std::u16string item;
            bool checked = false;
            menu->GetItem(i, item, checked);
            items.push_back(item);
        }
        return items;
    }
    // Focuses the row with a press on its value box and types.
    void Type(CGUISmartCrateRule& row, const std::u16string& text)
    {
        // The click also places the caret, so text already in the box may end up around what is
        // typed. Tests that need an exact result empty the box with SetText first. Characters go
        // in as Char events; Return and Escape need Key instead.
        ClickCentre(row.GetValueBox());
        for (char16_t c : text)
            m_router.Char(c, 0, nullptr);
        Tick();
    }
    void Key(uint32_t key)
    {
        m_router.KeyDown(key, 0, nullptr);
        Tick();
    }

    // Declared before the smart crate manager, so that implicit destruction would follow the same
    // order as TearDown.
    std::unique_ptr<CCrateManager> m_crates;
    std::unique_ptr<CSmartCrateManager> m_manager;
};

TEST_F(SmartCrateEditorTest, TheEditorIsCentredAndSizedByTheSkinImage)
{
    ASSERT_NE(m_manager->GetEditor(), nullptr);
    Open();
    ASSERT_TRUE(Editor().IsOpen());
    // The width depends on the skin: an image 16 pixels wide would give an editor 620 wide and
    // rows 590 wide.
    const int32_t imageWidth = FindSkinImage(u"bMinusPitchOff.png")->width;
    const CBigRect r = Editor().GetRect();
    EXPECT_EQ(r.right - r.left, 604 + imageWidth);
    EXPECT_EQ(r.bottom - r.top, 330);
    EXPECT_EQ((r.left + r.right) / 2, kWidth / 2);
    EXPECT_EQ((r.top + r.bottom) / 2, kHeight / 2);
    // Drawn on the screen: the border colour at the corner, the panel colour inside.
    EXPECT_EQ(ScreenPixel(r.left, r.top), GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBBackground")));
    EXPECT_EQ(ScreenPixel(r.left + 5, r.bottom - 5),
              GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBPanelBackground")));
    const CSkinImage* image = FindSkinImage(u"bMinusPitchOff.png");
    CGUISmartCrateRule& row = AddRule();
    EXPECT_EQ(row.GetRect().right - row.GetRect().left, 574 + image->width);
    EXPECT_EQ(row.GetRect().bottom - row.GetRect().top, 28);
}

TEST_F(SmartCrateEditorTest, WithoutALayoutNothingOpens)
{
    // Undoes what SetUp installed, so the open message arrives with no area to centre in. The drag
    // element is checked too, because an editor that stayed hidden could still have left itself
    // with the router.
    SetLayoutAreaSource({});
    Open();
    EXPECT_FALSE(Editor().IsOpen());
    EXPECT_EQ(m_router.GetDragElement(), nullptr);
}

TEST_F(SmartCrateEditorTest, RowsOfferTheFieldsOperatorsAndDefaultsInMenuOrder)
{
    Open();
    CGUISmartCrateRule& row = AddRule();
    EXPECT_EQ(Items(row.GetFieldMenu()),
              (std::vector<std::u16string>{u"added", u"album", u"artist", u"bpm", u"comment", u"composer", u"filename",
                                           u"genre", u"grouping", u"key", u"label", u"remixer", u"song", u"year"}));
    EXPECT_EQ(row.FieldText(), u"added");
    EXPECT_EQ(row.OperatorText(), u"before");
    EXPECT_EQ(row.ValueText(), GetCurrentDateText());
    const std::vector<std::u16string> text = {u"contains", u"is", u"does not contain", u"is not"};
    struct Case {
        const char16_t* field;
        std::vector<std::u16string> operators;
        const char16_t* value;
    };
    // The order matters: the one row walks through these fields in turn, so each default must
    // replace the value left by the field before. "album" has to clear the 2000 of "year", and
    // "added" has to bring the date back into an empty box.
    const Case cases[] = {
        {u"bpm", {u"greater than or equal to", u"less than or equal to"}, u"100"},
        {u"year", {u"is", u"before", u"after"}, u"2000"},
        {u"album", text, u""},
        {u"added", {u"before", u"after"}, nullptr}, // today's date, checked above
    };
    for (const Case& c : cases) {
        // Narrows each char16_t to char, which is enough here because the field names are plain
        // ASCII.
        SCOPED_TRACE(std::string(c.field, c.field + std::char_traits<char16_t>::length(c.field)));
        Choose(row.GetFieldMenu(), c.field);
        EXPECT_EQ(row.FieldText(), c.field);
        EXPECT_EQ(Items(row.GetOperatorMenu()), c.operators);
        EXPECT_EQ(row.OperatorText(), c.operators.front());
        EXPECT_EQ(row.ValueText(), c.value ? std::u16string(c.value) : GetCurrentDateText());
        EXPECT_TRUE(row.IsValueShown());
    }
    // Between two fields of the text list the typed value stays; the
    // operator goes back to the first.
    Choose(row.GetFieldMenu(), u"album");
    Type(row, u"Deep");
    Choose(row.GetOperatorMenu(), u"is not");
    Choose(row.GetFieldMenu(), u"artist");
    EXPECT_EQ(row.ValueText(), u"Deep");
    EXPECT_EQ(row.OperatorText(), u"contains");
}

TEST_F(SmartCrateEditorTest, ValuesAreCleanedUpAndMakeTheRulesTheirFieldsTake)
{
    testsupport::ScopedEnvironment env;
    // Fixes the locale, so the date texts compared at the end do not depend on the machine's
    // settings.
    env.Set("LC_ALL", "C.UTF-8");
    Open();
    CGUISmartCrateRule& bpm = AddRule();
    Choose(bpm.GetFieldMenu(), u"bpm");
    Type(bpm, u"\b\b\b"); // the default "100" is selected when the box is typed into
    bpm.GetValueBox()->SetText(u"");
    // The letters drop out, leaving 12345, and the limit of four digits cuts that to 1234.
    Type(bpm, u"12a3b45");
    Key(kEnterKey);
    EXPECT_EQ(bpm.ValueText(), u"1234");
    EXPECT_TRUE(Editor().IsOpen()) << "Return in a value box stays there";

    CGUISmartCrateRule& letters = AddRule();
    Choose(letters.GetFieldMenu(), u"bpm");
    letters.GetValueBox()->SetText(u"");
    Type(letters, u"abc");
    Key(kEnterKey);
    EXPECT_EQ(letters.ValueText(), u"");
    // An empty number still makes a rule, with the value 0, unlike an empty text field, which
    // gives null. The operator is the first in the bpm list, as none was chosen.
    std::unique_ptr<CSmartCrateRule> zero = letters.MakeRule();
    ASSERT_NE(zero, nullptr);
    // The kind is asserted before the unchecked cast on the next line, so a wrong rule type stops
    // the test instead of being read as a number.
    ASSERT_EQ(zero->GetKind(), ESmartCrateValueKind::Number);
    EXPECT_EQ(static_cast<CSmartCrateUInt32Rule&>(*zero).GetValue(), 0u);
    EXPECT_EQ(zero->GetOperator(), Op::AtLeastNumber);

    CGUISmartCrateRule& year = AddRule();
    Choose(year.GetFieldMenu(), u"year");
    Choose(year.GetOperatorMenu(), u"before");
    year.GetValueBox()->SetText(u"1999");
    std::unique_ptr<CSmartCrateRule> before = year.MakeRule();
    ASSERT_NE(before, nullptr);
    // A year is kept as text although it looks like a number, so it comes back as the string
    // "1999" with a text operator.
    ASSERT_EQ(before->GetKind(), ESmartCrateValueKind::Text);
    EXPECT_EQ(before->GetOperator(), Op::BeforeText);
    EXPECT_EQ(static_cast<CSmartCrateStringRule&>(*before).GetText(), u"1999");

    CGUISmartCrateRule& song = AddRule();
    Choose(song.GetFieldMenu(), u"song");
    EXPECT_EQ(song.MakeRule(), nullptr) << "an empty text field makes no rule";

    // A date added that is no date becomes today's when the row loses the focus.
    CGUISmartCrateRule& added = AddRule();
    added.GetValueBox()->SetText(u"");
    Type(added, u"soon");
    // While the row still has the focus the bad date stays as typed; it is replaced only on
    // leaving, so half-typed dates are not overwritten.
    EXPECT_EQ(added.ValueText(), u"soon");
    ClickCentre(song.GetValueBox()); // the focus moves to another row
    EXPECT_EQ(added.ValueText(), GetCurrentDateText());
    EXPECT_FALSE(added.IsFocused());
    EXPECT_TRUE(song.IsFocused());
}

TEST_F(SmartCrateEditorTest, DatesRoundTripInTheUsersLocale)
{
    // Asserted first, so a missing locale is reported as such and not as a puzzling date mismatch.
    ASSERT_TRUE(HaveLocale("de_DE.UTF-8")) << "locale de_DE.UTF-8 missing (the test command installs locales)";
    testsupport::ScopedEnvironment env;
    // The times below are midnights in this zone. The first is 23:00 UTC the day before, the
    // second 22:00 UTC, because summer time begins during the first day, after its midnight. A
    // fixed offset would get one of them wrong.
    env.Set("TZ", "Europe/Berlin");
    Open();
    CGUISmartCrateRule& row = AddRule();
    // 2024-03-31 (daylight saving starts) and 2024-07-01, local midnight.
    const int64_t days[] = {1711839600, 1719784800};
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
        // The locale changes while the same row stays open, so the date format cannot be settled
        // once when the editor opens.
        env.Set("LC_ALL", locale);
        for (int64_t day : days) {
            SCOPED_TRACE(std::string(locale) + " " + std::to_string(day));
            const std::u16string shown = FormatDateText(day);
            row.GetValueBox()->SetText(shown);
            // Called directly here in place of a focus change. A valid date must pass through it
            // unaltered, in contrast to the "soon" of the test above.
            row.NormaliseValue();
            EXPECT_EQ(row.ValueText(), shown);
            std::unique_ptr<CSmartCrateRule> rule = row.MakeRule();
            ASSERT_NE(rule, nullptr);
            ASSERT_EQ(rule->GetKind(), ESmartCrateValueKind::Time);
            // The text carries only a day, so the exact second must be rebuilt as local midnight
            // for the round trip to hold.
            EXPECT_EQ(static_cast<CSmartCrateTimeTRule&>(*rule).GetTime(), day);
            // A stored rule shows the same text.
            CGUISmartCrateRule shownRow(*rule);
            EXPECT_EQ(shownRow.ValueText(), shown);
            EXPECT_EQ(shownRow.FieldText(), u"added");
        }
    }
    env.Set("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(FormatDateText(days[0]), u"31.03.2024");
}

TEST_F(SmartCrateEditorTest, StoredRulesShowAsRows)
{
    // The crate lives on the stack. Escape closes the editor on it before the test ends, and the
    // second opening uses no crate.
    CSmartCrate crate(u"Shown");
    crate.AddRule(MakeSmartCrateRule(kColumnGenre, Op::DoesNotContainText, u"Techno"));
    crate.AddRule(MakeSmartCrateRule(kColumnBpmRounded, Op::AtMostNumber, u"128"));
    crate.AddRule(MakeSmartCrateRule(kColumnYear, Op::AfterText, u"1990"));
    // "year contains" reads from a file but the year list has no "contains".
    crate.AddRule(std::make_unique<CSmartCrateStringRule>(kColumnYear, Op::ContainsText, u"19"));
    crate.SetLiveUpdate(false);
    crate.SetMatchAll(false);
    Open(&crate);
    struct Row {
        const char16_t* field;
        const char16_t* op;
        const char16_t* value;
    };
    // The last row shows the fallback: the stored operator is not in the year list, so the row
    // takes that list's first, "is", and keeps the value 19.
    const Row expected[] = {{u"genre", u"does not contain", u"Techno"},
                            {u"bpm", u"less than or equal to", u"128"},
                            {u"year", u"after", u"1990"},
                            {u"year", u"is", u"19"}};
    // Asserted, not just expected, because the loop below indexes the rows by the expected count.
    ASSERT_EQ(Editor().GetRows().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const CGUISmartCrateRule& row = *Editor().GetRows()[i];
        EXPECT_EQ(row.FieldText(), expected[i].field) << i;
        EXPECT_EQ(row.OperatorText(), expected[i].op) << i;
        EXPECT_EQ(row.ValueText(), expected[i].value) << i;
    }
    EXPECT_FALSE(Editor().GetLiveUpdateBox()->IsOn());
    EXPECT_FALSE(Editor().GetMatchAllBox()->IsOn());
    Key(kEscapeKey);
    // A new crate afterwards: an empty list, the boxes as they were left.
    Open();
    EXPECT_TRUE(Editor().GetRows().empty());
    EXPECT_FALSE(Editor().GetLiveUpdateBox()->IsOn());
}

TEST_F(SmartCrateEditorTest, AddRuleStopsAtTwentyRowsAndDeleteRemovesItsOwnRow)
{
    Open();
    EXPECT_TRUE(Editor().GetMatchAllBox()->IsOn());
    EXPECT_TRUE(Editor().GetLiveUpdateBox()->IsOn());
    EXPECT_TRUE(Editor().GetRows().empty());
    // Five clicks more than the limit, to show that the surplus ones add nothing.
    for (int i = 0; i < 25; ++i)
        ClickCentre(Editor().GetAddRuleButton());
    ASSERT_EQ(Editor().GetRows().size(), 20u);
    EXPECT_FALSE(Editor().GetAddRuleButton()->IsOn());
    std::vector<CGUISmartCrateRule*> before;
    for (const auto& row : Editor().GetRows())
        before.push_back(row.get());
    // The second row is neither first nor last, so deleting from either end by mistake would show
    // in the comparison.
    ClickCentre(before[1]->GetDeleteButton());
    std::vector<CGUISmartCrateRule*> after;
    for (const auto& row : Editor().GetRows())
        after.push_back(row.get());
    // This pointer's row has been destroyed. It is taken out without being dereferenced, and what
    // remains must be the same row objects in the same order.
    before.erase(before.begin() + 1);
    EXPECT_EQ(after, before);
    // The panel scrolls: the last row comes into view with the wheel.
    CGUIPanel* panel = Editor().GetRulesPanel();
    const CBigRect view = panel->ContentRect();
    for (int i = 0; i < 30; ++i)
        m_router.Wheel(view.left + 20, view.top + 20, -32);
    Tick();
    const CBigRect last = after.back()->GetRect();
    // Both edges are checked, so the last row must be wholly in view: not cut off below, with one
    // pixel of tolerance, and not scrolled past the top.
    EXPECT_LE(last.bottom, view.bottom + 1);
    EXPECT_GE(last.top, view.top);
}

TEST_F(SmartCrateEditorTest, EnterAndYSaveEscapeNAndAPressOutsideDiscard)
{
    CSmartCrate* crate = m_crates->GetOrCreateSmartCrate(u"Edited");
    crate->AddRule(MakeSmartCrateRule(kColumnGenre, Op::ContainsText, u"house"));
    struct Case {
        const char* how;
        bool saves;
    };
    const Case cases[] = {{"escape", false}, {"n", false}, {"outside", false}, {"cancel", false},
                          {"enter", true},   {"y", true},  {"save", true}};
    // Every case runs on the same crate, so each pass must find one "house" rule and match-all on,
    // and has to restore that at its end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Open(crate);
        ASSERT_TRUE(Editor().IsOpen());
        ASSERT_EQ(Editor().GetRows().size(), 1u);
        // An edit: the match-all box off and the value changed.
        ClickCentre(Editor().GetMatchAllBox());
        // Set directly, not typed, so the value box does not take the focus. With the focus there,
        // the letters and Return would go to the box and not to the editor.
        Editor().GetRows()[0]->GetValueBox()->SetText(u"soul");
        const std::string how = c.how;
        if (how == "escape")
            Key(kEscapeKey);
        else if (how == "enter")
            Key(kEnterKey);
        else if (how == "n" || how == "y")
            m_router.Char(static_cast<char16_t>(how[0]), 0, nullptr);
        else if (how == "outside")
            Click(2, 2);
        else
            ClickCentre(how == "save" ? Editor().GetSaveButton() : Editor().GetCancelButton());
        Tick();
        EXPECT_FALSE(Editor().IsOpen());
        EXPECT_EQ(m_router.GetDragElement(), nullptr);
        std::u16string value;
        // The unchecked cast holds because the crate has just a genre rule, which is a text rule.
        crate->VisitRules([&](const CSmartCrateRule& rule) {
            value = static_cast<const CSmartCrateStringRule&>(rule).GetText();
        });
        EXPECT_EQ(value, c.saves ? u"soul" : u"house");
        EXPECT_EQ(crate->IsMatchAll(), !c.saves);
        crate->SetMatchAll(true);
        // Without clearing first, the next case would open with two rows and fail its row count.
        crate->ClearRules();
        crate->AddRule(MakeSmartCrateRule(kColumnGenre, Op::ContainsText, u"house"));
    }
}

TEST_F(SmartCrateEditorTest, KeysTypedIntoAValueBoxStayThere)
{
    Open();
    CGUISmartCrateRule& row = AddRule();
    Choose(row.GetFieldMenu(), u"artist");
    // Outside a box these letters would discard or save the editor, so they show that the focused
    // box gets them first.
    Type(row, u"nYn");
    Key(kEscapeKey);
    EXPECT_TRUE(Editor().IsOpen());
    // Return ends the typing in the box; the next Return is the editor's.
    Key(kEnterKey);
    EXPECT_TRUE(Editor().IsOpen());
    EXPECT_EQ(row.ValueText(), u"nYn");
    EXPECT_FALSE(row.HasInputFocus());
    m_router.Char(u'n', 0, nullptr);
    EXPECT_FALSE(Editor().IsOpen()) << "N discards once the box has let go";
    Open();
    CGUISmartCrateRule& again = AddRule();
    Choose(again.GetFieldMenu(), u"artist");
    Type(again, u"Nina");
    // The first Return ends the typing in the box, the second saves the crate.
    Key(kEnterKey);
    Key(kEnterKey);
    EXPECT_FALSE(Editor().IsOpen());
    // The number is still 1: the first editor in this test was discarded and so used up no name.
    CCrate* made = m_crates->FindCrateByName(u"crate 1");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<CSmartCrate*>(made)->GetRuleCount(), 1u);
}

TEST_F(SmartCrateEditorTest, SavingWithNoCrateMakesTheFirstFreeNameAndAsksForOneRefresh)
{
    // An ordinary crate takes the first name, which shows that both kinds of crate share one set
    // of names and that the new one must become "crate 2".
    m_crates->GetOrCreateCrate(u"crate 1");
    CRecordingReceiver posted({kRefreshSmartCrateDelayed, kChangedCrates, kAddedSmartCrate});
    Open();
    CGUISmartCrateRule& genre = AddRule();
    Choose(genre.GetFieldMenu(), u"genre");
    Type(genre, u"House");
    CGUISmartCrateRule& bpm = AddRule();
    Choose(bpm.GetFieldMenu(), u"bpm");
    bpm.GetValueBox()->SetText(u"120");
    AddRule(); // "added" with today's date
    // Left without a value, so this row makes no rule: four rows give three rules.
    CGUISmartCrateRule& empty = AddRule();
    Choose(empty.GetFieldMenu(), u"song");
    ClickCentre(Editor().GetLiveUpdateBox());
    ClickCentre(Editor().GetSaveButton());
    // Several ticks, so that posted messages are delivered and a second refresh request would have
    // time to show up in the count.
    Ticks(3);
    EXPECT_FALSE(Editor().IsOpen());
    CCrate* made = m_crates->FindCrateByName(u"crate 2");
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->IsSmartCrate());
    auto* smart = static_cast<CSmartCrate*>(made);
    EXPECT_EQ(posted.Count(kRefreshSmartCrateDelayed), 1u);
    EXPECT_EQ(posted.Last(kRefreshSmartCrateDelayed)->data, smart);
    // Just a lower bound, while the refresh and the added message must each arrive exactly once.
    EXPECT_GE(posted.Count(kChangedCrates), 1u);
    EXPECT_EQ(posted.Count(kAddedSmartCrate), 1u);
    EXPECT_TRUE(smart->IsMatchAll());
    EXPECT_FALSE(smart->IsLiveUpdate());
    std::vector<std::string> rules;
    smart->VisitRules([&](const CSmartCrateRule& rule) {
        // Column and operator go into one string per rule, so a single comparison covers both,
        // along with the order, which is that of the rows.
        rules.push_back(std::to_string(rule.GetColumn()) + ":" + WideToUtf8(GetSmartCrateOperatorName(rule.GetOperator())));
    });
    EXPECT_EQ(rules, (std::vector<std::string>{"9:cond_con_str", "15:cond_greq_uint", "25:cond_bef_time"}));
}

TEST_F(SmartCrateEditorTest, HostileValuesAreSavedOrRefusedWithoutHarm)
{
    CSmartCrate* crate = m_crates->GetOrCreateSmartCrate(u"Hostile");
    Open(crate);
    CGUISmartCrateRule& longText = AddRule();
    Choose(longText.GetFieldMenu(), u"comment");
    // With the two characters typed next, the text reaches exactly 10000, the length checked at
    // the end.
    longText.GetValueBox()->SetText(std::u16string(9998, u'x'));
    Type(longText, u"yz"); // the click puts the caret at the point, inside the text

    CGUISmartCrateRule& control = AddRule();
    Choose(control.GetFieldMenu(), u"label");
    Type(control, u"a\x01\x1b\tb");
    CGUISmartCrateRule& surrogate = AddRule();
    Choose(surrogate.GetFieldMenu(), u"artist");
    Type(surrogate, std::u16string(u"x") + char16_t(0xD800) + u"y" + char16_t(0xDFFF));
    CGUISmartCrateRule& huge = AddRule();
    Choose(huge.GetFieldMenu(), u"bpm");
    // Twenty nines are more than a 64-bit integer can hold. Cutting the text to four digits before
    // converting it gives 9999.
    huge.GetValueBox()->SetText(u"99999999999999999999");
    Key(kEnterKey); // in the box: cleaned to four digits
    ClickCentre(Editor().GetSaveButton());
    Tick();
    std::vector<std::u16string> texts;
    std::vector<uint32_t> numbers;
    crate->VisitRules([&](const CSmartCrateRule& rule) {
        // The crate mixes text and number rules, so the casts are checked ones and each rule lands
        // in the list of its kind.
        if (const auto* text = dynamic_cast<const CSmartCrateStringRule*>(&rule))
            texts.push_back(text->GetText());
        if (const auto* number = dynamic_cast<const CSmartCrateUInt32Rule*>(&rule))
            numbers.push_back(number->GetValue());
    });
    // Guards the indexing of the three texts at the end of the test.
    ASSERT_EQ(texts.size(), 3u);
    // The crate's file takes them and reads back whole, in our reader and
    // in libinspect.
    testsupport::TempDir dir;
    const std::string file = (dir.Path() / "Hostile.scrate").string();
    {
        // The scope ends the writing journal before another one opens the same file.
        CSmartCrateJournal journal(1, u"/", crate);
        journal.SetPath(Utf8ToWide(file));
        ASSERT_TRUE(journal.RewriteFile(false));
    }
    CSmartCrate read(u"Hostile");
    {
        CSmartCrateJournal journal(1, u"/", &read);
        journal.SetPath(Utf8ToWide(file));
        ASSERT_TRUE(journal.Load());
        EXPECT_EQ(journal.GetDroppedRuleCount(), 0u);
    }
    std::vector<std::u16string> readTexts;
    read.VisitRules([&](const CSmartCrateRule& rule) {
        if (const auto* text = dynamic_cast<const CSmartCrateStringRule*>(&rule))
            readTexts.push_back(text->GetText());
    });
    // Compares with what the crate held after saving, so the file must bring back the long text
    // and the lone surrogates unit for unit.
    EXPECT_EQ(readTexts, texts);
    EXPECT_EQ(read.GetRuleCount(), 4u);
    // Runs the tool as a separate process, so the file is judged by more than the code that wrote
    // it. Failure messages show just the first 300 characters, since the long text could fill the
    // log.
    const auto inspected = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "smartcrate", file, "--root", "/"});
    EXPECT_EQ(inspected.status, 0) << inspected.output.substr(0, 300);
    EXPECT_NE(inspected.output.find("cond_greq_uint"), std::string::npos) << inspected.output.substr(0, 300);
    EXPECT_EQ(texts[0].size(), 10000u);
    EXPECT_EQ(texts[0].find_first_not_of(u"xyz"), std::u16string::npos);
    EXPECT_EQ(texts[1], u"ab") << "control characters are not typed";
    EXPECT_EQ(texts[2].size(), 4u);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{9999u}));
}

} // namespace
