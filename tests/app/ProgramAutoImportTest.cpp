// The running program at start: music left in "Auto Import" joins the
// library (files moved, songs and crates saved at exit, read back by
// libinspect), and the disc in the drive (a disc image) becomes its CD; a
// thousand files imported at start are all read while the window's ticks
// keep coming and stay short, and the status bar fills as they are read;
// a file name that is not UTF-8 imports with the rest of its folder.
#include "tests/app/MusicMaterial.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/XvfbSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ProgramAutoImport, MusicInAutoImportJoinsTheLibraryAtStart)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("sox");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path library = session.Home() / "Library";
    const fs::path watched = library / "Auto Import";
    fs::create_directories(watched / "Set 1");
    for (const char* name : {"a.wav", "Set 1/b.wav"})
        ASSERT_TRUE(testsupport::WriteSine(watched / name, 0.2, 440));
    std::ofstream(watched / "notes.txt") << "stays";
    std::ofstream(session.Home() / "disc.bin", std::ios::binary) << std::string(2352 * 75, '\0');
    std::ofstream(session.Home() / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const fs::path trace = session.Home() / "messages.txt";

    const pid_t program = session.StartProgram("autoimport.log", {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                                  {"TARVEX_CD_IMAGE", (session.Home() / "disc.cue").string()},
                                                                  {"TARVEX_TRACE_MESSAGES", trace.string()}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("autoimport.log");
    const fs::path latest = library / "Imported" / "Latest Import";
    EXPECT_TRUE(fs::exists(latest / "a.wav"));
    EXPECT_TRUE(fs::exists(library / "Imported" / "Set 1" / "b.wav"));
    EXPECT_TRUE(fs::exists(watched / "notes.txt"));
    EXPECT_FALSE(fs::exists(watched / "a.wav"));
    const fs::path crates = library / "Subcrates";
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return fs::exists(crates / "Latest Import.crate") && fs::exists(crates / "Set 1.crate"); }, 30s));
    const std::vector<unsigned char> messages = testsupport::ReadFileBytes(trace);
    EXPECT_NE(std::string(messages.begin(), messages.end()).find("bus kAddAudioCD"), std::string::npos);
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("autoimport.log");

    const std::string tracks = testsupport::LibInspect({"tracks", library.string()});
    EXPECT_NE(tracks.find((latest / "a.wav").string()), std::string::npos) << tracks;
    EXPECT_NE(tracks.find((library / "Imported" / "Set 1" / "b.wav").string()), std::string::npos) << tracks;
    EXPECT_NE(testsupport::LibInspect({"dump", (crates / "Latest Import.crate").string()}).find("a.wav"),
              std::string::npos);
    EXPECT_NE(testsupport::LibInspect({"dump", (crates / "Set 1.crate").string()}).find("b.wav"), std::string::npos);
}

// How much of the status bar the import's progress fills: the run of the
// bar's own colour from its left edge along its top row (above the text),
// 0 when that run has the colour of the bar's right end (nothing filled).
// How many tracks of the library's song database file have their tags read
// (libinspect).
size_t TagsReadCount(const fs::path& library)
{
    const std::string tracks =
        testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "libinspect").string(), "tracks",
                                 library.string()})
            .output;
    size_t count = 0;
    for (size_t at = tracks.find("\"tags_read\":true"); at != std::string::npos;
         at = tracks.find("\"tags_read\":true", at + 1))
        ++count;
    return count;
}

int FilledWidth(const Screenshot& shot, const Rect& bar)
{
    if (shot.width < bar.right || shot.height < bar.bottom || bar.Width() < 4)
        return -1;
    const int y = bar.top + 1;
    const uint32_t fill = shot.At(bar.left, y);
    if (fill == shot.At(bar.right - 1, y))
        return 0;
    int x = bar.left;
    while (x < bar.right && shot.At(x, y) == fill)
        ++x;
    return x - bar.left;
}

