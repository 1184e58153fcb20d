#pragma once

#include <string>
#include <vector>

class CBigRect;

// Creation and shutdown of the program's global managers, in their fixed
// orders. Each manager lives behind one global pointer owned by its own
// subsystem; a subsystem plugs its manager in by giving this table the two
// calls that create it (setting its global) and delete it (clearing it).
// A step nobody plugged in is skipped, and its global stays null: every
// user of a manager tests its pointer.
//
// Threads: GUI thread only, with no tick running.
enum class EGlobalStep {
    // Start-up order.
    LibraryRootName,        // choose the library root folder name
    SyncManager,
    KeyboardFocusManager,
    ToolTipManager,         // joins the task list when created
    BackgroundTaskManager,
    SongWriterManager,
    SmartCrateManager,
    CrateManager,
    DatabaseManager,
    DeckManager,            // four decks
    InstantDoublesManager,
    SamplePlayerManager,    // taken from slot 3 of the base-manager table
    AudioCDManager,
    iTunesThreadedTask,
    FileRelocator,
    SongReviewManager,
    MIDIManager,
    GUIMIDIManager,
    MIDIPresetManager,
    GUILayoutManager,       // builds the GUI from the layout document
    MetadataManager,
    StatusBarManager,
    AlbumArtManager,
    ApplicationController,  // between the base managers' two start-up calls
    GUIPluginsManager,
    ScanDrives,
    PaintBackground,
    AutoImport,
    SyncMessageDisplay,
    Analytics,              // started only when the library root folder exists
    // Shutdown-only steps.
    ShutdownAudio,          // closes the audio stream before anything is deleted
    PreviewPlayer,
    AnalyticsExitEvent,
    Count
};

struct GlobalStepHooks {
    // Start-up: create the manager and set its global; false when it could
    // not be created (its global stays null).
    bool (*create)(const CBigRect& guiRect) = nullptr;
    // Shutdown: stop it, delete it, clear its global. May throw; the
    // sequence catches it where the order says so and goes on.
    void (*destroy)() = nullptr;
};

void SetGlobalStepHooks(EGlobalStep step, GlobalStepHooks hooks);
void ClearGlobalStepHooks();

const char* GlobalStepName(EGlobalStep step);

// The two sequences.
void StartUpApplication(const CBigRect& guiRect);
void ShutDownApplication();

// A record of what the sequences did, for start-up traces and tests:
// "create CSyncManager", "skip CCrateManager", "delete CDeckManager" ...
const std::vector<std::string>& GlobalManagerTrace();
void ClearGlobalManagerTrace();
