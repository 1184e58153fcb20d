// The auto-loop rows of the built-in layout with deck A's manager over the
// real deck manager and engine (a generated 120 BPM song): the running
// length's button ends its loop and another length starts one, loop rolls
// over held lengths, the select knob's lengths, paging limits, a song
// without tempo, the lit button and the red frame of a mapped knob.
#include "gui/deck/GUIAutoLoopManager.h"

#include "control/CurrentHardwareController.h"
#include "core/MessageNames.h"
#include "deck/AutoLoopManager.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "deck/VirtualPlayerManager.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int32_t kScreenWidth = 1280;
constexpr int32_t kScreenHeight = 800;
// The word of a length button's message: the pressed bit marks a press, and a word without it is
// the release.
constexpr uint32_t kPress = CGUIAutoLoopManager::kPressedBit;
constexpr uint32_t kRelease = 0;

// Each test starts with the whole built-in layout over two empty decks. The rows under test are
// not made in SetUp but in Load, once deck 0 has its song, so a test calls Load before it uses
// m_rows.
class AutoLoopManagerTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        // Settings are looked up in a temporary folder, which keeps the user's own configuration
        // out of the test.
        m_env.Set("XDG_CONFIG_HOME", m_config.Path().string());
        gCurrentHardwareController = nullptr;
        InstallSongBeatGridHolders();
        m_decks = std::make_unique<CDeckManager>(2);
        gDeckManager = m_decks.get();
        SetDeckPlayerManager(m_decks.get());
        m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        m_manager->SetWindowRect(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        m_manager->RedrawAll();
        m_router.SetRoot(dynamic_cast<CGUILayoutContainer*>(m_manager->GetRoot()));
        Tick();
    }
    void TearDown() override
    {
        // The rows go first, while the layout and the decks are still there. The decks are then
        // emptied, waiting messages freed and the layout destroyed before the deck manager, whose
        // global pointers are cleared just ahead of it.
        m_rows.reset();
        for (int d = 0; d < 2; ++d)
            m_decks->LoadSongToDeck(d, nullptr, nullptr, true);
        FreePostedMessages();
        m_router.SetRoot(nullptr);
        m_manager.reset();
        gDeckManager = nullptr;
        SetDeckPlayerManager(nullptr);
        m_decks.reset();
        // These are the references the test got from creating the songs. They are given up only
        // after the decks are gone.
        for (auto* song : m_songs)
            song->Drop();
        GUIToolkitFixture::TearDown();
    }

    // Puts a generated song on deck 0 and moves it to 4000 ms. At 120 BPM a beat lasts 500 ms, so
    // that is exactly eight beats from the start, and loops begin on a beat. A tempo of 0 gives a
    // song without a beat length.
    void Load(double bpm)
    {
        auto* song = new testsupport::CFilelessGeneratorSong;
        song->SetBpm(bpm);
        m_songs.push_back(song);
        ASSERT_TRUE(m_decks->LoadSongToDeck(0, song));
        CTurntableDecoder& engine = Engine();
        // The song becomes ready outside this thread's control, so the wait ticks and sleeps in
        // turn. It gives up after 5000 rounds, at least five seconds, and the assertion below then
        // fails instead of the test hanging.
        for (int i = 0; i < 5000 && !(song->IsInformationReady() && engine.GetSong() == song); ++i) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(engine.GetSong(), song);
        engine.SeekToMs(4000.0, ESeekRamps::kClear);
        m_rows = std::make_unique<CGUIAutoLoopManager>(0);
        Tick();
    }
    CTurntableDecoder& Engine() { return *m_decks->GetEngine(0); }
    CAutoLoopManager& Lengths() { return *m_decks->GetAutoLoopManager(0); }
    // One block rendered: the engine takes the loop requests.
    void Render()
    {
        // 32 stereo frames need 64 floats. The tick comes after the block, so the widgets see what
        // the engine has just done.
        float out[64];
        Engine().RenderBlock(out, 32);
        Tick();
    }
    // The word travels in the pointer argument itself and points to no memory. One block is
    // rendered before returning, so the engine's answer can be checked at once, and a playing deck
    // moves on by 32 frames with each call.
    void Send(int32_t id, uint32_t word)
    {
        SendInternalMessage(id, reinterpret_cast<void*>(static_cast<uintptr_t>(word)), nullptr);
        Render();
    }
    // Null if the layout has no such element or if it is not a button.
    CGUIButton* Button(const char16_t* id) { return dynamic_cast<CGUIButton*>(m_manager->FindElement(id)); }
    // Gives 0 without a loop, so comparing it with a length also checks that a loop is running.
    double RunningBeats() { return Engine().IsLoopActive() ? Engine().GetAutoLoopBeats() : 0.0; }

    testsupport::TempDir m_config;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CDeckManager> m_decks;
    std::unique_ptr<CGUILayoutManager> m_manager;
    std::unique_ptr<CGUIAutoLoopManager> m_rows;
    std::vector<testsupport::CGeneratorSong*> m_songs;
};

