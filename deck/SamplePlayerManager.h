#pragma once

#include "core/BaseManager.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "deck/TransportTypes.h"
#include "deck/VirtualPlayerManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSamplePlayerComponent;
class CSamplePlayerDecoderInput;
class CSamplePlayerBusSource;
class CUserIOSamplePlayerControl;
class CUserIOSyncAllControl;

// CSamplePlayerManager: the engine side of the sample player: four slots
// (CSamplePlayerComponent), each with a playback engine of its own, that
// fire one-shots, held or looped samples; the play modes and triggers, the
// output routing, the master gain, mute and soft limiter, and the slots'
// tracks and play-from points kept in the settings store. Its mixer input
// (CSamplePlayerDecoderInput) renders the slots into the mixer's buses.
//
// Threads: every operation on the GUI thread. The master-stage values and
// the routing are atomics the audio thread reads; the audio thread never
// takes a lock of the manager.
class CSamplePlayerManager final : public CBaseManager,
                                   public CVirtualPlayerManager,
                                   public CMessageReceiver,
                                   public CTask {
public:
    // Its slot in the base-manager table, which deletes it at shutdown
    // (after the audio stream is closed, before the deck manager).
    static constexpr int32_t kBaseManagerKind = 3;
    static constexpr int32_t kSlotCount = 4;
    static constexpr int32_t kBusCount = 6;
    static constexpr uint32_t kGainScale = 16777215u;
    static constexpr double kMaxGainDb = 24.0;
    static constexpr double kSilenceDb = -10000.0;

    explicit CSamplePlayerManager(int32_t slots = kSlotCount);
    ~CSamplePlayerManager() override;

    // Makes the slots, reads the settings and reloads the stored tracks.
    // Deleting it saves gain, mute, the changed slots' tracks and play-from
    // points, and clears the globals that name it.
    void StartUp();

    int32_t GetSlotCount() const { return static_cast<int32_t>(m_slots.size()); }
    // Started (StartUp ran): the panel acts on messages only from then on.
    bool IsStarted() const { return m_started; }
    CSamplePlayerComponent* GetSlot(int32_t slot) const;
    CSamplePlayerDecoderInput& GetInput() { return *m_input; }
    CSamplePlayerBusSource* GetBusSource();
    // The routing, gain and eject binding (made by StartUp).
    CUserIOSamplePlayerControl* GetControl() const { return m_control.get(); }

    // ---- Slots and tracks.
    // Loads a song (none ejects) into a slot; a stream is refused (-1).
    // Announces kChangedSongOnSamplePlayer, then kMissingSongDeck or
    // kUnsupportedSongDeck for results 1 and 3.
    int32_t LoadSongToSlot(CSongInfo* song, int32_t slot);
    void EjectAllSlots();
    bool HasSongLoaded(const CSongInfo* song) const;
    bool IsSlotLoaded(int32_t slot) const;
    void ResetSlotState(int32_t slot);

    // ---- Play control.
    // While a reason is set no output renders the slots (the program runs
    // without a controller): playing slots stop and a request to play
    // shows the reason instead (CTurntableDecoder::SetNoOutputReason).
    // Null clears it. Slots made later take it too.
    void SetNoOutputReason(const char16_t* reason);
    void TriggerSlot(bool pressed, int32_t slot);
    void SetSlotTriggerMode(int32_t slot) { SetSlotMode(slot, 0); }
    void SetSlotHoldMode(int32_t slot) { SetSlotMode(slot, 1); }
    void SetSlotStartStopMode(int32_t slot) { SetSlotMode(slot, 2); }
    void SetSlotLoopMode(bool loop, int32_t slot);
    void SetSlotPitch(int32_t slot, double pitch);
    void SetSlotLevel(int32_t slot, float level);
    void SetSlotKeyLock(bool on, int32_t slot);
    bool GetSlotKeyLock(int32_t slot) const;
    // Held nudge and pitch bend of a slot's engine (the state is mirrored
    // here for the panel's buttons). Nudges are ignored in screen mode 1.
    void SetSlotNudge(int32_t slot, bool on, EPitchDirection direction);
    void SetSlotPitchBend(int32_t slot, bool on, EPitchDirection direction);
    bool IsSlotBendingDown(int32_t slot) const;
    bool IsSlotBendingUp(int32_t slot) const;
    bool IsSlotNudgingDown(int32_t slot) const;
    bool IsSlotNudgingUp(int32_t slot) const;
    void SetOutputSelect(int32_t bus);
    void SetSlotOutputSelect(int32_t bus, int32_t slot);
    int32_t GetCommonOutput() const { return m_commonOutput.load(); }
    // The bus a slot plays into now.
    int32_t GetSlotBus(int32_t slot) const;

    // ---- Master stage.
    float GetGain() const { return m_gain.load(); }
    void SetGain(float gain);
    double GetGainDb() const;
    void SetGainDb(double db);
    float GetMasterLevel() const { return m_level.load(); }
    void SetMasterLevel(float level) { m_level.store(level); }
    bool IsMuted() const { return m_mute.load(); }
    // Starts a ramp of 88 frames towards the new state when it changes.
    void SetMasterMute(bool mute);
    uint32_t GetMuteRequest() const { return m_muteRequest.load(); }
    bool IsLimiterEnabled() const { return m_limiter.load(); }
    void SetLimiterEnabled(bool on) { m_limiter.store(on); }
    // Automatic gain of the master stage: the switch and the level (dB) it
    // shows on the master gain knob.
    bool IsAutoGain() const { return m_autoGain.load(); }
    void SetAutoGain(bool on) { m_autoGain.store(on); }
    float GetAutoGainLevel() const { return m_autoGainLevel.load(); }
    void SetAutoGainLevel(float db) { m_autoGainLevel.store(db); }
    // The pan the panel's pan knob last gave (-1 left .. 1 right).
    float GetPan() const { return m_pan.load(); }
    void SetPan(float pan) { m_pan.store(pan); }
    // The bank chosen with the bank buttons (0 A .. 3 D).
    int32_t GetBank() const { return m_bank; }
    void SelectBank(int32_t bank);

    // ---- Settings.
    void ReadGainAndMute();
    void WriteGainAndMute();
    void SaveSlotTracks();
    void SavePlayFromSettings();
    void ReadPlayFromSetting(int32_t slot);
    // Loads every empty slot whose track setting names a file, then reads
    // every slot's play-from setting.
    void ReloadSlotTracks();
    void ReloadSlotTrack(int32_t slot);
    // Ejects and reloads every slot from its stored track, one slot per
    // run of the manager's task (the panel's reload button).
    void RequestReloadAll();
    bool IsReloadingAll() const { return m_reloadAll; }
    bool IsConnected() const { return m_connected; }

    // ---- Keys: Z X C V B N (scan codes 44..49) address slots 0..5. With
    // `shiftNeeded` a key counts only with Shift or Caps Lock; `swallow`
    // (an auto-repeat) takes the key without acting.
    bool HandleKey(uint32_t scanCode, bool down, bool shiftNeeded, uint32_t modifiers, bool swallow);

    // ---- Player set.
    CTurntableDecoder* GetDecoder(int32_t index) override;
    int32_t GetLoopSlot(int32_t index) override;
    void ResetLoopSlot(int32_t index, int32_t loop) override;
    void NextLoopSlot(int32_t, bool) override {}
    void PreviousLoopSlot(int32_t, bool) override {}
    VAdariroDodAzadoz* GetBuffer(int32_t index) override;
    CSongInfo* GetSong(int32_t index) override;
    CBufferReader* GetReader(int32_t index) override;
    IOverviewFiller* GetOverviewFiller(int32_t index) override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

private:
    struct HeldPitch {
        bool nudging = false;
        bool nudgeUp = false;
        bool bending = false;
        bool bendUp = false;
    };

    void SetSlotMode(int32_t slot, int32_t mode);
    // Loads the slot's stored track from the drive it is found on; false
    // when the slot is loaded already or the track is on no drive.
    bool LoadStoredTrack(int32_t slot);
    void ReadSlotTrackSetting(int32_t slot);

    std::vector<std::unique_ptr<CSamplePlayerComponent>> m_slots;
    std::unique_ptr<CSamplePlayerDecoderInput> m_input;
    std::unique_ptr<CUserIOSamplePlayerControl> m_control;
    std::unique_ptr<CUserIOSyncAllControl> m_syncAll;
    std::vector<std::u16string> m_storedTracks;
    std::atomic<int32_t> m_commonOutput{5};
    std::atomic<float> m_gain{1.0f};
    std::atomic<float> m_level{1.0f};
    std::atomic<bool> m_mute{false};
    std::atomic<uint32_t> m_muteRequest{0};
    std::atomic<bool> m_limiter{false};
    std::atomic<bool> m_autoGain{false};
    std::atomic<float> m_autoGainLevel{0.0f};
    std::atomic<float> m_pan{0.0f};
    int32_t m_bank = 0;
    std::vector<HeldPitch> m_held;
    bool m_started = false;
    bool m_connected = false;
    const char16_t* m_noOutputReason = nullptr;
    int32_t m_screenMode = 0;
    bool m_reloadAll = false;
    int32_t m_reloadPosition = 0;
};

// The one sample player, null before start-up made it.
extern CSamplePlayerManager* gSamplePlayerManager;
// Plugs the sample player into its start-up step (made, registered as the
// sample player set, started); the base-manager table deletes it.
void InstallSamplePlayerManagerHooks();
