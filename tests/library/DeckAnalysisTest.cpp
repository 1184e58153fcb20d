// A track loaded on a real deck gets its overview, gain, tempo and grid from
// the deck's overview builder, and after the eject the song writer puts them
// in the file's tags: tagdump, mutagen and vorbiscomment read them back.
// Overviews written by mutagen and vorbiscomment are read into the song.
// Test label: threads (reader, builder and writer threads)
#include "library/OverviewFiller.h"
#include "library/SongWriterManager.h"

#include "core/Lock.h"
#include "core/TextConversion.h"
#include "deck/Deck.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/SongFormats.h"
#include "library/songs/SongOverview.h"
#include "tests/library/WriterDeckRig.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::RunCommand;

namespace {

std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// Prints the 3,840 bytes of the file's "Tarvex Overview" GEOB as hex.
const char kReadGeobOverview[] = R"(import sys
from mutagen.id3 import ID3
for f in ID3(sys.argv[1]).getall('GEOB'):
    if f.desc == 'Tarvex Overview':
        print(f.data[2:2 + 3840].hex())
)";

// Writes a GEOB overview item whose row r holds bytes 10 + r % 200.
const char kWriteGeobOverview[] = R"(import sys
from mutagen.id3 import ID3, GEOB, ID3NoHeaderError
try:
    tags = ID3(sys.argv[1])
except ID3NoHeaderError:
    tags = ID3()
rows = bytes((10 + r % 200) for r in range(240) for k in range(16))
tags.add(GEOB(encoding=0, mime='application/octet-stream', filename='', desc='Tarvex Overview',
              data=b'\x01\x05' + rows))
tags.save(sys.argv[1])
)";

class DeckAnalysisTest : public decktest::WriterDeckRigTest {
protected:
    void SetUp() override
    {
        WriterDeckRigTest::SetUp();
        for (int d = 0; d < manager->GetDeckCount(); ++d) {
            auto builder = std::make_unique<COverviewFiller>(SAnalysisBufferParameters{}, nullptr);
            builder->SetLowestPriority(false);
            builder->StartThread();
            builder->SetEnabled(true);
            Deck(d).overviewFiller = builder.get();
            builders.push_back(std::move(builder));
        }
        WantAutomaticTempoAndGrid();
    }
    // The analysis options that ask for automatic tempo and grids.
    static void WantAutomaticTempoAndGrid()
    {
        SendInternalMessage(kSetAutoBpmButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        SendInternalMessage(kSetBeatGridButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    }
    void TearDown() override
    {
        for (int d = 0; d < manager->GetDeckCount(); ++d) {
            manager->LoadSongToDeck(d, nullptr, nullptr, true);
            Deck(d).overviewFiller = nullptr;
        }
        builders.clear();
        WriterDeckRigTest::TearDown();
    }

    static void Sox(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"sox", "-D"});
        ASSERT_EQ(RunCommand(arguments).status, 0);
    }
    // 128 BPM clicks for 30 s after 0.5 s of silence.
    static void ClickWave(const std::string& wav)
    {
        const std::string beat = wav + ".beat.wav";
        Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", beat, "synth", "0.010", "square", "2000", "vol", "0.7", "pad",
             "0", std::to_string(60.0 / 128.0 - 0.010)});
        Sox({beat, wav, "repeat", "63", "pad", "0.5", "0"});
    }

    // Loads the file on deck 0 and waits for the builder to finish it.
    CSongInfo* LoadAndAnalyse(const std::string& path)
    {
        CSongInfo* song = LoadOnDeck0(path);
        if (song == nullptr)
            return nullptr;
        EXPECT_TRUE(decktest::PumpUntil([&] { return song->IsOverviewComplete(); }, 120)) << path;
        return song;
    }
    static std::string OverviewHex(CSongInfo* song)
    {
        CSongOverview* overview = AcquireSongOverview(song);
        if (overview == nullptr)
            return "";
        std::ostringstream hex;
        for (int r = 0; r < CSongOverview::kRows; ++r)
            for (uint8_t b : overview->GetRow(r)) {
                static const char kDigits[] = "0123456789abcdef";
                hex << kDigits[b >> 4] << kDigits[b & 15];
            }
        overview->Release();
        return hex.str();
    }
    static std::string Python(const std::string& script, const std::string& file, const testsupport::TempDir& dir)
    {
        const std::string path = (dir / "script.py").string();
        std::ofstream(path) << script;
        const auto result = RunCommand({testsupport::SystemPython(), path, file});
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    std::vector<std::unique_ptr<COverviewFiller>> builders;
};

