#pragma once

#include "control/MIDIMessageRecord.h"
#include "platform/MidiPorts.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CMIDIManager;

// What the device thread's stream watchdog and stop-audio request need of
// the audio engine; the application controller gives the mixer's.
class CAudioStreamWatch {
public:
    virtual ~CAudioStreamWatch() = default;
    // The mixer runs a controller's graph (not the offline mode) and its
    // stream runs.
    virtual bool IsWatched() = 0;
    // Milliseconds the stream's callbacks have run (first to latest) and
    // since the latest.
    virtual uint32_t CallbacksRunningMs() = 0;
    virtual uint32_t MsSinceLatestCallback() = 0;
    // The restart-requested flag the engine re-arms (shared with its own
    // dropout handler).
    virtual std::atomic<bool>& RestartRequested() = 0;
    virtual void CloseStream() = 0;
};

// CHardwareDeviceManager: the controller device layer. Its I/O thread
// finds the supported controllers among the MIDI ports (by the USB ids of a
// row of the hardware table in the port's interface path), opens them and
// has the MIDI manager make their managers, then every 50 ms flushes the
// output managers, rescans after a device arrival (settled for 10 ms) or a
// reconnect request, carries out a stop-audio request and watches the audio
// stream for a stall. Incoming MIDI is handed to the input manager of its
// device; SysEx arriving in pieces is assembled per device in 1,000 bytes.
//
// Threads: the I/O thread scans, flushes and writes; the backend's input
// thread runs the input callback (it only reads its own device record,
// which lives until the port is closed, and dispatches through the MIDI
// manager, which never waits); the GUI thread sets the request flags and
// the arrival stamp (atomics), each waking the I/O thread. The device lists have their own locks: the
// input list's is taken before the MIDI manager's input lock; the MIDI
// manager's output lock before the output list's.
class CHardwareDeviceManager {
public:
    static constexpr int kSlots = 5;
    static constexpr size_t kSysExBufferSize = 1000;
    static constexpr uint32_t kPassMilliseconds = 50;
    // With no MIDI output, no arrival settling and no stream watched, the
    // loop sleeps until a request wakes it, looking in this often only for
    // a stream that began to run (the watchdog needs 4 s of callbacks
    // before it judges a stall).
    static constexpr uint32_t kIdlePassMilliseconds = 1000;
    static constexpr uint32_t kArrivalSettleMilliseconds = 10;

    struct Options {
        bool startThread = true;
        // Wait for the application controller before the first scan.
        bool waitForController = true;
    };

    CHardwareDeviceManager(CMIDIManager& midi, std::unique_ptr<platform::IMidiBackend> backend);
    CHardwareDeviceManager(CMIDIManager& midi, std::unique_ptr<platform::IMidiBackend> backend, Options options);
    ~CHardwareDeviceManager();

    // ---- the I/O thread's work (tests call them directly) ----
    void ScanMIDIDevices();
    void ScanMIDIInputs();
    void ScanMIDIOutputs();
    // One pass of the loop without its sleep.
    void RunPass();
    void StopDeviceIOThread();
    void CloseAllMIDIInputs();
    void CloseAllMIDIOutputs();
    // Writes packets to the output of that key (only when it holds a slot).
    void SendMIDIOutput(intptr_t key, const std::vector<SMIDIMessageRecord>& packets);

    // ---- requests (any thread) ----
    void NoteDeviceArrival();
    void RequestStopAudio(const std::u16string& statusText);
    void RequestReconnect();
    void SetAudioStreamWatch(CAudioStreamWatch* watch) { m_watch.store(watch, std::memory_order_release); }

    // ---- state (tests) ----
    int InputSlotOf(intptr_t key);
    int OutputSlotOf(intptr_t key);
    size_t OpenInputCount();
    size_t OpenOutputCount();
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    // The millisecond clock of the last device arrival not yet rescanned
    // (never 0 while one waits), else 0.
    uint32_t ArrivalStamp() const { return m_arrivalStamp.load(std::memory_order_acquire); }
    // The HID-class controller path: the kind of the connected device (0
    // none, 1 ZQ1, 2 MP4 100, 3 MP4 110, 4 TTM57ZQ, 5 TTM57ZQ Mode, 6 ZQ3)
    // and the firmware version it reported (0 none). This layer opens MIDI
    // ports only and never a HID device, so both stay 0.
    int32_t ConnectedDeviceKind() const { return m_hidDeviceKind.load(std::memory_order_acquire); }
    uint32_t StoredFirmwareVersion() const { return m_hidFirmwareVersion.load(std::memory_order_acquire); }

private:
    struct SInput {
        int handle = -1;
        std::string path;
        CHardwareDeviceManager* owner = nullptr;
        // SysEx assembly: only the backend's input thread touches these.
        std::array<uint8_t, kSysExBufferSize> sysEx{};
        size_t sysExCount = 0;
        bool dropping = false;
    };
    struct SOutput {
        int handle = -1;
        std::string path;
    };

    void ThreadMain(bool waitForController);
    // Wakes the I/O thread for a request.
    void WakeThread();
    // Whether the next pass is due after kPassMilliseconds (else after
    // kIdlePassMilliseconds or a wake).
    bool NeedsTimedPass();
    void OnInput(SInput& input, uint32_t time, const uint8_t* bytes, size_t count);
    bool TakeSlot(std::array<intptr_t, kSlots>& slots, intptr_t key);
    static void FreeSlot(std::array<intptr_t, kSlots>& slots, intptr_t key);
    void ReleaseUnlistedSlots(std::array<intptr_t, kSlots>& slots, const std::vector<intptr_t>& keys);

    CMIDIManager& m_midi;
    std::unique_ptr<platform::IMidiBackend> m_backend;
    std::mutex m_backendLock; // the backend is not thread-safe: lists, opens, writes
    std::mutex m_inputListLock;
    std::vector<std::unique_ptr<SInput>> m_inputs;
    std::mutex m_outputListLock;
    std::vector<SOutput> m_outputs;
    std::array<intptr_t, kSlots> m_inputSlots;
    std::array<intptr_t, kSlots> m_outputSlots;

    std::atomic<uint32_t> m_arrivalStamp{0};
    std::atomic<bool> m_stopAudioRequested{false};
    std::mutex m_textLock;
    std::u16string m_stopAudioText;
    std::atomic<bool> m_reconnectRequested{false};
    std::atomic<CAudioStreamWatch*> m_watch{nullptr};
    std::atomic<int32_t> m_hidDeviceKind{0};
    std::atomic<uint32_t> m_hidFirmwareVersion{0};

    std::atomic<bool> m_running{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_wakeRequested = false; // under m_wakeLock
    std::thread m_thread;
};

// The device layer while it exists, else null.
extern std::atomic<CHardwareDeviceManager*> gHardwareDeviceManager;

// "vid_xxxx&pid_xxxx" in a path, compared without regard to case.
bool DevicePathHasUsbId(const std::string& path, uint32_t vendorId, uint32_t productId);
