#pragma once

#include "control/MIDIInputManager.h"
#include "control/MIDIOutputManager.h"
#include "core/MessageBus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The Twitch's output: the firmware version query every 5 s until the
// controller answers (shown as the firmware status), the touch-strip clear
// for either deck, and the strip's own refresh and all-off messages.
//
// Threads: messages on the GUI thread; Tick (the query) on the device
// thread, which only tries the input list for the reply slot; the version
// reaches the GUI thread as a posted kFirmwareVersionUInt32.
class CMIDIOutputManagerTwitch : public CMIDIOutputManager {
public:
    static constexpr const char16_t* kDeviceName = u"Twitch";
    static constexpr uint32_t kVersionRequestIntervalMs = 5000;
    static constexpr uint32_t kCurrentVersion = 32;

    CMIDIOutputManagerTwitch(intptr_t deviceIndex, std::u16string deviceName);
    ~CMIDIOutputManagerTwitch() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void Tick() override;
    void RefreshAll() override;
    void SendAllOff() override;

    bool IsVersionKnown() const { return m_versionKnown.load(); }
    uint32_t Version() const { return m_version.load(); }

    // A version reply: F0 00 20 29 00 70, at least bytes 6 to 9 and a
    // closing F7; version = byte 8 x 65536 + byte 9. False for anything
    // else, an acknowledgement (F0 00 20 29 00 72 ...) included.
    static bool ParseVersionReply(const uint8_t* bytes, size_t count, uint32_t& version);

private:
    void Queue(std::initializer_list<uint8_t> bytes);

    std::atomic<bool> m_versionKnown{false};
    std::atomic<uint32_t> m_version{0};
    std::atomic<bool> m_requested{false};
    std::atomic<uint32_t> m_requestTime{0};
};

// The Twitch's input: the firmware update, one frame per acknowledgement.
// The update runs only with a verified image shipped for the controller;
// the program ships none, so "Firmware Update Yes" only says that no update
// is available: no enter-update, block or finish frame is sent, the audio
// and the output bindings are left alone and no success is claimed.
//
// Threads: DispatchBytes on the MIDI input thread (the reply slot is the
// hand-over); messages and the update step on the GUI thread.
class CMIDIInputManagerTwitch : public CMIDIInputManager, public CMessageReceiver {
public:
    enum EState : int32_t { kStart = 0, kWaitAck = 1, kSendBlock = 2, kSendFinish = 3, kDone = 4, kIdle = 5 };
    static constexpr uint32_t kAckTimeoutMs = 2000;

    CMIDIInputManagerTwitch(intptr_t deviceKey, std::u16string deviceName);
    ~CMIDIInputManagerTwitch() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count) override;
    float GetPriority(uint32_t now) override;
    void DeviceStep() override;

    int32_t UpdateState() const { return m_state.load(); }
    bool IsUpdating() const { return m_updating.load(); }

    // The state after a reply in `state`: an acknowledgement (9 bytes,
    // F0 00 20 29 00 72 L H x) in the waiting state moves to the next block
    // or, once `total` blocks are acknowledged, to the finish; `block` gets
    // L + H x 128. Anything else, or any reply in another state, is ignored
    // (the state is returned unchanged).
    static int32_t StateAfterReply(int32_t state, const uint8_t* bytes, size_t count, int32_t total,
                                   int32_t& block);

private:
    void SendFrame(const uint8_t* bytes, size_t count);
    void EndUpdate();

    std::atomic<bool> m_updating{false};
    std::atomic<int32_t> m_state{kIdle};
    std::atomic<uint32_t> m_frameTime{0};
    std::atomic<int32_t> m_block{0};
    std::atomic<bool> m_progressChanged{false};
    int32_t m_total = 0;
    const uint8_t* m_image = nullptr;
    size_t m_imageSize = 0;
};
