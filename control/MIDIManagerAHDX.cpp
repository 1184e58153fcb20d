/*
 * Drives one controller's firmware version query and firmware update, and hands its shift state
 * from deck to deck. The output half builds checksummed command frames and answers the update
 * screen's messages. The input half holds the update state: StartUpdate sends the first command,
 * then each DeviceStep either uses a reply to move on, repeats after a timeout, or fails. Frames
 * go from the input half back through CMIDIManager to the output queue. When a deck becomes
 * active, the shift modifier latched on its partner deck is moved over to it.
 */
#include "control/MIDIManagerAHDX.h"

#include "control/ControllerScreen.h"
#include "control/FirmwareImage.h"
#include "control/MIDIManager.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <mutex>

namespace {

// The constructor and the destructor both walk this list, so an id added here is registered and
// unregistered together.
constexpr int32_t kAHDXOutputMessageIds[] = {kEnterFirmwareUpdateMode, kFirmwareUpdateYes, kFirmwareUpdateNo};
const char16_t* const kShiftModifierNames[] = {u"Shift A Modifier", u"Shift B Modifier", u"Shift C Modifier",
                                               u"Shift D Modifier"};

} // namespace

// ---- output ----

CMIDIOutputManagerAHDX::CMIDIOutputManagerAHDX(intptr_t deviceIndex, std::u16string deviceName)
    : CMIDIOutputManager(deviceIndex, std::move(deviceName))
{
    // FlushOutputs compares this with a millisecond clock, so an unforced flush less than 2 ms
    // after the last one is skipped.
    sendInterval = 2;
    messagesPerFlush = 20;
    for (int32_t id : kAHDXOutputMessageIds)
        RegisterMessageReceiver(id, this);
}

CMIDIOutputManagerAHDX::~CMIDIOutputManagerAHDX()
{
    for (int32_t id : kAHDXOutputMessageIds)
        UnregisterMessageReceiver(id, this);
    // The input manager reports an update cut short (1); this says the
    // device went without one (0).
    PostInternalMessage(kFirmwareUpdateError, MessageData(0), nullptr);
}

// Bitwise CRC-16 with polynomial 0x1021, starting at 0 and taking the high bit first. No bytes
// give 0.
uint16_t CMIDIOutputManagerAHDX::Crc16Xmodem(const uint8_t* bytes, size_t count)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Splits the value and the checksum into four-bit pieces, high piece first, because data bytes
// inside a SysEx message must stay below 0x80. Value 0x1234 becomes 01 02 03 04. Command 6 with
// value 0 has the checksum 0xCD85, so the frame is F0 00 06 00 00 00 00 0C 0D 08 05 F7.
CMIDIOutputManagerAHDX::Frame CMIDIOutputManagerAHDX::CommandFrame(uint8_t command, uint16_t value)
{
    Frame frame{};
    frame[0] = 0xF0;
    frame[1] = 0x00;
    frame[2] = static_cast<uint8_t>(command & 0x7F);
    for (int i = 0; i < 4; ++i)
        frame[3 + i] = static_cast<uint8_t>((value >> (12 - 4 * i)) & 0x0F);
    // The checksum covers the six bytes from index 1 to 6, so command and value must be in place
    // first. The leading 0xF0 is left out.
    const uint16_t crc = Crc16Xmodem(frame.data() + 1, 6);
    for (int i = 0; i < 4; ++i)
        frame[7 + i] = static_cast<uint8_t>((crc >> (12 - 4 * i)) & 0x0F);
    frame[11] = 0xF7;
    return frame;
}

void CMIDIOutputManagerAHDX::RefreshAll()
{
    static constexpr uint8_t kVersionRequest[] = {0xF0, 0x00, 0x00, 0x1A, 0x0A, 0xF7};
    QueueMessage(kVersionRequest, sizeof kVersionRequest);
    // The device thread holds the output list: the input list is only tried.
    if (CMIDIManager* midi = gMIDIManager.load())
        midi->WithInputManager(
            kDeviceName,
            [](CMIDIInputManager& input) {
                if (auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(&input))
                    dx->AwaitVersion();
            },
            true);
    CMIDIOutputManager::RefreshAll();
}