// The fill of the bar on the screen, as FilledWidth reads it, every 50 ms
// into a file, a line each, until the stop file exists: one process that
// reads a row of the screen keeps up with a fast import, where a whole
// screenshot on a busy machine can take seconds.
constexpr const char* kBarSampler = R"(
import os, sys, time
from Xlib import X, display
left, y, width, out, stop = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
root = display.Display().screen().root
with open(out, "w", buffering=1) as f:
    while not os.path.exists(stop):
        image = root.get_image(left, y, width, 1, X.ZPixmap, 0xFFFFFFFF)
        size = 4 if image.depth > 16 else 2
        pixel = lambda x: image.data[x * size:(x + 1) * size]
        fill, x = pixel(0), 0
        if fill != pixel(width - 1):
            while x < width and pixel(x) == fill:
                x += 1
        f.write("%d\n" % x)
        time.sleep(0.05)
)";

// Files found in "Auto Import" at start: while their tags are read the
// status bar fills from the left, further on a later look, and once every
// file is read it is empty again.
TEST(ProgramAutoImport, TheStatusBarFillsAsTheImportReadsTheTagsAndEmptiesAtTheEnd)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL(testsupport::SystemPython());
    REQUIRE_TOOL_PRESENT(testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"}).status == 0,
                         "python3-xlib");
    ProgramScreen screen(1280, 800);
    const fs::path library = screen.Session().Home() / "Library";
    const fs::path set = library / "Auto Import" / "Set";
    fs::create_directories(set);
    const fs::path wav = screen.Session().Home() / "seed.wav";
    ASSERT_TRUE(testsupport::WriteSine(wav, 0.3, 440));
    const fs::path seed = screen.Session().Home() / "seed.mp3";
    ASSERT_EQ(testsupport::RunCommand(
                  {"lame", "--quiet", "-b", "128", "--tt", "Seed", "--ta", "Artist", wav.string(), seed.string()})
                  .status,
              0);
    // Enough files that reading them takes several screenshots' time.
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i)
        fs::copy_file(seed, set / ("track " + std::to_string(1000 + i) + ".mp3"));

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    const Rect bar = screen.Get("Task Status Bar");
    ASSERT_TRUE(bar.shown) << screen.Log();
    ASSERT_GE(bar.Width(), 4);
    const fs::path home = screen.Session().Home();
    const fs::path sampler = home / "bar_sampler.py", fills = home / "fills.txt", stop = home / "fills.stop";
    std::ofstream(sampler) << kBarSampler;
    ASSERT_EQ(screen.Session()
                  .Tool({"sh", "-c",
                         "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", testsupport::SystemPython(), sampler.string(),
                         std::to_string(bar.left), std::to_string(bar.top + 1), std::to_string(bar.Width()),
                         fills.string(), stop.string()})
                  .status,
              0);
    int first = 0, later = 0;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            std::ifstream in(fills);
            first = later = 0;
            for (std::string line; std::getline(in, line) && later == 0;) {
                if (in.eof())
                    break; // a line still being written
                const int filled = std::atoi(line.c_str());
                if (filled > 0 && first == 0)
                    first = filled;
                else if (first > 0 && filled > first)
                    later = filled;
            }
            return later > 0;
        },
        300s))
        << "filled first " << first << " of " << bar.Width() << " pixels, never further\n"
        << screen.Log();
    std::ofstream(stop) << "1\n";
    EXPECT_LT(later, bar.Width());

    EXPECT_TRUE(XvfbSession::WaitFor([&] { return TagsReadCount(library) >= size_t(kFiles); }, 600s))
        << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return FilledWidth(screen.Shot(), bar) == 0; }, 30s))
        << "the bar stays filled after the import";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// A file whose name is not UTF-8 (Latin-1 "é") first in a folder left in
