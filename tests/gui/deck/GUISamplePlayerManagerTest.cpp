// The sample player panel against a stand-in engine whose state the tests
// set: the eject area of a slot's title, the master gain knob's two scales,
// the play-from readout, the master strip's page by slot height, the row
// split hysteresis, the level meters' scale, the lights following changes
// made elsewhere, and nothing done before the engine runs.
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/deck/GUISamplePlayerManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/SongInfo.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sizes the fake engine's slot array and the number of widget sets SetUp builds. The tests index
// up to slots[3] and look up widgets numbered 4, so it can't drop below 4. Engine slots count from
// 0 and widget names from 1: slots[2] belongs to the widgets ending in 3.
constexpr int32_t kSlots = 4;

// The engine as the tests set it; every call that changes something is
// counted.
class CFakeSamplePlayerEngine final : public CSamplePlayerPanelEngine {
public:
    // One slot's state. Tests write these fields directly, which leaves the change counter alone,
    // so a direct write stands for a change the engine made by itself.
    struct Slot {
        CSongInfo* song = nullptr;
        bool playing = false;
        int32_t mode = 0;
        bool loop = false;
        bool mute = false;
        bool keyLock = false;
        bool bendUp = false, bendDown = false, nudgeUp = false, nudgeDown = false;
        // Both are zero-based with -1 for none: cue 2 reads "cue 3" in the panel, and -1 in both
        // reads "start".
        int32_t cue = -1, loop_ = -1;
        float level = 1.0f;
        float peak = kSilenceDb;
        // Becomes the return value of GetSlotTimes, so a test that wants progress shown has to set
        // it.
        bool times = false;
        // Despite its name, length is a point on the same scale as start, not a duration: start
        // 500 with length 2500 spans 2000.
        double position = 0.0, start = 0.0, length = 0.0;
    };

