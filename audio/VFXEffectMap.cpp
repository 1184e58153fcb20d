/*
 * Turns three controls and a beat fraction into settings for twelve effects, and lets the last
 * three entries change their effect type. A constant type list gives the stepping order and the
 * defaults, while the map's own copy says what an entry holds now. The apply methods read param1
 * to param3 from the unit, convert them by the entry's current type and write them through
 * ChangeChannels, so a value must be in the unit before its apply method runs. Stepping a type
 * only records and announces it; the rebuild goes through UpdateEntryType and ReplaceEntryType.
 */
#include "audio/VFXEffectMap.h"

#include "audio/EffectUnitLinks.h"
#include "audio/FXProcessor.h"
#include "audio/ZarnoEffectMap.h"
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/StereoEffects.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"

#include <algorithm>

namespace {

// The order serves three purposes: the starting type of an entry, the stepping order of user types
// and the index of the per-type defaults. Entries 9, 10 and 11, the user entries, start as
// Repeater, Reverser and Braker.
const int32_t kVFXTypes[CVFXEffectMap::kEntries] = {
    kEffectTypeReverb,  kEffectTypeDelay,    kEffectTypeSweepLPF, kEffectTypeFlanger,
    kEffectTypePhaser,  kEffectTypeSweepHPF, kEffectTypeCrusher,  kEffectTypeEcho,
    kEffectTypeTremolo, kEffectTypeRepeater, kEffectTypeReverser, kEffectTypeBraker};

// Searches the constant list, not the map's current entries. An absent type gives kEntries, one
// past the last index, so a caller must test for it before indexing kVFXTypes.
int32_t ListPosition(int32_t type)
{
    for (int32_t i = 0; i < CVFXEffectMap::kEntries; ++i)
        if (kVFXTypes[i] == type)
            return i;
    return CVFXEffectMap::kEntries;
}

} // namespace

std::unique_ptr<CEffectMap> MakeVFXEffectMap() { return std::make_unique<CVFXEffectMap>(); }

// m_types has no initializer, so this copy gives it its first defined values. Later it may differ
// from kVFXTypes, which stays fixed.
CVFXEffectMap::CVFXEffectMap() { std::copy(std::begin(kVFXTypes), std::end(kVFXTypes), m_types.begin()); }

// ApplyP2 and MakeValueText both call this, so the frequency shown is the one written to
// carrier_frequency.
float CVFXEffectMap::RingFrequency(float y) { return static_cast<float>(LogScale128(0.1, 5000.0, y)); }

int32_t CVFXEffectMap::NextType(int32_t type)
{
    const int32_t at = ListPosition(type);
    // The modulo wraps the end: Braker at 11 gives 12 % 12 = 0, which is Reverb.
    return at >= kEntries ? kVFXTypes[0] : kVFXTypes[(at + 1) % kEntries];
}

int32_t CVFXEffectMap::PrevType(int32_t type)
{
    const int32_t at = ListPosition(type);
    // kEntries is added first because % keeps the sign of a negative operand. Reverb at 0 gives (0
    // + 12 - 1) % 12 = 11, which is Braker, where -1 % 12 would index before the array.
    return at >= kEntries ? kVFXTypes[kEntries - 1] : kVFXTypes[(at + kEntries - 1) % kEntries];
}

int32_t CVFXEffectMap::EntryType(int32_t entry) const
{
    return entry >= 0 && entry < kEntries ? m_types[static_cast<size_t>(entry)] : kEffectTypeNone;
}

bool CVFXEffectMap::IsUserEntry(int32_t entry) const
{
    return entry >= kEntries - kUserEntries && entry < kEntries;
}

void CVFXEffectMap::CreateEffects(CFXProcessor& unit)
{
    // Builds from m_types, so types changed earlier are kept. The empty name makes an entry take
    // its type's name, unlike CreateEffect, which passes on the name the unit holds.
    for (int32_t entry = 0; entry < kEntries; ++entry)
        CreateEntryEffect(unit, entry, m_types[static_cast<size_t>(entry)], {});
}

