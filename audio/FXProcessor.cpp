/*
 * Runs one effect unit: the audio side of Process and the control side that selects, switches and
 * tunes effects. Each block is cut into pieces, and the raw mute flag sends a piece down OnPath or
 * OffPath, which run the current effect, mix the fades and feed the cue send. Control calls take
 * the shared control lock and change indices, slots and ramps inside WithAudioHeld, so a block
 * sees either the old state or the new one. A map has to be installed before anything sounds:
 * InstallMap fills the slots, activates the unit and selects an entry through SwitchTo.
 */
#include "audio/FXProcessor.h"

#include "audio/AudioBuffer.h"
#include "audio/EffectUnitLinks.h"
#include "audio/ZarnoEffectMap.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Buffers are interleaved stereo, so a frame is two floats here and in Copy.
void Zero(float* buffer, int frames) { std::fill(buffer, buffer + 2 * frames, 0.0f); }
void Copy(const float* from, float* to, int frames)
{
    std::memcpy(to, from, sizeof(float) * 2 * static_cast<size_t>(frames));
}
// These types take the tail branches in OffPath and OnPath. DELAY is left out, so it gets the
// plain on/off fade although GetTailKind counts it as ringing.
bool IsTailType(int32_t type) { return type == kEffectTypeReverb || type == kEffectTypeEcho; }

} // namespace

CFXProcessor::CFXProcessor(int32_t deck, int32_t position)
    : CInsert(deck),
      m_position(position),
      m_currentIndex(position == 0 ? 2 : 5),
      m_nextIndex(position == 0 ? 3 : 0),
      m_preselectedIndex(m_currentIndex),
      m_sampleRate(44100),
      m_scratch(2 * kPieceFrames, 0.0f),
      m_dry(2 * kPieceFrames, 0.0f),
      m_silence(2 * kPieceFrames, 0.0f)
{
    m_cueSend.SetClearWhenStale(true);
    m_cueSend.SetMute(true);
    // Sets the raw flag directly, matching m_on, which starts false. SetMute would go through the
    // whole on/off request instead.
    SetOffFlag(true);
    RegisterBusIds(true);
    RegisterUserOutputReceiver(kPitchedBPM, &m_pitchedTempo, -1, kDefaultDecks);
    // The reader runs before any map is installed, so it meets a unit whose slots are empty and
    // whose EffectCount() is 0.
    const EffectPresetFileLinks& file = GetEffectPresetFileLinks();
    m_presetsLoaded = file.read && file.read(*this);
    OnTempoSourceChanged();
}

std::recursive_mutex& CFXProcessor::ControlMutex()
{
    // Built on first use, so it exists before the first unit binds its reference to it.
    static std::recursive_mutex mutex;
    return mutex;
}

CFXProcessor::~CFXProcessor()
{
    // Off the bus and the hubs first, without the control lock: they hold
    // their own locks while they deliver to the unit, which then takes it.
    RegisterBusIds(false);
    RegisterControls(false);
    UnregisterUserIOReceiver(kEffectSourceSelector, this, -1, kDefaultDecks);
    UnregisterUserIOReceiver(kEffectSourceSelectorPioneer, this, -1, kDefaultDecks);
    UnregisterUserOutputReceiver(kPitchedBPM, &m_pitchedTempo, -1, kDefaultDecks);
    // The task holds a reference to this unit, so it is stopped before the members go away.
    m_selectTask.Stop();
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_map)
        WriteSettings();
    // Returns only once the audio thread is outside Process; later blocks then leave at the
    // m_active test.
    WithAudioHeld([this] { m_active = false; });
}


void CFXProcessor::SetName(const std::u16string& name)
{
    CInsert::SetName(name);
    m_cueSend.SetName(name + u" Cue Send");
}

CEffect* CFXProcessor::Effect(int32_t index) const
{
    // Out-of-range indices are normal input: m_previousIndex is -1 after a map change. An empty
    // slot gives null too, so callers test the result.
    if (index < 0 || index >= kMaxEffects)
        return nullptr;
    return m_effects[static_cast<size_t>(index)].get();
}

