#include "app/RIdavezu.h"
#include "app/UserIOApplicationLink.h"
#include "app/StartupDeckLoad.h"

#include "audio/RecordingManager.h"

#include "control/ControllerState.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/GuiTickHooks.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/PollingTask.h"
#include "core/StatusBarManager.h"
#include "core/TimedTextBuffer.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "gui/library/panels/GUIMIDIManager.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/ToolTipManager.h"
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
void (*g_previousResize)(int32_t, int32_t, bool) = nullptr;
void (*g_previousDrawAhead)(int32_t, int32_t) = nullptr;
void (*g_previousUpdate)() = nullptr;
void (*g_previousCopy)() = nullptr;
std::atomic<bool> g_dumpRequested{false};
std::atomic<bool> g_repaintRequested{false};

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
void OnRepaintSignal(int) { g_repaintRequested.store(true, std::memory_order_relaxed); }

void WriteLayoutDump(const char* path)
{
    if (!gGUILayoutManager)
        return;
    std::ostringstream out;
    out << "#screen " << gGUILayoutManager->GetCurrentScreen() << "\n";
    out << "#mode " << GetControllerMode() << "\n";
    out << gGUILayoutManager->DescribeElementRects();
    out << DescribeDeckSongs();
    out << DescribeReadouts();
    out << DescribeLibrary();
    // The element a drag over the window highlights now, with its rectangle.
    if (CGUIInputRouter* router = GetGUIInputRouter(); router && router->GetDropHoverElement()) {
        const CGUIElement* hover = router->GetDropHoverElement();
        const CBigRect rect = hover->GetRect();
        out << "#drophover\t" << WideToUtf8(hover->GetId()) << "\t" << rect.left << "\t" << rect.top << "\t"
            << rect.right << "\t" << rect.bottom << "\n";
    } else {
        out << "#drophover\tnone\n";
    }
    if (gStatusBarManager)
        out << "#status " << WideToUtf8(gStatusBarManager->DisplayedText()) << "\n";
    std::string error;
    if (!platform::ReplaceFileContents(path, out.str(), &error))
        std::fprintf(stderr, "layout dump: %s\n", error.c_str());
}

CGUILayoutContainer* LayoutRoot()
{
    return gGUILayoutManager ? dynamic_cast<CGUILayoutContainer*>(gGUILayoutManager->GetRoot()) : nullptr;
}

// Watches for the first full frame: the root has drawn by the time a tick
// runs its tasks, and the copy that ends that tick puts it on the window.
// The deck named in the environment loads, and the layout dump is written,
// in the tick after that.
class CFirstFrameWatch : public CTask {
public:
    CFirstFrameWatch() : CTask(u"First frame watch") {}

    float GetPriority(uint32_t) override { return 1.0f; }
    void Run() override
    {
        if (!m_rootDrawn) {
            const CGUILayoutContainer* root = LayoutRoot();
            m_rootDrawn = root && root->IsDrawn();
            return;
        }
        if (m_reported && !m_followedUp) {
            m_followedUp = true;
            LoadDeckFromEnvironment();
            if (DumpPath())
                WriteLayoutDump(DumpPath());
        }
        if (g_dumpRequested.exchange(false) && DumpPath())
            WriteLayoutDump(DumpPath());
        if (g_repaintRequested.exchange(false) && gGUILayoutManager) {
            gGUILayoutManager->RepaintWindow();
            m_dumpAfterCopy = true;
        }
    }

    // After each copy of the dirty rectangles to the window.
    void AfterCopy()
    {
        if (m_dumpAfterCopy && DumpPath()) {
            m_dumpAfterCopy = false;
            WriteLayoutDump(DumpPath());
        }
        if (!m_rootDrawn || m_reported)
            return;
        m_reported = true;
        if (!TraceEnabled())
            return;
        int64_t seconds = 0, nanoseconds = 0;
        platform::WallClockNow(seconds, nanoseconds);
        double cpu = -1;
        long long faults = -1;
        platform::ProcessUsage(cpu, faults);
        std::fprintf(stderr,
                     "first full frame: %.1f ms after process start (realtime %lld%09lld); "
                     "CPU %.1f ms, %lld page faults\n",
                     platform::MillisecondsSinceProcessStart(), static_cast<long long>(seconds),
                     static_cast<long long>(nanoseconds), cpu, faults);
    }

private:
    bool m_rootDrawn = false;
    bool m_reported = false;
    bool m_followedUp = false;
    // A repaint asked for by SIGUSR2: the dump follows once it reached the
    // window.
    bool m_dumpAfterCopy = false;
};

