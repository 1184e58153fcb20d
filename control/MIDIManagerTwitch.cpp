/*
 * Asks a Twitch controller for its firmware version until it answers, and steps it through a
 * firmware update. The output manager's Tick arms the input manager's reply slot, queues the query
 * and on a later call takes the answer from that slot. An update is a state machine shared by two
 * threads: DeviceStep sends a frame and waits, DispatchBytes turns the acknowledgement into the
 * next state, and DeviceStep acts on that. Both rely on the slot being armed before a frame goes
 * out, and on data being stored before the flag or state that announces it.
 */
#include "control/MIDIManagerTwitch.h"

#include "control/ControllerScreen.h"
#include "control/FirmwareImage.h"
#include "control/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <array>

namespace {

constexpr int32_t kTwitchOutputMessageIds[] = {kEnterFirmwareUpdateMode, kTwitchClearTouchStrip, kFirmwareVersionUInt32};
constexpr int32_t kInputMessageIds[] = {kFirmwareUpdateYes, kFirmwareUpdateNo};
constexpr uint8_t kHeader[] = {0xF0, 0x00, 0x20, 0x29, 0x00};

bool HasHeader(const uint8_t* bytes, size_t count, uint8_t command)
{
    // The length test comes before the reads: the comparison needs five bytes and the command is
    // the sixth.
    return bytes && count >= 6 && std::equal(std::begin(kHeader), std::end(kHeader), bytes) && bytes[5] == command;
}

// A block or finish frame: the header, the command, 16 bytes of the image
// spread over 19 seven-bit bytes (most significant bit first), F7.
std::array<uint8_t, 26> DataFrame(uint8_t command, const uint8_t* block, size_t size)
{
    std::array<uint8_t, 26> frame{};
    std::copy(std::begin(kHeader), std::end(kHeader), frame.begin());
    frame[5] = command;
    // 128 bits at seven to a byte need 19 bytes, frame[6] to frame[24], the last holding two bits.
    // A first byte of 0x81 sets bit 0, which gives frame[6] = 0x40, and bit 7, which opens the
    // next group and gives frame[7] = 0x40.
    for (size_t bit = 0; bit < 16 * 8; ++bit) {
        // The size test guards the read, so a short last block is padded with zero bits and a null
        // block with size 0 gives an all-zero payload.
        const bool on = bit / 8 < size && ((block[bit / 8] >> (7 - bit % 8)) & 1);
        if (on)
            frame[6 + bit / 7] |= static_cast<uint8_t>(1 << (6 - bit % 7));
    }
    frame[25] = 0xF7;
    return frame;
}

} // namespace

// ---- output ----

CMIDIOutputManagerTwitch::CMIDIOutputManagerTwitch(intptr_t deviceIndex, std::u16string deviceName)
    : CMIDIOutputManager(deviceIndex, std::move(deviceName))
{
    for (int32_t id : kTwitchOutputMessageIds)
        RegisterMessageReceiver(id, this);
}

CMIDIOutputManagerTwitch::~CMIDIOutputManagerTwitch()
{
    for (int32_t id : kTwitchOutputMessageIds)
        UnregisterMessageReceiver(id, this);
}

bool CMIDIOutputManagerTwitch::ParseVersionReply(const uint8_t* bytes, size_t count, uint32_t& version)
{
    // HasHeader runs first because it rejects null and short input before the last byte is read.
    // With at least 11 bytes, the closing F7 cannot be one of the two version bytes. Bytes 8 and 9
    // of 0 and 32 give version 32; 1 and 2 give 65538.
    if (!HasHeader(bytes, count, 0x70) || count < 11 || bytes[count - 1] != 0xF7 || bytes[8] > 0x7F ||
        bytes[9] > 0x7F)
        return false;
    version = uint32_t(bytes[8]) * 65536 + bytes[9];
    return true;
}

void CMIDIOutputManagerTwitch::Queue(std::initializer_list<uint8_t> bytes)
{
    QueueMessage(bytes.begin(), bytes.size());
}

