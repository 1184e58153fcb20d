// Writing MP4 metadata back: the rewrite beside the file with the chunk
// offsets moved when the media data follows "moov", checked with ffmpeg
// (the decoded audio is unchanged), ffprobe and mutagen (they read the new
// texts) and AtomicParsley (the tree); the growths the edits announce; the
// first edit of a file without "udta"; cover art.

#include "formats/QtAtom.h"
#include "formats/QtInfo.h"
#include "formats/QtMetaDataManager.h"
#include "formats/QtTagWriter.h"
#include "formats/TagWriter.h"
#include "tests/formats/Mp4TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace QTVNX;

namespace {

std::string DecodedMd5(const std::string& path)
{
    return testsupport::RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f f32le - | md5sum", path}).output;
}

std::string ProbeTitle(const std::string& path)
{
    return testsupport::RunCommand(
               {"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", path})
        .output;
}

std::string MutagenTitle(const std::string& path)
{
    return testsupport::RunCommand({testsupport::SystemPython(), "-c",
                                    "import sys\nfrom mutagen.mp4 import MP4\nprint(MP4(sys.argv[1])['\\xa9nam'][0])",
                                    path})
        .output;
}

// Every "stco" entry of the file, in order.
std::vector<uint32_t> ChunkOffsets(const std::string& path)
{
    CQtMetaDataManager manager;
    std::vector<uint32_t> all;
    if (!manager.Open(path))
        return all;
    std::vector<CQtAtom*> tables;
    manager.FindAtom(kMoov)->FindEach(kStco, tables);
    const auto bytes = testsupport::ReadFileBytes(path);
    for (CQtAtom* table : tables) {
        const size_t at = size_t(table->GetStart());
        const uint32_t count = ChunkIdOf(bytes.data() + at + 12);
        for (uint32_t i = 0; i < count; ++i)
            all.push_back(ChunkIdOf(bytes.data() + at + 16 + 4 * i));
    }
    return all;
}

std::vector<uint32_t> Shifted(std::vector<uint32_t> offsets, int64_t delta)
{
    for (uint32_t& o : offsets)
        o = uint32_t(int64_t(o) + delta);
    return offsets;
}

// A copy of the file with the title "Short" and, written by mutagen, a
// "free" of `padding` bytes of payload in "meta" ("moov" stays where it was).
std::string Padded(const testsupport::TempDir& dir, const std::string& source, const std::string& name, int padding)
{
    const std::string out = (dir / name).string();
    if (testsupport::RunCommand({"cp", source, out}).status != 0)
        return {};
    const std::string script = "import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                               "f['\\xa9nam'] = ['Short']\nf.save(padding=lambda info: " +
                               std::to_string(padding) + ")\n";
    if (testsupport::RunCommand({testsupport::SystemPython(), "-c", script, out}).status != 0)
        return {};
    return out;
}

// Edits the title (and more) through the song record and its tag writer, as
// the program does, with the text routes alone (the program's items would
// add their own atom at the end).
bool WriteTexts(const std::string& path, const std::u16string& title, const std::u16string& artist = u"")
{
    CQtInfo* song = new CQtInfo(0, Utf8ToWide(path).c_str(), false);
    song->AddRef();
    song->ReadSongInfo();
    song->SetTitle(title.c_str());
    if (!artist.empty())
        song->SetArtist(artist.c_str());
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    bool ok = writer != nullptr;
    if (ok) {
        static_cast<CQtTagWriter*>(writer.get())->SetWriteItems(false);
        for (int i = 0; i < 10 && !writer->IsDone(); ++i)
            writer->WriteAllTagsStep();
        ok = writer->IsDone() && !writer->HasError();
    }
    writer.reset();
    song->Release();
    return ok;
}

} // namespace

TEST(QtRewrite, AGrownTitleMovesTheChunkOffsetsOnlyWhenTheMediaFollows)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    REQUIRE_TOOL("ffprobe");
    testsupport::TempDir dir;
    const std::string first = mp4test::MakeAac(dir, "first", {44100, 2, "2", true});
    const std::string last = mp4test::MakeAac(dir, "last", {44100, 2, "2", false});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    struct Case {
        const char* name;
        std::string path;
        bool mediaFollows;
        bool newItem; // the artist is new as well
    } cases[] = {
        {"moov first, title grows", Padded(dir, first, "a.m4a", 24), true, false},
        {"moov first, a new item too", Padded(dir, first, "b.m4a", 24), true, true},
        {"moov last, title grows", Padded(dir, last, "c.m4a", 24), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        const size_t size = testsupport::ReadFileBytes(c.path).size();
        const std::vector<uint32_t> offsets = ChunkOffsets(c.path);
        const std::string md5 = DecodedMd5(c.path);
        ASSERT_FALSE(offsets.empty());
        // "Short" -> 5 + 40 bytes: more than the 24 bytes of padding.
        const std::u16string title = u"Short and then forty more bytes of title";
        const int64_t growth = int64_t(title.size()) - 5;
        ASSERT_TRUE(WriteTexts(c.path, title, c.newItem ? u"Artist" : u""));
        // The second item ("Artist", 6 bytes) fits the grown padding.
        const int64_t grown = growth + 32;
        EXPECT_EQ(int64_t(testsupport::ReadFileBytes(c.path).size()), int64_t(size) + grown);
        EXPECT_EQ(ChunkOffsets(c.path), c.mediaFollows ? Shifted(offsets, grown) : offsets);
        EXPECT_EQ(DecodedMd5(c.path), md5);
        EXPECT_EQ(ProbeTitle(c.path), WideToUtf8(title) + "\n");
        EXPECT_EQ(MutagenTitle(c.path), WideToUtf8(title) + "\n");
        CQtMetaDataManager check;
        EXPECT_TRUE(check.Open(c.path));
    }
}

// A new item on a short budget grows by growth + 24 + 32 (its own header and
// its "data" child's header and fields).
TEST(QtRewrite, ANewItemOnAShortBudgetGrowsByItsSizeAnd32)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string first = mp4test::MakeAac(dir, "first", {44100, 2, "2", true});
    const std::string path = Padded(dir, first, "n.m4a", 24);
    ASSERT_FALSE(path.empty());
    const size_t size = testsupport::ReadFileBytes(path).size();
    const std::vector<uint32_t> offsets = ChunkOffsets(path);
    const std::string md5 = DecodedMd5(path);
    CQtInfo* song = new CQtInfo(0, Utf8ToWide(path).c_str(), false);
    song->AddRef();
    song->ReadSongInfo();
    const std::string composer(30, 'c');
    song->SetComposer(Utf8ToWide(composer).c_str());
    ASSERT_NE(song->GetManager().GetGrowRequest(), nullptr);
    EXPECT_EQ(song->GetManager().GetGrowRequest()->amount, 30u + 24 + 32);
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    ASSERT_NE(writer, nullptr);
    static_cast<CQtTagWriter*>(writer.get())->SetWriteItems(false);
    writer->WriteAllTagsStep();
    EXPECT_TRUE(writer->IsDone());
    EXPECT_FALSE(writer->HasError());
    writer.reset();
    song->Release();
    EXPECT_EQ(testsupport::ReadFileBytes(path).size(), size + 30 + 24 + 32);
    EXPECT_EQ(ChunkOffsets(path), Shifted(offsets, 30 + 24 + 32));
    EXPECT_EQ(DecodedMd5(path), md5);
}

