// The running program without a controller: the preview player plays deck
// 1 (here on its fallback clock, no sound output opening), and nothing
// renders deck 2, the sample player or a mix to record. Those controls say
// so on the status bar instead of pretending: deck 2's play button stays
// dark and the deck stopped, REC stays dark and leaves no file, a sample
// slot's play stays dark and the slot stopped. The track (an MP3 of a
// chord over a kick, tagged with mutagen's mid3v2) keeps its audio and
// its tags.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::RunCommand;

class ProgramDisconnectedMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_SCREEN_TOOLS();
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("lame");
        REQUIRE_TOOL("ffmpeg");
        REQUIRE_TOOL("mid3v2");
        const std::filesystem::path home = m_screen.Session().Home();
        const std::string wav = (home / "groove.wav").string();
        m_track = (home / "Groove.mp3").string();
        // A C major chord with a kick (a falling 60 Hz sine) twice a second.
        const std::string chord = (home / "chord.wav").string();
        const std::string kick = (home / "kick.wav").string();
        ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", chord, "synth", "30", "sine", "261.6",
                              "sine", "329.6", "gain", "-12"})
                      .status,
                  0);
        ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", kick, "synth", "0.15", "sine",
                              "90-40", "fade", "0", "0.15", "0.12", "pad", "0", "0.35", "repeat", "59", "gain", "-6"})
                      .status,
                  0);
        ASSERT_EQ(RunCommand({"sox", "-m", chord, kick, wav}).status, 0);
        ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, m_track}).status, 0);
        ASSERT_EQ(RunCommand({"mid3v2", "--song", "Groove", "--artist", "The Testers", m_track}).status, 0);
        m_md5 = AudioMd5();
        m_tags = Tags();
        ASSERT_FALSE(m_md5.empty());
    }
    void TearDown() override
    {
        if (m_md5.empty())
            return;
        EXPECT_EQ(m_screen.Stop(), 0) << m_screen.Log();
        EXPECT_EQ(AudioMd5(), m_md5) << "the track's audio";
        EXPECT_EQ(Tags(), m_tags) << "the track's tags";
    }

    std::string AudioMd5() const
    {
        const auto result = RunCommand({"ffmpeg", "-v", "error", "-i", m_track, "-map", "0:a", "-f", "md5", "-"});
        return result.status == 0 ? result.output : "";
    }
    // Title and artist as mutagen reads them.
    std::string Tags() const
    {
        return RunCommand({testsupport::SystemPython(), "-c",
                           "import sys, mutagen\n"
                           "f = mutagen.File(sys.argv[1])\n"
                           "print(f.tags['TIT2'], f.tags['TPE1'])\n",
                           m_track})
            .output;
    }
    bool Start(const std::string& loads = "")
    {
        std::map<std::string, std::string> env{{"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                                               {"TARVEX_LIBRARY_ROOT", Library().string()}};
        if (!loads.empty())
            env["TARVEX_LOAD_DECK"] = loads;
        return m_screen.Start(env);
    }
    std::filesystem::path Library() const { return m_screen.Session().Home() / "library"; }
    // A click that lands while the screen still changes can be lost: the
    // control is clicked again (a refused press changes nothing) until its
    // notice shows. The program shows a run of refused presses' notice once
    // in three seconds, so each click is given four.
    bool ClickUntilStatus(const std::string& id, const std::string& notice)
    {
        return XvfbSession::WaitFor(
            [&] {
                m_screen.Click(m_screen.Get(id));
                return XvfbSession::WaitFor(
                    [&] { return m_screen.Refresh() && StatusText(m_screen).find(notice) != std::string::npos; }, 4s);
            },
            60s);
    }

    ProgramScreen m_screen{1280, 800};
    std::string m_track, m_md5, m_tags;
};

// Deck 2's play neither lights nor plays, and says why; deck 1's plays.
TEST_F(ProgramDisconnectedMode, DeckTwosPlayStaysDarkAndSaysWhyWhileDeckOnePlays)
{
    ASSERT_TRUE(Start("0:" + m_track + "\n1:" + m_track)) << m_screen.Log();
    ASSERT_TRUE(
        XvfbSession::WaitFor([&] { return m_screen.Refresh() && m_screen.DeckSong(1) == m_track; }, 30s))
        << m_screen.Log();
    const std::vector<uint32_t> darkA = ElementPixels(m_screen, "Play Button A");
    const std::vector<uint32_t> darkB = ElementPixels(m_screen, "Play Button B");
    ASSERT_FALSE(darkB.empty());

    EXPECT_TRUE(ClickUntilStatus("Play Button B", "Deck 2 needs a controller: without one only deck 1 plays"))
        << StatusText(m_screen);
    EXPECT_FALSE(m_screen.DeckPlays(1));
    EXPECT_EQ(m_screen.DeckPosition(1), 0.0);
    EXPECT_EQ(ElementPixels(m_screen, "Play Button B"), darkB) << "deck 2's play button lit";

    m_screen.Click(m_screen.Get("Play Button A"));
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return m_screen.Refresh() && m_screen.DeckPlays(0) && m_screen.DeckPosition(0) > 1.0; }, 30s))
        << m_screen.DeckPosition(0);
    EXPECT_NE(ElementPixels(m_screen, "Play Button A"), darkA) << "deck 1's play button lights";
    EXPECT_FALSE(m_screen.DeckPlays(1));
}

