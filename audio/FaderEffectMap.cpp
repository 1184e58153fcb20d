/*
 * Defines the effects a fader can drive and how the unit's parameters act on them. Entries are
 * numbers into a table of effect types, and EntryType turns a number into the type that the other
 * methods switch on. ApplyP1 sets the note time, the rate or the resonance, and ApplyP2 the
 * levels, feedback or cutoff, both writing through ChangeChannels. The text methods use the same
 * note lookup, cutoff functions and resonance formula, so what is displayed follows what is
 * applied.
 */
#include "audio/FaderEffectMap.h"

#include "audio/FXProcessor.h"
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/StereoEffects.h"

#include <algorithm>

namespace {

// The position in this table is the entry number, so reordering it renumbers the effects.
const int32_t kFaderTypes[CFaderEffectMap::kEntries] = {kEffectTypeEcho,  kEffectTypeDelay,  kEffectTypeFlanger,
                                                        kEffectTypeHPF,   kEffectTypeLPF,    kEffectTypePhaser,
                                                        kEffectTypeRepeater};

float TableAt(double minimum, double maximum, float y)
{
    return static_cast<float>(std::clamp(CEffectMap::LogScale128(minimum, maximum, y), 1.0, 22000.0));
}

} // namespace

// The larger bound comes first here and the smaller first in LowPassCutoff, so the two cutoffs
// move in opposite directions as y rises.
float CFaderEffectMap::HighPassCutoff(float y) { return TableAt(16000.0, 20.0, y); }
float CFaderEffectMap::LowPassCutoff(float y) { return TableAt(40.0, 22000.0, y); }

int32_t CFaderEffectMap::EntryType(int32_t entry) const
{
    // A number outside the table gives the none type, which sends the switches below to their
    // defaults.
    return entry >= 0 && entry < kEntries ? kFaderTypes[entry] : kEffectTypeNone;
}

void CFaderEffectMap::CreateEffects(CFXProcessor& unit)
{
    for (int32_t entry = 0; entry < kEntries; ++entry)
        CreateEffect(unit, entry);
}

void CFaderEffectMap::CreateEffect(CFXProcessor& unit, int32_t entry) { BuildEntry(unit, entry, EntryType(entry)); }

float CFaderEffectMap::DefaultP1(int32_t entry, int32_t) const
{
    switch (EntryType(entry)) {
    case kEffectTypeHPF:
    case kEffectTypeLPF: return 1.0f;
    case kEffectTypePhaser:
    case kEffectTypeFlanger:
    case kEffectTypeRepeater: return 0.5f;
    default: return 0.7f;
    }
}

float CFaderEffectMap::DefaultP2(int32_t entry, int32_t) const
{
    // At 1.0 the repeater starts with repeat_level 0 in ApplyP2; at 0.5 the delay's wet level is
    // just down to 0.
    return EntryType(entry) == kEffectTypeRepeater ? 1.0f : 0.5f;
}

float CFaderEffectMap::DefaultP3(int32_t entry, int32_t position) const { return DefaultP2(entry, position); }

// Works on whichever entry is passed, while ApplyP2 returns unless the entry is the current one.
void CFaderEffectMap::ApplyP1(CFXProcessor& unit, int32_t entry)
{
    CEffect* effect = unit.Effect(entry);
    if (!effect || entry < 0 || entry >= kEntries)
        return;
    const int32_t type = EntryType(entry);
    const float x = unit.param1;
    const NoteFraction note = GetNoteForNormalized(type, x);
    const float tempo = effect->GetTempo();
    // The note times 60 / tempo is a period in seconds, and the rate is its inverse: note 1/2 at
    // tempo 120 lasts 0.25 s, so 4 per second. The floor of 1 keeps a zero tempo from dividing.
    const float rate =
        1.0f / (static_cast<float>(note.first) / static_cast<float>(note.second) * 60.0f / std::max(tempo, 1.0f));
    switch (type) {
    case kEffectTypeDelay:
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry,
                                   [&](delay_spec& s) { SetDelayFromNote(s, tempo, note.first, note.second); });
        break;
    case kEffectTypeHPF:
    case kEffectTypeLPF:
        // Spans 0.1 to 3.0, with 0.5 giving 1.55. MakeValueText repeats this formula, so change
        // both together.
        ChangeChannels<filter_spec>(unit, entry, [&](filter_spec& s) { s.q = 2.9f * x + 0.1f; });
        break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) { s.lfo_rate = rate; });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) { s.lfo_rate = rate; });
        break;
    case kEffectTypeRepeater:
        ChangeChannels<repeater_spec>(unit, entry, [&](repeater_spec& s) { s.cycle_rate = rate; });
        break;
    default: break;
    }
}

