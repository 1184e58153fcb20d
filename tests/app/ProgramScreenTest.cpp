// The real program's screen on a private X server: where the layout puts
// decks, mixer and library at two window sizes, what the pixels there show,
// and the screen's answers to xdotool clicks, drags and keys. Element
// rectangles come from the program's own dump (TARVEX_DUMP_LAYOUT, written
// at the first full frame and again on SIGUSR1); pixels from ImageMagick's
// screenshot of the root window.
#include "core/SettingsStore.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "platform/Drives.h"
#include "tests/app/PacedCapture.h"
#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The colour of a slot in one of the layout document's two profiles
// (0 "_zarno", 1 "_dul").
uint32_t DocumentColor(int profile, const std::string& slot)
{
    std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/gui/toolkit/layout/Layout.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    size_t table = 0;
    for (int i = 0; i <= profile; ++i) {
        table = document.find("<ColorTable", i == 0 ? 0 : table + 1);
        if (table == std::string::npos)
            return 0xFFFFFFFFu;
    }
    const size_t end = document.find("</ColorTable>", table);
    const std::string part = document.substr(table, end - table);
    const std::regex color("<Color name=\"" + slot + "\" value=\"([0-9A-Fa-f]{6})\"");
    std::smatch match;
    if (!std::regex_search(part, match, color))
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16));
}





struct CapMove {
    int shift = -1;          // rows the cap's block was found lower
    int mismatches = 1 << 30; // pixels of the block that differ there
};

// Drags a vertical slider's cap (grabbed at row `grabY`) down by `dragged`
// pixels and finds how far the cap's pixels moved: the first block of rows
// that changed is searched for again lower in the slider.
// The cap's block of `before`, found in `after`: the first changed row
// gives the block, the best-matching lower position its shift.
CapMove MeasureCapMove(const Screenshot& before, const Screenshot& after, const Rect& slider, int dragged)
{
    CapMove move;
    int firstChanged = -1;
    for (int y = slider.top; y < slider.bottom && firstChanged < 0; ++y)
        for (int x = slider.left; x < slider.right; ++x)
            if (after.At(x, y) != before.At(x, y)) {
                firstChanged = y;
                break;
            }
    // The block starts below the cap's soft edge, which lets the track show
    // through a little.
    if (firstChanged >= 0)
        firstChanged += 2;
    const int blockHeight = 8;
    if (firstChanged < 0 || firstChanged + blockHeight + dragged + 2 >= slider.bottom)
        return move;
    for (int shift = 1; shift < slider.bottom - firstChanged - blockHeight; ++shift) {
        int count = 0;
        for (int y = firstChanged; y < firstChanged + blockHeight; ++y)
            for (int x = slider.left; x < slider.right; ++x)
                count += before.At(x, y) != after.At(x, y + shift);
        if (count < move.mismatches) {
            move.mismatches = count;
            move.shift = shift;
        }
    }
    return move;
}

// Drags a slider's cap down and measures where it went. The program may
// still be working through the drag's motions when the first change shows
// (a loaded machine), so the screen is read again until the cap stands at
// the dragged distance or the time runs out; the last reading is returned.
CapMove DragCapDown(const ProgramScreen& screen, const Rect& slider, int grabY, int dragged)
{
    CapMove move;
    const Screenshot before = screen.Shot();
    screen.Drag(slider.CenterX(), grabY, 0, dragged);
    XvfbSession::WaitFor(
        [&] {
            move = MeasureCapMove(before, screen.Shot(), slider, dragged);
            return move.mismatches == 0 && std::abs(move.shift - dragged) <= 1;
        },
        30s);
    return move;
}

// The runs of columns in row y, from x0 to x1, whose pixel is not `color`.
std::vector<std::pair<int, int>> RunsNotOfColor(const Screenshot& shot, int y, int x0, int x1, uint32_t color)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = x0; x < x1; ++x) {
        if (shot.At(x, y) == color)
            continue;
        if (!runs.empty() && runs.back().second == x)
            runs.back().second = x + 1;
        else
            runs.emplace_back(x, x + 1);
    }
    return runs;
}

class ProgramScreenSizes : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ProgramScreenSizes, MainScreenPlacesDecksMixerAndLibrary)
{
    REQUIRE_SCREEN_TOOLS();
    const auto [width, height] = GetParam();
    ProgramScreen screen(width, height);
    ASSERT_TRUE(screen.Start()) << screen.Log();

    // The main screen, not the error screen of a broken document.
    const Rect& root = screen.Get("Base Panel");
    EXPECT_EQ(root.left, 0);
    EXPECT_EQ(root.top, 0);
    EXPECT_EQ(root.right, width);
    EXPECT_EQ(root.bottom, height);
    EXPECT_FALSE(screen.Get("Exit Yes").shown);
    for (const char* id : {"Top Bar", "Deck Panel A", "Mixer Panel", "Deck Panel B", "Library Area", "Main Library",
                           "Deck Buffer Panel", "Color Profiles Menu"}) {
        ASSERT_TRUE(screen.Has(id)) << id;
        const Rect& rect = screen.Get(id);
        EXPECT_TRUE(rect.visible && rect.shown) << id;
        EXPECT_GT(rect.Width(), 0) << id;
        EXPECT_GT(rect.Height(), 0) << id;
        EXPECT_TRUE(Inside(rect, root)) << id;
    }

    // Decks left and right of the mixer, the library under all three and
    // the top bar above them.
    const Rect& deckA = screen.Get("Deck Panel A");
    const Rect& mixer = screen.Get("Mixer Panel");
    const Rect& deckB = screen.Get("Deck Panel B");
    const Rect& library = screen.Get("Main Library");
    const Rect& topBar = screen.Get("Top Bar");
    EXPECT_LE(deckA.right, mixer.left);
    EXPECT_LE(mixer.right, deckB.left);
    EXPECT_GE(library.top, std::max({deckA.bottom, mixer.bottom, deckB.bottom}));
    EXPECT_LE(topBar.bottom, std::min({deckA.top, mixer.top, deckB.top}));
    EXPECT_GE(library.Height(), 40) << "the library keeps room for rows";

    // Pixels: the deck panels' own background in their top padding, the
    // library's title row, and a screen that is more than a fill.
    // The window may still be presenting its first full frame: take shots
    // until the panels show (or the wait ends and the checks below tell).
    const uint32_t panel = DocumentColor(1, "kRGBPanelBackground");
    Screenshot shot = screen.Shot();
    XvfbSession::WaitFor(
        [&] {
            shot = screen.Shot();
            return shot.width == width && shot.height == height &&
                   shot.At(deckA.CenterX(), deckA.top + 3) == panel &&
                   shot.At(library.CenterX(), library.top + 5) == DocumentColor(1, "kRGBTitleBarBG");
        },
        10s);
    ASSERT_EQ(shot.width, width);
    ASSERT_EQ(shot.height, height);
    EXPECT_EQ(shot.At(deckA.CenterX(), deckA.top + 3), panel);
    EXPECT_EQ(shot.At(deckB.CenterX(), deckB.top + 3), panel);
    EXPECT_EQ(shot.At(library.CenterX(), library.top + 5), DocumentColor(1, "kRGBTitleBarBG"));
    EXPECT_GT(DistinctColors(shot), 20u);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProgramScreenSizes,
                         ::testing::Values(std::make_pair(1024, 700), std::make_pair(1920, 1080)),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(ProgramScreen, TheScreenGrowsWithTheWindow)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen small(1024, 700);
    ASSERT_TRUE(small.Start()) << small.Log();
    ProgramScreen large(1920, 1080);
    ASSERT_TRUE(large.Start()) << large.Log();
    for (const char* id : {"Deck Panel A", "Deck Panel B", "Main Library"})
        EXPECT_GT(large.Get(id).Width(), small.Get(id).Width()) << id;
    EXPECT_GT(large.Get("Main Library").Height(), small.Get("Main Library").Height());
    EXPECT_EQ(large.Stop(), 0) << large.Log();
    EXPECT_EQ(small.Stop(), 0) << small.Log();
}

// Pixels the two shots show differently, beyond what 16 bits a pixel round
// away (at most 7 in a channel of 5 bits).
size_t PixelsApart(const Screenshot& a, const Screenshot& b)
{
    size_t apart = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int x = static_cast<int>((a.pixels[i] >> shift) & 0xFF);
            const int y = static_cast<int>((b.pixels[i] >> shift) & 0xFF);
            if (std::abs(x - y) > 8) {
                ++apart;
                break;
            }
        }
    return apart;
}

// A screen of 16 bits a pixel keeps no 32-bit window memory the frame could
// be drawn into: the frame is converted on its way to the window and shows
// what a 24-bit screen shows (apart from the clock and the CPU meter).
TEST(ProgramScreen, AScreenOf16BitsShowsWhatAScreenOf24Shows)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen deep(1024, 700, 24);
    ASSERT_TRUE(deep.Start()) << deep.Log();
    ProgramScreen shallow(1024, 700, 16);
    ASSERT_TRUE(shallow.Start()) << shallow.Log();
    const size_t allowed = 1024 * 700 / 100;
    Screenshot reference, shot;
    XvfbSession::WaitFor(
        [&] {
            reference = deep.Shot();
            shot = shallow.Shot();
            return reference.width == 1024 && shot.width == 1024 && shot.height == 700 &&
                   PixelsApart(reference, shot) < allowed;
        },
        20s);
    ASSERT_EQ(shot.width, 1024);
    ASSERT_EQ(shot.height, 700);
    EXPECT_LT(PixelsApart(reference, shot), allowed);
    EXPECT_GT(DistinctColors(shot), 20u);
    EXPECT_EQ(shallow.Stop(), 0) << shallow.Log();
    EXPECT_EQ(deep.Stop(), 0) << deep.Log();
}

