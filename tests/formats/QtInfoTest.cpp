// The MP4/AAC song record, its reader and the decoding layer: audio checked
// against ffmpeg (frame count with the edit list applied, RMS), mono,
// stereo and 5.1 at 44.1 and 48 kHz, moov first and last, raw ADTS; block
// order; tags written by mutagen; the record's texts; the path tests; and
// damaged files that must give a corrupt text and silence, never a crash.

#include "formats/LengthText.h"
#include "formats/QtBufferReader.h"
#include "formats/QtInfo.h"
#include "formats/SongFormats.h"
#include "formats/SongInfoText.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/formats/Mp4TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mp4test::Encoding;
using mp4test::MakeAac;
using mp4test::Wide;

// A null text and an empty one both come back as an empty string, so a test that expects u""
// passes for either.
std::u16string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* t = song->GetText(column);
    return t ? std::u16string(t) : std::u16string();
}

// Holds one reference to the song from construction until the end of the scope. The helpers take
// the raw pointer, song.song, and add no reference, so a SongRef has to outlive each call that
// uses it.
struct SongRef {
    CQtInfo* song;
    explicit SongRef(const std::string& path) : song(new CQtInfo(0, Wide(path).c_str(), false)) { song->AddRef(); }
    ~SongRef() { song->Release(); }
    CQtInfo* operator->() const { return song; }
};

// The whole song through its reader, interleaved, in blocks of `block`
// frames read in the given order.
std::vector<float> ReadSong(CQtInfo* song, int32_t block, bool shuffled)
{
    // A song that makes no reader gives an empty vector; callers that expect audio have to check
    // for that before they look at samples.
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    if (reader == nullptr)
        return {};
    // The reader fills a left and a right buffer, so the result has one or two channels; a 5.1
    // file that reports stereo counts as two.
    const int channels = song->IsStereo() ? 2 : 1;
    const int64_t frames = int64_t(song->GetLengthSamples());
    // Rounded up so that a last, partial block is read too: 88200 frames in blocks of 4096 make 22
    // blocks, and the last holds 88200 - 21 * 4096 = 2184 frames.
    const int32_t blocks = int32_t((frames + block - 1) / block);
    std::vector<int32_t> order(static_cast<size_t>(blocks), 0);
    std::iota(order.begin(), order.end(), 0);
    // The generator has a fixed seed, so a failure that depends on the order comes back on the
    // next run.
    if (shuffled)
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<float> out(size_t(frames) * channels, 0.0f);
    std::vector<float> left(static_cast<size_t>(block), 0.0f), right(static_cast<size_t>(block), 0.0f);
    for (int32_t b : order) {
        // A full block is asked for even where the song ends inside it. The buffers are always
        // `block` long, and the count below keeps frames past the end out of the result.
        reader->ReadFrames(left.data(), right.data(), b * block, block);
        const int64_t n = std::min<int64_t>(block, frames - int64_t(b) * block);
        for (int64_t f = 0; f < n; ++f) {
            // Each block goes to its own place in the song, not after the block read before it, so
            // shuffled and ordered reads give vectors that can be compared directly.
            const size_t at = size_t((int64_t(b) * block + f) * channels);
            out[at] = left[size_t(f)];
            // For mono both buffers are still handed to the reader, but just the left one is kept.
            if (channels == 2)
                out[at + 1] = right[size_t(f)];
        }
    }
    return out;
}

// Root mean square of the differences between two signals, not the level of one. Just the common
// length is compared, so callers check the sizes first. With nothing to compare it returns 1.0,
// which fails the limit instead of passing as a perfect match.
double Rms(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return n ? std::sqrt(sum / double(n)) : 1.0;
}

} // namespace

