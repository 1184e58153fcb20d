// The MP4 atom tree and its metadata manager: the size rules, the factory's
// classes, the padding, the tempo bytes, one chunk offset table per track,
// the edits that trade bytes with "free" so "moov" keeps its size, the grow
// and structure requests, genres and tempo rounding; files made by ffmpeg
// and AtomicParsley, and small hand-built files for the hostile cases.

#include "formats/QtAtom.h"
#include "formats/QtInfo.h"
#include "formats/QtMetaDataManager.h"
#include "formats/QtSampleTable.h"
#include "tests/formats/Mp4TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace QTVNX;

namespace {

using Bytes = std::vector<unsigned char>;

// MP4 integers are big-endian, so the highest byte goes first: 1,024 becomes 0, 0, 4, 0.
void Put32(Bytes& out, uint32_t v)
{
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// An atom of the type around the payload; sizeField 0 means "its size".
Bytes Box(const char* type, const Bytes& payload, uint32_t sizeField = 0)
{
    Bytes out;
    // The size counts the 8 header bytes. A given sizeField is written as it is while the payload
    // keeps its real length, which is how the tests make sizes that lie. As 0 is taken to mean
    // "compute it", atoms with a real size of 0 are spelled out byte by byte.
    Put32(out, sizeField != 0 ? sizeField : uint32_t(payload.size() + 8));
    // Exactly four characters are copied and no terminator, so the type must be at least that
    // long.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 12-byte payload, so 20 bytes in all: the major brand, a minor version and one compatible
// brand. The test files start with it because it marks them as MP4.
Bytes Ftyp()
{
    return Box("ftyp", Bytes{'M', '4', 'A', ' ', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// An ilst item: TYPE { data { 1, 0, text } }.
Bytes Item(const char* type, const std::string& text)
{
    // The value starts with a type code, 1 for UTF-8 text, and four zero locale bytes. With two
    // headers, a text of 5 bytes makes an item of 8 + 8 + 8 + 5 = 29.
    Bytes payload{0, 0, 0, 1, 0, 0, 0, 0};
    payload.insert(payload.end(), text.begin(), text.end());
    return Box(type, Box("data", payload));
}

// moov { udta { meta { ilst { items }, free(freePayload) } } }.
Bytes MoovWithItems(const std::vector<Bytes>& items, size_t freePayload)
{
    Bytes ilst;
    for (const Bytes& item : items)
        ilst.insert(ilst.end(), item.begin(), item.end());
    // "meta" carries four version and flag bytes before its children, unlike "udta" and "moov";
    // without them the children would be read from the wrong offset.
    Bytes meta{0, 0, 0, 0};
    const Bytes list = Box("ilst", ilst);
    meta.insert(meta.end(), list.begin(), list.end());
    // The atom takes 8 bytes more than freePayload, so 92 gives a "free" of 100. Zero leaves it
    // out altogether.
    if (freePayload > 0) {
        const Bytes free = Box("free", Bytes(freePayload, 0));
        meta.insert(meta.end(), free.begin(), free.end());
    }
    return Box("moov", Box("udta", Box("meta", meta)));
}

std::string Write(const testsupport::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = (dir / name).string();
    testsupport::WriteFileBytes(path, bytes);
    return path;
}

} // namespace

TEST(QtAtomTree, SizeRulesForOversizeAndRunToEndAtoms)
{
    testsupport::TempDir dir;
    // This "moov" is sound, so in the cases that use it only the atom placed after it decides the
    // result.
    const Bytes moov = MoovWithItems({Item("\xA9nam", "Title")}, 100);
    struct Case {
        const char* name;
        Bytes bytes;
        bool opens;
        bool allFit;
    } cases[] = {
        // A cut download: the last "mdat" says more than the file holds.
        {"final mdat larger than the file", Cat({Ftyp(), moov, Box("mdat", Bytes(100, 1), 5000)}), true, false},
        {"final mdat of size 0 runs to the end", Cat({Ftyp(), moov, Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(100, 1)}),
         true, true},
        {"any other atom larger than the file", Cat({Ftyp(), moov, Box("free", Bytes(100, 1), 5000)}), false, true},
        {"size 0 inside a container", Cat({Ftyp(), Box("moov", Bytes{0, 0, 0, 0, 'u', 'd', 't', 'a', 0, 0, 0, 0})}),
         false, true},
        {"child larger than its parent's rest",
         Cat({Ftyp(), Box("moov", Cat({Box("udta", Bytes(20, 0), 60), Bytes(40, 0)}))}), false, true},
        {"size 2..7 is refused", Cat({Ftyp(), Box("free", Bytes(8, 0), 5)}), false, true},
        {"64-bit sizes are not taken", Cat({Ftyp(), Box("free", Bytes{0, 0, 0, 0, 0, 0, 0, 24, 1, 2, 3, 4, 5, 6, 7, 8}, 1)}), false, true},
        {"a type of control bytes", Cat({Ftyp(), Box(std::string("fr\x01" "e").c_str(), Bytes(8, 0))}), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case keeps the tree of one file from affecting the next.
        CQtMetaDataManager manager;
        EXPECT_EQ(manager.Open(Write(dir, "case.m4a", c.bytes)), c.opens);
        // Even the refused files count as MP4, since they begin with a valid "ftyp": "is MP4" and
        // "could be opened" are separate answers.
        EXPECT_TRUE(manager.IsMp4());
        // AllFit is only meaningful for a tree that opened. It tells the cut "mdat", which is
        // tolerated, from one that merely runs to the end of the file.
        if (c.opens) {
            EXPECT_EQ(manager.AllFit(), c.allFit);
        }
    }
}

// Types of printable ASCII and © are taken: "co64" and "stz2" directly in
// "stbl" parse (letters alone would refuse these valid files).
TEST(QtAtomTree, TypesWithDigitsAndSpacesParse)
{
    testsupport::TempDir dir;
    const Bytes stbl = Box("stbl", Cat({Box("stz2", Bytes(12, 0)), Box("co64", Bytes(16, 0)), Box("url ", Bytes(4, 0))}));
    const Bytes file = Cat({Ftyp(), Box("moov", Box("trak", Box("mdia", Box("minf", stbl))))});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "digits.m4a", file)));
    ASSERT_NE(manager.FindAtom(FourCC("co64")), nullptr);
    // 16 payload bytes and the 8-byte header.
    EXPECT_EQ(manager.FindAtom(FourCC("co64"))->GetSize(), 24u);
    EXPECT_NE(manager.FindAtom(FourCC("stz2")), nullptr);
    EXPECT_TRUE(IsPlausibleType(FourCC("\xA9nam")));
    // 0x7F is the first code past printable ASCII. The literal is split because "c" is a hex digit
    // and would otherwise become part of the escape.
    EXPECT_FALSE(IsPlausibleType(FourCC(std::string("ab\x7f" "c").c_str())));
}

// Nesting stops at 32 levels: a deeper file fails cleanly (no deep stack).
TEST(QtAtomTree, NestingDepthIsCapped)
{
    testsupport::TempDir dir;
    // Builds from the inside out, wrapping "free" in one "udta" per level. With "moov" and "free"
    // themselves, 20 gives 22 levels, under the cap of 32, and 40 gives 42, over it.
    auto nested = [](int levels) {
        Bytes inner = Box("free", Bytes(16, 0));
        for (int i = 0; i < levels; ++i)
            inner = Box("udta", inner);
        return Cat({Ftyp(), Box("moov", inner)});
    };
    CQtMetaDataManager shallow, deep, hostile;
    EXPECT_TRUE(shallow.Open(Write(dir, "shallow.m4a", nested(20))));
    EXPECT_FALSE(deep.Open(Write(dir, "deep.m4a", nested(40))));
    // 5,000 levels must be refused by the same count, long before the recursion could use up the
    // stack.
    EXPECT_FALSE(hostile.Open(Write(dir, "hostile.m4a", nested(5000))));
}

TEST(QtAtomTree, TrailingZerosMakeOnePaddingAtom)
{
    testsupport::TempDir dir;
    // Read as an atom, the zeros would have size 0 and a type of zero bytes, so the parser has to
    // recognise the run before applying its usual size rules.
    const Bytes file = Cat({Ftyp(), MoovWithItems({}, 16), Box("mdat", Bytes(64, 1)), Bytes(300, 0)});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "padded.m4a", file)));
    const auto top = manager.TopLevelAtoms();
    // "ftyp", "moov", "mdat" and one atom for the whole run of zeros.
    ASSERT_EQ(top.size(), 4u);
    EXPECT_NE(dynamic_cast<CQtPaddingAtom*>(top.back()), nullptr);
    EXPECT_EQ(top.back()->GetSize(), 300u);
    // The padding reaches exactly to the end of the file, so the top-level atoms leave no byte
    // unaccounted for.
    EXPECT_EQ(uint64_t(top.back()->GetStart()) + 300, file.size());
}