// An edit that "free" absorbs leaves every size and offset as it was.
TEST(QtRewrite, AnEditThePaddingTakesKeepsTheFileSize)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string first = mp4test::MakeAac(dir, "first", {44100, 2, "2", true});
    const std::string path = Padded(dir, first, "p.m4a", 1000);
    ASSERT_FALSE(path.empty());
    const size_t size = testsupport::ReadFileBytes(path).size();
    const std::vector<uint32_t> offsets = ChunkOffsets(path);
    ASSERT_TRUE(WriteTexts(path, u"Short0123456789"));
    EXPECT_EQ(testsupport::ReadFileBytes(path).size(), size);
    EXPECT_EQ(ChunkOffsets(path), offsets);
    EXPECT_EQ(MutagenTitle(path), "Short0123456789\n");
    // AtomicParsley reads the tree to its end.
    const std::string tree = testsupport::RunCommand({"AtomicParsley", path, "-T"}).output;
    EXPECT_NE(tree.find("Total size: " + std::to_string(size) + " bytes"), std::string::npos) << tree;
}

// The first edit of a file without the metadata structure adds exactly
// 1,024 bytes, and moves the chunk offsets by 1,024 when the media follows.
TEST(QtRewrite, TheFirstEditBuildsTheStructureIn1024Bytes)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    // ffmpeg's files hold "udta" with an item list but no "free".
    const std::string first = mp4test::MakeAac(dir, "first", {44100, 2, "2", true});
    // Without "udta" at all: ffmpeg's file with "moov" last, cut before it.
    const std::string last = mp4test::MakeAac(dir, "last", {44100, 2, "2", false, false, {"-fflags", "+bitexact"}});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    const std::string bare = (dir / "bare.m4a").string();
    {
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(last));
        CQtAtom* moov = manager.FindAtom(kMoov);
        CQtAtom* udta = moov->Find(kUdta);
        ASSERT_NE(udta, nullptr);
        ASSERT_EQ(udta->GetStart() + int64_t(udta->GetSize()), moov->GetStart() + int64_t(moov->GetSize()));
        auto bytes = testsupport::ReadFileBytes(last);
        ASSERT_EQ(uint64_t(moov->GetStart() + int64_t(moov->GetSize())), bytes.size());
        bytes.resize(size_t(udta->GetStart()));
        const uint32_t moovSize = uint32_t(moov->GetSize() - udta->GetSize());
        const size_t at = size_t(moov->GetStart());
        bytes[at] = uint8_t(moovSize >> 24), bytes[at + 1] = uint8_t(moovSize >> 16);
        bytes[at + 2] = uint8_t(moovSize >> 8), bytes[at + 3] = uint8_t(moovSize);
        testsupport::WriteFileBytes(bare, bytes);
    }
    for (const auto& [path, follows] : std::vector<std::pair<std::string, bool>>{{first, true}, {bare, false}}) {
        SCOPED_TRACE(path);
        CQtMetaDataManager before;
        ASSERT_TRUE(before.Open(path));
        EXPECT_EQ(before.FindAtom(kUdta) == nullptr, path == bare);
        const size_t size = testsupport::ReadFileBytes(path).size();
        const std::vector<uint32_t> offsets = ChunkOffsets(path);
        const std::string md5 = DecodedMd5(path);
        ASSERT_TRUE(WriteTexts(path, u"T"));
        EXPECT_EQ(testsupport::ReadFileBytes(path).size(), size + 1024);
        EXPECT_EQ(ChunkOffsets(path), follows ? Shifted(offsets, 1024) : offsets);
        EXPECT_EQ(DecodedMd5(path), md5);
        EXPECT_EQ(MutagenTitle(path), "T\n");
    }
}

