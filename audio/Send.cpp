/*
 * Carries one chain's signal to another through a tap buffer. Process fills the tap and sets the
 * freshness to 1, and each unmuted Run takes one off. With m_clearWhenStale the first read
 * therefore gets the sound (0), and a second read without a new write gets silence (-1). Both
 * apply a pending clear first.
 */
#include "audio/Send.h"

#include <algorithm>
#include <cstring>

CSend::CSend(int capacityFrames) : m_tap(2 * static_cast<size_t>(std::max(capacityFrames, 1)), 0.0f), m_capacityFrames(std::max(capacityFrames, 1)) {}

void CSend::ZeroTap() { std::fill(m_tap.begin(), m_tap.end(), 0.0f); }

void CSend::ApplyClearRequest()
{
    if (m_clearRequested.exchange(false, std::memory_order_acquire))
        ZeroTap();
}

void CSend::SetMute(bool on)
{
    CAudioProcessingComponent::SetMute(on);
    Clear();
}

float* CSend::Process(float* buffer, int frames)
{
    ApplyClearRequest();
    m_freshness = 1;
    const int n = std::clamp(frames, 0, m_capacityFrames);
    m_tapFrames = n;
    if (IsMuted())
        std::fill(m_tap.begin(), m_tap.begin() + 2 * n, 0.0f);
    else if (n > 0)
        std::memcpy(m_tap.data(), buffer, sizeof(float) * 2 * static_cast<size_t>(n));
    return buffer;
}

float* CSend::Run(float* buffer, int frames)
{
    ApplyClearRequest();
    if (!IsMuted()) {
        --m_freshness;
        if (m_clearWhenStale && m_freshness < 0)
            ZeroTap();
    }
    if (frames <= 0)
        return m_tap.data();
    // Frames the tap was not written with read as silence.
    if (m_tapFrames < std::min(frames, m_capacityFrames)) {
        // With 256 frames tapped and 512 asked of a larger tap, samples 512 to 1023 are zeroed, or
        // leftovers of a longer earlier write would sound.
        std::fill(m_tap.begin() + 2 * m_tapFrames, m_tap.begin() + 2 * std::min(frames, m_capacityFrames), 0.0f);
        m_tapFrames = std::min(frames, m_capacityFrames);
    }
    if (frames <= m_capacityFrames)
        return m_tap.data();
    std::memcpy(buffer, m_tap.data(), sizeof(float) * 2 * static_cast<size_t>(m_capacityFrames));
    std::fill(buffer + 2 * m_capacityFrames, buffer + 2 * frames, 0.0f);
    return buffer;
}
