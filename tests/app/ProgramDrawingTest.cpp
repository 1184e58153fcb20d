// Drawing left behind in the running program under Xvfb: after each action
// a user takes, the areas it touched look as they do when the program
// repaints its whole window from its element tree (StaleDrawing). The
// music folder is made here (sox drums and chords, tagged with mutagen, one
// Latin-1 file name); no test changes its audio or its tags.

#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 800;

class ProgramDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_SCREEN_TOOLS();
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("lame");
        REQUIRE_TOOL("ffmpeg");
        REQUIRE_TOOL(testsupport::SystemPython());
        m_screen = std::make_unique<ProgramScreen>(kWidth, kHeight);
        ASSERT_NO_FATAL_FAILURE(MakeMusic(*m_screen));
    }

    // ~/Music/Misc with three tracks, imported into the library at
    // `library` with libinspect; their decoded audio and tags noted.
    void MakeMusic(const ProgramScreen& screen)
    {
        m_misc = screen.Session().Home() / "Music" / "Misc";
        m_library = screen.Session().Home() / "Library";
        fs::create_directories(m_misc);
        fs::create_directories(m_library);
        const std::string d = m_misc.string();
        // A falling kick on every beat at 120 BPM over an A minor chord.
        ASSERT_EQ(testsupport::RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", d + "/beat.wav",
                                           "synth", "0.08", "sine", "120-40", "vol", "0.6", "pad", "0", "0.42"})
                      .status,
                  0);
        ASSERT_EQ(testsupport::RunCommand({"sox", "-D", d + "/beat.wav", d + "/drums.wav", "repeat", "39"}).status, 0);
        ASSERT_EQ(testsupport::RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", d + "/chord.wav",
                                           "synth", "20", "sine", "220", "sine", "261.63", "sine", "329.63", "vol",
                                           "0.2"})
                      .status,
                  0);
        ASSERT_EQ(testsupport::RunCommand({"sox", "-D", "-m", d + "/drums.wav", d + "/chord.wav", d + "/mix.wav"}).status,
                  0);
        const std::vector<std::pair<std::string, std::string>> tracks = {
            {"Track 05.mp3", "Night Drive"}, {"Caf\xe9 del Mar Edit.mp3", "Sunset"}, {"The City Falls.aiff", ""}};
        for (const auto& [name, title] : tracks) {
            const std::string path = d + "/" + name;
            const bool mp3 = name.size() > 4 && name.substr(name.size() - 4) == ".mp3";
            const auto made = mp3 ? testsupport::RunCommand({"lame", "--quiet", "-b", "192", d + "/mix.wav", path})
                                  : testsupport::RunCommand({"sox", "-D", d + "/mix.wav", path});
            ASSERT_EQ(made.status, 0) << made.output;
            if (!title.empty()) {
                ASSERT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c",
                                                   "import sys\nfrom mutagen.easyid3 import EasyID3\n"
                                                   "from mutagen.id3 import ID3\n"
                                                   "ID3().save(sys.argv[1])\n"
                                                   "t = EasyID3(sys.argv[1])\n"
                                                   "t['title'] = sys.argv[2]; t['artist'] = 'Test Band'\nt.save()\n",
                                                   path, title})
                              .status,
                          0);
            }
            m_tracks.push_back(path);
        }
        for (const char* scratch : {"/beat.wav", "/drums.wav", "/chord.wav", "/mix.wav"})
            fs::remove(d + scratch);
        const auto imported = testsupport::RunCommand(
            {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "import", m_library.string(), d});
        ASSERT_EQ(imported.status, 0) << imported.output;
        for (const std::string& track : m_tracks)
            m_fingerprints.push_back(Fingerprint(track));
    }

    // The decoded audio's md5 (ffmpeg) and one line per tag (mutagen).
    static std::vector<std::string> Fingerprint(const std::string& path)
    {
        const auto md5 =
            testsupport::RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
        const auto tags = testsupport::RunCommand(
            {testsupport::SystemPython(), "-c",
             "import sys, mutagen\nf = mutagen.File(sys.argv[1])\n"
             "for k, v in sorted((f.tags or {}).items()):\n    print(repr((k, str(v))))\n",
             path});
        std::vector<std::string> lines{md5.status == 0 ? md5.output : "no audio: " + md5.output};
        std::istringstream split(tags.output);
        for (std::string line; std::getline(split, line);)
            lines.push_back(line);
        return lines;
    }

    void TearDown() override
    {
        if (m_screen) {
            EXPECT_EQ(m_screen->Stop(), 0) << m_screen->Log();
        }
        // The audio and every tag the user's file had stay as they were (the
        // program adds its own analysis items).
        // A set-up that stopped early fingerprinted fewer tracks than it made.
        for (size_t i = 0; i < m_fingerprints.size(); ++i) {
            const std::vector<std::string> now = Fingerprint(m_tracks[i]);
            for (const std::string& line : m_fingerprints[i])
                EXPECT_NE(std::find(now.begin(), now.end(), line), now.end()) << m_tracks[i] << " lost " << line;
        }
    }

    std::map<std::string, std::string> Environment() const { return {{"TARVEX_LIBRARY_ROOT", m_library.string()}}; }

    std::unique_ptr<ProgramScreen> m_screen;
    fs::path m_misc, m_library;
    std::vector<std::string> m_tracks;
    std::vector<std::vector<std::string>> m_fingerprints;
};