const std::u16string& CFXProcessor::EffectName(int32_t index) const
{
    static const std::u16string none;
    if (index < 0 || index >= kMaxEffects)
        return none;
    return m_effectNames[static_cast<size_t>(index)];
}

int32_t CFXProcessor::EffectCount() const
{
    return m_map ? std::clamp(m_map->EntryCount(), 0, static_cast<int32_t>(kMaxEffects)) : 0;
}

// --- audio thread ---------------------------------------------------------

float* CFXProcessor::Process(float* buffer, int frames)
{
    // Raised before switchPending is read. In the other order a control thread could find this
    // flag down and start its change while the block is already running.
    m_inProcess.store(true);
    if (m_switchPending.load() || !m_active || !buffer || frames <= 0) {
        m_inProcess.store(false);
        return buffer;
    }
    // The first 50 blocks after a (re)start are the warm-up.
    m_warm = m_warmupBlocks >= kWarmupBlocks;
    // The count stops at 50, so it cannot wrap; block 51 is the first warm one. m_warm is fixed
    // here so that all pieces of a block agree.
    if (!m_warm)
        ++m_warmupBlocks;
    // Leaves before the pieces, so neither the selected effect nor the cue send runs and fades
    // stand still, while the warm-up count above still advances.
    if (m_monitorBypass.load()) {
        RunComponent(m_nullEffect, buffer, frames);
        m_inProcess.store(false);
        return buffer;
    }
    // Longer blocks go in pieces the working buffers hold; the cue send
    // takes the first piece's frames only when the block is longer than
    // its tap.
    for (int done = 0; done < frames; done += kPieceFrames)
        ProcessPiece(buffer + 2 * done, std::min(kPieceFrames, frames - done));
    m_inProcess.store(false);
    return buffer;
}

// A block of 4000 frames arrives as pieces of 1536, 1536 and 928. A fade that ends in one piece
// flips the mute flag, so the next piece of the same block can take the other path.
void CFXProcessor::ProcessPiece(float* buffer, int frames)
{
    CEffect* cur = Effect(m_currentIndex);
    CEffect* prev = Effect(m_previousIndex);
    // Asks the base flag, not the unit's own IsMuted, which reports false while a fade runs.
    // During a fade-in the flag is still set, so OffPath does that fade.
    if (CAudioProcessingComponent::IsMuted()) {
        Copy(buffer, m_scratch.data(), frames);
        OffPath(buffer, frames, cur, prev);
    } else {
        OnPath(buffer, frames, cur, prev);
    }
}

