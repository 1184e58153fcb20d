// The real program on a private X server, as the screen tests drive it:
// started with its layout dump (TARVEX_DUMP_LAYOUT, written at the first
// full frame and again on SIGUSR1), element rectangles and deck lines read
// from that dump, pixels from ImageMagick's screenshot of the root window,
// and the mouse and keyboard worked with xdotool.
#pragma once

#include "tests/app/XvfbSession.h"

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define REQUIRE_SCREEN_TOOLS() \
    REQUIRE_TOOL("Xvfb");      \
    REQUIRE_TOOL("xdotool");   \
    REQUIRE_TOOL("import")
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool visible = false, shown = false;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
};
using Layout = std::map<std::string, Rect>;

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class ProgramScreen {
public:
    ProgramScreen(int width, int height, int depth = 24)
        : m_session(width, height, depth), m_width(width), m_height(height)
    {
    }
    ~ProgramScreen() { Stop(); }

    // Ends the program with SIGTERM (its orderly exit) and returns its exit
    // status; one that does not end in time is killed, so that no instance
    // outlives the test.
    int Stop()
    {
        if (m_pid <= 0)
            return m_status;
        ::kill(m_pid, SIGTERM);
        m_status = XvfbSession::WaitExit(m_pid, std::chrono::seconds(60));
        if (m_status < 0) {
            // A program that does not end: its threads' stacks go to the
            // test's output (when gdb is there) before it is killed.
            const auto stacks = testsupport::RunCommand(
                {"gdb", "-p", std::to_string(m_pid), "-batch", "-ex", "thread apply all bt 30"});
            std::fprintf(stderr, "The program did not end; its threads:\n%s\n", stacks.output.c_str());
            ::kill(m_pid, SIGKILL);
            XvfbSession::WaitExit(m_pid, std::chrono::seconds(10));
        }
        m_pid = -1;
        return m_status;
    }

    // Waits for the program to end by itself and returns its exit status
    // (-1 when it did not end in time).
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        if (m_pid <= 0)
            return m_status;
        m_status = XvfbSession::WaitExit(m_pid, timeout);
        if (m_status >= 0)
            m_pid = -1;
        return m_status;
    }

    bool Start(std::map<std::string, std::string> extraEnv = {})
    {
        if (!m_session.Running())
            return false;
        m_dump = m_session.Home() / "layout.txt";
        // A restart waits for its own first dump, not the last run's.
        std::filesystem::remove(m_dump);
        extraEnv["TARVEX_DUMP_LAYOUT"] = m_dump.string();
        m_pid = m_session.StartProgram("screen.log", extraEnv);
        if (m_pid <= 0)
            return false;
        // Generous: the first frame of a sanitized build on a loaded machine.
        return XvfbSession::WaitFor([&] { return std::filesystem::exists(m_dump); }, std::chrono::seconds(60)) &&
               ReadLayout();
    }
    // Asks the program for a new dump and reads it.
    bool Refresh()
    {
        std::filesystem::remove(m_dump);
        ::kill(m_pid, SIGUSR1);
        return XvfbSession::WaitFor([&] { return std::filesystem::exists(m_dump); }, std::chrono::seconds(20)) &&
               ReadLayout();
    }
    // Refreshes the layout until the element shows.
    bool WaitShown(const std::string& id)
    {
        return XvfbSession::WaitFor([&] { return Refresh() && Get(id).shown; }, std::chrono::seconds(20));
    }
    // Clicks `button` until `id` shows: on a busy machine a click that
    // lands while the screen still changes can be lost. Only for buttons a
    // second click leaves as one click did (tabs, pages).
    bool ClickUntilShown(const std::string& button, const std::string& id)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!Refresh())
                return false;
            Click(Get(button));
            if (XvfbSession::WaitFor([&] { return Refresh() && Get(id).shown; }, std::chrono::seconds(8)))
                return true;
        }
        return false;
    }
    const Rect& Get(const std::string& id) const
    {
        static const Rect none;
        auto found = m_layout.find(id);
        return found == m_layout.end() ? none : found->second;
    }
    bool Has(const std::string& id) const { return m_layout.count(id) != 0; }
    // The layout manager's current screen (1 main, 2 setup ...).
    int CurrentScreen() const { return m_screen; }

    Screenshot Shot() const
    {
        Screenshot shot;
        const std::string path = (m_session.Home() / "shot.ppm").string();
        m_session.Tool({"import", "-window", "root", "-depth", "8", path});
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int maxValue = 0;
        in >> magic >> shot.width >> shot.height >> maxValue;
        in.get();
        if (magic != "P6" || maxValue != 255 || shot.width <= 0 || shot.height <= 0)
            return Screenshot{};
        std::vector<unsigned char> bytes(static_cast<size_t>(shot.width) * shot.height * 3);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
        for (size_t i = 0; i < shot.pixels.size(); ++i)
            shot.pixels[i] = (uint32_t(bytes[3 * i]) << 16) | (uint32_t(bytes[3 * i + 1]) << 8) | bytes[3 * i + 2];
        return shot;
    }
    // Polls screenshots until the pixel at (x, y) satisfies the predicate.
    template <typename Predicate>
    bool WaitForPixel(int x, int y, Predicate predicate, Screenshot* last = nullptr) const
    {
        Screenshot shot;
        const bool ok = XvfbSession::WaitFor(
            [&] {
                shot = Shot();
                return shot.width > x && shot.height > y && predicate(shot.At(x, y));
            },
            std::chrono::seconds(15));
        if (last)
            *last = shot;
        return ok;
    }

    void Click(int x, int y) const
    {
        m_session.Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    void Click(const Rect& rect) const { Click(rect.CenterX(), rect.CenterY()); }
    void Drag(int x, int y, int dx, int dy) const
    {
        m_session.Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
        const int steps = 5;
        for (int i = 1; i <= steps; ++i)
            m_session.Tool({"xdotool", "mousemove", std::to_string(x + dx * i / steps),
                            std::to_string(y + dy * i / steps)});
        m_session.Tool({"xdotool", "mouseup", "1"});
    }
    // xdotool with these arguments.
    void Xdotool(const std::vector<std::string>& arguments) const;
    void Key(const std::string& key) const { m_session.Tool({"xdotool", "key", key}); }
    std::string Log() const { return m_session.ReadLog("screen.log"); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    pid_t Pid() const { return m_pid; }
    const XvfbSession& Session() const { return m_session; }
    // The play position (seconds) of a deck in the last dump; -1 when the
    // deck has no song.
    double DeckPosition(int deck) const
    {
        std::ifstream in(m_dump);
        const std::string prefix = "#deck " + std::to_string(deck) + "\t";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) != 0)
                continue;
            const size_t tab = line.find('\t', prefix.size());
            return line.substr(prefix.size(), tab - prefix.size()) == "-" ? -1.0 : std::atof(line.c_str() + tab + 1);
        }
        return -1.0;
    }
    // The path of a deck's song in the last dump; "-" for none, "" when the
    // dump has no line for the deck.
    std::string DeckSong(int deck) const
    {
        std::ifstream in(m_dump);
        const std::string prefix = "#deck " + std::to_string(deck) + "\t";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size(), line.find('\t', prefix.size()) - prefix.size());
        return std::string();
    }

    // Whether a deck plays, from the last dump.
    bool DeckPlays(int deck) const
    {
        std::ifstream in(m_dump);
        const std::string line = "#state " + std::to_string(deck) + "\tplaying";
        for (std::string read; std::getline(in, read);)
            if (read == line)
                return true;
        return false;
    }
    // What a readout of decks A or B shows in the last dump ("#text" lines).
    std::string Readout(const std::string& name) const
    {
        std::ifstream in(m_dump);
        const std::string prefix = "#text " + name + "\t";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        return "<no readout " + name + ">";
    }

    // The first dump line that starts with `prefix`, split at its tabs
    // (the prefix's own fields included); empty when there is none.
    std::vector<std::string> DumpFields(const std::string& prefix) const;
    // Every dump line that starts with `prefix`.
    std::vector<std::string> DumpLines(const std::string& prefix) const;
    // Every dump line that starts with `prefix`, split at its tabs.
    std::vector<std::vector<std::string>> DumpRows(const std::string& prefix) const;
    // The window rectangle of the crate tree's row of that name ("#crate"
    // lines, clipped to the tree's view); empty when it has none.
    Rect CrateRowRect(const std::string& name) const;
    // The paths of the main list's rows ("#shownrow" lines, "-" for none).
    std::vector<std::string> ShownRows() const;
    const std::filesystem::path& DumpPath() const { return m_dump; }
    // The message trace, for a program started with
    // {"TARVEX_TRACE_MESSAGES", TracePath()}.
    std::filesystem::path TracePath() const { return m_session.Home() / "messages.txt"; }
    std::string Trace() const;
    // Waits until the trace holds the line.
    bool WaitForTrace(const std::string& line) const;
    // The deck's speed over `span` of wall time, from two dumps.
    double MeasuredSpeed(int deck, std::chrono::milliseconds span);