TEST_F(DeckAnalysisTest, Mp3OnADeckIsAnalysedAndTagdumpReadsTheTagsAfterTheEject)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string mp3 = (dir / "t.mp3").string();
    ClickWave(wav);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, mp3}).status, 0);
    CSongInfo* song = LoadAndAnalyse(mp3);
    ASSERT_NE(song, nullptr);
    EXPECT_NEAR(song->GetBpm(), 128.0, 0.1);
    EXPECT_TRUE(song->HasAutoGain());
    const std::string built = OverviewHex(song);
    EjectAndWrite(song);

    const auto dump = RunCommand({ToolPath("tagdump"), mp3});
    ASSERT_EQ(dump.status, 0) << dump.output;
    const size_t bpmAt = dump.output.find("\"bpm\":");
    ASSERT_NE(bpmAt, std::string::npos);
    EXPECT_NEAR(std::stod(dump.output.substr(bpmAt + 6)), 128.0, 0.1) << dump.output;
    EXPECT_NE(dump.output.find("\"has_auto_gain\":true"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("\"analysis_version\":513"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("\"overview\":{\"found\":true,\"valid\":true}"), std::string::npos) << dump.output;
    EXPECT_EQ(dump.output.find("\"beatgrid\":[]"), std::string::npos) << dump.output;
    // The rows in the file are the deck's, 0x00 stored as 0x01.
    std::string expected = built;
    for (size_t i = 0; i + 1 < expected.size(); i += 2)
        if (expected.compare(i, 2, "00") == 0)
            expected.replace(i, 2, "01");
    EXPECT_EQ(Python(kReadGeobOverview, mp3, dir), expected + "\n");
    song->Release();
}

TEST_F(DeckAnalysisTest, OggOverviewBuiltOnADeckIsReadBackByVorbiscomment)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string ogg = (dir / "t.ogg").string();
    ClickWave(wav);
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    CSongInfo* song = LoadAndAnalyse(ogg);
    ASSERT_NE(song, nullptr);
    EXPECT_NEAR(song->GetBpm(), 128.0, 0.1);
    std::string expected = OverviewHex(song);
    for (char& c : expected)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i + 1 < expected.size(); i += 2)
        if (expected.compare(i, 2, "00") == 0)
            expected.replace(i, 2, "01");
    EjectAndWrite(song);
    const auto listed = RunCommand({"vorbiscomment", "-l", ogg});
    ASSERT_EQ(listed.status, 0);
    EXPECT_NE(listed.output.find("TARVEX_OVERVIEW=0000000100000005" + expected + "\n"), std::string::npos)
        << listed.output.substr(0, 2000);
    EXPECT_TRUE(listed.output.find("BPM=128") != std::string::npos || listed.output.find("BPM=127.9") != std::string::npos)
        << listed.output.substr(0, 400);
    EXPECT_NE(listed.output.find("TARVEX_ANALYSIS_VER=2.1"), std::string::npos);
    song->Release();
}

TEST_F(DeckAnalysisTest, OverviewsWrittenByMutagenAndVorbiscommentAreReadIntoTheSong)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string mp3 = (dir / "t.mp3").string();
    const std::string ogg = (dir / "t.ogg").string();
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440", "vol", "0.3"});
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    Python(kWriteGeobOverview, mp3, dir);
    std::string hex = "0000000100000005";
    for (int r = 0; r < 240; ++r)
        for (int k = 0; k < 16; ++k) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", 10 + r % 200);
            hex += two;
        }
    ASSERT_EQ(RunCommand({"vorbiscomment", "-a", "-t", "TARVEX_OVERVIEW=" + hex, ogg}).status, 0);

    for (const std::string& path : {mp3, ogg}) {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        CSongOverview* overview = GetOrCreateSongOverview(song); // as a deck holds it
        song->ReadOverviewFromTags();
        song->ReadSongInfo();
        EXPECT_TRUE(overview->IsComplete()) << path;
        for (int r : {0, 1, 199, 200, 239})
            EXPECT_EQ(overview->GetRow(r)[5], 10 + r % 200) << path << " row " << r;
        overview->Release();
        song->Release();
    }
}

