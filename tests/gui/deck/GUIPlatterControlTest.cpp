// A controller's jog wheel and hardware-mode deck buttons on the built-in
// layout over the real deck manager and engine (a generated 30 s song):
// the time-stamped wheel's tick and stamp arithmetic, its dropouts (the
// lamp's counts, the rate-limited "No Time Diff?" log), one revolution of
// each wheel kind at 33 1/3 and 45 rpm, the release after the send rate's
// wait, the rpm choice of a connected controller, and the cue, play/pause
// and Denon loop buttons following and driving the deck.
#include "gui/deck/GUIPlatterControl.h"

#include "control/ControllerState.h"
#include "control/CurrentHardwareController.h"
#include "control/MIDIInputManager.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageNames.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "gui/deck/GUIHardwareButtons.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/RealtimeThread.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Exercises jog wheel input from bare arithmetic up to a moving deck. The first tests drive
// CTimeStampedWheel by hand against an engine without a song. The later ones use
// ControllerDeckTest, which builds two decks and the built-in layout: input enters through the
// platter control, a mapping, the buttons or the message bus, Render advances the audio, Tick
// advances the GUI, and the results are read from the engine, the lamps or the log. Audio time and
// GUI time move separately, so a test has to advance whichever one its check depends on.
constexpr int32_t kScreenWidth = 1280;
constexpr int32_t kScreenHeight = 800;
constexpr uint32_t kCtrl = CGUIPlatterControl::kCtrlFlag;

// ---- the time-stamped wheel's arithmetic (an engine without a song)

TEST(TimeStampedWheel, TickDifferencesWrapAtTheSevenBitCounter)
{
    // A difference is folded into -64..63: 120 to 3 is -117, plus 128 gives 11. Half a turn of the
    // counter is ambiguous and reads as -64 both ways, so a real move must stay below 64 ticks per
    // message.
    struct Case {
        int32_t from, to, delta;
    } cases[] = {{120, 3, 11}, {3, 120, -11}, {0, 63, 63}, {0, 64, -64}, {64, 0, -64}, {127, 0, 1}, {5, 5, 0}};
    CTurntableDecoder engine;
    for (const Case& c : cases) {
        CTimeStampedWheel wheel;
        wheel.Tick(engine, c.from, true);
        wheel.Stamp(engine, 0, 1000, false);
        EXPECT_EQ(wheel.Tick(engine, c.to, false).delta, c.delta) << c.from << " -> " << c.to;
    }
}

// Unlike ticks, stamp differences are taken as forward time and never come out negative: 100 -
// 16300 + 16384 = 184, and 0 to 16383 is a full 16383 units.
TEST(TimeStampedWheel, StampDifferencesWrapAt16384Units)
{
    struct Case {
        int32_t first, second, dt;
    } cases[] = {{16384 - 84, 100, 184}, {1000, 3000, 2000}, {16383, 0, 1}, {0, 16383, 16383}};
    CTurntableDecoder engine;
    for (const Case& c : cases) {
        CTimeStampedWheel wheel;
        uint32_t host = 5000;
        wheel.Tick(engine, 0, true);
        wheel.Stamp(engine, 0, host, false);
        // Each stamp is preceded by a fresh tick, because a stamp with no tick since the last one
        // counts as a dropout and would spoil the check for kNone.
        wheel.Tick(engine, 1, false);
        wheel.Stamp(engine, c.first, ++host, false);
        wheel.Tick(engine, 2, false);
        const auto result = wheel.Stamp(engine, c.second, ++host, false);
        EXPECT_EQ(result.dropout, CTimeStampedWheel::EDropout::kNone);
        EXPECT_EQ(wheel.LastInterval(), c.dt) << c.first << " -> " << c.second;
        EXPECT_EQ(wheel.LastStamp(), c.second);
    }
}

