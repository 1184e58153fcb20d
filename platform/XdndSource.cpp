// The XDND drag source on its own X connection.
#include "platform/XdndSource.h"

#include "platform/Shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform {

// Runs the sending half of an XDND drag as a small state machine on a private X connection. Begin
// stores the data and takes the selection, Motion finds the window under the pointer and talks to
// it, and Release drops or leaves. Answers come back only through Pump, which changes the flags
// the other calls read, so it has to run during the drag and after the drop until the target
// finishes or the deadline passes. One position message at most is unanswered at a time, and a
// release that comes before the answer is held until it arrives.
std::string UriListOf(const std::vector<std::string>& paths)
{
    std::string list;
    for (const std::string& path : paths)
        list += "file://" + EscapePathForUrl(path) + "\r\n";
    return list;
}

namespace {

constexpr long kOurVersion = 5;
// AwareVersion gives 0 for a window without the property, so this bound also rules out windows
// that know nothing of XDND.
constexpr long kOldestVersion = 3;
// How deep below a top-level window the aware window is looked for (window
// manager frames put the client one or two levels down).
constexpr int kSearchDepth = 6;
// A property is written in parts of this many bytes (one request may carry
// at most 256 KiB); every part is in place before the requestor is told.
constexpr size_t kPropertyPart = 64 * 1024;
// How long a dropped-on window may take to fetch the data and finish.
constexpr auto kFinishTimeout = std::chrono::seconds(10);

class X11XdndSource final : public XdndSource {
public:
    X11XdndSource(Display* display, ::Window own) : m_display(display), m_own(own)
    {
        // The order here is the order of the indices below: an entry put in the middle shifts each
        // atom after it, and the count 13 stands both in the array and in the call.
        const char* names[] = {"XdndAware",  "XdndSelection", "XdndEnter",    "XdndPosition",
                               "XdndStatus", "XdndLeave",     "XdndDrop",     "XdndFinished",
                               "XdndActionCopy", "XdndTypeList", "text/uri-list", kPrivateType,
                               "TARGETS"};
        Atom atoms[13];
        XInternAtoms(m_display, const_cast<char**>(names), 13, False, atoms);
        m_aware = atoms[0], m_selection = atoms[1], m_enter = atoms[2], m_position = atoms[3];
        m_status = atoms[4], m_leave = atoms[5], m_drop = atoms[6], m_finished = atoms[7];
        m_copy = atoms[8], m_typeList = atoms[9], m_uriList = atoms[10], m_private = atoms[11];
        m_targets = atoms[12];
        m_root = DefaultRootWindow(m_display);
        // The window is never mapped. It exists to own the selection and to be the address that
        // targets send their answers to.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        m_source = XCreateWindow(m_display, m_root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                 CWOverrideRedirect, &attributes);
        const Atom types[] = {m_uriList, m_private};
        XChangeProperty(m_display, m_source, m_typeList, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(types), 2);
        XFlush(m_display);
    }
    ~X11XdndSource() override
    {
        // Must come while the connection is open, so that a target still being hovered hears that
        // the drag is over. After a drop it sends nothing.
        LeaveTarget();
        XDestroyWindow(m_display, m_source);
        XCloseDisplay(m_display);
    }

    void Begin(const std::vector<std::string>& paths, uint64_t dragId) override
    {
        // EndDrop has to run before LeaveTarget, which keeps m_target as long as m_dropped is set.
        if (m_dropped)
            EndDrop(); // the last drop's target no longer gets its data
        LeaveTarget();
        m_dragging = false;
        if (paths.empty())
            return;
        m_uris = UriListOf(paths);
        m_dragId = std::to_string(dragId);
        m_dragging = true;
        m_dropped = false;
        // Owning the selection is what brings the target's requests for the data here, as
        // SelectionRequest events read by Pump.
        XSetSelectionOwner(m_display, m_selection, m_source, CurrentTime);
        XFlush(m_display);
    }

    void Motion() override
    {
        if (!m_dragging)
            return;
        int rootX = 0, rootY = 0;
        const ::Window target = TargetUnderPointer(rootX, rootY);
        // The old target is left before the new one is entered, since both steps reset the same
        // answer flags.
        if (target != m_target) {
            LeaveTarget();
            if (target != None)
                EnterTarget(target);
        }
        if (m_target == None)
            return;
        m_rootX = rootX, m_rootY = rootY;
        // Points that come while an answer is outstanding overwrite each other. After (10,20) is
        // sent, moves to (11,20) and (12,21) lead to one further message, with (12,21).
        if (m_waitingForStatus) {
            m_positionPending = true; // sent when the status comes
            return;
        }
        SendPosition();
    }