bool CMIDIOutputManagerAHDX::OnMessage(int32_t id, void* data, void* sender)
{
    CControllerScreen* screen = GetControllerScreen();
    switch (id) {
    case kEnterFirmwareUpdateMode:
        // The update screen is offered only with an image to send.
        if (VerifiedFirmwareImage(kAHDXMode) == nullptr)
            return false;
        if (screen)
            screen->SetText(u"Firmware Update Message", u"Audio output will stop while updating the firmware.");
        SendInternalMessage(kFirmwareUpdateScreen, MessageData(1), this);
        return false;
    case kFirmwareUpdateYes: {
        // Without a verified image nothing is sent and the bindings stay.
        const SFirmwareImage* image = VerifiedFirmwareImage(kAHDXMode);
        if (screen) {
            screen->SetButton(u"Firmware Update Yes", false, false);
            if (image == nullptr)
                screen->SetText(u"Firmware Update Message", u"No firmware update is available.");
        }
        if (image == nullptr)
            return false;
        bool started = false;
        // This call waits for the input list, since a start must not be lost to a busy lock.
        // StartUpdate queues its frame through the output lock while the input lock is held, which
        // keeps the input-before-output order.
        if (CMIDIManager* midi = gMIDIManager.load())
            midi->WithInputManager(GetDeviceName(), [&](CMIDIInputManager& input) {
                if (auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(&input))
                    started = dx->StartUpdate(image->size);
            }, false);
        // False when an update is already running or no matching input manager was found; progress
        // and hold-back are then left as they are. On success the first frame is queued before the
        // hold-back goes on.
        if (started) {
            if (screen)
                screen->SetProgress(u"Firmware Update Progress", 0.0);
            SetHoldBack(true);
        }
        return false;
    }
    case kFirmwareUpdateNo: {
        // The message counts only while the button is lit. The branches below turn it off, so a
        // repeat does nothing.
        if (!screen || !screen->IsButtonOn(u"Firmware Update No"))
            return false;
        bool updating = false;
        if (CMIDIManager* midi = gMIDIManager.load())
            midi->WithInputManager(GetDeviceName(), [&](CMIDIInputManager& input) {
                if (auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(&input))
                    updating = dx->IsUpdating();
            }, false);
        if (updating) {
            // A running update is not broken off: the button only goes off.
            screen->SetButton(u"Firmware Update No", false, false);
            return false;
        }
        SendInternalMessage(kSetupScreen, MessageData(1), this);
        SetHoldBack(false);
        screen->SetButton(u"Config Button", true, false);
        screen->SetButton(u"Firmware Update No", false, false);
        return false;
    }
    default:
        return CMIDIOutputManager::OnMessage(id, data, sender);
    }
}

// ---- input ----

CMIDIInputManagerAHDX::CMIDIInputManagerAHDX(intptr_t deviceKey, std::u16string deviceName)
    : CMIDIInputManager(deviceKey, std::move(deviceName))
{
    // An index of -1 means that no shift modifier is known for the deck, which stays so until a
    // mapping document names one.
    for (auto& index : m_shiftModifiers)
        index.store(-1);
    m_versionAwaitedSince.store(platform::GetMilliseconds());
    RegisterMessageReceiver(kFirmwareVersionUInt32, this);
}

CMIDIInputManagerAHDX::~CMIDIInputManagerAHDX()
{
    UnregisterMessageReceiver(kFirmwareVersionUInt32, this);
    // A failed or finished update does not count as updating, so this reports only one that was
    // cut off.
    if (IsUpdating()) {
        // Unplugged (or reconnected) in the middle of an update.
        std::fprintf(stderr, "Xone:DX: the controller went away during the firmware update (step %d); the update "
                             "stopped\n",
                     static_cast<int>(m_updateState.load()));
        SetStatusBarMessage(u"The Xone:DX went away during its firmware update.", false, 3000, 0);
        PostInternalMessage(kFirmwareUpdateError, MessageData(1), nullptr);
    }
    // The deck receivers are registered with the first mapping document, so a manager that never
    // got one has nothing to undo here.
    if (m_registered)
        for (int32_t deck = 0; deck < 4; ++deck)
            UnregisterUserOutputReceiver(kDeckActive, this, deck, kDefaultDecks);
}

