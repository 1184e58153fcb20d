#include "platform/X11SharedImage.h"

#include "platform/SharedLibrary.h"
#include "platform/ZeroPages.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// The shared-memory extension's library; the window system's toolkit has
// loaded it already, so opening it costs no start-up time.
#define TARVEX_XSHM_ENTRY_POINTS(X) \
    X(XShmQueryExtension) X(XShmGetEventBase) X(XShmAttach) X(XShmDetach) X(XShmCreateImage) X(XShmPutImage)
struct XShmApi {
    TARVEX_XSHM_ENTRY_POINTS(TARVEX_ENTRY_POINT)
    void Resolve(CSharedLibrary& library) { TARVEX_XSHM_ENTRY_POINTS(TARVEX_RESOLVE_ENTRY_POINT) }
};

const XShmApi* Shm()
{
    static XShmApi loaded;
    static const XShmApi* api = OpenSharedLibrary("Shared window pixels", "libXext.so.6", loaded) ? &loaded : nullptr;
    return api;
}

// Set by the error handler while the server attaches the memory (it
// refuses a client on another machine).
std::atomic<bool> g_attachFailed{false};
int NoteAttachFailure(Display*, XErrorEvent*)
{
    g_attachFailed = true;
    return 0;
}

// The first copy to the window writes every pixel: a helper brings the
// pages in and writes each once while the screens are drawn (one by one on
// first write they would each stop the drawing thread). The pixels are the
// helper's until it is joined, before the first write (AwaitRead).
void StartTouch(void* memory, size_t bytes, std::thread& prepare)
{
    try {
        prepare = std::thread([memory, bytes] { TouchZeroPages(memory, bytes); });
    } catch (const std::system_error&) {
        TouchZeroPages(memory, bytes);
    }
}

// The server's first read of each page of the memory is slow where its
// pages come in lazily (a virtual machine): the first copy to the window
// would keep the next frame waiting for it. The server reads the whole
// image once, band by band into a pixmap 64 rows high that goes at once
// (one the size of a large screen could be refused, and an X error ends
// the program); nothing waits for it.
void ReadOnceOffScreen(const XShmApi& shm, Display* display, Drawable drawable, GC gc, XImage* image,
                       unsigned depth)
{
    constexpr int kBandRows = 64;
    const int width = image->width, height = image->height;
    const Pixmap band = XCreatePixmap(display, drawable, static_cast<unsigned>(width),
                                      static_cast<unsigned>(std::min(height, kBandRows)), depth);
    for (int top = 0; top < height; top += kBandRows)
        shm.XShmPutImage(display, band, gc, image, 0, top, 0, 0, static_cast<unsigned>(width),
                         static_cast<unsigned>(std::min(kBandRows, height - top)), False);
    XFreePixmap(display, band);
    XFlush(display);
}

// Attaches the segment on the server for `display`; false when refused.
bool Attach(const XShmApi& shm, Display* display, XShmSegmentInfo& segment)
{
    // Errors of earlier requests are not the attach's.
    XSync(display, False);
    g_attachFailed = false;
    XErrorHandler previous = XSetErrorHandler(NoteAttachFailure);
    shm.XShmAttach(display, &segment);
    XSync(display, False);
    XSetErrorHandler(previous);
    return !g_attachFailed;
}

class PixelsAhead final : public X11SharedPixelsAhead {
public:
    PixelsAhead(const XShmApi& shm, Display* display) : m_shm(shm), m_display(display)
    {
        m_segment.shmid = -1;
        m_segment.shmaddr = nullptr;
    }
    ~PixelsAhead() override
    {
        if (m_prepare.joinable())
            m_prepare.join();
        if (m_attached)
            m_shm.XShmDetach(m_display, &m_segment);
        if (m_image != nullptr) {
            m_image->data = nullptr;
            XDestroyImage(m_image); // the record only
        }
        if (!m_given && m_segment.shmaddr != nullptr)
            shmdt(m_segment.shmaddr);
        if (!m_given && m_segment.shmid >= 0)
            shmctl(m_segment.shmid, IPC_RMID, nullptr);
        XCloseDisplay(m_display); // sends the detach
    }