TEST(QtInfo, DecodedAudioMatchesFfmpeg)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    // The encoding's values are, in order, sample rate, channels, length in seconds, moov first
    // and ADTS; those left out keep their defaults.
    struct Case {
        const char* name;
        Encoding encoding;
        // Used twice: as the channel count asked of ffmpeg and as the one the song must report.
        // 5.1 is expected as 2.
        int channelsOut;
        const char16_t* rateText;
        bool compareSamples; // 5.1 is downmixed differently by each decoder
    } cases[] = {
        {"stereo 44.1 moov last", {44100, 2, "3"}, 2, u"44.1k", true},
        {"mono 44.1 moov first", {44100, 1, "2.5", true}, 1, u"44.1k", true},
        {"stereo 48 moov first", {48000, 2, "2", true}, 2, u"48.0k", true},
        {"mono 48", {48000, 1, "2"}, 1, u"48.0k", true},
        {"stereo 44.1 ADTS", {44100, 2, "2", false, true}, 2, u"44.1k", true},
        {"mono 48 ADTS", {48000, 1, "1.5", false, true}, 1, u"48.0k", true},
        {"5.1 44.1", {44100, 6, "2"}, 2, u"44.1k", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the array is the case's index, which gives each case its
        // own file name in the shared directory.
        const std::string path = MakeAac(dir, std::string("f") + std::to_string(&c - cases), c.encoding);
        ASSERT_FALSE(path.empty());
        SongRef song(path);
        song->ReadSongInfo();
        ASSERT_TRUE(song->IsInformationReady());
        EXPECT_FALSE(song->IsCorrupt()) << WideToUtf8(song->GetCorruptMessage().value_or(u""));
        EXPECT_EQ(song->GetSampleRate(), c.encoding.rate);
        EXPECT_EQ(song->IsStereo(), c.channelsOut == 2);
        EXPECT_EQ(Text(song.song, kColumnSampleRateText), c.rateText);
        // Interleaved samples, so the vector's size divided by the channel count is the number of
        // frames.
        const std::vector<float> reference = mp4test::FfmpegSamples(path, c.channelsOut);
        ASSERT_FALSE(reference.empty());
        // ffmpeg's frame count: the priming the edit list names is skipped.
        EXPECT_EQ(int64_t(song->GetLengthSamples()), int64_t(reference.size()) / c.channelsOut);
        const std::vector<float> decoded = ReadSong(song.song, 4096, false);
        // Must hold before the comparison, because Rms would pass over a missing or surplus tail
        // without a word.
        ASSERT_EQ(decoded.size(), reference.size());
        if (c.compareSamples) {
            // 1e-4 of full scale is about -80 dB: room for rounding between two decoders, but far
            // too little for a shift in time or swapped channels in ordinary material.
            EXPECT_LT(Rms(decoded, reference), 1e-4);
        }
        // ReadSong has destroyed its reader by now, so this covers files opened for the
        // information as well as for the audio.
        EXPECT_EQ(song->GetOpenFileCount(), 0);
    }
}

