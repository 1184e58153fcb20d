// The window on SDL2.
#include "platform/Window.h"

#include "platform/KeyCodes.h"
#include "platform/RealtimeThread.h"
#include "platform/TextEncoding.h"
#include "platform/TextRenderer.h"
#include "platform/ThreadLocale.h"
#include "platform/X11DesktopSize.h"
#include "platform/X11SharedImage.h"
#include "platform/XdndSource.h"
#include "platform/ZeroPages.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::atomic<bool> g_closeRequested{false};

// Waking the loop from other threads: a request flag, and an event counter
// the sleeping loop polls beside the display. The counter is written only
// while the loop idles (at the slow tick), never by the audio thread.
std::atomic<bool> g_wakeRequested{false};
std::atomic<bool> g_loopIdle{false};
std::atomic<int> g_wakeFd{-1};

// With nothing arriving or drawn for kQuietTicksBeforeIdle ticks (a quarter
// of a second at 60 a second) the loop ticks every kIdleTickPeriod ms until
// input, a drawing or a wake-up; after kIdleTicksBeforeDeepIdle more such
// ticks (two seconds) every kDeepIdleTickPeriod ms. Something that moves
// draws every tick and keeps the full rate; a display that changes now and
// then (the CPU meter, a blinking lamp) costs a short stretch at the full
// rate each time and keeps the loop out of the deep idle.
constexpr int32_t kQuietTicksBeforeIdle = 15;
constexpr uint32_t kIdleTickPeriod = 100;
constexpr int32_t kIdleTicksBeforeDeepIdle = 20;
constexpr uint32_t kDeepIdleTickPeriod = 250;

int WakeFd()
{
    int fd = g_wakeFd.load();
    if (fd >= 0)
        return fd;
    const int created = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (created < 0)
        return -1;
    if (!g_wakeFd.compare_exchange_strong(fd, created)) {
        ::close(created);
        return fd;
    }
    return created;
}

void SignalWakeFd()
{
    const int fd = g_wakeFd.load();
    if (fd < 0)
        return;
    const uint64_t one = 1;
    ssize_t written = ::write(fd, &one, sizeof one);
    (void)written; // a full counter already wakes the loop
}

// Whether the message bus library can reach a session bus without starting
// one: an address in the environment, or the user's bus socket in the
// runtime folder.
bool SessionBusReachable()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    struct stat status {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0;
}