TEST(QtAtomTree, TempoItemBytes)
{
    std::unique_ptr<CQtUInt16MetaDataAtom> tempo(CQtUInt16MetaDataAtom::MakeTempoItem(FourCC("tmpo"), 120));
    ASSERT_NE(tempo->GetDataChild(), nullptr);
    // 0x15 is the type code for an integer, four locale bytes follow, and 120 is stored as the
    // big-endian pair 0, 0x78.
    EXPECT_EQ(tempo->GetDataChild()->GetData(), (std::vector<uint8_t>{0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0x78}));
    // Item header, "data" header and the ten bytes above: 26 in all.
    EXPECT_EQ(tempo->TotalSize(), 8u + 8u + 10u);
    // Halves round away from zero on both sides, so 127.5 gives 128 and -0.5 gives -1, while
    // 120.49 falls to 120.
    EXPECT_EQ(TempoValue(127.5), 128);
    EXPECT_EQ(TempoValue(-0.5), -1);
    EXPECT_EQ(TempoValue(120.49), 120);
}

TEST(QtAtomTree, FactoryClassesAndItemValues)
{
    testsupport::TempDir dir;
    Bytes tmpo = Box("tmpo", Box("data", Bytes{0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0x7F}));
    // The image bytes are 0xEE and those before them are not, so an offset that is off by one
    // shows up below.
    Bytes covr = Box("covr", Box("data", Cat({Bytes{0, 0, 0, 13, 0, 0, 0, 0}, Bytes(50, 0xEE)})));
    // Another program's freeform atom is a plain atom; "data" is not entered.
    Bytes freeform = Box("----", Cat({Box("mean", Cat({Bytes(4, 0), Text("com.apple.iTunes")})),
                                      Box("name", Cat({Bytes(4, 0), Text("iTunSMPB")})),
                                      Box("data", Cat({Bytes{0, 0, 0, 1, 0, 0, 0, 0}, Text("x")}))}));
    const Bytes file = Cat({Ftyp(), MoovWithItems({Item("\xA9nam", "Name"), tmpo, covr, freeform}, 64),
                            Box("mdat", Bytes(32, 1))});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "items.m4a", file)));
    auto* title = dynamic_cast<CQtMetaAtom*>(manager.FindAtom(FourCC("\xA9nam")));
    ASSERT_NE(title, nullptr);
    const auto& value = title->GetValue();
    // The value in memory keeps the 8 type and locale bytes, then the four of the text and one
    // more, so the text itself starts at index 8.
    ASSERT_EQ(value.size(), 8u + 4u + 1u);
    EXPECT_EQ(std::string(value.begin() + 8, value.begin() + 12), "Name");
    auto* tempo = dynamic_cast<CQtUInt16MetaDataAtom*>(manager.FindAtom(FourCC("tmpo")));
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->GetValue16(), 127);
    auto* art = dynamic_cast<CQtArtworkAtom*>(manager.FindAtom(FourCC("covr")));
    ASSERT_NE(art, nullptr);
    // The image length leaves out the 8 type and locale bytes that the stored value begins with.
    EXPECT_EQ(art->GetImageLength(), 50);
    std::vector<int64_t> offsets;
    manager.CollectArtworkOffsets(offsets);
    ASSERT_EQ(offsets.size(), 1u);
    // The offsets are absolute positions in the file. This one hits the first image byte, and the
    // byte before it is the last of the locale.
    EXPECT_EQ(file.at(size_t(offsets[0])), 0xEE);
    EXPECT_EQ(file.at(size_t(offsets[0]) - 1), 0);
    CQtAtom* other = manager.FindAtom(FourCC("----"));
    ASSERT_NE(other, nullptr);
    // The shared type "----" is not enough: the "mean" and "name" here belong to another program,
    // so the atom must not be taken for this program's own.
    EXPECT_FALSE(other->IsTarvexAtom());
    EXPECT_EQ(manager.FindTarvexAtom(), nullptr);
}

