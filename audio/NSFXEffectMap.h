#pragma once

#include "audio/EffectMap.h"

// The list of the NSFX and PNFX controllers: twelve effects with two
// controls. P1 sets how much effect is heard ("FX MIX", "CHANCE" for the
// beat effects), P2 the effect's character, a note length from the beat
// table for the timed effects; P3 changes nothing. P2 also drives the ring
// LED of the controller's effect knob and is applied again on every tempo
// change. An entry's effect is built when the entry is first selected.
//
// Threads: control thread (as CEffectMap).
class CNSFXEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntries = 12;

    void Install(CFXProcessor& unit) override { NameEntriesOnly(unit); }
    void CreateEffects(CFXProcessor& unit) override;
    void CreateEffect(CFXProcessor& unit, int32_t entry) override;
    int32_t EntryCount() const override { return kEntries; }
    int32_t EntryType(int32_t entry) const override;
    int32_t HardwareMode() const override { return 2; }
    float DefaultP1(int32_t entry, int32_t position) const override;
    float DefaultP2(int32_t entry, int32_t position) const override;
    float DefaultP3(int32_t entry, int32_t position) const override;
    void ApplyP1(CFXProcessor& unit, int32_t entry) override;
    void ApplyP2(CFXProcessor& unit, int32_t entry) override;
    void ApplyP3(CFXProcessor&, int32_t) override {}
    void FollowTempo(CFXProcessor& unit, int32_t entry) override { ApplyP2(unit, entry); }

    // The sweep tables of P1: 20 Hz up to 16000 Hz (high-pass) and 22000 Hz
    // down to 40 Hz (low-pass), limited to 1..22000 Hz.
    static float HighPassSweep(float x);
    static float LowPassSweep(float x);
    // The ring LED's value for P2 y: (truncate(10 y) + 1) / 127.
    static float RingValue(float y);

protected:
    std::u16string MakeHeaderText(int which, float value, int32_t type, int32_t position) const override;
    std::u16string MakeValueText(int which, float value, int32_t type, int32_t position) const override;
};

std::unique_ptr<CEffectMap> MakeNSFXEffectMap();
