// The tools refuse bad command lines and files without audio with a clear
// message and an honest exit status, leave no output behind then, and take
// relative paths: audiodump, deckrender, tagdump and testcard run as a user
// runs them.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;
using Bytes = std::vector<unsigned char>;

std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// Runs a tool in the folder with the arguments; its standard error comes
// back with its standard output.
testsupport::CommandResult RunIn(const std::filesystem::path& folder, const std::string& tool,
                                 const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"sh", "-c", "cd \"$1\" && shift && exec \"$@\" 2>&1", "sh", folder.string(),
                                  ToolPath(tool)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

class ToolInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testsupport::TempDir;
        const testsupport::TempDir& dir = *s_dir;
        std::filesystem::create_directory(dir / "sub");
        std::ofstream(dir / "empty.mp3").flush();
        std::ofstream(dir / "empty.ogg").flush();
        // An ID3v2 tag of 100 bytes of padding and nothing after it; the
        // same header followed by junk.
        Bytes tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
        tag.resize(110, 0);
        testsupport::WriteFileBytes(dir / "tagonly.mp3", tag);
        std::mt19937 random(20261214u);
        Bytes noise(1 << 20);
        for (unsigned char& b : noise)
            b = static_cast<unsigned char>(random() >> 24);
        testsupport::WriteFileBytes(dir / "random.mp3", noise);
        Bytes junk = {'I', 'D', '3'};
        junk.insert(junk.end(), noise.begin(), noise.begin() + 5000);
        testsupport::WriteFileBytes(dir / "id3junk.mp3", junk);
        std::filesystem::copy_file(testsupport::SourceDir() / "README.md", dir / "text.mp3");
        if (!testsupport::HaveTool("sox") || !testsupport::HaveTool("lame"))
            return;
        RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "noise.wav").string(), "synth", "9",
                    "whitenoise"});
        std::filesystem::copy_file(dir / "noise.wav", dir / "wave.mp3");
        RunCommand({"sox", "-n", "-r", "44100", "-c", "2", (dir / "tone.wav").string(), "synth", "2", "sine", "440",
                    "gain", "-6"});
        RunCommand({"sox", (dir / "tone.wav").string(), (dir / "tone.ogg").string()});
        RunCommand({"lame", "--quiet", "-b", "128", (dir / "tone.wav").string(), (dir / "tone.mp3").string()});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("lame");
    }

    static const testsupport::TempDir& Dir() { return *s_dir; }

private:
    static testsupport::TempDir* s_dir;
};

testsupport::TempDir* ToolInputTest::s_dir = nullptr;

struct Case {
    std::string tool;
    std::vector<std::string> arguments; // run in the test folder
    int status;
    std::string message;
};