// ---- firmware update ----

bool CMIDIInputManagerAHDX::IsUpdating() const
{
    // Relies on the order of the state values: each running step must lie strictly between
    // kUpdateIdle and kUpdateFailed.
    const int32_t state = m_updateState.load();
    return state > kUpdateIdle && state < kUpdateFailed;
}

bool CMIDIInputManagerAHDX::StartUpdate(size_t imageSize)
{
    // A second start would reset the address in the middle of a transfer, so it is refused. After
    // a failure a new start is allowed and begins from the first step.
    if (IsUpdating())
        return false;
    m_imageSize = imageSize;
    m_retries.store(0);
    m_address.store(0);
    m_updateState.store(kLoaderRequested);
    SendCommand(6, 0);
    return true;
}

float CMIDIInputManagerAHDX::GetPriority(uint32_t now)
{
    // Asks for at least 1.0 during an update, so steps keep coming even when the base class has
    // nothing to do. Otherwise the base priority stands.
    return std::max(CMIDIInputManager::GetPriority(now), IsUpdating() ? 1.0f : -1.0f);
}

void CMIDIInputManagerAHDX::SendCommand(uint8_t command, uint16_t value)
{
    const CMIDIOutputManagerAHDX::Frame frame = CMIDIOutputManagerAHDX::CommandFrame(command, value);
    // Armed before the frame is queued, so a quick answer finds the reply slot ready. The time
    // taken at the end starts the wait that DeviceStep measures.
    ArmSysExReply();
    if (CMIDIManager* midi = gMIDIManager.load())
        midi->QueueRawOutput(GetDeviceName(), frame.data(), frame.size());
    m_frameTime = platform::GetMilliseconds();
}

// Leaves the state at kUpdateFailed, which ends the stepping but permits a new start. The reason
// is widened character by character for the screen, so it must be plain ASCII.
void CMIDIInputManagerAHDX::FailUpdate(const std::string& why)
{
    m_retries.store(0);
    m_updateState.store(kUpdateFailed);
    std::fprintf(stderr, "Xone:DX: the firmware update failed: %s\n", why.c_str());
    if (CControllerScreen* screen = GetControllerScreen()) {
        screen->SetText(u"Firmware Update Message",
                        u"The firmware update failed: " + std::u16string(why.begin(), why.end()) + u".");
        screen->SetButton(u"Firmware Update Yes", false, false);
    }
    SendInternalMessage(kFirmwareUpdateError, MessageData(1), nullptr);
}

