// Sync pressed in the running program: two decks play click tracks at 120
// and 126 BPM (sox, oggenc, grids by tagdump) through a two-deck controller
// on the fake MIDI backend with an ALSA file PCM as its sound device. The
// controller's sync note and the screen's sync button (an xdotool click)
// make the other deck follow the pressed one's tempo; a track without a
// tempo gets the status bar's refusal; the controller's jog wheel holds and
// turns the playing record. The decks' sync modes, tempi, positions and the
// status text come from the program's own dump (TARVEX_DUMP_LAYOUT).
#include "tests/app/XvfbSession.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct DeckSync {
    int mode = -1;
    double tempo = 0.0;
};

// What one dump says.
struct Dump {
    int mode = -1;
    std::map<int, DeckSync> sync;
    std::map<int, std::string> songs;
    std::map<int, double> positions;
    std::map<int, std::string> states;
    std::map<std::string, std::vector<int>> rects;
    std::string status;
};

Dump ReadDump(const std::filesystem::path& path)
{
    Dump dump;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#mode ", 0) == 0) {
            dump.mode = std::atoi(line.c_str() + 6);
        } else if (line.rfind("#status ", 0) == 0) {
            dump.status = line.substr(8);
        } else if (line.rfind("#sync ", 0) == 0) {
            std::istringstream words(line.substr(6));
            int deck = -1;
            DeckSync s;
            words >> deck >> s.mode >> s.tempo;
            dump.sync[deck] = s;
        } else if (line.rfind("#state ", 0) == 0) {
            std::istringstream words(line.substr(7));
            int deck = -1;
            std::string state;
            words >> deck >> state;
            dump.states[deck] = state;
        } else if (line.rfind("#deck ", 0) == 0) {
            std::istringstream words(line.substr(6));
            int deck = -1;
            std::string song;
            double seconds = -1.0;
            words >> deck >> song >> seconds;
            dump.songs[deck] = song;
            dump.positions[deck] = seconds;
        } else if (const size_t tab = line.find('\t'); tab != std::string::npos && line[0] != '#') {
            std::istringstream numbers(line.substr(tab + 1));
            std::vector<int> r(6, 0);
            for (int& v : r)
                numbers >> v;
            dump.rects[line.substr(0, tab)] = r;
        }
    }
    return dump;
}

class ProgramSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("Xvfb");
        REQUIRE_TOOL("xdotool");
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("oggenc");
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (XvfbSession::WaitExit(m_pid, 60s) < 0) {
                ::kill(m_pid, SIGKILL);
                XvfbSession::WaitExit(m_pid, 10s);
            }
        }
    }

    // Clicks every 60 / bpm s for about a minute, with a grid and tempo;
    // a minute of silence when pad is null (no tempo the analysis of a
    // loaded track could find).
    std::string MakeTrack(const std::string& name, const char* pad, const char* bpm)
    {
        const std::string wav = (m_session.Home() / (name + ".wav")).string();
        const std::string ogg = (m_session.Home() / (name + ".ogg")).string();
        std::vector<std::string> sox = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav};
        if (pad != nullptr)
            sox.insert(sox.end(), {"synth", "0.01", "sine", "1000", "gain", "-6", "pad", "0", pad, "repeat", "120"});
        else
            sox.insert(sox.end(), {"trim", "0", "60"});
        EXPECT_EQ(testsupport::RunCommand(sox).status, 0);
        EXPECT_EQ(testsupport::RunCommand({"oggenc", "-Q", "-q", "2", wav, "-o", ogg}).status, 0);
        if (bpm != nullptr) {
            EXPECT_EQ(testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), "--write",
                                               ogg, std::string("beatgrid=0:") + bpm, std::string("bpm=") + bpm})
                          .status,
                      0);
        }
        return ogg;
    }

    // Starts the program with the decks' tracks playing and, when
    // `controller`, a two-deck controller that presses `midiPress` (hex
    // bytes) once the file "press" exists, then runs `moreScript` (lines of
    // the controller script).
    bool Start(const std::string& loads, bool controller, const std::string& midiPress = std::string(),
               const std::string& moreScript = std::string())
    {
        soundtest::WriteAsoundrc(m_session.Home());
        m_dump = m_session.Home() / "layout.txt";
        std::map<std::string, std::string> env = {{"TARVEX_DUMP_LAYOUT", m_dump.string()},
                                                  {"TARVEX_LOAD_DECK", loads}};
        if (controller) {
            const auto script = m_session.Home() / "controller.txt";
            std::ofstream(script) << "wait 1000\nplug MixTrack Pro\nwaitfile " << (m_session.Home() / "press").string()
                                  << "\n"
                                  << (midiPress.empty() ? std::string() : "in MixTrack Pro " + midiPress + "\n")
                                  << moreScript << "wait 600000\n";
            env["TARVEX_MIDI_SCRIPT"] = script.string();
            env["TARVEX_AUDIO_DEVICE"] = "ctrl_sim2";
        }
        m_pid = m_session.StartProgram("sync.log", env);
        return m_pid > 0 && XvfbSession::WaitFor([&] { return std::filesystem::exists(m_dump); }, 60s);
    }
    Dump Refresh()
    {
        std::filesystem::remove(m_dump);
        ::kill(m_pid, SIGUSR1);
        XvfbSession::WaitFor([&] { return std::filesystem::exists(m_dump); }, 10s);
        return ReadDump(m_dump);
    }
    template <typename Predicate>
    bool WaitForDump(Predicate predicate, std::chrono::milliseconds timeout, Dump& last)
    {
        return XvfbSession::WaitFor(
            [&] {
                last = Refresh();
                return predicate(last);
            },
            timeout);
    }
    // Both decks hold their songs and run at their own tempi, the
    // controller is connected (mode 849) when one is used.
    bool WaitReady(bool controller, double tempo0, double tempo1, Dump& last)
    {
        return WaitForDump(
            [&](const Dump& d) {
                return (!controller || d.mode == 849) && d.sync.count(1) &&
                       std::fabs(d.sync.at(0).tempo - tempo0) < 0.01 && std::fabs(d.sync.at(1).tempo - tempo1) < 0.01;
            },
            60s, last);
    }
    void ClickElement(const Dump& dump, const std::string& id)
    {
        ASSERT_TRUE(dump.rects.count(id)) << id;
        const std::vector<int>& r = dump.rects.at(id);
        ASSERT_TRUE(r[4] && r[5]) << id << " is not shown";
        m_session.Tool({"xdotool", "mousemove", std::to_string((r[0] + r[2]) / 2), std::to_string((r[1] + r[3]) / 2),
                        "click", "1"});
    }
    std::string Log() const { return m_session.ReadLog("sync.log"); }

    XvfbSession m_session{1280, 800};
    std::filesystem::path m_dump;
    pid_t m_pid = -1;
};

// The controller's sync note of deck 1 (note 71): deck 1 leads, deck 0
// follows it to 126 BPM.
TEST_F(ProgramSyncTest, TheControllersSyncNoteMakesTheOtherDeckFollow)
{
    ASSERT_TRUE(m_session.Running());
    const std::string a = MakeTrack("a", "0.49", "120");
    const std::string b = MakeTrack("b", "0.466190476", "126");
    ASSERT_TRUE(Start("0:" + a + ":play\n1:" + b + ":play", true, "90 47 7F")) << Log();
    Dump dump;
    ASSERT_TRUE(WaitReady(true, 120.0, 126.0, dump)) << Log();
    EXPECT_EQ(dump.sync[0].mode, 1);
    EXPECT_EQ(dump.sync[1].mode, 1);
    std::ofstream(m_session.Home() / "press") << "1\n";
    EXPECT_TRUE(WaitForDump(
        [](const Dump& d) {
            return d.sync.count(0) && d.sync.at(0).mode == 3 && std::fabs(d.sync.at(0).tempo - 126.0) < 0.1;
        },
        30s, dump))
        << "deck 0: mode " << dump.sync[0].mode << " at " << dump.sync[0].tempo << "\n"
        << Log();
    EXPECT_EQ(dump.sync[1].mode, 3);
    EXPECT_NEAR(dump.sync[1].tempo, 126.0, 0.01); // the leader keeps its tempo
}

