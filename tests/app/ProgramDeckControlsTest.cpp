// The deck controls of the real program on a private X server, worked with
// xdotool and checked by what deck 0 then does: the play position in the
// program's layout dump (TARVEX_DUMP_LAYOUT, refreshed on SIGUSR1) and the
// messages it delivered (TARVEX_TRACE_MESSAGES). The preview runs on its
// fallback clock (no sound output), so the deck moves in real time.
#include "tests/app/ProgramScreen.h"

#include <gtest/gtest.h>

#include <regex>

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
    ProgramScreen program(1280, 800);
    ASSERT_TRUE(StartWithDeckPlaying(program, track)) << program.Log();
    for (const char* id : {"Range Two A", "Range One A", "Play Forward A", "Play Reverse A", "Velocity Slider A", "Eject Button A", "Pitch Up A"})
        ASSERT_TRUE(program.Has(id)) << id << program.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) > 0.2; }, 30s))
        << "deck 0 plays" << program.Log();

    ASSERT_GT(program.MeasuredSpeed(0, 2000ms), 0.5) << program.Log();
    // The speed after a click against the speed just before it. The fallback
    // clock drops time when its wake-ups come late on a busy machine, so a
    // reading a load spike spoiled is taken again, after `undo` put the
    // speed back (a click that changed nothing never reads as the ratio).
    auto ratioAfter = [&](const char* press, const char* undo, double expected, std::string& readings) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const double before = program.MeasuredSpeed(0, 2000ms);
            program.Click(program.Get(press));
            const double after = program.MeasuredSpeed(0, 2000ms);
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
    const Rect slider = program.Get("Velocity Slider A");
    program.Xdotool({"mousemove", std::to_string(slider.CenterX()), std::to_string(slider.top + 3), "mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    program.Xdotool({"mouseup", "1"});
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
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckSong(0) == "-"; }, 10s)) << program.DeckSong(0);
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
    ProgramScreen program(1280, 800);
    ASSERT_TRUE(StartWithDeckPlaying(program, track)) << program.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) > 0.2; }, 30s))
        << program.Log();

    // Keys go to the window under the pointer (no window manager here).
    // The search box, once clicked, has the keyboard focus: a typed letter
    // is text there, not a deck key.
    ASSERT_TRUE(program.Has("Search Edit Box"));
    const Rect search = program.Get("Search Edit Box");
    program.Xdotool({"mousemove", std::to_string(search.CenterX()), std::to_string(search.CenterY()), "click", "1"});
    program.Xdotool({"key", "shift+w"});
    // The first Escape empties the search box and moves the focus on; the
    // next one asks whether to end the program.
    program.Xdotool({"key", "Escape"});
    program.Xdotool({"key", "Escape"});
    EXPECT_TRUE(program.WaitForTrace("bus kExit data 0")) << program.Trace();
    EXPECT_EQ(program.Trace().find("userio kPlayPause"), std::string::npos) << "W was typed into the search box";
    program.Xdotool({"key", "y"});
    EXPECT_EQ(program.WaitForExit(60s), 0) << program.Log();
}

