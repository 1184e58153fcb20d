#pragma once

#include <cstdint>
#include <memory>

class CSongInfo;

// What the sample player panel asks of the sample player engine: the slots'
// songs, play state, modes, pitch, level, mute and play-from points, and the
// master stage. The program's is the engine itself (MakeProgramSamplePlayerEngine);
// tests give a stand-in whose state they change from outside.
//
// Threads: GUI thread only.
class CSamplePlayerPanelEngine {
public:
    static constexpr float kSilenceDb = -10000.0f;

    virtual ~CSamplePlayerPanelEngine() = default;

    // The engine exists and has started: until then the panel acts on
    // nothing.
    virtual bool IsRunning() = 0;
    virtual int32_t GetSlotCount() = 0;

    // ---- Slots (an index outside the slots is ignored).
    virtual CSongInfo* GetSlotSong(int32_t slot) = 0;
    virtual bool HasPlayer(int32_t slot) = 0;
    // The slot's player exists and is not paused.
    virtual bool IsSlotPlaying(int32_t slot) = 0;
    // A song (none empties the slot).
    virtual void LoadSongToSlot(CSongInfo* song, int32_t slot) = 0;
    virtual void TriggerSlot(bool pressed, int32_t slot) = 0;
    // Stopped and back at the play-from point.
    virtual void StopSlot(int32_t slot) = 0;
    // 0 trigger, 1 hold, 2 start/stop, 3 synced start/stop.
    virtual int32_t GetPlayMode(int32_t slot) = 0;
    // Modes 0..2; sync is switched off.
    virtual void SetPlayMode(int32_t slot, int32_t mode) = 0;
    // Mode 3: sync is switched on, and the slot falls back to its previous
    // mode when sync does not engage (no tempo) or there is no song.
    virtual void SetSyncMode(int32_t slot) = 0;
    virtual bool GetLoop(int32_t slot) = 0;
    virtual void SetLoop(int32_t slot, bool on) = 0;
    virtual void SetPitch(int32_t slot, double pitch) = 0;
    virtual float GetLevel(int32_t slot) = 0;
    virtual void SetLevel(int32_t slot, float level) = 0;
    // Held pitch bend and nudge in one direction.
    virtual void SetBend(int32_t slot, bool on, bool up) = 0;
    virtual bool IsBending(int32_t slot, bool up) = 0;
    virtual void SetNudge(int32_t slot, bool on, bool up) = 0;
    virtual bool IsNudging(int32_t slot, bool up) = 0;
    virtual bool GetKeyLock(int32_t slot) = 0;
    virtual void SetKeyLock(int32_t slot, bool on) = 0;
    // Hot cue 0..4 of the slot's song pressed or released.
    virtual void PressHotCue(int32_t slot, int32_t cue, bool on) = 0;
    // The play-from point: a cue 0..4 or a loop slot, -1 for none.
    virtual void SetPlayFromCue(int32_t slot, int32_t cue) = 0;
    virtual int32_t GetPlayFromCue(int32_t slot) = 0;
    virtual int32_t GetPlayFromLoop(int32_t slot) = 0;
    virtual void StepPlayFrom(int32_t slot, bool forward) = 0;
    virtual bool IsSlotMuted(int32_t slot) = 0;
    // The slot's mute flag and its player's mute; the slot counts as changed.
    virtual void SetSlotMuted(int32_t slot, bool mute) = 0;
    // The slot's to-master flag toggled; the slot counts as changed.
    virtual void ToggleToMaster(int32_t slot) = 0;
    // The peak held since the last read in dB (kSilenceDb: nothing held).
    virtual float ReadPeakLevel(int32_t slot) = 0;
    // How far the slot's decoded audio reaches ahead: 0 without a player, 1
    // for a player without a cache.
    virtual double GetBufferFill(int32_t slot) = 0;
    // Play position, the song's start marker and its length, in ms; false
    // without a player or a song.
    virtual bool GetSlotTimes(int32_t slot, double& positionMs, double& startMs, double& lengthMs) = 0;

    // ---- Master stage.
    virtual float GetGain() = 0;
    virtual void SetGain(float gain) = 0;
    virtual double GetGainDb() = 0;
    virtual void SetGainDb(double db) = 0;
    virtual bool IsAutoGain() = 0;
    virtual void SetAutoGain(bool on) = 0;
    virtual float GetAutoGainLevel() = 0;
    virtual float GetPan() = 0;
    virtual void SetPan(float pan) = 0;
    virtual bool IsMasterMuted() = 0;
    virtual void SetMasterMute(bool on) = 0;
    // The current bank, 0 A .. 3 D.
    virtual int32_t GetBank() = 0;
};

// The program's sample player (gSamplePlayerManager, read at each call, so
// the panel may be made before the engine is).
std::unique_ptr<CSamplePlayerPanelEngine> MakeProgramSamplePlayerEngine();
