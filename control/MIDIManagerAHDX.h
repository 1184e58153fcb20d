#pragma once

#include "control/MIDIInputManager.h"
#include "control/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The Xone:DX's output: the version request at every refresh, command
// frames for its firmware loader, sent every 2 ms at most 20 messages a
// flush. A command frame is F0 00 cmd, the 16-bit value as four nibbles,
// the CRC-16/XMODEM of bytes 1 to 6 as four nibbles, F7.
//
// The program ships no firmware image for it, so "Firmware Update Yes"
// sends nothing and the loader is never entered.
//
// Threads: messages on the GUI thread; RefreshAll and flushes on the
// device thread.
class CMIDIOutputManagerAHDX : public CMIDIOutputManager {
public:
    static constexpr const char16_t* kDeviceName = u"Allen&Heath Xone:DX";
    using Frame = std::array<uint8_t, 12>;

    CMIDIOutputManagerAHDX(intptr_t deviceIndex, std::u16string deviceName);
    ~CMIDIOutputManagerAHDX() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void RefreshAll() override;

    static uint16_t Crc16Xmodem(const uint8_t* bytes, size_t count);
    static Frame CommandFrame(uint8_t command, uint16_t value);
};

// The Xone:DX's input: the firmware version it reports, shown with its
// status, and each side's shift carried over when the side switches deck.
//
// The version report is the controller's answer to the version request: a
// control change on MIDI channel 1 arriving as a record of its own (major =
// number, minor = value) while a version is awaited, that is within 2000 ms
// of the manager's creation or of a version request. Later control changes
// on channel 1 are the controller's faders and buttons, never a version.
//
// Threads: DispatchBytes on the MIDI input thread (it reads atomics and
// posts the version); the version is shown when its post reaches this
// manager on the GUI thread; kDeckActive arrives on the GUI thread.
class CMIDIInputManagerAHDX : public CMIDIInputManager, public CUserOutputMessageReceiver, public CMessageReceiver {
public:
    static constexpr uint32_t kVersionWaitMs = 2000;

    CMIDIInputManagerAHDX(intptr_t deviceKey, std::u16string deviceName);
    ~CMIDIInputManagerAHDX() override;

    void DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count) override;
    void ParseMappingDocument(const TiXmlElement& root) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // A version request went out: the next report is awaited.
    void AwaitVersion();
    // The version shown last ("" before any).
    std::u16string VersionText() const;

protected:
    // The deck sharing a side with `deck` (A and C, B and D on a four-deck
    // controller), -1 for none.
    virtual int32_t PartnerDeck(int32_t deck);

private:
    std::array<std::atomic<int32_t>, 4> m_shiftModifiers;
    std::atomic<bool> m_versionAwaited{true};
    std::atomic<uint32_t> m_versionAwaitedSince{0};
    mutable CLock m_textLock;
    std::u16string m_versionText;
    bool m_registered = false;
};
