/*
 * Runs start-up and shutdown as fixed sequences of steps, each calling a hook that a subsystem
 * registered in a table indexed by EGlobalStep. Hooks must therefore be set before
 * StartUpApplication or ShutDownApplication runs. Start-up follows the enum order, with the base
 * managers' own calls placed around the application controller, while shutdown follows its own
 * list. Both append their results to a shared trace.
 */
#include "core/GlobalManagers.h"

#include "core/BaseManager.h"

#include <array>
#include <cstdlib>
#include <ctime>

namespace {

constexpr size_t kStepCount = static_cast<size_t>(EGlobalStep::Count);

std::array<GlobalStepHooks, kStepCount> g_stepHooks{};
std::vector<std::string> g_trace;

// Indexed by EGlobalStep, so entries must stay in enum order. A missing one would leave a null
// pointer at the end, which the trace code would then turn into a std::string.
const char* const kStepNames[kStepCount] = {
    "SetLibraryRootName",
    "CSyncManager",
    "CKeyboardFocusManager",
    "CToolTipManager",
    "CBackgroundTaskManager",
    "CSongWriterManager",
    "CSmartCrateManager",
    "CCrateManager",
    "CDatabaseManager",
    "CDeckManager",
    "CInstantDoublesManager",
    "CSamplePlayerManager",
    "CAudioCDManager",
    "CiTunesThreadedTask",
    "CFileRelocator",
    "CSongReviewManager",
    "CMIDIManager",
    "CGUIMIDIManager",
    "CMIDIPresetManager",
    "CGUILayoutManager",
    "CMetadataManager",
    "CStatusBarManager",
    "CAlbumArtManager",
    "RIdavezu",
    "CGUIPluginsManager",
    "ScanDrives",
    "PaintRectColor",
    "RunAutoImport",
    "CSyncMessageDisplay",
    "StartAnalyticsTracker",
    "ShutdownAudio",
    "CStandalonePlayer",
    "Exit event",
};

GlobalStepHooks& Hooks(EGlobalStep step) { return g_stepHooks[static_cast<size_t>(step)]; }

void Create(EGlobalStep step, const CBigRect& guiRect)
{
    const GlobalStepHooks& hooks = Hooks(step);
    if (!hooks.create) {
        g_trace.push_back(std::string("skip ") + GlobalStepName(step));
        return;
    }
    // A failure is only recorded; the sequence goes on, so later steps can run without this
    // manager. An exception from create is not caught and ends start-up.
    const bool created = hooks.create(guiRect);
    g_trace.push_back(std::string(created ? "create " : "failed ") + GlobalStepName(step));
}

// Runs the hook whether or not create succeeded, so a hook must cope with a manager that was never
// made. A step without a destroy hook leaves no trace line, unlike a skipped create.
void Destroy(EGlobalStep step, bool guarded)
{
    const GlobalStepHooks& hooks = Hooks(step);
    if (!hooks.destroy)
        return;
    // Unguarded, an exception leaves ShutDownApplication altogether: this step gets no trace line
    // and the steps after it do not run.
    if (!guarded) {
        hooks.destroy();
        g_trace.push_back(std::string("delete ") + GlobalStepName(step));
        return;
    }
    try {
        hooks.destroy();
        g_trace.push_back(std::string("delete ") + GlobalStepName(step));
    } catch (...) {
        // The object's pointer stays as it was; the next step follows.
        g_trace.push_back(std::string("failed delete ") + GlobalStepName(step));
    }
}

} // namespace

void SetGlobalStepHooks(EGlobalStep step, GlobalStepHooks hooks)
{
    // Count and anything above it is ignored, since Hooks indexes the table without a check.
    if (step < EGlobalStep::Count)
        Hooks(step) = hooks;
}

void ClearGlobalStepHooks() { g_stepHooks.fill(GlobalStepHooks{}); }

const char* GlobalStepName(EGlobalStep step)
{
    return step < EGlobalStep::Count ? kStepNames[static_cast<size_t>(step)] : "";
}

