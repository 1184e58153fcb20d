/*
 * Checks the file readers on small temporary files whose contents make the results predictable: in
 * the counting file a byte's value is its own offset, so a value read back shows where the reader
 * stood. CFileReader comes first, then CBoundedFileReader as a window onto it, then
 * CUnsynchReader, which reads such a window and drops zeros that unsynchronisation put after 0xFF.
 * The decoder CUnsynchOps is also driven without a file, as its state has to carry over from one
 * chunk to the next. The last test decodes data that mutagen encoded.
 */
#include "core/BoundedFileReader.h"
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "core/UnsynchReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Tarvex::CBoundedFileReader;
using Tarvex::CFileReader;
using Tarvex::CUnsynchOps;
using Tarvex::CUnsynchReader;
using Bytes = std::vector<unsigned char>;

class FileReaderTest : public ::testing::Test {
protected:
    // A file of 200 bytes whose byte i is i.
    std::string MakeCountingFile(const std::string& name = "counting.bin", size_t size = 200)
    {
        Bytes bytes(size);
        // The cast keeps the low eight bits, so a size above 256 would start the values again from
        // 0. The default of 200 ties each value to a single offset.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        return MakeFile(name, bytes);
    }
    std::string MakeFile(const std::string& name, const Bytes& bytes)
    {
        const auto path = dir / name;
        testsupport::WriteFileBytes(path, bytes);
        return path.string();
    }

    // gtest builds a new fixture for each test, so tests may use the same file name without
    // meeting each other's files.
    testsupport::TempDir dir;
};

TEST_F(FileReaderTest, PlainReaderReadsSeeksAndReportsSize)
{
    CFileReader reader(MakeCountingFile());
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(reader.GetSize(), 200);
    unsigned char buffer[8];
    EXPECT_EQ(reader.Read(buffer, 8), 8);
    EXPECT_EQ(buffer[7], 7);
    EXPECT_EQ(reader.Tell(), 8);
    // Two before the end of 200 is offset 198; reading that byte moves the reader to 199.
    EXPECT_TRUE(reader.SeekEnd(-2));
    EXPECT_EQ(reader.ReadByte(), 198);
    // Ten back from 199 is 189, and the read leaves the position at 190. The refused seek to -1
    // below must not disturb it.
    EXPECT_TRUE(reader.SeekCur(-10));
    EXPECT_EQ(reader.ReadByte(), 189);
    EXPECT_FALSE(reader.SeekSet(-1));
    EXPECT_EQ(reader.Tell(), 190);
    EXPECT_TRUE(reader.SeekSet(199));
    // Only byte 199 is left, so a request for 8 is answered with the count really read, not with a
    // failure.
    EXPECT_EQ(reader.Read(buffer, 8), 1);
    EXPECT_EQ(reader.Read(buffer, 8), 0);
    // The error flag is also set once reading has run past the end, so HasError alone does not
    // tell a file that failed to open from one that has been read out.
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(reader.ReadByte(), -1);
    EXPECT_EQ(reader.Read(nullptr, 8), 0);
}

TEST_F(FileReaderTest, IsEOFDoesNotConsumeAByte)
{
    CFileReader reader(MakeCountingFile());
    ASSERT_TRUE(reader.SeekSet(198));
    EXPECT_FALSE(reader.IsEOF());
    EXPECT_EQ(reader.Tell(), 198);
    EXPECT_EQ(reader.ReadByte(), 198);
    // Byte 199 is still unread here. IsEOF turns true as soon as the last byte has been taken,
    // without a failed read first.
    EXPECT_FALSE(reader.IsEOF());
    EXPECT_EQ(reader.ReadByte(), 199);
    EXPECT_TRUE(reader.IsEOF());
}

TEST_F(FileReaderTest, MissingFileGivesAnInertReader)
{
    // Three ways to have no file: a path that does not exist, a null path and no path at all. The
    // checks in the loop are EXPECT rather than ASSERT, because a fatal one would return before
    // the delete.
    for (CFileReader* reader : {new CFileReader(std::string((dir / "absent.bin").string())),
                                new CFileReader(static_cast<const char*>(nullptr)), new CFileReader()}) {
        unsigned char byte;
        EXPECT_TRUE(reader->HasError());
        EXPECT_EQ(reader->Read(&byte, 1), 0);
        EXPECT_EQ(reader->Seek(0, Tarvex::kSeekSet), -1);
        EXPECT_EQ(reader->Tell(), -1);
        EXPECT_EQ(reader->ReadByte(), -1);
        EXPECT_TRUE(reader->IsEOF());
        EXPECT_EQ(reader->GetSize(), 0);
        delete reader;
    }
    // A folder is not a file.
    CFileReader folder(dir.Path().string());
    EXPECT_TRUE(folder.HasError());
}