    bool IsRunning() override { return running; }
    int32_t GetSlotCount() override { return kSlots; }
    CSongInfo* GetSlotSong(int32_t s) override { return slots[s].song; }
    bool HasPlayer(int32_t) override { return true; }
    bool IsSlotPlaying(int32_t s) override { return slots[s].playing; }
    // Each load is noted in ejected, whatever song is passed, so the eject test reads that list as
    // the loads the click caused. The pointer is stored without taking a reference; the fixture
    // keeps the song alive.
    void LoadSongToSlot(CSongInfo* song, int32_t s) override
    {
        ++changes;
        ejected.push_back(s);
        slots[s].song = song;
        slots[s].playing = false;
    }
    // Only records the call. The playing flag stays as the test set it, so a trigger does not
    // light the play button through this fake.
    void TriggerSlot(bool pressed, int32_t s) override
    {
        ++changes;
        triggers.push_back({s, pressed});
    }
    void StopSlot(int32_t s) override
    {
        ++changes;
        stops.push_back(s);
    }
    int32_t GetPlayMode(int32_t s) override { return slots[s].mode; }
    void SetPlayMode(int32_t s, int32_t mode) override { ++changes, slots[s].mode = mode; }
    // Sync is play mode 3 here, the same value the light test sets by hand for the Sync Mode
    // button.
    void SetSyncMode(int32_t s) override { ++changes, slots[s].mode = 3; }
    bool GetLoop(int32_t s) override { return slots[s].loop; }
    void SetLoop(int32_t s, bool on) override { ++changes, slots[s].loop = on; }
    void SetPitch(int32_t, double) override { ++changes; }
    float GetLevel(int32_t s) override { return slots[s].level; }
    void SetLevel(int32_t s, float level) override { ++changes, slots[s].level = level; }
    // The conditional yields the flag itself, not a copy, so the assignment lands in bendUp when
    // up is true and in bendDown otherwise. SetNudge works the same way.
    void SetBend(int32_t s, bool on, bool up) override { ++changes, (up ? slots[s].bendUp : slots[s].bendDown) = on; }
    bool IsBending(int32_t s, bool up) override { return up ? slots[s].bendUp : slots[s].bendDown; }
    void SetNudge(int32_t s, bool on, bool up) override
    {
        ++changes, (up ? slots[s].nudgeUp : slots[s].nudgeDown) = on;
    }
    bool IsNudging(int32_t s, bool up) override { return up ? slots[s].nudgeUp : slots[s].nudgeDown; }
    bool GetKeyLock(int32_t s) override { return slots[s].keyLock; }
    void SetKeyLock(int32_t s, bool on) override { ++changes, slots[s].keyLock = on; }
    void PressHotCue(int32_t, int32_t, bool) override { ++changes; }
    // Choosing a cue clears the loop, so after this call only the cue can name the play-from
    // point.
    void SetPlayFromCue(int32_t s, int32_t cue) override { ++changes, slots[s].cue = cue, slots[s].loop_ = -1; }
    int32_t GetPlayFromCue(int32_t s) override { return slots[s].cue; }
    int32_t GetPlayFromLoop(int32_t s) override { return slots[s].loop_; }
    void StepPlayFrom(int32_t, bool) override { ++changes; }
    bool IsSlotMuted(int32_t s) override { return slots[s].mute; }
    void SetSlotMuted(int32_t s, bool mute) override { ++changes, slots[s].mute = mute; }
    void ToggleToMaster(int32_t) override { ++changes; }
    float ReadPeakLevel(int32_t s) override { return slots[s].peak; }
    double GetBufferFill(int32_t) override { return 1.0; }
    // The three outputs are filled in even when the result is false; the caller has to go by the
    // return value.
    bool GetSlotTimes(int32_t s, double& p, double& start, double& length) override
    {
        p = slots[s].position, start = slots[s].start, length = slots[s].length;
        return slots[s].times;
    }
    float GetGain() override { return gain; }
    void SetGain(float g) override { ++changes, gain = g; }
    // A gain of 0 has no logarithm, so it is reported as kSilenceDb instead of minus infinity. A
    // gain of 0.5 gives about -6.02 dB.
    double GetGainDb() override { return gain > 0.0f ? 20.0 * std::log10(gain) : kSilenceDb; }
    void SetGainDb(double db) override { ++changes, gain = static_cast<float>(std::pow(10.0, db / 20.0)); }
    bool IsAutoGain() override { return autoGain; }
    void SetAutoGain(bool on) override { ++changes, autoGain = on; }
    float GetAutoGainLevel() override { return 0.0f; }
    float GetPan() override { return pan; }
    void SetPan(float p) override { pan = p; }
    bool IsMasterMuted() override { return masterMute; }
    void SetMasterMute(bool on) override { ++changes, masterMute = on; }
    int32_t GetBank() override { return bank; }

    // On by default, so a test only has to call Run to get a bound panel; the last test turns it
    // off before doing anything else.
    bool running = true;
    std::array<Slot, kSlots> slots;
    float gain = 1.0f;
    bool autoGain = false;
    float pan = 0.0f;
    bool masterMute = false;
    int32_t bank = 0;
    // Read by the last test, which expects it to stay 0 while the engine is not running.
    int changes = 0;
    std::vector<int32_t> ejected, stops;
    std::vector<std::pair<int32_t, bool>> triggers;
};

// Name to widget map behind the layout lookup. It is static because FindNamed is a free function
// with no access to the fixture. The pointers don't own their widgets, so TearDown has to clear
// the map before the next test.
std::map<std::u16string, CGUIElement*>& Named()
{
    static std::map<std::u16string, CGUIElement*> elements;
    return elements;
}
// Uses find rather than the index operator, which would insert a null entry for each unknown name
// asked for.
CGUIElement* FindNamed(const std::u16string& name)
{
    auto found = Named().find(name);
    return found == Named().end() ? nullptr : found->second;
}

// Fills a slot number into a widget name: "Sample Player Mute %d" with 2 gives "Sample Player Mute
// 2". The pattern must hold exactly one %d, and a result beyond 95 characters is cut off.
std::u16string Numbered(const char* pattern, int32_t number)
{
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), pattern, number);
    return Utf8ToWide(buffer);
}