// Does at most one step of the update per call. A reply clears the retry count and moves the state
// on; silence leads to a repeat when the step's waiting time is over.
void CMIDIInputManagerAHDX::DeviceStep()
{
    const int32_t state = m_updateState.load();
    if (state <= kUpdateIdle || state >= kUpdateFailed)
        return;
    // Retries are counted per step, as each answer sets them back to 0. With a limit of N the
    // update fails on the call after retry N + 1.
    if (m_retries.load() > kMaxRetries) {
        FailUpdate("the controller did not answer");
        return;
    }
    const uint32_t now = platform::GetMilliseconds();
    const uint32_t since = now - m_frameTime;
    SMIDIMessageRecord reply;
    const bool answered = TakeSysExReply(reply);
    // A zero in the third byte is taken as a refusal and ends the update, whichever step is
    // running.
    if (answered && reply.count > 2 && reply.bytes[2] == 0) {
        FailUpdate("the controller refused step " + std::to_string(state));
        return;
    }
    // Waiting without a frame to repeat: one retry per period.
    auto retry = [&](uint32_t period) {
        if (since < period)
            return false;
        m_retries.fetch_add(1);
        return true;
    };
    const uint32_t address = m_address.load();
    switch (state) {
    case kLoaderRequested:
        if (answered) {
            m_retries.store(0);
            m_updateState.store(kLoaderConfirmed);
            SendCommand(5, 0);
        } else if (retry(kReplyWaitMs)) {
            SendCommand(6, 0);
        }
        break;
    case kLoaderConfirmed:
        if (answered) {
            m_retries.store(0);
            m_address.store(kFirstAddress);
            m_updateState.store(kBlockRequested);
            // No command is sent here, since the next message comes from the loader unasked. The
            // slot is therefore armed and the clock restarted by hand, as SendCommand does for the
            // other steps.
            ArmSysExReply(); // the loader asks for its block
            m_frameTime = now;
        } else if (retry(kLoaderWaitMs)) {
            SendCommand(5, 0);
        }
        break;
    case kBlockRequested:
        if (answered) {
            m_retries.store(0);
            m_updateState.store(kBlockAwaited);
            // The block is named by half its address, so the address must stay below 131072 for
            // the result to fit in 16 bits.
            SendCommand(3, static_cast<uint16_t>(address / 2));
        } else if (retry(kReplyWaitMs)) {
            m_frameTime = now;
        }
        break;
    case kBlockAwaited:
        if (answered) {
            if (reply.count < kShortestBlockReply) {
                FailUpdate("a block reply of " + std::to_string(reply.count) + " bytes is too short");
                return;
            }
            if (CControllerScreen* screen = GetControllerScreen())
                screen->SetProgress(u"Firmware Update Progress", std::min(1.0, address / kProgressSpan));
            // The address moves on only after the block is answered, so a repeat above asks for
            // the same block. An image of two and a half steps ends after the third reply, because
            // the distance covered must reach the image size.
            const uint32_t next = address + kAddressStep;
            m_address.store(next);
            m_retries.store(0);
            m_updateState.store(next - kFirstAddress >= m_imageSize ? kFinishAwaited : kBlockRequested);
            ArmSysExReply();
            m_frameTime = now;
        } else if (retry(kReplyWaitMs)) {
            SendCommand(3, static_cast<uint16_t>(address / 2));
        }
        break;
    case kFinishAwaited:
        if (answered) {
            m_retries.store(0);
            m_updateState.store(kUpdateIdle);
            std::fprintf(stderr, "Xone:DX: the firmware update is complete\n");
            SendInternalMessage(kFirmwareUpdateComplete, MessageData(1), nullptr);
        } else if (retry(kReplyWaitMs)) {
            m_frameTime = now;
        }
        break;
    default:
        break;
    }
}

void CMIDIInputManagerAHDX::AwaitVersion()
{
    // The time is stored before the flag, so a thread that sees the flag also sees the new start
    // time and does not give up on an old one.
    m_versionAwaitedSince.store(platform::GetMilliseconds());
    m_versionAwaited.store(true);
}

std::u16string CMIDIInputManagerAHDX::VersionText() const
{
    std::lock_guard<CLock> hold(m_textLock);
    return m_versionText;
}

void CMIDIInputManagerAHDX::DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count)
{
    // While a version is awaited, the first three-byte message with status 0xB0 is taken as the
    // answer. Bytes 01 and 0A give (1 << 16) | 10, shown later as 1.10. After kVersionWaitMs the
    // wait ends, so ordinary controls are not mistaken for a version. The bytes go on to the base
    // class either way.
    if (bytes && m_versionAwaited.load()) {
        if (platform::GetMilliseconds() - m_versionAwaitedSince.load() > kVersionWaitMs) {
            m_versionAwaited.store(false);
        } else if (count == 3 && bytes[0] == 0xB0 && bytes[1] < 0x80 && bytes[2] < 0x80) {
            m_versionAwaited.store(false);
            PostInternalMessage(kFirmwareVersionUInt32, MessageData((intptr_t(bytes[1]) << 16) | bytes[2]), this);
        }
    }
    CMIDIInputManager::DispatchBytes(time, bytes, count);
}

