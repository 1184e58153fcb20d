// ID3v2 reading, the program's analysis items, the Markers2 body and tag
// writing, checked against mutagen (reading and writing peer), ffmpeg (the
// audio survives a rewrite) and the byte layouts the items must keep.
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/ID3TagHandler.h"
#include "formats/ID3V2GenreFormatter.h"
#include "formats/Markers2Body.h"
#include "formats/Mp3TagWriter.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Holds one reference to a heap-made song and gives it back with Release when the scope ends, also
// when an ASSERT leaves the test early. Functions take the raw pointer from get(); passing the
// struct by value would run the destructor, and so Release, once more for the same song.
struct Song {
    CSongInfo* song;
    Song() : song(new CSongInfo(0, u"/m/test.mp3", false)) {}
    ~Song() { song->Release(); }
    CSongInfo* operator->() { return song; }
    CSongInfo* get() { return song; }
};

// A column without text comes back as a null pointer. It is turned into an empty string here, so a
// missing column and an empty one compare alike, which matches the '' that kMutagenRead prints for
// a missing frame.
std::string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text ? WideToUtf8(text) : std::string();
}

void Append(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Writes a size as four bytes of seven bits, highest first, as ID3v2 headers need so that no size
// byte has its top bit set. 200 is 1 * 128 + 72 and becomes 00 00 01 48. Bits above the 28th are
// lost.
void Synchsafe(Bytes& out, uint32_t value)
{
    out.push_back((value >> 21) & 0x7F);
    out.push_back((value >> 14) & 0x7F);
    out.push_back((value >> 7) & 0x7F);
    out.push_back(value & 0x7F);
}

// A frame of version 2.2 (3-byte id), 2.3 or 2.4 around a body.
Bytes Frame(int version, const std::string& id, const Bytes& body, int flags = 0)
{
    Bytes out;
    Append(out, id);
    const uint32_t n = uint32_t(body.size());
    // A 2.2 frame header is six bytes, a 3-byte id and a 24-bit size, and has no room for flags,
    // so `flags` has no effect for this version.
    if (version == 2) {
        out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    } else {
        // The size field is where 2.3 and 2.4 differ: a body of 200 bytes is 00 00 01 48 in 2.4
        // (seven bits a byte) and 00 00 00 C8 in 2.3 (plain big-endian). Bodies under 128 bytes
        // look the same in both, so a mix-up shows only with longer ones.
        if (version == 4)
            Synchsafe(out, n);
        else
            out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.push_back(uint8_t(flags >> 8));
        out.push_back(uint8_t(flags));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Puts the encoding byte (0 Latin-1, 1 UTF-16 with byte order mark, 2 UTF-16 big-endian, 3 UTF-8)
// before the bytes as given. Nothing is converted and no terminator is added, so the caller must
// pass bytes that already fit the encoding. Text with zero bytes inside needs a std::string with
// an explicit length, or it ends at the first zero.
Bytes TextBody(int encoding, const std::string& bytes)
{
    Bytes body{uint8_t(encoding)};
    Append(body, bytes);
    return body;
}

// The size in the header counts the frames and the padding but not the ten header bytes: 12 bytes
// of frames with the default padding give a size of 28 and a tag of 38 bytes. `flags` is only
// stored; a caller that sets 0x80 for unsynchronisation must pass frames that are already
// unsynchronised.
Bytes Tag(int version, const Bytes& frames, int flags = 0, size_t padding = 16)
{
    Bytes out{'I', 'D', '3', uint8_t(version), 0, uint8_t(flags)};
    Synchsafe(out, uint32_t(frames.size() + padding));
    out.insert(out.end(), frames.begin(), frames.end());
    out.insert(out.end(), padding, 0);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ReadResult {
    bool ok = false;
    int64_t length = 0;
    int64_t position = 0;
};

// Reads through a fresh reader that starts at the beginning of the file, and notes where it
// stopped before the reader goes away. The handler belongs to the caller because later writes
// depend on what it learned during this read.
ReadResult ReadTagFile(const std::filesystem::path& path, CSongInfo* song, CID3TagHandler& handler)
{
    Tarvex::CFileReader reader(path.string());
    ReadResult result;
    result.ok = handler.ReadTags(&reader, song, &result.length);
    result.position = reader.Tell();
    return result;
}

// The 64 bytes of 0x55 stand in for audio. With them a read that runs past the tag ends at a
// different position from one that stops at its end. Each call overwrites the same tag.bin, so a
// test needs no new name per case.
ReadResult ReadTagBytes(const testsupport::TempDir& dir, const Bytes& bytes, CSongInfo* song, CID3TagHandler& handler)
{
    const auto path = dir / "tag.bin";
    Bytes withAudio = bytes;
    withAudio.insert(withAudio.end(), 64, 0x55);
    testsupport::WriteFileBytes(path, withAudio);
    return ReadTagFile(path, song, handler);
}

// A short MP3 made by sox and lame, shared by the tests of a run.
std::filesystem::path SourceMp3()
{
    // Both statics live until the process ends, so the tone is made on the first call and reused
    // after that. The tests that get here name sox and lame with REQUIRE_TOOL first, since both
    // are run to make it.
    static testsupport::TempDir dir;
    static std::filesystem::path mp3;
    if (mp3.empty()) {
        const auto wav = dir / "tone.wav";
        testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "1", "sine", "440"});
        const auto out = dir / "tone.mp3";
        testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav.string(), out.string()});
        mp3 = out;
    }
    return mp3;
}

// Each test changes a copy of its own; writing to the shared source would pass one test's tag on
// to the next.
std::filesystem::path CopyMp3(const testsupport::TempDir& dir, const std::string& name)
{
    const auto path = dir / name;
    std::filesystem::copy_file(SourceMp3(), path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

// Runs the script with -c, so `args` arrive as sys.argv[1] and onward. A failing script is
// reported with its text but does not stop the test: whatever it printed is still returned, and
// the comparisons that follow work on that.
std::string Python(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{testsupport::SystemPython(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::CommandResult result = testsupport::RunCommand(argv);
    EXPECT_EQ(result.status, 0) << script;
    return result.output;
}

// mutagen's reading of the fields the program reads, one "key=value" a line.
const char* kMutagenRead = R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
def text(k):
    f = t.getall(k)
    return str(f[0].text[0]) if f and f[0].text else ''
out = {}
out['title'] = text('TIT2'); out['artist'] = text('TPE1'); out['album'] = text('TALB')
out['year'] = text('TDRC') or text('TYER'); out['key'] = text('TKEY')
g = t.getall('TCON'); out['genre'] = g[0].genres[0] if g and g[0].genres else ''
out['track'] = text('TRCK').split('/')[0]; out['disc'] = text('TPOS').split('/')[0]
out['bpm'] = text('TBPM')
c = [x for x in t.getall('COMM') if not x.desc.startswith('iTun')]
out['comment'] = str(c[0].text[0]) if c and c[0].text else ''
out['comment_desc'] = c[0].desc if c else ''
for k, v in out.items():
    print(k + '=' + str(v).replace('\n', ' '))
)";

// Splits at the first '=', so a value that itself contains '=' stays whole. The script turns line
// feeds inside values into spaces, which keeps each value on one line. Lines without '=' are
// passed over.
std::map<std::string, std::string> MutagenRead(const std::filesystem::path& path)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(Python(kMutagenRead, {path.string()}));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// `bpm`, when given, replaces mutagen's TBPM text (a TBPM of 12800 is a
// BPM stored times 100, which mutagen does not know).
void ExpectSameAsMutagen(const std::filesystem::path& path, CSongInfo* song, const char* bpm = nullptr)
{
    // Kept as a changeable copy because operator[] adds an empty string for a key that was not
    // printed, so a missing value compares as empty text.
    auto m = MutagenRead(path);
    if (bpm)
        m["bpm"] = bpm;
    EXPECT_EQ(Text(song, kColumnTitle), m["title"]);
    EXPECT_EQ(Text(song, kColumnArtist), m["artist"]);
    EXPECT_EQ(Text(song, kColumnAlbum), m["album"]);
    EXPECT_EQ(Text(song, kColumnYear), m["year"]);
    EXPECT_EQ(Text(song, kColumnKey), m["key"]);
    EXPECT_EQ(Text(song, kColumnGenre), m["genre"]);
    EXPECT_EQ(Text(song, kColumnComment), m["comment"]);
    EXPECT_EQ(Text(song, kColumnCommentDescriptor), m["comment_desc"]);
    // std::stoi and std::stod throw on empty text, so an absent number is mapped to 0 first, which
    // is also what the song is expected to report when it has no such frame.
    EXPECT_EQ(song->GetTrackNumber(), m["track"].empty() ? 0 : std::stoi(m["track"]));
    EXPECT_EQ(song->GetDiscNumber(), m["disc"].empty() ? 0 : std::stoi(m["disc"]));
    EXPECT_EQ(song->GetBpm(), m["bpm"].empty() ? 0.0 : std::stod(m["bpm"]));
}

// Writes one tag with a given version and text encoding. The iTunNORM comment is there to be
// passed over: kMutagenRead drops descriptors that begin with "iTun" before it takes the first
// comment, and the song has to make the same choice.
const char* kMutagenWrite = R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, COMM, TYER, TDRC, TKEY, TRCK, TPOS, TBPM, APIC
path, version, enc = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Latin-1 frames (encoding 0) can only hold Latin-1 text.
wide = lambda text, latin: text if enc else latin
t = ID3()
t.add(TIT2(encoding=enc, text=wide('Tïtle ✓ ', 'Tïtle ') + str(enc)))
t.add(TPE1(encoding=enc, text='Ärtist'))
t.add(TALB(encoding=enc, text=wide('Album ώ', 'Album ÿ')))
t.add(TCON(encoding=enc, text='(17)'))
t.add(COMM(encoding=enc, lang='eng', desc='iTunNORM', text='0000'))
t.add(COMM(encoding=enc, lang='deu', desc='Désc', text='Cömment'))
t.add(COMM(encoding=enc, lang='eng', desc='', text='second'))
t.add(TDRC(encoding=enc, text='2019'))
t.add(TKEY(encoding=enc, text='Am'))
t.add(TRCK(encoding=enc, text='7/12'))
t.add(TPOS(encoding=enc, text='2/3'))
t.add(TBPM(encoding=enc, text='12800'))
t.save(path, v2_version=version)
)";

// The parameter is a pair: the ID3v2 minor version (3 or 4), then the encoding number given to
// each mutagen frame (0 to 3).
class Id3Peer : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Id3Peer, ReadsWhatMutagenWrote)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const auto path = CopyMp3(dir, "peer.mp3");
    Python(kMutagenWrite, {path.string(), std::to_string(GetParam().first), std::to_string(GetParam().second)});
    Song song;
    CID3TagHandler handler;
    const ReadResult r = ReadTagFile(path, song.get(), handler);
    ASSERT_TRUE(r.ok);
    // After a read the reader must stand exactly at the end of the tag, where the audio starts;
    // the reported length and the position have to agree on that.
    EXPECT_EQ(r.position, r.length);
    // The tag holds "(17)", a reference into the ID3v1 genre list, and the song must show the
    // name. Likewise TBPM 12800 must come out as 128.0, which is why "128" is handed to
    // ExpectSameAsMutagen in place of mutagen's own text.
    EXPECT_EQ(Text(song.get(), kColumnGenre), "Rock");
    EXPECT_EQ(song->GetBpm(), 128.0);
    EXPECT_TRUE(handler.IsTagWritable());
    ExpectSameAsMutagen(path, song.get(), "128");
}

