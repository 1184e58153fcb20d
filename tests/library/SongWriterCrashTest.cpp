// A process killed while the song writer rewrites an Ogg Vorbis file leaves
// the old file or the new one: vorbiscomment reads its comments whole (one
// GAIN a writer wrote), ffmpeg decodes the same audio, and the next write
// finishes and leaves no temporary file behind. The same for an MP3 whose
// ID3 tag the writer adds and then updates in place: mutagen reads the tag,
// the gain is one a writer wrote, the audio is unchanged.
#include "library/SongWriterManager.h"

#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using testsupport::RunCommand;

namespace {

// Gain n of the child's writes: distinct, so the file tells which one it holds.
double GainOfWrite(int n) { return std::pow(10.0, -(n % 40) / 20.0); }

// The child: rewrites the file's gain through the song writer, again and
// again, until it is killed.
TEST(SongWriterCrashChild, DISABLED_RewritesAgainAndAgain)
{
    const char* path = std::getenv("TARVEX_WRITER_CHILD");
    ASSERT_NE(path, nullptr);
    InitMessageBus();
    GetTaskList().SetOwnerToCurrentThread();
    CSongWriterManager writer;
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    song->ReadSongInfo();
    for (int n = 1;; ++n) {
        song->SetStoredGain(GainOfWrite(n));
        writer.QueueGainWrite(song);
        while (writer.IsTagWritePending(song)) {
            RunDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

std::string AudioMd5(const std::string& path)
{
    const auto result = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
    return result.status == 0 ? result.output : "";
}

int KillRounds()
{
    if (const char* longTests = std::getenv("TARVEX_LONG_TESTS"); longTests && std::string(longTests) == "1")
        return 100;
    return 20;
}

TEST(SongWriterCrash, AKilledMp3TagWriteLeavesTheOldOrTheNewTag)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string mp3 = (dir / "t.mp3").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "pinknoise", "vol",
                          "0.3"})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, mp3}).status, 0);
    const std::string md5 = AudioMd5(mp3);
    ASSERT_FALSE(md5.empty());
    const std::string tagdump = (testsupport::BinaryDir() / "tools" / "tagdump").string();
    const int rounds = KillRounds();
    int withGain = 0;
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=SongWriterCrashChild.DISABLED_RewritesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_WRITER_CHILD=" + mp3, "ASAN_OPTIONS=detect_leaks=0"}, rounds, 150, 700, 39, [&](int round) {
            // mutagen reads every frame of the tag.
            const auto frames = RunCommand({testsupport::SystemPython(), "-c",
                                            "import sys\nfrom mutagen.id3 import ID3, ID3NoHeaderError\n"
                                            "try:\n    t = ID3(sys.argv[1])\nexcept ID3NoHeaderError:\n"
                                            "    print('none')\n    sys.exit(0)\n"
                                            "print(len(t.keys()))",
                                            mp3});
            EXPECT_EQ(frames.status, 0) << "after kill " << round << ": " << frames.output;
            const auto dumped = RunCommand({tagdump, mp3});
            EXPECT_EQ(dumped.status, 0) << "after kill " << round;
            const size_t at = dumped.output.find("\"gain\":");
            if (at != std::string::npos) {
                const double gain = std::strtod(dumped.output.c_str() + at + 7, nullptr);
                if (gain != 1.0) {
                    ++withGain;
                    const double db = 20.0 * std::log10(gain);
                    EXPECT_NEAR(db, std::round(db), 1e-2) << "after kill " << round << ": " << gain;
                }
            }
            EXPECT_EQ(AudioMd5(mp3), md5) << "after kill " << round;
            return frames.status == 0;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    EXPECT_GT(withGain, 0); // the children did write
}

TEST(SongWriterCrash, AKilledRewriteLeavesTheOldOrTheNewFile)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string ogg = (dir / "t.ogg").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "pinknoise", "vol",
                          "0.3"})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    const std::string md5 = AudioMd5(ogg);
    ASSERT_FALSE(md5.empty());

    const int rounds = KillRounds();
    int withGain = 0;
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=SongWriterCrashChild.DISABLED_RewritesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_WRITER_CHILD=" + ogg, "ASAN_OPTIONS=detect_leaks=0"}, rounds, 150, 700, 38, [&](int round) {
            const auto listed = RunCommand({"vorbiscomment", "-l", ogg});
            EXPECT_EQ(listed.status, 0) << "after kill " << round;
            const size_t at = listed.output.find("GAIN=");
            if (at != std::string::npos) {
                ++withGain;
                // One of the gains a child wrote, whole.
                const double db = std::strtod(listed.output.c_str() + at + 5, nullptr);
                const double steps = -db;
                EXPECT_NEAR(steps, std::round(steps), 1e-3) << "after kill " << round << ": " << db;
            }
            EXPECT_EQ(AudioMd5(ogg), md5) << "after kill " << round;
            return listed.status == 0;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    EXPECT_GT(withGain, 0); // the children did write

    // The next write finishes and leaves no temporary file.
    InitMessageBus();
    GetTaskList().SetOwnerToCurrentThread();
    CSongWriterManager writer;
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(ogg).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    song->ReadSongInfo();
    song->SetStoredGain(0.5);
    writer.QueueGainWrite(song);
    const auto started = std::chrono::steady_clock::now();
    // Until nothing was pending for 300 ms (a write may queue another).
    auto idleSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        RunDueTasks();
        if (writer.IsTagWritePending(song))
            idleSince = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(300))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(writer.IsTagWritePending(song)) << "open " << song->GetOpenFileCount() << " queued "
                                                 << writer.CountQueued() << " current "
                                                 << (writer.GetCurrentSong() == song) << " running "
                                                 << writer.IsRunning();
    song->Release();
    const std::string listed = RunCommand({"vorbiscomment", "-l", ogg}).output;
    EXPECT_NE(listed.find("GAIN=-6.02"), std::string::npos) << listed.substr(0, 300);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_TRUE(entry.path().extension() != ".tmp") << entry.path();
}

} // namespace
