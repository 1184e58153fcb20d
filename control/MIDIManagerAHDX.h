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
// "Firmware Update Yes" starts the firmware update (run by the input
// manager) only with a verified image for the Xone:DX; the program ships
// none, so it says that no update is available, sends nothing and leaves
// the bindings alone.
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
    float GetPriority(uint32_t now) override;
    // The firmware update's step.
    void DeviceStep() override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // ---- The firmware update: command frames to the controller's loader,
    // each answered by a reply in the SysEx reply slot (byte 2 = 0 is a
    // refusal). 1: loader asked for (command 6, again every 2 s); 2: loader
    // confirmed, command 5 (again every 5 s); 3: a block asked for (the
    // loader's request awaited), 4: its block awaited (command 3 with the
    // address / 2, again every 2 s; a reply under 300 bytes is an error),
    // progress address / 49259 from 4096 in steps of 256; once the blocks
    // cover the image, 5: the loader's finish awaited; then 0 and
    // kFirmwareUpdateComplete. More than five retries, a refusal or a short
    // block: 6 and kFirmwareUpdateError, with a log line and a text saying
    // why. Unplugged in the middle, the update ends with the same report.
    enum EUpdateState : int32_t {
        kUpdateIdle = 0,
        kLoaderRequested = 1,
        kLoaderConfirmed = 2,
        kBlockRequested = 3,
        kBlockAwaited = 4,
        kFinishAwaited = 5,
        kUpdateFailed = 6,
    };
    static constexpr uint32_t kReplyWaitMs = 2000;
    static constexpr uint32_t kLoaderWaitMs = 5000;
    static constexpr int32_t kMaxRetries = 5;
    static constexpr uint32_t kFirstAddress = 4096;
    static constexpr uint32_t kAddressStep = 256;
    static constexpr double kProgressSpan = 49259.0;
    static constexpr size_t kShortestBlockReply = 300;

    // Starts an update of `imageSize` bytes (its image verified by the
    // caller); false while one runs. GUI thread.
    bool StartUpdate(size_t imageSize);
    bool IsUpdating() const;
    int32_t UpdateState() const { return m_updateState.load(); }
    int32_t UpdateRetries() const { return m_retries.load(); }
    uint32_t UpdateAddress() const { return m_address.load(); }

    // A version request went out: the next report is awaited.
    void AwaitVersion();
    // The version shown last ("" before any).
    std::u16string VersionText() const;

protected:
    // The deck sharing a side with `deck` (A and C, B and D on a four-deck
    // controller), -1 for none.
    virtual int32_t PartnerDeck(int32_t deck);

private:
    void SendCommand(uint8_t command, uint16_t value);
    void FailUpdate(const std::string& why);

    std::atomic<int32_t> m_updateState{kUpdateIdle};
    std::atomic<int32_t> m_retries{0};
    std::atomic<uint32_t> m_address{0};
    uint32_t m_frameTime = 0;
    size_t m_imageSize = 0;
    std::array<std::atomic<int32_t>, 4> m_shiftModifiers;
    std::atomic<bool> m_versionAwaited{true};
    std::atomic<uint32_t> m_versionAwaitedSince{0};
    mutable CLock m_textLock;
    std::u16string m_versionText;
    bool m_registered = false;
};