// The program's own freeform atom is found at the top level, even with other
// freeform atoms after it; one inside "moov" is never taken.
TEST(QtAtomTree, TheProgramsFreeformAtomIsFoundAtTheTopLevel)
{
    testsupport::TempDir dir;
    CQtMetaDataManager::TarvexItem item;
    // The name is four bytes without a terminator, hence memcpy and not a string copy.
    std::memcpy(item.name, "anal", 4);
    item.bytes = {1, 5};
    std::unique_ptr<CQtAtom> built(CQtMetaDataManager::BuildTarvexAtom({item}));
    ASSERT_TRUE(built->IsTarvexAtom());
    // Serialise the built atom by hand: header, mean, name, data { anal }.
    Bytes tarvex = Box("----", Cat({Box("mean", Cat({Bytes(4, 0), Text(kTarvexMean)})),
                                    Box("name", Cat({Bytes(4, 0), Text(kTarvexName)})),
                                    Box("data", Box("anal", Bytes{1, 5}))}));
    // The size computed for the built tree must agree with the bytes written by hand, or offsets
    // derived from it would be wrong.
    ASSERT_EQ(tarvex.size(), built->TotalSize());
    // The signature is compared from byte 4 because the size in front of it varies with the
    // content.
    ASSERT_EQ(Bytes(tarvex.begin() + 4, tarvex.begin() + 4 + kTarvexSignatureBytes),
              Bytes(TarvexSignature(), TarvexSignature() + kTarvexSignatureBytes));
    Bytes stranger = Box("----", Cat({Box("mean", Cat({Bytes(4, 0), Text("com.other")})),
                                      Box("name", Cat({Bytes(4, 0), Text("x")})), Box("data", Bytes(8, 0))}));
    // The same atom, moved inside a "moov", shows that its place matters and not only its
    // signature.
    const Bytes inMoov = Box("moov", Cat({MoovWithItems({}, 16), tarvex}));
    CQtMetaDataManager top;
    ASSERT_TRUE(top.Open(Write(dir, "top.m4a", Cat({Ftyp(), MoovWithItems({}, 16), tarvex, stranger}))));
    ASSERT_NE(top.FindTarvexAtom(), nullptr);
    EXPECT_EQ(top.ReadTarvexItem("anal"), (std::vector<uint8_t>{1, 5}));
    CQtMetaDataManager nested;
    ASSERT_TRUE(nested.Open(Write(dir, "nested.m4a", Cat({Ftyp(), inMoov}))));
    EXPECT_EQ(nested.FindTarvexAtom(), nullptr);
}