TEST_F(AutoLoopManagerTest, TheRunningLengthsButtonEndsItsLoopAndAnotherLengthStartsOne)
{
    Load(120.0);
    ASSERT_NE(FindLayoutElement(u"Auto Loop Two Button A"), nullptr);
    // Ties the message to the layout: the tests send the event straight to the manager, which
    // stands for a click only if the button carries the same event.
    ASSERT_EQ(FindLayoutElement(u"Auto Loop Two Button A")->GetEvent(0), kAutoLoop2A);
    ASSERT_NE(GetComponentAutoLoopManager(*m_rows), nullptr);
    Send(kAutoLoop2A, kPress);
    EXPECT_DOUBLE_EQ(RunningBeats(), 2.0);
    EXPECT_TRUE(Button(u"Auto Loop Two Button A")->IsOn());
    // Two beats at 120 BPM last 2 * 60000 / 120 = 1000 ms.
    EXPECT_NEAR(Engine().GetLoopOutMs() - Engine().GetLoopInMs(), 1000.0, 1.0);
    Send(kAutoLoop2A, kRelease); // a release alone does nothing
    EXPECT_DOUBLE_EQ(RunningBeats(), 2.0);
    Send(kAutoLoop2A, kPress);
    EXPECT_FALSE(Engine().IsLoopActive());
    EXPECT_FALSE(Button(u"Auto Loop Two Button A")->IsOn());
    Send(kAutoLoop4A, kPress);
    EXPECT_DOUBLE_EQ(RunningBeats(), 4.0);
    EXPECT_TRUE(Button(u"Auto Loop Four Button A")->IsOn());
    EXPECT_FALSE(Button(u"Auto Loop Two Button A")->IsOn());
    EXPECT_NEAR(Engine().GetLoopOutMs() - Engine().GetLoopInMs(), 2000.0, 1.0);
    // The readout shows the length.
    auto* readout = dynamic_cast<CGUIInfoDisplay*>(m_manager->FindElement(u"Auto Loop Value Indicator A"));
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(readout->ValueText(), u"4");
}

// The mouse presses a length button and the loop starts before the button is
// let go: the release, which clears a momentary button, leaves it lit.
TEST_F(AutoLoopManagerTest, ALengthButtonLetGoAfterItsLoopStartedStaysLit)
{
    Load(120.0);
    // Brings the 4 button into view. Page 2, where the rows open, shows five lengths from 1/8 to
    // 2; one page further shows 1/4 to 4.
    Send(kAutoLoopRightButtonA, 0);
    CGUIButton* four = Button(u"Auto Loop Four Button A");
    ASSERT_NE(four, nullptr);
    ASSERT_TRUE(four->IsShown() && four->IsVisible());
    const CBigRect rect = four->GetRect();
    const SGUIPoint at{int32_t((rect.left + rect.right) / 2), int32_t((rect.top + rect.bottom) / 2)};
    four->MouseDown(&at, 0);
    // Render ticks after its block, so a loop requested during the first tick reaches the engine
    // only with the second block.
    Render();
    Render();
    ASSERT_DOUBLE_EQ(RunningBeats(), 4.0);
    four->MouseUp(&at, 0);
    Render();
    EXPECT_TRUE(four->IsOn());
}