CFirstFrameWatch* g_firstFrameWatch = nullptr;

void CopyDirtyRectsAndWatch()
{
    if (g_previousCopy)
        g_previousCopy();
    if (g_firstFrameWatch)
        g_firstFrameWatch->AfterCopy();
}

void LayOutAndDraw(int32_t width, int32_t height)
{
    if (gGUILayoutManager) {
        // The new layers are blank: the whole layout is laid out and drawn
        // again. It is measured afresh first, so that a container whose
        // content changed since (its relayout still waiting for the next
        // tick) takes its place now: that relayout then finds its size as it
        // is and draws only itself, not the whole window a second time.
        if (CGUILayoutContainer* root = LayoutRoot())
            root->MarkLayoutDirty(true);
        gGUILayoutManager->SetWindowRect(CBigRect(0, height, 0, width));
        gGUILayoutManager->RedrawAll();
    }
}

void ResizeWithLayout(int32_t width, int32_t height, bool drawnAhead)
{
    if (g_previousResize)
        g_previousResize(width, height, drawnAhead);
    if (!drawnAhead)
        LayOutAndDraw(width, height);
}

void DrawLayoutAhead(int32_t width, int32_t height)
{
    if (g_previousDrawAhead)
        g_previousDrawAhead(width, height);
    LayOutAndDraw(width, height);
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
    InstallUserIOApplicationLink(true);
    m_router->SetDragStartedHook([](CGUIDragonDrop* payload) { OfferDragToOtherPrograms(payload); });
    // The MIDI-assign overlay sees every press and double-click first.
    m_router->SetMIDILearnHooks(CGUIMIDIManager::RouterHooks());

    GuiTickHooks& hooks = GetGuiTickHooks();
    g_previousResize = hooks.resizeWindow;
    hooks.resizeWindow = ResizeWithLayout;
    g_previousDrawAhead = hooks.drawAhead;
    hooks.drawAhead = DrawLayoutAhead;
    g_previousUpdate = hooks.updateElements;
    hooks.updateElements = UpdateLayout;

    BuildInOrder(gGUILayoutManager && gGUILayoutManager->IsWindowRectSet() ? gGUILayoutManager->GetWindowRect()
                                                                           : CBigRect(0, 700, 0, 1024));

    if (TraceEnabled() || DumpPath()) {
        if (DumpPath()) {
            platform::SetUserSignalHandler(OnDumpSignal);
            platform::SetSecondUserSignalHandler(OnRepaintSignal);
        }
        auto watch = std::make_unique<CFirstFrameWatch>();
        g_firstFrameWatch = watch.get();
        m_firstFrameWatch = std::move(watch);
        m_firstFrameWatch->Start();
        g_previousCopy = hooks.copyDirtyRects;
        hooks.copyDirtyRects = CopyDirtyRectsAndWatch;
    }
}

