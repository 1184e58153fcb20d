/*
 * Reads the text files the running program writes and turns them, along with screenshots, into
 * values the screen tests can compare. The dump readers open the last dump anew on each call and
 * send no request themselves, so a test calls Refresh first when it needs the current state. The
 * trace and the settings come from files of their own. The free functions build on these readers:
 * some start the program in a prepared state, others poll until a page or message appears, and
 * StaleDrawing compares the pixels of two screenshots around a forced repaint.
 */
#include "tests/app/ProgramScreen.h"

#include "tests/audio/SoundOutFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Empty fields between tabs are kept, but a tab at the end adds none: "a<TAB><TAB>b" gives three
// fields, "a<TAB>" only one. This matters to callers that check the number of fields.
std::vector<std::string> SplitAtTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    return fields;
}

} // namespace

// The prefix is compared as plain text, so it should end with its separator: "#deck 1" would also
// match a "#deck 10" line. A dump that can't be opened gives the same empty result as one without
// a match.
std::vector<std::string> ProgramScreen::DumpFields(const std::string& prefix) const
{
    std::ifstream in(m_dump);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return SplitAtTabs(line);
    return {};
}

std::vector<std::string> ProgramScreen::DumpLines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dump);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::vector<std::string>> ProgramScreen::DumpRows(const std::string& prefix) const
{
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : DumpLines(prefix))
        rows.push_back(SplitAtTabs(line));
    return rows;
}

Rect ProgramScreen::CrateRowRect(const std::string& name) const
{
    for (const std::vector<std::string>& fields : DumpRows("#crate\t")) {
        // A crate row has six fields, with the name in the fourth and the rectangle in the sixth.
        // When several rows share the name, the first one wins.
        if (fields.size() != 6 || fields[3] != name)
            continue;
        return ParseRect(fields[5]);
    }
    return Rect{};
}

std::vector<std::string> ProgramScreen::ShownRows() const
{
    std::vector<std::string> rows;
    for (const std::string& line : DumpLines("#shownrow\t"))
        rows.push_back(line.substr(std::string("#shownrow\t").size()));
    return rows;
}

void ProgramScreen::Xdotool(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_session.Tool(argv);
}