TEST(QtAtomTree, FindEachGivesOneChunkOffsetTablePerTrack)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    // Mapping the same input stream twice gives two tracks, each with its own chunk offset table.
    const std::string path = mp4test::MakeAac(dir, "two", {44100, 2, "1", false, false, {"-map", "0:a", "-map", "0:a"}});
    ASSERT_FALSE(path.empty());
    // ffmpeg's own count of tracks.
    const auto probe = testsupport::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.output, "0\n1\n");
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path));
    std::vector<CQtAtom*> tables;
    // FindEach gathers the matches from the whole subtree. Both tables are needed when "moov"
    // changes its size, since the offsets of either track may have to move.
    manager.FindAtom(FourCC("moov"))->FindEach(FourCC("stco"), tables);
    ASSERT_EQ(tables.size(), 2u);
    for (CQtAtom* table : tables) {
        auto* offsets = dynamic_cast<CQtChunkOffsetDataAtom*>(table);
        ASSERT_NE(offsets, nullptr);
        EXPECT_GT(offsets->EntryCount(), 0u);
    }
    // Two entries alone would not prove two tables; the same one could have been listed twice.
    EXPECT_NE(tables[0], tables[1]);
}

TEST(QtAtomTree, RawAdtsIsNotMp4)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    mp4test::Encoding adts;
    adts.adts = true;
    const std::string path = mp4test::MakeAac(dir, "raw", adts);
    ASSERT_FALSE(path.empty());
    CQtMetaDataManager manager;
    EXPECT_FALSE(manager.Open(path));
    // Unlike a damaged MP4 file, which fails to open but still counts as MP4, a raw AAC stream is
    // not MP4 at all.
    EXPECT_FALSE(manager.IsMp4());
    EXPECT_TRUE(manager.TopLevelAtoms().empty());
}

