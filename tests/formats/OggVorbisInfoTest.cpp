// The Ogg Vorbis song record and its buffer reader: facts and texts of files
// made with sox and oggenc, decoding checked against ffmpeg through the
// audiodump tool, shuffled block order, reads into the end, open counts.

#include "formats/OggVorbisBufferReader.h"
#include "formats/OggVorbisInfo.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/formats/OggVorbisTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using oggtest::MakeOgg;
using oggtest::Wide;

std::u16string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* t = song->GetText(column);
    return t ? std::u16string(t) : std::u16string();
}

// Owns one reference, taken in the constructor and released in the destructor. The tests declare a
// buffer reader after the SongRef it came from, so the reader is destroyed first, while the song
// is still held.
struct SongRef {
    COggVorbisInfo* song;
    explicit SongRef(const std::string& path) : song(new COggVorbisInfo(0, Wide(path).c_str())) { song->AddRef(); }
    ~SongRef() { song->Release(); }
    COggVorbisInfo* operator->() const { return song; }
};

// "Nominal bitrate: 192.000000 kb/s" from ogginfo, as the record's text.
std::string NominalBitrateText(const std::string& path)
{
    const std::string out = testsupport::RunCommand({"ogginfo", path}).output;
    const auto at = out.find("Nominal bitrate: ");
    if (at == std::string::npos)
        return {};
    char text[64];
    // 17 is the length of the label searched for. stod stops at the blank before the unit, so
    // 192.000000 kb/s becomes 192.0kbps.
    std::snprintf(text, sizeof text, "%.1fkbps", std::stod(out.substr(at + 17)));
    return text;
}

std::vector<float> ReadFloats(const std::string& path, size_t offset)
{
    const auto bytes = testsupport::ReadFileBytes(path);
    std::vector<float> out;
    // A file shorter than the offset gives no samples, which the size comparison in the test then
    // reports. Without this return the unsigned subtraction below would wrap around to a huge
    // size.
    if (bytes.size() < offset)
        return out;
    out.resize((bytes.size() - offset) / 4);
    std::memcpy(out.data(), bytes.data() + offset, out.size() * 4);
    return out;
}

const std::string& AudioDump()
{
    static const std::string path = (testsupport::BinaryDir() / "tools" / "audiodump").string();
    return path;
}

