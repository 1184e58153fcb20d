// The history view on the window-less toolkit: its rows (the triangle zone,
// the unplayed colour, hidden unplayed entries, the room kept for "click to
// end"), the view (mark buttons told only on a change, where a hand-made
// entry goes, Delete, Ctrl+O and Ctrl+R through a fake xdg-open, the order
// kept on a header sort), the export control (its menu, the service item
// and the format re-read when the service is disabled) and the warning
// before a submission with the history manager that owns it.
#include "gui/library/history/GUIReviewPanel.h"
#include "gui/library/history/GUISongReviewExporter.h"
#include "gui/library/history/GUISongReviewManager.h"
#include "gui/library/history/GUISongReviewRows.h"
#include "gui/library/history/GUISubmitSpinsPopup.h"

#include "core/ControllerInput.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/SongReview.h"
#include "library/SongReviewExporter.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "platform/KeyCodes.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCtrl = platform::kModifierCtrl;

// The format menu is made here (the fixture's trees have no menus).
CGUIPopupMenu* g_formatMenu = nullptr;

// The finder is installed as a plain function pointer and cannot carry the fixture, so the menu is
// reached through the global. Every other name, and the menu's own name while the global is null,
// goes to FindBuiltElement.
CGUIElement* FindBuilt(const std::u16string& name)
{
    if (g_formatMenu && name == u"Export Format Menu")
        return g_formatMenu;
    return FindBuiltElement(name);
}

// Answers the delete-mode question with the flag it is given.
class CDeleteModeAnswer : public CMessageReceiver {
public:
    // The question has an answer only while such an object lives. The Delete test uses this to
    // compare an unanswered question with an allowed one.
    explicit CDeleteModeAnswer(uint8_t allowed) : m_allowed(allowed) { RegisterMessageReceiver(kQueryDeleteMode, this); }
    ~CDeleteModeAnswer() override { UnregisterMessageReceiver(kQueryDeleteMode, this); }
    // data must point to the asker's one-byte flag, which is overwritten in place.
    bool OnMessage(int32_t, void* data, void*) override
    {
        *static_cast<uint8_t*>(data) = m_allowed;
        return true;
    }

private:
    uint8_t m_allowed;
};

// Owns the history, the view and the format menu, and fakes the time. The view is not made in
// SetUp: a test first sets what the history shows, then calls MakeView, fills sessions with
// Session and reads the rows back as text with Shown.
class HistoryViewTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Zone and locale are fixed before the history exists, so that period names and formatted
        // times do not depend on the machine running the test.
        m_env.Set("TZ", "UTC");
        m_env.Set("LC_ALL", "C");
        // Moves the library into the temporary folder. The export test later reads its files from
        // "Library/History Export" below it.
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "Library").string());
        // The lambda reads m_now at each call, so moving m_now forward moves the history's clock
        // as well. It captures this, so TearDown has to take it away again.
        SetSongReviewClockForTesting([this] { return m_now; });
        m_history = std::make_unique<CSongReviewManager>();
        SetSongReviewHost(m_history.get());
        // The buttons that the view and its export control work with. Button() finds them by these
        // ids, so the ids must match the ones used in the tests.
        Load(R"(<CGUIHorizontalFlowContainer>
                  <CGUITextButton id="Mark Played Button" button_text="PLAYED"/>
                  <CGUITextButton id="Mark Unplayed Button" button_text="UNPLAYED"/>
                  <CGUITextButton id="Show Unplayed Tracks" button_text="SHOW"/>
                  <CGUITextButton id="Export Review" button_text="EXPORT"/>
                </CGUIHorizontalFlowContainer>)");
        m_menu = std::make_unique<CGUIPopupMenu>();
        m_menu->SetId(u"Export Format Menu");
        g_formatMenu = m_menu.get();
        // Installed last, when the global already points to the menu that the finder hands out.
        SetLayoutElementFinder(&FindBuilt);
    }
    // Each user goes before what it uses: the view refers to the history and is destroyed first,
    // the finder is removed before the menu it returns, and the host pointer is cleared before the
    // history is freed.
    void TearDown() override
    {
        m_view.reset();
        SetLayoutElementFinder(nullptr);
        g_formatMenu = nullptr;
        m_menu.reset();
        SetSongReviewHost(nullptr);
        m_history.reset();
        SetSongReviewClockForTesting(nullptr);
        GUIToolkitFixture::TearDown();
    }

    // The view refers to *m_history and does not own it, so a test that replaces the history must
    // not have a view made from the old one.
    CGUISongReviewManager& MakeView()
    {
        m_view = std::make_unique<CGUISongReviewManager>(*m_history);
        // CBigRect takes top, bottom, left, right, so this is 600 wide and 400 high and agrees
        // with SetSize, which takes the width first.
        m_view->SetViewRect(CBigRect(0, 400, 0, 600));
        m_view->SetSize(600, 400);
        // The fixture keeps the ownership, so the reference is good until m_view is replaced or
        // reset.
        return *m_view;
    }
    // A session with one entry per (title, played mark: -1 none).
    CSongReviewSession* Session(const std::u16string& name, const std::vector<std::pair<std::u16string, int>>& tracks)
    {
        // Ten minutes pass before each session, so no two share a start time and a later call
        // makes a newer session.
        m_now += 600;
        CSongReviewSession* session = m_history->CreateSession();
        session->SetText(kColumnSessionName, name.c_str(), false);
        session->SetValue(kColumnSessionStartTime, &m_now, false);
        session->SetLoaded(true); // made here, not read from a file
        for (const auto& [title, played] : tracks) {
            auto* entry = new CSongReviewEntry();
            // Ids come from the history's own counter, so entries stay distinct across all
            // sessions of a test.
            const int32_t id = static_cast<int32_t>(m_history->TakeNextId());
            entry->SetValue(kColumnUniqueId, &id, false);
            entry->SetText(kColumnTitle, title.c_str(), false);
            // The path is the title below the music folder, for example music/One.mp3. No such
            // file is created; the tests compare only the path.
            const std::u16string path = Utf8ToWide((m_dir.Path() / "music").string()) + u"/" + title + u".mp3";
            entry->SetText(kColumnPath, path.c_str(), false);
            // With -1 the column is left unset, which is not the same as a stored 0. The tests
            // expect both to count as unplayed.
            if (played >= 0) {
                const uint8_t mark = static_cast<uint8_t>(played);
                entry->SetValue(kColumnPlayedMark, &mark, false);
            }
            session->AddEntry(entry); // the session holds the one reference
        }
        Settle();
        return session;
    }
    // Three rounds let work that one tick leaves behind be picked up by the next before a test
    // reads the rows. The panel tests have no m_view and get the ticks alone.
    void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            Tick();
            if (m_view)
                m_view->Refresh();
        }
    }
    // The titles (entries), names (sessions) and period names of the
    // visible rows, in order.
    std::vector<std::u16string> Shown() const
    {
        std::vector<std::u16string> texts;
        for (CGUIEntryData* row : m_view->VisibleRows()) {
            // Each kind of row has its name in a different column, so the kind decides which text
            // stands for the row.
            const ColumnId column = row->GetRowKind() == CGUISongReviewEntry::kKind   ? kColumnTitle
                                    : row->GetRowKind() == CGUISongReviewSession::kKind ? kColumnSessionName
                                                                                         : kColumnPeriodName;
            // A row without an entry or text still gives a "?", so the result has one string per
            // visible row. RowShowing and IndexOf rely on this to use a text's position as a row
            // index.
            const char16_t* text = row->GetEntry() ? row->GetEntry()->GetText(column) : nullptr;
            texts.push_back(text ? text : u"?");
        }
        return texts;
    }
    // Returns the first match, or null when the text is not shown. The row belongs to the view, so
    // look it up again after the rows may have been rebuilt.
    CGUIEntryData* RowShowing(const std::u16string& text) const
    {
        const std::vector<std::u16string> texts = Shown();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text)
                return m_view->VisibleRows()[i];
        return nullptr;
    }
    // Like RowShowing, takes the first row when two show the same text. -1 means the text is not
    // visible.
    int32_t IndexOf(const std::u16string& text) const
    {
        const std::vector<std::u16string> texts = Shown();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text)
                return static_cast<int32_t>(i);
        return -1;
    }
    // The left edge of a column in the view's rows.
    int32_t ColumnLeft(ColumnId id) const
    {
        // Adds up the widths of the columns before the wanted one. With widths 100, 250 and 100,
        // the third column starts at 350. A column the history does not have gives -1.
        int32_t x = 0;
        for (const auto& column : m_history->GetColumns()) {
            if (column->id == id)
                return x;
            x += column->width;
        }
        return -1;
    }
    CGUIButton* Button(const char16_t* id) { return Find<CGUIButton>(id); }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    // Seconds, and a multiple of 86400, so midnight in UTC. Sessions made 600 seconds apart
    // therefore share one day and one "today" period; only the 144th would reach the next
    // midnight.
    int64_t m_now = 1773187200;
    std::unique_ptr<CSongReviewManager> m_history;
    std::unique_ptr<CGUISongReviewManager> m_view;
    std::unique_ptr<CGUIPopupMenu> m_menu;
};