// With "free" in "meta", edits keep "moov" its size: a title 10 bytes longer
// takes 10 bytes of "free"; a growth the caller announced wrongly is still
// taken by "free" as it really is.
TEST(QtMetaDataManager, EditsTradeBytesWithFreeSoMoovKeepsItsSize)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string plain = mp4test::MakeAac(dir, "plain", {});
    ASSERT_FALSE(plain.empty());
    const std::string padded = (dir / "padded.m4a").string();
    // AtomicParsley leaves 1,000 bytes of "free" inside "meta".
    ASSERT_EQ(testsupport::RunCommand({"sh", "-c",
                                       "AP_PADDING='DEFAULT_PAD=1000:MIN_PAD=0:MAX_PAD=5000' AtomicParsley \"$0\" "
                                       "--title Short -o \"$1\" >/dev/null",
                                       plain, padded})
                  .status,
              0);
    // "announced" is the growth the caller claims, "change" the real one against the five bytes of
    // "Short". The last case sets them apart: 0 claimed, 10 real.
    struct Case {
        const char* name;
        std::string text;
        int32_t announced;
        int64_t change;
    } cases[] = {
        {"ten bytes longer", "Short0123456789", 10, 10},
        {"shorter", "Sh", -3, -3},
        {"announced wrongly", "Short0123456789", 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQtMetaDataManager manager;
        // The edits stay in memory, so reopening the file gives each case the original title and
        // the full "free" again.
        ASSERT_TRUE(manager.Open(padded));
        CQtAtom* moov = manager.FindAtom(FourCC("moov"));
        CQtAtom* free = manager.FindMeta()->Find(FourCC("free"));
        // The 1,000 bytes include the header of "free".
        ASSERT_EQ(free->TotalSize(), 1000u);
        const uint64_t moovSize = moov->TotalSize();
        ASSERT_TRUE(manager.SetTextItem(c.text, c.announced, 17));
        EXPECT_EQ(moov->TotalSize(), moovSize);
        EXPECT_EQ(moov->GetSize(), moovSize);
        // Ten more bytes of title leave 990, three fewer leave 1,003.
        EXPECT_EQ(int64_t(free->TotalSize()), 1000 - c.change);
        EXPECT_EQ(manager.GetGrowRequest(), nullptr);
        auto* title = manager.FindItem(17, manager.FindMeta());
        ASSERT_NE(title, nullptr);
        // The data length is the 8 type and locale bytes plus the text, with no terminator
        // counted.
        EXPECT_EQ(title->GetDataChild()->DataLength(), 8 + c.text.size());
    }
}