// Blocks read in any order come out bit for bit as read in order; reading
// on from where the last read ended makes no seek.
TEST(QtInfo, BlockOrderDoesNotChangeTheSamples)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeAac(dir, "order", {44100, 2, "6"});
    ASSERT_FALSE(path.empty());
    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    // An AAC frame usually holds 1024 samples, and 3000 is no multiple of that, so most block
    // borders fall inside a coded frame and the reader has to keep or rebuild part of it.
    const std::vector<float> inOrder = ReadSong(song.song, 3000, false);
    const std::vector<float> shuffled = ReadSong(song.song, 3000, true);
    // Two empty vectors would be equal, so the comparison means something only after this check.
    ASSERT_FALSE(inOrder.empty());
    // Exact equality, with no tolerance: decoder state left over from whichever block was read
    // before would show up here.
    EXPECT_TRUE(inOrder == shuffled);

    // A second, separate extractor on the same file, so that its seek count starts without the
    // reads made through the song.
    QTVNX::QtExtract extract;
    ASSERT_TRUE(extract.OpenForExtraction(Wide(path)));
    std::vector<float> left(1024), right(1024);
    EXPECT_EQ(extract.ReadFrames(left.data(), right.data(), 0, 1024), 1024);
    EXPECT_EQ(extract.ReadFrames(left.data(), right.data(), 1024, 1024), 1024);
    EXPECT_EQ(extract.GetSeekCount(), 0u);
    // The last read ended at frame 2048, so this one is a jump. Six seconds at 44.1 kHz are 264600
    // frames, which leaves the whole block inside the song.
    EXPECT_EQ(extract.ReadFrames(left.data(), right.data(), 100000, 1024), 1024);
    EXPECT_EQ(extract.GetSeekCount(), 1u);
    // Frame-exact: the same frames read at an odd start.
    EXPECT_EQ(extract.ReadFrames(left.data(), right.data(), 5001, 1), 1);
    // The reference is interleaved: frame 5001 has its left sample at index 10002 and its right
    // one at 10003.
    EXPECT_EQ(left[0], inOrder[2 * 5001]);
    EXPECT_EQ(right[0], inOrder[2 * 5001 + 1]);
}

TEST(QtInfo, TagsWrittenByMutagenAreRead)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeAac(dir, "tagged", {44100, 2, "1"});
    ASSERT_FALSE(path.empty());
    // The doubled backslashes leave the escapes for Python to resolve, so the atom names start
    // with the single character 0xA9 and the title holds two accented letters. The file's path
    // arrives as sys.argv[1].
    const std::string script =
        "import sys\n"
        "from mutagen.mp4 import MP4\n"
        "f = MP4(sys.argv[1])\n"
        "f['\\xa9nam'] = ['Titel \\u00e9t\\u00e9']\n"
        "f['\\xa9ART'] = ['The Artist']\n"
        "f['\\xa9alb'] = ['The Album']\n"
        "f['\\xa9cmt'] = ['A comment']\n"
        "f['\\xa9day'] = ['1999']\n"
        "f['\\xa9wrt'] = ['Composer']\n"
        "f['\\xa9grp'] = ['Group']\n"
        "f['\\xa9gen'] = ['Gabber']\n"
        "f['tmpo'] = [128]\n"
        "f['trkn'] = [(7, 12)]\n"
        "f['disk'] = [(2, 3)]\n"
        "f.save()\n";
    ASSERT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c", script, path}).status, 0);
    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    EXPECT_FALSE(song->IsCorrupt());
    // The accented letters make this a check of the text decoding too; plain ASCII would read the
    // same under a wrong single-byte encoding.
    EXPECT_EQ(Text(song.song, kColumnTitle), u"Titel \u00e9t\u00e9");
    EXPECT_EQ(Text(song.song, kColumnArtist), u"The Artist");
    EXPECT_EQ(Text(song.song, kColumnAlbum), u"The Album");
    EXPECT_EQ(Text(song.song, kColumnComment), u"A comment");
    EXPECT_EQ(Text(song.song, kColumnYear), u"1999");
    EXPECT_EQ(Text(song.song, kColumnComposer), u"Composer");
    EXPECT_EQ(Text(song.song, kColumnGrouping), u"Group");
    EXPECT_EQ(Text(song.song, kColumnGenre), u"Gabber");
    EXPECT_EQ(song->GetBpm(), 128.0);
    // "trkn" and "disk" hold a number and a total; the song must take the first of the pair, 7
    // from (7, 12) and 2 from (2, 3).
    EXPECT_EQ(song->GetTrackNumber(), 7);
    EXPECT_EQ(song->GetDiscNumber(), 2);
    // Reading the tags changed nothing in the item list.
    EXPECT_EQ(song->GetManager().GetGrowRequest(), nullptr);
    EXPECT_EQ(song->GetManager().GetStructureRequest(), nullptr);
}

