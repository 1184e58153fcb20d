// The deck engine's application messages and its published output value,
// on the GUI thread (see the thread contract of CTurntableDecoder).
#include "deck/TurntableDecoder.h"

#include "core/MessageBus.h"
#include "core/UserIOMessageData.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/DeckViewHooks.h"
#include "deck/VirtualPlayerManager.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Every engine's messages.
// kSetCurrentLoopDeckA/B are taken only from the engine's own loop control:
// the render announces the queued loop slot it switched to.
constexpr std::array<int32_t, 9> kEngineMessages = {
    kSongMarkerChanged, kSongSimpleLoopMarkerChanged, kAdjustLoopsWithVinylButton,
    kDropToAbs,         kDropToCue,                   kNS7InstantPlayback,
    kResetHIDStickerSlip, kSetCurrentLoopDeckA,       kSetCurrentLoopDeckB,
};

// The deck buttons of decks A and B that a deck's engine also takes.
std::vector<int32_t> DeckButtonMessages()
{
    // Each range is taken whole, both ends included, so it relies on the ids between its first and
    // last name being consecutive. An id added inside a range is received without a change here,
    // but OnDeckButton() ignores it until its table has a row for it.
    std::vector<int32_t> ids;
    for (int32_t id = kReloopButtonA; id <= kSaveLoopB; ++id)
        ids.push_back(id);
    for (int32_t id = kJogWheelInA; id <= kJogWheelOutB; ++id)
        ids.push_back(id);
    for (int32_t id = kStartTimeKnobA; id <= kBrakingKnobB; ++id)
        ids.push_back(id);
    return ids;
}

// The A or B member of a pair of deck messages and the deck it acts on.
struct DeckPair {
    // The A id also stands for the action itself: OnDeckButton() turns either member into a, so
    // its switch needs only the A cases.
    int32_t a;
    int32_t b;
};

// Without view hooks every check box reads as off, so the options that depend on it are stored as
// false.
bool IsButtonOn(const char16_t* name)
{
    CDeckViewHooks* hooks = GetDeckViewHooks();
    return hooks != nullptr && hooks->IsButtonOn(name);
}

constexpr double kStartTimePerKnob = 0.05;  // seconds at knob value 1.0
constexpr double kBrakeTimePerKnob = 0.085; // seconds at knob value 1.0

} // namespace

// Takes only the ids common to all engines. The button, jog wheel and knob ranges are added by the
// CDeckTurntableDecoder constructor, and OnMessage() handles both groups.
void CTurntableDecoder::RegisterEngineMessages()
{
    for (int32_t id : kEngineMessages)
        RegisterMessageReceiver(id, this);
}

void CTurntableDecoder::UnregisterEngineMessages()
{
    for (int32_t id : kEngineMessages)
        UnregisterMessageReceiver(id, this);
    // A negative m_outputDeck means no output is registered. Setting it back to -1 below lets a
    // second call skip this step.
    if (m_outputDeck >= 0)
        UnregisterUserOutputController(kDeckSyncState, this, m_outputDeck, m_outputDeckSet);
    m_outputDeck = -1;
}

void CTurntableDecoder::SetDeckIndex(int32_t deck)
{
    // The base class must store the new index first, because BindSyncStateOutput() reads it back
    // from deckIndex.
    CDeckComponent::SetDeckIndex(deck);
    BindSyncStateOutput();
}

void CTurntableDecoder::SetDeckSet(int32_t set)
{
    CDeckComponent::SetDeckSet(set);
    BindSyncStateOutput();
}

void CTurntableDecoder::BindSyncStateOutput()
{
    // The old registration is removed under the deck and set it was made with, so this must come
    // before the two members are overwritten. Going from deck 0 to deck 1 unregisters 0 and then
    // registers 1.
    if (m_outputDeck >= 0)
        UnregisterUserOutputController(kDeckSyncState, this, m_outputDeck, m_outputDeckSet);
    m_outputDeck = deckIndex;
    m_outputDeckSet = CDeckComponent::deckSet;
    // Both base classes have a deckSet of their own; this keeps the output controller's copy equal
    // to the component's.
    CUserOutputController::deckSet = m_outputDeckSet;
    if (m_outputDeck >= 0)
        RegisterUserOutputController(kDeckSyncState, this, m_outputDeck, m_outputDeckSet);
}

