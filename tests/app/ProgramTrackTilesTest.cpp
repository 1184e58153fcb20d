// The track list in the running program on a private X server:
// - a header title dragged past the list's right edge scrolls the columns,
//   and a sideways wheel step scrolls them back;
// - a press on a row's colour cell opens the 21 colours beside it; the one
//   picked is in the Ogg file's comment (vorbiscomment) and in the
//   library's record after the exit (libinspect tracks); with two rows
//   selected the program asks first, and Escape leaves both songs as they
//   were;
// - a track whose file went away (found by "Rescan ID3 tags") tells so on
//   the status bar while the pointer rests on its status cell;
// - in the LIST GRID, GRID and LIST modes each song is a tile: the tile of
//   the MP3 whose red picture mutagen embedded shows that picture and its
//   title, the coloured song's tile its colour disc.
// A session of the history (two tracks loaded on the decks) dragged onto
// the list of a crate puts both tracks into the crate's file (libinspect
// dump); dragged again once one file is gone, onto another crate, it adds
// the other only and the status bar names the missing file.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::LibInspect;

// The "#shownview" line: the main list's content and view rectangles and
// its row geometry.
struct ShownView {
    Rect content, view;
    int mode = -1, cellWidth = 0, rowHeight = 0, perRow = 0, header = 0;
    bool valid = false;
    // The cell of visible row `index` in window coordinates.
    Rect Cell(int index) const
    {
        Rect r;
        const int per = std::max(1, perRow);
        r.left = content.left + (index % per) * cellWidth;
        r.top = content.top + header + (index / per) * rowHeight;
        r.right = r.left + cellWidth;
        r.bottom = r.top + rowHeight;
        return r;
    }
};

ShownView ReadShownView(const ProgramScreen& screen)
{
    ShownView view;
    const std::vector<std::string> f = screen.DumpFields("#shownview\t");
    if (f.size() != 8)
        return view;
    view.content = ParseRect(f[1]);
    view.view = ParseRect(f[2]);
    view.mode = std::stoi(f[3]);
    view.cellWidth = std::stoi(f[4]);
    view.rowHeight = std::stoi(f[5]);
    view.perRow = std::stoi(f[6]);
    view.header = std::stoi(f[7]);
    view.valid = true;
    return view;
}

std::vector<std::string> ShownFiles(const ProgramScreen& screen)
{
    std::vector<std::string> rows;
    for (const std::string& path : screen.ShownRows())
        rows.push_back(fs::path(path).filename().string());
    return rows;
}

std::string ShownName(const ProgramScreen& screen)
{
    const std::vector<std::string> fields = screen.DumpFields("#shown\t");
    return fields.size() == 3 ? fields[2] : std::string();
}

// Waits until the message trace holds the text.
bool TraceHas(const ProgramScreen& screen, const std::string& text)
{
    return XvfbSession::WaitFor([&] { return screen.Trace().find(text) != std::string::npos; }, 20s);
}

bool IsRed(uint32_t rgb) { return (rgb >> 16) > 0xD0 && ((rgb >> 8) & 0xFF) < 0x40 && (rgb & 0xFF) < 0x40; }

std::string Comments(const fs::path& ogg)
{
    return testsupport::RunCommand({"vorbiscomment", "-l", ogg.string()}).output;
}

// The markers comment of a song with this track colour starts so.
std::string MarkersWithColour(uint32_t colour)
{
    char text[40];
    std::snprintf(text, sizeof text, "TARVEX_MARKERS=0000000200000005%08X", colour);
    return text;
}

// The "colour" of the track of that file name in libinspect's listing.
long long ColourOf(const std::string& json, const std::string& file)
{
    const size_t at = json.find(file + "\"");
    if (at == std::string::npos)
        return -1;
    const size_t key = json.find("\"colour\":", at);
    return key == std::string::npos ? -1 : std::atoll(json.c_str() + key + 9);
}

