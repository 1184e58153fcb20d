// A saved recording joins the library through the song writer: a deck that
// plays the recording from its temporary file keeps playing it while its
// song takes the saved path, and the title and comment reach the saved file
// (mutagen) only once the deck lets go, the audio unchanged (ffmpeg).
// Test label: threads (reader and writer threads)
#include "library/SavedRecording.h"

#include "core/TextConversion.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"
#include "tests/library/WriterDeckRig.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using testsupport::RunCommand;
namespace fs = std::filesystem;

namespace {

// Title and the start of the comment of an AIFF file's ID3 chunk.
const char kReadAiffTags[] = R"PY(
import sys, mutagen.aiff
tags = mutagen.aiff.AIFF(sys.argv[1]).tags
if tags is None or "TIT2" not in tags:
    print("no title")
else:
    print(tags["TIT2"].text[0])
    print([c.text[0] for k, c in tags.items() if k.startswith("COMM")][0][:9])
)PY";

class SavedRecordingTest : public decktest::WriterDeckRigTest {
protected:
    void SetUp() override
    {
        WriterDeckRigTest::SetUp();
        database = std::make_unique<CDatabaseManager>();
        SetDatabaseManagerForTesting(database.get());
        songrecord::SetDatabaseLink(database.get());
    }
    void TearDown() override
    {
        for (int d = 0; d < manager->GetDeckCount(); ++d)
            manager->LoadSongToDeck(d, nullptr, nullptr, true);
        songrecord::SetDatabaseLink(nullptr);
        SetDatabaseManagerForTesting(nullptr);
        database.reset();
        WriterDeckRigTest::TearDown();
    }
    static std::string Tags(const fs::path& file)
    {
        const auto result = RunCommand({testsupport::SystemPython(), "-c", kReadAiffTags, file.string()});
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }
    static std::string AudioMd5(const fs::path& file)
    {
        const auto result =
            RunCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    std::unique_ptr<CDatabaseManager> database;
};

TEST_F(SavedRecordingTest, ADeckPlayingTheTemporaryFileFollowsItAndTheTitleWaitsForTheEject)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    fs::create_directories(dir.Path() / "Recording temp");
    fs::create_directories(dir.Path() / "Recording");
    const fs::path temp = dir.Path() / "Recording temp" / "Tarvex Recording 1.aif";
    const fs::path saved = dir.Path() / "Recording" / "set.aif";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", temp.string(), "synth", "4", "sine",
                          "1000", "vol", "0.5"})
                  .status,
              0);
    const std::string audio = AudioMd5(temp);

    // The recording is loaded on deck 0 from "Recording temp".
    CSongInfo* song = database->GetOrCreateSong(Utf8ToWide(temp.string()).c_str(), false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    ASSERT_TRUE(manager->LoadSongToDeck(0, song));

    // Saved: moved into "Recording" (as the recorder's save does) and filed.
    fs::rename(temp, saved);
    ASSERT_TRUE(AddSavedRecordingToLibrary(Utf8ToWide(temp.string()), Utf8ToWide(saved.string()), false));
    EXPECT_EQ(manager->GetSong(0), song) << "the deck keeps its song, no reload";
    EXPECT_EQ(WideToUtf8(song->GetPath()), saved.string());
    EXPECT_EQ(database->FindSong(Utf8ToWide(saved.string())), song);
    EXPECT_EQ(database->FindSong(Utf8ToWide(temp.string())), nullptr);
    EXPECT_TRUE(song->IsInLibrary());
    EXPECT_EQ(std::u16string(song->GetText(kColumnTitle)), u"set");

    // The title waits in the writer's queue while the deck holds the song.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(songWriter->IsTagWritePending(song));
    EXPECT_EQ(Tags(saved), "no title\n");

    EjectAndWrite(song);
    EXPECT_EQ(Tags(saved), "set\nRecorded \n");
    EXPECT_EQ(AudioMd5(saved), audio);
    EXPECT_FALSE(fs::exists(temp)) << "nothing was written at the old path";
    song->Release();
}

} // namespace
