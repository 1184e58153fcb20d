#pragma once

#include "audio/AudioBuffer.h"
#include "audio/SamplePlayerMixer.h"
#include "deck/TurntableDecoder.h"

#include <array>
#include <atomic>
#include <cstdint>

class CSamplePlayerManager;

// CSamplePlayerDecoder: the playback engine of one sample slot, a deck
// engine that belongs to the sample player (deck set 1) and keeps sounding
// for a short stop tail after it is stopped, while its brake fades out. It
// registers with the sync coordinator when made and leaves it when deleted.
//
// Threads: made and deleted on the GUI thread; StartStopTail on the GUI
// thread; the tail is counted down by the audio thread.
class CSamplePlayerDecoder final : public CTurntableDecoder {
public:
    static constexpr int32_t kStopTailFrames = 450;

    CSamplePlayerDecoder(int32_t slot, CVirtualPlayerManager* playerSet);
    ~CSamplePlayerDecoder() override;

    // Its reader may be woken from the audio thread.
    bool HasOwningManager() const override { return true; }

    void StartStopTail() { m_stopTail.store(kStopTailFrames); }
    bool IsStopTailRunning() const { return m_stopTail.load() > 0; }
    // Audio thread: counts a rendered piece off the running tail.
    void CountStopTail(int frames) { m_stopTail.fetch_sub(frames); }
    void EndStopTail() { m_stopTail.store(0); }

private:
    std::atomic<int32_t> m_stopTail{0};
};

// CSamplePlayerDecoderInput: renders every slot of the sample player into
// six output buses once per mixer piece, applies the master stage (gain,
// level, mute ramp, soft limiter) and hands the buses to the mixer's
// sample-player blocks (CSamplePlayerBusSource).
//
// The master stage's settings (gain, level, mute, the ramp request and the
// limiter switch) are atomics written by the manager on the GUI thread; the
// ramp itself and the limiter's running gain are kept here and touched by
// the audio thread only, so the audio thread never waits for the manager.
//
// Threads: RenderPiece and MixInto on the audio thread (engines are only
// tried, nothing is allocated); SetOutputSampleRate on the control thread.
class CSamplePlayerDecoderInput final : public CSamplePlayerBusSource {
public:
    static constexpr int kBusCount = 6;
    // A bus holds a whole mixer piece, up to a callback's length.
    static constexpr int kBusFrames = audio::kMaxCallbackFrames;
    static constexpr int kRampFrames = 88;
    static constexpr int kWakeFrames = 2048;

    explicit CSamplePlayerDecoderInput(CSamplePlayerManager& manager);

    void RenderPiece(int frames) override;
    void MixInto(int bus, float* destination, int frames) override;
    void SetOutputSampleRate(double rate) override;

    // Audio-thread state, read by tests between pieces.
    float GetRampLevel() const { return m_rampLevel; }
    bool IsRamping() const { return m_rampLeft > 0; }
    float GetSlotLevel(int32_t slot) const { return slot >= 0 && slot < kFadedSlots ? m_slotLevel[size_t(slot)] : 1.0f; }
    float GetLimiterGain() const { return m_limiterGain; }

private:
    void WakeReaders(bool all);
    void MasterStage(float* bus, int frames, bool muted, bool limiter, float gain);

    CSamplePlayerManager& m_manager;
    std::array<std::array<float, 2 * kBusFrames>, kBusCount> m_buses{};
    std::array<bool, kBusCount> m_rendered{};
    std::array<float, 2 * CTurntableDecoder::kMaxPieceFrames> m_work{};
    int m_frames = 0;
    int m_available = 0;
    // The mute ramp, on the audio thread.
    uint32_t m_rampSeen = 0;
    int m_rampLeft = 0;
    float m_rampLevel = 1.0f;
    float m_rampStep = 0.0f;
    bool m_rampTargetMuted = false;
    float m_limiterGain = 1.0f;
    // Each slot's own mute, faded over kRampFrames (slots past the array
    // are never muted).
    static constexpr int kFadedSlots = 16;
    std::array<float, kFadedSlots> m_slotLevel{};
};
