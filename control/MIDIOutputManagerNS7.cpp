/*
 * Keeps the motorised-platter controllers in step with the decks and follows the firmware state
 * they report. The output manager's Tick compares each deck with the values last sent and queues
 * only the differences, which starts once RefreshAll has sent the start message. The input manager
 * picks state reports out of the incoming control changes and posts them as messages; the output
 * manager's OnMessage turns these into m_phase, which StepFirmware advances by time. The two
 * managers do not call each other: the message bus is their only link here.
 */
#include "control/MIDIOutputManagerNS7.h"

#include "audio/HardwareControllerTable.h"
#include "control/ControllerDeckSource.h"
#include "control/ControllerScreen.h"
#include "control/FirmwareImage.h"
#include "control/MIDIOutputManagerZarno.h"
#include "core/MessageBus.h"
#include "platform/Clock.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

constexpr int32_t kNS7MessageIds[] = {kFirmwareUpdateYes,      kFirmwareUpdateNo,    kEnterFirmwareUpdateMode,
                                      kFirmwareUpdateComplete, kFirmwareUpdateOk,    kNS7FirmwareUpdateMode};
constexpr int32_t kDeckMessageIds[] = {kPitchSliderRangeA, kPitchSliderRangeB, kUpdateLoopPanel};
constexpr uint32_t kReturnDelayMs = 10001;
constexpr uint32_t kNS6TransferDelayMs = 5000;

// Rows are decks A and B. Entry 0 is the loop button itself; entries 1 to 4 serve as in, out,
// select and reloop, or as 1, 2, 4 and 8 beats while loop edit is on.
const char16_t* const kLoopButtons[2][5] = {
    {u"Loop Button A NS7", u"NS-7 Loop Edit In/One A", u"NS-7 Loop Edit Out/Two A", u"NS-7 Loop Edit Select/Four A",
     u"NS-7 Loop Edit Reloop/Eight A"},
    {u"Loop Button B NS7", u"NS-7 Loop Edit In/One B", u"NS-7 Loop Edit Out/Two B", u"NS-7 Loop Edit Select/Four B",
     u"NS-7 Loop Edit Reloop/Eight B"}};

std::u16string Wide(const char* text)
{
    // Each byte becomes one character, with no UTF-8 decoding. The cast through unsigned char
    // stops sign extension: where char is signed, byte 0xE9 would otherwise turn into 0xFFE9.
    std::u16string wide;
    for (const char* c = text; *c; ++c)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return wide;
}

std::u16string ErrorCodeText(int32_t code)
{
    // The longest result, "ERROR #: -2147483648", is 20 characters, so 32 leaves room.
    char text[32];
    std::snprintf(text, sizeof text, "ERROR #: %i", code);
    return Wide(text);
}

} // namespace

// ---- output ----

uint32_t CMIDIOutputManagerNS7::CurrentFirmwareVersion(int32_t mode)
{
    switch (mode) {
    case kNS7Mode:
        return 0x00010005;
    case kNK14Mode:
        return 0x00000206;
    default:
        return 0x00010108;
    }
}

CMIDIOutputManagerNS7::CMIDIOutputManagerNS7(intptr_t deviceIndex, std::u16string deviceName, int32_t mode)
    : CMIDIOutputManager(deviceIndex, std::move(deviceName)), m_mode(mode)
{
    for (auto& range : m_sliderRange)
        range.store(0.08);
    for (auto& edit : m_loopEdit)
        edit.store(false);
    // The SysEx device byte: the low byte of the output product id of the
    // table row that carries the mode.
    if (m_mode == kNSFXMode)
        m_deviceByte = 0x76;
    // The first matching row with a non-zero low byte wins: a product id of 0x1234 would give
    // 0x34. The NSFX has its byte already, so the loop does not run for it, and a mode without a
    // row leaves 0.
    for (size_t i = 0; i < kHardwareControllerCount && m_deviceByte == 0; ++i)
        if (HardwareControllerRow(i).modeMessage == m_mode)
            m_deviceByte = static_cast<uint8_t>(HardwareControllerRow(i).usbProductIdOut & 0xFF);
    for (int32_t id : kNS7MessageIds)
        RegisterMessageReceiver(id, this);
    // The NSFX takes no slider-range or loop-panel messages.
    if (m_mode != kNSFXMode)
        for (int32_t id : kDeckMessageIds)
            RegisterMessageReceiver(id, this);
    for (int deck = 0; deck < 2; ++deck)
        RegisterUserOutputReceiver(kLoopEditMode, this, deck, kDefaultDecks);
    CControllerScreen* screen = GetControllerScreen();
    if (screen && screen->IsFirmwareUpdateScreenShown()) {
        // Made while the update screen shows: the controller came back in
        // its loader after a failed update.
        screen->SetText(u"Firmware Error Code", ErrorCodeText(-2));
        PostInternalMessage(kFirmwareUpdateError, MessageData(1), this);
        // Lets the No button leave the update screen even in phase 2, see kFirmwareUpdateNo.
        m_bootloader.store(true);
    }
}

