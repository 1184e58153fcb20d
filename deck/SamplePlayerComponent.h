#pragma once

#include "core/MessageBus.h"
#include "deck/cache/BufferParameters.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CBufferReader;
class CSamplePlayerDecoder;
class CSamplePlayerManager;
class CSongInfo;
class CUserIOPitchControl;
class CUserIOSyncControl;
class IOverviewFiller;
class VAdariroDodAzadoz;

// CSamplePlayerComponent: one slot of the sample player: its engine, cache
// and reader, the loaded track, the play mode, the play-from point (the
// start, a cue or a loop), the loop flag, the level and the output routing,
// and the slot's sync and pitch bindings.
//
// Threads: GUI thread; the engine and cache are rendered on the audio
// thread through the sample player's mixer input. The routing fields are
// atomics the audio thread reads.
class CSamplePlayerComponent final : public CMessageReceiver {
public:
    // Load results.
    static constexpr int32_t kLoaded = 0;
    static constexpr int32_t kMissing = 1;
    static constexpr int32_t kUnsupported = 3;
    // Play modes.
    static constexpr int32_t kTriggerMode = 0;
    static constexpr int32_t kHoldMode = 1;
    static constexpr int32_t kStartStopMode = 2;
    static constexpr int32_t kSyncedStartStopMode = 3;
    static constexpr int32_t kDefaultOutput = 5;
    static constexpr int32_t kCueCount = 5;
    static constexpr int32_t kLoopSlots = 9; // loop slots 0..8 take part in play-from stepping

    CSamplePlayerComponent(int32_t slot, CSamplePlayerManager& manager);
    ~CSamplePlayerComponent() override;
    CSamplePlayerComponent(const CSamplePlayerComponent&) = delete;
    CSamplePlayerComponent& operator=(const CSamplePlayerComponent&) = delete;

    // Loads a song (none unloads): kLoaded, kMissing or kUnsupported; the
    // slot is left stopped at its play-from point.
    int32_t Load(CSongInfo* song);
    // Starts at the play-from point, or stops (starting the stop tail).
    void Play(bool stop);
    // After a stop's tail: back to the play-from point. False while the
    // tail still sounds.
    bool FinishStop();
    bool IsStopPending() const { return m_seekAfterTail; }
    bool IsPlaying() const;
    // Restarts from the play-from point (trigger mode).
    void Restart();

    void SetPlayFromCue(int32_t cue);
    void SetPlayFromLoop(int32_t loop);
    bool IsLoopSet(int32_t loop) const;
    void SelectFirstPlayFrom();
    void NextPlayFrom();
    void PreviousPlayFrom();
    void ApplyLoopPlayFrom();
    void ResetPlayState();
    void UpdateSyncForPlayMode();
    void TriggerHotCue(int32_t cue, bool pressed);
    // The larger held peak of the two channels in dB, both holds then reset;
    // -10000 (silence) while stopped or when either channel held nothing.
    float ReadPeakLevel();

    bool OnMessage(int32_t id, void* data, void* sender) override;

    CSamplePlayerDecoder* GetEngine() const { return m_engine.get(); }
    VAdariroDodAzadoz* GetCache() const { return m_cache.get(); }
    CBufferReader* GetReader() const { return m_reader; }
    CSongInfo* GetSong() const { return m_song; }
    // The overview builder that follows the slot's track (set by whoever
    // makes the builders; none leaves the overview unbuilt).
    void SetOverviewFiller(IOverviewFiller* filler);
    IOverviewFiller* GetOverviewFiller() const { return m_overviewFiller; }
    int32_t GetSlot() const { return m_slot; }

    int32_t GetPlayMode() const { return m_playMode; }
    void SetPlayMode(int32_t mode);
    int32_t GetCuePlayFrom() const { return m_cuePlayFrom; }
    int32_t GetLoopPlayFrom() const { return m_loopPlayFrom; }
    bool GetLoopFlag() const { return m_loop; }
    void SetLoopFlag(bool loop);
    float GetLevel() const { return m_gain; }
    void SetLevel(float level);
    double GetPitch() const { return m_pitch; }
    void SetPitch(double pitch);

    // Routing (read by the audio thread).
    int32_t GetOutput() const { return m_output.load(); }
    void SetOutput(int32_t bus) { m_output.store(bus); }
    bool FollowsCommonOutput() const { return m_followsCommon.load(); }
    void SetFollowsCommonOutput(bool follows) { m_followsCommon.store(follows); }

    // The slot's mute (the mixer input fades the slot out and in again).
    bool IsMuted() const { return m_mute.load(); }
    void SetMuted(bool mute) { m_mute.store(mute); }
    // Whether the slot also feeds the master output (no mixer block reads
    // it yet).
    bool IsToMaster() const { return m_toMaster; }
    void SetToMaster(bool on) { m_toMaster = on; }

    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }
    bool HasHadTrack() const { return m_playFromChosen; }

private:
    void SeekToPlayFrom();
    void GoToStart();
    // No cue or loop: the slot plays from the start of its track.
    void PlayFromStart();
    double CuePositionMs(int32_t cue) const;

    int32_t m_slot;
    CSamplePlayerManager& m_manager;
    CBufferParameters m_parameters;
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
    std::unique_ptr<CSamplePlayerDecoder> m_engine;
    std::unique_ptr<CUserIOSyncControl> m_syncControl;
    std::unique_ptr<CUserIOPitchControl> m_pitchControl;
    CBufferReader* m_reader = nullptr;
    CSongInfo* m_song = nullptr;
    IOverviewFiller* m_overviewFiller = nullptr;
    bool m_loop = false;
    float m_gain = 1.0f;
    int32_t m_cuePlayFrom = -1;
    int32_t m_loopPlayFrom = -1;
    bool m_playFromChosen = false;
    double m_pitch = 1.0;
    std::atomic<int32_t> m_output{kDefaultOutput};
    std::atomic<bool> m_followsCommon{true};
    std::atomic<bool> m_mute{false};
    bool m_toMaster = false;
    bool m_changed = false;
    bool m_seekAfterTail = false;
    int32_t m_previousPlayMode = kTriggerMode;
    int32_t m_playMode = kTriggerMode;
};