void CVFXEffectMap::CreateEffect(CFXProcessor& unit, int32_t entry)
{
    if (entry >= 0 && entry < kEntries)
        CreateEntryEffect(unit, entry, m_types[static_cast<size_t>(entry)], unit.EffectName(entry));
}

void CVFXEffectMap::CreateEntryEffect(CFXProcessor& unit, int32_t entry, int32_t type, const std::u16string& name)
{
    if (entry < 0 || entry >= kEntries)
        return;
    // Must agree with the effect being built: the apply methods pick their spec type from
    // EntryType, and a stale value would make them edit the settings as the wrong spec.
    m_types[static_cast<size_t>(entry)] = type;
    BuildEntry(unit, entry, type, name);
}

// Brings the three holders of an entry's type into line: m_types, the shared preset array and the
// built effect. It does not check for a user entry; UpdateEntryType does that before calling.
void CVFXEffectMap::ReplaceEntryType(CFXProcessor& unit, int32_t entry, int32_t type)
{
    if (entry < 0 || entry >= kEntries)
        return;
    m_types[static_cast<size_t>(entry)] = type;
    GetEffectPresetArrays().type[entry] = type;
    // An entry without an effect needs no build now, because CreateEffect will find the new type
    // in m_types.
    if (CEffect* old = unit.Effect(entry))
        CreateEntryEffect(unit, entry, type, old->GetName());
    if (entry == unit.CurrentIndex()) {
        // Defaults are keyed by place in the constant list, so the type's place is passed and not
        // the entry. If entry 9 becomes Delay, its place is 1 and DefaultP2(1) is 0.15, while
        // DefaultP2(9) is Repeater's 1.0. Loading comes before applying, since the apply methods
        // read the unit's parameters.
        unit.LoadParameterDefaults(ListPosition(type));
        ApplyParameter(0, unit, entry);
        unit.ApplyActiveTime();
    }
}

void CVFXEffectMap::UpdateEntryType(CFXProcessor& unit, int32_t entry)
{
    // The type comes from the shared preset array, where StepEntryType leaves it. Entries 0 to 8
    // keep their type whatever the array holds for them.
    if (IsUserEntry(entry))
        ReplaceEntryType(unit, entry, GetEffectPresetArrays().type[entry]);
}

// Acts on the selected entry and uses only the sign of step, so 5 moves one place just as 1 does.
void CVFXEffectMap::StepEntryType(CFXProcessor& unit, int32_t step)
{
    const int32_t entry = unit.CurrentIndex();
    if (!IsUserEntry(entry) || step == 0)
        return;
    const CEffect* effect = unit.Effect(entry);
    // A built effect is asked for its own type; m_types answers when the entry has no effect yet.
    const int32_t type = effect ? effect->GetEffectType() : EntryType(entry);
    // Stored before the file write and the message, because UpdateEntryType takes the new type
    // from this array.
    GetEffectPresetArrays().type[entry] = step > 0 ? NextType(type) : PrevType(type);
    const EffectPresetFileLinks& file = GetEffectPresetFileLinks();
    if (file.write)
        file.write(unit);
    // The pointer argument carries the entry index itself, so a receiver must cast it back to an
    // integer and not follow it.
    SendInternalMessage(kUpdateEffectType, reinterpret_cast<void*>(static_cast<intptr_t>(entry)), &unit);
}

// Depth starts at zero for all types, which ApplyP1 turns into, for example, a wet_level of 0 for
// Delay and a mix of 0 for the sweep filters.
float CVFXEffectMap::DefaultP1(int32_t, int32_t) const { return 0.0f; }

// Here and in DefaultP3, entry means a place in the constant list and m_types is not consulted. A
// type outside the list has place 12 and so gets 0.
float CVFXEffectMap::DefaultP2(int32_t entry, int32_t) const
{
    if (entry < 0 || entry >= kEntries)
        return 0.0f;
    switch (kVFXTypes[entry]) {
    case kEffectTypeDelay: return 0.15f;
    case kEffectTypePhaser:
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
    case kEffectTypeBraker: return 1.0f;
    default: return 0.5f;
    }
}

