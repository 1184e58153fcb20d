#pragma once

#include "audio/effects/Processor.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class CFXProcessor;
class CEffect;

// A note length of numerator / denominator beats.
using NoteFraction = std::pair<int32_t, int32_t>;

// What an effect unit offers for one kind of hardware: which effects its
// list holds and how they are built, and how the unit's three 0..1
// parameters and its time reach the effects' settings. The base holds the
// beat tables, the note lookups and the parameter dispatch every map shares.
//
// Threads: control thread only (the unit calls it from selection and
// parameter changes); the effects it builds run on the audio thread.
class CEffectMap {
public:
    static constexpr int kBeatCount = 12;

    virtual ~CEffectMap() = default;

    static constexpr int kMaxEntries = 12;

    // Builds the effect of every list entry into the unit.
    virtual void CreateEffects(CFXProcessor& unit) = 0;
    // What the unit does with a freshly installed map: build every entry
    // (the default) or only name them (maps that build on selection).
    virtual void Install(CFXProcessor& unit) { CreateEffects(unit); }
    // Builds (again) the effect of one entry; maps that build every entry at
    // install use the same creation, so an emptied entry comes back.
    virtual void CreateEffect(CFXProcessor& unit, int32_t entry) = 0;
    // True when the map builds an entry's effect only when it is selected.
    virtual bool CreatesOnSelection() const { return false; }
    virtual int32_t EntryCount() const = 0;
    virtual int32_t EntryType(int32_t entry) const = 0;
    // The unit's hardware mode the map belongs to.
    virtual int32_t HardwareMode() const = 0;

    virtual float DefaultP1(int32_t entry, int32_t position) const = 0;
    virtual float DefaultP2(int32_t entry, int32_t position) const = 0;
    virtual float DefaultP3(int32_t entry, int32_t position) const = 0;
    // The main control's default for an entry's type (the Zarno macro).
    virtual float DefaultMain(int32_t type) const { (void)type; return 0.0f; }

    // Index clamped to 0..count-1, then LookupNote.
    virtual NoteFraction GetNoteForBeatIndex(int32_t type, int32_t index) const;
    // v clamped to 0..1, index = truncate(11 v), then LookupNote.
    virtual NoteFraction GetNoteForNormalized(int32_t type, float value) const;
    // The delay table for DELAY and ECHO, the general table otherwise.
    virtual NoteFraction LookupNote(int32_t type, int32_t index) const;
    virtual int32_t BeatCount() const { return kBeatCount; }

    // which 1, 2, 3 apply the unit's parameter of that number to the
    // entry's effect; the base ignores every other value (0 is the main
    // control, which only the Zarno map uses).
    virtual void ApplyParameter(int32_t which, CFXProcessor& unit, int32_t entry);
    virtual void ApplyP1(CFXProcessor& unit, int32_t entry) = 0;
    virtual void ApplyP2(CFXProcessor& unit, int32_t entry) = 0;
    virtual void ApplyP3(CFXProcessor& unit, int32_t entry) = 0;
    // Maps whose effects take the unit's time from the map (Zarno, VFX).
    virtual bool AppliesTime() const { return false; }
    virtual void ApplyTime(CFXProcessor& unit, int32_t numerator, int32_t denominator)
    {
        (void)unit;
        (void)numerator;
        (void)denominator;
    }

    // The unit's tempo changed: the maps that time their effects apply the
    // note again (the default: ApplyTime with the unit's note when the map
    // applies time).
    virtual void FollowTempo(CFXProcessor& unit, int32_t entry);

    static NoteFraction GeneralNote(int32_t index);
    static NoteFraction DelayNote(int32_t index);
    // The name lists and presets use for an effect type ("DELAY", "HPF"...),
    // empty for types without one.
    static std::u16string TypeName(int32_t type);
    // The name read back into a type: "LPF" and "HPF" give the swept
    // filters (10, 11), unknown names 18.
    static int32_t TypeFromName(const std::u16string& name);

    // The 128-step logarithmic scale from `minimum` to `maximum` at a 0..1
    // control: entry truncate(127 v) AND 127.
    static double LogScale128(double minimum, double maximum, float v);

    // The settings the map keeps for an entry (null before it is built).
    stereo_processor_spec* EntrySpec(int32_t entry) const;

    // The texts that describe the unit's parameters: the header (what the
    // parameter does) and the value text of parameter `which` (1..3) at
    // `value`, for an effect of `type` in the unit at `position`. At most
    // kMaxTextLength characters; the base has no texts.
    static constexpr size_t kMaxTextLength = 256;
    std::u16string HeaderText(int which, float value, int32_t type, int32_t position) const;
    std::u16string ValueText(int which, float value, int32_t type, int32_t position) const;

    // What the maps with user-chosen entry types (the controller lists)
    // add; the base has no user entries and changes no types.
    virtual bool IsUserEntry(int32_t entry) const { (void)entry; return false; }
    // The entry's effect is rebuilt with the type the shared presets keep
    // for it.
    virtual void UpdateEntryType(CFXProcessor& unit, int32_t entry) { (void)unit; (void)entry; }
    // The current entry takes the next (+1) or previous (-1) effect type.
    virtual void StepEntryType(CFXProcessor& unit, int32_t step) { (void)unit; (void)step; }

    // printf-style formatting into a text of at most kMaxTextLength
    // characters (the maps' value texts).
    static std::u16string Format(const char* format, ...);

protected:
    virtual std::u16string MakeHeaderText(int which, float value, int32_t type, int32_t position) const
    {
        (void)which, (void)value, (void)type, (void)position;
        return {};
    }
    virtual std::u16string MakeValueText(int which, float value, int32_t type, int32_t position) const
    {
        (void)which, (void)value, (void)type, (void)position;
        return {};
    }

    // The shared creation of one entry's effect: replaces the entry's settings record
    // by the type's default stereo settings record at the unit's rate, builds the
    // effect, hands it the settings record, and puts it into the unit's slot under the
    // type's name. Types without a creation case leave the slot as it is.
    // False when nothing was built.
    // `name` (when not empty) names the effect and the entry in place of
    // the type's name.
    bool BuildEntry(CFXProcessor& unit, int32_t entry, int32_t type, const std::u16string& name = {});
    // Names the list's entries and records their types in the shared
    // presets without building anything: the controller lists build an
    // entry's effect (and its large buffers) only when it is first selected.
    void NameEntriesOnly(CFXProcessor& unit);
    // REVERB's depth: below 0.5 the wet amount rises with a full dry
    // signal, above it the dry signal falls; the make-up gain follows from
    // the left channel's values.
    void ApplyReverbDepth(CFXProcessor& unit, int32_t entry, float x);
    // The current effect of the unit when it is `entry`'s, with its settings record.
    // Calls `change` on each channel settings record of `entry` of class Spec, then
    // hands the effect copies of both channel settings records.
    template <class Spec>
    void ChangeChannels(CFXProcessor& unit, int32_t entry, const std::function<void(Spec&)>& change)
    {
        stereo_processor_spec* spec = EntrySpec(entry);
        if (!spec)
            return;
        for (processor_spec* channel : {spec->left.get(), spec->right.get()})
            if (auto* typed = dynamic_cast<Spec*>(channel))
                change(*typed);
        HandSpec(unit, entry);
    }
    void HandSpec(CFXProcessor& unit, int32_t entry);

    std::array<std::unique_ptr<stereo_processor_spec>, kMaxEntries> m_specs;
};