TEST(OggVorbisInfo, FactsAndTextsOfStereoAndMonoFiles)
{
    REQUIRE_OGG_TOOLS();
    REQUIRE_TOOL("ogginfo");
    testsupport::TempDir dir;
    // frames is rate times seconds: 44100 * 3.5 = 154350 and 48000 * 2 = 96000. The length is
    // checked for equality, so padding from the last encoded block may not be counted.
    struct Case {
        const char* name;
        int rate, channels;
        const char* seconds;
        std::vector<std::string> encode;
        double frames;
        const char16_t* length;
        const char16_t* rateText;
        bool stereo;
    } cases[] = {
        {"stereo", 44100, 2, "3.5", {"-b", "192"}, 154350, u"00:03.50", u"44.1k", true},
        {"mono", 48000, 1, "2", {"-q", "2"}, 96000, u"00:02.00", u"48.0k", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeOgg(dir, c.name, c.rate, c.channels, c.seconds, c.encode);
        ASSERT_FALSE(path.empty());
        SongRef song(path);
        EXPECT_EQ(song->GetFileKind(), CSongInfo::kFileKindOggVorbis);
        song->ReadSongInfo();
        EXPECT_TRUE(song->IsInformationReady());
        EXPECT_TRUE(song->AreTagsRead());
        EXPECT_TRUE(song->AreMarkersRead());
        EXPECT_EQ(song->GetSampleRate(), c.rate);
        EXPECT_EQ(song->GetLengthSamples(), c.frames);
        EXPECT_EQ(song->IsStereo(), c.stereo);
        EXPECT_EQ(Text(song.song, kColumnLengthText), c.length);
        EXPECT_EQ(Text(song.song, kColumnSampleRateText), c.rateText);
        // The expected text comes from ogginfo's view of the same file, since with a quality
        // setting the encoder, not the test, chooses the nominal rate.
        EXPECT_EQ(WideToUtf8(Text(song.song, kColumnBitrateText)), NominalBitrateText(path));
        EXPECT_EQ(Text(song.song, kColumnTitle), Wide(c.name)); // from the file name
        // Reading the facts must leave no file handle open.
        EXPECT_EQ(song->GetOpenFileCount(), 0);
        EXPECT_FALSE(song->IsCorrupt());
        const auto* size = static_cast<const int32_t*>(song->GetValue(kColumnByteSize));
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(*size, static_cast<int32_t>(std::filesystem::file_size(path)));
    }
}

// The size text is "%03.1fMB" of the file's bytes / 2^20: an encoded file
// padded after its last page to 5,242,880 bytes (vorbisfile finds the last
// page before the padding, as ogginfo does) shows "5.0MB".
TEST(OggVorbisInfo, SizeTextAndColumnOfAFiveMegabyteFile)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "five", 44100, 2, "2", {"-q", "2"});
    ASSERT_FALSE(path.empty());
    constexpr uintmax_t kBytes = 5242880;
    // resize_file can cut as well as extend: a file below the target size is padded with zeros and
    // keeps its audio, a larger one would lose its end.
    ASSERT_LT(std::filesystem::file_size(path), kBytes);
    std::filesystem::resize_file(path, kBytes);
    ASSERT_EQ(std::filesystem::file_size(path), kBytes);
    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    EXPECT_EQ(song->GetLengthSamples(), 88200.0);
    EXPECT_EQ(Text(song.song, kColumnSizeText), u"5.0MB");
    const auto* size = static_cast<const int32_t*>(song->GetValue(kColumnByteSize));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(*size, 5242880);
}

// A file that is there but holds no playable Ogg Vorbis stream (garbage, or
// an encoded file cut inside its headers) is marked corrupt and unsupported
// with the not-playable text, so a deck refuses it; it never becomes ready
// and its reader delivers silence. A missing file gets no such mark.
TEST(OggVorbisInfo, AFileThatIsNotPlayableOggIsMarkedCorruptAndUnsupported)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string whole = MakeOgg(dir, "whole", 44100, 2, "2");
    ASSERT_FALSE(whole.empty());
    const auto bytes = testsupport::ReadFileBytes(whole);
    ASSERT_GT(bytes.size(), 4000u);
    // The first Ogg page is 58 bytes long: a 27-byte page header, one segment-table byte and the
    // 30-byte identification header. So 40 bytes end inside it, and 58 end right after it, with
    // the comment and setup headers gone.
    struct Case {
        const char* name;
        std::vector<unsigned char> content;
    } cases[] = {
        {"garbage", std::vector<unsigned char>(5000, 'x')},
        {"empty", {}},
        {"cut in the first page", {bytes.begin(), bytes.begin() + 40}},
        {"cut after the first page", {bytes.begin(), bytes.begin() + 58}},
        {"cut in the setup header", {bytes.begin(), bytes.begin() + 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / (std::string(c.name) + ".ogg")).string();
        testsupport::WriteFileBytes(path, c.content);
        SongRef song(path);
        song->ReadSongInfo();
        EXPECT_FALSE(song->IsInformationReady());
        // Tags and markers count as read although the file gave none: the attempt is over, and it
        // is the information that stays not ready.
        EXPECT_TRUE(song->AreTagsRead());
        EXPECT_TRUE(song->AreMarkersRead());
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_EQ(song->GetCorruptMessage().value_or(u""), COggVorbisInfo::kNotPlayableText);
        EXPECT_TRUE(song->IsUnsupported());
        EXPECT_EQ(song->GetUnsupportedReason().value_or(u""), COggVorbisInfo::kNotPlayableText);
        EXPECT_FALSE(song->IsMissing());
        EXPECT_EQ(song->GetLengthSamples(), 0.0);
        EXPECT_EQ(song->GetOpenFileCount(), 0);
        EXPECT_FALSE(song->OpenFile());
        // A reader is made even for an unplayable file, and the test owns it. The buffers start at
        // 1.0, so the zero checked below must have been written by the read.
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        std::vector<float> left(64, 1.0f), right(64, 1.0f);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, 64), 0);
        EXPECT_EQ(left[63], 0.0f);
        EXPECT_EQ(song->GetOpenFileCount(), 0);
    }

    // The reader says so too when the file went bad after a good read.
    SongRef song(whole);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    EXPECT_FALSE(song->IsCorrupt());
    // The record has its facts from the good file. The cut one still exists, so creating the
    // reader has to find the damage and mark the song; the checks follow without any read.
    testsupport::WriteFileBytes(whole, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 1000));
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    EXPECT_TRUE(song->IsCorrupt());
    EXPECT_EQ(song->GetCorruptMessage().value_or(u""), COggVorbisInfo::kNotPlayableText);

    // A file that is not there is only missing.
    SongRef missing((dir / "gone.ogg").string());
    missing->ReadSongInfo();
    EXPECT_TRUE(missing->IsMissing());
    EXPECT_FALSE(missing->IsCorrupt());
    EXPECT_FALSE(missing->IsUnsupported());
    EXPECT_FALSE(missing->IsInformationReady());
}