// ---- rows ----

TEST_F(HistoryViewTest, APressWithinSixteenPixelsOfASessionNameTogglesItAndOneFurtherInSelectsIt)
{
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    CSongReviewSession* session = Session(u"Friday", {{u"One", 1}, {u"Two", 1}});
    ASSERT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday", u"One", u"Two"}))
        << "the newest period is expanded, so is a new session";
    const int32_t index = IndexOf(u"Friday");
    CBigRect cell;
    ASSERT_TRUE(view.GetCellRect(index, cell));
    // The triangle zone is measured from the session name column, not from the left edge of the
    // row, so the widths of the columns before it are added.
    const int32_t nameLeft = cell.left + ColumnLeft(kColumnSessionName);
    const int32_t y = (cell.top + cell.bottom) / 2;

    // The pair of points pins the edge of the zone: 17 pixels in is outside and selects, 16 is
    // still inside and toggles.
    const SGUIPoint beyond{nameLeft + 17, y};
    view.ClearSelection();
    view.MouseDown(&beyond, 0);
    view.MouseUp(&beyond, 0);
    Settle();
    EXPECT_FALSE(session->IsCollapsed());
    // The selection was cleared before the press, so this one row can only come from the press
    // itself.
    ASSERT_EQ(view.Selection().size(), 1u);
    EXPECT_EQ(view.Selection()[0]->GetEntry(), session);

    const SGUIPoint inside{nameLeft + 16, y};
    view.MouseDown(&inside, 0);
    view.MouseUp(&inside, 0);
    Settle();
    EXPECT_TRUE(session->IsCollapsed());
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday"}));
    // The same point works again because the session's row keeps its place; collapsing removes
    // only the rows below it.
    view.MouseDown(&inside, 0);
    view.MouseUp(&inside, 0);
    Settle();
    EXPECT_FALSE(session->IsCollapsed());
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday", u"One", u"Two"}));
}

TEST_F(HistoryViewTest, AnUnplayedEntryIsAThirdDarkerAndWhiteBecomes170)
{
    // Each channel is scaled by two thirds on its own: 0xFF is 255, and 255 * 2 / 3 = 170 = 0xAA.
    // Likewise 3, 6 and 9 become 2, 4 and 6.
    EXPECT_EQ(UnplayedHistoryColour(0xFFFFFF), 0xAAAAAAu);
    EXPECT_EQ(UnplayedHistoryColour(0x030609), 0x020406u);
    EXPECT_EQ(UnplayedHistoryColour(0x000000), 0x000000u);
    m_history->SetOnlyPlayed(false);
    MakeView();
    Session(u"Friday", {{u"Played", 1}, {u"Unplayed", 0}, {u"Unmarked", -1}});
    // The played row gives the reference colour, so the test does not depend on which colour the
    // rows normally have.
    const uint32_t plain = RowShowing(u"Played")->GetTextColour(false);
    EXPECT_EQ(RowShowing(u"Unplayed")->GetTextColour(false), UnplayedHistoryColour(plain));
    // An entry that never had a mark is drawn like one marked 0.
    EXPECT_EQ(RowShowing(u"Unmarked")->GetTextColour(false), UnplayedHistoryColour(plain));
}

