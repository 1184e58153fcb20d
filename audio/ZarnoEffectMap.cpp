/*
 * Drives six fixed effects from one main value. That value runs through three curves chosen by
 * effect type, the results are stored in the unit's param1 to param3, and ApplyP1 to ApplyP3 turn
 * them into effect settings. A parameter can also be applied alone, but the next application of
 * the main value overwrites all three. Beat lengths come from a table of ten fractions and are
 * stretched by a per-type multiplier before they become an LFO rate or a delay time. CVFXEffectMap
 * shares the static knob conversions.
 */
#include "audio/ZarnoEffectMap.h"

#include "audio/EffectUnitLinks.h"
#include "audio/FXProcessor.h"
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/StereoEffects.h"

#include <algorithm>
#include <cmath>

namespace {

using Curve = CZarnoEffectMap::Curve;
using Record = CZarnoEffectMap::Record;

const int32_t kZarnoTypes[CZarnoEffectMap::kEntries] = {kEffectTypeSweepHPF, kEffectTypeSweepLPF, kEffectTypeFlanger,
                                                        kEffectTypePhaser,   kEffectTypeEcho,     kEffectTypeReverb};

// Also stores y1 as the constant, which the default methods return. The spans below all have x0
// above x1 and x1 at 0 or more, so y1 is the curve's value at a main value of 0. A span running
// the other way would make the defaults disagree with what ApplyMain computes there.
constexpr Curve Span(float y0, float y1, float x0, float x1) { return {y0, y1, x0, x1, y1, true}; }
constexpr Curve Constant(float c) { return {0, 0, 0, 0, c, false}; }

const Record kZero = {{Constant(0), Constant(0), Constant(0)}, 0, 0.0f};
const Record kReverb = {{Span(0.789878f, 0, 1, 0), Constant(0.75f), Constant(0)}, 1, 0.0f};
// The differing x ranges stagger the parameters. Depth is full at a main value of 0.67, while the
// second parameter waits at 0.205563 until 0.27 and reaches 0.657991 at 0.985. The multiplier 8
// makes an LFO cycle last eight times the chosen beat length.
const Record kPhaser = {
    {Span(1, 0, 0.67f, 0), Span(0.657991f, 0.205563f, 0.985f, 0.27f), Span(0.368636f, 0.603636f, 1, 0.49f)}, 8, 0.0f};
const Record kFlanger = {
    {Span(1, 0, 0.625f, 0), Span(0.52f, 0.34f, 1, 0.79f), Span(0.117365f, 0.167365f, 1, 0.795f)}, 8, 0.0f};
const Record kEcho = {{Span(1, 0, 0.395f, 0), Span(1, 0.215f, 0.915f, 0.295f), Span(0.67f, 0.205f, 1, 0.695f)}, 1, 0.0f};
// The fixed 1 becomes q = 3.0 in ApplyP2 and the fixed 0 becomes a sweep_depth of 0 in ApplyP3.
// The filter's mix is full once param1 reaches 0.25, at a main value of one third.
const Record kLowPass = {{Span(0.75f, 0, 1, 0), Constant(1), Constant(0)}, 1, 0.0f};
const Record kHighPass = {{Span(0.85f, 0, 1, 0), Constant(1), Constant(0)}, 1, 0.0f};

// Lengths rise with the index, so a higher beat index or control value gives a longer note.
const NoteFraction kBeats[CZarnoEffectMap::kZarnoBeatCount] = {{1, 8}, {1, 6}, {1, 4}, {1, 2}, {3, 4},
                                                               {1, 1}, {3, 2}, {2, 1}, {4, 1}, {8, 1}};


} // namespace

float CZarnoEffectMap::Curve::At(float x) const
{
    if (!enabled)
        return constant;
    const float span = x1 - x0;
    // A descending span works because both differences are negative: phaser depth at 0.335 gives t
    // = -0.335 / -0.67 = 0.5 and a result of 0.5. Clamping holds the end values outside the range,
    // and a span of zero width gives y1 instead of dividing by zero.
    const float t = span == 0.0f ? 1.0f : std::clamp((x - x0) / span, 0.0f, 1.0f);
    return y0 + (y1 - y0) * t;
}

const CZarnoEffectMap::Record& CZarnoEffectMap::RecordOf(int32_t type)
{
    switch (type) {
    case kEffectTypeReverb: return kReverb;
    case kEffectTypePhaser: return kPhaser;
    case kEffectTypeFlanger: return kFlanger;
    case kEffectTypeEcho: return kEcho;
    case kEffectTypeSweepLPF: return kLowPass;
    case kEffectTypeSweepHPF: return kHighPass;
    default: return kZero;
    }
}

float CZarnoEffectMap::KnobToFlangerFeedback(float x)
{
    // The segments meet without a jump, at 0 for x = 1/3 and at 0.5 for x = 2/3. The last one is
    // flatter and ends at 0.9, so feedback stays below 1 for x up to 1.
    const float t = 3.0f * x;
    if (t <= 1.0f)
        return 0.0f;
    if (t <= 2.0f)
        return (t - 1.0f) * 0.5f;
    return (t - 2.0f) * 0.4f + 0.5f;
}

