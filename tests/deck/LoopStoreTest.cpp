// A loop saved from a deck reaches the song's loop slots, schedules one tag
// write, and the format's tag writer stores it in Markers2: read back from
// an Ogg Vorbis file by vorbiscomment and from an MP3 file by mutagen.
#include "deck/DeckManager.h"

#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "formats/TagWriter.h"
#include "library/songs/SongMarker.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/support/Markers2Entries.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <memory>
#include <string>

using namespace decktest;
using testsupport::RunCommand;

namespace {

class LoopStoreTest : public DeckRigTest {
protected:
    // Loads the file on deck 0, runs a 2-beat auto loop at 4 s at 120 BPM
    // and presses deck A's SAVE LOOP; then ejects it and runs the song's tag
    // writer.
    void SaveLoopAndWriteTags(const std::string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        ASSERT_TRUE(manager->LoadSongToDeck(0, song));
        ASSERT_TRUE(PumpUntil([&] { return song->IsInformationReady(); }));
        song->SetBpm(120.0);
        song->SetMarkersRead(true);
        const int before = writer.markerWrites[song];
        CTurntableDecoder& engine = Engine(0);
        engine.SeekToMs(4000.0, ESeekRamps::kClear);
        engine.StartAutoLoop(2.0);
        Render(0, 1);
        DeliverPostedMessages();
        ASSERT_TRUE(engine.IsLoopActive());
        SendInternalMessage(kSaveLoopA, nullptr, nullptr);
        EXPECT_EQ(song->GetLoop(0)->start, 4000);
        EXPECT_EQ(song->GetLoop(0)->end, 5000);
        EXPECT_EQ(writer.markerWrites[song] - before, 1);

        manager->LoadSongToDeck(0, nullptr, nullptr, true);
        std::unique_ptr<CTagWriter> tagWriter(song->CreateTagWriter());
        ASSERT_NE(tagWriter, nullptr);
        // As the song writer does: in place, else a new writer rewrites the file.
        if (!tagWriter->WriteTagsInPlace()) {
            tagWriter.reset();
            tagWriter.reset(song->CreateTagWriter());
            for (int step = 0; step < 1000000 && !tagWriter->IsDone(); ++step)
                tagWriter->WriteAllTagsStep();
            EXPECT_TRUE(tagWriter->IsDone() && !tagWriter->HasError()) << tagWriter->GetReplaceError();
        }
        tagWriter.reset();
        song->Release();
    }

    std::string LoopsOf(const std::string& markers2, const testsupport::TempDir& dir)
    {
        return Markers2Entries(markers2, "LOOP", dir.Path());
    }
};

TEST_F(LoopStoreTest, SavedLoopIsInTheOggMarkers2Comment)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string ogg = (dir / "t.ogg").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "8", "sine", "440"}).status, 0);
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    SaveLoopAndWriteTags(ogg);

    const auto listed = RunCommand({"vorbiscomment", "-l", ogg});
    ASSERT_EQ(listed.status, 0) << listed.output;
    const std::string key = "TARVEX_MARKERS2=";
    const size_t at = listed.output.find(key);
    ASSERT_NE(at, std::string::npos) << listed.output;
    const std::string text = listed.output.substr(at + key.size(), listed.output.find('\n', at) - at - key.size());
    EXPECT_EQ(LoopsOf(text, dir), "0 4000 5000\n");
}

TEST_F(LoopStoreTest, SavedLoopIsInTheMp3Markers2Frame)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string mp3 = (dir / "t.mp3").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "8", "sine", "440"}).status, 0);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, mp3}).status, 0);
    SaveLoopAndWriteTags(mp3);

    const std::string script = (dir / "geob.py").string();
    std::ofstream(script) << "import sys\nfrom mutagen.id3 import ID3\n"
                             "for f in ID3(sys.argv[1]).getall('GEOB'):\n"
                             "    if f.desc == 'Tarvex Markers2':\n"
                             "        print(f.data[2:].split(b'\\0')[0].decode())\n";
    const auto read = RunCommand({testsupport::SystemPython(), script, mp3});
    ASSERT_EQ(read.status, 0) << read.output;
    ASSERT_FALSE(read.output.empty()) << "no Markers2 frame";
    EXPECT_EQ(LoopsOf(read.output, dir), "0 4000 5000\n");
}

} // namespace
