#include "core/MainFrame.h"

#include "core/BigRect.h"
#include "core/ControllerInput.h"
#include "core/GlobalManagers.h"
#include "core/GuiTickHooks.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "core/VolumeWatcher.h"
#include "platform/Clock.h"
#include "platform/KeyCodes.h"
#include "platform/PowerStatus.h"

#include <cstdio>
#include <cstdlib>

namespace {

CMainFrame* g_frame = nullptr;
CControllerInput* g_controller = nullptr;
GuiTickHooks g_tickHooks;

constexpr uint32_t kPowerPollInterval = 120000;
constexpr uint32_t kBackgroundColour = 0xFF1A1A1A;

// TARVEX_TRACE_TICKS=path (tests): one line per tick, "<start> <duration>"
// in microseconds of the monotonic clock, so a test sees the window stay
// live while work runs.
class CTickTrace {
public:
    CTickTrace()
    {
        const char* path = std::getenv("TARVEX_TRACE_TICKS");
        if (path && *path)
            m_file = std::fopen(path, "w");
    }
    ~CTickTrace()
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool On() const { return m_file != nullptr; }
    static uint64_t Now()
    {
        return platform::GetHighResolutionCounter() / (platform::GetHighResolutionFrequency() / 1000000);
    }
    void Write(uint64_t start, uint64_t end)
    {
        std::fprintf(m_file, "%llu %llu\n", static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(end - start));
        std::fflush(m_file);
    }

private:
    std::FILE* m_file = nullptr;
};

CTickTrace& TickTrace()
{
    static CTickTrace trace;
    return trace;
}

} // namespace

CControllerInput* GetControllerInput() { return g_controller; }
void SetControllerInput(CControllerInput* controller) { g_controller = controller; }
GuiTickHooks& GetGuiTickHooks() { return g_tickHooks; }

std::string MinimumResolutionMessage()
{
    char text[128];
    std::snprintf(text, sizeof text, "Tarvex DJ zarno requires a minimum screen resolution of %d x %d",
                  CMainFrame::kMinimumWidth, CMainFrame::kMinimumHeight);
    return text;
}

CMainFrame::CMainFrame(std::unique_ptr<platform::Window> window) : m_window(std::move(window))
{
    g_frame = this;
}

CMainFrame::~CMainFrame()
{
    ReleaseHeldSettingWrites();
    if (g_frame == this)
        g_frame = nullptr;
}

CMainFrame* CMainFrame::Current() { return g_frame; }

bool CMainFrame::FirstShow(int32_t desktopWidth, int32_t desktopHeight)
{
    if (desktopWidth < kMinimumWidth || desktopHeight < kMinimumHeight) {
        m_screenTooSmall = true;
        platform::ShowMessageBox("Tarvex DJ zarno", MinimumResolutionMessage());
        platform::RequestWindowClose();
        return false;
    }

    // The start-up writes many settings, most of them the values they
    // already had: one replacement of the file after the first frame
    // instead of one (and two syncs) for each.
    HoldSettingWrites();
    m_settingWritesHeld = true;

    const CBigRect guiRect(0, kMinimumHeight, 0, kMinimumWidth);
    if (g_tickHooks.createDrawingGlobals)
        g_tickHooks.createDrawingGlobals(guiRect);
    StartUpApplication(guiRect);
    m_started = true;

    if (g_controller) {
        ControllerViewCallbacks callbacks;
        callbacks.stopInput = [this] { StopInput(); };
        callbacks.shutdown = [this] { RequestShutdown(); };
        callbacks.restore = [this] { RestoreWindow(); };
        callbacks.minimise = [this] { MinimiseWindow(); };
        callbacks.setFrameRate = [this](uint32_t rate) { SetGUIFrameRate(rate); };
        g_controller->SetViewCallbacks(std::move(callbacks));
        SendInternalMessage(kRefreshRateSlider, nullptr, g_controller);
    }
    // The window, still opening, will cover the desktop: the screen is laid
    // out and drawn at that size meanwhile.
    if (g_tickHooks.drawAhead) {
        g_tickHooks.drawAhead(desktopWidth, desktopHeight);
        m_aheadWidth = desktopWidth;
        m_aheadHeight = desktopHeight;
    }
    CheckInitialPowerStatus();
    return true;
}

void CMainFrame::Run()
{
    EnterFullScreen();
    m_window->KeepDisplayAwake(true);
    int32_t width = 0, height = 0;
    m_window->GetClientSize(width, height);
    OnResize(width, height);
    m_window->Run(*this, 1000 / m_frameRate);
    m_window->KeepDisplayAwake(false);
}

void CMainFrame::SetGUIFrameRate(uint32_t rate)
{
    if (rate == 0)
        return;
    m_frameRate = rate;
    m_window->SetTickPeriod(1000 / rate);
}

void CMainFrame::StopInput() { m_inputEnabled = false; }

void CMainFrame::Shutdown()
{
    m_inputEnabled = false;
    // The shutdown writes its settings one by one again.
    ReleaseHeldSettingWrites();
    if (m_started) {
        ShutDownApplication();
        m_started = false;
    }
    // Persisted values still waiting for their batched write.
    FlushQueuedSettings();
    try {
        if (g_tickHooks.freeDrawingGlobals)
            g_tickHooks.freeDrawingGlobals();
    } catch (...) {
        // Nothing to save at this point; the window still closes.
    }
    Close();
}

