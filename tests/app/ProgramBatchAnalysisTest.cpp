// Batch analysis in the running program on a private X server: a library
// holding a sox click track at 200 BPM (lame, imported by libinspect) is
// analysed from the setup screen's library page with the panel's run
// button, and mutagen reads the tempo folded into the " none" range (40 to
// 185 BPM), 100, from the file's tag.
//
// A folder of music-like tracks (a 320 kbps CBR MP3 whose name is Latin-1,
// a V2 VBR MP3, an MP3 cut short in the middle of a frame, a 16-bit WAV;
// each tagged with a cover picture) analysed with ANALYZE ALL: each track
// gets the verdict the deck's reader gives it (tagdump's "corrupt",
// audiodump decoding it whole), a tempo of 120 BPM and its automatic gain,
// and ffmpeg decodes the same audio and mutagen reads the same user's tags
// afterwards.
#include "tests/app/MusicMaterial.h"
#include "tests/app/ProgramScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// Drives the analysis from its on-screen buttons but judges it by what other processes read back
// from the audio files and the library. Both tests build their audio in the session's home, import
// it with libinspect and only then start the program on that library. The first test polls the
// file's tempo tag until one appears; the second polls the library listing until each track is
// reported complete. In the second test the title written into each file is the key that joins the
// file, its values from before the run and its row in the library. Those values have to be taken
// after tagging and before the program starts, or the comparisons at the end would mean nothing.
TEST(ProgramBatchAnalysis, TheRunButtonAnalysesTheLibraryAndTheTempoReachesTheTag)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 1024);
    const std::filesystem::path music = screen.Session().Home() / "Tracks";
    const std::filesystem::path library = screen.Session().Home() / "Library";
    std::filesystem::create_directories(music);
    const std::string d = music.string();
    // One beat is a 0.010 s burst followed by 0.29 s of silence, 0.300 s in all, and 60 / 0.3
    // gives 200 BPM. Changing either length changes the tempo expected below.
    ASSERT_EQ(testsupport::RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", d + "/beat.wav",
                                       "synth", "0.010", "square", "2000", "vol", "0.7", "pad", "0", "0.29"})
                  .status,
              0);
    // Repeating 79 times leaves 80 beats, 24 s of clicks, after half a second of silence at the
    // start.
    ASSERT_EQ(
        testsupport::RunCommand({"sox", "-D", d + "/beat.wav", d + "/clicks.wav", "repeat", "79", "pad", "0.5", "0"})
            .status,
        0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "192", d + "/clicks.wav", d + "/clicks.mp3"}).status,
              0);
    // The import takes the whole folder, so the intermediate WAVs go first and the MP3 is the only
    // track in the library.
    std::filesystem::remove(d + "/beat.wav");
    std::filesystem::remove(d + "/clicks.wav");
    const auto imported = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "import", library.string(), d});
    ASSERT_EQ(imported.status, 0) << imported.output;

    const std::string script = (screen.Session().Home() / "bpm.py").string();
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python runs it. A file without an ID3 tag or without a tempo frame prints 0 instead
    // of failing.
    std::ofstream(script) << "import sys\nfrom mutagen.id3 import ID3\n"
                             "try:\n    print(ID3(sys.argv[1])['TBPM'].text[0])\nexcept Exception:\n    print(0)\n";
    // Yields 0 for "no tempo yet" and -1 when the script itself could not run, so a broken Python
    // setup does not pass for an untagged file.
    auto taggedBpm = [&] {
        const auto read = testsupport::RunCommand({testsupport::SystemPython(), script, d + "/clicks.mp3"});
        return read.status == 0 ? std::atof(read.output.c_str()) : -1.0;
    };
    // Without this check a tempo already in the tag would end the wait below at once, with nothing
    // analysed.
    EXPECT_EQ(taggedBpm(), 0.0) << "no tempo before the analysis";

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Config Button")) << screen.Log();
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup")) << screen.Log();
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Library Setup Button"));
    ASSERT_TRUE(screen.WaitShown("Batch Analyser Run Button")) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Batch Analyser Overall Progress")) << screen.Log();
    EXPECT_TRUE(screen.Get("BPM Range Menu").shown) << "auto BPM is on at the first start";
    screen.Click(screen.Get("Batch Analyser Run Button"));

    double bpm = 0.0;
    // The assignment inside the condition keeps the last value read, so the check that follows
    // compares the very tempo that ended the wait. Both 0 and -1 keep it polling.
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return (bpm = taggedBpm()) > 0.0; }, 120s)) << screen.Log();
    EXPECT_NEAR(bpm, 100.0, 0.5);
    ASSERT_TRUE(screen.Refresh()) << "the program answers";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