// Presses at (x, y), moves through the points with pauses, releases at the
// last one.
void DragThrough(const ProgramScreen& screen, int x, int y, const std::vector<std::pair<int, int>>& points,
                 bool hold = false)
{
    std::vector<std::string> args{"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.2"};
    for (const auto& p : points) {
        args.insert(args.end(), {"mousemove", std::to_string(p.first), std::to_string(p.second), "sleep", "0.3"});
    }
    if (!hold)
        args.insert(args.end(), {"mouseup", "1"});
    screen.Xdotool(args);
}

// The setup screen's library page, a layout mode button, and back.
bool ChooseLayoutMode(ProgramScreen& screen, const std::string& button, int mode)
{
    screen.Click(screen.Get("Config Button"));
    if (!screen.ClickUntilShown("Library Setup Button", button))
        return false;
    screen.Click(screen.Get(button));
    if (!XvfbSession::WaitFor(
            [&] {
                const std::vector<std::string> f = screen.Refresh() ? screen.DumpFields("#librarylayout\t")
                                                                     : std::vector<std::string>{};
                return f.size() > 1 && f[1] == std::to_string(mode);
            },
            20s))
        return false;
    screen.Click(screen.Get("Setup Done Button"));
    return XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh() || !screen.Get("Main Track List Container").shown)
                return false;
            const ShownView view = ReadShownView(screen);
            return view.valid && view.mode == mode && view.rowHeight > 0;
        },
        20s);
}

struct TileCheck {
    int redWidth = 0, redHeight = 0;
    uint32_t redMean = 0;
    int ink = 0;    // text pixels beside the picture
    int discs = 0;  // pixels of the given disc colour
};

// What a tile shows: the box of red picture pixels, their mean colour, the
// pixels of neither the tile's background nor the picture away from the
// picture and the frame, and pixels of the disc colour.
TileCheck CheckTile(const Screenshot& shot, const Rect& tile, uint32_t disc)
{
    TileCheck check;
    std::map<uint32_t, int> counts;
    int left = tile.right, right = tile.left - 1, top = tile.bottom, bottom = tile.top - 1;
    long long sum[3] = {0, 0, 0};
    int reds = 0;
    for (int y = std::max(0, tile.top); y < std::min(shot.height, tile.bottom); ++y)
        for (int x = std::max(0, tile.left); x < std::min(shot.width, tile.right); ++x) {
            const uint32_t p = shot.At(x, y);
            ++counts[p];
            if (p == disc)
                ++check.discs;
            if (!IsRed(p))
                continue;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            sum[0] += p >> 16, sum[1] += (p >> 8) & 0xFF, sum[2] += p & 0xFF;
            ++reds;
        }
    if (reds > 0) {
        check.redWidth = right - left + 1;
        check.redHeight = bottom - top + 1;
        check.redMean = uint32_t(sum[0] / reds) << 16 | uint32_t(sum[1] / reds) << 8 | uint32_t(sum[2] / reds);
    }
    uint32_t background = 0;
    int most = 0;
    for (const auto& c : counts)
        if (c.second > most)
            most = c.second, background = c.first;
    for (int y = std::max(0, tile.top + 2); y < std::min(shot.height, tile.bottom - 2); ++y)
        for (int x = std::max(0, tile.left + 2); x < std::min(shot.width, tile.right - 2); ++x) {
            if (reds > 0 && x >= left - 3 && x <= right + 3 && y >= top - 3 && y <= bottom + 3)
                continue;
            const uint32_t p = shot.At(x, y);
            if (p != background && !IsRed(p) && p != disc)
                ++check.ink;
        }
    return check;
}

std::string Describe(const TileCheck& c)
{
    std::ostringstream out;
    out << "red " << c.redWidth << "x" << c.redHeight << " mean " << std::hex << c.redMean << std::dec << " ink "
        << c.ink << " disc " << c.discs;
    return out.str();
}

const char* const kTagArt = R"PY(
import sys
from mutagen.id3 import ID3, APIC, TIT2, TPE1
path, picture = sys.argv[1], sys.argv[2]
t = ID3()
t.add(TIT2(encoding=3, text='Art Song'))
t.add(TPE1(encoding=3, text='Red Band'))
t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=open(picture, 'rb').read()))
t.save(path, v2_version=4)
)PY";

} // namespace

