/*
 * Drives effect units through the messages that controllers and the screen send, and checks the
 * units' state, the messages they publish and the sound they let through. The units reach the
 * screen through global links, which the fixture points at a ScreenRecord. Time stands still at
 * g_now until a test calls Advance, which moves the clock and then runs the due tasks, so delays
 * are checked to the millisecond without waiting. Posted messages arrive only at
 * DeliverPostedMessages, so checks on them must follow that call. Links, map makers, clock and
 * preset arrays are global, and TearDown resets them for the next test.
 */
#include "audio/EffectUnitLinks.h"
#include "audio/FXProcessor.h"
#include "audio/FaderEffectMap.h"
#include "audio/ZarnoEffectMap.h"
#include "audio/effects/StereoEffects.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/StatusBarManager.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"
#include "tests/audio/EffectUnitRow.h"
#include "tests/support/BusTrace.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Atomic because one test sends a message from a second thread, whose handling may read the clock.
std::atomic<uint32_t> g_now{0};
uint32_t TestClock() { return g_now.load(); }

// What the screen would do with the unit's elements, recorded.
struct ScreenRecord {
    // Looking up a name with operator[] adds it as false, so a button that no test has set reads
    // as off.
    std::map<std::u16string, bool> buttons;
    std::map<std::u16string, float> knobs;
    std::map<std::u16string, std::u16string> disabledWith; // name -> message ("-" for none, "" when enabled)
    int32_t hardwareId = -1;
    // Decks missing from this map count as active, so a test lists only the decks it wants
    // inactive.
    std::map<int32_t, bool> activeDecks;
};
// The link lambdas capture nothing and find the record through this pointer. The record must
// therefore outlive the links; the fixture resets them in TearDown, before its m_screen is
// destroyed.
ScreenRecord* g_screen = nullptr;

void InstallScreenRecord(ScreenRecord& record)
{
    g_screen = &record;
    EffectUnitLinks& links = GetEffectUnitLinks();
    links.isButtonOn = [](const char16_t* name) { return g_screen->buttons[name]; };
    links.setButtonOn = [](const char16_t* name, bool on) { g_screen->buttons[name] = on; };
    links.setKnobValue = [](const char16_t* name, float value) { g_screen->knobs[name] = value; };
    // Records the request and hands back the button's recorded state through `on`. Disabling
    // doesn't change that state, so a button can be disabled and still on.
    links.setButtonDisabled = [](const char16_t* name, bool disabled, const char16_t* message, bool* on) {
        g_screen->disabledWith[name] = disabled ? (message ? message : u"-") : u"";
        *on = g_screen->buttons[name];
        return true;
    };
    links.hardwareId = [] { return g_screen->hardwareId; };
    links.isDeckActive = [](int32_t deck) {
        auto it = g_screen->activeDecks.find(deck);
        return it == g_screen->activeDecks.end() || it->second;
    };
}

// The data of the last delivery of `id`, -1 when none came.
intptr_t LastData(const testsupport::BusTrace& trace, int32_t id)
{
    intptr_t data = -1;
    for (const auto& entry : trace.seen)
        if (entry.first == id)
            data = entry.second;
    return data;
}

// A controller list made of 12 plain effects (filters), standing for the
// controller effect lists; it counts the type steps it is asked for.
class ListMap : public CEffectMap {
public:
    // The mode is a constructor argument so that one class can stand for the VFX list (1) and the
    // NSFX list (2).
    explicit ListMap(int32_t mode) : m_mode(mode) {}
    void CreateEffects(CFXProcessor& unit) override
    {
        for (int32_t i = 0; i < EntryCount(); ++i)
            CreateEffect(unit, i);
    }
    void CreateEffect(CFXProcessor& unit, int32_t entry) override { BuildEntry(unit, entry, kEffectTypeLPF); }
    int32_t EntryCount() const override { return 12; }
    int32_t EntryType(int32_t) const override { return kEffectTypeLPF; }
    int32_t HardwareMode() const override { return m_mode; }
    float DefaultP1(int32_t, int32_t) const override { return 0.5f; }
    float DefaultP2(int32_t, int32_t) const override { return 0.5f; }
    float DefaultP3(int32_t, int32_t) const override { return 0.5f; }
    // The Apply methods do nothing, so parameter changes show in the unit's own param2 and param3
    // but have no effect on the filters.
    void ApplyP1(CFXProcessor&, int32_t) override {}
    void ApplyP2(CFXProcessor&, int32_t) override {}
    void ApplyP3(CFXProcessor&, int32_t) override {}
    void StepEntryType(CFXProcessor&, int32_t step) override { steps.push_back(step); }
    // Static because the maps are created by the map makers and belong to the units, where a test
    // has no pointer to them. The steps of all units collect in this one list, and SetUp clears
    // it.
    static std::vector<int32_t> steps;

private:
    int32_t m_mode;
};
std::vector<int32_t> ListMap::steps;

// Publishes each deck's pitched tempo as the pitch control does.
class PitchedTempoSource : public CUserOutputController {
public:
    // A deck without an entry in `bpm` gets a null message, meaning nothing to publish. A unit on
    // such a deck keeps the tempo it has, which the tempo test relies on for deck 0.
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData*, int32_t id, int32_t deck, int32_t) override
    {
        auto it = bpm.find(deck);
        if (it == bpm.end())
            return nullptr;
        return NewUserIOFloatMessage(id, kDefaultDecks, deck, it->second, 0);
    }
    int32_t GetValueKind(int32_t) override { return kUserIOFloatKind; }
    std::map<int32_t, float> bpm;
};

