#pragma once

#include "control/MIDIInputManager.h"
#include "control/MIDIOutputManager.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The motorised-platter controllers (NS7, NK14, NS6) and the "Numark NSFX":
// start and stop messages, platter motor commands and pitch readouts from
// the deck engines on every tick, the velocity slider ranges, the NS-7 loop
// buttons of the screen, and the firmware state the controller reports.
//
// The program carries no firmware image for these controllers, so an update
// is never offered: the status reads "Up To Date" with the update button
// hidden, no enter-update message or image frame is ever sent and no
// success text is shown. The controller's own reports of an update running
// (control changes 111 and 112) still move the phase and its error texts.
//
// Threads: Tick, RefreshAll and SendAllOff run on the device thread (the
// firmware phase steps run in Tick); messages and the loop-edit output
// arrive on the GUI thread. Values both sides touch are atomics.
class CMIDIOutputManagerNS7 : public CMIDIOutputManager, public CUserOutputMessageReceiver {
public:
    static constexpr int32_t kNS7Mode = 839;
    static constexpr int32_t kNK14Mode = 841;
    static constexpr int32_t kNS6Mode = 844;
    static constexpr int32_t kNSFXMode = 1135;
    static constexpr int32_t kPlatterMessageGapMs = 2;
    static constexpr int32_t kPitchLimit = 5190;

    // `mode`: the mode id of the device's table row (839, 841 or 844), or
    // kNSFXMode for the "Numark NSFX".
    CMIDIOutputManagerNS7(intptr_t deviceIndex, std::u16string deviceName, int32_t mode);
    ~CMIDIOutputManagerNS7() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    void Tick() override;
    void RefreshAll() override;
    void SendAllOff() override;
    void SetPacketSend(bool viaDriver) override { m_driverTransport.store(viaDriver); }

    int32_t ModeId() const { return m_mode; }
    uint8_t DeviceByte() const { return m_deviceByte; }
    int32_t FirmwarePhase() const { return m_phase.load(); }
    double VelocitySliderRange(int deck) const { return m_sliderRange[deck & 1].load(); }

    // The controller's messages with the device byte filled in.
    std::array<uint8_t, 16> StartMessage() const;
    std::array<uint8_t, 16> StopMessage() const;

    // The running firmware version each mode is current at.
    static uint32_t CurrentFirmwareVersion(int32_t mode);

private:
    void QueueBytes(std::initializer_list<uint8_t> bytes);
    void SendPitchReadout(int deck, double speed);
    void CycleSliderRange(int deck);
    void UpdateLoopButtons(int deck);
    void ShowFirmwareVersion(uint32_t version);
    void StepFirmware(uint32_t now);

    int32_t m_mode = 0;
    uint8_t m_deviceByte = 0;
    std::atomic<bool> m_refreshed{false};
    std::atomic<bool> m_driverTransport{false};
    // Per deck A and B (device thread).
    std::array<int32_t, 2> m_motorState{{-1, -1}};
    std::array<uint32_t, 2> m_platterTime{{0, 0}};
    std::array<double, 4> m_lastSpeed{{1.0, 1.0, 1.0, 1.0}};
    double m_lastPlatterFactor = 1.0;
    bool m_channelsStarted = false;
    std::array<std::atomic<double>, 2> m_sliderRange;
    std::array<std::atomic<bool>, 2> m_loopEdit;
    // Firmware: phase 0 none, 1 requested, 2 transfer, 3 error.
    std::atomic<int32_t> m_phase{0};
    std::atomic<bool> m_bootloader{false};
    std::atomic<bool> m_waitingToReturn{false};
    std::atomic<uint32_t> m_phaseTime{0};
};

// The NS7 family's input: the controller's state reports (control changes
// 110 to 112 and 125 on channel 1) before the mapping's dispatch, and the
// "Set Cue Point Mode" modifiers following the decks' cue-point mode.
//
// Threads: DispatchBytes on the MIDI input thread (it only posts messages
// and counts dropouts); the cue-point outputs on the GUI thread.
class CMIDIInputManagerNS7 : public CMIDIInputManager, public CUserOutputMessageReceiver {
public:
    CMIDIInputManagerNS7(intptr_t deviceKey, std::u16string deviceName);
    ~CMIDIInputManagerNS7() override;
    void DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count) override;
    void ParseMappingDocument(const TiXmlElement& root) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    void SetInputSuspended(bool suspended) override { m_suspended.store(suspended); }

private:
    std::array<std::atomic<int32_t>, 4> m_cueModeModifiers;
    std::atomic<bool> m_suspended{false};
    bool m_registered = false;
};
