// The mouse on deck A's scrolling waveform in the real program on a private
// X server, with a click track made by sox and lame and its beat grid (one
// marker, 120 BPM) written by tagdump, loaded on deck A on the preview's
// fallback clock. Holding the button stops the deck where it is; dragging
// 120 pixels to the left moves it on by 120 columns of the view (two
// analysis points of the deck's cache each); a standing deck stays
// standing after the release, a playing one plays on. In grid edit
// (Alt+Space) Alt+double-clicks set grid markers where they land,
// Alt+Shift+click removes the nearest one and an Alt-drag moves a marker
// with the pointer; the grid in the program (the dump's "#grid" line)
// follows each step, and once the deck is ejected the song writer puts it
// into the file, where tagdump reads it back. The dropout lamps, sync
// clocks and quality bars stand in the layout. Positions come from the
// program's layout dump, refreshed on SIGUSR1.
#include "deck/cache/BufferParameters.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::RunCommand;

constexpr uint32_t kGridEditStrip = 0x56A51A;

// Milliseconds of audio one pixel of the waveform spans at normal speed:
// two analysis points, each the deck cache's whole milliseconds per block
// over its points per block.
double MsPerPixel()
{
    const CBufferParameters deck = CBufferParameters::ForDeck();
    return 2.0 * deck.MillisecondsPerBlock() / deck.analysisFramesPerBlock;
}

struct Marker {
    double time = 0.0, bpm = 0.0;
};

// The "#grid 0" line of the last dump.
std::vector<Marker> Grid(const ProgramScreen& screen)
{
    std::vector<Marker> markers;
    const std::vector<std::string> fields = screen.DumpFields("#grid 0");
    if (fields.size() < 2 || fields[1] == "-")
        return markers;
    std::stringstream list(fields[1]);
    for (std::string entry; std::getline(list, entry, ',');) {
        Marker marker;
        marker.time = std::atof(entry.c_str());
        const size_t colon = entry.find(':');
        marker.bpm = colon == std::string::npos ? 0.0 : std::atof(entry.c_str() + colon + 1);
        markers.push_back(marker);
    }
    return markers;
}

std::string Describe(const std::vector<Marker>& markers)
{
    std::string text;
    for (const Marker& m : markers)
        text += std::to_string(m.time) + "@" + std::to_string(m.bpm) + " ";
    return text;
}

// The times of the file's beat grid entries as tagdump reads them.
std::vector<double> FileGridTimes(const std::string& path)
{
    const auto result = RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), path});
    std::vector<double> times;
    const std::string key = "\"beatgrid\":[";
    const size_t start = result.output.find(key);
    if (start == std::string::npos)
        return times;
    size_t at = start + key.size();
    while (at < result.output.size() && result.output[at] == '[') {
        times.push_back(std::atof(result.output.c_str() + at + 1));
        at = result.output.find(']', at);
        if (at == std::string::npos)
            break;
        at += 1;
        if (at < result.output.size() && result.output[at] == ',')
            ++at;
    }
    return times;
}

class ProgramWaveformMouse : public ::testing::Test {
protected:
    ProgramScreen m_screen{1280, 800};

    bool WaitForDump(const std::function<bool()>& condition, std::chrono::seconds timeout = 20s)
    {
        return XvfbSession::WaitFor([&] { return m_screen.Refresh() && condition(); }, timeout);
    }
    void Mouse(const std::vector<std::string>& arguments) { m_screen.Xdotool(arguments); }
    static std::string N(int value) { return std::to_string(value); }
};

