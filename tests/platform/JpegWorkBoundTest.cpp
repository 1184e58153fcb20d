// The JPEG decoder's work is bounded by the bytes present: a few bytes that
// claim a huge picture are refused before any row, and the first sign of
// corrupt data ends the decode, where libjpeg would otherwise make up the
// rest of the picture row by row. Whole pictures (cjpeg's) decode as djpeg
// decodes them, and what djpeg refuses is refused here too.
#include "platform/PictureDecoder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct CountingReceiver : platform::IJpegReceiver {
    void BeginJpeg(int32_t w, int32_t h) override
    {
        width = w;
        height = h;
    }
    void TakeJpegRow(int32_t, const uint8_t*, int32_t, int32_t) override { ++rows; }
    int32_t width = 0, height = 0;
    int64_t rows = 0;
};

void Segment(Bytes& out, uint8_t marker, const Bytes& body)
{
    out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
}

Bytes StartOfFrame(int side)
{
    return {8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 1, 1, 0x11, 0};
}

// 201 bytes: a grey 8190 x 8190 frame, one-bit Huffman codes, a scan cut
// after a few bytes by a second start-of-frame marker.
Bytes TwoFramesCutScan()
{
    Bytes out{0xFF, 0xD8};
    Bytes table{0};
    table.insert(table.end(), 64, 1);
    Segment(out, 0xDB, table);
    Segment(out, 0xC0, StartOfFrame(8190));
    Bytes huffman(18, 0);
    huffman[1] = 1; // one code of one bit, symbol 0
    Segment(out, 0xC4, huffman);
    huffman[0] = 0x10;
    Segment(out, 0xC4, huffman);
    Segment(out, 0xDA, {1, 1, 0, 0, 0x3F, 0});
    Bytes frame;
    Segment(frame, 0xC0, StartOfFrame(8190));
    out.insert(out.end(), 201 - out.size() - frame.size(), 0);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

struct Outcome {
    platform::EPictureDecode result;
    CountingReceiver receiver;
};

Outcome Decode(const Bytes& bytes)
{
    Outcome outcome{platform::EPictureDecode::kCorrupt, {}};
    platform::CPictureFile file;
    EXPECT_TRUE(file.OpenMemory(bytes.data(), bytes.size()));
    outcome.result = platform::DecodeJpegStream(file, outcome.receiver);
    return outcome;
}

// djpeg's exit status on the bytes: 0 decoded, 2 decoded with warnings,
// 1 refused.
int Djpeg(const testsupport::TempDir& dir, const Bytes& bytes)
{
    const auto path = dir / "picture.jpg";
    testsupport::WriteFileBytes(path, bytes);
    return testsupport::RunCommand({"djpeg", "-outfile", "/dev/null", path.string()}).status;
}

} // namespace

TEST(JpegWorkBound, AFewBytesClaimingAHugePictureAreRefusedBeforeAnyRow)
{
    REQUIRE_TOOL("djpeg");
    testsupport::TempDir dir;
    const Bytes attack = TwoFramesCutScan();
    ASSERT_EQ(attack.size(), 201u);
    EXPECT_EQ(Djpeg(dir, attack), 1) << "djpeg refuses it";
    const Outcome outcome = Decode(attack);
    EXPECT_EQ(outcome.result, platform::EPictureDecode::kCorrupt);
    EXPECT_EQ(outcome.receiver.rows, 0);
    EXPECT_EQ(outcome.receiver.height, 0) << "no surface of its claimed size";

    // The same bytes inside a larger file (the audio after a tag's picture):
    // the picture's own length bounds the work.
    Bytes song = attack;
    song.insert(song.end(), 1 << 20, 0x55);
    platform::CPictureFile file;
    ASSERT_TRUE(file.OpenMemory(song.data(), song.size()));
    CountingReceiver receiver;
    EXPECT_EQ(platform::DecodeJpegStream(file, receiver, int64_t(attack.size())), platform::EPictureDecode::kCorrupt);
    EXPECT_EQ(receiver.rows, 0);
}

TEST(JpegWorkBound, CorruptDataEndsTheDecodeWhereWholePicturesDecode)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    testsupport::TempDir dir;
    // A 320 x 240 colour gradient, as cjpeg encodes it.
    std::string ppm = "P6\n320 240\n255\n";
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            ppm += {char(x * 255 / 319), char(y * 255 / 239), char((x + y) & 0xFF)};
    testsupport::WriteFileBytes(dir / "picture.ppm", Bytes(ppm.begin(), ppm.end()));
    ASSERT_EQ(testsupport::RunCommand({"cjpeg", "-quality", "90", "-outfile", (dir / "whole.jpg").string(),
                                       (dir / "picture.ppm").string()})
                  .status,
              0);
    const Bytes whole = testsupport::ReadFileBytes(dir / "whole.jpg");
    ASSERT_GT(whole.size(), 1000u);
    // The scan's data: after the start-of-scan segment.
    size_t scan = 0;
    for (size_t i = 0; i + 3 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] == 0xDA) {
            scan = i + 2 + (size_t(whole[i + 2]) << 8 | whole[i + 3]);
            break;
        }
    ASSERT_GT(scan, 0u);
    Bytes cut(whole.begin(), whole.begin() + long(scan + (whole.size() - scan) / 2));
    Bytes marker = whole; // a restart marker in the middle of the data
    marker[scan + (whole.size() - scan) / 2] = 0xFF;
    marker[scan + (whole.size() - scan) / 2 + 1] = 0xD3;
    Bytes claimed = whole; // the frame claims 8000 x 8000
    for (size_t i = 0; i + 8 < claimed.size(); ++i)
        if (claimed[i] == 0xFF && claimed[i + 1] == 0xC0) {
            claimed[i + 5] = 8000 >> 8, claimed[i + 6] = 8000 & 0xFF, claimed[i + 7] = 8000 >> 8,
            claimed[i + 8] = 8000 & 0xFF;
            break;
        }
    struct Case {
        const char* name;
        const Bytes& bytes;
        bool decoded;
        int64_t mostRows;
    } cases[] = {
        {"whole", whole, true, 240},
        // Stopped at least a whole row of blocks before the end.
        {"cut in the middle of its data", cut, false, 224},
        {"a marker in the middle of its data", marker, false, 224},
        // Refused, or stopped where its data runs out.
        {"claiming 8000 x 8000", claimed, false, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int djpeg = Djpeg(dir, c.bytes);
        const Outcome outcome = Decode(c.bytes);
        EXPECT_EQ(outcome.result == platform::EPictureDecode::kDecoded, c.decoded);
        EXPECT_LE(outcome.receiver.rows, c.mostRows);
        if (c.decoded) {
            EXPECT_EQ(djpeg, 0);
            EXPECT_EQ(outcome.receiver.rows, 240);
        } else {
            EXPECT_NE(djpeg, 0) << "djpeg warns of corrupt data or refuses";
        }
    }
}
