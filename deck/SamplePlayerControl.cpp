/*
 * Turns control messages for the sample player into calls on its manager, and turns the manager's
 * state back into integer messages for the hub. One object is registered both as receiver for the
 * input ids and as controller for the output ids, and it takes itself off again when destroyed. An
 * incoming message is reduced to a slot and a bus and acted on at once. No routing or gain is
 * stored here: outputs are worked out from the manager and its slots each time they are asked for,
 * so the manager must outlive the control.
 */
#include "deck/SamplePlayerControl.h"

#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"

#include <algorithm>

namespace {

constexpr int32_t kInputs[] = {kSamplePlayerOutputSelect,       kSamplePlayerSlotOutputSelect,
                               kSamplePlayerSlotMasterOutput,   kSamplePlayerOutputGainRelative,
                               kSamplePlayerOutputGainAbsolute, kEjectSlotSamplePlayer};
constexpr int32_t kOutputs[] = {kSamplePlayerOutputSelect, kSamplePlayerSlotOutputSelect,
                                kSamplePlayerSlotMasterOutput, kSamplePlayerPlaying};

} // namespace

CUserIOSamplePlayerControl::CUserIOSamplePlayerControl(CSamplePlayerManager& manager) : m_manager(manager)
{
    deckSet = kSamplePlayerDecks;
    propertyCount = CSamplePlayerManager::kBusCount;
    // The outputs only read the slots: a flush leaves a value no one
    // receives uncomputed.
    pureOutputs = true;
    for (int32_t id : kInputs)
        RegisterUserIOReceiver(id, this, -1, kSamplePlayerDecks);
    for (int32_t id : kOutputs)
        RegisterUserOutputController(id, this, -1, kSamplePlayerDecks);
}

CUserIOSamplePlayerControl::~CUserIOSamplePlayerControl()
{
    // The arguments repeat those of the constructor, so that each registration made there is
    // matched by its removal.
    for (int32_t id : kInputs)
        UnregisterUserIOReceiver(id, this, -1, kSamplePlayerDecks);
    for (int32_t id : kOutputs)
        UnregisterUserOutputController(id, this, -1, kSamplePlayerDecks);
}

int32_t CUserIOSamplePlayerControl::GetSignedRelativeValue(const UserIO_MessageData& message)
{
    const int32_t value = message.GetInt();
    const int32_t range = message.GetRange();
    // With a range of 127, the values 1 and 63 stay as they are, while 64 becomes -64 and 127
    // becomes -1.
    return value > range / 2 ? value - range - 1 : value;
}

bool CUserIOSamplePlayerControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // A negative deck or property is taken as slot 0 or bus 0.
    const int32_t slot = message.deck < 0 ? 0 : message.deck;
    const int32_t bus = message.property < 0 ? 0 : message.property;
    switch (id) {
    case kSamplePlayerOutputSelect:
        // Only a true value selects a bus; a false one is accepted as handled but has no effect.
        if (message.GetBool())
            m_manager.SetOutputSelect(bus);
        return true;
    case kSamplePlayerSlotOutputSelect:
        if (message.GetBool())
            m_manager.SetSlotOutputSelect(bus, slot);
        return true;
    case kSamplePlayerSlotMasterOutput:
        if (CSamplePlayerComponent* component = m_manager.GetSlot(slot); component && message.GetBool()) {
            // Each true message flips the switch, so the message does not carry the state to
            // reach. The mark makes the next save include this slot.
            component->SetFollowsCommonOutput(!component->FollowsCommonOutput());
            component->SetChanged(true);
        }
        return true;
    case kSamplePlayerOutputGainRelative: {
        // A control without a range moves nothing (no division by zero).
        const int32_t range = message.GetRange();
        if (range <= 0)
            return true;
        // A value of 1 in a range of 127 adds 48 / 127, about 0.38 dB, to the current gain.
        const double db = m_manager.GetGainDb() + static_cast<double>(GetSignedRelativeValue(message)) / range *
                                                      kGainSpanDb;
        m_manager.SetGainDb(std::clamp(db, -CSamplePlayerManager::kMaxGainDb, CSamplePlayerManager::kMaxGainDb));
        return true;
    }
    case kSamplePlayerOutputGainAbsolute: {
        const double v = message.GetFloat();
        // A value of 0.5 gives 0.5 * 48 - 24 = 0 dB and 1 gives +24 dB, whereas 0 and below go to
        // silence instead of -24 dB.
        m_manager.SetGainDb(v <= 0.0 ? CSamplePlayerManager::kSilenceDb
                                     : v * kGainSpanDb - CSamplePlayerManager::kMaxGainDb);
        return true;
    }
    case kEjectSlotSamplePlayer:
        m_manager.LoadSongToSlot(nullptr, slot);
        return true;
    default:
        return false;
    }
}

UserIO_MessageData* CUserIOSamplePlayerControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id,
                                                                  int32_t deck, int32_t property)
{
    const CSamplePlayerComponent* component = m_manager.GetSlot(deck);
    int32_t value = 0;
    switch (id) {
    case kSamplePlayerOutputSelect:
        value = m_manager.GetCommonOutput() == property ? 1 : 0;
        break;
    case kSamplePlayerSlotOutputSelect:
        // A following slot answers 4 for whichever bus is asked about; otherwise its own bus
        // answers 1 and the others 0.
        if (component != nullptr)
            value = component->FollowsCommonOutput() ? kFollowsCommonValue : (component->GetOutput() == property ? 1 : 0);
        break;
    case kSamplePlayerSlotMasterOutput:
        value = component == nullptr || component->FollowsCommonOutput() ? 1 : 0;
        break;
    case kSamplePlayerPlaying:
        value = component == nullptr || component->IsPlaying() ? 1 : 0;
        break;
    default:
        return nullptr;
    }
    // The cast itself checks nothing, so the spare is reused only if its kind says it is an
    // integer message.
    auto* integer = spare != nullptr && spare->kind == kUserIOIntKind ? static_cast<UserIO_IntMessageData*>(spare)
                                                                        : nullptr;
    return SetUserIOIntMessage(integer, id, kSamplePlayerDecks, deck, value, property);
}