// "gnre" n names genre n - 1 of the list; 0 and 127 name none.
TEST(QtInfo, GenreNumbers)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    // Encoded once and copied for each case, so that every patch starts from the same untagged
    // file.
    const std::string base = MakeAac(dir, "genre", {44100, 1, "1"});
    ASSERT_FALSE(base.empty());
    struct Case {
        int number;
        const char16_t* genre;
    } cases[] = {{1, u"Blues"}, {126, u"Dance Hall"}, {0, u""}, {127, u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string path = (dir / ("genre" + std::to_string(c.number) + ".m4a")).string();
        ASSERT_EQ(testsupport::RunCommand({"cp", base, path}).status, 0);
        // mutagen writes a two-character "\xa9gen"; it becomes a "gnre"
        // item of the number (type indicator 0, value 0 n).
        const std::string script = "import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                                   "f['\\xa9gen'] = ['ab']\nf.save()\n"
                                   "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                                   "i = d.find(b'\\xa9gen')\n"
                                   "d[i:i + 4] = b'gnre'\n"
                                   "d[i + 12:i + 16] = bytes(4)\n"
                                   "d[i + 20:i + 22] = bytes([0, " + std::to_string(c.number) + "])\n"
                                   "open(sys.argv[1], 'wb').write(d)\n";
        // Counted from the item's type, the bytes are 4 of type, 4 of size, 4 of "data", 4 of type
        // indicator, 4 of locale, and then the value at 20. Two letters take as much room as the
        // two-byte number, so the patch changes no atom size and no chunk offset.
        ASSERT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c", script, path}).status, 0);
        SongRef song(path);
        song->ReadSongInfo();
        EXPECT_EQ(Text(song.song, kColumnGenre), c.genre);
    }
}

TEST(QtInfo, LengthSizeRateAndBitrateTexts)
{
    // 10000000 frames at 44100 Hz last 226.757 s, that is 3 minutes and 46.757 seconds, rounded to
    // hundredths.
    EXPECT_EQ(FormatLengthText(10000000.0 / 44100.0), u"03:46.76");
    // 5242880 is 5 * 1024 * 1024: the text counts in binary megabytes.
    EXPECT_EQ(FormatSizeText(5242880.0), u"5.0MB");
    EXPECT_EQ(FormatSampleRateText(44100.0), u"44.1k");
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    // A track of 3:59.9 counts 239 whole seconds for its bitrate.
    const std::string wav = (dir / "long.wav").string();
    const std::string path = (dir / "long.m4a").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "1", wav, "synth", "239.9", "sine", "440"}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"ffmpeg", "-v", "error", "-i", wav, "-c:a", "aac", "-b:a", "32k", path}).status, 0);
    // The media bytes as ffprobe counts them (every packet's size).
    const auto sizes = testsupport::RunCommand(
        {"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=size", "-of", "csv=p=0", path});
    int64_t bytes = 0;
    std::istringstream lines(sizes.output);
    // ffprobe prints one packet size to a line; lines that do not start with a digit are passed
    // over, and stoll stops at the first character after the number. isdigit needs the cast
    // because a negative char is outside its range.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            bytes += std::stoll(line);
    ASSERT_GT(bytes, 0);
    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    // Each division drops its remainder, as the song's text must: 960000 bytes would give 7680000
    // / 239 = 32133, and then 32 kbps.
    EXPECT_EQ(WideToUtf8(Text(song.song, kColumnBitrateText)), std::to_string(bytes * 8 / 239 / 1000) + " kbps");
    // The size text is about the whole file, atoms included, unlike the bitrate above, which
    // counts just the media bytes.
    EXPECT_EQ(WideToUtf8(Text(song.song, kColumnSizeText)),
              WideToUtf8(FormatSizeText(double(testsupport::ReadFileBytes(path).size()))));
    EXPECT_EQ(Text(song.song, kColumnLengthText), FormatLengthText(song->GetLengthSamples() / 44100.0));
}