// Owns the row of units and the surroundings they need. SetUp prepares hub, bus, tasks, clock and
// screen links, but a test calls BuildUnits itself, so that map makers can be in place before the
// units are built.
class EffectUnitControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        FreeMessageBus();
        InitTaskList();
        g_now = 1000;
        platform::SetMillisecondSourceForTesting(&TestClock);
        m_environment.Set("HOME", m_home.Path().string());
        m_environment.Set("XDG_CONFIG_HOME", (m_home.Path() / ".config").string());
        InstallScreenRecord(m_screen);
        ListMap::steps.clear();
    }
    void TearDown() override
    {
        // The units go first, while hub, bus and screen links still work for anything they send on
        // the way out. What they posted is then delivered before the links are reset.
        m_row.Clear();
        DeliverPostedMessages();
        GetEffectUnitLinks() = EffectUnitLinks();
        GetEffectPresetFileLinks() = EffectPresetFileLinks();
        GetEffectPresetArrays() = EffectPresetArrays();
        SetEffectMapMaker(EffectMapKind::VFX, nullptr);
        SetEffectMapMaker(EffectMapKind::NSFX, nullptr);
        platform::SetMillisecondSourceForTesting(nullptr);
        ResetUserIOHubForTesting();
        FreeMessageBus();
    }

    void BuildUnits() { m_row.Build(); }
    CFXProcessor& Unit(int deck, int position) { return m_row.Unit(deck, position); }
    // Moves the clock in one jump and runs the due tasks once, at the new time. To look at a
    // moment between two deadlines, a test has to advance in smaller steps.
    static void Advance(uint32_t ms)
    {
        g_now = g_now + ms;
        RunDueTasks();
    }
    // For a unit's own controls `property` is the position within the deck: deck 2 with property 1
    // reaches Unit(2, 1). For the mix and aux assignments it is the deck whose units are assigned.
    // Browse values near the top of the range count backwards: 127 is one step back and 126 two.
    static void SendInt(int32_t id, int32_t deck, int32_t value, int32_t property)
    {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, property);
        message->range = 127;
        SendUserIOMessage(id, message, true);
    }
    static void SendFloat(int32_t id, int32_t deck, float value, int32_t property)
    {
        SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, property), true);
    }
    // Process works in place, so the block is filled again each time; otherwise the output of one
    // pass would be the input of the next. The 64 floats are 32 stereo frames.
    static void Run(CFXProcessor& unit, int blocks)
    {
        float block[64];
        for (int b = 0; b < blocks; ++b) {
            std::fill(block, block + 64, 0.25f);
            unit.Process(block, 32);
        }
    }

    ScreenRecord m_screen;
    testsupport::TempDir m_home;
    testsupport::ScopedEnvironment m_environment;
    // Declared last and so destroyed first, before the screen record and the home folder that the
    // units may still use.
    testsupport::EffectUnitRow m_row;
};

// The sender of a kEffectSelect message. A unit compares the start of this text with its own name
// and looks for an effect's name in the rest.
class NamedSource : public CEffectSelectSource {
public:
    explicit NamedSource(std::u16string text) : m_text(std::move(text)) {}
    std::u16string GetText() const override { return m_text; }

private:
    std::u16string m_text;
};

} // namespace

// Choosing an effect takes two stages: browsing moves only the preselected index, and activation
// starts a short timer that makes the selection. The checks on either side of the timer show that
// the current index doesn't move early.
TEST_F(EffectUnitControlTest, BrowsedAndNamedChoicesAreSelectedWhenTheSelectTimerFires)
{
    BuildUnits();
    CFXProcessor& unit = Unit(0, 0); // HPF (entry 0)
    ASSERT_EQ(unit.CurrentIndex(), 0);

    // Select mode: browse two entries on, then activate: selected 20 ms later.
    SendInt(kEffectSelectMode, 0, 1, 0);
    EXPECT_TRUE(unit.IsSelectMode());
    SendInt(kEffectPreSelect, 0, 2, 0);
    EXPECT_EQ(unit.PreselectedIndex(), 2);
    SendInt(kEffectPreSelect, 0, 126, 0); // -2 then +... : 127 - 126 = one step back
    EXPECT_EQ(unit.PreselectedIndex(), 0);
    SendInt(kEffectPreSelect, 0, 127, 0); // one step back from entry 0 wraps to the last
    // The list has six entries, so one step back from 0 gives 5.
    EXPECT_EQ(unit.PreselectedIndex(), 5);
    SendInt(kEffectSelectActivate, 0, 1, 0);
    EXPECT_FALSE(unit.IsSelectMode());
    EXPECT_EQ(unit.CurrentIndex(), 0);
    // At exactly 20 ms the timer hasn't fired yet; it takes one millisecond more. That is why the
    // later steps advance by 21.
    Advance(20);
    EXPECT_EQ(unit.CurrentIndex(), 0);
    Advance(1);
    EXPECT_EQ(unit.CurrentIndex(), 5);

    // Activating with nothing browsed takes the next entry (wrapping).
    SendInt(kEffectSelectMode, 0, 1, 0);
    SendInt(kEffectSelectActivate, 0, 1, 0);
    Advance(21);
    // The current entry was 5, the last one, so the next is 0.
    EXPECT_EQ(unit.CurrentIndex(), 0);

    // A controller thread's activation is selected on the GUI thread.
    SendInt(kEffectSelectMode, 0, 1, 0);
    SendInt(kEffectPreSelect, 0, 3, 0);
    std::thread controller([] { SendInt(kEffectSelectActivate, 0, 1, 0); });
    // The thread must have finished before the posted messages are delivered, or its activation
    // might not be in the queue yet.
    controller.join();
    DeliverPostedMessages();
    Advance(21);
    EXPECT_EQ(unit.CurrentIndex(), 3);
    unit.SelectEffect(0);

    // Outside select mode the browse control sets the time in this list.
    const int32_t beats = unit.BeatsIndex();
    SendInt(kEffectPreSelect, 0, 1, 0);
    EXPECT_EQ(unit.PreselectedIndex(), 0);
    // The same message that browsed in select mode now moves the beats index by one and leaves the
    // preselected entry alone.
    EXPECT_EQ(unit.BeatsIndex(), beats + 1);

    // A named unit takes the entry its sender's text names (any case).
    unit.SetName(u"FX A1");
    NamedSource named(u"fx a1: Echo please");
    SendInternalMessage(kEffectSelect, &named, &named);
    Advance(21);
    // The name matches despite its lower case, and "Echo" within the longer text is entry 4. The
    // text that follows begins with another unit's name, so the unit must stay on 4.
    EXPECT_EQ(unit.CurrentIndex(), 4);
    NamedSource other(u"FX B1 reverb");
    SendInternalMessage(kEffectSelect, &other, &other);
    Advance(21);
    EXPECT_EQ(unit.CurrentIndex(), 4);
    EXPECT_EQ(Unit(0, 1).CurrentIndex(), 1); // unnamed units ignore it
}