    bool Make(int32_t width, int32_t height)
    {
        if (!m_shm.XShmQueryExtension(m_display))
            return false;
        const int screen = DefaultScreen(m_display);
        const auto depth = static_cast<unsigned>(DefaultDepth(m_display, screen));
        m_image = m_shm.XShmCreateImage(m_display, DefaultVisual(m_display, screen), depth, ZPixmap, nullptr,
                                        &m_segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (m_image == nullptr || m_image->bits_per_pixel != 32)
            return false;
        m_bytes = static_cast<size_t>(m_image->bytes_per_line) * static_cast<size_t>(height);
        m_segment.shmid = shmget(IPC_PRIVATE, m_bytes, IPC_CREAT | 0600);
        if (m_segment.shmid < 0)
            return false;
        void* memory = shmat(m_segment.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1))
            return false;
        m_segment.shmaddr = static_cast<char*>(memory);
        m_segment.readOnly = False;
        m_image->data = m_segment.shmaddr;
        StartTouch(memory, m_bytes, m_prepare);
        m_attached = Attach(m_shm, m_display, m_segment);
        if (!m_attached)
            return false;
        const ::Window root = RootWindow(m_display, screen);
        GC gc = XCreateGC(m_display, root, 0, nullptr);
        if (gc == nullptr)
            return false;
        ReadOnceOffScreen(m_shm, m_display, root, gc, m_image, depth);
        XFreeGC(m_display, gc);
        XFlush(m_display);
        m_width = width, m_height = height;
        return true;
    }

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    size_t Bytes() const { return m_bytes; }

    // Hands the memory to an image: its id, its mapping here and the helper
    // bringing its pages in. This one still lets go of it on the server
    // (once the image has attached it too) and closes its connection.
    void Give(XShmSegmentInfo& segment, std::thread& prepare)
    {
        segment.shmid = m_segment.shmid;
        segment.shmaddr = m_segment.shmaddr;
        prepare = std::move(m_prepare);
        m_given = true;
    }

private:
    const XShmApi& m_shm;
    Display* m_display;
    XShmSegmentInfo m_segment{};
    XImage* m_image = nullptr;
    size_t m_bytes = 0;
    int32_t m_width = 0, m_height = 0;
    bool m_attached = false;
    bool m_given = false; // the memory is an image's
    std::thread m_prepare;
};

class SharedImage final : public X11SharedImage {
public:
    SharedImage(const XShmApi& shm, Display* display, ::Window window)
        : m_shm(shm), m_display(display), m_window(window)
    {
        m_segment.shmid = -1;
        m_segment.shmaddr = nullptr;
    }

    ~SharedImage() override
    {
        if (m_prepare.joinable())
            m_prepare.join();
        if (m_attached) {
            m_shm.XShmDetach(m_display, &m_segment);
            XSync(m_display, False); // the server lets go before the memory goes
        }
        if (m_segment.shmaddr != nullptr)
            shmdt(m_segment.shmaddr);
        if (m_image != nullptr)
            XDestroyImage(m_image); // frees the record only: the pixels were the segment's
        if (m_gc != nullptr)
            XFreeGC(m_display, m_gc);
    }

