#pragma once

#include "control/MIDIOutputManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The DDJ-S1's output: the firmware version it reports (shown as the
// firmware status), its thru mode and the hardware-state request.
//
// Threads: messages arrive on the GUI thread; Tick runs on the device
// thread, where the version reply is taken from the input manager's reply
// slot (only trying the input list, never waiting for it). The version
// crosses to the GUI thread as a posted kFirmwareVersionUInt32, whose
// delivery to this manager shows the status.
class CMIDIOutputManagerDDJS1 : public CMIDIOutputManager {
public:
    static constexpr const char16_t* kDeviceName = u"PIONEER DDJ-S1";

    CMIDIOutputManagerDDJS1(intptr_t deviceIndex, std::u16string deviceName);
    ~CMIDIOutputManagerDDJS1() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void Tick() override;

    bool IsVersionKnown() const { return m_versionKnown.load(); }
    uint32_t Version() const { return m_version.load(); }

    // A version reply: F0 19 d3 d2 d1 d0 F7, four decimal digits. False for
    // anything else (other lengths, another byte 1, a digit above 9).
    static bool ParseVersionReply(const uint8_t* bytes, size_t count, uint32_t& version);

private:
    void Queue(std::initializer_list<uint8_t> bytes);

    std::atomic<bool> m_versionKnown{false};
    std::atomic<uint32_t> m_version{0};
};

// The VFX-1's output: on kVFXHardwareState (data not 0) it sends the MIDI
// identity request and waits up to a second for any answer. The wait does
// not block: the device-thread tick looks at the reply slot and gives up
// 1000 ms after the request.
class CMIDIOutputManagerVFX : public CMIDIOutputManager {
public:
    static constexpr const char16_t* kDeviceName = u"VFX-1";
    static constexpr uint32_t kIdentityWaitMs = 1000;

    enum EIdentity : int32_t { kIdentityNone = 0, kIdentityWaiting = 1, kIdentityAnswered = 2, kIdentityGivenUp = 3 };

    CMIDIOutputManagerVFX(intptr_t deviceIndex, std::u16string deviceName);
    ~CMIDIOutputManagerVFX() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void Tick() override;

    int32_t IdentityState() const { return m_identity.load(); }

private:
    std::atomic<int32_t> m_identity{kIdentityNone};
    std::atomic<uint32_t> m_requestTime{0};
};