void CMIDIOutputManagerTwitch::Tick()
{
    CMIDIOutputManager::Tick();
    if (m_versionKnown.load())
        return;
    CMIDIManager* midi = gMIDIManager.load();
    if (!midi)
        return;
    SMIDIMessageRecord reply;
    bool taken = false;
    // The device thread holds the output list: the input list is only tried.
    const bool found = midi->WithInputManager(
        kDeviceName, [&](CMIDIInputManager& input) { taken = input.TakeSysExReply(reply); }, true);
    // Not found also covers an input list that was busy, since it is only tried; the next Tick
    // starts over.
    if (!found)
        return;
    if (taken) {
        uint32_t version = 0;
        if (ParseVersionReply(reply.bytes, reply.count, version)) {
            // The version is stored before the flag, so a thread that sees IsVersionKnown true
            // reads the real version.
            m_version.store(version);
            m_versionKnown.store(true);
            PostInternalMessage(kFirmwareVersionUInt32, MessageData(version), this);
        } else {
            // Not a version report (another reply, one cut short or of the
            // wrong length): the version stays unknown and is asked again.
            std::fprintf(stderr, "Twitch: a reply of %u bytes to the firmware version request was not a version "
                                 "report; asking again\n",
                         static_cast<unsigned>(reply.count));
        }
        return;
    }
    const uint32_t now = platform::GetMilliseconds();
    // The unsigned difference stays right when the millisecond counter wraps: a request at
    // 0xFFFFFF00 checked at 0x100 is 512 ms old. A new query goes out once more than 5000 ms have
    // passed.
    if (m_requested.load() && now - m_requestTime.load() <= kVersionRequestIntervalMs)
        return;
    // The slot is armed before the query is queued, so the answer has a place to go. If the list
    // can't be had, nothing is sent and the request time stays, so the next Tick tries again.
    if (!midi->WithInputManager(kDeviceName, [](CMIDIInputManager& input) { input.ArmSysExReply(); }, true))
        return;
    Queue({0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0xF7});
    m_requestTime.store(now);
    m_requested.store(true);
}

void CMIDIOutputManagerTwitch::RefreshAll()
{
    // A control change on MIDI channel 8, number 0, queued ahead of the base's refresh; SendAllOff
    // sends the same one with value 0.
    Queue({0xB7, 0x00, 0x01});
    CMIDIOutputManager::RefreshAll();
}

void CMIDIOutputManagerTwitch::SendAllOff()
{
    Queue({0xB7, 0x00, 0x00});
    CMIDIOutputManager::SendAllOff();
}

bool CMIDIOutputManagerTwitch::OnMessage(int32_t id, void* data, void* sender)
{
    // The pointer itself carries the integer and is not dereferenced.
    const auto value = static_cast<intptr_t>(reinterpret_cast<intptr_t>(data));
    switch (id) {
    case kTwitchClearTouchStrip:
        // Zero selects MIDI channel 8 (B7) and any other value channel 9 (B8); both set controller
        // 0x29 to 0.
        Queue({static_cast<uint8_t>(value != 0 ? 0xB8 : 0xB7), 0x29, 0x00});
        return true;
    case kFirmwareVersionUInt32:
        // Our own post, now on the GUI thread.
        if (sender == this)
            ShowControllerFirmwareStatus(kNovationTwitchMode, static_cast<uint32_t>(value) < kCurrentVersion);
        return false;
    case kEnterFirmwareUpdateMode:
        // The update screen is offered only with an image to send.
        if (VerifiedFirmwareImage(kNovationTwitchMode) == nullptr)
            return false;
        if (CControllerScreen* screen = GetControllerScreen()) {
            screen->SetVisible(u"Firmware Update Message", false);
            screen->SetText(u"Firmware Update Message",
                            u"Audio output will stop while updating the firmware and Twitch will restart");
            screen->SetVisible(u"Firmware Update Message", true);
        }
        SendInternalMessage(kFirmwareUpdateScreen, MessageData(1), this);
        return true;
    default:
        return CMIDIOutputManager::OnMessage(id, data, sender);
    }
}

