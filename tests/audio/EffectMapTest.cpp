/*
 * Tests the effect units of a row of four decks with three positions each, mainly with the Zarno
 * effect list, and the fader list on a unit of its own. A selection, macro value or controller
 * message goes to a unit, whose map turns it into spec values that the tests read back. Selections
 * and beats are stored when the units are destroyed and read when the row is built again. The
 * fixture therefore keeps the home directory in a temporary place.
 */
#include "audio/FXProcessor.h"
#include "audio/FaderEffectMap.h"
#include "audio/ZarnoEffectMap.h"
#include "audio/effects/StereoEffects.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "tests/audio/EffectUnitRow.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Unlike a bare unit, the row has to be built by each test that uses it, after SetUp has
// redirected the home paths where the settings are stored.
class EffectMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        m_environment.Set("HOME", m_home.Path().string());
        m_environment.Set("XDG_CONFIG_HOME", (m_home.Path() / ".config").string());
    }
    void TearDown() override { ResetUserIOHubForTesting(); }

    void BuildUnits() { m_row.Build(); }
    CFXProcessor& Unit(int deck, int position) { return m_row.Unit(deck, position); }
    // Casts to a reference, so an entry of another effect kind throws instead of giving wrong
    // fields.
    template <class Spec>
    Spec& Left(CFXProcessor& unit, int entry)
    {
        stereo_processor_spec* spec = unit.Map()->EntrySpec(entry);
        EXPECT_NE(spec, nullptr);
        return dynamic_cast<Spec&>(*spec->left);
    }

    // Members are destroyed in reverse order: the row goes first and its units store their
    // settings while the redirected environment and the directory still exist. Moving m_row up
    // would break that.
    testsupport::TempDir m_home;
    testsupport::ScopedEnvironment m_environment;
    testsupport::EffectUnitRow m_row;
};

} // namespace

TEST_F(EffectMapTest, BaseBeatTablesAndNoteLookups)
{
    CFaderEffectMap map;
    // Delay types use a table of their own that ends at 8 beats, while the others reach 32. An
    // index of -3 gives a table's short end, 1/8 or 1/32, and does not read before it.
    EXPECT_EQ(map.GetNoteForBeatIndex(kEffectTypePhaser, 15), (NoteFraction{32, 1}));
    EXPECT_EQ(map.GetNoteForBeatIndex(kEffectTypeDelay, 15), (NoteFraction{8, 1}));
    EXPECT_EQ(map.GetNoteForBeatIndex(kEffectTypePhaser, -3), (NoteFraction{1, 8}));
    EXPECT_EQ(map.GetNoteForBeatIndex(kEffectTypeEcho, -3), (NoteFraction{1, 32}));
    EXPECT_EQ(map.GetNoteForNormalized(kEffectTypeDelay, 1.0f), (NoteFraction{8, 1}));
    EXPECT_EQ(map.GetNoteForNormalized(kEffectTypePhaser, 0.5f), (NoteFraction{1, 1}));
    // The name HPF maps to the sweep type and not to kEffectTypeHPF. An unknown name gives the
    // none type.
    EXPECT_EQ(CEffectMap::TypeFromName(u"HPF"), kEffectTypeSweepHPF);
    EXPECT_EQ(CEffectMap::TypeFromName(u"DELAY"), kEffectTypeDelay);
    EXPECT_EQ(CEffectMap::TypeFromName(u"nonsense"), kEffectTypeNone);
}

TEST_F(EffectMapTest, AfterTheMixerNoticeEachUnitSelectsItsEntryOfTheZarnoList)
{
    BuildUnits();
    const char16_t* names[] = {u"HPF", u"LPF", u"FLANGER", u"PHASER", u"ECHO", u"REVERB"};
    for (int deck = 0; deck < 4; ++deck) {
        for (int position = 0; position < 3; ++position) {
            CFXProcessor& unit = Unit(deck, position);
            // Units are numbered across the decks: deck 1, position 2 is 3 x 1 + 2 = 5, REVERB.
            // From deck 2 on the number is past the six entries, and the unit falls back to entry
            // 0.
            const int want = 3 * deck + position < 6 ? 3 * deck + position : 0;
            EXPECT_TRUE(unit.IsActive());
            EXPECT_EQ(unit.HardwareMode(), 7);
            EXPECT_EQ(unit.CurrentIndex(), want) << deck << " " << position;
            EXPECT_EQ(unit.EffectName(unit.CurrentIndex()), names[want]);
            ASSERT_NE(unit.CurrentEffect(), nullptr);
            EXPECT_EQ(unit.BeatsIndex(), 6);
        }
    }
    EXPECT_EQ(Unit(1, 2).CurrentEffect()->GetEffectType(), kEffectTypeReverb);
}