// The controller's play note of deck 0 (note 59) starts the stopped deck
// through the transport controls, and its pitch fader (CC 13) at full
// raises the deck's tempo by the fader's 8 %.
TEST_F(ProgramSyncTest, TheControllersPlayNoteAndPitchWheelDriveDeckZero)
{
    ASSERT_TRUE(m_session.Running());
    const std::string a = MakeTrack("a", "0.49", "120");
    const std::string b = MakeTrack("b", "0.466190476", "126");
    ASSERT_TRUE(Start("0:" + a + "\n1:" + b, true, "90 3B 7F\nin MixTrack Pro B0 0D 7F")) << Log();
    Dump dump;
    ASSERT_TRUE(WaitReady(true, 120.0, 126.0, dump)) << Log();
    EXPECT_EQ(dump.states[0], "stopped");
    std::ofstream(m_session.Home() / "press") << "1\n";
    EXPECT_TRUE(WaitForDump(
        [](const Dump& d) {
            return d.states.count(0) && d.states.at(0) == "playing" && d.sync.count(0) &&
                   std::fabs(d.sync.at(0).tempo - 129.6) < 0.1;
        },
        30s, dump))
        << "deck 0: " << dump.states[0] << " at " << dump.sync[0].tempo << "\n"
        << Log();
    EXPECT_EQ(dump.states[1], "stopped");
}

// The screen's "Sync Button A" with the controller connected: deck 0 leads,
// deck 1 follows it to 120 BPM, and the button lights.
TEST_F(ProgramSyncTest, TheScreensSyncButtonMakesTheOtherDeckFollow)
{
    ASSERT_TRUE(m_session.Running());
    const std::string a = MakeTrack("a", "0.49", "120");
    const std::string b = MakeTrack("b", "0.466190476", "126");
    ASSERT_TRUE(Start("0:" + a + ":play\n1:" + b + ":play", true)) << Log();
    Dump dump;
    ASSERT_TRUE(WaitReady(true, 120.0, 126.0, dump)) << Log();
    // A click the loaded machine's window did not take yet changes nothing:
    // it is clicked again while deck 1 has not moved (one that takes
    // syncs at once; a late one would show within the ten seconds).
    const auto following = [](const Dump& d) {
        return d.sync.count(1) && d.sync.at(1).mode == 3 && std::fabs(d.sync.at(1).tempo - 120.0) < 0.1;
    };
    bool followed = false;
    for (int attempt = 0; attempt < 3 && !followed; ++attempt) {
        ClickElement(dump, "Sync Button A");
        followed = WaitForDump(following, 10s, dump);
        if (!followed && dump.sync.count(1) && dump.sync.at(1).mode != 1)
            break; // the click took, but deck 1 does not follow
    }
    EXPECT_TRUE(followed) << "deck 1: mode " << dump.sync[1].mode << " at " << dump.sync[1].tempo << "\n" << Log();
    EXPECT_EQ(dump.sync[0].mode, 3);
    EXPECT_NEAR(dump.sync[0].tempo, 120.0, 0.01);
}

// Without a controller the screen's sync button of deck 1 pairs it with
// deck 0; deck 1's track has no tempo, so the status bar says so and
// neither deck's sync changes. (A track of clicks without a tempo would get
// one from the analysis that follows its load: deck 1's is silent.)
TEST_F(ProgramSyncTest, ATrackWithoutTempoGetsTheRefusalOnTheStatusBar)
{
    ASSERT_TRUE(m_session.Running());
    const std::string a = MakeTrack("a", "0.49", "120");
    const std::string none = MakeTrack("none", nullptr, nullptr);
    ASSERT_TRUE(Start("0:" + a + ":play\n1:" + none, false)) << Log();
    Dump dump;
    ASSERT_TRUE(WaitForDump(
        [](const Dump& d) {
            return d.sync.count(1) && d.songs.count(1) && d.songs.at(1) != "-" &&
                   std::fabs(d.sync.at(0).tempo - 120.0) < 0.01 && d.status.empty();
        },
        60s, dump))
        << Log();
    // Start-up's own status texts (the song database loading) may still
    // queue around the click and take the bar first: up to three clicks.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        ClickElement(dump, "Sync Button B");
        shown = WaitForDump(
            [](const Dump& d) { return d.status == "Sync requires tracks with bpm on both decks."; }, 6s, dump);
    }
    EXPECT_TRUE(shown) << "status: " << dump.status << "; modes " << dump.sync[0].mode << " " << dump.sync[1].mode
                       << "\n"
                       << Log();
    EXPECT_EQ(dump.sync[0].mode, 1);
    EXPECT_EQ(dump.sync[1].mode, 1);
    EXPECT_LE(dump.sync[1].tempo, 0.0);
}