TEST_F(HistoryViewTest, WithUnplayedHiddenACollapsedThenExpandedSessionShowsOnlyItsPlayedEntries)
{
    m_history->SetOnlyPlayed(true);
    MakeView();
    // B is marked 0 and D has no mark; both have to stay out of the rows.
    CSongReviewSession* session = Session(u"Friday", {{u"A", 1}, {u"B", 0}, {u"C", 1}, {u"D", -1}});
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday", u"A", u"C"}));
    session->ToggleCollapsed();
    Settle();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday"}));
    // Expanding brings the entry rows back, and the filter has to apply to them again. Without it
    // B and D would turn up here.
    session->ToggleCollapsed();
    Settle();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday", u"A", u"C"}));
    EXPECT_EQ(session->GetEntryCount(), 4u) << "hidden entries stay in their session";
}

TEST_F(HistoryViewTest, ARunningSessionKeepsRoomForClickToEndAndTheNameColumnForItsTriangle)
{
    m_history->SetOnlyPlayed(false);
    MakeView();
    // Session sets no end time, and that is what makes this one count as running. It needs no
    // entries, as only its own row is measured.
    CSongReviewSession* running = Session(u"Friday", {});
    CGUIEntryData* row = RowShowing(u"Friday");
    ASSERT_NE(row, nullptr);
    // GetTextWidth measures in the selected font, so the font of the library rows has to be chosen
    // before the widths are compared.
    SelectFontByIndex(kLibraryTextFont);
    EXPECT_EQ(row->GetCellContentWidth(kColumnEndPlayTime), GetTextWidth(u"click to end"));
    // The 16 pixels are the triangle's room, added to the width of the name.
    EXPECT_EQ(row->GetCellContentWidth(kColumnSessionName), 16 + running->GetTextWidth(kColumnSessionName));
    const int64_t end = m_now + 3600;
    running->SetValue(kColumnSessionEndTime, &end, false);
    // The cell is asked for by the entries' end column, but a session's row measures its own end
    // time there. Once that is set, the room for the caption is no longer kept.
    EXPECT_EQ(row->GetCellContentWidth(kColumnEndPlayTime), running->GetTextWidth(kColumnSessionEndTime));
}

// ---- the view ----

TEST_F(HistoryViewTest, MarkButtonsAreToldOnlyWhenTheSelectionsMixOfPlayedAndUnplayedChanges)
{
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    Session(u"Friday", {{u"P1", 1}, {u"P2", 1}, {u"U1", 0}});
    const std::vector<int32_t> ids = {kShowMarkPlayedButton, kShowMarkUnplayedButton, kShowMarkButtons};
    struct Step {
        std::vector<std::u16string> select;
        int32_t expected; // 0: nothing sent
        intptr_t data;
    };
    // The steps run in order on one view, and each result depends on the step before. Selecting P2
    // sends nothing only because P1 already set the buttons for a played-only selection.
    const std::vector<Step> steps = {
        {{u"P1"}, kShowMarkUnplayedButton, 1}, // only played: "mark unplayed"
        {{u"P2"}, 0, 0},                       // another set of only played: nothing
        {{u"U1"}, kShowMarkPlayedButton, 1},
        {{u"P1", u"U1"}, kShowMarkButtons, 1},
        {{u"P2", u"U1"}, 0, 0},
        {{u"Friday"}, kShowMarkButtons, 0}, // no entry
        {{u"today"}, 0, 0},
    };
    for (const Step& step : steps) {
        // A new recorder for each step, so its records hold just the messages of that step.
        CRecordingReceiver recorder(ids);
        // Clearing must not send anything by itself: a message for the short moment without a
        // selection would make two records where one is expected.
        view.ClearSelection();
        for (const std::u16string& text : step.select)
            view.SelectRow(RowShowing(text));
        view.Refresh();
        if (step.expected == 0) {
            EXPECT_TRUE(recorder.records.empty()) << WideToUtf8(step.select[0]);
        } else {
            ASSERT_EQ(recorder.records.size(), 1u) << WideToUtf8(step.select[0]);
            EXPECT_EQ(recorder.records[0].id, step.expected);
            // The data is a flag carried in the pointer: 1 shows the buttons, 0 hides them.
            EXPECT_EQ(reinterpret_cast<intptr_t>(recorder.records[0].data), step.data);
        }
    }
}

TEST_F(HistoryViewTest, AnInsertedEntryGoesAfterTheSelectedOneElseFirstInTheNearestSessionAbove)
{
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    CSongReviewSession* older = Session(u"Thursday", {{u"T1", 1}});
    CSongReviewSession* newer = Session(u"Friday", {{u"F1", 1}, {u"F2", 1}});
    ASSERT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Thursday", u"T1", u"Friday", u"F1", u"F2"}));
    // The placeholder goes into both title and artist: Shown reads the title, and the check below
    // reads the artist.
    const std::u16string made = u"double click to edit";

    // F1 is the first entry of Friday, so the new one becomes entries[1] and F2 moves down.
    view.SelectIndex(IndexOf(u"F1"));
    view.InsertEntry();
    Settle();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Thursday", u"T1", u"Friday", u"F1", made, u"F2"}));
    ASSERT_EQ(newer->GetEntryCount(), 3u);
    // The copy carries a reference to each entry, which is why every one is released after the
    // checks.
    std::vector<CSongReviewEntry*> entries = newer->CopyEntries();
    EXPECT_EQ(entries[1]->GetText(kColumnArtist), made);
    EXPECT_TRUE(IsHistoryEntryPlayed(entries[1]));
    for (CSongReviewEntry* entry : entries)
        entry->Release();

    // The session row itself selected: the new entry leads its session.
    view.SelectIndex(IndexOf(u"Thursday"));
    view.InsertEntry();
    Settle();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Thursday", made, u"T1", u"Friday", u"F1", made,
                                                    u"F2"}));
    EXPECT_EQ(older->GetEntryCount(), 2u);

    // Above every session there is none: nothing is inserted.
    view.SelectIndex(IndexOf(u"today"));
    view.InsertEntry();
    Settle();
    // Two entries in Thursday and three in Friday, the same as before the call.
    EXPECT_EQ(older->GetEntryCount() + newer->GetEntryCount(), 5u);
}

