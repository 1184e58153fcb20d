/*
 * Turns control positions into note lengths, names into effect types, and list entries into built
 * effects. BuildEntry fills a settings record, makes the effect, stores the record in m_specs and
 * gives the effect to the unit; later parameter changes edit the stored record, and HandSpec
 * passes it on to the effect. An entry therefore has to be built before its parameters can take
 * hold. Derived maps supply the parameter, time and text hooks that the dispatchers here call.
 */
#include "audio/EffectMap.h"

#include "audio/FXProcessor.h"
#include "audio/effects/Effect.h"
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/StereoEffects.h"

#include "audio/EffectUnitLinks.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

const NoteFraction kGeneralTable[CEffectMap::kBeatCount] = {{1, 8}, {1, 6}, {1, 4}, {1, 2}, {3, 4}, {1, 1},
                                                            {3, 2}, {2, 1}, {4, 1}, {8, 1}, {16, 1}, {32, 1}};
const NoteFraction kDelayTable[CEffectMap::kBeatCount] = {{1, 32}, {1, 16}, {1, 8}, {1, 6}, {1, 4}, {1, 2},
                                                          {3, 4},  {1, 1},  {3, 2}, {2, 1}, {4, 1}, {8, 1}};

int32_t ClampIndex(int32_t index) { return std::clamp(index, 0, CEffectMap::kBeatCount - 1); }

} // namespace

NoteFraction CEffectMap::GeneralNote(int32_t index) { return kGeneralTable[ClampIndex(index)]; }
NoteFraction CEffectMap::DelayNote(int32_t index) { return kDelayTable[ClampIndex(index)]; }

NoteFraction CEffectMap::GetNoteForBeatIndex(int32_t type, int32_t index) const
{
    // A map may override BeatCount; the max with 1 keeps the upper bound from falling below 0,
    // which std::clamp does not allow.
    return LookupNote(type, std::clamp(index, 0, std::max(BeatCount(), 1) - 1));
}

NoteFraction CEffectMap::GetNoteForNormalized(int32_t type, float value) const
{
    const float v = std::clamp(value, 0.0f, 1.0f);
    // Truncation leaves the last note to a full 1.0. A value of 0.5 gives 5.5, so index 5: one
    // beat in the general table, half a beat in the delay table.
    return LookupNote(type, static_cast<int32_t>(11.0f * v));
}

NoteFraction CEffectMap::LookupNote(int32_t type, int32_t index) const
{
    if (type == kEffectTypeDelay || type == kEffectTypeEcho)
        return DelayNote(index);
    return GeneralNote(index);
}

std::u16string CEffectMap::Format(const char* format, ...)
{
    char buffer[kMaxTextLength];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts the text to 255 bytes plus the terminator, and a cut text still returns a
    // non-negative length; a formatting error gives the empty string.
    const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return written < 0 ? std::u16string() : Utf8ToWide(buffer);
}

namespace {

std::u16string Limited(std::u16string text)
{
    if (text.size() > CEffectMap::kMaxTextLength)
        text.resize(CEffectMap::kMaxTextLength);
    return text;
}

} // namespace

std::u16string CEffectMap::HeaderText(int which, float value, int32_t type, int32_t position) const
{
    return Limited(MakeHeaderText(which, value, type, position));
}

std::u16string CEffectMap::ValueText(int which, float value, int32_t type, int32_t position) const
{
    return Limited(MakeValueText(which, value, type, position));
}

void CEffectMap::FollowTempo(CFXProcessor& unit, int32_t entry)
{
    (void)entry;
    if (AppliesTime())
        ApplyTime(unit, unit.NoteDuration().first, unit.NoteDuration().second);
}

void CEffectMap::ApplyParameter(int32_t which, CFXProcessor& unit, int32_t entry)
{
    switch (which) {
    case 1: ApplyP1(unit, entry); break;
    case 2: ApplyP2(unit, entry); break;
    case 3: ApplyP3(unit, entry); break;
    default: break;
    }
}

