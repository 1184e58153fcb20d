// MIDI assign in the running program: with a controller plugged through
// the fake MIDI backend, "Midi Assign Button" turns the overlay on; the
// knob under the pointer shows its unassigned box beside it, a click arms
// learning (the box turns to the learning colour), the controller's next
// control change binds the knob (the box turns to the bound colour and the
// binding is saved as AUTO_SAVE.xml), the bound knob keeps its marks while
// the pointer is elsewhere, Escape cancels a learn and Return removes the
// binding, and the button turns it all off again.
#include "gui/library/panels/GUIMIDIManager.h"
#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAssigned = 0x457845;   // the layout's kRGBMIDIAssigned
constexpr uint32_t kUnassigned = 0x3E3E3E; // kRGBMIDIUnassigned
constexpr uint32_t kAssigning = 0x662200;  // kRGBMIDIAssigning

using testsupport::ReadText;

// Starts the program with a MixTrack Pro that moves a control change on
// channel 16 (which its own mapping leaves free) once the file "move"
// exists, and waits for the controller's mode (the MIDI button is enabled
// then) and a settled layout; gives the knob's rectangle.
bool StartWithController(ProgramScreen& screen, Rect& knob)
{
    const auto home = screen.Session().Home();
    soundtest::WriteAsoundrc(home);
    const auto script = home / "controller.txt";
    std::ofstream(script) << "wait 500\nplug MixTrack Pro\nwaitfile " << (home / "move").string()
                          << "\nin MixTrack Pro: bf 30 10\nin MixTrack Pro: bf 30 11\nwait 600000\n";
    if (!screen.Start({{"TARVEX_MIDI_SCRIPT", script.string()}, {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}}))
        return false;
    if (!XvfbSession::WaitFor(
            [&] { return screen.Refresh() && ReadText(home / "layout.txt").find("#mode 849") != std::string::npos; },
            60s))
        return false;
    // The layout settles (two dumps agree on the knob).
    return XvfbSession::WaitFor(
        [&] {
            const Rect before = screen.Get("EQ High Knob A");
            knob = screen.Refresh() ? screen.Get("EQ High Knob A") : Rect{};
            return knob.shown && knob.Width() > 0 && knob.left == before.left && knob.top == before.top &&
                   knob.right == before.right && knob.bottom == before.bottom;
        },
        30s);
}

TEST(ProgramMIDIAssign, AClickAndAControllerMoveBindAKnobThatThenShowsItsMarks)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    const auto home = screen.Session().Home();
    const auto move = home / "move";
    Rect knob;
    ASSERT_TRUE(StartWithController(screen, knob)) << screen.Log();
    const Rect button = screen.Get("Midi Assign Button");
    ASSERT_TRUE(button.shown && button.Width() > 0) << "Midi Assign Button";
    const CBigRect control(knob.top, knob.bottom, knob.left, knob.right);
    const CBigRect panel = CGUIMIDIManager::LayOutPanel(CBigRect(0, screen.Height(), 0, screen.Width()), control, 1);
    const int boxX = panel.left + 5, boxY = panel.bottom - 5;
    const auto hoverKnob = [&] {
        screen.Xdotool({"mousemove", std::to_string(knob.CenterX()), std::to_string(knob.CenterY())});
    };

    screen.Click(button);
    hoverKnob();
    Screenshot shot;
    ASSERT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p == kUnassigned; }, &shot))
        << std::hex << shot.At(boxX, boxY) << "\n"
        << screen.Log();
    // The hovered knob's corner marks are white.
    EXPECT_TRUE(screen.WaitForPixel(knob.left - 1, knob.top - 1, [](uint32_t p) { return p == 0xFFFFFF; }, &shot))
        << std::hex << shot.At(knob.left - 1, knob.top - 1);

    // A click arms learning; the controller's move binds the knob.
    screen.Click(knob);
    EXPECT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p == kAssigning; }, &shot))
        << std::hex << shot.At(boxX, boxY);
    std::ofstream(move) << "go\n";
    EXPECT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p == kAssigned; }, &shot))
        << std::hex << shot.At(boxX, boxY) << "\n"
        << screen.Log();
    // The library's MIDI folder, wherever the library root is.
    const auto autoSaveText = [&] {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(home, error), end; !error && it != end; it.increment(error))
            if (it->path().filename() == "AUTO_SAVE.xml" && it->path().parent_path().filename() == "MIDI")
                return ReadText(it->path());
        return std::string();
    };
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return autoSaveText().find("name=\"EQ High Knob A\"") != std::string::npos; }, 15s))
        << autoSaveText();

    // Elsewhere (over the assign button, which is passed through) the bound
    // knob keeps its marks in the bound colour and the box is gone.
    screen.Xdotool({"mousemove", std::to_string(button.CenterX()), std::to_string(button.CenterY())});
    EXPECT_TRUE(screen.WaitForPixel(knob.left - 1, knob.top - 1, [](uint32_t p) { return p == kAssigned; }, &shot))
        << std::hex << shot.At(knob.left - 1, knob.top - 1);
    EXPECT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p != kAssigned; }, &shot));

    // Back on the knob the keys reach the overlay: Escape cancels a new
    // learn (the binding stays), Return removes the binding.
    screen.Click(knob);
    EXPECT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p == kAssigning; }, &shot))
        << std::hex << shot.At(boxX, boxY);
    screen.Key("Escape");
    EXPECT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p == kAssigned; }, &shot))
        << std::hex << shot.At(boxX, boxY);
    // (A second click soon after the first is a double-click, which the
    // overlay swallows.)
    std::this_thread::sleep_for(1s);
    screen.Click(knob);
    EXPECT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p == kAssigning; }, &shot))
        << std::hex << shot.At(boxX, boxY);
    screen.Key("Return");
    EXPECT_TRUE(screen.WaitForPixel(boxX, boxY, [](uint32_t p) { return p == kUnassigned; }, &shot))
        << std::hex << shot.At(boxX, boxY);

    // The button turns the mode off: the marks go.
    screen.Click(button);
    EXPECT_TRUE(screen.WaitForPixel(knob.left - 1, knob.top - 1, [](uint32_t p) { return p != kAssigned; }, &shot))
        << std::hex << shot.At(knob.left - 1, knob.top - 1);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace

// The program ends cleanly while the mode is on and a learn is armed on the
// control under the pointer.
TEST(ProgramMIDIAssign, TheProgramEndsCleanlyWhileALearnIsArmed)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    Rect knob;
    ASSERT_TRUE(StartWithController(screen, knob)) << screen.Log();
    const Rect button = screen.Get("Midi Assign Button");
    const CBigRect panel = CGUIMIDIManager::LayOutPanel(CBigRect(0, screen.Height(), 0, screen.Width()),
                                                        CBigRect(knob.top, knob.bottom, knob.left, knob.right), 1);
    screen.Click(button);
    screen.Xdotool({"mousemove", std::to_string(knob.CenterX()), std::to_string(knob.CenterY())});
    ASSERT_TRUE(screen.WaitForPixel(panel.left + 5, panel.bottom - 5, [](uint32_t p) { return p == kUnassigned; }));
    screen.Click(knob);
    ASSERT_TRUE(screen.WaitForPixel(panel.left + 5, panel.bottom - 5, [](uint32_t p) { return p == kAssigning; }));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}
