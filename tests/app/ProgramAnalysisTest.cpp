// The running program analyses what a deck loads and writes it into the
// track when the deck lets go: an MP3 with a tempo (mid3v2's TBPM) loaded
// on deck 0 (TARVEX_LOAD_DECK) gets its overview and gain (the layout
// dump's #analysis line), and after the orderly exit mutagen reads the
// overview and autotags objects the song writer added, tagdump reads the
// overview and the gain back, and ffmpeg decodes the same audio.
#include "tests/app/XvfbSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::RunCommand;

std::string AudioMd5(const std::string& path)
{
    const auto result = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
    return result.status == 0 ? result.output : "";
}

// Deck 0's "#analysis" line of a layout dump ("" when there is none).
std::string AnalysisLine(const std::filesystem::path& dump)
{
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#analysis 0\t", 0) == 0)
            return line.substr(12);
    return "";
}

TEST(ProgramAnalysis, ADeckAnalysesItsTrackAndTheSongWriterWritesItAtExit)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("mid3v2");
    REQUIRE_TOOL(testsupport::SystemPython());
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const std::string wav = (session.Home() / "noise.wav").string();
    const std::string mp3 = (session.Home() / "noise.mp3").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "pinknoise", "gain",
                          "-9"})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, mp3}).status, 0);
    // The gain is kept beside the tempo: a track without one keeps no gain.
    ASSERT_EQ(RunCommand({"mid3v2", "--TBPM", "124", mp3}).status, 0);
    const std::string md5 = AudioMd5(mp3);
    ASSERT_FALSE(md5.empty());

    // The batch analysis panel's automatic tempo is off (stored 0): the
    // track's own tempo stays.
    const std::filesystem::path settings = session.Home() / ".config/Tarvex/DJzarno/settings.txt";
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings) << "dword\tOffline_AutoBPM_On\t0\n";
    const std::filesystem::path dump = session.Home() / "layout.txt";
    const pid_t pid = session.StartProgram("analysis.log", {{"TARVEX_DUMP_LAYOUT", dump.string()},
                                                            {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                                                            {"TARVEX_LOAD_DECK", "0:" + mp3}});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 60s))
        << session.ReadLog("analysis.log");
    // Overview complete and gain analysed (the dump is taken anew on SIGUSR1).
    std::string analysis;
    const bool analysed = XvfbSession::WaitFor(
        [&] {
            analysis = AnalysisLine(dump);
            if (analysis.rfind("1\t1\t", 0) == 0)
                return true;
            std::filesystem::remove(dump);
            ::kill(pid, SIGUSR1);
            XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 10s);
            return false;
        },
        120s);
    EXPECT_TRUE(analysed) << "last: " << analysis;
    // While the deck holds the track, its file is left alone.
    EXPECT_EQ(RunCommand({testsupport::SystemPython(), "-c",
                          "import sys\nfrom mutagen.id3 import ID3, ID3NoHeaderError\n"
                          "try:\n    print(len(ID3(sys.argv[1]).getall('GEOB')))\n"
                          "except ID3NoHeaderError:\n    print(0)",
                          mp3})
                  .output,
              "0\n");
    ::kill(pid, SIGTERM);
    const int status = XvfbSession::WaitExit(pid, 60s);
    if (status < 0) {
        ::kill(pid, SIGKILL);
        XvfbSession::WaitExit(pid, 10s);
    }
    ASSERT_EQ(status, 0) << session.ReadLog("analysis.log");

    // mutagen: the overview and autotags objects.
    const auto frames = RunCommand({testsupport::SystemPython(), "-c",
                                    "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                                    "for f in t.getall('GEOB'): print(f.desc, len(f.data))\n"
                                    "print('TBPM', t['TBPM'].text[0])",
                                    mp3});
    ASSERT_EQ(frames.status, 0) << frames.output;
    EXPECT_NE(frames.output.find("Tarvex Overview"), std::string::npos) << frames.output;
    EXPECT_NE(frames.output.find("Tarvex Autotags"), std::string::npos) << frames.output;
    EXPECT_NE(frames.output.find("TBPM 124"), std::string::npos) << frames.output;
    const auto dumped = RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), mp3});
    ASSERT_EQ(dumped.status, 0);
    EXPECT_NE(dumped.output.find("\"has_auto_gain\":true"), std::string::npos) << dumped.output.substr(0, 600);
    EXPECT_NE(dumped.output.find("\"overview\":{\"found\":true,\"valid\":true"), std::string::npos)
        << dumped.output.substr(0, 900);
    EXPECT_EQ(AudioMd5(mp3), md5);
}

} // namespace
