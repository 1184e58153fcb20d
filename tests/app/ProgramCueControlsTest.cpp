// The cue row and the auto-loop row of deck A in the real program on a
// private X server. An MP3 made with sox and lame, with cue 0 at 10 s and a
// tempo written by tagdump, plays on deck A (the preview's fallback clock,
// no sound output): "Marker Control A" shows 00:10.00 in its digit cells;
// a click on its swatch opens the palette on the popup layer, picking red
// turns the swatch red, and once the deck is ejected the song writer puts
// the colour into the file, where mutagen reads it from the GEOB markers
// item (decoded with Python's base64) while the audio stays the same
// (ffmpeg's md5). Clicking "Auto Loop Four Button A" starts a 4-beat loop,
// shown by the dump's deck line, and lights the button. Killed with SIGKILL
// while the tags are written, the program leaves a file with the old or
// the new colour and the same audio. Positions and states come from the
// program's layout dump (TARVEX_DUMP_LAYOUT, refreshed on SIGUSR1), pixels
// from ImageMagick's screenshot of the root window.
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "tests/app/XvfbSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::RunCommand;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool shown = false;
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
};

struct Dump {
    std::map<std::string, Box> boxes;
    std::string markerTime;
    uint32_t swatch = 0;
    Box swatchBox;
    Box timeBox;
    uint32_t timeBackground = 0;
    std::map<std::string, bool> lit;
    std::string song;
    double position = 0.0;
    Box playBox, addDeleteBox;
    double loopIn = -1.0, loopOut = -1.0;
    bool loopActive = false;
};

Dump ReadDump(const std::filesystem::path& path)
{
    Dump dump;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (line.rfind("#deck 0\t", 0) == 0 && fields.size() >= 6) {
            dump.song = fields[1];
            dump.position = std::atof(fields[2].c_str());
            dump.loopIn = std::atof(fields[3].c_str());
            dump.loopOut = std::atof(fields[4].c_str());
            dump.loopActive = fields[5] == "1";
        } else if (line.rfind("#marker Marker Control A\t", 0) == 0 && fields.size() >= 6) {
            dump.markerTime = fields[1];
            dump.swatch = static_cast<uint32_t>(std::stoul(fields[2], nullptr, 16));
            std::istringstream numbers(fields[3] + " " + fields[4]);
            numbers >> dump.swatchBox.left >> dump.swatchBox.top >> dump.swatchBox.right >> dump.swatchBox.bottom >>
                dump.timeBox.left >> dump.timeBox.top >> dump.timeBox.right >> dump.timeBox.bottom;
            dump.timeBackground = static_cast<uint32_t>(std::stoul(fields[5], nullptr, 16));
            if (fields.size() >= 8) {
                std::istringstream buttons(fields[6] + " " + fields[7]);
                buttons >> dump.playBox.left >> dump.playBox.top >> dump.playBox.right >> dump.playBox.bottom >>
                    dump.addDeleteBox.left >> dump.addDeleteBox.top >> dump.addDeleteBox.right >>
                    dump.addDeleteBox.bottom;
            }
        } else if (line.rfind("#button ", 0) == 0 && fields.size() >= 3) {
            dump.lit[fields[0].substr(8)] = fields[1] == "1";
        } else if (line[0] != '#' && fields.size() == 2) {
            Box box;
            int visible = 0, shown = 0;
            std::istringstream numbers(fields[1]);
            numbers >> box.left >> box.top >> box.right >> box.bottom >> visible >> shown;
            box.shown = visible && shown;
            dump.boxes[fields[0]] = box;
        }
    }
    return dump;
}

// Prints the colour of cue 0 in the MP3's GEOB "Tarvex Markers2" item as
// six hex digits (its start in ms with the argument "start"), or "none".
const char kCueColour[] = R"(import sys, base64, struct
from mutagen.id3 import ID3
colour = 'none'
for f in ID3(sys.argv[1]).getall('GEOB'):
    if f.desc != 'Tarvex Markers2':
        continue
    text = f.data[2:].split(b'\0')[0].decode()
    text = ''.join(c for c in text if c.isalnum() or c in '+/')
    text += '=' * (-len(text) % 4)
    body = base64.b64decode(text)
    i = 2
    while i + 5 < len(body):
        end = body.find(b'\0', i)
        if end < 0 or end + 5 > len(body):
            break
        name = body[i:end]
        if not name:
            break
        (n,) = struct.unpack('>I', body[end + 1:end + 5])
        payload = body[end + 5:end + 5 + n]
        if name == b'CUE':
            index, start, rgb = struct.unpack('>hiI', payload[:10])
            if index == 0:
                colour = str(start) if sys.argv[2:] == ['start'] else '%06X' % (rgb & 0xFFFFFF)
        i = end + 5 + n