// Eight runs: versions 3 and 4, each with the encodings 0 to 3.
INSTANTIATE_TEST_SUITE_P(VersionsAndEncodings, Id3Peer,
                         ::testing::Values(std::make_pair(3, 0), std::make_pair(3, 1), std::make_pair(3, 2),
                                           std::make_pair(3, 3), std::make_pair(4, 0), std::make_pair(4, 1),
                                           std::make_pair(4, 2), std::make_pair(4, 3)));

TEST(Id3Peer, ReadsWhatEyeD3Wrote)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("eyeD3");
    testsupport::TempDir dir;
    for (const char* version : {"--to-v2.3", "--to-v2.4"}) {
        const auto path = CopyMp3(dir, std::string("eyed3") + version + ".mp3");
        testsupport::RunCommand({"eyeD3", "--quiet", version, "-t", "Tïtle ✓", "-a", "Ärtist", "-A", "Albüm", "-G",
                                 "Dance", "-n", "4", "-d", "1", "--bpm", "126", "-c", "eyeD3 cömment",
                                 path.string()});
        Song song;
        CID3TagHandler handler;
        ASSERT_TRUE(ReadTagFile(path, song.get(), handler).ok) << version;
        // No BPM override is needed here: eyeD3 stores 126 as a plain number, which both readers
        // take as it stands.
        ExpectSameAsMutagen(path, song.get());
        EXPECT_EQ(Text(song.get(), kColumnTitle), "Tïtle ✓");
    }
}

// Inserts 0x00 after every 0xFF, as a tag writer unsynchronising its data.
Bytes Unsynchronise(const Bytes& in)
{
    // FF E0 becomes FF 00 E0, and an FF at the very end gets its zero too. The stuffing is done
    // after every FF, also where the next byte could not be mistaken for an MPEG sync, and a
    // reader undoes both the same way.
    Bytes out;
    for (unsigned char c : in) {
        out.push_back(c);
        if (c == 0xFF)
            out.push_back(0);
    }
    return out;
}

TEST(Id3Peer, HandMadeTagsReadAsMutagenReadsThem)
{
    struct Case {
        const char* name;
        Bytes tag;
    };
    // UTF-16 little-endian text of U+00FF and 'T': the bytes FF 00 occur in the real data.
    // Unsynchronised they become FF 00 00, so a reader that removes too many or too few zeros
    // shifts the text and loses the 'T'.
    const Bytes title23 = Frame(3, "TIT2", TextBody(1, std::string("\xFF\xFE\xFF\x00T\x00", 6)));
    // Latin-1 text that contains FF E0 and ends in FF, so the zero added after the last byte of
    // the frame has to be removed as well.
    const Bytes artist23 = Frame(3, "TPE1", TextBody(0, "\xFF\xE0 \xFF"));
    const Bytes frames24 = Cat({Frame(4, "TIT2", TextBody(3, "Ti\xC3\xBFtle")), Frame(4, "TPE1", TextBody(0, "Art"))});
    // Flag 0x40 announces an extended header. The tag size covers the extended header (6), the
    // frames and 10 bytes of padding.
    Bytes extended24{'I', 'D', '3', 4, 0, 0x40};
    Synchsafe(extended24, uint32_t(6 + frames24.size() + 10));
    // In 2.4 the extended header's size counts its own four bytes: 6 is the size field, one count
    // byte and one flag byte.
    extended24.insert(extended24.end(), {0, 0, 0, 6, 1, 0});
    extended24.insert(extended24.end(), frames24.begin(), frames24.end());
    extended24.insert(extended24.end(), 10, 0);
    // Flag 0x10 announces a footer, a copy of the header with "3DI" as its mark. The size field
    // leaves out both header and footer, so the tag takes 20 bytes more than it says, and the
    // reader must end behind the footer. A tag with a footer has no padding.
    Bytes footer24{'I', 'D', '3', 4, 0, 0x10};
    Synchsafe(footer24, uint32_t(frames24.size()));
    footer24.insert(footer24.end(), frames24.begin(), frames24.end());
    footer24.insert(footer24.end(), {'3', 'D', 'I', 4, 0, 0x10});
    Synchsafe(footer24, uint32_t(frames24.size()));
    // The same flag in 2.3, but with other rules for the size: the field holds 6 and does not
    // count itself, so the extended header takes 4 + 6 = 10 bytes. Reading it by the 2.4 rule
    // would start the frames four bytes early.
    Bytes extended23{'I', 'D', '3', 3, 0, 0x40};
    const Bytes frames23 = Cat({Frame(3, "TIT2", TextBody(0, "Ext")), Frame(3, "TCON", TextBody(0, "((Live))"))});
    Synchsafe(extended23, uint32_t(10 + frames23.size() + 4));
    extended23.insert(extended23.end(), {0, 0, 0, 6, 0, 0, 0, 0, 0, 0});
    extended23.insert(extended23.end(), frames23.begin(), frames23.end());
    extended23.insert(extended23.end(), 4, 0);
    // Frame flag 0x0002 marks unsynchronisation of this one frame. The body is stuffed before
    // Frame measures it, so the size is that of the stored bytes (6, not 5). In the 2.3 case below
    // the whole run of frames is stuffed afterwards, so the frame sizes there are those before
    // stuffing and the zeros must go before the frames are walked.
    const Bytes frame24Unsynch = Frame(4, "TIT2", Unsynchronise(TextBody(0, "A\xFF\xE0Z")), 0x0002);
    // Strings with zero bytes carry their length. The literal after "\xFF\xFE" is split because a
    // hex escape takes every hex digit that follows, and the 'A' would become part of it.
    const Case cases[] = {
        {"2.2 text frames", Tag(2, Cat({Frame(2, "TT2", TextBody(0, "Title 2.2")), Frame(2, "TP1", TextBody(1, std::string("\xFF\xFE" "A\0r\0t\0", 8))),
                                        Frame(2, "TCO", TextBody(0, "(17)Rock")), Frame(2, "TRK", TextBody(0, "3/9")),
                                        Frame(2, "COM", TextBody(0, std::string("eng\0c22", 7)))}))},
        {"2.3 tag unsynchronisation", Tag(3, Unsynchronise(Cat({title23, artist23})), 0x80)},
        {"2.4 frame unsynchronisation", Tag(4, Cat({frame24Unsynch, Frame(4, "TALB", TextBody(2, std::string("\0A\0l", 4)))}))},
        {"2.4 extended header", extended24},
        {"2.4 footer", footer24},
        {"2.3 extended header", extended23},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "hand.mp3";
        Bytes file = c.tag;
        file.insert(file.end(), 100, 0x55);
        testsupport::WriteFileBytes(path, file);
        Song song;
        CID3TagHandler handler;
        const ReadResult r = ReadTagFile(path, song.get(), handler);
        ASSERT_TRUE(r.ok);
        // The length is that of the whole tag: ten header bytes, extended header, frames, padding
        // and footer. The 100 bytes of 0x55 behind it must stay unread.
        EXPECT_EQ(r.length, int64_t(c.tag.size()));
        EXPECT_EQ(r.position, int64_t(c.tag.size()));
        // "((Live))" opens with a doubled parenthesis, which stands for a literal one, so one is
        // taken off and the rest stays. The comparisons at the end of the loop do not look at the
        // genre, so it is checked here.
        if (std::string(c.name) == "2.3 extended header") {
            EXPECT_EQ(Text(song.get(), kColumnGenre), "(Live))");
        }
        if (std::string(c.name) == "2.2 text frames") {
            EXPECT_EQ(Text(song.get(), kColumnTitle), "Title 2.2");
            EXPECT_EQ(Text(song.get(), kColumnGenre), "Rock");
            EXPECT_EQ(song->GetTrackNumber(), 3);
            EXPECT_EQ(Text(song.get(), kColumnComment), "c22");
            auto m = MutagenRead(path);
            EXPECT_EQ(Text(song.get(), kColumnComment), m["comment"]);
            EXPECT_EQ(std::to_string(song->GetTrackNumber()), m["track"]);
            EXPECT_EQ(Text(song.get(), kColumnGenre), m["genre"]);
        }
        auto m = MutagenRead(path);
        EXPECT_EQ(Text(song.get(), kColumnTitle), m["title"]);
        EXPECT_EQ(Text(song.get(), kColumnArtist), m["artist"]);
        EXPECT_EQ(Text(song.get(), kColumnAlbum), m["album"]);
    }
}

