// Drags between the real program under Xvfb and other X clients: a drag
// from another program highlights the element under its reported position
// and lets go of it when it leaves; library tracks dragged out of the
// window reach another program's drop target as a file list.
#include "tests/app/PacedCapture.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Script(const char* name)
{
    return (testsupport::SourceDir() / "tests" / "app" / "scripts" / name).string();
}

#define REQUIRE_PYTHON_XLIB()                                                                            \
    REQUIRE_TOOL_PRESENT(testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"}).status == 0, \
                         "python3-xlib")

// A drag from another program hovers over deck B: the drop target under the
// position the drag reports (not the window's centre, where nothing would
// be) is highlighted; when the drag leaves, the highlight goes.
TEST(ProgramDragAndDrop, AForeignDragHighlightsTheTargetUnderItAndLetsGoWhenItLeaves)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_PYTHON_XLIB();
    testsupport::TempDir dir;
    const std::string file = (dir.Path() / "a b.ogg").string();
    std::ofstream(file) << "x";
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    ASSERT_TRUE(screen.Has("Deck Target B")) << screen.Log();
    const Rect deckB = screen.Get("Deck Target B");
    EXPECT_EQ(screen.DumpFields("#drophover"), (std::vector<std::string>{"#drophover", "none"}));

    const std::string window = screen.Session().ProgramWindows().front();
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(deckB.CenterX()), std::to_string(deckB.CenterY())});
    const std::string marker = (dir.Path() / "drag").string();
    testsupport::CommandResult result;
    std::thread drag([&] {
        result = screen.Session().Tool({testsupport::SystemPython(), Script("xdnd_drop.py"), "--hover", marker, window, file});
    });
    const bool hovering = XvfbSession::WaitFor([&] { return std::filesystem::exists(marker + ".hover"); }, 20s);
    std::vector<std::string> hover;
    if (hovering)
        XvfbSession::WaitFor([&] { return screen.Refresh() && (hover = screen.DumpFields("#drophover")).size() == 6; },
                             10s);
    std::ofstream(marker + ".go").close();
    drag.join();
    ASSERT_TRUE(hovering) << result.output << screen.Log();
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_EQ(hover.size(), 6u) << (hover.empty() ? "" : hover[1]);
    const int left = std::stoi(hover[2]), top = std::stoi(hover[3]), right = std::stoi(hover[4]),
              bottom = std::stoi(hover[5]);
    EXPECT_TRUE(left <= deckB.CenterX() && deckB.CenterX() < right && top <= deckB.CenterY() &&
                deckB.CenterY() < bottom)
        << hover[1] << " at " << left << "," << top << "-" << right << "," << bottom;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.DumpFields("#drophover") == std::vector<std::string>{"#drophover", "none"}; },
        10s))
        << "the leave ends the highlight";
}

