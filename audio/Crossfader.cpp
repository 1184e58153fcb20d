/*
 * Turns a crossfader position into two side gains and pushes them to the faders assigned to side 0
 * and side 1. Control messages enter through OnUserIOMessage, a handler stores the new setting,
 * and Update recomputes the gains, swaps them when reversed, passes them to ApplySide and then
 * decides about fader start. The last applied gains and the fader-start flags are kept, so a fader
 * assigned later picks them up at once. BindPosition and BindCurve must run before their ids are
 * recognised, and the destructor undoes the registrations.
 */
#include "audio/Crossfader.h"

#include "audio/Fader.h"
#include "audio/UserIOBinding.h"
#include "core/MessageNames.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace {
// End points of the linear maps from a 0..1 control to slope and power. A control at 0 gives slope
// 1, a fade over the whole travel; at 1 it gives 0.0012, almost a hard cut.
constexpr float kSlopeAtZero = 1.0f;
constexpr float kSlopeAtOne = 0.0012f;
constexpr float kPowerAtZero = 3.3333f;
constexpr float kPowerAtOne = 0.1f;
} // namespace

CCrossfader::CCrossfader()
{
    // Its outputs are only read: a flush leaves a value no one receives
    // uncomputed.
    CUserOutputController::pureOutputs = true;
}

namespace {
// The curve function is received but not published: MakeOutputMessage has no case for it, so it is
// left out of the output ids.
const int32_t kMainExtraIds[] = {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurveFunction, kCrossFaderCurvePower};
const int32_t kMainOutputIds[] = {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurvePower};
} // namespace

CCrossfader::~CCrossfader()
{
    if (m_positionId >= 0) {
        UnregisterUserIOReceiver(m_positionId, this, -1, kDefaultDecks);
        if (m_positionId == kCrossfader) {
            for (int32_t id : kMainExtraIds)
                UnregisterUserIOReceiver(id, this, -1, kDefaultDecks);
            for (int32_t id : kMainOutputIds)
                UnregisterUserOutputController(id, this, -1, kDefaultDecks);
        }
    }
    if (m_curveId >= 0) {
        UnregisterUserIOReceiver(m_curveId, this, -1, kDefaultDecks);
        UnregisterUserOutputController(m_curveId, this, -1, kDefaultDecks);
    }
    SetFaderStart(false, false);
}

void CCrossfader::BindPosition(int32_t id)
{
    if (m_positionId >= 0)
        UnregisterUserIOReceiver(m_positionId, this, -1, kDefaultDecks);
    deckSet = kDefaultDecks;
    // Stored before the last value is applied, because OnUserIOMessage recognises a position
    // message only by comparing its id with m_positionId.
    m_positionId = id;
    RegisterUserIOReceiver(id, this, -1, kDefaultDecks);
    audio::ApplyLastUserIOValue(*this, id, 0, kDefaultDecks);
    if (id == kCrossfader) {
        for (int32_t extra : kMainExtraIds)
            RegisterUserIOReceiver(extra, this, -1, kDefaultDecks);
        for (int32_t output : kMainOutputIds)
            RegisterUserOutputController(output, this, -1, kDefaultDecks);
        audio::ApplyLastUserIOValue(*this, kCrossfaderReverse, 0, kDefaultDecks);
        audio::ApplyLastUserIOValue(*this, kCrossfaderDisable, 0, kDefaultDecks);
    }
}

void CCrossfader::BindCurve()
{
    if (m_curveId >= 0) {
        UnregisterUserIOReceiver(m_curveId, this, -1, kDefaultDecks);
        UnregisterUserOutputController(m_curveId, this, -1, kDefaultDecks);
    }
    m_curveId = kCrossfaderCurve;
    RegisterUserIOReceiver(m_curveId, this, -1, kDefaultDecks);
    audio::ApplyLastUserIOValue(*this, m_curveId, 0, kDefaultDecks);
    RegisterUserOutputController(m_curveId, this, -1, kDefaultDecks);
}

