#pragma once

#include "audio/EffectMap.h"

#include <array>

// The list of the VFX, AHFX and Twitch-class controllers: twelve effects
// with three controls (P1 "DEPTH", P2 and P3 named per effect), timed from
// the unit's beat index. The last three entries are user entries: the user
// steps their effect type, which the shared presets and the preset file
// keep, and an entry keeps its name when its type changes. An entry's
// effect (with its delay lines and repeat buffers) is built when the entry
// is first selected.
//
// Threads: control thread (as CEffectMap).
class CVFXEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntries = 12;
    static constexpr int32_t kUserEntries = 3;

    CVFXEffectMap();

    void Install(CFXProcessor& unit) override { NameEntriesOnly(unit); }
    void CreateEffects(CFXProcessor& unit) override;
    // Builds the entry's current type, keeping the name the entry has.
    void CreateEffect(CFXProcessor& unit, int32_t entry) override;
    // Builds `type` into the entry, named `name` (the type's name when empty).
    void CreateEntryEffect(CFXProcessor& unit, int32_t entry, int32_t type, const std::u16string& name);
    int32_t EntryCount() const override { return kEntries; }
    // The entry's current type (a user entry's may differ from the list).
    int32_t EntryType(int32_t entry) const override;
    int32_t HardwareMode() const override { return 1; }
    float DefaultP1(int32_t entry, int32_t position) const override;
    float DefaultP2(int32_t entry, int32_t position) const override;
    float DefaultP3(int32_t entry, int32_t position) const override;
    void ApplyP1(CFXProcessor& unit, int32_t entry) override;
    void ApplyP2(CFXProcessor& unit, int32_t entry) override;
    void ApplyP3(CFXProcessor& unit, int32_t entry) override;
    bool AppliesTime() const override { return true; }
    void ApplyTime(CFXProcessor& unit, int32_t numerator, int32_t denominator) override;

    bool IsUserEntry(int32_t entry) const override;
    void UpdateEntryType(CFXProcessor& unit, int32_t entry) override;
    void StepEntryType(CFXProcessor& unit, int32_t step) override;

    // The type after (before) `type` in the list, wrapping; a type not in
    // the list gives the first (the last) type.
    static int32_t NextType(int32_t type);
    static int32_t PrevType(int32_t type);
    // The entry takes `type`: its effect (when built) is rebuilt under its
    // old name; when it is the current entry its defaults and time follow.
    void ReplaceEntryType(CFXProcessor& unit, int32_t entry, int32_t type);

    // The ring modulator's carrier table: 0.1 Hz up to 5000 Hz.
    static float RingFrequency(float y);

protected:
    std::u16string MakeHeaderText(int which, float value, int32_t type, int32_t position) const override;
    std::u16string MakeValueText(int which, float value, int32_t type, int32_t position) const override;

private:
    std::array<int32_t, kEntries> m_types;
};

std::unique_ptr<CEffectMap> MakeVFXEffectMap();
