#pragma once

#include "core/UserIOHub.h"

#include <cstdint>

// Small helpers the mixer blocks share for their UserIO bindings.
namespace audio {

// A relative controller message as a signed step: integer values above half
// the message's range count down (value - range - 1).
inline int32_t SignedRelativeValue(const UserIO_MessageData& message)
{
    const int32_t value = message.GetInt();
    const int32_t range = message.GetRange();
    if (range > 0 && value > range / 2)
        return value - range - 1;
    return value;
}

// Delivers the hub's last stored message of (id, deck, set, property) to the
// receiver at once, if there is one. Returns whether it did.
inline bool ApplyLastUserIOValue(CUserIOMessageReceiver& receiver, int32_t id, int32_t deck, int32_t deckSet,
                                 int32_t property = 0)
{
    CUserIOMessageRef last = GetLastUserIOValue(id, deck, deckSet, property);
    if (!last)
        return false;
    receiver.OnUserIOMessage(id, *last);
    return true;
}

inline UserIO_MessageData* MakeFloatOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                           float value, int32_t property = 0)
{
    auto* typed = spare && spare->kind == kUserIOFloatKind ? static_cast<UserIO_FloatMessageData*>(spare) : nullptr;
    return SetUserIOFloatMessage(typed, id, deckSet, deck, value, property);
}

inline UserIO_MessageData* MakeIntOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                         int32_t value, int32_t property = 0)
{
    auto* typed = spare && spare->kind == kUserIOIntKind ? static_cast<UserIO_IntMessageData*>(spare) : nullptr;
    return SetUserIOIntMessage(typed, id, deckSet, deck, value, property);
}

} // namespace audio