// The unit is off or fading in. The effect works on the copy in scratch while buffer keeps the dry
// signal, to which a tail is added or the fade-in mixed.
void CFXProcessor::OffPath(float* buffer, int frames, CEffect* cur, CEffect* prev)
{
    float* scratch = m_scratch.data();
    const bool warm = m_warm;
    if (m_tailEffect) {
        // After a tail effect is turned off its input fades to silence over the ramp; state 2 then
        // feeds it pure silence while it rings out.
        if (m_tailState == 0 && !m_tailInputRamp.IsFinished()) {
            m_tailInputRamp.Mix(scratch, m_silence.data(), scratch, frames);
            if (m_tailInputRamp.IsFinished())
                m_tailState = 2;
        }
        if (m_tailState == 2)
            Zero(scratch, frames);
        // A tail that has died away to nothing is skipped: it would turn
        // the silence in scratch into the same silence.
        const bool idle = cur && m_tailState == 2 && (m_switchFadeDone || !prev) && cur->IsIdle();
        float* out = cur && !idle ? cur->Process(scratch, frames) : scratch;
        if (!m_switchFadeDone && prev) {
            // Effects write into the buffer they are given, so m_dry is cleared and lent to the
            // previous one. m_silence has to stay zero because the ramps mix from it.
            float* silent = m_dry.data();
            Zero(silent, frames);
            float* prevOut = prev->Process(silent, frames);
            m_switchRamp.Mix(prevOut, out, out, frames);
            if (m_switchRamp.IsFinished())
                m_switchFadeDone = true;
        }
        if (warm) {
            // While ECHO's input is fading out, its output is brought in with a gain that grows
            // per frame from 0 at the switch-off; frame 1102 of 2205 gets about 0.5. Other tails
            // are added at full level.
            const bool echoFade = cur && cur->GetEffectType() == kEffectTypeEcho && m_tailState != 2;
            for (int i = 0; i < frames; ++i) {
                const float g = echoFade ? static_cast<float>(m_tailCounter) / static_cast<float>(kRampFrames) : 1.0f;
                buffer[2 * i] += out[2 * i] * g;
                buffer[2 * i + 1] += out[2 * i + 1] * g;
                ++m_tailCounter;
            }
        }
        m_cueSend.Process(buffer, frames);
        return;
    }
    if (!warm) {
        // Warming up: the effect hears silence, the output stays dry and
        // a fade-in waits until the unit is warm.
        Zero(scratch, frames);
        if (cur)
            cur->Process(scratch, frames);
        m_cueSend.Process(scratch, frames);
        return;
    }
    // Fade-in from dry to effect. Without a current effect scratch is still the dry copy, so the
    // fade runs its course without being heard.
    if (m_onOffState == 1) {
        if (cur)
            cur->Process(scratch, frames);
        m_skippedEffect = nullptr;
        m_onOffRamp.Mix(buffer, scratch, buffer, frames);
        if (m_onOffRamp.IsFinished()) {
            m_onOffState = 2;
            // The mute flag is cleared before m_rampRunning. The other way round, IsMuted() would
            // report the unit as off for a moment just as it has come fully on.
            SetOffFlag(false);
            m_rampRunning.store(false);
        }
    } else if (m_onOffState == 2 && cur) {
        // Off and steady: the effect's output goes only to the cue send.
        // With the cue send muted no one hears it, so it is skipped whole;
        // its state is cleared once, so it starts afresh when it runs again
        // instead of from the moment it was turned off.
        if (m_cueSend.IsMuted()) {
            if (m_skippedEffect != cur) {
                cur->ResetIfNeeded();
                m_skippedEffect = cur;
            }
        } else {
            cur->Process(scratch, frames);
            m_skippedEffect = nullptr;
        }
    }
    // Gets the effect's output rather than the dry buffer, so an effect can be heard on the cue
    // send while the unit is off.
    m_cueSend.Process(scratch, frames);
}

// The unit is on or fading out. When warm the effect works in place on buffer and scratch keeps
// the dry copy; during warm-up it works on zeros in scratch and buffer passes through unchanged.
void CFXProcessor::OnPath(float* buffer, int frames, CEffect* cur, CEffect* prev)
{
    float* scratch = m_scratch.data();
    const bool warm = m_warm;
    float* work = buffer;
    if (warm) {
        Copy(buffer, scratch, frames);
    } else {
        Zero(scratch, frames);
        work = scratch;
    }
    // Turning on a tail effect uses two ramps: its input rises from silence and its output is
    // mixed in from the dry copy in m_dry. The state is read once here, so the change to 2 below
    // doesn't alter the rest of this piece.
    const bool tailFadeIn = m_tailEffect && m_tailState == 1;
    if (tailFadeIn) {
        Copy(work, m_dry.data(), frames);
        if (m_tailInputRamp.IsFinished())
            m_tailState = 2;
        else
            m_tailInputRamp.Mix(m_silence.data(), work, work, frames);
    }
    if (cur)
        cur->Process(work, frames);
    m_skippedEffect = nullptr;
    if (tailFadeIn && !m_tailMixRamp.IsFinished())
        m_tailMixRamp.Mix(m_dry.data(), work, work, frames);
    // The previous effect needs the dry signal, which scratch holds only when warm; during warm-up
    // scratch is the current effect's own working buffer.
    if (warm && !m_switchFadeDone && prev) {
        prev->Process(scratch, frames);
        m_switchRamp.Mix(scratch, buffer, buffer, frames);
        if (m_switchRamp.IsFinished())
            m_switchFadeDone = true;
    }
    // Plain fade-out, run while the mute flag is still clear. Tail effects don't come here:
    // ChangeOnOff sets their flag at once and OffPath lets them ring.
    if (!m_tailEffect && m_onOffState == 0) {
        m_onOffRamp.Mix(buffer, scratch, buffer, frames);
        if (m_onOffRamp.IsFinished()) {
            m_onOffState = 2;
            SetOffFlag(true);
            m_rampRunning.store(false);
        }
    }
    m_cueSend.Process(buffer, frames);
}