namespace {

// The position is the effect type's number. LPF and HPF appear twice, at 3 and 2 and again at 10
// and 11 for the swept filters, so a name alone does not settle the type.
const char16_t* const kTypeNames[] = {u"DELAY",   u"REVERB",  u"HPF",   u"LPF",   u"PHASER",   u"FLANGER",
                                      u"RINGMOD", u"CRUSHER", u"ECHO",  u"TREMOLO", u"LPF",    u"HPF",
                                      u"REPEATER", u"REVERSER", u"BRAKER", u"USER1", u"USER2", u"USER3"};

// Two channel settings records of class Spec, each changed by `setup`.
template <class Spec>
void SetChannelPair(stereo_processor_spec& spec, const std::function<void(Spec&)>& setup)
{
    Spec left, right;
    left.sample_rate = right.sample_rate = spec.sample_rate;
    // Runs once per channel, after the rate is filled in, so setup can read the rate but must not
    // count on being called a single time.
    setup(left);
    setup(right);
    spec.SetChannelSpecs(&left, &right);
}

} // namespace

double CEffectMap::LogScale128(double minimum, double maximum, float v)
{
    // 0.5 gives entry 63 and 1 gives 127. The mask keeps the index inside the table but wraps
    // instead of clamping: 1.01 gives 128, which becomes entry 0, so v has to stay within 0..1.
    return LogTable128Entry(static_cast<int>(127.0f * v) & 127, minimum, maximum);
}

std::u16string CEffectMap::TypeName(int32_t type)
{
    if (type < 0 || type >= static_cast<int32_t>(sizeof(kTypeNames) / sizeof(kTypeNames[0])))
        return {};
    return kTypeNames[type];
}

int32_t CEffectMap::TypeFromName(const std::u16string& name)
{
    // These two tests must precede the scan, which would stop at the first match and return 3 or
    // 2. The comparison is case-sensitive, so callers pass upper-case names.
    if (name == u"LPF")
        return kEffectTypeSweepLPF;
    if (name == u"HPF")
        return kEffectTypeSweepHPF;
    for (int32_t type = 0; type < static_cast<int32_t>(sizeof(kTypeNames) / sizeof(kTypeNames[0])); ++type)
        if (name == kTypeNames[type])
            return type;
    return kEffectTypeNone;
}

// The pointer is borrowed: rebuilding the entry destroys the record it points to.
stereo_processor_spec* CEffectMap::EntrySpec(int32_t entry) const
{
    if (entry < 0 || entry >= kMaxEntries)
        return nullptr;
    return m_specs[static_cast<size_t>(entry)].get();
}

void CEffectMap::HandSpec(CFXProcessor& unit, int32_t entry)
{
    stereo_processor_spec* spec = EntrySpec(entry);
    // An empty slot, or an effect that is not a processor, casts to null and nothing is handed
    // over; the change then stays in the map's record alone.
    auto* effect = dynamic_cast<processor*>(unit.Effect(entry));
    if (spec && effect)
        SetStereoSpec(*effect, spec->left.get(), spec->right.get());
}