// The top rows of an element: its first `height` pixels.
NamedArea TopOf(const ProgramScreen& screen, const std::string& id, int height)
{
    Rect rect = screen.Get(id);
    rect.bottom = std::min(rect.bottom, rect.top + height);
    return {id + " (top " + std::to_string(height) + " rows)", rect};
}

} // namespace

// FILES opens the files panel where the history panel's buttons (START,
// END, INSERT, SHOW UNPLAYED, EXPORT) have no place: they stay off the
// panel's first row, and after a restart off the track list's header and
// first row.
TEST_F(ProgramDrawing, HistoryButtonsStayOffTheFilesPanelAndTheTrackList)
{
    ProgramScreen& screen = *m_screen;
    ASSERT_TRUE(screen.Start(Environment())) << screen.Log();
    ASSERT_TRUE(screen.ClickUntilShown("Files Button", "Files Panel")) << screen.Log();
    EXPECT_FALSE(screen.Get("Review Panel Container").visible);
    EXPECT_EQ(StaleDrawing(screen, {TopOf(screen, "Files Panel", 20)}), "");

    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    ASSERT_TRUE(screen.Start(Environment())) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Main Track List Container")) << screen.Log();
    EXPECT_EQ(StaleDrawing(screen, {TopOf(screen, "Main Track List Container", 36)}), "");
}

// A long status message followed by none: the status bar keeps the width
// the layout gives it, and nothing of the long text stays in it or beside
// it.
TEST_F(ProgramDrawing, StatusBarLeavesNoFragmentOfALongerMessage)
{
    ProgramScreen& screen = *m_screen;
    ASSERT_TRUE(screen.Start(Environment())) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Sync Button A")) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && StatusText(screen).empty(); }, 30s));
    const Rect bar = screen.Get("Task Status Bar");
    // SYNC with no track on either deck says why it cannot sync.
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            screen.Click(screen.Get("Sync Button A"));
            return XvfbSession::WaitFor([&] { return screen.Refresh() && StatusText(screen).size() > 20; }, 3s);
        },
        20s))
        << screen.Log();
    const Rect shown = screen.Get("Task Status Bar");
    EXPECT_EQ(shown.left, bar.left);
    EXPECT_EQ(shown.Width(), bar.Width()) << StatusText(screen);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && StatusText(screen).empty(); }, 30s));
    EXPECT_EQ(StaleDrawing(screen, {NamedArea{"Task Status Bar", bar},
                                    NamedArea{"Library Tool Bar", screen.Get("Library Tool Bar")}}),
              "");
}

// The pitch fader and the crossfader dragged by their caps: no cap stays
// behind where they were.
TEST_F(ProgramDrawing, FadersLeaveNoGhostCap)
{
    ProgramScreen& screen = *m_screen;
    ASSERT_TRUE(screen.Start(Environment())) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Velocity Slider A")) << screen.Log();
    const Rect pitch = screen.Get("Velocity Slider A"), crossfader = screen.Get("Crossfader");
    screen.Drag(pitch.CenterX(), pitch.CenterY(), 0, -40);
    screen.Drag(crossfader.CenterX(), crossfader.CenterY(), -40, 0);
    screen.Drag(crossfader.CenterX() - 40, crossfader.CenterY(), 70, 0);
    // A slider of the hidden controller panels follows the pitch too; its
    // place is over the library.
    EXPECT_EQ(StaleDrawing(screen, std::vector<std::string>{"Pitch Area A", "Pitch Area B", "Mixer Panel",
                                                            "Library Area"}),
              "");
}