void CMainFrame::RequestShutdown()
{
    m_inputEnabled = false;
    m_shutdownRequested = true;
    platform::RequestWindowClose();
}

void CMainFrame::RestoreWindow()
{
    if (m_minimised)
        m_window->Restore();
    else
        LeaveFullScreen();
}

void CMainFrame::MinimiseWindow() { m_window->Minimise(); }

void CMainFrame::EnterFullScreen() { SetFullScreen(true); }
void CMainFrame::LeaveFullScreen() { SetFullScreen(false); }

void CMainFrame::SetFullScreen(bool fullScreen)
{
    m_fullScreen = fullScreen;
    m_window->SetCaptionShown(!fullScreen);
    if (fullScreen)
        m_window->ShowMaximised();
    else
        m_window->Restore();
    if (g_controller)
        g_controller->SetFullScreen(fullScreen);
}

void CMainFrame::OnWindowState(State state)
{
    switch (state) {
    case State::kMaximised:
        // Maximised by the window system (its caption's button): full
        // screen, as the program's own maximise.
        m_minimised = false;
        if (!m_fullScreen)
            EnterFullScreen();
        break;
    case State::kMinimised:
        m_minimised = true;
        break;
    case State::kRestored:
        m_minimised = false;
        break;
    }
}

void CMainFrame::Close()
{
    m_closing = true;
    m_window->Quit();
}

void CMainFrame::GUITimerProc()
{
    const uint64_t traceStart = TickTrace().On() ? CTickTrace::Now() : 0;
    RunTick();
    if (TickTrace().On())
        TickTrace().Write(traceStart, CTickTrace::Now());
}

void CMainFrame::RunTick()
{
    ++m_tickCount;
    CopyDirtyRects();
    // The first tick drew the first frame and this one has just copied it
    // to the window. What the first frame need not wait for comes now, once:
    // the window's minimum size (it is made at that size, so nothing moves;
    // the request asks the display several times) and the message pool's
    // pages (in before the sound starts, so a burst finds them all there).
    // The settings held since start-up go to the file from now on.
    if (m_tickCount == 2) {
        m_window->SetMinimumSize(kMinimumWidth, kMinimumHeight);
        PrepareUserIOMessagePool();
    }
    if (m_tickCount >= 2)
        ReleaseHeldSettingWrites();
    DeliverPostedMessages();
    DrainUserIOQueue();
    if (g_controller && g_tickHooks.updateElements)
        g_tickHooks.updateElements();
    RunDueTasks();
    // What this tick drew reaches the window in this tick, not a tick later;
    // the copy at the top of the tick takes what arrived in between.
    CopyDirtyRects();

    // Volumes that arrived or went since the last look.
    const uint32_t now = platform::GetMilliseconds();
    m_volumes.PollIfDue(now, GetVolumeHandlers());
    // Sound cards that arrived since the last look.
    m_soundCards.PollIfDue(now, GetSoundCardArrivalHandler());

    // Power: re-check every two minutes.
    if (!m_powerClockStarted) {
        m_powerClockStarted = true;
        m_lastPowerCheck = now;
    } else if (now - m_lastPowerCheck > kPowerPollInterval) {
        CheckInitialPowerStatus();
        m_lastPowerCheck = now;
    }
}

void CMainFrame::ReleaseHeldSettingWrites()
{
    if (!m_settingWritesHeld)
        return;
    m_settingWritesHeld = false;
    ReleaseSettingWrites();
}

void CMainFrame::OnTick() { GUITimerProc(); }

void CMainFrame::CheckInitialPowerStatus()
{
    platform::PowerStatus status;
    if (!platform::ReadPowerStatus(status, m_powerRoot) || !g_controller)
        return;
    if (status.acLineStatus == 0)
        g_controller->ShowPowerWarning(true, status.batteryPercent);
    else if (status.acLineStatus == 1)
        g_controller->ShowPowerWarning(false, status.batteryPercent);
}

void CMainFrame::CopyDirtyRects()
{
    if (g_tickHooks.copyDirtyRects)
        g_tickHooks.copyDirtyRects();
}

void CMainFrame::OnMouseDown(int32_t x, int32_t y, bool rightButton, bool doubleClick)
{
    m_modifiers = m_window->CurrentModifiers();
    if (g_controller && m_inputEnabled) {
        if (rightButton)
            m_modifiers |= platform::kModifierRightButton;
        const bool taken = doubleClick ? g_controller->OnDoubleClick(x, y, m_modifiers.load())
                                       : g_controller->OnMouseDown(x, y, m_modifiers.load());
        if (taken) {
            m_window->CaptureMouse(true);
            m_mouseCaptured = true;
        }
    }
    CopyDirtyRects();
}