std::string ProgramScreen::Trace() const
{
    std::ifstream in(TracePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ProgramScreen::WaitForTrace(const std::string& line) const
{
    // The added newline makes the match reach the end of a line, so "load 1" is not found in "load
    // 10" or in a line still being written. The whole trace is searched each time, so a line from
    // before this call counts too.
    return XvfbSession::WaitFor([&] { return Trace().find(line + "\n") != std::string::npos; }, 10s);
}

// A deck that advances 2.0 s during 2.5 s of wall time gives 0.8. A failed refresh gives 0.0, the
// same as a deck that stands still.
double ProgramScreen::MeasuredSpeed(int deck, std::chrono::milliseconds span)
{
    if (!Refresh())
        return 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    const double p0 = DeckPosition(deck);
    std::this_thread::sleep_for(span);
    if (!Refresh())
        return 0.0;
    // Taken after the second dump has arrived: the refresh itself takes time in which the deck
    // moves on, so dividing by the span alone would give too high a speed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (DeckPosition(deck) - p0) / seconds;
}

// The right and bottom edges are exclusive. The rectangle must lie inside the shot, because At
// does not check its range.
int CountPixels(const Screenshot& shot, const Rect& rect, uint32_t color)
{
    int count = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            count += shot.At(x, y) == color;
    return count;
}

size_t DistinctColors(const Screenshot& shot)
{
    std::set<uint32_t> colors(shot.pixels.begin(), shot.pixels.end());
    return colors.size();
}

bool Inside(const Rect& inner, const Rect& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

long long SettingsFileDword(const XvfbSession& session, const std::string& name)
{
    const std::string file = (session.Home() / ".config/Tarvex/DJzarno/settings.txt").string();
    // The name and path go in as arguments, so neither needs quoting inside the script. If several
    // rows match, stoll stops at the first newline and the first row's value is returned.
    const std::string script = "import csv,sys\n"
                               "for row in csv.reader(open(sys.argv[1]), delimiter='\\t'):\n"
                               "    if len(row) == 3 and row[0] == 'dword' and row[1] == sys.argv[2]:\n"
                               "        print(row[2])\n";
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file, name});
    if (result.status != 0 || result.output.empty())
        return -1;
    return std::stoll(result.output);
}

std::vector<uint32_t> PixelsOf(const Screenshot& shot, const Rect& rect)
{
    std::vector<uint32_t> pixels;
    // A rectangle partly outside gives nothing rather than a cropped piece, so a non-empty result
    // always holds Width() * Height() pixels.
    if (rect.left < 0 || rect.top < 0 || rect.right > shot.width || rect.bottom > shot.height)
        return pixels;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            pixels.push_back(shot.At(x, y));
    return pixels;
}

bool StartWithController(ProgramScreen& screen, const std::filesystem::path& library,
                         std::map<std::string, std::string> extraEnv)
{
    soundtest::WriteAsoundrc(screen.Session().Home());
    const std::filesystem::path script = screen.Session().Home() / "controller.txt";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the program starts.
    std::ofstream(script) << "wait 500\nplug MixTrack Pro\nwait 600000\n";
    extraEnv["TARVEX_LIBRARY_ROOT"] = library.string();
    extraEnv["TARVEX_MIDI_SCRIPT"] = script.string();
    extraEnv["TARVEX_AUDIO_DEVICE"] = "ctrl_sim2";
    return screen.Start(std::move(extraEnv));
}

bool StartWithDeckPlaying(ProgramScreen& screen, const std::string& track)
{
    return screen.Start({{"TARVEX_TRACE_MESSAGES", screen.TracePath().string()},
                         {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                         {"TARVEX_LOAD_DECK", "0:" + track + ":play"}});
}

bool OpenMidiPresetsPage(ProgramScreen& screen)
{
    screen.Click(screen.Get("Config Button"));
    if (!screen.WaitShown("Tabbed Setup") || !screen.WaitShown("MIDI Setup Button"))
        return false;
    return XvfbSession::WaitFor(
        [&] {
            // Each inner poll refreshes the layout, so a repeated click aims at the button's
            // latest place.
            screen.Click(screen.Get("MIDI Setup Button"));
            return XvfbSession::WaitFor(
                [&] { return screen.Refresh() && screen.Get("Midi Presets New Button").shown; }, 3s);
        },
        30s);
}

TrackListDump ReadTrackList(const std::filesystem::path& dump)
{
    TrackListDump list;
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#library\t", 0) == 0) {
            // "#library<TAB>12<TAB>40<TAB>search" gives shown 12, all 40 and focus "search".
            // Without such a line both counts stay -1.
            std::istringstream fields(line.substr(9));
            std::string shown, all;
            std::getline(fields, shown, '\t');
            std::getline(fields, all, '\t');
            std::getline(fields, list.focus);
            list.shown = std::atoi(shown.c_str());
            list.all = std::atoi(all.c_str());
        } else if (line.rfind("#row\t", 0) == 0) {
            list.rows.push_back(line.substr(5));
        }
    }
    return list;
}

std::string StatusText(const ProgramScreen& screen)
{
    const std::vector<std::string> lines = screen.DumpLines("#status ");
    return lines.empty() ? std::string() : lines.front().substr(8);
}

bool WaitForStatus(ProgramScreen& screen, const std::string& text)
{
    return XvfbSession::WaitFor(
        [&] { return screen.Refresh() && StatusText(screen).find(text) != std::string::npos; }, 20s);
}

std::vector<uint32_t> ElementPixels(const ProgramScreen& screen, const std::string& id)
{
    // Coordinates start at 0, so the last pixel is at the size minus one. The element's rectangle
    // comes from the last layout read; nothing is refreshed here.
    screen.Xdotool({"mousemove", std::to_string(screen.Width() - 1), std::to_string(screen.Height() - 1)});
    return PixelsOf(screen.Shot(), screen.Get(id));
}

