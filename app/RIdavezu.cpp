#include "app/RIdavezu.h"

#include "audio/ApplicationAudio.h"
#include "control/ControllerState.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/GuiTickHooks.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "deck/DeckManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/screens/GUILayoutManager.h"
#include "platform/FileReplacement.h"
#include "platform/ProcessInfo.h"
#include "platform/Window.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

RIdavezu* g_instance = nullptr;
void (*g_previousResize)(int32_t, int32_t) = nullptr;
void (*g_previousUpdate)() = nullptr;
std::atomic<bool> g_dumpRequested{false};

bool TraceEnabled()
{
    const char* trace = std::getenv("TARVEX_TRACE");
    return trace && std::strcmp(trace, "1") == 0;
}

const char* DumpPath()
{
    const char* path = std::getenv("TARVEX_DUMP_LAYOUT");
    return path && *path ? path : nullptr;
}

void OnDumpSignal(int) { g_dumpRequested.store(true, std::memory_order_relaxed); }

void WriteLayoutDump(const char* path)
{
    if (!gGUILayoutManager)
        return;
    std::ostringstream out;
    out << "#screen " << gGUILayoutManager->GetCurrentScreen() << "\n";
    out << gGUILayoutManager->DescribeElementRects();
    std::string error;
    if (!platform::ReplaceFileContents(path, out.str(), &error))
        std::fprintf(stderr, "layout dump: %s\n", error.c_str());
}

// Watches for the first full frame: the root has drawn in an earlier tick,
// so this tick's first step copied it to the window.
class CFirstFrameWatch : public CTask {
public:
    CFirstFrameWatch() : CTask(u"First frame watch") {}

    float GetPriority(uint32_t) override { return 1.0f; }
    void Run() override
    {
        if (!m_reported) {
            auto* root = gGUILayoutManager ? dynamic_cast<CGUILayoutContainer*>(gGUILayoutManager->GetRoot()) : nullptr;
            if (!root || !root->IsDrawn())
                return;
            if (!m_drawnBefore) {
                m_drawnBefore = true;
                return;
            }
            m_reported = true;
            if (TraceEnabled()) {
                int64_t seconds = 0, nanoseconds = 0;
                platform::WallClockNow(seconds, nanoseconds);
                std::fprintf(stderr, "first full frame: %.1f ms after process start (realtime %lld%09lld)\n",
                             platform::MillisecondsSinceProcessStart(), static_cast<long long>(seconds),
                             static_cast<long long>(nanoseconds));
            }
            if (DumpPath())
                WriteLayoutDump(DumpPath());
        }
        if (g_dumpRequested.exchange(false) && DumpPath())
            WriteLayoutDump(DumpPath());
    }

private:
    bool m_drawnBefore = false;
    bool m_reported = false;
};

CGUILayoutContainer* LayoutRoot()
{
    return gGUILayoutManager ? dynamic_cast<CGUILayoutContainer*>(gGUILayoutManager->GetRoot()) : nullptr;
}

void ResizeWithLayout(int32_t width, int32_t height)
{
    if (g_previousResize)
        g_previousResize(width, height);
    if (gGUILayoutManager) {
        // The new layers are blank: the whole layout is drawn again.
        gGUILayoutManager->SetWindowRect(CBigRect(0, height, 0, width));
        gGUILayoutManager->RedrawAll();
    }
}

void UpdateLayout()
{
    if (g_previousUpdate)
        g_previousUpdate();
    if (CGUILayoutContainer* root = LayoutRoot())
        root->Update();
}

} // namespace

RIdavezu* RIdavezu::Instance() { return g_instance; }

RIdavezu::RIdavezu() : m_router(std::make_unique<CGUIInputRouter>(LayoutRoot()))
{
    g_instance = this;
    SetGUIInputRouter(m_router.get());
    SetControllerInput(this);
    SetApplicationControllerExists(true);
    SetApplicationControllerPresent(true);
    SetLayoutControllerLink(this);

    GuiTickHooks& hooks = GetGuiTickHooks();
    g_previousResize = hooks.resizeWindow;
    hooks.resizeWindow = ResizeWithLayout;
    g_previousUpdate = hooks.updateElements;
    hooks.updateElements = UpdateLayout;

    // The preview player and the mixer, on the deck manager's decks.
    CreateApplicationAudio(gDeckManager);

    if (gGUILayoutManager) {
        gGUILayoutManager->InitSetupControls();
        // The program opens on the main screen.
        SendInternalMessage(kMainScreen, nullptr, this);
    }

    ListenOnTheBus();

    if (TraceEnabled() || DumpPath()) {
        if (DumpPath())
            platform::SetUserSignalHandler(OnDumpSignal);
        m_firstFrameWatch = std::make_unique<CFirstFrameWatch>();
        m_firstFrameWatch->Start();
    }
}

RIdavezu::~RIdavezu()
{
    m_busMessages.reset();
    DestroyApplicationAudio();
    if (m_firstFrameWatch)
        m_firstFrameWatch->Stop();
    m_firstFrameWatch.reset();
    GuiTickHooks& hooks = GetGuiTickHooks();
    if (hooks.resizeWindow == ResizeWithLayout)
        hooks.resizeWindow = g_previousResize;
    if (hooks.updateElements == UpdateLayout)
        hooks.updateElements = g_previousUpdate;
    if (GetControllerInput() == this)
        SetControllerInput(nullptr);
    SetApplicationControllerExists(false);
    SetApplicationControllerPresent(false);
    if (GetLayoutControllerLink() == this)
        SetLayoutControllerLink(nullptr);
    if (GetGUIInputRouter() == m_router.get())
        SetGUIInputRouter(nullptr);
    g_instance = nullptr;
}