// Opens the setup screen's library page and presses one of the batch
// analysis's run buttons.
bool RunBatchAnalysis(ProgramScreen& screen, const std::string& button)
{
    if (!screen.WaitShown("Config Button"))
        return false;
    screen.Click(screen.Get("Config Button"));
    if (!screen.WaitShown("Tabbed Setup") || !screen.ClickUntilShown("Library Setup Button", "Batch Analyser Run Button"))
        return false;
    if (!screen.WaitShown("Batch Analyser Overall Progress"))
        return false;
    // Returning true means only that the button was clicked; the caller has to wait for the
    // results itself.
    screen.Click(screen.Get(button));
    return true;
}

// What `libinspect tracks` says of each track, by title: "corrupt bpm
// overview_complete".
std::map<std::string, std::string> LibraryVerdicts(const std::filesystem::path& library)
{
    const auto listed =
        testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "libinspect").string(), "tracks",
                                 library.string()});
    const std::string script = (library.parent_path() / "verdicts.py").string();
    // Each track becomes one line such as "cbr false 120.0 true". A missing or zero tempo is
    // printed as "-", which keeps the number of fields the same.
    std::ofstream(script) << "import json, sys\n"
                             "for t in json.load(open(sys.argv[1]))['tracks']:\n"
                             "    print(t['title'], str(t['corrupt']).lower(), t['bpm'] or '-',\n"
                             "          str(t['overview_complete']).lower())\n";
    const std::string listing = (library.parent_path() / "tracks.json").string();
    std::ofstream(listing) << listed.output;
    const auto parsed = testsupport::RunCommand({testsupport::SystemPython(), script, listing});
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(parsed.output);
    // The title is read up to the first blank, so this works only for one-word titles. The rest of
    // the line still starts with the separating space, which substr(1) drops: "cbr false 120.0
    // true" is stored as "false 120.0 true" under "cbr".
    for (std::string title, rest; lines >> title && std::getline(lines, rest);)
        verdicts[title] = rest.substr(1);
    return verdicts;
}

// tagdump's JSON of the file.
std::string TagDump(const std::filesystem::path& file)
{
    return testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), file.string()})
        .output;
}

