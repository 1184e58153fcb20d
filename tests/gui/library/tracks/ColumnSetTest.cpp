// Test label: threads (the drive's worker writes the crate file)
// The column sets of the track list views: with the "Custom Crate Columns
// Button" off a column added in a crate view reaches the library view and
// every other sharing view but not the Track Stack; with it on each crate
// view keeps the columns it was given last; a library view without a sort
// column sorts the sharing views by '#'; the library's columns
// ("window.pref") and a crate's own set (its crate file) are there again
// after a restart.
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "deck/DeckViewHooks.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/songs/SongInfo.h"
#include "tests/gui/library/tracks/LibraryRun.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

// The screen's buttons as the views read them.
struct Buttons : CDeckViewHooks {
    Buttons() { SetDeckViewHooks(this); }
    ~Buttons() override { SetDeckViewHooks(nullptr); }
    bool ReadBufferSizeSlider(float&, float&, float&) override { return false; }
    void SetButtonAndBroadcast(const std::u16string&, bool) override {}
    bool IsButtonOn(const std::u16string& name) override { return name == u"Custom Crate Columns Button" && custom; }
    CLibrarySongLists* MainLibrary() override { return nullptr; }
    // The button pressed: its state, then its message.
    void SetCustom(bool on)
    {
        custom = on;
        SendInternalMessage(kCustomCrateColumnsButton, nullptr, nullptr);
    }
    bool custom = false;
};

std::vector<ColumnId> Ids(CGUISongContainer& view)
{
    std::vector<ColumnId> ids;
    for (const EntryDataColumnPtr& column : view.GetModel()->GetColumns())
        ids.push_back(column->id);
    return ids;
}

bool Shows(CGUISongContainer& view, ColumnId column)
{
    const std::vector<ColumnId> ids = Ids(view);
    return std::find(ids.begin(), ids.end(), column) != ids.end();
}

// The user ticks an item of the view's column menu; the shown view's next
// refresh saves the change.
void TickColumn(CGUISongContainer& view, const char16_t* item, bool on = true)
{
    CGUIPopupMenu* menu = view.GetColumnsMenu();
    ASSERT_NE(menu, nullptr);
    menu->SetItemChecked(item, on);
    view.OnColumnsMenuChanged();
    view.Refresh();
}

CGUISongContainer* MakeView(std::vector<std::unique_ptr<CGUISongContainer>>& views, CSongList* list, int32_t kind)
{
    auto* model = new CSongEntryDataTable(kind != CGUISongContainer::kLibraryList);
    model->AddDefaultColumnSet();
    views.push_back(std::make_unique<CGUISongContainer>(model, kind));
    CGUISongContainer* view = views.back().get();
    view->SetSongList(list);
    view->AttachToParent(nullptr); // shown
    view->Refresh();
    return view;
}

class ColumnSetTest : public GUIToolkitFixture {
protected:
    void TearDown() override
    {
        m_views.clear();
        m_crates.reset();
        m_database.reset();
        GUIToolkitFixture::TearDown();
    }
    CGUISongContainer& View(CSongList* list, int32_t kind) { return *MakeView(m_views, list, kind); }

    Buttons m_buttons;
    std::unique_ptr<CCrateManager> m_crates = std::make_unique<CCrateManager>();
    std::unique_ptr<CSongDatabase> m_database = std::make_unique<CSongDatabase>();
    CCrate m_house{u"House"};
    CCrate m_techno{u"Techno"};
    std::vector<std::unique_ptr<CGUISongContainer>> m_views;
};

TEST_F(ColumnSetTest, WithTheButtonOffAColumnAddedInACrateReachesEverySharingViewButNotTheTrackStack)
{
    CGUISongContainer& library = View(m_database.get(), CGUISongContainer::kLibraryList);
    CGUISongContainer& house = View(&m_house, CGUISongContainer::kCrateList);
    CGUISongContainer& techno = View(&m_techno, CGUISongContainer::kCrateList);
    CGUISongContainer& stack = View(m_crates->GetTrackStack(), CGUISongContainer::kCrateList);
    // The crates show the library's columns, each with its '#' after the
    // leading columns.
    EXPECT_EQ(Ids(house), (std::vector<ColumnId>{kColumnStatus, kColumnTrackColour, kColumnListPosition,
                                                 kColumnTitle, kColumnArtist, kColumnAlbum, kColumnLengthText,
                                                 kColumnComment}));
    EXPECT_EQ(Ids(techno), Ids(house));

    TickColumn(house, u"bpm");
    for (CGUISongContainer* view : {&library, &house, &techno})
        EXPECT_TRUE(Shows(*view, kColumnBpmRounded)) << view->GetListKind();
    EXPECT_FALSE(Shows(library, kColumnListPosition)) << "the library takes no '#'";
    EXPECT_FALSE(Shows(stack, kColumnBpmRounded)) << "the Track Stack keeps its own";
    // The Track Stack's own change stays its own.
    TickColumn(stack, u"year");
    EXPECT_TRUE(Shows(stack, kColumnYear));
    for (CGUISongContainer* view : {&library, &house, &techno})
        EXPECT_FALSE(Shows(*view, kColumnYear));
}

