/*
 * Finds the desktop's size by asking the X server, through RandR where its library loads and the
 * server is recent enough, otherwise from the default screen's dimensions. The search goes from
 * screens to their outputs, from an output to the CRTC driving it, and from there to the mode
 * whose size counts. What RandR hands out is freed on each path, and the first usable output ends
 * the search.
 */
#include "platform/X11DesktopSize.h"

#include "platform/SharedLibrary.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <utility>

namespace platform {

namespace {

// The resize-and-rotate extension's library; the window system's toolkit
// has it loaded already.
#define TARVEX_XRANDR_ENTRY_POINTS(X)                                                                         \
    X(XRRQueryExtension) X(XRRQueryVersion) X(XRRGetScreenResourcesCurrent) X(XRRFreeScreenResources)      \
    X(XRRGetOutputPrimary) X(XRRGetOutputInfo) X(XRRFreeOutputInfo) X(XRRGetCrtcInfo) X(XRRFreeCrtcInfo)
struct XRandrApi {
    TARVEX_XRANDR_ENTRY_POINTS(TARVEX_ENTRY_POINT)
    void Resolve(CSharedLibrary& library) { TARVEX_XRANDR_ENTRY_POINTS(TARVEX_RESOLVE_ENTRY_POINT) }
};

const XRandrApi* Randr()
{
    static XRandrApi loaded;
    // Loading is tried once, on the first call; a failure is kept as null, so later calls go
    // straight to the fallback.
    static const XRandrApi* api = OpenSharedLibrary("Desktop size", "libXrandr.so.2", loaded) ? &loaded : nullptr;
    return api;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The current mode of `output` when it is connected and shows a picture.
bool OutputSize(const XRandrApi& randr, Display* display, XRRScreenResources* resources, RROutput output,
                int32_t& width, int32_t& height)
{
    XRROutputInfo* info = randr.XRRGetOutputInfo(display, resources, output);
    if (info == nullptr)
        return false;
    // Copied out before the info is freed. Zero stands for an output that is unplugged or driven
    // by no CRTC.
    const RRCrtc crtc = info->connection == RR_Disconnected ? 0 : info->crtc;
    randr.XRRFreeOutputInfo(info);
    if (crtc == 0)
        return false;
    XRRCrtcInfo* crtcInfo = randr.XRRGetCrtcInfo(display, resources, crtc);
    if (crtcInfo == nullptr)
        return false;
    bool found = false;
    // The CRTC names its mode by id only; the dimensions are in the screen's mode list.
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& mode = resources->modes[i];
        if (mode.id != crtcInfo->mode)
            continue;
        width = static_cast<int32_t>(mode.width);
        height = static_cast<int32_t>(mode.height);
        // Mode sizes are given unrotated: 1920 x 1080 turned by 90 degrees makes a desktop of 1080
        // x 1920.
        if (crtcInfo->rotation & (RR_Rotate_90 | RR_Rotate_270))
            std::swap(width, height);
        found = width > 0 && height > 0;
        break;
    }
    randr.XRRFreeCrtcInfo(crtcInfo);
    return found;
}

bool RandrDesktopSize(const XRandrApi& randr, Display* display, int32_t& width, int32_t& height)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // The primary output and the current-resources request both need RandR 1.3, so 1.2 is turned
    // down here.
    if (!randr.XRRQueryExtension(display, &eventBase, &errorBase) || !randr.XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 3))
        return false;
    const int defaultScreen = DefaultScreen(display);
    const RROutput primary = randr.XRRGetOutputPrimary(display, RootWindow(display, defaultScreen));
    // The primary output first, then every screen's outputs in order.
    for (int pass = 0; pass < 2; ++pass) {
        for (int screen = 0; screen < ScreenCount(display); ++screen) {
            if (pass == 0 && (screen != defaultScreen || primary == 0))
                continue;
            // The Current variant returns what the server already knows, without the slow probing
            // of the outputs for changes.
            XRRScreenResources* resources = randr.XRRGetScreenResourcesCurrent(display, RootWindow(display, screen));
            if (resources == nullptr)
                continue;
            bool found = false;
            for (int i = 0; i < resources->noutput && !found; ++i) {
                const bool isPrimary = screen == defaultScreen && resources->outputs[i] == primary;
                // Pass 0 lets through only the primary output, pass 1 only the others, so none is
                // asked twice.
                if (isPrimary != (pass == 0))
                    continue;
                found = OutputSize(randr, display, resources, resources->outputs[i], width, height);
            }
            randr.XRRFreeScreenResources(resources);
            if (found)
                return true;
        }
    }
    return false;
}

} // namespace

bool AskX11DesktopSize(int32_t& width, int32_t& height)
{
    // The deleter closes the connection on return and does not run for null, when no server
    // answered.
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    return display && AskX11DesktopSize(display.get(), width, height);
}

bool AskX11DesktopSize(Display* display, int32_t& width, int32_t& height)
{
    if (const XRandrApi* randr = Randr(); randr && RandrDesktopSize(*randr, display, width, height))
        return true;
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    return width > 0 && height > 0;
}

} // namespace platform