print(colour)
)";

class ProgramCueControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("Xvfb");
        REQUIRE_TOOL("xdotool");
        REQUIRE_TOOL("import");
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("lame");
        REQUIRE_TOOL("ffmpeg");
        REQUIRE_TOOL(testsupport::SystemPython());
        m_track = (m_session.Home() / "cued.mp3").string();
        const std::string wav = (m_session.Home() / "cued.wav").string();
        ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "40", "sine", "330",
                              "gain", "-12"})
                      .status,
                  0);
        ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, m_track}).status, 0);
        const auto tagged = RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), "--write", m_track,
                                        "cue=0:10000", "bpm=120", "beatgrid=0:120"});
        ASSERT_EQ(tagged.status, 0) << tagged.output;
        m_md5 = AudioMd5();
        m_script = (m_session.Home() / "colour.py").string();
        std::ofstream(m_script) << kCueColour;
    }
    void TearDown() override { Stop(SIGTERM); }

    void Stop(int signal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        if (XvfbSession::WaitExit(m_pid, 60s) < 0) {
            ::kill(m_pid, SIGKILL);
            XvfbSession::WaitExit(m_pid, 10s);
        }
        m_pid = -1;
    }
    std::string AudioMd5() const
    {
        const auto result = RunCommand({"ffmpeg", "-v", "error", "-i", m_track, "-map", "0:a", "-f", "md5", "-"});
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }
    std::string FileColour(const std::string& what = "colour") const
    {
        const auto result = RunCommand({testsupport::SystemPython(), m_script, m_track, what});
        EXPECT_EQ(result.status, 0) << result.output;
        std::string colour = result.output;
        while (!colour.empty() && (colour.back() == '\n' || colour.back() == '\r'))
            colour.pop_back();
        return colour;
    }

    bool Start()
    {
        m_dump = m_session.Home() / "layout.txt";
        m_pid = m_session.StartProgram("cues.log", {{"TARVEX_DUMP_LAYOUT", m_dump.string()},
                                                    {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                                                    {"TARVEX_LOAD_DECK", "0:" + m_track + ":play"}});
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
    void Click(int x, int y) const
    {
        m_session.Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    void ClickElement(const Dump& dump, const std::string& id) const
    {
        ASSERT_TRUE(dump.boxes.count(id)) << id;
        const Box& box = dump.boxes.at(id);
        ASSERT_TRUE(box.shown) << id << " is not shown";
        Click(box.CenterX(), box.CenterY());
    }
    // The root window's pixel 0xRRGGBB.
    uint32_t ScreenPixel(int x, int y) const
    {
        const std::string path = (m_session.Home() / "shot.ppm").string();
        m_session.Tool({"import", "-window", "root", "-depth", "8", path});
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        if (magic != "P6" || x >= width || y >= height)
            return 0xFFFFFFFFu;
        in.seekg(static_cast<std::streamoff>((static_cast<size_t>(y) * width + x) * 3), std::ios::cur);
        unsigned char rgb[3] = {0, 0, 0};
        in.read(reinterpret_cast<char*>(rgb), 3);
        return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    // The whole root window, rows of 0xRRGGBB.
    std::vector<uint32_t> Screen(int& width) const
    {
        const std::string path = (m_session.Home() / "shot.ppm").string();
        m_session.Tool({"import", "-window", "root", "-depth", "8", path});
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int height = 0, maxValue = 0;
        width = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        std::vector<uint32_t> pixels;
        if (magic != "P6" || width <= 0 || height <= 0)
            return pixels;
        std::vector<unsigned char> bytes(size_t(width) * size_t(height) * 3);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        for (size_t i = 0; i + 2 < bytes.size(); i += 3)
            pixels.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
        return pixels;
    }
    std::string Log() const { return m_session.ReadLog("cues.log"); }

    // Started, cue row showing the cue; a click on the swatch opens the
    // palette and a click on its first cell picks red.
    void PickRed(Dump& dump)
    {
        ASSERT_TRUE(Start()) << Log();
        ASSERT_TRUE(WaitForDump([](const Dump& d) { return d.markerTime == "00:10.00"; }, 60s, dump))
            << "time shown: " << dump.markerTime << "\n"
            << Log();
        const Box& swatch = dump.swatchBox;
        ASSERT_GT(swatch.right, swatch.left);
        const int x = swatch.CenterX(), y = swatch.CenterY();
        // The palette opens at the click: its first cell (0xCC0000) 2 pixels in.
        ASSERT_TRUE(XvfbSession::WaitFor(
            [&] {
                Click(x, y);
                return XvfbSession::WaitFor([&] { return ScreenPixel(x + 12, y + 8) == 0xCC0000u; }, 3s);
            },
            20s))
            << "no palette at the swatch\n"
            << Log();
        Click(x + 12, y + 8);
        EXPECT_TRUE(WaitForDump([](const Dump& d) { return d.swatch == 0xCC0000u; }, 20s, dump)) << Log();
    }

    XvfbSession m_session{1280, 800};
    std::filesystem::path m_dump;
    std::string m_track, m_md5, m_script;
    pid_t m_pid = -1;
};

TEST_F(ProgramCueControlsTest, TheCueRowShowsTheCueAndItsPickedColourReachesTheFile)
{
    ASSERT_TRUE(m_session.Running());
    const std::string before = FileColour();
    ASSERT_NE(before, "none") << "tagdump wrote no cue";
    ASSERT_NE(before, "CC0000");
    Dump dump;
    PickRed(dump);
    const Box& swatch = dump.swatchBox;
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return ScreenPixel(swatch.CenterX(), swatch.CenterY()) == 0xCC0000u; },
                                     15s))
        << "the swatch on the screen is not red";
    // "00:10.00" in the cells of the skin's medium digit strip and colon
    // strip, flattened onto the display's background, laid out from the
    // right: as wide as the 51-pixel display less one, so it ends at
    // right - 1 and starts at top + 1.
    InstallBuiltInSkin();
    const CSkinImage* digits = FindSkinImageExact(u"DigitsMed.png");
    const CSkinImage* colon = FindSkinImageExact(u"colon_dot.png");
    ASSERT_TRUE(digits && colon);
    const Box& time = dump.timeBox;
    int width = 0;
    const std::vector<uint32_t> screen = Screen(width);
    ASSERT_GT(width, time.right);
    struct Cell {
        const CSkinImage* strip;
        int cells, cell;
    };
    const Cell cells[] = {{digits, 12, 0}, {digits, 12, 0}, {colon, 2, 1}, {digits, 12, 0},
                          {digits, 12, 1}, {colon, 2, 0},  {digits, 12, 0}, {digits, 12, 0}};
    int right = time.right - 1;
    int mismatches = 0;
    for (const Cell& cell : cells) {
        const int w = cell.strip->width / cell.cells;
        right -= w;
        for (int y = 0; y < cell.strip->height; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t source = cell.strip->Pixels()[y * cell.strip->width + cell.cell * w + x];
                const uint32_t expected = CGUISurface::ConvertSkinPixel(source, dump.timeBackground) & 0xFFFFFF;
                mismatches += screen[size_t(time.top + 1 + y) * width + right + x] != expected;
            }
    }
    EXPECT_EQ(mismatches, 0) << "the time's cells differ from the skin's";

    // Auto loop: the row shows 1/8 .. 2 beats first; one page right shows 4.
    ASSERT_TRUE(WaitForDump([](const Dump& d) { return d.boxes.count("Auto Loop Right Button A"); }, 10s, dump));
    EXPECT_FALSE(dump.boxes["Auto Loop Four Button A"].shown);
    ClickElement(dump, "Auto Loop Right Button A");
    ASSERT_TRUE(WaitForDump([](const Dump& d) {
        return d.boxes.count("Auto Loop Four Button A") && d.boxes.at("Auto Loop Four Button A").shown;
    }, 10s, dump));
    ClickElement(dump, "Auto Loop Four Button A");
    EXPECT_TRUE(WaitForDump([](const Dump& d) { return d.loopActive; }, 20s, dump)) << Log();
    EXPECT_NEAR(dump.loopOut - dump.loopIn, 2000.0, 2.0) << "4 beats at 120 BPM";
    EXPECT_TRUE(WaitForDump([](const Dump& d) { return d.lit.count("Auto Loop Four Button A") &&
                                                        d.lit.at("Auto Loop Four Button A"); },
                            10s, dump))
        << "the 4-beat button is not lit";
    EXPECT_FALSE(dump.lit["Auto Loop One Button A"]);

    // The writer waits for the song to leave the deck.
    ClickElement(dump, "Eject Button A");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return FileColour() == "CC0000"; }, 60s))
        << "cue colour in the file: " << FileColour() << "\n"
        << Log();
    EXPECT_EQ(AudioMd5(), m_md5);
}