// A playing deck: under its platter only INT / REL / ABS, no second CUE and
// play pair of the hidden controller buttons.
TEST_F(ProgramDrawing, NoSecondCueAndPlayPairUnderThePlatter)
{
    ProgramScreen& screen = *m_screen;
    std::map<std::string, std::string> env = Environment();
    env["TARVEX_PREVIEW_DEVICE"] = "tarvex_missing";
    env["TARVEX_LOAD_DECK"] = "0:" + m_tracks[0] + ":play";
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckPlays(0); }, 30s)) << screen.Log();
    std::vector<NamedArea> areas;
    for (const char* deck : {"A", "B"}) {
        const Rect left = screen.Get(std::string("Internal Mode Button ") + deck);
        Rect row = screen.Get(std::string("Absolute Mode Button ") + deck);
        row.left = left.left;
        // The hidden pair's place too, which reaches below the buttons.
        const Rect play = screen.Get(std::string("Play Pause Hardware Button ") + deck);
        row.top = std::min(row.top, play.top);
        row.bottom = std::max(row.bottom, play.bottom);
        areas.emplace_back(std::string("INT / REL / ABS of deck ") + deck, row);
    }
    EXPECT_EQ(StaleDrawing(screen, areas), "");
}

// A rectangle of the dump's "left top right bottom" field.
Rect DumpRect(const std::string& field)
{
    Rect rect;
    std::istringstream numbers(field);
    numbers >> rect.left >> rect.top >> rect.right >> rect.bottom;
    return rect;
}

// "+ SMART" opens the smart crate editor over the decks; after SAVE none of
// its rows stays painted there.
TEST_F(ProgramDrawing, SmartCrateEditorLeavesNothingOverTheDecksAfterSave)
{
    ProgramScreen& screen = *m_screen;
    ASSERT_TRUE(screen.Start(Environment())) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Add Smart Crate Button")) << screen.Log();
    auto editorOpen = [&] { return screen.Refresh() && !screen.DumpFields("#editor\t").empty(); };
    screen.Click(screen.Get("Add Smart Crate Button"));
    ASSERT_TRUE(XvfbSession::WaitFor(editorOpen, 20s)) << screen.Log();
    Rect save;
    for (const std::vector<std::string>& f : screen.DumpRows("#editorbutton\t"))
        if (f.size() == 3 && f[1] == "Save")
            save = DumpRect(f[2]);
    const Rect editor = DumpRect(screen.DumpFields("#editor\t")[1]);
    ASSERT_GT(save.Width(), 0);
    screen.Click(save);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return !editorOpen(); }, 20s)) << screen.Log();
    EXPECT_EQ(StaleDrawing(screen, {NamedArea{"where the editor was", editor},
                                    NamedArea{"Deck Controls A", screen.Get("Deck Controls A")},
                                    NamedArea{"Deck Controls B", screen.Get("Deck Controls B")}}),
              "");
}

// A controller plugged in at 1280 x 800: the decks area ends above the
// library area, and no deck button is drawn over the library's tool bar.
TEST_F(ProgramDrawing, WithAControllerTheDecksStayAboveTheLibraryAt1280x800)
{
    ProgramScreen& screen = *m_screen;
    ASSERT_TRUE(StartWithController(screen, m_library)) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.DumpFields("#mode ").size() == 1 && screen.DumpLines("#mode 1").empty(); },
        60s))
        << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Library Tool Bar")) << screen.Log();
    // The controller's layout comes in steps (mode, then its screen): the
    // areas are read once two dumps a second apart agree.
    auto same = [](const Rect& a, const Rect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            const Rect decksBefore = screen.Get("Decks Area"), libraryBefore = screen.Get("Library Area");
            std::this_thread::sleep_for(1s);
            return screen.Refresh() && same(decksBefore, screen.Get("Decks Area")) &&
                   same(libraryBefore, screen.Get("Library Area"));
        },
        30s));
    const Rect decks = screen.Get("Decks Area"), library = screen.Get("Library Area");
    EXPECT_LE(decks.bottom, library.top) << "decks " << decks.top << "-" << decks.bottom << ", library " << library.top
                                         << "-" << library.bottom;
    EXPECT_LE(library.bottom, kHeight);
    EXPECT_EQ(StaleDrawing(screen, std::vector<std::string>{"Library Tool Bar", "Library Area", "Mixer Panel",
                                                            "Deck Controls A", "Deck Controls B"}),
              "");
}