TEST_F(ColumnSetTest, WithTheButtonOnEachCrateKeepsTheColumnsItWasGivenLast)
{
    CGUISongContainer& library = View(m_database.get(), CGUISongContainer::kLibraryList);
    CGUISongContainer& house = View(&m_house, CGUISongContainer::kCrateList);
    CGUISongContainer& techno = View(&m_techno, CGUISongContainer::kCrateList);
    m_buttons.SetCustom(true);
    EXPECT_TRUE(house.HasOwnColumnSet());
    TickColumn(house, u"key");
    TickColumn(techno, u"genre");
    TickColumn(library, u"label");
    EXPECT_TRUE(Shows(house, kColumnKey));
    EXPECT_FALSE(Shows(house, kColumnGenre));
    EXPECT_FALSE(Shows(house, kColumnLabel)) << "the library's change does not reach it";
    EXPECT_TRUE(Shows(techno, kColumnGenre));
    EXPECT_FALSE(Shows(techno, kColumnKey));
    EXPECT_FALSE(Shows(techno, kColumnLabel));
    EXPECT_TRUE(Shows(library, kColumnLabel));
    EXPECT_FALSE(Shows(library, kColumnKey));
    // Off again: every crate shares the library's columns; on again: each
    // crate's own set is back.
    m_buttons.SetCustom(false);
    EXPECT_EQ(Ids(house).size(), Ids(library).size() + 1); // '#'
    EXPECT_TRUE(Shows(house, kColumnLabel));
    EXPECT_FALSE(Shows(house, kColumnKey));
    m_buttons.SetCustom(true);
    EXPECT_TRUE(Shows(house, kColumnKey));
    EXPECT_FALSE(Shows(house, kColumnLabel));
}

TEST_F(ColumnSetTest, ALibraryWithoutSortColumnSortsTheSharingViewsByNumber)
{
    CGUISongContainer& library = View(m_database.get(), CGUISongContainer::kLibraryList);
    library.GetModel()->SetSortColumn(0);
    CGUISongContainer& house = View(&m_house, CGUISongContainer::kCrateList);
    EXPECT_EQ(house.GetModel()->GetSortColumn(), kColumnListPosition);
    // With one, they sort as the library does.
    library.GetModel()->SetSortColumn(kColumnArtist);
    library.GetModel()->ToggleSortDirection();
    house.CopyLibraryColumns();
    EXPECT_EQ(house.GetModel()->GetSortColumn(), kColumnArtist);
    EXPECT_TRUE(house.GetModel()->IsSortDescending());
}

class ColumnSetRestart : public GUIToolkitFixture {};

TEST_F(ColumnSetRestart, TheLibrarysColumnsAndACratesOwnSetAreThereAfterARestart)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", (dir.Path() / "main").string());
    env.Set("XDG_DATA_HOME", (dir.Path() / "xdg").string());
    const fs::path drive = dir.Path() / "C";
    fs::create_directories(drive / "_Tarvex_");
    fs::create_directories(drive / "Music");
    std::ofstream(drive / "Music" / "a.mp3") << "ID3";
    Buttons buttons;
    {
        testsupport::LibraryRun run(drive);
        CCrate* mix = run.crates.GetOrCreateCrate(u"Mix");
        mix->LockTree();
        mix->AddSong(run.Song(drive / "Music" / "a.mp3"));
        mix->UnlockTree();
        ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle() && fs::exists(drive / "_Tarvex_" / "Subcrates" / "Mix.crate"); }));
        auto area = std::make_unique<CGUILibraryContainer>();
        std::vector<std::unique_ptr<CGUISongContainer>> views;
        CGUISongContainer& library = *area->GetLibraryView();
        library.AttachToParent(nullptr);
        CGUISongContainer& view = *MakeView(views, mix, CGUISongContainer::kCrateList);
        buttons.SetCustom(true);
        TickColumn(view, u"bpm");
        TickColumn(library, u"year");
        ASSERT_TRUE(Shows(view, kColumnBpmRounded));
        ASSERT_FALSE(Shows(view, kColumnYear));
        ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
        // The exit stores the library's columns.
        ASSERT_NE(GetControllerPartCalls().saveLibraryWindowPreferences, nullptr);
        GetControllerPartCalls().saveLibraryWindowPreferences();
        views.clear();
    }
    EXPECT_TRUE(fs::exists(dir.Path() / "main" / "window.pref"));
    // The next start: the button starts off (the crate shares the library's
    // columns); on, the crate's own set comes back from its file.
    buttons.custom = false;
    testsupport::LibraryRun run(drive);
    CCrate* mix = nullptr;
    // The crate's own columns come with its file, which the drive's worker
    // reads after the crate tree: a busy machine can leave a gap between.
    ASSERT_TRUE(PumpMessagesUntil([&] {
        mix = run.crates.FindCrateByName(u"Mix");
        return mix != nullptr && !mix->GetColumnItems().empty();
    }));
    auto area = std::make_unique<CGUILibraryContainer>();
    std::vector<std::unique_ptr<CGUISongContainer>> views;
    CGUISongContainer& library = *area->GetLibraryView();
    EXPECT_TRUE(Shows(library, kColumnYear));
    EXPECT_FALSE(Shows(library, kColumnBpmRounded));
    CGUISongContainer& view = *MakeView(views, mix, CGUISongContainer::kCrateList);
    EXPECT_TRUE(Shows(view, kColumnYear));
    buttons.SetCustom(true);
    EXPECT_TRUE(Shows(view, kColumnBpmRounded));
    EXPECT_FALSE(Shows(view, kColumnYear));
    views.clear();
}

} // namespace
