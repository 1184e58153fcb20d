/*
 * Turns one deck's knob and switch messages into positions for the sweep filter and requests to
 * fade it in or out. A request waits in m_requestedState until Process takes it at the start of a
 * block and restarts the ramp. While a fade runs, a filtered copy is mixed with the dry signal.
 * m_on changes only when the fade ends, so until then IsOn still gives the old state, and the
 * message handlers decide by that.
 */
#include "audio/FilterComponent.h"

#include "audio/UserIOBinding.h"
#include "core/MessageNames.h"

#include <algorithm>
#include <cstring>

namespace {
const int32_t kFilterIds[] = {kDeckFilter, kDeckFilterActive, kDeckFilterFrequency, kDeckFilterActiveRel, kDeckFilterFrequencyRel};
const int32_t kFilterOutputIds[] = {kDeckFilterActive, kDeckFilterActiveRel};
} // namespace

CFilterComponent::CFilterComponent(uint32_t sampleRate) : m_sweep(sampleRate), m_scratch(2 * static_cast<size_t>(kScratchFrames), 0.0f)
{
    // Whether the filter is on is only read: a flush leaves a value no one
    // receives uncomputed.
    CUserOutputController::pureOutputs = true;
}

CFilterComponent::~CFilterComponent() { Unbind(); }

void CFilterComponent::Unbind()
{
    if (!m_bound)
        return;
    // Ids, deck and deck set must match what BindDeck registered, so m_boundDeck may change only
    // after this has run.
    for (int32_t id : kFilterIds)
        UnregisterUserIOReceiver(id, this, m_boundDeck, kDefaultDecks);
    for (int32_t id : kFilterOutputIds)
        UnregisterUserOutputController(id, this, m_boundDeck, kDefaultDecks);
    m_bound = false;
}

void CFilterComponent::BindDeck(int32_t deck)
{
    Unbind();
    m_boundDeck = deck;
    deckSet = kDefaultDecks;
    for (int32_t id : kFilterIds)
        RegisterUserIOReceiver(id, this, deck, kDefaultDecks);
    for (int32_t id : kFilterOutputIds)
        RegisterUserOutputController(id, this, deck, kDefaultDecks);
    m_bound = true;
}

bool CFilterComponent::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    switch (id) {
    case kDeckFilter:
        OnKnobMessage(message.GetFloat());
        break;
    case kDeckFilterFrequency:
        OnFrequencyMessage(message.GetFloat());
        break;
    case kDeckFilterActive:
        OnActiveMessage(message.isAbsolute, message.GetBool());
        break;
    case kDeckFilterActiveRel:
        OnActiveRelativeMessage(message.GetBool());
        break;
    case kDeckFilterFrequencyRel:
        OnFrequencyRelativeMessage(audio::SignedRelativeValue(message));
        break;
    default:
        return false;
    }
    // Handled ids return false too, so the result does not tell whether a message was used.
    return false;
}

UserIO_MessageData* CFilterComponent::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t)
{
    if (id != kDeckFilterActive && id != kDeckFilterActiveRel)
        return nullptr;
    return MakeBoolOutput(spare, id, IsOn(), deck);
}

void CFilterComponent::SetSwitchState(int state)
{
    // There is one slot: a newer request replaces one that Process has not taken yet.
    m_requestedState.store(state, std::memory_order_release);
    m_stateView.store(state, std::memory_order_relaxed);
}

void CFilterComponent::OnKnobMessage(float value)
{
    m_sweep.SetKnob(value);
    // Both bounds are exclusive: 0.5 asks for off, 0.48 for on. If the filter is already where the
    // knob wants it, kIdle is requested, which also ends a fade the other way.
    if (value > 0.48f && value < 0.52f)
        SetSwitchState(IsOn() ? kSwitchingOff : kIdle);
    else
        SetSwitchState(IsOn() ? kIdle : kSwitchingOn);
}

// A second toggle during a fade sees the same IsOn, asks for the same state and leaves the ramp
// running.
void CFilterComponent::Toggle() { SetSwitchState(IsOn() ? kSwitchingOff : kSwitchingOn); }

void CFilterComponent::OnActiveMessage(bool absolute, bool value)
{
    if (absolute) {
        if (value != IsOn())
            Toggle();
    } else if (value) {
        Toggle();
    }
}

void CFilterComponent::OnActiveRelativeMessage(bool value)
{
    if (!value)
        return;
    Toggle();
    m_relative = 0.5f;
    m_sweep.SetKnob(0.5f);
}

void CFilterComponent::OnFrequencyRelativeMessage(int signedSteps)
{
    // Each step is a hundredth of the knob's travel: ten steps up from 0.5 give 0.6.
    m_relative = std::clamp(m_relative + signedSteps * 0.01f, 0.0f, 1.0f);
    m_sweep.SetKnob(m_relative);
}

float* CFilterComponent::Process(float* buffer, int frames)
{
    // The exchange leaves -1, so a request is acted on once.
    const int request = m_requestedState.exchange(-1, std::memory_order_acquire);
    if (request >= 0 && request != m_state) {
        m_ramp.Start();
        m_state = request;
    }
    // The scratch holds 1024 stereo frames, so a block of 2500 runs as 1024, 1024 and 452.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kScratchFrames);
        ProcessPiece(buffer + 2 * done, n);
        done += n;
    }
    m_stateView.store(m_state, std::memory_order_relaxed);
    return buffer;
}

void CFilterComponent::ProcessPiece(float* buffer, int frames)
{
    float* scratch = m_scratch.data();
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    if (!IsOn()) {
        if (m_state != kSwitchingOn)
            return;
        // The filter works on a copy because the mix still needs the dry signal in buffer.
        std::memcpy(scratch, buffer, bytes);
        m_sweep.Process(scratch, 2 * frames);
        m_ramp.Mix(buffer, scratch, buffer, frames);
        if (m_ramp.IsFinished()) {
            // From here on, later pieces of the same block take the fully filtered path at the
            // end.
            m_on.store(true, std::memory_order_relaxed);
            m_state = kIdle;
        }
        return;
    }
    if (m_state == kSwitchingOff) {
        std::memcpy(scratch, buffer, bytes);
        m_sweep.Process(scratch, 2 * frames);
        m_ramp.Mix(scratch, buffer, buffer, frames);
        if (m_ramp.IsFinished()) {
            m_on.store(false, std::memory_order_relaxed);
            m_state = kIdle;
        }
        return;
    }
    m_sweep.Process(buffer, 2 * frames);
}
