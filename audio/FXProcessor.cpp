#include "audio/FXProcessor.h"

#include "audio/AudioBuffer.h"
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

void Zero(float* buffer, int frames) { std::fill(buffer, buffer + 2 * frames, 0.0f); }
void Copy(const float* from, float* to, int frames)
{
    std::memcpy(to, from, sizeof(float) * 2 * static_cast<size_t>(frames));
}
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
    SetOffFlag(true);
    OnTempoSourceChanged();
    RegisterMessageReceiver(kZarnoFXConnected, this);
}

CFXProcessor::~CFXProcessor()
{
    UnregisterMessageReceiver(kZarnoFXConnected, this);
    RegisterControls(false);
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_map)
        WriteSettings();
    WithAudioHeld([this] { m_active = false; });
}

bool CFXProcessor::OnMessage(int32_t id, void* data, void* sender)
{
    (void)data;
    (void)sender;
    if (id != kZarnoFXConnected)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_active && m_hardwareMode == 7)
        return true;
    m_mapChangeDone = false;
    RegisterControls(false);
    InstallMap(std::make_unique<CZarnoEffectMap>());
    ReadSettings();
    RegisterControls(true);
    m_mapChangeDone = true;
    return true;
}

namespace {

// The controls a unit answers on its deck, in registration order.
std::vector<int32_t> ControlIds()
{
    std::vector<int32_t> ids = {kEffectSelectMode, kEffectPreSelect, kEffectSelectActivate, kEffectTime,
                                kEffectFreeMode, kEffectCue, kEffectOn, kEffectOnExplicit, kEffectPrev, kEffectNext,
                                kEffectMenuSelect, kEffectMenuSelectRelative, kEffectMain, kEffectMainAbs,
                                kEffectMainRel, kEffectDepth, kEffectDepthRelative, kEffectMod, kEffectModRelative,
                                kEffectWet, kEffectX, kEffectXRelative, kEffectScroll};
    for (int32_t id = kEffectNoteDuration1_8; id <= kEffectNoteDuration32_1; ++id)
        ids.push_back(id);
    for (int32_t id = kEffectBeatsMultIncrease; id <= kEffectBeatsMultRel; ++id)
        ids.push_back(id);
    return ids;
}

bool AnyProperty(int32_t id) { return id >= kEffectBeatsMultIncrease && id <= kEffectBeatsMultRel; }

} // namespace

void CFXProcessor::RegisterControls(bool on)
{
    if (on == m_controlsRegistered)
        return;
    for (int32_t id : ControlIds()) {
        if (on) {
            RegisterUserIOReceiver(id, this, UnitDeck(), kDefaultDecks);
            ReplayStoredMessage(id, UnitDeck(), kDefaultDecks, m_position);
        } else {
            UnregisterUserIOReceiver(id, this, UnitDeck(), kDefaultDecks);
        }
    }
    m_controlsRegistered = on;
}

bool CFXProcessor::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    static const std::vector<int32_t> ids = ControlIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return CInsert::OnUserIOMessage(id, message);
    if (!AnyProperty(id) && message.property != m_position)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    return HandleControl(id, message);
}

void CFXProcessor::StepParameter(int which, int delta)
{
    float& value = which == 1 ? param1 : (which == 2 ? param2 : param3);
    int steps = 41;
    const CEffect* cur = CurrentEffect();
    const int32_t type = cur ? cur->GetEffectType() : kEffectTypeNone;
    if (which == 1 && m_hardwareMode == 6 && type != kEffectTypeHPF && type != kEffectTypeLPF)
        steps = 12;
    if (which == 2 && (m_hardwareMode == 1 || m_hardwareMode == 5) && type == kEffectTypeTremolo)
        steps = 5;
    if (which == 3 && (m_hardwareMode == 1 || m_hardwareMode == 5) && type == kEffectTypeRepeater)
        steps = 6;
    if (which == 3 && (m_hardwareMode == 1 || m_hardwareMode == 5) && type == kEffectTypeReverser)
        steps = 7;
    SetParameter(which, StepOnGrid(value, steps, delta));
}