TEST_F(EffectMapTest, SelectionAndBeatsAreStoredAtDestructionAndRestoredNextRun)
{
    BuildUnits();
    Unit(0, 0).SelectEffect(5); // REVERB
    // The stored beats key names the deck but no position. A unit left at 6 could write its own
    // value over the 9, so the three get the same one.
    for (int position = 0; position < 3; ++position) // one beats value per deck
        Unit(0, position).SetBeatsIndex(9);
    // Destroying the units is what writes the settings, so the file is read after this step.
    m_row.Clear();
    // The settings file as another program reads it.
    std::ifstream file(m_home.Path() / ".config/Tarvex/DJzarno/settings.txt");
    std::stringstream text;
    text << file.rdbuf();
    // Numbers in the keys start at 1, so deck 0, position 0 is 1_1. The effect is stored by name
    // and not by index, and a tab separates key and value.
    EXPECT_NE(text.str().find("DJFX_Selected_Effect_1_1\tREVERB"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("DJFX_Beats_1\t9"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("DJFX_Selected_Effect_2_3\tREVERB"), std::string::npos);

    BuildUnits();
    EXPECT_EQ(Unit(0, 0).CurrentIndex(), 5);
    EXPECT_EQ(Unit(0, 0).BeatsIndex(), 9);
    // A unit that was not touched comes back with its usual entry.
    EXPECT_EQ(Unit(0, 1).CurrentIndex(), 1);
}

TEST_F(EffectMapTest, ZarnoMainZeroLeavesEveryEffectDry)
{
    BuildUnits();
    CFXProcessor& unit = Unit(0, 0);
    // Entries 5, 3 and 4 are REVERB, PHASER and ECHO. Each is selected before its main value is
    // set, because the macro acts on the current effect; the specs keep the result after the next
    // selection and are checked together below.
    for (int entry : {5, 3, 4}) {
        unit.SelectEffect(entry);
        unit.SetMainValue(0.0f);
    }
    EXPECT_EQ(Left<new_fdn_reverb_spec>(unit, 5).dry_level, 1.0f);
    EXPECT_EQ(Left<new_fdn_reverb_spec>(unit, 5).amount, 0.0f);
    EXPECT_EQ(Left<phaser_spec>(unit, 3).wet_level, 0.0f);
    EXPECT_EQ(Left<delay_spec>(unit, 4).wet_level, 0.0f);
    // The echo must close its input as well as its output, so that nothing new enters the delay
    // line at main 0.
    EXPECT_EQ(Left<delay_spec>(unit, 4).send_level, 0.0f);
}

TEST_F(EffectMapTest, ZarnoMacroOnTheFlanger)
{
    BuildUnits();
    CFXProcessor& unit = Unit(0, 2); // FLANGER
    // One main value sets three parameters, each on its own curve. From half to full, p1 rises
    // from 0.8 to 1, p2 rises from 0.34 to 0.52 and p3 falls by 0.05. The flanger's depth is p2
    // unchanged.
    struct Case {
        float main, p1, p2, p3;
    } cases[] = {{0.5f, 0.8f, 0.34f, 0.167365f}, {1.0f, 1.0f, 0.52f, 0.117365f}};
    for (const Case& c : cases) {
        unit.SetMainValue(c.main);
        EXPECT_NEAR(unit.param1, c.p1, 1e-6f) << c.main;
        EXPECT_NEAR(unit.param2, c.p2, 1e-6f) << c.main;
        EXPECT_NEAR(unit.param3, c.p3, 1e-6f) << c.main;
        EXPECT_NEAR(Left<flanger_spec>(unit, 2).depth, c.p2, 1e-6f);
    }
}

TEST_F(EffectMapTest, ZarnoBeatsAndTheEchoDelayAtTheDeckTempo)
{
    BuildUnits();
    CFXProcessor& unit = Unit(1, 1); // ECHO at 120 bpm, beats index 6 = 3/2 beats
    EXPECT_EQ(unit.NoteDuration(), (NoteFraction{3, 2}));
    // At 120 bpm a beat lasts 500 ms, so 3/2 beats are 750 ms, and 0.75 x 44100 = 33075 samples.
    EXPECT_EQ(Left<delay_spec>(unit, 4).delay_samples, 33075u); // 750 ms at 44.1 kHz
    unit.SetBeatsIndex(9);
    EXPECT_EQ(unit.NoteDuration(), (NoteFraction{8, 1}));
    // Index 9, 8 beats, is the top of this list; a request for 14 leaves the unit there.
    unit.SetBeatsIndex(14);
    EXPECT_EQ(unit.BeatsIndex(), 9);
    CZarnoEffectMap map;
    EXPECT_EQ(map.GetNoteForNormalized(kEffectTypeEcho, 1.0f), (NoteFraction{8, 1}));
}

TEST_F(EffectMapTest, FaderMapBuildsItsSevenEffectsAndDrivesThem)
{
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CFaderEffectMap>());
    // Type numbers in list order. They are not entry indices: entry 3, selected below as HPF, has
    // type 2. All seven effects exist right after the map is installed, before any selection.
    const int32_t types[] = {8, 0, 5, 2, 3, 4, 12};
    for (int entry = 0; entry < 7; ++entry) {
        ASSERT_NE(unit.Effect(entry), nullptr) << entry;
        EXPECT_EQ(unit.Effect(entry)->GetEffectType(), types[entry]);
    }
    unit.SelectEffect(3); // HPF
    EXPECT_EQ(unit.param1, 1.0f);
    unit.SetParameter(2, 1.0f);
    unit.SetParameter(1, 1.0f);
    // With the first parameter at 1 the high-pass cutoff sits at 20 Hz, so nearly the whole signal
    // passes. The second parameter at 1 gives the q of 3.
    EXPECT_NEAR(Left<filter_spec>(unit, 3).cutoff, 20.0f, 0.01f);
    EXPECT_NEAR(Left<filter_spec>(unit, 3).q, 3.0f, 1e-6f);
    unit.SelectEffect(1); // DELAY
    unit.SetParameter(2, 0.25f);
    // On this list the second parameter sets the wet level, doubled: 0.25 gives 0.5.
    EXPECT_NEAR(Left<delay_spec>(unit, 1).wet_level, 0.5f, 1e-6f);
}

namespace {

// A controller's integer message of range 127.
void SendInt(int32_t id, int32_t deck, int32_t value, int32_t property, bool absolute = false)
{
    UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, property);
    // The range gives a relative value its meaning: 1 is one step up, and 127 is one step down, as
    // the last test uses it. Absolute messages are marked by the flag.
    message->range = 127;
    message->isAbsolute = absolute;
    SendUserIOMessage(id, message, true);
}

void SendFloat(int32_t id, int32_t deck, float value, int32_t property)
{
    SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, property), true);
}

} // namespace

