#pragma once

#include <cstdint>

class CFXProcessor;

// What an effect unit reaches outside the audio engine: a few named screen
// elements ("Effects Processor 1 On/Off", the parameter knobs, the shift
// modifiers, "Mic/Aux Button"), the layout's hardware id and the decks the
// controller has active. The screen layer fills these at start-up; any left
// empty reads as "no such element" (false, nothing done).
//
// Threads: GUI thread (the unit's control messages run there).
struct EffectUnitLinks {
    // The button's on state; false without the button.
    bool (*isButtonOn)(const char16_t* name) = nullptr;
    // Sets the button's value when it differs.
    void (*setButtonOn)(const char16_t* name, bool on) = nullptr;
    void (*setKnobValue)(const char16_t* name, float value) = nullptr;
    // Disables (or enables) the button with the message shown on a press
    // (null: none); true when the button exists, with its value in `on`.
    bool (*setButtonDisabled)(const char16_t* name, bool disabled, const char16_t* message, bool* on) = nullptr;
    // The layout's hardware id of the connected controller, -1 for none.
    int32_t (*hardwareId)() = nullptr;
    // Whether the controller has the deck active; without a reader every
    // deck counts as active.
    bool (*isDeckActive)(int32_t deck) = nullptr;
};

EffectUnitLinks& GetEffectUnitLinks();

// The user preset file of the effect units (its reader and writer are
// installed by the preset file's owner; without them nothing is read and
// nothing written).
struct EffectPresetFileLinks {
    // Reads the file into the shared preset arrays; true when it was read.
    bool (*read)(CFXProcessor& unit) = nullptr;
    // Writes the file from the unit's entries and the shared arrays.
    void (*write)(CFXProcessor& unit) = nullptr;
};

EffectPresetFileLinks& GetEffectPresetFileLinks();

// The presets every unit shares, one per list entry: a saved flag with the
// second and third parameters, and the effect type of the entry (the maps
// write the types of the entries they build).
//
// Threads: GUI thread.
struct EffectPresetArrays {
    static constexpr int kEntries = 12;
    bool flag[kEntries] = {};
    float param2[kEntries] = {};
    float param3[kEntries] = {};
    int32_t type[kEntries] = {1, 0, 3, 5, 4, 2, 7, 8, 9, 12, 13, 14};
};

EffectPresetArrays& GetEffectPresetArrays();