TEST(TimeStampedWheel, FourTicksAtAMeanHostIntervalOf3Point5MsAreAMaskedDropoutAndFeedNothing)
{
    CTurntableDecoder engine;
    engine.BeginTouchStop();
    CTimeStampedWheel wheel;
    // Host intervals 3, 4, 3 ms, then 4 ms with four ticks: mean 3.5 ms.
    const uint32_t hosts[] = {1000, 1003, 1007, 1010};
    int32_t tick = 0;
    wheel.Tick(engine, tick, true);
    for (uint32_t host : hosts) {
        // The stamp is cut to 14 bits, the range a pitch wheel message can carry.
        wheel.Stamp(engine, static_cast<int32_t>(host * 3) & 16383, host, true);
        wheel.Tick(engine, ++tick, false);
    }
    wheel.Tick(engine, tick += 3, false); // dropout: but the ticks count
    // Read after the irregular tick, so the comparison below covers just the final stamp. The four
    // pending ticks are the one sent after the stamp at 1010 plus the three added here.
    const int32_t writeBefore = engine.Platter().WriteIndex();
    ASSERT_EQ(wheel.TickTotal(), 4);
    const auto result = wheel.Stamp(engine, 1014 * 3, 1014, true);
    EXPECT_EQ(result.dropout, CTimeStampedWheel::EDropout::kMasked);
    EXPECT_EQ(result.entriesFed, 0);
    EXPECT_EQ(engine.Platter().WriteIndex(), writeBefore);
    // A masked dropout throws the gathered ticks and time away, so they cannot leak into the next
    // interval as a burst of speed.
    EXPECT_EQ(wheel.TickTotal(), 0);
    EXPECT_EQ(wheel.TimeTotal(), 0);
}

TEST(TimeStampedWheel, AWheelAtNormalSpeedFeedsOneRingEntryPerBlockOfItsTime)
{
    // 2000 ticks a second is one revolution in 1.8 s: speed 1.0. Two ticks
    // every millisecond (2822 stamp units) for one second at 44100 Hz are
    // 1378 blocks of 32 frames.
    CTurntableDecoder engine;
    engine.SetOutputSampleRate(44100.0);
    engine.BeginTouchStop();
    // The speeds expected below stay near 1.0 although the factor is 1.35, so the wheel reports
    // its own speed without the rpm factor.
    engine.Platter().SetRateFactor(1.35);
    CTimeStampedWheel wheel;
    int32_t tick = 0, stamp = 0, fed = 0;
    uint32_t host = 20000;
    wheel.Tick(engine, tick, true);
    wheel.Stamp(engine, stamp, host, true);
    for (int i = -4; i < 1000; ++i) { // four stamps to learn the host's intervals
        tick = (tick + 2) & 127;
        // The stamp wraps about every sixth move. One millisecond is 2822.4 units, so the whole
        // number 2822 makes the wheel look slightly fast, which is the ratio 2822.4 / 2822
        // expected below.
        stamp = (stamp + 2822) & 16383;
        wheel.Tick(engine, tick, false);
        const auto result = wheel.Stamp(engine, stamp, ++host, true);
        if (i < 0)
            continue;
        ASSERT_EQ(result.dropout, CTimeStampedWheel::EDropout::kNone) << i;
        EXPECT_NEAR(result.speed, 2822.4 / 2822.0, 1e-9) << i;
        fed += result.entriesFed;
    }
    // One block lasts 32 / 44.1 = 0.726 ms, so 1000 ms gives about 1378 entries; the margin of two
    // covers the partial blocks at either end.
    EXPECT_NEAR(fed, 1000.0 / (32.0 / 44.1), 2.0);
    EXPECT_NEAR(engine.Jog().GetLastJogSpeed(), 1.0f, 1e-3f);
}

// ---- the control on the built-in layout

class ControllerDeckTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        m_env.Set("XDG_CONFIG_HOME", m_config.Path().string());
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_config / "_Tarvex_").string());
        std::filesystem::create_directories(m_config / "_Tarvex_");
        // Done after the environment is set, so that a root name worked out earlier is not used in
        // place of this test's temporary folder.
        ResetLibraryRootNameForTesting();
        gCurrentHardwareController = nullptr;
        InstallSongBeatGridHolders();
        m_decks = std::make_unique<CDeckManager>(2);
        // The deck globals are in place before the layout is built and are cleared after it is
        // destroyed, so the controls never exist without their decks.
        gDeckManager = m_decks.get();
        SetDeckPlayerManager(m_decks.get());
        m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        m_manager->SetWindowRect(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        m_manager->RedrawAll();
        m_router.SetRoot(dynamic_cast<CGUILayoutContainer*>(m_manager->GetRoot()));
        Tick();
        m_platter = m_manager->FindElementAs<CGUIPlatterControl>(u"Platter Control A");
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_platter
        // without checking it again.
        ASSERT_NE(m_platter, nullptr);
    }
    void TearDown() override
    {
        // Both decks let go of their songs before the fixture drops its own references further
        // down; the layout is destroyed before the decks.
        for (int d = 0; d < 2; ++d)
            m_decks->LoadSongToDeck(d, nullptr, nullptr, true);
        FreePostedMessages();
        m_router.SetRoot(nullptr);
        m_manager.reset();
        gDeckManager = nullptr;
        SetDeckPlayerManager(nullptr);
        m_decks.reset();
        for (auto* song : m_songs)
            song->Drop();
        // Controller mode, controller presence and scroll mode are shared by the whole process, so
        // they are put back here for the tests that follow.
        SetControllerMode(kDisconnectedMode);
        SetApplicationControllerPresent(false);
        CGUIPlatterControl::SetScrollMode(false);
        ResetLibraryRootNameForTesting();
        GUIToolkitFixture::TearDown();
    }

    void Load(double atMs = 4000.0)
    {
        auto* song = new testsupport::CFilelessGeneratorSong;
        song->SetBpm(120.0);
        m_songs.push_back(song);
        ASSERT_TRUE(m_decks->LoadSongToDeck(0, song));
        // Waits for both the song's information and its arrival in the engine. The loop sleeps in
        // real time as well as ticking, because the fixture's clock alone does not give other
        // threads time to work; it gives up after 5000 rounds and the assertion below then fails.
        for (int i = 0; i < 5000 && !(song->IsInformationReady() && Engine().GetSong() == song); ++i) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failed assertion in this helper returns from Load alone; the calling test carries on,
        // so later failures may just be echoes of this one.
        ASSERT_EQ(Engine().GetSong(), song);
        Engine().SeekToMs(atMs, ESeekRamps::kClear);
        Render(4);
    }
    CTurntableDecoder& Engine() { return *m_decks->GetEngine(0); }
    void Render(int blocks)
    {
        // Room for 32 stereo frames, one engine block. At 44.1 kHz a call with 400 blocks is about
        // 290 ms of audio.
        float out[64];
        for (int i = 0; i < blocks; ++i)
            Engine().RenderBlock(out, 32);
    }
    double PositionMs() { return Engine().GetPlayPosition() * 1000.0; }
    void Bus(int32_t id, intptr_t value)
    {
        // The number travels in the pointer itself and must not be dereferenced by a receiver.
        SendInternalMessage(id, reinterpret_cast<void*>(value), nullptr);
    }
    // The MIDI input thread's calls.
    void Note(int32_t velocity, uint32_t keys = 0) { m_platter->ValueInput(velocity / 127.0f, keys, 9, velocity, Now()); }
    void Control(int32_t value) { m_platter->ValueInput(value / 127.0f, 0, 11, value, Now()); }
    // Takes the host time from the caller, unlike Note and Control, so a test can choose the
    // interval between stamps.
    void Stamp(int32_t stamp, uint32_t host) { m_platter->ValueInput(stamp / 16383.0f, 0, 14, stamp, host); }
    // One revolution of the time-stamped wheel: 60 moves of 60 ticks, each
    // with its stamp (one stamp wrap between moves).
    void TimeStampedRevolution()
    {
        int32_t tick = 0, stamp = 0;
        uint32_t host = Now();
        Control(tick);
        Stamp(stamp, host);
        for (int i = 0; i < CTimeStampedWheel::kTicksPerRevolution / 60; ++i) {
            // Sixty stays under the 64-tick limit, so each move reads as forwards: 120 to 52 is
            // -68, plus 128 gives 60. Larger moves would turn the wheel backwards.
            tick = (tick + 60) & 127;
            // 8000 units are about 2.8 ms, close to the 3 ms by which the host time advances, so
            // the two clocks roughly agree and no dropout is seen.
            stamp = (stamp + 8000) & 16383;
            Control(tick);
            Stamp(stamp, host += 3);
            Render(8); // a hand's turn, not a jump
        }
    }
    CGUIHoldIndicator* Lamp() { return m_manager->FindElementAs<CGUIHoldIndicator>(u"MIDI Dropout Indicator"); }
    CGUIButton* Button(const char16_t* id) { return m_manager->FindElementAs<CGUIButton>(id); }

    testsupport::TempDir m_config;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CDeckManager> m_decks;
    std::unique_ptr<CGUILayoutManager> m_manager;
    std::vector<testsupport::CGeneratorSong*> m_songs;
    CGUIPlatterControl* m_platter = nullptr;
};