// ---- input ----

CMIDIInputManagerTwitch::CMIDIInputManagerTwitch(intptr_t deviceKey, std::u16string deviceName)
    : CMIDIInputManager(deviceKey, std::move(deviceName))
{
    for (int32_t id : kInputMessageIds)
        RegisterMessageReceiver(id, this);
}

CMIDIInputManagerTwitch::~CMIDIInputManagerTwitch()
{
    for (int32_t id : kInputMessageIds)
        UnregisterMessageReceiver(id, this);
    // Leaves the update screen if the controller goes away during an update. The post names no
    // sender because this object may be gone when it is delivered.
    if (CControllerScreen* screen = GetControllerScreen())
        if (m_updating.load() && screen->IsFirmwareUpdateScreenShown())
            PostInternalMessage(kMainScreen, MessageData(1), nullptr);
}

int32_t CMIDIInputManagerTwitch::StateAfterReply(int32_t state, const uint8_t* bytes, size_t count, int32_t total,
                                                 int32_t& block)
{
    // The last byte of the acknowledgement is not looked at, and `block` is untouched when the
    // reply is refused.
    if (state != kWaitAck || count != 9 || !HasHeader(bytes, count, 0x72) || bytes[6] > 0x7F || bytes[7] > 0x7F)
        return state;
    // The reply names the next block, so the position follows the controller rather than a local
    // counter. With 200 blocks, L = 71 and H = 1 give 199, the last block to send; L = 72 and H =
    // 1 give 200, so the finish is next.
    block = bytes[6] + bytes[7] * 128;
    if (block < total)
        return kSendBlock;
    block = 0;
    return kSendFinish;
}

float CMIDIInputManagerTwitch::GetPriority(uint32_t now)
{
    // An update raises the priority to at least 1.0; otherwise -1.0 leaves any higher base value
    // as it is.
    return std::max(CMIDIInputManager::GetPriority(now), m_updating.load() ? 1.0f : -1.0f);
}

bool CMIDIInputManagerTwitch::OnMessage(int32_t id, void*, void*)
{
    CControllerScreen* screen = GetControllerScreen();
    if (id == kFirmwareUpdateYes) {
        if (!screen || !screen->HasElement(u"Firmware Update Yes"))
            return false;
        screen->SetButton(u"Firmware Update Yes", false, false);
        if (m_updating.load())
            return false;
        const SFirmwareImage* image = VerifiedFirmwareImage(kNovationTwitchMode);
        if (!image) {
            // Nothing to send: the audio, the bindings and the controller
            // are left alone.
            screen->SetText(u"Firmware Update Message", u"No firmware update is available.");
            return false;
        }
        // The image fields are plain members. They are written before m_updating is set, and the
        // input thread reads m_total only after seeing m_updating true.
        m_image = image->bytes;
        m_imageSize = image->size;
        // Rounds up to whole 16-byte blocks: 32 bytes make 2 blocks, 33 make 3.
        m_total = static_cast<int32_t>((image->size + 15) / 16);
        screen->SetText(u"Firmware Update Message", u"Updating the Firmware.");
        screen->SetProgress(u"Firmware Update Progress", 0.0);
        SendInternalMessage(kDisconnectAudio, nullptr, this);
        // The state is set before m_updating so that no thread sees a running update with the
        // state of an earlier one.
        m_state.store(kStart);
        m_updating.store(true);
        if (CMIDIManager* midi = gMIDIManager.load())
            midi->SetOutputHoldBack(CMIDIOutputManagerTwitch::kDeviceName, true);
        return false;
    }
    if (id == kFirmwareUpdateNo) {
        if (!screen || !screen->HasElement(u"Firmware Update No") || !screen->IsButtonOn(u"Firmware Update No"))
            return false;
        if (!m_updating.load())
            SendInternalMessage(kSetupScreen, MessageData(1), this);
        screen->SetButton(u"Firmware Update No", false, false);
        if (CMIDIManager* midi = gMIDIManager.load())
            midi->SetOutputHoldBack(CMIDIOutputManagerTwitch::kDeviceName, false);
    }
    return false;
}