TEST(ProgramTrackTiles, ColoursNoticesHeaderScrollAndTilesWithArtTitleAndDiscInEveryTileMode)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("iconv");
    ProgramScreen screen(1600, 900);
    const fs::path home = screen.Session().Home();
    const fs::path music = home / "Music";
    const fs::path library = home / "Library";
    fs::create_directories(music);
    fs::create_directories(library);
    const fs::path wav = home / "tone.wav";
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "3", "sine", "440"})
                  .status,
              0);
    const fs::path art = music / "Art Song.mp3";
    const fs::path coloured = music / "Colour Song.ogg";
    const fs::path gone = music / "Gone Song.ogg";
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav.string(), art.string()}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "300x300", "xc:red", (home / "red.jpg").string()}).status, 0);
    const auto tagged =
        testsupport::RunCommand({testsupport::SystemPython(), "-c", kTagArt, art.string(), (home / "red.jpg").string()});
    ASSERT_EQ(tagged.status, 0) << tagged.output;
    for (const auto& [file, title] : {std::pair{coloured, "Colour Song"}, std::pair{gone, "Gone Song"}}) {
        ASSERT_EQ(testsupport::RunCommand({"oggenc", "-Q", "-t", title, "-o", file.string(), wav.string()}).status, 0);
    }
    EXPECT_EQ(LibInspect({"import", library.string(), music.string()}), "3\n");
    // The library view's columns: wide enough together to scroll sideways.
    std::ofstream(home / "record.txt")
        << "[begin record]\n[name]All...\n[sort]song\n[song]300\n[artist]400\n[album]400\n[comment]400\n[end record]\n";
    ASSERT_EQ(testsupport::RunCommand({"sh", "-c",
                                       "iconv -f UTF-8 -t UTF-16BE '" + (home / "record.txt").string() + "' > '" +
                                           (library / "window.pref").string() + "'"})
                  .status,
              0);

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()},
                              {"TARVEX_TRACE_MESSAGES", screen.TracePath().string()}}))
        << screen.Log();
    ShownView view;
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh() || ShownFiles(screen).size() != 3)
                return false;
            view = ReadShownView(screen);
            return view.valid && view.rowHeight > 0;
        },
        30s))
        << testing::PrintToString(ShownFiles(screen)) << screen.Log();
    ASSERT_EQ(ShownFiles(screen), (std::vector<std::string>{"Art Song.mp3", "Colour Song.ogg", "Gone Song.ogg"}));
    ASSERT_EQ(view.mode, 0);
    ASSERT_EQ(view.content.left, view.view.left);

    // The colour cell of the second row: the picker opens beside it, the
    // first colour picked goes into the file and its markers comment.
    const int colourX = view.content.left + 16 + 8;
    auto rowY = [&](int index) { return view.Cell(index).top + view.rowHeight / 2; };
    const int swatchLeft = view.content.left + 32;
    screen.Click(colourX, rowY(1));
    Screenshot shot;
    const int firstSwatchY = view.Cell(1).top + 2 + 6;
    ASSERT_TRUE(screen.WaitForPixel(swatchLeft + 2 + 10, firstSwatchY, [](uint32_t p) { return p == 0xFF99FF; }, &shot))
        << std::hex << (shot.width ? shot.At(swatchLeft + 12, firstSwatchY) : 0) << screen.Log();
    screen.Click(swatchLeft + 2 + 10, firstSwatchY);
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return Comments(coloured).find(MarkersWithColour(0xFF99FF)) != std::string::npos; }, 30s))
        << Comments(coloured);

    // Two rows selected: the colour asks first; Escape answers no and no
    // song changes.
    screen.Click(view.content.left + 120, rowY(0));
    screen.Xdotool({"keydown", "shift", "mousemove", std::to_string(view.content.left + 120), std::to_string(rowY(1)),
                    "click", "1", "keyup", "shift"});
    screen.Click(colourX, rowY(0));
    const int greenY = view.Cell(0).top + 2 + 3 * 14 + 6; // row 3, column 0: 0x99FF99
    ASSERT_TRUE(screen.WaitForPixel(swatchLeft + 12, greenY, [](uint32_t p) { return p == 0x99FF99; }, &shot))
        << std::hex << (shot.width ? shot.At(swatchLeft + 12, greenY) : 0);
    screen.Click(swatchLeft + 12, greenY);
    ASSERT_TRUE(TraceHas(screen, "bus kPopupLibraryEditConfirmation data ")) << screen.Log();
    screen.Key("Escape");
    ASSERT_TRUE(TraceHas(screen, "bus kPopupLibraryEditConfirmationNo ")) << screen.Log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_NE(Comments(coloured).find(MarkersWithColour(0xFF99FF)), std::string::npos) << Comments(coloured);

    // The third file goes; a rescan of the tags finds it gone, and its
    // status cell tells so while the pointer rests there.
    fs::remove(gone);
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.ClickUntilShown("Library Setup Button", "Rescan id3 Tags Button")) << screen.Log();
    screen.Click(screen.Get("Rescan id3 Tags Button"));
    ASSERT_TRUE(TraceHas(screen, "bus kFinishedRescanningTags ")) << screen.Log();
    screen.Click(screen.Get("Setup Done Button"));
    ASSERT_TRUE(screen.WaitShown("Main Track List Container")) << screen.Log();
    screen.Xdotool({"mousemove", std::to_string(view.content.left + 8), std::to_string(rowY(2))});
    EXPECT_TRUE(WaitForStatus(screen, "This track could not be found here: " + gone.string()))
        << StatusText(screen) << screen.Log();

    // The tile modes: the picture's tile shows it (red, square) and its
    // title beside or under it; the coloured song's tile its disc.
    const uint32_t disc = 0x993399; // 0xFF99FF, 0x66 darker per channel
    for (const auto& [button, mode] : {std::pair{std::string("Library Layout List Grid Button"), 2},
                                       std::pair{std::string("Library Layout Grid Button"), 3},
                                       std::pair{std::string("Library Layout List Button"), 1}}) {
        ASSERT_TRUE(ChooseLayoutMode(screen, button, mode)) << button << screen.Log();
        screen.Xdotool({"mousemove", std::to_string(screen.Width() - 1), std::to_string(screen.Height() - 1)});
        const ShownView tiles = ReadShownView(screen);
        const Rect first = tiles.Cell(0);
        const Rect second = tiles.Cell(1);
        // The rows' band of the view, and a tile's part inside it.
        const int bandTop = tiles.view.top + tiles.header;
        auto whole = [&](const Rect& r) {
            return r.top >= bandTop && r.bottom <= tiles.view.bottom && r.left >= tiles.view.left &&
                   r.right <= tiles.view.right;
        };
        auto visible = [&](Rect r) {
            r.top = std::max(r.top, bandTop);
            r.bottom = std::min(r.bottom, tiles.view.bottom);
            r.left = std::max(r.left, tiles.view.left);
            r.right = std::min(r.right, tiles.view.right);
            return r;
        };
        TileCheck art, colour;
        const bool shown = XvfbSession::WaitFor(
            [&] {
                const Screenshot now = screen.Shot();
                if (now.width == 0)
                    return false;
                art = CheckTile(now, visible(first), disc);
                colour = CheckTile(now, visible(second), disc);
                // A tile the view shows only in part may hide its disc.
                return art.redWidth >= 10 && (colour.discs >= 5 || !whole(second));
            },
            20s);
        EXPECT_TRUE(shown) << button << ": " << Describe(art) << " / " << Describe(colour);
        EXPECT_TRUE(IsRed(art.redMean)) << button << ": " << Describe(art);
        if (whole(first))
            EXPECT_LE(std::abs(art.redWidth - art.redHeight), 2) << button << ": " << Describe(art);
        EXPECT_GE(art.ink, 20) << button << ": the title is drawn: " << Describe(art);
        EXPECT_EQ(colour.redWidth, 0) << button << ": no picture in the Ogg's tile: " << Describe(colour);
    }

    // Back in the rows: a header title dragged past the view's right edge
    // and held there scrolls the columns sideways.
    ASSERT_TRUE(ChooseLayoutMode(screen, "Library Layout Classic Button", 0)) << screen.Log();
    view = ReadShownView(screen);
    ASSERT_GT(view.content.Width(), view.view.Width()) << "the columns are wider than the list";
    ASSERT_EQ(view.content.left, view.view.left) << "not scrolled at the start";
    {
        const int y = view.view.top + view.header / 2;
        const int x = view.view.left + 32 + 100; // inside the song title
        const Rect list = screen.Get("Main Track List Container");
        ASSERT_LT(view.view.right + 6, screen.Width())
            << "room right of the list: " << testing::PrintToString(screen.DumpFields("#shownview\t")) << " list "
            << list.left << " " << list.top << " " << list.right << " " << list.bottom;
        DragThrough(screen, x, y, {{x + 20, y}, {view.view.right + 5, y}}, true);
        const bool scrolled = XvfbSession::WaitFor(
            [&] { return screen.Refresh() && ReadShownView(screen).content.left < view.view.left; }, 20s);
        screen.Xdotool({"mouseup", "1"});
        EXPECT_TRUE(scrolled) << "content left " << ReadShownView(screen).content.left;
        // Released, it stops; a sideways wheel step over the rows scrolls
        // them again.
        screen.Xdotool({"mousemove", std::to_string(view.view.left + 200), std::to_string(view.view.top + 40)});
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(screen.Refresh());
        const int before = ReadShownView(screen).content.left;
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(screen.Refresh());
        EXPECT_EQ(ReadShownView(screen).content.left, before) << "no scrolling after the release";
        screen.Xdotool({"click", "6"});
        EXPECT_TRUE(XvfbSession::WaitFor(
            [&] { return screen.Refresh() && ReadShownView(screen).content.left != before; }, 20s))
            << before << " " << ReadShownView(screen).content.left;
    }

    // The library's record keeps the colour picked; the cancelled one left
    // the picture's song as it was.
    ASSERT_EQ(screen.Stop(), 0) << screen.Log();
    const std::string tracks = LibInspect({"tracks", library.string()});
    EXPECT_EQ(ColourOf(tracks, "Colour Song.ogg"), 0xFF99FF) << tracks;
    EXPECT_EQ(ColourOf(tracks, "Art Song.mp3"), 0xFFFFFF) << tracks;
}