TEST(Id3Peer, CompressedAndGroupedFramesAreSkippedAndMarkTheTagNotWritable)
{
    testsupport::TempDir dir;
    // 0x0009 is compression (0x0008) together with a data length (0x0001); the first four body
    // bytes give the unpacked length, and 78 9C is a usual start of a zlib stream.
    const Bytes compressed = Frame(4, "TPE1", Bytes{0, 0, 0, 10, 0x78, 0x9c, 1, 2, 3}, 0x0009);
    // 0x0040 marks a grouped frame, whose body starts with a group byte (7) ahead of the encoding
    // byte. Read as plain text, the 7 would be taken for the encoding.
    const Bytes grouped = Frame(4, "TALB", Bytes{7, 0, 'G', 'r'}, 0x0040);
    // In 2.3 compression is flag 0x0080, and the unpacked size in front is a plain four-byte
    // number.
    const Bytes compressed23 = Frame(3, "TPE1", Bytes{0, 0, 0, 4, 0x78, 0x9c}, 0x0080);
    for (const Bytes& tag : {Tag(4, Cat({compressed, Frame(4, "TIT2", TextBody(0, "Kept")), grouped})),
                             Tag(3, Cat({compressed23, Frame(3, "TIT2", TextBody(0, "Kept"))}))}) {
        Song song;
        CID3TagHandler handler;
        ASSERT_TRUE(ReadTagBytes(dir, tag, song.get(), handler).ok);
        EXPECT_EQ(Text(song.get(), kColumnTitle), "Kept");
        EXPECT_EQ(Text(song.get(), kColumnArtist), "");
        EXPECT_EQ(Text(song.get(), kColumnAlbum), "");
        // The read itself succeeds and the plain title is kept, but the tag now holds frames that
        // were skipped. RefusesATagItCannotReproduce shows the consequence: WriteTags returns
        // false and leaves the file as it was.
        EXPECT_FALSE(handler.IsTagWritable());
    }
}

TEST(Id3Reading, ExtendedHeaderThatDoesNotFitStopsReadingAndMarksNotWritable)
{
    testsupport::TempDir dir;
    // A 2.4 extended header is at least 6 bytes, so 2 and 4 are too small to hold it, and 5000
    // reaches far beyond this tag.
    for (uint32_t extendedSize : {2u, 4u, 5000u}) {
        Bytes tag{'I', 'D', '3', 4, 0, 0x40};
        const Bytes frames = Frame(4, "TIT2", TextBody(0, "Never"));
        Synchsafe(tag, uint32_t(6 + frames.size()));
        Synchsafe(tag, extendedSize);
        tag.insert(tag.end(), {1, 0});
        tag.insert(tag.end(), frames.begin(), frames.end());
        Song song;
        CID3TagHandler handler;
        const ReadResult r = ReadTagBytes(dir, tag, song.get(), handler);
        EXPECT_EQ(Text(song.get(), kColumnTitle), "") << extendedSize;
        EXPECT_FALSE(handler.IsTagWritable()) << extendedSize;
        // Reading stops before the first frame, yet the reader still ends behind the tag: the size
        // in the main header is good, so the audio can be found.
        EXPECT_EQ(r.position, int64_t(tag.size())) << extendedSize;
    }
}

TEST(Id3Reading, TitleByteOrderMarks)
{
    // All four byte strings spell "Ti". The last one has encoding 1 without a byte order mark and
    // must be read as little-endian; encoding 2 is big-endian and carries no mark.
    const struct {
        int encoding;
        std::string bytes;
    } cases[] = {
        {1, std::string("\xFE\xFF\x00T\x00i", 6)},
        {1, std::string("\xFF\xFET\x00i\x00", 6)},
        {2, std::string("\x00T\x00i", 4)},
        {1, std::string("T\x00i\x00", 4)},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        Song song;
        CID3TagHandler handler;
        ReadTagBytes(dir, Tag(3, Frame(3, "TIT2", TextBody(c.encoding, c.bytes))), song.get(), handler);
        EXPECT_EQ(Text(song.get(), kColumnTitle), "Ti");
    }
}

TEST(Id3Reading, GenreTexts)
{
    // A number alone, in parentheses, or followed by its name gives the listed name. 200 has no
    // name and stays as written. The name for 141 ends in a space, and that space is part of the
    // expected text.
    const std::pair<const char*, const char*> cases[] = {
        {"(17)", "Rock"}, {"17", "Rock"}, {"(17)Rock", "Rock"}, {"((Live))", "(Live))"}, {"Dance", "Dance"},
        {"(200)", "(200)"}, {"(141)", "Christian Rock "}};
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        Song song;
        CID3TagHandler handler;
        ReadTagBytes(dir, Tag(3, Frame(3, "TCON", TextBody(0, c.first))), song.get(), handler);
        EXPECT_EQ(Text(song.get(), kColumnGenre), c.second) << c.first;
    }
    // Only the opening parenthesis is doubled. This is the counterpart of the "((Live))" case
    // above: without it, text that begins with '(' could be read back as a genre number.
    EXPECT_EQ(WideToUtf8(CID3V2GenreFormatter::EscapeParens(u"(Live)")), "((Live)");
}

TEST(Id3Reading, BpmChoice)
{
    // 12800 alone is taken as 128.00 times 100. The finer sBPM value wins while it agrees with the
    // whole number: 127.4 goes with 127 and 127.5 with 128, but 127.4 does not go with 126, so
    // there TBPM is kept.
    const struct {
        const char* tbpm;
        const char* sbpm;
        double bpm;
    } cases[] = {{"12800", nullptr, 128.0}, {"127", "127.4", 127.4}, {"126", "127.4", 126.0}, {"128", "127.5", 127.5}};
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        Bytes frames = Frame(3, "TBPM", TextBody(0, c.tbpm));
        if (c.sbpm)
            frames = Cat({frames, Frame(3, "sBPM", TextBody(0, c.sbpm))});
        Song song;
        CID3TagHandler handler;
        ReadTagBytes(dir, Tag(3, frames), song.get(), handler);
        EXPECT_NEAR(song->GetBpm(), c.bpm, 1e-4) << c.tbpm;
    }
}

TEST(Id3Reading, GainFrames)
{
    testsupport::TempDir dir;
    Bytes rva2;
    Append(rva2, std::string("TarvexGain\0", 11));
    // After the name come the channel (1, master volume), a signed 16-bit gain in steps of 1/512
    // dB and the number of peak bits (0). -3072 / 512 is -6 dB, and 10^(-6/20) is the factor 0.501
    // expected below.
    rva2.insert(rva2.end(), {0x01, 0xF4, 0x00, 0x00}); // -3072 = -6 dB
    // Another program's gain of 4096 / 512 = +8 dB. It stands first in the tag, so a reader that
    // took the first RVA2 without looking at its name would fail.
    Bytes other;
    Append(other, std::string("track\0", 6));
    other.insert(other.end(), {0x01, 0x10, 0x00, 0x00});
    {
        Song song;
        CID3TagHandler handler;
        ReadTagBytes(dir, Tag(4, Cat({Frame(4, "RVA2", other), Frame(4, "RVA2", rva2)})), song.get(), handler);
        EXPECT_NEAR(song->GetStoredGain(), 0.501, 0.001);
        EXPECT_NEAR(song->GetPlaybackGain(), 0.501, 0.001);
    }
    {
        Song song;
        CID3TagHandler handler;
        // The 2.3 form: the first byte 0 means both channels are lowered, 0x10 is the width in
        // bits, then 0C 00 (3072) for right and left, then two peaks. The amounts have no sign of
        // their own, so the first byte decides the direction; 3072 / 512 lowers by 6 dB.
        ReadTagBytes(dir, Tag(3, Frame(3, "RVAD", Bytes{0x00, 0x10, 0x0C, 0x00, 0x0C, 0x00, 0, 0, 0, 0})), song.get(),
                     handler);
        EXPECT_NEAR(song->GetStoredGain(), 0.501, 0.001);
    }
}

Bytes Apic(int type)
{
    // The layout is encoding byte, MIME type with its zero, picture type, empty description, data.
    // The data is 20 bytes, which is the length PictureOrder expects back.
    Bytes body{0};
    Append(body, std::string("image/png\0", 10));
    body.push_back(uint8_t(type));
    body.push_back(0);
    body.insert(body.end(), 20, uint8_t(type));
    return Frame(3, "APIC", body);
}

TEST(Id3Reading, PictureOrder)
{
    testsupport::TempDir dir;
    // Front cover (3) beats the others wherever it stands, and a later 4 does not displace it.
    // Back cover (4) beats type 0, but type 5 does not, so of {0, 5} the first is kept.
    const struct {
        std::vector<int> types;
        int kept;
    } cases[] = {{{4, 3, 4}, 3}, {{3, 0}, 3}, {{0, 4}, 4}, {{4, 4}, 4}, {{0, 5}, 0}, {{3, 3}, 3}};
    for (const auto& c : cases) {
        Bytes frames;
        for (int t : c.types)
            frames = Cat({frames, Apic(t)});
        Song song;
        CID3TagHandler handler;
        ReadTagBytes(dir, Tag(3, frames), song.get(), handler);
        EXPECT_EQ(handler.GetPictureType(), c.kept);
        EXPECT_EQ(handler.GetPictureMime(), "image/png");
        EXPECT_EQ(handler.GetPictureDataLength(), 20);
    }
}

TEST(Id3Reading, CommentsAndCorruptComment)
{
    testsupport::TempDir dir;
    {
        Song song;
        CID3TagHandler handler;
        // After the language "eng" the descriptor runs to the end of the frame without a zero, so
        // there is no point at which the comment starts. The comment must stay empty and the song
        // be marked corrupt.
        ReadTagBytes(dir, Tag(3, Frame(3, "COMM", TextBody(0, std::string("engno terminator", 16)))), song.get(), handler);
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_EQ(Text(song.get(), kColumnComment), "");
    }
}

TEST(Id3Reading, VersionFiveIsPassedOver)
{
    testsupport::TempDir dir;
    Bytes tag = Tag(3, Frame(3, "TIT2", TextBody(0, "No")));
    // Byte 3 is the major version. The header size has the same form whatever the version, so the
    // tag can be stepped over: the read reports success and ends behind the tag, with no frame
    // taken.
    tag[3] = 5;
    Song song;
    CID3TagHandler handler;
    const ReadResult r = ReadTagBytes(dir, tag, song.get(), handler);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, int64_t(tag.size()));
    EXPECT_EQ(Text(song.get(), kColumnTitle), "");
}