TEST_F(ControllerDeckTest, TwoControlChangesWithoutAStampCountOneUnmaskedDropoutAndTheSecondStillApplies)
{
    Load();
    m_platter->SetPlatterTypeOverride(CGUIPlatterControl::kTimeStamped);
    ASSERT_NE(Lamp(), nullptr);
    // For the time-stamped wheel the touch comes from this message and not from a note, and it has
    // to come before the ticks.
    Bus(kScratchA, 1);
    Control(10);
    Stamp(100, Now());
    Control(20);
    Stamp(200, Now() + 1);
    EXPECT_EQ(Lamp()->GetUnmaskedTotal(), 0);
    Control(30);
    Control(40); // no stamp since 30
    EXPECT_EQ(Lamp()->GetUnmaskedTotal(), 1);
    EXPECT_EQ(Lamp()->GetLevel(), CGUIHoldIndicator::kMaxLevel);
    // 20 to 30 and 30 to 40 are ten ticks each, so the dropout is reported without losing
    // movement.
    EXPECT_EQ(m_platter->Wheel().TickTotal(), 20) << "both changes counted";
    EXPECT_TRUE(Engine().Jog().IsDataStale());
    // A stamp without ticks before it is one more.
    Stamp(300, Now() + 2);
    // The stamp before this one used up the ticks of 30 and 40; this one has none and makes the
    // second dropout.
    Stamp(400, Now() + 3);
    EXPECT_EQ(Lamp()->GetUnmaskedTotal(), 2);
}

// One revolution moves the scratch target 1.8 s of audio at 33 1/3 rpm
// and 1.8 / 1.35 s at 45: type 3 (3600 ticks, touched) and type 4 (1480
// steps, pressed) on a stopped deck, turned over about a third of a second
// (the engine follows its target at up to 20 times normal speed).
struct RevolutionCase {
    int32_t type;
    bool at45;
    double ms;
};
class RevolutionTest : public ControllerDeckTest, public ::testing::WithParamInterface<RevolutionCase> {};

TEST_P(RevolutionTest, OneRevolutionMovesTheDeck)
{
    const RevolutionCase c = GetParam();
    Load();
    m_platter->SetPlatterTypeOverride(c.type);
    // Sent after the wheel type is chosen and before any movement, since the factor decides how
    // far the same turn carries the deck.
    Bus(c.at45 ? k45RPM : k33RPM, 0);
    EXPECT_DOUBLE_EQ(Engine().Platter().RateFactor(), c.at45 ? 1.35 : 1.0);
    EXPECT_EQ(Button(u"45 RPM Button")->IsOn(), c.at45);
    const double before = PositionMs();
    if (c.type == CGUIPlatterControl::kTimeStamped) {
        Bus(kScratchA, 1);
        TimeStampedRevolution();
        EXPECT_TRUE(Engine().IsTouchStop());
    } else {
        Note(127);
        for (int i = 0; i < 40; ++i) {
            // 40 messages of 37 steps make the 1480 steps of one turn. A first argument of 0 turns
            // forwards, 1 backwards.
            m_platter->HandleMIDIStep(0, 37, 0xB0);
            Render(8);
        }
        EXPECT_TRUE(Engine().IsPlatterTouched());
    }
    // Gives the engine about 290 ms more to catch up with its target; measured too early, the
    // position would fall short.
    Render(400);
    // The margin is the length of one block, the grain in which the position advances.
    EXPECT_NEAR(PositionMs() - before, c.ms, 32.0 / 44.1) << "type " << c.type;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RevolutionTest,
                         ::testing::Values(RevolutionCase{3, false, 1800.0}, RevolutionCase{3, true, 1800.0 / 1.35},
                                           RevolutionCase{4, false, 1800.0}, RevolutionCase{4, true, 1800.0 / 1.35}));