// A roll on a playing deck: the loop of the latest length held plays while
// the track's time runs on unheard; letting go of the last length ends the
// roll and the deck plays where the track would have been.
TEST_F(AutoLoopManagerTest, ARollReturnsToTheLengthStillHeldAndEndsWhereTheTrackWouldBe)
{
    Load(120.0);
    // The length of one rendered block, about 0.726 ms.
    const double blockMs = 32.0 / 44100.0 * 1000.0;
    Engine().TogglePlay(EPlay::kPlay, ERamp::kCut);
    Lengths().SetRollMode(true);
    const double start = Engine().GetPlayPosition() * 1000.0; // on a beat
    // Counts the blocks rendered since the start, one for each Send and each Render. This is the
    // time the track would have run without the roll.
    int blocks = 0;
    Send(kAutoLoop1A, kPress);
    ++blocks;
    EXPECT_DOUBLE_EQ(RunningBeats(), 1.0);
    EXPECT_TRUE(Engine().IsRollActive());
    Send(kAutoLoop1_2A, kPress);
    ++blocks;
    EXPECT_DOUBLE_EQ(RunningBeats(), 0.5);
    // Held lengths are kept in the order they were pressed. The last one plays, so letting go of
    // 1/2 falls back to 1.
    EXPECT_EQ(m_rows->HeldLengths(), (std::vector<int32_t>{kAutoLoop1A, kAutoLoop1_2A}));
    Send(kAutoLoop1_2A, kRelease);
    ++blocks;
    EXPECT_DOUBLE_EQ(RunningBeats(), 1.0) << "the one-beat loop resumes";
    EXPECT_TRUE(Engine().IsRollActive());
    // A second and more of play: the one-beat loop wraps.
    for (; blocks < 2000; ++blocks) {
        Render();
        // One beat is 500 ms, and the position may pass the loop's end by at most one block. 2000
        // blocks are about 1451 ms, enough for the loop to wrap twice.
        ASSERT_LE(Engine().GetPlayPosition() * 1000.0, start + 500.0 + blockMs);
    }
    Send(kAutoLoop1A, kRelease);
    EXPECT_FALSE(Engine().IsLoopActive());
    EXPECT_FALSE(Engine().IsRollActive());
    EXPECT_TRUE(m_rows->HeldLengths().empty());
    // The release rendered one more block, hence blocks + 1: 2001 blocks put the deck about 1452
    // ms after the start, far outside the 500 ms loop. Two blocks of tolerance cover the steps of
    // starting and ending the roll.
    EXPECT_NEAR(Engine().GetPlayPosition() * 1000.0, start + (blocks + 1) * blockMs, 2 * blockMs);
}

// A press and release before the engine set the roll's loop up still ends
// the roll.
TEST_F(AutoLoopManagerTest, ARollReleasedBeforeItsLoopIsSetUpEnds)
{
    Load(120.0);
    Engine().TogglePlay(EPlay::kPlay, ERamp::kCut);
    Lengths().SetRollMode(true);
    // Both messages are sent directly because Send would render a block between them and let the
    // engine set the loop up.
    SendInternalMessage(kAutoLoop1_2A, reinterpret_cast<void*>(static_cast<uintptr_t>(kPress)), nullptr);
    SendInternalMessage(kAutoLoop1_2A, reinterpret_cast<void*>(static_cast<uintptr_t>(kRelease)), nullptr);
    Render();
    EXPECT_FALSE(Engine().IsRollActive());
    EXPECT_FALSE(Engine().IsLoopActive());
}