TEST(Id3Reading, Id3v1Block)
{
    testsupport::TempDir dir;
    // An ID3v1 block is 128 bytes at fixed places: "TAG", title at 3, artist at 33, year at 93,
    // genre number in the last byte. The file is nothing but the block, so the reader already
    // stands at its start.
    Bytes block(128, 0);
    std::memcpy(block.data(), "TAG", 3);
    std::memcpy(block.data() + 3, "V1 title", 8);
    std::memcpy(block.data() + 33, "V1 artist", 9);
    std::memcpy(block.data() + 93, "1999", 4);
    block[127] = 17;
    testsupport::WriteFileBytes(dir / "v1.bin", block);
    Tarvex::CFileReader reader((dir / "v1.bin").string());
    Song song;
    CID3TagHandler handler;
    ASSERT_TRUE(handler.ReadId3v1(reader, song.get()));
    EXPECT_EQ(Text(song.get(), kColumnTitle), "V1 title");
    EXPECT_EQ(Text(song.get(), kColumnArtist), "V1 artist");
    EXPECT_EQ(Text(song.get(), kColumnYear), "1999");
    EXPECT_EQ(Text(song.get(), kColumnGenre), "Rock");
    EXPECT_TRUE(handler.HasId3v1());
    // The genre text is a number in parentheses: -1 is outside the list and gives no value, 12
    // gives "Other".
    EXPECT_FALSE(CID3TagHandler::DecodeId3v1Genre("(-1)").has_value());
    EXPECT_EQ(WideToUtf8(*CID3TagHandler::DecodeId3v1Genre("(12)")), "Other");
}

// ---- Markers2 ---------------------------------------------------------------

TEST(Id3Markers2, EmptySongGoldenBytes)
{
    Song song;
    Bytes body;
    ASSERT_TRUE(BuildMarkers2Body(song.get(), -1, body));
    // After the two version bytes each entry is a name, a zero, a four-byte big-endian length and
    // the payload. A song with nothing set still writes its colour, white by default, and an open
    // lock: 2 + 14 + 13 = 29 bytes.
    const Bytes expected = Cat({{1, 1}, {'C', 'O', 'L', 'O', 'R', 0, 0, 0, 0, 4, 0, 0xFF, 0xFF, 0xFF},
                                {'B', 'P', 'M', 'L', 'O', 'C', 'K', 0, 0, 0, 0, 1, 0}});
    EXPECT_EQ(body, expected);
    Bytes text;
    ASSERT_TRUE(BuildMarkers2Text(song.get(), -1, text));
    // 29 bytes make ten Base64 groups, 40 characters, and a closing zero makes 41. The last group
    // is one byte short, yet the text ends in 'A' where usual Base64 has '='. The second argument
    // limits the size: 40 is one too few and is refused, -1 sets no limit.
    ASSERT_EQ(text.size(), 41u);
    EXPECT_EQ(std::string(text.begin(), text.end() - 1), "AQFDT0xPUgAAAAAEAP///0JQTUxPQ0sAAAAAAQAA");
    EXPECT_EQ(text.back(), 0);
    EXPECT_FALSE(BuildMarkers2Text(song.get(), 40, text));
}

TEST(Id3Markers2, LineFeedAfter72Characters)
{
    Song song;
    for (int n = 0; n < 4; ++n) {
        song->GetCuePoint(n)->start = 1000 * n;
        song->GetCuePoint(n)->SetLabel(u"label");
    }
    Bytes text;
    ASSERT_TRUE(BuildMarkers2Text(song.get(), -1, text));
    ASSERT_GT(text.size(), 73u);
    EXPECT_EQ(text[72], '\n');
    // A full line is 72 characters and its feed, 73 bytes, and the closing zero is not counted.
    // 182 bytes before the zero are 72 + 1 + 72 + 1 + 36, so 182 / 73 = 2 feeds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long((text.size() - 1) / 73));
    // Trailing 0x00 padding and the line feeds decode to the same body.
    Bytes padded = text;
    padded.insert(padded.end(), 100, 0);
    Song back;
    ASSERT_TRUE(ParseMarkers2Text(back.get(), padded.data(), padded.size(), false));
    EXPECT_EQ(back->GetCuePoint(3)->start, 3000);
    EXPECT_EQ(WideToUtf8(*back->GetCuePoint(3)->label), "label");
}

Bytes Entry(const std::string& name, const Bytes& payload)
{
    // The length counts the payload alone, not the name, its zero or the length field. It is a
    // plain 32-bit number, unlike the seven-bit sizes of the tag around it.
    Bytes out;
    Append(out, name);
    out.push_back(0);
    const uint32_t n = uint32_t(payload.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(Id3Markers2, UnknownEntriesAreKeptInOrderAfterBpmLock)
{
    // Slot 40 lies beyond the 32 cue slots and slot 9 beyond the nine loops that can be read, so
    // neither entry can go into the song. They are kept as raw bytes, like an entry with an
    // unknown name.
    const Bytes cue40 = Entry("CUE", {0, 40, 0, 0, 0, 5, 0, 0, 0, 1, 1, 0, 0});
    const Bytes loop9 = Entry("LOOP", {0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0});
    const Bytes unknown = Entry("FUTURE", {1, 2, 3});
    // A cue for slot 2 at 0x1000 with colour 0x123456 and label "a", followed by two bytes that no
    // known field uses. Those two go into the cue's extraData, so this entry is not among the
    // three kept ones.
    const Bytes cue2 = Entry("CUE", Cat({{0, 2, 0, 0, 0x10, 0, 0, 0x12, 0x34, 0x56, 1, 1}, {'a', 0}, {9, 9}}));
    const Bytes body = Cat({{1, 1}, cue40, cue2, loop9, unknown});
    Song song;
    ASSERT_TRUE(ParseMarkers2Body(song.get(), body.data(), body.size(), false));
    EXPECT_EQ(song->GetCuePoint(2)->start, 0x1000);
    EXPECT_EQ(song->GetCuePoint(2)->colour, 0x123456u);
    EXPECT_EQ(song->GetCuePoint(2)->extraData, (std::vector<uint8_t>{9, 9}));
    ASSERT_EQ(song->GetKeptMarkerEntries().size(), 3u);
    Bytes built;
    ASSERT_TRUE(BuildMarkers2Body(song.get(), -1, built));
    // The kept entries close up in their old order, although cue2 stood between the first two. The
    // comparison runs from the end of the body, so what is written for colour and cues in front
    // does not matter; BPMLOCK must come directly before them.
    const Bytes tail = Cat({cue40, loop9, unknown});
    ASSERT_GE(built.size(), tail.size());
    EXPECT_EQ(Bytes(built.end() - tail.size(), built.end()), tail);
    const Bytes lock = Entry("BPMLOCK", {0});
    EXPECT_EQ(Bytes(built.end() - tail.size() - lock.size(), built.end() - tail.size()), lock);
}

TEST(Id3Markers2, VersionsMergeAndFaults)
{
    {
        // Version bytes 1, 0: the lock entry is not applied, but the markers still count as read.
        // With 0, 5 in the next block the same entry is applied.
        const Bytes body = Cat({{1, 0}, Entry("BPMLOCK", {1})});
        Song song;
        ParseMarkers2Body(song.get(), body.data(), body.size(), false);
        EXPECT_FALSE(song->IsBeatGridLocked());
        EXPECT_TRUE(song->AreMarkersRead());
    }
    {
        const Bytes body = Cat({{0, 5}, Entry("BPMLOCK", {1})});
        Song song;
        ParseMarkers2Body(song.get(), body.data(), body.size(), false);
        EXPECT_TRUE(song->IsBeatGridLocked());
    }
    {
        // COLOR has two payload bytes where four are needed, so the colour stays at its default of
        // white. Of the two cues, slot 7 comes through when the last argument is true and slot 2
        // does not.
        const Bytes body = Cat({{1, 1}, Entry("COLOR", {0, 1}), Entry("CUE", {0, 2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 'x', 0}),
                                Entry("CUE", {0, 7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 'y', 0})});
        Song song;
        ParseMarkers2Body(song.get(), body.data(), body.size(), true);
        EXPECT_FALSE(song->GetCuePoint(2)->IsSet());
        EXPECT_EQ(song->GetCuePoint(7)->start, 9);
        Song plain;
        ParseMarkers2Body(plain.get(), body.data(), body.size(), false);
        EXPECT_EQ(plain->GetTrackColour(), 0xFFFFFFu);
    }
    {
        // The last entry claims 0x03E8 = 1000 bytes and has 20. The song is marked corrupt, yet
        // parsing reports success and the lock that was read before the bad entry stays.
        Bytes body = Cat({{1, 1}, Entry("BPMLOCK", {1}), {'C', 'U', 'E', 0, 0, 0, 0x03, 0xE8}});
        body.insert(body.end(), 20, 0);
        Song song;
        EXPECT_TRUE(ParseMarkers2Body(song.get(), body.data(), body.size(), false));
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_TRUE(song->IsBeatGridLocked());
    }
}

// ---- Items -------------------------------------------------------------------

TEST(Id3Items, MarkersItemLayoutAndReadBack)
{
    Song song;
    song->GetCuePoint(0)->start = 100;
    song->GetCuePoint(0)->kind = CSongMarker::kCue;
    song->GetCuePoint(2)->start = 300;
    song->GetCuePoint(2)->kind = CSongMarker::kCue;
    for (int slot : {0, 3}) {
        CSongMarker* loop = song->GetLoop(slot);
        loop->start = 1000 * (slot + 1);
        loop->end = 1000 * (slot + 1) + 500;
        loop->kind = CSongMarker::kLoop;
    }
    const Bytes payload = CID3TagHandler::BuildMarkersPayload(song.get());
    // 316 is a count of 4 bytes, 14 entries of 22 and a colour of 4. The envelope adds 44 behind
    // the encoding byte: the MIME type with its zero (25), an empty file name (1), the descriptor
    // "Tarvex Markers_" with its zero (16) and two version bytes.
    EXPECT_EQ(payload.size(), 316u);
    // 360 bytes after the encoding byte: the envelope and the payload.
    EXPECT_EQ(CID3TagHandler::BuildGeobBody("Markers_", 2, 5, payload).size() - 1, 360u);
    // The second entry, for the cue that was left unset. An empty cue still takes an entry, with
    // 0x7F in all five position bytes and kind 0 at offset 20 (5 + 5 + 1 + 5 + 4), so the cues
    // behind it keep their slots.
    const unsigned char* cue1 = payload.data() + 4 + 22;
    EXPECT_EQ(Bytes(cue1, cue1 + 5), Bytes(5, 0x7F));
    EXPECT_EQ(cue1[20], 0);
    Song back;
    CID3TagHandler::ReadMarkersPayload(payload.data(), payload.size(), 0x0205, back.get(), false);
    EXPECT_EQ(back->GetCuePoint(0)->start, 100);
    EXPECT_EQ(back->GetCuePoint(2)->start, 300);
    EXPECT_EQ(back->GetLoop(0)->start, 1000);
    // Loops are packed on writing: slot 3 of the song comes back as slot 1. Cues, in contrast,
    // return in the slot they had.
    EXPECT_EQ(back->GetLoop(1)->start, 4000);
    EXPECT_EQ(back->GetLoop(1)->end, 4500);
    EXPECT_FALSE(back->GetCuePoint(5)->IsSet());
    // A count above the bytes present stops at the last whole entry.
    Bytes truncated(payload.begin(), payload.begin() + 4 + 22 * 2 + 7);
    Song partial;
    // The count still says 14, but the bytes hold two whole entries and 7 bytes of a third.
    CID3TagHandler::ReadMarkersPayload(truncated.data(), truncated.size(), 0x0205, partial.get(), false);
    EXPECT_EQ(partial->GetCuePoint(0)->start, 100);
}

TEST(Id3Items, BeatGridAutotagsOverviewAndGain)
{
    // Called before the songs are made, as in the other tests that ask for a song's holder;
    // FillSong uses that holder without checking it for null.
    InstallSongBeatGridHolders();
    Song song;
    CBeatGridHolder* holder = GetSongBeatGridHolder(song.get());
    ASSERT_NE(holder, nullptr);
    holder->SetStoredMarkers({CBeatGridEntry::Inner(0.5f, 16), CBeatGridEntry::Inner(8.0f, 32),
                              CBeatGridEntry::Last(22.0f, 128.0f)});
    const Bytes grid = CID3TagHandler::BuildBeatGridPayload(song.get());
    // A count of 4 bytes, three entries of 8 and one closing byte. The first four bytes of an
    // entry are the position as a big-endian float; the last entry carries the BPM where the
    // others have a beat count.
    ASSERT_EQ(grid.size(), 4u + 24u + 1u);
    EXPECT_EQ(Bytes(grid.begin(), grid.begin() + 4), (Bytes{0, 0, 0, 3}));
    EXPECT_EQ(Bytes(grid.begin() + 4, grid.begin() + 8), (Bytes{0x3F, 0x00, 0x00, 0x00})); // 0.5f
    Song back;
    CID3TagHandler::ReadBeatGridPayload(grid.data(), grid.size(), back.get());
    const auto entries = GetSongBeatGridHolder(back.get())->ExportForTags();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].Bpm(), 128.0f);

    // Autotags 1.0: the BPM and the gain.
    testsupport::TempDir dir;
    // Two texts, each closed by a zero, in a fixed order: BPM, then gain in dB. 7 + 7 = 14 bytes,
    // so the explicit length includes the last zero.
    Bytes autotags;
    Append(autotags, std::string("128.00\0-6.500\0", 14));
    Song tagged;
    CID3TagHandler handler;
    ReadTagBytes(dir, Tag(3, Frame(3, "GEOB", CID3TagHandler::BuildGeobBody("Autotags", 1, 0, autotags))), tagged.get(),
                 handler);
    EXPECT_EQ(tagged->GetBpm(), 128.0);
    EXPECT_EQ(tagged->GetAutoGainDb(), -6.5);
    EXPECT_TRUE(tagged->HasAutoGain());

    // Gain items.
    EXPECT_EQ(CID3TagHandler::BuildGainBody(0x0300, -6.0), (Bytes{0x00, 0x10, 0x0C, 0x00, 0x0C, 0x00, 0, 0, 0, 0}));
    const Bytes rva2 = CID3TagHandler::BuildGainBody(0x0400, -6.0);
    // 11 bytes for "TarvexGain" with its zero, then channel, 16-bit gain and peak bits. The gain
    // therefore sits at offsets 12 and 13, where the clamped value is checked below: 7F FF is the
    // largest a signed 16-bit field can hold.
    EXPECT_EQ(rva2.size(), 15u);
    EXPECT_EQ(Bytes(rva2.begin() + 11, rva2.end()), (Bytes{0x01, 0xF4, 0x00, 0x00}));
    // Clamped, never wrapped.
    const Bytes loud = CID3TagHandler::BuildGainBody(0x0400, 1e9);
    EXPECT_EQ(Bytes(loud.begin() + 12, loud.begin() + 14), (Bytes{0x7F, 0xFF}));
}