// The wheel's bytes through a controller mapping that names the control:
// the mapping's dispatch hands them over as the MIDI input thread does.
TEST_F(ControllerDeckTest, AMappedWheelsBytesReachThePlatterControl)
{
    Load();
    m_platter->SetPlatterTypeOverride(CGUIPlatterControl::kTimeStamped);
    CMIDIInputManager midi(1, u"Wheel");
    // Both entries name the same control, so the ticks and the stamps, which arrive as different
    // MIDI events, meet in one wheel.
    ASSERT_TRUE(midi.LoadMappingText(R"(<midi>
        <Control name="Platter Control A" channel="1" event_type="Control Change" control="16"/>
        <Control name="Platter Control A" channel="1" event_type="Pitch Wheel"/></midi>)"));
    auto send = [&](int32_t tick, int32_t stamp) {
        // A pitch wheel message carries its low seven bits first: 8000 is sent as 64 and then 62,
        // since 62 * 128 + 64 = 8000.
        const uint8_t bytes[] = {0xB0, 16, static_cast<uint8_t>(tick), 0xE0, static_cast<uint8_t>(stamp & 127),
                                 static_cast<uint8_t>(stamp >> 7)};
        midi.DispatchBytes(Now(), bytes, sizeof bytes);
        Advance(3);
    };
    Bus(kScratchA, 1);
    const double before = PositionMs();
    int32_t tick = 0, stamp = 0;
    send(tick, stamp);
    for (int i = 0; i < 60; ++i) {
        tick = (tick + 60) & 127;
        stamp = (stamp + 8000) & 16383;
        send(tick, stamp);
        Render(8);
    }
    Render(400);
    EXPECT_NEAR(PositionMs() - before, 1800.0, 32.0 / 44.1);
    // Shows that the two halves were joined again in the right order; after 60 moves of 8000 the
    // stamp stands at 480000 modulo 16384, which is 4864.
    EXPECT_EQ(m_platter->Wheel().LastStamp(), stamp);
}

TEST_F(ControllerDeckTest, WithSendRate5TheReleaseCompletesOnTheFirstTickMoreThan50MsAfterTheLastJog)
{
    Load();
    EXPECT_FLOAT_EQ(m_platter->GetSendRate(), 5.0f);
    for (int32_t type : {CGUIPlatterControl::kAbsolute, CGUIPlatterControl::kRelative}) {
        m_platter->SetPlatterTypeOverride(type);
        Note(127);
        ASSERT_TRUE(Engine().IsPlatterTouched()) << type;
        if (type == CGUIPlatterControl::kAbsolute) {
            Control(10);
            Control(20);
        } else {
            m_platter->HandleMIDIStep(0, 40, 0xB0);
        }
        // Read back from the control, so the 50 ms limit is tested to the millisecond whatever
        // time the input was stamped with.
        const uint32_t lastJog = m_platter->GetLastJogTime();
        Note(0);
        SetNow(lastJog + 50);
        // Tick(0) runs the GUI without moving the clock past the time just set. The limit itself
        // does not release; it takes one millisecond more.
        Tick(0);
        EXPECT_TRUE(Engine().IsPlatterTouched()) << type << ": 50 ms after the last jog";
        SetNow(lastJog + 51);
        Tick(0);
        EXPECT_FALSE(Engine().IsPlatterTouched()) << type << ": 51 ms after the last jog";
        EXPECT_FALSE(m_platter->IsTouchActive());
        Render(8);
    }
}

TEST_F(ControllerDeckTest, ShiftBendsLoopButtonsAdjustScrollModeScrollsElseScratchOrNudge)
{
    Load();
    m_platter->SetPlatterTypeOverride(CGUIPlatterControl::kRelative);
    CRecordingReceiver scrolls({kScrollFocusedContainer});
    // A playing deck, untouched: a nudge of 1.8 s a turn.
    Engine().SetPaused(false, ERamp::kCut);
    Render(4);
    const double start = PositionMs();
    // 148 of 1480 steps is a tenth of a turn, so the pending nudge is 0.1 * 1.8 = 0.18 s.
    m_platter->HandleMIDIStep(0, 148, 0xB0);
    EXPECT_NEAR(Engine().Jog().GetPendingNudge(), 0.18, 1e-9);
    Render(800);
    // 800 blocks play 580.5 ms on their own; the nudge comes on top, about 760.5 ms in all.
    EXPECT_NEAR(PositionMs() - start, 800 * 32 / 44.1 + 180.0, 0.5) << "0.1 turn nudges 180 ms on";
    // Scroll mode: 16384 units a turn, a step of 300 per message.
    Bus(kScrollMode, 1);
    Note(127); // the press enters scroll mode
    Note(0);
    ASSERT_TRUE(CGUIPlatterControl::IsScrollMode());
    m_platter->HandleMIDIStep(1, 148, 0xB0); // -0.1 turn: -1638.4 units
    DeliverPostedMessages();
    ASSERT_EQ(scrolls.Count(kScrollFocusedContainer), 1u);
    // -1638.4 / 300 is -5.46, cut towards zero to -5. The count travels in the data pointer
    // itself.
    EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<intptr_t>(scrolls.Last(kScrollFocusedContainer)->data)), -5);
    // Without this the wheel would go on scrolling and the bend below would never start.
    CGUIPlatterControl::SetScrollMode(false);
    // Shift held with the wheel pressed: the bend, committed after 100 ms.
    Note(127);
    Bus(kShiftA, 1);
    ASSERT_TRUE(Engine().Jog().IsPitchBendMode());
    // One millisecond past the 100 ms wait, so the next step is free to commit its bend: 0.1 turn
    // * 25 = 2.5.
    Advance(101);
    m_platter->HandleMIDIStep(0, 148, 0xB0);
    EXPECT_NEAR(Engine().Jog().GetPitchBendAmount(), 2.5, 1e-9) << "25 per turn";
    Bus(kShiftA, 0);
    Note(0);
    EXPECT_FALSE(Engine().Jog().IsPitchBendMode());
}