TEST(QtInfo, PathTests)
{
    // Between them the cases fix these rules: upper and lower case in the extension are alike,
    // only the last extension counts, a name that starts with a dot is refused, and the AAC
    // setting has to be on even for raw .aac files.
    struct Case {
        const char16_t* path;
        bool importAac;
        bool report;
        bool allowVideo;
        bool importable;
    } cases[] = {
        {u"/music/Track.M4A", true, false, false, true},
        {u"/music/Track.M4A", false, false, false, false},
        {u"/music/raw.aac", true, false, false, true},
        {u"/music/raw.aac", false, false, false, false},
        {u"/music/clip.mp4", true, false, false, false},
        {u"/music/clip.mp4", true, false, true, true},
        {u"/music/clip.mp4", true, true, true, false}, // never with report
        {u"/music/.hidden.m4a", true, false, false, false},
        {u".m4a", true, false, false, false},
        {u"/music/track.m4a.txt", true, false, false, false},
        {u"/music/song.m4a", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        // The setting is global to the process, so each case sets its own value instead of relying
        // on the one before.
        SetImportAacFiles(c.importAac);
        EXPECT_EQ(IsQuickTimeImportable(c.path, c.report, c.allowVideo), c.importable);
    }
    SetImportAacFiles(true);
    EXPECT_EQ(SongFileKindForPath(u"/music/Track.M4A"), CSongInfo::kFileKindQuickTime);
    // The same .mp4 path can be importable when video is allowed, yet it has no song file kind
    // even with AAC import on.
    EXPECT_EQ(SongFileKindForPath(u"/music/clip.mp4"), CSongInfo::kFileKindNone);
    EXPECT_TRUE(IsVideoFileName(u"/x/a.MPEG"));
    EXPECT_FALSE(IsVideoFileName(u".mov"));
    SetImportAacFiles(false);
    EXPECT_EQ(SongFileKindForPath(u"/music/Track.M4A"), CSongInfo::kFileKindNone);
    // Leaves AAC import on for tests that run later in the same process.
    SetImportAacFiles(true);
}

// Without the decoding layer ("not initialised") the song is unsupported
// and makes no reader.
TEST(QtInfo, WithoutTheDecodingLayerTheSongIsUnsupported)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeAac(dir, "layer", {44100, 2, "1"});
    ASSERT_FALSE(path.empty());
    const QTVNX::QuickTimeStatus absent{};
    QTVNX::SetQuickTimeStatusForTesting(&absent);
    {
        // The inner block lets the song go while the replaced status still stands. It uses EXPECT
        // throughout: a failed ASSERT would leave the function and skip the reset below, and later
        // tests would run without the decoding layer.
        SongRef song(path);
        song->ReadSongInfo();
        EXPECT_TRUE(song->IsUnsupported());
        EXPECT_EQ(song->GetUnsupportedReason().value_or(u""), CQtInfo::kQuickTimeMissingText);
        EXPECT_EQ(song->CreateBufferReader(nullptr, false), nullptr);
        // PathTests gets true for an .m4a path with the same two flags, so the refusal here comes
        // from the replaced status when AAC import is on.
        EXPECT_FALSE(IsQuickTimeImportable(u"/music/a.m4a", true, false));
    }
    QTVNX::SetQuickTimeStatusForTesting(nullptr);
}

// A raw ADTS stream has no atoms: not corrupt, length and rate from the
// stream, and no structure text.
TEST(QtInfo, RawAacIsNotCorruptAndPlays)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    Encoding adts;
    adts.adts = true;
    const std::string path = MakeAac(dir, "raw", adts);
    ASSERT_FALSE(path.empty());
    SongRef song(path);
    song->ReadSongInfo();
    EXPECT_TRUE(song->IsInformationReady());
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_FALSE(song->IsAtomTreeRead());
    EXPECT_TRUE(song->UsesSidecar());
    // The expected title is the name handed to MakeAac; the test writes no tag that could supply
    // one.
    EXPECT_EQ(Text(song.song, kColumnTitle), u"raw");
    const std::vector<float> samples = ReadSong(song.song, 4096, false);
    // A peak above 0.1 shows that sound came out; a reader that delivers silence would still
    // return the right number of samples.
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.1f);
}

