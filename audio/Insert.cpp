#include "audio/Insert.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdint>

namespace {
const int32_t kAssignIds[] = {kEffectSingleSouceAssign, kEffectMultiSouceAssign, kEffectMixAssign, kEffectAuxAssign};
} // namespace

CInsert::CInsert(int32_t unitDeck, std::unique_ptr<CTapTempo> tapTempo)
    : m_unitDeck(unitDeck), m_tap(tapTempo ? std::move(tapTempo) : std::make_unique<CTapTempoControl>()), m_task(*this)
{
    m_firstDeck = m_lastDeck = unitDeck;
    for (int32_t id : kAssignIds)
        RegisterUserIOReceiver(id, this, -1, kDefaultDecks);
    RegisterUserIOReceiver(kInsertTask, this, -1, kDefaultDecks);
    for (int32_t deck = 0; deck < 4; ++deck)
        for (int32_t id : kAssignIds)
            ReplayStoredMessage(id, deck, kDefaultDecks, unitDeck);
}

CInsert::~CInsert()
{
    m_task.Stop();
    for (int32_t id : kAssignIds)
        UnregisterUserIOReceiver(id, this, -1, kDefaultDecks);
    UnregisterUserIOReceiver(kInsertTask, this, -1, kDefaultDecks);
}

void CInsert::ReplayStoredMessage(int32_t id, int32_t deck, int32_t deckSet, int32_t property)
{
    CUserIOMessageRef last = GetLastUserIOValue(id, std::max(deck, 0), deckSet, std::max(property, 0));
    if (last)
        OnUserIOMessage(id, *last);
}

float CInsert::DeckTempo() const
{
    const int32_t deck = std::max(m_firstDeck, m_lastDeck);
    const float tempo = (deck >= 0 && deck < 4) ? m_deckTempos[deck] : 0.0f;
    return tempo != 0.0f ? tempo : 120.0f;
}

void CInsert::OnTempoSourceChanged()
{
    float next = 0.0f;
    if (m_tapMode == 1 && m_tap->MeasuredTempo() != 0.0)
        next = static_cast<float>(m_tap->MeasuredTempo());
    else
        next = DeckTempo();
    if (next != tempo) {
        tempo = next;
        OnTempoChanged();
    }
}

void CInsert::OnAssignmentChanged(int32_t code)
{
    SendInternalMessage(kEffectAssignmentChanged, reinterpret_cast<void*>(static_cast<intptr_t>(code)), this);
}

void CInsert::ChooseTempoSourceDeck(int32_t deck)
{
    m_firstDeck = m_lastDeck = deck;
    OnTempoSourceChanged();
    m_selectPending = 0;
}

bool CInsert::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (id == kInsertTask) {
        m_task.SetActive(message.GetBool());
        return false;
    }
    if (id == kEffectSourceSelector || id == kEffectSourceSelectorPioneer) {
        if (message.property != m_unitDeck)
            return false;
        const int32_t v = message.GetInt();
        int32_t sendId = -1, deck = 0;
        if (v == 0 || v == 1) {
            sendId = kEffectSingleSouceAssign;
            deck = v;
        } else if (v == 2) {
            sendId = id == kEffectSourceSelector ? kEffectAuxAssign : kEffectMixAssign;
        } else if (v == 3) {
            sendId = id == kEffectSourceSelector ? kEffectMixAssign : kEffectAuxAssign;
        }
        if (sendId >= 0)
            SendUserIOMessage(sendId, NewUserIOIntMessage(sendId, kDefaultDecks, deck, 1, m_unitDeck));
        PostInternalMessage(kUpdateMonitorMix, nullptr, this);
        return false;
    }
    const bool assignment = id == kEffectSingleSouceAssign || id == kEffectMixAssign || id == kEffectAuxAssign;
    if (!assignment && id != kEffectMultiSouceAssign)
        return false;
    if (!message.GetBool() || message.property != m_unitDeck)
        return false;
    if (m_selectPending) {
        ChooseTempoSourceDeck(message.deck);
        return true;
    }
    if (assignment) {
        m_auxAssigned = id == kEffectAuxAssign;
        m_assignedId = id;
        m_assignedDeck = message.deck;
        // No routing targets are registered in this system: the assignment
        // only becomes a notice.
        int32_t code = 2;
        if (id == kEffectMixAssign)
            code = 0;
        else if (id == kEffectAuxAssign)
            code = 1;
        else if (message.deck == 1)
            code = 3;
        OnAssignmentChanged(code);
        return true;
    }
    SendInternalMessage(kUpdateEffectsChain, nullptr, this);
    return true;
}

void CInsert::UpdateTempoSource(int32_t id, int32_t deck, bool on)
{
    if (id == kEffectMultiSouceAssign) {
        const int32_t before = m_firstDeck;
        if (on && m_firstDeck == -1 && deck >= 0)
            m_firstDeck = deck;
        else if (!on && deck == m_firstDeck)
            m_firstDeck = -1;
        if (m_firstDeck >= 0)
            m_lastDeck = m_firstDeck;
        if (m_firstDeck != before && m_firstDeck >= 0)
            OnTempoSourceChanged();
    } else if (id == kEffectSingleSouceAssign) {
        if (on)
            m_firstDeck = deck;
        if (m_firstDeck >= 0)
            m_lastDeck = m_firstDeck;
    }
}

void CInsert::TapTempo(bool released)
{
    if (released) {
        SendUserIOMessage(kInsertTask, NewUserIOIntMessage(kInsertTask, kDefaultDecks, std::max(m_unitDeck, 0), 0, 0));
        m_tapping = false;
        return;
    }
    m_lastTapTime = platform::GetMilliseconds();
    m_tapping = true;
    m_task.SetActive(true);
    SendUserIOMessage(kInsertTask, NewUserIOIntMessage(kInsertTask, kDefaultDecks, std::max(m_unitDeck, 0), 1, 0));
    m_tap->Tap();
    if (static_cast<int>(m_tap->MeasuredTempo()) > 0)
        m_tapMode = 1;
    OnTempoSourceChanged();
}

void CInsert::RunTask()
{
    if (!m_tapping)
        return;
    const uint32_t now = platform::GetMilliseconds();
    if (now - m_lastTapTime < kTapTimeoutMs)
        return;
    const int32_t modeBefore = m_tapMode;
    m_tap->Reset();
    m_tapMode = 0;
    const float next = DeckTempo();
    if (next != tempo) {
        tempo = next;
        OnTempoChanged();
    }
    m_lastTapTime = now;
    if (modeBefore == 0) {
        m_tapping = false;
        m_task.SetActive(false);
        if (m_selectAfterTap)
            m_selectPending = 1;
    }
}