// Builds named widgets, a fake engine and a panel that is given nothing but the engine, so widgets
// reach it through the layout lookup. A test calls Run to bind them, changes the fake's state and
// calls Update to see it on the widgets, or sends a message with a widget as its source and checks
// what arrived in the fake.
class SamplePlayerPanelTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        AddSkinImage(u"bQX4_Eject.png", 14, 12, 0x00FFFFFF);
        SetLayoutElementFinder(&FindNamed);
        m_song = new testsupport::CGeneratorSong(44100.0, 44100);
        {
            // Song text is changed under the song data lock; the inner block releases it before
            // any widget is built.
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            m_song->SetTextWithSortKey(kColumnTitle, u"Air Horn");
        }
        // Four slot strips side by side, each with its widgets.
        for (int32_t number = 1; number <= kSlots; ++number) {
            // The deck_id attribute is zero-based, so widgets numbered 1 carry "0". It ties a
            // button to its engine slot when the button is the source of a message.
            const std::u16string deck = Utf8ToWide(std::to_string(number - 1));
            auto* strip = Add<CGUIVerticalFlowContainer>(Numbered("Sample Player Slot %d", number));
            // Strips are 140 wide and start 150 apart, at 10, 160, 310 and 460, so neighbours
            // never overlap.
            strip->SetBounds(10 + (number - 1) * 150, 10, 140, 200);
            auto* info = Add<CGUIInfoDisplay>(Numbered("Sample Player Info %d", number), {{u"deck_id", deck}});
            info->SetBounds(10 + (number - 1) * 150, 10, 140, 24);
            for (const char* name : {"Sample Player Play %d", "Sample Player OneShot %d", "Sample Player Momentary %d",
                                     "Sample Player Toggle %d", "Sample Player Sync Mode %d", "Sample Player Mute %d",
                                     "Sample Player Loop %d", "Sample Player Pitch Minus %d",
                                     "Sample Player Pitch Plus %d", "Sample Player Keylock %d"})
                Add<CGUIButton>(Numbered(name, number), {{u"deck_id", deck}});
            // The name is built in two steps: the cue digit is joined into the pattern first and
            // the slot number filled in after, giving "Sample Player Start From Cue4 2" for cue 4
            // of slot 2.
            for (int32_t cue = 1; cue <= 5; ++cue)
                Add<CGUIButton>(Numbered(("Sample Player Start From Cue" + std::to_string(cue) + " %d").c_str(), number),
                                {{u"deck_id", deck}});
            Add<CGUILevelMeter>(Numbered("Sample Player Level %d", number), {{u"deck_id", deck}});
            Add<CGUIProgressBar>(Numbered("Sample Player Progress Bar %d", number));
            Add<CGUIMessageBox>(Numbered("QX4 Play From Display %d", number));
        }
        // The limits -12 and 12 put the meeting point of the two gain scales at 0, where the gain
        // is 1.
        m_masterKnob = Add<CGUIKnob>(u"Sample Player Gain Knob", {{u"range_low", u"-12"}, {u"range_high", u"12"}});
        m_playFromRow = Add<CGUIElement>(u"Sample Player Play From Row Horizontal 1");
        m_playFromRow->SetBounds(10, 100, 200, 20);
        m_pitchRow = Add<CGUIElement>(u"QX4 Pitch Horizontal Row 1");
        m_pitchRow->SetBounds(10, 130, 100, 20);
        // The master strip with its three pages.
        m_strip = Add<CGUIVerticalFlowContainer>(u"Sample Player Master Strip");
        // Each page is added between the begin and end of an ACTION tag, which binds that child to
        // the message named by the id. The page test relies on this when it sends a page message
        // and reads GetActionEvent.
        for (const char16_t* page : {u"kSamplePlayerMainStripHorizontalLayout1", u"kSamplePlayerMainStripVerticalLayout2",
                                     u"kSamplePlayerMainStripVerticalLayout"}) {
            SGUIAttributes action;
            action.Add(u"id", page);
            m_strip->BeginChildTag(u"ACTION", action);
            m_strip->AddChild(new CGUIElement());
            m_strip->EndChildTag(u"ACTION");
        }
        auto engine = std::make_unique<CFakeSamplePlayerEngine>();
        // The raw pointer is taken before ownership moves into the panel. It is valid only as long
        // as that panel lives, so whoever replaces the panel must set m_engine again.
        m_engine = engine.get();
        m_panel = std::make_unique<CGUISamplePlayerManager>(std::move(engine));
    }
    void TearDown() override
    {
        // The panel goes first, while the widgets it was bound to still exist. Widgets follow in
        // reverse order of creation, then the lookup is emptied and removed, and the song is
        // dropped once no widget is left that could show it.
        m_panel.reset();
        for (auto it = m_owned.rbegin(); it != m_owned.rend(); ++it)
            it->reset();
        m_owned.clear();
        Named().clear();
        SetLayoutElementFinder(nullptr);
        m_song->Drop();
        GUIToolkitFixture::TearDown();
    }

    // Creates a widget, applies its id and attributes, and registers it for lookup. The fixture
    // owns it through m_owned; the returned pointer is good until TearDown. Adding a name twice
    // makes lookups return the later widget, though both stay owned.
    template <class T>
    T* Add(const std::u16string& name, std::vector<std::pair<std::u16string, std::u16string>> attributes = {})
    {
        auto* element = new T();
        SGUIAttributes list;
        list.Add(u"id", name);
        for (auto& attribute : attributes)
            list.Add(attribute.first, attribute.second);
        element->ApplyAttributes(list);
        m_owned.emplace_back(element);
        Named()[name] = element;
        return element;
    }
    // Gives null for an unknown name and also for a widget of another type. Most callers use the
    // result unchecked, so a misspelt name ends in a crash rather than a failed expectation.
    template <class T>
    T* Get(const std::u16string& name)
    {
        return dynamic_cast<T*>(FindNamed(name));
    }
    CGUIButton* Button(const char* pattern, int32_t number) { return Get<CGUIButton>(Numbered(pattern, number)); }
    // Resizes slot 1's strip in place. Its height decides the master strip's page and its width
    // decides whether the rows split.
    void SetSlotOneSize(int32_t width, int32_t height)
    {
        Get<CGUIElement>(u"Sample Player Slot 1")->SetBounds(10, 10, width, height);
    }

    testsupport::CGeneratorSong* m_song = nullptr;
    std::vector<std::unique_ptr<CGUIElement>> m_owned;
    CFakeSamplePlayerEngine* m_engine = nullptr;
    std::unique_ptr<CGUISamplePlayerManager> m_panel;
    CGUIKnob* m_masterKnob = nullptr;
    CGUIElement* m_playFromRow = nullptr;
    CGUIElement* m_pitchRow = nullptr;
    CGUIVerticalFlowContainer* m_strip = nullptr;
};