// "Auto Import": it and the files after it join the library with their tags
// read (libinspect, its path read back byte for byte by Python), the track
// list shows all three, no folder import stays pending and the status bar
// empties, at this start and the next. The track loads onto deck A from the
// list (Ctrl+Up) and plays; no file's audio or tags change.
TEST(ProgramAutoImport, AFileNameThatIsNotUtf8ImportsWithTheRestOfItsFolder)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 800);
    const fs::path home = screen.Session().Home(), library = home / "Library";
    const fs::path set = library / "Auto Import" / "Set", moved = library / "Imported" / "Set";
    fs::create_directories(set);
    ASSERT_TRUE(musicmaterial::MakeMusicWav(home / "music.wav", 10));
    const std::vector<std::pair<std::string, std::string>> tracks = {
        {"Caf\xe9 del Mar Edit.mp3", "Sunset"}, {"Dawn Chorus.mp3", "Dawn"}, {"Evening Tide.mp3", "Tide"}};
    std::vector<std::string> expected{"pending 0"}, paths, prints;
    for (const auto& [name, title] : tracks) {
        ASSERT_TRUE(musicmaterial::EncodeMp3(home / "music.wav", set / name, {"-b", "192"}));
        ASSERT_TRUE(musicmaterial::Tag(set / name, title, "Test Band", "Edits"));
        prints.push_back(musicmaterial::AudioMd5(set / name) + musicmaterial::UserTags(set / name));
        paths.push_back((moved / name).string());
        expected.push_back(paths.back() + "\t" + title + "\tTrue\tTrue");
    }
    std::sort(expected.begin(), expected.end());
    // The song database as libinspect prints it, each path turned back into
    // the file system's bytes: "path<TAB>title<TAB>tags read<TAB>exists".
    const char* script = "import json, os, subprocess, sys\n"
                         "d = json.loads(subprocess.run(sys.argv[1:], stdout=subprocess.PIPE).stdout)\n"
                         "for t in d['tracks']:\n"
                         "    p = os.fsencode(t['path'])\n"
                         "    sys.stdout.buffer.write(b'\\t'.join([p, str(t['title']).encode(),\n"
                         "        str(t['tags_read']).encode(), str(os.path.isfile(p)).encode()]) + b'\\n')\n"
                         "print('pending', len(d['pending_imports']), flush=True)\n";
    auto listing = [&] {
        std::istringstream out(testsupport::RunCommand({testsupport::SystemPython(), "-c", script,
                                                        (testsupport::BinaryDir() / "tools" / "libinspect").string(),
                                                        "tracks", library.string()})
                                   .output);
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    auto sortedRows = [&] {
        std::vector<std::string> rows = screen.ShownRows();
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const std::map<std::string, std::string> env = {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                    {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"}};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "restart");
        ASSERT_TRUE(screen.Start(env)) << screen.Log();
        EXPECT_TRUE(XvfbSession::WaitFor([&] { return listing() == expected; }, 60s))
            << testing::PrintToString(listing()) << screen.Log();
        EXPECT_TRUE(XvfbSession::WaitFor(
            [&] { return screen.Refresh() && sortedRows() == paths && StatusText(screen).empty(); }, 60s))
            << testing::PrintToString(screen.ShownRows()) << " status \"" << StatusText(screen) << "\"";
        if (run == 0) {
            for (const auto& track : tracks)
                EXPECT_FALSE(fs::exists(set / track.first)) << track.first << " stays in Auto Import";
            // A click on the row selects it; Ctrl+Up loads it onto deck A.
            const std::vector<std::string> rows = screen.ShownRows(), view = screen.DumpFields("#shownview\t");
            const auto at = std::find(rows.begin(), rows.end(), paths[0]);
            ASSERT_TRUE(at != rows.end() && view.size() == 8);
            const Rect content = ParseRect(view[1]);
            const int rowHeight = std::stoi(view[5]);
            screen.Click(ParseRect(view[2]).CenterX(),
                         content.top + std::stoi(view[7]) + int(at - rows.begin()) * rowHeight + rowHeight / 2);
            EXPECT_TRUE(XvfbSession::WaitFor(
                [&] { return screen.Refresh() && ReadTrackList(screen.DumpPath()).focus == "Track List"; }, 20s));
            screen.Key("ctrl+Up");
            ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckSong(0) == paths[0]; }, 30s))
                << screen.DeckSong(0) << screen.Log();
            screen.Click(screen.Get("Play Button A"));
            EXPECT_TRUE(XvfbSession::WaitFor(
                [&] { return screen.Refresh() && screen.DeckPlays(0) && screen.DeckPosition(0) > 1.0; }, 30s))
                << screen.DeckPosition(0) << screen.Log();
        }
        EXPECT_EQ(screen.Stop(), 0) << screen.Log();
        EXPECT_EQ(listing(), expected);
    }
    for (size_t i = 0; i < tracks.size(); ++i)
        EXPECT_EQ(musicmaterial::AudioMd5(paths[i]) + musicmaterial::UserTags(paths[i]), prints[i]) << paths[i];
}

} // namespace

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The ticks ("<start> <duration>" in microseconds, TARVEX_TRACE_TICKS)
// that started inside [from, to] (steady clock, microseconds).
std::vector<std::pair<uint64_t, uint64_t>> TicksBetween(const fs::path& trace, uint64_t from, uint64_t to)
{
    std::vector<std::pair<uint64_t, uint64_t>> ticks;
    std::ifstream in(trace);
    unsigned long long start = 0, duration = 0;
    while (in >> start >> duration)
        if (start >= from && start <= to)
            ticks.emplace_back(start, duration);
    return ticks;
}

