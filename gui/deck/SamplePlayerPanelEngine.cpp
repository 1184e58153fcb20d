#include "gui/deck/SamplePlayerPanelEngine.h"

#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerDecoder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"

namespace {

EPitchDirection Direction(bool up) { return up ? EPitchDirection::kUp : EPitchDirection::kDown; }

class CProgramSamplePlayerEngine final : public CSamplePlayerPanelEngine {
public:
    bool IsRunning() override { return gSamplePlayerManager != nullptr && gSamplePlayerManager->IsStarted(); }
    int32_t GetSlotCount() override { return Manager() ? Manager()->GetSlotCount() : 0; }

    CSongInfo* GetSlotSong(int32_t slot) override { return Slot(slot) ? Slot(slot)->GetSong() : nullptr; }
    bool HasPlayer(int32_t slot) override { return Engine(slot) != nullptr; }
    bool IsSlotPlaying(int32_t slot) override { return Engine(slot) != nullptr && !Engine(slot)->IsPaused(); }
    void LoadSongToSlot(CSongInfo* song, int32_t slot) override
    {
        if (Manager())
            Manager()->LoadSongToSlot(song, slot);
    }
    void TriggerSlot(bool pressed, int32_t slot) override
    {
        if (Manager())
            Manager()->TriggerSlot(pressed, slot);
    }
    void StopSlot(int32_t slot) override
    {
        if (Slot(slot))
            Slot(slot)->Play(true);
    }
    int32_t GetPlayMode(int32_t slot) override { return Slot(slot) ? Slot(slot)->GetPlayMode() : 0; }
    void SetPlayMode(int32_t slot, int32_t mode) override
    {
        if (!Manager())
            return;
        if (mode == CSamplePlayerComponent::kHoldMode)
            Manager()->SetSlotHoldMode(slot);
        else if (mode == CSamplePlayerComponent::kStartStopMode)
            Manager()->SetSlotStartStopMode(slot);
        else
            Manager()->SetSlotTriggerMode(slot);
    }
    void SetSyncMode(int32_t slot) override
    {
        // SetPlayMode(3) switches sync on and falls back when it does not
        // engage (UpdateSyncForPlayMode).
        if (Slot(slot))
            Slot(slot)->SetPlayMode(CSamplePlayerComponent::kSyncedStartStopMode);
    }
    bool GetLoop(int32_t slot) override { return Slot(slot) && Slot(slot)->GetLoopFlag(); }
    void SetLoop(int32_t slot, bool on) override
    {
        if (Manager())
            Manager()->SetSlotLoopMode(on, slot);
    }
    void SetPitch(int32_t slot, double pitch) override
    {
        if (Manager())
            Manager()->SetSlotPitch(slot, pitch);
    }
    float GetLevel(int32_t slot) override { return Slot(slot) ? Slot(slot)->GetLevel() : 0.0f; }
    void SetLevel(int32_t slot, float level) override
    {
        if (Manager())
            Manager()->SetSlotLevel(slot, level);
    }
    void SetBend(int32_t slot, bool on, bool up) override
    {
        if (Manager())
            Manager()->SetSlotPitchBend(slot, on, Direction(up));
    }
    bool IsBending(int32_t slot, bool up) override
    {
        return Manager() && (up ? Manager()->IsSlotBendingUp(slot) : Manager()->IsSlotBendingDown(slot));
    }
    void SetNudge(int32_t slot, bool on, bool up) override
    {
        if (Manager())
            Manager()->SetSlotNudge(slot, on, Direction(up));
    }
    bool IsNudging(int32_t slot, bool up) override
    {
        return Manager() && (up ? Manager()->IsSlotNudgingUp(slot) : Manager()->IsSlotNudgingDown(slot));
    }
    bool GetKeyLock(int32_t slot) override { return Manager() && Manager()->GetSlotKeyLock(slot); }
    void SetKeyLock(int32_t slot, bool on) override
    {
        if (Manager())
            Manager()->SetSlotKeyLock(on, slot);
    }
    void PressHotCue(int32_t slot, int32_t cue, bool on) override
    {
        if (Slot(slot))
            Slot(slot)->TriggerHotCue(cue, on);
    }
    void SetPlayFromCue(int32_t slot, int32_t cue) override
    {
        if (Slot(slot))
            Slot(slot)->SetPlayFromCue(cue);
    }
    int32_t GetPlayFromCue(int32_t slot) override { return Slot(slot) ? Slot(slot)->GetCuePlayFrom() : -1; }
    int32_t GetPlayFromLoop(int32_t slot) override { return Slot(slot) ? Slot(slot)->GetLoopPlayFrom() : -1; }
    void StepPlayFrom(int32_t slot, bool forward) override
    {
        if (CSamplePlayerComponent* component = Slot(slot)) {
            if (forward)
                component->NextPlayFrom();
            else
                component->PreviousPlayFrom();
        }
    }
    bool IsSlotMuted(int32_t slot) override { return Slot(slot) && Slot(slot)->IsMuted(); }
    void SetSlotMuted(int32_t slot, bool mute) override
    {
        if (CSamplePlayerComponent* component = Slot(slot)) {
            component->SetMuted(mute);
            component->SetChanged(true);
        }
    }
    void ToggleToMaster(int32_t slot) override
    {
        if (CSamplePlayerComponent* component = Slot(slot)) {
            component->SetToMaster(!component->IsToMaster());
            component->SetChanged(true);
        }
    }
    float ReadPeakLevel(int32_t slot) override { return Slot(slot) ? Slot(slot)->ReadPeakLevel() : kSilenceDb; }
    double GetBufferFill(int32_t slot) override
    {
        if (!Engine(slot))
            return 0.0;
        VAdariroDodAzadoz* cache = Slot(slot)->GetCache();
        return cache != nullptr ? cache->GetFillRatio() : 1.0;
    }
    bool GetSlotTimes(int32_t slot, double& positionMs, double& startMs, double& lengthMs) override
    {
        CSamplePlayerDecoder* engine = Engine(slot);
        CSongInfo* song = GetSlotSong(slot);
        if (engine == nullptr || song == nullptr)
            return false;
        const double rate = song->GetSampleRate();
        positionMs = engine->GetPlayPosition() * 1000.0;
        const CSongMarker* start = song->GetStartMarker();
        startMs = start != nullptr && start->start >= 0 && rate > 0.0 ? start->start / rate * 1000.0 : 0.0;
        lengthMs = rate > 0.0 ? song->GetLengthSamples() / rate * 1000.0 : 0.0;
        return true;
    }

