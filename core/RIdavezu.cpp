/*
 * Joins the window, the GUI layout, the audio set-up and the message bus through one controller
 * object. A create and a destroy function are registered as a global step; creation sizes the
 * layout, then the constructor makes the controller the input receiver and chains its resize and
 * update functions behind the tick hooks already there. Pointer and key events go on to the
 * router, whose root is looked up again at a press. When the trace or dump environment variable is
 * set, a task waits for the first full frame and then reports its time, writes the element
 * rectangles to a file, or both.
 */
#include "core/RIdavezu.h"

#include "audio/ApplicationAudio.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/GuiTickHooks.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "deck/DeckManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/GUILayoutManager.h"
#include "platform/FileReplacement.h"
#include "platform/Window.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

RIdavezu* g_instance = nullptr;
void (*g_previousResize)(int32_t, int32_t) = nullptr;
void (*g_previousUpdate)() = nullptr;
// Carries the request from the signal handler to CFirstFrameWatch::Run. A handler may not allocate
// or do stream output, so it sets this flag and the file is written on a later run of the task.
std::atomic<bool> g_dumpRequested{false};

bool TraceEnabled()
{
    const char* trace = std::getenv("TARVEX_TRACE");
    return trace && std::strcmp(trace, "1") == 0;
}

const char* DumpPath()
{
    const char* path = std::getenv("TARVEX_DUMP_LAYOUT");
    // A variable set to empty text counts as unset, so callers test for null alone.
    return path && *path ? path : nullptr;
}

void OnDumpSignal(int) { g_dumpRequested.store(true, std::memory_order_relaxed); }

// Milliseconds since the process started (the kernel's start time, in
// clock ticks since boot), -1 when it cannot be read.
double MillisecondsSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one that ends it; counting fields from the start of the text could go wrong.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state is field 3, start time field 22.
    const char* p = text.c_str() + close + 1;
    unsigned long long start = 0;
    for (int field = 3; field <= 22 && *p; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 22)
            start = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ')
            ++p;
    }
    // This clock also counts time spent suspended, as the kernel's start time does, so the two can
    // be subtracted.
    timespec boot{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return -1;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // With 100 ticks a second, a start of 500000 ticks is 5000 s; at 5000.25 s since boot the
    // result is 250 ms.
    return (static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9 - static_cast<double>(start) / ticks) * 1000.0;
}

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
            // The first run that finds the root drawn just notes it; the report comes on the next
            // such run.
            if (!m_drawnBefore) {
                m_drawnBefore = true;
                return;
            }
            m_reported = true;
            if (TraceEnabled()) {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                std::fprintf(stderr, "first full frame: %.1f ms after process start (realtime %lld%09ld)\n",
                             MillisecondsSinceProcessStart(), static_cast<long long>(now.tv_sec), now.tv_nsec);
            }
            if (DumpPath())
                WriteLayoutDump(DumpPath());
        }
        // A request made before the first report waits, since the returns above leave the flag
        // set. The exchange clears it as it reads, so several signals between two runs give one
        // dump.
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
    // The earlier hook goes first, so the layout gets its new rectangle and redraws after the
    // window's own resize work.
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

    GuiTickHooks& hooks = GetGuiTickHooks();
    // Saved before it is replaced, because ResizeWithLayout calls through the saved pointer; in
    // the other order it would hold ResizeWithLayout itself and recurse without end. The update
    // hook follows the same rule.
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

    if (TraceEnabled() || DumpPath()) {
        // The handler is installed just when there is a path to write to; otherwise SIGUSR1 keeps
        // the action it had.
        if (DumpPath())
            std::signal(SIGUSR1, OnDumpSignal);
        m_firstFrameWatch = std::make_unique<CFirstFrameWatch>();
        m_firstFrameWatch->Start();
    }
}

// Takes back what the constructor registered. A hook, the controller input and the router are
// reset only while they are still this object's own, so a replacement set later stays in place.
RIdavezu::~RIdavezu()
{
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
    // Done in the body because m_router is destroyed after it, and the registered raw pointer
    // would then dangle.
    if (GetGUIInputRouter() == m_router.get())
        SetGUIInputRouter(nullptr);
    g_instance = nullptr;
}

void RIdavezu::StopFineSliderRepeat(int32_t) {}
void RIdavezu::SetFineSliderRepeatActive(int32_t, bool) {}

bool RIdavezu::Press(int32_t x, int32_t y, uint16_t modifiers, bool doubleClick)
{
    // The layout's root may have been absent or different when the router was made, so it is
    // fetched anew before the press is routed.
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

// A release brings no modifiers, so those of the last press are used: a stored 0x0005 went out as
// 0x2005 with the press and goes out as 0x4005 here.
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
    if (id == kGotoExit) {
        // No exit screen yet: the window closes in order at once.
        platform::RequestWindowClose();
        return true;
    }
    // The data pointer serves as a flag: non-null means true, and it is not dereferenced.
    if (id == kDisplayOSButtons)
        m_systemButtons = data != nullptr;
    return false;
}

// ---- start-up ----

namespace {

bool CreateController(const CBigRect& guiRect)
{
    // Comes before the constructor, which sets up the controls and sends the main screen message,
    // so both find the layout with its rectangle set.
    if (gGUILayoutManager)
        gGUILayoutManager->SetWindowRect(guiRect);
    // The result is not kept here: the constructor stores the object in g_instance, and
    // DestroyController deletes it through that.
    new RIdavezu();
    return RIdavezu::Instance() != nullptr;
}

// Harmless when no controller exists, as Instance then gives null and deleting null does nothing.
void DestroyController() { delete RIdavezu::Instance(); }

} // namespace

void InstallApplicationControllerHooks()
{
    SetGlobalStepHooks(EGlobalStep::ApplicationController, GlobalStepHooks{CreateController, DestroyController});
}