TEST_F(ControllerDeckTest, AConnectedVCI300SwitchesTo45RpmAndOtherControllersTo33)
{
    Load();
    // The layout manager takes the mode and announces kConnectedMode.
    Bus(kChangeModeRequest, kVCI300Mode);
    Ticks(2);
    EXPECT_TRUE(Button(u"45 RPM Button")->IsOn());
    EXPECT_FALSE(Button(u"33 RPM Button")->IsOn());
    EXPECT_DOUBLE_EQ(Engine().Platter().RateFactor(), 1.35);
    // Switching over from 45 rpm proves that this controller really selects 33; starting from the
    // default would pass even if nothing happened.
    Bus(kChangeModeRequest, kDenonHCXMode);
    Ticks(2);
    EXPECT_TRUE(Button(u"33 RPM Button")->IsOn());
    EXPECT_FALSE(Button(u"45 RPM Button")->IsOn());
    EXPECT_DOUBLE_EQ(Engine().Platter().RateFactor(), 1.0);
}

TEST_F(ControllerDeckTest, ANonsenseWheelWritesAtMostOneNoTimeDiffLineASecondAndNothingOnItsThread)
{
    Load();
    m_platter->SetPlatterTypeOverride(CGUIPlatterControl::kTimeStamped);
    Bus(kScratchA, 1);
    // The fixed seed keeps the nonsense the same from run to run, so a failure can be repeated.
    std::mt19937 random(72);
    const uint32_t start = Now();
    int32_t events = 0;
    std::size_t inputAllocations = 0;
    // 1000 messages a second for 10 s: random ticks, random stamps and
    // host times that jump and run backwards; the GUI ticks every 16 ms.
    for (int ms = 0; ms < 10000; ++ms) {
        // The pending count is compared around the input alone, because the GUI tick below writes
        // lines out and lowers it. Each rise is one event that must turn up in the file.
        const int32_t before = CGUIPlatterControl::PendingLogLines();
        testsupport::ResetRealtimeAllocations();
        {
            // Allocations are counted inside this scope, which stands for the input thread; the
            // file writing in Tick lies outside it.
            platform::RealtimeScope realtime;
            Control(static_cast<int32_t>(random() & 127));
            Stamp(static_cast<int32_t>(random() & 16383), static_cast<uint32_t>(random()));
        }
        inputAllocations += testsupport::RealtimeAllocations();
        if (CGUIPlatterControl::PendingLogLines() > before)
            ++events;
        SetNow(start + static_cast<uint32_t>(ms) + 1);
        if (ms % 16 == 15)
            Tick(0);
    }
    // More than a second after the last message, so the rate limit has run out and the repeats
    // still held back are written with their count.
    SetNow(start + 11000);
    Tick(0);
    EXPECT_EQ(inputAllocations, 0u) << "the input thread wrote no file";
    ASSERT_GT(events, 100) << "the nonsense produced impossible times";
    std::ifstream in(m_config / "_Tarvex_" / "MIDI_DROPOUTLOG.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    const std::regex line("No Time Diff\\?(?: \\((\\d+) times\\))?\r\n");
    int32_t lines = 0, counted = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        ++lines;
        // A line without a number stands for one event and a line with "(n times)" for n, so the
        // sum must equal the events seen even though the lines are few.
        counted += (*it)[1].matched ? std::stoi((*it)[1].str()) : 1;
    }
    // Ten seconds at one line a second, plus the closing line written at 11 s.
    EXPECT_LE(lines, 11) << log;
    EXPECT_GE(lines, 9);
    EXPECT_EQ(counted, events) << "every repeat is counted";
    EXPECT_EQ(CGUIPlatterControl::PendingLogLines(), 0);
}