// REC says that recording needs a controller's sound device, stays dark
// and leaves no recording behind.
TEST_F(ProgramDisconnectedMode, RecordStaysDarkSaysWhyAndLeavesNoFile)
{
    ASSERT_TRUE(Start()) << m_screen.Log();
    ASSERT_TRUE(m_screen.ClickUntilShown("Record Panel Button", "Audio Record Button")) << m_screen.Log();
    // The panel's row is laid out over its first frames: the button is
    // taken once its place holds still.
    Rect place;
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            const Rect before = m_screen.Get("Audio Record Button");
            if (!m_screen.Refresh())
                return false;
            place = m_screen.Get("Audio Record Button");
            return place.Width() > 0 && place.left == before.left && place.top == before.top &&
                   place.right == before.right && place.bottom == before.bottom;
        },
        20s));
    const std::vector<uint32_t> dark = ElementPixels(m_screen, "Audio Record Button");
    ASSERT_FALSE(dark.empty());

    EXPECT_TRUE(ClickUntilStatus("Audio Record Button", "Recording needs a connected controller's sound device"))
        << StatusText(m_screen);
    EXPECT_EQ(ElementPixels(m_screen, "Audio Record Button"), dark) << "REC lit";
    std::vector<std::string> files;
    for (const char* folder : {"Recording temp", "Recording"}) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(Library() / folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file())
                files.push_back(it->path().string());
    }
    EXPECT_TRUE(files.empty()) << files.front();
}

// A slot loaded by a drop plays nothing: its play stays dark, the slot
// stopped, and the status bar says why.
TEST_F(ProgramDisconnectedMode, ASampleSlotsPlayStaysDarkAndSaysWhy)
{
    REQUIRE_TOOL_PRESENT(RunCommand({testsupport::SystemPython(), "-c", "import Xlib"}).status == 0, "python3-xlib");
    ASSERT_TRUE(Start()) << m_screen.Log();
    ASSERT_TRUE(m_screen.ClickUntilShown("Sample Player Panel Button", "Sample Player Play 1")) << m_screen.Log();
    const Rect overview = m_screen.Get("Sample Player Overview 1");
    m_screen.Xdotool({"mousemove", std::to_string(overview.CenterX()), std::to_string(overview.CenterY())});
    const auto dropped = DropFilesAtPointer(m_screen, {m_track});
    ASSERT_EQ(dropped.status, 0) << dropped.output;
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            return m_screen.Refresh() &&
                   m_screen.DumpFields("#slot 1\t") == std::vector<std::string>{"#slot 1", m_track, "stopped"};
        },
        20s))
        << m_screen.DumpLines("#slot 1\t").size();
    const std::vector<uint32_t> dark = ElementPixels(m_screen, "Sample Player Play 1");
    ASSERT_FALSE(dark.empty());

    EXPECT_TRUE(ClickUntilStatus("Sample Player Play 1", "Sample slots need a connected controller's sound device"))
        << StatusText(m_screen);
    EXPECT_EQ(m_screen.DumpFields("#slot 1\t"), (std::vector<std::string>{"#slot 1", m_track, "stopped"}));
    EXPECT_EQ(m_screen.DumpFields("#button Sample Player Play 1\t"),
              (std::vector<std::string>{"#button Sample Player Play 1", "0", "0"}));
    EXPECT_EQ(ElementPixels(m_screen, "Sample Player Play 1"), dark) << "the slot's play lit";
}

} // namespace