uint64_t SteadyMicroseconds()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

TEST(ProgramAutoImport, AThousandFilesImportWhileTheWindowStaysLive)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("lame");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path library = session.Home() / "Library";
    const fs::path set = library / "Auto Import" / "Set";
    fs::create_directories(set);
    const fs::path wav = session.Home() / "seed.wav";
    ASSERT_TRUE(testsupport::WriteSine(wav, 1.0, 440));
    const fs::path seed = session.Home() / "seed.mp3";
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", "--tt", "Seed Title", "--ta", "Seed Artist",
                                       "--tl", "Seed Album", "--tg", "House", wav.string(), seed.string()})
                  .status,
              0);
    constexpr int kFiles = 1000;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path folder = set / ("Part " + std::to_string(i / 100));
        fs::create_directories(folder);
        fs::copy_file(seed, folder / ("track " + std::to_string(1000 + i) + ".mp3"));
    }
    const fs::path ticks = session.Home() / "ticks.txt";

    const uint64_t started = SteadyMicroseconds();
    const pid_t program = session.StartProgram(
        "liveimport.log", {{"TARVEX_LIBRARY_ROOT", library.string()}, {"TARVEX_TRACE_TICKS", ticks.string()}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 60s))
        << session.ReadLog("liveimport.log");
    // Every file read: its record with the tags read reaches the song
    // database file.
    size_t read = 0;
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return (read = TagsReadCount(library)) >= size_t(kFiles); }, 600s))
        << read << " of " << kFiles << " read\n"
        << session.ReadLog("liveimport.log");
    const uint64_t done = SteadyMicroseconds();
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 60s), 0) << session.ReadLog("liveimport.log");

    // The ticks from the first second after start-up to the end of the
    // import. The window stays live: ticks keep coming, and none takes long.
    std::vector<std::pair<uint64_t, uint64_t>> during = TicksBetween(ticks, started, done);
    ASSERT_GT(during.size(), size_t(20));
    during.erase(during.begin(), during.begin() + 10); // start-up and the first frames
    std::vector<uint64_t> durations;
    uint64_t longestGap = 0;
    for (size_t i = 0; i < during.size(); ++i) {
        durations.push_back(during[i].second);
        if (i > 0)
            longestGap = std::max(longestGap, during[i].first - during[i - 1].first);
    }
    std::sort(durations.begin(), durations.end());
    const uint64_t median = durations[durations.size() / 2];
    const uint64_t p95 = durations[durations.size() * 95 / 100];
    const uint64_t longest = durations.back();
    std::printf("import of %d files: %.1f s, %zu ticks, tick median %.1f ms, 95th percentile %.1f ms, longest "
                "%.1f ms, longest gap %.1f ms\n",
                kFiles, double(done - started) / 1e6, during.size(), median / 1000.0, p95 / 1000.0, longest / 1000.0,
                longestGap / 1000.0);
    // A release build holds ticks under 50 ms here (an import takes at most
    // half a tick of each). The tests run sanitized, two to three times
    // slower, on a loaded machine of two cores that preempts the program
    // now and then: 95 % of the ticks under twice that, none and no gap
    // between two ticks long enough to be seen as a stall of the window.
    EXPECT_LT(p95, 100000u);
    EXPECT_LT(longest, 300000u);
    EXPECT_LT(longestGap, 600000u);
}

} // namespace