TEST_F(FileReaderTest, OpensUtf16PathsOutsideTheBasicPlane)
{
    // U+1F3B5 takes two UTF-16 units but a single four-byte sequence in UTF-8. The file is created
    // under the UTF-8 name and opened through the wide one, so it is found only if both
    // conversions treat the pair as one character.
    const std::u16string name = u"caf\u00e9 \u4e2d\u6587 \U0001F3B5.bin";
    const std::string path = MakeCountingFile(WideToUtf8(name));
    CFileReader reader(Utf8ToWide(path));
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(reader.GetSize(), 200);
}

TEST_F(FileReaderTest, BoundedReaderStopsAtItsEnd)
{
    CFileReader file(MakeCountingFile());
    CBoundedFileReader reader(file, 100, 110);
    // Tell gives offsets in the underlying file, not in the range, while GetSize gives the length
    // of the range: 110 - 100 = 10.
    EXPECT_EQ(reader.Tell(), 100);
    EXPECT_EQ(reader.GetSize(), 10);
    unsigned char buffer[20] = {};
    EXPECT_EQ(reader.Read(buffer, 20), 10);
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(buffer[9], 109);
    // The byte after the ten that were read keeps its initial zero, so nothing is written beyond
    // the returned count.
    EXPECT_EQ(buffer[10], 0);
    EXPECT_TRUE(reader.IsEOF());
    EXPECT_EQ(reader.Tell(), 110);
    EXPECT_EQ(reader.Read(buffer, 20), 0);
}

TEST_F(FileReaderTest, BoundedReaderRefusesSeeksOutsideItsRange)
{
    CFileReader file(MakeCountingFile());
    CBoundedFileReader reader(file, 100, 110);
    unsigned char buffer[20];
    ASSERT_EQ(reader.Read(buffer, 20), 10);
    struct Case {
        const char* what;
        int64_t offset;
        int origin;
        bool accepted;
        int64_t position; // after the seek
    };
    // Offsets count from the range: SeekSet(10) lands on 100 + 10 = 110, the end itself, which is
    // allowed, while 11 is refused. SeekCur(-10) then reaches 100, and SeekEnd(-3) reaches 107.
    // All cases use one reader in this order, so a refused seek has to keep the position left by
    // the case before it. The huge offsets would overflow if simply added to 107, and must be
    // refused rather than wrap round.
    const Case cases[] = {
        {"SeekSet(11)", 11, Tarvex::kSeekSet, false, 110},
        {"SeekCur(-20)", -20, Tarvex::kSeekCur, false, 110},
        {"SeekEnd(1)", 1, Tarvex::kSeekEnd, false, 110},
        {"SeekEnd(0)", 0, Tarvex::kSeekEnd, true, 110},
        {"SeekSet(-1)", -1, Tarvex::kSeekSet, false, 110},
        {"SeekSet(10)", 10, Tarvex::kSeekSet, true, 110},
        {"SeekCur(-10)", -10, Tarvex::kSeekCur, true, 100},
        {"SeekEnd(-11)", -11, Tarvex::kSeekEnd, false, 100},
        {"SeekEnd(-3)", -3, Tarvex::kSeekEnd, true, 107},
        {"SeekCur(huge)", INT64_MAX, Tarvex::kSeekCur, false, 107},
        {"SeekCur(-huge)", INT64_MIN + 1, Tarvex::kSeekCur, false, 107},
        {"bad origin", 0, 7, false, 107},
    };
    for (const Case& c : cases) {
        // Seek returns 0 on success, unlike SeekSet, SeekCur and SeekEnd, which return a bool.
        EXPECT_EQ(reader.Seek(c.offset, c.origin) == 0, c.accepted) << c.what;
        EXPECT_EQ(reader.Tell(), c.position) << c.what;
    }
    EXPECT_EQ(reader.ReadByte(), 107);
}