// A press on slot 2's title ejects the slot and unlights its play button
// only within the rightmost 16 pixels (x > right - 16).
TEST_F(SamplePlayerPanelTest, AClickInTheTitlesRightmostSixteenPixelsEjects)
{
    auto* info = Get<CGUIInfoDisplay>(u"Sample Player Info 2");
    const int32_t right = info->GetRect().right;
    // The limit is exclusive: right - 15 is the last position that still ejects and right - 16 the
    // first that does not.
    const struct {
        int32_t x;
        bool ejects;
    } cases[] = {{right - 1, true}, {right - 15, true}, {right - 16, false}, {info->GetRect().left + 5, false}};
    m_panel->Run();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        // Set again for each case, because an ejecting click empties the slot and clears its
        // playing flag.
        m_engine->slots[1].song = m_song;
        m_engine->slots[1].playing = true;
        m_engine->ejected.clear();
        m_panel->Update();
        // Without a lit button beforehand, the check that the click turned it off would prove
        // nothing.
        ASSERT_TRUE(Button("Sample Player Play %d", 2)->IsOn());
        const SGUIPoint point{c.x, info->GetRect().top + 5};
        info->MouseDown(&point, 0x2000);
        // Slot 2 is engine index 1, and the list must hold it exactly once.
        EXPECT_EQ(m_engine->ejected, c.ejects ? std::vector<int32_t>{1} : std::vector<int32_t>{});
        // No Update runs between the click and this check, so the click handling itself has to
        // switch the light off.
        EXPECT_EQ(Button("Sample Player Play %d", 2)->IsOn(), !c.ejects);
    }
}

