// The program's items in MP4 files: their bytes (the 44-byte envelope, the
// marker records, the Markers2 padding, the gain adjustment), what each
// reader takes from them and what it ignores, and a round trip of cues,
// loops, beat grid and gain through tagdump --write, read back by a fresh
// process, with mutagen and AtomicParsley reading the file.

#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/QtItems.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"
#include "tests/formats/Mp4TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Song {
    CSongInfo* song;
    Song() : song(new CSongInfo(0, u"/music/song.m4a", false))
    {
        static const bool installed = (InstallSongBeatGridHolders(), true);
        (void)installed;
        song->AddRef();
    }
    ~Song() { song->Release(); }
};

std::vector<uint8_t> WithVersion(std::vector<uint8_t> item, int major, int minor)
{
    item[42] = uint8_t(major);
    item[43] = uint8_t(minor);
    return item;
}

} // namespace

TEST(QtItems, EnvelopeAndMarkerRecords)
{
    Song s;
    const std::vector<uint8_t> envelope = qtitems::Envelope("Markers_", 2, 5);
    ASSERT_EQ(envelope.size(), qtitems::kEnvelopeBytes);
    EXPECT_EQ(std::string(envelope.begin(), envelope.begin() + 24), "application/octet-stream");
    EXPECT_EQ(envelope[24], 0);
    EXPECT_EQ(envelope[25], 0);
    EXPECT_EQ(std::string(envelope.begin() + 26, envelope.begin() + 41), "Tarvex Markers_");
    EXPECT_EQ(envelope[41], 0);
    // Always 14 records: 318 bytes, also without a single cue.
    const std::vector<uint8_t> empty = qtitems::BuildMarkers(s.song);
    EXPECT_EQ(empty.size(), 318u);
    EXPECT_EQ(std::vector<uint8_t>(empty.begin() + 44, empty.begin() + 48), (std::vector<uint8_t>{0, 0, 0, 14}));
    // An empty record: positions -1, nothing enabled.
    EXPECT_EQ(std::vector<uint8_t>(empty.begin() + 48, empty.begin() + 48 + 19),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
    CSongMarker* cue = s.song->GetCuePoint(2);
    cue->start = 0x01020304;
    cue->kind = CSongMarker::kCue;
    cue->flag = 1;
    cue->colour = 0xAABBCC;
    cue->locked = 1;
    const std::vector<uint8_t> one = qtitems::BuildMarkers(s.song);
    const size_t at = 48 + 2 * 19;
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + long(at), one.begin() + long(at) + 19),
              (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xAA, 0xBB, 0xCC, 1, 1}));
    // Read back into another song.
    Song t;
    qtitems::ReadMarkers(t.song, one);
    EXPECT_EQ(t.song->GetCuePoint(2)->start, 0x01020304);
    EXPECT_EQ(t.song->GetCuePoint(2)->colour, 0xAABBCCu);
    EXPECT_TRUE(t.song->GetCuePoint(2)->locked);
    EXPECT_TRUE(t.song->AreMarkersRead());
}

TEST(QtItems, Markers2TextIsPaddedToWholeBlocks)
{
    struct Case {
        size_t text;
        size_t zeros;
    } cases[] = {{510, 2}, {512, 512}, {1, 511}, {513, 511}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> text(c.text, 'A');
        text.back() = 0;
        const std::vector<uint8_t> item = qtitems::Markers2Item(text);
        EXPECT_EQ(item.size(), 44 + c.text + c.zeros);
    }
}