// --- control threads ------------------------------------------------------

bool CFXProcessor::IsMuted() const { return CAudioProcessingComponent::IsMuted() && !m_rampRunning.load(); }

void CFXProcessor::SetMute(bool off)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    RequestOnOff(off);
    if (CEffect* cur = CurrentEffect())
        cur->Retrigger(!off);
}

// Asks for the state the unit already has: ChangeOnOff returns at once, but the cue send's mute is
// worked out again and the effect retriggered.
void CFXProcessor::ReapplyOnOff() { SetMute(!m_on); }

void CFXProcessor::RequestOnOff(bool off)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    ChangeOnOff(off);
    // The NSFX list's cue send is open only while the unit is on and not
    // assigned to the mix.
    const bool cueMuted = !m_on || IsAssignedTo(kEffectMixAssign, 0);
    // Only a real change is passed on, so repeated requests don't send the monitor mix message
    // again.
    if (m_hardwareMode == 2 && m_cueSend.IsMuted() != cueMuted) {
        m_cueSend.SetMute(cueMuted);
        SendInternalMessage(kUpdateMonitorMix, nullptr, this);
    }
}

void CFXProcessor::ChangeOnOff(bool off)
{
    // Compared with the requested state, so turning off during a fade-in
    // is not lost because the mute flag has not changed yet.
    if (m_on == !off)
        return;
    m_on = !off;
    // A bypassed unit gets no fade: the flag takes its final value and both state variables go
    // straight to 2, which means steady. In either, 0 means turning off and 1 turning on.
    if (IsBypassed()) {
        WithAudioHeld([&] {
            SetOffFlag(off);
            m_onOffState = 2;
            m_tailState = 2;
            m_rampRunning.store(false);
        });
        return;
    }
    // The audio thread advances these ramps and states, so they are restarted only while it is
    // held. A tail effect's flag flips now, to choose the path; a plain effect's flag flips when
    // its fade ends.
    WithAudioHeld([&] {
        if (m_tailEffect) {
            SetOffFlag(off);
            m_tailInputRamp.Start(kRampFrames);
            m_tailMixRamp.Start(kRampFrames);
            m_tailState = off ? 0 : 1;
            if (off)
                m_tailCounter = 0;
        } else {
            m_onOffRamp.Start(kRampFrames);
            m_onOffState = off ? 0 : 1;
            m_rampRunning.store(true);
        }
    });
}

void CFXProcessor::SetBypass(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    CInsert::SetBypass(on);
    // Neither the effect nor the cue send carries audio over from before the change.
    if (CEffect* cur = CurrentEffect())
        cur->ResetIfNeeded();
    m_cueSend.Clear();
    // Lifting the bypass doesn't open the send again; the next RequestOnOff works out its mute.
    if (m_hardwareMode == 2 && on && !m_cueSend.IsMuted()) {
        m_cueSend.SetMute(true);
        SendInternalMessage(kUpdateMonitorMix, nullptr, this);
    }
}

// Kind 2 covers DELAY, REVERB, ECHO and also a unit without an effect; any other type gives 1.
int CFXProcessor::GetTailKind() const
{
    const CEffect* cur = CurrentEffect();
    if (!cur)
        return 2;
    const int32_t type = cur->GetEffectType();
    return (type == kEffectTypeDelay || type == kEffectTypeReverb || type == kEffectTypeEcho) ? 2 : 1;
}