TEST_F(ToolInputTest, BadCommandLinesAndFilesWithoutAudioAreRefused)
{
    const std::string out = "out.wav";
    const std::string card = "card.png";
    const std::vector<Case> cases = {
        // audiodump: no audio is an error, not an empty WAV.
        {"audiodump", {}, 2, "usage: audiodump"},
        {"audiodump", {"tone.ogg"}, 2, "usage: audiodump"},
        {"audiodump", {"empty.mp3", out}, 1, "empty.mp3: the file holds no audio"},
        {"audiodump", {"tagonly.mp3", out}, 1, "tagonly.mp3: the file holds no audio"},
        {"audiodump", {"id3junk.mp3", out}, 1, "id3junk.mp3: the file holds no audio"},
        {"audiodump", {"wave.mp3", out}, 1, "wave.mp3: the file holds no audio"},
        {"audiodump", {"text.mp3", out}, 1, "text.mp3: the file holds no audio"},
        {"audiodump", {"random.mp3", out}, 1, "random.mp3: the file holds no audio"},
        {"audiodump", {"empty.ogg", out}, 1, "empty.ogg: no audio could be read"},
        {"audiodump", {"missing.ogg", out}, 1, "missing.ogg: cannot be read: No such file or directory"},
        {"audiodump", {"README", out}, 1, "README: not a supported file"},
        // deckrender: a WAV or random bytes named .mp3 never reach a deck.
        {"deckrender", {"wave.mp3", out}, 1, "the track is damaged or of an unsupported kind"},
        {"deckrender", {"random.mp3", out}, 1, "the track is damaged or of an unsupported kind"},
        {"deckrender", {"text.mp3", out}, 1, "the track is damaged or of an unsupported kind"},
        // deckrender: a script that would render past the hour is refused
        // before rendering, naming its line (the track lasts 2 s).
        {"deckrender",
         {"tone.ogg", out, "--script", "play; pitch 0.0001; wait end"},
         2,
         "script line 1: the script would render more than one hour of audio"},
        {"deckrender",
         {"tone.mp3", out, "--script", "play\npitch 0.0005\nwait 1000\nwait end"},
         2,
         "script line 4: the script would render more than one hour of audio"},
        {"deckrender",
         {"tone.ogg", out, "--script", "wait 1800000; play; seek 0; pitch 0.001; wait end"},
         2,
         "script line 1: the script would render more than one hour"},
        // testcard: sizes bounded, both or neither.
        {"testcard", {}, 2, "usage: testcard"},
        {"testcard", {card, "100000", "100000"}, 2, "WIDTH must be a whole number 320..4096 and HEIGHT 240..4096"},
        {"testcard", {card, "4097", "480"}, 2, "WIDTH must be a whole number"},
        {"testcard", {card, "640", "4097"}, 2, "WIDTH must be a whole number"},
        {"testcard", {card, "319", "480"}, 2, "WIDTH must be a whole number"},
        {"testcard", {card, "640", "-480"}, 2, "WIDTH must be a whole number"},
        {"testcard", {card, "640x", "480"}, 2, "WIDTH must be a whole number"},
        {"testcard", {card, "800"}, 2, "give both sizes or neither"},
        {"testcard", {card, "800", "600", "1"}, 2, "usage: testcard"},
    };
    for (const Case& c : cases) {
        std::string shown = c.tool;
        for (const std::string& a : c.arguments)
            shown += " " + a;
        const auto result = RunIn(Dir().Path(), c.tool, c.arguments);
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << shown << "\n" << result.output;
        EXPECT_FALSE(std::filesystem::exists(Dir() / out)) << shown;
        EXPECT_FALSE(std::filesystem::exists(Dir() / card)) << shown;
    }
}