// Column edits reach the file's items (in memory) and "moov" keeps its size
// when "free" can take the change.
TEST(QtInfo, ColumnEditsAreMirroredIntoTheItems)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string plain = MakeAac(dir, "plain", {44100, 2, "1"});
    const std::string path = (dir / "edit.m4a").string();
    // After -c the shell takes the next arguments as $0 and $1, so the paths need no escaping
    // inside the script. The padding setting asks AtomicParsley for 500 spare bytes, the room that
    // the edits below use up.
    ASSERT_EQ(testsupport::RunCommand({"sh", "-c",
                                       "AP_PADDING='DEFAULT_PAD=500:MIN_PAD=0:MAX_PAD=5000' AtomicParsley \"$0\" "
                                       "--title Before -o \"$1\" >/dev/null",
                                       plain, path})
                  .status,
              0);
    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsAtomTreeRead());
    QTVNX::CQtMetaDataManager& manager = song->GetManager();
    // Taken before the edits and compared after them. The title grows from 6 to 14 bytes and the
    // genre and artist are added, so the size stays equal only if the padding shrinks by the same
    // amount.
    const uint64_t moov = manager.FindAtom(FourCC("moov"))->TotalSize();
    song->SetTitle(u"After the edit");
    song->SetGenre(u"Dance Hall");
    song->SetArtist(u"Somebody");
    auto* title = manager.FindItem(17, manager.FindMeta());
    ASSERT_NE(title, nullptr);
    const auto& data = title->GetDataChild()->GetData();
    // The data starts with 4 bytes of type indicator and 4 of locale; the text follows and runs to
    // the end with no terminating zero.
    EXPECT_EQ(std::string(data.begin() + 8, data.end()), "After the edit");
    ASSERT_NE(manager.FindItem(10, manager.FindMeta()), nullptr);
    ASSERT_NE(manager.FindItem(16, manager.FindMeta()), nullptr);
    EXPECT_EQ(manager.FindAtom(FourCC("moov"))->TotalSize(), moov);
    EXPECT_EQ(Text(song.song, kColumnTitle), u"After the edit");
}

