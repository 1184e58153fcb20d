#pragma once

#include <atomic>
#include <cstdint>

// CMIDIOutCapableControl: the part of a control that can drive a
// controller's lamp or LED ring. The controller output code sets the
// output flag when a mapping gives the control an output; the control then
// refreshes its output state and announces the change
// (kMIDIOutCapableControlChanged, posted).
//
// Threads: the flag and the state are atomics; the MIDI input thread may
// refresh the output (MIDI-driven controls), the GUI thread reads it.
class CMIDIOutCapableControl {
public:
    virtual ~CMIDIOutCapableControl() = default;
    virtual void RefreshMIDIOutput() {}
    // The value sent to the controller (0..127).
    virtual int32_t GetMIDIOutputValue() { return 0; }
    bool HasMIDIOutput() const { return m_midiOutput.load(std::memory_order_relaxed); }
    void SetMIDIOutput(bool on) { m_midiOutput.store(on, std::memory_order_relaxed); }
    int32_t GetMIDIOutputState() const { return m_outputState.load(std::memory_order_relaxed); }

protected:
    void SetMIDIOutputState(int32_t state) { m_outputState.store(state, std::memory_order_relaxed); }
    // Posts kMIDIOutCapableControlChanged when the output flag is set.
    void AnnounceMIDIOutputChange();

    std::atomic<bool> m_midiOutput{false};
    std::atomic<int32_t> m_outputState{0};
};
