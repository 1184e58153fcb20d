/*
 * Collects a deck's audio in small steps through Process and hands the whole accumulation to the
 * chain in Run, which then empties it. Run also wakes the deck's reader when its cache is dry or
 * the frame budget that Process spends is used up.
 */
#include "audio/DecoderInput.h"

#include "audio/DeckAudioSource.h"

#include <algorithm>
#include <cstring>

CDecoderInput::CDecoderInput(int deck, CDeckSourceProvider* provider)
    : m_deck(deck), m_provider(provider), m_accumulation(2 * static_cast<size_t>(kAccumulationFrames), 0.0f)
{
}

float* CDecoderInput::Process(float* buffer, int frames)
{
    CDeckAudioSource* source = m_provider ? m_provider->GetDeckSource(m_deck) : nullptr;
    if (!source)
        return buffer;
    const int n = std::clamp(frames, 0, kAccumulationFrames - m_accumulated);
    if (n > 0) {
        source->RenderBlock(m_accumulation.data() + 2 * m_accumulated, n);
        m_accumulated += n;
        m_wakeBudget -= n;
    }
    // The deck is rendered even when muted; only the samples gathered so far are zeroed.
    if (IsMuted())
        std::fill(m_accumulation.begin(), m_accumulation.begin() + 2 * m_accumulated, 0.0f);
    return buffer;
}

float* CDecoderInput::Run(float* buffer, int frames)
{
    CDeckAudioSource* source = m_provider ? m_provider->GetDeckSource(m_deck) : nullptr;
    if (source) {
        if (source->HasDecodedAudioCache() && source->GetCacheFillRatio() <= 0.0f)
            source->WakeBufferReader(1);
        if (m_wakeBudget <= 0) {
            source->WakeBufferReader(1);
            // Adding steps instead of resetting keeps the overshoot: a budget of -12 becomes 2036,
            // so the wake-ups keep their average spacing.
            while (m_wakeBudget <= 0)
                m_wakeBudget += kWakeBudgetStep;
        }
    }
    const int handed = std::min(std::max(frames, 0), m_accumulated);
    if (buffer && frames > 0) {
        if (handed > 0)
            std::memcpy(buffer, m_accumulation.data(), sizeof(float) * 2 * static_cast<size_t>(handed));
        std::fill(buffer + 2 * handed, buffer + 2 * frames, 0.0f);
    }
    m_accumulated = 0;
    return buffer;
}