    bool Make(int32_t width, int32_t height, std::unique_ptr<X11SharedPixelsAhead> ahead)
    {
        XWindowAttributes attributes{};
        if (!m_shm.XShmQueryExtension(m_display) || !XGetWindowAttributes(m_display, m_window, &attributes))
            return false;
        m_image = m_shm.XShmCreateImage(m_display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                        nullptr, &m_segment, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height));
        if (m_image == nullptr)
            return false;
        // The pixels are written as the machine's 32-bit words.
        m_image->byte_order = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? MSBFirst : LSBFirst;
        if (m_image->bits_per_pixel != 32 || m_image->red_mask != 0xFF0000 || m_image->green_mask != 0xFF00 ||
            m_image->blue_mask != 0xFF || m_image->bytes_per_line % 4 != 0)
            return false;
        const size_t bytes = static_cast<size_t>(m_image->bytes_per_line) * static_cast<size_t>(height);
        auto* made = static_cast<PixelsAhead*>(ahead.get());
        const bool takenAhead = made && made->Width() == width && made->Height() == height && made->Bytes() == bytes;
        if (takenAhead) {
            made->Give(m_segment, m_prepare);
        } else {
            m_segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (m_segment.shmid < 0)
                return false;
            void* memory = shmat(m_segment.shmid, nullptr, 0);
            if (memory == reinterpret_cast<void*>(-1)) {
                shmctl(m_segment.shmid, IPC_RMID, nullptr);
                return false;
            }
            m_segment.shmaddr = static_cast<char*>(memory);
            StartTouch(memory, bytes, m_prepare);
        }
        m_segment.readOnly = False;
        m_image->data = m_segment.shmaddr;
        m_attached = Attach(m_shm, m_display, m_segment);
        // The segment goes once both sides have let go of it; memory made
        // ahead stays mapped on the server for this connection's attach.
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        ahead.reset();
        if (!m_attached)
            return false;
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        if (m_gc == nullptr)
            return false;
        m_reportType = m_shm.XShmGetEventBase(m_display) + ShmCompletion;
        if (!takenAhead)
            ReadOnceOffScreen(m_shm, m_display, m_window, m_gc, m_image, static_cast<unsigned>(attributes.depth));
        return true;
    }

    uint32_t* Pixels() const override { return reinterpret_cast<uint32_t*>(m_segment.shmaddr); }
    int32_t Stride() const override { return m_image->bytes_per_line / 4; }
    int32_t Width() const override { return m_image->width; }
    int32_t Height() const override { return m_image->height; }

    void Put(const PixelRect* rects, size_t count) override
    {
        // Only the last copy asks for the report: the server works in order.
        size_t last = count;
        for (size_t i = 0; i < count; ++i)
            if (!Cut(rects[i]).empty)
                last = i;
        if (last == count)
            return;
        for (size_t i = 0; i <= last; ++i) {
            const Area a = Cut(rects[i]);
            if (a.empty)
                continue;
            if (i == last)
                m_awaited = NextRequest(m_display);
            m_shm.XShmPutImage(m_display, m_window, m_gc, m_image, a.x, a.y, a.x, a.y, a.width, a.height,
                               i == last ? True : False);
        }
        m_waiting = true;
        XFlush(m_display);
    }

    void AwaitRead() override
    {
        if (m_prepare.joinable())
            m_prepare.join();
        if (!m_waiting)
            return;
        m_waiting = false;
        if (Read())
            return;
        // The report may have arrived without being read yet.
        XEventsQueued(m_display, QueuedAfterReading);
        if (!Read())
            XSync(m_display, False);
    }

    int ReportEventType() const override { return m_reportType; }

private:
    struct Area {
        int x = 0, y = 0;
        unsigned width = 0, height = 0;
        bool empty = true;
    };

    Area Cut(const PixelRect& r) const
    {
        Area a;
        const int32_t left = std::max<int32_t>(r.left, 0), top = std::max<int32_t>(r.top, 0);
        const int32_t right = std::min<int32_t>(r.right, m_image->width);
        const int32_t bottom = std::min<int32_t>(r.bottom, m_image->height);
        if (left >= right || top >= bottom)
            return a;
        a.x = left, a.y = top;
        a.width = static_cast<unsigned>(right - left), a.height = static_cast<unsigned>(bottom - top);
        a.empty = false;
        return a;
    }

    // Whether the server has told of a request at or after the awaited one
    // (by an event, a reply or an error).
    bool Read() const { return static_cast<long>(LastKnownRequestProcessed(m_display) - m_awaited) >= 0; }

    const XShmApi& m_shm;
    Display* m_display;
    ::Window m_window;
    XShmSegmentInfo m_segment{};
    XImage* m_image = nullptr;
    GC m_gc = nullptr;
    bool m_attached = false;
    bool m_waiting = false;
    int m_reportType = -1;
    unsigned long m_awaited = 0; // the request number of the last copy Put sent
    // Brings the pages in; joined before the memory goes.
    std::thread m_prepare;
};

} // namespace

std::unique_ptr<X11SharedImage> X11SharedImage::Create(_XDisplay* display, unsigned long window, int32_t width,
                                                       int32_t height, std::unique_ptr<X11SharedPixelsAhead> ahead)
{
    const XShmApi* shm = Shm();
    if (display == nullptr || window == 0 || width <= 0 || height <= 0 || shm == nullptr)
        return nullptr;
    auto image = std::make_unique<SharedImage>(*shm, display, window);
    if (!image->Make(width, height, std::move(ahead)))
        return nullptr;
    return image;
}

std::unique_ptr<X11SharedPixelsAhead> X11SharedImage::MakeAhead(_XDisplay* display, int32_t width, int32_t height)
{
    if (display == nullptr)
        return nullptr;
    const XShmApi* shm = Shm();
    if (shm == nullptr) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto ahead = std::make_unique<PixelsAhead>(*shm, display);
    if (width <= 0 || height <= 0 || !ahead->Make(width, height))
        return nullptr;
    return ahead;
}

} // namespace platform
