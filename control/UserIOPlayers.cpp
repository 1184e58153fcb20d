/*
 * Holds the process-wide pointers through which the controllers reach the players, the application
 * and the clock, with the helpers they share for output messages, presses and the change to the
 * GUI thread. The pointers are atomic because several threads read them. A setter only replaces
 * the pointer and deletes nothing, so the installer keeps ownership and must clear or replace it
 * before the object goes.
 */
#include "control/UserIOPlayers.h"

#include "core/Task.h"
#include "core/UserIOMessageData.h"
#include "platform/Clock.h"

#include <atomic>

namespace {

std::atomic<CUserIOPlayers*> gPlayers{nullptr};
std::atomic<CUserIOApplicationLink*> gApplicationLink{nullptr};
std::atomic<UserIOClock> gClock{nullptr};

} // namespace

void SetUserIOPlayers(CUserIOPlayers* players)
{
    gPlayers.store(players);
}

CUserIOPlayers* GetUserIOPlayers()
{
    return gPlayers.load();
}

void SetUserIOApplicationLink(CUserIOApplicationLink* link)
{
    gApplicationLink.store(link);
}

CUserIOApplicationLink* GetUserIOApplicationLink()
{
    return gApplicationLink.load();
}

void SetUserIOClockForTesting(UserIOClock clock)
{
    gClock.store(clock);
}

uint32_t UserIONow()
{
    // Read once, so the pointer tested is the one called even if another thread resets it in
    // between.
    const UserIOClock clock = gClock.load();
    return clock != nullptr ? clock() : platform::GetMilliseconds();
}

UserIO_MessageData* MakeUserIOIntOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                        int32_t value, int32_t property)
{
    // The kind is checked before the cast; a spare of another kind is passed on as null and left
    // untouched here.
    auto* integer = spare != nullptr && spare->kind == kUserIOIntKind ? static_cast<UserIO_IntMessageData*>(spare)
                                                                        : nullptr;
    return SetUserIOIntMessage(integer, id, deckSet, deck, value, property);
}

UserIO_MessageData* MakeUserIOFloatOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                          float value, int32_t property)
{
    auto* number = spare != nullptr && spare->kind == kUserIOFloatKind
                       ? static_cast<UserIO_FloatMessageData*>(spare)
                       : nullptr;
    return SetUserIOFloatMessage(number, id, deckSet, deck, value, property);
}

UserIO_MessageData* MakeUserIOStringOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                           const char16_t* text, int32_t property)
{
    auto* string = spare != nullptr && spare->kind == kUserIOTextKind ? static_cast<UserIO_StringMessageData*>(spare)
                                                                        : nullptr;
    return SetUserIOStringMessage(string, id, deckSet, deck, text, property);
}

bool IsUserIOPress(const UserIO_MessageData& message)
{
    return message.GetInt() != 0;
}

bool DeferUserIOToGuiThread(int32_t id, const UserIO_MessageData& message)
{
    // On the GUI thread the caller must act itself; queueing here would send the redelivered
    // message round again on each tick.
    if (GetTaskList().IsOwnerThread())
        return false;
    // Queues a clone, since the caller's message need not outlive this call.
    QueueUserIOMessage(id, message.Clone());
    return true;
}
