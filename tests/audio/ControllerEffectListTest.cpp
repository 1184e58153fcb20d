/*
 * Checks the two controller effect lists, VFX and NSFX: how a knob position becomes an effect
 * setting, a display text, a note length or a ring LED value, and how their entries are built,
 * retyped and stored. Most tests install one map into a stand-alone unit, select an entry and read
 * the spec behind its left or right channel; the text tests ask a bare map. The last tests drive
 * units through internal messages, so they depend on map makers being registered before a connect
 * message goes out. The fixture redirects the process-wide links and the home directory and puts
 * the links back to defaults afterwards.
 */
#include "audio/EffectPresetFile.h"
#include "audio/EffectUnitLinks.h"
#include "audio/FXProcessor.h"
#include "audio/NSFXEffectMap.h"
#include "audio/VFXEffectMap.h"
#include "audio/effects/StereoEffects.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "tests/audio/EffectUnitRow.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace {

// The knob link below is a lambda without captures, so it finds the running test's map through
// this pointer. SetUp points it at the new fixture before a unit can report a knob.
std::map<std::u16string, float>* g_knobs = nullptr;

class ControllerEffectListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Hub, message bus, links and environment are process-wide, so each test starts by
        // dropping what an earlier one may have left. The home paths must be redirected before
        // units exist, or the user's own settings would come into play.
        ResetUserIOHubForTesting();
        FreeMessageBus();
        m_environment.Set("HOME", m_home.Path().string());
        m_environment.Set("XDG_CONFIG_HOME", (m_home.Path() / ".config").string());
        g_knobs = &m_knobs;
        GetEffectUnitLinks().setKnobValue = [](const char16_t* name, float value) { (*g_knobs)[name] = value; };
    }
    void TearDown() override
    {
        // The order matters: the units go first, then the messages still posted are delivered
        // while the links are in place, and only then are links, preset arrays and map makers
        // reset. The link writes into m_knobs, so it must be gone before the fixture is destroyed.
        m_row.Clear();
        DeliverPostedMessages();
        GetEffectUnitLinks() = EffectUnitLinks();
        GetEffectPresetFileLinks() = EffectPresetFileLinks();
        GetEffectPresetArrays() = EffectPresetArrays();
        SetEffectMapMaker(EffectMapKind::VFX, nullptr);
        SetEffectMapMaker(EffectMapKind::NSFX, nullptr);
        ResetUserIOHubForTesting();
        FreeMessageBus();
    }

    // Gives the left channel's spec of an entry as its concrete type. The cast to a reference
    // throws std::bad_cast when the entry holds another kind of effect, so a wrong list order
    // fails the test instead of reading unrelated fields. The entry has to be built already, which
    // selecting it does.
    template <class Spec>
    static Spec& Left(CFXProcessor& unit, int entry)
    {
        stereo_processor_spec* spec = unit.Map()->EntrySpec(entry);
        EXPECT_NE(spec, nullptr);
        return dynamic_cast<Spec&>(*spec->left);
    }
    template <class Spec>
    static Spec& Right(CFXProcessor& unit, int entry)
    {
        return dynamic_cast<Spec&>(*unit.Map()->EntrySpec(entry)->right);
    }
    // Counts the entries that currently hold an effect object. The lists build entries on demand,
    // so this number differs from EffectCount(), which is the length of the list.
    static int BuiltEntries(const CFXProcessor& unit)
    {
        int built = 0;
        for (int i = 0; i < CFXProcessor::kMaxEffects; ++i)
            built += unit.Effect(i) != nullptr;
        return built;
    }

    std::map<std::u16string, float> m_knobs;
    testsupport::TempDir m_home;
    testsupport::ScopedEnvironment m_environment;
    testsupport::EffectUnitRow m_row;
};

} // namespace