TEST(OggVorbisInfo, OpeningCountsAsAnOpenFile)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "count", 44100, 2, "1");
    ASSERT_FALSE(path.empty());
    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->OpenFile());
    EXPECT_EQ(song->GetOpenFileCount(), 1);
    ASSERT_TRUE(song->OpenFile()); // closes the previous handle first
    EXPECT_EQ(song->GetOpenFileCount(), 1);
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        // The reader holds a handle of its own next to the song's, and its destruction at the
        // closing brace gives that one back.
        EXPECT_EQ(song->GetOpenFileCount(), 2);
    }
    EXPECT_EQ(song->GetOpenFileCount(), 1);
    song->CloseFile();
    // The second close finds nothing open and must not take the count below zero.
    song->CloseFile();
    EXPECT_EQ(song->GetOpenFileCount(), 0);
}

TEST(OggVorbisReader, AudioDumpEqualsFfmpegAndShuffledOrderIsBitIdentical)
{
    REQUIRE_OGG_TOOLS();
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        int rate, channels;
    } cases[] = {{"stereo", 44100, 2}, {"mono", 48000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeOgg(dir, c.name, c.rate, c.channels, "4.3");
        ASSERT_FALSE(path.empty());
        const std::string wav = (dir / (std::string(c.name) + "-dump.wav")).string();
        const std::string shuffled = (dir / (std::string(c.name) + "-shuffled.wav")).string();
        const std::string raw = (dir / (std::string(c.name) + ".f32")).string();
        ASSERT_EQ(testsupport::RunCommand({AudioDump(), path, wav}).status, 0);
        // The two dumps differ in the order in which the blocks are read. They are compared byte
        // for byte at the end of the round, so a seek may not alter a single sample.
        ASSERT_EQ(testsupport::RunCommand({AudioDump(), path, shuffled, "--shuffle"}).status, 0);
        ASSERT_EQ(testsupport::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "f32le", raw}).status, 0);

        // 58 = 12 for RIFF, 8 + 18 for fmt, 8 + 4 for fact and 8 for the data chunk header. The
        // ffmpeg output is raw samples, so it is read from offset 0.
        const auto ours = ReadFloats(wav, 58); // RIFF, fmt (18), fact, data headers
        const auto reference = ReadFloats(raw, 0);
        ASSERT_EQ(ours.size(), reference.size());
        // Counts samples over the channels: 4.3 * 44100 = 189630 frames, times 2 = 379260 for
        // stereo. 4.3 has no exact binary form, so the product is rounded, not truncated.
        EXPECT_EQ(ours.size(), size_t(std::lround(4.3 * c.rate)) * size_t(c.channels));
        float worst = 0.0f;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::fabs(ours[i] - reference[i]));
        // Two decoders may round differently, so the comparison with ffmpeg allows a small
        // difference per sample, unlike the one between our own two dumps.
        EXPECT_LE(worst, 1e-4f);
        EXPECT_EQ(testsupport::ReadFileBytes(wav), testsupport::ReadFileBytes(shuffled));
    }
}