TEST_F(FileReaderTest, BoundedReadersShareTheFileButKeepTheirPositions)
{
    CFileReader file(MakeCountingFile());
    // The file's position lies in neither range at this point, so both readers begin at their own
    // start.
    CBoundedFileReader first(file, 10, 20), second(file, 50, 60);
    EXPECT_EQ(first.ReadByte(), 10);
    EXPECT_EQ(second.ReadByte(), 50);
    EXPECT_EQ(first.ReadByte(), 11); // re-seeks to its own position
    // The first reader moved the shared file back to 11 and read one byte, which leaves it at 12.
    // Code that uses the file directly must expect bounded readers to move it.
    EXPECT_EQ(file.Tell(), 12);
    // A reader made while the file position lies inside its range starts there.
    ASSERT_TRUE(file.SeekSet(55));
    CBoundedFileReader third(file, 50, 60);
    EXPECT_EQ(third.Tell(), 55);
    EXPECT_TRUE(file.SeekSet(58));
    // SyncPosition returns the file's position, but the reader takes it over only when it fits its
    // range: 58 is adopted, while 5 is returned and the reader stays at 58.
    EXPECT_EQ(third.SyncPosition(), 58);
    EXPECT_EQ(third.Tell(), 58);
    EXPECT_TRUE(file.SeekSet(5));
    EXPECT_EQ(third.SyncPosition(), 5);
    EXPECT_EQ(third.Tell(), 58);
}

TEST_F(FileReaderTest, InvalidRangesReadNothing)
{
    CFileReader file(MakeCountingFile());
    CFileReader missing;
    // A start before the file and an end before the start. Such a reader reports -1 as its
    // position and refuses even a seek to its own start.
    const std::pair<int64_t, int64_t> ranges[] = {{-1, 10}, {20, 10}};
    for (auto [start, end] : ranges) {
        CBoundedFileReader reader(file, start, end);
        unsigned char byte;
        EXPECT_FALSE(reader.IsValid());
        EXPECT_EQ(reader.Read(&byte, 1), 0);
        EXPECT_EQ(reader.Tell(), -1);
        EXPECT_TRUE(reader.IsEOF());
        EXPECT_FALSE(reader.SeekSet(0));
    }
    CBoundedFileReader noFile(missing, 0, 10);
    EXPECT_FALSE(noFile.IsValid());
    // A range past the end of the file reads what is there.
    CBoundedFileReader beyond(file, 190, 1000);
    unsigned char buffer[50];
    // The file has 200 bytes, so 200 - 190 = 10 are there to read, although the range claims 810.
    EXPECT_EQ(beyond.Read(buffer, 50), 10);
}

TEST_F(FileReaderTest, SparseFileOverFourGiBReportsItsTrueSize)
{
    REQUIRE_TOOL("truncate");
    const std::string path = (dir / "big.bin").string();
    const int64_t size = (int64_t(1) << 32) + 12345; // past 2 GiB and 4 GiB
    // truncate extends the file without writing data, and the gap reads back as zeros, which is
    // why the last byte is expected to be 0.
    ASSERT_EQ(testsupport::RunCommand({"truncate", "-s", std::to_string(size), path}).status, 0);
    CFileReader reader(path);
    ASSERT_FALSE(reader.HasError());
    EXPECT_EQ(reader.GetSize(), size);
    ASSERT_TRUE(reader.SeekEnd(-1));
    EXPECT_EQ(reader.Tell(), size - 1);
    EXPECT_EQ(reader.ReadByte(), 0);
    EXPECT_TRUE(reader.IsEOF());

    // The start itself lies past 4 GiB, so an offset cut to 32 bits would become 100 and Tell
    // would show it.
    const int64_t start = (int64_t(1) << 32) + 100;
    CBoundedFileReader bounded(reader, start, start + 10);
    EXPECT_EQ(bounded.GetSize(), 10);
    ASSERT_TRUE(bounded.SeekEnd(-4));
    EXPECT_EQ(bounded.Tell(), start + 6);
    unsigned char buffer[8];
    // From start + 6 four bytes remain before start + 10. The file goes on after that, so it is
    // the range that shortens the read.
    EXPECT_EQ(bounded.Read(buffer, 8), 4);
}

// --- Unsynchronisation -------------------------------------------------------

