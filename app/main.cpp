// The program: process-wide objects, the single instance, the window and its
// tick, and an orderly end.
#include "app/ApplicationManagers.h"
#include "app/FileRelocationButton.h"
#include "app/GlobalFonts.h"
#include "app/MessageTrace.h"
#include "app/PlaylistSubmission.h"
#include "app/RIdavezu.h"
#include "audio/EffectPresetFile.h"
#include "audio/FXProcessor.h"
#include "audio/NSFXEffectMap.h"
#include "audio/NativeMixer.h"
#include "audio/StandalonePlayer.h"
#include "audio/VFXEffectMap.h"
#include "control/ControllerDeviceLayer.h"
#include "control/SoundCardArrival.h"
#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/MainFrame.h"
#include "core/MessageBus.h"
#include "core/NamedMutex.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "core/TextConversion.h"
#include "core/Version.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SyncManager.h"
#include "deck/SyncMessageDisplay.h"
#include "formats/AudioCDManager.h"
#include "gui/deck/GUIAutoLoopManager.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIDeckViewHooks.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/deck/GUICalibrator.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/deck/GUISyncControls.h"
#include "gui/library/crates/GUISmartCrateEditPopup.h"
#include "gui/library/history/GUISubmitSpinsPopup.h"
#include "gui/library/tracks/AlbumArtManager.h"
#include "library/AutoImport.h"
#include "library/MetadataManager.h"
#include "library/CrateManager.h"
#include "library/SmartCrateManager.h"
#include "library/FileRelocator.h"
#include "library/iTunesImporter.h"
#include "library/DatabaseManager.h"
#include "library/BatchAnalyserManager.h"
#include "gui/library/panels/GUIBatchAnalyserManager.h"
#include "library/OverviewFiller.h"
#include "library/SongReviewManager.h"
#include "library/SongWriterManager.h"
#include "online/analytics/Analytics.h"
#include "gui/library/panels/GUIMIDIManager.h"
#include "gui/screens/ControllerModeVisibility.h"
#include "gui/screens/EffectUnitScreenLinks.h"
#include "gui/screens/GUILayoutLoader.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/screens/GUIPluginsManager.h"
#include "gui/screens/MIDIPresetPanel.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/ToolTipManager.h"
#include "gui/toolkit/ToolkitHooks.h"
#include "platform/AudioStream.h"
#include "platform/HeapLargePages.h"
#include "platform/TextRenderer.h"
#include "platform/Window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

const char16_t kSingleInstanceName[] = u"{729DD09F-F35D-4251-9C47-FDE0FF4101CA}";

// TARVEX_TRACE=1 writes the start-up and shutdown orders and the tick count
// to the standard error log (used by the window tests).
bool TraceEnabled()
{
    const char* trace = std::getenv("TARVEX_TRACE");
    return trace && std::strcmp(trace, "1") == 0;
}

// TARVEX_LAYOUT_FILE=path (tests): the screens are built from the layout
// document in `path` instead of the built-in one.
std::string g_layoutDocument;

void InstallLayoutFileOverride()
{
    const char* path = std::getenv("TARVEX_LAYOUT_FILE");
    if (!path || !*path) {
        // The built-in document parses on a thread of its own while the
        // managers before the screen are made.
        CGUILayoutLoader::PreloadBuiltInDocument();
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "TARVEX_LAYOUT_FILE: %s could not be read; the built-in layout is used.\n", path);
        return;
    }
    g_layoutDocument = text.str();
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect& guiRect) {
        new CGUILayoutManager(guiRect, &g_layoutDocument);
        return gGUILayoutManager != nullptr;
    };
    hooks.destroy = [] { delete gGUILayoutManager; };
    SetGlobalStepHooks(EGlobalStep::GUILayoutManager, hooks);
}

// TARVEX_BEAT_GRIDS=off (tests): the beat-grid option starts off, so taps
// measure a tempo instead of placing a grid.
void ApplyBeatGridOption()
{
    const char* option = std::getenv("TARVEX_BEAT_GRIDS");
    if (option && std::strcmp(option, "off") == 0)
        SetBeatGridEnabled(false);
}

void PrintTrace(const char* what)
{
    for (const std::string& line : GlobalManagerTrace())
        std::fprintf(stderr, "%s: %s\n", what, line.c_str());
    ClearGlobalManagerTrace();
}

} // namespace

