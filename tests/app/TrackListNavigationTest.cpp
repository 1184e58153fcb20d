// Previous and next track of a deck through the real deck manager and the
// application controller, from a real track list over a song database of
// generated files: the list a song was loaded from serves its deck's next
// and previous track in the order the list shows, and a search narrows it.
#include "app/RIdavezu.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/Task.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "formats/SongFormats.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUIEditBox.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/songs/SongInfo.h"
#include "platform/AudioStream.h"
#include "platform/KeyCodes.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

class TrackListNavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
        m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string());
        InitTaskList();
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        m_controller = std::make_unique<RIdavezu>();
    }
    void TearDown() override
    {
        m_view.reset();
        m_controller.reset();
        DestroyDeckManager();
        for (CSongInfo* song : m_songs)
            song->Release();
        m_database.reset();
        FreePostedMessages();
    }
    CSongInfo* AddTrack(const std::string& name)
    {
        const std::string path = (m_temp.Path() / name).string();
        EXPECT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", path, "synth", "1", "sine", "440"})
                      .status,
                  0);
        CSongInfo* song = CreateSongInfoForPath(0, std::u16string(path.begin(), path.end()).c_str(), false);
        song->AddRef();
        song->ReadSongInfo();
        m_database->AddSong(song, false, false);
        m_songs.push_back(song);
        return song;
    }

    testsupport::TempDir m_temp;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<RIdavezu> m_controller;
    std::unique_ptr<CSongDatabase> m_database = std::make_unique<CSongDatabase>();
    std::vector<CSongInfo*> m_songs;
    std::unique_ptr<CGUISongContainer> m_view;
};

TEST_F(TrackListNavigationTest, TheListASongCameFromServesItsDecksNextAndPreviousTrack)
{
    REQUIRE_TOOL("sox");
    CSongInfo* c = AddTrack("c rock.wav");
    CSongInfo* a = AddTrack("a rock.wav");
    CSongInfo* b = AddTrack("b jazz.wav");
    auto* model = new CSongEntryDataTable(false);
    model->AddDefaultColumnSet();
    m_view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
    m_view->SetSongList(m_database.get());
    m_view->SetSearchField(kColumnTitle, true);
    m_view->Refresh();
    ASSERT_EQ(m_view->GetRowCount(), 3);
    // The first row (by title: a, b, c) loaded from the list.
    m_view->SelectIndex(0);
    m_view->LoadSelectedSongToDeck(1);
    ASSERT_EQ(gDeckManager->GetSong(1), a);
    EXPECT_EQ(m_controller->LoadNextSongToDeck(1), b);
    EXPECT_EQ(gDeckManager->GetSong(1), b);
    EXPECT_EQ(m_controller->LoadNextSongToDeck(1), c);
    EXPECT_EQ(m_controller->LoadNextSongToDeck(1), a) << "the last row wraps to the first";
    EXPECT_EQ(m_controller->LoadPreviousSongToDeck(1), nullptr) << "the first row has none before it";
    EXPECT_EQ(gDeckManager->GetSong(1), a);
    // A search narrows what next steps through.
    CGUIEditBox box;
    m_view->SetSearchBox(&box);
    box.SetText(u"rock");
    m_view->Refresh();
    EXPECT_EQ(m_controller->LoadNextSongToDeck(1), c);
    EXPECT_EQ(m_controller->LoadPreviousSongToDeck(1), a);
    m_view->SetSearchBox(nullptr);
}

// Alt with Ctrl+Left/Right puts the selected row's song aside as the deck's
// prepared song: nothing is loaded, the deck holds one reference, and a
// new prepared song releases the old one.
TEST_F(TrackListNavigationTest, AltWithADeckKeyPreparesTheSongInsteadOfLoadingIt)
{
    REQUIRE_TOOL("sox");
    // Deck keys act only while the program's database manager exists.
    struct DatabaseManagerInstalled {
        CDatabaseManager manager;
        DatabaseManagerInstalled() { SetDatabaseManagerForTesting(&manager); }
        ~DatabaseManagerInstalled() { SetDatabaseManagerForTesting(nullptr); }
    } installed;
    CSongInfo* a = AddTrack("a.wav");
    CSongInfo* b = AddTrack("b.wav");
    auto* model = new CSongEntryDataTable(false);
    model->AddDefaultColumnSet();
    m_view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
    m_view->SetSongList(m_database.get());
    m_view->Refresh();
    ASSERT_EQ(m_view->GetRowCount(), 2);
    constexpr uint32_t kRight = 77;
    const uint32_t altCtrl = platform::kModifierAlt | platform::kModifierCtrl;
    const int32_t before = a->GetReferenceCount();
    m_view->SelectIndex(0);
    EXPECT_TRUE(m_view->KeyDown(kRight, altCtrl, nullptr));
    EXPECT_EQ(gDeckManager->GetPreparedSong(1), a);
    EXPECT_EQ(gDeckManager->GetSong(1), nullptr) << "nothing is loaded";
    EXPECT_EQ(a->GetReferenceCount(), before + 1);
    m_view->SelectIndex(1);
    EXPECT_TRUE(m_view->KeyDown(kRight, altCtrl, nullptr));
    EXPECT_EQ(gDeckManager->GetPreparedSong(1), b);
    EXPECT_EQ(a->GetReferenceCount(), before) << "the old prepared song is released";
    EXPECT_EQ(gDeckManager->GetPreparedSong(0), nullptr);
    // Without Alt the key loads.
    EXPECT_TRUE(m_view->KeyDown(kRight, platform::kModifierCtrl, nullptr));
    EXPECT_EQ(gDeckManager->GetSong(1), b);
}

