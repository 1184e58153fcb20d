/*
 * Applies a three-band EQ to a deck's audio and can crossfade to a super filter, which adds a
 * sweep. Band and range messages become gains sent to both splitters, while a toggle only posts a
 * request that Process picks up at the start of a block. From there m_state tracks the running
 * crossfade and m_active records which path is in force once the ramp ends.
 */
#include "audio/EQComponent.h"

#include "audio/UserIOBinding.h"
#include "core/MessageNames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

EqCrossovers ReadEqCrossovers(const std::string& path, uint32_t sampleRate)
{
    EqCrossovers result;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        int low = result.low, high = result.high;
        // A negative result means nothing could be read. If only the first number parses, high
        // keeps its default, and the pair is still checked below.
        if (std::fscanf(file, "%d,%d", &low, &high) < 0) {
            low = result.low;
            high = result.high;
        }
        std::fclose(file);
        // Keeps both crossovers below half the sample rate, 22049 at 44100 Hz. The floor of 21
        // keeps the clamp range valid at very low rates.
        const int top = std::max(21, static_cast<int>(sampleRate / 2) - 1);
        low = std::clamp(low, 20, top);
        high = std::clamp(high, 20, top);
        if (low < high) {
            result.low = low;
            result.high = high;
        }
    }
    return result;
}


CEQComponent::CEQComponent(uint32_t sampleRate, const std::string& crossoverFile)
    : CEQComponent(sampleRate, ReadEqCrossovers(crossoverFile, sampleRate))
{
}

CEQComponent::CEQComponent(uint32_t sampleRate, const EqCrossovers& crossovers)
    : m_splitter1(crossovers.low, crossovers.high, sampleRate),
      m_splitter2(crossovers.low, crossovers.high, sampleRate),
      m_sweep(sampleRate),
      m_scratch(2 * static_cast<size_t>(kScratchFrames), 0.0f)
{
    RegisterUserIOReceiver(kEQGain, this, -1, kDefaultDecks);
    RegisterUserIOReceiver(kToggleEasterEgg, this, -1, kDefaultDecks);
}

CEQComponent::~CEQComponent()
{
    UnregisterUserIOReceiver(kEQGain, this, -1, kDefaultDecks);
    UnregisterUserIOReceiver(kToggleEasterEgg, this, -1, kDefaultDecks);
    for (int32_t id : m_bandIds)
        if (id >= 0)
            UnregisterUserIOReceiver(id, this, m_bindingDeck, kDefaultDecks);
}

void CEQComponent::BindBands(int32_t lowId, int32_t midId, int32_t highId, int32_t deck)
{
    // The old ids are released with the deck they were registered for, so this has to come before
    // m_bindingDeck changes.
    for (int32_t& id : m_bandIds) {
        if (id >= 0)
            UnregisterUserIOReceiver(id, this, m_bindingDeck, kDefaultDecks);
        id = -1;
    }
    audio::ApplyLastUserIOValue(*this, kEQGain, deck, kDefaultDecks);
    m_bindingDeck = deck;
    const int32_t ids[3] = {lowId, midId, highId};
    for (int band = 0; band < 3; ++band) {
        m_bandIds[band] = ids[band];
        if (ids[band] < 0)
            continue;
        RegisterUserIOReceiver(ids[band], this, deck, kDefaultDecks);
        audio::ApplyLastUserIOValue(*this, ids[band], deck, kDefaultDecks);
    }
}

// Returns false for handled ids as well as unknown ones.
bool CEQComponent::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (id == kEQGain) {
        OnEqGainMessage(message.GetBool());
        return false;
    }
    if (id == kToggleEasterEgg) {
        OnToggleSuperFilter(message.GetInt());
        return false;
    }
    for (int band = 0; band < 3; ++band) {
        if (m_bandIds[band] >= 0 && id == m_bandIds[band]) {
            OnBandMessage(band, message.GetFloat());
            return false;
        }
    }
    return false;
}

// The lower half of the knob runs from 0 to 1, the upper half up to 2 in the 6 range or 4 in the
// 12 range. In the 12 range 0.75 gives 3 * 0.5 + 1 = 2.5.
double CEQComponent::KnobGain(float value) const
{
    double g = value * 2.0;
    if (g > 1.0)
        g = (std::pow(2.0, static_cast<int>(m_range / 6.0f)) - 1.0) * (g - 1.0) + 1.0;
    return g;
}