bool CFXProcessor::HandleControl(int32_t id, const UserIO_MessageData& message)
{
    const int32_t count = EffectCount();
    const bool press = message.GetBool();
    switch (id) {
    case kEffectOn:
        if (press) {
            SetMute(m_on); // toggles
            PostInternalMessage(kEffectOnChanged, reinterpret_cast<void*>(static_cast<intptr_t>(m_on)), this);
        }
        return true;
    case kEffectOnExplicit:
        SetMute(!press);
        PostInternalMessage(kEffectOnChanged, reinterpret_cast<void*>(static_cast<intptr_t>(m_on)), this);
        return true;
    case kEffectCue:
        if (press) {
            m_cueSend.SetMute(!m_cueSend.IsMuted());
            PostInternalMessage(kUpdateMonitorMix, nullptr, this);
        }
        return true;
    case kEffectPrev:
        if (press)
            SelectEffect(std::max(m_preselectedIndex - 1, 0));
        return true;
    case kEffectNext:
        if (press && count > 0) {
            int32_t i = m_preselectedIndex + 1;
            if (i > count - 1)
                i = message.isAbsolute ? 0 : count - 1;
            SelectEffect(i);
        }
        return true;
    case kEffectScroll:
        if (press && count > 0)
            SelectEffect((m_preselectedIndex + 1) % count);
        return true;
    case kEffectMenuSelect:
        // The menu carries entry + 1; SelectEffect ignores what is outside the list.
        SelectEffect(static_cast<int32_t>(reinterpret_cast<intptr_t>(message.GetPointer())) - 1);
        return true;
    case kEffectMenuSelectRelative:
        if (count > 0) {
            const int32_t i = std::clamp(m_preselectedIndex + GetSignedRelativeValue(message), 0, count - 1);
            if (i != m_preselectedIndex)
                SelectEffect(i);
        }
        return true;
    case kEffectMain:
    case kEffectMainAbs:
        SetMainValue(message.GetFloat());
        return true;
    case kEffectMainRel:
        // Integer messages step by value / range (a range of 0 counts as 1);
        // other kinds carry the value itself.
        if (message.GetRange() >= 0)
            SetMainValue(std::clamp(mainValue + static_cast<float>(GetSignedRelativeValue(message)) /
                                                    static_cast<float>(std::max(message.GetRange(), 1)),
                                    0.0f, 1.0f));
        else
            SetMainValue(std::clamp(message.GetFloat(), 0.0f, 1.0f));
        return true;
    case kEffectDepth: SetParameter(1, message.GetFloat()); return true;
    case kEffectMod: SetParameter(2, message.GetFloat()); return true;
    case kEffectX: SetParameter(3, message.GetFloat()); return true;
    case kEffectWet: SetSideInputGain(1.0f - message.GetFloat()); return true;
    case kEffectDepthRelative: StepParameter(1, GetSignedRelativeValue(message)); return true;
    case kEffectModRelative: StepParameter(2, GetSignedRelativeValue(message)); return true;
    case kEffectXRelative: StepParameter(3, GetSignedRelativeValue(message)); return true;
    case kEffectFreeMode:
        if (press)
            SetFreeMode(!m_freeMode);
        return true;
    case kEffectTime: {
        if (!m_map)
            return true;
        const int32_t d = GetSignedRelativeValue(message);
        const double bpm = tempo > 0.0f ? tempo : 120.0;
        if (m_freeMode) {
            double ms = m_freeTime.first / bpm;
            ms = std::clamp(ms + d * std::max(ms * 0.01, 1.0), 10.0, 5000.0);
            m_freeTime.first = static_cast<int32_t>(bpm * ms);
            ApplyTime(m_freeTime.first, m_freeTime.second);
        } else if (CEffect* cur = CurrentEffect()) {
            m_beatsIndex = std::clamp(m_beatsIndex + d, 0, 11);
            const NoteFraction note = m_map->GetNoteForBeatIndex(cur->GetEffectType(), m_beatsIndex);
            ApplyTime(note.first, note.second);
            m_freeTime = m_noteDuration;
        }
        return true;
    }
    case kEffectBeatsMultIncrease: SetBeatsIndex(m_beatsIndex + 1); return true;
    case kEffectBeatsMultDecrease: SetBeatsIndex(m_beatsIndex - 1); return true;
    case kEffectBeatsMult: SetBeatsIndex(message.GetInt()); return true;
    case kEffectBeatsMultAbs:
        if (m_map)
            SetBeatsIndex(static_cast<int32_t>(message.GetFloat() * static_cast<float>(m_map->BeatCount() - 1)));
        return true;
    case kEffectBeatsMultRel: SetBeatsIndex(m_beatsIndex + GetSignedRelativeValue(message)); return true;
    default: break;
    }
    if (id >= kEffectNoteDuration1_8 && id <= kEffectNoteDuration32_1) {
        if (press && m_map && CurrentEffect()) {
            m_beatsIndex = id - kEffectNoteDuration1_8;
            const NoteFraction note = m_map->GetNoteForBeatIndex(CurrentEffect()->GetEffectType(), m_beatsIndex);
            ApplyTime(note.first, note.second);
        }
        return true;
    }
    // Select mode, preselect and activate browse the list without loading.
    if (id == kEffectSelectMode && press) {
        m_selectMode = !m_selectMode;
        if (!m_selectMode)
            m_preselectedIndex = m_currentIndex;
    } else if (id == kEffectSelectActivate && press && m_selectMode && count > 0) {
        int32_t i = m_preselectedIndex;
        if (i == m_currentIndex && m_hardwareMode != 3)
            ++i;
        SelectEffect(i % count);
        m_selectMode = false;
    } else if (id == kEffectPreSelect && m_selectMode && count > 0) {
        m_preselectedIndex = ((m_preselectedIndex + GetSignedRelativeValue(message)) % count + count) % count;
    }
    return true;
}