// The meaning of data depends on the id: a song address to compare, an on/off flag by being null
// or not, a slot number held in the pointer, or the address of a float. Only kResetHIDStickerSlip
// returns true.
bool CTurntableDecoder::OnMessage(int32_t id, void* data, void* sender)
{
    CSongInfo* song = GetSong();
    switch (id) {
    case kSongMarkerChanged:
        // Comparing addresses drops changes to songs on other decks. The null test is needed as
        // well, since with no song loaded a message without data would otherwise match.
        if (data == song && song != nullptr && sender != this) {
            RefreshHotCueCopies();
            GiveCacheActiveLoopSlot();
        }
        return false;
    case kSongSimpleLoopMarkerChanged:
        // The sender test is the reverse of the one above: only this engine's own loop change is
        // written to the active slot.
        if (data == song && song != nullptr && sender == this) {
            RefreshHotCueCopies();
            GiveCacheActiveLoopSlot();
            m_loops.SaveLoopToActiveSlot();
        }
        return false;
    // The screen sends these check boxes' messages without data (at start-up
    // and on a click): the state is the check box's own.
    case kAdjustLoopsWithVinylButton:
        m_adjustLoopsWithVinyl.store(IsButtonOn(u"Adjust Loops With Vinyl"));
        return false;
    case kDropToAbs:
        // The two drop options exclude each other. Either message clears the other option even
        // when its own box is off, so at most one of them is true once a message is handled.
        m_dropToAbs.store(IsButtonOn(u"Drop to Abs"));
        m_dropToCue.store(false);
        return false;
    case kDropToCue:
        m_dropToCue.store(IsButtonOn(u"Drop to Cue"));
        m_dropToAbs.store(false);
        return false;
    case kNS7InstantPlayback:
        m_instantPlayback.store(data != nullptr);
        return false;
    case kResetHIDStickerSlip:
        ResetHIDStickerSlip();
        return true;
    case kSetCurrentLoopDeckA:
    case kSetCurrentLoopDeckB:
        // OnDeckButton() sends these same ids with the engine as sender, and those are passed over
        // here. The slot is the pointer's own value and is never dereferenced, so null data is
        // slot 0.
        if (sender == &m_loops)
            m_loops.TakeQueuedSlot(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
        return false;
    default:
        break;
    }
    if (id >= kReloopButtonA && id <= kSaveLoopB)
        OnDeckButton(id, data);
    else if (id >= kJogWheelInA && id <= kJogWheelOutB)
        OnJogWheelMessage(id, data, sender);
    else if (id >= kStartTimeKnobA && id <= kBrakingKnobB)
        OnTimeKnob(id, data);
    return false;
}

void CTurntableDecoder::GiveCacheActiveLoopSlot()
{
    VAdariroDodAzadoz* cache = GetCache();
    if (cache != nullptr && CDeckComponent::playerManager != nullptr)
        cache->SelectLoopWindow(m_loops.ActiveSlot());
}

bool CTurntableDecoder::ModeOkWithSong() const
{
    // A deck in any other mode, or without a song, ignores the in and out buttons and the jog
    // wheel messages.
    return (IsInternalMode() || IsRelativeMode()) && GetSong() != nullptr;
}

void CTurntableDecoder::OnDeckButton(int32_t id, void* data)
{
    // Decks A and B each have one run of these messages: A acts on deck
    // index 0, B on deck index 1.
    static constexpr std::array<DeckPair, 11> kPairs = {{
        {kReloopButtonA, kReloopButtonB},
        {kReloopStartButtonA, kReloopStartButtonB},
        {kReloopToggleButtonA, kReloopToggleButtonB},
        {kInAdjustButtonA, kInAdjustButtonB},
        {kOutAdjustButtonA, kOutAdjustButtonB},
        {kPreviousLoopA, kPreviousLoopB},
        {kNextLoopA, kNextLoopB},
        {kIncrementLoopA, kIncrementLoopB},
        {kClearLoopA, kClearLoopB},
        {kLockLoopA, kLockLoopB},
        {kSaveLoopA, kSaveLoopB},
    }};
    // Stays -1 when the message is for the other deck or has no row in the table. kReloopButtonB
    // becomes kReloopButtonA on deck index 1, but on deck index 0 it leaves a at -1 and the method
    // returns.
    int32_t a = -1;
    for (const DeckPair& pair : kPairs) {
        if (id == pair.a && deckIndex == 0)
            a = pair.a;
        else if (id == pair.b && deckIndex == 1)
            a = pair.a;
    }
    if (a < 0)
        return;
    const bool deckA = deckIndex == 0;
    // The manager can be null, so each use below tests it first.
    auto* manager = static_cast<CVirtualPlayerManager*>(CDeckComponent::playerManager);
    void* deck = MessageData(deckIndex);
    switch (a) {
    case kReloopButtonA:
        m_loops.Reloop(false, nullptr, false);
        break;
    case kReloopStartButtonA:
        m_loops.Reloop(data != nullptr, nullptr, true);
        break;
    case kReloopToggleButtonA:
        m_loops.Reloop(true, nullptr, false);
        break;
    case kInAdjustButtonA:
    case kOutAdjustButtonA: {
        if (!ModeOkWithSong())
            break;
        const bool in = a == kInAdjustButtonA;
        // With a loop present the button switches adjusting of that point on or off; without one
        // it marks the point instead.
        if (m_loops.HasLoop()) {
            const bool adjusting = in ? m_loops.IsLoopInAdjust() : m_loops.IsLoopOutAdjust();
            if (adjusting) {
                in ? m_loops.SetLoopInAdjust(false) : m_loops.SetLoopOutAdjust(false);
                PostInternalMessage(kUpdateLoopPanel, deck, this);
            } else {
                // With the vinyl option a relative deck hands its platter to
                // the loop point: the deck goes internal and the platter's
                // movement moves the point.
                const bool vinyl = IsRelativeMode() && m_adjustLoopsWithVinyl.load();
                // The mode is read into vinyl before this message is sent, because the message
                // takes the deck out of relative mode and a later IsRelativeMode() would no longer
                // tell that the platter was handed over.
                if (vinyl)
                    SendInternalMessage(deckA ? kInternalModeA : kInternalModeB, MessageData(1), this);
                in ? m_loops.SetLoopInAdjust(true) : m_loops.SetLoopOutAdjust(true);
                if (vinyl) {
                    RestartPlatterRing();
                    m_loops.SetVinylAdjust(true);
                }
            }
            break;
        }
        // When the auto loop slot is active, its content is saved to a free slot and that slot
        // selected before the new point is marked. If no slot is free, this is skipped and the
        // point is still marked.
        if (m_loops.ActiveSlot() == CLoopControl::kAutoLoopSlot) {
            const int32_t slot = m_loops.FindFreeSlot();
            if (slot != CLoopControl::kNoSlot) {
                m_loops.SaveLoopToSlot(slot);
                m_loops.StartAutoLoop(0.0);
                if (manager != nullptr)
                    manager->SelectLoopSlot(deckIndex, slot);
                SendInternalMessage(deckA ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, MessageData(slot), this);
            }
        }
        in ? m_loops.MarkLoopIn() : m_loops.MarkLoopOut();
        PostInternalMessage(kUpdateLoopPanel, deck, this);
        break;
    }
    case kPreviousLoopA:
    case kNextLoopA: {
        m_loops.SetLoopEnabled(false, false);
        PostInternalMessage(kUpdateLoopPanel, deck, this);
        if (manager == nullptr)
            break;
        const int32_t active = m_loops.ActiveSlot();
        // Next wraps within ten slots, so 9 gives (9 + 1) % 10 = 0. Previous does not wrap: 0
        // gives -1, which SelectLoopSlot() gets as it is.
        const int32_t next = a == kNextLoopA ? (active + 1) % 10 : active - 1;
        // A false result means the selection was not made, so the panel is updated from here.
        if (!manager->SelectLoopSlot(deckIndex, next))
            PostInternalMessage(kUpdateLoopPanel, deck, this);
        break;
    }
    case kIncrementLoopA:
        m_loops.ExitLoop();
        break;
    case kClearLoopA:
        // A locked loop is kept: the button does nothing until the lock is taken off.
        if (!m_loops.IsLoopLocked())
            m_loops.DeleteCurrentLoopSlot();
        break;
    case kLockLoopA:
        // The lock cannot change while either loop point is being adjusted.
        if (m_loops.IsLoopInAdjust() || m_loops.IsLoopOutAdjust())
            break;
        if (m_loops.HasLoop())
            m_loops.SetLoopLock(!m_loops.IsLoopLocked());
        PostInternalMessage(kUpdateLoopPanel, deck, this);
        break;
    case kSaveLoopA: {
        if (m_loops.IsLoopInAdjust() || m_loops.IsLoopOutAdjust())
            break;
        if (m_loops.HasLoop()) {
            const int32_t slot = m_loops.FindFreeSlot();
            if (slot != CLoopControl::kNoSlot) {
                m_loops.SaveLoopToSlot(slot);
                if (manager != nullptr)
                    manager->SelectLoopSlot(deckIndex, slot);
                SendInternalMessage(deckA ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, MessageData(slot), this);
            }
        }
        // The button is switched off even when there was no loop or no free slot to save to.
        if (CDeckViewHooks* hooks = GetDeckViewHooks())
            hooks->SetButtonAndBroadcast(deckA ? u"Save Loop Button A" : u"Save Loop Button B", false);
        break;
    }
    default:
        break;
    }
}

void CTurntableDecoder::OnJogWheelMessage(int32_t id, void* data, void* sender)
{
    // The jog wheel messages pair the opposite decks: 812 and 814 act on
    // deck index 1, 813 and 815 on deck index 0.
    const bool forDeck1 = id == kJogWheelInA || id == kJogWheelOutA;
    // The engine's own messages are skipped, and data serves only as an on flag. Either wheel
    // message ends the adjusting of both loop points.
    if (sender == this || data == nullptr || !ModeOkWithSong())
        return;
    if (forDeck1 && deckIndex == 1) {
        m_loops.SetLoopInAdjust(false);
        m_loops.SetLoopOutAdjust(false);
        PostInternalMessage(kUpdateLoopPanel, MessageData(deckIndex), this);
    } else if (!forDeck1 && deckIndex == 0) {
        m_loops.SetLoopInAdjust(false);
        m_loops.SetLoopOutAdjust(false);
    }
}

void CTurntableDecoder::OnTimeKnob(int32_t id, void* data)
{
    const bool start = id == kStartTimeKnobA || id == kStartTimeKnobB;
    const bool forA = id == kStartTimeKnobA || id == kBrakingKnobA;
    // The four ids reduce to which knob and which deck; an engine with an index other than 0 or 1
    // takes none of them.
    if ((forA && deckIndex != 0) || (!forA && deckIndex != 1) || data == nullptr)
        return;
    // Here data is the address of a float, unlike the loop slot messages. A value of 0.5 gives a
    // start time of 0.025 s or a brake time of 0.0425 s.
    const double value = *static_cast<const float*>(data);
    if (start)
        SetStartTime(value * kStartTimePerKnob);
    else
        SetBrakeTime(value * kBrakeTimePerKnob);
}

UserIO_MessageData* CTurntableDecoder::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                         int32_t property)
{
    if (id != kDeckSyncState)
        return nullptr;
    // The spare is reused only if it is already an integer message, as the kind test is what makes
    // the downcast valid. Otherwise null is passed on in its place.
    auto* integer = spare != nullptr && spare->kind == kUserIOIntKind ? static_cast<UserIO_IntMessageData*>(spare)
                                                                        : nullptr;
    return SetUserIOIntMessage(integer, id, CDeckComponent::deckSet, deck, GetSyncMode(), property);
}

// ------------------------------------------------------------- deck engine

CDeckTurntableDecoder::CDeckTurntableDecoder(CDeckEngineHost* host) : m_host(host)
{
    for (int32_t id : DeckButtonMessages())
        RegisterMessageReceiver(id, this);
}

CDeckTurntableDecoder::~CDeckTurntableDecoder()
{
    Unregister();
    // The same list as in the constructor is walked, so each registration is undone; one left
    // behind would keep a pointer to a destroyed engine on the bus.
    for (int32_t id : DeckButtonMessages())
        UnregisterMessageReceiver(id, this);
}
