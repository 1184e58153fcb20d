// Continuous play at the end of a track in the real program on a private X
// server, without a controller: the preview player plays deck A and turns
// its continuous play on, and deck A's AUTO button shows it. While lit, the
// first library row follows a finished track on deck A (deck B keeps its
// track); turned off, a finished track stays and nothing loads. Songs,
// positions and lit states come from the layout dump; the files' decoded
// audio (ffmpeg's md5) is the same afterwards.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Lit(const ProgramScreen& program, const std::string& button)
{
    const std::vector<std::string> fields = program.DumpFields("#button " + button + "\t");
    return fields.size() >= 2 && fields[1] == "1";
}

std::string AudioMd5(const fs::path& file)
{
    const auto result =
        testsupport::RunCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

TEST(ProgramContinuousPlay, TheAutoButtonShowsContinuousPlayAndUnlitAFinishedTrackStays)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    ProgramScreen program(1280, 800);
    const fs::path home = program.Session().Home();
    const fs::path library = home / "Library";
    const fs::path first = home / "Music" / "first.wav";
    const fs::path finishing = home / "Other" / "finishing.wav";
    const fs::path waiting = home / "Other" / "waiting.wav";
    fs::create_directories(first.parent_path());
    fs::create_directories(finishing.parent_path());
    const struct {
        fs::path path;
        const char* seconds;
    } tracks[] = {{first, "8"}, {finishing, "3"}, {waiting, "30"}};
    std::map<std::string, std::string> md5;
    for (const auto& track : tracks) {
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track.path.string(),
                                           "synth", track.seconds, "sine", "440", "gain", "-12"})
                      .status,
                  0);
        md5[track.path.string()] = AudioMd5(track.path);
    }
    ASSERT_EQ(testsupport::LibInspect({"import", library.string(), first.parent_path().string()}), "1\n");
    ASSERT_TRUE(program.Start({{"TARVEX_LIBRARY_ROOT", library.string()},
                               {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                               {"TARVEX_LOAD_DECK", "0:" + finishing.string() + ":play\n1:" + waiting.string()}}))
        << program.Log();

    // The preview player's continuous play on deck A shows on its AUTO.
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && Lit(program, "Autoplay Button A"); }, 20s))
        << "AUTO A is not lit while deck A plays on by itself";
    EXPECT_FALSE(Lit(program, "Autoplay Button B"));

    // Lit: the first library row follows the finished track on deck A.
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckSong(0) == first.string(); }, 60s))
        << "deck A holds " << program.DeckSong(0);
    EXPECT_TRUE(program.DeckPlays(0));
    EXPECT_EQ(program.DeckSong(1), waiting.string()) << "deck B keeps its track";

    // Unlit: the finished track stays on deck A, and deck B keeps its own.
    ASSERT_TRUE(program.Refresh());
    bool off = false;
    for (int attempt = 0; attempt < 3 && !off; ++attempt) {
        program.Click(program.Get("Autoplay Button A"));
        off = XvfbSession::WaitFor([&] { return program.Refresh() && !Lit(program, "Autoplay Button A"); }, 5s);
    }
    ASSERT_TRUE(off) << "AUTO A stays lit";
    ASSERT_EQ(program.DeckSong(0), first.string());
    ASSERT_LT(program.DeckPosition(0), 7.0) << "the track ended before AUTO went off";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) > 9.5; }, 60s))
        << "deck A at " << program.DeckPosition(0) << " with " << program.DeckSong(0);
    EXPECT_EQ(program.DeckSong(0), first.string()) << "a track loaded by itself";
    EXPECT_EQ(program.DeckSong(1), waiting.string());

    EXPECT_EQ(program.Stop(), 0) << program.Log();
    for (const auto& track : tracks)
        EXPECT_EQ(AudioMd5(track.path), md5[track.path.string()]) << track.path;
}

} // namespace