// Cover art on a file without "covr" adds 16 bytes and the payload to
// "moov"; mutagen reads the image back.
TEST(QtRewrite, CoverArtAddsItsItem)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string path = mp4test::MakeAac(dir, "art", {44100, 2, "2", true});
    ASSERT_FALSE(path.empty());
    const std::string png = (dir / "art.png").string();
    ASSERT_EQ(testsupport::RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=blue:s=32x32", "-frames:v",
                                       "1", png})
                  .status,
              0);
    const auto image = testsupport::ReadFileBytes(png);
    std::vector<uint8_t> payload(8, 0);
    payload.insert(payload.end(), image.begin(), image.end());
    const std::string md5 = DecodedMd5(path);
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path));
    const uint64_t moov = manager.FindAtom(kMoov)->GetSize();
    const std::vector<uint32_t> offsets = ChunkOffsets(path);
    ASSERT_TRUE(manager.WriteArtwork(payload.data(), payload.size()));
    EXPECT_EQ(manager.FindAtom(kMoov)->GetSize(), moov + 16 + payload.size());
    EXPECT_EQ(ChunkOffsets(path), Shifted(offsets, int64_t(16 + payload.size())));
    EXPECT_EQ(DecodedMd5(path), md5);
    const auto cover = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys\nfrom mutagen.mp4 import MP4\nsys.stdout.buffer.write(bytes(MP4(sys.argv[1])['covr'][0]))", path});
    EXPECT_TRUE(std::vector<unsigned char>(cover.output.begin(), cover.output.end()) == image);
    std::vector<int64_t> art;
    manager.CollectArtworkOffsets(art);
    ASSERT_EQ(art.size(), 1u);
    const auto bytes = testsupport::ReadFileBytes(path);
    EXPECT_EQ(std::memcmp(bytes.data() + art[0], image.data(), image.size()), 0);
}