// The row's buttons act through the deck's hot cue controls: play jumps the
// playing deck to the cue at 10 s; add/delete deletes the set cue (the row
// shows no time) and then stores a new one where the deck is, in cue 0's
// colour, which the file holds after the eject.
TEST_F(ProgramCueControlsTest, TheCueRowsPlayAndAddDeleteButtonsActOnTheDeck)
{
    ASSERT_TRUE(m_session.Running());
    ASSERT_TRUE(Start()) << Log();
    Dump dump;
    ASSERT_TRUE(WaitForDump([](const Dump& d) { return d.markerTime == "00:10.00" && d.position > 1.0; }, 60s, dump))
        << dump.markerTime << " at " << dump.position << "\n"
        << Log();
    ASSERT_GT(dump.playBox.right, dump.playBox.left) << "no play button in the dump";
    ASSERT_LT(dump.position, 9.0);
    // A click the loaded machine's window did not take yet is made again.
    const auto jumped = [](const Dump& d) { return d.position >= 10.0 && d.position < 14.0; };
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        Click(dump.playBox.CenterX(), dump.playBox.CenterY());
        done = WaitForDump(jumped, 5s, dump);
    }
    EXPECT_TRUE(done) << "the deck is at " << dump.position << "\n" << Log();

    done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        Click(dump.addDeleteBox.CenterX(), dump.addDeleteBox.CenterY());
        done = WaitForDump([](const Dump& d) { return d.markerTime == "-"; }, 5s, dump);
    }
    ASSERT_TRUE(done) << "the cue is still shown: " << dump.markerTime << "\n" << Log();

    // Unset, the button stores the cue where the deck plays.
    const double before = Refresh().position;
    Click(dump.addDeleteBox.CenterX(), dump.addDeleteBox.CenterY());
    ASSERT_TRUE(WaitForDump([](const Dump& d) { return d.markerTime != "-" && !d.markerTime.empty(); }, 10s, dump))
        << Log();
    const double after = dump.position;
    const int minutes = std::atoi(dump.markerTime.substr(0, 2).c_str());
    const double shown = minutes * 60.0 + std::atof(dump.markerTime.substr(3).c_str());
    EXPECT_GE(shown, before - 0.01) << dump.markerTime;
    EXPECT_LE(shown, after + 0.01) << dump.markerTime;
    EXPECT_EQ(dump.swatch, 0xCC0000u) << "cue 0's colour";

    Dump boxes = Refresh();
    ClickElement(boxes, "Eject Button A");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return FileColour() == "CC0000"; }, 60s)) << Log();
    const int start = std::atoi(FileColour("start").c_str());
    EXPECT_NEAR(start / 1000.0, shown, 0.011) << "the file's cue 0 is the new one";
    EXPECT_EQ(AudioMd5(), m_md5);
}

