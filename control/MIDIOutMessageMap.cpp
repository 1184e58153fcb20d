/*
 * Turns the value of one light's source into the bytes of a prepared MIDI packet. An incoming
 * value becomes a state plus a stored number, while the value bytes inside a packet double as the
 * record of what was last handed out, so a difference between the two asks for a send. A flush
 * calls NeedsSend and then GetPacket, because the first picks the flash phase that the second
 * uses. Methods here enter the rules lock again while already holding it, so that lock has to
 * allow nesting.
 */
#include "control/MIDIOutMessageMap.h"

#include "control/MIDIInputManager.h"
#include "core/MessageNames.h"

#include <algorithm>
#include <mutex>

SMIDIMessageRecord* CMIDIOutMessageMap::Packet(int32_t stateIndex)
{
    if (stateIndex < 0 || stateIndex >= kMIDIOutputStateCount)
        return nullptr;
    return m_packets[stateIndex].get();
}

void CMIDIOutMessageMap::AddRule(int32_t stateIndex, const SMIDIMessageRecord& packet)
{
    std::lock_guard<CLock> hold(m_rulesLock);
    if (stateIndex < 0 || stateIndex >= kMIDIOutputStateCount)
        return;
    if (stateIndex == kMIDIOutputCCValue)
        mode = kModeCCValue;
    else if (stateIndex == kMIDIOutputCCIntValue)
        mode = kModeCCIntValue;
    // A step takes three bytes of the shared packet, so step 2 has its value at byte 3 * 2 + 2 =
    // 8. A step that Append refuses leaves stepCount as it was.
    if (stateIndex == kMIDIOutputMultiValue && m_packets[stateIndex]) {
        // A further step of the row (whole messages only).
        if (m_packets[stateIndex]->Append(packet.bytes, packet.count)) {
            ++stepCount;
            mode = kModeMultiValue;
        }
        return;
    }
    if (!m_packets[stateIndex])
        m_packets[stateIndex] = std::make_unique<SMIDIMessageRecord>();
    // Rules for the same state share one packet, so two three-byte On rules go out together as six
    // bytes.
    m_packets[stateIndex]->Append(packet.bytes, packet.count);
    stepCount = 1;
}

void CMIDIOutMessageMap::OnUserOutput(const UserIO_MessageData& message)
{
    std::lock_guard<CLock> hold(m_rulesLock);
    // Makes a forced or initial value go out even when it equals the last one; SetState alone
    // would stay quiet.
    if (message.isInitialValue || (message.flags & CMIDIInputManager::kForceFlag))
        MarkChanged();
    switch (mode) {
    case kModeOnOff: {
        static const int32_t kStateOfValue[] = {kMIDIOutputOff, kMIDIOutputOn, kMIDIOutputFlashing, kMIDIOutputDim};
        const int32_t value = message.GetInt();
        if (value >= 0 && value <= 3)
            SetState(kStateOfValue[value]);
        break;
    }
    case kModeCCValue: {
        int32_t value = 0;
        if (message.id == kPitchSlider) {
            // A centre-zero meter: 2 at +1 through 7 at the centre to 13 at -1.
            const float f = -message.GetFloat();
            int32_t c = 7;
            // An input of +0.5 gives f = -0.5 and c = 4.5, cut to 4, so the value is 4 * 8 + 7 =
            // 39, against 63 at the centre.
            if (!(f > -0.001f && f < 0.001f))
                c = f < 0.0f ? static_cast<int32_t>((f + 1.0f) * 5.0f + 2.0f)
                             : static_cast<int32_t>(f * 5.0f + 8.0f);
            value = c * 8 + 7;
            value = value <= 0 ? 0 : std::min(value, 127);
        } else {
            const float f = message.GetFloat();
            value = static_cast<int32_t>(static_cast<float>(maximumValue - minimumValue) * f +
                                         static_cast<float>(minimumValue));
            // The range may run backwards: from 127 down to 0, an input of 0.25 gives 95.
            // std::clamp needs its bounds in order, hence the min and max.
            value = std::clamp(value, std::min(minimumValue, maximumValue), std::max(minimumValue, maximumValue));
        }
        m_value.store(value, std::memory_order_relaxed);
        SetState(kMIDIOutputCCValue);
        break;
    }
    case kModeCCIntValue:
        m_value.store(message.GetInt(), std::memory_order_relaxed);
        SetState(kMIDIOutputCCIntValue);
        break;
    case kModeMultiValue: {
        // With 5 steps an input of 0.5 gives 2.5, cut to 2, so StepByte lights steps 0 and 1 of a
        // binding that has no control.
        const int32_t value = static_cast<int32_t>(static_cast<float>(stepCount) * message.GetFloat());
        m_value.store(std::clamp(value, 0, stepCount), std::memory_order_relaxed);
        SetState(kMIDIOutputMultiValue);
        break;
    }
    default:
        break;
    }
}

int32_t CMIDIOutMessageMap::CurrentByte()
{
    // A control is asked afresh on each call; the stored number counts only for a binding without
    // one. The clamp keeps the result a valid MIDI data byte.
    const int32_t value = control ? control->GetMIDIValue(0, 0) : m_value.load(std::memory_order_relaxed);
    return std::clamp(value, 0, 127);
}