TEST(ProgramScreen, MouseTogglesButtonsDragsSlidersAndSwitchesTheColourProfile)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();

    // A toggle button: its pixels change with a click and back with another.
    const Rect button = screen.Get("Help Button");
    ASSERT_GT(button.Width(), 4);
    const int bx = button.left + 2, by = button.top + 2;
    const uint32_t off = screen.Shot().At(bx, by);
    screen.Click(button);
    Screenshot shot;
    EXPECT_TRUE(screen.WaitForPixel(bx, by, [&](uint32_t p) { return p != off; }, &shot)) << screen.Log();
    const int lit = CountPixels(shot, button, DocumentColor(1, "kRGBButtonBGOn"));
    EXPECT_GT(lit, button.Width() * button.Height() / 3) << "the button shows its on colour";
    screen.Click(button);
    EXPECT_TRUE(screen.WaitForPixel(bx, by, [&](uint32_t p) { return p == off; }));

    // A drag on the pitch slider's cap moves the cap by the dragged distance.
    const Rect slider = screen.Get("Velocity Slider A");
    ASSERT_GT(slider.Height(), 60);
    const int dragged = 30;
    const CapMove move = DragCapDown(screen, slider, slider.CenterY(), dragged);
    EXPECT_EQ(move.mismatches, 0);
    EXPECT_NEAR(move.shift, dragged, 1);

    // The colour profiles menu: a click opens it, a click on the other
    // profile repaints the whole screen in that profile's colours.
    const Rect menu = screen.Get("Color Profiles Menu");
    const Rect& deckA = screen.Get("Deck Panel A");
    const int px = deckA.CenterX(), py = deckA.top + 3;
    EXPECT_EQ(screen.Shot().At(px, py), DocumentColor(1, "kRGBPanelBackground"));
    screen.Click(menu);
    // The list opens under the menu, right-aligned; its first row is the
    // first profile.
    EXPECT_TRUE(screen.WaitForPixel(menu.right - 4, menu.bottom + 8,
                                    [&](uint32_t p) { return p == DocumentColor(1, "kRGBDropdownMenuBG"); }));
    screen.Click(menu.right - 10, menu.bottom + 8);
    EXPECT_TRUE(screen.WaitForPixel(px, py, [&](uint32_t p) { return p == DocumentColor(0, "kRGBPanelBackground"); },
                                    &shot))
        << std::hex << shot.At(px, py);
    EXPECT_EQ(shot.At(screen.Get("Main Library").CenterX(), screen.Get("Main Library").top + 5),
              DocumentColor(0, "kRGBTitleBarBG"));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramScreen, ScreenMessagesSwitchToTheSetupScreenAndTabWalksItsFocus)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    ASSERT_TRUE(screen.Get("Deck Panel A").shown);
    ASSERT_FALSE(screen.Get("Tabbed Setup").shown);
    EXPECT_EQ(screen.CurrentScreen(), 1);

    // "SETUP" sends kSetupScreen: the setup screen shows its tabbed pages.
    const Rect config = screen.Get("Config Button");
    screen.Click(config);
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup"));
    EXPECT_EQ(screen.CurrentScreen(), 2);
    EXPECT_TRUE(screen.Get("Setup Screen").shown);
    EXPECT_FALSE(screen.Get("Deck Panel A").shown);
    const Rect tabs = screen.Get("Tabbed Setup");
    ASSERT_GT(tabs.Width(), 20);
    ASSERT_GT(tabs.Height(), 20);
    // The controller opened the setup on its library page.
    EXPECT_TRUE(screen.Get("Include Subcrate Tracks Button").shown);
    EXPECT_FALSE(screen.Get("Cue Keys Use Shift Button").shown);

    // Tab: the tabbed panel (the screen's focus stop) takes the focus and
    // goes to its next page; Shift+Tab goes back.
    screen.Key("Tab");
    ASSERT_TRUE(screen.WaitShown("Horizontal Waveforms Button"));
    EXPECT_FALSE(screen.Get("Include Subcrate Tracks Button").shown);
    screen.Key("shift+Tab");
    ASSERT_TRUE(screen.WaitShown("Include Subcrate Tracks Button"));
    EXPECT_FALSE(screen.Get("Horizontal Waveforms Button").shown);

    // PLAYBACK: its page's pixels are more than a fill, and its controls
    // start on.
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Playback Setup Button"));
    ASSERT_TRUE(screen.WaitShown("Cue Keys Use Shift Button"));
    EXPECT_FALSE(screen.Get("Include Subcrate Tracks Button").shown);
    Screenshot setup;
    const Rect cueKeys = screen.Get("Cue Keys Use Shift Button");
    EXPECT_TRUE(screen.WaitForPixel(cueKeys.left + 2, cueKeys.CenterY(),
                                    [&](uint32_t p) { return p == DocumentColor(1, "kRGBButtonBGOn"); }, &setup))
        << "the setup controls start on";
    std::set<uint32_t> pageColors;
    for (int y = tabs.top; y < tabs.bottom; ++y)
        pageColors.insert(setup.At(tabs.CenterX(), y));
    EXPECT_GT(pageColors.size(), 3u);

    // "DONE" sends kMainScreen.
    ASSERT_TRUE(screen.Refresh());
    const Rect done = screen.Get("Setup Done Button");
    screen.Click(done);
    ASSERT_TRUE(screen.WaitShown("Deck Panel A"));
    EXPECT_EQ(screen.CurrentScreen(), 1);
    EXPECT_FALSE(screen.Get("Tabbed Setup").shown);

    // Back on the setup screen its focus is restored: Tab goes on.
    screen.Click(config);
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup"));
    EXPECT_EQ(screen.CurrentScreen(), 2);
    const bool onLibraryPage = screen.Get("Include Subcrate Tracks Button").shown;
    screen.Key("Tab");
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Get("Include Subcrate Tracks Button").shown != onLibraryPage; },
        20s));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramScreen, ThePlugInsPageListsThePlugInsAndShowsThePageOfTheSelectedOne)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup"));
    ASSERT_TRUE(screen.ClickUntilShown("Plugins Setup Button", "Avaliable Plugins List Box"));
    ASSERT_TRUE(screen.WaitShown("Sample Player Plugin Page"));
    EXPECT_FALSE(screen.Get("Playlists Plugin Page").shown);
    const Rect list = screen.Get("Avaliable Plugins List Box");
    ASSERT_GT(list.Width(), 100);
    ASSERT_GT(list.Height(), 60);

    // Rows are 17 pixels under the panel's 1-pixel frame; the first is drawn
    // selected, the second not.
    const int rowX = list.left + 3;
    const int firstRowY = list.top + 1 + 8;
    const int secondRowY = list.top + 1 + 17 + 8;
    const uint32_t selected = DocumentColor(1, "kRGBFocusSelectedBG");
    const uint32_t unselected = DocumentColor(1, "kRGBUnselectedBG");
    Screenshot shot;
    EXPECT_TRUE(screen.WaitForPixel(rowX, firstRowY, [&](uint32_t p) { return p == selected; }, &shot))
        << std::hex << shot.At(rowX, firstRowY);
    EXPECT_EQ(shot.At(rowX, secondRowY), unselected);
    // The row's text is drawn over it.
    std::set<uint32_t> rowColors;
    for (int x = list.left + 6; x < list.left + 100; ++x)
        rowColors.insert(shot.At(x, firstRowY));
    EXPECT_GT(rowColors.size(), 2u);

    // A click on "Tarvex Playlists" selects it and shows its page.
    screen.Click(list.left + 40, secondRowY);
    ASSERT_TRUE(screen.WaitShown("Playlists Plugin Page"));
    EXPECT_FALSE(screen.Get("Sample Player Plugin Page").shown);
    EXPECT_TRUE(screen.WaitForPixel(rowX, secondRowY, [&](uint32_t p) { return p == selected; }, &shot));
    EXPECT_EQ(shot.At(rowX, firstRowY), unselected);

    // Up and Down with the list focused move the selection.
    screen.Key("Up");
    ASSERT_TRUE(screen.WaitShown("Sample Player Plugin Page"));
    EXPECT_TRUE(screen.WaitForPixel(rowX, firstRowY, [&](uint32_t p) { return p == selected; }));
    screen.Key("Down");
    ASSERT_TRUE(screen.WaitShown("Playlists Plugin Page"));
    EXPECT_TRUE(screen.WaitForPixel(rowX, secondRowY, [&](uint32_t p) { return p == selected; }));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramScreen, TheLibraryAreaShowsTheTableWithItsHeaderStripedRowsAndScrollBars)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    const Rect library = screen.Get("Main Library");
    ASSERT_GT(library.Height(), 80);
    const uint32_t even = DocumentColor(1, "kRGBSongUnselectedBG");
    const uint32_t odd = DocumentColor(1, "kRGBSongUnselectedBGOdd");
    const uint32_t header = DocumentColor(1, "kRGBTitleBarBG");
    const uint32_t track = DocumentColor(1, "kRGBScrollBarTrackColor");
    // The header band under the panel's frame, then 17-pixel rows in
    // alternating stripes (no songs yet), and the vertical bar at the right.
    const int x = library.CenterX();
    const int firstRow = library.top + 1 + 15; // the header is the line height (17) minus 2
    Screenshot shot;
    ASSERT_TRUE(screen.WaitForPixel(x, library.top + 5, [&](uint32_t p) { return p == header; }, &shot))
        << std::hex << shot.At(x, library.top + 5);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(shot.At(x, firstRow + row * 17 + 8), row % 2 ? odd : even) << "row " << row;
    // The title cell names its column and ends in a divider.
    std::set<uint32_t> titleColors;
    for (int px = library.left + 1; px < library.left + 120; ++px)
        titleColors.insert(shot.At(px, library.top + 8));
    EXPECT_GT(titleColors.size(), 2u);
    std::set<uint32_t> barColors;
    for (int y = library.top; y < library.bottom - 12; ++y)
        barColors.insert(shot.At(library.right - 6, y));
    EXPECT_TRUE(barColors.count(track)) << "the vertical bar's track";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramScreen, SidePanelButtonsOpenOnePanelAtATime)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    ASSERT_TRUE(screen.Get("Main Library").shown);
    ASSERT_FALSE(screen.Get("Recording Manager").shown);

    // REC opens the recording panel in place of the track list.
    const Rect rec = screen.Get("Record Panel Button");
    screen.Click(rec);
    ASSERT_TRUE(screen.WaitShown("Recording Manager"));
    EXPECT_FALSE(screen.Get("Main Library").shown);

    // FX opens the effects panel and closes the recording panel, whose
    // button goes off.
    const Rect fx = screen.Get("Effects Panel Button");
    screen.Click(fx);
    ASSERT_TRUE(screen.WaitShown("Effects Panel"));
    EXPECT_FALSE(screen.Get("Recording Manager").shown);
    const Screenshot shot = screen.Shot();
    EXPECT_EQ(CountPixels(shot, rec, DocumentColor(1, "kRGBButtonBGOn")), 0) << "the REC button is off";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramScreen, ExitShowsTheExitScreenWhoseNoReturnsAndWhoseYesEnds)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    const Rect exitButton = screen.Get("Exit Button");
    const Rect deckA = screen.Get("Deck Panel A");
    const Rect config = screen.Get("Config Button");
    const uint32_t panel = DocumentColor(1, "kRGBPanelBackground");
    const uint32_t background = DocumentColor(1, "kRGBBackground");
    ASSERT_EQ(screen.Shot().At(deckA.CenterX(), deckA.top + 3), panel);

    // EXIT: the exit screen is drawn in place of the main screen.
    screen.Click(exitButton);
    ASSERT_TRUE(screen.WaitShown("Exit Yes")) << screen.Log();
    EXPECT_EQ(screen.CurrentScreen(), 4);
    EXPECT_FALSE(screen.Get("Deck Panel A").shown);
    EXPECT_FALSE(screen.Get("Exit Button").shown);
    const Rect message = screen.Get("Exit Message");
    ASSERT_TRUE(message.shown);
    Screenshot shot;
    EXPECT_TRUE(
        screen.WaitForPixel(deckA.CenterX(), deckA.top + 3, [&](uint32_t p) { return p == background; }, &shot))
        << std::hex << shot.At(deckA.CenterX(), deckA.top + 3);
    EXPECT_GT(CountPixels(shot, message, panel), message.Width() * message.Height() / 2)
        << "the question's box is drawn";
    EXPECT_EQ(CountPixels(shot, exitButton, background), exitButton.Width() * exitButton.Height())
        << "nothing of the top bar is left";

    // The main screen's elements are not hit any more: where SETUP was,
    // a click changes nothing.
    screen.Click(config);
    ::usleep(1000000);
    ASSERT_TRUE(screen.Refresh());
    EXPECT_EQ(screen.CurrentScreen(), 4);
    EXPECT_EQ(screen.Shot().At(config.CenterX(), config.CenterY()), background);

    // "No" returns to the main screen.
    screen.Click(screen.Get("Exit No"));
    ASSERT_TRUE(screen.WaitShown("Deck Panel A"));
    EXPECT_EQ(screen.CurrentScreen(), 1);
    EXPECT_FALSE(screen.Get("Exit Yes").shown);
    EXPECT_TRUE(screen.WaitForPixel(deckA.CenterX(), deckA.top + 3, [&](uint32_t p) { return p == panel; }));

    // EXIT again, then "Yes": the program ends in order by itself.
    screen.Click(exitButton);
    ASSERT_TRUE(screen.WaitShown("Exit Yes"));
    screen.Click(screen.Get("Exit Yes"));
    EXPECT_EQ(screen.WaitForExit(60s), 0) << screen.Log();
    EXPECT_NE(screen.Log().find("shutdown: UnloadBaseManagers"), std::string::npos) << screen.Log();
}

