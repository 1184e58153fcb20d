#pragma once

#include "core/SoundCardWatcher.h"
#include "core/VolumeWatcher.h"
#include "platform/Window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBigRect;

// CMainFrame: the program's one window and the view it hosts. It checks
// the screen at first show, creates the global managers, runs the 16 ms GUI
// tick (dirty rectangles, posted messages, queued UserIO messages, element
// updates, due tasks), forwards input to the application controller and
// closes the program in order.
//
// Threads: GUI thread only. Other threads reach it through posted messages,
// queued UserIO messages and platform::RequestWindowClose().
class CMainFrame final : public platform::WindowEvents {
public:
    static constexpr int32_t kMinimumWidth = 1024;
    static constexpr int32_t kMinimumHeight = 700;
    static constexpr uint32_t kDefaultFrameRate = 60;

    explicit CMainFrame(std::unique_ptr<platform::Window> window);
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // The first show: screen check, drawing globals, managers. False when
    // the screen is too small (the message was shown and a close is
    // pending).
    bool FirstShow(int32_t desktopWidth, int32_t desktopHeight);
    // Maximised without a caption, then the tick loop until the window
    // closes.
    void Run();

    // The controller's callbacks.
    void StopInput();
    void Shutdown();
    // The controller's shutdown callback: the shutdown runs as soon as the
    // message being handled returns to the window's loop (never under an
    // element that is about to be deleted).
    void RequestShutdown();
    // The controller's restore: leaves full screen (a minimised window is
    // only restored).
    void RestoreWindow();
    void MinimiseWindow();
    // Maximised without a caption, or back to a window with one; each tells
    // the controller (kDisplayOSButtons 1 or 0).
    void EnterFullScreen();
    void LeaveFullScreen();
    bool IsFullScreen() const { return m_fullScreen; }
    void SetGUIFrameRate(uint32_t rate);

    // The modifiers of the latest key or mouse event (0 after a key release);
    // read on any thread.
    uint16_t ModifierState() const { return m_modifiers.load(std::memory_order_relaxed); }
    bool ScreenTooSmall() const { return m_screenTooSmall; }
    uint64_t TickCount() const { return m_tickCount; }
    platform::Window& Window() { return *m_window; }

    // The one frame of the process, null before it is made and after.
    static CMainFrame* Current();

    // One GUI tick; the loop calls it every 1000 / rate ms.
    void GUITimerProc();

    // Power: the status check (also run every two minutes by the tick).
    void CheckInitialPowerStatus();

    // Where power status is read; tests point it at a fake folder.
    void SetPowerSupplyRoot(const std::string& root) { m_powerRoot = root; }

    // platform::WindowEvents
    void OnTick() override;
    // The tick's work (GUITimerProc times it when ticks are traced).
    void RunTick();
    void OnMouseDown(int32_t x, int32_t y, bool rightButton, bool doubleClick) override;
    void OnMouseUp(int32_t x, int32_t y, bool rightButton) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnWheel(int32_t x, int32_t y, int32_t delta) override;
    void OnHorizontalWheel(int32_t x, int32_t y, int32_t delta) override;
    void OnKeyDown(uint32_t keyCode, char16_t character, bool repeat) override;
    void OnKeyUp(uint32_t keyCode) override;
    void OnCharacter(char16_t character) override;
    void OnFilesDropped(const std::vector<std::u16string>& paths) override;
    void OnDragOver(int32_t x, int32_t y) override;
    void OnDragLeave() override;
    void OnCloseRequest(bool forced) override;
    void OnFocus(bool gained) override;
    void OnResize(int32_t width, int32_t height) override;
    void OnExpose() override;
    void OnWindowState(State state) override;

private:
    void CopyDirtyRects();
    void ReleaseHeldSettingWrites();
    void Close();
    void SetFullScreen(bool fullScreen);
    void PaintPlaceholder();

    std::unique_ptr<platform::Window> m_window;
    uint32_t m_frameRate = kDefaultFrameRate;
    bool m_inputEnabled = true;
    bool m_screenTooSmall = false;
    // The size the screen was drawn at ahead of the window's first sizing;
    // 0 x 0 once the window has been sized.
    int32_t m_aheadWidth = 0;
    int32_t m_aheadHeight = 0;
    bool m_mouseCaptured = false;
    bool m_started = false;
    bool m_closing = false;
    bool m_shutdownRequested = false;
    bool m_fullScreen = false;
    bool m_minimised = false;
    std::atomic<uint16_t> m_modifiers{0};
    uint64_t m_tickCount = 0;
    // Settings written while the first frame is built wait until it is on
    // the window (core/SettingsStore.h), then go to the file together.
    bool m_settingWritesHeld = false;
    uint32_t m_lastPowerCheck = 0;
    bool m_powerClockStarted = false;
    std::string m_powerRoot = "/sys/class/power_supply";
    CVolumeWatcher m_volumes;
    CSoundCardWatcher m_soundCards;
    // Shown until the GUI toolkit draws the window.
    std::vector<uint32_t> m_placeholder;
};

// The minimum-resolution message, with the numbers filled in.
std::string MinimumResolutionMessage();
