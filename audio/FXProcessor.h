#pragma once

#include "audio/CrossfadeRamp.h"
#include "audio/EffectMap.h"
#include "audio/Insert.h"
#include "audio/Send.h"
#include "audio/effects/Effect.h"
#include "audio/effects/Processor.h"
#include "core/MessageBus.h"
#include "core/Task.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One effect unit: an insert in a channel's chain that runs the selected
// effect of a list of up to 12 (built by the installed effect map). It
// fades its effect in and out over 2,205 frames, crossfades from the
// previous effect when another is selected, lets REVERB and ECHO ring out
// after it is turned off, feeds the first 50 blocks after a (re)start with
// silence, and copies its output to a cue send. The unit's off state is the
// component mute flag: the unit starts muted (off).
//
// Threads: Process runs on the audio thread. Selection, on/off, parameters
// and map changes run on control threads (GUI, MIDI); a per-unit control
// mutex (recursive: the maps call back into the unit) serialises them. Every change of what the audio thread reads
// happens while the audio thread is outside Process: the control thread
// raises switchPending and waits (yielding) while inProcess is set; the
// audio thread raises inProcess, then leaves the block untouched when
// switchPending is set. Both flags are sequentially consistent atomics, so
// one side always sees the other and the audio thread never runs an effect
// being replaced or deleted. Process never allocates, locks or waits.
// The sender of kEffectSelect: its text names a unit and, inside, an entry.
class CEffectSelectSource {
public:
    virtual ~CEffectSelectSource() = default;
    virtual std::u16string GetText() const = 0;
};

// Builds the map of a controller's effect list (the VFX list for hardware
// modes 1, 3 and 5, the NSFX list for modes 2 and 4); the lists' owner
// installs the makers. Without a maker the hardware message leaves the
// unit's list as it is.
enum class EffectMapKind { VFX, NSFX };
using EffectMapMaker = std::unique_ptr<CEffectMap> (*)();
void SetEffectMapMaker(EffectMapKind kind, EffectMapMaker maker);

class CFXProcessor : public CInsert, public CMessageReceiver {
public:
    static constexpr int kMaxEffects = 12;
    static constexpr uint32_t kRampFrames = 2205;
    static constexpr uint32_t kWarmupBlocks = 50;
    static constexpr int kPieceFrames = 1536;
    static constexpr uint32_t kDirectSelectMs = 20;
    static constexpr uint32_t kBrowseSelectMs = 1000;
    static constexpr uint32_t kSaveWindowMs = 500;
    static constexpr uint32_t kDeckNoticeMs = 6000;
    // The upfader takes over the second parameter once it comes this near.
    static constexpr float kUpfaderPickupDistance = 0.02f;

    CFXProcessor(int32_t deck, int32_t position);
    ~CFXProcessor() override;

    void SetName(const std::u16string& name) override;
    float* Process(float* buffer, int frames) override;
    void SetMute(bool off) override;
    bool IsMuted() const override;
    void SetBypass(bool on) override;
    int GetTailKind() const override;
    void ReapplyOnOff() override;
    void OnTempoChanged() override;
    void OnAssignmentChanged(int32_t code) override;
    void OnTempoSourceChanged() override;

    // The application bus: kEffectSelect, the hardware messages (each
    // installs its map: kZarnoFXConnected the Zarno list every unit starts
    // with), kUpdateEffectType, the toggles and the parameter messages of
    // the unit's position.
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // The controls of the unit's deck whose property is the unit's position
    // (selection, on/off, main control, parameters, time); every other id
    // goes to the insert.
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    // The stored values' names: "DJFX_Selected_Effect_<deck+1>_<position+1>"
    // and "DJFX_Beats_<deck+1>".
    std::u16string SelectedEffectSettingName() const;
    std::u16string BeatsSettingName() const;
    // Selects the stored entry (by name) or else entry 3 deck + position
    // (0 when the list is shorter); beats index 6 or the stored one.
    void ReadSettings();
    void WriteSettings() const;

    // Installs a map (building its effects) and starts processing in the
    // given hardware mode (the map's own when negative); a null map removes
    // the list and stops processing.
    void InstallMap(std::unique_ptr<CEffectMap> map, int32_t mode = -1);
    CEffectMap* Map() const { return m_map.get(); }