std::u16string CFXProcessor::SelectedEffectSettingName() const
{
    return u"DJFX_Selected_Effect_" + Utf8ToWide(std::to_string(UnitDeck() + 1) + "_" + std::to_string(m_position + 1));
}

std::u16string CFXProcessor::BeatsSettingName() const
{
    return u"DJFX_Beats_" + Utf8ToWide(std::to_string(UnitDeck() + 1));
}

void CFXProcessor::ReadSettings()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    std::u16string name;
    // A stored name no entry carries leaves the selection as it is.
    if (ReadSettingString(SelectedEffectSettingName(), name)) {
        SelectEffectByName(name);
    } else {
        const int32_t preferred = UnitDeck() * 3 + m_position;
        SelectEffect(preferred >= 0 && preferred < EffectCount() ? preferred : 0);
    }
    uint32_t beats = 6;
    ReadSettingDword(BeatsSettingName(), beats);
    m_beatsIndex = static_cast<int32_t>(beats);
    SetBeatsIndex(m_beatsIndex);
}

void CFXProcessor::WriteSettings() const
{
    WriteSettingString(SelectedEffectSettingName(), EffectName(m_currentIndex));
    WriteSettingDword(BeatsSettingName(), static_cast<uint32_t>(m_beatsIndex));
}

template <class Change>
void CFXProcessor::WithAudioHeld(Change&& change)
{
    m_switchPending.store(true);
    while (m_inProcess.load())
        std::this_thread::yield();
    change();
    m_switchPending.store(false);
}

void CFXProcessor::SetName(const std::u16string& name)
{
    CInsert::SetName(name);
    m_cueSend.SetName(name + u" Cue Send");
}