TEST_F(HistoryViewTest, DeleteWithoutCtrlAsksForCtrlDeleteAndWithCtrlRemovesTheEntry)
{
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    CSongReviewSession* session = Session(u"Friday", {{u"A", 1}, {u"B", 1}});
    // Lives through the whole test, so its count covers both the unanswered and the allowed part.
    CRecordingReceiver recorder({kShowCtrlDeleteMessage});
    view.SelectIndex(IndexOf(u"A"));
    {
        // Nobody answers the delete-mode question: nothing follows it.
        view.KeyDown(83, 0, nullptr);
        // Even with Ctrl held, nothing is removed while the delete-mode question has no answer.
        view.KeyDown(83, kCtrl, nullptr);
        EXPECT_EQ(recorder.Count(kShowCtrlDeleteMessage), 0u);
        EXPECT_EQ(session->GetEntryCount(), 2u);
    }
    // From here to the end of the test the question is answered with yes.
    CDeleteModeAnswer allowed(1);
    view.SelectIndex(IndexOf(u"A"));
    view.KeyDown(83, 0, nullptr);
    // Without Ctrl the key only asks for the hint; the entry count below stays at two.
    EXPECT_EQ(recorder.Count(kShowCtrlDeleteMessage), 1u);
    EXPECT_EQ(session->GetEntryCount(), 2u);
    view.SelectIndex(IndexOf(u"A"));
    // The key is 14 here, not 83 as above: with Ctrl held it removes the selected entry too.
    view.KeyDown(14, kCtrl, nullptr);
    Settle();
    EXPECT_EQ(session->GetEntryCount(), 1u);
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday", u"B"}));
}

// Ctrl+O opens the entry's file and Ctrl+R its folder through xdg-open
// (a fake on PATH logs its arguments); an unplayed entry is not opened.
TEST_F(HistoryViewTest, CtrlOOnAnUnplayedEntryOpensNothingAndCtrlRRevealsIt)
{
    const fs::path bin = m_dir.Path() / "bin";
    fs::create_directories(bin);
    const fs::path log = m_dir.Path() / "args.log";
    {
        std::ofstream script(bin / "xdg-open");
        // Writes each argument on a line of its own and appends, so the log keeps every call in
        // order.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
    }
    // The script has to be executable to be started as a program.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The fake's folder goes in front, so it is found before a real xdg-open, while the rest of
    // PATH stays usable.
    m_env.Set("PATH", bin.string() + ":" + std::getenv("PATH"));
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    Session(u"Friday", {{u"Heard", 1}, {u"Skipped", 0}});
    const std::string music = (m_dir.Path() / "music").string();
    // Reads the whole log anew at each call. Before the first call of the script there is no file,
    // and the result is an empty string.
    const auto logged = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The script runs in a process of its own, so the log is polled: up to 500 times with 10 ms
    // between, about five seconds. The whole text must match, so an extra line fails the test as
    // well.
    const auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 500 && logged() != text; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return logged() == text;
    };
    view.SelectIndex(IndexOf(u"Skipped"));
    // The key counts as handled although the entry is unplayed and nothing is opened.
    EXPECT_TRUE(view.KeyDown(266, kCtrl, nullptr));
    EXPECT_TRUE(view.KeyDown(262, kCtrl, nullptr));
    // The log holds only the folder. A path for Skipped.mp3 from the key press before would break
    // the match.
    EXPECT_TRUE(waitFor(music + "\n")) << logged();
    view.SelectIndex(IndexOf(u"Heard"));
    EXPECT_TRUE(view.KeyDown(266, kCtrl, nullptr));
    // Compares the full log again, so a late call for the skipped entry would also show up here.
    EXPECT_TRUE(waitFor(music + "\n" + music + "/Heard.mp3\n")) << logged();
}

TEST_F(HistoryViewTest, SortingByAHeaderLeavesTheHistoryOrder)
{
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    // The titles are in no alphabetical order, so a sort by title would visibly change the rows.
    Session(u"Friday", {{u"Zulu", 1}, {u"Alpha", 1}, {u"Mike", 1}});
    const std::vector<std::u16string> before = Shown();
    m_history->SetSortColumn(kColumnTitle);
    view.RequestSort();
    Settle();
    EXPECT_EQ(Shown(), before);
}

TEST_F(HistoryViewTest, MarkingUnplayedHidesTheEntryFromTheListButKeepsItInItsSession)
{
    m_history->SetOnlyPlayed(true);
    CGUISongReviewManager& view = MakeView();
    CSongReviewSession* session = Session(u"Friday", {{u"A", 1}, {u"B", 1}});
    Button(u"Mark Unplayed Button")->SetOn(true);
    view.SelectIndex(IndexOf(u"A"));
    // The message carries no entry. What gets marked is the view's selection, which is why A is
    // selected first.
    EXPECT_TRUE(SendInternalMessage(kMarkUnplayed, nullptr, nullptr));
    Settle();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday", u"B"}));
    EXPECT_EQ(session->GetEntryCount(), 2u);
    // Shown again once unplayed entries are shown.
    Button(u"Show Unplayed Tracks")->SetOn(true);
    EXPECT_TRUE(SendInternalMessage(kShowUnplayedTracksButton, nullptr, nullptr));
    Settle();
    // A comes back in its old place before B, because only its mark changed and not its position
    // in the session.
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"today", u"Friday", u"A", u"B"}));
}