// ---- hardware-mode buttons

TEST_F(ControllerDeckTest, TheCueAndPlayLampsFollowTheDeckAroundItsCuePoint)
{
    Load(4000.0);
    auto* cue = m_manager->FindElementAs<CGUICueHardwareControl>(u"Cue Hardware Button A");
    auto* play = m_manager->FindElementAs<CGUIPlayPauseHardwareControl>(u"Play Pause Hardware Button A");
    ASSERT_NE(cue, nullptr);
    ASSERT_NE(play, nullptr);
    Engine().SetMainCueMs(4000.0);
    // A stopped deck exactly on its cue point lights cue and leaves play dark; the seek below
    // moves it a single millisecond away, which is enough to turn cue off and make play blink.
    Engine().SeekToMs(4000.0, ESeekRamps::kClear);
    Render(1);
    Tick();
    EXPECT_TRUE(cue->IsOn());
    EXPECT_FALSE(cue->IsBlinking());
    EXPECT_FALSE(play->IsOn());
    EXPECT_FALSE(play->IsBlinking());
    Engine().SeekToMs(4001.0, ESeekRamps::kClear);
    Render(1);
    Tick();
    EXPECT_FALSE(cue->IsOn());
    EXPECT_FALSE(play->IsOn());
    EXPECT_TRUE(play->IsBlinking());
    // A press of play/pause starts the deck: play lit, cue dark.
    play->HandleMIDI(1.0f, 0, 0x90);
    // The release must not pause the deck again, which the check after it would show.
    play->HandleMIDI(0.0f, 0, 0x90);
    EXPECT_FALSE(Engine().IsPaused());
    Render(4);
    Tick();
    EXPECT_TRUE(play->IsOn());
    EXPECT_FALSE(play->IsBlinking());
    EXPECT_FALSE(cue->IsOn());
}

TEST_F(ControllerDeckTest, TheCueButtonSendsTheCueEventAndLeavesItsLampToTheDeck)
{
    Load(4000.0);
    auto* cue = m_manager->FindElementAs<CGUICueHardwareControl>(u"Cue Hardware Button A");
    ASSERT_NE(cue, nullptr);
    CRecordingUserIOReceiver cues({kCue, kCueDenon}, 0);
    SetApplicationControllerPresent(true);
    // Keeps the cue point three seconds away from the deck, so a lamp that lit up would have to
    // come from the press.
    Engine().SetMainCueMs(1000.0);
    Tick();
    ASSERT_FALSE(cue->IsOn()) << "the deck stands at 4 s, its cue at 1 s";
    cue->HandleMIDI(1.0f, 0, 0x90);
    cue->HandleMIDI(0.0f, 0, 0x90);
    // The same button and the same message now have to produce kCueDenon, so the mode is looked at
    // on each press and not once at the start.
    SetControllerMode(kDenonHCXMode);
    cue->HandleMIDI(1.0f, 0, 0x90);
    // The events wait in a queue; before this call the receiver's list would lack them.
    DrainUserIOQueue();
    ASSERT_EQ(cues.records.size(), 3u);
    EXPECT_EQ(cues.records[0].id, kCue);
    EXPECT_EQ(cues.records[0].intValue, 1);
    EXPECT_EQ(cues.records[1].intValue, 0);
    EXPECT_EQ(cues.records[2].id, kCueDenon);
    EXPECT_FALSE(cue->IsOn()) << "a press lights nothing; the lamp is the deck's";
}