TEST_F(ControllerEffectListTest, NsfxMixAndCharacterReachTheEffects)
{
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CNSFXEffectMap>(), 2);
    const char16_t* names[] = {u"DELAY",   u"ECHO",    u"REVERB",   u"HPF",      u"LPF",    u"PHASER",
                               u"FLANGER", u"TREMOLO", u"REPEATER", u"REVERSER", u"BRAKER", u"CRUSHER"};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(unit.EffectName(i), names[i]) << i;

    // DELAY: P1 0.5 is fully wet without feedback; 0.75 feeds back a quarter.
    unit.SelectEffect(0);
    // Expected values follow wet = min(1, 2x) and feedback = max(0, x - 0.5). For x = 0.75 the wet
    // level stops at 1 and 0.25 is fed back. The dry level stays 1 throughout.
    struct DelayCase {
        float x, wet, feedback;
    } delays[] = {{0.25f, 0.5f, 0.0f}, {0.5f, 1.0f, 0.0f}, {0.75f, 1.0f, 0.25f}, {1.0f, 1.0f, 0.5f}};
    for (const DelayCase& c : delays) {
        unit.SetParameter(1, c.x);
        // Both channels have their own spec, so a parameter that reached just one side would show
        // up here.
        for (delay_spec* s : {&Left<delay_spec>(unit, 0), &Right<delay_spec>(unit, 0)}) {
            EXPECT_FLOAT_EQ(s->wet_level, c.wet) << c.x;
            EXPECT_FLOAT_EQ(s->feedback, c.feedback) << c.x;
            EXPECT_FLOAT_EQ(s->dry_level, 1.0f) << c.x;
        }
    }
    // HPF: P1 0.025 mixes half of the filtered signal with a cutoff near 20 Hz.
    unit.SelectEffect(3);
    unit.SetParameter(1, 0.025f);
    EXPECT_FLOAT_EQ(Left<filter_spec>(unit, 3).mix, 0.5f);
    EXPECT_GT(Left<filter_spec>(unit, 3).cutoff, 20.0f);
    EXPECT_LT(Left<filter_spec>(unit, 3).cutoff, 25.0f);
    unit.SetParameter(1, 1.0f);
    EXPECT_NEAR(Left<filter_spec>(unit, 3).cutoff, 16000.0f, 1.0f);
    EXPECT_FLOAT_EQ(Left<filter_spec>(unit, 3).mix, 1.0f);

    // ECHO: P2 0 is 1/32 beat, P2 1 is 8 beats (the delay table).
    unit.SelectEffect(1);
    unit.SetParameter(2, 0.0f);
    // The spec holds a length in samples, which depends on tempo and sample rate. Comparing the
    // two ends as a ratio avoids fixing either: 8 beats / (1/32 beat) = 256. The tolerance of 1
    // leaves room for rounding to whole samples.
    const uint32_t shortest = Left<delay_spec>(unit, 1).delay_samples;
    unit.SetParameter(2, 1.0f);
    const uint32_t longest = Left<delay_spec>(unit, 1).delay_samples;
    EXPECT_EQ(unit.Map()->GetNoteForNormalized(kEffectTypeEcho, 0.0f), (NoteFraction{1, 32}));
    EXPECT_EQ(unit.Map()->GetNoteForNormalized(kEffectTypeEcho, 1.0f), (NoteFraction{8, 1}));
    // Guards the division below; a zero shortest delay ends the test here.
    ASSERT_GT(shortest, 0u);
    EXPECT_NEAR(static_cast<double>(longest) / shortest, 256.0, 1.0);
}

