// Vorbis comment keys: what the program writes is read back by
// vorbiscomment, what vorbiscomment writes is read by the program, and the
// program's analysis keys round-trip; the text forms of markers and the beat
// grid.

#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/OggVorbisComments.h"
#include "formats/OggVorbisInfo.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/formats/OggVorbisTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using oggtest::MakeOgg;
using oggtest::Wide;

// Holds one reference to a song for the length of a scope: the constructor takes it with AddRef
// and the destructor gives it back with Release. The plain pointer in song is valid for as long as
// this object lives.
struct SongRef {
    COggVorbisInfo* song;
    explicit SongRef(const std::string& path) : song(MakeSong(path)) { song->AddRef(); }
    ~SongRef() { song->Release(); }
    COggVorbisInfo* operator->() const { return song; }
    static COggVorbisInfo* MakeSong(const std::string& path)
    {
        // The comma expression runs the installer once per process, when the first song is made
        // and before its constructor, so the beat grid holders are in place for the songs made
        // here.
        static const bool installed = (InstallSongBeatGridHolders(), true);
        (void)installed;
        return new COggVorbisInfo(0, Wide(path).c_str());
    }
};

std::string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* t = song->GetText(column);
    return t ? WideToUtf8(t) : std::string();
}

std::vector<std::string> ListComments(const std::string& path)
{
    // -l lists the comments one per line and -R leaves them in UTF-8 instead of the locale's
    // character set. The exit status is not looked at: a failed listing shows up as missing lines
    // in the caller.
    std::vector<std::string> lines;
    std::istringstream in(testsupport::RunCommand({"vorbiscomment", "-l", "-R", path}).output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(OggVorbisComments, WhatTheProgramWritesVorbiscommentReads)
{
    REQUIRE_OGG_TOOLS();
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "written", 44100, 2, "1");
    ASSERT_FALSE(path.empty());
    SongRef song(path);
    song->ReadSongInfo();
    song->SetTitle(u"Titre \u00e9t\u00e9");
    song->SetArtist(u"Art\u00efst");
    song->SetAlbum(u"Album");
    song->SetGenre(u"Techno");
    song->SetComment(u"A comment");
    song->SetBpmText(u"128.50");
    song->SetGrouping(u"Group");
    song->SetRemixer(u"Remixer");
    song->SetLabel(u"Label");
    song->SetComposer(u"Composer");
    song->SetYear(u"2024");
    song->SetVideoEffects(u"fx1");
    // Set as a linear factor but written in decibels: 20 * log10(2.0) = 6.0206, the GAIN=6.020600
    // expected below.
    song->SetStoredGain(2.0);
    // High byte and low byte become the two numbers of the text: 0x01 and 0x02 give 1.2.
    song->SetTagAnalysisVersion(0x0102);
    ASSERT_GT(oggtest::WriteAllTags(song.song), 0);

    const auto lines = ListComments(path);
    const std::string expected[] = {
        "TITLE=Titre \xc3\xa9t\xc3\xa9", "ARTIST=Art\xc3\xafst", "ALBUM=Album", "GENRE=Techno",
        "DESCRIPTION=A comment",         "BPM=128.50",           "GROUPING=Group", "REMIXER=Remixer",
        "LABEL=Label",                   "COMPOSER=Composer",    "YEAR=2024", "TARVEX_VIDEO_FX=fx1",
        "GAIN=6.020600",                 "TARVEX_ANALYSIS_VER=1.2",
    };
    // In the order of the key table, nothing else between them.
    auto at = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(at, lines.end());
    for (const std::string& e : expected) {
        // Checked before each dereference, because the step at the end of the previous round may
        // have reached the end of the list.
        ASSERT_NE(at, lines.end()) << e;
        EXPECT_EQ(*at, e);
        ++at;
    }
    // A song without an overview gets an empty one: two words and zero rows.
    const auto overview = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("TARVEX_OVERVIEW=", 0) == 0;
    });
    ASSERT_NE(overview, lines.end());
    // The key and its equals sign take 16 characters, so the value starts at 16; its two
    // eight-digit words end at 32, where the zero rows begin.
    EXPECT_EQ(overview->size(), 16 + kOverviewTextLength);
    EXPECT_EQ(overview->substr(16, 16), "0000000100000005");
    EXPECT_EQ(overview->find_first_not_of('0', 32), std::string::npos);
}