TEST_F(AutoLoopManagerTest, TheSelectKnobsLengthsStopAt32Beats)
{
    // The knob's value is an index into the lengths from 1/32 (0) to 32 (10), each twice the one
    // before: 3 gives 1/32 * 8 = 1/4. Between two indexes the nearer one counts, with 2.5 going up
    // to 3, and values outside the range take the end they passed.
    struct Case {
        float value;
        double beats;
    } cases[] = {{3.0f, 0.25}, {0.0f, 1.0 / 32}, {2.5f, 0.25}, {-1.0f, 1.0 / 32},
                 {10.0f, 32.0}, {10.5f, 32.0}, {11.0f, 32.0}, {14.0f, 32.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CGUIAutoLoopManager::KnobLength(c.value), c.beats) << c.value;

    Load(120.0);
    auto* knob = dynamic_cast<CGUIKnob*>(m_manager->FindElement(u"AutoLoopSelect Knob A"));
    ASSERT_NE(knob, nullptr);
    knob->SetValue(3.0f);
    // Setting the knob's value does not reach the manager by itself in this test; the message
    // makes it read the knob.
    Send(kAutoLoopSelectKnobA, 0);
    EXPECT_DOUBLE_EQ(Lengths().GetLoopBeats(), 0.25);
    EXPECT_EQ(m_rows->GetPage(), 2) << "1/4 is shown from page 2";
    knob->SetValue(10.0f);
    Send(kAutoLoopSelectKnobA, 0);
    EXPECT_DOUBLE_EQ(Lengths().GetLoopBeats(), 32.0);
    // 32 has index 10, the last of the five that page 6 shows (6 to 10).
    EXPECT_EQ(m_rows->GetPage(), 6) << "the page follows to show 32";
    // A running loop takes the knob's new length.
    Send(kAutoLoopButtonA, 0);
    EXPECT_DOUBLE_EQ(RunningBeats(), 32.0);
    knob->SetValue(8.0f);
    Send(kAutoLoopSelectKnobA, 0);
    EXPECT_DOUBLE_EQ(RunningBeats(), 8.0);
}

TEST_F(AutoLoopManagerTest, PagingStopsAtItsEndsWithTheArrowDisabled)
{
    Load(120.0);
    ASSERT_EQ(m_rows->GetPage(), 2); // length 1 (index 5) is on page 2
    // A length off the page must be hidden and also give up its space, so that the row closes up.
    auto shown = [&](const char16_t* id) { return Button(id)->IsVisible() && Button(id)->TakesUpSpace(); };
    EXPECT_FALSE(shown(u"Auto Loop ThirtyTwoth Button A"));
    EXPECT_FALSE(shown(u"Auto Loop Sixteenth Button A"));
    EXPECT_TRUE(shown(u"Auto Loop Eighth Button A"));
    EXPECT_TRUE(shown(u"Auto Loop Two Button A"));
    EXPECT_FALSE(shown(u"Auto Loop Four Button A"));
    EXPECT_TRUE(Button(u"Auto Loop Left Button A")->IsDisabled());
    Send(kAutoLoopLeftButtonA, kPress);
    EXPECT_EQ(m_rows->GetPage(), 2);
    EXPECT_TRUE(Button(u"Auto Loop Left Button A")->IsDisabled());
    // Four steps lead from page 2 to page 6; the other two presses must change nothing.
    for (int i = 0; i < 6; ++i)
        Send(kAutoLoopRightButtonA, kPress);
    EXPECT_EQ(m_rows->GetPage(), 6);
    EXPECT_TRUE(Button(u"Auto Loop Right Button A")->IsDisabled());
    EXPECT_FALSE(Button(u"Auto Loop Left Button A")->IsDisabled());
    EXPECT_TRUE(shown(u"Auto Loop ThirtyTwo Button A"));
    EXPECT_TRUE(shown(u"Auto Loop Two Button A"));
    EXPECT_FALSE(shown(u"Auto Loop One Button A"));
}

TEST_F(AutoLoopManagerTest, ASongWithoutTempoDisablesEveryLengthButton)
{
    // Without a tempo a beat has no duration, so no length can be turned into a loop.
    Load(0.0);
    for (const char16_t* id :
         {u"Auto Loop ThirtyTwoth Button A", u"Auto Loop Eighth Button A", u"Auto Loop One Button A",
          u"Auto Loop ThirtyTwo Button A", u"Auto Loop Left Button A", u"Auto Loop Right Button A",
          u"Save Loop Button A", u"Loop Roll Button A"})
        EXPECT_TRUE(Button(id)->IsDisabled()) << std::string(id, id + std::char_traits<char16_t>::length(id));
    // The message goes around the disabled button, so the manager itself has to refuse it.
    Send(kAutoLoop2A, kPress);
    EXPECT_FALSE(Engine().IsLoopActive());
}

TEST_F(AutoLoopManagerTest, TheCurrentLengthIsFramedInRedOnlyWhileTheKnobIsMapped)
{
    Load(120.0);
    auto* knob = dynamic_cast<CGUIKnob*>(m_manager->FindElement(u"AutoLoopSelect Knob A"));
    CGUIButton* one = Button(u"Auto Loop One Button A");
    ASSERT_TRUE(knob && one);
    const CBigRect r = one->GetRect();
    m_rows->DrawFrame();
    // With the knob not yet mapped, drawing must leave the button's outline bare.
    EXPECT_NE(LayerPixel(r.left - 1, r.top - 1), CGUIAutoLoopManager::kFrameColor);
    knob->SetAssigned(true, 0);
    m_rows->DrawFrame();
    EXPECT_TRUE(m_rows->IsFrameDrawn());
    // The outline's corners lie one pixel outside the button at the left and top, and on its last
    // pixel at the right and bottom.
    EXPECT_EQ(LayerPixel(r.left - 1, r.top - 1), CGUIAutoLoopManager::kFrameColor);
    EXPECT_EQ(LayerPixel(r.right - 1, r.bottom - 1), CGUIAutoLoopManager::kFrameColor);
    // The frame moves with the length: the old button's outline is erased.
    Send(kAutoLoop2A, kPress);
    m_rows->DrawFrame();
    EXPECT_NE(LayerPixel(r.left - 1, r.top - 1), CGUIAutoLoopManager::kFrameColor);
    const CBigRect two = Button(u"Auto Loop Two Button A")->GetRect();
    EXPECT_EQ(LayerPixel(two.right - 1, two.top - 1), CGUIAutoLoopManager::kFrameColor);
    // Taking the mapping away must erase the frame at the next draw, although the length is still
    // 2.
    knob->SetAssigned(false, 0);
    m_rows->DrawFrame();
    EXPECT_NE(LayerPixel(two.right - 1, two.top - 1), CGUIAutoLoopManager::kFrameColor);
}

} // namespace