// The clock with its seconds shown (TARVEX_CLOCK_SECONDS=1): its pixels
// change with the time, twice within a few seconds.
TEST(ProgramScreen, TheClockFollowsTheTime)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1024, 700);
    ASSERT_TRUE(screen.Start({{"TARVEX_CLOCK_SECONDS", "1"}})) << screen.Log();
    const Rect clock = screen.Get("Clock");
    ASSERT_TRUE(clock.shown);
    ASSERT_GT(clock.Width(), 20);
    auto pixels = [&](const Screenshot& shot) {
        std::vector<uint32_t> out;
        for (int y = clock.top; y < clock.bottom; ++y)
            for (int x = clock.left; x < clock.right; ++x)
                out.push_back(shot.At(x, y));
        return out;
    };
    const Screenshot first = screen.Shot();
    EXPECT_GT(CountPixels(first, clock, DocumentColor(1, "kRGBTitleBackground")), 0);
    std::vector<uint32_t> seen = pixels(first);
    EXPECT_GT(std::set<uint32_t>(seen.begin(), seen.end()).size(), 3u) << "the clock shows a text";
    for (int change = 0; change < 2; ++change) {
        EXPECT_TRUE(XvfbSession::WaitFor(
            [&] {
                const std::vector<uint32_t> now = pixels(screen.Shot());
                if (now == seen)
                    return false;
                seen = now;
                return true;
            },
            5s))
            << "change " << change;
    }
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramScreen, MixerFadersCrossfaderAndMasterKnobFollowTheMouse)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1024, 700);
    ASSERT_TRUE(screen.Start()) << screen.Log();

    // The channel fader of deck A starts at the top: its cap moves down by
    // the dragged distance.
    const Rect fader = screen.Get("Volume Slider A");
    ASSERT_GT(fader.Height(), 100);
    const int dragged = 40;
    const CapMove move = DragCapDown(screen, fader, fader.top + 7, dragged);
    EXPECT_EQ(move.mismatches, 0);
    EXPECT_NEAR(move.shift, dragged, 1);

    // The crossfader's cap is taller than its track. After a drag to the
    // right, the rows just above and below the track show the mixer's
    // background except for one cap, where the cap now is.
    const Rect crossfader = screen.Get("Crossfader");
    ASSERT_GT(crossfader.Width(), 100);
    const uint32_t mixer = DocumentColor(1, "kRGBSubPanelBackground");
    const Screenshot before = screen.Shot();
    const auto startRuns = RunsNotOfColor(before, crossfader.top - 2, crossfader.left, crossfader.right, mixer);
    ASSERT_EQ(startRuns.size(), 1u) << "one cap reaches above the track";
    const int capWidth = startRuns[0].second - startRuns[0].first;
    const int start = (startRuns[0].first + startRuns[0].second) / 2;
    const int moved = 50;
    screen.Drag(start, crossfader.CenterY(), moved, 0);
    Screenshot after;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            after = screen.Shot();
            const auto runs = RunsNotOfColor(after, crossfader.top - 2, crossfader.left, crossfader.right, mixer);
            // Until the cap stands where the drag ended: the program may
            // still be working through the drag's motions.
            return runs.size() == 1 && std::abs((runs[0].first + runs[0].second) / 2 - (start + moved)) <= 2;
        },
        30s));
    for (int y : {crossfader.top - 3, crossfader.top - 1, crossfader.bottom, crossfader.bottom + 2}) {
        const auto runs = RunsNotOfColor(after, y, crossfader.left - 4, crossfader.right + 4, mixer);
        ASSERT_EQ(runs.size(), 1u) << "row " << y << ": no cap left behind";
        EXPECT_EQ(runs[0].second - runs[0].first, capWidth) << "row " << y;
        EXPECT_NEAR((runs[0].first + runs[0].second) / 2, start + moved, 2) << "row " << y;
    }

    // The master knob turns up with a drag upwards and back with a drag down.
    const Rect knob = screen.Get("Master Gain Knob");
    ASSERT_GT(knob.Width(), 10);
    auto knobPixels = [&](const Screenshot& shot) {
        std::vector<uint32_t> out;
        for (int y = knob.top; y < knob.bottom; ++y)
            for (int x = knob.left; x < knob.right; ++x)
                out.push_back(shot.At(x, y));
        return out;
    };
    const std::vector<uint32_t> middle = knobPixels(screen.Shot());
    screen.Drag(knob.CenterX(), knob.CenterY(), 0, -50);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return knobPixels(screen.Shot()) != middle; }, 15s))
        << "the knob turned";
    screen.Drag(knob.CenterX(), knob.CenterY(), 0, 50);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return knobPixels(screen.Shot()) == middle; }, 15s))
        << "the knob turned back to where it started";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace


// EXIT, then "Yes": the exit sequence runs its steps before the managers
// are deleted, the exit screen's choice is stored, and the program ends
// with status 0 soon after the click.
TEST(ProgramScreen, ExitYesRunsTheExitStepsThenTheShutdownOrder)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 800);
    const std::string trace = (screen.Session().Home() / "messages.txt").string();
    ASSERT_TRUE(screen.Start({{"TARVEX_TRACE", "1"}, {"TARVEX_TRACE_MESSAGES", trace}})) << screen.Log();
    screen.Click(screen.Get("Exit Button"));
    ASSERT_TRUE(screen.WaitShown("Exit Yes")) << screen.Log();
    EXPECT_EQ(screen.CurrentScreen(), 4);
    const auto clicked = std::chrono::steady_clock::now();
    screen.Click(screen.Get("Exit Yes"));
    EXPECT_EQ(screen.WaitForExit(60s), 0) << screen.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, 5s);

    const std::string log = screen.Log();
    const size_t first = log.find("exit: 1 stop input");
    const size_t last = log.find("exit: 15 shutdown");
    const size_t order = log.find("shutdown: delete");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(last, std::string::npos) << log;
    ASSERT_NE(order, std::string::npos) << log;
    EXPECT_LT(first, last);
    EXPECT_LT(last, order) << "the exit steps come before the shutdown order";
    // The fresh library has never been backed up: EXIT's reminder turned
    // the auto-backup checkbox on, so its state is stored as 1.
    EXPECT_EQ(SettingsFileDword(screen.Session(), "Database_Backup"), 1);
    // Started for a test, the program's usage reports go to a closed local
    // port, and the stored settings beside it are the program's own.
    {
        testsupport::ScopedEnvironment env;
        env.Set("XDG_CONFIG_HOME", (screen.Session().Home() / ".config").string());
        std::u16string endpoint;
        EXPECT_TRUE(ReadSettingString(u"analytics_endpoint", endpoint));
        EXPECT_TRUE(endpoint == XvfbSession::kClosedAnalyticsEndpoint);
    }

    // The message trace holds the way out, in order, and the hub's traffic.
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const std::string messages = text.str();
    size_t at = 0;
    for (const char* line : {"bus kExit data", "bus kExitScreen data 1", "bus kExitYes data", "bus kStartExiting data 0"}) {
        const size_t found = messages.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << messages.substr(0, 2000);
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_NE(messages.find("\nuserio "), std::string::npos);
}

// The window manager's close (WM_DELETE_WINDOW, sent as X11 does) opens the
// exit screen; the program keeps running until asked again. SIGTERM then
// runs the exit steps and ends it with status 0.
TEST(ProgramScreen, WindowCloseOpensTheExitScreenAndSigtermExitsInOrder)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL(testsupport::SystemPython());
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start({{"TARVEX_TRACE", "1"}})) << screen.Log();
    const auto windows = screen.Session().ProgramWindows();
    ASSERT_EQ(windows.size(), 1u);
    const std::string script =
        "import sys\n"
        "from Xlib import X, display, protocol\n"
        "d = display.Display()\n"
        "w = d.create_resource_object('window', int(sys.argv[1]))\n"
        "protocols = d.intern_atom('WM_PROTOCOLS')\n"
        "delete = d.intern_atom('WM_DELETE_WINDOW')\n"
        "event = protocol.event.ClientMessage(window=w, client_type=protocols,\n"
        "    data=(32, [delete, X.CurrentTime, 0, 0, 0]))\n"
        "w.send_event(event, event_mask=X.NoEventMask)\n"
        "d.flush()\n";
    // On a busy machine the exit screen can take longer to show than one
    // wait: the close is sent again, as a user clicks the close button
    // again (on the exit screen a close changes nothing).
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        const auto sent = screen.Session().Tool({testsupport::SystemPython(), "-c", script, windows.front()});
        ASSERT_EQ(sent.status, 0) << sent.output;
        shown = screen.WaitShown("Exit Yes");
    }
    ASSERT_TRUE(shown) << screen.Log();
    EXPECT_EQ(screen.CurrentScreen(), 4);
    EXPECT_EQ(::kill(screen.Pid(), 0), 0) << "still running";

    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    const std::string log = screen.Log();
    EXPECT_NE(log.find("exit: 15 shutdown"), std::string::npos) << log;
    EXPECT_NE(log.find("shutdown: UnloadBaseManagers"), std::string::npos) << log;
}

// The program's clipboard as another X client sees it.
static std::string ClipboardOfDisplay(const ProgramScreen& screen)
{
    return screen.Session().Tool({"xclip", "-o", "-selection", "clipboard"}).output;
}

// Puts a text on the display's clipboard through xclip (which stays in the
// background serving it until another client takes the selection), and
// waits until the display hands that text out.
static bool SetClipboardOfDisplay(const ProgramScreen& screen, const std::string& shellProducer,
                                  const std::string& expected)
{
    screen.Session().Tool({"sh", "-c", shellProducer + " | xclip -i -selection clipboard >/dev/null 2>&1"});
    return XvfbSession::WaitFor([&] { return ClipboardOfDisplay(screen) == expected; }, 15s);
}

TEST(ProgramScreen, TypingCopyingAndPastingInTheEditBoxes)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("xclip");
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    const Rect search = screen.Get("Search Edit Box");
    ASSERT_TRUE(search.shown);
    ASSERT_GT(search.Width(), 20);

    // Click, type, select all and copy: another client reads "abc".
    const Screenshot before = screen.Shot();
    screen.Click(search);
    screen.Session().Tool({"xdotool", "type", "--delay", "30", "abc"});
    screen.Key("ctrl+a");
    screen.Key("ctrl+c");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return ClipboardOfDisplay(screen) == "abc"; }, 15s))
        << "clipboard: " << ClipboardOfDisplay(screen);
    // The typed text shows: the box's pixels changed.
    const Screenshot after = screen.Shot();
    int changed = 0;
    for (int y = search.top; y < search.bottom; ++y)
        for (int x = search.left; x < search.right; ++x)
            changed += before.At(x, y) != after.At(x, y);
    EXPECT_GT(changed, 10);

    // A paste loses its control characters; a long one is taken without
    // stalling the screen (the dump below still answers). 5,000 characters
    // keep the X selection transfer short: SDL's clipboard reading gives up
    // after one second, which a transfer of 100,000 characters to a loaded
    // sanitizer build can exceed; the box's own limit on a 100,000-character
    // paste is covered by the toolkit tests.
    ASSERT_TRUE(SetClipboardOfDisplay(screen, "printf 'one\\ttwo\\nthree/four'", "one\ttwo\nthree/four"));
    screen.Key("ctrl+v");
    screen.Key("ctrl+a");
    screen.Key("ctrl+c");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return ClipboardOfDisplay(screen) == "onetwothree/four"; }, 15s))
        << "clipboard: " << ClipboardOfDisplay(screen);

    // The long text is pasted after the box's text, so that what the
    // program copies back differs from what xclip serves.
    // SDL asks the clipboard's owner (xclip) for the text and gives up after
    // one second, then takes the clipboard itself with an empty text; on a
    // loaded machine the owner or the sanitized program can miss that
    // second. So a paste that came back empty (the box copies only its
    // earlier text) is made again from a freshly served clipboard; anything
    // else but the whole text fails at once.
    const std::string earlier = "onetwothree/four";
    const std::string expected = earlier + std::string(5000, 'x');
    std::string seen;
    for (int attempt = 0; attempt < 4 && seen != expected; ++attempt) {
        ASSERT_TRUE(SetClipboardOfDisplay(screen, "head -c 5000 /dev/zero | tr '\\0' x", std::string(5000, 'x')));
        ASSERT_TRUE(screen.Refresh()) << "the program answers before the paste";
        screen.Key("End");
        screen.Key("ctrl+v");
        screen.Key("ctrl+a");
        screen.Key("ctrl+c");
        XvfbSession::WaitFor(
            [&] {
                seen = ClipboardOfDisplay(screen);
                return seen == expected || seen == earlier;
            },
            20s);
        if (seen != earlier) // else the paste timed out in SDL: again
            break;
    }
    EXPECT_EQ(seen.size(), expected.size()) << seen.substr(0, 40);
    EXPECT_TRUE(seen == expected) << "clipboard length: " << seen.size() << " " << seen.substr(0, 40);
    // The clock and the layout dump still answer.
    EXPECT_TRUE(screen.Refresh());
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramScreen, MenusOpenInsideTheWindowAndInvertTheRowUnderThePointer)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1024, 700);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    const uint32_t background = DocumentColor(1, "kRGBDropdownMenuBG");
    const uint32_t border = DocumentColor(1, "kRGBDropdownMenuBorder");
    const uint32_t inverted = background ^ 0xFFFFFFu;

    // The search field menu lies low on the smallest window: its twelve
    // rows open shifted up, the list's bottom frame on the window's last
    // row, its top frame 12 x 16 pixels above.
    const Rect search = screen.Get("Search Menu");
    ASSERT_TRUE(search.shown);
    ASSERT_GT(search.bottom + 12 * 16, screen.Height()) << "the list would hang over the bottom";
    screen.Click(search);
    const int x = search.left + 2, bottom = screen.Height() - 1;
    Screenshot shot;
    EXPECT_TRUE(screen.WaitForPixel(x, bottom, [&](uint32_t p) { return p == border; }, &shot))
        << std::hex << shot.At(x, bottom);
    EXPECT_EQ(shot.At(x, bottom - 1), background);
    EXPECT_EQ(shot.At(x, bottom - 12 * 16 + 1), border);
    // (The first row may show inverted: the pointer rests on it.)
    const uint32_t firstRow = shot.At(x, bottom - 12 * 16 + 2);
    EXPECT_TRUE(firstRow == background || firstRow == inverted) << std::hex << firstRow;
    // Any key closes it without a choice.
    screen.Key("Escape");
    EXPECT_TRUE(screen.WaitForPixel(x, bottom, [&](uint32_t p) { return p != border; }));

    // The colour profiles menu: the row under the pointer shows inverted,
    // and the highlight follows the pointer.
    const Rect menu = screen.Get("Color Profiles Menu");
    screen.Click(menu);
    const int px = menu.right - 4;
    const int row0 = menu.bottom + 8, row1 = menu.bottom + 16 + 8;
    EXPECT_TRUE(screen.WaitForPixel(px, row0, [&](uint32_t p) { return p == background; }));
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(px), std::to_string(row1)});
    EXPECT_TRUE(screen.WaitForPixel(px, row1, [&](uint32_t p) { return p == inverted; }, &shot))
        << std::hex << shot.At(px, row1);
    EXPECT_EQ(shot.At(px, row0), background);
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(px), std::to_string(row0)});
    EXPECT_TRUE(screen.WaitForPixel(px, row0, [&](uint32_t p) { return p == inverted; }, &shot));
    EXPECT_EQ(shot.At(px, row1), background);
    screen.Key("Escape");
    EXPECT_TRUE(screen.WaitForPixel(px, row0, [&](uint32_t p) { return p != inverted && p != background; }));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// The waveform views of the built-in layout under TARVEX_LOAD_DECK: deck 0's