// tagdump --write checks every pair before it reads or writes: a bad one is
// named, the status is 2 and the file keeps every byte, even when good pairs
// come before it.
TEST_F(ToolInputTest, TagdumpRefusesBadSettingsAndChangesNothing)
{
    testsupport::TempDir dir;
    const std::filesystem::path song = dir / "song.mp3";
    std::filesystem::copy_file(Dir() / "tone.mp3", song);
    ASSERT_EQ(RunIn(dir.Path(), "tagdump", {"--write", "song.mp3", "title=Kept", "bpm=120"}).status, 0);
    const Bytes before = testsupport::ReadFileBytes(song);
    const std::vector<Case> cases = {
        {"tagdump", {"bpm=abc"}, 2, "\"bpm\": a decimal number 0..999"},
        {"tagdump", {"bpm=-5"}, 2, "\"bpm\": a decimal number 0..999"},
        {"tagdump", {"bpm=1e3"}, 2, "\"bpm\""},
        {"tagdump", {"bpm=nan"}, 2, "\"bpm\""},
        {"tagdump", {"bpm=1000"}, 2, "\"bpm\""},
        {"tagdump", {"bpm"}, 2, "\"bpm\": give key=value"},
        {"tagdump", {"title"}, 2, "\"title\": give key=value (key= erases the field)"},
        {"tagdump", {"gain=abc"}, 2, "\"gain\": a decimal number of dB, -64..24"},
        {"tagdump", {"gain=30"}, 2, "\"gain\""},
        {"tagdump", {"colour=zzzz"}, 2, "\"colour\": RRGGBB in hex"},
        {"tagdump", {"colour=1234567"}, 2, "\"colour\""},
        {"tagdump", {"colour="}, 2, "\"colour\""},
        {"tagdump", {"gridlock=yes"}, 2, "\"gridlock\": 0 or 1"},
        {"tagdump", {"markers=1"}, 2, "\"markers\": takes no value"},
        {"tagdump", {"cue=32:100"}, 2, "\"cue\": N:POSITION[:LABEL] with N 0..31"},
        {"tagdump", {"cue=1:-100"}, 2, "\"cue\": positions are whole numbers of samples"},
        {"tagdump", {"cue=x"}, 2, "\"cue\""},
        {"tagdump", {"loop=1:500:100"}, 2, "\"loop\": the loop ends at 100, not after its start 500"},
        {"tagdump", {"loop=1:500:500"}, 2, "\"loop\": the loop ends at 500"},
        {"tagdump", {"loop=1:500"}, 2, "\"loop\": N:START:END[:LABEL] with N 0..9"},
        {"tagdump", {"beatgrid=abc"}, 2, "\"beatgrid\": entry 1 \"abc\" is not TIME:BEATS"},
        {"tagdump", {"beatgrid="}, 2, "\"beatgrid\": entry 1"},
        {"tagdump", {"beatgrid=0.5:4,0.2:128"}, 2, "\"beatgrid\": entry 2 does not come after the one before it"},
        {"tagdump", {"beatgrid=0.5:4.5,2.5:128"}, 2, "\"beatgrid\": entry 1"},
        {"tagdump", {"beatgrid=0.5:4,2.5:0"}, 2, "\"beatgrid\": entry 2"},
        {"tagdump", {"volume=3"}, 2, "\"volume\": unknown key"},
        {"tagdump", {"title=Changed", "artist=New", "bpm=abc"}, 2, "\"bpm\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--write", "song.mp3"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = RunIn(dir.Path(), "tagdump", arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments.back() << "\n" << result.output;
        EXPECT_NE(result.output.find("tagdump: bad setting " + c.message), std::string::npos)
            << c.arguments.back() << "\n" << result.output;
        EXPECT_TRUE(testsupport::ReadFileBytes(song) == before) << c.arguments.back();
    }
    // Settings without --write are refused too, not ignored.
    const auto bare = RunIn(dir.Path(), "tagdump", {"song.mp3", "title=X"});
    EXPECT_EQ(bare.status, 2) << bare.output;
    EXPECT_NE(bare.output.find("settings need --write or --rewrite"), std::string::npos) << bare.output;
}

// The pairs that are right are written; mutagen reads the BPM back and the
// JSON shows the beat grid's numbers as numbers.
TEST_F(ToolInputTest, TagdumpWritesGoodSettingsAndPrintsTheGridAsNumbers)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::filesystem::path song = dir / "song.mp3";
    std::filesystem::copy_file(Dir() / "tone.mp3", song);
    const auto written = RunIn(dir.Path(), "tagdump",
                               {"--write", "song.mp3", "title=Before", "bpm=128", "beatgrid=0.5:4,2.5:128",
                                "colour=FF8000", "gain=-6", "loop=2:100:500:Intro", "cue=3:44100"});
    ASSERT_EQ(written.status, 0) << written.output;
    // An explicit empty value erases the title.
    ASSERT_EQ(RunIn(dir.Path(), "tagdump", {"--write", "song.mp3", "title="}).status, 0);
    const auto dump = RunIn(dir.Path(), "tagdump", {"song.mp3"});
    ASSERT_EQ(dump.status, 0) << dump.output;
    for (const char* wanted : {"\"title\":\"\"", "\"bpm\":128,", "\"beatgrid\":[[0.5,4],[2.5,128]]",
                               "\"colour\":16744448", "\"gain\":0.501187", "\"start\":44100"})
        EXPECT_NE(dump.output.find(wanted), std::string::npos) << wanted << "\n" << dump.output;
    const auto mutagen = RunCommand({testsupport::SystemPython(), "-c",
                                     "import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1]); "
                                     "print(t['TBPM'].text[0], 'TIT2' in t)",
                                     song.string()});
    EXPECT_EQ(mutagen.output, "128 False\n");
}

// Relative paths work as the shell gives them: the hidden-file test looks
// at the file name only. The decoded length is read back with sox.
TEST_F(ToolInputTest, RelativePathsAreDecoded)
{
    const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> runs = {
        {Dir().Path(), {"./tone.ogg", "rel-ogg.wav"}},
        {Dir() / "sub", {"../tone.mp3", "rel-mp3.wav"}},
        {Dir() / "sub", {"./../tone.ogg", "../rel-up.wav"}},
    };
    for (const auto& run : runs) {
        const auto result = RunIn(run.first, "audiodump", run.second);
        ASSERT_EQ(result.status, 0) << run.second[0] << "\n" << result.output;
        const std::string wav = (run.first / run.second[1]).string();
        const std::string frames = RunCommand({"sox", "--i", "-s", wav}).output;
        // Two seconds; the MP3 adds the encoder's delay and padding frames.
        EXPECT_GE(std::stol(frames.empty() ? "0" : frames), 88200) << run.second[0];
        EXPECT_LT(std::stol(frames.empty() ? "0" : frames), 88200 + 3 * 1152) << run.second[0];
    }
    // A file whose own name begins with a dot is still no track.
    std::filesystem::copy_file(Dir() / "tone.ogg", Dir() / "sub" / ".hidden.ogg",
                               std::filesystem::copy_options::overwrite_existing);
    const auto hidden = RunIn(Dir() / "sub", "audiodump", {"./.hidden.ogg", "hidden.wav"});
    EXPECT_EQ(hidden.status, 1);
    EXPECT_NE(hidden.output.find("not a supported file"), std::string::npos) << hidden.output;
}

// A song that reading marks corrupt is still written whole, and audiodump
// says why: here 300 bytes of junk between two frames of an MP3. The sound
// file says nothing.
TEST_F(ToolInputTest, AudiodumpReportsACorruptSongAndWritesIt)
{
    Bytes bytes = testsupport::ReadFileBytes(Dir() / "tone.mp3");
    ASSERT_GT(bytes.size(), 20000u);
    const auto sound = RunIn(Dir().Path(), "audiodump", {"tone.mp3", "sound.wav"});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.output, "");
    bytes.insert(bytes.begin() + 10000, 300, 0x12);
    testsupport::WriteFileBytes(Dir() / "junk.mp3", bytes);
    const auto junk = RunIn(Dir().Path(), "audiodump", {"junk.mp3", "junk.wav"});
    EXPECT_EQ(junk.status, 0);
    EXPECT_EQ(junk.output, "audiodump: junk.mp3: marked corrupt: Corrupt file: This file contains invalid audio data\n");
    const std::string frames = RunCommand({"sox", "--i", "-s", (Dir() / "junk.wav").string()}).output;
    EXPECT_GE(std::stol(frames.empty() ? "0" : frames), 88200);
}

} // namespace

