// Path tests of the supported formats and the order in which a path picks
// its format.

#include "core/TextConversion.h"
#include "formats/LengthText.h"
#include "formats/Mp3Info.h"
#include "formats/SongFormats.h"
#include "formats/SongInfoText.h"
#include "library/songs/SongInfo.h"

#include <gtest/gtest.h>

namespace {

// One row of the path table: a path and the answer expected from each of the four format tests,
// with the kind that SongFileKindForPath must give. In the rows below at most one flag is true,
// and the kind names the same format as that flag, or none when no flag is set. A new row should
// keep the two in step.
struct PathCase {
    const char16_t* path;
    bool mp3, wave, ogg, aiff;
    int32_t kind;
};

// Each row goes through the four tests and the kind lookup, so a path that two formats claimed
// would fail here. Paths with two endings, such as "/music/a.ogg.mp3", pin down that the last
// ending decides.
TEST(OggSongFormatPaths, EachTestAcceptsItsEndingsOnly)
{
    constexpr int32_t none = CSongInfo::kFileKindNone;
    constexpr int32_t mp3 = CSongInfo::kFileKindMp3;
    constexpr int32_t wav = CSongInfo::kFileKindWave;
    constexpr int32_t ogg = CSongInfo::kFileKindOggVorbis;
    constexpr int32_t aif = CSongInfo::kFileKindAiff;
    const PathCase cases[] = {
        // path                       mp3    wave   ogg    aiff   kind
        {u".wav",                     false, false, false, false, none},
        {u"a.WAV",                    false, true,  false, false, wav},
        {u"/music/x.wav",             false, true,  false, false, wav},
        {u"/music/x.aifc",            false, false, false, true,  aif},
        {u"/music/x.AIF",             false, false, false, true,  aif},
        {u"/music/x.aiff",            false, false, false, true,  aif},
        {u"/music/x.aifx",            false, false, false, false, none},
        {u".aiff",                    false, false, false, false, none}, // longer than four, but a dot-file
        {u"/music/x.OGG",             false, false, true,  false, ogg},
        {u".ogg",                     false, false, false, false, none},
        {u"/music/.hidden.mp3",       false, false, false, false, none},
        {u"/music/.hidden.ogg",       false, false, false, false, none},
        // Only the file name's leading dot counts, not a folder's.
        {u".music/a.ogg",             false, false, true,  false, ogg},
        {u"./rel.ogg",                false, false, true,  false, ogg},
        {u"../f.mp3",                 true,  false, false, false, mp3},
        {u"/m/.folder/x.wav",         false, true,  false, false, wav},
        {u"./.hidden.mp3",            false, false, false, false, none},
        {u"../.x.ogg",                false, false, false, false, none},
        {u"/music/a.ogg.mp3",         true,  false, false, false, mp3},
        {u"/music/a.mp3.ogg",         false, false, true,  false, ogg},
        {u"/music/a.wav.aif",         false, false, false, true,  aif},
        {u"/music/a.ogg ",            false, false, false, false, none},
        {u"/music/a.flac",            false, false, false, false, none},
        {nullptr,                     false, false, false, false, none},
    };
    for (const PathCase& c : cases) {
        // The null row needs its own label, as the path is converted only for the failure message
        // and a null never reaches WideToUtf8 here.
        const std::string name = c.path ? WideToUtf8(c.path) : "null";
        EXPECT_EQ(IsMp3File(c.path), c.mp3) << name;
        EXPECT_EQ(IsWaveFile(c.path), c.wave) << name;
        EXPECT_EQ(IsOggFile(c.path), c.ogg) << name;
        EXPECT_EQ(IsAiffFile(c.path), c.aiff) << name;
        EXPECT_EQ(SongFileKindForPath(c.path), c.kind) << name;
    }
}

// The test puts no files at these paths and does not call ReadSongInfo, so the kind checked is the
// one the record has from its path alone.
TEST(OggSongFormatPaths, ARecordOfThePathsFormatIsMade)
{
    struct Case {
        const char16_t* path;
        int32_t kind; // of the record made, none for no record
    } cases[] = {
        {u"/music/a.mp3", CSongInfo::kFileKindMp3},
        {u"/music/a.ogg", CSongInfo::kFileKindOggVorbis},
        {u"/music/a.flac", CSongInfo::kFileKindNone},
        {u"/music/.a.ogg", CSongInfo::kFileKindNone},
    };
    for (const Case& c : cases) {
        CSongInfo* song = CreateSongInfoForPath(0, c.path, false);
        // A path without a format must give a null pointer. The loop moves on at once, because the
        // reference calls below need a record.
        if (c.kind == CSongInfo::kFileKindNone) {
            EXPECT_EQ(song, nullptr) << WideToUtf8(c.path);
            continue;
        }
        // ASSERT leaves the test on a null record, where EXPECT would carry on into AddRef through
        // a null pointer.
        ASSERT_NE(song, nullptr) << WideToUtf8(c.path);
        // The reference taken here is given back by Release after the check, so each pass drops
        // its record before the next one is made.
        song->AddRef();
        EXPECT_EQ(song->GetFileKind(), c.kind);
        song->Release();
    }
}

TEST(OggSongFormatPaths, DisplayTexts)
{
    EXPECT_EQ(FormatLengthText(210.0), u"03:30.00");
    EXPECT_EQ(FormatLengthText(59.999), u"00:60.00"); // seconds rounded within the minute
    // Minutes are not carried into hours: 3725.5 seconds are 62 * 60 + 5.5, shown as 62 minutes
    // and 05.50 seconds.
    EXPECT_EQ(FormatLengthText(3725.5), u"62:05.50");
    EXPECT_EQ(FormatSampleRateText(44100.0), u"44.1k");
    EXPECT_EQ(FormatSampleRateText(48000.0), u"48.0k");
    EXPECT_EQ(FormatBitrateText(192.0), u"192.0kbps");
    // The size goes in as bytes and a megabyte counts as 1024 * 1024 = 1048576 of them.
    EXPECT_EQ(FormatSizeText(3.0 * 1048576.0), u"3.0MB");
    EXPECT_EQ(FormatSizeText(10.5 * 1048576.0), u"10.5MB");
}

} // namespace