    bool Release() override
    {
        if (!m_dragging)
            return false;
        m_dragging = false;
        if (m_target == None)
            return false;
        // True here leaves the outcome open: OnClientMessage calls DropOrLeave when the status
        // arrives, and a refusal then still ends in a leave.
        if (m_waitingForStatus) {
            // The answer to the last position decides when it comes.
            m_dropWhenAnswered = true;
            return true;
        }
        return DropOrLeave();
    }

    bool OverForeignWindow() const override { return m_target != None; }
    bool Dragging() const override { return m_dragging; }
    int ConnectionFd() const override { return ConnectionNumber(m_display); }

    void Pump() override
    {
        // XNextEvent blocks on an empty queue, so it is called only after XPending has counted an
        // event.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest)
                Answer(event.xselectionrequest);
            else if (event.type == ClientMessage)
                OnClientMessage(event.xclient);
        }
        // The deadline is looked at only here, so a silent target is let go on the first Pump
        // after it, not at the moment it passes.
        if (m_dropped && std::chrono::steady_clock::now() > m_dropDeadline)
            EndDrop();
    }

private:
    // The top-level window under the pointer, or the XDND-aware window
    // below it; None over the root, over our own window and over windows
    // that take no drops.
    ::Window TargetUnderPointer(int& rootX, int& rootY)
    {
        ::Window root = None, child = None;
        int x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(m_display, m_root, &root, &child, &rootX, &rootY, &x, &y, &mask))
            return None;
        ::Window window = child;
        // Each step goes one child deeper under the pointer, from a frame to the client inside it,
        // say. The outermost aware window wins, and reaching our own window ends the search before
        // its children are looked at.
        for (int depth = 0; window != None && depth < kSearchDepth; ++depth) {
            if (window == m_own || window == m_source)
                return None;
            if (AwareVersion(window) >= kOldestVersion)
                return window;
            ::Window below = None;
            if (!XQueryPointer(m_display, window, &root, &below, &rootX, &rootY, &x, &y, &mask))
                return None;
            window = below;
        }
        return None;
    }

    long AwareVersion(::Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long version = 0;
        // Xlib hands 32-bit property items back as an array of long, even where long has 64 bits,
        // hence the cast to long*. A wrong type, format or count leaves the version at 0.
        if (XGetWindowProperty(m_display, window, m_aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data && type == XA_ATOM && format == 32 && count == 1)
            version = *reinterpret_cast<long*>(data);
        if (data)
            XFree(data);
        return version;
    }

    // The first data word is the source window in each message, by which the target knows whom to
    // answer. With an empty event mask the server delivers to the client that created the window.
    void Send(::Window to, Atom kind, long l1, long l2, long l3, long l4)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = m_display;
        event.xclient.window = to;
        event.xclient.message_type = kind;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(m_source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(m_display, to, False, NoEventMask, &event);
        XFlush(m_display);
    }

    void EnterTarget(::Window target)
    {
        m_target = target;
        m_version = std::min(kOurVersion, AwareVersion(target));
        m_accepted = false;
        m_waitingForStatus = false;
        m_positionPending = false;
        // The version sits in the top byte: 5 gives 0x05000000. The low bit stays clear, which
        // says that the types fit into this message's three slots.
        Send(target, m_enter, m_version << 24, static_cast<long>(m_uriList), static_cast<long>(m_private), None);
    }

    // After a drop the target is kept and gets no leave message, because OnClientMessage still has
    // to match its finished message against m_target.
    void LeaveTarget()
    {
        if (m_target != None && !m_dropped)
            Send(m_target, m_leave, 0, 0, 0, 0);
        if (!m_dropped)
            m_target = None;
        m_accepted = m_waitingForStatus = m_positionPending = m_dropWhenAnswered = false;
    }

    void SendPosition()
    {
        // x goes in the high 16 bits and y in the low: (300, 200) becomes 0x012C00C8. The mask
        // keeps the sign bits of a negative y out of x.
        Send(m_target, m_position, 0, (static_cast<long>(m_rootX) << 16) | (m_rootY & 0xFFFF), CurrentTime,
             static_cast<long>(m_copy));
        m_waitingForStatus = true;
        m_positionPending = false;
    }

    bool DropOrLeave()
    {
        if (!m_accepted) {
            LeaveTarget();
            return false;
        }
        Send(m_target, m_drop, 0, CurrentTime, 0, 0);
        // From here m_dropped, not m_dragging, lets Answer hand out the data.
        m_dropped = true;
        m_dropDeadline = std::chrono::steady_clock::now() + kFinishTimeout;
        return true;
    }

    // Sends nothing to the target. It serves a finished message, a passed deadline and a new Begin
    // alike; with both m_dragging and m_dropped false, Answer refuses later requests.
    void EndDrop()
    {
        m_dropped = false;
        m_target = None;
        m_accepted = m_waitingForStatus = m_positionPending = m_dropWhenAnswered = false;
    }

    void OnClientMessage(const XClientMessageEvent& message)
    {
        // The first data word names the sender, so a late status from a window already left cannot
        // change the state of the present target.
        if (message.window != m_source || message.format != 32 ||
            static_cast<::Window>(message.data.l[0]) != m_target || m_target == None)
            return;
        if (message.message_type == m_status) {
            m_waitingForStatus = false;
            m_accepted = (message.data.l[1] & 1) != 0;
            // A held release goes before a pending position: the button is up, and this answer
            // alone decides between drop and leave.
            if (m_dropWhenAnswered) {
                m_dropWhenAnswered = false;
                DropOrLeave();
            } else if (m_positionPending && m_dragging) {
                SendPosition();
            }
        } else if (message.message_type == m_finished && m_dropped) {
            EndDrop();
        }
    }

    // The drag's data for another program's request.
    void Answer(const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = m_display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // The reply starts as a refusal, which None means here. It turns into success only after
        // the property has been written.
        reply.xselection.property = None;
        // Older requestors may name no property; the convention is then to use the target atom as
        // its name.
        const Atom property = request.property != None ? request.property : request.target;
        if (request.selection == m_selection && request.owner == m_source && (m_dragging || m_dropped)) {
            if (request.target == m_targets) {
                const Atom offered[] = {m_targets, m_uriList, m_private};
                XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 3);
                reply.xselection.property = property;
            } else if (request.target == m_uriList || request.target == m_private) {
                const std::string& data = request.target == m_uriList ? m_uris : m_dragId;
                size_t start = 0;
                // The first part replaces and later ones append: 150000 bytes go as 65536, 65536
                // and 18928. The body runs at least once, so the property is there even for empty
                // data.
                do {
                    const size_t part = std::min(kPropertyPart, data.size() - start);
                    XChangeProperty(m_display, request.requestor, property, request.target, 8,
                                    start == 0 ? PropModeReplace : PropModeAppend,
                                    reinterpret_cast<const unsigned char*>(data.data() + start), static_cast<int>(part));
                    start += part;
                } while (start < data.size());
                reply.xselection.property = property;
            }
        }
        // Sent for refusals too, since the requestor waits for a notice either way.
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    }

    Display* m_display;
    ::Window m_own;
    ::Window m_root = None;
    ::Window m_source = None;
    ::Window m_target = None;
    long m_version = kOurVersion;
    Atom m_aware, m_selection, m_enter, m_position, m_status, m_leave, m_drop, m_finished, m_copy, m_typeList,
        m_uriList, m_private, m_targets;
    std::string m_uris;
    std::string m_dragId;
    // The latest pointer position, which SendPosition reads when it runs, perhaps some moves after
    // the last message.
    int m_rootX = 0, m_rootY = 0;
    bool m_dragging = false;
    bool m_accepted = false;
    bool m_waitingForStatus = false;
    bool m_positionPending = false;
    bool m_dropWhenAnswered = false;
    bool m_dropped = false; // dropped; the target has not finished yet
    std::chrono::steady_clock::time_point m_dropDeadline;
};

} // namespace

std::unique_ptr<XdndSource> XdndSource::Create(const char* displayName, unsigned long ownWindow)
{
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return nullptr;
    // The new object takes over the connection and closes it in its destructor.
    return std::make_unique<X11XdndSource>(display, static_cast<::Window>(ownWindow));
}

} // namespace platform