TEST_F(HistoryViewTest, ThePanelsButtonsSendTheirMessagesAndTheMarkButtonsFollowTheSelection)
{
    m_history->SetOnlyPlayed(false);
    CGUIReviewPanel panel(*m_history);
    panel.SetBounds(0, 0, 600, 200);
    CGUIButton* start = nullptr;
    CGUIButton* markPlayed = nullptr;
    // The parts are taken from the panel itself, since the fixture's layout also has a button with
    // the id "Mark Played Button".
    for (CGUIElement* part : panel.GetNamedParts()) {
        if (part->GetId() == u"Start Review Session Button")
            start = dynamic_cast<CGUIButton*>(part);
        if (part->GetId() == u"Mark Played Button")
            markPlayed = dynamic_cast<CGUIButton*>(part);
    }
    ASSERT_NE(start, nullptr);
    ASSERT_NE(markPlayed, nullptr);
    CRecordingReceiver recorder({kStartReviewSessionButton});
    const CBigRect r = start->GetRect();
    const SGUIPoint centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // An empty rectangle would leave no real centre to press, so the width is checked first.
    EXPECT_GT(r.right - r.left, 0);
    panel.MouseDown(&centre, 0);
    panel.MouseUp(&centre, 0);
    EXPECT_EQ(recorder.Count(kStartReviewSessionButton), 1u);
    // Ticks run before the live session is looked for, so that the button's message has been acted
    // on.
    Settle();
    EXPECT_NE(m_history->GetLiveSession(), nullptr);
    EXPECT_FALSE(markPlayed->IsVisible());
    // Data other than null shows the button; kShowMarkButtons with null data hides it again.
    SendInternalMessage(kShowMarkPlayedButton, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(markPlayed->IsVisible());
    SendInternalMessage(kShowMarkButtons, nullptr, nullptr);
    EXPECT_FALSE(markPlayed->IsVisible());
}

// The row holds the submitter's two progress bars, hidden and taking no
// room until a submission shows one.
TEST_F(HistoryViewTest, TheRowHoldsTheSubmissionsTwoProgressBarsHidden)
{
    CGUIReviewPanel panel(*m_history);
    panel.SetBounds(0, 0, 600, 200);
    for (const char16_t* id : {u"Spins Progress Bar", u"Live Spins Progress Bar"}) {
        CGUIProgressBarWithText* bar = nullptr;
        for (CGUIElement* part : panel.GetNamedParts())
            if (part->GetId() == id)
                bar = dynamic_cast<CGUIProgressBarWithText*>(part);
        // Fails both when the part is missing and when it has another type, because the cast then
        // gives null.
        ASSERT_NE(bar, nullptr);
        EXPECT_FALSE(bar->IsVisible());
        // Checked apart from visibility: a hidden element could still keep its place in the row.
        EXPECT_FALSE(bar->TakesUpSpace());
    }
}

// A press on a selected entry and the first move drag the selected
// entries' files out as library items (sessions carry no file).
// A selected session drags out as the songs of its entries (kind 5, the
// one drag started); entry rows alone drag out as their files (kind 0).
TEST_F(HistoryViewTest, DraggingOutCarriesTheSessionsSongsOrTheSelectedEntriesFiles)
{
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    Session(u"Friday", {{u"One", 1}, {u"Two", 1}});
    CCapturedDrags drags;
    // A reference to the captured list, not a copy, so drags started later show up in it.
    const std::vector<CGUIDragonDrop*>& started = drags.Payloads();
    const std::u16string music = Utf8ToWide((m_dir.Path() / "music").string());
    const std::vector<std::u16string> both{music + u"/One.mp3", music + u"/Two.mp3"};
    // Presses on the row of the given title and moves. The row has to be selected beforehand,
    // because the drag takes the whole selection and not just the pressed row.
    auto dragFrom = [&](const char16_t* title) {
        CBigRect cell;
        ASSERT_TRUE(view.GetCellRect(IndexOf(title), cell));
        const SGUIPoint press{cell.left + 40, (cell.top + cell.bottom) / 2};
        view.MouseDown(&press, 0);
        // One pixel of movement is enough to start the drag.
        const SGUIPoint moved{press.x, press.y + 1};
        view.MouseMove(&moved);
        view.MouseUp(&moved, 0);
    };

    view.ClearSelection();
    view.SelectRow(RowShowing(u"Friday"));
    view.SelectRow(RowShowing(u"One"));
    view.SelectRow(RowShowing(u"Two"));
    // The press is on an entry, yet the selected session decides what kind of drag it is.
    dragFrom(u"Two");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->GetKind(), CGUIDragonDrop::kSongRecords);
    std::vector<std::u16string> songs;
    started[0]->VisitSongs([&](CSongInfo* song) {
        // A missing song is noted as "-", so it shows up as a difference in the comparison instead
        // of being read through a null pointer.
        songs.push_back(song ? song->GetPath() : u"-");
        return true;
    });
    // Each song comes once and in session order, although both entries are selected along with
    // their session.
    EXPECT_EQ(songs, both);

    view.ClearSelection();
    view.SelectRow(RowShowing(u"One"));
    view.SelectRow(RowShowing(u"Two"));
    dragFrom(u"Two");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1]->GetKind(), CGUIDragonDrop::kLibraryItems);
    std::vector<std::u16string> paths;
    started[1]->VisitItems([&](const CFinderItem& item) {
        paths.push_back(item.path);
        return true;
    });
    EXPECT_EQ(paths, both);
}

// Takes the place of the controller input and keeps the keys it is sent, so a test can tell a
// forwarded key from an action in the view.
class CKeyRecorder : public CFakeControllerInput {
public:
    bool OnKeyDown(uint32_t key, uint16_t, bool) override
    {
        keys.push_back(key);
        return true;
    }
    std::vector<uint32_t> keys;
};