CMIDIOutputManagerNS7::~CMIDIOutputManagerNS7()
{
    for (int deck = 0; deck < 2; ++deck)
        UnregisterUserOutputReceiver(kLoopEditMode, this, deck, kDefaultDecks);
    for (int32_t id : kNS7MessageIds)
        UnregisterMessageReceiver(id, this);
    for (int32_t id : kDeckMessageIds)
        UnregisterMessageReceiver(id, this);
    if (m_mode == kNK14Mode || m_mode == kNSFXMode)
        PostInternalMessage(kNSFXHardwareConnected, MessageData(0), this);
    // Going away with a phase still set is reported as a failed update: 0 is the value that takes
    // the error branch of kFirmwareUpdateComplete.
    if (m_phase.load() != 0)
        PostInternalMessage(kFirmwareUpdateComplete, MessageData(0), this);
}

std::array<uint8_t, 16> CMIDIOutputManagerNS7::StartMessage() const
{
    // Byte 5 addresses the device. Byte 6 is the only difference from StopMessage, 0x60 here and
    // 0x62 there, so any other change has to be made in both.
    return {0xF0, 0x00, 0x01, 0x3F, 0x7F, m_deviceByte, 0x60, 0x00, 0x01, 0x49, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7};
}

std::array<uint8_t, 16> CMIDIOutputManagerNS7::StopMessage() const
{
    return {0xF0, 0x00, 0x01, 0x3F, 0x7F, m_deviceByte, 0x62, 0x00, 0x01, 0x49, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7};
}

void CMIDIOutputManagerNS7::QueueBytes(std::initializer_list<uint8_t> bytes)
{
    QueueMessage(bytes.begin(), bytes.size());
}

void CMIDIOutputManagerNS7::RefreshAll()
{
    const uint32_t now = platform::GetMilliseconds();
    if (m_mode != kNSFXMode)
        ResetControllerVelocitySliders();
    m_lastSpeed.fill(1.0);
    // Counts as a platter message just sent, so Tick keeps the minimum gap after a refresh too.
    m_platterTime.fill(now);
    const auto start = StartMessage();
    QueueMessage(start.data(), start.size());
    // The start message has to leave the queue before the pause, or the 100 ms would not separate
    // it from what follows.
    FlushQueue();
    MIDIStartupSleepFor(100);
    QueueBytes({0xB0, 0x39, 0x00});
    FlushQueue();
    // These match the values Tick compares against: 1 in 0x37 and 0x38 is the zero-pitch flag for
    // the speed of 1.0 stored above, and 0 in 0x45 and 0x4F is what Tick sends for a platterScale
    // of 1.0.
    if (m_mode != kNSFXMode)
        QueueBytes({0xB0, 0x45, 0x00, 0xB0, 0x4F, 0x00, 0xB0, 0x44, 0x00, 0xB0, 0x4E, 0x00, 0xB0, 0x37, 0x01, 0xB0,
                    0x38, 0x01});
    CMIDIOutputManager::RefreshAll();
    // Opens the deck part of Tick. Until the first refresh a tick runs only the base and the
    // firmware step.
    m_refreshed.store(true);
    if (m_mode != kNSFXMode) {
        QueueBytes({0xB0, 0x12, 0x00, 0xB0, 0x29, 0x00});
        FlushQueue();
    }
    if (m_mode == kNS6Mode) {
        QueueBytes({0xB1, 0x3B, 0x01, 0xB2, 0x3B, 0x01, 0xB3, 0x3B, 0x01, 0xB4, 0x3B, 0x01});
        FlushQueue();
    }
}