// track fills "Buffer A" around a white middle column and scrolls with the
// play position, "Buffer B" stays empty, and a resized window draws them
// again at the new width.
TEST(ProgramScreen, WaveformOfALoadedDeckScrollsWhileItPlays)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string track = (dir.Path() / "brown.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "60",
                                       "brownnoise", "gain", "-6"})
                  .status,
              0);
    ProgramScreen screen(1920, 1080);
    ASSERT_TRUE(screen.Start({{"TARVEX_LOAD_DECK", "0:" + track + ":play"}})) << screen.Log();
    const auto windows = screen.Session().ProgramWindows();
    ASSERT_EQ(windows.size(), 1u);
    screen.Session().Tool({"xdotool", "windowsize", windows.front(), "1280", "800"});
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.Get("Base Panel").right == 1280; }, 20s));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckPosition(0) > 1.0; }, 30s))
        << screen.Log();
    const uint32_t empty = DocumentColor(1, "kRGBInfoDisplay");

    // Buffer A: the needle in the middle, the track's columns right of it.
    auto checkViews = [&](const Screenshot& shot) {
        const Rect a = screen.Get("Buffer A");
        const Rect b = screen.Get("Buffer B");
        const int middle = a.left + a.Width() - a.Width() / 2;
        for (int y = a.top; y < a.bottom; ++y) {
            ASSERT_EQ(shot.At(middle, y), 0xFFFFFFu) << y;
            ASSERT_EQ(shot.At(middle - 1, y), 0u) << y;
            ASSERT_EQ(shot.At(middle + 1, y), 0u) << y;
        }
        int drawn = 0;
        for (int x = middle + 2; x < a.right; ++x) {
            bool other = false;
            for (int y = a.top; y < a.bottom; ++y)
                other = other || (shot.At(x, y) != empty && shot.At(x, y) != 0x111111u);
            drawn += other;
        }
        EXPECT_GT(drawn, (a.right - middle - 2) * 9 / 10);
        // Buffer B: no song, the empty colour but for its needle.
        const int middleB = b.left + b.Width() - b.Width() / 2;
        int stray = 0;
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x)
                if (x < middleB - 1 || x > middleB + 1)
                    stray += shot.At(x, y) != empty;
        EXPECT_EQ(stray, 0);
    };
    checkViews(screen.Shot());

    // Two screenshots a second apart: Buffer A's rows moved left by the
    // columns of the time between them (119.65 a second: 239.3 points a
    // second, 2 points a column).
    auto rowMeans = [&](const Screenshot& shot) {
        const Rect a = screen.Get("Buffer A");
        std::ostringstream out;
        for (int x = a.left; x < a.right; ++x) {
            int sum = 0;
            for (int y = a.top; y < a.bottom; ++y) {
                const uint32_t p = shot.At(x, y);
                sum += int(p >> 16) + int((p >> 8) & 0xFF) + int(p & 0xFF);
            }
            out << sum << " ";
        }
        return out.str();
    };
    const auto wall0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(screen.Refresh());
    const double t0 = screen.DeckPosition(0);
    const std::string first = rowMeans(screen.Shot());
    std::this_thread::sleep_for(1s);
    const std::string second = rowMeans(screen.Shot());
    ASSERT_TRUE(screen.Refresh());
    const double t1 = screen.DeckPosition(0);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::ofstream(dir.Path() / "rows.txt") << first << "\n" << second << "\n";
    const auto measured = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, numpy as np\n"
         "a, b = [np.array(l.split(), dtype=float) for l in open(sys.argv[1]).read().split('\\n')[:2]]\n"
         "keep = np.ones(len(a), bool); keep[len(a) // 2 - 4:len(a) // 2 + 4] = False\n"
         "def score(s):\n"
         "    x, y, k = a[s:], b[:len(b) - s], keep[s:] & keep[:len(keep) - s]\n"
         "    x, y = x[k] - x[k].mean(), y[k] - y[k].mean()\n"
         "    return np.dot(x, y) / np.sqrt(np.dot(x, x) * np.dot(y, y))\n"
         "print(max(range(20, 400), key=score))\n",
         (dir.Path() / "rows.txt").string()});
    ASSERT_EQ(measured.status, 0) << measured.output;
    const int shift = std::atoi(measured.output.c_str());
    // The deck's position went on by t1 - t0 over the two dumps around the
    // shots, at the speed of the clock (a busy machine only makes the span
    // longer); the shots lie within that time.
    EXPECT_GT(t1 - t0, 0.9);
    EXPECT_LT(t1 - t0, wall + 0.1);
    EXPECT_GE(shift, 120 - 12);
    EXPECT_LE(shift, static_cast<int>(119.65 * (t1 - t0)) + 12) << "positions " << t0 << " " << t1;

    // A larger window: the views take its width and draw again.
    screen.Session().Tool({"xdotool", "windowsize", windows.front(), "1920", "1080"});
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.Get("Buffer A").right > 1800; }, 20s));
    std::this_thread::sleep_for(300ms);
    const Screenshot large = screen.Shot();
    ASSERT_EQ(large.width, 1920);
    checkViews(large);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// "CHECK FOR UPDATES" on the setup screen opens the update page: the
// browser (a fake xdg-open first on PATH) gets the page address with the
// version query.
TEST(ProgramScreen, CheckForUpdatesOpensTheUpdatePageInTheBrowser)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    const std::filesystem::path bin = screen.Session().Home() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path received = screen.Session().Home() / "browser.txt";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << received.string() << ".part'\nmv '"
               << received.string() << ".part' '" << received.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ASSERT_TRUE(screen.Start({{"PATH", bin.string() + ":" + std::getenv("PATH")}})) << screen.Log();
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Check For Updates")) << screen.Log();
    EXPECT_FALSE(std::filesystem::exists(received));
    screen.Click(screen.Get("Check For Updates"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return std::filesystem::exists(received); }, 20s)) << screen.Log();
    std::stringstream arguments;
    arguments << std::ifstream(received).rdbuf();
    EXPECT_EQ(arguments.str().rfind("1\nhttps://www.zarno.example/downloads/update/?v=1&", 0), 0u) << arguments.str();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// A pixel (0xRRGGBB) of a built-in skin image.
uint32_t SkinPixel(const std::u16string& name, int x, int y)
{
    for (const SSkinImageEntry& entry : BuiltInSkinEntries())
        if (name == entry.name && x < entry.image->width && y < entry.image->height)
            return entry.image->Pixels()[static_cast<size_t>(y) * entry.image->width + x] & 0xFFFFFFu;
    return 0xFFFFFFFFu;
}


TEST(ProgramScreen, TheFocusWalkShowsFocusedButtonImagesAndTheFocusedSearchField)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    // The main screen's first focus move leaves the search field for the
    // track list (so the deck keys work): the field shows its plain
    // background; a click gives it the focus and its focused background
    // (the profile's image).
    const Rect search = screen.Get("Search Edit Box");
    const uint32_t active = SkinPixel(u"_dul_tSearchField_Active.png", 0, 10);
    const uint32_t inactive = SkinPixel(u"_dul_tSearchField_Inactive.png", 0, 10);
    ASSERT_NE(active, inactive);
    Screenshot shot;
    EXPECT_TRUE(screen.WaitForPixel(search.left, search.CenterY(), [&](uint32_t p) { return p == inactive; }, &shot))
        << std::hex << shot.At(search.left, search.CenterY());
    screen.Click(search);
    EXPECT_TRUE(screen.WaitForPixel(search.left, search.CenterY(), [&](uint32_t p) { return p == active; }, &shot))
        << std::hex << shot.At(search.left, search.CenterY());

    // The exit screen's focus walk: Tab gives one of "Yes" and "No" the
    // focus, which shows its focused image; the next Tab moves it to the
    // other, Shift+Tab back.
    screen.Click(screen.Get("Exit Button"));
    ASSERT_TRUE(screen.WaitShown("Exit Yes")) << screen.Log();
    const Rect yes = screen.Get("Exit Yes"), no = screen.Get("Exit No");
    const uint32_t focusRing = SkinPixel(u"_dul_bExitScreen_Yes_FOCUS_OFF.png", 30, 1);
    const uint32_t plainEdge = SkinPixel(u"_dul_bExitScreen_Yes_OFF.png", 30, 1);
    ASSERT_NE(focusRing, plainEdge);
    ASSERT_EQ(focusRing, SkinPixel(u"_dul_bExitScreen_No_FOCUS_OFF.png", 30, 1));
    // 1 for "Yes", 2 for "No", 0 for none, 3 for both.
    auto focused = [&](const Screenshot& s) {
        return (s.At(yes.left + 30, yes.top + 1) == focusRing ? 1 : 0) +
               (s.At(no.left + 30, no.top + 1) == focusRing ? 2 : 0);
    };
    auto waitFocused = [&](auto predicate) {
        return XvfbSession::WaitFor([&] { return predicate(focused(screen.Shot())); }, 15s);
    };
    screen.Key("Tab");
    ASSERT_TRUE(waitFocused([](int f) { return f == 1 || f == 2; }));
    const int first = focused(screen.Shot());
    const Rect& firstRect = first == 1 ? yes : no;
    const std::vector<uint32_t> firstFocused = PixelsOf(screen.Shot(), firstRect);
    EXPECT_EQ(screen.Shot().At((first == 1 ? no : yes).left + 30, (first == 1 ? no : yes).top + 1), plainEdge);
    screen.Key("Tab");
    EXPECT_TRUE(waitFocused([&](int f) { return f == 3 - first; }));
    screen.Key("shift+Tab");
    EXPECT_TRUE(waitFocused([&](int f) { return f == first; }));
    EXPECT_EQ(PixelsOf(screen.Shot(), firstRect), firstFocused);

    // "No": back on the main screen the search field has the focus again.
    screen.Click(no);
    ASSERT_TRUE(screen.WaitShown("Deck Panel A"));
    EXPECT_TRUE(screen.WaitForPixel(search.left, search.CenterY(), [&](uint32_t p) { return p == active; }, &shot))
        << std::hex << shot.At(search.left, search.CenterY());
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// The processor load in percent (100 - idle) of vmstat's last line.
int VmstatLoad(const std::string& output)
{
    std::istringstream lines(output);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty())
            last = line;
    std::istringstream fields(last);
    std::vector<int> values;
    for (int value; fields >> value;)
        values.push_back(value);
    // r b swpd free buff cache si so bi bo in cs us sy id wa st
    return values.size() >= 15 ? 100 - values[14] : -1;
}