// The hot cue buttons under the cue row act on the playing deck: 1 (cue 0
// at 10 s, lit) jumps there and the deck plays on; 2 (unset, unlit) stores
// a cue where the deck is and lights, and a later click on it brings the
// deck back there.
TEST_F(ProgramCueControlsTest, HotCueButtonsJumpToASetCueAndStoreAnUnsetOneOnAPlayingDeck)
{
    ASSERT_TRUE(m_session.Running());
    ASSERT_TRUE(Start()) << Log();
    Dump dump;
    const auto lit = [](const char* name) {
        return [name](const Dump& d) { return d.lit.count(name) != 0 && d.lit.at(name); };
    };
    ASSERT_TRUE(WaitForDump([](const Dump& d) { return d.position > 1.0; }, 60s, dump)) << Log();
    EXPECT_TRUE(WaitForDump(lit("Hot Cue 1 Button A"), 10s, dump)) << "the set cue's button is not lit";
    ASSERT_LT(dump.position, 9.0);
    EXPECT_FALSE(lit("Hot Cue 2 Button A")(dump));

    // A click the loaded machine's window did not take is made again (a
    // second jump to the cue changes nothing).
    const auto atCue = [](const Dump& d) { return d.position >= 10.0 && d.position < 14.0; };
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        ClickElement(dump, "Hot Cue 1 Button A");
        done = WaitForDump(atCue, 5s, dump);
    }
    ASSERT_TRUE(done) << "the deck is at " << dump.position << "\n" << Log();
    const double jumped = dump.position;
    EXPECT_TRUE(WaitForDump([&](const Dump& d) { return d.position > jumped + 0.5; }, 20s, dump))
        << "the deck does not play on from the cue: " << dump.position;

    // Unset, hot cue 2 stores where the deck plays.
    double before = 0.0, after = 0.0;
    done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        before = Refresh().position;
        ClickElement(dump, "Hot Cue 2 Button A");
        done = WaitForDump(lit("Hot Cue 2 Button A"), 5s, dump);
        after = dump.position;
    }
    ASSERT_TRUE(done) << "hot cue 2 is not lit\n" << Log();
    ASSERT_TRUE(WaitForDump([&](const Dump& d) { return d.position > after + 2.0; }, 30s, dump));
    ClickElement(dump, "Hot Cue 2 Button A");
    EXPECT_TRUE(WaitForDump([&](const Dump& d) { return d.position >= before - 0.05 && d.position < after + 1.5; }, 10s,
                            dump))
        << "stored between " << before << " and " << after << "; the deck is at " << dump.position;
    Stop(SIGTERM);
    EXPECT_EQ(AudioMd5(), m_md5);
}

