#pragma once

#include "audio/EffectMap.h"

// The list every unit starts with: HPF and LPF (swept), FLANGER, PHASER,
// ECHO, REVERB, driven from the unit's one main value. The main value
// moves the three parameters along per-type curves (a parameter a type
// does not drive takes its constant); an entry's effect is built each time
// the entry is selected. Ten beat lengths, 1/8 to 8 beats.
//
// Threads: control thread (as CEffectMap).
class CZarnoEffectMap : public CEffectMap {
public:
    static constexpr int32_t kEntries = 6;
    static constexpr int32_t kZarnoBeatCount = 10;

    struct Curve {
        float y0, y1, x0, x1, constant;
        bool enabled;
        // y0 + (y1 - y0) clamp((x - x0) / (x1 - x0), 0, 1), or the constant.
        float At(float x) const;
    };
    struct Record {
        Curve p[3];
        int32_t beatMultiplier;
        float defaultMain;
    };
    // The record of an effect type (all zero for types not in the list).
    static const Record& RecordOf(int32_t type);

    void Install(CFXProcessor& unit) override { NameEntries(unit); }
    void NameEntries(CFXProcessor& unit);
    void CreateEffects(CFXProcessor& unit) override;
    void CreateEffect(CFXProcessor& unit, int32_t entry) override;
    bool CreatesOnSelection() const override { return true; }
    int32_t EntryCount() const override { return kEntries; }
    int32_t EntryType(int32_t entry) const override;
    int32_t HardwareMode() const override { return 7; }
    float DefaultP1(int32_t entry, int32_t position) const override;
    float DefaultP2(int32_t entry, int32_t position) const override;
    float DefaultP3(int32_t entry, int32_t position) const override;
    float DefaultMain(int32_t type) const override { return RecordOf(type).defaultMain; }
    NoteFraction GetNoteForBeatIndex(int32_t type, int32_t index) const override;
    NoteFraction GetNoteForNormalized(int32_t type, float value) const override;
    NoteFraction LookupNote(int32_t type, int32_t index) const override;
    int32_t BeatCount() const override { return kZarnoBeatCount; }
    void ApplyParameter(int32_t which, CFXProcessor& unit, int32_t entry) override;
    void ApplyP1(CFXProcessor& unit, int32_t entry) override;
    void ApplyP2(CFXProcessor& unit, int32_t entry) override;
    void ApplyP3(CFXProcessor& unit, int32_t entry) override;
    bool AppliesTime() const override { return true; }
    void ApplyTime(CFXProcessor& unit, int32_t numerator, int32_t denominator) override;

    // t = 3x: 0 up to 1, (t - 1) / 2 up to 2, then (t - 2) 0.4 + 0.5.
    static float KnobToFlangerFeedback(float x);
    // 128-step log tables: 0.01..0.2 (quality), 0.5..10 ms (delay).
    static float KnobToLogQuality(float v);
    static float KnobToLogDelay(float v);

protected:
    // P1 "DEPTH"; P2 and P3 named by type (ROOM SIZE, COLOR(FB) and Q,
    // LFO AMOUNT and DELAY, FEEDBACK and FB FILT, RESONANCE and LFO AMOUNT).
    std::u16string MakeHeaderText(int which, float value, int32_t type, int32_t position) const override;
    std::u16string MakeValueText(int which, float value, int32_t type, int32_t position) const override;

private:
    // The macro: the main value through the current entry's curves into
    // the three parameters, each converted into the settings records.
    void ApplyMain(CFXProcessor& unit, int32_t entry);
};