TEST_F(EffectUnitControlTest, FaderListBrowsingSelectsAfterASecond)
{
    CFXProcessor unit(0, 0);
    // The flag has to be set before the message below, because it decides which list the message
    // installs: mode 6 with the flag, mode 5 without.
    unit.SetFaderEffect(true);
    SendInternalMessage(kTwitchFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    ASSERT_EQ(unit.HardwareMode(), 6);
    ASSERT_EQ(unit.EffectCount(), 7);
    const int32_t start = unit.CurrentIndex();
    SendInt(kEffectPreSelect, 0, 1, 0);
    Advance(999);
    EXPECT_EQ(unit.CurrentIndex(), start);
    SendInt(kEffectPreSelect, 0, 1, 0); // a second step restarts the wait
    Advance(999);
    // 1998 ms have passed since the first step but only 999 since the second. A timer that didn't
    // restart would have fired by now.
    EXPECT_EQ(unit.CurrentIndex(), start);
    Advance(2);
    // Both steps count although only one selection is made, and the sum wraps at the list's seven
    // entries.
    EXPECT_EQ(unit.CurrentIndex(), (start + 2) % 7);
}

// Two presses of the P3 display button within half a second store the unit's param2 and param3 for
// the current entry. The cases try gaps on both sides of the limit, and mode 2, where the shared
// arrays change but the file isn't written.
TEST_F(EffectUnitControlTest, TwoPressesWithinHalfASecondSaveThePreset)
{
    // Static so that the write link, a lambda without captures, can reach it. It is set to zero
    // separately because a static keeps its value when the test is repeated in one process.
    static int writes;
    writes = 0;
    GetEffectPresetFileLinks().write = [](CFXProcessor&) { ++writes; };
    BuildUnits();
    testsupport::BusTrace saved({kEffectSaved});
    CFXProcessor& unit = Unit(2, 1); // deck 2: entry 7 is beyond the list, so entry 0
    struct Case {
        uint32_t gapMs;
        int32_t mode;
        bool saved;
        int writes;
    } cases[] = {{100, 7, true, 1}, {499, 7, true, 1}, {600, 7, false, 0}, {100, 2, true, 0}};
    for (const Case& c : cases) {
        GetEffectPresetArrays() = EffectPresetArrays();
        saved.seen.clear();
        writes = 0;
        unit.SetHardwareMode(c.mode);
        unit.param2 = 0.25f;
        unit.param3 = 0.75f;
        // Longer than the half second a gesture may take, so the last press of the previous case
        // can't pair with the first press of this one.
        Advance(2000); // any earlier gesture has run out
        SendInt(kDisplayEffectP3, 2, 1, 1);
        EXPECT_TRUE(unit.IsDisplayP3());
        SendInt(kDisplayEffectP3, 2, 0, 1);
        EXPECT_FALSE(unit.IsDisplayP3());
        // The clock doesn't move between press and release, so the gap counts from the first
        // press: 499 ms still saves and 600 ms doesn't.
        Advance(c.gapMs);
        SendInt(kDisplayEffectP3, 2, 1, 1);
        const int32_t entry = unit.CurrentIndex();
        EXPECT_EQ(GetEffectPresetArrays().flag[entry], c.saved) << c.gapMs;
        EXPECT_EQ(saved.Count(kEffectSaved), c.saved ? 1 : 0) << c.gapMs;
        EXPECT_EQ(writes, c.writes) << c.gapMs << " mode " << c.mode;
        if (c.saved) {
            // The message carries the unit's deck number, 2.
            EXPECT_EQ(LastData(saved, kEffectSaved), 2);
            EXPECT_EQ(GetEffectPresetArrays().param2[entry], 0.25f);
            EXPECT_EQ(GetEffectPresetArrays().param3[entry], 0.75f);
        } else {
            // The late press started a new gesture: one more press saves.
            Advance(100);
            SendInt(kDisplayEffectP3, 2, 1, 1);
            EXPECT_TRUE(GetEffectPresetArrays().flag[entry]);
        }
    }
    // A list with a preset for the entry takes it when the entry is selected.
    unit.SetHardwareMode(1);
    GetEffectPresetArrays().flag[3] = true;
    GetEffectPresetArrays().param2[3] = 0.125f;
    GetEffectPresetArrays().param3[3] = 0.625f;
    // With the entry's flag set, the stored 0.125 and 0.625 replace the list's own defaults.
    unit.LoadParameterDefaults(3);
    EXPECT_EQ(unit.param2, 0.125f);
    EXPECT_EQ(unit.param3, 0.625f);
}

TEST_F(EffectUnitControlTest, EachDecksPitchedTempoTimesOnlyItsOwnUnits)
{
    BuildUnits();
    testsupport::BusTrace changed({kEffectBPMChanged});
    // Reads the delay length out of the entry's left-channel spec. The cast to a reference throws
    // when the current entry isn't a delay effect, so a wrong selection fails the test instead of
    // giving a meaningless number.
    auto delaySamples = [&](CFXProcessor& unit) {
        stereo_processor_spec* spec = unit.Map()->EntrySpec(unit.CurrentIndex());
        return dynamic_cast<delay_spec&>(*spec->left).delay_samples;
    };
    Unit(0, 1).SelectEffect(4); // ECHO on deck 0 as well
    // A beat at 120 bpm lasts 0.5 s, so 3/2 beats are 0.75 s, or 33075 samples at 44100 Hz.
    ASSERT_EQ(delaySamples(Unit(1, 1)), 33075u); // 3/2 beats at 120
    PitchedTempoSource source;
    RegisterUserOutputController(kPitchedBPM, &source, -1, kDefaultDecks);
    source.bpm[1] = 100.0f;
    // The hub asks the source for its values here. Only deck 1 has one, so deck 0's units must
    // stay at 120 and keep their delay.
    FlushUserOutputUpdates();
    EXPECT_EQ(Unit(1, 1).tempo, 100.0f);
    // At 100 bpm a beat is 0.6 s; 3/2 beats are 0.9 s, and 0.9 * 44100 = 39690.
    EXPECT_EQ(delaySamples(Unit(1, 1)), 39690u); // 0.9 s
    EXPECT_EQ(Unit(0, 1).tempo, 120.0f);
    EXPECT_EQ(delaySamples(Unit(0, 1)), 33075u);
    EXPECT_EQ(Unit(1, 1).CurrentEffect()->GetTempo(), 100.0f);
    DeliverPostedMessages();
    EXPECT_GE(changed.Count(kEffectBPMChanged), 3); // the three units of deck 1

    // The unit follows the deck it takes its tempo from.
    source.bpm[0] = 90.0f;
    // Publishes deck 0's tempo before the unit is pointed at that deck, so that
    // OnTempoSourceChanged has a value of 90 to find.
    FlushUserOutputUpdates();
    Unit(1, 1).SetTempoSourceDecks(0, 0);
    Unit(1, 1).OnTempoSourceChanged();
    EXPECT_EQ(Unit(1, 1).tempo, 90.0f);
    EXPECT_EQ(delaySamples(Unit(1, 1)), 44100u); // 3/2 beats at 90 bpm: 1 s
    // The source is a local variable, so it has to leave the hub before it goes out of scope.
    UnregisterUserOutputController(kPitchedBPM, &source, -1, kDefaultDecks);
}

// Entries 0 and 1 each restart the warm-up the first time they are selected after the list is
// installed, and not again. The selection made during the installation doesn't count, so choosing
// entry 0 later still restarts it.
TEST_F(EffectUnitControlTest, TheFirstSweptFilterAfterAMapChangeWarmsUpAgain)
{
    BuildUnits();
    CFXProcessor& unit = Unit(0, 0); // HPF, selected while the list was installed
    // Sixty blocks are enough for the warm-up count to reach kWarmupBlocks. The loop runs them
    // after each step as well, so a count of zero can only come from the selection just made.
    Run(unit, 60);
    ASSERT_EQ(unit.WarmupBlocks(), CFXProcessor::kWarmupBlocks);
    struct Step {
        int32_t select;
        bool restarts;
    } steps[] = {{2, false}, {0, true}, {1, true}, {0, false}, {1, false}};
    for (const Step& s : steps) {
        unit.SelectEffect(s.select);
        EXPECT_EQ(unit.WarmupBlocks() == 0, s.restarts) << s.select;
        Run(unit, 60);
    }
}

TEST_F(EffectUnitControlTest, HardwareMessagesInstallTheirListsAndDisconnectsStopTheUnit)
{
    SetEffectMapMaker(EffectMapKind::VFX, [] { return std::unique_ptr<CEffectMap>(new ListMap(1)); });
    SetEffectMapMaker(EffectMapKind::NSFX, [] { return std::unique_ptr<CEffectMap>(new ListMap(2)); });
    BuildUnits();
    testsupport::BusTrace bus({kOpenEffectPanel, kVFXHardwareState, kEffectProcessor1Toggle});
    struct Case {
        int32_t id;
        int32_t mode;
    } cases[] = {{kVFXHardwareConnected, 1},  {kNSFXHardwareConnected, 2},     {kAHFXHardwareConnected, 3},
                 {kPNFXHardwareConnected, 4}, {kTwitchFXHardwareConnected, 5}, {kZarnoFXConnected, 7}};
    for (const Case& c : cases) {
        bus.seen.clear();
        // For the controller messages the data is a plain yes or no: non-null means connected,
        // null disconnected. The 1 is not a usable address.
        SendInternalMessage(c.id, reinterpret_cast<void*>(1), nullptr);
        DeliverPostedMessages();
        CFXProcessor& unit = Unit(1, 0);
        EXPECT_EQ(unit.HardwareMode(), c.mode) << c.id;
        EXPECT_TRUE(unit.IsActive()) << c.id;
        EXPECT_EQ(unit.EffectCount(), c.mode == 7 ? 6 : 12) << c.id;
        EXPECT_EQ(LastData(bus, kOpenEffectPanel), 1) << c.id;
        // Each unit of the row answers once: four decks with three units make 12. The other lists
        // send no such state.
        EXPECT_EQ(bus.Count(kVFXHardwareState), c.id == kVFXHardwareConnected ? 12 : 0) << c.id;
        EXPECT_GE(bus.Count(kEffectProcessor1Toggle), 1) << c.id; // the new list starts off
        // The same message again changes no list.
        CEffect* before = unit.CurrentEffect();
        SendInternalMessage(c.id, reinterpret_cast<void*>(1), nullptr);
        if (c.mode != 7) {
            // A list built anew would have new effects, so an unchanged pointer shows that the
            // repeated message left the list alone.
            EXPECT_EQ(unit.CurrentEffect(), before) << c.id;
        }
        // Null data doesn't disconnect the Zarno list; that message installs it whatever its data,
        // as the end of this test relies on. The disconnect checks below don't apply to it.
        if (c.id == kZarnoFXConnected)
            continue;
        SendInternalMessage(c.id, nullptr, nullptr);
        DeliverPostedMessages();
        EXPECT_EQ(unit.HardwareMode(), 0) << c.id;
        EXPECT_FALSE(unit.IsActive()) << c.id;
        EXPECT_EQ(unit.EffectCount(), 0) << c.id;
        EXPECT_EQ(LastData(bus, kOpenEffectPanel), 0) << c.id;
        // The disconnected unit passes audio untouched.
        float block[64];
        std::fill(block, block + 64, 0.5f);
        unit.Process(block, 32);
        EXPECT_EQ(block[0], 0.5f);
    }
    // The fader list when the unit has the fader-effect flag.
    Unit(1, 0).SetFaderEffect(true);
    SendInternalMessage(kTwitchFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    // Only this unit has the flag, so one message puts it on the fader list while its neighbour on
    // the same deck gets mode 5.
    EXPECT_EQ(Unit(1, 0).HardwareMode(), 6);
    EXPECT_EQ(Unit(1, 0).EffectCount(), 7);
    EXPECT_EQ(Unit(1, 1).HardwareMode(), 5);
    // Without a controller list the message leaves the Zarno list in place.
    SetEffectMapMaker(EffectMapKind::VFX, nullptr);
    SendInternalMessage(kZarnoFXConnected, nullptr, nullptr);
    // With no maker there is no list to install, so the connect message must change neither the
    // mode nor the six entries.
    SendInternalMessage(kVFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    EXPECT_EQ(Unit(2, 2).HardwareMode(), 7);
    EXPECT_EQ(Unit(2, 2).EffectCount(), 6);
}

TEST_F(EffectUnitControlTest, TheNsfxListsCueSendIsOpenOnlyWhileOnAndNotOnTheMix)
{
    SetEffectMapMaker(EffectMapKind::NSFX, [] { return std::unique_ptr<CEffectMap>(new ListMap(2)); });
    BuildUnits();
    SendInternalMessage(kNSFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    testsupport::BusTrace monitor({kUpdateMonitorMix});
    CFXProcessor& unit = Unit(1, 0);
    ASSERT_EQ(unit.HardwareMode(), 2);
    ASSERT_TRUE(unit.CueSend().IsMuted());
    // The argument tells whether to bypass: false switches the unit on, true switches it off.
    unit.RequestOnOff(false);
    EXPECT_FALSE(unit.CueSend().IsMuted());
    EXPECT_EQ(monitor.Count(kUpdateMonitorMix), 1);
    // The assignment is followed by a fresh on request before the cue send is looked at, since
    // that request is what the test relies on to settle whether the send is open.
    SendInt(kEffectMixAssign, 0, 1, 1); // deck 1's units on the mix
    unit.RequestOnOff(false);             // the state is checked again
    EXPECT_TRUE(unit.CueSend().IsMuted());
    SendInt(kEffectSingleSouceAssign, 1, 1, 1);
    unit.RequestOnOff(false);
    EXPECT_FALSE(unit.CueSend().IsMuted());
    unit.SetBypass(true); // bypassing closes it too
    EXPECT_TRUE(unit.CueSend().IsMuted());
    unit.SetBypass(false);
    unit.RequestOnOff(true);
    EXPECT_TRUE(unit.CueSend().IsMuted());
    // Other lists leave the cue send to its own button.
    CFXProcessor& zarno = Unit(1, 2);
    // Mode 7 is no NSFX mode, so switching this unit on must leave its cue send muted.
    zarno.SetHardwareMode(7);
    zarno.RequestOnOff(false);
    EXPECT_TRUE(zarno.CueSend().IsMuted());
}

TEST_F(EffectUnitControlTest, ParameterAndToggleMessagesOfTheBus)
{
    SetEffectMapMaker(EffectMapKind::VFX, [] { return std::unique_ptr<CEffectMap>(new ListMap(1)); });
    BuildUnits();
    SendInternalMessage(kVFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    CFXProcessor& a = Unit(0, 0);
    CFXProcessor& b = Unit(0, 1);

    // Processor 1 is the first unit of each deck, so one message switches Unit(0, 0) and Unit(3,
    // 0) but not Unit(0, 1). The data is the new state and not a flip: null switches off.
    SendInternalMessage(kEffectProcessor1Toggle, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(a.IsOn());
    EXPECT_TRUE(Unit(3, 0).IsOn());
    EXPECT_FALSE(b.IsOn());
    EXPECT_TRUE(m_screen.buttons[u"Effects Processor 1 On/Off"]);
    SendInternalMessage(kEffectProcessor1Toggle, nullptr, nullptr);
    EXPECT_FALSE(a.IsOn());
    EXPECT_FALSE(m_screen.buttons[u"Effects Processor 1 On/Off"]);

    float value = 0.3f;
    // The data points to a float on the stack. The message is handled before the call returns, so
    // the pointer stays valid. The letter picks the unit within the deck and the digit the
    // parameter: B2 is param2 of the second unit.
    SendInternalMessage(kEffectsParameterB2, &value, nullptr);
    EXPECT_EQ(b.param2, 0.3f);
    EXPECT_NE(a.param2, 0.3f);
    SendInternalMessage(kEffectsParameterA3, &value, nullptr);
    EXPECT_EQ(a.param3, 0.3f);

    struct Step {
        int32_t id;
        bool shift;
        int which; // parameter stepped (0: a type step instead)
        int delta;
    } steps[] = {{kEffectsParameterA2Increase, false, 2, 1}, {kEffectsParameterA2Decrease, false, 2, -1},
                 {kEffectsParameterA3Increase, false, 3, 1}, {kEffectsParameterA3Decrease, false, 3, -1},
                 {kEffectsParameterA2Increase, true, 0, 1},  {kEffectsParameterA2Decrease, true, 0, -1},
                 {kEffectsChangeToNextEffectTypeA, false, 0, 1}, {kEffectsChangeToPrevEffectTypeA, false, 0, -1}};
    for (const Step& s : steps) {
        ListMap::steps.clear();
        // The units see shift through the isButtonOn link. While it is on, the A2 step messages
        // change the effect type instead of the parameter.
        m_screen.buttons[u"Shift A Modifier"] = s.shift;
        for (int deck = 0; deck < 4; ++deck)
            Unit(deck, 0).param2 = Unit(deck, 0).param3 = 0.5f;
        SendInternalMessage(s.id, reinterpret_cast<void*>(1), nullptr);
        // Each deck's first unit passes the step to its own map, and the shared list gathers four
        // equal entries. A stray step from a second or third unit would make it longer.
        if (s.which == 0) {
            // The first unit of each of the four decks.
            EXPECT_EQ(ListMap::steps, std::vector<int32_t>(4, s.delta)) << s.id;
            EXPECT_EQ(a.param2, 0.5f) << s.id;
            continue;
        }
        EXPECT_TRUE(ListMap::steps.empty()) << s.id;
        // The expected value comes from the unit's own grid function, so this checks which
        // parameter moves, in which direction and on how many points, not the arithmetic of the
        // grid.
        const float want = CFXProcessor::StepOnGrid(0.5f, 41, s.delta);
        EXPECT_EQ(s.which == 2 ? a.param2 : a.param3, want) << s.id;
        const std::u16string knob = s.which == 2 ? u"Effects Processor 1 Parameter 2" : u"Effects Processor 1 Parameter 3";
        EXPECT_EQ(m_screen.knobs[knob], want) << s.id;
    }
    // Zero data steps nothing.
    a.param2 = 0.5f;
    m_screen.buttons[u"Shift A Modifier"] = false;
    SendInternalMessage(kEffectsParameterA2Increase, nullptr, nullptr);
    EXPECT_EQ(a.param2, 0.5f);
}

// Thru monitoring bypasses a unit only while the unit takes the aux input. The switch also
// disables the Mic/Aux button, with a message that depends on the hardware, and the panel is open
// only when thru is off and the button on.
TEST_F(EffectUnitControlTest, ThruMonitoringBypassesAnAuxAssignedUnitAndDisablesTheMicAuxButton)
{
    BuildUnits();
    testsupport::BusTrace bus({kDisplayMicAuxPanel});
    CFXProcessor& unit = Unit(1, 2);
    SendInt(kEffectAuxAssign, 0, 1, 1); // deck 1's units take the aux input
    struct Case {
        int32_t hardwareId;
        int32_t thru;
        bool buttonOn;
        std::u16string disabledWith;
        bool bypass;
        intptr_t panel;
    } cases[] = {{2, 127, true, u"VCI-300A Thru is on.", true, 0},
                 {9, 127, true, u"Novation Twitch Direct Monitoring is on.", true, 0},
                 {5, 127, false, u"-", true, 0},
                 {2, 0, true, u"", false, 1},
                 {2, 0, false, u"", false, 0}};
    for (const Case& c : cases) {
        m_screen.hardwareId = c.hardwareId;
        m_screen.buttons[u"Mic/Aux Button"] = c.buttonOn;
        // The property 7 is no position in the deck, yet the message must reach the unit: the thru
        // state goes by deck alone.
        SendInt(kThruMute, 1, c.thru, 7); // any property
        DeliverPostedMessages();
        EXPECT_EQ(unit.IsThruOn(), c.thru == 127);
        EXPECT_EQ(unit.IsMonitorBypassed(), c.bypass) << c.hardwareId;
        EXPECT_EQ(m_screen.disabledWith[u"Mic/Aux Button"], c.disabledWith) << c.hardwareId;
        EXPECT_EQ(LastData(bus, kDisplayMicAuxPanel), c.panel) << c.hardwareId;
    }
    // A unit assigned to its deck is not bypassed by the thru switch.
    SendInt(kThruMute, 0, 127, 0);
    EXPECT_TRUE(Unit(0, 0).IsThruOn());
    EXPECT_FALSE(Unit(0, 0).IsMonitorBypassed());
    // The thru switch is still on from before. Changing the input has to work out the bypass again
    // by itself: the aux input sets it and the mix clears it, with no new thru message.
    SendInt(kEffectAuxAssign, 0, 1, 0);
    EXPECT_TRUE(Unit(0, 0).IsMonitorBypassed());
    SendInt(kEffectMixAssign, 0, 1, 0);
    EXPECT_FALSE(Unit(0, 0).IsMonitorBypassed());
}

// A unit on an inactive deck 1 or 2 still switches, but the status bar explains that it won't be
// heard there. The notice must replace a waiting message at once and leave after six seconds.
TEST_F(EffectUnitControlTest, TurningAnEffectOnForAnInactiveDeckShowsTheNoticeAtOnceForSixSeconds)
{
    std::vector<std::u16string> shown;
    // The recording bar keeps a reference to `shown`, so the manager is deleted at the end of the
    // test, before that vector goes out of scope.
    gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(shown));
    BuildUnits();
    const std::u16string notice = u"Effects can only be applied to Decks 1 and 2.";
    SetStatusBarMessage(u"something queued", false, 3000, 0);
    RunDueTasks();
    m_screen.activeDecks[1] = false;
    SendInt(kEffectOn, 1, 1, 0);
    EXPECT_TRUE(Unit(1, 0).IsOn()); // switched regardless
    RunDueTasks();
    EXPECT_EQ(gStatusBarManager->DisplayedText(), notice); // over the queued message
    // Checks on both sides of six seconds: at 5900 ms the notice is still up, at 6100 ms it is
    // gone.
    Advance(5900);
    EXPECT_EQ(gStatusBarManager->DisplayedText(), notice);
    Advance(200);
    EXPECT_NE(gStatusBarManager->DisplayedText(), notice);
    // Active decks, and decks 3 and 4, get no notice.
    shown.clear();
    SendInt(kEffectOnExplicit, 0, 1, 0);
    // Deck index 2 is the third deck. It is marked inactive so that the missing notice can be put
    // down to the deck's number and not to its being active.
    m_screen.activeDecks[2] = false;
    SendInt(kEffectOnExplicit, 2, 1, 0);
    RunDueTasks();
    EXPECT_TRUE(Unit(0, 0).IsOn());
    EXPECT_TRUE(Unit(2, 0).IsOn());
    for (const std::u16string& text : shown)
        EXPECT_NE(text, notice);
    SendInt(kEffectOnExplicit, 1, 0, 0);
    RunDueTasks();
    EXPECT_FALSE(Unit(1, 0).IsOn());
    // Switching off on the inactive deck brings up the notice too, not only switching on.
    EXPECT_EQ(gStatusBarManager->DisplayedText(), notice);
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
}

// The upfader doesn't move the amount until it has come close to the current value or passed it,
// so a fader left elsewhere causes no jump. After that the amount follows it, until the next
// selection asks for a new pick-up.
TEST_F(EffectUnitControlTest, AutoModeTapsAndTheUpfaderTakesOverTheFaderAmountOnlyAfterPickUp)
{
    CFXProcessor unit(0, 0);
    SendInternalMessage(kZarnoFXConnected, nullptr, nullptr);
    SendInt(kEffectAutoMode, 0, 1, 5); // any property
    EXPECT_TRUE(unit.IsTapping());
    SendInt(kEffectAutoMode, 0, 0, 5);
    EXPECT_FALSE(unit.IsTapping());

    const float zarnoP2 = unit.param2;
    SendFloat(kUpfader, 0, zarnoP2, 0); // no fader-effect flag: ignored
    unit.SetFaderEffect(true);
    SendInternalMessage(kTwitchFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    ASSERT_EQ(unit.HardwareMode(), 6);
    unit.RequestOnOff(false);
    const float start = unit.param2; // the list's default amount
    struct Move {
        float fader;
        // The first two positions stay above the amount and too far from it, so nothing changes.
        // The third is within 0.01 and picks up, after which even the distant 0.2 is followed.
        float want;
    } moves[] = {{0.9f, start}, {start + 0.3f, start}, {start + 0.01f, start + 0.01f}, {0.2f, 0.2f}};
    for (const Move& m : moves) {
        SendFloat(kUpfader, 0, m.fader, 0);
        EXPECT_FLOAT_EQ(unit.param2, m.want) << m.fader;
    }
    // A new selection needs a new pick-up; crossing the value picks up.
    unit.SelectEffect(3);
    const float again = unit.param2;
    SendFloat(kUpfader, 0, again - 0.2f, 0);
    EXPECT_FLOAT_EQ(unit.param2, again);
    // Neither position is near the value, but they lie on opposite sides of it. Passing over it
    // counts as a pick-up, so a quick move isn't missed for want of a reading close by.
    SendFloat(kUpfader, 0, again + 0.2f, 0);
    EXPECT_FLOAT_EQ(unit.param2, again + 0.2f);
}

// Needs no fixture, since the texts come from the maps alone without a unit, hub or bus. Many
// cases use 0 or 1 because the ends show the limits of a control's range, such as 100 and 17000 Hz
// for the echo's filter.
TEST(EffectMapTexts, HeaderAndValueTextsOfTheZarnoAndFaderLists)
{
    CZarnoEffectMap zarno;
    CFaderEffectMap fader;
    struct Case {
        const CEffectMap* map;
        int which;
        float value;
        int32_t type;
        std::u16string header;
        std::u16string text;
    } cases[] = {
        {&zarno, 1, 0.5f, kEffectTypeReverb, u"DEPTH", u"50.0%"},
        {&zarno, 2, 0.5f, kEffectTypeReverb, u"ROOM SIZE", u"50.5"},
        {&zarno, 3, 0.5f, kEffectTypeReverb, u" ", u" "},
        {&zarno, 2, 1.0f, kEffectTypePhaser, u"COLOR(FB)", u"0.950"},
        {&zarno, 3, 0.0f, kEffectTypePhaser, u"Q", u"0.010"},
        {&zarno, 2, 0.25f, kEffectTypeFlanger, u"LFO AMOUNT", u"25.0%"},
        {&zarno, 3, 1.0f, kEffectTypeFlanger, u"DELAY", u"10.000"},
        {&zarno, 2, 0.5f, kEffectTypeEcho, u"FEEDBACK", u"50.0%"},
        {&zarno, 3, 0.0f, kEffectTypeEcho, u"FB FILT", u"100.0 hz"},
        {&zarno, 3, 1.0f, kEffectTypeEcho, u"FB FILT", u"17000.0 hz"},
        {&zarno, 2, 0.0f, kEffectTypeSweepHPF, u"RESONANCE", u"0.10"},
        {&zarno, 3, 0.125f, kEffectTypeSweepLPF, u"LFO AMOUNT", u"12.5%"},
        {&zarno, 2, 0.5f, kEffectTypeDelay, u"MOD", u"50.0%"},
        {&zarno, 3, 0.5f, kEffectTypeDelay, u"X", u"50.0%"},
        {&fader, 1, 1.0f, kEffectTypeDelay, u"TIME", u"8/1"},
        {&fader, 1, 0.5f, kEffectTypePhaser, u"TIME", u"1/1"},
        {&fader, 2, 0.5f, kEffectTypeEcho, u"", u""},
        {&fader, 1, 1.0f, kEffectTypeHPF, u"RESONANCE", u"3.00"},
        {&fader, 2, 1.0f, kEffectTypeHPF, u"CUTOFF", u"20.0 hz"},
        {&fader, 2, 0.0f, kEffectTypeLPF, u"CUTOFF", u"40.0 hz"},
        {&fader, 1, 0.5f, kEffectTypeTremolo, u"ASSIGN ME", u"50.0%"},
        {&fader, 2, 0.5f, kEffectTypeTremolo, u"ASSIGN ME", u""},
        {&fader, 3, 0.5f, kEffectTypeEcho, u"P3 Hdr 2", u"P3 Val 2"},
    };
    for (const Case& c : cases) {
        // The last argument is 2 in each case. It shows up in the final row, where the fader list
        // builds "P3 Hdr 2" and "P3 Val 2" from it.
        EXPECT_EQ(c.map->HeaderText(c.which, c.value, c.type, 2), c.header) << c.which << " type " << c.type;
        EXPECT_EQ(c.map->ValueText(c.which, c.value, c.type, 2), c.text) << c.which << " type " << c.type;
    }
}

namespace {

// The level (RMS of the left channel) of a 100 Hz sine after `blocks`
// blocks of 441 frames (one period) through the unit, measured over the
// last block.
double SineLevelThrough(CFXProcessor& unit, int blocks, long& phase)
{
    // At 44100 Hz a 100 Hz period is 441 frames. A block of exactly one period gives the same RMS
    // wherever in the wave it starts.
    constexpr int kFrames = 441;
    std::vector<float> block(2 * kFrames);
    double sum = 0.0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < kFrames; ++i, ++phase)
            block[2 * i] = block[2 * i + 1] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 100.0 * phase / 44100.0));
        unit.Process(block.data(), kFrames);
    }
    // After the loop the buffer holds only the last processed block, so the changes at the start
    // have had time to settle. With 100 blocks that is one second. Even indices are the left
    // channel.
    for (int i = 0; i < kFrames; ++i)
        sum += static_cast<double>(block[2 * i]) * block[2 * i];
    return std::sqrt(sum / kFrames);
}

} // namespace

// The first unit of a deck takes the Zarno list's high-pass filter, whose
// main control starts at 0 (the filter open, the effect dry): a press of the
// unit's on button alone leaves a 100 Hz tone as it is; with the main
// control turned up the tone falls by more than 20 dB; a second press takes
// the filter out again.
TEST_F(EffectUnitControlTest, TheOnButtonAndTheMainControlBringTheZarnoHighPassIn)
{
    BuildUnits();
    CFXProcessor& unit = Unit(0, 0);
    long phase = 0;
    const double dry = SineLevelThrough(unit, 100, phase);
    // A sine of amplitude 0.25 has an RMS of about 0.177, so the untouched tone is well above
    // this. The check also keeps the later division by `dry` meaningful.
    ASSERT_GT(dry, 0.1);
    // A press is 127 followed by a release of 0. Only the press flips the unit; if the release did
    // so too, the pair would cancel out.
    SendInt(kEffectOn, 0, 127, 0);
    SendInt(kEffectOn, 0, 0, 0);
    EXPECT_NEAR(SineLevelThrough(unit, 100, phase), dry, dry * 0.05) << "the main control at 0 keeps it dry";
    SendFloat(kEffectMain, 0, 1.0f, 0);
    const double filtered = SineLevelThrough(unit, 100, phase);
    // -20 dB is a tenth of the dry level, so the tone must end below about 0.018.
    EXPECT_LT(20.0 * std::log10(filtered / dry), -20.0) << dry << " -> " << filtered;
    SendInt(kEffectOn, 0, 127, 0);
    SendInt(kEffectOn, 0, 0, 0);
    // The main control is still at 1 here, so the level can only have come back because the second
    // press took the filter out.
    EXPECT_NEAR(SineLevelThrough(unit, 100, phase), dry, dry * 0.05);
}