// Whether the bus's launcher program is where the library looks for it:
// its own folder, then along PATH.
bool SessionBusLauncherFound()
{
    if (::access("/usr/bin/dbus-launch", X_OK) == 0)
        return true;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : std::string(".");
        if (::access((folder + "/dbus-launch").c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// SDL's video set-up, on whichever thread opens the display.
bool OpenVideo()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return true;
    // Keep the desktop compositor and screen saver out of our way; the
    // program asks to keep the display awake itself.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Closing the window is a request the program answers itself; only the
    // session or a signal turns into a quit event.
    SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    // The program draws every pixel itself: present through the plain
    // window system surface, not a GPU (or software GL) renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    // With no display to reach, SDL settles for a driver that shows
    // nothing (a window in memory): the program would run with a window no
    // one sees, its loop napping instead of waiting on a display. Such a
    // driver serves only when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const bool showsNothing = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                                         std::strcmp(driver, "evdev") == 0);
    if (showsNothing && !(asked && std::strstr(asked, driver))) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

SDL_Window* MakeSdlWindow(const std::string& title, int32_t width, int32_t height)
{
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                            SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
}

// Where SDL will draw on the X server DISPLAY names: no other driver is
// asked for, and no Wayland session.
bool SdlUsesX11()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(driver && *driver && std::strcmp(driver, "x11") != 0) && !(wayland && *wayland);
}

struct DesktopSize {
    bool known = false;
    int32_t width = 0, height = 0;
};

DesktopSize AskX11DesktopSizeForSdl(Display* display = nullptr)
{
    DesktopSize size;
    size.known = SdlUsesX11() && (display ? AskX11DesktopSize(display, size.width, size.height)
                                          : AskX11DesktopSize(size.width, size.height));
    return size;
}

// The first window's opening, on a thread of its own while the program
// makes its objects: the desktop's size asked of the X server (a few
// round trips, answered first), SDL's video set-up (which reads the input
// method's tables, some 20 ms), the window itself and its own pixels at
// the desktop's size (the size it is shown at). Whatever else asks SDL for
// something waits for it first; what it made goes to the window that
// started it.
struct Opening {
    std::mutex mutex;
    std::thread thread;
    std::shared_future<DesktopSize> desktop; // valid while an opening asks
    SDL_Window* window = nullptr;
    std::unique_ptr<X11SharedImage> pixels;
};
Opening g_opening;

std::unique_ptr<X11SharedImage> MakeSharedImage(SDL_Window* window, int32_t width, int32_t height,
                                                std::unique_ptr<X11SharedPixelsAhead> ahead = nullptr)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return X11SharedImage::Create(info.info.x11.display, info.info.x11.window, width, height, std::move(ahead));
}

void Open(std::promise<DesktopSize>& asked, const std::string& title, int32_t width, int32_t height)
{
    // The desktop's size first, on a connection of our own that then makes
    // the window's pixels ahead: the server maps and reads them while SDL
    // sets itself up.
    Display* own = SdlUsesX11() ? XOpenDisplay(nullptr) : nullptr;
    const DesktopSize size = own ? AskX11DesktopSizeForSdl(own) : DesktopSize{};
    asked.set_value(size);
    std::unique_ptr<X11SharedPixelsAhead> ahead;
    if (size.known)
        ahead = X11SharedImage::MakeAhead(own, size.width, size.height);
    else if (own)
        XCloseDisplay(own);
    if (!OpenVideo())
        return;
    g_opening.window = MakeSdlWindow(title, width, height);
    SDL_DisplayMode desktop;
    if (g_opening.window && SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0)
        g_opening.pixels = MakeSharedImage(g_opening.window, desktop.w, desktop.h, std::move(ahead));
}

void JoinOpening()
{
    std::lock_guard<std::mutex> guard(g_opening.mutex);
    if (g_opening.thread.joinable())
        g_opening.thread.join();
    g_opening.desktop = {};
}

SDL_Window* TakeOpenedWindow(std::unique_ptr<X11SharedImage>& pixels)
{
    JoinOpening();
    std::lock_guard<std::mutex> guard(g_opening.mutex);
    pixels = std::move(g_opening.pixels);
    return std::exchange(g_opening.window, nullptr);
}

bool InitVideo()
{
    JoinOpening();
    return OpenVideo();
}

std::u16string FromUtf8(const char* text)
{
    std::u16string out;
    if (!text || !Utf8ToUtf16(std::string(text), out))
        out.clear();
    return out;
}

std::string ToUtf8(const std::u16string& text)
{
    std::string out;
    if (!Utf16ToUtf8(text, out))
        out.clear();
    return out;
}

class SdlWindow final : public Window {
public:
    // opening: the window comes from the opening thread, at its first use.
    SdlWindow(SDL_Window* window, bool opening) : m_window(window), m_opening(opening) {}
    ~SdlWindow() override
    {
        SDL_Window* window = Sdl();
        m_sharedImage.reset();
        if (window)
            SDL_DestroyWindow(window);
    }

    bool Opened() const override { return Sdl() != nullptr; }

    void SetMinimumSize(int32_t width, int32_t height) override { SDL_SetWindowMinimumSize(Sdl(), width, height); }

    void ShowMaximised() override
    {
        // Without a window manager (a bare X server) maximising does
        // nothing, so cover the desktop explicitly as well.
        int32_t width = 0, height = 0;
        if (GetDesktopSize(width, height)) {
            SDL_SetWindowPosition(Sdl(), 0, 0);
            SDL_SetWindowSize(Sdl(), width, height);
        }
        SDL_ShowWindow(Sdl());
        SDL_MaximizeWindow(Sdl());
        SDL_RaiseWindow(Sdl());
    }

    void Restore() override
    {
        // A window that covers the desktop (maximised, or sized so where no
        // window manager maximises) comes back at its minimum size; any
        // other keeps its size.
        int32_t desktopWidth = 0, desktopHeight = 0, width = 0, height = 0;
        SDL_GetWindowSize(Sdl(), &width, &height);
        const bool covering = (SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_MAXIMIZED) != 0 ||
                              (GetDesktopSize(desktopWidth, desktopHeight) && width >= desktopWidth &&
                               height >= desktopHeight);
        SDL_RestoreWindow(Sdl());
        int32_t minWidth = 0, minHeight = 0;
        SDL_GetWindowMinimumSize(Sdl(), &minWidth, &minHeight);
        if (covering && minWidth > 0 && minHeight > 0) {
            SDL_SetWindowSize(Sdl(), minWidth, minHeight);
            SDL_SetWindowPosition(Sdl(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    void SetCaptionShown(bool shown) override { SDL_SetWindowBordered(Sdl(), shown ? SDL_TRUE : SDL_FALSE); }
    void Minimise() override { SDL_MinimizeWindow(Sdl()); }

    void GetClientSize(int32_t& width, int32_t& height) const override
    {
        int w = 0, h = 0;
        SDL_GetWindowSize(Sdl(), &w, &h);
        width = w;
        height = h;
    }

    void SetTickPeriod(uint32_t tickPeriod) override { m_tickPeriod = tickPeriod ? tickPeriod : 1; }
    void Quit() override { m_running = false; }

    void Run(WindowEvents& events, uint32_t tickPeriod) override
    {
        SetTickPeriod(tickPeriod);
        m_running = true;
        AwaitOpened();
        SDL_StartTextInput();
        const int displayFd = DisplayConnection();
        const int wakeFd = WakeFd();
        // The first tick is due at once: what was drawn before the loop
        // reaches the window without waiting a whole period.
        uint32_t nextTick = SDL_GetTicks();
        // Ticks in a row in which nothing arrived, was woken or was drawn.
        int32_t quietTicks = 0;
        bool active = true;
        while (m_running) {
            SDL_Event event;
            while (m_running && SDL_PollEvent(&event)) {
                // The server's report of a presented frame read is no
                // activity: an idle loop would tick at once for it.
                if (IsPresentReport(event))
                    continue;
                Dispatch(event, events);
                active = true;
            }
            if (m_xdnd)
                m_xdnd->Pump();
            if (!m_running)
                break;
            if (g_closeRequested.exchange(false)) {
                events.OnCloseRequest(true);
                continue;
            }
            const uint32_t now = SDL_GetTicks();
            if (g_wakeRequested.exchange(false))
                active = true;
            if (active && quietTicks >= kQuietTicksBeforeIdle) {
                // Leaving the slow tick: the next tick is due now.
                nextTick = now;
                quietTicks = 0;
                g_loopIdle.store(false);
            }
            const int32_t untilTick = static_cast<int32_t>(nextTick - now);
            if (untilTick <= 0) {
                quietTicks = active ? 0 : std::min(quietTicks + 1, kQuietTicksBeforeIdle + kIdleTicksBeforeDeepIdle);
                active = false;
                const bool idle = quietTicks >= kQuietTicksBeforeIdle;
                const bool deepIdle = quietTicks >= kQuietTicksBeforeIdle + kIdleTicksBeforeDeepIdle;
                g_loopIdle.store(idle);
                const uint32_t period = deepIdle ? std::max(kDeepIdleTickPeriod, m_tickPeriod)
                                        : idle   ? std::max(kIdleTickPeriod, m_tickPeriod)
                                                 : m_tickPeriod;
                // Fell far behind (a long modal box): restart the rhythm
                // instead of firing a burst of ticks.
                nextTick = untilTick < -static_cast<int32_t>(4 * period) ? now + period : nextTick + period;
                m_presented = false;
                events.OnTick();
                if (m_presented)
                    active = true;
                continue;
            }
            // Sleep until the display has something for us, another thread
            // wakes us, or the next tick is due. (The tick is raised here,
            // on the GUI thread; there is no timer thread.)
            WaitForDisplay(displayFd, wakeFd, m_xdnd ? m_xdnd->ConnectionFd() : -1, untilTick);
        }
        g_loopIdle.store(false);
        SDL_StopTextInput();
    }

    void Present(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride, const PixelRect* rects,
                 size_t count) override
    {
        m_ownSurface = nullptr;
        m_sharedImage.reset();
        SDL_Surface* surface = SDL_GetWindowSurface(Sdl());
        if (!surface || !pixels || count == 0)
            return;
        m_presented = true;
        if (SDL_MUSTLOCK(surface))
            SDL_LockSurface(surface);
        CollectUpdateRects(rects, count, std::min<int32_t>(width, surface->w), std::min<int32_t>(height, surface->h));
        for (const SDL_Rect& r : m_updateRects)
            CopyRect(surface, pixels, stride, r);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        if (!m_updateRects.empty())
            SDL_UpdateWindowSurfaceRects(Sdl(), m_updateRects.data(), static_cast<int>(m_updateRects.size()));
    }

    bool GetOwnPixels(int32_t width, int32_t height, uint32_t*& pixels, int32_t& stride) override
    {
        m_ownSurface = nullptr;
        // On X11, memory shared with the server: SDL's surface waits for
        // the server's reply after every update.
        SDL_Window* window = Sdl();
        if (m_sharedImage && (m_sharedImage->Width() != width || m_sharedImage->Height() != height))
            m_sharedImage.reset();
        if (!m_sharedImage && !m_sharedImageRefused) {
            m_sharedImage = MakeSharedImage(window, width, height);
            m_sharedImageRefused = !m_sharedImage;
        }
        if (m_sharedImage) {
            pixels = m_sharedImage->Pixels();
            stride = m_sharedImage->Stride();
            return true;
        }
        // SDL keeps the window's surface until it is asked for after a size
        // change; only this window asks for it.
        SDL_Surface* surface = SDL_GetWindowSurface(Sdl());
        if (!surface || SDL_MUSTLOCK(surface) || !InFrameLayout(*surface->format) || surface->pitch % 4 != 0 ||
            surface->w < width || surface->h < height)
            return false;
        m_ownSurface = surface;
        pixels = static_cast<uint32_t*>(surface->pixels);
        stride = surface->pitch / 4;
        // The next copy to the window writes it whole.
        PrepareZeroPages(pixels, static_cast<size_t>(surface->pitch) * static_cast<size_t>(surface->h));
        return true;
    }

    void PresentOwnPixels(const PixelRect* rects, size_t count) override
    {
        if (m_sharedImage && count > 0) {
            m_presented = true;
            m_sharedImage->Put(rects, count);
            return;
        }
        if (!m_ownSurface || count == 0)
            return;
        m_presented = true;
        CollectUpdateRects(rects, count, m_ownSurface->w, m_ownSurface->h);
        // Fails (and shows nothing) while a size change is not yet taken
        // up; the resize that follows draws everything again.
        if (!m_updateRects.empty())
            SDL_UpdateWindowSurfaceRects(Sdl(), m_updateRects.data(), static_cast<int>(m_updateRects.size()));
    }

    void AwaitOwnPixels() override
    {
        if (m_sharedImage)
            m_sharedImage->AwaitRead();
    }

    uint16_t CurrentModifiers() const override
    {
        // The modifiers as of the key event being handled, not as SDL's state
        // stands after the whole queue was pumped: a quick Ctrl+1 arrives
        // with the Ctrl release already in the queue.
        AwaitOpened();
        const SDL_Keymod mods = m_keyModsKnown ? m_keyMods : SDL_GetModState();
        const bool rightButton = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0;
        return ComposeModifierWord((mods & KMOD_SHIFT) != 0, (mods & KMOD_CAPS) != 0, (mods & KMOD_ALT) != 0,
                                   (mods & KMOD_CTRL) != 0, rightButton);
    }

    bool SetClipboardText(const std::u16string& text) override
    {
        AwaitOpened();
        return SDL_SetClipboardText(ToUtf8(text).c_str()) == 0;
    }

    std::u16string GetClipboardText() override
    {
        AwaitOpened();
        char* text = SDL_GetClipboardText();
        if (!text)
            return std::u16string();
        std::u16string result = FromUtf8(text);
        SDL_free(text);
        return result;
    }

    void CaptureMouse(bool capture) override
    {
        AwaitOpened();
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
    }
    bool GetPointerPosition(int32_t& x, int32_t& y) const override
    {
        // While a drop from another program is delivered: where it was
        // dropped (the pointer belongs to the drag's source meanwhile).
        if (m_deliveringDrop && m_foreignDragKnown) {
            x = m_foreignDragX, y = m_foreignDragY;
            return true;
        }
        SDL_Window* window = Sdl();
        if (SDL_GetMouseFocus() != window)
            return false;
        int px = 0, py = 0;
        SDL_GetMouseState(&px, &py);
        x = px, y = py;
        return true;
    }

    bool BeginFileDrag(const std::vector<std::u16string>& paths, uint64_t dragId) override
    {
        if (!m_xdnd) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (!SDL_GetWindowWMInfo(Sdl(), &info) || info.subsystem != SDL_SYSWM_X11)
                return false;
            m_xdnd = XdndSource::Create(DisplayString(info.info.x11.display), info.info.x11.window);
            if (!m_xdnd)
                return false;
        }
        std::vector<std::string> files;
        for (const std::u16string& path : paths)
            if (std::string file = ToUtf8(path); !file.empty())
                files.push_back(std::move(file));
        m_xdnd->Begin(files, dragId);
        return m_xdnd->Dragging();
    }

    void KeepDisplayAwake(bool awake) override
    {
        AwaitOpened();
        if (awake)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    }

private:
    // 32-bit pixels laid out as the frame's 0x..RRGGBB.
    static bool InFrameLayout(const SDL_PixelFormat& format)
    {
        return format.BytesPerPixel == 4 && format.Rmask == 0x00FF0000 && format.Gmask == 0x0000FF00 &&
               format.Bmask == 0x000000FF;
    }

    // The rectangles cut to the first width x height pixels, empty ones left
    // out, into m_updateRects.
    void CollectUpdateRects(const PixelRect* rects, size_t count, int32_t width, int32_t height)
    {
        m_updateRects.clear();
        for (size_t i = 0; i < count; ++i) {
            PixelRect r = rects[i];
            r.left = std::max<int32_t>(r.left, 0);
            r.top = std::max<int32_t>(r.top, 0);
            r.right = std::min<int32_t>(r.right, width);
            r.bottom = std::min<int32_t>(r.bottom, height);
            if (r.right > r.left && r.bottom > r.top)
                m_updateRects.push_back(SDL_Rect{r.left, r.top, r.right - r.left, r.bottom - r.top});
        }
    }

    static void CopyRect(SDL_Surface* surface, const uint32_t* pixels, int32_t stride, const SDL_Rect& r)
    {
        const uint32_t* from = pixels + static_cast<size_t>(r.y) * static_cast<size_t>(stride) + r.x;
        auto* to = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(r.y) * surface->pitch +
                   static_cast<size_t>(r.x) * surface->format->BytesPerPixel;
        if (InFrameLayout(*surface->format)) {
            const size_t bytes = static_cast<size_t>(r.w) * 4;
            for (int32_t y = 0; y < r.h; ++y)
                std::memcpy(to + static_cast<size_t>(y) * surface->pitch, from + static_cast<size_t>(y) * stride,
                            bytes);
            return;
        }
        // Any other layout (16 or 24 bits a pixel, other channel orders):
        // converted pixel by pixel at the surface's own pixel size.
        SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888, from, stride * 4, surface->format->format, to,
                          surface->pitch);
    }

    void Dispatch(const SDL_Event& event, WindowEvents& events)
    {
        switch (event.type) {
        case SDL_QUIT:
            events.OnCloseRequest(true);
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                events.OnCloseRequest(false);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                events.OnFocus(true);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                events.OnFocus(false);
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                events.OnResize(event.window.data1, event.window.data2);
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                events.OnExpose();
                break;
            case SDL_WINDOWEVENT_MAXIMIZED:
                events.OnWindowState(WindowEvents::State::kMaximised);
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                events.OnWindowState(WindowEvents::State::kMinimised);
                break;
            case SDL_WINDOWEVENT_RESTORED:
                events.OnWindowState(WindowEvents::State::kRestored);
                break;
            default:
                break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT || event.button.button == SDL_BUTTON_RIGHT)
                events.OnMouseDown(event.button.x, event.button.y, event.button.button == SDL_BUTTON_RIGHT,
                                   event.button.clicks == 2 && event.button.button == SDL_BUTTON_LEFT);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT || event.button.button == SDL_BUTTON_RIGHT) {
                // A file drag over another program's window drops there;
                // for this window the release happened outside it.
                const bool elsewhere = m_xdnd && m_xdnd->Dragging() && m_xdnd->OverForeignWindow();
                if (m_xdnd && m_xdnd->Dragging())
                    m_xdnd->Release();
                events.OnMouseUp(elsewhere ? -1 : event.button.x, elsewhere ? -1 : event.button.y,
                                 event.button.button == SDL_BUTTON_RIGHT);
            }
            break;
        case SDL_MOUSEMOTION:
            if (m_xdnd && m_xdnd->Dragging()) {
                m_xdnd->Motion();
                if (m_xdnd->OverForeignWindow()) {
                    events.OnMouseMove(-1, -1);
                    break;
                }
            }
            events.OnMouseMove(event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEWHEEL: {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            int32_t delta = event.wheel.y;
            int32_t sideways = event.wheel.x;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                delta = -delta;
                sideways = -sideways;
            }
            if (delta != 0)
                events.OnWheel(x, y, delta);
            if (sideways != 0)
                events.OnHorizontalWheel(x, y, sideways);
            break;
        }
        case SDL_KEYDOWN: {
            m_keyMods = static_cast<SDL_Keymod>(event.key.keysym.mod);
            m_keyModsKnown = true;
            const bool numLock = (event.key.keysym.mod & KMOD_NUM) != 0;
            const uint32_t code = KeyCodeFromUsbUsage(event.key.keysym.scancode, numLock);
            const SDL_Keycode sym = event.key.keysym.sym;
            const char16_t character = (sym > 0 && sym < 0x10000 && !(sym & SDLK_SCANCODE_MASK))
                                           ? static_cast<char16_t>(sym)
                                           : u'\0';
            events.OnKeyDown(code, character, event.key.repeat != 0);
            break;
        }
        case SDL_KEYUP: {
            m_keyMods = static_cast<SDL_Keymod>(event.key.keysym.mod);
            m_keyModsKnown = true;
            const bool numLock = (event.key.keysym.mod & KMOD_NUM) != 0;
            events.OnKeyUp(KeyCodeFromUsbUsage(event.key.keysym.scancode, numLock));
            break;
        }
        case SDL_TEXTINPUT:
            for (char16_t c : FromUtf8(event.text.text))
                events.OnCharacter(c);
            break;
        case SDL_DROPFILE: {
            if (event.drop.file) {
                // A path: its bytes kept, whatever the name holds.
                std::u16string path;
                NameBytesToUtf16(event.drop.file, path);
                m_droppedFiles.push_back(std::move(path));
                SDL_free(event.drop.file);
            }
            break;
        }
        case SDL_DROPCOMPLETE:
            if (!m_droppedFiles.empty()) {
                m_deliveringDrop = true;
                events.OnFilesDropped(m_droppedFiles);
                m_deliveringDrop = false;
                m_droppedFiles.clear();
            }
            m_foreignDragKnown = false;
            break;
        case SDL_SYSWMEVENT:
            if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11)
                OnX11Event(event.syswm.msg->msg.x11.event, events);
            break;
        default:
            break;
        }
    }

    // SDL takes drops from other programs itself but reports neither where
    // the drag is nor its leaving: both are read from the drag protocol's
    // own messages to the window, which SDL hands on as window-manager
    // events.
    void OnX11Event(const XEvent& event, WindowEvents& events)
    {
        if (event.type != ClientMessage || event.xclient.format != 32)
            return;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(Sdl(), &info) || info.subsystem != SDL_SYSWM_X11 ||
            event.xclient.window != info.info.x11.window)
            return;
        Display* display = info.info.x11.display;
        if (m_xdndPosition == None) {
            m_xdndPosition = XInternAtom(display, "XdndPosition", False);
            m_xdndLeave = XInternAtom(display, "XdndLeave", False);
        }
        if (event.xclient.message_type == m_xdndPosition) {
            // The pointer in root coordinates, x in the high 16 bits.
            const unsigned long packed = static_cast<unsigned long>(event.xclient.data.l[2]);
            const int rootX = static_cast<int>((packed >> 16) & 0xFFFF);
            const int rootY = static_cast<int>(packed & 0xFFFF);
            int x = 0, y = 0;
            ::Window child = None;
            if (!XTranslateCoordinates(display, DefaultRootWindow(display), info.info.x11.window, rootX, rootY, &x, &y,
                                       &child))
                return;
            m_foreignDragX = x, m_foreignDragY = y, m_foreignDragKnown = true;
            events.OnDragOver(x, y);
        } else if (event.xclient.message_type == m_xdndLeave) {
            m_foreignDragKnown = false;
            events.OnDragLeave();
        }
    }

    bool IsPresentReport(const SDL_Event& event) const
    {
        return event.type == SDL_SYSWMEVENT && m_sharedImage && event.syswm.msg &&
               event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
               event.syswm.msg->msg.x11.event.type == m_sharedImage->ReportEventType();
    }

    // The X server connection, so the loop can sleep on it; -1 when the
    // video driver has none (then the loop naps in short steps).
    int DisplayConnection() const
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(Sdl(), &info) && info.subsystem == SDL_SYSWM_X11)
            return ConnectionNumber(info.info.x11.display);
        return -1;
    }

    // Also wakes for the drag source's own connection (-1: none).
    static void WaitForDisplay(int fd, int wakeFd, int dragFd, int32_t milliseconds)
    {
        if (fd < 0) {
            SDL_Delay(static_cast<Uint32>(std::min<int32_t>(milliseconds, 2)));
            return;
        }
        // Unused entries (fd -1) are skipped by poll.
        pollfd waitFor[3] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {dragFd, POLLIN, 0}};
        if (::poll(waitFor, 3, milliseconds) > 0 && wakeFd >= 0 && (waitFor[1].revents & POLLIN)) {
            uint64_t count = 0;
            ssize_t taken = ::read(wakeFd, &count, sizeof count);
            (void)taken;
        }
    }

    // The window; the first time, after the opening that makes it.
    SDL_Window* Sdl() const
    {
        if (m_opening) {
            m_window = TakeOpenedWindow(m_sharedImage);
            m_opening = false;
        }
        return m_window;
    }
    // For the calls to SDL that name no window.
    void AwaitOpened() const { (void)Sdl(); }

    mutable SDL_Window* m_window;
    mutable bool m_opening;
    uint32_t m_tickPeriod = 16;
    bool m_running = false;
    bool m_presented = false; // set by Present during a tick
    // The window surface GetOwnPixels handed out (null: none).
    SDL_Surface* m_ownSurface = nullptr;
    // The own pixels where the X server shares memory with us (then SDL's
    // surface is never made; the opening makes them at the desktop's
    // size); refused: the server would not.
    mutable std::unique_ptr<X11SharedImage> m_sharedImage;
    bool m_sharedImageRefused = false;
    std::vector<SDL_Rect> m_updateRects;
    std::vector<std::u16string> m_droppedFiles;
    // The last position a drag from another program reported.
    int32_t m_foreignDragX = 0, m_foreignDragY = 0;
    bool m_foreignDragKnown = false;
    bool m_deliveringDrop = false;
    SDL_Keymod m_keyMods = KMOD_NONE; // as of the last key event handled
    bool m_keyModsKnown = false;
    Atom m_xdndPosition = None;
    Atom m_xdndLeave = None;
    // Files dragged out to other programs (made at the first such drag).
    std::unique_ptr<XdndSource> m_xdnd;
};

} // namespace