    void RequestOnOff(bool off);
    // Selects `index` on the GUI thread once more than `delayMs` have
    // passed (a later call replaces the pending one). Any control thread.
    void ScheduleSelect(int32_t index, uint32_t delayMs);
    bool IsSelectScheduled() const { return m_selectTask.IsActive(); }
    // The current entry's preset (the shared flag and the second and
    // third parameters) is kept and written to the preset file.
    void SaveUserPreset();
    // One press of the save gesture: a second press within 500 ms of the
    // first saves; a later one starts the gesture again.
    void SavePress();
    int32_t SavePressCount() const { return m_savePressCount; }
    bool PresetsLoaded() const { return m_presetsLoaded; }
    // True once after each map installation: the effect menu is built again.
    bool TakeMenuRebuild() { return m_menuRebuild.exchange(false); }
    void SetPresetsLoaded(bool loaded) { m_presetsLoaded = loaded; }
    // The fader-effect flag: the Twitch-class message installs the fader
    // list and the upfader drives the second parameter.
    void SetFaderEffect(bool on) { m_faderEffect = on; }
    // monitorBypass = thru on and the unit assigned to the aux input; the
    // "Mic/Aux Button" follows.
    void RefreshMonitoringState();
    bool IsThruOn() const { return m_thruOn; }
    bool IsMonitorBypassed() const { return m_monitorBypass.load(); }
    bool IsDisplayP3() const { return m_displayP3; }
    bool IsSelectMode() const { return m_selectMode; }
    int32_t PreselectedIndex() const { return m_preselectedIndex; }
    uint32_t WarmupBlocks() const { return m_warmupBlocks; }
    // Indices outside 0..EffectCount()-1 are ignored.
    void SelectEffect(int32_t index);
    bool SelectEffectByName(const std::u16string& name);
    // Puts an effect into a list slot (the maps build the list with it).
    void ReplaceEffect(int32_t index, std::unique_ptr<CEffect> effect);
    void SetEffectName(int32_t index, const std::u16string& name);
    void SetParameter(int which, float value);
    // The map's main control (the Zarno macro).
    void SetMainValue(float value);
    void ApplyTime(int32_t numerator, int32_t denominator);
    // ApplyTime with the free time in free mode, else with the note.
    void ApplyActiveTime();
    void SetBeatsIndex(int32_t index);
    void LoadParameterDefaults(int32_t index);
    void SetFreeMode(bool on);
    int32_t EffectCount() const;
    void SetMonitorBypass(bool on) { m_monitorBypass.store(on); }

    // StepOnGrid: v clamped to 0..1, k = trunc((steps-1) v) + delta clamped
    // to 0..steps-1, result k / (steps-1) + 0.0001 clamped to 0..1.
    static float StepOnGrid(float value, int steps, int delta);

    int32_t Position() const { return m_position; }
    int32_t CurrentIndex() const { return m_currentIndex; }
    int32_t PreviousIndex() const { return m_previousIndex; }
    int32_t NextIndex() const { return m_nextIndex; }
    int32_t BeatsIndex() const { return m_beatsIndex; }
    NoteFraction NoteDuration() const { return m_noteDuration; }
    NoteFraction FreeTime() const { return m_freeTime; }
    void SetFreeTimeForTesting(int32_t numerator) { m_freeTime.first = numerator; }
    bool IsOn() const { return m_on; }
    bool IsFreeMode() const { return m_freeMode; }
    // The off flag itself (changes when a fade completes).
    bool IsOffFlag() const { return CAudioProcessingComponent::IsMuted(); }
    bool IsActive() const { return m_active; }
    int32_t HardwareMode() const { return m_hardwareMode; }
    void SetHardwareMode(int32_t mode) { m_hardwareMode = mode; }
    void SetMapChangeDone(bool done) { m_mapChangeDone = done; }
    CEffect* Effect(int32_t index) const;
    CEffect* CurrentEffect() const { return Effect(m_currentIndex); }
    const std::u16string& EffectName(int32_t index) const;
    CSend& CueSend() { return m_cueSend; }
    uint32_t SampleRate() const { return m_sampleRate; }

    float mainValue = 1.0f;
    float param1 = 1.0f;
    float param2 = 1.0f;
    float param3 = 0.5f;

private:
    // Runs `change` while the audio thread is outside Process.
    template <class Change>
    void WithAudioHeld(Change&& change);
    void SwitchTo(int32_t index);
    void ChangeOnOff(bool off);
    void ProcessPiece(float* buffer, int frames);
    void OffPath(float* buffer, int frames, CEffect* cur, CEffect* prev);
    void OnPath(float* buffer, int frames, CEffect* cur, CEffect* prev);
    void RegisterControls(bool on);
    void RegisterBusIds(bool on);
    bool HandleControl(int32_t id, const UserIO_MessageData& message);
    bool HandleSelectControl(int32_t id, const UserIO_MessageData& message);
    void HandleHardwareMessage(int32_t id, intptr_t data);
    bool CreateControllerMap(int32_t id, int32_t mode);
    void HandleParameterMessage(int32_t id, void* data);
    void StepParameter(int which, int delta);
    void StepPreselection(const UserIO_MessageData& message);
    void ShowDeckNotice(int32_t deck) const;
    void SendToggle(bool on);
    void UpfaderMoved(float value);
    void PitchedTempo(int32_t deck, float bpm);