// The master knob's lower half is linear against its upper limit, its upper
// half in dB; a knob whose upper limit truncates to 0 gives silence, not a
// division by zero.
TEST_F(SamplePlayerPanelTest, TheMasterGainKnobsTwoScales)
{
    m_panel->Run();
    // Worked values for a limit of 12: -6 gives 1 - 6/12 = 0.5, -12 gives 0, and 6 is read as 6
    // dB, about 1.995. At 0 both scales give 1.
    const struct {
        float value;
        float gain;
    } cases[] = {{-6.0f, 0.5f}, {6.0f, static_cast<float>(std::pow(10.0, 6.0 / 20.0))}, {-12.0f, 0.0f}, {0.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        m_masterKnob->SetValue(c.value);
        // The message carries no data, so the panel has to read the value from the knob passed as
        // its source.
        EXPECT_TRUE(SendInternalMessage(kSamplePlayerGain, nullptr, m_masterKnob));
        EXPECT_NEAR(m_engine->gain, c.gain, 1e-6);
        // And back: the knob shows the gain it gave.
        m_masterKnob->SetValue(3.0f);
        // The knob was just moved to 3, which is none of the case values, so it can only match
        // again if Update writes it from the engine's gain.
        m_panel->Update();
        EXPECT_NEAR(m_masterKnob->GetValue(), c.value, 1e-4);
    }
    // 0.9 truncates to 0 and -2 stays negative; both must give silence just as 0 does. The way
    // back from gain to knob only has to be finite.
    for (float limit : {0.9f, 0.0f, -2.0f}) {
        SCOPED_TRACE(limit);
        const float gain = CGUISamplePlayerManager::MasterGainOfKnob(-0.5f, limit);
        EXPECT_EQ(gain, 0.0f);
        EXPECT_TRUE(std::isfinite(CGUISamplePlayerManager::KnobValueOfMasterGain(0.5f, limit)));
    }
}

// The readout names the slot's play-from point.
TEST_F(SamplePlayerPanelTest, ThePlayFromReadoutNamesCueLoopOrStart)
{
    m_panel->Run();
    // A cue wins over a loop, as {0, 3} shows. Loop values 1 and 5 both read "loop 2" and 8 reads
    // "loop 5", so higher values start the numbering over; 9 is past the end and falls back to
    // "start".
    const struct {
        int32_t cue, loop;
        const char16_t* text;
    } cases[] = {{2, -1, u"cue 3"}, {-1, 1, u"loop 2"}, {-1, -1, u"start"}, {0, 3, u"cue 1"}, {-1, 5, u"loop 2"},
                 {-1, 8, u"loop 5"}, {-1, 9, u"start"}};
    for (const auto& c : cases) {
        m_engine->slots[2].cue = c.cue;
        m_engine->slots[2].loop_ = c.loop;
        m_panel->Update();
        EXPECT_EQ(Get<CGUIMessageBox>(u"QX4 Play From Display 3")->GetMessage(), c.text) << c.cue << " " << c.loop;
    }
}

// The binding picks the master strip's page by slot 1's height, and sends
// the page's message only when the strip does not show it yet.
TEST_F(SamplePlayerPanelTest, SlotHeightChoosesTheMasterStripPage)
{
    const int32_t pages[] = {kSamplePlayerMainStripHorizontalLayout1, kSamplePlayerMainStripVerticalLayout2,
                             kSamplePlayerMainStripVerticalLayout};
    // Both sides of each limit: up to 75 the horizontal page, 76 to 130 the second vertical
    // layout, from 131 the plain vertical one.
    const struct {
        int32_t height;
        int32_t page;
    } cases[] = {{75, pages[0]}, {76, pages[1]}, {130, pages[1]}, {131, pages[2]}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        // A strip showing another page, and a fresh panel to bind.
        const int32_t other = c.page == pages[0] ? pages[2] : pages[0];
        // Puts the strip on a wrong page first, since the binding sends nothing when the right one
        // is already showing.
        SendInternalMessage(other, reinterpret_cast<void*>(1), nullptr);
        ASSERT_EQ(m_strip->GetActionEvent(), other);
        // Destroys the old fake along with the panel, leaving m_engine dangling until it is
        // reassigned below.
        m_panel.reset();
        auto engine = std::make_unique<CFakeSamplePlayerEngine>();
        m_engine = engine.get();
        m_panel = std::make_unique<CGUISamplePlayerManager>(std::move(engine));
        // The height has to be in place before Run, because binding is when it is read.
        SetSlotOneSize(140, c.height);
        // Created after the preparing message above, so that one is not counted.
        CRecordingReceiver sent({pages[0], pages[1], pages[2]});
        m_panel->Run();
        // The second Run must send nothing more; the counts below would show a repeated binding.
        m_panel->Run();
        EXPECT_EQ(sent.Count(c.page), 1u);
        EXPECT_EQ(sent.records.size(), 1u);
        EXPECT_EQ(m_strip->GetActionEvent(), c.page);
    }
}

// The play-from row splits when slot 1 is narrower than the row and joins
// only once slot 1 is 5 pixels wider; the pitch row the same with 10.
TEST_F(SamplePlayerPanelTest, RowsSplitAndJoinWithHysteresis)
{
    m_panel->Run();
    CRecordingReceiver split({kSplitQX4PlayFromControls, kSplitQX4PitchControls});
    // Row 200 wide; the panel starts split.
    const struct {
        int32_t width;
        bool split;
    } playFrom[] = {{250, false}, {199, true}, {203, true}, {204, true}, {205, false}, {200, false}, {199, true}};
    // Taken from the panel, so the first case, which joins the row at 250, is expected to send one
    // message.
    bool last = m_panel->IsPlayFromRowSplit();
    // With a row of 200, 199 splits it, 203 and 204 keep it split, and 205 joins it. Going back to
    // 200 changes nothing, as that is not narrower than the row; 199 splits it again.
    for (const auto& c : playFrom) {
        SCOPED_TRACE(c.width);
        split.records.clear();
        SetSlotOneSize(c.width, 200);
        m_panel->Update();
        EXPECT_EQ(m_panel->IsPlayFromRowSplit(), c.split);
        const size_t expected = c.split != last ? 1u : 0u;
        // Has to be an ASSERT: the next check dereferences the last record, which must exist.
        ASSERT_EQ(split.Count(kSplitQX4PlayFromControls), expected);
        if (expected) {
            // The message data tells the direction: 1 for split, 0 for joined.
            EXPECT_EQ(split.Last(kSplitQX4PlayFromControls)->data, reinterpret_cast<void*>(c.split ? 1 : 0));
        }
        last = c.split;
    }
    // Pitch row 100 wide: split below 100, joined again from 110.
    m_playFromRow->SetBounds(10, 100, 20, 20);
    // The widths above were all 199 or more, so the pitch row is joined at this point and 99 is a
    // real split. 109 is still short of 100 + 10.
    const struct {
        int32_t width;
        bool split;
    } pitch[] = {{99, true}, {109, true}, {110, false}};
    for (const auto& c : pitch) {
        SetSlotOneSize(c.width, 200);
        m_panel->Update();
        EXPECT_EQ(m_panel->IsPitchRowSplit(), c.split) << c.width;
    }
}

// A peak of -30 dB or less shows an empty meter, 0 dB or more a full one;
// "nothing held" leaves the meter as it is; a stopped slot empties it.
TEST_F(SamplePlayerPanelTest, LevelMetersShowThirtyDecibels)
{
    m_panel->Run();
    auto* meter = Get<CGUILevelMeter>(u"Sample Player Level 4");
    m_engine->slots[3].playing = true;
    // Fill is (dB + 30) / 30, held between 0 and 1, so -15 gives 0.5. The order matters: -10000
    // stands for "nothing held" and follows a full meter, so a fill still at 1 shows that the
    // meter was left alone.
    const struct {
        float db;
        float fill;
    } cases[] = {{-30.0f, 0.0f}, {-45.0f, 0.0f}, {-15.0f, 0.5f}, {0.0f, 1.0f}, {6.0f, 1.0f}, {-10000.0f, 1.0f}};
    for (const auto& c : cases) {
        m_engine->slots[3].peak = c.db;
        m_panel->Update();
        EXPECT_FLOAT_EQ(meter->GetExternalFraction(), c.fill) << c.db;
    }
    // The peak still says "nothing held", so only the stopped state can empty the meter here.
    m_engine->slots[3].playing = false;
    m_panel->Update();
    EXPECT_EQ(meter->GetExternalFraction(), 0.0f);
}

// Progress (p - s) / (d - s); a slot whose end equals its start shows 0.
TEST_F(SamplePlayerPanelTest, ProgressOfASlotWithoutLengthIsZero)
{
    m_panel->Run();
    auto& slot = m_engine->slots[0];
    slot.times = true;
    // The first case is (1500 - 500) / (2500 - 500) = 0.5. Equal times would divide 0 by 0, and an
    // end before the start would give a misleading third, -100 / -300; both must show 0.
    const struct {
        double p, s, d;
        float progress;
    } cases[] = {{1500, 500, 2500, 0.5f}, {700, 700, 700, 0.0f}, {800, 900, 600, 0.0f}, {0, 0, 4000, 0.0f}};
    for (const auto& c : cases) {
        slot.position = c.p, slot.start = c.s, slot.length = c.d;
        m_panel->Update();
        const float shown = Get<CGUIProgressBar>(u"Sample Player Progress Bar 1")->GetProgress();
        EXPECT_TRUE(std::isfinite(shown));
        EXPECT_FLOAT_EQ(shown, c.progress) << c.p << " " << c.s << " " << c.d;
    }
}

// State the engine changed by itself (keys, a controller) reaches the lights
// on the next Update; the panel's buttons reach the engine's setters.
TEST_F(SamplePlayerPanelTest, LightsFollowTheEngineAndButtonsDriveIt)
{
    m_panel->Run();
    auto& slot = m_engine->slots[1];
    // The changes add up from case to case: each mode replaces the one before, while mute, loop
    // and the rest stay set. Each light must therefore be off until its own change is made.
    const struct {
        const char* light;
        std::function<void()> change;
    } cases[] = {
        {"Sample Player Momentary %d", [&] { slot.mode = 1; }},
        {"Sample Player Toggle %d", [&] { slot.mode = 2; }},
        {"Sample Player Sync Mode %d", [&] { slot.mode = 3; }},
        {"Sample Player Mute %d", [&] { slot.mute = true; }},
        {"Sample Player Loop %d", [&] { slot.loop = true; }},
        {"Sample Player Pitch Minus %d", [&] { slot.bendDown = true; }},
        {"Sample Player Pitch Plus %d", [&] { slot.nudgeUp = true; }},
        {"Sample Player Keylock %d", [&] { slot.keyLock = true; }},
        {"Sample Player Start From Cue4 %d", [&] { slot.cue = 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.light);
        EXPECT_FALSE(Button(c.light, 2)->IsOn());
        c.change();
        m_panel->Update();
        EXPECT_TRUE(Button(c.light, 2)->IsOn());
        // A light that changed without being marked dirty would not show that it needs redrawing.
        EXPECT_TRUE(Button(c.light, 2)->IsDirty());
    }
    // The mode is 3 by now, so the one-shot button must be dark.
    EXPECT_FALSE(Button("Sample Player OneShot %d", 2)->IsOn());

    // The pitch and key-lock buttons toggle the engine's held state.
    auto* minus = Button("Sample Player Pitch Minus %d", 3);
    auto* nudge = Button("Sample Player Pitch Plus %d", 3);
    auto* keyLock = Button("Sample Player Keylock %d", 3);
    // The slot comes from the source button, number 3 being engine index 2. The same message sent
    // twice sets and then clears the bend, so the panel must look at the engine's current state.
    SendInternalMessage(kSamplePlayerPitchMinus, nullptr, minus);
    EXPECT_TRUE(m_engine->slots[2].bendDown);
    SendInternalMessage(kSamplePlayerPitchMinus, nullptr, minus);
    EXPECT_FALSE(m_engine->slots[2].bendDown);
    // The same Pitch Plus button can bend or nudge; the message decides which.
    SendInternalMessage(kSamplePlayerPitchNudgeUp, nullptr, nudge);
    EXPECT_TRUE(m_engine->slots[2].nudgeUp);
    SendInternalMessage(kSamplePlayerKeyLock, nullptr, keyLock);
    EXPECT_TRUE(m_engine->slots[2].keyLock);
    // Play: a press triggers, alt with a press stops.
    auto* play = Button("Sample Player Play %d", 3);
    // The data carries the input flags: 0x2000 is the press, and 0x2800 adds the bit for alt.
    SendInternalMessage(kPlaySamplePlayer, reinterpret_cast<void*>(uintptr_t(0x2000)), play);
    SendInternalMessage(kPlaySamplePlayer, reinterpret_cast<void*>(uintptr_t(0x2800)), play);
    // Exactly one trigger is expected, so the alt press must stop the slot without triggering it
    // as well.
    EXPECT_EQ(m_engine->triggers, (std::vector<std::pair<int32_t, bool>>{{2, true}}));
    EXPECT_EQ(m_engine->stops, std::vector<int32_t>{2});
}

// Before the engine runs every message returns false and changes nothing,
// Update leaves the widgets alone and the binding waits.
TEST_F(SamplePlayerPanelTest, NothingHappensBeforeTheEngineRuns)
{
    m_engine->running = false;
    // A song, a playing slot and mode 2 would each show on a widget if Update passed them on,
    // which gives the checks at the end something to catch.
    m_engine->slots[0].song = m_song;
    m_engine->slots[0].playing = true;
    m_engine->slots[0].mode = 2;
    auto* info = Get<CGUIInfoDisplay>(u"Sample Player Info 1");
    // Lies within the eject area, so only the stopped engine can keep this click from ejecting.
    const SGUIPoint corner{info->GetRect().right - 2, info->GetRect().top + 2};
    auto* play = Button("Sample Player Play %d", 1);
    const std::vector<std::pair<int32_t, void*>> messages = {
        {kPlaySamplePlayer, reinterpret_cast<void*>(uintptr_t(0x2000))},
        {kStopSamplePlayer, nullptr},
        {kSamplePlayerTriggerMode, nullptr},
        {kSamplePlayerKeyLock, nullptr},
        {kSamplePlayerPitchMinus, nullptr},
        {kSamplePlayerMute, nullptr},
        {kSamplePlayer1CueStartFrom, nullptr},
        {kChangedSongOnSamplePlayer, nullptr},
        {kResetSamplerGainKnob, nullptr},
    };
    // Calls OnMessage directly to get the panel's own return value, not that of the message
    // dispatch.
    for (const auto& m : messages)
        EXPECT_FALSE(m_panel->OnMessage(m.first, m.second, play)) << m.first;
    EXPECT_FALSE(m_panel->OnMessage(kClickedOnInfoDisplay, const_cast<SGUIPoint*>(&corner), info));
    EXPECT_FALSE(m_panel->OnMessage(kSamplePlayerGain, nullptr, m_masterKnob));
    EXPECT_EQ(m_engine->changes, 0);
    m_panel->Run();
    m_panel->Update();
    // The binding must stay pending rather than be given up, so a later Run can still complete it.
    EXPECT_TRUE(m_panel->IsBindingPending());
    EXPECT_FALSE(play->IsOn());
    EXPECT_FALSE(Button("Sample Player Toggle %d", 1)->IsOn());
    EXPECT_EQ(info->GetSong(), nullptr);
    // Empty rather than "start", which a running engine with this slot's cue and loop would give.
    EXPECT_EQ(Get<CGUIMessageBox>(u"QX4 Play From Display 1")->GetMessage(), u"");
}

} // namespace
