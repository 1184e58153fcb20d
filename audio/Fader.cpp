#include "audio/Fader.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kCurveSpan = 3.23333;
constexpr double kCurveMinimum = 0.1;
} // namespace

CFader::CFader(int deck) : m_deck(deck) {}

void CFader::SetFaderLevel(float x)
{
    m_controlValue.store(x, std::memory_order_relaxed);
    const double curve = GetCurve();
    const int kind = GetKind();
    double target;
    switch (kind) {
    case kLogarithmic:
        target = (std::pow(10.0, static_cast<double>(x)) * 0.11111111 - 0.11111111) / curve;
        break;
    case kSquare:
        target = static_cast<double>(x) * x / curve;
        break;
    case kPower:
        target = std::pow(static_cast<double>(x), curve);
        break;
    default:
        target = x / curve;
        break;
    }
    if (kind == kLogarithmic || kind == kPower)
        target = std::clamp(target, 0.0, 1.0);
    m_targetGain.store(target, std::memory_order_relaxed);
    m_changeCount.fetch_add(1, std::memory_order_relaxed);
}

void CFader::SetScale(double scale)
{
    const float control = static_cast<float>(GetControlValue());
    const float updated = static_cast<float>(control * static_cast<float>(scale) / static_cast<float>(m_scale));
    m_scale = scale;
    SetFaderLevel(updated);
}

void CFader::OnLevelMessage(float value)
{
    m_lastLevelMessage = value;
    m_haveLastLevelMessage = true;
    if (!m_disconnected)
        SetFaderLevel(static_cast<float>(value * m_scale));
}

void CFader::OnCurveMessage(float value)
{
    SetCurve(value * kCurveSpan + kCurveMinimum);
    SetFaderLevel(static_cast<float>(GetControlValue()));
}

void CFader::OnDisconnectMessage(bool disconnected)
{
    m_disconnected = disconnected;
    if (!disconnected && m_haveLastLevelMessage)
        SetFaderLevel(static_cast<float>(m_lastLevelMessage * m_scale));
}

bool CFader::OnFaderChange(const std::u16string& senderName, float value)
{
    if (senderName.empty() || GetName().empty() || senderName != GetName())
        return false;
    SetFaderLevel(value);
    return true;
}

float CFader::LevelOutputValue() const { return static_cast<float>(GetControlValue() / m_scale); }
float CFader::CurveOutputValue() const { return static_cast<float>((GetCurve() - kCurveMinimum) / kCurveSpan); }

void CFader::UpdateRamp(double target)
{
    const int changes = m_changeCount.exchange(0, std::memory_order_relaxed);
    if (target != m_rampTarget) {
        m_rampStep = std::fabs(m_currentGain - target) / audio::GainRampSteps(changes);
        m_rampTarget = target;
    }
}

float* CFader::Process(float* buffer, int frames)
{
    const double target = GetTargetGain();
    UpdateRamp(target);
    double gain = m_currentGain;
    for (int i = 0; i < frames; ++i) {
        if (gain != target)
            gain = audio::StepGainTowards(gain, target, m_rampStep);
        const float g = static_cast<float>(gain);
        buffer[2 * i] *= g;
        buffer[2 * i + 1] *= g;
    }
    m_currentGain = gain;
    m_currentGainView.store(gain, std::memory_order_relaxed);
    return buffer;
}

double CFader::AdvanceGain(double& step, int frames, int which)
{
    (void)which;
    const double target = GetTargetGain();
    UpdateRamp(target);
    step = m_rampStep;
    const double distance = std::fabs(target - m_currentGain);
    const double move = frames * m_rampStep;
    if (move >= distance)
        m_currentGain = target;
    else
        m_currentGain += m_currentGain < target ? move : -move;
    m_currentGainView.store(m_currentGain, std::memory_order_relaxed);
    return target;
}

float* CAutoFader::Process(float* buffer, int frames)
{
    const float level = std::clamp(static_cast<float>(GetStep() + GetControlValue()), 0.0f, 1.0f);
    SetFaderLevel(level);
    return CFader::Process(buffer, frames);
}