testsupport::CommandResult DropFilesAtPointer(const ProgramScreen& screen, const std::vector<std::string>& paths)
{
    const std::vector<std::string> windows = screen.Session().ProgramWindows();
    if (windows.empty())
        return testsupport::CommandResult{-1, "no program window"};
    std::vector<std::string> argv{testsupport::SystemPython(),
                                  (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string(),
                                  windows.front()};
    argv.insert(argv.end(), paths.begin(), paths.end());
    return screen.Session().Tool(argv);
}

namespace {

// An area outside both shots compares as equal, since both pixel lists are empty. It doesn't hold
// up the settling and is reported later by StaleDrawing.
bool SameAreas(const Screenshot& a, const Screenshot& b, const std::vector<NamedArea>& areas)
{
    for (const NamedArea& area : areas)
        if (PixelsOf(a, area.second) != PixelsOf(b, area.second))
            return false;
    return true;
}

} // namespace

std::string StaleDrawing(ProgramScreen& screen, const std::vector<NamedArea>& areas)
{
    // What the screen shows once the areas stopped changing: the same
    // pixels for two seconds, so that a program still busy with a new
    // layout on a loaded machine is not caught between two of its steps (a
    // stale area stays the same and is still found).
    Screenshot shown = screen.Shot();
    auto settledSince = std::chrono::steady_clock::now();
    // The result is ignored on purpose: if the areas still change after 30 s, the last shot taken
    // is used for the comparison.
    XvfbSession::WaitFor(
        [&] {
            Screenshot next = screen.Shot();
            const auto now = std::chrono::steady_clock::now();
            if (!SameAreas(shown, next, areas))
                settledSince = now;
            shown = std::move(next);
            return now - settledSince >= 2s;
        },
        30s);
    // The whole window repainted; the dump says it reached the window.
    std::filesystem::remove(screen.DumpPath());
    ::kill(screen.Pid(), SIGUSR2);
    // The old dump was removed before the signal, so a file found here was written in answer to
    // it.
    if (!XvfbSession::WaitFor([&] { return std::filesystem::exists(screen.DumpPath()); }, 20s))
        return "the program did not repaint its window";
    const Screenshot redrawn = screen.Shot();
    std::string stale;
    for (const auto& [name, rect] : areas) {
        const std::vector<uint32_t> before = PixelsOf(shown, rect), after = PixelsOf(redrawn, rect);
        // Past this check both lists have the same length, so one index serves both.
        if (before.empty() || after.empty()) {
            stale += name + ": not inside the window\n";
            continue;
        }
        int differing = 0, firstX = -1, firstY = -1;
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i])
                continue;
            if (differing++ == 0) {
                // Turns the index back into window coordinates: with left 10, top 20 and width 50,
                // index 120 is x = 10 + 20 = 30 and y = 20 + 2 = 22.
                firstX = rect.left + static_cast<int>(i) % rect.Width();
                firstY = rect.top + static_cast<int>(i) / rect.Width();
            }
        }
        if (differing > 0) {
            char line[160];
            std::snprintf(line, sizeof line, ": %d of %zu pixels differ from a full repaint, the first at (%d, %d)\n",
                          differing, before.size(), firstX, firstY);
            // The name is joined outside the fixed buffer, so its length can't cut the message
            // short.
            stale += name + line;
        }
    }
    return stale;
}

// Uses the rectangles of the last layout read and stops at the first unknown id, before any
// screenshot or repaint.
std::string StaleDrawing(ProgramScreen& screen, const std::vector<std::string>& ids)
{
    std::vector<NamedArea> areas;
    for (const std::string& id : ids) {
        if (!screen.Has(id))
            return "no element " + id + " in the layout dump";
        areas.emplace_back(id, screen.Get(id));
    }
    return StaleDrawing(screen, areas);
}

// "10 20 110 60" gives a width of 100 and a height of 40. Numbers that are missing leave their
// edges at 0, and the visible and shown flags stay false.
Rect ParseRect(const std::string& text)
{
    Rect rect;
    std::istringstream numbers(text);
    numbers >> rect.left >> rect.top >> rect.right >> rect.bottom;
    return rect;
}