void CMIDIOutputManagerNS7::SendAllOff()
{
    QueueBytes({0xB0, 0x44, 0x00, 0xB0, 0x4E, 0x00, 0xB0, 0x34, 0x00, 0xB0, 0x35, 0x00, 0xB0, 0x36, 0x00, 0xB0,
                0x39, 0x00, 0xB0, 0x37, 0x00, 0xB0, 0x38, 0x00});
    FlushQueue();
    CMIDIOutputManager::SendAllOff();
    QueueBytes({0xB0, 0x18, 0x00, 0xB0, 0x2F, 0x00});
    QueueBytes({0xB0, 0x12, 0x00, 0xB0, 0x29, 0x00});
    FlushQueue();
    // Queued only after the flush above, so the controller gets its off messages before it is told
    // to stop.
    const auto stop = StopMessage();
    QueueMessage(stop.data(), stop.size());
    FlushQueue();
}

void CMIDIOutputManagerNS7::SendPitchReadout(int deck, double speed)
{
    // One unit is 0.01 percent of speed, cut toward zero: 1.08 gives 800, and 1.6 gives 6000,
    // which the clamp brings down to 5190.
    double scaled = std::trunc((speed - 1.0) * 10000.0);
    scaled = std::clamp(scaled, -double(kPitchLimit), double(kPitchLimit));
    const auto v = static_cast<int32_t>(scaled);
    // The value goes out as 14 bits in two 7-bit halves, negatives in two's complement. 800 splits
    // into 6 and 32 (6 * 128 + 32); -5000 splits into 88 and 120, which is 16384 - 5000.
    const auto hi = static_cast<uint8_t>((v >> 7) & 127);
    const auto lo = static_cast<uint8_t>(v & 127);
    // The tolerance is half a readout unit, so a speed of 1.00004 still counts as zero pitch.
    const uint8_t zero = std::fabs(speed - 1.0) < 0.00005 ? 1 : 0;
    if (deck == 0)
        QueueBytes({0xB0, 0x49, hi, 0xB0, 0x69, lo});
    else
        QueueBytes({0xB0, 0x53, hi, 0xB0, 0x73, lo});
    QueueBytes({0xB0, static_cast<uint8_t>(deck == 0 ? 0x37 : 0x38), zero});
}