float CZarnoEffectMap::KnobToLogQuality(float v) { return static_cast<float>(LogScale128(0.01, 0.2, v)); }
float CZarnoEffectMap::KnobToLogDelay(float v) { return static_cast<float>(LogScale128(0.5, 10.0, v)); }

int32_t CZarnoEffectMap::EntryType(int32_t entry) const
{
    // The fallback, Delay, is not in this list, and the apply methods here have no case for it.
    return entry >= 0 && entry < kEntries ? kZarnoTypes[entry] : kEffectTypeDelay;
}

void CZarnoEffectMap::NameEntries(CFXProcessor& unit)
{
    for (int32_t entry = 0; entry < kEntries; ++entry) {
        unit.SetEffectName(entry, TypeName(kZarnoTypes[entry]));
        // This array is shared with CVFXEffectMap, whose UpdateEntryType reads only entries 9 to
        // 11; this loop writes 0 to 5 and leaves those alone.
        GetEffectPresetArrays().type[entry] = kZarnoTypes[entry];
    }
}

void CZarnoEffectMap::CreateEffects(CFXProcessor& unit)
{
    for (int32_t entry = 0; entry < kEntries; ++entry)
        CreateEffect(unit, entry);
}

void CZarnoEffectMap::CreateEffect(CFXProcessor& unit, int32_t entry)
{
    if (entry >= 0 && entry < kEntries)
        BuildEntry(unit, entry, kZarnoTypes[entry]);
}

// Takes the curve's constant instead of evaluating the curve. Both agree at the default main value
// of 0: the phaser's second parameter, for example, starts at 0.205563 either way.
float CZarnoEffectMap::DefaultP1(int32_t entry, int32_t) const
{
    return entry >= 0 && entry < kEntries ? RecordOf(kZarnoTypes[entry]).p[0].constant : 0.0f;
}
float CZarnoEffectMap::DefaultP2(int32_t entry, int32_t) const
{
    return entry >= 0 && entry < kEntries ? RecordOf(kZarnoTypes[entry]).p[1].constant : 0.0f;
}
float CZarnoEffectMap::DefaultP3(int32_t entry, int32_t) const
{
    return entry >= 0 && entry < kEntries ? RecordOf(kZarnoTypes[entry]).p[2].constant : 0.0f;
}

NoteFraction CZarnoEffectMap::GetNoteForBeatIndex(int32_t type, int32_t index) const
{
    return LookupNote(type, std::clamp(index, 0, kZarnoBeatCount - 1));
}

NoteFraction CZarnoEffectMap::GetNoteForNormalized(int32_t type, float value) const
{
    // Only a value of 1 reaches the last index; 0.5 gives int(4.5) = 4, the 3/4 beat. The 9 is
    // kZarnoBeatCount - 1 and must change with the table's length.
    return LookupNote(type, static_cast<int32_t>(9.0f * std::clamp(value, 0.0f, 1.0f)));
}

NoteFraction CZarnoEffectMap::LookupNote(int32_t, int32_t index) const
{
    // Clamps again because this method can be called directly: -1 gives 1/8 and 20 gives 8 beats.
    return kBeats[std::clamp(index, 0, kZarnoBeatCount - 1)];
}

void CZarnoEffectMap::ApplyParameter(int32_t which, CFXProcessor& unit, int32_t entry)
{
    // Parameter 0 stands for the main value here and moves all three parameters at once.
    if (which == 0)
        ApplyMain(unit, entry);
    else
        CEffectMap::ApplyParameter(which, unit, entry);
}

void CZarnoEffectMap::ApplyMain(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry) || !EntrySpec(entry))
        return;
    const Record& record = RecordOf(kZarnoTypes[entry]);
    // All three are stored before the calls below, which read them from the unit. Constant curves
    // are applied as well, so a parameter the main value does not move still reaches the effect.
    unit.param1 = record.p[0].At(unit.mainValue);
    unit.param2 = record.p[1].At(unit.mainValue);
    unit.param3 = record.p[2].At(unit.mainValue);
    ApplyP1(unit, entry);
    ApplyP2(unit, entry);
    ApplyP3(unit, entry);
}

// Uses the same conversions as CVFXEffectMap::ApplyP1 for the types both maps have, so a scale
// changed in one leaves the same effect behaving differently in the other.
void CZarnoEffectMap::ApplyP1(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry))
        return;
    const float x = unit.param1;
    switch (kZarnoTypes[entry]) {
    case kEffectTypeReverb: ApplyReverbDepth(unit, entry, x); break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) {
            s.wet_level = x / 2.0f;
            s.dry_level = 1.0f - x / 2.0f;
        });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) {
            // The curve brings x to 1 at a main value of 0.625. Wet gain is already full at half
            // of that, 0.3125, and feedback goes on rising to 0.9.
            s.wet_gain = std::min(2.0f * x, 1.0f);
            s.feedback = KnobToFlangerFeedback(x);
        });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = x;
            s.send_level = x;
        });
        break;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF:
        ChangeChannels<modulated_filter_spec>(unit, entry, [&](modulated_filter_spec& s) {
            s.cutoff = x;
            // The mix reaches 1 at x = 0.25 in both branches, so it does not jump while the filter
            // fades in.
            s.mix = x <= 0.25f ? 4.0f * x : 1.0f;
        });
        break;
    default: break;
    }
}