TEST_F(HistoryViewTest, TheControllersExpandTogglesTheSelectedSessionAndIsTabWithoutFocus)
{
    m_history->SetOnlyPlayed(false);
    CGUISongReviewManager& view = MakeView();
    CSongReviewSession* session = Session(u"Friday", {{u"One", 1}});
    CKeyRecorder keys;
    SetControllerInput(&keys);
    CGUIButton* control = Button(u"Show Unplayed Tracks");
    control->SetOn(true);
    view.ClearSelection();
    view.SelectRow(RowShowing(u"Friday"));
    // The view has no focus yet, so the message becomes key 15 and the session stays as it is.
    SendInternalMessage(kMidi_Tab_SessionExpand, nullptr, control);
    EXPECT_EQ(keys.keys, (std::vector<uint32_t>{15}));
    EXPECT_FALSE(session->IsCollapsed());
    view.SetFocused(true);
    SendInternalMessage(kMidi_Tab_SessionExpand, nullptr, control);
    Settle();
    EXPECT_TRUE(session->IsCollapsed());
    // Still one key: with focus the message toggles the session and is not passed on as well.
    EXPECT_EQ(keys.keys.size(), 1u);
    // keys is a local object, so the global pointer to it is cleared before it goes out of scope.
    SetControllerInput(nullptr);
}

// ---- the export control ----