// A new 100-byte item on a 100-byte budget asks to grow by 100 + 24 + 32.
TEST(QtMetaDataManager, ANewItemBeyondTheBudgetRecordsAGrowRequest)
{
    testsupport::TempDir dir;
    const Bytes file = Cat({Ftyp(), MoovWithItems({Item("\xA9nam", "T")}, 92), Box("mdat", Bytes(64, 1))});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "budget.m4a", file)));
    // The budget is the total size of "free", 92 bytes of payload and 8 of header.
    ASSERT_EQ(manager.GetFreeBudget(), 100u);
    const CQtAtom* moov = manager.FindAtom(FourCC("moov"));
    // The old end has to be taken before the edit, because the request reports where "moov" ended
    // in the file as it still is on disk.
    const uint32_t oldEnd = uint32_t(moov->GetStart() + int64_t(moov->GetSize()));
    ASSERT_TRUE(manager.SetTextItem(std::string(100, 'a'), 100, 16));
    ASSERT_NE(manager.GetGrowRequest(), nullptr);
    // 100 bytes of text, 24 for the two headers with type and locale, and 32 on top make 156. The
    // existing 100 bytes of "free" are not subtracted; the request reports them separately.
    EXPECT_EQ(manager.GetGrowRequest()->amount, 156u);
    EXPECT_EQ(manager.GetGrowRequest()->oldMoovEnd, oldEnd);
    EXPECT_EQ(manager.GetGrowRequest()->oldFreeSize, 100u);
    // The item is already in the tree although the file still has to grow, so the request must be
    // honoured when the tree is written.
    EXPECT_NE(manager.FindItem(16, manager.FindMeta()), nullptr);
}

// A file without "udta": the first edit records a structure request and
// builds "udta", "meta", "ilst" and "free" taking exactly 1,024 bytes.
TEST(QtMetaDataManager, AMissingStructureIsBuiltInExactly1024Bytes)
{
    testsupport::TempDir dir;
    const Bytes file = Cat({Ftyp(), Box("moov", Box("mvhd", Bytes(100, 0))), Box("mdat", Bytes(64, 1))});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "bare.m4a", file)));
    CQtAtom* moov = manager.FindAtom(FourCC("moov"));
    const uint64_t before = moov->TotalSize();
    const uint32_t oldEnd = uint32_t(moov->GetStart() + int64_t(moov->GetSize()));
    ASSERT_TRUE(manager.SetTextItem("Title", 5, 17));
    // The request tells the later write that "moov" has grown from its old end, so what lies
    // behind it can be moved.
    ASSERT_NE(manager.GetStructureRequest(), nullptr);
    EXPECT_EQ(manager.GetStructureRequest()->oldMoovEnd, oldEnd);
    EXPECT_FALSE(manager.GetStructureRequest()->needsBuilding);
    // The new title is part of the 1,024 bytes: its 29 bytes reduce the "free" that fills up the
    // rest, so the growth does not depend on the text.
    EXPECT_EQ(moov->TotalSize(), before + 1024);
    EXPECT_NE(manager.FindItem(17, manager.FindMeta()), nullptr);
}

TEST(QtMetaDataManager, GenresAreStoredAsNumbersOrText)
{
    // The index counts from one, with "blues" as 1, which leaves 0 to mean that the genre is not
    // in the list. Case is ignored.
    EXPECT_EQ(GenreIndex("Dance Hall"), 126);
    EXPECT_EQ(GenreIndex("blues"), 1);
    EXPECT_EQ(GenreIndex("a cappella"), 124);
    EXPECT_EQ(GenreIndex("Nu Skiffle"), 0);
    testsupport::TempDir dir;
    const Bytes file = Cat({Ftyp(), MoovWithItems({Item("\xA9gen", "Old")}, 200), Box("mdat", Bytes(64, 1))});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "genre.m4a", file)));
    ASSERT_TRUE(manager.SetGenre("Dance Hall", 7));
    CQtAtom* meta = manager.FindMeta();
    // A listed genre goes to the number item, 10, and the text item, 7, must go away, or the file
    // would hold two genres that disagree.
    EXPECT_EQ(manager.FindItem(7, meta), nullptr);
    auto* number = manager.FindItem(10, meta);
    ASSERT_NE(number, nullptr);
    // After the 8 type and locale bytes the index is stored as two big-endian bytes: 0, 126.
    EXPECT_EQ(number->GetDataChild()->GetData(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 126}));
    // The way back: a genre outside the list has no number, so the text item returns and the
    // number item is removed.
    ASSERT_TRUE(manager.SetGenre("Nu Skiffle", 0));
    EXPECT_EQ(manager.FindItem(10, meta), nullptr);
    ASSERT_NE(manager.FindItem(7, meta), nullptr);
}