// A write that cannot finish leaves the old file as it was and no temporary
// file behind: here the file changed size behind the manager's back.
TEST(QtRewrite, AFailedRewriteLeavesTheOldFile)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = mp4test::MakeAac(dir, "fail", {44100, 2, "1", false});
    ASSERT_FALSE(path.empty());
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path));
    ASSERT_TRUE(manager.SetTextItem("Title", 5, 17));
    auto bytes = testsupport::ReadFileBytes(path);
    bytes.resize(bytes.size() - 100); // "moov" (last) no longer ends where it did
    testsupport::WriteFileBytes(path, bytes);
    EXPECT_FALSE(manager.FlushStructure());
    EXPECT_FALSE(manager.GetLastError().empty());
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == bytes);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// 64-bit chunk offset tables move like 32-bit ones: a file whose "stco"
// became "co64" (by hand, ffmpeg reads it the same) keeps its audio through
// the first edit, which grows "moov" by 1,024 bytes.
TEST(QtRewrite, SixtyFourBitChunkOffsetsMoveToo)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string first = mp4test::MakeAac(dir, "first", {44100, 2, "2", true});
    ASSERT_FALSE(first.empty());
    const std::string path = (dir / "wide.m4a").string();
    const std::string script = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
def entries(b):
    n, i = 0, 0
    while i < len(b):
        s, t = struct.unpack('>I4s', b[i:i + 8])
        if t in (b'moov', b'trak', b'mdia', b'minf', b'stbl'):
            n += entries(b[i + 8:i + s])
        elif t == b'stco':
            n += struct.unpack('>I', b[i + 12:i + 16])[0]
        i += s
    return n
delta = 4 * entries(d)
def walk(b):
    out, i = b'', 0
    while i < len(b):
        s, t = struct.unpack('>I4s', b[i:i + 8])
        body = b[i + 8:i + s]
        if t in (b'moov', b'trak', b'mdia', b'minf', b'stbl'):
            body = walk(body)
        elif t == b'stco':
            n = struct.unpack('>I', body[4:8])[0]
            offsets = struct.unpack('>%dI' % n, body[8:8 + 4 * n])
            t, body = b'co64', body[:8] + b''.join(struct.pack('>Q', o + delta) for o in offsets)
        out += struct.pack('>I', len(body) + 8) + t + body
        i += s
    return out
open(sys.argv[2], 'wb').write(walk(d))
)PY";
    ASSERT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c", script, first, path}).status, 0);
    const std::string md5 = DecodedMd5(first);
    ASSERT_EQ(DecodedMd5(path), md5);
    {
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(path));
        ASSERT_NE(manager.FindAtom(FourCC("co64")), nullptr);
        ASSERT_EQ(manager.FindAtom(kStco), nullptr);
    }
    const size_t size = testsupport::ReadFileBytes(path).size();
    ASSERT_TRUE(WriteTexts(path, u"Wide"));
    EXPECT_EQ(testsupport::ReadFileBytes(path).size(), size + 1024);
    EXPECT_EQ(DecodedMd5(path), md5);
    EXPECT_EQ(MutagenTitle(path), "Wide\n");
}
