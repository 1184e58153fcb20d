// midireplay SCRIPT [--mapping FILE] [--load TRACK]
//
// Runs the real MIDI manager and device layer on the in-process fake MIDI
// backend with a fake clock, from a script of controller events (plug a
// table row's device, unplug, timed messages, waits; see
// control/MIDIReplayScript.h and README.md), and prints every UserIO
// message the mappings produce, every mode message and every byte written
// to a device, each with its time. With --load, a deck manager with four
// decks holds the track on deck 0, so the controllers' actions reach a deck
// and its lights come back; --mapping gives every plugged controller that
// mapping document instead of its built-in one.
#include "control/ControllerState.h"
#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "control/MIDIOutputManagerZarno.h"
#include "control/MIDIReplayScript.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"
#include "tools/DeckScript.h"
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
    // The property (a hot cue, an effect unit) only where it is not 0.
    std::string property;
    if (message.property != 0)
        property = " property " + std::to_string(message.property);
    std::printf("%u userio %s deck_set %d deck %d value %d%s\n", Now(), NameOf(GetUserIOMessageName(id), id).c_str(),
                message.deckSet, message.deck, message.GetInt(), property.c_str());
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
        const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
        std::printf("%u message %s %ld\n", Now(), NameOf(GetMessageName(id), id).c_str(), static_cast<long>(value));
        // The controller mode the controls read, as the screen keeps it.
        if (id != kFirmwareVersionUInt32)
            SetControllerMode(id == kChangeModeRequest ? value : kDisconnectedMode);
        return false;
    }

private:
    static constexpr int32_t kIds[] = {kChangeModeRequest, kDisconnectedMode, kFirmwareVersionUInt32};
};

void PrintWritten(platform::CFakeMidiBackend& fake)
{
    std::fputs(TakeWrittenMIDILines(fake).c_str(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string scriptPath, mappingPath, trackPath;
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--mapping" || argument == "--load") && i + 1 < argc)
            (argument == "--mapping" ? mappingPath : trackPath) = argv[++i];
        else if (scriptPath.empty() && !argument.empty() && argument[0] != '-')
            scriptPath = argument;
        else
            usable = false;
    }
    if (!usable || scriptPath.empty()) {
        std::fprintf(stderr, "usage: midireplay SCRIPT [--mapping FILE] [--load TRACK]\n");
        return 2;
    }
    std::ifstream in(scriptPath);
    if (!in) {
        std::fprintf(stderr, "midireplay: cannot read %s\n", scriptPath.c_str());
        return 1;
    }
    if (!mappingPath.empty()) {
        std::ifstream mapping(mappingPath, std::ios::binary);
        const std::string document((std::istreambuf_iterator<char>(mapping)), std::istreambuf_iterator<char>());
        if (!mapping || document.empty()) {
            std::fprintf(stderr, "midireplay: cannot read %s\n", mappingPath.c_str());
            return 1;
        }
        SetBuiltInMappingOverride(document);
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<SMIDIReplayStep> steps;
    std::string error;
    if (!ParseMIDIReplayScript(text, steps, error)) {
        std::fprintf(stderr, "midireplay: %s\n", error.c_str());
        return 2;
    }

    InitUserIOHub();
    // The decks (with --load): the track is loaded on the real clock, before
    // the fake one starts.
    std::unique_ptr<deckscript::ProcessObjects> process;
    std::unique_ptr<CDeckManager> decks;
    CSongInfo* track = nullptr;
    if (!trackPath.empty()) {
        process = std::make_unique<deckscript::ProcessObjects>();
        track = deckscript::OpenTrack("midireplay", trackPath);
        if (track == nullptr)
            return 1;
        decks = std::make_unique<CDeckManager>(4);
        gDeckManager = decks.get(); // the default decks the controller displays read
        deckscript::Renderer loader(*decks, [](const float*, size_t, std::string&) { return true; },
                                    deckscript::RenderOptions());
        if (!loader.Load(track)) {
            std::fprintf(stderr, "midireplay: %s\n", loader.Error().c_str());
            return 1;
        }
    }
    gNow = 1000;
    platform::SetMillisecondSourceForTesting(Now);
    SetMIDIStartupSleepForTesting(Advance);
    SetUserIOTraceHook(PrintUserIO);
    {
        CModePrinter modes;
        CMIDIManager midi;
        gMIDIManager.store(&midi); // the controllers' own managers find each other through it
        auto backend = std::make_unique<platform::CFakeMidiBackend>();
        platform::CFakeMidiBackend& fake = *backend;
        CHardwareDeviceManager::Options options;
        options.startThread = false;
        CHardwareDeviceManager devices(midi, std::move(backend), options);
        auto tick = [&] {
            if (decks)
                RunDueTasks();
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
        gMIDIManager.store(nullptr);
    }
    SetUserIOTraceHook(nullptr);
    SetMIDIStartupSleepForTesting(nullptr);
    platform::SetMillisecondSourceForTesting(nullptr);
    if (decks) {
        gDeckManager = nullptr;
        decks->EjectAllDecks();
        deckscript::Tick();
        decks.reset();
        track->Release();
    }
    return 0;
}