TEST_F(ControllerEffectListTest, NsfxRingLedFollowsTheSecondParameterOnEitherSide)
{
    CFXProcessor left(0, 0), right(0, 1);
    for (CFXProcessor* unit : {&left, &right}) {
        unit->InstallMap(std::make_unique<CNSFXEffectMap>(), 2);
        unit->SelectEffect(7); // TREMOLO
    }
    // The ring value is a step number over 127, from 1 at the bottom to 11 at the top: 0.55 lands
    // on step 6. It never reaches 0 here, and 1.5 is held at the top step.
    struct Case {
        float y;
        float led;
    } cases[] = {{0.0f, 1.0f / 127}, {0.55f, 6.0f / 127}, {1.0f, 11.0f / 127}, {1.5f, 11.0f / 127}};
    for (const Case& c : cases) {
        left.SetParameter(2, c.y);
        // The right unit gets the mirrored position, 0.45 when the left has 0.55, so a value
        // written to the wrong side's knob name would not match. The input is limited to 1 first
        // because 1 - 1.5 would be negative.
        right.SetParameter(2, 1.0f - std::min(c.y, 1.0f));
        EXPECT_FLOAT_EQ(m_knobs[u"NSFX Left Ring LED"], c.led) << c.y;
        EXPECT_FLOAT_EQ(m_knobs[u"NSFX Right Ring LED"], CNSFXEffectMap::RingValue(1.0f - std::min(c.y, 1.0f)));
    }
}

TEST_F(ControllerEffectListTest, NsfxTexts)
{
    // Texts come from the map alone, given parameter number, value and effect type, so no unit is
    // needed. TIME shows notes from two tables: the delay types run from 1/32 to 8/1, while PHASER
    // reads 1/1 at the middle of the general one. Parameter 3 has no name of its own for DELAY and
    // shows P3.
    CNSFXEffectMap map;
    struct Case {
        int which;
        float value;
        int32_t type;
        const char16_t* header;
        const char16_t* text;
    } cases[] = {
        {1, 0.5f, kEffectTypeDelay, u"FX MIX", u"50.0%"},
        {1, 0.25f, kEffectTypeRepeater, u"CHANCE", u"25.0%"},
        {2, 0.0f, kEffectTypeEcho, u"TIME", u"1/32"},
        {2, 1.0f, kEffectTypeDelay, u"TIME", u"8/1"},
        {2, 0.5f, kEffectTypePhaser, u"TIME", u"1/1"},
        {2, 0.5f, kEffectTypeReverb, u"ROOM SIZE", u"50.5"},
        {2, 1.0f, kEffectTypeHPF, u"RESONANCE", u"3.00"},
        {2, 0.3f, kEffectTypeCrusher, u"SKEW", u"30.0%"},
        {3, 0.5f, kEffectTypeDelay, u"P3", u"50.0%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map.HeaderText(c.which, c.value, c.type, 0), c.header) << c.which << " " << c.type;
        EXPECT_EQ(map.ValueText(c.which, c.value, c.type, 0), c.text) << c.which << " " << c.type;
    }
    EXPECT_FLOAT_EQ(map.DefaultP2(0, 0), 0.64f);
    EXPECT_FLOAT_EQ(map.DefaultP2(5, 0), 0.73f);
    EXPECT_FLOAT_EQ(map.DefaultP2(2, 0), 0.47f);
    EXPECT_FLOAT_EQ(map.DefaultP3(10, 0), 1.0f);
}

TEST_F(ControllerEffectListTest, VfxTypeStepsWrapAroundTheList)
{
    // The steps form a ring: BRAKER is followed by REVERB, and REVERB is preceded by BRAKER. A
    // type outside the ring enters at its ends, so a step up gives REVERB and a step down gives
    // BRAKER.
    struct Case {
        int32_t type, next, prev;
    } cases[] = {
        {kEffectTypeBraker, kEffectTypeReverb, kEffectTypeReverser},
        {kEffectTypeReverb, kEffectTypeDelay, kEffectTypeBraker},
        {kEffectTypeSweepHPF, kEffectTypeCrusher, kEffectTypePhaser},
        {kEffectTypeHPF, kEffectTypeReverb, kEffectTypeBraker}, // not in the list
        {kEffectTypeRingmod, kEffectTypeReverb, kEffectTypeBraker},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVFXEffectMap::NextType(c.type), c.next) << c.type;
        EXPECT_EQ(CVFXEffectMap::PrevType(c.type), c.prev) << c.type;
    }
    CVFXEffectMap map;
    // The range runs past both ends of the twelve entries, so -1, 12 and 13 must be refused as
    // well.
    for (int entry = -1; entry < 14; ++entry)
        EXPECT_EQ(map.IsUserEntry(entry), entry >= 9 && entry <= 11) << entry;
}

TEST_F(ControllerEffectListTest, VfxTexts)
{
    CVFXEffectMap map;
    // The texts are not always the raw setting. COUNT shows one less than the max_repeats checked
    // in the next test (2 reads 1, 5 reads 4, 0 reads Inf), and TYPE shows the tremolo shape plus
    // one. A parameter the effect does not use gives a single space for both header and text.
    struct Case {
        int which;
        float value;
        int32_t type;
        const char16_t* header;
        const char16_t* text;
    } cases[] = {
        {3, 0.0f, kEffectTypeRepeater, u"COUNT", u"1"},
        {3, 0.5f, kEffectTypeRepeater, u"COUNT", u"4"},
        {3, 1.0f, kEffectTypeReverser, u"COUNT", u"Inf"},
        {2, 0.0f, kEffectTypeTremolo, u"TYPE", u"1"},
        {2, 0.25f, kEffectTypeTremolo, u"TYPE", u"2"},
        {2, 0.5f, kEffectTypeTremolo, u"TYPE", u"3"},
        {2, 0.75f, kEffectTypeTremolo, u"TYPE", u"4"},
        {2, 1.0f, kEffectTypeTremolo, u"TYPE", u"5"},
        {1, 0.123f, kEffectTypeDelay, u"DEPTH", u"12.3%"},
        {2, 0.5f, kEffectTypeDelay, u"FEEDBACK", u"50.0%"},
        {3, 0.5f, kEffectTypeDelay, u" ", u" "},
        {2, 0.0f, kEffectTypeRingmod, u"FREQ", u" 0.1 Hz"},
        {2, 1.0f, kEffectTypePhaser, u"COLOR(FB)", u"0.950"},
        {3, 0.2f, kEffectTypeCrusher, u"LOW DRIVE", u"20.0%"},
        {2, 0.5f, kEffectTypeBraker, u"BRAKE CHANCE", u"50.0%"},
        {3, 0.5f, kEffectTypeBraker, u"HOLD CHANCE", u"50.0%"},
        {2, 0.5f, kEffectTypeHPF, u"MOD", u"50.0%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map.HeaderText(c.which, c.value, c.type, 0), c.header) << c.which << " " << c.type << " " << c.value;
        EXPECT_EQ(map.ValueText(c.which, c.value, c.type, 0), c.text) << c.which << " " << c.type << " " << c.value;
    }
}

TEST_F(ControllerEffectListTest, VfxParametersAndTimeReachTheEffects)
{
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    unit.SelectEffect(1); // DELAY
    // Selecting the entry has already loaded its default, before a parameter is set.
    EXPECT_FLOAT_EQ(unit.param2, 0.15f);
    unit.SetParameter(1, 0.4f);
    unit.SetParameter(2, 0.5f);
    EXPECT_FLOAT_EQ(Left<delay_spec>(unit, 1).wet_level, 0.4f);
    // Feedback is scaled by 0.95, so 0.5 becomes 0.475 and a full knob stays below 1, where the
    // echoes would no longer die away. The display still reads 50.0% for this position.
    EXPECT_FLOAT_EQ(Right<delay_spec>(unit, 1).feedback, 0.475f);
    // Beats index 10 with a DELAY is the delay table's first note.
    unit.SetBeatsIndex(10);
    EXPECT_EQ(unit.NoteDuration(), (NoteFraction{1, 32}));
    unit.SetBeatsIndex(5);
    EXPECT_EQ(unit.NoteDuration(), (NoteFraction{1, 1})); // the same note as the general table

    unit.SelectEffect(9); // REPEATER
    // The top of the knob gives 0, which stands for endless repeats and is shown as Inf; it is not
    // a count of none.
    struct Case {
        float z, repeats;
    } repeats[] = {{0.0f, 2.0f}, {0.5f, 5.0f}, {1.0f, 0.0f}};
    for (const Case& c : repeats) {
        unit.SetParameter(3, c.z);
        EXPECT_FLOAT_EQ(Left<repeater_spec>(unit, 9).max_repeats, c.repeats) << c.z;
    }
    unit.SelectEffect(8); // TREMOLO
    unit.SetParameter(2, 1.0f);
    EXPECT_FLOAT_EQ(Left<tremolo_spec>(unit, 8).shape, 4.0f);
}

TEST_F(ControllerEffectListTest, ControllerListsBuildAnEntryOnlyWhenItIsSelected)
{
    // The makers must be registered before the connect messages, since the units get their list
    // from them when the message arrives.
    SetEffectMapMaker(EffectMapKind::VFX, MakeVFXEffectMap);
    SetEffectMapMaker(EffectMapKind::NSFX, MakeNSFXEffectMap);
    m_row.Build();
    for (int32_t id : {kVFXHardwareConnected, kNSFXHardwareConnected}) {
        // The pointer argument carries a plain number, here 1 for connected; it is never an
        // address to follow.
        SendInternalMessage(id, reinterpret_cast<void*>(1), nullptr);
        for (int deck = 0; deck < 4; ++deck) {
            for (int position = 0; position < 3; ++position) {
                CFXProcessor& unit = m_row.Unit(deck, position);
                EXPECT_EQ(unit.EffectCount(), 12);
                // Twelve units with twelve entries each would mean 144 effects. The bound of 2
                // shows that a unit holds its list as names and builds just a few entries.
                EXPECT_LE(BuiltEntries(unit), 2) << id << " " << deck << " " << position;
                ASSERT_NE(unit.CurrentEffect(), nullptr);
                EXPECT_EQ(unit.CurrentEffect()->GetName(), unit.EffectName(unit.CurrentIndex()));
            }
        }
        CFXProcessor& unit = m_row.Unit(0, 0);
        // Five different entries are selected but at most 3 may remain built, so earlier entries
        // must be released again and not merely built late.
        for (int entry : {3, 7, 11, 0, 5})
            unit.SelectEffect(entry);
        EXPECT_LE(BuiltEntries(unit), 3) << id;
        EXPECT_EQ(unit.CurrentIndex(), 5);
    }
}

TEST_F(ControllerEffectListTest, AUserEntryKeepsItsNameWhenItsTypeChanges)
{
    // The write link's lambda captures nothing, so the counters are static. Statics keep their
    // values when the test is repeated in one process, hence the reset below.
    static int writes = 0;
    static int32_t writtenType = -1;
    writes = 0;
    GetEffectPresetFileLinks().write = [](CFXProcessor&) {
        ++writes;
        // Reading the array inside the link proves the order: the new type must be stored before
        // the write is requested, or the file would get the old one.
        writtenType = GetEffectPresetArrays().type[10];
    };
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    unit.SelectEffect(10); // REVERSER, a user entry
    // One step up the type ring from REVERSER is BRAKER. The effect is replaced and its defaults
    // are loaded, but the name belongs to the list entry and stays.
    unit.Map()->StepEntryType(unit, 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(writtenType, kEffectTypeBraker);
    ASSERT_NE(unit.CurrentEffect(), nullptr);
    EXPECT_EQ(unit.CurrentEffect()->GetEffectType(), kEffectTypeBraker);
    EXPECT_EQ(unit.EffectName(10), u"REVERSER");
    EXPECT_EQ(unit.CurrentEffect()->GetName(), u"REVERSER");
    EXPECT_FLOAT_EQ(unit.param2, 1.0f); // BRAKER's defaults
    unit.Map()->StepEntryType(unit, 1);
    EXPECT_EQ(unit.CurrentEffect()->GetEffectType(), kEffectTypeReverb);
    unit.Map()->StepEntryType(unit, -1);
    EXPECT_EQ(unit.CurrentEffect()->GetEffectType(), kEffectTypeBraker);
    EXPECT_EQ(GetEffectPresetArrays().type[10], kEffectTypeBraker);

    // Not a user entry: nothing changes and nothing is written.
    unit.SelectEffect(2);
    unit.Map()->StepEntryType(unit, 1);
    // Three writes come from the three steps on entry 10; the step on entry 2 adds none.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(unit.CurrentEffect()->GetEffectType(), kEffectTypeSweepLPF);

    // A type taken from the presets for an entry not built yet keeps the
    // entry's name when it is built.
    GetEffectPresetArrays().type[11] = kEffectTypeEcho;
    // The number in the pointer argument is the entry whose type changed. The unit must take the
    // type over without building the entry, so Effect(11) is still null afterwards.
    SendInternalMessage(kUpdateEffectType, reinterpret_cast<void*>(11), nullptr);
    EXPECT_EQ(unit.Effect(11), nullptr);
    unit.SelectEffect(11);
    EXPECT_EQ(unit.CurrentEffect()->GetEffectType(), kEffectTypeEcho);
    EXPECT_EQ(unit.EffectName(11), u"BRAKER");
}

// A user entry's type and a saved preset survive a restart: the VFX message
// of the next run reads them from the presets file.
TEST_F(ControllerEffectListTest, UserTypesAndPresetsSurviveARestartThroughThePresetsFile)
{
    SetEffectMapMaker(EffectMapKind::VFX, MakeVFXEffectMap);
    // Connects the preset links to the real file, so the step and the saved preset below go
    // through the disk in the redirected home directory.
    InstallEffectPresetFile();
    m_row.Build();
    SendInternalMessage(kVFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    DeliverPostedMessages();
    CFXProcessor& unit = m_row.Unit(0, 0);
    ASSERT_EQ(unit.HardwareMode(), 1);
    unit.SelectEffect(11); // BRAKER, a user entry
    unit.Map()->StepEntryType(unit, -1);
    ASSERT_EQ(unit.CurrentEffect()->GetEffectType(), kEffectTypeReverser);
    unit.SelectEffect(4); // PHASER
    // These values are exact in binary and differ from each other, so swapped parameters would be
    // noticed after the reload.
    unit.param2 = 0.25f;
    unit.param3 = 0.125f;
    unit.SaveUserPreset();
    // Delivers what the save and the type step may have posted before the first run's units are
    // destroyed.
    DeliverPostedMessages();
    m_row.Clear();

    // The next run.
    GetEffectPresetArrays() = EffectPresetArrays();
    m_row.Build();
    SendInternalMessage(kVFXHardwareConnected, reinterpret_cast<void*>(1), nullptr);
    DeliverPostedMessages();
    CFXProcessor& again = m_row.Unit(0, 0);
    EXPECT_TRUE(again.PresetsLoaded());
    EXPECT_EQ(GetEffectPresetArrays().type[11], kEffectTypeReverser);
    again.SelectEffect(11);
    EXPECT_EQ(again.CurrentEffect()->GetEffectType(), kEffectTypeReverser);
    // The stored type comes back as REVERSER, while the entry still carries its list name.
    EXPECT_EQ(again.EffectName(11), u"BRAKER");
    again.SelectEffect(4);
    EXPECT_FLOAT_EQ(again.param2, 0.25f);
    EXPECT_FLOAT_EQ(again.param3, 0.125f);
}
