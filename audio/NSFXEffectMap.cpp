#include "audio/NSFXEffectMap.h"

#include "audio/EffectUnitLinks.h"
#include "audio/FXProcessor.h"
#include "audio/ZarnoEffectMap.h"
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/StereoEffects.h"

#include <algorithm>
#include <cstdio>

namespace {

const int32_t kNSFXTypes[CNSFXEffectMap::kEntries] = {
    kEffectTypeDelay,   kEffectTypeEcho,    kEffectTypeReverb,   kEffectTypeHPF,
    kEffectTypeLPF,     kEffectTypePhaser,  kEffectTypeFlanger,  kEffectTypeTremolo,
    kEffectTypeRepeater, kEffectTypeReverser, kEffectTypeBraker, kEffectTypeCrusher};

bool IsBeatType(int32_t type)
{
    return type == kEffectTypeRepeater || type == kEffectTypeReverser || type == kEffectTypeBraker;
}

bool IsTimeType(int32_t type)
{
    switch (type) {
    case kEffectTypeDelay:
    case kEffectTypePhaser:
    case kEffectTypeFlanger:
    case kEffectTypeEcho:
    case kEffectTypeTremolo:
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
    case kEffectTypeBraker: return true;
    default: return false;
    }
}

float Sweep(double from, double to, float x)
{
    return static_cast<float>(std::clamp(CEffectMap::LogScale128(from, to, x), 1.0, 22000.0));
}

} // namespace

std::unique_ptr<CEffectMap> MakeNSFXEffectMap() { return std::make_unique<CNSFXEffectMap>(); }

float CNSFXEffectMap::HighPassSweep(float x) { return Sweep(20.0, 16000.0, x); }
float CNSFXEffectMap::LowPassSweep(float x) { return Sweep(22000.0, 40.0, x); }

float CNSFXEffectMap::RingValue(float y)
{
    return (static_cast<float>(static_cast<int>(10.0f * std::clamp(y, 0.0f, 1.0f))) + 1.0f) / 127.0f;
}

int32_t CNSFXEffectMap::EntryType(int32_t entry) const
{
    return entry >= 0 && entry < kEntries ? kNSFXTypes[entry] : kEffectTypeNone;
}

void CNSFXEffectMap::CreateEffects(CFXProcessor& unit)
{
    for (int32_t entry = 0; entry < kEntries; ++entry)
        CreateEffect(unit, entry);
}

void CNSFXEffectMap::CreateEffect(CFXProcessor& unit, int32_t entry) { BuildEntry(unit, entry, EntryType(entry)); }

float CNSFXEffectMap::DefaultP1(int32_t, int32_t) const { return 0.0f; }

float CNSFXEffectMap::DefaultP2(int32_t entry, int32_t) const
{
    switch (EntryType(entry)) {
    case kEffectTypeDelay:
    case kEffectTypeEcho: return 0.64f;
    case kEffectTypePhaser:
    case kEffectTypeFlanger: return 0.73f;
    default: return 0.47f;
    }
}

float CNSFXEffectMap::DefaultP3(int32_t entry, int32_t) const { return IsBeatType(EntryType(entry)) ? 1.0f : 0.5f; }

void CNSFXEffectMap::ApplyP1(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries || !unit.Effect(entry))
        return;
    const float x = unit.param1;
    const float share = std::min(2.0f * x, 1.0f);
    const float over = 2.0f * x <= 1.0f ? 0.0f : 2.0f * x - 1.0f;
    const float filterMix = x <= 0.05f ? 20.0f * x : 1.0f;
    switch (kNSFXTypes[entry]) {
    case kEffectTypeDelay:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = share;
            s.feedback = over * 0.5f;
        });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = share;
            s.send_level = share;
            s.feedback = over * 0.685f;
        });
        break;
    case kEffectTypeReverb: ApplyReverbDepth(unit, entry, x); break;
    case kEffectTypeHPF:
    case kEffectTypeLPF: {
        const float cutoff = kNSFXTypes[entry] == kEffectTypeHPF ? HighPassSweep(x) : LowPassSweep(x);
        ChangeChannels<filter_spec>(unit, entry, [&](filter_spec& s) {
            s.cutoff = cutoff;
            s.mix = filterMix;
        });
        break;
    }
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) {
            if (x < 0.5f) {
                s.feedback = 0.095f;
                s.dry_level = 1.0f - x;
                s.wet_level = x;
            } else {
                s.feedback = 0.15f * x + 0.1f;
                s.dry_level = 0.0f;
                s.wet_level = 0.5f;
            }
            s.quality = CZarnoEffectMap::KnobToLogQuality(0.1f);
        });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) {
            s.wet_gain = share;
            s.feedback = CZarnoEffectMap::KnobToFlangerFeedback(x);
            s.delay_ms = CZarnoEffectMap::KnobToLogDelay(0.25f);
        });
        break;
    case kEffectTypeTremolo:
        ChangeChannels<tremolo_spec>(unit, entry, [&](tremolo_spec& s) { s.depth = x; });
        break;
    case kEffectTypeCrusher:
        ChangeChannels<crusher_spec>(unit, entry, [&](crusher_spec& s) {
            s.offset = 0.25f;
            s.intensity = x;
            s.mix = std::min(x, 1.0f);
        });
        break;
    case kEffectTypeRepeater:
    case kEffectTypeReverser:
        ChangeChannels<repeater_spec>(unit, entry, [&](repeater_spec& s) { s.probability = x; });
        break;
    case kEffectTypeBraker:
        ChangeChannels<braker_spec>(unit, entry, [&](braker_spec& s) {
            s.brake_level = 1.0f;
            s.play_probability = x;
        });
        break;
    default: break;
    }
}

