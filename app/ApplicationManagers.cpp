/*
 * Registers create and destroy callbacks for two global managers and one controller part, so that
 * the start-up and shutdown sequence builds and frees them at its own steps. Two small adapters
 * put the same layout bar behind two interfaces: one passes text and text colour on for the status
 * bar manager, the other passes on the fraction done for the background task manager. Both
 * adapters hold a plain pointer to the bar, which they neither own nor check, so it must outlive
 * them.
 */
#include "app/ApplicationManagers.h"

#include "core/BackgroundTaskManager.h"
#include "core/BigRect.h"
#include "core/ControllerParts.h"
#include "core/GlobalManagers.h"
#include "core/StatusBarManager.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIProgressBar.h"

#include <memory>

namespace {

constexpr int32_t kStatusTextColourSlot = 34;
constexpr int32_t kStatusFadeColourSlot = 0;

// The status bar drawn by the layout's "Task Status Bar" text progress bar.
class CStatusBarBox final : public CStatusBarDisplay {
public:
    explicit CStatusBarBox(CGUIProgressBarWithText* box) : m_box(box) {}
    void SetText(const std::u16string* text) override { m_box->SetMessage(text); }
    void SetTextColour(uint32_t colour) override { m_box->SetTextColor(colour); }
    void ReadColours(uint32_t& textColour, uint32_t& fadeColour) override
    {
        textColour = GetColorManager().GetColor(kStatusTextColourSlot);
        fadeColour = GetColorManager().GetColor(kStatusFadeColourSlot);
    }

private:
    CGUIProgressBarWithText* m_box;
};

// The same bar filled by the background jobs as they go (the library's
// folder walk and tag reading).
class CStatusProgressBar final : public CTaskProgressBar {
public:
    explicit CStatusProgressBar(CGUIProgressBar* bar) : m_bar(bar) {}
    void SetProgress(float fraction) override { m_bar->SetProgress(fraction); }

private:
    CGUIProgressBar* m_bar;
};

// Owned here; the background task manager is handed only a raw pointer to it, so the destroy hook
// has to detach it before freeing it.
std::unique_ptr<CStatusProgressBar> g_taskProgressBar;

CGUIProgressBarWithText* FindTaskStatusBar()
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIProgressBarWithText>(u"Task Status Bar")
                             : nullptr;
}

bool CreateBackgroundTaskManager(const CBigRect&)
{
    gBackgroundTaskManager = new CBackgroundTaskManager();
    gBackgroundTaskManager->Start();
    return true;
}

void DestroyBackgroundTaskManager()
{
    delete gBackgroundTaskManager;
    gBackgroundTaskManager = nullptr;
}

bool CreateStatusBarManager(const CBigRect&)
{
    // Without the bar in the layout the manager is still created, with a null display, and the
    // step still reports success.
    gStatusBarManager = new CStatusBarManager(MakeLayoutStatusBarDisplay());
    return true;
}

void DestroyStatusBarManager()
{
    // The global is cleared before the delete, so code reached from the destructor that checks
    // gStatusBarManager finds null instead of a half-destroyed manager.
    CStatusBarManager* manager = gStatusBarManager;
    gStatusBarManager = nullptr;
    delete manager;
}

} // namespace

std::unique_ptr<CStatusBarDisplay> MakeLayoutStatusBarDisplay()
{
    CGUIProgressBarWithText* box = FindTaskStatusBar();
    if (!box)
        return nullptr;
    return std::make_unique<CStatusBarBox>(box);
}

void InstallApplicationManagerHooks()
{
    SetGlobalStepHooks(EGlobalStep::BackgroundTaskManager,
                       GlobalStepHooks{CreateBackgroundTaskManager, DestroyBackgroundTaskManager});
    SetGlobalStepHooks(EGlobalStep::StatusBarManager, GlobalStepHooks{CreateStatusBarManager, DestroyStatusBarManager});
    ControllerPartHooks progressBar;
    progressBar.create = [](const SAnalysisBufferParameters&) {
        CGUIProgressBarWithText* bar = FindTaskStatusBar();
        // The part depends on both the layout's bar and the background task manager existing by
        // now. If either is absent no adapter is made, and the destroy hook still works because
        // resetting an empty pointer does nothing.
        if (!bar || !gBackgroundTaskManager)
            return;
        g_taskProgressBar = std::make_unique<CStatusProgressBar>(bar);
        gBackgroundTaskManager->SetProgressDisplay(g_taskProgressBar.get());
    };
    progressBar.destroy = [] {
        // Detach first, then free: in the other order the manager would be left for a moment with
        // a pointer to a deleted adapter.
        if (gBackgroundTaskManager)
            gBackgroundTaskManager->SetProgressDisplay(nullptr);
        g_taskProgressBar.reset();
    };
    SetControllerPartHooks(EControllerPart::StatusProgressBar, progressBar);
    CGUIButton::SetStatusBarHook([](const std::u16string& text, uint32_t ms) { SetStatusBarMessage(text, false, ms, 0); });
}