TEST(OggVorbisComments, WhatVorbiscommentWritesTheProgramReads)
{
    REQUIRE_OGG_TOOLS();
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "peer", 44100, 2, "1");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(testsupport::RunCommand({"vorbiscomment", "-w", "-R", path, "-t", "title=lower-case key", "-t",
                                       "ARTIST=\xc3\x84rtist", "-t", "COMMENT=plain comment", "-t", "album=Alb", "-t",
                                       "GENRE=House", "-t", "YEAR=1999", "-t", "BPM= 124.256", "-t", "GAIN=6.020600",
                                       "-t", "TARVEX_MARKERS=00000002000000050000FF00(1,1000,-1,0,16711680,0)", "-t",
                                       "SOMETHING=else"})
                  .status,
              0);
    SongRef song(path);
    song->ReadSongInfo();
    EXPECT_EQ(Text(song.song, kColumnTitle), "lower-case key");
    EXPECT_EQ(Text(song.song, kColumnArtist), "\xc3\x84rtist");
    EXPECT_EQ(Text(song.song, kColumnComment), "plain comment");
    EXPECT_EQ(Text(song.song, kColumnAlbum), "Alb");
    EXPECT_EQ(Text(song.song, kColumnGenre), "House");
    EXPECT_EQ(Text(song.song, kColumnYear), "1999");
    // 6.0206 dB turn back into the factor 10^(6.0206/20) = 2.0; the tolerance covers the six
    // decimals of the text.
    EXPECT_NEAR(song->GetStoredGain(), 2.0, 1e-6);
    EXPECT_NEAR(song->GetPlaybackGain(), 2.0, 1e-6);
    // The third word of the marker text, 0000FF00, is the track colour. The group after it fills
    // cue 0 with kind 1, start 1000, end -1, flag 0 and colour 16711680, which is 0xFF0000.
    EXPECT_EQ(song->GetTrackColour(), 0x0000FF00u);
    const CSongMarker* cue = song->GetCuePoint(0);
    EXPECT_EQ(cue->kind, 1);
    EXPECT_EQ(cue->start, 1000);
    EXPECT_EQ(cue->end, -1);
    EXPECT_EQ(cue->colour, 0xFF0000u);
    EXPECT_FALSE(cue->flag);
    EXPECT_FALSE(song->GetCuePoint(1)->IsSet());
}

TEST(OggVorbisComments, AnalysisKeysRoundTrip)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "analysis", 44100, 2, "1");
    ASSERT_FALSE(path.empty());
    // An inner entry carries the beats up to the next one, the last entry a tempo. These numbers
    // are exact both as binary floats and with six decimals, so the checks below can ask for
    // equality.
    const std::vector<CBeatGridEntry> grid{CBeatGridEntry::Inner(0.25f, 16), CBeatGridEntry::Last(8.25f, 120.5f)};
    {
        // The block ends this song before the file is read again, so the second song has to take
        // its values from the file.
        SongRef song(path);
        song->ReadSongInfo();
        song->SetTrackColour(0x123456, false);
        CSongMarker* cue = song->GetCuePoint(0);
        cue->kind = CSongMarker::kCue;
        cue->start = 1500;
        cue->colour = 0xFF0000;
        cue->flag = 1;
        cue->locked = 1;
        // Leaves cues 1 and 2 unset between two set ones: positions must survive the text form, so
        // cue 3 may not move up to slot 1.
        CSongMarker* cue3 = song->GetCuePoint(3);
        cue3->kind = CSongMarker::kCue;
        cue3->start = 22050;
        cue3->colour = 0x0000FF;
        CSongMarker* loop = song->GetLoop(2);
        loop->kind = CSongMarker::kLoop;
        loop->start = 4410;
        loop->end = 8820;
        loop->colour = 0x00FF00;
        GetSongBeatGridHolder(song.song)->SetStoredMarkers(grid);
        song->SetStoredGain(0.5);
        ASSERT_GT(oggtest::WriteAllTags(song.song), 0);
    }
    SongRef song(path);
    song->ReadSongInfo();
    EXPECT_EQ(song->GetTrackColour(), 0x123456u);
    const CSongMarker* cue = song->GetCuePoint(0);
    EXPECT_EQ(cue->kind, CSongMarker::kCue);
    EXPECT_EQ(cue->start, 1500);
    EXPECT_EQ(cue->end, -1);
    EXPECT_EQ(cue->colour, 0xFF0000u);
    EXPECT_TRUE(cue->flag);
    EXPECT_TRUE(cue->locked);
    EXPECT_EQ(song->GetCuePoint(3)->start, 22050);
    EXPECT_FALSE(song->GetCuePoint(1)->IsSet());
    const CSongMarker* loop = song->GetLoop(2);
    EXPECT_EQ(loop->kind, CSongMarker::kLoop);
    EXPECT_EQ(loop->start, 4410);
    EXPECT_EQ(loop->end, 8820);
    EXPECT_EQ(loop->colour, 0x00FF00u);
    CBeatGridHolder* holder = GetSongBeatGridHolder(song.song);
    // Has to stop the test on failure: the export below writes into a buffer with room for two
    // entries.
    ASSERT_EQ(holder->GetStoredCount(), 2u);
    std::vector<CBeatGridEntry> back(2);
    holder->ExportStoredMarkers(back.data());
    EXPECT_EQ(back[0].time, 0.25f);
    EXPECT_EQ(back[0].BeatsToNext(), 16);
    EXPECT_EQ(back[1].time, 8.25f);
    EXPECT_EQ(back[1].Bpm(), 120.5f);
    EXPECT_NEAR(song->GetStoredGain(), 0.5, 1e-6);
}

