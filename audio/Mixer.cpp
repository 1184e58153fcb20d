#include "audio/Mixer.h"

#include "audio/UserIOBinding.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"


#include <algorithm>
#include <cmath>
#include <cstdio>

CMixer::CMixer(int inputCount, int capacityFrames)
    : m_inputs(static_cast<size_t>(std::max(inputCount, 0))),
      m_scratch(2 * static_cast<size_t>(std::max(capacityFrames, 1)), 0.0f),
      m_capacityFrames(std::max(capacityFrames, 1))
{
    // The cue mix and split cue are only read: a flush leaves a value no one
    // receives uncomputed.
    CUserOutputController::pureOutputs = true;
}

CMixer::~CMixer()
{
    for (int32_t id : m_boundIds)
        UnregisterUserIOReceiver(id, this, -1, kDefaultDecks);
    for (int32_t id : m_outputIds)
        UnregisterUserOutputController(id, this, -1, kDefaultDecks);
    for (Input& input : m_inputs)
        if (input.owned)
            delete input.component;
}

namespace {
void Bind(CMixer& mixer, int32_t id, bool output, bool applyLast, std::vector<int32_t>& bound, std::vector<int32_t>& outputs)
{
    RegisterUserIOReceiver(id, &mixer, -1, kDefaultDecks);
    bound.push_back(id);
    if (applyLast)
        audio::ApplyLastUserIOValue(mixer, id, 0, kDefaultDecks);
    if (output) {
        RegisterUserOutputController(id, &mixer, -1, kDefaultDecks);
        outputs.push_back(id);
    }
}
} // namespace

void CMixer::BindCueMix() { Bind(*this, kCueMixCrossfader, true, true, m_boundIds, m_outputIds); }
void CMixer::BindCueMixRelative() { Bind(*this, kCueMixCrossfaderRelative, true, true, m_boundIds, m_outputIds); }
void CMixer::BindSplitCue()
{
    if (!m_splitCueNotify)
        m_splitCueNotify = [this] { SendInternalMessage(kUpdateMonitorMix, nullptr, this); };
    Bind(*this, kSplitCue, true, false, m_boundIds, m_outputIds);
}
void CMixer::BindMonitorMasterOverride() { Bind(*this, kMonitorMasterOverride, false, false, m_boundIds, m_outputIds); }

bool CMixer::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    switch (id) {
    case kCueMixCrossfader:
        if (message.kind == kUserIOFloatKind || !m_hardwareId || m_hardwareId() != 6)
            OnCueMixMessage(message.GetFloat());
        else
            OnCueMixRelative(audio::SignedRelativeValue(message));
        break;
    case kCueMixCrossfaderRelative:
        OnCueMixRelative(audio::SignedRelativeValue(message));
        break;
    case kSplitCue:
        OnSplitCueMessage(message.GetBool());
        break;
    case kMonitorMasterOverride:
        OnMonitorMasterOverride(message.GetBool(), message.property);
        break;
    default:
        break;
    }
    return false;
}

UserIO_MessageData* CMixer::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property)
{
    switch (id) {
    case kCueMixCrossfader:
    case kCueMixCrossfaderRelative:
        return audio::MakeFloatOutput(spare, id, deckSet, deck, CueMixOutputValue(), property);
    case kSplitCue:
        return audio::MakeIntOutput(spare, id, deckSet, deck, SplitCueOutputValue(), property);
    default:
        return nullptr;
    }
}

std::u16string CMixer::GetSettingName(int32_t id, int32_t, int32_t, int32_t& persist)
{
    if (id != kCueMixCrossfader)
        return {};
    if (!m_settingName.empty()) {
        persist = 1;
        return m_settingName;
    }
    return GetName();
}

void CMixer::SetInput(int index, std::unique_ptr<CAudioProcessingComponent> input)
{
    if (index < 0 || index >= InputCount())
        return;
    if (m_inputs[index].owned)
        delete m_inputs[index].component;
    m_inputs[index] = Input{input.release(), true};
}

void CMixer::SetInputShared(int index, CAudioProcessingComponent* input)
{
    if (index < 0 || index >= InputCount())
        return;
    if (m_inputs[index].owned)
        delete m_inputs[index].component;
    m_inputs[index] = Input{input, false};
}

void CMixer::UpdateCueMix()
{
    if (InputCount() != 2)
        return;
    const float x = CueMixPosition();
    const float s = m_slope;
    const float t1 = s > x ? (x - 0.01f) / s : 1.0f;
    const float t0 = s > 1.0f - x ? (0.99f - x) / s : 1.0f;
    m_target[1].store(std::max(t1, 0.0f), std::memory_order_relaxed);
    m_target[0].store(std::max(t0, 0.0f), std::memory_order_relaxed);
    m_changes[0].fetch_add(1, std::memory_order_relaxed);
    m_changes[1].fetch_add(1, std::memory_order_relaxed);
}