int main()
{
    // Before any thread starts. The heap the start-up fills up to its first
    // frame (some 8 MB) comes in as large pages.
    platform::PrepareHeapLargePages(8 * 1024 * 1024);
    platform::Window::PrepareProcess();
    // Process-wide objects, made on the thread that becomes the GUI thread.
    InitMessageBus();
    InstallMessageTrace();
    InitTaskList(); // registers its kAddTask handler on the bus
    InitUserIOHub();
    CNamedMutex singleInstance;
    singleInstance.CreateForProcess(kSingleInstanceName);
    if (singleInstance.GetCreationError() == CNamedMutex::kErrorAlreadyExists) {
        // Another instance runs: leave at once, silently.
        return 0;
    }
    // Probing the sound devices takes a while, and its loading of ALSA's
    // plug-ins (with their libraries) holds the dynamic loader's lock that
    // every new thread takes: it starts after the first frame, and the
    // preview's output opens once it is done. Before the window's opening
    // starts its thread: this sets the sound libraries' environment, which
    // must not change while another thread reads it.
    platform::DeferAudioLoad();
    // The window opens on a thread of its own while the objects below are
    // made; the desktop's size, which decides whether the managers are made
    // at all, is the first thing it asks of the display server.
    auto window =
        platform::Window::BeginOpening("Tarvex DJ zarno", CMainFrame::kMinimumWidth, CMainFrame::kMinimumHeight);
    // Every song record gets its beat-grid holder.
    InstallSongBeatGridHolders();
    ApplyBeatGridOption();

    // Reading the font configuration (the system's font list) and choosing
    // the files of the screen's fonts overlap opening the display and the
    // first managers.
    platform::PreloadFonts(GUIFontFaces());

    std::fprintf(stderr, "Tarvex DJ zarno %s\n", WideToUtf8(GetVersionText()).c_str());
    const bool trace = TraceEnabled();

    InstallLibraryRootNameStep(); // the main library folder, chosen first
    InstallSmartCrateManagerHooks(); // smart crate refreshes, made before the crates
    InstallSmartCrateEditor();       // the editor the smart crate manager keeps
    InstallCrateManagerHooks();    // the crates, before the drives load theirs
    InstallDatabaseManagerHooks(); // the song database, then the drive scan
    InstalliTunesTaskHooks();      // the iTunes library import (its thread and hand-over)
    InstallFileRelocatorHooks();   // lost files found again (the relocate button, stopped at exit)
    InstallAutoImportStep();       // music left in "Auto Import" joins the library
    InstallFileRelocationButton(); // folders and files dropped on that button
    InstallSongReviewScreen();       // the warning and buttons the history manager keeps
    InstallPlaylistSubmission();     // what the history manager submits with
    InstallSongReviewManagerHooks(); // the play history
    InstallSongWriterManagerHooks(); // tag writing, finished before exit
    InstallOverviewBuilderParts(&FindPreviewOverviewView); // each deck's overview, gain, tempo and grid, and the preview's
    InstallBatchAnalyserPart(); // the library's analysis, one lane per processor, run from its panel
    InstallBatchAnalyserPanelPart(); // "Batch Analyser Manager" bound to it
    InstallBuiltInSkin();
    InstallToolkitHooks();
    InstallKeyboardFocusManagerHooks();
    InstallToolTipManagerHooks(); // hover help from help.xml beside the program
    InstallGUILayoutManagerHooks();
    InstallRoutingMenuPart(); // "Mic Routing Menu" and "Aux Routing Menu" at the controller's routing step
    InstallEffectUnitScreenLinks(); // the effect units' buttons, knobs, notices and active decks
    SetEffectMapMaker(EffectMapKind::VFX, MakeVFXEffectMap);   // VFX, AHFX and Twitch-class lists
    SetEffectMapMaker(EffectMapKind::NSFX, MakeNSFXEffectMap); // NSFX and PNFX lists
    InstallEffectPresetFile(); // "Audio Effects/user_presets.txt" of the library root
    InstallGUIPluginsManagerHooks(); // the setup screen's plug-ins page
    InstallAlbumArtManagerHooks();   // the track rows' pictures, decoded on its thread
    InstallMetadataManagerHooks();   // the tracks' sidecars under each drive's "Metadata"
    InstallLayoutFileOverride();
    InstallSyncManagerHooks();
    InstallSamplePlayerManagerHooks();
    InstallSyncMessageDisplayHooks();
    InstallDeckManagerHooks();
    InstallAudioCDManagerStep();
    InstallDeckViewHooks();
    InstallApplicationManagerHooks();
    InstallLibraryFontResizer();
    InstallApplicationControllerHooks();
    InstallControllerDeviceLayer(); // the MIDI manager and the controller device layer
    InstallSoundCardArrival();      // a controller's sound card plugged in makes the layer rescan
    InstallGUIMIDIManagerStep();     // the MIDI-assign overlay, after the MIDI manager
    InstallMIDIPresetPanelPart();    // the setup screen's MIDI presets list
    InstallAutoLoopManagersPart();   // the decks' auto-loop rows
    InstallLoopSlotDigitsPart();     // "Current Loop Button A"/"B"
    InstallBPMGraphPart();           // the controller's tempo-match meter
    InstallDropoutIndicatorPart();   // the sound device's dropout lamps
    InstallCalibratorsPart();        // the setup screen's calibrators on decks 0 and 1
    InstallAudioShutdownHooks();
    InstallPreviewPlayerHooks();
    GAI::InstallAnalyticsSteps(); // usage reports, last of the managers

    int32_t desktopWidth = 0, desktopHeight = 0;
    if (!platform::Window::AskDisplayServerForDesktopSize(desktopWidth, desktopHeight) &&
        !platform::Window::GetDesktopSize(desktopWidth, desktopHeight)) {
        std::fprintf(stderr, "No display to open the window on.\n");
        return 1;
    }
    if (!window) {
        std::fprintf(stderr, "The window could not be created.\n");
        return 1;
    }
    // A screen below the minimum ends the program with the message and
    // status 1, after the same orderly close as any other run.
    bool screenTooSmall = false;
    bool windowFailed = false;
    {
        CMainFrame frame(std::move(window));
        frame.FirstShow(desktopWidth, desktopHeight);
        screenTooSmall = frame.ScreenTooSmall();
        if (trace)
            PrintTrace("start-up");
        if (frame.Window().Opened()) {
            frame.Run();
        } else {
            // The display answered, but the window could not be made on it.
            std::fprintf(stderr, "The window could not be created.\n");
            windowFailed = true;
            frame.Shutdown();
        }
        if (trace) {
            PrintTrace("shutdown");
            std::fprintf(stderr, "ticks: %llu\n", static_cast<unsigned long long>(frame.TickCount()));
        }
    }
    // A close soon after the first frame may come while the sound library
    // still loads.
    platform::FinishAudioLoad();

    FreeTaskList();
    FreeUserIOHub();
    FreeMessageBus();
    RemoveMessageTrace();
    return screenTooSmall || windowFailed ? 1 : 0;
}
