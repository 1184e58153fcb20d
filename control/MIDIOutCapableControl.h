#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// CMIDIOutCapableControl: the mix-in of every object whose state can drive
// a controller's light (buttons, knobs and a few engine objects). An output
// rule of the controller's mapping binds it (the bound flag); the object
// then keeps its state index current and announces every change with
// NotifyOutputChanged, which posts kMIDIOutCapableControlChanged so the
// output manager's binding takes the new state.
//
// Output states, the state index: 0 on, 1 off, 2 flashing, 3 dim, 4 CC
// value, 5 CC integer value, 6 multi-value.
//
// Threads: the flag and the state are atomics; NotifyOutputChanged may run
// on the MIDI input thread (MIDI-driven controls) or the GUI thread; the
// output flush reads the state and GetMIDIValue on the device thread.
enum EMIDIOutputState : int32_t {
    kMIDIOutputOn = 0,
    kMIDIOutputOff = 1,
    kMIDIOutputFlashing = 2,
    kMIDIOutputDim = 3,
    kMIDIOutputCCValue = 4,
    kMIDIOutputCCIntValue = 5,
    kMIDIOutputMultiValue = 6,
};
constexpr int32_t kMIDIOutputStateCount = 7;

class CMIDIOutCapableControl {
public:
    virtual ~CMIDIOutCapableControl() = default;
    // Base: nothing. An implementation sets its state index and calls
    // AnnounceMIDIOutputChange.
    virtual void NotifyOutputChanged() {}
    // The byte to send (0..127) for one step of a row of `steps` lights;
    // (0, 0) asks for the single value of a CC rule. Base: 0.
    virtual int32_t GetMIDIValue(int32_t step, int32_t steps)
    {
        (void)step;
        (void)steps;
        return 0;
    }

    bool HasMIDIOutput() const { return m_midiOutput.load(std::memory_order_relaxed); }
    void SetMIDIOutput(bool bound) { m_midiOutput.store(bound, std::memory_order_relaxed); }
    int32_t GetMIDIOutputState() const { return m_outputState.load(std::memory_order_relaxed); }
    void SetMIDIOutputState(int32_t state) { m_outputState.store(state, std::memory_order_relaxed); }

protected:
    // Posts kMIDIOutCapableControlChanged (this as data and sender) when an
    // output rule binds the control.
    void AnnounceMIDIOutputChange();

    std::atomic<bool> m_midiOutput{false};
    std::atomic<int32_t> m_outputState{kMIDIOutputOn};
};

// The output-capable object of a layout name, or null (installed by the
// toolkit, like the finder of MIDIDrivableControl.h).
using MIDIOutControlFinder = CMIDIOutCapableControl* (*)(const std::u16string& name);
void SetMIDIOutControlFinder(MIDIOutControlFinder finder);
CMIDIOutCapableControl* FindMIDIOutCapableControl(const std::u16string& name);