// ---- Writing ----------------------------------------------------------------

const char* kMutagenGeob = R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print('version=%d' % t.version[1])
for f in t.getall('GEOB'):
    print('geob=%s|%s|%d' % (f.desc, f.mime, len(f.data)))
for k in ('TIT2', 'TPE1', 'TALB', 'TCON', 'TBPM', 'TKEY'):
    if t.getall(k):
        print('%s=%s' % (k, t.getall(k)[0].text[0]))
for c in t.getall('COMM'):
    print('COMM=%s|%s|%s' % (c.lang, c.desc, c.text[0]))
for r in t.getall('RVA2'):
    print('RVA2=%s|%.3f' % (r.desc, r.gain))
)";

std::string DecodedMd5(const std::filesystem::path& path)
{
    // Hashes the decoded audio stream and not the file, so a changed tag leaves the result alone
    // while a damaged or lost MPEG frame alters it.
    return testsupport::RunCommand({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"}).output;
}

void FillSong(CSongInfo* song)
{
    song->SetTitle(u"Wrïtten ✓");
    song->SetArtist(u"Artist");
    song->SetAlbum(u"Album");
    // Starts with a parenthesis, the character that also opens a genre number, so a careless round
    // trip would change it.
    song->SetGenre(u"(Live) set");
    song->SetComment(u"A comment");
    song->SetCommentDescriptor(u"Désc");
    song->SetKey(u"Fm");
    song->SetLibraryAnalysisVersion(0x0105);
    // Half a BPM is chosen because TBPM holds a whole number: other programs see 128, while this
    // program must get 127.5 back from its own fields. The auto gain of -3.25 dB and the stored
    // gain of -6 dB differ so that a mix-up of the two shows.
    song->SetBpm(127.5);
    song->SetAutoGainDb(-3.25);
    song->SetHasAutoGain(true);
    song->SetStoredGain(std::pow(10.0, -6.0 / 20.0));
    song->GetCuePoint(1)->start = 4410;
    song->GetCuePoint(1)->kind = CSongMarker::kCue;
    song->GetCuePoint(1)->SetLabel(u"Drop");
    song->GetLoop(0)->start = 100;
    song->GetLoop(0)->end = 200;
    song->GetLoop(0)->kind = CSongMarker::kLoop;
    // The loops fill slots 0 and 1 without a gap, since the Markers item packs loops and a gap
    // would not survive the round trip.
    song->GetLoop(1)->start = 300;
    song->GetLoop(1)->end = 400;
    song->GetLoop(1)->kind = CSongMarker::kLoop;
    song->SetCommentLanguage("deu");
    song->SetTrackColour(0x00FF8800, false);
    song->SetBeatGridLocked(true, false);
    song->SetMarkersRead(true);
    GetSongBeatGridHolder(song)->SetStoredMarkers({CBeatGridEntry::Inner(0.1f, 8), CBeatGridEntry::Last(3.9f, 127.5f)});
}

TEST(Id3Writing, OthersReadWhatTheProgramWrote)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    InstallSongBeatGridHolders();
    testsupport::TempDir dir;
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const auto path = CopyMp3(dir, "write" + std::to_string(version) + ".mp3");
        const std::string md5Before = DecodedMd5(path);
        // The old tag has a title that must be replaced, a TXXX frame the program does not own,
        // and a track number that FillSong leaves alone. TRCK must therefore come through the read
        // and the write unchanged.
        Python("import sys\nfrom mutagen.id3 import ID3, TIT2, TXXX, TRCK\nt=ID3()\nt.add(TIT2(encoding=3,text='old'))\n"
               "t.add(TXXX(encoding=3,desc='other',text='kept'))\nt.add(TRCK(encoding=0,text='5'))\n"
               "t.save(sys.argv[1], v2_version=int(sys.argv[2]))",
               {path.string(), std::to_string(version)});
        Song song;
        CID3TagHandler handler;
        ASSERT_TRUE(ReadTagFile(path, song.get(), handler).ok);
        FillSong(song.get());
        ASSERT_TRUE(CMp3TagWriter::WriteTags(path.string(), song.get(), handler));
        EXPECT_EQ(DecodedMd5(path), md5Before);
        const std::string out = Python(kMutagenGeob, {path.string()});
        EXPECT_NE(out.find("version=" + std::to_string(version)), std::string::npos) << out;
        EXPECT_NE(out.find("TIT2=Wrïtten ✓"), std::string::npos) << out;
        EXPECT_NE(out.find("TCON=(Live) set"), std::string::npos) << out;
        EXPECT_NE(out.find("TBPM=128"), std::string::npos) << out;
        EXPECT_NE(out.find("COMM=deu|Désc|A comment"), std::string::npos) << out;
        // mutagen counts the two version bytes as data: 3842 is 2 + 3840, 318 is 2 + 316, and 23
        // is 2 + 4 + 2 * 8 + 1 for a grid of two entries. The Analysis item is its version and
        // nothing else.
        EXPECT_NE(out.find("geob=Tarvex Overview|application/octet-stream|3842"), std::string::npos) << out;
        EXPECT_NE(out.find("geob=Tarvex Markers_|application/octet-stream|318"), std::string::npos) << out;
        EXPECT_NE(out.find("geob=Tarvex BeatGrid|application/octet-stream|23"), std::string::npos) << out;
        EXPECT_NE(out.find("geob=Tarvex Analysis|application/octet-stream|2"), std::string::npos) << out;
        EXPECT_NE(out.find("geob=Tarvex Autotags|application/octet-stream|"), std::string::npos) << out;
        EXPECT_NE(out.find("geob=Tarvex Markers2|application/octet-stream|"), std::string::npos) << out;
        // RVA2 is built for 2.4; a 2.3 tag gets an RVAD frame, which the script does not print.
        if (version == 4) {
            EXPECT_NE(out.find("RVA2=TarvexGain|-6.000"), std::string::npos) << out;
        }
        EXPECT_EQ(MutagenRead(path)["track"], "5");
        // Markers2 is padded so that 44 + payload is a multiple of 512.
        const size_t at = out.find("Tarvex Markers2|application/octet-stream|");
        const int markers2 = std::stoi(out.substr(at + std::strlen("Tarvex Markers2|application/octet-stream|")));
        // The printed length includes the two version bytes, and so does the 44, hence the - 2. A
        // payload of 468 prints as 470, and 44 + 470 - 2 = 512.
        EXPECT_EQ((44 + markers2 - 2) % 512, 0) << markers2;

        // Reading back is the identity.
        Song back;
        // A new handler, so whatever is found below comes from the file and not from what the
        // first handler remembers.
        CID3TagHandler again;
        ASSERT_TRUE(ReadTagFile(path, back.get(), again).ok);
        EXPECT_EQ(Text(back.get(), kColumnTitle), "Wrïtten ✓");
        EXPECT_EQ(Text(back.get(), kColumnGenre), "(Live) set");
        EXPECT_EQ(Text(back.get(), kColumnComment), "A comment");
        EXPECT_EQ(Text(back.get(), kColumnCommentDescriptor), "Désc");
        EXPECT_EQ(Text(back.get(), kColumnKey), "Fm");
        EXPECT_EQ(back->GetBpm(), 127.5);
        EXPECT_NEAR(back->GetStoredGain(), std::pow(10.0, -6.0 / 20.0), 1e-3);
        EXPECT_EQ(back->GetAutoGainDb(), -3.25);
        EXPECT_EQ(back->GetCuePoint(1)->start, 4410);
        EXPECT_EQ(WideToUtf8(*back->GetCuePoint(1)->label), "Drop");
        EXPECT_EQ(back->GetLoop(0)->start, 100);
        EXPECT_EQ(back->GetLoop(0)->end, 200);
        EXPECT_EQ(back->GetLoop(1)->end, 400);
        EXPECT_EQ(back->GetTrackColour(), 0x00FF8800u);
        EXPECT_TRUE(back->IsBeatGridLocked());
        const auto grid = GetSongBeatGridHolder(back.get())->ExportForTags();
        ASSERT_EQ(grid.size(), 2u);
        EXPECT_EQ(grid[1].Bpm(), 127.5f);
        EXPECT_EQ(back->GetTrackNumber(), 5);
    }
}