void CZarnoEffectMap::ApplyP2(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry))
        return;
    const float y = unit.param2;
    switch (kZarnoTypes[entry]) {
    case kEffectTypeReverb:
        ChangeChannels<new_fdn_reverb_spec>(unit, entry, [&](new_fdn_reverb_spec& s) { s.size = y; });
        break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) { s.feedback = 0.95f * y; });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) { s.depth = y; });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) { s.feedback = 1.625f * y; });
        break;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF:
        // The main value holds y at 1, which gives q = 3.0; a lower q needs param2 applied on its
        // own.
        ChangeChannels<modulated_filter_spec>(unit, entry, [&](modulated_filter_spec& s) { s.q = 2.9f * y + 0.1f; });
        break;
    default: break;
    }
}

void CZarnoEffectMap::ApplyP3(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry))
        return;
    const float z = unit.param3;
    switch (kZarnoTypes[entry]) {
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) { s.quality = KnobToLogQuality(z); });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) { s.delay_ms = KnobToLogDelay(z); });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) { s.filter_frequency = KnobToLogFrequency(z); });
        break;
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF:
        ChangeChannels<modulated_filter_spec>(unit, entry, [&](modulated_filter_spec& s) { s.sweep_depth = z; });
        break;
    // Reverb ends here: it has no third setting, and its header and value text are blank to match.
    default: break;
    }
}

void CZarnoEffectMap::ApplyTime(CFXProcessor& unit, int32_t numerator, int32_t denominator)
{
    const int32_t entry = unit.CurrentIndex();
    CEffect* effect = unit.Effect(entry);
    if (entry < 0 || entry >= kEntries || !effect || !EntrySpec(entry) || denominator == 0)
        return;
    const int32_t type = kZarnoTypes[entry];
    // Multiplying the numerator lengthens the cycle without touching the beat table. For the
    // phaser 1/2 becomes 8/2 = 4 beats, which at tempo 120 last 2 s and give a rate of 0.5. Echo
    // has a multiplier of 1, so its delay equals the chosen length.
    const int32_t k = numerator * RecordOf(type).beatMultiplier;
    const float tempo = std::max(effect->GetTempo(), 1.0f);
    const float rate = 1.0f / (static_cast<float>(k) / static_cast<float>(denominator) * 60.0f / tempo);
    switch (type) {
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
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) { SetDelayFromNote(s, tempo, k, denominator); });
        break;
    // Reverb has no tempo-driven setting, so a beat change leaves it as it is.
    default: break;
    }
}

std::u16string CZarnoEffectMap::MakeHeaderText(int which, float, int32_t type, int32_t) const
{
    if (which == 1)
        return u"DEPTH";
    if (which != 2 && which != 3)
        return {};
    const bool p2 = which == 2;
    switch (type) {
    case kEffectTypeReverb: return p2 ? u"ROOM SIZE" : u" ";
    case kEffectTypePhaser: return p2 ? u"COLOR(FB)" : u"Q";
    case kEffectTypeFlanger: return p2 ? u"LFO AMOUNT" : u"DELAY";
    case kEffectTypeEcho: return p2 ? u"FEEDBACK" : u"FB FILT";
    case kEffectTypeSweepLPF:
    case kEffectTypeSweepHPF: return p2 ? u"RESONANCE" : u"LFO AMOUNT";
    default: return p2 ? u"MOD" : u"X";
    }
}

// The phaser, filter and log-table texts repeat the scales of ApplyP2 and ApplyP3 and must be
// changed with them. Flanger depth and echo feedback show the plain parameter as a percentage.
std::u16string CZarnoEffectMap::MakeValueText(int which, float value, int32_t type, int32_t) const
{
    const double v = value;
    switch (which) {
    case 1: return Format("%3.1f%%", 100.0 * v);
    case 2:
        switch (type) {
        // Shows the size as 1 to 100 instead of the 0 to 1 that is written: 0.5 reads 50.5.
        case kEffectTypeReverb: return Format("%3.1f", 99.0 * v + 1.0);
        case kEffectTypePhaser: return Format("%1.3f", 0.95 * v);
        case kEffectTypeSweepLPF:
        case kEffectTypeSweepHPF: return Format("%1.2f", 2.9 * v + 0.1);
        default: return Format("%3.1f%%", 100.0 * v);
        }
    case 3:
        switch (type) {
        case kEffectTypeReverb: return u" ";
        case kEffectTypePhaser: return Format("%0.3f", static_cast<double>(KnobToLogQuality(value)));
        case kEffectTypeFlanger: return Format("%0.3f", static_cast<double>(KnobToLogDelay(value)));
        case kEffectTypeEcho: return Format("%4.1f hz", static_cast<double>(KnobToLogFrequency(value)));
        default: return Format("%3.1f%%", 100.0 * v);
        }
    default: return {};
    }
}