// Reverse, disable, curve power and curve function count only while the position is bound to
// kCrossfader; a crossfader bound to another id returns false for them. A disable message without
// a hardware id source changes nothing but still returns true.
bool CCrossfader::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    const bool main = m_positionId == kCrossfader;
    if (id == m_positionId && m_positionId >= 0) {
        OnPositionMessage(message.GetFloat());
    } else if (id == m_curveId && m_curveId >= 0) {
        OnCurveMessage(message.GetFloat());
    } else if (id == kCrossfaderReverse && main) {
        OnReverseMessage(message.isAbsolute, message.GetBool());
    } else if (id == kCrossfaderDisable && main) {
        if (m_hardwareId)
            OnDisableMessage(message.GetBool(), m_hardwareId());
    } else if (id == kCrossFaderCurvePower && main) {
        OnCurvePowerMessage(message.GetFloat());
    } else if (id == kCrossFaderCurveFunction && main) {
        OnCurveFunctionMessage(message.GetInt());
    } else if (id == kFaderStartEnable) {
        OnFaderStartEnableMessage(message.deck, message.GetBool());
    } else {
        return false;
    }
    return true;
}

UserIO_MessageData* CCrossfader::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property)
{
    switch (id) {
    case kCrossfaderReverse:
        return audio::MakeIntOutput(spare, id, deckSet, deck, ReverseOutputValue(), property);
    case kCrossfaderDisable:
        return audio::MakeIntOutput(spare, id, deckSet, deck, DisableOutputValue(), property);
    case kCrossFaderCurvePower:
        return audio::MakeFloatOutput(spare, id, deckSet, deck, CurvePowerOutputValue(), property);
    default:
        if (id == m_curveId && m_curveId >= 0)
            return audio::MakeFloatOutput(spare, id, deckSet, deck, CurveOutputValue(), property);
        return nullptr;
    }
}

// Sets persist to 1 for reverse and the curve only; for other ids the caller's value stays as it
// was. An empty name is returned for ids that have none.
std::u16string CCrossfader::GetSettingName(int32_t id, int32_t, int32_t, int32_t& persist)
{
    if (id == kCrossfaderReverse) {
        persist = 1;
        return u"Audio_Crossfader_Reversed";
    }
    if (id == kCrossfaderDisable)
        return u"crossfader disable";
    if (m_positionId == kCrossfader) {
        if (id == m_curveId && m_curveId >= 0) {
            persist = 1;
            return u"Audio_Crossfader_Curve";
        }
        if (id == kCrossFaderCurvePower)
            return u"crossfader curve power";
    }
    return {};
}

int32_t CCrossfader::GetValueKind(int32_t id)
{
    return (id == kCrossFaderCurvePower || id == m_curveId) ? kUserIOFloatKind : kUserIOIntKind;
}

// A control at 0.5 maps to slope 0.5006 and power 1.71665, close to the middle of each range.
float CCrossfader::GetDefaultValue(int32_t id) { return (id == kCrossFaderCurvePower || id == m_curveId) ? 0.5f : 0.0f; }

// Puts a fader on one side, any non-zero side meaning 1. It is taken off the other side first and
// added only if absent, so it sits on one side at most and gets its level once per update.
void CCrossfader::AssignFader(CFader* fader, int side)
{
    if (!fader)
        return;
    side = side ? 1 : 0;
    auto& other = m_sides[1 - side];
    other.erase(std::remove(other.begin(), other.end(), fader), other.end());
    auto& mine = m_sides[side];
    if (std::find(mine.begin(), mine.end(), fader) == mine.end())
        mine.push_back(fader);
    // Uses the gain last stored by ApplySide, so the fader does not keep an old level until the
    // next crossfader message.
    fader->SetFaderLevel(m_applied[side]);
    if (m_faderStartEnabled && m_faderStartValue && m_decks) {
        const int deck = fader->GetDeck();
        if (deck >= 0 && deck < m_decks->DeckCount())
            if (CFaderStartDeck* player = m_decks->GetFaderStartDeck(deck))
                player->SetFaderStartFlag(m_faderStartFlag[side]);
    }
}