float CVFXEffectMap::DefaultP3(int32_t entry, int32_t) const
{
    if (entry < 0 || entry >= kEntries)
        return 0.0f;
    switch (kVFXTypes[entry]) {
    case kEffectTypePhaser: return 1.0f;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF: return 0.0f;
    default: return 0.5f;
    }
}

// Switches on the current type, so a user entry follows the effect it holds now. The spec named in
// a case must belong to that effect type.
void CVFXEffectMap::ApplyP1(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry))
        return;
    const float x = unit.param1;
    switch (EntryType(entry)) {
    case kEffectTypeDelay:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = x;
        });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = x;
            // Echo's depth also sets the send level, where Delay changes the wet level alone.
            s.send_level = x;
        });
        break;
    case kEffectTypeReverb: ApplyReverbDepth(unit, entry, x); break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) {
            // The two levels sum to 1, so full depth is an even mix of 0.5 and 0.5.
            s.wet_level = x / 2.0f;
            s.dry_level = 1.0f - x / 2.0f;
        });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) {
            // Wet gain is full from x = 0.5, where feedback is 0.25. From there to x = 1 only the
            // feedback still grows, up to 0.9.
            s.wet_gain = std::min(2.0f * x, 1.0f);
            s.feedback = CZarnoEffectMap::KnobToFlangerFeedback(x);
        });
        break;
    case kEffectTypeRingmod:
        ChangeChannels<ringmod_spec>(unit, entry, [&](ringmod_spec& s) { s.mix = x; });
        break;
    case kEffectTypeTremolo:
        ChangeChannels<tremolo_spec>(unit, entry, [&](tremolo_spec& s) { s.depth = x; });
        break;
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
        ChangeChannels<repeater_spec>(unit, entry, [&](repeater_spec& s) { s.repeat_level = x; });
        break;
    case kEffectTypeBraker:
        ChangeChannels<braker_spec>(unit, entry, [&](braker_spec& s) { s.brake_level = x; });
        break;
    case kEffectTypeCrusher:
        ChangeChannels<crusher_spec>(unit, entry, [&](crusher_spec& s) {
            s.intensity = x;
            s.mix = std::min(x, 1.0f);
        });
        break;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF:
        ChangeChannels<modulated_filter_spec>(unit, entry, [&](modulated_filter_spec& s) {
            s.cutoff = x;
            // The first quarter of the travel fades the filter in: x = 0.1 gives a mix of 0.4.
            // Both branches give 1 at 0.25, so the mix does not jump.
            s.mix = x <= 0.25f ? 4.0f * x : 1.0f;
        });
        break;
    default: break;
    }
}

void CVFXEffectMap::ApplyP2(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry))
        return;
    const float y = unit.param2;
    switch (EntryType(entry)) {
    case kEffectTypeDelay:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) { s.feedback = 0.95f * y; });
        break;
    case kEffectTypeEcho:
        // A steeper scale than Delay's: y = 0.4 gives 0.65 here and 0.38 there.
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) { s.feedback = 1.625f * y; });
        break;
    case kEffectTypeReverb:
        ChangeChannels<new_fdn_reverb_spec>(unit, entry, [&](new_fdn_reverb_spec& s) { s.size = y; });
        break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) { s.feedback = 0.95f * y; });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) { s.depth = y; });
        break;
    case kEffectTypeRingmod:
        ChangeChannels<ringmod_spec>(unit, entry, [&](ringmod_spec& s) { s.carrier_frequency = RingFrequency(y); });
        break;
    case kEffectTypeCrusher:
        ChangeChannels<crusher_spec>(unit, entry, [&](crusher_spec& s) { s.crush = y; });
        break;
    case kEffectTypeTremolo:
        // Truncation picks a whole-numbered shape: y = 0.3 gives 1 and 0.8 gives 3, while 4 needs
        // y = 1. MakeValueText shows this number plus one.
        ChangeChannels<tremolo_spec>(unit, entry,
                                     [&](tremolo_spec& s) { s.shape = static_cast<float>(static_cast<int>(4.0f * y)); });
        break;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF:
        // Maps 0..1 to 0.1..3.0, which keeps q above zero; y = 0.5 gives 1.55.
        ChangeChannels<modulated_filter_spec>(unit, entry, [&](modulated_filter_spec& s) { s.q = 2.9f * y + 0.1f; });
        break;
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
        ChangeChannels<repeater_spec>(unit, entry, [&](repeater_spec& s) { s.probability = y; });
        break;
    case kEffectTypeBraker:
        ChangeChannels<braker_spec>(unit, entry, [&](braker_spec& s) { s.play_probability = y; });
        break;
    default: break;
    }
}