TEST(QtMetaDataManager, TempoAndRemovalKeepMoovItsSize)
{
    testsupport::TempDir dir;
    // The literal is split after the escape because "a" is a hex digit and would be read as part
    // of it.
    const Bytes file = Cat({Ftyp(), MoovWithItems({Item("\xA9" "alb", "Album")}, 200), Box("mdat", Bytes(64, 1))});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "tempo.m4a", file)));
    CQtAtom* moov = manager.FindAtom(FourCC("moov"));
    const uint64_t size = moov->TotalSize();
    // True here means that an item was added; the second call returns false because it only
    // overwrites the value, so false is not a failure.
    EXPECT_TRUE(manager.SetBpm(127.5));
    auto* tempo = dynamic_cast<CQtUInt16MetaDataAtom*>(manager.FindMeta()->Find(FourCC("tmpo")));
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->GetValue16(), 128);
    EXPECT_FALSE(manager.SetBpm(90)); // changed in place
    // The pointer taken before the second call still serves, since the atom was changed and not
    // replaced.
    EXPECT_EQ(tempo->GetValue16(), 90);
    EXPECT_TRUE(manager.RemoveItem(0));
    EXPECT_EQ(manager.FindItem(0, manager.FindMeta()), nullptr);
    EXPECT_TRUE(manager.RemoveItem(0)); // nothing to remove is no failure
    // The tempo item took 26 bytes from "free" and the removed album, 8 + 8 + 8 + 5, gave 29 back,
    // so only "free" changed: from 208 to 182, then to 211.
    EXPECT_EQ(moov->TotalSize(), size);
}

// An item whose value is larger than the cap is kept in the tree but its
// value is not read into memory.
TEST(QtMetaDataManager, ItemValuesInMemoryAreCapped)
{
    testsupport::TempDir dir;
    const size_t big = size_t(kMaxValueBytes) + 100;
    Bytes payload{0, 0, 0, 1, 0, 0, 0, 0};
    // Keeps the 8 type and locale bytes and fills the rest with text, 100 bytes past the cap.
    payload.resize(8 + big, 'z');
    const Bytes file = Cat({Ftyp(), MoovWithItems({Box("\xA9" "cmt", Box("data", payload))}, 16)});
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Write(dir, "big.m4a", file)));
    auto* comment = manager.FindItem(4, manager.FindMeta());
    ASSERT_NE(comment, nullptr);
    // An empty value therefore does not prove an empty comment; it may be one that was too large
    // to load.
    EXPECT_TRUE(comment->GetValue().empty());
}