// The lists hold plain pointers that ApplySide and FaderStartSide dereference, so a fader has to
// be removed here before it is destroyed.
void CCrossfader::RemoveFader(CFader* fader)
{
    for (auto& side : m_sides)
        side.erase(std::remove(side.begin(), side.end(), fader), side.end());
}

int CCrossfader::GetFaderSide(const CFader* fader) const
{
    if (!fader)
        return -1;
    for (int s = 0; s < 2; ++s)
        if (std::find(m_sides[s].begin(), m_sides[s].end(), fader) != m_sides[s].end())
            return s;
    return -1;
}

void CCrossfader::SetFaderStart(bool enabled, bool value)
{
    // Both flags are set before the last values are applied below, since OnFaderStartEnableMessage
    // returns at once while fader start is off.
    m_faderStartEnabled = enabled;
    m_faderStartValue = value;
    if (!enabled) {
        if (m_faderStartRegistered)
            UnregisterUserIOReceiver(kFaderStartEnable, this, -1, kDefaultDecks);
        m_faderStartRegistered = false;
        return;
    }
    if (value) {
        audio::ApplyLastUserIOValue(*this, kFaderStartEnable, 0, kDefaultDecks);
        audio::ApplyLastUserIOValue(*this, kFaderStartEnable, 1, kDefaultDecks);
    }
    RegisterUserIOReceiver(kFaderStartEnable, this, -1, kDefaultDecks);
    m_faderStartRegistered = true;
}

void CCrossfader::OnPositionMessage(float position)
{
    m_previousPosition = m_position;
    m_position = position;
    Update();
}

void CCrossfader::OnCurveMessage(float value)
{
    m_slope = kSlopeAtZero + value * (kSlopeAtOne - kSlopeAtZero);
    Update();
}

void CCrossfader::OnCurvePowerMessage(float value)
{
    m_power = kPowerAtZero + value * (kPowerAtOne - kPowerAtZero);
    Update();
}

void CCrossfader::OnCurveFunctionMessage(int mode)
{
    m_curveMode = mode;
    Update();
}

void CCrossfader::OnReverseMessage(bool absolute, bool value)
{
    m_reversed = absolute ? value : !m_reversed;
    Update();
}

// Leaving the disabled state always selects the slope curve; a power curve chosen earlier is not
// restored.
void CCrossfader::OnDisableMessage(bool disabled, int hardwareId)
{
    if (hardwareId != 7)
        m_curveMode = disabled ? kDisabled : kSlopeCurve;
    Update();
}

void CCrossfader::OnFaderStartEnableMessage(int deck, bool value)
{
    if (!m_faderStartEnabled)
        return;
    // Deck 0 speaks for side 0 and other decks for side 1, but only decks 0 and 1 have their flag
    // remembered for faders assigned later.
    const int side = deck == 0 ? 0 : 1;
    if (deck == 0 || deck == 1)
        m_faderStartFlag[side] = value;
    if (!m_decks)
        return;
    for (CFader* fader : m_sides[side]) {
        const int d = fader->GetDeck();
        if (d >= 0 && d < m_decks->DeckCount())
            if (CFaderStartDeck* player = m_decks->GetFaderStartDeck(d))
                player->SetFaderStartFlag(value);
    }
}

// Inverts the map in OnCurvePowerMessage: power 1.71665 gives (1.71665 - 3.3333) / (0.1 - 3.3333)
// = 0.5, the control value that produced it.
float CCrossfader::CurvePowerOutputValue() const { return (m_power - kPowerAtZero) / (kPowerAtOne - kPowerAtZero); }
float CCrossfader::CurveOutputValue() const { return (m_slope - kSlopeAtZero) / (kSlopeAtOne - kSlopeAtZero); }