Bytes DecodeChunks(const std::vector<Bytes>& chunks)
{
    // One decoder serves all the chunks, because whether a leading zero is dropped depends on how
    // the previous chunk ended.
    CUnsynchOps ops;
    Bytes out;
    for (const Bytes& chunk : chunks) {
        // Room for one byte more than goes in: a chunk may first give out an FF held back from the
        // chunk before it. Decode returns the count written, and the resize trims the rest.
        Bytes decoded(chunk.size() + 1);
        decoded.resize(ops.Decode(chunk.data(), decoded.data(), chunk.size()));
        out.insert(out.end(), decoded.begin(), decoded.end());
    }
    return out;
}

TEST(UnsynchOpsTest, DecodeVectors)
{
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;
        Bytes expected;
    };
    // A zero is dropped only directly after an unpaired FF, and only one zero at a time, so FF 00
    // 00 gives FF 00. In the run split over chunks, three FF and two more make five, an odd run:
    // the first zero goes and the second stays. A decoder that began pairing afresh in the second
    // chunk would see a run of two and keep both zeros.
    const Case cases[] = {
        {"FF 00 E0", {{0xFF, 0x00, 0xE0}}, {0xFF, 0xE0}},
        {"FF FF", {{0xFF, 0xFF}}, {0xFF, 0xFF}},
        {"FF FF 00", {{0xFF, 0xFF, 0x00}}, {0xFF, 0xFF, 0x00}},
        {"FF 00 00", {{0xFF, 0x00, 0x00}}, {0xFF, 0x00}},
        {"chunk ends in FF, next starts 00", {{0x41, 0xFF}, {0x00, 0x42}}, {0x41, 0xFF, 0x42}},
        {"chunk ends in FF, next starts E0", {{0xFF}, {0xE0}}, {0xFF, 0xE0}},
        {"plain bytes", {{0x00, 0x01, 0xFE}}, {0x00, 0x01, 0xFE}},
        // In a run of FF the bytes pair from its start: an odd run drops
        // the zero after it, an even run keeps it.
        {"FF FF FF 00", {{0xFF, 0xFF, 0xFF, 0x00}}, {0xFF, 0xFF, 0xFF}},
        {"FF FF FF FF 00", {{0xFF, 0xFF, 0xFF, 0xFF, 0x00}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"41 FF FF FF 00 FF 00", {{0x41, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00}}, {0x41, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"run split over chunks", {{0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00, 0x00}}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeChunks(c.chunks), c.expected) << c.what;
}

// Long chunks (searched 64 bytes at a time for a pair that drops a zero) give the
// bytes and the state that the same data fed one byte at a time gives, at
// every density of 0xFF and 0x00 and for chunks that end anywhere.
TEST(UnsynchOpsTest, LongChunksDecodeAsByteByByte)
{
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(3);
    // The density is the percentage of FF and 00 bytes together, half of each; -1 selects the
    // separate runs built below.
    for (const int density : {0, 2, 20, 60, 100, -1}) {
        SCOPED_TRACE(density);
        Bytes data(5000);
        for (unsigned char& b : data) {
            // At density 20, rolls 0 to 9 give FF, 10 to 19 give 00, and the others a byte from 1
            // to 254, which is neither. At -1 no roll is below either limit, so the data starts
            // out plain.
            const int roll = static_cast<int>(random() % 100);
            b = roll < density / 2 ? 0xFF : (roll < density ? 0x00 : static_cast<unsigned char>(1 + random() % 254));
        }
        if (density < 0) {
            // Runs of 1 to 9 FF, each followed by 00 or another byte, apart
            // by up to 100 plain bytes: both run parities at every offset.
            for (size_t at = random() % 100; at + 10 < data.size(); at += 10 + random() % 100) {
                // A run has at most nine FF, so the byte after it is at most at + 9, which the
                // loop condition keeps inside the data. Stepping on by at least ten keeps one run
                // from overwriting the previous one.
                const size_t run = 1 + random() % 9;
                std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), run, 0xFF);
                data[at + run] = random() % 2 ? 0x00 : 0x41;
            }
        }
        CUnsynchOps single;
        Bytes expected;
        for (unsigned char b : data) {
            // Two bytes of room, since a single byte can release a held FF and then come out
            // itself.
            unsigned char out[2];
            const size_t n = single.Decode(&b, out, 1);
            expected.insert(expected.end(), out, out + n);
        }
        CUnsynchOps chunked;
        Bytes got;
        for (size_t at = 0; at < data.size();) {
            // Chunks of 1 to 300 bytes, cut to what is left, fall on both sides of the 64-byte
            // search step and end at arbitrary points within a run.
            const size_t n = std::min<size_t>(data.size() - at, 1 + random() % 300);
            Bytes out(n + 1);
            out.resize(chunked.Decode(data.data() + at, out.data(), n));
            got.insert(got.end(), out.begin(), out.end());
            at += n;
        }
        EXPECT_EQ(got, expected);
        // Equal output is not enough: a state that differs after the last byte would show only in
        // the chunk that follows.
        EXPECT_EQ(chunked.pendingFF, single.pendingFF);
        EXPECT_EQ(chunked.lastWasFF, single.lastWasFF);
        EXPECT_EQ(chunked.droppedZero, single.droppedZero);
    }
}

