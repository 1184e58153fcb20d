/*
 * Renders the sample slots into interleaved stereo buses and applies the shared master stage to
 * them. For each mixer piece, RenderPiece wakes the cache readers when due, picks up the manager's
 * settings, adds every sounding slot to the bus it is routed to and passes the bus through
 * MasterStage. MixInto then adds a finished bus to the caller's buffer, so it has to follow the
 * RenderPiece of the same piece. Ramp position, slot fade levels and limiter gain carry over from
 * one piece to the next.
 */
#include "deck/SamplePlayerDecoder.h"

#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "deck/cache/VAdariroDodAzadoz.h"

#include <algorithm>
#include <cmath>

CSamplePlayerDecoder::CSamplePlayerDecoder(int32_t slot, CVirtualPlayerManager* playerSet)
{
    CDeckComponent::playerManager = playerSet;
    SetDeckSet(kSamplePlayerDecks);
    SetDeckIndex(slot);
    SetVelocity(1.0);
    // Registration comes last, when the player set, deck set and slot number are already in place.
    Register();
}

CSamplePlayerDecoder::~CSamplePlayerDecoder()
{
    Unregister();
}

// ---- mixer input

CSamplePlayerDecoderInput::CSamplePlayerDecoderInput(CSamplePlayerManager& manager) : m_manager(manager)
{
    // Slots start at full level; from the array's zeros the first sound of each would fade in.
    m_slotLevel.fill(1.0f);
}

void CSamplePlayerDecoderInput::SetOutputSampleRate(double rate)
{
    for (int32_t slot = 0; slot < m_manager.GetSlotCount(); ++slot)
        if (CSamplePlayerComponent* component = m_manager.GetSlot(slot))
            if (CSamplePlayerDecoder* engine = component->GetEngine())
                engine->SetOutputSampleRate(rate);
}

// Wakes the readers of slots that have a decoded cache: all of them when asked, otherwise only
// those whose cache is still empty, which should not wait for the next regular round.
void CSamplePlayerDecoderInput::WakeReaders(bool all)
{
    for (int32_t slot = 0; slot < m_manager.GetSlotCount(); ++slot) {
        CSamplePlayerComponent* component = m_manager.GetSlot(slot);
        CSamplePlayerDecoder* engine = component != nullptr ? component->GetEngine() : nullptr;
        if (engine == nullptr || !engine->HasDecodedAudioCache())
            continue;
        if (all || engine->GetCacheFillRatio() <= 0.0f)
            engine->WakeBufferReader(1); // tries the engine lock only
    }
}