TEST(Id3Writing, NewTagOnUntaggedFileAndFullRewriteKeepsAudioAndId3v1)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    InstallSongBeatGridHolders();
    testsupport::TempDir dir;
    const auto path = CopyMp3(dir, "plain.mp3");
    Bytes original = testsupport::ReadFileBytes(path);
    // An ID3v1 block of nothing but its mark. Its presence is what makes the writer fill in a
    // block at the end of the new file.
    Bytes v1(128, 0);
    std::memcpy(v1.data(), "TAG", 3);
    original.insert(original.end(), v1.begin(), v1.end());
    testsupport::WriteFileBytes(path, original);
    Song song;
    CID3TagHandler handler;
    // There is no ID3v2 tag, so the read reports false. The handler can still be used for writing,
    // and starts a 2.3 tag.
    EXPECT_FALSE(ReadTagFile(path, song.get(), handler).ok);
    song->SetTitle(std::u16string(40, u'x').c_str());
    ASSERT_TRUE(CMp3TagWriter::WriteTags(path.string(), song.get(), handler));
    const Bytes written = testsupport::ReadFileBytes(path);
    ASSERT_GT(written.size(), 10u);
    EXPECT_EQ(written[3], 3);
    // Undoes the seven-bit size and adds the ten header bytes it does not count; the audio starts
    // at this offset.
    const size_t tagSize = ((written[6] << 21) | (written[7] << 14) | (written[8] << 7) | written[9]) + 10;
    // 512 zero bytes of padding end the tag; the audio follows unchanged.
    EXPECT_EQ(Bytes(written.begin() + tagSize - 512, written.begin() + tagSize), Bytes(512, 0));
    EXPECT_EQ(Bytes(written.begin() + tagSize, written.end() - 128), Bytes(original.begin(), original.end() - 128));
    const Bytes block(written.end() - 128, written.end());
    // The title field is 30 bytes. Of the 40 characters 29 are kept, so that the field still ends
    // in a zero.
    EXPECT_EQ(std::string(block.begin() + 3, block.begin() + 33), std::string(29, 'x') + std::string(1, '\0'));
    // The song has no genre, which is written as number 12, "Other".
    EXPECT_EQ(block[127], 12);
    // No staging file is left beside it.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(Id3Writing, InPlaceWhenThereIsRoom)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    InstallSongBeatGridHolders();
    testsupport::TempDir dir;
    const auto path = CopyMp3(dir, "room.mp3");
    Python("import sys\nfrom mutagen.id3 import ID3, TIT2\nt=ID3()\nt.add(TIT2(encoding=0,text='old'))\n"
           "t.save(sys.argv[1], v2_version=3, padding=lambda info: 20000)",
           {path.string()});
    const Bytes before = testsupport::ReadFileBytes(path);
    Song song;
    CID3TagHandler handler;
    ASSERT_TRUE(ReadTagFile(path, song.get(), handler).ok);
    song->SetTitle(u"new");
    // "r+b" opens the file for change without cutting it. The handler was filled by ReadTagFile
    // just before, and the in-place write relies on that knowledge of the tag.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(handler.WriteTagInPlace(file, song.get()));
    std::fclose(file);
    const Bytes after = testsupport::ReadFileBytes(path);
    EXPECT_EQ(after.size(), before.size());
    // Bytes 6 to 9 are the tag size. They stay the same because a shorter or longer set of frames
    // is balanced by the padding, so the audio does not move.
    EXPECT_EQ(Bytes(after.begin() + 6, after.begin() + 10), Bytes(before.begin() + 6, before.begin() + 10));
    EXPECT_EQ(MutagenRead(path)["title"], "new");
}

TEST(Id3Writing, InPlaceItemUpdates)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    InstallSongBeatGridHolders();
    testsupport::TempDir dir;
    const auto path = CopyMp3(dir, "items.mp3");
    Song song;
    CID3TagHandler handler;
    FillSong(song.get());
    // The same handler is used for the write and for the updates below, and no read lies between:
    // after WriteTags it has to know where the items lie in the new file.
    ASSERT_TRUE(CMp3TagWriter::WriteTags(path.string(), song.get(), handler));
    const size_t size = testsupport::ReadFileBytes(path).size();
    song->GetCuePoint(1)->start = 9999;
    song->SetTrackColour(0x123456, false);
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(handler.UpdateMarkersInPlace(file, song.get()));
    EXPECT_TRUE(handler.UpdateMarkers2InPlace(file, song.get()));
    EXPECT_TRUE(handler.UpdateGainInPlace(file, -6.0));
    std::fclose(file);
    EXPECT_EQ(testsupport::ReadFileBytes(path).size(), size);
    Song back;
    CID3TagHandler again;
    ASSERT_TRUE(ReadTagFile(path, back.get(), again).ok);
    EXPECT_EQ(back->GetCuePoint(1)->start, 9999);
    EXPECT_EQ(back->GetTrackColour(), 0x123456u);
    // A Markers2 text that does not fit its item is refused.
    for (int n = 0; n < 32; ++n) {
        // 32 labels of 200 letters are 6400 bytes, more than 8500 characters in Base64. The item
        // has the size it was written with for a single cue and two loops, and an update must not
        // grow it.
        song->GetCuePoint(n)->start = n;
        song->GetCuePoint(n)->SetLabel(std::u16string(200, u'l').c_str());
    }
    file = std::fopen(path.c_str(), "r+b");
    EXPECT_FALSE(handler.UpdateMarkers2InPlace(file, song.get()));
    std::fclose(file);
}

TEST(Id3Writing, EncodeTextLimitsAndId3v1Field)
{
    int encoding = -1;
    // The encoding comes back through the second argument and is not part of the bytes. Latin-1 is
    // used when the text fits it; otherwise UTF-16 with the mark FF FE, so U+2713 is stored as 13
    // 27.
    EXPECT_EQ(CID3TagHandler::EncodeText(u"Ti", encoding), (Bytes{'T', 'i'}));
    EXPECT_EQ(encoding, 0);
    EXPECT_EQ(CID3TagHandler::EncodeText(u"✓", encoding), (Bytes{0xFF, 0xFE, 0x13, 0x27}));
    EXPECT_EQ(encoding, 1);
    std::u16string wide(300, u'a');
    wide[0] = u'✓';
    // Long text is cut: 126 UTF-16 units and the mark make 254 bytes, and Latin-1 stops at 255. In
    // neither case is a character split.
    EXPECT_EQ(CID3TagHandler::EncodeText(wide, encoding).size(), 2u + 2u * 126u);
    EXPECT_EQ(CID3TagHandler::EncodeText(std::u16string(300, u'a'), encoding).size(), 255u);
}

TEST(Id3Writing, RefusesATagItCannotReproduce)
{
    testsupport::TempDir dir;
    const Bytes tag = Tag(4, Cat({Frame(4, "TIT2", TextBody(0, "x")), Frame(4, "TALB", Bytes{7, 0, 'G'}, 0x0040)}));
    const auto path = dir / "grouped.mp3";
    Bytes file = tag;
    file.insert(file.end(), 100, 0x55);
    testsupport::WriteFileBytes(path, file);
    Song song;
    CID3TagHandler handler;
    ReadTagFile(path, song.get(), handler);
    EXPECT_FALSE(CMp3TagWriter::WriteTags(path.string(), song.get(), handler));
    EXPECT_EQ(testsupport::ReadFileBytes(path), file);
}