void CMIDIOutputManagerNS7::Tick()
{
    CMIDIOutputManager::Tick();
    const uint32_t now = platform::GetMilliseconds();
    // Runs ahead of the refresh check, so the firmware phase moves on even for a controller that
    // has not been refreshed.
    StepFirmware(now);
    if (!m_refreshed.load())
        return;
    CControllerDeckSource& decks = ControllerDeckSource();
    if (m_mode == kNS7Mode || m_mode == kNK14Mode) {
        CControllerScreen* screen = GetControllerScreen();
        for (int deck = 0; deck < 2; ++deck) {
            SUserIOPlayerState state;
            const bool engine = decks.ReadDeck(deck, state);
            // A paused deck that has been asked to play does not count as stopped, so its motor
            // may already run.
            const bool stopped = !engine || (state.paused && !state.playRequested);
            // Cue and hot cue previews keep the motor off, as does a missing screen, since the
            // screen supplies the platter's motor state.
            const bool motor = engine && !stopped && !state.cuePreviewHeld && !state.hotCuePreviewHeld && screen &&
                               screen->IsPlatterMotorRunning(deck);
            // The decks' motor controls lie ten apart: plain on is 67 for deck A and 77 for deck
            // B, off is 68 and 78.
            const uint8_t base = deck == 0 ? 65 : 75;
            // Unsigned subtraction keeps the gap right when the millisecond counter wraps: now 1
            // and last 0xFFFFFFFF give 2. The stored motor state starts at -1, which equals
            // neither 0 nor 1, so the first pass sends the real state whatever it is.
            if (now - m_platterTime[deck] >= uint32_t(kPlatterMessageGapMs) && int32_t(motor) != m_motorState[deck]) {
                // Motor on: 65 while a timed re-sync is pending, else 67;
                // off: 66 while a jump re-sync is pending, else 68.
                uint8_t n = motor ? (state.resyncRequested ? base : base + 2) : base + 3;
                QueueBytes({0xB0, n, 0x00});
                m_motorState[deck] = motor;
                m_platterTime[deck] = now;
            }
            // The direction is dropped, so a deck playing backwards at normal speed reads as zero
            // pitch.
            const double speed = std::fabs(state.speed);
            // Shares its time stamp with the motor command, so a readout due on the same tick
            // waits for a later one. At 2.0 and above nothing is sent and the controller keeps the
            // last readout. The exact comparison works because m_lastSpeed holds a copy of the
            // value sent.
            if (engine && speed < 2.0 && now - m_platterTime[deck] >= uint32_t(kPlatterMessageGapMs) &&
                speed != m_lastSpeed[deck]) {
                SendPitchReadout(deck, speed);
                m_lastSpeed[deck] = speed;
                m_platterTime[deck] = now;
            }
            // Both controls follow the factor read from deck B, so one pass of the loop is enough.
            if (deck == 1 && engine && state.platterScale != m_lastPlatterFactor) {
                m_lastPlatterFactor = state.platterScale;
                const uint8_t v = state.platterScale != 1.0 ? 1 : 0;
                QueueBytes({0xB0, 0x45, v, 0xB0, 0x4F, v});
            }
        }
    } else if (m_mode == kNS6Mode) {
        // Each NS6 deck has its own channel, deck 0 on status 0xB1 up to deck 3 on 0xB4. It gets
        // only the zero-pitch flag, with no readout and no motor command.
        for (int deck = 0; deck < 4; ++deck) {
            SUserIOPlayerState state;
            if (!decks.ReadDeck(deck, state))
                continue;
            const double speed = std::fabs(state.speed);
            if (speed < 2.0 && speed != m_lastSpeed[deck]) {
                m_lastSpeed[deck] = speed;
                QueueBytes({static_cast<uint8_t>(0xB1 + deck), 0x37,
                            static_cast<uint8_t>(std::fabs(speed - 1.0) < 0.00005 ? 1 : 0)});
            }
        }
        // Sent once in the life of the manager, on the first refreshed tick.
        if (!m_channelsStarted) {
            m_channelsStarted = true;
            QueueBytes({0xB1, 0x3B, 0x01, 0xB2, 0x3B, 0x01, 0xB3, 0x3B, 0x01, 0xB4, 0x3B, 0x01});
            FlushQueue();
        }
    }
}

void CMIDIOutputManagerNS7::StepFirmware(uint32_t now)
{
    // Read once, so a call makes at most one step. On the NS6, phase 1 turns into 2 after more
    // than 5000 ms, and a later tick more than 2 ms on posts the end of the update. The phase
    // itself returns to 0 when those messages are delivered to OnMessage.
    const int32_t phase = m_phase.load();
    if (phase == 1 && m_mode == kNS6Mode && now - m_phaseTime.load() > kNS6TransferDelayMs) {
        m_phase.store(2);
        m_phaseTime.store(now);
    } else if (phase == 2 && now - m_phaseTime.load() > 2) {
        // The controller runs its own update: its bindings go again. (The
        // image transfer of the NSFX has no verified image to send.)
        if (m_mode != kNSFXMode)
            SetHoldBack(false);
        if (m_mode == kNS6Mode) {
            PostInternalMessage(kNS7FirmwareUpdateMode, MessageData(0), this);
            PostInternalMessage(kFirmwareUpdateComplete, MessageData(1), this);
        }
        // Restarting the timer spaces out the repeats: this branch runs again for as long as the
        // phase is still 2.
        m_phaseTime.store(now);
    }
    if (m_waitingToReturn.load() && now - m_phaseTime.load() >= kReturnDelayMs) {
        m_waitingToReturn.store(false);
        PostInternalMessage(kSetupScreen, MessageData(1), this);
        RefreshAll();
    }
}

