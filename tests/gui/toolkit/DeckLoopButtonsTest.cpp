// The built-in layout's loop buttons of deck A, clicked through the input
// router: RELOOP and SAVE LOOP act on deck 0's engine and leave deck 1's
// alone.
#include "gui/screens/GUILayoutManager.h"

#include "control/CurrentHardwareController.h"
#include "core/SettingsStore.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIElement.h"
#include "library/songs/SongMarker.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int32_t kScreenWidth = 1280;
constexpr int32_t kScreenHeight = 800;

// A generated song with no file to look up.
class DeckLoopButtonsTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        // Points the XDG configuration folder at a temporary one before decks and layout exist, so
        // the user's own settings are neither read nor changed.
        m_env.Set("XDG_CONFIG_HOME", m_config.Path().string());
        gCurrentHardwareController = nullptr;
        InstallSongBeatGridHolders();
        m_decks = std::make_unique<CDeckManager>(2);
        // The global only borrows the manager that m_decks owns, so TearDown clears it before the
        // manager is destroyed.
        gDeckManager = m_decks.get();
        // CBigRect takes top, bottom, left, right, so the height comes before the width.
        m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        m_manager->SetWindowRect(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        m_manager->RedrawAll();
        m_router.SetRoot(dynamic_cast<CGUILayoutContainer*>(m_manager->GetRoot()));
        Tick();
    }
    void TearDown() override
    {
        // Users go before what they use: the decks let go of their songs, waiting messages are
        // freed, then the layout and the decks are destroyed, and the songs are dropped last.
        for (int d = 0; d < 2; ++d)
            m_decks->LoadSongToDeck(d, nullptr, nullptr, true);
        FreePostedMessages();
        m_router.SetRoot(nullptr);
        m_manager.reset();
        gDeckManager = nullptr;
        m_decks.reset();
        for (auto* song : m_songs)
            song->Drop();
        GUIToolkitFixture::TearDown();
    }

    // A 30 s song at 120 BPM on deck d with a one-beat loop from 4 s running.
    void LoadLooping(int d)
    {
        // The test keeps its own hold on the song and gives it up with Drop in TearDown, not with
        // delete.
        auto* song = new testsupport::CFilelessGeneratorSong;
        song->SetBpm(120.0);
        m_songs.push_back(song);
        ASSERT_TRUE(m_decks->LoadSongToDeck(d, song));
        CTurntableDecoder& engine = *m_decks->GetEngine(d);
        // Loading is not finished when LoadSongToDeck returns, so this polls, for up to 5000
        // rounds of at least 1 ms, until the song has its information and the engine has the song.
        for (int i = 0; i < 5000 && !(song->IsInformationReady() && engine.GetSong() == song); ++i) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(song->IsInformationReady());
        ASSERT_EQ(engine.GetSong(), song);
        engine.SeekToMs(4000.0, ESeekRamps::kClear);
        // One beat at 120 BPM lasts 60000 / 120 = 500 ms, so the loop runs from 4000 to 4500 ms.
        engine.StartAutoLoop(1.0);
        float out[64];
        engine.RenderBlock(out, 32);
        ASSERT_TRUE(engine.IsLoopActive());
    }

    // Clicks the middle of the element.
    void ClickElement(const char16_t* id)
    {
        CGUIElement* element = m_manager->FindElement(id);
        ASSERT_NE(element, nullptr);
        const CBigRect r = element->GetRect();
        // An element without area would send the click to some other place, so that fails here and
        // not later as a puzzling button result.
        ASSERT_GT(r.right, r.left);
        ASSERT_GT(r.bottom, r.top);
        Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Tick();
    }

    testsupport::TempDir m_config;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CDeckManager> m_decks;
    std::unique_ptr<CGUILayoutManager> m_manager;
    std::vector<testsupport::CGeneratorSong*> m_songs;
};

TEST_F(DeckLoopButtonsTest, DeckAReloopAndSaveLoopActOnDeckZeroOnly)
{
    LoadLooping(0);
    LoadLooping(1);
    CTurntableDecoder& a = *m_decks->GetEngine(0);
    CTurntableDecoder& b = *m_decks->GetEngine(1);

    ClickElement(u"Save Loop Button A");
    EXPECT_EQ(m_songs[0]->GetLoop(0)->start, 4000);
    EXPECT_EQ(m_songs[0]->GetLoop(0)->end, 4500);
    // Saving moves deck 0 to slot 0, while deck 1, which saved nothing, still reads 9.
    EXPECT_EQ(m_decks->GetLoopSlot(0), 0);
    EXPECT_FALSE(m_songs[1]->GetLoop(0)->IsSet());
    EXPECT_EQ(m_decks->GetLoopSlot(1), 9);

    ClickElement(u"Reloop Button A"); // a running loop: reloop leaves it
    EXPECT_FALSE(a.IsLoopActive());
    EXPECT_TRUE(b.IsLoopActive());
    ClickElement(u"Reloop Button A"); // and takes it up again
    EXPECT_TRUE(a.IsLoopActive());
    EXPECT_TRUE(b.IsLoopActive());
}

} // namespace