CEffect* CFXProcessor::Effect(int32_t index) const
{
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
    m_inProcess.store(true);
    if (m_switchPending.load() || !m_active || !buffer || frames <= 0) {
        m_inProcess.store(false);
        return buffer;
    }
    // The first 50 blocks after a (re)start are the warm-up.
    m_warm = m_warmupBlocks >= kWarmupBlocks;
    if (!m_warm)
        ++m_warmupBlocks;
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

void CFXProcessor::ProcessPiece(float* buffer, int frames)
{
    CEffect* cur = Effect(m_currentIndex);
    CEffect* prev = Effect(m_previousIndex);
    if (CAudioProcessingComponent::IsMuted()) {
        Copy(buffer, m_scratch.data(), frames);
        OffPath(buffer, frames, cur, prev);
    } else {
        OnPath(buffer, frames, cur, prev);
    }
}

void CFXProcessor::OffPath(float* buffer, int frames, CEffect* cur, CEffect* prev)
{
    float* scratch = m_scratch.data();
    const bool warm = m_warm;
    if (m_tailEffect) {
        if (m_tailState == 0 && !m_tailInputRamp.IsFinished()) {
            m_tailInputRamp.Mix(scratch, m_silence.data(), scratch, frames);
            if (m_tailInputRamp.IsFinished())
                m_tailState = 2;
        }
        if (m_tailState == 2)
            Zero(scratch, frames);
        float* out = cur ? cur->Process(scratch, frames) : scratch;
        if (!m_switchFadeDone && prev) {
            float* silent = m_dry.data();
            Zero(silent, frames);
            float* prevOut = prev->Process(silent, frames);
            m_switchRamp.Mix(prevOut, out, out, frames);
            if (m_switchRamp.IsFinished())
                m_switchFadeDone = true;
        }
        if (warm) {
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
    if (m_onOffState == 1) {
        if (cur)
            cur->Process(scratch, frames);
        m_onOffRamp.Mix(buffer, scratch, buffer, frames);
        if (m_onOffRamp.IsFinished()) {
            m_onOffState = 2;
            SetOffFlag(false);
            m_rampRunning.store(false);
        }
    } else if (m_onOffState == 2 && cur) {
        cur->Process(scratch, frames);
    }
    m_cueSend.Process(scratch, frames);
}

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
    if (tailFadeIn && !m_tailMixRamp.IsFinished())
        m_tailMixRamp.Mix(m_dry.data(), work, work, frames);
    if (warm && !m_switchFadeDone && prev) {
        prev->Process(scratch, frames);
        m_switchRamp.Mix(scratch, buffer, buffer, frames);
        if (m_switchRamp.IsFinished())
            m_switchFadeDone = true;
    }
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

void CFXProcessor::ReapplyOnOff() { SetMute(!m_on); }

void CFXProcessor::RequestOnOff(bool off)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // Compared with the requested state, so turning off during a fade-in
    // is not lost because the mute flag has not changed yet.
    if (m_on == !off)
        return;
    m_on = !off;
    if (IsBypassed()) {
        WithAudioHeld([&] {
            SetOffFlag(off);
            m_onOffState = 2;
            m_tailState = 2;
            m_rampRunning.store(false);
        });
        return;
    }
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
    if (CEffect* cur = CurrentEffect())
        cur->ResetIfNeeded();
    m_cueSend.Clear();
}

int CFXProcessor::GetTailKind() const
{
    const CEffect* cur = CurrentEffect();
    if (!cur)
        return 2;
    const int32_t type = cur->GetEffectType();
    return (type == kEffectTypeDelay || type == kEffectTypeReverb || type == kEffectTypeEcho) ? 2 : 1;
}

void CFXProcessor::InstallMap(std::unique_ptr<CEffectMap> map)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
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
    m_hardwareMode = m_map->HardwareMode();
    m_map->Install(*this);
    m_beatsIndex = 6;
    const int32_t count = EffectCount();
    if (count <= 0)
        return;
    WithAudioHeld([this] {
        m_active = true;
        m_warmupBlocks = 0;
        m_previousIndex = -1;
    });
    const int32_t index = std::clamp(m_currentIndex, 0, count - 1);
    m_currentIndex = -1;
    SelectEffect(index);
}

void CFXProcessor::ReplaceEffect(int32_t index, std::unique_ptr<CEffect> effect)
{
    if (index < 0 || index >= kMaxEffects)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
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

void CFXProcessor::SwitchTo(int32_t index)
{
    if (CEffect* effect = Effect(index))
        effect->ResetIfNeeded();
    // An entry emptied two selections back (or never built) comes back
    // through the map, so a selection never lands on a silent slot.
    if (m_map && (m_map->CreatesOnSelection() || !Effect(index)))
        m_map->CreateEffect(*this, index);
    std::unique_ptr<CEffect> dropped;
    WithAudioHeld([&] {
        const int32_t oldPrevious = m_previousIndex;
        m_previousIndex = m_currentIndex;
        m_currentIndex = index;
        CEffect* cur = Effect(index);
        if (cur)
            cur->ResetIfNeeded();
        m_tailEffect = cur && IsTailType(cur->GetEffectType());
        if (m_on) {
            m_switchFadeDone = false;
            m_switchRamp.Start(kRampFrames);
        }
        if (oldPrevious >= 0 && oldPrevious < kMaxEffects && oldPrevious != m_previousIndex && oldPrevious != index)
            dropped = std::move(m_effects[static_cast<size_t>(oldPrevious)]);
    });
    (void)dropped; // deleted here, after the audio thread let go of it
}

void CFXProcessor::SelectEffect(int32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    const int32_t count = EffectCount();
    if (index < 0 || index >= count)
        return;
    SwitchTo(index);
    m_preselectedIndex = index;
    HandTempo();
    m_nextIndex = count > 0 ? (m_currentIndex + 1) % count : 0;
    if (m_hardwareMode != 3 && Effect(index))
        LoadParameterDefaults(index);
    if (m_map)
        m_map->ApplyParameter(0, *this, m_currentIndex);
    if (m_freeMode)
        ApplyTime(m_freeTime.first, m_freeTime.second);
    else
        ApplyTime(m_noteDuration.first, m_noteDuration.second);
    PostInternalMessage(kEffectLoaded, reinterpret_cast<void*>(static_cast<intptr_t>(1)), this);
}

bool CFXProcessor::SelectEffectByName(const std::u16string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    for (int32_t i = 0; i < EffectCount(); ++i) {
        if (m_effectNames[static_cast<size_t>(i)] == name) {
            SelectEffect(i);
            return true;
        }
    }
    return false;
}

void CFXProcessor::LoadParameterDefaults(int32_t index)
{
    if (!m_map)
        return;
    switch (m_hardwareMode) {
    case 7:
        if (!m_mapChangeDone)
            mainValue = index < 6 ? m_map->DefaultMain(m_map->EntryType(index)) : 0.0f;
        break;
    case 6:
        param1 = m_map->DefaultP1(index, m_position);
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
    if (which == 2 && m_hardwareMode == 3 && cur && cur->GetEffectType() == kEffectTypeTremolo)
        value = std::trunc(value * 5.0f) / 5.0f;
    switch (which) {
    case 1: param1 = value; break;
    case 2: param2 = value; break;
    case 3: param3 = value; break;
    default: return;
    }
    if (cur && value >= 0.0f && value <= 1.0f) {
        if (which == 1)
            cur->SetParam1(value);
        else if (which == 2)
            cur->SetParam2(value);
        else
            cur->SetParam3(value);
    }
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
    if (steps < 2)
        return std::clamp(value, 0.0f, 1.0f);
    const float v = std::clamp(value, 0.0f, 1.0f);
    const int k = std::clamp(static_cast<int>((steps - 1) * v) + delta, 0, steps - 1);
    return std::clamp(static_cast<float>(k) / static_cast<float>(steps - 1) + 0.0001f, 0.0f, 1.0f);
}

void CFXProcessor::ApplyTime(int32_t numerator, int32_t denominator)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (!m_freeMode)
        m_noteDuration = {numerator, denominator};
    CEffect* cur = CurrentEffect();
    if (!dynamic_cast<UsesNoteDuration*>(cur))
        return;
    const int32_t type = cur->GetEffectType();
    int32_t index = m_beatsIndex;
    if ((m_hardwareMode == 1 || m_hardwareMode == 5) && (type == kEffectTypeDelay || type == kEffectTypeEcho))
        index = index >= 10 ? index - 10 : index + 2;
    if (m_map)
        m_noteDuration = m_map->GetNoteForBeatIndex(type, index);
    if (m_map && m_map->AppliesTime()) {
        if (m_freeMode)
            m_map->ApplyTime(*this, numerator, denominator);
        else
            m_map->ApplyTime(*this, m_noteDuration.first, m_noteDuration.second);
    }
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
    if (on && !m_freeMode) {
        const double bpm = tempo > 0.0f ? tempo : 120.0;
        const double seconds =
            static_cast<double>(m_noteDuration.first) / std::max(m_noteDuration.second, 1) * 60.0 / bpm;
        m_freeTime = {static_cast<int32_t>(bpm * seconds * 1000.0), 60000};
    }
    m_freeMode = on;
    if (m_freeMode)
        ApplyTime(m_freeTime.first, m_freeTime.second);
    else
        ApplyTime(m_noteDuration.first, m_noteDuration.second);
}

void CFXProcessor::HandTempo()
{
    if (CEffect* cur = CurrentEffect())
        cur->SetTempo(tempo);
}

void CFXProcessor::OnTempoChanged()
{
    PostInternalMessage(kEffectBPMChanged, nullptr, this);
    HandTempo();
    if (m_map && m_map->AppliesTime())
        m_map->ApplyTime(*this, m_noteDuration.first, m_noteDuration.second);
}

void CFXProcessor::OnAssignmentChanged(int32_t code)
{
    CInsert::OnAssignmentChanged(code);
    if (CEffect* cur = CurrentEffect())
        cur->ResetIfNeeded();
}
