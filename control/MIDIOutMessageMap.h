#pragma once

#include "control/MIDIMessageRecord.h"
#include "control/MIDIOutCapableControl.h"
#include "core/Lock.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// CMIDIOutMessageMap: one output binding of a controller's lights. Its
// rules give one prepared packet per output state (on, off, flashing, dim,
// CC value, CC integer value, multi-value); its source is a screen control
// (through kMIDIOutCapableControlChanged) or a UserIO output value
// (OnUserOutput). The flush asks NeedsSend and GetPacket.
//
// Threads: rules are added under the output manager's binding-list lock;
// NeedsSend and GetPacket run under that lock on the flushing thread. The
// device thread loads a controller's rules while the GUI thread already
// sends it values, so the rules (packets, mode, steps, range) are also
// guarded by the map's own rules lock: AddRule, OnUserOutput, SetState,
// NeedsSend and GetPacket take it, and whoever sets the public rule fields
// or edits a packet holds it. It is taken after every other lock: while it
// is held only a light's source is read (a knob may lock its own snap
// points, which lock nothing else). State, value and the changed flag are atomics written
// by the GUI thread (or the thread that changed the source); a value
// changed during a flush is sent by the next one.
class CMIDIOutMessageMap : public CUserOutputMessageReceiver {
public:
    // Modes: how the state follows the source.
    enum EMode : int32_t { kModeOnOff = 0, kModeCCValue = 2, kModeCCIntValue = 3, kModeMultiValue = 4 };

    CMIDIOutMessageMap() = default;

    void OnUserOutput(const UserIO_MessageData& message) override;

    // Appends a rule's packet to the state's packet (multi-value rules add
    // steps; see the .cpp).
    void AddRule(int32_t stateIndex, const SMIDIMessageRecord& packet);
    void SetState(int32_t stateIndex);
    bool NeedsSend(uint32_t now);
    // The packet to send now, or null when the state has none.
    const SMIDIMessageRecord* GetPacket(uint32_t now);

    // The packet of a state, or null (read or edited under RulesLock).
    SMIDIMessageRecord* Packet(int32_t stateIndex);
    CLock& RulesLock() { return m_rulesLock; }
    int32_t GetState() const { return m_state.load(std::memory_order_relaxed); }
    void MarkChanged() { m_changed.store(true, std::memory_order_relaxed); }
    void ClearChanged() { m_changed.store(false, std::memory_order_relaxed); }
    bool IsChanged() const { return m_changed.load(std::memory_order_relaxed); }
    int32_t GetValue() const { return m_value.load(std::memory_order_relaxed); }

    CMIDIOutCapableControl* control = nullptr; // not owned
    int32_t minimumValue = 0;
    int32_t maximumValue = 127;
    int32_t flashingDelay = 500;
    int32_t updatePeriod = -1;
    bool smoothing = false;
    int32_t stepCount = 0;
    int32_t mode = kModeOnOff;

private:
    // The byte a CC rule sends now.
    int32_t CurrentByte();
    // The byte of one multi-value step now.
    int32_t StepByte(int32_t step);
    int32_t Smoothed(int32_t old, int32_t target) const;
    bool UpdatePeriodExpired(uint32_t now) const;

    CLock m_rulesLock;
    std::array<std::unique_ptr<SMIDIMessageRecord>, kMIDIOutputStateCount> m_packets;
    SMIDIMessageRecord m_working;
    std::atomic<int32_t> m_state{kMIDIOutputOff};
    std::atomic<bool> m_changed{true};
    std::atomic<int32_t> m_value{0};
    int32_t m_flashPhase = 1;
    int32_t m_pendingPhase = 1;
};