namespace {

// The history view's rows in the last dump: kind (2 session), selected and
// the row's rectangle.
struct HistoryRow {
    int kind = 0;
    bool selected = false;
    Rect rect;
};

std::vector<HistoryRow> HistoryRows(const ProgramScreen& screen)
{
    std::vector<HistoryRow> rows;
    for (const std::vector<std::string>& fields : screen.DumpRows("#historyrow\t")) {
        if (fields.size() != 6)
            continue;
        HistoryRow row;
        row.kind = std::atoi(fields[1].c_str());
        row.selected = fields[4] == "1";
        row.rect = ParseRect(fields[5]);
        rows.push_back(row);
    }
    return rows;
}

// How many entry records the history's session files hold.
size_t SessionEntries(const fs::path& library)
{
    size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(library / "History" / "Sessions", error), end; !error && it != end;
         it.increment(error)) {
        const std::string dump = LibInspect({"dump", it->path().string()});
        for (size_t at = dump.find("\noent"); at != std::string::npos; at = dump.find("\noent", at + 1))
            ++count;
    }
    return count;
}

} // namespace

TEST(ProgramTrackTiles, AHistorySessionDraggedOntoACratesListPutsItsTracksInTheCrateAndAGoneFileIsNamed)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    ProgramScreen screen(1280, 900);
    const fs::path home = screen.Session().Home();
    const fs::path library = home / "Library";
    const fs::path music = home / "Music";
    for (const fs::path& file : {music / "a.wav", music / "b.wav", home / "Set" / "x.wav", home / "Other" / "y.wav"}) {
        fs::create_directories(file.parent_path());
        const auto made = testsupport::RunCommand(
            {"sox", "-n", "-r", "44100", "-c", "2", file.string(), "synth", "2", "sine", "330"});
        ASSERT_EQ(made.status, 0) << made.output;
    }
    EXPECT_EQ(LibInspect({"import", library.string(), music.string()}), "2\n");
    const fs::path setFile = library / "Subcrates" / "Set.crate";
    const fs::path otherFile = library / "Subcrates" / "Other.crate";

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()},
                              {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                              {"TARVEX_LOAD_DECK", "0:" + (music / "a.wav").string() + "\n1:" + (music / "b.wav").string()}}))
        << screen.Log();
    // Both loads are entries of the live session.
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return SessionEntries(library) >= 2; }, 40s)) << screen.Log();
    // Two crates of one track each: folders dropped on the tree's empty
    // space, as a file manager drops them.
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.CrateRowRect("All...").right > 0; }, 30s))
        << screen.Log();
    for (const char* folder : {"Set", "Other"}) {
        const Rect tree = screen.Get("Library Selector Panel");
        screen.Xdotool({"mousemove", std::to_string(tree.left + 40), std::to_string(tree.bottom - 20)});
        const auto dropped = DropFilesAtPointer(screen, {(home / folder).string()});
        ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
        ASSERT_TRUE(
            XvfbSession::WaitFor([&] { return screen.Refresh() && screen.CrateRowRect(folder).right > 0; }, 30s))
            << folder << screen.Log();
    }

    auto dragSessionTo = [&](const std::string& crate) {
        ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.CrateRowRect(crate).right > 0; }, 20s))
            << screen.Log();
        screen.Click(screen.CrateRowRect(crate));
        ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ShownName(screen) == crate; }, 20s))
            << ShownName(screen);
        auto historyOpen = [&] {
            const std::vector<std::string> panels = screen.DumpFields("#panels\t");
            return panels.size() > 2 && panels[2] == "history";
        };
        if (!historyOpen()) {
            screen.Click(screen.Get("Recently Played Button"));
            ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && historyOpen(); }, 20s))
                << testing::PrintToString(screen.DumpFields("#panels\t")) << screen.Log();
        }
        std::vector<HistoryRow> rows;
        Rect session;
        ASSERT_TRUE(XvfbSession::WaitFor(
            [&] {
                if (!screen.Refresh())
                    return false;
                rows = HistoryRows(screen);
                for (const HistoryRow& row : rows)
                    if (row.kind == 2) {
                        session = row.rect;
                        if (row.selected)
                            return true;
                        screen.Click(row.rect.left + 40, row.rect.CenterY());
                        return false;
                    }
                return false;
            },
            30s))
            << rows.size() << " " << testing::PrintToString(screen.DumpFields("#panels\t")) << screen.Log();
        const Rect list = screen.Get("Main Track List Container");
        ASSERT_GT(list.Height(), 40) << "the crate's list shows beside the history";
        // Past the double-click time of the click that selected it.
        std::this_thread::sleep_for(1s);
        const int x = session.left + 40, y = session.CenterY();
        DragThrough(screen, x, y, {{x + 12, y + 2}, {list.CenterX(), list.CenterY() - 10}, {list.CenterX(), list.CenterY()}});
    };

    // Onto the crate "Set": both of the session's tracks join it.
    dragSessionTo("Set");
    const std::vector<std::string> names{"x.wav", "a.wav", "b.wav"};
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return testsupport::OrderInUtf16File(setFile, names).size() == 3; }, 30s))
        << testing::PrintToString(testsupport::OrderInUtf16File(setFile, names)) << screen.Log();
    const std::string dumped = LibInspect({"dump", setFile.string()});
    EXPECT_NE(dumped.find((music / "a.wav").filename().string()), std::string::npos) << dumped;
    EXPECT_NE(dumped.find((music / "b.wav").filename().string()), std::string::npos) << dumped;

    // b's file gone: onto "Other" only a comes, and the status bar names b.
    fs::remove(music / "b.wav");
    dragSessionTo("Other");
    EXPECT_TRUE(WaitForStatus(screen, "This track could not be found here: " + (music / "b.wav").string()))
        << StatusText(screen) << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return testsupport::OrderInUtf16File(otherFile, {"y.wav", "a.wav"}).size() == 2; }, 30s))
        << LibInspect({"dump", otherFile.string()});
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    EXPECT_TRUE(testsupport::OrderInUtf16File(otherFile, {"b.wav"}).empty()) << LibInspect({"dump", otherFile.string()});
}