class UnsynchReaderTest : public FileReaderTest {
protected:
    Bytes ReadAll(CUnsynchReader& reader, size_t step)
    {
        Bytes out;
        Bytes buffer(step);
        for (;;) {
            // Short reads are accepted and only a result of 0 or less ends the loop. The reader is
            // then at its end, so callers set the range again before reading it once more.
            const int64_t got = reader.Read(buffer.data(), static_cast<int64_t>(step));
            if (got <= 0)
                break;
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        }
        return out;
    }
};

TEST_F(UnsynchReaderTest, PendingFFResolvedAcrossReadsHoldsTheExtraByte)
{
    // Reading 41 FF first leaves FF pending; the next read of 2 bytes meets
    // 42 43 and returns FF 42, holding 43 for the read after it.
    CFileReader file(MakeFile("pending.bin", {0x41, 0xFF, 0x42, 0x43, 0x44, 0x45}));
    // The caller must never get more bytes than it asked for, yet settling a pending FF can yield
    // two at once. The reader keeps the second one and gives it out first on the next read.
    CUnsynchReader reader(file);
    reader.SetUnsynchronised(true);
    unsigned char buffer[4] = {};
    EXPECT_EQ(reader.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(reader.Read(buffer, 2), 2); // reads FF (pending), then 42
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0x42);
    EXPECT_EQ(reader.Read(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 0x43);
    EXPECT_EQ(buffer[1], 0x44);

    // FF pending, raw 41 42 next: a read of 2 gives FF 41 and holds 42.
    CFileReader second(MakeFile("held.bin", {0xFF, 0x41, 0x42, 0x43, 0x44}));
    CUnsynchReader held(second);
    held.SetUnsynchronised(true);
    EXPECT_EQ(held.Read(buffer, 1), 1); // FF pending then resolved by 41: FF, holds 41
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(held.Read(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(buffer[1], 0x42);
    // Only 43 and 44 are left, so a request for four returns two.
    EXPECT_EQ(held.Read(buffer, 4), 2);
    EXPECT_EQ(buffer[0], 0x43);
    EXPECT_EQ(buffer[1], 0x44);
}

TEST_F(UnsynchReaderTest, RangeLimitsAndTrailingFFIsNotLost)
{
    // Bytes 0..3 are outside the range; the range [4, 9) ends in FF.
    CFileReader file(MakeFile("range.bin", {1, 2, 3, 4, 0xFF, 0x00, 0xE0, 0x10, 0xFF, 0x00, 7}));
    CUnsynchReader reader(file);
    reader.SetUnsynchronised(true);
    ASSERT_TRUE(reader.SetRange(4, 9));
    // The last FF, at offset 8, has no byte after it within the range. It must still come out at
    // the end, and the zero at offset 9 must not be consulted. Steps of 1 and 64 have to agree on
    // this.
    EXPECT_EQ(ReadAll(reader, 1), (Bytes{0xFF, 0xE0, 0x10, 0xFF}));
    ASSERT_TRUE(reader.SetRange(4, 9));
    EXPECT_EQ(ReadAll(reader, 64), (Bytes{0xFF, 0xE0, 0x10, 0xFF}));
    ASSERT_TRUE(reader.SetRange(8, 10)); // FF 00 at the end: one FF
    EXPECT_EQ(ReadAll(reader, 64), (Bytes{0xFF}));
    EXPECT_FALSE(reader.SetRange(-1, 3));
    EXPECT_FALSE(reader.SetRange(5, 3));
    EXPECT_EQ(ReadAll(reader, 64), Bytes{}); // unchanged, still at its end

    // Without the flag the bytes pass as they are.
    reader.SetUnsynchronised(false);
    ASSERT_TRUE(reader.SetRange(4, 9));
    // With steps of 3 this takes one full read and one of two bytes. The zero after the first FF
    // is now kept.
    EXPECT_EQ(ReadAll(reader, 3), (Bytes{0xFF, 0x00, 0xE0, 0x10, 0xFF}));
    unsigned char byte;
    EXPECT_EQ(reader.Read(&byte, 0), 0);
    // The range ends at 9 while the file continues, so the end reported here is that of the range.
    EXPECT_EQ(reader.ReadByte(), -1);
}

TEST_F(UnsynchReaderTest, StartsAtTheReadersPositionOverTheWholeFile)
{
    CFileReader file(MakeCountingFile());
    ASSERT_TRUE(file.SeekSet(150));
    CUnsynchReader reader(file);
    // Making the reader must leave the file where it was, although its range spans the whole file
    // from 0 to 200.
    EXPECT_EQ(file.Tell(), 150);
    EXPECT_EQ(reader.ReadByte(), 150);
    EXPECT_EQ(reader.GetInner().GetEnd(), 200);

    // Made over a bounded reader: the bounded reader's end, its position kept.
    CBoundedFileReader bounded(file, 100, 120);
    // The seek counts from the range's start, so 5 means file offset 105.
    ASSERT_TRUE(bounded.SeekSet(5));
    CUnsynchReader overBounded(bounded);
    EXPECT_EQ(bounded.Tell(), 105);
    EXPECT_EQ(overBounded.GetInner().GetEnd(), 120);
    EXPECT_EQ(overBounded.ReadByte(), 105);
}

// Unsynchronisation written by mutagen's ID3 encoder must read back
// exactly, whatever the read sizes.
TEST_F(UnsynchReaderTest, ReadsBackWhatMutagenUnsynchronised)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    std::mt19937 random(20261214);
    std::vector<Bytes> originals;
    for (int i = 0; i < 40; ++i) {
        Bytes bytes(1 + random() % 3000);
        for (unsigned char& b : bytes) {
            // Many FF, 00 and E0 bytes so every rule is met often.
            const unsigned r = random() % 8;
            // Of eight equally likely rolls, three give FF, one 00 and one E0; the other three
            // give a random byte, which may be one of these again.
            b = r < 3 ? 0xFF : r == 3 ? 0x00 : r == 4 ? 0xE0 : static_cast<unsigned char>(random());
        }
        if (i % 4 == 0)
            bytes.back() = 0xFF; // a trailing FF gets a 00 appended by the encoder
        originals.push_back(bytes);
        testsupport::WriteFileBytes(dir / ("plain" + std::to_string(i)), bytes);
    }
    // HEAD and TAIL surround the encoded data with four foreign bytes each, so a reader that
    // strays outside its range shows up as a mismatch.
    const std::string script =
        "import sys\n"
        "from mutagen.id3._util import unsynch\n"
        "for i in range(int(sys.argv[2])):\n"
        "    p = sys.argv[1] + '/plain%d' % i\n"
        "    data = open(p, 'rb').read()\n"
        "    open(sys.argv[1] + '/unsynch%d' % i, 'wb').write(b'HEAD' + unsynch.encode(data) + b'TAIL')\n";
    // With -c, Python puts "-c" itself in sys.argv[0], so the folder is argument 1 and the count
    // argument 2.
    const auto result = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c", script, dir.Path().string(), std::to_string(originals.size())});
    ASSERT_EQ(result.status, 0) << "mutagen missing?";

    for (size_t i = 0; i < originals.size(); ++i) {
        const auto path = dir / ("unsynch" + std::to_string(i));
        // The size is taken from the encoded file, as the inserted zeros make it longer than the
        // original.
        const int64_t size = static_cast<int64_t>(testsupport::ReadFileBytes(path).size());
        // An original has at most 3000 bytes, so 4096 and 10000 ask for all of it at once, while
        // 1, 2 and 7 split pairs of FF and 00 across reads.
        for (size_t step : {size_t(1), size_t(2), size_t(7), size_t(4096), size_t(10000)}) {
            CFileReader file(path.string());
            CUnsynchReader reader(file);
            reader.SetUnsynchronised(true);
            ASSERT_TRUE(reader.SetRange(4, size - 4));
            EXPECT_EQ(ReadAll(reader, step), originals[i]) << "string " << i << " step " << step;
        }
    }
}

} // namespace