void CEQComponent::SendGains()
{
    m_splitter1.SetGains(m_gain[kLow], m_gain[kMid], m_gain[kHigh]);
    m_splitter2.SetGains(m_gain[kLow], m_gain[kMid], m_gain[kHigh]);
}

void CEQComponent::OnBandMessage(int band, float value)
{
    const double g = KnobGain(value);
    const bool active = IsSuperFilterActive();
    switch (band) {
    case kHigh:
        m_gain[kHigh] = g;
        break;
    case kMid:
        // While the super filter is active the mid knob sets the low gain and the low knob drives
        // the sweep, so the stored mid gain stays untouched.
        m_gain[active ? kLow : kMid] = g;
        break;
    case kLow:
        if (active)
            m_sweep.SetKnob(value);
        else
            m_gain[kLow] = g;
        break;
    default:
        return;
    }
    SendGains();
}

void CEQComponent::OnEqGainMessage(bool twelve)
{
    const float old = m_range;
    m_range = twelve ? 12.0f : 6.0f;
    const double oldSpan = std::pow(2.0, static_cast<int>(old / 6.0f)) - 1.0;
    const double newSpan = std::pow(2.0, static_cast<int>(m_range / 6.0f)) - 1.0;
    // Rescales boosts so they match the unmoved knobs: 2.5 in the 12 range becomes 1.5 / 3 * 1 + 1
    // = 1.5. Gains up to 1 do not depend on the range.
    for (double& g : m_gain)
        if (g > 1.0)
            g = (g - 1.0) / oldSpan * newSpan + 1.0;
    SendGains();
}

void CEQComponent::OnToggleSuperFilter(int value)
{
    m_requestedState.store(value == 1 ? kSwitchingOn : kSwitchingOff, std::memory_order_release);
}

float* CEQComponent::Process(float* buffer, int frames)
{
    // Taking the request and leaving -1 makes each one act once; of several posted between two
    // blocks, only the last is seen.
    const int request = m_requestedState.exchange(-1, std::memory_order_acquire);
    if (request >= 0) {
        m_ramp.Start();
        m_state = request;
    }
    // Until a sample exceeds 0.0005 the buffer goes back unchanged and no filter runs, so a
    // pending ramp does not advance either.
    if (!m_signalSeen) {
        for (int i = 0; i < 2 * frames; ++i) {
            if (std::fabs(buffer[i]) > 0.0005f) {
                m_signalSeen = true;
                break;
            }
        }
        if (!m_signalSeen)
            return buffer;
    }
    for (int done = 0; done < frames;) {
        // Pieces are limited to what m_scratch holds, since SuperFilterPath copies each one there.
        const int n = std::min(frames - done, kScratchFrames);
        ProcessPiece(buffer + 2 * done, n);
        done += n;
    }
    return buffer;
}

void CEQComponent::ProcessPiece(float* buffer, int frames)
{
    if (IsSuperFilterActive()) {
        SuperFilterPath(buffer, frames);
        return;
    }
    m_splitter1.ProcessStereo(buffer, frames);
    if (m_state != kIdle)
        SuperFilterPath(buffer, frames);
}

void CEQComponent::SuperFilterPath(float* buffer, int frames)
{
    float* scratch = m_scratch.data();
    std::memcpy(scratch, buffer, sizeof(float) * 2 * static_cast<size_t>(frames));
    if (!IsSuperFilterActive()) {
        m_splitter2.ProcessStereo(scratch, frames);
        m_sweep.Process(scratch, 2 * frames);
        if (m_state == kSwitchingOn) {
            m_ramp.Mix(buffer, scratch, buffer, frames);
            // The active flag changes only after the ramp has ended, possibly several blocks
            // later, so band messages keep their old meaning during the crossfade.
            if (m_ramp.IsFinished()) {
                m_active.store(true, std::memory_order_relaxed);
                m_state = kIdle;
            }
        }
    } else {
        m_splitter2.ProcessStereo(buffer, frames);
        m_sweep.Process(buffer, 2 * frames);
        if (m_state == kSwitchingOff) {
            m_ramp.Mix(buffer, scratch, buffer, frames);
            if (m_ramp.IsFinished()) {
                m_active.store(false, std::memory_order_relaxed);
                m_state = kIdle;
            }
        }
    }
}