TEST_F(ProgramWaveformMouse, DragScratchesAndAltClicksEditTheBeatGrid)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    const std::string wav = (m_screen.Session().Home() / "clicks.wav").string();
    const std::string track = (m_screen.Session().Home() / "clicks.mp3").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.01", "sine", "1000",
                          "gain", "-6", "pad", "0", "0.49", "repeat", "120"})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, track}).status, 0);
    ASSERT_EQ(RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), "--write", track,
                          "beatgrid=0:120", "bpm=120"})
                  .status,
              0);

    ASSERT_TRUE(m_screen.Start({{"TARVEX_PREVIEW_DEVICE", "tarvex_missing"}, {"TARVEX_LOAD_DECK", "0:" + track}}))
        << m_screen.Log();
    ASSERT_TRUE(WaitForDump([&] { return m_screen.DeckSong(0) == track && m_screen.Get("Buffer A").shown; }, 60s))
        << m_screen.Log();
    // The deck's indicators stand in the layout beside it.
    for (const char* id : {"USB Dropout Indicator", "Callback Dropout Indicator", "Sync Clock A", "Sync Clock B",
                           "Quality Indicator A", "Quality Indicator B"})
        EXPECT_TRUE(m_screen.Get(id).shown && m_screen.Get(id).Width() > 0) << id;
    const Rect view = m_screen.Get("Buffer A");
    ASSERT_GT(view.Width(), 400);
    const int cx = view.CenterX();
    const int cy = view.CenterY();
    const double msPerPixel = MsPerPixel();
    ASSERT_GT(msPerPixel, 1.0);
    const double moved = 120.0 * msPerPixel / 1000.0;

    // A press, a drag of 120 pixels to the left and a release: the deck
    // moves on by 120 columns of the view (before: where it stood held;
    // after: where the drag left it).
    const auto drag = [&](double& before, double& after) {
        Mouse({"mousemove", N(cx), N(cy), "mousedown", "1"});
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(m_screen.Refresh());
        before = m_screen.DeckPosition(0);
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(m_screen.Refresh());
        EXPECT_NEAR(m_screen.DeckPosition(0), before, 0.02) << "a held deck stands";
        for (int step = 1; step <= 6; ++step) {
            Mouse({"mousemove", N(cx - 20 * step), N(cy)});
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(WaitForDump([&] {
            after = m_screen.DeckPosition(0);
            return std::fabs(after - before - moved) < 0.03;
        })) << "dragged 120 pixels: " << after - before << " s, expected " << moved << " s";
        Mouse({"mouseup", "1"});
    };

    // ---- The standing deck is dragged into the track and stays standing.
    double before = 0.0, after = 0.0;
    for (int i = 0; i < 5; ++i)
        drag(before, after);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(m_screen.Refresh());
    EXPECT_FALSE(m_screen.DeckPlays(0));
    const double p = m_screen.DeckPosition(0);
    EXPECT_NEAR(p, after, 0.02);
    EXPECT_NEAR(p, 5 * moved, 0.1);

    // ---- Grid edit on the standing deck.
    ASSERT_EQ(Grid(m_screen).size(), 1u) << Describe(Grid(m_screen));
    const double firstMarker = Grid(m_screen)[0].time;
    m_screen.Key("alt+space");
    // In grid edit the view's beat-grid strip turns green.
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return CountPixels(m_screen.Shot(), view, kGridEditStrip) > 100; }, 15s))
        << "grid edit shows on the waveform";

    const auto pixelOf = [&](double seconds) {
        return cx + static_cast<int>(std::lround((seconds - p) * 1000.0 / msPerPixel));
    };
    // The window system counts two presses as a double-click by when the
    // program reads them, not by when they were made: a program starved of
    // the processor for half a second reads two single clicks, and sets no
    // marker. As a user would, the test then double-clicks again.
    std::vector<Marker> grid;
    const auto altDoubleClick = [&](int x, size_t markersAfter) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Mouse({"mousemove", N(x), N(cy), "keydown", "alt", "click", "--repeat", "2", "--delay", "60", "1",
                   "keyup", "alt"});
            if (WaitForDump([&] { return (grid = Grid(m_screen)).size() == markersAfter; }))
                return true;
            if (grid.size() != markersAfter - 1)
                return false; // something else than nothing happened
        }
        return false;
    };
    // A marker where the double-click lands (snapped to a click within 0.1 s).
    ASSERT_TRUE(altDoubleClick(cx + 90, 2)) << Describe(Grid(m_screen));
    const double first = grid[1].time;
    EXPECT_NEAR(first, p + 90 * msPerPixel / 1000.0, 0.12) << Describe(grid);
    ASSERT_TRUE(altDoubleClick(cx - 150, 3)) << Describe(Grid(m_screen));
    const double second = grid[1].time;
    EXPECT_NEAR(second, p - 150 * msPerPixel / 1000.0, 0.12) << Describe(grid);

    // Alt+Shift+click removes the nearest marker.
    Mouse({"mousemove", N(pixelOf(second) + 3), N(cy), "keydown", "alt", "keydown", "shift", "click", "1", "keyup",
           "shift", "keyup", "alt"});
    ASSERT_TRUE(WaitForDump([&] { return (grid = Grid(m_screen)).size() == 2; })) << Describe(Grid(m_screen));
    EXPECT_NEAR(grid[1].time, first, 0.001) << Describe(grid);

    // An Alt-drag from the marker moves it with the pointer.
    const int from = pixelOf(first);
    Mouse({"mousemove", N(from), N(cy), "keydown", "alt", "mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
        Mouse({"mousemove", N(from + 5 * step), N(cy)});
        std::this_thread::sleep_for(50ms);
    }
    Mouse({"mouseup", "1", "keyup", "alt"});
    const double dropped = first + 30 * msPerPixel / 1000.0;
    EXPECT_TRUE(WaitForDump([&] {
        return (grid = Grid(m_screen)).size() == 2 && std::fabs(grid[1].time - dropped) < 0.02;
    })) << Describe(Grid(m_screen)) << " expected the marker at " << dropped;
    EXPECT_NEAR(grid[0].time, firstMarker, 0.001) << "the first marker stays";
    m_screen.Key("alt+space"); // grid edit ends

    // ---- A playing deck held stands, dragged moves, released plays on.
    m_screen.Click(m_screen.Get("Play Button A"));
    ASSERT_TRUE(WaitForDump([&] { return m_screen.DeckPlays(0) && m_screen.DeckPosition(0) > p + 0.5; }));
    drag(before, after);
    EXPECT_TRUE(WaitForDump([&] { return m_screen.DeckPlays(0) && m_screen.DeckPosition(0) > after + 0.5; }))
        << "released, the deck plays on from " << after;

    // Ejected, the song's grid goes into the file.
    m_screen.Click(m_screen.Get("Eject Button A"));
    std::vector<double> times;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            times = FileGridTimes(track);
            return times.size() == 2 && std::fabs(times[1] - grid[1].time) < 0.002;
        },
        60s))
        << "the file's grid has " << times.size() << " entries: "
        << RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), track}).output;
    if (times.size() == 2)
        EXPECT_NEAR(times[0], grid[0].time, 0.002);
}

} // namespace