// Three library tracks (a space, a '#' and UTF-8 in their names) dragged
// out of the track list onto another program's XDND window: it is offered
// text/uri-list and the private type, the URIs read back as the three
// paths, and the private type holds only a small drag id (never an
// address). The program is not dropped on itself meanwhile.
TEST(ProgramDragAndDrop, LibraryTracksDraggedOntoAnotherProgramArriveAsAFileList)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_PYTHON_XLIB();
    ProgramScreen screen(1280, 800);
    const std::filesystem::path music = screen.Session().Home() / "Tracks";
    const std::filesystem::path library = screen.Session().Home() / "Library";
    std::filesystem::create_directories(music);
    const std::vector<std::string> names = {"a b.wav", "c#d.wav", "\xc3\xa9t\xc3\xa9 \xe2\x99\xab.wav"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back((music / name).string());
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", paths.back(), "synth",
                                           "1", "sine", "440"})
                      .status,
                  0);
    }
    const auto imported = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "import", library.string(), music.string()});
    ASSERT_EQ(imported.status, 0) << imported.output;
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    TrackListDump list;
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && (list = ReadTrackList(screen.DumpPath())).shown == 3; }, 30s))
        << list.shown << screen.Log();

    // All three rows selected: the first clicked, the last Shift-clicked.
    const Rect rows = screen.Get("Main Track List Container");
    auto rowY = [&](int row) { return rows.top + 1 + 15 + 17 * row + 8; };
    const int rowX = rows.left + 60;
    screen.Click(rowX, rowY(0));
    screen.Xdotool({"mousemove", std::to_string(rowX), std::to_string(rowY(2)), "keydown", "shift", "click", "1",
                    "keyup", "shift"});

    // Another program's drop target over deck A, which would load a track
    // dropped on it inside the program.
    ASSERT_TRUE(screen.Has("Deck Target A"));
    const Rect deckA = screen.Get("Deck Target A");
    const std::filesystem::path output = screen.Session().Home() / "dropped.txt";
    const int targetW = 200, targetH = 100;
    const int targetX = deckA.CenterX() - targetW / 2, targetY = deckA.CenterY() - targetH / 2;
    testsupport::CommandResult target;
    std::thread targetThread([&] {
        target = screen.Session().Tool({testsupport::SystemPython(), Script("xdnd_target.py"), output.string(),
                                        std::to_string(targetX), std::to_string(targetY), std::to_string(targetW),
                                        std::to_string(targetH)});
    });
    const bool ready =
        XvfbSession::WaitFor([&] { return std::filesystem::exists(output.string() + ".ready"); }, 20s);
    if (ready)
        screen.Drag(rowX, rowY(0), targetX + targetW / 2 - rowX, targetY + targetH / 2 - rowY(0));
    else
        std::ofstream(output.string() + ".ready").close();
    targetThread.join();
    ASSERT_TRUE(ready) << target.output;
    ASSERT_EQ(target.status, 0) << target.output << screen.Log();

    std::map<std::string, std::vector<std::string>> fields;
    std::vector<std::string> dropped;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> parts;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (parts[0] == "path")
            dropped.push_back(parts.at(1));
        else
            fields[parts[0] + (parts[0] == "data" ? "\t" + parts.at(1) : "")] =
                std::vector<std::string>(parts.begin() + 1, parts.end());
    }
    EXPECT_EQ(fields["types"], (std::vector<std::string>{"text/uri-list", "application/x-tarvex-drag-id"}));
    std::sort(dropped.begin(), dropped.end());
    std::vector<std::string> expected = paths;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dropped, expected);
    ASSERT_EQ(fields["positions"].size(), 1u);
    EXPECT_GE(std::stoi(fields["positions"][0]), 1);
    const std::vector<std::string>& id = fields["data\tapplication/x-tarvex-drag-id"];
    ASSERT_EQ(id.size(), 2u);
    EXPECT_TRUE(!id[1].empty() && id[1].size() <= 6 &&
                std::all_of(id[1].begin(), id[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
        << "a small drag id, not an address: " << id[1];

    // Nothing of the drag reached the program's own elements under the
    // other window: the decks are still empty.
    ASSERT_TRUE(screen.Refresh());
    EXPECT_EQ(screen.DeckSong(0), "-");
    EXPECT_EQ(screen.DeckSong(1), "-");
    EXPECT_EQ(screen.DumpFields("#drophover"), (std::vector<std::string>{"#drophover", "none"}));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// A file manager drops an Ogg Vorbis track named with a space and a folder
// (after two hostile URIs) on deck A: the one payload loads the track there
// (the folder goes to the library), Space plays it, and what the default
// output carries correlates with ffmpeg's own decode of the file.
TEST(ProgramDragAndDrop, AnOggDroppedOnDeckAPlaysOnSpaceAsFfmpegDecodesIt)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_PYTHON_XLIB();
    REQUIRE_TOOL_PRESENT(testsupport::RunCommand({testsupport::SystemPython(), "-c", "import numpy"}).status == 0,
                         "python3-numpy");
    ProgramScreen screen(1280, 800);
    const std::filesystem::path home = screen.Session().Home();
    const std::string wave = (home / "sweep.wav").string();
    const std::string track = (home / "a b.ogg").string();
    const std::filesystem::path folder = home / "a folder";
    std::filesystem::create_directories(folder);
    // A rising sweep: one place in the file matches any stretch of it.
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "30", "sine",
                                       "200-4000", "vol", "-6dB"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"oggenc", "-Q", "-q", "6", "-o", track, wave}).status, 0);
    WriteCapturePcm(home, "drop_out", home / "out.raw");
    PacedCapture capture(home / "out.raw", [&] { screen.Stop(); });
    ASSERT_TRUE(screen.Start({{"TARVEX_PREVIEW_DEVICE", "drop_out"}, {"TARVEX_LIBRARY_ROOT", (home / "library").string()}}))
        << screen.Log();
    ASSERT_TRUE(screen.Has("Deck Target A")) << screen.Log();
    const Rect deckA = screen.Get("Deck Target A");
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(deckA.CenterX()), std::to_string(deckA.CenterY())});
    // Hostile URIs first: a NUL inside a name and bytes that are not UTF-8
    // name nothing that exists and are skipped.
    const std::string nul = "uri:file://" + home.string() + "/a%00b.ogg";
    const std::string notUtf8 = "uri:file://" + home.string() + "/%FF%FE.ogg";
    const auto dropped = screen.Session().Tool({testsupport::SystemPython(), Script("xdnd_drop.py"),
                                                screen.Session().ProgramWindows().front(), nul, notUtf8, track,
                                                folder.string()});
    ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckSong(0) == track; }, 20s))
        << screen.DeckSong(0) << screen.Log();
    EXPECT_EQ(screen.DeckSong(1), "-");

    screen.Key("space");
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckPosition(0) > 4.0; }, 60s))
        << screen.Log();
    capture.Save(home / "played.raw");
    const auto correlation = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import subprocess, sys, numpy as np\n"
         "cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2).mean(axis=1)\n"
         "cap = cap[np.nonzero(cap)[0][0]:]\n"
         "# two seconds of the steady part, past the start's ramp\n"
         "part = cap[22050:22050 + 2 * 44100]\n"
         "assert len(part) == 2 * 44100, len(cap)\n"
         "ref = np.frombuffer(subprocess.run(['ffmpeg', '-v', 'error', '-i', sys.argv[2], '-f', 'f32le', '-ac', '2',"
         " '-ar', '44100', '-'], check=True, capture_output=True).stdout, dtype='<f4').astype(np.float64)\n"
         "ref = ref.reshape(-1, 2).mean(axis=1)[:10 * 44100]\n"
         "n = 1 << int(np.ceil(np.log2(len(ref) + len(part))))\n"
         "lags = np.fft.irfft(np.fft.rfft(ref, n) * np.conj(np.fft.rfft(part, n)), n)[:len(ref) - len(part)]\n"
         "lag = int(np.argmax(lags))\n"
         "match = ref[lag:lag + len(part)]\n"
         "print(np.corrcoef(part, match)[0, 1])\n",
         (home / "played.raw").string(), track});
    ASSERT_EQ(correlation.status, 0) << correlation.output;
    EXPECT_GE(std::atof(correlation.output.c_str()), 0.99) << correlation.output;
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    capture.Finish();
}

} // namespace