void CMIDIInputManagerTwitch::DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count)
{
    CMIDIInputManager::DispatchBytes(time, bytes, count);
    if (!m_updating.load() || m_state.load() != kWaitAck)
        return;
    SMIDIMessageRecord reply;
    if (!TakeSysExReply(reply))
        return;
    int32_t block = m_block.load();
    const int32_t next = StateAfterReply(kWaitAck, reply.bytes, reply.count, m_total, block);
    if (next == kWaitAck)
        return; // ignored; the time limit still runs
    // The block is stored before the state, because DeviceStep reads m_block as soon as it sees
    // kSendBlock.
    m_block.store(block);
    m_state.store(next);
    m_progressChanged.store(true);
}

void CMIDIInputManagerTwitch::SendFrame(const uint8_t* bytes, size_t count)
{
    // Armed before the frame is queued, so that even an immediate acknowledgement finds the slot
    // ready.
    ArmSysExReply();
    if (CMIDIManager* midi = gMIDIManager.load())
        midi->QueueRawOutput(CMIDIOutputManagerTwitch::kDeviceName, bytes, count);
    m_frameTime.store(platform::GetMilliseconds());
}

void CMIDIInputManagerTwitch::EndUpdate()
{
    m_updating.store(false);
}

// Reached only with a verified image (see kFirmwareUpdateYes).
void CMIDIInputManagerTwitch::DeviceStep()
{
    if (!m_updating.load() || !m_image)
        return;
    CControllerScreen* screen = GetControllerScreen();
    // The flag is taken even without a screen. The input thread only raises it, which leaves the
    // drawing to this thread.
    if (m_progressChanged.exchange(false) && screen)
        screen->SetProgress(u"Firmware Update Progress",
                            m_total > 0 ? double(m_block.load()) / double(m_total) : 0.0);
    // One state is handled per call, so a step sends at most one frame.
    switch (m_state.load()) {
    case kStart: {
        static constexpr uint8_t kEnterUpdate[] = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x71, 0x0F, 0x5A, 0xF7};
        // kWaitAck is set before sending because DispatchBytes drops replies in any other state.
        // The old frame time does no harm: the time limit is checked on this same thread, after
        // SendFrame has renewed it.
        m_state.store(kWaitAck);
        SendFrame(kEnterUpdate, sizeof kEnterUpdate);
        break;
    }
    case kWaitAck:
        if (platform::GetMilliseconds() - m_frameTime.load() > kAckTimeoutMs) {
            EndUpdate();
            PostInternalMessage(kFirmwareUpdateError, MessageData(1), nullptr);
        }
        break;
    case kSendBlock: {
        const size_t offset = static_cast<size_t>(m_block.load()) * 16;
        // For a 40-byte image, block 2 starts at 32 and has 8 bytes left; DataFrame pads the rest.
        // Past the end the size is 0, and the pointer below is held at the image's end.
        const size_t size = offset < m_imageSize ? std::min<size_t>(16, m_imageSize - offset) : 0;
        const auto frame = DataFrame(0x72, m_image + std::min(offset, m_imageSize), size);
        m_state.store(kWaitAck);
        SendFrame(frame.data(), frame.size());
        break;
    }
    case kSendFinish: {
        const auto frame = DataFrame(0x73, nullptr, 0);
        // The finish frame is not followed by a wait: the next step runs kDone whatever the
        // controller replies.
        m_state.store(kDone);
        SendFrame(frame.data(), frame.size());
        break;
    }
    case kDone:
        EndUpdate();
        if (CMIDIManager* midi = gMIDIManager.load())
            midi->SetOutputHoldBack(CMIDIOutputManagerTwitch::kDeviceName, false);
        SetStatusBarMessage(u"Firmware upgrade successful. Your controller will restart.", false, 3000, 0);
        PostInternalMessage(kMainScreen, MessageData(1), nullptr);
        break;
    default:
        break;
    }
}