bool CMIDIInputManagerAHDX::OnMessage(int32_t id, void* data, void* sender)
{
    // The sender test makes each manager accept only the version it posted itself, should a second
    // one be registered for the same message.
    if (id != kFirmwareVersionUInt32 || sender != this)
        return false;
    const auto version = static_cast<uint32_t>(reinterpret_cast<intptr_t>(data));
    const int major = static_cast<int>(version >> 16);
    const int minor = static_cast<int>(version & 0xFFFF);
    char text[24];
    std::snprintf(text, sizeof text, "%i.%i", major, minor);
    std::u16string wide(text, text + std::char_traits<char>::length(text));
    {
        std::lock_guard<CLock> hold(m_textLock);
        m_versionText = wide;
    }
    if (CControllerScreen* screen = GetControllerScreen())
        screen->SetText(u"Firmware Version", wide);
    // The flag is true for major version 0 and for 1.0 to 1.10, and false from 1.11 on.
    ShowControllerFirmwareStatus(kAHDXMode, major == 0 || (major == 1 && minor <= 10));
    return false;
}

void CMIDIInputManagerAHDX::ParseMappingDocument(const TiXmlElement& root)
{
    // The base class fills m_modifiers, so it must run before the names are looked up. The indices
    // are renewed with each document, and a name that is absent resets its deck to -1.
    CMIDIInputManager::ParseMappingDocument(root);
    for (int deck = 0; deck < 4; ++deck) {
        int32_t found = -1;
        for (int i = 0; i < m_modifierCount; ++i)
            if (m_modifiers[i].name == kShiftModifierNames[deck])
                found = i;
        m_shiftModifiers[deck].store(found);
    }
    // Documents can be parsed repeatedly, but the four deck receivers are registered just once and
    // removed by the destructor.
    if (!m_registered) {
        m_registered = true;
        for (int32_t deck = 0; deck < 4; ++deck)
            RegisterUserOutputReceiver(kDeckActive, this, deck, kDefaultDecks);
    }
}

int32_t CMIDIInputManagerAHDX::PartnerDeck(int32_t deck)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    // Without the players object the answer is -1, which OnUserOutput treats as having no partner.
    return players ? players->GetControllerDeckOrder(deck) : -1;
}

void CMIDIInputManagerAHDX::OnUserOutput(const UserIO_MessageData& message)
{
    const int32_t deck = message.deck;
    // Only a deck turning active is acted on; the matching off message would otherwise move the
    // shift state a second time.
    if (message.id != kDeckActive || deck < 0 || deck > 3 || !message.GetBool())
        return;
    const int32_t partner = PartnerDeck(deck);
    const int32_t mine = m_shiftModifiers[deck].load();
    const int32_t theirs = partner >= 0 && partner <= 3 ? m_shiftModifiers[partner].load() : -1;
    if (mine < 0 || theirs < 0)
        return;
    bool on = false;
    {
        // Both modifiers change under the mapping lock, so input handling cannot see the shift on
        // two decks or on neither. If deck 0 becomes active while its partner 2 has shift on, deck
        // 0 ends on and deck 2 off.
        std::lock_guard<CLock> hold(m_mappingLock);
        m_modifiers[mine].active = m_modifiers[mine].active || m_modifiers[theirs].active;
        m_modifiers[theirs].active = false;
        on = m_modifiers[mine].active;
    }
    // Sent after the lock is left, using the copied state. The message goes out even when shift is
    // off, so the deck's shift is set to match its modifier in both cases.
    auto* shift = NewUserIOIntMessage(kShift, kDefaultDecks, deck, on ? 1 : 0, -1);
    shift->flags |= kForceFlag;
    shift->isAbsolute = true;
    SendUserIOMessage(kShift, shift);
}