    // The delayed selection: a GUI task that selects the pending entry once
    // its time has come. Scheduling may come from any control thread.
    class SelectTask : public CTask {
    public:
        explicit SelectTask(CFXProcessor& unit) : CTask(u"Effect select"), m_unit(unit) {}
        void Schedule(int32_t index, uint32_t delayMs);
        float GetPriority(uint32_t now) override;
        void Run() override;

    private:
        CFXProcessor& m_unit;
        std::atomic<int32_t> m_index{0};
        std::atomic<uint32_t> m_start{0};
        std::atomic<uint32_t> m_delay{0};
    };

    // Receives every deck's pitched tempo (kPitchedBPM outputs).
    class PitchedTempoReceiver : public CUserOutputMessageReceiver {
    public:
        explicit PitchedTempoReceiver(CFXProcessor& unit) : m_unit(unit) {}
        void OnUserOutput(const UserIO_MessageData& message) override;

    private:
        CFXProcessor& m_unit;
    };
    void SetOffFlag(bool off) { CAudioProcessingComponent::SetMute(off); }
    void HandTempo();

    int32_t m_position;
    std::array<std::unique_ptr<CEffect>, kMaxEffects> m_effects;
    std::array<std::u16string, kMaxEffects> m_effectNames;
    int32_t m_currentIndex;
    int32_t m_nextIndex;
    int32_t m_previousIndex = 11;
    int32_t m_preselectedIndex;
    int32_t m_hardwareMode = 0;
    int32_t m_beatsIndex = 5;
    NoteFraction m_noteDuration{1, 1};
    NoteFraction m_freeTime{1, 1};
    bool m_freeMode = false;
    bool m_on = false;
    bool m_active = false;
    bool m_tailEffect = false;
    bool m_switchFadeDone = true;
    // Audio thread: the effect skipped while the unit is off (its reset was
    // requested when the skipping began); null while the current one runs.
    CEffect* m_skippedEffect = nullptr;
    bool m_mapChangeDone = false;
    bool m_controlsRegistered = false;
    bool m_selectMode = false;
    bool m_displayP3 = false;
    bool m_thruOn = false;
    bool m_faderEffect = false;
    bool m_upfaderPickedUp = false;
    float m_lastUpfader = -1.0f;
    bool m_resetOnHPF = false;
    bool m_resetOnLPF = false;
    bool m_presetsLoaded = false;
    std::atomic<bool> m_menuRebuild{false};
    bool m_saveArmed = false;
    uint32_t m_saveArmedAt = 0;
    int32_t m_savePressCount = 0;
    SelectTask m_selectTask{*this};
    PitchedTempoReceiver m_pitchedTempo{*this};
    uint32_t m_sampleRate;
    uint32_t m_warmupBlocks = 0;
    bool m_warm = false; // this block is past the warm-up (audio thread)
    CrossfadeRamp m_onOffRamp{0, 0, 1};
    CrossfadeRamp m_switchRamp{0, 0, 1};
    CrossfadeRamp m_tailInputRamp{0, 0, 1};
    CrossfadeRamp m_tailMixRamp{0, 0, 1};
    int32_t m_onOffState = 2;
    int32_t m_tailState = 2;
    uint32_t m_tailCounter = 0;
    std::atomic<bool> m_monitorBypass{false};
    // The on/off fade runs (control threads read it for IsMuted).
    std::atomic<bool> m_rampRunning{false};
    std::atomic<bool> m_inProcess{false};
    std::atomic<bool> m_switchPending{false};
    // The control lock. One for every effect unit: a unit's handling of a
    // message sends bus messages (its toggle, entry types, hardware
    // changes) that the other units handle under their lock, so with a lock
    // per unit two units could wait for each other. Control threads only;
    // the audio thread never takes it.
    static std::recursive_mutex& ControlMutex();
    std::recursive_mutex& m_controlMutex = ControlMutex();
    std::unique_ptr<CEffectMap> m_map;
    CSend m_cueSend;
    stereo_null_effect m_nullEffect;
    // Working buffers of one piece: the dry copy, a second copy and silence.
    std::vector<float> m_scratch;
    std::vector<float> m_dry;
    std::vector<float> m_silence;
};

template <class Change>
inline void CFXProcessor::WithAudioHeld(Change&& change)
{
    m_switchPending.store(true);
    while (m_inProcess.load())
        std::this_thread::yield();
    change();
    m_switchPending.store(false);
}