// Works on local objects until the type is known to be buildable, so a failure leaves the slot,
// the stored record and the preset type untouched.
bool CEffectMap::BuildEntry(CFXProcessor& unit, int32_t entry, int32_t type, const std::u16string& name)
{
    if (entry < 0 || entry >= kMaxEntries)
        return false;
    auto spec = std::make_unique<stereo_processor_spec>();
    spec->sample_rate = unit.SampleRate();
    std::unique_ptr<stereo_processor> effect;
    switch (type) {
    case kEffectTypeDelay:
    case kEffectTypeEcho:
        SetDelayStereoDefaults(spec.get());
        effect = type == kEffectTypeDelay ? std::make_unique<stereo_delay>() : std::make_unique<stereo_echo>();
        break;
    case kEffectTypeReverb:
        SetReverbStereoDefaults(spec.get());
        effect = std::make_unique<stereo_new_fdn_reverb>();
        break;
    case kEffectTypeHPF:
    case kEffectTypeLPF:
        SetChannelPair<filter_spec>(*spec, [type](filter_spec& f) {
            f.type = type == kEffectTypeHPF ? filter_spec::kHighPass : filter_spec::kLowPass;
        });
        effect = std::make_unique<stereo_filter>(spec->sample_rate);
        break;
    case kEffectTypePhaser:
        SetPhaserStereoDefaults(spec.get());
        // Gives the right channel its own LFO start phase. This has to precede the constructor
        // below, which takes the record.
        if (auto* right = dynamic_cast<phaser_spec*>(spec->right.get()))
            right->lfo_phase = 0.234375f;
        effect = std::make_unique<stereo_phaser>(spec.get());
        break;
    case kEffectTypeFlanger:
        SetFlangerStereoDefaults(spec.get());
        if (auto* right = dynamic_cast<flanger_spec*>(spec->right.get()))
            right->lfo_phase = 0.234375f;
        effect = std::make_unique<stereo_flanger>();
        break;
    case kEffectTypeRingmod:
        SetRingmodStereoDefaults(spec.get());
        effect = std::make_unique<stereo_ringmod>();
        break;
    case kEffectTypeCrusher:
        SetCrusherStereoDefaults(spec.get());
        effect = std::make_unique<stereo_bit_crusher>();
        break;
    case kEffectTypeTremolo:
        SetTremoloStereoDefaults(spec.get());
        effect = std::make_unique<stereo_tremolo>();
        break;
    case kEffectTypeSweepLPF:
        SetModulatedFilterStereoDefaults(spec.get());
        effect = std::make_unique<stereo_modulated_filter>();
        break;
    case kEffectTypeSweepHPF:
        // Uses the same effect class as the swept low-pass; filter_type 1 on otherwise
        // default-constructed records selects the high-pass.
        SetChannelPair<modulated_filter_spec>(*spec, [](modulated_filter_spec& f) { f.filter_type = 1; });
        effect = std::make_unique<stereo_modulated_filter>(spec.get());
        break;
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
        SetRepeaterStereoDefaults(spec.get());
        effect = type == kEffectTypeRepeater ? std::make_unique<stereo_repeater>() : std::make_unique<stereo_reverser>();
        break;
    case kEffectTypeBraker:
        SetBrakerStereoDefaults(spec.get());
        effect = std::make_unique<stereo_braker>();
        break;
    default:
        return false;
    }
    SetStereoSpec(*effect, spec->left.get(), spec->right.get());
    effect->SetEffectType(type);
    const std::u16string shown = name.empty() ? TypeName(type) : name;
    effect->SetName(shown);
    m_specs[static_cast<size_t>(entry)] = std::move(spec);
    unit.ReplaceEffect(entry, std::move(effect));
    // A list may be shorter than kMaxEntries: an entry past its end still gets its effect and
    // preset type, but no name in the unit.
    if (entry < EntryCount())
        unit.SetEffectName(entry, shown);
    GetEffectPresetArrays().type[entry] = type;
    return true;
}

void CEffectMap::NameEntriesOnly(CFXProcessor& unit)
{
    const int32_t count = std::min(EntryCount(), static_cast<int32_t>(kMaxEntries));
    for (int32_t entry = 0; entry < count; ++entry) {
        unit.SetEffectName(entry, TypeName(EntryType(entry)));
        GetEffectPresetArrays().type[entry] = EntryType(entry);
    }
}

void CEffectMap::ApplyReverbDepth(CFXProcessor& unit, int32_t entry, float x)
{
    stereo_processor_spec* spec = EntrySpec(entry);
    auto* left = spec ? dynamic_cast<new_fdn_reverb_spec*>(spec->left.get()) : nullptr;
    if (!left)
        return;
    // Up to the middle only the amount rises; beyond it only the dry level falls. x = 0.25 gives
    // dry 1 and amount 0.5, x = 0.75 gives dry 0.5 and amount 1, and both are 1 at 0.5, so the
    // halves meet without a jump.
    const float dry = x < 0.5f ? 1.0f : 2.0f * (1.0f - x);
    const float amount = x < 0.5f ? 2.0f * x : 1.0f;
    // Worked out in decibels, then made linear: the gain grows as the dry level falls and as size
    // gets smaller. Dry 0.5 with size 1 gives 7.5 dB, a factor of about 2.37. Both channels
    // receive this one value, so the balance between them holds.
    const float makeup = std::pow(10.0f, (15.0f * (1.0f - dry) + 3.0f * (1.0f - left->size)) / 20.0f);
    ChangeChannels<new_fdn_reverb_spec>(unit, entry, [&](new_fdn_reverb_spec& s) {
        s.dry_level = dry;
        s.amount = amount;
        s.makeup_gain = makeup;
        s.wet_level = 1.0f;
    });
}