void CNSFXEffectMap::ApplyP2(CFXProcessor& unit, int32_t entry)
{
    if (entry < 0 || entry >= kEntries)
        return;
    const float y = unit.param2;
    const EffectUnitLinks& links = GetEffectUnitLinks();
    if (links.setKnobValue) {
        char name[100];
        std::snprintf(name, sizeof name, "NSFX %s Ring LED", unit.Position() == 0 ? "Left" : "Right");
        std::u16string wide(name, name + std::char_traits<char>::length(name));
        links.setKnobValue(wide.c_str(), RingValue(y));
    }
    CEffect* effect = unit.Effect(entry);
    if (!effect)
        return;
    const int32_t type = kNSFXTypes[entry];
    const NoteFraction note = GetNoteForNormalized(type, y);
    const float tempo = std::max(effect->GetTempo(), 1.0f);
    const float rate =
        1.0f / (static_cast<float>(note.first) / static_cast<float>(note.second) * 60.0f / tempo);
    switch (type) {
    case kEffectTypeDelay:
        ChangeChannels<delay_spec>(unit, entry,
                                   [&](delay_spec& s) { SetDelayFromNote(s, tempo, note.first, note.second); });
        break;
    case kEffectTypeEcho:
        ChangeChannels<delay_spec>(unit, entry, [&](delay_spec& s) {
            s.filter_frequency = KnobToLogFrequency(0.5f);
            SetDelayFromNote(s, tempo, note.first, note.second);
        });
        break;
    case kEffectTypeReverb:
        ChangeChannels<new_fdn_reverb_spec>(unit, entry, [&](new_fdn_reverb_spec& s) { s.size = y; });
        break;
    case kEffectTypeHPF:
    case kEffectTypeLPF:
        ChangeChannels<filter_spec>(unit, entry,
                                    [&](filter_spec& s) { s.q = std::clamp(2.9f * y + 0.1f, 0.01f, 100.0f); });
        break;
    case kEffectTypePhaser:
        ChangeChannels<phaser_spec>(unit, entry, [&](phaser_spec& s) {
            s.lfo_rate = rate;
            s.quality = CZarnoEffectMap::KnobToLogQuality(0.5f);
        });
        break;
    case kEffectTypeFlanger:
        ChangeChannels<flanger_spec>(unit, entry, [&](flanger_spec& s) {
            s.lfo_rate = rate;
            s.delay_ms = CZarnoEffectMap::KnobToLogDelay(0.5f);
        });
        break;
    case kEffectTypeTremolo:
        ChangeChannels<tremolo_spec>(unit, entry, [&](tremolo_spec& s) { s.lfo_rate = rate; });
        break;
    case kEffectTypeCrusher:
        ChangeChannels<crusher_spec>(unit, entry, [&](crusher_spec& s) { s.crush = y; });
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

std::u16string CNSFXEffectMap::MakeHeaderText(int which, float, int32_t type, int32_t) const
{
    switch (which) {
    case 1: return IsBeatType(type) ? u"CHANCE" : u"FX MIX";
    case 2:
        if (type == kEffectTypeReverb)
            return u"ROOM SIZE";
        if (type == kEffectTypeHPF || type == kEffectTypeLPF)
            return u"RESONANCE";
        if (type == kEffectTypeCrusher)
            return u"SKEW";
        return IsTimeType(type) ? u"TIME" : u"";
    case 3: return u"P3";
    default: return {};
    }
}

std::u16string CNSFXEffectMap::MakeValueText(int which, float value, int32_t type, int32_t) const
{
    const double v = value;
    if (which == 1 || which == 3)
        return Format("%3.1f%%", 100.0 * v);
    if (which != 2)
        return {};
    if (type == kEffectTypeReverb)
        return Format("%3.1f", 99.0 * v + 1.0);
    if (type == kEffectTypeHPF || type == kEffectTypeLPF)
        return Format("%1.2f", 2.9 * v + 0.1);
    if (type == kEffectTypeCrusher)
        return Format("%3.1f%%", 100.0 * v);
    if (IsTimeType(type)) {
        const NoteFraction note = GetNoteForNormalized(type, value);
        return Format("%d/%d", static_cast<int>(note.first), static_cast<int>(note.second));
    }
    return {};
}