// Takes each file's audio hash, user tags and deck verdict first, runs the analysis over all the
// tracks, then compares the same readings again after the program has exited.
TEST(ProgramBatchAnalysis, EveryKindOfTrackGetsTheDecksVerdictItsTempoAndItsGain)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 1024);
    const std::filesystem::path music = screen.Session().Home() / "Music";
    const std::filesystem::path library = screen.Session().Home() / "Library";
    std::filesystem::create_directories(music);
    const std::filesystem::path source = screen.Session().Home() / "source.wav";
    ASSERT_TRUE(musicmaterial::MakeMusicWav(source, 90));
    // title -> file
    const std::map<std::string, std::filesystem::path> tracks = {
        {"cbr", music / "Caf\xe9 del Mar Edit.mp3"},
        {"vbr", music / "Night Drive (V2).mp3"},
        {"cut", music / "Cut Short.mp3"},
        {"wav", music / "Studio Take.wav"}};
    ASSERT_TRUE(musicmaterial::EncodeMp3(source, tracks.at("cbr"), {"-b", "320"}));
    ASSERT_TRUE(musicmaterial::EncodeMp3(source, tracks.at("vbr"), {"-V2"}));
    // Cut from the finished CBR file, so it has to come after that encoding; it is done before
    // tagging, and the cut file gets its own title and picture in the loop below.
    ASSERT_TRUE(musicmaterial::CutShort(tracks.at("cbr"), tracks.at("cut")));
    std::filesystem::copy_file(source, tracks.at("wav"));
    const std::filesystem::path cover = screen.Session().Home() / "cover.jpg";
    ASSERT_TRUE(musicmaterial::MakeCover(cover));
    std::map<std::string, std::string> md5, tags, deckVerdict;
    for (const auto& [title, file] : tracks) {
        ASSERT_TRUE(musicmaterial::TagWithPicture(file, title, "Tarvex Test Band", "Analysis Sessions", cover)) << title;
        md5[title] = musicmaterial::AudioMd5(file);
        // An empty hash before and after would compare equal, so it is ruled out here.
        ASSERT_FALSE(md5[title].empty()) << title;
        tags[title] = musicmaterial::UserTags(file);
        // The deck's reader: tagdump's verdict, and audiodump decodes it.
        const std::string dumped = TagDump(file);
        // Anything but an explicit "corrupt":true counts as "false".
        deckVerdict[title] = dumped.find("\"corrupt\":true") != std::string::npos ? "true" : "false";
        const auto decoded = testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "audiodump").string(),
                                                      file.string(), (screen.Session().Home() / "out.wav").string()});
        EXPECT_EQ(decoded.status, 0) << title;
    }
    // The cut file is left out on purpose of these fixed expectations: its verdict is only
    // required to match the one the analysis stores.
    EXPECT_EQ(deckVerdict.at("cbr"), "false");
    EXPECT_EQ(deckVerdict.at("vbr"), "false");
    EXPECT_EQ(deckVerdict.at("wav"), "false");
    const auto imported = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "import", library.string(), music.string()});
    ASSERT_EQ(imported.status, 0) << imported.output;
    // The map is keyed by title, so the full size shows that each file was imported under a title
    // of its own.
    ASSERT_EQ(LibraryVerdicts(library).size(), tracks.size());

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    ASSERT_TRUE(RunBatchAnalysis(screen, "Batch Analyser Run All Button")) << screen.Log();
    std::map<std::string, std::string> verdicts;
    const bool finished = XvfbSession::WaitFor(
        [&] {
            verdicts = LibraryVerdicts(library);
            // A verdict ends with the overview flag, so "false 120.0 true" is finished and "false
            // - false" is not. The length is tested first because size() - 4 would wrap around on
            // a shorter string and compare() would throw.
            for (const auto& [title, verdict] : verdicts)
                if (verdict.size() < 4 || verdict.compare(verdict.size() - 4, 4, "true") != 0)
                    return false;
            // An empty or partial listing passes the loop above, so the count is needed as well.
            return verdicts.size() == tracks.size();
        },
        240s);
    std::string seen;
    for (const auto& [title, verdict] : verdicts)
        seen += title + ": " + verdict + "\n";
    EXPECT_TRUE(finished) << seen << screen.Log();
    ASSERT_TRUE(screen.Refresh()) << "the program answers";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();

    // Read again once the program has stopped, so the checks see what it left in the library
    // rather than the last poll.
    verdicts = LibraryVerdicts(library);
    for (const auto& [title, file] : tracks) {
        std::istringstream fields(verdicts[title]);
        std::string corrupt, bpm;
        // A tempo of "-" turns into 0 in atof and fails the range of 119.5 to 120.5; a title
        // missing from the listing leaves both fields empty and fails too.
        fields >> corrupt >> bpm;
        EXPECT_EQ(corrupt, deckVerdict[title]) << title << ": " << verdicts[title];
        EXPECT_NEAR(std::atof(bpm.c_str()), 120.0, 0.5) << title << ": " << verdicts[title];
        const std::string dumped = TagDump(file);
        EXPECT_NE(dumped.find("\"has_auto_gain\":true"), std::string::npos) << title << ": " << dumped.substr(0, 400);
        EXPECT_EQ(musicmaterial::AudioMd5(file), md5[title]) << title;
        EXPECT_EQ(musicmaterial::UserTags(file), tags[title]) << title;
    }
}

} // namespace