void CSamplePlayerDecoderInput::RenderPiece(int frames)
{
    // The bus arrays hold kBusFrames stereo frames, so a longer request is cut to that.
    frames = std::min(std::max(frames, 0), kBusFrames);
    m_frames = frames;
    WakeReaders(m_available < 1);
    // Frames are drawn from a budget of 2048, and all readers are woken when it is used up. With
    // 512-frame pieces that is every fourth piece. The loop also covers a deficit, as when 48 left
    // minus a 1000-frame piece gives -952.
    while (m_available < 1)
        m_available += kWakeFrames;
    m_available -= frames;

    const float gain = m_manager.GetGain() * m_manager.GetMasterLevel();
    const bool muted = m_manager.IsMuted();
    const bool limiter = m_manager.IsLimiterEnabled();
    // A new mute request starts its ramp from the level reached so far.
    const uint32_t request = m_manager.GetMuteRequest();
    if (request != m_rampSeen) {
        m_rampSeen = request;
        m_rampTargetMuted = muted;
        // Muting from full level steps by -1/88 per frame; unmuting from a level of 0.5 steps by
        // 0.5/88, so both take 88 frames.
        m_rampStep = muted ? m_rampLevel / -static_cast<float>(kRampFrames)
                           : (1.0f - m_rampLevel) / static_cast<float>(kRampFrames);
        m_rampLeft = kRampFrames;
    }

    for (int b = 0; b < kBusCount; ++b) {
        float* bus = m_buses[static_cast<size_t>(b)].data();
        std::fill(bus, bus + 2 * frames, 0.0f);
        bool rendered = false;
        for (int32_t slot = 0; slot < m_manager.GetSlotCount(); ++slot) {
            CSamplePlayerComponent* component = m_manager.GetSlot(slot);
            CSamplePlayerDecoder* engine = component != nullptr ? component->GetEngine() : nullptr;
            if (engine == nullptr || m_manager.GetSlotBus(slot) != b)
                continue;
            // Read once before rendering, so a slot whose tail runs out partway is still rendered
            // to the end of the requested frames.
            const bool tail = engine->IsStopTailRunning();
            if (engine->IsStopped() && !tail)
                continue;
            for (int done = 0; done < frames;) {
                const int piece = std::min(frames - done, CTurntableDecoder::kMaxPieceFrames);
                engine->RenderBlock(m_work.data(), piece);
                if (tail && engine->IsStopped()) {
                    // The count may pass below zero, for example 450, 194, -62 with 256-frame
                    // pieces, and is then set back to 0.
                    engine->CountStopTail(piece);
                    if (!engine->IsStopTailRunning())
                        engine->EndStopTail();
                }
                float* out = bus + 2 * done;
                float* level = slot < kFadedSlots ? &m_slotLevel[static_cast<size_t>(slot)] : nullptr;
                const float target = component->IsMuted() ? 0.0f : 1.0f;
                // At full level with no mute wanted the samples are added unscaled. Min and max
                // below land exactly on 1, so a finished fade returns to this branch. A muted slot
                // is still rendered, and so its playback moves on in silence.
                if (level == nullptr || (*level == 1.0f && target == 1.0f)) {
                    for (int i = 0; i < 2 * piece; ++i)
                        out[i] += m_work[static_cast<size_t>(i)];
                } else {
                    // The slot's mute fades in or out over kRampFrames.
                    constexpr float kStep = 1.0f / static_cast<float>(kRampFrames);
                    // Both channels of a frame share one level, which changes by 1/88 per frame.
                    for (int f = 0; f < piece; ++f) {
                        if (*level < target)
                            *level = std::min(target, *level + kStep);
                        else if (*level > target)
                            *level = std::max(target, *level - kStep);
                        out[2 * f] += m_work[static_cast<size_t>(2 * f)] * *level;
                        out[2 * f + 1] += m_work[static_cast<size_t>(2 * f + 1)] * *level;
                    }
                }
                done += piece;
            }
            rendered = true;
        }
        m_rendered[static_cast<size_t>(b)] = rendered;
        MasterStage(bus, rendered ? frames : 0, muted, limiter, gain);
        if (!rendered) {
            // The ramp runs on whether or not this bus carried audio.
            const int ramped = std::min(frames, m_rampLeft);
            m_rampLevel += m_rampStep * static_cast<float>(ramped);
            m_rampLeft -= ramped;
            if (ramped > 0 && m_rampLeft == 0)
                m_rampLevel = m_rampTargetMuted ? 0.0f : 1.0f;
        }
    }
}

void CSamplePlayerDecoderInput::MasterStage(float* bus, int frames, bool muted, bool limiter, float gain)
{
    if (frames <= 0)
        return;
    if (m_rampLeft <= 0) {
        if (muted) {
            std::fill(bus, bus + 2 * frames, 0.0f);
            return;
        }
        for (int i = 0; i < 2 * frames; ++i)
            bus[i] *= gain;
    } else {
        const int ramped = std::min(frames, m_rampLeft);
        for (int f = 0; f < frames; ++f) {
            const float g = gain * m_rampLevel;
            bus[2 * f] = std::clamp(bus[2 * f] * g, -1.0f, 1.0f);
            bus[2 * f + 1] = std::clamp(bus[2 * f + 1] * g, -1.0f, 1.0f);
            if (f < ramped)
                m_rampLevel += m_rampStep;
        }
        m_rampLeft -= ramped;
        // Setting the exact end value removes the rounding error the repeated additions leave.
        if (m_rampLeft == 0)
            m_rampLevel = m_rampTargetMuted ? 0.0f : 1.0f;
        if (m_rampLeft == 0 && muted)
            return;
    }
    if (!limiter)
        return;
    // Soft limiter: the gain creeps back to 1 and drops at once to keep
    // every sample within -1..+1.
    float g = m_limiterGain;
    for (int i = 0; i < 2 * frames; ++i) {
        // A sample of 2.0 drops the gain to 0.5 and leaves as 1.0; the next step raises it to
        // 0.50005. Left and right samples both advance the gain, so about 63% of the gap to 1
        // closes in 10000 samples, or 5000 frames.
        g = g * 0.9999f + 0.0001f;
        const float magnitude = std::fabs(bus[i]);
        if (g * magnitude > 1.0f)
            g = 1.0f / magnitude;
        bus[i] *= g;
    }
    m_limiterGain = g;
}

void CSamplePlayerDecoderInput::MixInto(int bus, float* destination, int frames)
{
    if (bus < 0 || bus >= kBusCount || !m_rendered[static_cast<size_t>(bus)])
        return;
    const float* source = m_buses[static_cast<size_t>(bus)].data();
    // Limited to what the last RenderPiece produced, because frames past that would be left over
    // from an earlier piece.
    const int n = std::min(std::max(frames, 0), m_frames);
    for (int i = 0; i < 2 * n; ++i)
        destination[i] += source[i];
}
