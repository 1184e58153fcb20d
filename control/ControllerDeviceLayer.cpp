/*
 * Builds the layer between the program and its MIDI controllers, over real ports or a scripted
 * fake. Installation registers a factory; the layer it makes finds or creates the MIDI manager,
 * picks a backend and hands both to the device manager. Bus messages are then passed on as
 * requests to that manager. In the fake case a script thread plays input into the backend and
 * collects what was written to it. Teardown order matters, because the script, devices and manager
 * each lean on the next.
 */
#include "control/ControllerDeviceLayer.h"

#include "audio/NativeMixer.h"
#include "audio/SoundDevice.h"

#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "control/MIDIPresetManager.h"
#include "control/MIDIReplayScript.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

// The stream watchdog's view of the program's sound device: watched while
// the mixer runs a controller's graph on an open stream. The stream itself
// is closed by the mixer on the kDisconnectedMode the device layer posts
// (the sound device belongs to the GUI thread).
class CMixerStreamWatch final : public CAudioStreamWatch {
public:
    bool IsWatched() override
    {
        // Asked on the device layer's thread.
        const CNativeMixer* mixer = NativeMixerFromAnyThread();
        // The mixer is tested first because it may be null. A stream that has not yet made a
        // callback is not watched, since there is no latest callback to measure from.
        return mixer && !mixer->IsDisconnected() && SoundDevice().IsRunning() && SoundDevice().CallbackCount() > 0;
    }
    uint32_t CallbacksRunningMs() override { return SoundDevice().GetAudioCallbackRunningMs(); }
    uint32_t MsSinceLatestCallback() override
    {
        return platform::GetMilliseconds() - SoundDevice().LatestCallbackTime();
    }
    // Hands out the sound device's own flag, not a copy, so the watchdog and the device see the
    // same request.
    std::atomic<bool>& RestartRequested() override { return SoundDevice().DropoutPosted(); }
    void CloseStream() override {}
};

// Runs a TARVEX_MIDI_SCRIPT on its own thread with real waits, stopped
// (its wait cut short) before the device layer goes. While it runs, the
// bytes written to the fake devices are taken every 50 ms and appended to
// the file TARVEX_MIDI_WRITTEN names (else dropped), as midireplay prints
// them.
class CScriptRunner {
public:
    static constexpr auto kDrainPeriod = std::chrono::milliseconds(50);