// A deck about to load a song whose tag write still waits does not read the
// song's information again, but it does read the stored overview: an Ogg
// Vorbis song's overview comment (written by vorbiscomment) fills the
// overview the deck shows.
TEST_F(DeckAnalysisTest, AnOggOverviewIsReadForADeckWhileATagWriteWaits)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string ogg = (dir / "t.ogg").string();
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440", "vol", "0.3"});
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    std::string hex = "0000000100000005";
    for (int r = 0; r < 240; ++r)
        for (int k = 0; k < 16; ++k) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", 2 + (r * 7 + k) % 250);
            hex += two;
        }
    ASSERT_EQ(RunCommand({"vorbiscomment", "-a", "-t", "TARVEX_OVERVIEW=" + hex, ogg}).status, 0);

    // The song writer still holds the song: a tag write waits.
    class PendingWriter : public ISongWriterLink {
    public:
        void QueueMarkerWrite(CSongInfo*) override {}
        void QueueFullWrite(CSongInfo*) override {}
        bool IsSongNotInUse(CSongInfo*) override { return false; }
    } pending;
    songrecord::SetWriterLink(&pending);
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(ogg).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    CSongOverview* overview = GetOrCreateSongOverview(song); // as the deck holds it
    EXPECT_TRUE(ReadSongBeforeDecoding(song, CBufferParameters{}, manager.get(), nullptr));
    songrecord::SetWriterLink(songWriter.get());
    EXPECT_FALSE(song->IsInformationReady()) << "the information is not read again";
    EXPECT_TRUE(overview->IsComplete());
    for (int r : {0, 1, 120, 239})
        for (int k : {0, 15})
            EXPECT_EQ(overview->GetRow(r)[size_t(k)], 2 + (r * 7 + k) % 250) << "row " << r << " byte " << k;
    overview->Release();
    song->Release();
}

TEST_F(DeckAnalysisTest, ADeckCacheBelowTenPercentPausesEveryBuilderUntilItFills)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "pinknoise", "vol", "0.3"});
    // Deck 1 holds a song whose reader is held up on its first block: its
    // cache stays empty.
    std::atomic<bool> gate{false};
    decktest::SongRef slow(120.0);
    slow->signal = [&](int64_t frame, int channel) {
        while (!gate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return testsupport::GeneratorValue(frame, channel);
    };
    ASSERT_TRUE(manager->LoadSongToDeck(1, slow.get()));
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(wav).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    ASSERT_TRUE(manager->LoadSongToDeck(0, song));
    decktest::PumpUntil([] { return false; }, 1);
    EXPECT_LT(Engine(1).GetCache()->GetFillRatio(), 0.1f);
    EXPECT_EQ(builders[0]->GetAnalysedBlocks(), 0);
    EXPECT_FALSE(song->IsOverviewComplete());
    // Once deck 1's reader goes on, its cache fills and so does the builder.
    gate = true;
    EXPECT_TRUE(decktest::PumpUntil([&] { return song->IsOverviewComplete(); }, 120));
    EXPECT_GE(Engine(1).GetCache()->GetFillRatio(), 0.1f);
    manager->LoadSongToDeck(1, nullptr, nullptr, true);
    song->Release();
}