void CMainFrame::OnMouseUp(int32_t x, int32_t y, bool rightButton)
{
    if (rightButton)
        m_modifiers &= static_cast<uint16_t>(~platform::kModifierRightButton);
    if (m_mouseCaptured && g_controller && m_inputEnabled) {
        g_controller->OnMouseUp(x, y);
        m_window->CaptureMouse(false);
        m_mouseCaptured = false;
    }
    CopyDirtyRects();
}

void CMainFrame::OnMouseMove(int32_t x, int32_t y)
{
    // Moves without an accepted press are not forwarded.
    if (!m_mouseCaptured || !g_controller || !m_inputEnabled)
        return;
    g_controller->OnMouseMove(x, y);
    CopyDirtyRects();
}

void CMainFrame::OnWheel(int32_t x, int32_t y, int32_t delta)
{
    if (g_controller && m_inputEnabled)
        g_controller->OnWheel(x, y, delta >= 0 ? 32 : -32);
}

void CMainFrame::OnHorizontalWheel(int32_t x, int32_t y, int32_t delta)
{
    // A sideways step is a line step of the horizontal scroll.
    if (g_controller && m_inputEnabled && delta != 0)
        g_controller->OnHorizontalScroll(x, y, delta > 0 ? 8 : -8);
}

void CMainFrame::OnKeyDown(uint32_t keyCode, char16_t character, bool repeat)
{
    m_modifiers = m_window->CurrentModifiers();
    const bool ctrlOnly = (m_modifiers & platform::kModifierCtrl) &&
                          !(m_modifiers & (platform::kModifierAlt | platform::kModifierShift));
    if (ctrlOnly && (character == u'+' || character == u'-' || character == u'=')) {
        if (g_controller && m_inputEnabled)
            g_controller->OnChar(character);
        CopyDirtyRects();
        return;
    }
    if (keyCode != 0 && g_controller) {
        if (g_controller->OnKeyDown(keyCode, m_modifiers.load(), repeat) && m_inputEnabled)
            CopyDirtyRects();
    }
}

void CMainFrame::OnKeyUp(uint32_t keyCode)
{
    if (keyCode != 0 && m_inputEnabled && g_controller) {
        if (g_controller->OnKeyUp(keyCode, 0))
            CopyDirtyRects();
    }
    m_modifiers = 0;
}

void CMainFrame::OnCharacter(char16_t character)
{
    m_modifiers = m_window->CurrentModifiers();
    if (g_controller && m_inputEnabled)
        g_controller->OnChar(character);
    CopyDirtyRects();
}

void CMainFrame::OnFilesDropped(const std::vector<std::u16string>& paths)
{
    if (!g_controller || !m_inputEnabled)
        return;
    int32_t x = 0, y = 0;
    if (m_window && m_window->GetPointerPosition(x, y))
        g_controller->OnFilesDroppedAt(paths, x, y);
    else
        g_controller->OnFilesDropped(paths);
}

void CMainFrame::OnDragOver(int32_t x, int32_t y)
{
    if (g_controller && m_inputEnabled) {
        g_controller->OnForeignDragOver(x, y);
        CopyDirtyRects();
    }
}

void CMainFrame::OnDragLeave()
{
    if (g_controller && m_inputEnabled) {
        g_controller->OnForeignDragLeave();
        CopyDirtyRects();
    }
}

void CMainFrame::OnCloseRequest(bool forced)
{
    if (m_closing)
        return;
    if (m_shutdownRequested) {
        Shutdown();
        return;
    }
    if (!forced) {
        // The window's close button asks the controller to go to its exit
        // screen; without a controller there is nothing to save, so close.
        if (g_controller) {
            g_controller->HandleMessage(kGotoExit, nullptr, this);
            return;
        }
    } else if (g_controller && !g_controller->ExitDone()) {
        // A signal or the end of the session: the controller runs its exit
        // sequence at once, which ends in Shutdown().
        SendInternalMessage(kForceExit, nullptr, this);
        if (m_closing)
            return;
    }
    Shutdown();
}

void CMainFrame::OnFocus(bool gained)
{
    if (g_controller)
        g_controller->SetTooltipsAllowed(gained);
}

void CMainFrame::OnResize(int32_t width, int32_t height)
{
    if (m_screenTooSmall || width <= 0 || height <= 0)
        return;
    if (width < kMinimumWidth)
        width = kMinimumWidth;
    if (height < kMinimumHeight)
        height = kMinimumHeight;
    const bool drawnAhead = width == m_aheadWidth && height == m_aheadHeight;
    m_aheadWidth = m_aheadHeight = 0;
    if (g_tickHooks.resizeWindow) {
        g_tickHooks.resizeWindow(width, height, drawnAhead);
    } else {
        m_placeholder.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kBackgroundColour);
        PaintPlaceholder();
    }
}

void CMainFrame::OnExpose()
{
    if (g_tickHooks.redrawAll)
        g_tickHooks.redrawAll();
    else
        PaintPlaceholder();
    CopyDirtyRects();
}

void CMainFrame::PaintPlaceholder()
{
    int32_t width = 0, height = 0;
    m_window->GetClientSize(width, height);
    if (m_placeholder.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    const platform::PixelRect all{0, 0, width, height};
    m_window->Present(m_placeholder.data(), width, height, width, &all, 1);
}