    float GetGain() override { return Manager() ? Manager()->GetGain() : 1.0f; }
    void SetGain(float gain) override
    {
        if (Manager())
            Manager()->SetGain(gain);
    }
    double GetGainDb() override { return Manager() ? Manager()->GetGainDb() : 0.0; }
    void SetGainDb(double db) override
    {
        if (Manager())
            Manager()->SetGainDb(db);
    }
    bool IsAutoGain() override { return Manager() && Manager()->IsAutoGain(); }
    void SetAutoGain(bool on) override
    {
        if (Manager())
            Manager()->SetAutoGain(on);
    }
    float GetAutoGainLevel() override { return Manager() ? Manager()->GetAutoGainLevel() : 0.0f; }
    float GetPan() override { return Manager() ? Manager()->GetPan() : 0.0f; }
    void SetPan(float pan) override
    {
        if (Manager())
            Manager()->SetPan(pan);
    }
    bool IsMasterMuted() override { return Manager() && Manager()->IsMuted(); }
    void SetMasterMute(bool on) override
    {
        if (Manager())
            Manager()->SetMasterMute(on);
    }
    int32_t GetBank() override { return Manager() ? Manager()->GetBank() : 0; }

private:
    static CSamplePlayerManager* Manager() { return gSamplePlayerManager; }
    static CSamplePlayerComponent* Slot(int32_t slot) { return Manager() ? Manager()->GetSlot(slot) : nullptr; }
    static CSamplePlayerDecoder* Engine(int32_t slot) { return Slot(slot) ? Slot(slot)->GetEngine() : nullptr; }
};

} // namespace

std::unique_ptr<CSamplePlayerPanelEngine> MakeProgramSamplePlayerEngine()
{
    return std::make_unique<CProgramSamplePlayerEngine>();
}