void RIdavezu::StopFineSliderRepeat(int32_t) {}
void RIdavezu::SetFineSliderRepeatActive(int32_t, bool) {}

bool RIdavezu::Press(int32_t x, int32_t y, uint16_t modifiers, bool doubleClick)
{
    m_router->SetRoot(LayoutRoot());
    m_modifiers = modifiers;
    const uint32_t word = modifiers | 0x2000u;
    const bool handled = doubleClick ? m_router->DoubleClick(x, y, word) : m_router->MouseDown(x, y, word);
    CGUIElement* target = m_router->GetMouseTarget();
    if (target && gGUILayoutManager) {
        const SGUIPoint point{x, y};
        gGUILayoutManager->OnMouseTarget(target->ElementAt(&point));
    }
    // The window keeps the pointer for the moves and the release whenever
    // an element took the press.
    return handled || target != nullptr;
}

bool RIdavezu::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) { return Press(x, y, modifiers, false); }

bool RIdavezu::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) { return Press(x, y, modifiers, true); }

void RIdavezu::OnMouseUp(int32_t x, int32_t y) { m_router->MouseUp(x, y, (m_modifiers & ~0x2000u) | 0x4000u); }

void RIdavezu::OnMouseMove(int32_t x, int32_t y) { m_router->MouseMove(x, y); }

void RIdavezu::OnWheel(int32_t x, int32_t y, int32_t step) { m_router->Wheel(x, y, step); }

bool RIdavezu::OnKeyDown(uint32_t keyCode, uint16_t modifiers, bool)
{
    return m_router->KeyDown(keyCode, modifiers, nullptr);
}

bool RIdavezu::OnKeyUp(uint32_t keyCode, uint16_t modifiers) { return m_router->KeyUp(keyCode, modifiers, nullptr); }

void RIdavezu::OnChar(char16_t character) { m_router->Char(character, m_modifiers, nullptr); }

bool RIdavezu::HandleMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kGotoExit:
    case kExit:
    case kExitYes:
    case kExitNo:
        return HandleExitMessage(id, data);
    case kDisplayOSButtons:
        m_systemButtons = data != nullptr;
        return false;
    default:
        return false;
    }
}

// ---- the way to the exit screen ----

namespace {

// The bus messages the controller answers, and their forwarder.
constexpr int32_t kControllerBusMessages[] = {kExit, kGotoExit, kExitYes, kExitNo, kDisplayOSButtons};

class CControllerBusMessages final : public CMessageReceiver {
public:
    explicit CControllerBusMessages(RIdavezu& controller) : m_controller(controller)
    {
        for (int32_t id : kControllerBusMessages)
            RegisterMessageReceiver(id, this);
    }
    ~CControllerBusMessages() override
    {
        for (int32_t id : kControllerBusMessages)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        return m_controller.HandleMessage(id, data, sender);
    }

private:
    RIdavezu& m_controller;
};

bool IsButtonOn(const char16_t* id)
{
    auto* button = gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(id) : nullptr;
    return button && button->IsOn();
}

} // namespace

void RIdavezu::ListenOnTheBus() { m_busMessages = std::make_unique<CControllerBusMessages>(*this); }

bool RIdavezu::HandleExitMessage(int32_t id, void* data)
{
    CGUILayoutManager* layout = gGUILayoutManager;
    const bool haveExitButton = layout && layout->FindElementAs<CGUIButton>(u"Exit Button");
    switch (id) {
    case kGotoExit:
        // The window's close button enters the way at the exit button; with
        // no exit screen to show, the window closes in order at once.
        if (!haveExitButton) {
            platform::RequestWindowClose();
            return true;
        }
        layout->SetButtonState(u"Exit Button", true);
        SendInternalMessage(kExit, data, this);
        return false;
    case kExit:
        // A press of EXIT (its release arrives with the button off).
        if (!haveExitButton || !IsButtonOn(u"Exit Button"))
            return false;
        if (layout->GetCurrentScreen() == kPongScreen - kAllScreens)
            SendInternalMessage(kMainScreen, reinterpret_cast<void*>(intptr_t{1}), this);
        else if (layout->GetCurrentScreen() != kExitScreen - kAllScreens)
            SendInternalMessage(kExitScreen, reinterpret_cast<void*>(intptr_t{1}), this);
        layout->SetButtonState(u"Exit Button", false);
        return false;
    case kExitNo:
        if (!layout || !IsButtonOn(u"Exit No"))
            return false;
        SendInternalMessage(layout->GetPreviousScreen() + kAllScreens, reinterpret_cast<void*>(intptr_t{1}), layout);
        layout->SetButtonState(u"Exit No", false);
        layout->SetButtonState(u"Exit Button", false);
        return false;
    case kExitYes:
        // The exit sequence proper comes with the rest of the application
        // core; until then "Yes" closes the window in order.
        if (!layout || !IsButtonOn(u"Exit Yes"))
            return false;
        platform::RequestWindowClose();
        return true;
    default:
        return false;
    }
}

// ---- start-up ----

namespace {

bool CreateController(const CBigRect& guiRect)
{
    if (gGUILayoutManager)
        gGUILayoutManager->SetWindowRect(guiRect);
    new RIdavezu();
    return RIdavezu::Instance() != nullptr;
}

void DestroyController() { delete RIdavezu::Instance(); }

} // namespace

void InstallApplicationControllerHooks()
{
    SetGlobalStepHooks(EGlobalStep::ApplicationController, GlobalStepHooks{CreateController, DestroyController});
}