TEST_F(HistoryViewTest, TheFormatMenuOffersTextCsvM3uAndTheServiceOnlyWhileItIsEnabled)
{
    CGUISongReviewManager& view = MakeView();
    CGUISongReviewExporter& control = *view.GetExporter();
    // Fills the fixture's menu, which the control can find by its name through FindBuilt.
    ASSERT_TRUE(control.BuildFormatMenu());
    CGUIPopupMenu* menu = m_menu.get();
    std::vector<std::u16string> items;
    std::u16string text;
    bool checked = false;
    // GetItem returns false past the last item, which ends the loop. A star is added to the
    // checked item, so one comparison covers both order and choice.
    for (int32_t i = 0; menu->GetItem(i, text, checked); ++i)
        items.push_back(text + (checked ? u"*" : u""));
    EXPECT_EQ(items, (std::vector<std::u16string>{u"text*", u"csv", u"m3u"}));
    EXPECT_EQ(menu->GetSettingName(), u"review_export_format");
    EXPECT_TRUE(menu->IsOneOnly());
    EXPECT_EQ(control.GetFormat(), CSongReviewExporter::kText);

    CRecordingReceiver submissions({kSubmitVoDoriz});
    // Enabling the service adds its item and checks it in the same step.
    SendInternalMessage(kEnablePlaylists, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(menu->IsItemChecked(u"Tarvex Playlists"));
    // Closing the menu is the moment when the control reads the format from it. The data says
    // which menu was closed.
    SendInternalMessage(kCloseMenu, menu, nullptr);
    EXPECT_EQ(control.GetFormat(), CSongReviewExporter::kPlaylistService);
    // With the service as format, Export sends the submission message instead of writing files.
    SendInternalMessage(kExportReviewButton, nullptr, nullptr);
    EXPECT_EQ(submissions.Count(kSubmitVoDoriz), 1u);

    // Disabling the service takes it out of the format at once: Export now
    // exports files and submits nothing.
    SendInternalMessage(kEnablePlaylists, nullptr, nullptr);
    EXPECT_FALSE(menu->IsItemChecked(u"Tarvex Playlists"));
    // No menu was closed in between: the control gave up the service format on the disabling
    // message alone.
    EXPECT_NE(control.GetFormat(), CSongReviewExporter::kPlaylistService);
    SendInternalMessage(kExportReviewButton, nullptr, nullptr);
    // The count is still one, so the second Export did not submit again.
    EXPECT_EQ(submissions.Count(kSubmitVoDoriz), 1u);
}

TEST_F(HistoryViewTest, AServiceOfferedBeforeTheMenuIsFilledStaysTheChoiceBesideTheFileFormats)
{
    CGUISongReviewManager& view = MakeView();
    SendInternalMessage(kEnablePlaylists, reinterpret_cast<void*>(1), nullptr);
    ASSERT_TRUE(view.GetExporter()->BuildFormatMenu());
    std::vector<std::u16string> items;
    std::u16string text;
    bool checked = false;
    for (int32_t i = 0; m_menu->GetItem(i, text, checked); ++i)
        items.push_back(text + (checked ? u"*" : u""));
    // The service's item was there first, so it leads the list and keeps the check mark. The text
    // format is checked by default only when nothing was chosen before.
    EXPECT_EQ(items, (std::vector<std::u16string>{u"Tarvex Playlists*", u"text", u"csv", u"m3u"}));
    EXPECT_EQ(view.GetExporter()->GetFormat(), CSongReviewExporter::kPlaylistService);
}

TEST_F(HistoryViewTest, WhileASubmissionRunsTheExportButtonIsDisabledForTheServiceOnly)
{
    CGUISongReviewManager& view = MakeView();
    CGUISongReviewExporter& control = *view.GetExporter();
    ASSERT_TRUE(control.BuildFormatMenu());
    CGUIPopupMenu* menu = m_menu.get();
    CGUIButton* exportButton = Button(u"Export Review");
    // Also makes the service the chosen format, which the disabled button below depends on.
    SendInternalMessage(kEnablePlaylists, reinterpret_cast<void*>(1), nullptr);
    SendInternalMessage(kDisableSpinsButton, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(exportButton->IsDisabled());
    // The menu allows one choice, so checking csv takes the mark away from the service.
    menu->SetItemChecked(u"csv", true);
    SendInternalMessage(kCloseMenu, menu, nullptr);
    EXPECT_EQ(control.GetFormat(), CSongReviewExporter::kCsv);
    // The submission still counts as running here; the button is free only because a file format
    // is chosen.
    EXPECT_FALSE(exportButton->IsDisabled());
    SendInternalMessage(kDisableSpinsButton, nullptr, nullptr);
    EXPECT_FALSE(exportButton->IsDisabled());
}

// Two sessions selected in the view and exported through the panel's
// control in each format: Python's csv module reads every CSV, the
// python3-m3u8 package reads every path of each playlist, and the text
// tables list the titles.
TEST_F(HistoryViewTest, TwoSelectedSessionsExportAsCsvM3uAndTextThatOutsideReadersAccept)
{
    // Tries both imports up front, so that a missing package is not mistaken for a bad export.
    REQUIRE_TOOL_PRESENT(testsupport::RunCommand({testsupport::SystemPython(), "-c", "import csv, m3u8"}).status == 0,
                         "python3-m3u8");
    m_history->SetOnlyPlayed(false);
    // The columns decide what is exported, so they are replaced by a known set before the view is
    // made. The period column does not appear in the CSV, which leaves "name" and "artist".
    m_history->RemoveAllColumns();
    m_history->AddColumnWithWidth(kColumnPeriodName, 100, false);
    m_history->AddColumnWithWidth(kColumnSessionName, 250, false);
    m_history->AddColumnWithWidth(kColumnArtist, 100, false);
    CGUISongReviewManager& view = MakeView();
    // The comma and the quotes have to be escaped in the CSV, and they are also part of the
    // entry's path in the playlist.
    CSongReviewSession* friday = Session(u"Friday", {{u"Open, \"quoted\"", 1}, {u"Second", 1}});
    CSongReviewSession* saturday = Session(u"Saturday", {{u"Late", 1}});
    // Runs on across both sessions, each entry starting where the last one ended: 0 to 180, 180 to
    // 360, and 360 to 540 seconds from m_now.
    int64_t start = m_now;
    for (CSongReviewSession* session : {friday, saturday}) {
        for (CSongReviewEntry* entry : session->CopyEntries()) {
            entry->SetText(kColumnArtist, u"Someone", false);
            const int64_t end = start + 180;
            entry->SetValue(kColumnStartPlayTime, &start, false);
            entry->SetValue(kColumnEndPlayTime, &end, false);
            start = end;
            // Gives back the reference that CopyEntries took for this entry.
            entry->Release();
        }
    }
    view.ClearSelection();
    view.SelectRow(RowShowing(u"Friday"));
    view.SelectRow(RowShowing(u"Saturday"));
    CGUISongReviewExporter& control = *view.GetExporter();
    ASSERT_TRUE(control.BuildFormatMenu());
    const fs::path folder = m_dir.Path() / "Library" / "History Export";
    const std::string music = (m_dir.Path() / "music").string();
    // Each pass checks one format, closes the menu so that the control reads it, and exports.
    // Every session gets a file of its own, named after it.
    for (const char16_t* format : {u"csv", u"m3u", u"text"}) {
        m_menu->SetItemChecked(format, true);
        SendInternalMessage(kCloseMenu, m_menu.get(), nullptr);
        SendInternalMessage(kExportReviewButton, nullptr, nullptr);
    }

    // Prints the parsed cells with a bar between them, so the result shows what the reader
    // understood and not how the file is quoted.
    const char* readCsv = "import csv,sys\n"
                          "for row in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')): print('|'.join(row))";
    const auto fridayCsv = testsupport::RunCommand({testsupport::SystemPython(), "-c", readCsv, (folder / "Friday.csv").string()});
    ASSERT_EQ(fridayCsv.status, 0) << fridayCsv.output;
    // After the header comes a line for the session itself, with no artist, and then the entries
    // with their titles in the name column.
    EXPECT_EQ(fridayCsv.output, "name|artist\nFriday|\nOpen, \"quoted\"|Someone\nSecond|Someone\n");
    const auto saturdayCsv = testsupport::RunCommand({testsupport::SystemPython(), "-c", readCsv, (folder / "Saturday.csv").string()});
    EXPECT_EQ(saturdayCsv.output, "name|artist\nSaturday|\nLate|Someone\n");

    const char* readM3u = "import m3u8,sys\n"
                          "for s in m3u8.load(sys.argv[1]).segments: print(s.uri, int(s.duration), s.title, sep='|')";
    const auto fridayM3u = testsupport::RunCommand({testsupport::SystemPython(), "-c", readM3u, (folder / "Friday.m3u").string()});
    ASSERT_EQ(fridayM3u.status, 0) << fridayM3u.output;
    // The 180 is the end time minus the start time set above, and the title is made of artist and
    // title.
    EXPECT_EQ(fridayM3u.output, music + "/Open, \"quoted\".mp3|180|Someone - Open, \"quoted\"\n" + music +
                                    "/Second.mp3|180|Someone - Second\n");
    const auto saturdayM3u = testsupport::RunCommand({testsupport::SystemPython(), "-c", readM3u, (folder / "Saturday.m3u").string()});
    EXPECT_EQ(saturdayM3u.output, music + "/Late.mp3|180|Someone - Late\n");

    std::ifstream text(folder / "Friday.txt", std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    // The table's layout is left open; only the presence of the titles is tested.
    EXPECT_NE(table.find("Open, \"quoted\""), std::string::npos) << table;
    EXPECT_NE(table.find("Second"), std::string::npos) << table;
    EXPECT_TRUE(fs::exists(folder / "Saturday.txt"));
}

// ---- the warning and the manager that owns it ----

class CFakeSubmitter : public ISongReviewSubmitter {
public:
    // The log belongs to the test and outlives the submitters, so it shows the order of calls
    // across several of them.
    explicit CFakeSubmitter(std::vector<std::string>& log) : m_log(log) {}
    void StartBatch() override { m_log.push_back("batch"); }
    void StartLive() override { m_log.push_back("live"); }
    void Stop() override { m_log.push_back("stop"); }
    bool IsStopping() const override { return false; }

private:
    std::vector<std::string>& m_log;
};

TEST_F(HistoryViewTest, TheWarningIs400By175CentredAndItsAnswersCarryTheAskAgainFlag)
{
    AddSkinImage(u"bExitScreen_Yes_OFF.png", 60, 22, 0xFF00FF00);
    AddSkinImage(u"bExitScreen_Yes_ON.png", 60, 22, 0xFF00FF00);
    AddSkinImage(u"bExitScreen_No_OFF.png", 60, 22, 0xFFFF0000);
    AddSkinImage(u"bExitScreen_No_ON.png", 60, 22, 0xFFFF0000);
    AddSkinImage(u"cbLibrary_History_DisplayWarning_OFF.png", 120, 16, 0xFF0000FF);
    AddSkinImage(u"cbLibrary_History_DisplayWarning_ON.png", 120, 16, 0xFF0000FF);
    // The pictures have to be added before they are installed, and both come before the warning is
    // made.
    InstallSkinImages();
    SetLayoutAreaSource([](CBigRect& area) {
        // A window 640 wide and 480 high, which the centred position of the box is worked out from
        // below.
        area = CBigRect(0, 480, 0, 640);
        return true;
    });
    InstallSongReviewScreen();
    std::vector<std::string> log;
    SetSongReviewSubmitterFactory([&log](ESongReviewSubmission) { return std::make_unique<CFakeSubmitter>(log); });
    // The host pointer is cleared while the old history is replaced, so it never points to a
    // destroyed one. The new history is made only after the screen and the submitter factory are
    // in place.
    SetSongReviewHost(nullptr);
    m_history = std::make_unique<CSongReviewManager>();
    SetSongReviewHost(m_history.get());
    auto* screen = static_cast<CGUISongReviewScreen*>(m_history->GetScreen());
    ASSERT_NE(screen, nullptr);
    CGUISubmitSpinsPopup& popup = screen->GetPopup();
    CRecordingReceiver answers({kSubmitVoDorizPopupYes, kSubmitVoDorizPopupNo, kDisableSpinsButton});

    EXPECT_EQ(CGUISubmitSpinsPopup::Lines()[0], u"Warning:  This feature will submit play data from your History to");
    for (size_t i = 1; i < 4; ++i) {
        // The lines after the first are indented by exactly fifteen spaces: the first 15
        // characters are blank and the next one is not.
        EXPECT_EQ(CGUISubmitSpinsPopup::Lines()[i].substr(0, 15), std::u16string(15, u' ')) << i;
        EXPECT_NE(CGUISubmitSpinsPopup::Lines()[i][15], u' ') << i;
    }
    EXPECT_EQ(CGUISubmitSpinsPopup::Lines()[3], std::u16string(15, u' ') + u"Do you wish to continue?");

    // A batch submission asks first; Enter answers yes, box off: data 1.
    SendInternalMessage(kSubmitVoDoriz, nullptr, nullptr);
    ASSERT_TRUE(popup.IsOpen());
    const CBigRect rect = popup.GetRect();
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 175);
    // 120 from the left. The top is 305 / 2 = 152, as the integer division drops the half.
    EXPECT_EQ(rect.left, (640 - 400) / 2);
    EXPECT_EQ(rect.top, (480 - 175) / 2);
    // Opening the warning must not start anything; the submitter has to wait for the answer.
    EXPECT_TRUE(log.empty());
    popup.KeyDown(28, 0, nullptr);
    EXPECT_FALSE(popup.IsOpen());
    ASSERT_NE(answers.Last(kSubmitVoDorizPopupYes), nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(answers.Last(kSubmitVoDorizPopupYes)->data), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"batch"}));
    // With the box off, the yes holds for this one time, and the next batch asks again.
    EXPECT_TRUE(m_history->WarnsBeforeBatch());
    // The end of a submission stops the submitter and sends kDisableSpinsButton with null data,
    // which frees the export button.
    SendInternalMessage(kFinishedSubmission, nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"batch", "stop"}));
    ASSERT_NE(answers.Last(kDisableSpinsButton), nullptr);
    EXPECT_EQ(answers.Last(kDisableSpinsButton)->data, nullptr);

    // The box on: data 0, and the next batch starts without asking.
    SendInternalMessage(kSubmitVoDoriz, nullptr, nullptr);
    ASSERT_TRUE(popup.IsOpen());
    popup.GetCheckBox()->SetOn(true);
    popup.KeyDown(28, 0, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(answers.Last(kSubmitVoDorizPopupYes)->data), 0);
    // The ticked box is remembered in the history, not in the popup, so the next batch can skip
    // the question.
    EXPECT_FALSE(m_history->WarnsBeforeBatch());
    SendInternalMessage(kFinishedSubmission, nullptr, nullptr);
    SendInternalMessage(kSubmitVoDoriz, nullptr, nullptr);
    EXPECT_FALSE(popup.IsOpen());
    // The third "batch" appears without any key press, as no warning was opened.
    EXPECT_EQ(log, (std::vector<std::string>{"batch", "stop", "batch", "stop", "batch"}));
    SendInternalMessage(kFinishedSubmission, nullptr, nullptr);

    // A live submission asks; a press outside the box answers no.
    SendInternalMessage(kLiveSession, nullptr, nullptr);
    // Ticking the box for batches does not silence the live warning; this one still opens.
    ASSERT_TRUE(popup.IsOpen());
    // The box starts at 120 from the left and 152 from the top, so this point lies well outside
    // it.
    const SGUIPoint outside{5, 5};
    popup.MouseDown(&outside, 0);
    EXPECT_FALSE(popup.IsOpen());
    EXPECT_EQ(answers.Count(kSubmitVoDorizPopupNo), 1u);
    // A no leaves the history without a submitter, so nothing was started.
    EXPECT_FALSE(m_history->HasSubmitter());

    // The factory's lambda refers to the local log, and these hooks are global, so they are
    // removed before the test ends.
    SetSongReviewSubmitterFactory(nullptr);
    SetSongReviewScreenFactory(nullptr);
    SetLayoutAreaSource({});
}

} // namespace