namespace {

// A small MP4 file of one AAC track built by hand around the decoder
// configuration `config` (one access unit of ten bytes).
Bytes HandBuiltMp4(const Bytes& config)
{
    // Flag 1 marks the track as enabled. 84 bytes is the payload length of a version 0 "tkhd".
    Bytes tkhd{0, 0, 0, 1};
    tkhd.resize(84, 0);
    // Version and flags and two creation times come first, then the time scale of 48,000 and a
    // duration of 1,024, which is one AAC frame.
    Bytes mdhd{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put32(mdhd, 48000);
    Put32(mdhd, 1024);
    mdhd.insert(mdhd.end(), {0, 0, 0, 0});
    Bytes hdlr = Cat({Bytes(8, 0), Text("soun"), Bytes(13, 0)});
    // Nested descriptors, each a tag, a length and its content. The lengths grow with the
    // configuration: 5 bytes give 28 for tag 3 and 20 for tag 4. A length is a single byte here,
    // which holds at most 127, so the configuration can be no longer than 104 bytes.
    Bytes esds{0, 0, 0, 0, 3, uint8_t(23 + config.size()), 0, 1, 0, 4, uint8_t(15 + config.size()), 0x40, 0x15};
    // Eleven zeros stand for the buffer size and the two bit rates, completing the 13 fixed bytes
    // of tag 4.
    esds.resize(esds.size() + 11, 0);
    esds.insert(esds.end(), {5, uint8_t(config.size())});
    esds.insert(esds.end(), config.begin(), config.end());
    esds.insert(esds.end(), {6, 1, 2});
    // The sample entry says two channels, 16 bits and 48,000 Hz (0xBB80). The rate stays the same
    // whatever `config` holds, so a different rate can only come from the decoder configuration.
    Bytes mp4a{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0, 0, 0, 0, 0xBB, 0x80, 0, 0};
    mp4a = Cat({mp4a, Box("esds", esds)});
    Bytes stsd{0, 0, 0, 0, 0, 0, 0, 1};
    stsd = Cat({stsd, Box("mp4a", mp4a)});
    // The tables describe one sample: 1,024 ticks long, ten bytes in size, in a single chunk. The
    // size matches the ten bytes of "mdat" below.
    const Bytes stbl = Cat({Box("stsd", stsd), Box("stts", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 4, 0}),
                            Box("stsc", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}),
                            Box("stsz", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 10}),
                            Box("stco", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8})});
    const Bytes trak = Box("trak", Cat({Box("tkhd", tkhd),
                                        Box("mdia", Cat({Box("mdhd", mdhd), Box("hdlr", hdlr),
                                                         Box("minf", Box("stbl", stbl))}))}));
    return Cat({Ftyp(), Box("moov", trak), Box("mdat", Bytes(10, 0x21))});
}

// An AudioSpecificConfig: AAC LC, an explicit rate, two channels.
Bytes ExplicitRateConfig(uint32_t rate)
{
    // From the top: 5 bits of object type, 4 bits of rate index, 24 bits of rate, 4 bits of
    // channels and 3 unused, 40 in all, hence the 64-bit type. Index 15 says that the rate follows
    // in full.
    const uint64_t bits = uint64_t(2) << 35 | uint64_t(15) << 31 | uint64_t(rate) << 7 | uint64_t(2) << 3;
    return Bytes{uint8_t(bits >> 32), uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
}

} // namespace

// Rates above 96 kHz are refused with an "Unsupported file" text; the
// sample table reads the hand-built file itself.
TEST(QtInfo, RatesAbove96kHzAreUnsupported)
{
    testsupport::TempDir dir;
    EXPECT_EQ(ConfigSampleRate(ExplicitRateConfig(192000)), 192000u);
    // The short form: the bits 00010 0011 0010 mean object type 2, rate index 3, which stands for
    // 48,000, and two channels.
    EXPECT_EQ(ConfigSampleRate({0x11, 0x90}), 48000u);
    const std::string path = Write(dir, "fast.m4a", HandBuiltMp4(ExplicitRateConfig(192000)));
    CQtMetaDataManager manager;
    EXPECT_TRUE(manager.Open(path)); // the tree itself is sound
    CQtInfo* song = new CQtInfo(0, Utf8ToWide(path).c_str(), false);
    // The song is counted by reference, so the test holds one of its own and ends with Release,
    // not delete.
    song->AddRef();
    song->ReadSongInfo();
    EXPECT_TRUE(song->IsUnsupported());
    // A missing message becomes an empty string, so the comparison fails with a readable
    // difference.
    EXPECT_EQ(WideToUtf8(song->GetCorruptMessage().value_or(u"")),
              "Unsupported file: sample rates above 96 kHz are not supported");
    // An unsupported song gives no reader, so callers must check for null before they read.
    EXPECT_EQ(song->CreateBufferReader(nullptr, false), nullptr);
    song->Release();
}
