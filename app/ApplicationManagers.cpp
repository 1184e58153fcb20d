#include "app/ApplicationManagers.h"

#include "core/BackgroundTaskManager.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/StatusBarManager.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIMessageBox.h"

#include <memory>

namespace {

constexpr int32_t kStatusTextColourSlot = 34;
constexpr int32_t kStatusFadeColourSlot = 0;

// The status bar drawn by the layout's "Task Status Bar" box.
class CStatusBarBox final : public CStatusBarDisplay {
public:
    explicit CStatusBarBox(CGUIMessageBox* box) : m_box(box) {}
    void SetText(const std::u16string* text) override { m_box->SetMessage(text); }
    void SetTextColour(uint32_t colour) override { m_box->SetTextColor(colour); }
    void ReadColours(uint32_t& textColour, uint32_t& fadeColour) override
    {
        textColour = GetColorManager().GetColor(kStatusTextColourSlot);
        fadeColour = GetColorManager().GetColor(kStatusFadeColourSlot);
    }

private:
    CGUIMessageBox* m_box;
};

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
    gStatusBarManager = new CStatusBarManager(MakeLayoutStatusBarDisplay());
    return true;
}

void DestroyStatusBarManager()
{
    CStatusBarManager* manager = gStatusBarManager;
    gStatusBarManager = nullptr;
    delete manager;
}

} // namespace

std::unique_ptr<CStatusBarDisplay> MakeLayoutStatusBarDisplay()
{
    CGUIMessageBox* box = gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIMessageBox>(u"Task Status Bar")
                                            : nullptr;
    if (!box)
        return nullptr;
    return std::make_unique<CStatusBarBox>(box);
}

void InstallApplicationManagerHooks()
{
    SetGlobalStepHooks(EGlobalStep::BackgroundTaskManager,
                       GlobalStepHooks{CreateBackgroundTaskManager, DestroyBackgroundTaskManager});
    SetGlobalStepHooks(EGlobalStep::StatusBarManager, GlobalStepHooks{CreateStatusBarManager, DestroyStatusBarManager});
    CGUIButton::SetStatusBarHook([](const std::u16string& text, uint32_t ms) { SetStatusBarMessage(text, false, ms, 0); });
}