// Ctrl+Shift+Delete on a track list recycles the selected songs: a song on
// deck 2 and in sample slot 3 is unloaded from both before it leaves the
// database, its file lands in the freedesktop Trash with an info file that
// python's configparser reads, and a song of the iTunes library stays
// where it was, in the library and on its deck.
TEST_F(TrackListNavigationTest, RecyclingReleasesTheSongAndLeavesITunesSongsAlone)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("python3");
    const std::filesystem::path data = m_temp.Path() / "data";
    m_env.Set("XDG_DATA_HOME", data.string());
    struct Installed {
        CDatabaseManager manager;
        CSamplePlayerManager player;
        Installed()
        {
            SetDatabaseManagerForTesting(&manager);
            player.StartUp();
            gSamplePlayerManager = &player;
        }
        ~Installed()
        {
            for (int32_t slot = 0; slot < player.GetSlotCount(); ++slot)
                player.LoadSongToSlot(nullptr, slot);
            gSamplePlayerManager = nullptr;
            SetDatabaseManagerForTesting(nullptr);
        }
    } installed;
    CSongInfo* gone = AddTrack("gone.wav");
    CSongInfo* kept = AddTrack("kept.wav");
    kept->SetFromITunes(true);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, gone));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, kept));
    ASSERT_EQ(installed.player.LoadSongToSlot(gone, 3), CSamplePlayerComponent::kLoaded);

    auto* model = new CSongEntryDataTable(false);
    model->AddDefaultColumnSet();
    m_view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
    m_view->SetSongList(m_database.get());
    m_view->Refresh();
    ASSERT_EQ(m_view->GetRowCount(), 2);
    m_view->SelectRange(0, 1);
    constexpr uint32_t kDelete = 83;
    EXPECT_TRUE(m_view->KeyDown(kDelete, platform::kModifierCtrl | platform::kModifierShift, nullptr));
    DeliverPostedMessages();

    EXPECT_EQ(gDeckManager->GetSong(2), nullptr);
    EXPECT_EQ(installed.player.GetSlot(3)->GetSong(), nullptr);
    EXPECT_EQ(gDeckManager->GetSong(1), kept);
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "gone.wav"));
    EXPECT_TRUE(std::filesystem::exists(m_temp.Path() / "kept.wav"));
    EXPECT_TRUE(std::filesystem::exists(data / "Trash" / "files" / "gone.wav"));
    const auto info = testsupport::RunCommand(
        {"python3", "-c",
         "import configparser,sys,datetime\n"
         "c=configparser.ConfigParser(interpolation=None)\n"
         "c.read(sys.argv[1])\n"
         "s=c['Trash Info']\n"
         "datetime.datetime.strptime(s['DeletionDate'],'%Y-%m-%dT%H:%M:%S')\n"
         "print(s['Path'])",
         (data / "Trash" / "info" / "gone.wav.trashinfo").string()});
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("gone.wav"), std::string::npos) << info.output;
    EXPECT_EQ(m_database->FindSong(kept->GetPath()), kept);
    EXPECT_EQ(m_database->FindSong(gone->GetPath()), nullptr);
    gDeckManager->EjectAllDecks();
}

// A file that cannot go to the Trash stays in the library, and the status
// bar says so instead of the failure passing in silence.
TEST_F(TrackListNavigationTest, AFailedMoveToTheTrashIsReportedAndTheSongStays)
{
    REQUIRE_TOOL("sox");
    m_env.Set("XDG_DATA_HOME", (m_temp.Path() / "data").string());
    class Bar final : public CStatusBarDisplay {
    public:
        void SetText(const std::u16string*) override {}
        void SetTextColour(uint32_t) override {}
        void ReadColours(uint32_t& text, uint32_t& fade) override { text = fade = 0; }
    };
    CStatusBarManager bar(std::make_unique<Bar>());
    CStatusBarManager* const previous = gStatusBarManager;
    gStatusBarManager = &bar;
    CSongInfo* lost = AddTrack("lost.wav");
    std::filesystem::remove(m_temp.Path() / "lost.wav");
    auto* model = new CSongEntryDataTable(false);
    model->AddDefaultColumnSet();
    m_view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
    m_view->SetSongList(m_database.get());
    m_view->Refresh();
    m_view->SelectIndex(0);
    EXPECT_TRUE(m_view->KeyDown(83, platform::kModifierCtrl | platform::kModifierShift, nullptr));
    bar.Run();
    EXPECT_EQ(bar.DisplayedText(), u"Could not move lost.wav to the Trash");
    EXPECT_EQ(m_database->FindSong(lost->GetPath()), lost);
    gStatusBarManager = previous;
}

} // namespace