void CFXProcessor::InstallMap(std::unique_ptr<CEffectMap> map, int32_t mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // With m_active false Process returns at once, so the slots can be emptied and refilled below
    // without holding the audio thread.
    WithAudioHeld([this] { m_active = false; });
    for (auto& effect : m_effects)
        effect.reset();
    for (auto& name : m_effectNames)
        name.clear();
    m_map = std::move(map);
    if (!m_map) {
        m_hardwareMode = 0;
        return;
    }
    m_hardwareMode = mode >= 0 ? mode : m_map->HardwareMode();
    m_map->Install(*this);
    m_menuRebuild.store(true);
    m_beatsIndex = 6;
    const int32_t count = EffectCount();
    // An empty list keeps the map but leaves the unit inactive.
    if (count <= 0)
        return;
    WithAudioHeld([this] {
        m_active = true;
        m_warmupBlocks = 0;
        m_previousIndex = -1;
    });
    // Keeps the old position where the new list allows it: entry 11 becomes 7 in a list of 8.
    const int32_t index = std::clamp(m_currentIndex, 0, count - 1);
    // SwitchTo copies this into m_previousIndex, so the first entry of a new list has no crossfade
    // partner and no slot is emptied.
    m_currentIndex = -1;
    SelectEffect(index);
}

void CFXProcessor::ReplaceEffect(int32_t index, std::unique_ptr<CEffect> effect)
{
    if (index < 0 || index >= kMaxEffects)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // Given before the swap, so the audio thread doesn't run the new effect without the unit's
    // tempo. A null effect empties the slot.
    if (effect)
        effect->SetTempo(tempo);
    WithAudioHeld([&] { m_effects[static_cast<size_t>(index)].swap(effect); });
    // The old effect (now in `effect`) is deleted here, after the wait.
}

void CFXProcessor::SetEffectName(int32_t index, const std::u16string& name)
{
    if (index >= 0 && index < kMaxEffects)
        m_effectNames[static_cast<size_t>(index)] = name;
}

// Makes an entry current and keeps the one before it for the crossfade. Resetting and building
// happen before the audio thread is held, to keep the wait short.
void CFXProcessor::SwitchTo(int32_t index)
{
    if (CEffect* effect = Effect(index))
        effect->ResetIfNeeded();
    // An entry emptied two selections back (or never built) comes back
    // through the map, so a selection never lands on a silent slot.
    if (m_map && (m_map->CreatesOnSelection() || !Effect(index)))
        m_map->CreateEffect(*this, index);
    // Declared outside the change so the old effect outlives it and its destructor doesn't run
    // while audio is held.
    std::unique_ptr<CEffect> dropped;
    WithAudioHeld([&] {
        const int32_t oldPrevious = m_previousIndex;
        m_previousIndex = m_currentIndex;
        m_currentIndex = index;
        CEffect* cur = Effect(index);
        if (cur)
            cur->ResetIfNeeded();
        // Changed together with the index, so the audio paths don't treat the new effect by the
        // old one's type.
        m_tailEffect = cur && IsTailType(cur->GetEffectType());
        // The first swept filter after a map change starts a new warm-up.
        const int32_t type = cur ? cur->GetEffectType() : kEffectTypeNone;
        bool restart = false;
        if (m_resetOnHPF && type == kEffectTypeSweepHPF) {
            m_resetOnHPF = false;
            restart = true;
        }
        if (m_resetOnLPF && type == kEffectTypeSweepLPF) {
            m_resetOnLPF = false;
            restart = true;
        }
        if (restart)
            m_warmupBlocks = 0;
        // Only a unit that is on crossfades.
        if (m_on) {
            m_switchFadeDone = false;
            m_switchRamp.Start(kRampFrames);
        }
        // Selecting 2, 5, then 7 empties slot 2, as 5 is now the previous entry. Going from 5 back
        // to 2 keeps both, because 2 is the entry selected.
        if (oldPrevious >= 0 && oldPrevious < kMaxEffects && oldPrevious != m_previousIndex && oldPrevious != index)
            dropped = std::move(m_effects[static_cast<size_t>(oldPrevious)]);
    });
    (void)dropped; // deleted here, after the audio thread let go of it
    if (m_hardwareMode == 2)
        PostInternalMessage(kUpdateMonitorMix, nullptr, this);
}