// ROLL on, then 1/2 held down: a half-beat loop plays while the track's
// time runs on unheard; at the release the loop ends and the deck plays on
// where the track would have been. A second press and release does the
// same.
TEST_F(ProgramCueControlsTest, ALoopRollLoopsWhileHeldAndEndsWhereTheTrackWouldBe)
{
    ASSERT_TRUE(m_session.Running());
    ASSERT_TRUE(Start()) << Log();
    Dump dump;
    ASSERT_TRUE(WaitForDump([](const Dump& d) { return d.position > 1.0 && d.boxes.count("Loop Roll Button A"); }, 60s,
                            dump))
        << Log();
    const auto rollLit = [](const Dump& d) { return d.lit.count("Loop Roll Button A") && d.lit.at("Loop Roll Button A"); };
    bool on = false;
    for (int attempt = 0; attempt < 3 && !on; ++attempt) {
        ClickElement(dump, "Loop Roll Button A");
        on = WaitForDump(rollLit, 5s, dump);
    }
    ASSERT_TRUE(on) << "ROLL is not lit\n" << Log();
    ASSERT_TRUE(dump.boxes.count("Auto Loop Half Button A") && dump.boxes.at("Auto Loop Half Button A").shown);
    const Box half = dump.boxes.at("Auto Loop Half Button A");
    const std::string x = std::to_string(half.CenterX()), y = std::to_string(half.CenterY());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("press " + std::to_string(round + 1));
        const double start = Refresh().position;
        const auto pressed = std::chrono::steady_clock::now();
        m_session.Tool({"xdotool", "mousemove", x, y, "mousedown", "1"});
        ASSERT_TRUE(WaitForDump([](const Dump& d) { return d.loopActive && std::fabs(d.loopOut - d.loopIn - 250.0) < 2.0; },
                                10s, dump))
            << "no half-beat loop: " << dump.loopIn << " .. " << dump.loopOut << "\n"
            << Log();
        const double out = dump.loopOut / 1000.0;
        // Held: the deck stays in the loop while the time passes.
        while (std::chrono::steady_clock::now() - pressed < 3s) {
            dump = Refresh();
            EXPECT_TRUE(dump.loopActive);
            EXPECT_LE(dump.position, out + 0.05);
        }
        m_session.Tool({"xdotool", "mouseup", "1"});
        ASSERT_TRUE(WaitForDump([](const Dump& d) { return !d.loopActive; }, 10s, dump))
            << "the loop goes on after the release at " << dump.position;
        const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        // Straight play from `start` over the time held (the fallback clock
        // may lose time on a busy machine, never gain it).
        EXPECT_GT(dump.position, out + 1.0) << "the deck stayed where the loop was";
        EXPECT_LT(dump.position, start + held + 0.5);
        const double released = dump.position;
        EXPECT_TRUE(WaitForDump([&](const Dump& d) { return d.position > released + 0.5 && !d.loopActive; }, 20s, dump))
            << "the deck does not play on after the roll: " << dump.position;
    }
    Stop(SIGTERM);
    EXPECT_EQ(AudioMd5(), m_md5);
}

TEST_F(ProgramCueControlsTest, KilledWhileWritingTheFileHoldsTheOldOrNewColourAndTheSameAudio)
{
    ASSERT_TRUE(m_session.Running());
    const std::string before = FileColour();
    Dump dump;
    PickRed(dump);
    ClickElement(dump, "Eject Button A");
    // The writer starts within its 20 ms step of the eject.
    std::this_thread::sleep_for(30ms);
    Stop(SIGKILL);
    const std::string after = FileColour();
    EXPECT_TRUE(after == before || after == "CC0000") << after;
    EXPECT_EQ(AudioMd5(), m_md5);
}

} // namespace