void CFaderEffectMap::ApplyP2(CFXProcessor& unit, int32_t entry)
{
    if (entry != unit.CurrentIndex() || !unit.Effect(entry))
        return;
    const float y = unit.param2;
    switch (EntryType(entry)) {
    case kEffectTypeDelay:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            // Fades out over the first half of the travel: y = 0.25 gives 0.5, and from 0.5 on the
            // wet level is 0 while the dry level stays at 1.
            s.wet_level = 2.0f * y > 1.0f ? 0.0f : 1.0f - 2.0f * y;
        });
        break;
    case kEffectTypeHPF:
        ChangeChannels<filter_spec>(unit, entry, [&](filter_spec& s) {
            s.mix = 1.0f;
            s.cutoff = HighPassCutoff(y);
        });
        break;
    case kEffectTypeLPF:
        ChangeChannels<filter_spec>(unit, entry, [&](filter_spec& s) {
            s.mix = 1.0f;
            s.cutoff = LowPassCutoff(y);
        });
        break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) {
            // Reaches 0 at y = 0.5, where both branches meet, while the wet level falls over the
            // full travel: y = 0.25 gives feedback 0.475 and wet 0.75.
            s.feedback = 2.0f * y > 1.0f ? 0.0f : 0.95f - 1.9f * y;
            s.wet_level = 1.0f - y;
        });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) {
            s.wet_gain = 1.0f - y;
            // Same shape as the phaser from a lower start: y = 0.25 gives 0.45.
            s.feedback = 2.0f * y > 1.0f ? 0.0f : 0.9f - 1.8f * y;
        });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            // Stretches y so the wet level holds at 1 up to y = 0.5, then falls to 0 at y = 0.75:
            // y = 0.6 gives f = 2.4 and wet 0.6. The feedback does not depend on y.
            const float f = 4.0f * y;
            s.wet_level = f < 2.0f ? 1.0f : (f > 3.0f ? 0.0f : 1.0f - (f - 2.0f));
            s.feedback = 1.3f;
        });
        break;
    case kEffectTypeRepeater:
        ChangeChannels<repeater_spec>(unit, entry, [&](repeater_spec& s) {
            // Level and repeats run against each other: y = 0.25 gives level 0.75 and max_repeats
            // 0.25.
            s.repeat_level = 1.0f - y;
            s.max_repeats = y;
        });
        break;
    default: break;
    }
}

namespace {

bool IsTimedType(int32_t type)
{
    // Lists the types whose P1 is a note in ApplyP1. A type added there but not here would show a
    // percentage instead of its note.
    return type == kEffectTypeDelay || type == kEffectTypePhaser || type == kEffectTypeFlanger ||
           type == kEffectTypeEcho || type == kEffectTypeRepeater;
}

} // namespace

std::u16string CFaderEffectMap::MakeHeaderText(int which, float, int32_t type, int32_t position) const
{
    if (which == 3)
        return Format("P3 Hdr %d", static_cast<int>(position));
    const bool p1 = which == 1;
    // A parameter number outside 1 to 3 gets an empty text.
    if (which != 1 && which != 2)
        return {};
    if (IsTimedType(type))
        return p1 ? u"TIME" : u"";
    if (type == kEffectTypeHPF || type == kEffectTypeLPF)
        return p1 ? u"RESONANCE" : u"CUTOFF";
    return u"ASSIGN ME";
}

std::u16string CFaderEffectMap::MakeValueText(int which, float value, int32_t type, int32_t position) const
{
    if (which == 3)
        return Format("P3 Val %d", static_cast<int>(position));
    const bool filter = type == kEffectTypeHPF || type == kEffectTypeLPF;
    if (which == 1) {
        if (IsTimedType(type)) {
            // The same lookup as in ApplyP1, so the fraction shown is the one in use.
            const NoteFraction note = GetNoteForNormalized(type, value);
            return Format("%d/%d", static_cast<int>(note.first), static_cast<int>(note.second));
        }
        if (filter)
            return Format("%1.2f", 2.9 * value + 0.1);
        // Reached by types that are neither timed nor filters: 0.255 shows as 25.5%.
        return Format("%3.1f%%", 100.0 * value);
    }
    // P2 has a text for the filters alone, taken from the functions that set the cutoff; for other
    // types it is empty.
    if (which == 2 && filter)
        return Format("%3.1f hz",
                      static_cast<double>(type == kEffectTypeHPF ? HighPassCutoff(value) : LowPassCutoff(value)));
    return {};
}
