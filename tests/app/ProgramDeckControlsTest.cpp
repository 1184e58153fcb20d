// The deck controls of the real program on a private X server, worked with
// xdotool and checked by what deck 0 then does: the play position in the
// program's layout dump (TARVEX_DUMP_LAYOUT, refreshed on SIGUSR1) and the
// messages it delivered (TARVEX_TRACE_MESSAGES). The preview runs on its
// fallback clock (no sound output), so the deck moves in real time.
#include "tests/app/XvfbSession.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
};

class ProgramDecks {
public:
    ProgramDecks() : m_session(1280, 800) {}
    ~ProgramDecks()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (XvfbSession::WaitExit(m_pid, 60s) < 0) {
                ::kill(m_pid, SIGKILL);
                XvfbSession::WaitExit(m_pid, 10s);
            }
        }
    }
    bool Start(const std::string& track)
    {
        m_dump = m_session.Home() / "layout.txt";
        m_trace = m_session.Home() / "messages.txt";
        m_pid = m_session.StartProgram("decks.log", {{"TARVEX_DUMP_LAYOUT", m_dump.string()},
                                                     {"TARVEX_TRACE_MESSAGES", m_trace.string()},
                                                     {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                                                     {"TARVEX_LOAD_DECK", "0:" + track + ":play"}});
        return m_pid > 0 && XvfbSession::WaitFor([&] { return std::filesystem::exists(m_dump); }, 60s) && Read();
    }
    bool Refresh()
    {
        std::filesystem::remove(m_dump);
        ::kill(m_pid, SIGUSR1);
        return XvfbSession::WaitFor([&] { return std::filesystem::exists(m_dump); }, 20s) && Read();
    }
    const Box& Get(const std::string& id) const
    {
        static const Box none;
        auto found = m_boxes.find(id);
        return found == m_boxes.end() ? none : found->second;
    }
    bool Has(const std::string& id) const { return m_boxes.count(id) != 0; }
    // Deck 0's play position (s) in the last dump; -1 without a song.
    double Position() const { return m_position; }
    const std::string& Song() const { return m_song; }
    // The deck's speed over `span` of wall time, from two dumps.
    double MeasuredSpeed(std::chrono::milliseconds span)
    {
        if (!Refresh())
            return 0.0;
        const auto t0 = std::chrono::steady_clock::now();
        const double p0 = m_position;
        std::this_thread::sleep_for(span);
        if (!Refresh())
            return 0.0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return (m_position - p0) / seconds;
    }
    void Click(const Box& box) const { Tool({"mousemove", Num(box.CenterX()), Num(box.CenterY()), "click", "1"}); }
    void Tool(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_session.Tool(argv);
    }
    std::string Trace() const
    {
        std::ifstream in(m_trace);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Log() const { return m_session.ReadLog("decks.log"); }
    // Waits for the program to end by itself: its exit status, -1 when it
    // did not end in time.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        const int status = XvfbSession::WaitExit(m_pid, timeout);
        if (status >= 0)
            m_pid = -1;
        return status;
    }
    // Waits until the trace holds the line.
    bool WaitForTrace(const std::string& line) const
    {
        return XvfbSession::WaitFor([&] { return Trace().find(line + "\n") != std::string::npos; }, 10s);
    }
    static std::string Num(int value) { return std::to_string(value); }

private:
    bool Read()
    {
        m_boxes.clear();
        std::ifstream in(m_dump);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#deck 0\t", 0) == 0) {
                // "#deck 0\tSONG\tPOSITION\tLOOP IN\tLOOP OUT\tACTIVE"
                const size_t tab = line.find('\t', 8);
                m_song = line.substr(8, tab - 8);
                m_position = m_song == "-" ? -1.0 : std::atof(line.c_str() + tab + 1);
                continue;
            }
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || line[0] == '#')
                continue;
            Box box;
            std::istringstream numbers(line.substr(tab + 1));
            numbers >> box.left >> box.top >> box.right >> box.bottom;
            m_boxes[line.substr(0, tab)] = box;
        }
        return !m_boxes.empty();
    }

    XvfbSession m_session;
    pid_t m_pid = -1;
    std::filesystem::path m_dump;
    std::filesystem::path m_trace;
    std::map<std::string, Box> m_boxes;
    double m_position = -1.0;
    std::string m_song;
};