void CFXProcessor::SelectEffect(int32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    const int32_t count = EffectCount();
    if (index < 0 || index >= count)
        return;
    // Switches first, since the tempo, defaults, parameters and time below all go to the current
    // effect.
    SwitchTo(index);
    m_preselectedIndex = index;
    // The second parameter may change below, so the upfader has to meet its value again before
    // taking over; -1 lies outside the parameter range of 0 to 1.
    m_upfaderPickedUp = false;
    m_lastUpfader = -1.0f;
    HandTempo();
    // Wraps at the end of the list: after entry 11 of 12 comes 0.
    m_nextIndex = count > 0 ? (m_currentIndex + 1) % count : 0;
    // Mode 3 carries the parameter values over from one entry to the next.
    if (m_hardwareMode != 3 && Effect(index))
        LoadParameterDefaults(index);
    if (m_map)
        m_map->ApplyParameter(0, *this, m_currentIndex);
    ApplyActiveTime();
    PostInternalMessage(kEffectLoaded, reinterpret_cast<void*>(static_cast<intptr_t>(1)), this);
}

bool CFXProcessor::SelectEffectByName(const std::u16string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // The first match wins when names repeat. SelectEffect locks again, which the recursive mutex
    // allows.
    for (int32_t i = 0; i < EffectCount(); ++i) {
        if (m_effectNames[static_cast<size_t>(i)] == name) {
            SelectEffect(i);
            return true;
        }
    }
    return false;
}

// Only stores values in the unit's fields; SelectEffect has the map apply them afterwards.
void CFXProcessor::LoadParameterDefaults(int32_t index)
{
    if (!m_map)
        return;
    switch (m_hardwareMode) {
    case 1:
    case 5:
        // A saved user preset takes precedence over the map's defaults.
        if (index >= 0 && index < EffectPresetArrays::kEntries && GetEffectPresetArrays().flag[index]) {
            param2 = GetEffectPresetArrays().param2[index];
            param3 = GetEffectPresetArrays().param3[index];
            break;
        }
        param2 = m_map->DefaultP2(index, m_position);
        param3 = m_map->DefaultP3(index, m_position);
        break;
    case 7:
        // Entries from 6 on start at 0. Once the map change is marked done, the main value is left
        // as it stands.
        if (!m_mapChangeDone)
            mainValue = index < 6 ? m_map->DefaultMain(m_map->EntryType(index)) : 0.0f;
        break;
    case 6:
        param1 = m_map->DefaultP1(index, m_position);
        // A unit that is on keeps its second parameter through a selection.
        if (!m_on)
            param2 = m_map->DefaultP2(index, m_position);
        param3 = m_map->DefaultP3(index, m_position);
        break;
    default:
        param2 = m_map->DefaultP2(index, m_position);
        param3 = m_map->DefaultP3(index, m_position);
        break;
    }
}

void CFXProcessor::SetParameter(int which, float value)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    CEffect* cur = CurrentEffect();
    // Cuts the value down to steps of 0.2: 0.5 gives trunc(2.5) / 5 = 0.4, and 1.0 stays 1.0.
    if (which == 2 && m_hardwareMode == 3 && cur && cur->GetEffectType() == kEffectTypeTremolo)
        value = std::trunc(value * 5.0f) / 5.0f;
    switch (which) {
    case 1: param1 = value; break;
    case 2: param2 = value; break;
    case 3: param3 = value; break;
    default: return;
    }
    // A value outside 0 to 1 is stored and the map still told, but it isn't handed to the effect.
    if (cur && value >= 0.0f && value <= 1.0f) {
        if (which == 1)
            cur->SetParam1(value);
        else if (which == 2)
            cur->SetParam2(value);
        else
            cur->SetParam3(value);
    }
    // The map gets only the parameter's number, so the field has to be stored before this call.
    // Number 0 stands for the main control.
    if (m_map)
        m_map->ApplyParameter(which, *this, m_currentIndex);
}

void CFXProcessor::SetMainValue(float value)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    mainValue = value;
    if (m_map)
        m_map->ApplyParameter(0, *this, m_currentIndex);
}