TEST(QtItems, GainAnalysisGridAndVideoItems)
{
    Song s;
    s.song->SetStoredGain(1.0);
    std::vector<uint8_t> rvad = qtitems::BuildRelVolAd(s.song);
    ASSERT_EQ(rvad.size(), 47u);
    EXPECT_EQ(rvad[44], 1);
    EXPECT_EQ(rvad[45], 0);
    EXPECT_EQ(rvad[46], 0);
    // A factor of 0 is clamped, not converted from -inf.
    s.song->SetStoredGain(0.0);
    rvad = qtitems::BuildRelVolAd(s.song);
    EXPECT_EQ(int16_t(rvad[45] << 8 | rvad[46]), -32768);
    // -6 dB read back.
    rvad[45] = uint8_t(uint16_t(-6 * 512) >> 8);
    rvad[46] = uint8_t(uint16_t(-6 * 512));
    Song t;
    qtitems::ReadRelVolAd(t.song, rvad);
    EXPECT_NEAR(t.song->GetStoredGain(), 0.501187, 1e-6);

    Song a;
    qtitems::ReadAnalysis(a.song, qtitems::Envelope("Analysis", 1, 5));
    EXPECT_EQ(a.song->GetTagAnalysisVersion(), 0x0105);

    // Version 1.0 with count 0 gives the holder an empty list; 1.1 is not
    // read; entries that do not fit are passed over.
    Song g;
    std::vector<uint8_t> grid = qtitems::Envelope("BeatGrid", 1, 0);
    grid.insert(grid.end(), {0, 0, 0, 1, 0x3F, 0, 0, 0, 0x42, 0xF0, 0, 0, 0});
    qtitems::ReadBeatGrid(g.song, WithVersion(grid, 1, 1));
    EXPECT_TRUE(GetSongBeatGridHolder(g.song)->ExportForTags().empty());
    qtitems::ReadBeatGrid(g.song, grid);
    ASSERT_EQ(GetSongBeatGridHolder(g.song)->ExportForTags().size(), 1u);
    EXPECT_EQ(GetSongBeatGridHolder(g.song)->ExportForTags()[0].time, 0.5f);
    std::vector<uint8_t> lying = grid;
    lying[47] = 9;
    Song h;
    qtitems::ReadBeatGrid(h.song, lying);
    EXPECT_TRUE(GetSongBeatGridHolder(h.song)->ExportForTags().empty());

    // An empty video path clears it; the effects are still read.
    Song v;
    v.song->SetVideoPathText(u"clips/old.mp4");
    std::vector<uint8_t> vida = qtitems::Envelope("VidAssoc", 1, 1);
    vida.insert(vida.end(), {1, 0, 'f', 'x', 0});
    qtitems::ReadVideoAssoc(v.song, vida);
    EXPECT_EQ(v.song->GetText(kColumnVideoRelativePath), nullptr);
    EXPECT_EQ(std::u16string(v.song->GetText(kColumnVideoEffects)), u"fx");
}

// Items shorter than their fixed fields, or with texts that do not end
// inside them, change nothing.
TEST(QtItems, ShortItemsAndUnendedTextsAreIgnored)
{
    Song s;
    s.song->SetStoredGain(0.5);
    s.song->SetBpm(100.0);
    const std::vector<uint8_t> envelope = qtitems::Envelope("X", 1, 1);
    std::vector<uint8_t> unended = qtitems::Envelope("Autotags", 1, 1);
    unended.insert(unended.end(), {'1', '2', '0', 0, '3'});
    for (const std::vector<uint8_t>& item : {std::vector<uint8_t>{}, std::vector<uint8_t>(20, 1), envelope, unended}) {
        qtitems::ReadRelVolAd(s.song, item);
        qtitems::ReadAutotags(s.song, item);
        qtitems::ReadMarkers(s.song, item);
        qtitems::ReadBeatGrid(s.song, item);
        qtitems::ReadVideoAssoc(s.song, item);
    }
    EXPECT_EQ(s.song->GetStoredGain(), 0.5);
    EXPECT_EQ(s.song->GetBpm(), 100.0);
    for (int n = 0; n < CSongInfo::kHotCueCount; ++n)
        EXPECT_FALSE(s.song->GetCuePoint(n)->IsSet());
}