RIdavezu::~RIdavezu()
{
    if (m_firstFrameWatch)
        m_firstFrameWatch->Stop();
    GuiTickHooks& tickHooks = GetGuiTickHooks();
    if (tickHooks.copyDirtyRects == CopyDirtyRectsAndWatch)
        tickHooks.copyDirtyRects = g_previousCopy;
    g_firstFrameWatch = nullptr;
    m_firstFrameWatch.reset();
    TearDownInOrder();
    InstallUserIOApplicationLink(false);
    GuiTickHooks& hooks = GetGuiTickHooks();
    if (hooks.resizeWindow == ResizeWithLayout)
        hooks.resizeWindow = g_previousResize;
    if (hooks.drawAhead == DrawLayoutAhead)
        hooks.drawAhead = g_previousDrawAhead;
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

namespace {

// The connected controller's hardware id: its mode message minus
// kConnectedMode (1 while disconnected).
int32_t HardwareId() { return GetControllerMode() - kConnectedMode; }

} // namespace

void RIdavezu::StopFineSliderRepeat(int32_t screen)
{
    if (screen == kMainScreen - kAllScreens && HardwareId() != 1 && m_fineSliderTaskA && m_fineSliderTaskB) {
        m_fineSliderTaskA->SetActive(false);
        m_fineSliderTaskB->SetActive(false);
    }
}

void RIdavezu::SetFineSliderRepeatActive(int32_t screen, bool on)
{
    if (screen == kMainScreen - kAllScreens && HardwareId() != 1 && m_fineSliderTaskA && m_fineSliderTaskB) {
        m_fineSliderTaskA->SetActive(on);
        m_fineSliderTaskB->SetActive(on);
    }
    if (!on)
        return;
    // The batch analysis runs without a controller on the main and setup
    // screens, and is stopped anywhere else.
    const bool analyse = HardwareId() == 1 && (screen == kMainScreen - kAllScreens || screen == kSetupScreen - kAllScreens);
    if (GetControllerPartCalls().setBatchAnalysisActive)
        GetControllerPartCalls().setBatchAnalysisActive(analyse);
}

bool RIdavezu::FineSliderRepeatActive() const
{
    return m_fineSliderTaskA && m_fineSliderTaskB && m_fineSliderTaskA->IsActive() && m_fineSliderTaskB->IsActive();
}

void RIdavezu::SetTooltipsAllowed(bool allowed)
{
    if (m_exiting)
        return;
    m_tooltipsAllowed = allowed;
    ApplyToolTipSwitch();
}

void RIdavezu::ApplyToolTipSwitch()
{
    // Tool tips show while "Help Button" is on and the window may show them.
    CGUIButton* help = gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(u"Help Button") : nullptr;
    if (gToolTipManager && help)
        gToolTipManager->SetEnabled(help->IsOn() && m_tooltipsAllowed);
}

bool RIdavezu::Press(int32_t x, int32_t y, uint16_t modifiers, bool doubleClick)
{
    m_router->SetRoot(LayoutRoot());
    const uint32_t word = modifiers | 0x2000u;
    // Until the release, the resize cursor stays as it is (a press outside
    // the window included).
    if (!doubleClick)
        SetMouseButtonUp(false);
    // A press outside the window's rectangle reaches nothing.
    if (!InsideWindow(x, y))
        return false;
    // MIDI learning sees the press first; a press it takes reaches no
    // element, though the window still keeps the pointer until the release.
    if (doubleClick ? m_router->MIDILearnTakesDoubleClick(x, y, word) : m_router->MIDILearnTakesPress(x, y, word))
        return true;
    const bool handled = doubleClick ? m_router->DoubleClick(x, y, word) : m_router->MouseDown(x, y, word);
    CGUIElement* target = m_router->GetMouseTarget();
    if (!target && !doubleClick)
        SetMouseButtonUp(true);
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

void RIdavezu::OnMouseUp(int32_t x, int32_t y)
{
    SetMouseButtonUp(true);
    CGUIEntryDataTable::UpdateTableResizeCursor(SGUIPoint{x, y});
    m_router->MouseUp(x, y, (m_router->GetMouseModifiers() & ~0x2000u) | 0x4000u);
}

void RIdavezu::OnMouseMove(int32_t x, int32_t y) { m_router->MouseMove(x, y); }

void RIdavezu::OnWheel(int32_t x, int32_t y, int32_t step) { m_router->Wheel(x, y, step); }

bool RIdavezu::InsideWindow(int32_t x, int32_t y) const
{
    if (!gGUILayoutManager || !gGUILayoutManager->IsWindowRectSet())
        return true;
    const CBigRect& window = gGUILayoutManager->GetWindowRect();
    return x >= window.left && x < window.right && y >= window.top && y < window.bottom;
}

bool RIdavezu::Scroll(int32_t x, int32_t y, int32_t amount, bool horizontal)
{
    CGUILayoutContainer* root = gGUILayoutManager ? LayoutRoot() : nullptr;
    const SGUIPoint point{x, y};
    CGUIElement* element = root ? root->ElementAt(&point) : nullptr;
    if (!element)
        return false;
    return horizontal ? element->MouseHWheel(&point, amount) : element->MouseWheel(&point, amount);
}

bool RIdavezu::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) { return Scroll(x, y, amount, false); }

bool RIdavezu::OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) { return Scroll(x, y, amount, true); }

void RIdavezu::OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y)
{
    m_router->SetRoot(LayoutRoot());
    if (InsideWindow(x, y))
        m_router->DragOver(payload, x, y);
    else
        m_router->EndDragHover(payload, x, y);
}

bool RIdavezu::CanDrop(CGUIDragonDrop* payload, int32_t x, int32_t y)
{
    m_router->SetRoot(LayoutRoot());
    return InsideWindow(x, y) && m_router->CanDrop(payload, x, y);
}

bool RIdavezu::OnDrop(CGUIDragonDrop* payload, int32_t x, int32_t y)
{
    m_router->SetRoot(LayoutRoot());
    // The highlighted element is told the drag left, wherever it ends.
    if (!InsideWindow(x, y)) {
        m_router->EndDragHover(payload, x, y);
        return false;
    }
    return m_router->Drop(payload, x, y);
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