void CMIDIOutputManagerNS7::CycleSliderRange(int deck)
{
    // The constructor starts both decks at 0.08, the first entry here.
    static const double kRanges[3] = {0.08, 0.16, 0.5};
    CycleControllerVelocitySlider(deck, m_sliderRange[deck], kRanges);
}

void CMIDIOutputManagerNS7::UpdateLoopButtons(int deck)
{
    CControllerScreen* screen = GetControllerScreen();
    if (!screen)
        return;
    SUserIOPlayerState state;
    ControllerDeckSource().ReadDeck(deck, state);
    const bool exists = state.LoopSet();
    // The loop button follows looping alone, in both loop-edit states.
    screen->SetButton(kLoopButtons[deck][0], state.looping, false);
    if (!m_loopEdit[deck].load()) {
        // In and out differ only when the deck is not looping. With a loop set and a new in point
        // marked, in is true and out is false; with no loop set, a marked in point gives the same
        // result.
        const bool in = state.looping || exists || state.loopInMarked;
        const bool out = state.looping || (exists && !state.loopInMarked);
        screen->SetButton(kLoopButtons[deck][1], false, in);
        screen->SetButton(kLoopButtons[deck][2], false, out);
        screen->SetButton(kLoopButtons[deck][3], false, false);
        screen->SetButton(kLoopButtons[deck][4], false, false);
    } else {
        // The order must match buttons 1 to 4: an auto loop of 4 beats lights the third,
        // "Select/Four". Exact comparison is fine for these whole numbers, and any other length
        // lights none.
        const double beats[] = {1.0, 2.0, 4.0, 8.0};
        for (int i = 0; i < 4; ++i)
            screen->SetButton(kLoopButtons[deck][i + 1], state.autoLoopBeats == beats[i], false);
    }
}

void CMIDIOutputManagerNS7::ShowFirmwareVersion(uint32_t version)
{
    CControllerScreen* screen = GetControllerScreen();
    if (!screen)
        return;
    char text[16];
    // Ten characters and the terminator, as in "0x00010005", fit the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08x", version);
    screen->SetText(u"Firmware Version", Wide(text));
    screen->SetText(u"H8 Firmware Version", u"");
    // Screens lacking either element get only the version text. Version 0 is not offered an
    // update, and the status text and button share one flag, so they cannot disagree.
    if (screen->HasElement(u"Firmware Status") && screen->HasElement(u"Firmware Update Button")) {
        // An update is offered only with a verified image to send.
        const bool offered = VerifiedFirmwareImage(m_mode) != nullptr && version > 0 &&
                             version < CurrentFirmwareVersion(m_mode);
        screen->SetText(u"Firmware Status", offered ? u"Update Available" : u"Up To Date");
        screen->SetVisible(u"Firmware Update Button", offered);
    }
}