TEST(ProgramDeckControls, RangeReverseNudgeAndEjectButtonsDriveDeckZero)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdotool");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir.Path() / "sine.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "120", "sine",
                                       "1000", "gain", "-6"})
                  .status,
              0);
    ProgramDecks program;
    ASSERT_TRUE(program.Start(track)) << program.Log();
    for (const char* id : {"Range Two A", "Range One A", "Play Forward A", "Play Reverse A", "Velocity Slider A", "Eject Button A", "Pitch Up A"})
        ASSERT_TRUE(program.Has(id)) << id << program.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.Position() > 0.2; }, 30s))
        << "deck 0 plays" << program.Log();

    ASSERT_GT(program.MeasuredSpeed(2000ms), 0.5) << program.Log();
    // The speed after a click against the speed just before it. The fallback
    // clock drops time when its wake-ups come late on a busy machine, so a
    // reading a load spike spoiled is taken again, after `undo` put the
    // speed back (a click that changed nothing never reads as the ratio).
    auto ratioAfter = [&](const char* press, const char* undo, double expected, std::string& readings) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const double before = program.MeasuredSpeed(2000ms);
            program.Click(program.Get(press));
            const double after = program.MeasuredSpeed(2000ms);
            readings += std::to_string(before) + " -> " + std::to_string(after) + "; ";
            if (std::fabs(before) > 0.3 && std::fabs(after / before - expected) <= 0.3)
                return true;
            program.Click(program.Get(undo));
        }
        return false;
    };
    // "2" of the range buttons: the velocity slider spans 1.68..2.32 around
    // 2.0 and the deck runs at twice its speed.
    std::string readings;
    EXPECT_TRUE(ratioAfter("Range Two A", "Range One A", 2.0, readings)) << readings;
    // REV: the same speed backwards (FWD turns it forward again).
    readings.clear();
    EXPECT_TRUE(ratioAfter("Play Reverse A", "Play Forward A", -1.0, readings)) << readings;

    // A press held above the velocity slider's cap nudges the deck down
    // until the button is released.
    const Box slider = program.Get("Velocity Slider A");
    program.Tool({"mousemove", ProgramDecks::Num(slider.CenterX()), ProgramDecks::Num(slider.top + 3), "mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    program.Tool({"mouseup", "1"});
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            const std::string trace = program.Trace();
            const size_t press = trace.find("bus kPermanentPitchDownA data 1");
            return press != std::string::npos && trace.find("bus kPermanentPitchDownA data 0", press) != std::string::npos;
        },
        10s))
        << program.Trace().substr(0, 4000);

    // EJECT empties the deck.
    program.Click(program.Get("Eject Button A"));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.Song() == "-"; }, 10s)) << program.Song();
}

// The keyboard of the real program: with the search box holding the focus
// (as it does at start) a letter is text, not a deck shortcut; Escape not
// taken by the box asks to exit and 'y' answers yes.
TEST(ProgramDeckControls, TypedLettersStayTextAndEscapeThenYEndsTheProgram)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdotool");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir.Path() / "sine.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", track, "synth", "60", "sine", "440"})
                  .status,
              0);
    ProgramDecks program;
    ASSERT_TRUE(program.Start(track)) << program.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.Position() > 0.2; }, 30s))
        << program.Log();

    // Keys go to the window under the pointer (no window manager here).
    // The search box, once clicked, has the keyboard focus: a typed letter
    // is text there, not a deck key.
    ASSERT_TRUE(program.Has("Search Edit Box"));
    const Box search = program.Get("Search Edit Box");
    program.Tool({"mousemove", std::to_string(search.CenterX()), std::to_string(search.CenterY()), "click", "1"});
    program.Tool({"key", "shift+w"});
    program.Tool({"key", "Escape"});
    EXPECT_TRUE(program.WaitForTrace("bus kExit data 0")) << program.Trace();
    EXPECT_EQ(program.Trace().find("userio kPlayPause"), std::string::npos) << "W was typed into the search box";
    program.Tool({"key", "y"});
    EXPECT_EQ(program.WaitForExit(60s), 0) << program.Log();
}

} // namespace
