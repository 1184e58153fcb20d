/*
 * Runs the output side of two controllers that answer a request through a SysEx reply. OnMessage
 * on the GUI thread arms the reply slot of the input manager with the device's name, then queues
 * the request. Tick on the device thread looks at that slot on each pass and records the outcome
 * in atomics, so neither thread waits for the controller. The DDJ-S1 reads a version out of the
 * reply; the VFX-1 cares only whether one came before its deadline.
 */
#include "control/MIDIOutputManagerDDJS1.h"

#include "control/FirmwareImage.h"
#include "control/ControllerScreen.h"
#include "control/MIDIManager.h"
#include "core/MessageBus.h"
#include "platform/Clock.h"

namespace {

// Shared by the constructor and destructor so that both cover the same ids. kFirmwareVersionUInt32
// is in the list because Tick posts it back to this manager.
constexpr int32_t kDDJS1MessageIds[] = {kChangePioneerThruMode, kEnterFirmwareUpdateMode, kGetHardwareState,
                                        kFirmwareVersionUInt32};

// Arms the reply slot of the named device's input manager.
void ArmReply(const char16_t* name)
{
    if (CMIDIManager* midi = gMIDIManager.load())
        midi->WithInputManager(name, [](CMIDIInputManager& input) { input.ArmSysExReply(); }, false);
}

// Takes a reply from the named device's input manager (device thread: the
// input list is only tried).
bool TakeReply(const char16_t* name, SMIDIMessageRecord& reply)
{
    // Stays false if there is no manager or the lambda does not run, so a caller just tries again
    // on its next tick.
    bool taken = false;
    if (CMIDIManager* midi = gMIDIManager.load())
        midi->WithInputManager(name, [&](CMIDIInputManager& input) { taken = input.TakeSysExReply(reply); }, true);
    return taken;
}

} // namespace

// ---- DDJ-S1 ----

CMIDIOutputManagerDDJS1::CMIDIOutputManagerDDJS1(intptr_t deviceIndex, std::u16string deviceName)
    : CMIDIOutputManager(deviceIndex, std::move(deviceName))
{
    SetMIDIPlatterType(1);
    for (int32_t id : kDDJS1MessageIds)
        RegisterMessageReceiver(id, this);
}

CMIDIOutputManagerDDJS1::~CMIDIOutputManagerDDJS1()
{
    for (int32_t id : kDDJS1MessageIds)
        UnregisterMessageReceiver(id, this);
}

bool CMIDIOutputManagerDDJS1::ParseVersionReply(const uint8_t* bytes, size_t count, uint32_t& version)
{
    if (!bytes || count != 7 || bytes[0] != 0xF0 || bytes[1] != 0x19 || bytes[6] != 0xF7)
        return false;
    // Digits come most significant first: F0 19 01 02 00 05 F7 gives 1205. The caller's version is
    // written only after all four pass.
    uint32_t value = 0;
    for (size_t i = 2; i < 6; ++i) {
        if (bytes[i] > 9)
            return false;
        value = value * 10 + bytes[i];
    }
    version = value;
    return true;
}

void CMIDIOutputManagerDDJS1::Queue(std::initializer_list<uint8_t> bytes)
{
    QueueMessage(bytes.begin(), bytes.size());
}

void CMIDIOutputManagerDDJS1::Tick()
{
    CMIDIOutputManager::Tick();
    // The first valid reply ends the polling.
    if (m_versionKnown.load())
        return;
    SMIDIMessageRecord reply;
    if (!TakeReply(kDeviceName, reply))
        return;
    uint32_t version = 0;
    if (!ParseVersionReply(reply.bytes, reply.count, version))
        return; // dropped
    // The version goes in before the flag, so a thread that sees IsVersionKnown() true also reads
    // the parsed number.
    m_version.store(version);
    m_versionKnown.store(true);
    PostInternalMessage(kFirmwareVersionUInt32, MessageData(version), this);
}

bool CMIDIOutputManagerDDJS1::OnMessage(int32_t id, void* data, void* sender)
{
    const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    switch (id) {
    // The flag passed on is true up to version 99: digits 0 0 9 9 give true, 0 1 0 0 give false.
    case kFirmwareVersionUInt32:
        // Our own post, now on the GUI thread.
        if (sender == this)
            ShowControllerFirmwareStatus(kDDJS1Mode, static_cast<uint32_t>(value) <= 99);
        return false;
    case kEnterFirmwareUpdateMode:
        // The update screen is offered only with an image to send.
        if (VerifiedFirmwareImage(kDDJS1Mode) == nullptr)
            return false;
        if (CControllerScreen* screen = GetControllerScreen())
            screen->SetText(u"Firmware Update Message",
                            u"Audio output will stop while updating the firmware and the DDJ-S1 will restart");
        SendInternalMessage(kFirmwareUpdateScreen, MessageData(1), this);
        return false;
    case kGetHardwareState:
        // Armed before the request is queued, so that a fast reply already finds the slot waiting.
        ArmReply(kDeviceName);
        Queue({0xF0, 0x20, 0xF7});
        return false;
    case kChangePioneerThruMode:
        Queue({0x94, 0x70, static_cast<uint8_t>(value != 0 ? 0x7F : 0x00)});
        return false;
    default:
        return CMIDIOutputManager::OnMessage(id, data, sender);
    }
}

// ---- VFX-1 ----

CMIDIOutputManagerVFX::CMIDIOutputManagerVFX(intptr_t deviceIndex, std::u16string deviceName)
    : CMIDIOutputManager(deviceIndex, std::move(deviceName))
{
    RegisterMessageReceiver(kVFXHardwareState, this);
}

CMIDIOutputManagerVFX::~CMIDIOutputManagerVFX()
{
    UnregisterMessageReceiver(kVFXHardwareState, this);
    // Posted without a sender, since delivery can come after this object is gone.
    PostInternalMessage(kVFXHardwareConnected, MessageData(0), nullptr);
}

bool CMIDIOutputManagerVFX::OnMessage(int32_t id, void* data, void* sender)
{
    if (id != kVFXHardwareState)
        return CMIDIOutputManager::OnMessage(id, data, sender);
    if (data == nullptr)
        return true;
    ArmReply(kDeviceName);
    static constexpr uint8_t kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    QueueMessage(kIdentityRequest, sizeof kIdentityRequest);
    // The time must be stored before the state: Tick checks the state first and would otherwise
    // measure the wait from an older request.
    m_requestTime.store(platform::GetMilliseconds());
    m_identity.store(kIdentityWaiting);
    return true;
}

void CMIDIOutputManagerVFX::Tick()
{
    CMIDIOutputManager::Tick();
    if (m_identity.load() != kIdentityWaiting)
        return;
    SMIDIMessageRecord reply; // its content is not read
    // The slot is checked before the clock, so a reply found on the tick that passes the deadline
    // still counts as an answer.
    if (TakeReply(kDeviceName, reply))
        m_identity.store(kIdentityAnswered);
    else if (platform::GetMilliseconds() - m_requestTime.load() >= kIdentityWaitMs)
        m_identity.store(kIdentityGivenUp); // the slot stays armed
}
