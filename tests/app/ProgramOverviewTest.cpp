// The deck views of the real program on a private X server: the track
// overview seeks deck 0 when clicked or dragged (not while the deck is in
// absolute timecode mode), so does the track search knob, and the virtual
// deck turns while the deck plays.
// Positions come from the program's layout dump (TARVEX_DUMP_LAYOUT,
// refreshed on SIGUSR1), pixels from ImageMagick's screenshot of the root
// window. The preview runs on its fallback clock (no sound output), so the
// deck moves in real time.
#include "tests/app/XvfbSession.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
};

class OverviewProgram {
public:
    OverviewProgram() : m_session(1280, 800) {}
    ~OverviewProgram() { Stop(); }
    // Ends the program with SIGTERM (its orderly exit) and returns its exit
    // status; one that does not end in time is killed.
    int Stop()
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        int status = XvfbSession::WaitExit(m_pid, 60s);
        if (status < 0) {
            ::kill(m_pid, SIGKILL);
            XvfbSession::WaitExit(m_pid, 10s);
        }
        m_pid = -1;
        return status;
    }
    bool Start(const std::string& track)
    {
        m_dump = m_session.Home() / "layout.txt";
        m_pid = m_session.StartProgram("overview.log", {{"TARVEX_DUMP_LAYOUT", m_dump.string()},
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
    // Deck 0's play position (s) in the last dump; -1 without a song.
    double Position() const { return m_position; }
    void Tool(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_session.Tool(argv);
    }
    void Click(int x, int y) const { Tool({"mousemove", Num(x), Num(y), "click", "1"}); }
    void Click(const Box& box) const { Click(box.CenterX(), box.CenterY()); }
    // The pixels 0xRRGGBB of a box of the screen.
    std::vector<uint32_t> Shot(const Box& box) const
    {
        const std::string path = (m_session.Home() / "shot.ppm").string();
        m_session.Tool({"import", "-window", "root", "-depth", "8", path});
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        std::vector<unsigned char> bytes(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 3);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        std::vector<uint32_t> pixels;
        if (magic != "P6" || maxValue != 255 || box.right > width || box.bottom > height)
            return pixels;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
                pixels.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
            }
        return pixels;
    }
    std::string Log() const { return m_session.ReadLog("overview.log"); }
    static std::string Num(int value) { return std::to_string(value); }

private:
    bool Read()
    {
        m_boxes.clear();
        std::ifstream in(m_dump);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#deck 0\t", 0) == 0) {
                const size_t tab = line.find('\t', 8); // song, position, loop in, out, active
                m_position = line.substr(8, tab - 8) == "-" ? -1.0 : std::atof(line.c_str() + tab + 1);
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
    std::map<std::string, Box> m_boxes;
    double m_position = -1.0;
};

constexpr double kLength = 120.0; // seconds
constexpr double kTolerance = 0.01 * kLength;

using Clock = std::chrono::steady_clock;

TEST(ProgramOverview, TheOverviewAndSearchKnobSeekThePlayingDeckUnlessInAbsoluteModeAndThePlatterTurns)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdotool");
    REQUIRE_TOOL("import");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir.Path() / "noise.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth",
                                       std::to_string(int(kLength)), "pinknoise", "gain", "-12"})
                  .status,
              0);
    OverviewProgram program;
    ASSERT_TRUE(program.Start(track)) << program.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.Position() > 0.3; }, 30s))
        << "deck 0 plays" << program.Log();
    const Box strip = program.Get("Buffer Overview A");
    ASSERT_GT(strip.Width(), 200) << program.Log();

    // The position a seek to `fraction` of the song reads in a dump taken
    // after it: the fraction plus the play time since the seek.
    // The pointer's last move may reach the program after a dump asked for
    // at once, so dumps are taken until the position arrives (or 5 s pass).
    auto expectSeekedTo = [&](double fraction, Clock::time_point seekTime, const char* what) {
        const double target = fraction * kLength;
        XvfbSession::WaitFor([&] { return program.Refresh() && program.Position() >= target - kTolerance; }, 5s);
        const double since = std::chrono::duration<double>(Clock::now() - seekTime).count();
        EXPECT_GE(program.Position(), target - kTolerance) << what;
        EXPECT_LE(program.Position(), target + since + kTolerance) << what;
    };
    auto xAt = [&](double fraction) { return strip.left + int(std::lround(fraction * strip.Width())); };

    // A click at half the strip: half the song.
    auto seekTime = Clock::now();
    program.Click(xAt(0.5), strip.CenterY());
    expectSeekedTo(0.5, seekTime, "click at 50 %");

    // A drag: every move while the button is held seeks.
    program.Tool({"mousemove", OverviewProgram::Num(xAt(0.2)), OverviewProgram::Num(strip.CenterY()), "mousedown",
                  "1"});
    for (double f : {0.25, 0.3, 0.35, 0.4}) {
        seekTime = Clock::now();
        program.Tool({"mousemove", OverviewProgram::Num(xAt(f)), OverviewProgram::Num(strip.CenterY())});
    }
    expectSeekedTo(0.4, seekTime, "dragged to 40 %");
    for (double f : {0.5, 0.6, 0.7}) {
        seekTime = Clock::now();
        program.Tool({"mousemove", OverviewProgram::Num(xAt(f)), OverviewProgram::Num(strip.CenterY())});
    }
    expectSeekedTo(0.7, seekTime, "dragged on to 70 %");
    program.Tool({"mouseup", "1"});

    // Absolute mode: the timecode places the deck, the overview does not.
    program.Click(program.Get("Absolute Mode Button A"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(program.Refresh());
    const double before = program.Position();
    program.Click(xAt(0.1), strip.CenterY());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(program.Refresh());
    EXPECT_GE(program.Position(), before - 0.05) << "no seek in absolute mode";
    EXPECT_GT(program.Position(), 0.1 * kLength + 10.0);

    // Internal mode again: the overview seeks.
    program.Click(program.Get("Internal Mode Button A"));
    std::this_thread::sleep_for(300ms);
    seekTime = Clock::now();
    program.Click(xAt(0.1), strip.CenterY());
    expectSeekedTo(0.1, seekTime, "click at 10 % in internal mode");

    // The virtual deck of the playing deck: a second later the stripe has
    // turned (inside the band) and the progress band has grown.
    const Box pad = program.Get("Pad A");
    ASSERT_GT(pad.Width(), 40);
    const auto first = program.Shot(pad);
    std::this_thread::sleep_for(1s);
    const auto second = program.Shot(pad);
    ASSERT_EQ(first.size(), second.size());
    ASSERT_FALSE(first.empty());
    const int w = pad.Width(), h = pad.bottom - pad.top;
    const double radius = std::min(w, h) / 2.0;
    int discChanges = 0, bandChanges = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0);
            const bool changed = first[size_t(y * w + x)] != second[size_t(y * w + x)];
            if (d > 10.0 && d < radius - 12.0)
                discChanges += changed;
            else if (d > radius - 9.0 && d < radius - 2.0)
                bandChanges += changed;
        }
    EXPECT_GT(discChanges, 20) << "the stripe turns";
    EXPECT_GT(bandChanges, 0) << "the band grows";

    // The track search knob under the platter: turned all the way up it
    // seeks to the end, turned back down through its low values to the start.
    const Box knob = program.Get("Track Search Slider A");
    ASSERT_GT(knob.Width(), 5);
    auto turn = [&](int dy) {
        program.Tool({"mousemove", OverviewProgram::Num(knob.CenterX()), OverviewProgram::Num(knob.CenterY()),
                      "mousedown", "1"});
        for (int i = 1; i <= 10; ++i)
            program.Tool({"mousemove", OverviewProgram::Num(knob.CenterX()),
                          OverviewProgram::Num(knob.CenterY() + dy * i / 10)});
        program.Tool({"mouseup", "1"});
    };
    turn(-380);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.Position() > 0.95 * kLength; }, 5s))
        << "knob up: " << program.Position();
    turn(380);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.Position() < 0.1 * kLength; }, 5s))
        << "knob down: " << program.Position();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

} // namespace