TEST_F(ControllerDeckTest, A1WithFlipArmedClearsLoop0AndASecondA1PlaysIt)
{
    Load(4000.0);
    CRecordingReceiver clears({kClearLoopA});
    CGUIButton* flip = Button(u"Denon Flip Button A");
    CGUIButton* a1 = Button(u"Denon A1 Button A");
    auto* denon = m_manager->FindElementAs<CGUIDenonControls>(u"Denon Loop Controls A");
    ASSERT_NE(flip, nullptr);
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(denon, nullptr);
    // A saved loop in slot 0: 4000..5000 ms.
    Engine().MarkLoopIn();
    Render(1);
    Engine().SeekToMs(5000.0, ESeekRamps::kClear);
    Render(1);
    Engine().MarkLoopOut();
    Render(2);
    Engine().SaveLoopToSlot(0);
    // The saved slot does not depend on the loop still running, so the loop is switched off and
    // the deck is free to leave it.
    Engine().SetLoopEnabled(false, false);
    ASSERT_TRUE(Engine().IsLoopSlotSet(0));
    Ticks(4);
    EXPECT_TRUE(a1->IsOn()) << "A1 lights while loop 0 is saved";

    // The buttons' events reach the adapter on the next tick.
    auto press = [&](CGUIButton* button, bool down) {
        button->HandleMIDI(down ? 1.0f : 0.0f, 0, 0x90);
        Tick();
    };
    press(flip, true);
    EXPECT_TRUE(denon->IsFlipArmed());
    press(a1, true);
    press(a1, false);
    // One clear for a press and a release together, so the release does not act a second time.
    EXPECT_EQ(clears.Count(kClearLoopA), 1u);
    // A1 uses up the armed state while flip is still held down; a second A1 therefore plays and
    // does not clear.
    EXPECT_FALSE(denon->IsFlipArmed());
    EXPECT_FALSE(Engine().IsLoopSlotSet(0)) << "cleared through kClearLoopA";
    press(flip, false);

    // Saved again; A1 now selects and plays it.
    Engine().SeekToMs(8000.0, ESeekRamps::kClear);
    Engine().MarkLoopIn();
    Render(1);
    Engine().SeekToMs(9000.0, ESeekRamps::kClear);
    Render(1);
    Engine().MarkLoopOut();
    Render(2);
    Engine().SaveLoopToSlot(0);
    Engine().SetLoopEnabled(false, false);
    // Well outside the loop from 8 to 9 s, so ending up near 8000 ms can only come from A1 jumping
    // to the loop start.
    Engine().SeekToMs(12000.0, ESeekRamps::kClear);
    Render(1);
    press(a1, true);
    press(a1, false);
    Render(2);
    EXPECT_TRUE(Engine().IsLoopActive());
    // Two blocks have played about 1.5 ms since the jump, which the margin allows for.
    EXPECT_NEAR(PositionMs(), 8000.0, 5.0);
    EXPECT_EQ(m_decks->GetLoopSlot(0), 0);
    EXPECT_EQ(clears.Count(kClearLoopA), 1u);
}

TEST_F(ControllerDeckTest, AVelocityHoldSetsTheHalfRangeOnceAndAShortPressTogglesKeyLock)
{
    Load();
    CGUIButton* velocity = Button(u"Denon Toggle Velocity Slider Range A");
    CGUIButton* keyLock = Button(u"Key Lock Button A");
    auto* slider = m_manager->FindElementAs<CGUISlider>(u"Half Range Velocity Slider A");
    ASSERT_NE(velocity, nullptr);
    ASSERT_NE(keyLock, nullptr);
    ASSERT_NE(slider, nullptr);
    CRecordingReceiver ranges({kVelocitySliderRangeChange});
    const bool keyLockBefore = keyLock->IsOn();

    velocity->HandleMIDI(1.0f, 0, 0x90);
    // 125 ticks of 16 ms make 2000 ms. The hold passes its limit during these ticks, and the many
    // ticks after that must not send the range again.
    for (int i = 0; i < 125; ++i) // two seconds
        Tick(16);
    velocity->HandleMIDI(0.0f, 0, 0x90);
    Tick();
    // The low end carries the larger number, so this range runs in reverse, from 1.16 down to
    // 0.84.
    EXPECT_FLOAT_EQ(slider->GetLow(), 1.16f);
    EXPECT_FLOAT_EQ(slider->GetHigh(), 0.84f);
    EXPECT_EQ(ranges.Count(kVelocitySliderRangeChange), 1u) << "once per hold";
    EXPECT_EQ(keyLock->IsOn(), keyLockBefore) << "a long hold leaves key lock";

    // Puts in a range different from the one a hold sets, so the checks below would notice if the
    // short press changed it.
    slider->SetRange(0.92f, 1.08f);
    velocity->HandleMIDI(1.0f, 0, 0x90);
    Ticks(30);
    velocity->HandleMIDI(0.0f, 0, 0x90);
    Tick();
    EXPECT_EQ(keyLock->IsOn(), !keyLockBefore) << "a short press toggles key lock";
    EXPECT_FLOAT_EQ(slider->GetLow(), 0.92f);
    EXPECT_EQ(ranges.Count(kVelocitySliderRangeChange), 1u);
}

} // namespace
