// The MP3 buffer reader: a lame-made file decoded through the audiodump tool
// (in order and in shuffled block order) gives as many frames as mpg123
// --no-gapless plus the silent frame written for the encoder's information
// frame, the same output either way, and a read that starts inside the last
// frame is completed with zeros.

#include "core/TextConversion.h"
#include "formats/Mp3BufferReader.h"
#include "formats/Mp3Info.h"
#include "formats/SongFormats.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string& AudioDump()
{
    static const std::string path = (testsupport::BinaryDir() / "tools" / "audiodump").string();
    return path;
}

// The float samples of a WAV file written by audiodump (header of 58 bytes).
std::vector<float> ReadDump(const std::string& path)
{
    const auto bytes = testsupport::ReadFileBytes(path);
    constexpr size_t kHeader = 58;
    if (bytes.size() < kHeader || std::memcmp(bytes.data() + kHeader - 8, "data", 4) != 0)
        return {};
    std::vector<float> out((bytes.size() - kHeader) / 4);
    std::memcpy(out.data(), bytes.data() + kHeader, out.size() * 4);
    return out;
}

TEST(Mp3BufferReader, DumpMatchesMpg123CountAndShuffledOrderAndEndsInZeros)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    testsupport::TempDir dir;
    const std::string wav = (dir / "in.wav").string();
    const std::string mp3 = (dir / "tone.mp3").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "1.3", "sine", "440",
                                       "sine", "1250", "vol", "0.5"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);

    const std::string plain = (dir / "plain.wav").string();
    const std::string shuffled = (dir / "shuffled.wav").string();
    ASSERT_EQ(testsupport::RunCommand({AudioDump(), mp3, plain}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({AudioDump(), mp3, shuffled, "--shuffle"}).status, 0);
    const std::vector<float> ours = ReadDump(plain);
    const std::vector<float> mixed = ReadDump(shuffled);
    ASSERT_FALSE(ours.empty());

    const auto peer = testsupport::RunCommand({"mpg123", "-q", "--no-gapless", "-e", "f32", "-s", mp3});
    ASSERT_EQ(peer.status, 0);
    const size_t theirs = peer.output.size() / 4;
    // lame writes an information frame, which decodes to one silent frame.
    constexpr size_t kSilentFrame = 1152 * 2;
    EXPECT_EQ(ours.size(), theirs + kSilentFrame);
    for (size_t i = 0; i < kSilentFrame && i < ours.size(); ++i)
        ASSERT_EQ(ours[i], 0.0f) << i;
    float peak = 0.0f;
    for (const float v : ours)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.3f);
    ASSERT_EQ(mixed.size(), ours.size());
    EXPECT_EQ(std::memcmp(mixed.data(), ours.data(), ours.size() * sizeof(float)), 0);

    // A read that starts inside the last frame: the rest of the frame, then
    // zeros, and the full count.
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(mp3).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    song->ReadSongInfo();
    for (int step = 0; step < 100000 && !song->IsInformationReady(); ++step)
        song->Run();
    ASSERT_TRUE(song->IsInformationReady());
    const int32_t total = static_cast<int32_t>(song->GetLengthSamples());
    EXPECT_EQ(size_t(total) * 2, ours.size());
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        ASSERT_NE(dynamic_cast<CMp3BufferReader*>(reader.get()), nullptr);
        ASSERT_TRUE(reader->PrepareBuffers());
        constexpr int32_t kInside = 100;
        constexpr int32_t kCount = 3000;
        std::vector<float> left(kCount, 1.0f), right(kCount, 1.0f);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), total - kInside, kCount), kCount);
        for (int32_t i = kInside; i < kCount; ++i) {
            ASSERT_EQ(left[size_t(i)], 0.0f) << i;
            ASSERT_EQ(right[size_t(i)], 0.0f) << i;
        }
    }
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    song->Release();
}

} // namespace