void CMixer::OnCueMixMessage(float position)
{
    m_position.store(position, std::memory_order_relaxed);
    UpdateCueMix();
}

void CMixer::OnCueMixRelative(int steps)
{
    const float position = std::clamp(CueMixPosition() + steps * 0.05f, 0.0f, 1.0f);
    m_position.store(position, std::memory_order_relaxed);
    if (m_statusText) {
        char text[32];
        std::snprintf(text, sizeof text, "Cue Mix: %.0f%%", position * 100.0f);
        std::u16string wide;
        for (const char* p = text; *p; ++p)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
        m_statusText(wide, 3000);
    }
    UpdateCueMix();
}

void CMixer::OnSplitCueMessage(bool value)
{
    if (!value)
        return;
    m_splitCue.store(!IsSplitCue(), std::memory_order_relaxed);
    if (m_splitCueNotify)
        m_splitCueNotify();
}

void CMixer::OnMonitorMasterOverride(bool solo, int property)
{
    m_soloIndex.store(property, std::memory_order_relaxed);
    m_solo.store(solo, std::memory_order_relaxed);
}

void CMixer::UpdateRamps()
{
    const double targets[2] = {m_target[0].load(std::memory_order_relaxed), m_target[1].load(std::memory_order_relaxed)};
    const int changes[2] = {m_changes[0].exchange(0, std::memory_order_relaxed), m_changes[1].exchange(0, std::memory_order_relaxed)};
    if (targets[0] != m_rampTarget[0] || targets[1] != m_rampTarget[1]) {
        for (int i = 0; i < 2; ++i) {
            m_step[i] = std::fabs(m_current[i] - targets[i]) / audio::GainRampSteps(changes[i]);
            m_rampTarget[i] = targets[i];
        }
    }
}

double CMixer::AdvanceGain(double& step, int frames, int which)
{
    if (InputCount() != 2)
        return 1.0;
    UpdateRamps();
    const int i = which ? 1 : 0;
    step = m_step[i];
    const double target = m_rampTarget[i];
    const double move = frames * m_step[i];
    if (move >= std::fabs(target - m_current[i]))
        m_current[i] = target;
    else
        m_current[i] += m_current[i] < target ? move : -move;
    m_currentView[i].store(m_current[i], std::memory_order_relaxed);
    return target;
}

float* CMixer::Process(float* buffer, int frames)
{
    const bool two = InputCount() == 2;
    if (two)
        UpdateRamps();
    if (frames <= 0)
        return buffer;
    std::fill(buffer, buffer + 2 * frames, 0.0f);
    // The inputs are sized for one callback; longer requests get silence
    // after the capacity rather than a write past the scratch.
    const int n = std::min(frames, m_capacityFrames);
    const bool solo = m_solo.load(std::memory_order_relaxed);
    const int soloIndex = m_soloIndex.load(std::memory_order_relaxed);
    const bool split = two && IsSplitCue();
    for (int i = 0; i < InputCount(); ++i) {
        std::fill(m_scratch.begin(), m_scratch.begin() + 2 * n, 0.0f);
        const float* src = m_inputs[i].component ? m_inputs[i].component->Run(m_scratch.data(), n) : nullptr;
        if (solo) {
            if (i == soloIndex && src)
                for (int k = 0; k < 2 * n; ++k)
                    buffer[k] += src[k];
        } else if (split) {
            double& gain = m_current[i];
            for (int f = 0; f < n; ++f) {
                gain = audio::StepGainTowards(gain, m_rampTarget[i], m_step[i]);
                if (src) {
                    const float mono = 0.5f * (src[2 * f] + src[2 * f + 1]);
                    buffer[2 * f + (i == 1 ? 0 : 1)] = mono;
                }
            }
        } else if (two) {
            double& gain = m_current[i];
            for (int f = 0; f < n; ++f) {
                gain = audio::StepGainTowards(gain, m_rampTarget[i], m_step[i]);
                if (src) {
                    const float g = static_cast<float>(gain);
                    buffer[2 * f] += src[2 * f] * g;
                    buffer[2 * f + 1] += src[2 * f + 1] * g;
                }
            }
        } else if (src) {
            for (int k = 0; k < 2 * n; ++k)
                buffer[k] += src[k];
        }
    }
    if (two) {
        m_currentView[0].store(m_current[0], std::memory_order_relaxed);
        m_currentView[1].store(m_current[1], std::memory_order_relaxed);
    }
    return buffer;
}
