#pragma once

#include <cstdint>
#include <memory>

// The parts of the application controller that belong to other subsystems:
// the batch analyser, the overview builders, the mix recorder, the deck
// elements of the views, the auto-loop bindings and the rest below. The
// controller builds them in its fixed construction order and takes them
// down in its fixed destruction order; each part is plugged in by its own
// subsystem (which keeps the objects behind its own globals) by setting the
// part's hooks here, as the global managers are. A part nobody plugged in is
// skipped, and the controller's trace says so.
//
// Threads: GUI thread only.
enum class EControllerPart {
    BatchAnalyser,          // step 8: the batch analyser manager; deleted at step 8 of the destruction
    StatusProgressBar,      // step 10: "Task Status Bar" as the database manager's and the import's bar
    BPMGraph,               // step 11: "BPM Graph" on the engines of decks 0 and 1
    OverviewBuilders,       // step 14: one builder thread per deck; stopped at step 2 of the destruction
    PreviewOverviewBuilder, // step 15: the builder on "Buffer Overview A"; stopped at 3, deleted at 7
    BatchAnalyserPanel,     // step 16: "Batch Analyser Manager" reads its settings and binds the manager
    DropoutIndicator,       // step 18: "USB Dropout Indicator" to the device layer
    Calibrators,            // step 22: "Calibrator A"/"B" and the engines; released at step 5
    RecorderPanel,          // step 24: "Recording Manager" bound to the recorder
    DeckElements,           // step 25: platter pads, song gain knobs and the tempo display of the decks
    LoopSlotDigits,         // step 27: "Current Loop Button A"/"B" show loop slots as digits
    TempoDisplay,           // step 29: "Tempo Display" on decks 0 and 1
    MIDIPresetsList,        // step 41: "Midi Presets List Box" and its six events
    AutoLoopManagers,       // step 46: the auto-loop bindings of decks 0..3; deleted at step 4
    RoutingMenus,           // step 48: "Mic Routing Menu", then "Aux Routing Menu"
    Count
};

// The buffer parameters shared by the overview builders and the batch
// analyser (block size 128 at 15000 Hz).
struct SAnalysisBufferParameters {
    int32_t blockSize = 128;
    int32_t sampleRate = 15000;
    int32_t firstInterval = 96000;
    int32_t secondInterval = 240;
};

struct ControllerPartHooks {
    // Construction: make the part and wire it to the layout's elements.
    void (*create)(const SAnalysisBufferParameters& parameters) = nullptr;
    // Destruction: stop it (join its threads) and delete it.
    void (*destroy)() = nullptr;
};

void SetControllerPartHooks(EControllerPart part, ControllerPartHooks hooks);
const ControllerPartHooks& GetControllerPartHooks(EControllerPart part);
void ClearControllerPartHooks();
const char* ControllerPartName(EControllerPart part);

// What the controller asks of plugged parts outside its construction, each
// skipped while unset.
struct ControllerPartCalls {
    // Whether the batch analysis may run (no controller, main or setup
    // screen) or is stopped with its task.
    void (*setBatchAnalysisActive)(bool active) = nullptr;
    // The preview's overview builder takes deck 0's song (deck 0's own
    // builder none), starts its thread and is enabled.
    void (*startPreviewOverview)() = nullptr;
    // The exit detaches every overview builder from its deck.
    void (*detachOverviewBuilders)() = nullptr;
    // The noise floor of deck 0 or 1: the calibrator shows dB, the engine's
    // threshold takes the squared level.
    void (*applyNoiseFloor)(int32_t deck, float decibels, double threshold) = nullptr;
    // "Current Loop Button A"/"B" shows the loop slot (slot + 1, 10 for
    // none) in its highlight and digit colours.
    void (*showLoopSlot)(bool deckB, float slot, uint32_t highlight, uint32_t digits) = nullptr;
    // The exit sequence's steps that belong to other subsystems, in the
    // order it takes them: the file relocator's search stops (2); the
    // sample player stores its slot tracks and play-from settings and
    // unloads every slot (5); the controller lights and displays go off
    // (6); the live history session ends (7); the built-in media crates are
    // reset (12); the song database shuts down, saving every drive (13);
    // the library window preferences of "Main Library" are stored (14).
    void (*stopFileRelocation)() = nullptr;
    void (*storeAndUnloadSampleSlots)() = nullptr;
    void (*turnOffControllerOutputs)() = nullptr;
    void (*endHistorySession)() = nullptr;
    void (*resetMediaCrates)() = nullptr;
    void (*shutDownSongDatabase)() = nullptr;
    void (*saveLibraryWindowPreferences)() = nullptr;
};

ControllerPartCalls& GetControllerPartCalls();

// The controller device layer as the controller sees it (USB HID and MIDI
// devices, with its own I/O thread once its subsystem makes it).
class CControllerDeviceLayer {
public:
    virtual ~CControllerDeviceLayer() = default;
    // The device's firmware version, 0 for none.
    virtual uint32_t StoredFirmwareVersion() const = 0;
    // 0 none, 1 ZQ1, 2 MP4 100, 3 MP4 110, 4 TTM57ZQ, 5 TTM57ZQ Mode, 6 ZQ3.
    virtual int32_t DeviceKind() const = 0;
    virtual bool PhonoLevel() const = 0;
    // The sound interface's input stage: phono (true) or line (false).
    virtual void SetPhonoInputLevel(bool phono) { (void)phono; }
    virtual bool IsIORunning() const = 0;
    // Cancels the pending I/O, signals the thread and waits for it.
    virtual void StopIO() = 0;
};

// The subsystem of the device layer makes it; unset, the controller makes
// its least form (no devices, no thread).
void SetControllerDeviceLayerFactory(std::unique_ptr<CControllerDeviceLayer> (*factory)());
std::unique_ptr<CControllerDeviceLayer> (*GetControllerDeviceLayerFactory())();