TEST(QtItems, CuesLoopsGridAndGainRoundTripThroughTheFile)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string tagdump = (testsupport::BinaryDir() / "tools" / "tagdump").string();
    for (const bool faststart : {true, false}) {
        SCOPED_TRACE(faststart ? "moov first" : "moov last");
        const std::string path = mp4test::MakeAac(dir, faststart ? "first" : "last", {44100, 2, "3", faststart});
        ASSERT_FALSE(path.empty());
        const std::string md5 =
            testsupport::RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f f32le - | md5sum", path}).output;
        ASSERT_EQ(testsupport::RunCommand({tagdump, "--write", path, "cue=0:22050:Drop", "cue=3:88200",
                                           "loop=1:44100:66150", "beatgrid=0.5:4,2.5:120", "bpm=120", "gain=-3.5",
                                           "colour=FF8800"})
                      .status,
                  0);
        const std::string json = testsupport::RunCommand({tagdump, path}).output;
        for (const char* expected :
             {"\"start\":22050", "\"label\":\"Drop\"", "\"start\":88200", "\"start\":44100,\"end\":66150",
              "\"beatgrid\":[[0.5,4],[2.5,120]]", "\"bpm\":120", "\"colour\":16746496", "\"corrupt_text\":null"})
            EXPECT_NE(json.find(expected), std::string::npos) << expected << " in " << json;
        EXPECT_NE(json.find("\"gain\":0.668"), std::string::npos) << json;
        EXPECT_EQ(testsupport::RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f f32le - | md5sum", path}).output, md5);
        // The peers read the file to its end and see the freeform atom.
        const auto tree = testsupport::RunCommand({"AtomicParsley", path, "-T"}).output;
        EXPECT_NE(tree.find("Atom ---- @"), std::string::npos) << tree;
        EXPECT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c",
                                           "import sys\nfrom mutagen.mp4 import MP4\nprint(sorted(MP4(sys.argv[1]).tags.keys()))",
                                           path})
                      .status,
                  0);
        // A second write: the file is read to its end again.
        ASSERT_EQ(testsupport::RunCommand({tagdump, "--write", path, "title=Again"}).status, 0);
        EXPECT_EQ(testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "mp4tree").string(), path}).status, 0);
        const std::string again = testsupport::RunCommand({tagdump, path}).output;
        EXPECT_NE(again.find("\"title\":\"Again\""), std::string::npos) << again;
        EXPECT_NE(again.find("\"label\":\"Drop\""), std::string::npos) << again;
    }
}

// "over": 240 rows after the envelope (version 1.5), a row of zeros written
// as sixteen 0x01 and 0xFF as 0xFE; read back only from a whole payload, the
// overview complete only when every row has a byte above 1.
TEST(QtItems, OverviewRowsAndTheirStoredForm)
{
    Song s;
    EXPECT_FALSE(qtitems::BuildOverview(s.song).has_value()); // no overview yet
    CSongOverview* overview = GetOrCreateSongOverview(s.song);
    uint8_t row[16];
    for (int r = 0; r < CSongOverview::kRows; ++r) {
        for (int k = 0; k < 16; ++k)
            row[k] = uint8_t(r + k);
        overview->SetRow(r, row, 16);
    }
    const uint8_t zeros[16] = {};
    overview->SetRow(0, zeros, 16);
    row[3] = 0xFF;
    overview->SetRow(239, row, 16);
    const auto item = qtitems::BuildOverview(s.song);
    ASSERT_TRUE(item.has_value());
    ASSERT_EQ(item->size(), 44u + 3840u);
    EXPECT_EQ(std::string(item->begin() + 26, item->begin() + 41), "Tarvex Overview");
    EXPECT_EQ((*item)[42], 1);
    EXPECT_EQ((*item)[43], 5);
    EXPECT_EQ(std::vector<uint8_t>(item->begin() + 44, item->begin() + 60), std::vector<uint8_t>(16, 0x01));
    EXPECT_EQ((*item)[44 + 239 * 16 + 3], 0xFE);
    EXPECT_EQ((*item)[44 + 5 * 16 + 2], 7);

    Song t;
    CSongOverview* read = GetOrCreateSongOverview(t.song);
    qtitems::ReadOverview(t.song, std::vector<uint8_t>(item->begin(), item->end() - 1));
    EXPECT_FALSE(read->IsRowFilled(5)); // one byte short: nothing read
    qtitems::ReadOverview(t.song, *item);
    EXPECT_EQ(read->GetRow(5), overview->GetRow(5));
    EXPECT_FALSE(t.song->IsOverviewComplete()); // row 0 holds only 0x01
    std::vector<uint8_t> full = *item;
    full[44] = 9;
    qtitems::ReadOverview(t.song, full);
    EXPECT_TRUE(t.song->IsOverviewComplete());
    read->Release();
    overview->Release();
}
