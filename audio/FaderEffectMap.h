#pragma once

#include "audio/EffectMap.h"

// The list of the fader-effect mode: ECHO, DELAY, FLANGER, HPF, LPF,
// PHASER, REPEATER, all built at install. P1 is the time (or the filters'
// resonance), P2 the amount the fader drives; P3 is not used.
//
// Threads: control thread (as CEffectMap).
class CFaderEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntries = 7;

    void CreateEffects(CFXProcessor& unit) override;
    void CreateEffect(CFXProcessor& unit, int32_t entry) override;
    int32_t EntryCount() const override { return kEntries; }
    int32_t EntryType(int32_t entry) const override;
    int32_t HardwareMode() const override { return 6; }
    float DefaultP1(int32_t entry, int32_t position) const override;
    float DefaultP2(int32_t entry, int32_t position) const override;
    float DefaultP3(int32_t entry, int32_t position) const override;
    void ApplyP1(CFXProcessor& unit, int32_t entry) override;
    void ApplyP2(CFXProcessor& unit, int32_t entry) override;
    void ApplyP3(CFXProcessor&, int32_t) override {}

    // The cutoff tables of P2: 128 steps from 16000 down to 20 Hz
    // (high-pass) and from 40 up to 22000 Hz (low-pass), index
    // truncate(127 y) AND 127, limited to 1..22000 Hz.
    static float HighPassCutoff(float y);
    static float LowPassCutoff(float y);

protected:
    // TIME for the timed types, RESONANCE and CUTOFF for the filters,
    // "ASSIGN ME" otherwise; P3 is a placeholder with the unit's position.
    std::u16string MakeHeaderText(int which, float value, int32_t type, int32_t position) const override;
    std::u16string MakeValueText(int which, float value, int32_t type, int32_t position) const override;
};