void Window::PrepareProcess()
{
    // The window's opening and the desktop's size are asked of the X
    // server on two threads at once.
    XInitThreads();
    // The window's opening switches the process's locale for a while.
    UseClassicLocaleOnThisThread();
    // SDL asks the session bus for the screen saver and input methods. With
    // none to reach, the bus library would fork and look for its launcher
    // along PATH before giving up; "disabled:" makes that answer immediate.
    // The X screen saver is still suspended directly.
    if (!SessionBusReachable() && !SessionBusLauncherFound())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

bool Window::GetDesktopSize(int32_t& width, int32_t& height)
{
    if (!InitVideo())
        return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return false;
    width = mode.w;
    height = mode.h;
    return true;
}

std::unique_ptr<Window> Window::Create(const std::string& title, int32_t width, int32_t height)
{
    if (!InitVideo())
        return nullptr;
    SDL_Window* window = MakeSdlWindow(title, width, height);
    if (!window)
        return nullptr;
    return std::make_unique<SdlWindow>(window, false);
}

void Window::AwaitOpening() { JoinOpening(); }

bool Window::AskDisplayServerForDesktopSize(int32_t& width, int32_t& height)
{
    std::shared_future<DesktopSize> asked;
    {
        std::lock_guard<std::mutex> guard(g_opening.mutex);
        asked = g_opening.desktop;
    }
    const DesktopSize size = asked.valid() ? asked.get() : AskX11DesktopSizeForSdl();
    if (size.known)
        width = size.width, height = size.height;
    return size.known;
}

std::unique_ptr<Window> Window::BeginOpening(const std::string& title, int32_t width, int32_t height)
{
    JoinOpening();
    // SDL's set-up would start the session bus's launcher (a fork): a child
    // forked while other threads allocate can stop for good on a lock one
    // of them held. The window is then made at once, before those threads.
    if (SDL_WasInit(SDL_INIT_VIDEO) || (!SessionBusReachable() && SessionBusLauncherFound()))
        return Create(title, width, height);
    bool started = false;
    {
        // The window is read once the thread is joined.
        std::lock_guard<std::mutex> guard(g_opening.mutex);
        auto desktop = std::make_shared<std::promise<DesktopSize>>();
        try {
            g_opening.thread = std::thread([desktop, title, width, height] { Open(*desktop, title, width, height); });
            g_opening.desktop = desktop->get_future().share();
            started = true;
        } catch (const std::system_error&) {
        }
    }
    if (!started)
        return Create(title, width, height);
    return std::make_unique<SdlWindow>(nullptr, true);
}

void RequestWindowClose()
{
    g_closeRequested.store(true);
    SignalWakeFd();
}

void WakeWindowLoop()
{
    g_wakeRequested.store(true);
    if (g_loopIdle.load() && !IsRealtimeThread())
        SignalWakeFd();
}

namespace {
std::mutex gBeforeBoxesMutex;
std::vector<void (*)()> gBeforeBoxes;
} // namespace

void FinishBeforeMessageBoxes(void (*finish)())
{
    std::lock_guard<std::mutex> guard(gBeforeBoxesMutex);
    if (std::find(gBeforeBoxes.begin(), gBeforeBoxes.end(), finish) == gBeforeBoxes.end())
        gBeforeBoxes.push_back(finish);
}

void ShowMessageBox(const std::string& title, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    // SDL shows the box from a child process it forks: the start's threads,
    // which allocate, end before it.
    FinishFontPreload();
    std::vector<void (*)()> finishes;
    {
        std::lock_guard<std::mutex> guard(gBeforeBoxesMutex);
        finishes = gBeforeBoxes;
    }
    for (void (*finish)() : finishes)
        finish();
    if (InitVideo())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), text.c_str(), nullptr);
}

} // namespace platform