void CVFXEffectMap::ApplyP3(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry))
        return;
    const float z = unit.param3;
    switch (EntryType(entry)) {
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry,
                                    [&](phaser_spec& s) { s.quality = CZarnoEffectMap::KnobToLogQuality(z); });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry,
                                     [&](flanger_spec& s) { s.delay_ms = CZarnoEffectMap::KnobToLogDelay(z); });
        break;
    case kEffectTypeCrusher:
        // Runs backwards: z = 0 gives 0.5, z = 0.5 gives 0.25 and z = 1 gives 0.
        ChangeChannels<crusher_spec>(unit, entry, [&](crusher_spec& s) { s.offset = (1.0f - z) / 2.0f; });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) { s.filter_frequency = KnobToLogFrequency(z); });
        break;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF:
        ChangeChannels<modulated_filter_spec>(unit, entry, [&](modulated_filter_spec& s) { s.sweep_depth = z; });
        break;
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
        ChangeChannels<repeater_spec>(unit, entry, [&](repeater_spec& s) {
            // Exactly 1 writes 0, which MakeValueText shows as Inf. Below that the count runs from
            // 2 to 7: z = 0.5 gives 5 and 0.99 gives int(7.94) = 7.
            s.max_repeats = z == 1.0f ? 0.0f : static_cast<float>(static_cast<int>(6.0f * z + 2.0f));
        });
        break;
    default: break;
    }
}

// Works on the selected entry. A zero numerator or denominator is refused because the rate divides
// by both. Reverb and Crusher have no case and take no timing.
void CVFXEffectMap::ApplyTime(CFXProcessor& unit, int32_t numerator, int32_t denominator)
{
    const int32_t entry = unit.CurrentIndex();
    CEffect* effect = unit.Effect(entry);
    if (entry < 0 || entry >= kEntries || !effect || !EntrySpec(entry) || denominator == 0 || numerator == 0)
        return;
    // The floor of 1 keeps 60 / tempo finite when the effect reports a tempo of zero.
    const float tempo = std::max(effect->GetTempo(), 1.0f);
    // Beats times 60 / tempo is the cycle length in seconds, and the rate is its inverse: 1/2 beat
    // at tempo 120 lasts 0.25 s and gives 4 cycles per second. Without the casts, integer division
    // would turn 1/2 into 0.
    const float rate = 1.0f / (static_cast<float>(numerator) / static_cast<float>(denominator) * 60.0f / tempo);
    switch (EntryType(entry)) {
    case kEffectTypeDelay:
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry,
                                   [&](delay_spec& s) { SetDelayFromNote(s, tempo, numerator, denominator); });
        break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) { s.lfo_rate = rate; });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) { s.lfo_rate = rate; });
        break;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF:
        ChangeChannels<modulated_filter_spec>(unit, entry, [&](modulated_filter_spec& s) { s.lfo_rate = rate; });
        break;
    case kEffectTypeRingmod:
        ChangeChannels<ringmod_spec>(unit, entry, [&](ringmod_spec& s) { s.mod_rate = rate; });
        break;
    case kEffectTypeTremolo:
        ChangeChannels<tremolo_spec>(unit, entry, [&](tremolo_spec& s) { s.lfo_rate = rate; });
        break;
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
        ChangeChannels<repeater_spec>(unit, entry, [&](repeater_spec& s) { s.cycle_rate = rate; });
        break;
    case kEffectTypeBraker:
        ChangeChannels<braker_spec>(unit, entry, [&](braker_spec& s) { s.cycle_rate = rate; });
        break;
    default: break;
    }
}