void StartUpApplication(const CBigRect& guiRect)
{
    // Seeds rand() for the whole process with whole seconds, so two starts within the same second
    // get the same sequence.
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // The managers, each found by the later ones through its global.
    for (EGlobalStep step = EGlobalStep::LibraryRootName; step <= EGlobalStep::AlbumArtManager;
         step = static_cast<EGlobalStep>(static_cast<int>(step) + 1))
        Create(step, guiRect);

    // Base managers are initialised once every manager step up to AlbumArtManager has been tried,
    // but before the controller exists. Whatever needs the controller belongs in
    // AfterControllerCreated.
    CBaseManager::ForEach([](CBaseManager& manager) { manager.Initialise(); });
    Create(EGlobalStep::ApplicationController, guiRect);
    CBaseManager::ForEach([](CBaseManager& manager) { manager.AfterControllerCreated(); });

    // The range ends at Analytics, which keeps the shutdown-only steps out. Moving an enum entry
    // changes when its step runs, or whether it runs at start-up at all.
    for (EGlobalStep step = EGlobalStep::GUIPluginsManager; step <= EGlobalStep::Analytics;
         step = static_cast<EGlobalStep>(static_cast<int>(step) + 1))
        Create(step, guiRect);
}

void ShutDownApplication()
{
    // These steps and the base managers go before the list below, and none of them is guarded.
    // Audio is shut down before the base managers are unloaded.
    Destroy(EGlobalStep::SyncMessageDisplay, false);
    Destroy(EGlobalStep::ShutdownAudio, false);
    UnloadBaseManagers();
    g_trace.push_back("UnloadBaseManagers");
    Destroy(EGlobalStep::PreviewPlayer, false);
    Destroy(EGlobalStep::ToolTipManager, false);

    // Users before what they use; each step contained on its own, except
    // the sync manager's.
    struct Step {
        EGlobalStep step;
        bool guarded;
    };
    // Not the reverse of creation: SongWriterManager goes before AlbumArtManager although it was
    // created earlier. A step added to the enum is not destroyed until it is also listed here or
    // called directly.
    static const Step kOrder[] = {
        {EGlobalStep::SongWriterManager, true},
        {EGlobalStep::AlbumArtManager, true},
        {EGlobalStep::InstantDoublesManager, true},
        {EGlobalStep::iTunesThreadedTask, true},
        {EGlobalStep::GUIPluginsManager, true},
        {EGlobalStep::SyncManager, false},
        {EGlobalStep::GUILayoutManager, true},
        {EGlobalStep::GUIMIDIManager, true},
        {EGlobalStep::MIDIPresetManager, true},
        {EGlobalStep::MetadataManager, true},
        {EGlobalStep::StatusBarManager, true},
        {EGlobalStep::ApplicationController, true},
        {EGlobalStep::DeckManager, true},
        {EGlobalStep::AudioCDManager, true},
        {EGlobalStep::FileRelocator, true},
        {EGlobalStep::SmartCrateManager, true},
        {EGlobalStep::DatabaseManager, true},
        {EGlobalStep::CrateManager, true},
        {EGlobalStep::BackgroundTaskManager, true},
        {EGlobalStep::KeyboardFocusManager, true},
        {EGlobalStep::MIDIManager, true},
        {EGlobalStep::SongReviewManager, true},
    };
    for (const Step& step : kOrder)
        Destroy(step.step, step.guarded);

    // After every manager is gone: the exit report and its last dispatch.
    Destroy(EGlobalStep::AnalyticsExitEvent, true);
    // Must follow the exit event, which is reported while analytics still exists.
    Destroy(EGlobalStep::Analytics, true);
}

// Returns the live list, so a held reference also sees later entries. Repeated sequences keep
// appending until it is cleared.
const std::vector<std::string>& GlobalManagerTrace() { return g_trace; }
void ClearGlobalManagerTrace() { g_trace.clear(); }