// audiodump writes as it decodes: its peak memory does not grow with the
// track (the whole output of 100 s would be 35 MB of samples), and the long
// output is complete.
TEST(AudiodumpStreamingTest, MemoryStaysFlatWithTrackLength)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("python3");
    testsupport::TempDir dir;
    long peakKb[2] = {};
    const int seconds[2] = {5, 100};
    for (int i = 0; i < 2; ++i) {
        const std::string wav = (dir / "in.wav").string();
        const std::string ogg = (dir / ("in" + std::to_string(i) + ".ogg")).string();
        const std::string out = (dir / ("out" + std::to_string(i) + ".wav")).string();
        ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                              std::to_string(seconds[i]), "sine", "440", "sine", "660"})
                      .status,
                  0);
        ASSERT_EQ(RunCommand({"oggenc", "-Q", "-q", "0", "-o", ogg, wav}).status, 0);
        const auto run = RunCommand({"python3", "-c",
                                     "import resource, subprocess, sys\n"
                                     "r = subprocess.run(sys.argv[1:])\n"
                                     "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                                     "sys.exit(r.returncode)\n",
                                     ToolPath("audiodump"), ogg, out});
        ASSERT_EQ(run.status, 0) << run.output;
        peakKb[i] = std::stol(run.output);
        const std::string frames = RunCommand({"sox", "--i", "-s", out}).output;
        EXPECT_EQ(std::stol(frames.empty() ? "0" : frames), 44100L * seconds[i]);
    }
    EXPECT_LT(peakKb[1] - peakKb[0], 12 * 1024) << "5 s: " << peakKb[0] << " KB, 100 s: " << peakKb[1] << " KB";
}