    // Keeps a reference to the backend, which must therefore outlive the runner. The thread starts
    // in the body, once the lock, the condition and the stop flag it uses exist.
    CScriptRunner(std::vector<SMIDIReplayStep> steps, platform::CFakeMidiBackend& backend, std::string writtenPath)
        : m_backend(backend), m_writtenPath(std::move(writtenPath))
    {
        m_thread = std::thread([this, steps = std::move(steps)] {
            RunMIDIReplayScript(steps, m_backend, [this](uint32_t ms) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                std::unique_lock<std::mutex> hold(m_lock);
                // The end is fixed once and the wait is cut into slices: 120 ms drains after about
                // 50, 100 and 120 ms. Once m_stop is set, this and later waits return at once, so
                // the destructor's join is not held up by the script's delays.
                while (!m_stop && std::chrono::steady_clock::now() < end) {
                    m_wake.wait_until(hold, std::min(end, std::chrono::steady_clock::now() + kDrainPeriod),
                                      [this] { return m_stop; });
                    DrainWritten();
                }
            });
        });
    }
    ~CScriptRunner()
    {
        {
            // Set under the lock so that the script thread cannot miss the wake-up between testing
            // the flag and going to sleep.
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        // Runs after the join, so the two threads do not drain at once, and picks up what was
        // written since the last slice.
        DrainWritten();
    }

private:
    void DrainWritten()
    {
        // Taken before the path is checked, so the backend's written bytes are removed even when
        // there is no file to append them to.
        const std::string lines = TakeWrittenMIDILines(m_backend);
        if (lines.empty() || m_writtenPath.empty())
            return;
        std::ofstream out(m_writtenPath, std::ios::app | std::ios::binary);
        out << lines;
    }

    platform::CFakeMidiBackend& m_backend;
    const std::string m_writtenPath;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

std::string EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

class CMIDIDeviceLayer final : public CControllerDeviceLayer, public CMessageReceiver {
public:
    CMIDIDeviceLayer()
    {
        // An existing manager is reused and left alone at the end; m_ownManager is set only when
        // the layer made one itself.
        if (!gMIDIManager.load()) {
            m_ownManager = std::make_unique<CMIDIManager>();
            gMIDIManager.store(m_ownManager.get());
        }
        std::unique_ptr<platform::IMidiBackend> backend;
        platform::CFakeMidiBackend* fake = nullptr;
        std::vector<SMIDIReplayStep> steps;
        const char* script = std::getenv("TARVEX_MIDI_SCRIPT");
        // An empty variable counts as unset. A script that cannot be read or parsed is reported,
        // but the fake backend is still used.
        if (script && *script) {
            std::ifstream in(script);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string error;
            if (!in || !ParseMIDIReplayScript(text, steps, error))
                std::fprintf(stderr, "TARVEX_MIDI_SCRIPT %s: %s\n", script, in ? error.c_str() : "cannot read");
            auto owned = std::make_unique<platform::CFakeMidiBackend>();
            // Kept because the runner needs the concrete type after ownership has moved on through
            // the interface pointer.
            fake = owned.get();
            backend = std::move(owned);
        } else {
            backend = platform::MakeRtMidiBackend();
        }
        m_devices = std::make_unique<CHardwareDeviceManager>(*gMIDIManager.load(), std::move(backend));
        m_devices->SetAudioStreamWatch(&m_streamWatch);
        if (fake && !steps.empty())
            m_script = std::make_unique<CScriptRunner>(std::move(steps), *fake, EnvironmentText("TARVEX_MIDI_WRITTEN"));
        // Registered last, because OnMessage uses m_devices without a null test.
        RegisterMessageReceiver(kRevertToDisconnectedMode, this);
        RegisterMessageReceiver(kReconnectMidi, this);
    }
    ~CMIDIDeviceLayer() override
    {
        // Receivers go first so that no new request arrives. The script then stops while its
        // backend still exists, and the devices go before the manager they refer to. Resetting
        // m_devices by hand also matters for m_streamWatch, which is declared later and would
        // otherwise be destroyed first.
        UnregisterMessageReceiver(kRevertToDisconnectedMode, this);
        UnregisterMessageReceiver(kReconnectMidi, this);
        m_script.reset();
        m_devices.reset();
        if (m_ownManager) {
            gMIDIManager.store(nullptr);
            m_ownManager.reset();
        }
    }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        if (id == kRevertToDisconnectedMode)
            m_devices->RequestStopAudio(data ? std::u16string(static_cast<const char16_t*>(data)) : u"");
        else if (id == kReconnectMidi)
            m_devices->RequestReconnect();
        return false;
    }
    // The HID-class path of the device layer.
    uint32_t StoredFirmwareVersion() const override { return m_devices ? m_devices->StoredFirmwareVersion() : 0; }
    int32_t DeviceKind() const override { return m_devices ? m_devices->ConnectedDeviceKind() : 0; }
    bool PhonoLevel() const override { return m_phono; }
    void SetPhonoInputLevel(bool phono) override { m_phono = phono; }
    bool IsIORunning() const override { return m_devices && m_devices->IsRunning(); }
    void StopIO() override
    {
        // The script is stopped before the device thread; m_devices itself stays, so the queries
        // above still work.
        m_script.reset();
        m_devices->StopDeviceIOThread();
    }

private:
    std::unique_ptr<CMIDIManager> m_ownManager;
    std::unique_ptr<CHardwareDeviceManager> m_devices;
    std::unique_ptr<CScriptRunner> m_script;
    CMixerStreamWatch m_streamWatch;
    bool m_phono = false;
};

} // namespace

void InstallControllerDeviceLayer()
{
    InstallMIDIManagerStep();
    InstallMIDIPresetManagerStep();
    SetControllerDeviceLayerFactory([]() -> std::unique_ptr<CControllerDeviceLayer> {
        return std::make_unique<CMIDIDeviceLayer>();
    });
    GetControllerPartCalls().turnOffControllerOutputs = [] {
        // Looked up at call time, so the hook does nothing once the layer has cleared its own
        // manager.
        if (CMIDIManager* manager = gMIDIManager.load())
            manager->TurnOffAllOutputs();
    };
}