bool CMIDIOutputManagerNS7::OnMessage(int32_t id, void* data, void* sender)
{
    const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    CControllerScreen* screen = GetControllerScreen();
    switch (id) {
    // The value is the deck. It is checked because it indexes the two rows of kLoopButtons and
    // m_loopEdit.
    case kUpdateLoopPanel:
        if (value == 0 || value == 1)
            UpdateLoopButtons(value);
        return false;
    case kPitchSliderRangeA:
    case kPitchSliderRangeB:
        CycleSliderRange(id == kPitchSliderRangeA ? 0 : 1);
        return false;
    case kEnterFirmwareUpdateMode:
        if (screen)
            screen->SetText(u"Firmware Update Message", u"Audio output will stop while updating the firmware.");
        SendInternalMessage(kFirmwareUpdateScreen, MessageData(1), this);
        return false;
    case kFirmwareUpdateYes:
        // Without a verified image nothing is sent to the controller.
        if (screen && screen->IsButtonOn(u"Firmware Update Yes"))
            screen->SetButton(u"Firmware Update Yes", false, false);
        if (VerifiedFirmwareImage(m_mode) == nullptr && screen)
            screen->SetText(u"Firmware Update Message", u"No firmware update is available.");
        return false;
    case kFirmwareUpdateNo:
        if (screen && screen->IsButtonOn(u"Firmware Update No")) {
            // In phase 2 the screen stays up unless the controller is in its loader. The button is
            // switched off in either case, so it can be pressed again.
            if (m_phase.load() != 2 || m_bootloader.load()) {
                SendInternalMessage(kSetupScreen, MessageData(1), this);
                SetHoldBack(false);
            }
            screen->SetButton(u"Firmware Update No", false, false);
        }
        return false;
    case kFirmwareUpdateComplete:
        if (value == 1) {
            // The program sent no image, so there is no success to report:
            // the update ends and the status shows what is installed.
            m_phase.store(0);
            ShowFirmwareVersion(CurrentFirmwareVersion(m_mode));
        } else {
            m_phase.store(1);
            if (screen)
                screen->SetText(u"Firmware Update Message",
                                u"An error occurred while updating the firmware.  Do you wish to try again?");
        }
        return false;
    case kFirmwareUpdateOk:
        PostInternalMessage(kMainScreen, MessageData(1), this);
        return false;
    case kNS7FirmwareUpdateMode:
        m_phase.store(value);
        // Starts the wait that StepFirmware applies to the NS6 in phase 1.
        if (value == 1)
            m_phaseTime.store(platform::GetMilliseconds());
        // Phase 3 is what the input manager posts for control change 112, an error report.
        if (value == 3)
            m_bootloader.store(true);
        return false;
    default:
        return CMIDIOutputManager::OnMessage(id, data, sender);
    }
}

void CMIDIOutputManagerNS7::OnUserOutput(const UserIO_MessageData& message)
{
    // A message without a deck counts for deck A. Decks above 1 are ignored, as the loop-edit
    // state exists for two.
    const int deck = message.deck < 0 ? 0 : message.deck;
    if (message.id != kLoopEditMode || message.deckSet != kDefaultDecks || deck > 1)
        return;
    m_loopEdit[deck].store(message.GetInt() == 1);
    // Switching loop edit either way ends an in or out adjustment in progress.
    if (CUserIOPlayers* players = GetUserIOPlayers()) {
        players->SetLoopInAdjust(players->GetDefaultDecks(), deck, false);
        players->SetLoopOutAdjust(players->GetDefaultDecks(), deck, false);
    }
    // The same buttons now show something else, in and out or beat lengths, so they are redrawn at
    // once.
    UpdateLoopButtons(deck);
}

// ---- input ----

CMIDIInputManagerNS7::CMIDIInputManagerNS7(intptr_t deviceKey, std::u16string deviceName)
    : CMIDIInputManager(deviceKey, std::move(deviceName))
{
    // -1 means that the mapping has no cue-mode modifier for the deck.
    for (auto& index : m_cueModeModifiers)
        index.store(-1);
}

CMIDIInputManagerNS7::~CMIDIInputManagerNS7()
{
    // Registration happens when a mapping is parsed, so a manager that never got one has nothing
    // to undo.
    if (m_registered)
        UnregisterUserOutputReceiver(kCuePointMode, this, -1, kDefaultDecks);
}