// Deck keys from the real keyboard (no controller; the track list holds
// the focus at start, so letters are shortcuts, not text): Shift+W presses
// deck A's play, Space plays or pauses deck A, Ctrl+1 sets cue point 1.
TEST(ProgramDeckControls, DeckKeysFromTheKeyboardReachTheDecks)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdotool");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir.Path() / "sine.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", track, "synth", "60", "sine", "440"})
                  .status,
              0);
    ProgramScreen program(1280, 800);
    ASSERT_TRUE(StartWithDeckPlaying(program, track)) << program.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) > 0.2; }, 30s))
        << program.Log();
    // Keys go to the window under the pointer (no window manager here).
    const Rect deck = program.Get("Deck Target A");
    program.Xdotool({"mousemove", std::to_string(deck.CenterX()), std::to_string(deck.CenterY())});
    const struct {
        const char* key;
        const char* line; // a trace line that must follow
    } cases[] = {
        {"shift+w", "userio kPlayPause deck 0 property [0-9]+ value 1"},
        {"space", "userio kPlayPause deck 0 property [0-9]+ value [0-9]+"},
        {"ctrl+1", "userio kCuePointSet deck 0 property 0 value [0-9-]+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const size_t before = program.Trace().size();
        program.Xdotool({"key", c.key});
        const std::regex line(std::string("(^|\n)") + c.line + "\n");
        EXPECT_TRUE(XvfbSession::WaitFor(
            [&] {
                const std::string trace = program.Trace();
                return trace.size() > before && std::regex_search(trace.substr(before), line);
            },
            10s))
            << program.Trace().substr(before);
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

// Tap tempo from the keyboard of the real program, the beat-grid option off
// (so taps measure a tempo): Alt+Space picks deck A for tapping, four taps
// on Space 500 ms apart measure 120 BPM, and five beats after the last tap
// the deck's song takes that tempo. A busy machine can delay a tap, so a
// measurement off by more than 1 BPM is taken again (at most six times).
TEST(ProgramDeckControls, TapTempoKeysSetDeckATempo)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdotool");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir.Path() / "sine.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", track, "synth", "60", "sine", "440"})
                  .status,
              0);
    ProgramScreen program(1280, 800);
    ASSERT_TRUE(program.Start({{"TARVEX_TRACE_MESSAGES", program.TracePath().string()},
                               {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                               {"TARVEX_BEAT_GRIDS", "off"},
                               {"TARVEX_LOAD_DECK", "0:" + track}}))
        << program.Log();
    // The tempo the deck's analysis gives the song comes first.
    auto analysis = [&] { return program.DumpFields("#analysis 0"); };
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            const auto fields = analysis();
            return program.Refresh() && fields.size() >= 4 && fields[1] == "1";
        },
        60s))
        << program.Log();
    const double analysed = std::atof(analysis()[3].c_str());
    ASSERT_GT(std::fabs(analysed - 120.0), 5.0) << "the analysis already found 120 BPM";

    // Keys go to the window under the pointer (no window manager here).
    const Rect deck = program.Get("Deck Target A");
    program.Xdotool({"mousemove", std::to_string(deck.CenterX()), std::to_string(deck.CenterY())});
    std::string readings;
    bool matched = false;
    double previous = analysed;
    for (int attempt = 0; attempt < 6 && !matched; ++attempt) {
        const size_t before = program.Trace().size();
        // Alt+Space moves the tap on to the next deck: pressed until deck A
        // is the one being tapped (it arms at the change).
        bool onA = false;
        for (int change = 0; change < 4 && !onA; ++change) {
            const size_t from = program.Trace().size();
            program.Xdotool({"key", "alt+space"});
            std::string armed;
            ASSERT_TRUE(XvfbSession::WaitFor(
                [&] {
                    const std::string trace = program.Trace();
                    const size_t at = trace.find("userio kTapTempo deck ", from);
                    if (at == std::string::npos)
                        return false;
                    armed = trace.substr(at, trace.find('\n', at) - at);
                    return true;
                },
                10s))
                << program.Trace().substr(from);
            onA = armed.rfind("userio kTapTempo deck 0 ", 0) == 0;
        }
        ASSERT_TRUE(onA) << program.Trace().substr(before);
        // One xdotool run times the four taps (no delay of its own after
        // each key, so a tap follows the last one by the sleep).
        std::vector<std::string> taps;
        for (int tap = 0; tap < 4; ++tap) {
            if (tap > 0)
                taps.insert(taps.end(), {"sleep", "0.5"});
            taps.insert(taps.end(), {"key", "--delay", "0", "space"});
        }
        program.Xdotool(taps);
        // The store announces the song's new tempo to the loop panel.
        ASSERT_TRUE(XvfbSession::WaitFor(
            [&] { return program.Trace().find("bus kUpdateLoopPanel data 0", before) != std::string::npos; }, 20s))
            << program.Trace().substr(before);
        double bpm = 0.0;
        XvfbSession::WaitFor(
            [&] {
                const auto fields = analysis();
                bpm = program.Refresh() && fields.size() >= 4 ? std::atof(fields[3].c_str()) : 0.0;
                return std::fabs(bpm - previous) > 1e-6;
            },
            10s);
        readings += std::to_string(bpm) + "; ";
        previous = bpm;
        matched = std::fabs(bpm - 120.0) <= 1.0;
    }
    EXPECT_TRUE(matched) << readings << program.Trace().substr(0, 4000);
    // Each tap reached deck A's tap control from the tap key stage.
    EXPECT_NE(program.Trace().find("userio kTapTempo deck 0 property 0 value 1"), std::string::npos);
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

} // namespace