// The program's wiring: the application controller's overview-builder part
// gives every deck a running, enabled builder, which analyses what the deck
// loads; taking the part down leaves the decks without builders.
TEST_F(DeckAnalysisTest, TheControllerPartGivesEveryDeckItsBuilder)
{
    REQUIRE_TOOL("sox");
    for (int d = 0; d < manager->GetDeckCount(); ++d)
        Deck(d).overviewFiller = nullptr;
    builders.clear();
    InstallOverviewBuilderParts();
    const ControllerPartHooks hooks = GetControllerPartHooks(EControllerPart::OverviewBuilders);
    ASSERT_NE(hooks.create, nullptr);
    hooks.create(SAnalysisBufferParameters{});
    WantAutomaticTempoAndGrid();
    for (int d = 0; d < manager->GetDeckCount(); ++d) {
        ASSERT_NE(GetDeckOverviewBuilder(d), nullptr);
        EXPECT_EQ(manager->GetOverviewFiller(d), static_cast<IOverviewFiller*>(GetDeckOverviewBuilder(d)));
        EXPECT_TRUE(GetDeckOverviewBuilder(d)->IsEnabled());
        GetDeckOverviewBuilder(d)->SetLowestPriority(false);
    }
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    ClickWave(wav);
    CSongInfo* song = LoadOnDeck0(wav);
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(decktest::PumpUntil([&] { return song->IsOverviewComplete(); }, 120));
    EXPECT_NEAR(song->GetBpm(), 128.0, 0.1);
    manager->LoadSongToDeck(0, nullptr, nullptr, true);
    hooks.destroy();
    for (int d = 0; d < manager->GetDeckCount(); ++d) {
        EXPECT_EQ(GetDeckOverviewBuilder(d), nullptr);
        EXPECT_EQ(manager->GetOverviewFiller(d), nullptr);
    }
    ClearControllerPartHooks();
    song->Release();
}

// The strip the preview's builder serves: it shows deck 0's song and counts
// the times the builder took its lock.
class PreviewStrip : public IOverviewView {
public:
    void Lock() override
    {
        lock.Enter();
        ++locks;
    }
    void Unlock() override { lock.Leave(); }
    CSongInfo* GetShownSong() const override { return gDeckManager != nullptr ? gDeckManager->GetSong(0) : nullptr; }

    CLock lock;
    std::atomic<int> locks{0};
};
PreviewStrip* g_previewStrip = nullptr;

// The controller's fifth builder: made on "Buffer Overview A" and idle until
// the preview overview starts; then it builds deck 0's song under the
// strip's lock while deck 0's own builder holds no song, and the exit
// detaches it from song and strip.
TEST_F(DeckAnalysisTest, ThePreviewBuilderTakesDeck0sSongWhenThePreviewOverviewStarts)
{
    REQUIRE_TOOL("sox");
    PreviewStrip strip;
    g_previewStrip = &strip;
    InstallOverviewBuilderParts([]() -> IOverviewView* { return g_previewStrip; });
    const ControllerPartHooks hooks = GetControllerPartHooks(EControllerPart::PreviewOverviewBuilder);
    ASSERT_NE(hooks.create, nullptr);
    // Deck 0's own builder is left idle: only the preview's can finish.
    builders[0]->SetEnabled(false);
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    ClickWave(wav);
    CSongInfo* song = LoadOnDeck0(wav);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(builders[0]->GetSong(), song);

    hooks.create(SAnalysisBufferParameters{});
    COverviewFiller* preview = GetPreviewOverviewBuilder();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetView(), &strip);
    EXPECT_FALSE(preview->IsEnabled()) << "not started when made";
    EXPECT_EQ(preview->GetSong(), nullptr);

    const ControllerPartCalls& calls = GetControllerPartCalls();
    ASSERT_NE(calls.startPreviewOverview, nullptr);
    preview->SetLowestPriority(false);
    calls.startPreviewOverview();
    EXPECT_EQ(preview->GetSong(), song);
    EXPECT_EQ(builders[0]->GetSong(), nullptr);
    EXPECT_TRUE(preview->IsEnabled());
    EXPECT_TRUE(decktest::PumpUntil([&] { return song->IsOverviewComplete(); }, 120));
    EXPECT_GT(preview->GetAnalysedBlocks(), 0);
    EXPECT_GE(strip.locks.load(), 240) << "every row planned under the strip's lock";
    EXPECT_TRUE(song->HasAutoGain());

    ASSERT_NE(calls.detachOverviewBuilders, nullptr);
    calls.detachOverviewBuilders();
    EXPECT_EQ(preview->GetSong(), nullptr);
    EXPECT_EQ(preview->GetView(), nullptr);
    hooks.destroy();
    EXPECT_EQ(GetPreviewOverviewBuilder(), nullptr);
    ClearControllerPartHooks();
    g_previewStrip = nullptr;
    song->Release();
}

} // namespace