void CMIDIInputManagerNS7::DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count)
{
    // Suspension drops the state reports as well as the mapped controls.
    if (m_suspended.load())
        return;
    // Only whole three-byte groups are read; a SysEx or a cut record is
    // left to the base (which drops what it cannot read).
    if (bytes && count > 0 && bytes[0] != 0xF0 && count % 3 == 0) {
        for (size_t i = 0; i + 2 < count; i += 3) {
            if (bytes[i] != 0xB0)
                continue;
            const uint8_t control = bytes[i + 1], b = bytes[i + 2];
            if (control == 125) {
                int32_t a = 0, bDeck = 0;
                // Bit 2 clear makes the deck chosen by bit 0 active, and bit 3 set does so for the
                // deck chosen by bit 1. So 0 gives deck A alone, 0x0A gives both and 4 gives
                // neither.
                if (!(b & 4))
                    ((b & 1) ? bDeck : a) = 1;
                if (b & 8)
                    ((b & 2) ? bDeck : a) = 1;
                SendUserIOMessage(kV7DeckAActive, NewUserIOIntMessage(kV7DeckAActive, kDefaultDecks, -1, a, -1));
                SendUserIOMessage(kV7DeckBActive, NewUserIOIntMessage(kV7DeckBActive, kDefaultDecks, -1, bDeck, -1));
                break;
            }
            if (control == 110) {
                CControllerScreen* screen = GetControllerScreen();
                // While the update screen shows, this report counts as the end of the update: the
                // phase goes to 0 first, then the completion follows. It is counted as a dropout
                // whether or not that screen is up.
                if (screen && screen->IsFirmwareUpdateScreenShown()) {
                    PostInternalMessage(kNS7FirmwareUpdateMode, reinterpret_cast<void*>(intptr_t(0)), this);
                    PostInternalMessage(kFirmwareUpdateComplete, reinterpret_cast<void*>(intptr_t(1)), this);
                }
                if (screen)
                    screen->CountDropout();
            } else if (control == 111) {
                // 1 and 2 are passed on as the phase. 3 means finished here, so it must not be
                // passed on the same way, since phase 3 stands for an error.
                if (b == 1 || b == 2) {
                    PostInternalMessage(kNS7FirmwareUpdateMode, reinterpret_cast<void*>(intptr_t(b)), this);
                } else if (b == 3) {
                    PostInternalMessage(kNS7FirmwareUpdateMode, reinterpret_cast<void*>(intptr_t(0)), this);
                    PostInternalMessage(kFirmwareUpdateComplete, reinterpret_cast<void*>(intptr_t(1)), this);
                }
                break;
            } else if (control == 112) {
                // Codes above 14 are ignored; a code of 5 shows "ERROR #: 5" and moves the phase
                // to 3.
                if (b > 14)
                    break;
                if (CControllerScreen* screen = GetControllerScreen())
                    screen->SetText(u"Firmware Error Code", ErrorCodeText(b));
                PostInternalMessage(kNS7FirmwareUpdateMode, reinterpret_cast<void*>(intptr_t(3)), this);
                PostInternalMessage(kFirmwareUpdateError, reinterpret_cast<void*>(intptr_t(1)), this);
            }
        }
    }
    // The breaks above leave only the loop, so the base still gets the whole record, reports
    // included.
    CMIDIInputManager::DispatchBytes(time, bytes, count);
}

void CMIDIInputManagerNS7::ParseMappingDocument(const TiXmlElement& root)
{
    // The base goes first because the search below runs over its modifier list.
    CMIDIInputManager::ParseMappingDocument(root);
    const char16_t* const names[] = {u"Set Cue Point Mode A", u"Set Cue Point Mode B", u"Set Cue Point Mode C",
                                     u"Set Cue Point Mode D"};
    for (int deck = 0; deck < 4; ++deck) {
        int32_t found = -1;
        // The search does not stop at a match, so the last of several modifiers with the same name
        // is used.
        for (int i = 0; i < m_modifierCount; ++i)
            if (m_modifiers[i].name == names[deck])
                found = i;
        // Stored even when nothing was found, so an index from an earlier mapping does not linger.
        m_cueModeModifiers[deck].store(found);
    }
    // A mapping can be parsed more than once, but the receiver is registered only the first time.
    // That one registration, with deck -1, serves all four decks; OnUserOutput tells them apart by
    // message.deck.
    if (!m_registered) {
        m_registered = true;
        RegisterUserOutputReceiver(kCuePointMode, this, -1, kDefaultDecks);
    }
}

void CMIDIInputManagerNS7::OnUserOutput(const UserIO_MessageData& message)
{
    if (message.id != kCuePointMode || message.deck < 0 || message.deck > 3)
        return;
    const int32_t index = m_cueModeModifiers[message.deck].load();
    if (index < 0)
        return;
    // The modifiers are part of the base's mapping state, so the change is made under the mapping
    // lock.
    std::lock_guard<CLock> hold(m_mappingLock);
    m_modifiers[index].active = message.GetInt() == 1;
}