// Damaged files: a clear corrupt text, silence where audio is missing, no
// crash and no allocation from a lying count.
TEST(QtInfo, DamagedFilesGiveACorruptTextAndSilence)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string last = MakeAac(dir, "last", {44100, 2, "2"});
    const std::string first = MakeAac(dir, "first", {44100, 2, "2", true});
    ASSERT_FALSE(last.empty());
    ASSERT_FALSE(first.empty());
    const auto lastBytes = testsupport::ReadFileBytes(last);
    const auto firstBytes = testsupport::ReadFileBytes(first);
    // Works on a copy and overwrites bytes after the first match of the type; without a match the
    // copy stays as it was. Offset 0 is the version and flags, so in "stco" 4 is the entry count
    // and 8 the first chunk offset, and in "stsz" 8 is the sample count. The cases patch the file
    // with moov first, where the tables come before the media and chance matches in the audio
    // cannot be hit first.
    auto patched = [](std::vector<unsigned char> bytes, const char* type, size_t offset, std::vector<unsigned char> with) {
        const std::string text(bytes.begin(), bytes.end());
        const size_t at = text.find(type);
        if (at != std::string::npos)
            std::copy(with.begin(), with.end(), bytes.begin() + long(at + 4 + offset));
        return bytes;
    };
    // Where the cut falls decides what can play: with moov last, half the file has lost the tables
    // that describe the audio, while with moov first they are whole and just the later samples are
    // gone.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool plays; // information ready, with a length
        bool corrupt;
    } cases[] = {
        {"moov last, cut in the media", {lastBytes.begin(), lastBytes.begin() + long(lastBytes.size() / 2)}, false, true},
        {"moov first, cut in the media", {firstBytes.begin(), firstBytes.begin() + long(firstBytes.size() / 2)}, true, true},
        {"cut in the header", {firstBytes.begin(), firstBytes.begin() + 100}, false, true},
        {"chunk offsets past the end", patched(firstBytes, "stco", 8, {0x7F, 0xFF, 0xFF, 0x00}), false, true},
        {"huge sample count", patched(firstBytes, "stsz", 8, {0xFF, 0xFF, 0xFF, 0xF0}), false, true},
        {"huge chunk count", patched(firstBytes, "stco", 4, {0xFF, 0xFF, 0xFF, 0xF0}), false, true},
        {"garbage esds", patched(firstBytes, "esds", 4, std::vector<unsigned char>(30, 0xA5)), false, true},
        {"empty", {}, false, true},
        {"garbage", std::vector<unsigned char>(4000, 0x5A), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file, which is possible because the song of the case
        // before has been released at the end of its turn.
        const std::string path = (dir / "damaged.m4a").string();
        testsupport::WriteFileBytes(path, c.bytes);
        SongRef song(path);
        song->ReadSongInfo();
        // Reading counts as done for damaged files too, even for the empty one.
        EXPECT_TRUE(song->AreTagsRead());
        EXPECT_EQ(song->IsCorrupt(), c.corrupt);
        const std::u16string why = song->GetCorruptMessage().value_or(u"");
        // rfind with position 0 tests for a prefix without searching the rest. Both sides are
        // bools, so a sound file would have to show neither prefix.
        EXPECT_EQ(why.rfind(u"Corrupt file: ", 0) == 0 || why.rfind(u"Unsupported file", 0) == 0, c.corrupt)
            << WideToUtf8(why);
        const bool plays = song->IsInformationReady() && song->GetLengthSamples() > 0;
        EXPECT_EQ(plays, c.plays);
        if (plays) {
            // Shuffled, so that blocks from the missing part are also read before good ones and
            // must not spoil them.
            const std::vector<float> samples = ReadSong(song.song, 4096, true);
            // ReadSong sizes its result from the song's length, so this shows that a reader was
            // made and that the length still counts the missing audio.
            EXPECT_EQ(samples.size(), size_t(song->GetLengthSamples()) * 2);
        } else {
            EXPECT_EQ(song->CreateBufferReader(nullptr, false), nullptr);
        }
        EXPECT_EQ(song->GetOpenFileCount(), 0);
    }
}

// An MP4 file whose last atom reaches past the end gets the text that its
// audio may be corrupt and still plays what is there.
TEST(QtInfo, AFileWhoseAtomsDoNotFitStillPlays)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeAac(dir, "cut", {44100, 2, "3", true});
    ASSERT_FALSE(path.empty());
    auto bytes = testsupport::ReadFileBytes(path);
    // Keeps the first two thirds: moov, which comes first, and the start of the media, whose atom
    // still states its old size.
    bytes.resize(bytes.size() * 2 / 3);
    testsupport::WriteFileBytes(path, bytes);
    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    EXPECT_EQ(song->GetCorruptMessage().value_or(u""), CQtInfo::kAtomsDoNotFitText);
    EXPECT_FALSE(song->IsUnsupported());
    const std::vector<float> samples = ReadSong(song.song, 4096, false);
    ASSERT_FALSE(samples.empty());
    // The first third of the samples is the first of three seconds, well before the cut, so sound
    // is expected there.
    EXPECT_GT(*std::max_element(samples.begin(), samples.begin() + long(samples.size() / 3)), 0.1f);
    // The missing tail is silence.
    EXPECT_EQ(*std::max_element(samples.end() - 2000, samples.end()), 0.0f);
}