TEST(ProgramScreen, TheCpuMeterFollowsTheMachinesLoad)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("vmstat");
    REQUIRE_TOOL("nproc");
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    const Rect meter = screen.Get("CPU Meter");
    ASSERT_TRUE(meter.shown);
    ASSERT_GT(meter.Width(), 40);
    // The meter's lit length in percent of its width (its dark fill aside).
    auto shown = [&] {
        const Screenshot shot = screen.Shot();
        int lit = 0;
        for (int x = meter.left; x < meter.right; ++x)
            lit += shot.At(x, meter.CenterY()) != 0x181818u;
        // A level a lights trunc(w a) + 2 pixels (at most w - 1).
        return std::max(0, lit - 2) * 100 / meter.Width();
    };
    struct Reading {
        int reported, meter;
    };
    // vmstat over two seconds, beside the meter's mean over the same two
    // seconds shifted by half a second (its smoothing lags the samples).
    auto compare = [&] {
        const std::string file = (screen.Session().Home() / "vmstat.txt").string();
        testsupport::RunCommand({"sh", "-c", "vmstat 1 3 > '" + file + "' 2>/dev/null &"});
        const auto start = std::chrono::steady_clock::now();
        int sum = 0, count = 0;
        while (std::chrono::steady_clock::now() < start + 3000ms) {
            ::usleep(250000);
            if (std::chrono::steady_clock::now() > start + 1500ms) {
                sum += shown();
                ++count;
            }
        }
        auto text = [&] {
            const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
            return std::string(bytes.begin(), bytes.end());
        };
        XvfbSession::WaitFor([&] { return VmstatLoad(text()) >= 0; }, 5s);
        const int reported = VmstatLoad(text());
        EXPECT_GE(reported, 0);
        const int meterLoad = count ? sum / count : -1;
        return Reading{reported, meterLoad};
    };

    // Every processor busy for a few seconds: the meter rises with the load.
    // The loops end by themselves after 6 s.
    const std::string busy =
        "for i in $(seq $(nproc)); do timeout 6 sh -c 'while :; do :; done' >/dev/null 2>&1 & done";
    ASSERT_EQ(testsupport::RunCommand({"sh", "-c", busy}).status, 0);
    const auto started = std::chrono::steady_clock::now();
    ::usleep(2500000);
    const Reading loaded = compare();
    EXPECT_NEAR(loaded.meter, loaded.reported, 10) << "busy";
    while (std::chrono::steady_clock::now() < started + 6500ms)
        ::usleep(100000);
    // Our loops ended: past the 5 s the peak stays shown after the last
    // reading above 90 %, it falls back with the load (other work on a shared
    // machine may keep the load up; the meter then stays with vmstat).
    // Work the machine starts or ends within a window of two seconds moves
    // vmstat's figure and the meter's apart: a window where they differ is
    // measured again, up to three times.
    ::usleep(6500000);
    Reading after = compare();
    for (int again = 0; again < 2 && std::abs(after.meter - after.reported) > 10; ++again)
        after = compare();
    EXPECT_NEAR(after.meter, after.reported, 10) << "after";
    if (after.reported < loaded.reported - 20) {
        EXPECT_LT(after.meter, loaded.meter);
    }
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// "Enable Analytics" on the setup screen: switched off it stores
// analytics_enabled 0 and the run's usage hits (the library's and the exit
// report) are dropped; the next run starts opted out and queues again once
// the switch is back on. The endpoint is a closed local port: nothing leaves
// the machine.
TEST(ProgramScreen, EnableAnalyticsStopsAndResumesQueueing)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL(testsupport::SystemPython());
    REQUIRE_TOOL("sqlite3");
    ProgramScreen screen(1280, 800);
    {
        testsupport::ScopedEnvironment env;
        env.Set("XDG_CONFIG_HOME", (screen.Session().Home() / ".config").string());
        WriteSettingString(u"analytics_endpoint", u"http://127.0.0.1:9/collect");
    }
    auto queued = [&] {
        std::string urls;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(screen.Session().Home()))
            if (entry.path().filename() == "DJ.gai")
                urls += testsupport::RunCommand({"sqlite3", entry.path().string(), "select url from hits"}).output;
        return urls;
    };
    auto switchAnalytics = [&] {
        screen.Click(screen.Get("Config Button"));
        ASSERT_TRUE(screen.WaitShown("Tabbed Setup")) << screen.Log();
        screen.Click(screen.Get("Display Setup Button"));
        ASSERT_TRUE(screen.WaitShown("Enable Analytics")) << screen.Log();
        screen.Click(screen.Get("Enable Analytics"));
    };
    ASSERT_TRUE(screen.Start()) << screen.Log();
    switchAnalytics();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return SettingsFileDword(screen.Session(), "analytics_enabled") == 0; }, 15s));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    EXPECT_EQ(queued(), "");

    std::filesystem::remove(screen.Session().Home() / "layout.txt"); // the next run's dump
    ASSERT_TRUE(screen.Start()) << screen.Log();
    switchAnalytics();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return SettingsFileDword(screen.Session(), "analytics_enabled") == 1; }, 15s));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    const std::string urls = queued();
    EXPECT_NE(urls.find("ea=Exited%20Cleanly&ec=Exit&el=true&"), std::string::npos) << urls;
    EXPECT_NE(urls.find("ea=On%20Exit&ec=Library&el=Total%20Number%20Of%20Songs&ev=0&"), std::string::npos) << urls;
}

TEST(ProgramScreen, WithHelpOnHoveringAButtonShowsItsToolTipAndLeavingRestoresThePixels)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    const Rect help = screen.Get("Help Button");
    const Rect exit = screen.Get("Exit Button");
    const Rect logo = screen.Get("Logo");
    ASSERT_GT(help.Width(), 4);
    ASSERT_GT(exit.Width(), 4);

    // Help on; the pointer rests on the logo (no tip there).
    const uint32_t helpOff = screen.Shot().At(help.left + 2, help.top + 2);
    screen.Click(help);
    ASSERT_TRUE(screen.WaitForPixel(help.left + 2, help.top + 2, [&](uint32_t p) { return p != helpOff; }));
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(logo.CenterX()), std::to_string(logo.CenterY())});
    std::this_thread::sleep_for(300ms);
    const Screenshot before = screen.Shot();

    // Onto "Exit Button": the box (from the shipped help.xml, 260 + 16
    // pixels wide, kept inside the window) shows below the pointer.
    const int px = exit.CenterX(), py = exit.CenterY();
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(px), std::to_string(py)});
    std::this_thread::sleep_for(200ms);
    const Screenshot shown = screen.Shot();
    const Rect box{std::min(px, screen.Width() - 276), py + 20, std::min(px, screen.Width() - 276) + 276, py + 60};
    int changed = 0;
    for (int y = box.top + 2; y < box.bottom; ++y)
        for (int x = box.left + 2; x < box.right - 2; ++x)
            changed += shown.At(x, y) != before.At(x, y);
    EXPECT_GT(changed, box.Width() * 30 / 2) << "the tip shows within 200 ms\n" << screen.Log();
    EXPECT_EQ(shown.At(box.right - 1, box.top + 5), 0x000000u) << "its right frame on the window's edge";

    // Away onto the logo: every pixel as before.
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(logo.CenterX()), std::to_string(logo.CenterY())});
    Screenshot after;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            after = screen.Shot();
            int differing = 0;
            for (int y = box.top; y < box.bottom + 60; ++y)
                for (int x = box.left; x < box.right; ++x)
                    differing += after.At(x, y) != before.At(x, y);
            return differing == 0;
        },
        5s));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

namespace {

// Files dragged from a file manager (XDND) onto deck B while deck A plays:
// the first audio file of the drop loads on deck B and deck A plays on.
// Then hostile drops on the loaded deck: a file deleted before the drop,
// text named .ogg, an empty file, a name that is not UTF-8, a folder, 10,000
// paths at once, a path of 4,096 bytes: the program lives on, deck B keeps its song and deck A
// its own. A deck-to-deck drag of a deleted file only shows the notice.
TEST(ProgramScreen, AFileDroppedOnADeckLoadsThere)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    testsupport::TempDir dir;
    const std::filesystem::path base = dir.Path();
    const std::string playing = (base / "playing.wav").string();
    const std::string dropped = (base / "dropped.ogg").string();
    for (const std::string& track : {playing, dropped})
        ASSERT_EQ(testsupport::RunCommand(
                      {"sox", "-n", "-r", "44100", "-c", "2", track, "synth", "30", "sine", "330"})
                      .status,
                  0);
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start({{"TARVEX_LOAD_DECK", "0:" + playing + ":play"}})) << screen.Log();
    ASSERT_TRUE(screen.Has("Deck Target B")) << screen.Log();
    const Rect deckB = screen.Get("Deck Target B");
    const std::string window = screen.Session().ProgramWindows().front();
    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    auto dropOnDeckB = [&](const std::vector<std::string>& paths) {
        screen.Session().Tool({"xdotool", "mousemove", std::to_string(deckB.CenterX()), std::to_string(deckB.CenterY())});
        std::vector<std::string> argv = {testsupport::SystemPython(), script, window};
        argv.insert(argv.end(), paths.begin(), paths.end());
        return screen.Session().Tool(argv);
    };

    // An audio file among others loads on deck B; deck A plays on.
    const double before = screen.DeckPosition(0);
    const auto result = dropOnDeckB({(base / "cover.png").string(), dropped, playing});
    ASSERT_EQ(result.status, 0) << result.output << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckSong(1) == dropped; }, 20s))
        << screen.DeckSong(1) << screen.Log();
    EXPECT_EQ(screen.DeckSong(0), playing);
    EXPECT_GT(screen.DeckPosition(0), before) << "deck A plays on";

    // Hostile drops on the loaded deck change nothing.
    const std::string deleted = (base / "deleted.ogg").string();
    std::ofstream(deleted) << "x";
    std::filesystem::remove(deleted);
    const std::string text = (base / "notes.ogg").string();
    std::ofstream(text) << "not a sound\n";
    const std::string empty = (base / "empty.ogg").string();
    std::ofstream(empty).close();
    const std::string newline = (base / "two\nlines.ogg").string();
    std::ofstream(newline) << "x";
    const std::string invalid = (base / "bad\xff\xfe.ogg").string();
    std::filesystem::copy_file(dropped, invalid);
    std::filesystem::create_directories(base / "folder");
    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back((base / ("none" + std::to_string(i) + ".txt")).string());
    // A path of 4,096 bytes, one more than a path may hold.
    std::string longest = base.string();
    while (longest.size() < 4096 - 4)
        longest += "/" + std::string(std::min<size_t>(200, 4096 - 4 - longest.size() - 1), 'd');
    longest += ".ogg";
    ASSERT_EQ(longest.size(), 4096u);
    for (const std::vector<std::string>& hostile : {std::vector<std::string>{deleted}, {text}, {empty}, {newline},
                                                    {(base / "folder").string()}, many, {longest}}) {
        SCOPED_TRACE(hostile.front());
        const auto answer = dropOnDeckB(hostile);
        EXPECT_EQ(answer.status, 0) << answer.output << screen.Log();
        ASSERT_TRUE(screen.Refresh()) << screen.Log();
        EXPECT_EQ(screen.DeckSong(0), playing);
        EXPECT_EQ(screen.DeckSong(1), dropped) << "deck B keeps its song";
    }
    // A name whose bytes are not UTF-8 is a name like any other: the file
    // loads under its own bytes; then the first drop's file again.
    for (const std::string& file : {invalid, dropped}) {
        const auto answer = dropOnDeckB({file});
        EXPECT_EQ(answer.status, 0) << answer.output << screen.Log();
        EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckSong(1) == file; }, 20s))
            << screen.DeckSong(1) << screen.Log();
        EXPECT_EQ(screen.DeckSong(0), playing);
    }

    // Deck A's file deleted, then its track dragged onto deck B: deck B
    // keeps its song and its title reads "File Not Found".
    std::filesystem::remove(playing);
    const Rect title = screen.Get("Info Display A");
    screen.Drag(title.CenterX(), title.CenterY(), deckB.CenterX() - title.CenterX(), deckB.CenterY() - title.CenterY());
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Readout("Info Display B") == "File Not Found"; }, 20s))
        << screen.Readout("Info Display B") << screen.Log();
    EXPECT_EQ(screen.DeckSong(1), dropped) << "nothing else changes";
    EXPECT_EQ(screen.DeckSong(0), playing);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace

namespace {

// The readouts of a loaded deck in the running program: an MP3 whose key
// mid3v2 wrote shows its first three characters in deck A's key readout
// (60 pixels wide), deck B's key readout takes no room, and the sync
// readouts stand in the deck rows and the mixer.
TEST(ProgramScreen, TheKeyAndSyncReadoutsStandInTheDeckRowsAndTheMixer)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mid3v2");
    testsupport::TempDir dir;
    const std::string wave = (dir.Path() / "tone.wav").string();
    const std::string mp3 = (dir.Path() / "tone.mp3").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wave, "synth", "20", "sine", "330"}).status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", wave, mp3}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"mid3v2", "--TKEY", "F#m7", "--TIT2", "Key Test", mp3}).status, 0);
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start({{"TARVEX_LOAD_DECK", "0:" + mp3}})) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.Readout("Key Display A") == "F#m"; }, 20s))
        << screen.Readout("Key Display A") << screen.Log();
    EXPECT_EQ(screen.Readout("Info Display A"), "Key Test");
    EXPECT_EQ(screen.Get("Key Display A").Width(), 60);
    EXPECT_EQ(screen.Get("Key Display B").Width(), 0) << "no key, no room";
    for (const char* id : {"Sync Deck Display A", "Sync Deck Display B", "Master Sync Display", "Master BPM Display",
                           "Master Clock Display", "Play Time Display A", "BPM Display B"}) {
        const Rect& rect = screen.Get(id);
        EXPECT_TRUE(rect.visible && rect.shown && rect.Width() > 0 && rect.Height() > 0) << id;
    }
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace

namespace {

// Deck to deck with the mouse, instant doubles on: a click on deck A's title
// display starts no drag; a press there moved onto deck B and released loads
// deck A's Ogg file on deck B, whose title display then shows the title
// vorbiscomment reads, and deck B plays along as deck A's instant double
// while deck A plays on.
TEST(ProgramScreen, ATrackDraggedFromDeckAToDeckBLoadsThere)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string playing = (dir.Path() / "playing.ogg").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", playing, "synth", "30", "sine", "330"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"vorbiscomment", "-w", "-t", "TITLE=Harbour Lights at Dawn", "-t",
                                       "ARTIST=The Early Birds", playing})
                  .status,
              0);
    // The title as a reader no one here wrote reads it.
    std::string title;
    std::istringstream comments(testsupport::RunCommand({"vorbiscomment", "-l", playing}).output);
    for (std::string line; std::getline(comments, line);)
        if (line.rfind("TITLE=", 0) == 0)
            title = line.substr(6);
    ASSERT_FALSE(title.empty());

    ProgramScreen screen(1280, 800);
    {
        testsupport::ScopedEnvironment env;
        env.Set("XDG_CONFIG_HOME", (screen.Session().Home() / ".config").string());
        WriteSettingDword(u"Playback_Instant_Double", 1);
    }
    ASSERT_TRUE(screen.Start({{"TARVEX_LOAD_DECK", "0:" + playing + ":play"}})) << screen.Log();
    ASSERT_TRUE(screen.Has("Info Display A") && screen.Has("Deck Target B")) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckPosition(0) > 1.0; }, 30s));
    EXPECT_EQ(screen.Readout("Info Display A"), title);
    EXPECT_EQ(screen.Readout("Artist Display A"), "The Early Birds");
    const Rect titleA = screen.Get("Info Display A");
    const Rect deckB = screen.Get("Deck Target B");

    screen.Click(titleA);
    ASSERT_TRUE(screen.Refresh());
    EXPECT_EQ(screen.DeckSong(1), "-") << "a click is no drag";

    const double before = screen.DeckPosition(0);
    screen.Drag(titleA.CenterX(), titleA.CenterY(), deckB.CenterX() - titleA.CenterX(),
                deckB.CenterY() - titleA.CenterY());
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckSong(1) == playing; }, 20s))
        << screen.DeckSong(1) << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.Readout("Info Display B") == title; },
                                     10s))
        << screen.Readout("Info Display B");
    EXPECT_EQ(screen.DeckSong(0), playing);
    EXPECT_GT(screen.DeckPosition(0), before) << "deck A plays on";
    // An instant double: with a controller deck B plays along with deck A.
    // Without one only deck A is rendered: deck B holds the track but stays
    // stopped, and the status bar says why.
    EXPECT_TRUE(screen.DeckPlays(0));
    EXPECT_FALSE(screen.DeckPlays(1)) << "nothing renders deck B without a controller";
    EXPECT_TRUE(WaitForStatus(screen, "Deck 2 needs a controller: without one only deck 1 plays"))
        << StatusText(screen);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// The hidden game: Ctrl+Shift+P on the main screen shows it, green on black
// with every even window row dimmed; BACK returns to the main screen.
TEST(ProgramScreen, TheHiddenKeyShowsTheGameScreenAndBackLeavesIt)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    ASSERT_TRUE(screen.Get("Deck Panel A").shown);
    ASSERT_FALSE(screen.Get("Pong Game").shown);

    screen.Key("ctrl+shift+p");
    ASSERT_TRUE(screen.WaitShown("Pong Game")) << screen.Log();
    EXPECT_EQ(screen.CurrentScreen(), 3);
    EXPECT_FALSE(screen.Get("Deck Panel A").shown);
    const Rect game = screen.Get("Pong Game");
    ASSERT_GE(game.Width(), 640);
    ASSERT_GE(game.Height(), 400);

    // The decks stand still, so the left paddle stays where a game starts:
    // x 50, y H / 2 - 25 of the field below the 50-px score strip.
    const int fieldTop = game.top + 50;
    const int fieldHeight = game.Height() - 50;
    const int paddleX = game.left + 55;
    const int paddleTop = fieldTop + fieldHeight / 2 - 25;
    const int evenRow = paddleTop + 10 + (paddleTop % 2 == 0 ? 0 : 1);
    Screenshot shot;
    ASSERT_TRUE(screen.WaitForPixel(paddleX, evenRow, [](uint32_t p) { return p == 0x008000; }, &shot))
        << std::hex << shot.At(paddleX, evenRow);
    EXPECT_EQ(shot.At(paddleX, evenRow + 1), 0x00FF00u);
    // The field left of the paddle: grey on even rows, black on odd ones
    // (the ball may pass through a few pixels).
    int matching = 0, total = 0;
    for (int y = fieldTop + 4; y < fieldTop + 44; ++y)
        for (int x = game.left + 10; x < game.left + 40; ++x, ++total)
            matching += shot.At(x, y) == (y % 2 == 0 ? 0x111111u : 0x000000u);
    EXPECT_GT(matching, total * 9 / 10);
    // The score strip: green, dimmed on even rows.
    const int stripRow = game.top + 2 + (game.top % 2);
    EXPECT_EQ(shot.At(game.left + 3, stripRow), 0x008000u);
    EXPECT_EQ(shot.At(game.left + 3, stripRow + 1), 0x00FF00u);

    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Pong Exit Button"));
    ASSERT_TRUE(screen.WaitShown("Deck Panel A")) << screen.Log();
    EXPECT_EQ(screen.CurrentScreen(), 1);
    EXPECT_FALSE(screen.Get("Pong Game").shown);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// The setup screen's options act in the running program and are stored in
// the settings file: "Instant doubles", "Use auto gain" and the preview
// output gain on the PLAYBACK page (the HARDWARE page with the buffer size
// shows only with a controller; the fixture tests its apply button).
TEST(ProgramScreen, SetupOptionsAreStoredInTheSettingsFile)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup"));
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Playback Setup Button"));
    ASSERT_TRUE(screen.WaitShown("Instant Doubles Button"));

    const Rect doubles = screen.Get("Instant Doubles Button");
    const long long before = SettingsFileDword(screen.Session(), "Playback_Instant_Double");
    screen.Click(doubles);
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            const long long now = SettingsFileDword(screen.Session(), "Playback_Instant_Double");
            return now >= 0 && now != before;
        },
        15s))
        << screen.Log();
    const long long first = SettingsFileDword(screen.Session(), "Playback_Instant_Double");
    screen.Click(doubles);
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return SettingsFileDword(screen.Session(), "Playback_Instant_Double") == 1 - first; }, 15s));

    // "Use auto gain" starts on (stored 1 at the start); a click stores 0.
    EXPECT_EQ(SettingsFileDword(screen.Session(), "Audio_Autogain_On"), 1);
    screen.Click(screen.Get("Use Auto Gain Button"));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return SettingsFileDword(screen.Session(), "Audio_Autogain_On") == 0; },
                                     15s));

    // The preview gain knob starts at 0 dB of -24..+6, the position 0.6 of
    // -1..1, stored as (1 - 0.6) x 10000; dragged up to its top it stores 0.
    const long long gain = SettingsFileDword(screen.Session(), "Offline_Gain");
    EXPECT_NEAR(gain, 4000, 1);
    const Rect knob = screen.Get("Offline Master Gain Knob");
    ASSERT_GT(knob.Width(), 0);
    screen.Drag(knob.CenterX(), knob.CenterY(), 0, -200);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return SettingsFileDword(screen.Session(), "Offline_Gain") == 0; }, 15s))
        << SettingsFileDword(screen.Session(), "Offline_Gain");
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}



// The MIDI presets panel of the setup screen: the list shows the MIDI
// folder's mapping files; NEW opens a row named "user2" (user1 is taken)
// whose name Return accepts, which saves an empty mapping under it; a
// user preset can be deleted after YES on the confirmation, a read-only
// one cannot (no confirmation shows).
TEST(ProgramScreen, TheMidiPresetsPanelMakesAndDeletesPresetFiles)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    const std::filesystem::path library = screen.Session().Home() / "library";
    const std::filesystem::path midi = library / "MIDI";
    std::filesystem::create_directories(midi);
    std::ofstream(midi / "user1.xml") << "<midi/>";
    std::ofstream(midi / "club.xml") << "<midi/>";
    std::filesystem::permissions(midi / "club.xml", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
    ASSERT_TRUE(StartWithController(screen, library)) << screen.Log();
    ASSERT_TRUE(OpenMidiPresetsPage(screen)) << screen.Log();

    screen.Click(screen.Get("Midi Presets New Button"));
    // Return accepts the proposed name once the row's edit is open (a
    // Return that reaches the list first asks for a load, which waits
    // while the new row is pending).
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (std::filesystem::exists(midi / "user2.xml"))
                return true;
            screen.Key("Return");
            return XvfbSession::WaitFor([&] { return std::filesystem::exists(midi / "user2.xml"); }, 1s);
        },
        30s))
        << screen.Log();

    // The rows in the folder's listing order, as the panel lists them.
    const auto rowOf = [&](const std::string& name) {
        int row = 0;
        for (const auto& entry : std::filesystem::directory_iterator(midi)) {
            if (entry.path().extension() != ".xml" || entry.path().stem() == "AUTO_SAVE")
                continue;
            if (entry.path().stem() == name)
                return row;
            ++row;
        }
        return -1;
    };
    const Rect list = screen.Get("Midi Presets List Box");
    ASSERT_GT(list.Height(), 60);
    const auto clickRow = [&](const std::string& name) {
        const int row = rowOf(name);
        ASSERT_GE(row, 0) << name;
        screen.Click(list.left + 40, list.top + 1 + 17 * row + 8);
    };

    // A read-only preset: DELETE shows no confirmation and the file stays.
    clickRow("club");
    std::this_thread::sleep_for(300ms);
    screen.Click(screen.Get("Midi Presets Delete Button"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(screen.Refresh());
    EXPECT_FALSE(screen.Get("Midi Presets Confirm Delete Text").shown);
    EXPECT_TRUE(std::filesystem::exists(midi / "club.xml"));

    // The new preset: DELETE asks, YES deletes it.
    clickRow("user2");
    std::this_thread::sleep_for(300ms);
    screen.Click(screen.Get("Midi Presets Delete Button"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.Get("Midi Presets Confirm Delete Text").shown; },
                                     30s))
        << screen.Log();
    screen.Click(screen.Get("Midi Presets Confirm Delete Button"));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return !std::filesystem::exists(midi / "user2.xml"); }, 15s));
    ASSERT_TRUE(screen.WaitShown("Midi Presets New Button"));
    EXPECT_TRUE(std::filesystem::exists(midi / "user1.xml"));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// More presets than the list shows: wheel turns over the list scroll it,
