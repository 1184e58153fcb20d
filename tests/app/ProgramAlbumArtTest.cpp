// The decks' album art in the running program on a private X server: an MP3
// (sox, lame) whose 300 x 300 red picture ImageMagick drew and mutagen
// embedded shows red in "Deck Album Art A" while deck B stays black; a cut
// JPEG and a PNG whose header claims 100,000 x 100,000 pixels show no art,
// and the program keeps running without a large allocation.
#include "tests/app/ProgramScreen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The script works inside the directory given as its argument and needs red.jpg, small.png and
// tone.mp3 there. It cuts the JPEG to its first 150 bytes and rewrites the PNG's width and height,
// the eight big-endian bytes at offset 16. The header chunk's CRC covers bytes 12 to 28, its type
// and data, so it is computed anew after the change. Otherwise a decoder could refuse the file for
// its checksum, before the claimed size mattered. Each picture then goes into its own copy of the
// tone, as an ID3v2.4 front cover.
const char* const kEmbed = R"PY(
import sys, shutil, struct, zlib
from mutagen.id3 import ID3, APIC
d = sys.argv[1]
red = open(d + '/red.jpg', 'rb').read()
open(d + '/cut.jpg', 'wb').write(red[:150])
png = bytearray(open(d + '/small.png', 'rb').read())
png[16:24] = struct.pack('>II', 100000, 100000)
png[29:33] = struct.pack('>I', zlib.crc32(bytes(png[12:29])))
open(d + '/huge.png', 'wb').write(png)
for name, picture, mime in (('red', 'red.jpg', 'image/jpeg'), ('cut', 'cut.jpg', 'image/jpeg'),
                            ('huge', 'huge.png', 'image/png')):
    shutil.copy(d + '/tone.mp3', d + '/' + name + '.mp3')
    t = ID3()
    t.add(APIC(encoding=0, mime=mime, type=3, desc='', data=open(d + '/' + picture, 'rb').read()))
    t.save(d + '/' + name + '.mp3', v2_version=4)
)PY";

// JPEG is lossy, so the red may come back slightly off: 0xFE0000 passes, while 0xE00000 does not,
// as the bounds are strict.
bool IsRed(uint32_t rgb) { return (rgb >> 16) > 0xE0 && ((rgb >> 8) & 0xFF) < 0x30 && (rgb & 0xFF) < 0x30; }
// Black has no tolerance: a single stray bit of a decoded picture makes this false.
bool IsBlack(uint32_t rgb) { return rgb == 0; }

// The peak resident size of the process (kB), from /proc.
long PeakResidentKb(pid_t pid)
{
    // VmHWM is the high-water mark and does not fall when memory is freed, so one late reading
    // still shows a short-lived large allocation. The process must be running when this is called.
    // stol skips the blanks before the number and stops at the unit after it.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    // Reached when the status file cannot be opened or has no such line.
    return -1;
}

