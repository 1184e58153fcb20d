/*
 * Turns shift and touch-strip input into letter jumps or sort steps, and works out the lights that
 * show them. OnUserIOMessage records state: the shift bits, which strips are touched and whether a
 * touch has just begun. The owner then stores a position and calls OnStripMoved, which sends the
 * messages and leaves a direction and a time behind. MakeOutputMessage later derives the lights
 * from these.
 */
#include "control/AlphabetJumpManager.h"

#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"

namespace {

// One bit per deck index: the decks whose shift is held.
std::atomic<uint32_t> gShiftMask{0};

// Registration and unregistration both take these two lists, so the two calls stay matched. An id
// added to the outputs also needs a branch in MakeOutputMessage, which returns null for ids it
// does not know.
constexpr int32_t kJumpInputs[] = {kShift, kTouchSearchStrip};
constexpr int32_t kJumpOutputs[] = {kPioneerSortRotateFwd, kPioneerSortRotateRev, kAlphabetJump};

} // namespace

CAlphabetJumpManager::CAlphabetJumpManager() : m_lastOutputId(kNumUserIOMessages), m_lastDirectionId(kNumUserIOMessages)
{
    CUserOutputController::deckSet = kDefaultDecks;
    RegisterUserIOController(kJumpInputs, kJumpOutputs, this, this, -1, kDefaultDecks);
}

CAlphabetJumpManager::~CAlphabetJumpManager()
{
    UnregisterUserIOController(kJumpInputs, kJumpOutputs, this, this, -1, kDefaultDecks);
}

bool CAlphabetJumpManager::IsAnyShiftHeld()
{
    return gShiftMask.load() != 0;
}

bool CAlphabetJumpManager::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // The deck index is the bit number, so a press outside 0..31 is ignored: shifting a 32-bit
    // value by 32 or more is undefined. Deck 1 sets 0x2.
    if (id == kShift) {
        // Releasing shift on any deck clears every deck's bit.
        if (message.GetBool() && message.deck >= 0 && message.deck < 32)
            gShiftMask.fetch_or(1u << static_cast<uint32_t>(message.deck));
        else if (!message.GetBool())
            gShiftMask.store(0);
    } else if (id == kTouchSearchStrip) {
        const bool touch = message.GetBool();
        if (message.deck >= 0 && message.deck < 2)
            m_touch[message.deck].store(touch);
        if (!m_touch[0].load() && !m_touch[1].load())
            m_lastOutputId.store(kNumUserIOMessages);
        m_touchBegun.store(touch);
    }
    return false;
}

bool CAlphabetJumpManager::UpdateShiftState()
{
    const bool anyShift = IsAnyShiftHeld();
    if (m_touch[0].load() || m_touch[1].load())
        return anyShift;
    if (!m_shiftSeen.load())
        return false;
    if (m_shiftLatch.load())
        return anyShift;
    m_shiftLatch.store(anyShift);
    return true;
}

// Shift is not tested here; the position alone decides what is sent.
bool CAlphabetJumpManager::OnStripMoved(int32_t deck, int32_t set)
{
    const float p = m_strip.load();
    const bool inRange = p >= kLowerBound && p <= kUpperBound;
    // The exchange consumes the flag, so the first position of a touch decides m_startedOutside
    // for the rest of it. A finger that starts inside and slides past an end sends nothing.
    if (m_touchBegun.exchange(false))
        m_startedOutside.store(!inRange);
    if (inRange) {
        const uint32_t now = UserIONow();
        m_lastActivityTime.store(now);
        m_lastJumpTime.store(now);
        m_lastDirectionId.store(kAlphabetJump);
        m_lastOutputId.store(kAlphabetJump);
        // For example, 0.4975 gives 0.4925 / 0.985 = 0.5, the middle of the list.
        const float fraction = (p - kLowerBound) / (kUpperBound - kLowerBound);
        return SendUserIOMessage(kAlphabetJump, NewUserIOFloatMessage(kAlphabetJump, set, deck, fraction, -1));
    }
    if (m_startedOutside.load())
        return StepSort(p < kLowerBound ? kPioneerSortRotateRev : kPioneerSortRotateFwd, set, deck);
    return false;
}

bool CAlphabetJumpManager::StepSort(int32_t directionId, int32_t set, int32_t deck)
{
    UserIO_IntMessageData* deselect = NewUserIOIntMessage(kAlphabetJumpDeselect, set, deck, 1, -1);
    deselect->isAbsolute = false;
    SendUserIOMessage(kAlphabetJumpDeselect, deselect);

    const uint32_t now = UserIONow();
    // Must be read before m_lastJumpTime is overwritten below. 200 ms is not yet due, 201 ms is,
    // and the unsigned difference stays right when the clock wraps.
    const bool due = now - m_lastJumpTime.load() > kStepIntervalMs;
    m_lastActivityTime.store(now);
    m_lastJumpTime.store(now);
    m_lastDirectionId.store(directionId);
    m_lastOutputId.store(directionId);

    SendUserIOMessage(kTouchSearchStrip, NewUserIOIntMessage(kTouchSearchStrip, kDefaultDecks, deck, 1, -1));
    if (!due)
        return true; // at most one step per 200 ms while the finger rests beyond the end
    return SendUserIOMessage(directionId, NewUserIOIntMessage(directionId, kDefaultDecks, deck, 1, -1));
}

UserIO_MessageData* CAlphabetJumpManager::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                            int32_t property)
{
    const uint32_t now = UserIONow();
    m_lastActivityTime.store(now);
    m_shiftSeen.store(UpdateShiftState());
    bool value = false;
    // A forward step at 5,000 ms lights its button up to 6,000 ms; a letter jump replaces the
    // direction and so darkens both buttons.
    if (id == kPioneerSortRotateFwd || id == kPioneerSortRotateRev)
        value = m_lastDirectionId.load() == id && now - m_lastJumpTime.load() <= kRotateLightMs;
    else if (id == kAlphabetJump)
        value = UpdateShiftState();
    else
        return nullptr;
    return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, deck, value ? 1 : 0, property);
}