TEST_F(EffectMapTest, ControlsReachOnlyTheUnitAtTheirPosition)
{
    BuildUnits();
    // The last argument is the position within the deck, so this message is for unit (0, 1). The
    // other checks cover the same deck at other positions and the same position on another deck.
    SendFloat(kEffectDepth, 0, 0.3f, 1);
    EXPECT_FLOAT_EQ(Unit(0, 1).param1, 0.3f);
    EXPECT_NE(Unit(0, 0).param1, 0.3f);
    EXPECT_NE(Unit(0, 2).param1, 0.3f);
    EXPECT_NE(Unit(1, 1).param1, 0.3f);

    // On and off from the controller.
    SendInt(kEffectOn, 0, 1, 2);
    EXPECT_TRUE(Unit(0, 2).IsOn());
    EXPECT_FALSE(Unit(0, 1).IsOn());
    SendInt(kEffectOn, 0, 1, 2);
    EXPECT_FALSE(Unit(0, 2).IsOn());

    // The main control drives the macro.
    SendFloat(kEffectMain, 0, 0.5f, 2); // FLANGER
    EXPECT_NEAR(Unit(0, 2).param1, 0.8f, 1e-6f);
}

TEST_F(EffectMapTest, NextWrapsOnlyWhenAbsoluteAndIndicesOutsideTheListAreIgnored)
{
    BuildUnits();
    CFXProcessor& unit = Unit(1, 2); // REVERB, the last entry
    // A relative step stops at the last entry, and the absolute one just after it goes round to 0.
    SendInt(kEffectNext, 1, 1, 2);
    EXPECT_EQ(unit.CurrentIndex(), 5);
    SendInt(kEffectNext, 1, 1, 2, true);
    EXPECT_EQ(unit.CurrentIndex(), 0);
    // The list has entries 0 to 5, so 6 and -1 lie just outside it and must leave the selection
    // alone.
    unit.SelectEffect(6);
    unit.SelectEffect(-1);
    EXPECT_EQ(unit.CurrentIndex(), 0);
}

TEST_F(EffectMapTest, RelativeMainStepsByRangeAndFreeTimeStepsByOnePercentOrOneMillisecond)
{
    BuildUnits();
    CFXProcessor& unit = Unit(1, 1); // ECHO
    unit.SetMainValue(0.5f);
    SendInt(kEffectMainRel, 1, 1, 1); // range 127: one step of 1/127
    EXPECT_NEAR(unit.mainValue, 0.5f + 1.0f / 127.0f, 1e-6f);

    unit.SetFreeMode(true);
    // A step is one percent but at least 1 ms: 300 gains 3, while one percent of 50 is only 0.5
    // and becomes 1. The time stops at 5000 ms.
    struct Case {
        int32_t ms, want;
    } cases[] = {{300, 303}, {50, 51}, {5000, 5000}, {10, 11}};
    for (const Case& c : cases) {
        // Free time is a fraction of beats, ms x bpm over 60000. At 120 bpm, 300 ms is 36000 /
        // 60000 = 0.6 beats, so dividing the numerator by 120 gives milliseconds again.
        unit.SetFreeTimeForTesting(c.ms * 120);
        SendInt(kEffectTime, 1, 1, 1);
        EXPECT_EQ(unit.FreeTime().first / 120, c.want) << c.ms;
        EXPECT_EQ(unit.FreeTime().second, 60000);
    }
    unit.SetFreeTimeForTesting(10 * 120);
    SendInt(kEffectTime, 1, 127, 1); // -1
    // 10 ms is the lower limit, so the step down changes nothing.
    EXPECT_EQ(unit.FreeTime().first / 120, 10);
}