// and the vertical bar's thumb moves down with the rows.
TEST(ProgramScreen, WheelTurnsOverALongPresetListMoveItsThumb)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    const std::filesystem::path library = screen.Session().Home() / "library";
    const std::filesystem::path midi = library / "MIDI";
    std::filesystem::create_directories(midi);
    for (int i = 0; i < 30; ++i)
        std::ofstream(midi / ("preset" + std::to_string(10 + i) + ".xml")) << "<midi/>";
    ASSERT_TRUE(StartWithController(screen, library)) << screen.Log();
    ASSERT_TRUE(OpenMidiPresetsPage(screen)) << screen.Log();
    const Rect list = screen.Get("Midi Presets List Box");
    ASSERT_GT(list.Height(), 60);

    // The thumb: the first row of the bar's middle column in the bar colour.
    const uint32_t thumbColor = DocumentColor(1, "kRGBScrollBarBarColor");
    const int barX = list.right - 6;
    const auto thumbTop = [&](const Screenshot& shot) {
        for (int y = list.top; y < list.bottom; ++y)
            if (shot.At(barX, y) == thumbColor)
                return y;
        return -1;
    };
    int top = -1;
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return (top = thumbTop(screen.Shot())) >= 0; }, 15s)) << "no thumb drawn";
    for (int i = 0; i < 3; ++i)
        screen.Session().Tool({"xdotool", "mousemove", std::to_string(list.CenterX() - 20),
                               std::to_string(list.CenterY()), "click", "5"});
    int after = -1;
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return (after = thumbTop(screen.Shot())) > top; }, 15s))
        << "thumb at " << top << ", after the wheel " << after;
    // Back up: the thumb returns to where it started.
    for (int i = 0; i < 3; ++i)
        screen.Session().Tool({"xdotool", "mousemove", std::to_string(list.CenterX() - 20),
                               std::to_string(list.CenterY()), "click", "4"});
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return thumbTop(screen.Shot()) == top; }, 15s));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// Level Meter A lights from the real signal: deck A plays a -15 dBFS sine
// through the preview output; the bars lit are trunc(n (30 + dB) / 30) of
// its n bars with dB the output's peak as numpy reads it (one bar either
// way); paused, the bars go dark. After the orderly exit the totals of each
// hold lamp (the MIDI, USB and callback dropout lamps and the limiter's)
// are in "DropoutCount.log" of the library root.
TEST(ProgramScreen, LevelMeterALightsFromTheDecksSignalAndGoesDarkWhenPaused)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 800);
    const std::filesystem::path home = screen.Session().Home();
    const std::string track = (home / "sine.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "120", "sine",
                                       "1000", "vol", "-15dB"})
                  .status,
              0);
    WriteCapturePcm(home, "meter_out", home / "out.raw");
    PacedCapture capture(home / "out.raw", [&] { screen.Stop(); });
    const std::filesystem::path library = home / "library";
    ASSERT_TRUE(screen.Start({{"TARVEX_PREVIEW_DEVICE", "meter_out"},
                              {"TARVEX_LIBRARY_ROOT", library.string()},
                              {"TARVEX_LOAD_DECK", "0:" + track + ":play"}}))
        << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckPosition(0) > 3.0; }, 60s))
        << screen.Log();

    const Rect meter = screen.Get("Level Meter A");
    ASSERT_EQ(meter.Height() % 8, 0);
    const int bars = meter.Height() / 8;
    ASSERT_EQ(bars, 20);
    // Lit LEDs are bright (their colour mixed toward white), unlit ones dim.
    const auto litBars = [&](const Screenshot& shot) {
        int lit = 0;
        for (int bar = 0; bar < bars; ++bar) {
            const uint32_t p = shot.At(meter.CenterX(), meter.bottom - bar * 8 - 4);
            const uint32_t brightest = std::max({p >> 16, (p >> 8) & 0xFF, p & 0xFF});
            if (brightest > 0x90)
                lit = bar + 1;
        }
        return lit;
    };
    int lit = 0;
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return (lit = litBars(screen.Shot())) > 0; }, 15s)) << screen.Log();
    std::this_thread::sleep_for(500ms);
    lit = litBars(screen.Shot());
    capture.Save(home / "played.raw");
    const auto peak = testsupport::RunCommand({testsupport::SystemPython(), "-c",
                                               "import sys, numpy as np\n"
                                               "cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64)\n"
                                               "cap = cap[np.nonzero(cap)[0][0]:]\n"
                                               "# the steady part: the last second, past the start's ramp\n"
                                               "cap = cap[44100:][-2 * 44100:]\n"
                                               "assert len(cap) == 2 * 44100, len(cap)\n"
                                               "print(20 * np.log10(np.abs(cap).max() / 2 ** 31))\n",
                                               (home / "played.raw").string()});
    ASSERT_EQ(peak.status, 0);
    const double db = std::atof(peak.output.c_str());
    EXPECT_NEAR(db, -15.0, 1.0) << "the output carries the sine";
    const int expected = static_cast<int>(std::trunc(bars * (30.0 + db) / 30.0));
    EXPECT_NEAR(lit, expected, 1) << "peak " << db << " dB";

    // Paused: a paused player reads dark, unlike silence, which keeps the count.
    screen.Click(screen.Get("Play Button A"));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return litBars(screen.Shot()) == 0; }, 15s));
    EXPECT_TRUE(screen.Refresh() && !screen.DeckPlays(0));

    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    capture.Finish();
    const auto log = testsupport::RunCommand({testsupport::SystemPython(), "-c",
                                              "import sys\n"
                                              "lines = open(sys.argv[1], newline='').read().split('\\r\\n')\n"
                                              "assert lines[-1] == '', lines\n"
                                              "blocks = [lines[i:i + 3] for i in range(0, len(lines) - 1, 3)]\n"
                                              "# each hold lamp: its id and its two totals\n"
                                              "assert ['MIDI Dropout Indicator', 'Total Unmasked Dropouts: 0',"
                                              " 'Total Masked Dropouts: 0'] in blocks, blocks\n"
                                              "assert ['Limiter Indicator', 'Total Unmasked Dropouts: 0',"
                                              " 'Total Masked Dropouts: 0'] in blocks, blocks\n"
                                              "# the sound device's lamps count what the machine did\n"
                                              "ids = [b[0] for b in blocks]\n"
                                              "assert 'USB Dropout Indicator' in ids, blocks\n"
                                              "assert 'Callback Dropout Indicator' in ids, blocks\n"
                                              "assert len(blocks) == 4, blocks\n",
                                              (library / "DropoutCount.log").string()});
    EXPECT_EQ(log.status, 0);
}

// With a controller the mixer drives the master meter: deck A's sine
// through the controller's sound interface (its PCM a FIFO drained at the
// real rate) lights "Master Level Meter" from the master mix, and a pause
// leaves the mix silent and the meter dark.
TEST(ProgramScreen, TheMasterMeterLightsFromTheMixOfAControllersDevice)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    ProgramScreen screen(1280, 800);
    const std::filesystem::path home = screen.Session().Home();
    const std::string track = (home / "sine.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "120", "sine",
                                       "1000", "vol", "-6dB"})
                  .status,
              0);
    WriteCapturePcm(home, "ctrl_sim2", home / "out2.raw");
    PacedCapture capture(home / "out2.raw", [&] { screen.Stop(); });
    const std::filesystem::path script = home / "controller.txt";
    std::ofstream(script) << "wait 500\nplug MixTrack Pro\nwait 600000\n";
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", (home / "library").string()},
                              {"TARVEX_MIDI_SCRIPT", script.string()},
                              {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"},
                              {"TARVEX_LOAD_DECK", "0:" + track + ":play"}}))
        << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckPosition(0) > 1.0; }, 60s))
        << screen.Log();
    const Rect meter = screen.Get("Master Level Meter");
    const int bars = meter.Width() / 8;
    ASSERT_GE(bars, 6);
    // Bars from the left; the left channel's row on top.
    const auto litBars = [&](const Screenshot& shot) {
        int lit = 0;
        for (int bar = 0; bar < bars; ++bar) {
            const uint32_t p = shot.At(meter.left + bar * 8 + 4, meter.top + 4);
            if (std::max({p >> 16, (p >> 8) & 0xFF, p & 0xFF}) > 0x90)
                lit = bar + 1;
        }
        return lit;
    };
    int lit = 0;
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return (lit = litBars(screen.Shot())) > bars / 3; }, 20s))
        << "lit " << lit << " of " << bars << "\n"
        << screen.Log();
    screen.Click(screen.Get("Play Button A"));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return litBars(screen.Shot()) == 0; }, 15s));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    capture.Finish();
}

// A library root that cannot be written (a plain file stands where its
// folder would be made): the dropout lamp's log lines go nowhere, the exit
// is still orderly and nothing is made.
TEST(ProgramScreen, AnUnwritableLibraryRootTakesNoDropoutLogAndTheExitIsOrderly)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    const std::filesystem::path blocker = screen.Session().Home() / "blocked";
    std::ofstream(blocker) << "a file, not a folder";
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", (blocker / "library").string()}})) << screen.Log();
    ASSERT_TRUE(screen.Has("MIDI Dropout Indicator"));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
    EXPECT_FALSE(std::filesystem::exists(blocker / "library" / "DropoutCount.log"));
}

} // namespace

namespace {



// The tracks of a library imported before the start show in the library
// area, the track list has the keyboard focus on the main screen (so the
// deck keys work), typing in the search box narrows the rows on screen
// word by word, Ctrl+Down loads the selected row to the right deck, and
// the deck's next and previous track keys step through the list.
TEST(ProgramScreen, TheLibrarysTracksShowAreSearchedAndLoadToADeckFromTheKeyboard)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    ProgramScreen screen(1280, 800);
    const std::filesystem::path music = screen.Session().Home() / "Tracks";
    const std::filesystem::path library = screen.Session().Home() / "Library";
    std::filesystem::create_directories(music);
    const std::vector<std::string> names = {"rock love.wav", "rock song.wav", "jazz love.wav", "folk tune.wav"};
    for (const std::string& name : names)
        ASSERT_EQ(testsupport::RunCommand(
                      {"sox", "-n", "-r", "44100", "-c", "2", (music / name).string(), "synth", "5", "sine", "440"})
                      .status,
                  0);
    const auto imported = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "import", library.string(), music.string()});
    ASSERT_EQ(imported.status, 0) << imported.output;
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    const std::filesystem::path dump = screen.Session().Home() / "layout.txt";

    TrackListDump list;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && (list = ReadTrackList(dump)).shown == 4 && list.focus == "Track List"; }, 30s))
        << list.shown << " rows, focus " << list.focus << screen.Log();
    // The track list's panel, right of the crate tree.
    const Rect area = screen.Get("Main Track List Container");
    ASSERT_GT(area.Width(), 300) << screen.Log();
    const int textRowY = area.top + 1 + 15 + 8; // the first row's middle under the header
    auto inkedRows = [&](const Screenshot& shot) {
        // Rows whose band holds more than the two stripe colours and the
        // selection: text drawn there.
        int rows = 0;
        for (int row = 0; row < 6; ++row) {
            std::set<uint32_t> colors;
            for (int x = area.left + 40; x < area.left + 300; ++x)
                colors.insert(shot.At(x, textRowY + row * 17));
            rows += colors.size() > 3;
        }
        return rows;
    };
    Screenshot shot;
    EXPECT_TRUE(screen.WaitForPixel(area.CenterX(), textRowY, [](uint32_t) { return true; }, &shot));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return inkedRows(shot = screen.Shot()) == 4; }, 15s)) << inkedRows(shot);

    // The search box: "rock" keeps two rows, " love" one.
    ASSERT_TRUE(screen.Has("Search Edit Box"));
    screen.Click(screen.Get("Search Edit Box"));
    screen.Session().Tool({"xdotool", "type", "--delay", "50", "rock"});
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadTrackList(dump).shown == 2; }, 20s))
        << ReadTrackList(dump).shown;
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return inkedRows(screen.Shot()) == 2; }, 15s));
    screen.Session().Tool({"xdotool", "type", "--delay", "50", " love"});
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadTrackList(dump).shown == 1; }, 20s));
    list = ReadTrackList(dump);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0], (music / "rock love.wav").string());
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return inkedRows(screen.Shot()) == 1; }, 15s));

    // A click on the row gives the list the focus; Ctrl+Down loads it to
    // the right deck.
    screen.Click(area.left + 200, textRowY);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadTrackList(dump).focus == "Track List"; }, 20s))
        << ReadTrackList(dump).focus;
    screen.Key("ctrl+Down");
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.DeckSong(1) == (music / "rock love.wav").string(); }, 20s))
        << screen.DeckSong(1) << screen.Log();

    // The search emptied, the right deck's next and previous track keys
    // (Alt+Shift+S, Alt+Shift+A) step through the list the song came from,
    // in the order it shows: by title, the last row followed by the first.
    screen.Click(screen.Get("Search Edit Box"));
    screen.Session().Tool({"xdotool", "key", "--delay", "50", "--repeat", "9", "BackSpace"});
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadTrackList(dump).shown == 4; }, 20s))
        << ReadTrackList(dump).shown;
    screen.Click(area.left + 200, textRowY);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadTrackList(dump).focus == "Track List"; }, 20s));
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"alt+shift+s", "rock song.wav"}, {"alt+shift+s", "folk tune.wav"}, {"alt+shift+s", "jazz love.wav"},
        {"alt+shift+a", "folk tune.wav"}};
    for (const auto& [key, track] : steps) {
        screen.Key(key);
        EXPECT_TRUE(XvfbSession::WaitFor(
            [&] { return screen.Refresh() && screen.DeckSong(1) == (music / track).string(); }, 20s))
            << key << ": " << screen.DeckSong(1) << " instead of " << track;
        // A deck still loading (its lock held by the loader) lets a step
        // key pass: the next key waits for the load to settle.
        std::this_thread::sleep_for(1500ms);
    }
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    // The exit stored the track list's columns for the next start.
    EXPECT_TRUE(std::filesystem::is_regular_file(library / "window.pref"));
}