TEST(OggVorbisCommentTexts, HexWords)
{
    EXPECT_EQ(FormatHexWord(0x0000FF00), "0000FF00");
    EXPECT_EQ(FormatHexWord(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(ParseHexWord("0000FF00", 8), 0x0000FF00u);
    EXPECT_EQ(ParseHexWord("0000ff00", 8), 0u); // lower case is not a digit here
    EXPECT_EQ(ParseHexWord("00000001", 4), 0u);  // too short: the rest counts as 0
    EXPECT_EQ(ParseHexByte("7F", 2), 0x7Fu);
}

TEST(OggVorbisCommentTexts, BeatGridText)
{
    const std::vector<CBeatGridEntry> two{CBeatGridEntry::Inner(0.5f, 32), CBeatGridEntry::Last(64.5f, 128.0f)};
    // Three eight-digit hex words come first: the version 1, then 0, then the entry count 2. One
    // group per entry follows, with the beat count in the inner one and the tempo in the last.
    EXPECT_EQ(BuildBeatGridText(two), "000000010000000000000002(0.500000,32)(64.500000,128.000000)");
    EXPECT_EQ(BuildBeatGridText({}), "000000010000000000000000");
    std::vector<CBeatGridEntry> back;
    ASSERT_TRUE(ParseBeatGridText(BuildBeatGridText(two), back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].BeatsToNext(), 32);
    EXPECT_EQ(back[1].Bpm(), 128.0f);

    // In these cases the answer is false just for the other version. A wrong count or a cut header
    // still reads, with as many entries as count and groups both allow: 0xFFFF against three
    // groups gives 3, a count of 3 against one group gives 1.
    struct Case {
        std::string text;
        bool read;
        size_t entries;
    } cases[] = {
        {"000000020000000000000001(1.0,120.0)", false, 0},            // another version
        {"00000001000000000000FFFF(1.0,4)(2.0,4)(3.0,120.0)", true, 3}, // count beyond the groups
        {"000000010000000000000003(1.0,4)", true, 1},
        {"000000010000000000000000(1.0,4)", true, 0},
        {"00000001", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseBeatGridText(c.text, back), c.read) << c.text;
        // back is reused from case to case, so this also shows that a call replaces the old
        // entries instead of adding to them, even when it answers false.
        EXPECT_EQ(back.size(), c.entries) << c.text;
    }
    std::string many = "0000000100000000000000C8";
    for (int i = 0; i < 200; ++i)
        many += "(" + std::to_string(i) + ".0,4)";
    ASSERT_TRUE(ParseBeatGridText(many, back));
    EXPECT_EQ(back.size(), kMaxCommentBeatGridEntries);
    // The text announces C8 = 200 groups, and group i has time i. A last time of 127 therefore
    // means that the first 128 were kept and the rest dropped.
    EXPECT_EQ(back.back().time, 127.0f);
}

TEST(OggVorbisCommentTexts, MarkersTextsOfEachVersion)
{
    testsupport::TempDir dir;
    SongRef song((dir / "m.ogg").string());
    song->GetCuePoint(2)->start = 777;
    // 1.4 with two groups: cues 0 and 1 only.
    ApplyMarkersText(song.song, "000000010000000400ABCDEF(100,255,1)(200,65280,1)", false);
    EXPECT_EQ(song->GetTrackColour(), 0x00ABCDEFu);
    EXPECT_EQ(song->GetCuePoint(0)->start, 100);
    EXPECT_EQ(song->GetCuePoint(0)->colour, 255u);
    EXPECT_EQ(song->GetCuePoint(1)->start, 200);
    EXPECT_EQ(song->GetCuePoint(2)->start, 777);
    // 2.2: position, end, enabled, colour, kind.
    ApplyMarkersText(song.song, "000000020000000200000001(300,400,1,16,3)", false);
    EXPECT_EQ(song->GetCuePoint(0)->start, 300);
    EXPECT_EQ(song->GetCuePoint(0)->end, 400);
    EXPECT_TRUE(song->GetCuePoint(0)->flag);
    EXPECT_EQ(song->GetCuePoint(0)->kind, 3);
    // Another version changes nothing.
    ApplyMarkersText(song.song, "000000030000000000000002(1,2,3,4,5,6)", false);
    // The song keeps its state from call to call: start 300 and track colour 1 still come from the
    // 2.2 text above, so the order of these blocks matters.
    EXPECT_EQ(song->GetCuePoint(0)->start, 300);
    EXPECT_EQ(song->GetTrackColour(), 1u);
    // Missing numbers leave the cleared values.
    ApplyMarkersText(song.song, "000000020000000500000001(1,,", false);
    EXPECT_EQ(song->GetCuePoint(0)->kind, 1);
    // The text gives a kind but no start. Cue 0 held 300 until now, so -1 shows that the slot was
    // cleared before the numbers were applied.
    EXPECT_EQ(song->GetCuePoint(0)->start, -1);
}

TEST(OggVorbisCommentTexts, ApplyingAListAndRebuildingIt)
{
    testsupport::TempDir dir;
    SongRef song((dir / "m.ogg").string());
    // GAIN=40 would mean 10^(40/20) = 100. The entries gain and X have no equals sign and must
    // leave the song as it is; DESCRIPTION and COMMENT both feed the comment column.
    ApplyVorbisComments(song.song, {"GAIN=40", "gain", "Title=t", "DESCRIPTION=d", "COMMENT=c", "X"});
    EXPECT_EQ(song->GetStoredGain(), 1.0); // factor 100 is ignored
    EXPECT_EQ(Text(song.song, kColumnTitle), "t");
    EXPECT_EQ(Text(song.song, kColumnComment), "c"); // the later one wins

    std::vector<std::string> list{"ZZZ=keep", "title=old", "TARVEX_OVERVIEW=kept", "AAA=keep too", "GAIN=1"};
    // Old entries under keys the song writes are taken out and the new ones follow what is kept,
    // so title=old and GAIN=1 go while the unknown keys and the overview hold their order in
    // front.
    BuildVorbisComments(song.song, list);
    ASSERT_GE(list.size(), 5u);
    EXPECT_EQ(list[0], "ZZZ=keep");
    EXPECT_EQ(list[1], "TARVEX_OVERVIEW=kept"); // a stored overview stays as it is
    EXPECT_EQ(list[2], "AAA=keep too");
    EXPECT_EQ(list[3], "TITLE=t");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const std::string& c) { return c.rfind("GAIN=", 0) == 0; }), 1);
    // The lookup ignores case and returns the value alone; the gain factor 1.0 is 0 dB.
    EXPECT_EQ(FindComment(list, "gain").value_or(""), "0.000000");
    EXPECT_FALSE(FindComment(list, "TITLE=").has_value());
}

} // namespace