int32_t CMIDIOutMessageMap::StepByte(int32_t step)
{
    if (control)
        return std::clamp(control->GetMIDIValue(step, stepCount), 0, 127);
    return step < m_value.load(std::memory_order_relaxed) ? 127 : 0;
}

bool CMIDIOutMessageMap::UpdatePeriodExpired(uint32_t now) const
{
    const SMIDIMessageRecord* steps = m_packets[kMIDIOutputMultiValue].get();
    // Unsigned subtraction keeps the elapsed time right when the millisecond count wraps. The
    // default period of -1 turns the check off.
    return updatePeriod > 0 && steps && now - steps->time > static_cast<uint32_t>(updatePeriod);
}

void CMIDIOutMessageMap::SetState(int32_t stateIndex)
{
    std::lock_guard<CLock> hold(m_rulesLock);
    if (stateIndex != GetState()) {
        m_state.store(stateIndex, std::memory_order_relaxed);
        MarkChanged();
        return;
    }
    // The state is the same, so only a value byte that differs from the one in the packet counts
    // as a change. On, Off, Flashing and Dim have nothing further to compare.
    const SMIDIMessageRecord* packet = Packet(stateIndex);
    if (!packet || packet->count < 3)
        return;
    if (stateIndex == kMIDIOutputCCValue || stateIndex == kMIDIOutputCCIntValue) {
        if (CurrentByte() != packet->bytes[2])
            MarkChanged();
    } else if (stateIndex == kMIDIOutputMultiValue) {
        for (int32_t step = 0; step < stepCount && 3 * step + 2 < static_cast<int32_t>(packet->count); ++step)
            if (StepByte(step) != packet->bytes[3 * step + 2]) {
                MarkChanged();
                return;
            }
    }
}

bool CMIDIOutMessageMap::NeedsSend(uint32_t now)
{
    std::lock_guard<CLock> hold(m_rulesLock);
    const int32_t state = GetState();
    // Flashing without a packet of its own alternates the On and Off packets. With a delay of 500,
    // milliseconds 0 to 249 of a period give phase 0 (On) and 250 to 499 give phase 1 (Off).
    if (state == kMIDIOutputFlashing && !m_packets[kMIDIOutputFlashing]) {
        const uint32_t delay = flashingDelay > 0 ? static_cast<uint32_t>(flashingDelay) : 500u;
        m_pendingPhase = now % delay >= delay / 2 ? 1 : 0;
        return m_pendingPhase != m_flashPhase || IsChanged();
    }
    if (IsChanged())
        return true;
    const SMIDIMessageRecord* packet = Packet(state);
    if (!packet || packet->count < 3)
        return false;
    if (state == kMIDIOutputCCValue || state == kMIDIOutputCCIntValue)
        return CurrentByte() != packet->bytes[2];
    if (state == kMIDIOutputMultiValue) {
        for (int32_t step = 0; step < stepCount && 3 * step + 2 < static_cast<int32_t>(packet->count); ++step)
            if (StepByte(step) != packet->bytes[3 * step + 2])
                return true;
        return UpdatePeriodExpired(now);
    }
    return false;
}

int32_t CMIDIOutMessageMap::Smoothed(int32_t old, int32_t target) const
{
    if (!smoothing || old == target)
        return target;
    // Covers about half the distance per send; the extra 1 keeps it moving when the halved
    // difference is 0. From 40 to 100 it goes 71, 86, 94, 98, 100.
    const int32_t difference = target - old;
    if (difference > 0)
        return std::min(old + 1 + difference / 2, target);
    return std::max(old - 1 + difference / 2, target);
}

const SMIDIMessageRecord* CMIDIOutMessageMap::GetPacket(uint32_t now)
{
    std::lock_guard<CLock> hold(m_rulesLock);
    const int32_t state = GetState();
    if (state == kMIDIOutputFlashing && !m_packets[kMIDIOutputFlashing]) {
        m_flashPhase = m_pendingPhase;
        return Packet(m_flashPhase == 0 ? kMIDIOutputOn : kMIDIOutputOff);
    }
    SMIDIMessageRecord* packet = Packet(state);
    if (!packet)
        return nullptr;
    if (state == kMIDIOutputCCValue || state == kMIDIOutputCCIntValue) {
        const int32_t target = CurrentByte();
        // The smoothed byte is stored back, so NeedsSend keeps reporting a difference until the
        // target is reached.
        for (uint32_t i = 2; i < packet->count; i += 3)
            packet->bytes[i] = static_cast<uint8_t>(Smoothed(packet->bytes[i], target));
        return packet;
    }
    if (state == kMIDIOutputMultiValue) {
        const bool expired = UpdatePeriodExpired(now);
        // Gathers just the steps whose byte is off target, or all of them once the update period
        // has run out.
        m_working.count = 0;
        m_working.time = now;
        for (int32_t step = 0; step < stepCount && 3 * step + 2 < static_cast<int32_t>(packet->count); ++step) {
            uint8_t* message = packet->bytes + 3 * step;
            const int32_t target = StepByte(step);
            if (target == message[2] && !expired)
                continue;
            message[2] = static_cast<uint8_t>(Smoothed(message[2], target));
            m_working.Append(message, 3);
        }
        if (expired)
            packet->time = now;
        // With no step gathered, the whole packet goes out, as after a forced change. The result
        // points into this map and later calls overwrite it, so a caller copies what it keeps.
        return m_working.count > 0 ? &m_working : packet;
    }
    return packet;
}
