/*
 * Turns a control value into a gain that ramps over stereo blocks. Level, curve, reconnect and
 * named fader messages lead to SetFaderLevel, which stores the control value, computes the target
 * gain and counts the change. On the audio side, Process or AdvanceGain reads the target, lets
 * UpdateRamp take the count and set the step, and moves m_currentGain towards the target. The bind
 * functions register this object with the hub, and an id of -1 marks a slot that is not bound.
 */
#include "audio/Fader.h"

#include "audio/UserIOBinding.h"
#include "core/MessageNames.h"

#include <algorithm>
#include <cmath>

namespace {
// A curve message of 0 gives 0.1 and one of 1 gives 3.33333. The minimum matters because three of
// the tapers divide by the curve.
constexpr double kCurveSpan = 3.23333;
constexpr double kCurveMinimum = 0.1;
} // namespace

namespace {
std::atomic<CFader::SenderNameResolver> g_senderNameResolver{nullptr};
}

void CFader::SetSenderNameResolver(SenderNameResolver resolver) { g_senderNameResolver.store(resolver); }

CFader::CFader(int deck) : m_deck(deck)
{
    deckSet = kDefaultDecks;
    // The level and the curve are only read: a flush leaves a value no one
    // receives uncomputed.
    CUserOutputController::pureOutputs = true;
    RegisterMessageReceiver(kFaderChange, this);
}

CFader::~CFader()
{
    UnregisterMessageReceiver(kFaderChange, this);
    UnbindLevel();
    UnbindCurve();
}

void CFader::UnbindLevel()
{
    // A negative id means nothing is bound, so BindLevel and the destructor can call this without
    // checking.
    if (m_levelId < 0)
        return;
    UnregisterUserIOReceiver(m_levelId, this, m_bindingDeck, kDefaultDecks);
    UnregisterUserOutputController(m_levelId, this, -1, kDefaultDecks);
    // Tests what was registered at bind time, not m_followsDisconnect, which SetFollowsDisconnect
    // may have changed since.
    if (m_listensToDisconnect)
        UnregisterUserIOReceiver(kDisconnectFader, this, m_bindingDeck, kDefaultDecks);
    m_listensToDisconnect = false;
    m_levelId = -1;
}

void CFader::UnbindCurve()
{
    if (m_curveId < 0)
        return;
    UnregisterUserIOReceiver(m_curveId, this, -1, kDefaultDecks);
    UnregisterUserOutputController(m_curveId, this, -1, kDefaultDecks);
    m_curveId = -1;
}

void CFader::BindLevel(int32_t id, int32_t deck)
{
    // Runs before the new id is stored, because unregistering needs the old one.
    UnbindLevel();
    m_bindingDeck = deck;
    deckSet = kDefaultDecks;
    // Must be set before the last value is applied below: OnUserIOMessage takes a level only when
    // its id equals m_levelId.
    m_levelId = id;
    RegisterUserIOReceiver(id, this, deck, kDefaultDecks);
    audio::ApplyLastUserIOValue(*this, id, deck, kDefaultDecks);
    // The setting is read here alone, so changing it on a bound fader takes effect at the next
    // BindLevel.
    if (m_followsDisconnect) {
        RegisterUserIOReceiver(kDisconnectFader, this, deck, kDefaultDecks);
        m_listensToDisconnect = true;
    }
    RegisterUserOutputController(id, this, -1, kDefaultDecks);
}

void CFader::BindCurve(int32_t deck)
{
    UnbindCurve();
    m_bindingDeck = deck;
    deckSet = kDefaultDecks;
    m_curveId = kUpfaderCurve;
    // Listens with deck -1, while the last value is fetched for the deck passed in.
    RegisterUserIOReceiver(kUpfaderCurve, this, -1, kDefaultDecks);
    audio::ApplyLastUserIOValue(*this, kUpfaderCurve, deck, kDefaultDecks);
    RegisterUserOutputController(kUpfaderCurve, this, -1, kDefaultDecks);
}

bool CFader::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // The sign test keeps an incoming id of -1 from matching an unbound slot.
    if (id == m_levelId && m_levelId >= 0) {
        OnLevelMessage(message.GetFloat());
        return true;
    }
    if (id == m_curveId && m_curveId >= 0) {
        OnCurveMessage(message.GetFloat());
        return false;
    }
    if (id == kDisconnectFader) {
        const bool disconnected = message.GetBool();
        // Cleared before the level is applied again, since OnLevelMessage does not move the fader
        // while this is set. If no hub value can be applied, OnDisconnectMessage falls back on the
        // last level kept here.
        m_disconnected = disconnected;
        if (!disconnected) {
            // Jump to where the physical control stands now.
            if (m_levelId < 0 || !audio::ApplyLastUserIOValue(*this, m_levelId, m_bindingDeck, kDefaultDecks))
                OnDisconnectMessage(false);
        }
        return false;
    }
    return false;
}

bool CFader::OnMessage(int32_t id, void* data, void* sender)
{
    if (id != kFaderChange || !data)
        return false;
    // Loaded once, so the null test and the call use the same pointer even if the GUI sets it
    // meanwhile.
    SenderNameResolver resolver = g_senderNameResolver.load();
    const std::u16string* name = resolver ? resolver(sender) : nullptr;
    return name && OnFaderChange(*name, *static_cast<float*>(data));
}