// The controller's jog wheel of deck 0 (touch note 78, turns on CC 25):
// the deck started by the controller's play note stands while the wheel is
// touched; ten turns of -63 ticks (596 ticks a turn) take it back 1.9 s;
// let go, it plays on. (A click every 2 s for four minutes: the offline
// sound output may run faster than real time.)
TEST_F(ProgramSyncTest, TheControllersJogWheelHoldsAndTurnsThePlayingDeck)
{
    ASSERT_TRUE(m_session.Running());
    const std::string a = MakeTrack("a", "1.99", "120");
    const auto file = [&](const char* name) { return (m_session.Home() / name).string(); };
    std::string script = "waitfile " + file("touch") + "\nin MixTrack Pro 90 4E 7F\nwaitfile " + file("turn") + "\n";
    for (int i = 0; i < 10; ++i)
        script += "in MixTrack Pro B0 19 41\nwait 40\n";
    script += "waitfile " + file("release") + "\nin MixTrack Pro 90 4E 00\n";
    ASSERT_TRUE(Start("0:" + a, true, "90 3B 7F", script)) << Log();
    Dump dump;
    const auto position = [](const Dump& d) { return d.positions.count(0) ? d.positions.at(0) : -1.0; };
    ASSERT_TRUE(WaitForDump([&](const Dump& d) { return d.mode == 849 && d.songs.count(0) && d.songs.at(0) != "-"; },
                            60s, dump))
        << Log();
    std::ofstream(file("press")) << "1\n";
    // Played far enough to be turned back 1.9 s.
    ASSERT_TRUE(WaitForDump(
        [&](const Dump& d) { return d.states.count(0) && d.states.at(0) == "playing" && position(d) > 3.0; }, 30s,
        dump))
        << Log();

    std::ofstream(file("touch")) << "1\n";
    // Held: the deck's position stands while the sound output goes on by
    // half a second (2 channels of 32 bits at 44.1 kHz or more). A position
    // that stands only because a busy machine holds up the sound output is
    // not a held deck.
    const auto played = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(m_session.Home() / "out2.raw", error);
        return error ? std::uintmax_t{0} : bytes;
    };
    constexpr std::uintmax_t kHalfSecondBytes = 44100 / 2 * 8;
    double held = -1.0;
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            const double p = position(Refresh());
            const std::uintmax_t from = played();
            if (!XvfbSession::WaitFor([&] { return played() >= from + kHalfSecondBytes; }, 10s))
                return false;
            held = position(Refresh());
            return std::fabs(held - p) < 0.01;
        },
        30s))
        << "at " << held << "\n"
        << Log();
    ASSERT_GT(held, 2.5);
    EXPECT_EQ(Refresh().states[0], "playing"); // held, not paused
    std::ofstream(file("turn")) << "1\n";
    EXPECT_TRUE(WaitForDump([&](const Dump& d) { return std::fabs(position(d) - (held - 1.9027)) < 0.05; }, 10s,
                            dump))
        << "held at " << held << ", now " << position(dump) << "\n"
        << Log();
    std::ofstream(file("release")) << "1\n";
    const double turned = position(dump);
    EXPECT_TRUE(WaitForDump([&](const Dump& d) { return position(d) > turned + 0.3; }, 10s, dump)) << Log();
}

} // namespace