TEST(OggVorbisReader, AReadIntoTheEndZeroFillsAndReportsNothing)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        int channels;
    } cases[] = {{"stereo", 2}, {"mono", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeOgg(dir, c.name, 44100, c.channels, "1");
        ASSERT_FALSE(path.empty());
        SongRef song(path);
        song->ReadSongInfo();
        ASSERT_EQ(song->GetLengthSamples(), 44100.0);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        // 7.0 marks what the read did not touch, so zeros that were written can be told from an
        // array left alone.
        std::vector<float> left(4096, 7.0f), right(4096, 7.0f);
        // Starts 1000 frames before the end at 44100, so 1000 frames are real and the other 3096
        // are filled with zeros. The answer is 0 and not 1000: a read that runs over the end
        // reports no partial count.
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 44100 - 1000, 4096), 0);
        float energy = 0.0f;
        for (int i = 0; i < 1000; ++i)
            energy += std::fabs(left[size_t(i)]);
        EXPECT_GT(energy, 1.0f); // the tone is there
        for (size_t i = 1000; i < 4096; ++i) {
            ASSERT_EQ(left[i], 0.0f) << i;
            if (c.channels == 2) {
                ASSERT_EQ(right[i], 0.0f) << i;
            }
        }
        if (c.channels == 1) {
            EXPECT_EQ(right[0], 7.0f); // a mono reader fills the left array only
        }
        // A whole read inside the song answers the count.
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 100, 4096), 4096);
    }
}

TEST(OggVorbisReader, ADamagedPageIsAHoleNotTheEnd)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "damaged", 44100, 2, "4");
    ASSERT_FALSE(path.empty());
    // Break the checksum of a page in the middle of the file.
    auto bytes = testsupport::ReadFileBytes(path);
    // Looks from the middle of the file for the next page start, away from the header pages at the
    // front, which the song needs to become ready.
    size_t page = bytes.size() / 2;
    while (page + 4 < bytes.size() && std::memcmp(&bytes[page], "OggS", 4) != 0)
        ++page;
    // Stops the test when no page was found. A page header has at least 27 bytes, so byte 22 is
    // then inside the file.
    ASSERT_LT(page + 30, bytes.size());
    // Bytes 22 to 25 of a page header hold its checksum. Flipping the bits of one of them
    // guarantees a mismatch and leaves the audio data itself as it was.
    bytes[page + 22] ^= 0xFF;
    testsupport::WriteFileBytes(path, bytes);

    SongRef song(path);
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    const int32_t total = int32_t(song->GetLengthSamples());
    // The cast to the concrete reader type is there to reach GetHoleCount.
    std::unique_ptr<COggVorbisBufferReader> reader(
        static_cast<COggVorbisBufferReader*>(song->CreateBufferReader(nullptr, false)));
    std::vector<float> left(size_t(total), 0.0f), right(size_t(total), 0.0f);
    reader->ReadFrames(left.data(), right.data(), 0, total);
    EXPECT_GE(reader->GetHoleCount(), 1);
    // Decoding went on after the hole: the last second still holds the tone.
    float energy = 0.0f;
    // With 4 * 44100 = 176400 samples this window runs from 88200 up to 132300. The sum must
    // exceed 1000, a mean level of about 0.023 per sample, which silence cannot reach.
    for (int32_t i = total - 2 * 44100; i < total - 44100; ++i)
        energy += std::fabs(left[size_t(i)]);
    EXPECT_GT(energy, 1000.0f);
}

} // namespace