std::u16string CVFXEffectMap::MakeHeaderText(int which, float, int32_t type, int32_t) const
{
    if (which == 1)
        return u"DEPTH";
    if (which != 2 && which != 3)
        return {};
    // A single space as the third header marks a type that has no case in ApplyP3, such as Delay
    // or Reverb.
    const bool p2 = which == 2;
    switch (type) {
    case kEffectTypeDelay: return p2 ? u"FEEDBACK" : u" ";
    case kEffectTypeReverb: return p2 ? u"ROOM SIZE" : u" ";
    case kEffectTypePhaser: return p2 ? u"COLOR(FB)" : u"Q";
    case kEffectTypeFlanger: return p2 ? u"LFO AMOUNT" : u"DELAY";
    case kEffectTypeRingmod: return p2 ? u"FREQ" : u" ";
    case kEffectTypeCrusher: return p2 ? u"SKEW" : u"LOW DRIVE";
    case kEffectTypeEcho: return p2 ? u"FEEDBACK" : u"FB FILT";
    case kEffectTypeTremolo: return p2 ? u"TYPE" : u" ";
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF: return p2 ? u"RESONANCE" : u"LFO AMOUNT";
    case kEffectTypeRepeater:
    case kEffectTypeReverser: return p2 ? u"CHANCE" : u"COUNT";
    case kEffectTypeBraker: return p2 ? u"BRAKE CHANCE" : u"HOLD CHANCE";
    default: return p2 ? u"MOD" : u"X";
    }
}

// Repeats the conversions of ApplyP2 and ApplyP3, so a scale changed there must change here too.
// Types under a default label show the plain control position: Echo at 0.4 reads 40.0%, although
// its feedback setting is 0.65.
std::u16string CVFXEffectMap::MakeValueText(int which, float value, int32_t type, int32_t) const
{
    const double v = value;
    switch (which) {
    case 1: return Format("%3.1f%%", 100.0 * v);
    case 2:
        switch (type) {
        case kEffectTypeReverb: return Format("%3.1f", 99.0 * v + 1.0);
        case kEffectTypePhaser: return Format("%1.3f", 0.95 * v);
        case kEffectTypeRingmod: return Format("%4.1f Hz", static_cast<double>(RingFrequency(value)));
        case kEffectTypeTremolo: return Format("%d", static_cast<int>(4.0f * value) + 1);
        case kEffectTypeSweepLPF:
        case kEffectTypeSweepHPF: return Format("%1.2f", 2.9 * v + 0.1);
        default: return Format("%3.1f%%", 100.0 * v);
        }
    case 3:
        switch (type) {
        case kEffectTypeDelay:
        case kEffectTypeReverb:
        case kEffectTypeRingmod:
        case kEffectTypeTremolo: return u" ";
        case kEffectTypePhaser:
            return Format("%0.3f", static_cast<double>(CZarnoEffectMap::KnobToLogQuality(value)));
        case kEffectTypeFlanger:
            return Format("%0.3f", static_cast<double>(CZarnoEffectMap::KnobToLogDelay(value)));
        case kEffectTypeEcho: return Format("%4.1f hz", static_cast<double>(KnobToLogFrequency(value)));
        case kEffectTypeRepeater:
        case kEffectTypeReverser: {
            const float passes = 6.0f * value + 2.0f;
            // The number is one below the max_repeats that ApplyP3 writes: 0.5 gives 5 there and 4
            // here. The test against 1 must match the one there, so that Inf goes with a written
            // 0.
            if (value != 1.0f && passes > 0.0f)
                return Format("%d", static_cast<int>(passes) - 1);
            return u"Inf";
        }
        default: return Format("%3.1f%%", 100.0 * v);
        }
    default: return {};
    }
}