// Two runs of the program share the same material. The first, with the intact picture, shows that
// art is drawn at all and gives the memory figure that the second, with the damaged and the huge
// picture, is measured against.
TEST(ProgramAlbumArt, TheDeckShowsItsSongsPictureAndNothingForDamagedOrHugeOnes)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("convert");
    testsupport::TempDir dir;
    const std::string d = dir.Path().string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", d + "/tone.wav", "synth", "3", "sine",
                                       "440"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", d + "/tone.wav", d + "/tone.mp3"}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "300x300", "xc:red", d + "/red.jpg"}).status, 0);
    // The PNG24 prefix keeps the file in true colour, where a one-colour image might otherwise be
    // stored with a palette.
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "8x8", "xc:blue", "PNG24:" + d + "/small.png"}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c", kEmbed, d}).status, 0);

    // Declared outside the block because the second run compares against it after the first
    // program and its screen are gone.
    long redPeak = -1;
    {
        ProgramScreen screen(1280, 800);
        ASSERT_TRUE(screen.Start({{"TARVEX_LOAD_DECK", "0:" + d + "/red.mp3"}})) << screen.Log();
        ASSERT_TRUE(screen.WaitShown("Deck Album Art A")) << screen.Log();
        ASSERT_TRUE(screen.WaitShown("Deck Album Art B")) << screen.Log();
        const Rect a = screen.Get("Deck Album Art A");
        const Rect b = screen.Get("Deck Album Art B");
        EXPECT_EQ(a.Width(), 44);
        EXPECT_EQ(a.Height(), 44);
        EXPECT_EQ(screen.DeckSong(0), d + "/red.mp3");
        Screenshot shot;
        // The screenshot handed back here serves the checks below too, so deck B and the corners
        // are judged on the same picture as deck A's centre.
        EXPECT_TRUE(screen.WaitForPixel(a.CenterX(), a.CenterY(), IsRed, &shot))
            << std::hex << (shot.width ? shot.At(a.CenterX(), a.CenterY()) : 0) << screen.Log();
        EXPECT_TRUE(IsBlack(shot.At(b.CenterX(), b.CenterY()))) << std::hex << shot.At(b.CenterX(), b.CenterY());
        // The picture fills the element inside its frame.
        EXPECT_TRUE(IsRed(shot.At(a.left + 2, a.top + 2))) << std::hex << shot.At(a.left + 2, a.top + 2);
        // With a width of 44 the columns run from 0 to 43. Offset 2 on the left and right - 3,
        // column 41, thus lie equally far inside the edges.
        EXPECT_TRUE(IsRed(shot.At(a.right - 3, a.bottom - 3))) << std::hex << shot.At(a.right - 3, a.bottom - 3);
        // Read before Stop, since the /proc entry goes away with the process.
        redPeak = PeakResidentKb(screen.Pid());
        EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    }

    ProgramScreen screen(1280, 800);
    // One variable loads both decks, an entry per line: deck 0 gets the cut JPEG, deck 1 the
    // oversized PNG.
    ASSERT_TRUE(screen.Start({{"TARVEX_LOAD_DECK", "0:" + d + "/cut.mp3\n1:" + d + "/huge.mp3"}})) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Deck Album Art A")) << screen.Log();
    // An empty deck is black as well, so the pixels mean something only once both songs are
    // reported loaded.
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.DeckSong(0) == d + "/cut.mp3" && screen.DeckSong(1) == d + "/huge.mp3"; },
        20s))
        << screen.Log();
    // Both displays have run their decode once the decks hold the songs;
    // a few frames later they still show black.
    std::this_thread::sleep_for(500ms);
    const Screenshot shot = screen.Shot();
    ASSERT_GT(shot.width, 0);
    for (const char* name : {"Deck Album Art A", "Deck Album Art B"}) {
        const Rect r = screen.Get(name);
        EXPECT_TRUE(IsBlack(shot.At(r.CenterX(), r.CenterY()))) << name << std::hex << " "
                                                                << shot.At(r.CenterX(), r.CenterY());
    }
    ASSERT_TRUE(screen.Refresh()) << "the program answers";
    const long hostilePeak = PeakResidentKb(screen.Pid());
    ASSERT_GT(redPeak, 0);
    // The allowance is 65,536 kB, or 64 MiB. Decoding the claimed size at even one byte per pixel
    // would take 10,000,000,000 bytes, far beyond it.
    EXPECT_LT(hostilePeak, redPeak + 64 * 1024) << "kB at the peak, beside " << redPeak << " kB with the red picture";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// The library's album art band: switched on with "Display Album Art