private:
    bool ReadLayout()
    {
        m_layout.clear();
        m_screen = 0;
        std::ifstream in(m_dump);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("#screen ", 0) == 0)
                m_screen = std::atoi(line.c_str() + 8);
            const size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            Rect rect;
            int visible = 0, shown = 0;
            std::istringstream numbers(line.substr(tab + 1));
            numbers >> rect.left >> rect.top >> rect.right >> rect.bottom >> visible >> shown;
            rect.visible = visible != 0;
            rect.shown = shown != 0;
            m_layout[line.substr(0, tab)] = rect;
        }
        return !m_layout.empty();
    }

    XvfbSession m_session;
    int m_width, m_height;
    pid_t m_pid = -1;
    std::filesystem::path m_dump;
    Layout m_layout;
    int m_screen = 0;
    int m_status = -1;
};

// How many pixels of the rectangle have the colour.
int CountPixels(const Screenshot& shot, const Rect& rect, uint32_t color);
size_t DistinctColors(const Screenshot& shot);
bool Inside(const Rect& inner, const Rect& outer);
// The rectangle's pixels, row by row; none when it does not lie inside
// the shot.
std::vector<uint32_t> PixelsOf(const Screenshot& shot, const Rect& rect);

// The value of a dword line ("dword<TAB>name<TAB>value") of the program's
// settings file, read by Python's csv module; -1 when absent.
long long SettingsFileDword(const XvfbSession& session, const std::string& name);

// Starts the program on the library with a MixTrack Pro plugged in through
// the fake MIDI backend and its sound on the "ctrl_sim2" file PCM.
bool StartWithController(ProgramScreen& screen, const std::filesystem::path& library,
                         std::map<std::string, std::string> extraEnv = {});
// Starts the program with `track` playing on deck 0 on the preview's
// fallback clock (no sound output, so the deck moves in real time) and its
// messages traced.
bool StartWithDeckPlaying(ProgramScreen& screen, const std::string& track);
// The setup screen's MIDI page with its presets panel. The page's tab shows
// when the controller arrives; a click on it before it is laid out misses,
// so it is clicked again until the page shows.
bool OpenMidiPresetsPage(ProgramScreen& screen);

// What the dump says of the library's track list: shown rows, all rows,
// the keyboard focus, and the shown rows' paths in order.
struct TrackListDump {
    int shown = -1, all = -1;
    std::string focus;
    std::vector<std::string> rows;
};
TrackListDump ReadTrackList(const std::filesystem::path& dump);

// The status bar's message in the last dump ("#status" line).
std::string StatusText(const ProgramScreen& screen);
// Refreshes the dump until the status bar's message holds `text`.
bool WaitForStatus(ProgramScreen& screen, const std::string& text);
// An element's pixels on a fresh screenshot, the pointer moved off it
// first (to the screen's bottom-right corner) so that no hover shows.
std::vector<uint32_t> ElementPixels(const ProgramScreen& screen, const std::string& id);
// Drops the files on the program's window where the pointer is, as
// another program's drag does (XDND, tests/app/scripts/xdnd_drop.py; needs
// python3-xlib).
testsupport::CommandResult DropFilesAtPointer(const ProgramScreen& screen, const std::vector<std::string>& paths);

// Drawing left behind: the named window areas as the screen shows them
// once they stopped changing, against the same areas after the program
// repainted its whole window from its element tree (SIGUSR2, a request the
// program answers for the window tests only, with a layout dump once the
// repaint reached the window). Empty when every area is equal; otherwise
// one line per area that differs.
using NamedArea = std::pair<std::string, Rect>;
std::string StaleDrawing(ProgramScreen& screen, const std::vector<NamedArea>& areas);
// The same for elements of the last layout dump, by id.
std::string StaleDrawing(ProgramScreen& screen, const std::vector<std::string>& ids);

// A rectangle written "left top right bottom" in a dump line.
Rect ParseRect(const std::string& text);