UserIO_MessageData* CFader::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property)
{
    if (id == m_levelId && m_levelId >= 0)
        return audio::MakeFloatOutput(spare, id, deckSet, deck, LevelOutputValue(), property);
    if (id == m_curveId && m_curveId >= 0)
        return audio::MakeFloatOutput(spare, id, deckSet, deck, CurveOutputValue(), property);
    return nullptr;
}

std::u16string CFader::GetSettingName(int32_t id, int32_t, int32_t, int32_t& persist)
{
    // The level alone has a setting name, and persist is left untouched when there is none.
    if (id == m_levelId && !m_settingName.empty()) {
        persist = 1;
        return m_settingName;
    }
    return {};
}

int32_t CFader::GetValueKind(int32_t) { return kUserIOFloatKind; }

float CFader::GetDefaultValue(int32_t) { return m_defaultValue; }

void CFader::SetFaderLevel(float x)
{
    m_controlValue.store(x, std::memory_order_relaxed);
    const double curve = GetCurve();
    const int kind = GetKind();
    double target;
    switch (kind) {
    case kLogarithmic:
        // Runs from 0 at x = 0 to about 1 at x = 1 with curve 1, since (10 - 1) / 9 = 1; x = 0.5
        // gives (3.162 - 1) / 9, about 0.24.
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
    // Linear and square are left unclamped and can exceed 1: x = 1 with curve 0.5 gives 2.
    if (kind == kLogarithmic || kind == kPower)
        target = std::clamp(target, 0.0, 1.0);
    m_targetGain.store(target, std::memory_order_relaxed);
    m_changeCount.fetch_add(1, std::memory_order_relaxed);
}

void CFader::SetScale(double scale)
{
    const float control = static_cast<float>(GetControlValue());
    // Uses the old scale, so m_scale may change only afterwards, and the old scale must not be
    // zero. With control 0.5, going from scale 1 to 2 gives control 1.0, and the position stays
    // 0.5.
    const float updated = static_cast<float>(control * static_cast<float>(scale) / static_cast<float>(m_scale));
    m_scale = scale;
    SetFaderLevel(updated);
}

void CFader::OnLevelMessage(float value)
{
    // Kept without the scale and even while disconnected, so a reconnect applies the scale in
    // force by then.
    m_lastLevelMessage = value;
    m_haveLastLevelMessage = true;
    if (!m_disconnected)
        SetFaderLevel(static_cast<float>(value * m_scale));
}

void CFader::OnCurveMessage(float value)
{
    SetCurve(value * kCurveSpan + kCurveMinimum);
    // The control value already includes the scale, so it is not multiplied again.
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
    // Without the empty tests, an unnamed sender would match every unnamed fader.
    if (senderName.empty() || GetName().empty() || senderName != GetName())
        return false;
    SetFaderLevel(value);
    return true;
}

float CFader::LevelOutputValue() const { return static_cast<float>(GetControlValue() / m_scale); }
// Inverse of OnCurveMessage: curve 1.0 is published as 0.9 / 3.23333, about 0.278.
float CFader::CurveOutputValue() const { return static_cast<float>((GetCurve() - kCurveMinimum) / kCurveSpan); }

void CFader::JumpToFaderLevel(float x)
{
    SetFaderLevel(x);
    m_jumpPending.store(true, std::memory_order_release);
}

void CFader::UpdateRamp(double target)
{
    // Taken and reset on each call, also when a jump follows, so that old changes do not shorten a
    // later ramp.
    const int changes = m_changeCount.exchange(0, std::memory_order_relaxed);
    if (m_jumpPending.exchange(false, std::memory_order_acquire)) {
        m_currentGain = target;
        m_rampTarget = target;
        m_rampStep = 0.0;
        return;
    }
    // The step is worked out only when the target moves, then stays constant, starting from the
    // gain reached so far. One change from 1.0 to 0.2 over 800 steps moves 0.001 per frame; four
    // changes give 200 steps of 0.004.
    if (target != m_rampTarget) {
        m_rampStep = std::fabs(m_currentGain - target) / audio::GainRampSteps(changes);
        m_rampTarget = target;
    }
}

float* CFader::Process(float* buffer, int frames)
{
    // Read once, so the whole block heads for one target even if the control thread changes it
    // meanwhile.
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

// Advances the gain by a whole block without touching samples, and gives the caller the target and
// the unsigned step per frame. It consumes the same ramp state as Process, so a block should go
// through one of them. From 0 to 1 with step 1/800, 256 frames reach 0.32.
double CFader::AdvanceGain(double& step, int frames, int which)
{
    (void)which;
    const double target = GetTargetGain();
    UpdateRamp(target);
    step = m_rampStep;
    const double distance = std::fabs(target - m_currentGain);
    const double move = frames * m_rampStep;
    // Landing exactly on the target avoids overshoot, and also covers a step of zero at the
    // target.
    if (move >= distance)
        m_currentGain = target;
    else
        m_currentGain += m_currentGain < target ? move : -move;
    m_currentGainView.store(m_currentGain, std::memory_order_relaxed);
    return target;
}

float* CAutoFader::Process(float* buffer, int frames)
{
    // The step is added per block, not per frame: 0.01 takes about 100 blocks from 0 to 1, so the
    // fade time depends on the block size. The clamp holds the level at either end.
    const float level = std::clamp(static_cast<float>(GetStep() + GetControlValue()), 0.0f, 1.0f);
    SetFaderLevel(level);
    return CFader::Process(buffer, frames);
}