float CFXProcessor::StepOnGrid(float value, int steps, int delta)
{
    // Fewer than two steps make no grid, and one step would divide by zero below.
    if (steps < 2)
        return std::clamp(value, 0.0f, 1.0f);
    const float v = std::clamp(value, 0.0f, 1.0f);
    const int k = std::clamp(static_cast<int>((steps - 1) * v) + delta, 0, steps - 1);
    // With 5 steps, 0.5 and delta 1 give k = 2 + 1 = 3 and 0.7501. The small offset makes the next
    // call truncate 4 * 0.7501 to 3 again instead of slipping to 2 through rounding.
    return std::clamp(static_cast<float>(k) / static_cast<float>(steps - 1) + 0.0001f, 0.0f, 1.0f);
}

void CFXProcessor::ApplyTime(int32_t numerator, int32_t denominator)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (!m_freeMode)
        m_noteDuration = {numerator, denominator};
    CEffect* cur = CurrentEffect();
    // The cast of a null effect is null as well, so cur is valid past this point.
    if (!dynamic_cast<UsesNoteDuration*>(cur))
        return;
    const int32_t type = cur->GetEffectType();
    int32_t index = m_beatsIndex;
    // Rotates the index by two places within 12: 5 becomes 7, 9 becomes 11 and 10 becomes 0.
    // m_beatsIndex itself keeps the chosen position.
    if ((m_hardwareMode == 1 || m_hardwareMode == 5) && (type == kEffectTypeDelay || type == kEffectTypeEcho))
        index = index >= 10 ? index - 10 : index + 2;
    // For these effects the beats index decides the note, replacing the one stored above; the
    // arguments reach the map only in free mode.
    if (m_map)
        m_noteDuration = m_map->GetNoteForBeatIndex(type, index);
    if (m_map && m_map->AppliesTime()) {
        if (m_freeMode)
            m_map->ApplyTime(*this, numerator, denominator);
        else
            m_map->ApplyTime(*this, m_noteDuration.first, m_noteDuration.second);
    }
}

void CFXProcessor::ApplyActiveTime()
{
    if (m_freeMode)
        ApplyTime(m_freeTime.first, m_freeTime.second);
    else
        ApplyTime(m_noteDuration.first, m_noteDuration.second);
}

void CFXProcessor::SetBeatsIndex(int32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    CEffect* cur = CurrentEffect();
    if (!m_map || m_map->BeatCount() <= 0 || !cur)
        return;
    m_beatsIndex = std::clamp(index, 0, m_map->BeatCount() - 1);
    const NoteFraction note = m_map->GetNoteForBeatIndex(cur->GetEffectType(), m_beatsIndex);
    ApplyTime(note.first, note.second);
}

void CFXProcessor::SetFreeMode(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // Converted only on entering, so a repeated call keeps the free time already set.
    if (on && !m_freeMode) {
        const double bpm = tempo > 0.0f ? tempo : 120.0;
        const double seconds =
            static_cast<double>(m_noteDuration.first) / std::max(m_noteDuration.second, 1) * 60.0 / bpm;
        // The tempo cancels out, leaving the note in units of 1/60000: 1/2 at 120 BPM is 0.25 s,
        // which gives 30000 / 60000.
        m_freeTime = {static_cast<int32_t>(bpm * seconds * 1000.0), 60000};
    }
    m_freeMode = on;
    ApplyActiveTime();
}

// Only the current effect is told; the others get the tempo when they are selected.
void CFXProcessor::HandTempo()
{
    if (CEffect* cur = CurrentEffect())
        cur->SetTempo(tempo);
}

void CFXProcessor::OnTempoChanged()
{
    PostInternalMessage(kEffectBPMChanged, nullptr, this);
    HandTempo();
    if (m_map)
        m_map->FollowTempo(*this, m_currentIndex);
}

void CFXProcessor::OnAssignmentChanged(int32_t code)
{
    CInsert::OnAssignmentChanged(code);
    RefreshMonitoringState();
    if (CEffect* cur = CurrentEffect())
        cur->ResetIfNeeded();
}