void CCrossfader::ApplySide(int side, float gain)
{
    // Stored even when the side has no faders, because AssignFader reads it later. The closed
    // listener, in contrast, hears nothing about an empty side.
    m_applied[side] = gain;
    if (m_sides[side].empty())
        return;
    if (m_sideClosed)
        m_sideClosed(side, gain == 0.0f);
    for (CFader* fader : m_sides[side])
        fader->SetFaderLevel(gain);
}

void CCrossfader::FaderStartSide(int side, bool open)
{
    if (!m_decks)
        return;
    for (CFader* fader : m_sides[side]) {
        const int deck = fader->GetDeck();
        if (deck < 0 || deck > 3)
            continue;
        if (CFaderStartDeck* player = m_decks->GetFaderStartDeck(deck))
            player->FaderStart(open);
    }
}

void CCrossfader::Update()
{
    if (m_curveMode == kDisabled) {
        const uint32_t now = platform::GetMilliseconds();
        // The unsigned difference stays right when the millisecond counter wraps, and m_warned
        // lets the first warning through whatever the clock reads.
        if (!m_warned || now - m_lastWarning > kWarningIntervalMs) {
            m_warned = true;
            m_lastWarning = now;
            if (m_statusText)
                m_statusText(u"Warning: Crossfader is disabled.", kWarningDisplayMs);
        }
    }
    const float x = m_position;
    switch (m_curveMode) {
    case kDisabled:
        m_gainA = m_gainB = 1.0f;
        break;
    case kPowerCurve:
        // Power stays positive for controls in 0..1, so the ends give exactly 0 and 1. At x = 0.5
        // both gains are about 0.10 with power 3.3333 and about 0.93 with power 0.1.
        m_gainB = std::clamp(std::pow(x, m_power), 0.0f, 1.0f);
        m_gainA = std::clamp(std::pow(1.0f - x, m_power), 0.0f, 1.0f);
        break;
    case kSlopeCurve:
        // A side rises linearly until the position passes the slope, then stays at 1. With slope
        // 0.5 and x = 0.25, B gets 0.24 / 0.5 = 0.48 while A, at distance 0.75, is fully open.
        m_gainB = m_slope > x ? (x - 0.01f) / m_slope : 1.0f;
        m_gainA = m_slope > 1.0f - x ? (0.99f - x) / m_slope : 1.0f;
        // Close to an end the line goes below zero, for example -0.01 / 0.5 at x = 0. Raising it
        // to exactly 0 is what lets ApplySide report the side as closed.
        m_gainB = std::max(m_gainB, 0.0f);
        m_gainA = std::max(m_gainA, 0.0f);
        break;
    // An unknown mode keeps the gains computed last.
    default:
        break;
    }
    float gainA = m_gainA, gainB = m_gainB;
    const bool swap = m_reversed && !m_assigned;
    if (swap)
        std::swap(gainA, gainB);
    ApplySide(0, gainA);
    ApplySide(1, gainB);

    if (!m_faderStartEnabled)
        return;
    auto atEnd = [](float p) { return p <= 0.01f || p >= 0.99f; };
    // The previous position counts too, so a move from 0.995 to 0.9 still passes and can reopen
    // the side closed at that end. A move from 0.4 to 0.6 stops here.
    if (!atEnd(m_previousPosition) && !atEnd(x))
        return;
    // Unreversed at x = 0.995, side 0 is closed and side 1 open. With the swap the comparisons
    // trade places, so the same position closes side 1, matching the swapped gains.
    FaderStartSide(0, swap ? x > 0.01f : x < 0.99f);
    FaderStartSide(1, swap ? x < 0.99f : x > 0.01f);
}