// Button" on the setup screen, it shows the picture of the track list's
// current row and follows the selection.
TEST(ProgramAlbumArt, TheLibraryBandShowsTheSelectedTracksPicture)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("convert");
    // A tall window: the band needs 136 pixels and leaves the tree 100.
    ProgramScreen screen(1280, 1024);
    const std::filesystem::path music = screen.Session().Home() / "Tracks";
    const std::filesystem::path library = screen.Session().Home() / "Library";
    std::filesystem::create_directories(music);
    const std::string d = music.string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", d + "/tone.wav", "synth", "3", "sine",
                                       "440"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", d + "/tone.wav", d + "/tone.mp3"}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "300x300", "xc:red", d + "/red.jpg"}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "8x8", "xc:blue", "PNG24:" + d + "/small.png"}).status, 0);
    // Only red.jpg and small.png are used from here on; the MP3s this script makes are deleted by
    // the next one.
    ASSERT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c", kEmbed, d}).status, 0);
    // Two tracks, "a" with the red picture, "b" with a blue one.
    const auto tagged = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, shutil, os\nfrom mutagen.id3 import ID3, APIC, TIT2\nd = sys.argv[1]\n"
         "for name, pic, mime in (('a', 'red.jpg', 'image/jpeg'), ('b', 'small.png', 'image/png')):\n"
         "    shutil.copy(d + '/tone.mp3', d + '/' + name + '.mp3')\n    t = ID3()\n"
         "    t.add(TIT2(encoding=3, text=name))\n"
         "    t.add(APIC(encoding=0, mime=mime, type=3, desc='', data=open(d + '/' + pic, 'rb').read()))\n"
         "    t.save(d + '/' + name + '.mp3', v2_version=4)\n"
         "for f in os.listdir(d):\n    if f not in ('a.mp3', 'b.mp3'):\n        os.remove(d + '/' + f)\n",
         d});
    ASSERT_EQ(tagged.status, 0) << tagged.output;
    // The import runs after the folder has been reduced to a.mp3 and b.mp3, and before the program
    // starts, so the library it opens already holds exactly these two tracks.
    const auto imported = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "import", library.string(), d});
    ASSERT_EQ(imported.status, 0) << imported.output;
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    const std::filesystem::path dump = screen.Session().Home() / "layout.txt";
    TrackListDump list;
    // The list is assigned inside the condition so that a timeout can print the last count seen.
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && (list = ReadTrackList(dump)).shown == 2; }, 30s))
        << list.shown << screen.Log();
    // The button below is clicked once, so the band has to start hidden for that click to switch
    // it on.
    EXPECT_FALSE(screen.Get("Library Album Art").visible) << "off at the start";

    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup")) << screen.Log();
    // Click positions come from the layout dump, so it is refreshed after a page opens and before
    // the next button is looked up.
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Display Setup Button"));
    ASSERT_TRUE(screen.WaitShown("Display Album Art Button")) << screen.Log();
    screen.Click(screen.Get("Display Album Art Button"));
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Setup Done Button"));
    // Waiting for the deck panel as well makes sure the setup screen has closed before the band's
    // rectangle is read and its pixels are sampled.
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Get("Library Album Art").visible && screen.Get("Deck Panel A").shown; },
        20s))
        << screen.Log();
    const Rect art = screen.Get("Library Album Art");
    EXPECT_EQ(art.Width(), 128);
    EXPECT_EQ(art.Height(), 128);
    Screenshot shot;
    // No row has been clicked yet: red here means that "a" is the current row from the start.
    EXPECT_TRUE(screen.WaitForPixel(art.CenterX(), art.CenterY(), IsRed, &shot))
        << std::hex << (shot.width ? shot.At(art.CenterX(), art.CenterY()) : 0) << screen.Log();

    // The next row's picture follows the selection.
    const Rect rows = screen.Get("Main Track List Container");
    // The click lands 60 pixels in and 24 down from the container's corner. Down then moves the
    // selection on from there, and blue can appear only if it reaches "b".
    screen.Click(rows.left + 60, rows.top + 1 + 15 + 8);
    screen.Key("Down");
    // An exact match is enough here, because PNG is lossless and scaling a one-colour picture
    // leaves its colour alone.
    auto isBlue = [](uint32_t rgb) { return rgb == 0x0000FF; };
    EXPECT_TRUE(screen.WaitForPixel(art.CenterX(), art.CenterY(), isBlue, &shot))
        << std::hex << (shot.width ? shot.At(art.CenterX(), art.CenterY()) : 0) << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace

