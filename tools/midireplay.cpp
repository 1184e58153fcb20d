// midireplay SCRIPT
//
// Runs the real MIDI manager and device layer on the in-process fake MIDI
// backend with a fake clock, from a script of controller events (plug a
// table row's device, unplug, timed messages, waits; see
// control/MIDIReplayScript.h and README.md), and prints every UserIO
// message the mappings produce, every mode message and every byte written
// to a device, each with its time.
#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "control/MIDIOutputManagerZarno.h"
#include "control/MIDIReplayScript.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"
#include "platform/MidiPorts.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::atomic<uint32_t> gNow{0};
uint32_t Now()
{
    return gNow.load();
}

void Advance(uint32_t ms)
{
    gNow += ms;
}

std::string NameOf(const char16_t* name, int32_t id)
{
    return name ? WideToUtf8(name) : std::to_string(id);
}

void PrintUserIO(int32_t id, const UserIO_MessageData& message)
{
    std::printf("%u userio %s deck_set %d deck %d value %d\n", Now(), NameOf(GetUserIOMessageName(id), id).c_str(),
                message.deckSet, message.deck, message.GetInt());
}

class CModePrinter : public CMessageReceiver {
public:
    CModePrinter()
    {
        for (int32_t id : kIds)
            RegisterMessageReceiver(id, this);
    }
    ~CModePrinter() override
    {
        for (int32_t id : kIds)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        std::printf("%u message %s %ld\n", Now(), NameOf(GetMessageName(id), id).c_str(),
                    static_cast<long>(reinterpret_cast<intptr_t>(data)));
        return false;
    }

private:
    static constexpr int32_t kIds[] = {kChangeModeRequest, kDisconnectedMode};
};

void PrintWritten(platform::CFakeMidiBackend& fake)
{
    for (const auto& written : fake.TakeWritten()) {
        std::printf("%u out %s:", written.time, written.device.c_str());
        for (uint8_t b : written.bytes)
            std::printf(" %02x", b);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: midireplay SCRIPT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "midireplay: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<SMIDIReplayStep> steps;
    std::string error;
    if (!ParseMIDIReplayScript(text, steps, error)) {
        std::fprintf(stderr, "midireplay: %s\n", error.c_str());
        return 2;
    }

    InitUserIOHub();
    gNow = 1000;
    platform::SetMillisecondSourceForTesting(Now);
    SetMIDIStartupSleepForTesting(Advance);
    SetUserIOTraceHook(PrintUserIO);
    {
        CModePrinter modes;
        CMIDIManager midi;
        auto backend = std::make_unique<platform::CFakeMidiBackend>();
        platform::CFakeMidiBackend& fake = *backend;
        CHardwareDeviceManager::Options options;
        options.startThread = false;
        CHardwareDeviceManager devices(midi, std::move(backend), options);
        auto tick = [&] {
            DeliverPostedMessages();
            DrainUserIOQueue();
            PrintWritten(fake);
        };
        devices.ScanMIDIDevices();
        tick();
        // Each wait runs the device thread's 50 ms passes on the fake clock.
        RunMIDIReplayScript(steps, fake, [&](uint32_t ms) {
            const uint32_t end = gNow + ms;
            while (gNow < end) {
                gNow = std::min(end, gNow.load() + CHardwareDeviceManager::kPassMilliseconds);
                devices.RunPass();
                tick();
            }
        });
        tick();
        midi.TurnOffAllOutputs();
        tick();
        devices.StopDeviceIOThread();
        tick();
    }
    SetUserIOTraceHook(nullptr);
    SetMIDIStartupSleepForTesting(nullptr);
    platform::SetMillisecondSourceForTesting(nullptr);
    return 0;
}