TEST(Id3Writing, FailedRewriteKeepsTheOriginal)
{
    // The folder may not be changed, so the rewrite's new file cannot be
    // made. Permissions do not stop root: the writer runs in a child that
    // drops to an unprivileged user first, so the case is tested whoever
    // runs it.
    testsupport::TempDir dir;
    const auto folder = dir / "ro";
    std::filesystem::create_directory(folder);
    const auto path = folder / "song.mp3";
    // Built with no padding, so the longer title cannot be written in place and the writer has to
    // make a new file.
    const Bytes file = Cat({Tag(3, Frame(3, "TIT2", TextBody(0, "x")), 0, 0), Bytes(200, 0x55)});
    testsupport::WriteFileBytes(path, file);
    using std::filesystem::perms;
    // The outer folder is opened to everyone because the child may run as another user and has to
    // pass through it. The inner folder is closed last, after the song is in it, since nothing can
    // be created there afterwards.
    std::filesystem::permissions(dir.Path(), perms::owner_all | perms::group_read | perms::group_exec |
                                                 perms::others_read | perms::others_exec);
    std::filesystem::permissions(path, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    std::filesystem::permissions(folder, perms::owner_read | perms::owner_exec | perms::group_read |
                                             perms::group_exec | perms::others_read | perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the user last: once setuid has given up root, the process may no
        // longer change its groups. _exit ends the child without running destructors or gtest's
        // closing work, which belong to the parent.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        Song song;
        CID3TagHandler handler;
        if (!ReadTagFile(path, song.get(), handler).ok)
            ::_exit(4);
        song->SetTitle(u"a much longer title that cannot fit");
        ::_exit(CMp3TagWriter::WriteTags(path.string(), song.get(), handler) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Comes before the assertions on the exit status: those may leave the test, and the folder
    // must be writable again for its contents to be removed.
    std::filesystem::permissions(folder, perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write claimed success; 3, 4: the child could not start";
    EXPECT_EQ(testsupport::ReadFileBytes(path), file);
    // The song is the single entry left, so no half-made file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// Frames of a built tag by id, in order: (id, body).
std::vector<std::pair<std::string, Bytes>> ParseFrames(const Bytes& frames, int version)
{
    std::vector<std::pair<std::string, Bytes>> out;
    const size_t header = version == 2 ? 6 : 10;
    size_t p = 0;
    // Ends at the first zero where an id should start, which is padding, or when less than a
    // header is left.
    while (p + header <= frames.size() && frames[p] != 0) {
        size_t n = 0;
        if (version == 2)
            n = (frames[p + 3] << 16) | (frames[p + 4] << 8) | frames[p + 5];
        else if (version == 4)
            n = (frames[p + 4] << 21) | (frames[p + 5] << 14) | (frames[p + 6] << 7) | frames[p + 7];
        else
            n = (size_t(frames[p + 4]) << 24) | (frames[p + 5] << 16) | (frames[p + 6] << 8) | frames[p + 7];
        out.emplace_back(std::string(frames.begin() + p, frames.begin() + p + (version == 2 ? 3 : 4)),
                         Bytes(frames.begin() + p + header, frames.begin() + p + header + n));
        p += header + n;
    }
    return out;
}

Bytes FrameBody(const std::vector<std::pair<std::string, Bytes>>& frames, const std::string& id)
{
    // Returns the first frame with the id. A missing frame gives an empty body, which lets the
    // tests check for absence with empty().
    for (const auto& f : frames)
        if (f.first == id)
            return f.second;
    return {};
}

TEST(Id3Writing, BuiltFramesFollowTheLastRead)
{
    testsupport::TempDir dir;
    Song song;
    CID3TagHandler handler;
    // A read that found TT22 and a fractional BPM.
    ReadTagBytes(dir, Tag(3, Cat({Frame(3, "TT22", TextBody(0, "12000")), Frame(3, "TXXX", TextBody(0, std::string("fBPM\0" "120.0", 10)))})),
                 song.get(), handler);
    // One BPM, three forms, each in its own check below: TBPM rounded to 128, TT22 times 100, and
    // the fBPM text with six decimals. The last two are written because the tag that was read had
    // them.
    song->SetBpm(127.5);
    song->SetTitle(u"Tï✓");
    std::vector<uint8_t> built;
    handler.BuildFrames(&built, song.get(), 0x0300);
    auto frames = ParseFrames(built, 3);
    EXPECT_EQ(FrameBody(frames, "TBPM"), TextBody(0, "128"));
    EXPECT_EQ(FrameBody(frames, "TT22"), TextBody(0, "12750"));
    // The literal is split after "\0" because an octal escape takes up to three digits, and
    // "\0127" would begin with a different character.
    EXPECT_EQ(FrameBody(frames, "TXXX"), TextBody(0, std::string("fBPM\0" "127.500000", 15)));
    const Bytes title = FrameBody(frames, "TIT2");
    // Encoding byte, two bytes of mark and three UTF-16 units: 9 bytes, with no closing zero.
    EXPECT_EQ(title.size(), 2u + 2u * 3u + 1u);
    EXPECT_EQ(Bytes(title.begin(), title.begin() + 3), (Bytes{1, 0xFF, 0xFE}));
    EXPECT_EQ(FrameBody(frames, "RVAD").size(), 10u);
    // An empty genre still writes TCON; a two-letter language becomes "eng".
    EXPECT_EQ(FrameBody(frames, "TCON"), Bytes{0});
    song->SetComment(u"c");
    song->SetCommentLanguage("de");
    // The vector is emptied between builds, so that ParseFrames sees the frames of one build.
    built.clear();
    handler.BuildFrames(&built, song.get(), 0x0400);
    frames = ParseFrames(built, 4);
    EXPECT_EQ(FrameBody(frames, "COMM"), (Bytes{0, 'e', 'n', 'g', 0, 'c'}));
    EXPECT_EQ(FrameBody(frames, "RVA2").size(), 15u);
    EXPECT_FALSE(FrameBody(frames, "TDRC").size());
    // The flags of a read are not those of the next read.
    ReadTagBytes(dir, Tag(3, Frame(3, "TIT2", TextBody(0, "x"))), song.get(), handler);
    built.clear();
    handler.BuildFrames(&built, song.get(), 0x0300);
    frames = ParseFrames(built, 3);
    EXPECT_TRUE(FrameBody(frames, "TT22").empty());
    EXPECT_TRUE(FrameBody(frames, "TXXX").empty());
}

TEST(Id3Writing, CommentDescriptorAndTextShareOneEncoding)
{
    Song song;
    CID3TagHandler handler;
    song->SetComment(u"plain");
    song->SetCommentDescriptor(u"✓");
    std::vector<uint8_t> built;
    handler.BuildFrames(&built, song.get(), 0x0300);
    const Bytes comm = FrameBody(ParseFrames(built, 3), "COMM");
    // The descriptor needs UTF-16, and the frame has one encoding byte for both texts, so "plain"
    // is written in UTF-16 too although Latin-1 could hold it. Each text has its own FF FE, and
    // two zeros end the descriptor.
    const Bytes expected = Cat({{1, 'e', 'n', 'g', 0xFF, 0xFE, 0x13, 0x27, 0, 0, 0xFF, 0xFE},
                                {'p', 0, 'l', 0, 'a', 0, 'i', 0, 'n', 0}});
    EXPECT_EQ(comm, expected);
}

TEST(Id3Writing, OverviewRowOfZerosAndKeptFrames)
{
    Song song;
    CID3TagHandler handler;
    handler.OverviewRows().assign(CID3TagHandler::kOverviewBytes, 0x80);
    // One row is 16 bytes. The zeros must be written as 01, and the FF set behind them as FE, so
    // neither end of the range reaches the file.
    std::fill(handler.OverviewRows().begin(), handler.OverviewRows().begin() + 16, 0x00);
    handler.OverviewRows()[16] = 0xFF;
    std::vector<uint8_t> built;
    handler.BuildFrames(&built, song.get(), 0x0300);
    Bytes overview;
    // The descriptor starts at offset 27: the encoding byte, 25 bytes of MIME type with its zero,
    // and one zero for the empty file name. With the descriptor's own 16 bytes and two version
    // bytes, the rows begin at 45.
    for (const auto& f : ParseFrames(built, 3))
        if (f.first == "GEOB" && f.second.size() > 42 && std::memcmp(f.second.data() + 27, "Tarvex Overview", 15) == 0)
            overview = f.second;
    ASSERT_EQ(overview.size(), 45u + 3840u);
    EXPECT_EQ(Bytes(overview.begin() + 45, overview.begin() + 61), Bytes(16, 0x01));
    EXPECT_EQ(overview[61], 0xFE);
    // Read back: the row of 0x01 bytes is not filled.
    testsupport::TempDir dir;
    const Bytes tag = Tag(3, Frame(3, "GEOB", Bytes(overview.begin(), overview.end())));
    testsupport::WriteFileBytes(dir / "ov.bin", tag);
    Tarvex::CFileReader reader((dir / "ov.bin").string());
    CID3TagHandler again;
    int64_t length = 0;
    again.ReadOverview(&reader, song.get(), &length);
    EXPECT_TRUE(again.HasOverviewItem());
    EXPECT_FALSE(again.IsOverviewValid());

    // Copy: another program's RVA2 stays, ours goes; discard-on-alteration
    // frames go; comments stay whatever their flags say.
    Bytes ours;
    Append(ours, std::string("TarvexGain\0", 11));
    ours.insert(ours.end(), {1, 0, 0, 0});
    Bytes theirs;
    Append(theirs, std::string("track\0", 6));
    theirs.insert(theirs.end(), {1, 0, 0, 0});
    // Flag 0x4000 of a 2.4 frame asks for the frame to be dropped when the tag is altered. TXYZ
    // obeys it, while the COMM with the same flag must stay.
    const Bytes old = Cat({Frame(4, "RVA2", ours), Frame(4, "RVA2", theirs), Frame(4, "TXYZ", TextBody(0, "gone"), 0x4000),
                           Frame(4, "TRCK", TextBody(0, "3")), Frame(4, "COMM", TextBody(0, std::string("engiTunNORM\0x", 13)), 0x4000)});
    std::vector<uint8_t> copied;
    bool overran = false;
    handler.CopyOtherFrames(&copied, old.data(), old.size(), 0x0400, true, true, true, false, &overran);
    EXPECT_FALSE(overran);
    EXPECT_EQ(copied, Cat({Frame(4, "RVA2", theirs), Frame(4, "TRCK", TextBody(0, "3")),
                           Frame(4, "COMM", TextBody(0, std::string("engiTunNORM\0x", 13)), 0x4000)}));
}

TEST(Id3Writing, ShortWriteKeepsTheOriginal)
{
    testsupport::TempDir dir;
    const auto path = dir / "big.mp3";
    // No padding, so the longer title forces a full rewrite, and 200000 bytes of audio carry the
    // new file past the child's limit.
    Bytes file = Tag(3, Frame(3, "TIT2", TextBody(0, "x")), 0, 0);
    file.insert(file.end(), 200000, 0x55);
    testsupport::WriteFileBytes(path, file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes beyond 64 KiB fail in the child, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit counts per file and holds for the child alone. With SIGXFSZ ignored, a write
        // beyond it returns an error to the writer; by default the signal would end the process
        // before the writer could react.
        struct rlimit limit {65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CSongInfo* song = new CSongInfo(0, u"/m/big.mp3", false);
        CID3TagHandler handler;
        Tarvex::CFileReader reader(path.string());
        int64_t length = 0;
        handler.ReadTags(&reader, song, &length);
        song->SetTitle(u"a title that does not fit");
        const bool ok = CMp3TagWriter::WriteTags(path.string(), song, handler);
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(path), file);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(Id3Mp3TagWriter, InPlaceRewritesTheId3v1BlockAtItsPlace)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const auto path = CopyMp3(dir, "v1.mp3");
    // v1=2 has mutagen add an ID3v1 block, and 8000 bytes of padding leave room for the in-place
    // write.
    Python("import sys\nfrom mutagen.id3 import ID3, TIT2\nt=ID3()\nt.add(TIT2(encoding=0,text='old'))\n"
           "t.save(sys.argv[1], v2_version=4, v1=2, padding=lambda info: 8000)",
           {path.string()});
    const size_t size = testsupport::ReadFileBytes(path).size();
    Song song;
    CID3TagHandler handler;
    ASSERT_TRUE(ReadTagFile(path, song.get(), handler).ok);
    Tarvex::CFileReader v1(path.string());
    // ReadId3v1 reads at the current position, so the reader is first moved to the last 128 bytes.
    // With a null song the handler takes note of the block and no song is filled.
    ASSERT_TRUE(v1.SeekSet(v1.GetSize() - 128));
    ASSERT_TRUE(handler.ReadId3v1(v1, nullptr));
    song->SetTitle(u"fresh");
    ASSERT_TRUE(CMp3TagWriter::WriteTagsInPlace(path.string(), song.get(), handler));
    const Bytes after = testsupport::ReadFileBytes(path);
    EXPECT_EQ(after.size(), size);
    EXPECT_EQ(std::string(after.end() - 128, after.end() - 120), std::string("TAGfresh"));
    EXPECT_EQ(MutagenRead(path)["title"], "fresh");
    // A full rewrite keeps exactly one ID3v1 block.
    ASSERT_TRUE(CMp3TagWriter::RewriteFile(path.string(), song.get(), handler));
    const Bytes rewritten = testsupport::ReadFileBytes(path);
    EXPECT_EQ(std::string(rewritten.end() - 128, rewritten.end() - 125), "TAG");
    // 256 bytes from the end is where an older block would stand if the rewrite had copied it as
    // audio and then added its own.
    EXPECT_NE(std::string(rewritten.end() - 256, rewritten.end() - 253), "TAG");
    EXPECT_EQ(MutagenRead(path)["title"], "fresh");
}

// ---- Lengths and counts from the file ---------------------------------------

Bytes SevenBit(uint32_t value, int bytes)
{
    // Splits a value into `bytes` groups of seven bits, the form of the numbers in the Markers and
    // BeatGrid items: 128 in four bytes is 00 00 01 00. Read as a plain number that would be 256,
    // which the first case below would show.
    std::vector<uint8_t> out;
    CID3TagHandler::EncodeSevenBit(out, value, bytes);
    return Bytes(out.begin(), out.end());
}

TEST(Id3Items, BeatGridCountIsBoundedByThePayloadAndTheGrid)
{
    InstallSongBeatGridHolders();
    struct Case {
        const char* what;
        Bytes count;
        size_t present;
        size_t expected;
    } cases[] = {
        {"128 written as the writer writes it", {0, 0, 1, 0}, 128, 128},
        {"count above the entries present", {0, 0, 0, 5}, 2, 2},
        {"count above the grid's capacity", {0x7F, 0x7F, 0x7F, 0x7F}, 200, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes payload = c.count;
        for (size_t i = 0; i < c.present; ++i) {
            // Eight bytes as in a stored grid: the float 1.0 (3F 80 00 00) and a four-byte number
            // that differs from entry to entry. One closing byte follows the last entry, as in the
            // payloads the program builds.
            const Bytes entry = {0x3F, 0x80, 0, 0, 0, 0, 0, uint8_t(i)};
            payload.insert(payload.end(), entry.begin(), entry.end());
        }
        payload.push_back(0);
        Song song;
        CID3TagHandler::ReadBeatGridPayload(payload.data(), payload.size(), song.get());
        EXPECT_EQ(GetSongBeatGridHolder(song.get())->ExportForTags().size(), c.expected);
    }
}

TEST(Id3Items, MarkersEntriesBeyondTheSlotsAreIgnored)
{
    // Version 2.5 entries: position, end, enabled, second position, colour,
    // kind, locked.
    auto entry = [](int32_t position, uint8_t kind) {
        // 5 + 5 + 1 + 5 + 4 + 1 + 1 = 22 bytes, the entry size used in
        // MarkersItemLayoutAndReadBack.
        return Cat({SevenBit(uint32_t(position), 5), SevenBit(uint32_t(position + 10), 5), Bytes{1},
                    SevenBit(0xFFFFFFFFu, 5), SevenBit(0, 4), Bytes{kind, 0}});
    };
    struct Case {
        const char* what;
        int entries;
        uint8_t kind;
    } cases[] = {{"40 cue entries", 40, CSongMarker::kCue}, {"12 loop entries", 12, CSongMarker::kLoop}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes payload = SevenBit(uint32_t(c.entries), 4);
        for (int i = 0; i < c.entries; ++i)
            payload = Cat({payload, entry(100 * (i + 1), c.kind)});
        // The colour follows the last entry, so it is found only if the entries without a slot are
        // stepped over and not taken as the end: 8 of the 40 cues and 3 of the 12 loops.
        payload = Cat({payload, SevenBit(0x123456, 4)});
        Song song;
        CID3TagHandler::ReadMarkersPayload(payload.data(), payload.size(), 0x0205, song.get(), false);
        if (c.kind == CSongMarker::kCue) {
            for (int i = 0; i < 32; ++i)
                EXPECT_EQ(song->GetCuePoint(i)->start, 100 * (i + 1)) << i;
            EXPECT_EQ(song->GetCuePoint(32), nullptr);
        } else {
            for (int slot = 0; slot < 9; ++slot)
                EXPECT_EQ(song->GetLoop(slot)->start, 100 * (slot + 1)) << slot;
            EXPECT_FALSE(song->GetLoop(9)->IsSet());
            EXPECT_FALSE(song->GetCuePoint(0)->IsSet());
        }
        EXPECT_EQ(song->GetTrackColour(), 0x123456u);
    }
}

TEST(Id3Writing, UnsynchronisedTagIsNotUpdatedInPlaceAndARewriteClearsTheFlag)
{
    testsupport::TempDir dir;
    const auto path = dir / "unsynch.mp3";
    const Bytes rvad{0x00, 0x10, 0x0C, 0x00, 0x0C, 0x00, 0, 0, 0, 0};
    // The flag 0x80 is set, but no frame byte is FF, so stored and plain bytes are the same. The
    // refusal below must therefore come from the flag, and the 8000 bytes of padding rule out lack
    // of room as the cause.
    const Bytes file = Cat({Tag(3, Cat({Frame(3, "TIT2", TextBody(0, "old")), Frame(3, "RVAD", rvad)}), 0x80, 8000),
                            Bytes(400, 0x55)});
    testsupport::WriteFileBytes(path, file);
    CID3TagHandler handler;
    Song song;
    ASSERT_TRUE(ReadTagFile(path, song.get(), handler).ok);
    std::FILE* stream = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(handler.UpdateGainInPlace(stream, -3.0));
    std::fclose(stream);
    EXPECT_EQ(testsupport::ReadFileBytes(path), file);

    song->SetTitle(u"new");
    ASSERT_TRUE(CMp3TagWriter::WriteTags(path.string(), song.get(), handler));
    const Bytes written = testsupport::ReadFileBytes(path);
    // Byte 5 holds the tag's flags. The writer puts out plain bytes, so a flag left set would make
    // readers remove zeros that belong to the data.
    EXPECT_EQ(written[5] & 0x80, 0);
    EXPECT_EQ(MutagenRead(path)["title"], "new");
}

TEST(Id3Writing, PictureAboveTheSizeCapIsNotEmbedded)
{
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        int64_t size;
        bool embedded;
    } cases[] = {{"small PNG", 200, true}, {"PNG above 16 MiB", CID3TagHandler::kMaxPictureBytes + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = dir / "cover.png";
        // The eight-byte PNG signature, enough to have the file taken as a PNG. Writing it again
        // also brings cover.png back to eight bytes before the next case sets its size.
        testsupport::WriteFileBytes(image, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
        std::filesystem::resize_file(image, uintmax_t(c.size)); // sparse
        Song song;
        song->SetPendingArtPath(Utf8ToWide(image.string()).c_str());
        CID3TagHandler handler;
        std::vector<uint8_t> built;
        handler.BuildFrames(&built, song.get(), 0x0300);
        const std::string frames(built.begin(), built.end());
        EXPECT_EQ(frames.find("APIC") != std::string::npos, c.embedded);
        // The frames may take the picture and at most 100000 bytes more.
        EXPECT_LT(built.size(), size_t(c.size) + 100000);
    }
}

TEST(Id3Writing, UnchangedGenreKeepsItsOwnEncoding)
{
    testsupport::TempDir dir;
    Song song;
    CID3TagHandler handler;
    // A UTF-16 genre "(17)" behind a Latin-1 album.
    const Bytes genre = TextBody(1, std::string("\xFF\xFE(\0" "1\0" "7\0" ")\0", 10));
    ReadTagBytes(dir, Tag(3, Cat({Frame(3, "TALB", TextBody(0, "Album")), Frame(3, "TCON", genre)})), song.get(),
                 handler);
    EXPECT_EQ(Text(song.get(), kColumnGenre), "Rock");
    std::vector<uint8_t> built;
    handler.BuildFrames(&built, song.get(), 0x0300);
    // The song shows "Rock", but the genre was not changed after the read, so TCON returns byte
    // for byte: still "(17)", still UTF-16. The Latin-1 album next to it must not influence that,
    // nor be influenced.
    EXPECT_EQ(FrameBody(ParseFrames(built, 3), "TCON"), genre);
    EXPECT_EQ(FrameBody(ParseFrames(built, 3), "TALB"), TextBody(0, "Album"));
}

} // namespace