// The sample player in the running program: slot 1's track (a sox tone
// named, without its drive's root, in the settings file) loads when the
// controller connects; with the track list focused, Shift+Z plays it into
// the captured "ctrl_sim2" output, Shift+Alt+Z stops it, Shift+N (a sixth
// slot) does nothing, and after the orderly exit the slot's track and
// play-from point are still stored.
TEST(ProgramScreen, TheZKeyPlaysTheSamplePlayersFirstSlot)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 800);
    const std::filesystem::path home = screen.Session().Home();
    const std::filesystem::path library = home / "library";
    std::filesystem::create_directories(library);
    const std::string tone = (home / "one-shot.wav").string();
    ASSERT_EQ(testsupport::RunCommand(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "1000", "gain", "-6"})
                  .status,
              0);
    platform::Drive drive;
    ASSERT_TRUE(platform::FindDriveForPath(tone, drive));
    ASSERT_EQ(tone.rfind(drive.rootText, 0), 0u);
    std::string stored = tone.substr(drive.rootText.size());
    while (!stored.empty() && stored.front() == '/')
        stored.erase(0, 1);
    const std::filesystem::path settings = home / ".config/Tarvex/DJzarno/settings.txt";
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings) << "text\tSamplePlayer_Slot_Track_1\t" << stored << "\n";
    // The file device plays at the tone's own pace, as a sound card would:
    // taken as fast as the mixer runs, the minute would be over at once.
    ASSERT_TRUE(StartWithController(screen, library)) << screen.Log();
    const std::filesystem::path dump = home / "layout.txt";
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadTrackList(dump).focus == "Track List"; }, 30s))
        << ReadTrackList(dump).focus;

    // The level and main frequency of the last half second of the capture.
    const std::string captured = (home / "out2.raw").string();
    auto tail = [&](double& level, double& frequency) {
        const auto result = testsupport::RunCommand(
            {testsupport::SystemPython(), "-c",
             "import os, sys, numpy as np\n"
             "n = 22050 * 8\n"
             "size = os.path.getsize(sys.argv[1]) // 8 * 8\n"
             "x = np.fromfile(sys.argv[1], dtype='<i4', offset=max(0, size - n)).astype(np.float64)\n"
             "x = x.reshape(-1, 2)[:, 0] / 2 ** 31\n"
             "f = np.abs(np.fft.rfft(x))\n"
             "print(np.sqrt(np.mean(x ** 2)), np.argmax(f) * 44100.0 / len(x))\n",
             captured});
        std::istringstream in(result.output);
        level = -1;
        frequency = 0;
        in >> level >> frequency;
        return result.status == 0 && level >= 0;
    };
    double level = 0, frequency = 0;
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return std::filesystem::exists(captured) && tail(level, frequency); }, 30s));
    EXPECT_LT(level, 1e-6) << "nothing plays before the key";

    // The slots load after the connection: the key is pressed until the
    // tone sounds (each press restarts the slot in trigger mode).
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            screen.Key("shift+z");
            return XvfbSession::WaitFor([&] { return tail(level, frequency) && level > 0.1; }, 2s);
        },
        40s))
        << level << " " << frequency << screen.Log();
    EXPECT_NEAR(frequency, 1000.0, 10.0);
    screen.Key("shift+alt+z");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return tail(level, frequency) && level < 1e-6; }, 20s)) << level;
    screen.Key("shift+n");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(tail(level, frequency));
    EXPECT_LT(level, 1e-6) << "no sixth slot";

    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    std::ifstream in(settings);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("text\tSamplePlayer_Slot_Track_1\t" + stored + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("text\tSamplePlayer_Slot_Play_From_1\tstart\n"), std::string::npos) << text;
}

} // namespace

namespace {

// The rest of the first line of the last dump that starts with `prefix`
// ("" when there is none).
std::string DumpLine(const std::filesystem::path& dump, const std::string& prefix)
{
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return std::string();
}

// The sample player panel in the running program with a controller's sound:
// the plug-ins page enables the sample player and the top bar opens its
// panel; two Ogg files dragged out of a GTK window onto slot 1 load into
// slots 1 and 2, whose titles read what vorbiscomment reads, while slots 3
// and 4 stay empty; a click on slot 1's play button lights it and its
// progress bar grows between two screenshots a second apart; a click in the
// title's eject area empties the slot. A damaged file and a missing one
// dropped on slot 3 leave it empty with a notice; six files dropped on slot
// 2 fill slots 2 to 4 and the rest are ignored.
TEST(ProgramScreen, TheSamplePlayerPanelLoadsPlaysAndEjectsDroppedTracks)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    const auto gtk = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"});
    REQUIRE_TOOL_PRESENT(gtk.status == 0, "gir1.2-gtk-3.0");
    ProgramScreen screen(1280, 800);
    const std::filesystem::path home = screen.Session().Home();
    const std::filesystem::path base = home / "samples";
    std::filesystem::create_directories(base);
    const std::string first = (base / "first.ogg").string();
    const std::string second = (base / "second.ogg").string();
    const std::string wave = (base / "second.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", first, "synth", "20", "sine", "440"}).status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"vorbiscomment", "-w", "-t", "TITLE=Foghorn at Low Tide", first}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "20", "sine", "660"}).status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"oggenc", "-Q", "-t", "Gull Chorus", "-o", second, wave}).status, 0);
    auto titleOf = [](const std::string& path) {
        std::istringstream comments(testsupport::RunCommand({"vorbiscomment", "-l", path}).output);
        // The field name in any case (oggenc writes "title").
        for (std::string line; std::getline(comments, line);)
            if (line.size() > 6 && strncasecmp(line.c_str(), "TITLE=", 6) == 0)
                return line.substr(6);
        return std::string();
    };
    const std::string firstTitle = titleOf(first), secondTitle = titleOf(second);
    ASSERT_FALSE(firstTitle.empty());
    ASSERT_FALSE(secondTitle.empty());

    // Played at the file device's own speed the 20 s sample would end before
    // the progress bar is looked at: the device keeps the sample's pace.
    ASSERT_TRUE(StartWithController(screen, home / "library")) << screen.Log();
    const std::filesystem::path dump = home / "layout.txt";
    // The plug-ins page enables the sample player; DONE goes back.
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup"));
    ASSERT_TRUE(screen.ClickUntilShown("Plugins Setup Button", "Enable Sample Player Plugin Button"));
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Setup Done Button"));
    ASSERT_TRUE(screen.WaitShown("Deck Panel A"));
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Sample Player Panel Button"));
    ASSERT_TRUE(screen.WaitShown("Sample Player Info 1")) << screen.Log();
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_TRUE(screen.Get("Sample Player Slot " + std::to_string(slot)).shown) << slot;
    // Grey separator lines stand between the slot strips.
    for (int slot = 1; slot <= 3; ++slot) {
        const Rect strip = screen.Get("Sample Player Slot " + std::to_string(slot));
        Screenshot shot;
        EXPECT_TRUE(screen.WaitForPixel(strip.right + 4, strip.top + 30, [](uint32_t p) { return p == 0x555555u; }, &shot))
            << slot << " " << std::hex << shot.At(strip.right + 4, strip.top + 30);
    }

    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "gtk_drag_source.py").string();
    auto dropOn = [&](const std::string& element, const std::vector<std::string>& paths) {
        const Rect target = screen.Get(element);
        std::vector<std::string> argv = {testsupport::SystemPython(), script, "4", "740",
                                         std::to_string(target.CenterX()), std::to_string(target.CenterY())};
        argv.insert(argv.end(), paths.begin(), paths.end());
        return screen.Session().Tool(argv);
    };
    auto slotSong = [&](int slot) {
        const std::string line = DumpLine(dump, "#slot " + std::to_string(slot) + "\t");
        return line.substr(0, line.find('\t'));
    };
    auto title = [&](int slot) {
        const std::string line = DumpLine(dump, "#text Sample Player Info " + std::to_string(slot) + "\t");
        return line.substr(0, line.find('\t'));
    };
    auto notice = [&](int slot) {
        const std::string line = DumpLine(dump, "#text Sample Player Info " + std::to_string(slot) + "\t");
        return line.empty() ? std::string() : line.substr(line.rfind('\t') + 1);
    };
    auto lit = [&](int slot) { return DumpLine(dump, "#button Sample Player Play " + std::to_string(slot) + "\t") == "1\t0"; };

    // Two files onto slot 1: slots 1 and 2 take them.
    const auto dropped = dropOn("Sample Player Info 1", {first, second});
    ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && title(1) == firstTitle && title(2) == secondTitle; }, 30s))
        << slotSong(1) << " " << title(1) << " / " << slotSong(2) << " " << title(2) << screen.Log();
    EXPECT_EQ(slotSong(1), first);
    EXPECT_EQ(slotSong(2), second);
    EXPECT_EQ(slotSong(3), "-");
    EXPECT_EQ(slotSong(4), "-");

    // Play lights the button, and the progress bar grows.
    const Rect play = screen.Get("Sample Player Play 1");
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            screen.Click(play);
            // Long enough on a busy machine: a second press would stop it.
            return XvfbSession::WaitFor([&] { return screen.Refresh() && lit(1); }, 10s);
        },
        40s))
        << DumpLine(dump, "#slot 1\t") << screen.Log();
    const Rect bar = screen.Get("Sample Player Progress Bar 1");
    ASSERT_GT(bar.Width(), 50);
    auto filled = [&](const Screenshot& shot) {
        // Pixels of the bar's middle row that differ from its empty right end.
        const int y = bar.CenterY();
        const uint32_t empty = shot.At(bar.right - 1, y);
        int count = 0;
        for (int x = bar.left; x < bar.right; ++x)
            count += shot.At(x, y) != empty;
        return count;
    };
    std::this_thread::sleep_for(500ms);
    const int before = filled(screen.Shot());
    std::this_thread::sleep_for(1s);
    const int after = filled(screen.Shot());
    EXPECT_GT(after, before) << "20 s of sample: about " << bar.Width() / 20 << " pixels a second";
    EXPECT_TRUE(screen.Refresh() && DumpLine(dump, "#slot 1\t").find("playing") != std::string::npos);

    // A click in the title's rightmost pixels ejects the slot.
    const Rect info = screen.Get("Sample Player Info 1");
    screen.Click(info.right - 5, info.CenterY());
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && slotSong(1) == "-" && !lit(1); }, 20s))
        << slotSong(1) << screen.Log();
    EXPECT_EQ(slotSong(2), second) << "slot 2 keeps its track";

    // A damaged file and a missing one onto slot 3: it stays empty and says so.
    const std::string damaged = (base / "damaged.ogg").string();
    std::ofstream(damaged) << "OggS but not really a stream\n";
    const std::string missing = (base / "missing.ogg").string();
    const auto bad = dropOn("Sample Player Info 3", {damaged, missing});
    EXPECT_EQ(bad.status, 0) << bad.output;
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && notice(3) != "0" && !notice(3).empty(); }, 20s))
        << DumpLine(dump, "#text Sample Player Info 3\t") << screen.Log();
    EXPECT_EQ(slotSong(3), "-");
    EXPECT_EQ(slotSong(4), "-");

    // Six files onto slot 2 fill slots 2, 3 and 4; the rest find no slot.
    std::vector<std::string> six;
    for (int i = 1; i <= 6; ++i) {
        six.push_back((base / ("six" + std::to_string(i) + ".ogg")).string());
        std::filesystem::copy_file(i % 2 ? first : second, six.back());
    }
    const auto many = dropOn("Sample Player Info 2", six);
    EXPECT_EQ(many.status, 0) << many.output;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && slotSong(2) == six[0] && slotSong(3) == six[1] && slotSong(4) == six[2]; }, 30s))
        << slotSong(2) << " " << slotSong(3) << " " << slotSong(4) << screen.Log();
    EXPECT_EQ(slotSong(1), "-");
    EXPECT_EQ(notice(3), "0") << "the new track clears the notice";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
