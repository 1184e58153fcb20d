// Test label: threads (a reader thread scans the song)
// The MP3 song record with its tags: the frame index stored in the tag (used
// without a full scan, ignored when it cannot be right), a tag grown by
// mid3v2 behind the program's back (lost synchronisation, rescan, the same
// samples), a decoder that cannot open, tag reading through the record
// (ID3v1, ID3v2, the picture, the overview) and the record's tag writer on
// files it cannot replace.

#include "core/ApplicationOptions.h"
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "formats/ID3TagHandler.h"
#include "formats/Mp3BufferReader.h"
#include "formats/Mp3Info.h"
#include "formats/Mp3TagWriter.h"
#include "formats/MpegFileSource.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

const char kLostSync[] = "Corrupt file: This mp3 lost synchronization between the frame index and the frames";
const char kNotPlayable[] = "Corrupt file: This mp3 is completely invalid and is not playable";

// A 2-second stereo lame file (CBR 128 kbit/s, 44.1 kHz, no tag).
std::string MakeMp3(const testsupport::TempDir& dir, const std::string& name)
{
    const std::string wav = (dir / (name + ".wav")).string();
    const std::string mp3 = (dir / name).string();
    EXPECT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "2", "sine", "440", "sine",
                                       "1250", "vol", "0.5"})
                  .status,
              0);
    EXPECT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
    return mp3;
}

// A record that keeps itself alive for the test.
struct Song {
    CMp3Info* song;
    explicit Song(const std::string& path) : song(new CMp3Info(0, Utf8ToWide(path).c_str(), false)) { song->AddRef(); }
    ~Song() { song->Release(); }
    CMp3Info* operator->() { return song; }
    CMp3Info* get() { return song; }
};

void ScanUntilReady(CMp3Info* song)
{
    for (int step = 0; step < 100000 && !song->IsInformationReady(); ++step)
        song->Run();
    ASSERT_TRUE(song->IsInformationReady());
}

std::u16string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text ? std::u16string(text) : std::u16string();
}

// Every sample of the song, left and right interleaved, read in blocks.
std::vector<float> DecodeAll(CMp3BufferReader& reader, int32_t total)
{
    std::vector<float> out;
    std::vector<float> left(4096), right(4096);
    for (int32_t first = 0; first < total; first += 4096) {
        const int32_t n = std::min<int32_t>(4096, total - first);
        if (reader.ReadFrames(left.data(), right.data(), first, n) != n)
            return {};
        for (int32_t i = 0; i < n; ++i) {
            out.push_back(left[size_t(i)]);
            out.push_back(right[size_t(i)]);
        }
    }
    return out;
}

// The song's own reader, owned by the test.
std::unique_ptr<CMp3BufferReader> NewReader(CMp3Info* song)
{
    return std::unique_ptr<CMp3BufferReader>(static_cast<CMp3BufferReader*>(song->CreateBufferReader(nullptr, false)));
}

std::vector<float> DecodeSong(CMp3Info* song)
{
    std::unique_ptr<CMp3BufferReader> reader = NewReader(song);
    if (!reader->PrepareBuffers())
        return {};
    return DecodeAll(*reader, int32_t(song->GetLengthSamples()));
}

// Runs the reader's worker as a deck would until the song is ready (its
// thread start, then the scan steps while the song is not ready), then
// stops it so the test drives the reader alone.
void StartUntilReady(CMp3BufferReader& reader, CMp3Info* song)
{
    reader.StartThread();
    for (int i = 0; i < 60000 && !song->IsInformationReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reader.StopThread();
    ASSERT_TRUE(song->IsInformationReady());
}

// The full rewrite through the record's own tag writer.
void WriteAllTags(CMp3Info* song)
{
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    ASSERT_NE(dynamic_cast<CMp3TagWriter*>(writer.get()), nullptr);
    for (int step = 0; step < 1000 && !writer->IsDone(); ++step)
        writer->WriteAllTagsStep();
    ASSERT_TRUE(writer->IsDone());
    EXPECT_FALSE(writer->HasError());
}

// Offset of the payload of the "Tarvex Offsets_" item in the file.
size_t StoredIndexPayload(const Bytes& file)
{
    const std::string name = "Tarvex Offsets_";
    for (size_t i = 0; i + name.size() + 3 < file.size(); ++i)
        if (std::memcmp(file.data() + i, name.data(), name.size()) == 0)
            return i + name.size() + 3; // the 0x00 and the two version bytes
    return 0;
}

int64_t Id3v2Length(const Bytes& file)
{
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0)
        return 0;
    return ((int64_t(file[6]) << 21) | (int64_t(file[7]) << 14) | (int64_t(file[8]) << 7) | file[9]) + 10;
}

TEST(Mp3SongRecord, StoredIndexMakesTheSongReadyWithoutAScanAndSurvivesAGrownTag)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mid3v2");
    testsupport::TempDir dir;
    const std::string mp3 = MakeMp3(dir, "stored.mp3");

    // Scan, decode, and write the tags (which store the index).
    std::vector<float> reference;
    std::vector<int64_t> offsets;
    {
        Song scanned(mp3);
        scanned->ReadSongInfo();
        ScanUntilReady(scanned.get());
        reference = DecodeSong(scanned.get());
        ASSERT_FALSE(reference.empty());
        for (int32_t k = 0; k < scanned->GetFrameCount(); ++k)
            offsets.push_back(scanned->GetFrameOffset(k));
        scanned->SetTitle(u"Stored index");
        WriteAllTags(scanned.get());
        // The record's index follows the audio behind the new tag: it still
        // plays the same, without a loss of synchronisation.
        EXPECT_EQ(scanned->GetFrameOffset(0), Id3v2Length(testsupport::ReadFileBytes(mp3)));
        EXPECT_EQ(DecodeSong(scanned.get()), reference);
        EXPECT_FALSE(scanned->IsCorrupt());
    }
    ASSERT_GT(offsets.size(), 50u);
    ASSERT_NE(StoredIndexPayload(testsupport::ReadFileBytes(mp3)), 0u);
    // mutagen sees the item: its data is the two version bytes and a payload
    // of 57 bytes plus 2 a frame.
    const auto listed = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys\nfrom mutagen.id3 import ID3\n"
         "for f in ID3(sys.argv[1]).getall('GEOB'):\n    print('%s|%s|%d' % (f.desc, f.mime, len(f.data)))",
         mp3});
    EXPECT_NE(listed.output.find("Tarvex Offsets_|application/octet-stream|" + std::to_string(59 + 2 * offsets.size())),
              std::string::npos)
        << listed.output;

    // Loading the file twice: as written, and after mid3v2 has grown its
    // tag past the room the program left.
    for (const bool grown : {false, true}) {
        SCOPED_TRACE(grown ? "tag grown by mid3v2" : "tag as written");
        if (grown) {
            ASSERT_EQ(testsupport::RunCommand({"mid3v2", "--TXXX", "pad:" + std::string(3001, 'p'), mp3}).status, 0);
        }
        const int64_t audioStart = Id3v2Length(testsupport::ReadFileBytes(mp3));
        ASSERT_GT(audioStart, 0);
        Song song(mp3);
        song->ReadSongInfo();
        EXPECT_EQ(Text(song.get(), kColumnTitle), u"Stored index");
        std::unique_ptr<CMp3BufferReader> reader = NewReader(song.get());
        StartUntilReady(*reader, song.get());
        // No scan ran: a scan would have published the size text.
        EXPECT_EQ(Text(song.get(), kColumnSizeText), u"");
        EXPECT_FALSE(song->IsScanRequested());
        EXPECT_EQ(song->GetLayer(), 3);
        EXPECT_TRUE(song->IsStereo());
        EXPECT_DOUBLE_EQ(song->GetSampleRate(), 44100.0);
        EXPECT_DOUBLE_EQ(song->GetLengthSamples(), double(offsets.size()) * 1152.0);
        EXPECT_EQ(Text(song.get(), kColumnBitrateText), u"128.0kbps");
        ASSERT_EQ(size_t(song->GetFrameCount()), offsets.size());
        EXPECT_EQ(song->GetFrameOffset(0), audioStart);
        for (size_t k = 0; k < offsets.size(); ++k)
            ASSERT_EQ(song->GetFrameOffset(int32_t(k)) - audioStart, offsets[k] - offsets[0]) << k;
        ASSERT_TRUE(reader->PrepareBuffers());
        EXPECT_EQ(DecodeAll(*reader, int32_t(song->GetLengthSamples())), reference);
        EXPECT_FALSE(song->IsCorrupt());
    }

    // An item whose frame count does not fit its payload is ignored: the
    // song is scanned (and then has its size text) and plays the same.
    Bytes file = testsupport::ReadFileBytes(mp3);
    const size_t payload = StoredIndexPayload(file);
    ASSERT_NE(payload, 0u);
    std::memset(file.data() + payload + 48, 0x7F, 4);
    testsupport::WriteFileBytes(mp3, file);
    Song song(mp3);
    std::unique_ptr<CMp3BufferReader> reader = NewReader(song.get());
    StartUntilReady(*reader, song.get());
    EXPECT_NE(Text(song.get(), kColumnSizeText), u"");
    EXPECT_EQ(size_t(song->GetFrameCount()), offsets.size());
    ASSERT_TRUE(reader->PrepareBuffers());
    EXPECT_EQ(DecodeAll(*reader, int32_t(song->GetLengthSamples())), reference);
}

// The stored item's payload: bitrate and rate texts, sample count, size,
// frame count, the 14-bit frame lengths, then layer, rate index, MPEG-1
// flag, stereo flag and channel mode.
Bytes StoredPayload(const std::vector<uint32_t>& deltas, const Bytes& facts, const char* rate = "44100.000000")
{
    Bytes out;
    for (const std::string& text : {std::string("128000.000000"), std::string(rate)}) {
        std::string field = std::string(19 - std::min<size_t>(19, text.size()), '0') + text;
        field.resize(19);
        out.insert(out.end(), field.begin(), field.end());
        out.push_back(0);
    }
    std::vector<uint8_t> numbers;
    CID3TagHandler::EncodeSevenBit(numbers, uint32_t(deltas.size() * 1152), 4);
    CID3TagHandler::EncodeSevenBit(numbers, 123456, 4);
    CID3TagHandler::EncodeSevenBit(numbers, uint32_t(deltas.size()), 4);
    out.insert(out.end(), numbers.begin(), numbers.end());
    for (uint32_t d : deltas) {
        out.push_back(uint8_t((d >> 7) & 0x7F));
        out.push_back(uint8_t(d & 0x7F));
    }
    out.insert(out.end(), facts.begin(), facts.end());
    return out;
}

TEST(Mp3SongRecord, StoredIndexPayloadsThatCannotBeRightAreIgnored)
{
    const std::vector<uint32_t> deltas{0, 417, 418, 417};
    const Bytes good{3, 0, 1, 1, 1};
    Bytes cut = StoredPayload(deltas, good);
    cut.pop_back();
    struct Case {
        const char* what;
        Bytes payload;
        bool taken;
    } cases[] = {
        {"sound item", StoredPayload(deltas, good), true},
        {"count past the payload", cut, false},
        {"shorter than the fixed fields", Bytes(56, '0'), false},
        {"rate index 3", StoredPayload(deltas, {3, 3, 1, 1, 1}), false},
        {"rate index 4", StoredPayload(deltas, {3, 4, 1, 1, 1}), false},
        {"channel mode 4", StoredPayload(deltas, {3, 0, 1, 1, 4}), false},
        {"layer 5", StoredPayload(deltas, {5, 0, 1, 1, 1}), false},
        {"MPEG-1 flag 2", StoredPayload(deltas, {3, 0, 2, 1, 1}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Song song("/nonexistent/folder/stored.mp3");
        EXPECT_EQ(song->ReadStoredFrameIndex(c.payload.data(), c.payload.size()), c.taken);
        if (!c.taken) {
            EXPECT_EQ(song->GetLayer(), 0);
            EXPECT_EQ(song->GetFrameCount(), 0);
            EXPECT_DOUBLE_EQ(song->GetLengthSamples(), 0.0);
            continue;
        }
        EXPECT_EQ(song->GetLayer(), 3);
        EXPECT_EQ(song->GetMpeg1Flag(), 1);
        EXPECT_EQ(song->GetChannelMode(), 1);
        EXPECT_TRUE(song->IsStereo());
        EXPECT_EQ(song->GetSize(), 123456);
        EXPECT_DOUBLE_EQ(song->GetLengthSamples(), 4 * 1152.0);
        EXPECT_EQ(Text(song.get(), kColumnBitrateText), u"128.0kbps");
        EXPECT_EQ(Text(song.get(), kColumnSampleRateText), u"44.1k");
        EXPECT_EQ(Text(song.get(), kColumnLengthText), u"00:00.10");
        // The index waits for its first frame.
        EXPECT_EQ(song->GetFrameCount(), 4);
        EXPECT_FALSE(song->IsFrameIndexComplete());
        std::vector<uint8_t> audio(40, 0x00);
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x44};
        std::memcpy(audio.data() + 7, header, 4);
        CMemoryByteSource source(audio.data(), audio.size());
        int64_t position = 0, size = 0;
        EXPECT_FALSE(song->FindFirstFrame(source, position, size));
        EXPECT_TRUE(song->IsFrameIndexComplete());
        EXPECT_EQ(size, 40);
        EXPECT_EQ(song->GetFrameOffset(0), 7);
        EXPECT_EQ(song->GetFrameOffset(3), 7 + 417 + 418 + 417);
    }
    // A rate text that is no number gives the stream's table rate.
    Song song("/nonexistent/folder/stored.mp3");
    const Bytes payload = StoredPayload(deltas, {3, 1, 1, 1, 1}, "nan");
    ASSERT_TRUE(song->ReadStoredFrameIndex(payload.data(), payload.size()));
    EXPECT_DOUBLE_EQ(song->GetSampleRate(), 48000.0);
}

TEST(Mp3SongRecord, FirstFrameSearchGoesOnInStepsAndEndsAtTheEnd)
{
    Song song("/nonexistent/folder/stored.mp3");
    const Bytes payload = StoredPayload({0}, {3, 0, 1, 1, 1});
    ASSERT_TRUE(song->ReadStoredFrameIndex(payload.data(), payload.size()));
    // 600 bytes of noise that holds no header, then one header.
    std::vector<uint8_t> audio(700, 0x11);
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x44};
    std::memcpy(audio.data() + 600, header, 4);
    CMemoryByteSource source(audio.data(), audio.size());
    int64_t position = 0, size = 0;
    int calls = 1;
    while (song->FindFirstFrame(source, position, size))
        ++calls;
    EXPECT_EQ(calls, 3); // 256 positions a call
    EXPECT_EQ(song->GetFrameOffset(0), 600);
    // Nothing to find: the search ends with the index still incomplete.
    Song empty("/nonexistent/folder/empty.mp3");
    ASSERT_TRUE(empty->ReadStoredFrameIndex(payload.data(), payload.size()));
    std::vector<uint8_t> noise(300, 0x11);
    CMemoryByteSource none(noise.data(), noise.size());
    position = 0;
    while (empty->FindFirstFrame(none, position, size)) {
    }
    EXPECT_FALSE(empty->IsFrameIndexComplete());
    EXPECT_FLOAT_EQ(empty->GetScanProgress(), 1.0f);
}

TEST(Mp3SongRecord, TagGrownByMid3v2AfterAScanIsRescannedAndPlaysTheSameSamples)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mid3v2");
    testsupport::TempDir dir;
    const std::string mp3 = MakeMp3(dir, "grow.mp3");
    Song song(mp3);
    ScanUntilReady(song.get());
    std::unique_ptr<CMp3BufferReader> reader = NewReader(song.get());
    ASSERT_TRUE(reader->PrepareBuffers());
    const int32_t total = int32_t(song->GetLengthSamples());
    const std::vector<float> reference = DecodeAll(*reader, total);
    ASSERT_FALSE(reference.empty());

    // mid3v2 puts a tag in front of the audio, in place.
    ASSERT_EQ(testsupport::RunCommand({"mid3v2", "-t", "Grown", "--TXXX", "pad:" + std::string(1001, 'p'), mp3}).status,
              0);
    std::vector<float> left(1000), right(1000);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 5000, 1000), 0);
    ASSERT_TRUE(song->GetCorruptMessage().has_value());
    EXPECT_EQ(WideToUtf8(*song->GetCorruptMessage()), kLostSync);
    EXPECT_FALSE(song->IsInformationReady());
    EXPECT_TRUE(song->IsScanRequested());
    EXPECT_FALSE(reader->IsDecoderOpen());

    ScanUntilReady(song.get());
    EXPECT_EQ(song->GetFrameOffset(0), Id3v2Length(testsupport::ReadFileBytes(mp3)));
    ASSERT_TRUE(reader->PrepareBuffers());
    EXPECT_EQ(DecodeAll(*reader, total), reference);
    reader.reset();
    EXPECT_EQ(song->GetOpenFileCount(), 0);
}

TEST(Mp3SongRecord, DecoderThatCannotOpenMarksTheSongAndReadsSilence)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const std::string mp3 = MakeMp3(dir, "gone.mp3");
    Song song(mp3);
    ScanUntilReady(song.get());
    std::filesystem::remove(mp3);
    std::unique_ptr<CMp3BufferReader> reader = NewReader(song.get());
    EXPECT_FALSE(reader->PrepareBuffers());
    ASSERT_TRUE(song->GetCorruptMessage().has_value());
    EXPECT_EQ(WideToUtf8(*song->GetCorruptMessage()), kNotPlayable);
    std::vector<float> left(500, 1.0f), right(500, 1.0f);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, 500), 500);
    EXPECT_EQ(left, std::vector<float>(500, 0.0f));
    EXPECT_EQ(right, std::vector<float>(500, 0.0f));
    reader.reset();
    EXPECT_EQ(song->GetOpenFileCount(), 0);
}

// Files that hold no MPEG audio stream, named .mp3: the record's scan, run
// by a reader thread as on a deck, finds no frames and marks the song not
// playable (a deck refuses a song marked so), the reader gives silence and
// the file is left as it was.
TEST(Mp3SongRecord, FileWithoutAStreamIsNotPlayable)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string wav = (dir / "noise.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "9",
                                       "whitenoise", "sine", "440"})
                  .status,
              0);
    std::filesystem::copy_file(wav, dir / "wave.mp3");
    std::filesystem::copy_file(testsupport::SourceDir() / "README.md", dir / "text.mp3");
    std::mt19937 random(7u);
    Bytes noise(1 << 20);
    for (unsigned char& b : noise)
        b = static_cast<unsigned char>(random() >> 24);
    testsupport::WriteFileBytes(dir / "random.mp3", noise);
    for (const char* name : {"wave.mp3", "text.mp3", "random.mp3"}) {
        SCOPED_TRACE(name);
        const Bytes before = testsupport::ReadFileBytes(dir / name);
        Song song((dir / name).string());
        song->ReadSongInfo();
        EXPECT_FALSE(song->IsUnsupported());
        std::unique_ptr<CMp3BufferReader> reader = NewReader(song.get());
        StartUntilReady(*reader, song.get());
        EXPECT_TRUE(song->IsUnsupported());
        ASSERT_TRUE(song->GetCorruptMessage().has_value());
        EXPECT_EQ(WideToUtf8(*song->GetCorruptMessage()), "Corrupt file: This mp3 contains no valid frames");
        EXPECT_EQ(song->GetFrameCount(), 0);
        EXPECT_DOUBLE_EQ(song->GetLengthSamples(), 0.0);
        std::vector<float> left(500, 1.0f), right(500, 1.0f);
        reader->ReadFrames(left.data(), right.data(), 0, 500);
        EXPECT_EQ(left, std::vector<float>(500, 0.0f));
        EXPECT_EQ(right, std::vector<float>(500, 0.0f));
        reader.reset();
        EXPECT_EQ(testsupport::ReadFileBytes(dir / name), before);
    }
}

// A 1x1 PNG.
const Bytes kPng = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',
                    'R',  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
                    0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 'I',  'D',  'A',  'T',  0x78, 0x9C, 0x63, 0x00,
                    0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 'I',
                    'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};

TEST(Mp3SongRecord, ReadsItsTagsPictureAndOverviewThroughItsTagHandler)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const std::string mp3 = MakeMp3(dir, "tags.mp3");
    const std::string png = (dir / "cover.png").string();
    testsupport::WriteFileBytes(png, kPng);
    // mutagen writes a 2.4 tag with a front cover and an ID3v1 block.
    const auto tagged = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1, TALB, APIC\nt=ID3()\n"
         "t.add(TIT2(encoding=3,text='Title two'))\nt.add(TPE1(encoding=1,text='Artíst'))\n"
         "t.add(APIC(encoding=0,mime='image/png',type=3,desc='',data=open(sys.argv[2],'rb').read()))\n"
         "t.save(sys.argv[1], v2_version=4, v1=2)\nID3(sys.argv[1]).save(sys.argv[1], v2_version=4, v1=2)\n"
         "print(len(open(sys.argv[1],'rb').read()))",
         mp3, png});
    ASSERT_EQ(tagged.status, 0);
    Song song(mp3);
    song->ReadSongInfo();
    EXPECT_TRUE(song->AreTagsRead());
    EXPECT_EQ(Text(song.get(), kColumnTitle), u"Title two");
    EXPECT_EQ(Text(song.get(), kColumnArtist), u"Artíst");
    EXPECT_TRUE(song->GetTagHandler().HasId3v1());
    EXPECT_EQ(song->GetOpenFileCount(), 0);

    ASSERT_TRUE(song->LocateEmbeddedPicture());
    EXPECT_EQ(song->GetEmbeddedArtMimeType(), u"image/png");
    const Bytes bytes = testsupport::ReadFileBytes(mp3);
    const int32_t at = song->GetEmbeddedArtPosition();
    ASSERT_GT(at, 0);
    ASSERT_LE(size_t(at) + kPng.size(), bytes.size());
    EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + int64_t(kPng.size())), kPng);

    // Without an Overview item there is no overview to update in place; the
    // program's full write leaves one, which is then updated where it is.
    {
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        EXPECT_FALSE(writer->WriteOverviewInPlace());
    }
    EXPECT_EQ(testsupport::ReadFileBytes(mp3), bytes);
    WriteAllTags(song.get());
    Song again(mp3);
    again->ReadSongInfo();
    const Bytes before = testsupport::ReadFileBytes(mp3);
    ASSERT_EQ(again->GetTagHandler().OverviewRows().size(), size_t(CID3TagHandler::kOverviewBytes));
    again->GetTagHandler().OverviewRows().assign(CID3TagHandler::kOverviewBytes, 0x40);
    {
        std::unique_ptr<CTagWriter> writer(again->CreateTagWriter());
        EXPECT_TRUE(writer->WriteOverviewInPlace());
    }
    const Bytes after = testsupport::ReadFileBytes(mp3);
    EXPECT_EQ(after.size(), before.size());
    Song third(mp3);
    third->ReadOverviewFromTags();
    EXPECT_EQ(third->GetTagHandler().OverviewRows(), Bytes(CID3TagHandler::kOverviewBytes, 0x40));
}

TEST(Mp3SongRecord, Id3v1BlockIsForgottenWhenTheFileNoLongerHasOne)
{
    testsupport::TempDir dir;
    const auto path = dir / "v1.mp3";
    Bytes block(128, 0);
    std::memcpy(block.data(), "TAG", 3);
    std::memcpy(block.data() + 3, "Caf\xE9", 4);
    Bytes file(300, 0x55);
    file.insert(file.end(), block.begin(), block.end());
    testsupport::WriteFileBytes(path, file);
    Song song(path.string());
    song->ReadSongInfo();
    EXPECT_EQ(Text(song.get(), kColumnTitle), u"Café");
    EXPECT_TRUE(song->GetTagHandler().HasId3v1());
    file.resize(300);
    testsupport::WriteFileBytes(path, file);
    song->ReadSongInfo();
    EXPECT_FALSE(song->GetTagHandler().HasId3v1());
}

TEST(Mp3SongRecord, Id3v1FieldsHoldWhatLatin1CanHold)
{
    testsupport::TempDir dir;
    const auto path = dir / "v1.bin";
    Song song("/m/v1.mp3");
    song->SetTitle(u"Café ✓ 日本 \U0001F600!");
    song->SetArtist(std::u16string(40, u'a').c_str());
    song->SetAlbum(u"Ünïcødé");
    CID3TagHandler handler;
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(handler.WriteId3v1(file, song.get()));
    std::fclose(file);
    const Bytes block = testsupport::ReadFileBytes(path);
    ASSERT_EQ(block.size(), 128u);
    auto field = [&](size_t offset) { return std::string(block.begin() + offset, block.begin() + offset + 30); };
    // One "?" per character Latin-1 lacks (a surrogate pair is one).
    EXPECT_EQ(field(3), std::string("Caf\xE9 ? ?? ?!") + std::string(18, '\0'));
    EXPECT_EQ(field(33), std::string(29, 'a') + std::string(1, '\0'));
    EXPECT_EQ(field(63), std::string("\xDCn\xEF" "c\xF8" "d\xE9") + std::string(23, '\0'));
    EXPECT_EQ(block[127], 12);
    // mutagen reads the block as ISO-8859-1 text.
    const auto peer = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys\nfrom mutagen.id3._id3v1 import ParseID3v1\n"
         "t=ParseID3v1(open(sys.argv[1],'rb').read())\nsys.stdout.write(str(t['TIT2']) + '|' + str(t['TALB']))",
         path.string()});
    EXPECT_EQ(peer.status, 0);
    EXPECT_EQ(peer.output, "Café ? ?? ?!|Ünïcødé");
}

TEST(Mp3SongRecord, TagWriterOnAFileItCannotReplaceReportsAndLeavesTheFile)
{
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        std::string name;
        bool readOnly;
    } cases[] = {
        {"read-only file", "song.mp3", true},
        // The temporary name (".tmp" appended) is longer than a file name
        // may be, so the new file cannot be made (whoever runs the test).
        {"temporary file cannot be made", std::string(251, 's') + ".mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = dir / (c.readOnly ? "file" : "name");
        std::filesystem::create_directory(folder);
        const auto path = folder / c.name;
        Bytes file{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
        file.resize(30, 0);
        file.insert(file.end(), 400, 0x55);
        testsupport::WriteFileBytes(path, file);
        if (c.readOnly)
            ::chmod(path.c_str(), 0444);
        Song song(path.string());
        song->ReadSongInfo();
        song->SetTitle(u"A title");
        {
            // Too little room in the old tag, or a read-only file.
            std::unique_ptr<CTagWriter> inPlace(song->CreateTagWriter());
            EXPECT_FALSE(inPlace->WriteTagsInPlace());
        }
        {
            std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
            for (int step = 0; step < 10 && !writer->IsDone(); ++step)
                writer->WriteAllTagsStep();
            EXPECT_TRUE(writer->IsDone());
            EXPECT_TRUE(writer->HasError());
        }
        EXPECT_EQ(testsupport::ReadFileBytes(path), file);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
        ::chmod(path.c_str(), 0644);
    }
}

// A writer whose in-place write failed (a file without a tag has no room
// for one) goes on to the full rewrite when it is stepped: it never ends as
// a success that wrote nothing, and the audio bytes follow the new tag.
TEST(Mp3SongRecord, WriterSteppedAfterAFailedInPlaceWriteRewritesTheFile)
{
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        bool (*inPlace)(CTagWriter&);
    } cases[] = {
        {"tags", [](CTagWriter& w) { return w.WriteTagsInPlace(); }},
        {"markers", [](CTagWriter& w) { return w.WriteMarkersInPlace(); }},
        {"gain", [](CTagWriter& w) { return w.WriteGainInPlace(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / (std::string(c.what) + ".mp3");
        const Bytes audio(400, 0x55);
        testsupport::WriteFileBytes(path, audio);
        {
            Song song(path.string());
            song->ReadSongInfo();
            song->SetTitle(u"A title");
            std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
            EXPECT_FALSE(c.inPlace(*writer));
            for (int step = 0; step < 100 && !writer->IsDone(); ++step)
                writer->WriteAllTagsStep();
            ASSERT_TRUE(writer->IsDone());
            EXPECT_FALSE(writer->HasError()) << writer->GetReplaceError();
        }
        const Bytes written = testsupport::ReadFileBytes(path);
        ASSERT_GT(written.size(), audio.size() + 10);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 3), (Bytes{'I', 'D', '3'}));
        EXPECT_EQ(Bytes(written.end() - 400, written.end()), audio);
        Song back(path.string());
        back->ReadSongInfo();
        EXPECT_EQ(Text(back.get(), kColumnTitle), u"A title");
    }
}

TEST(Mp3SongRecord, MarkersItemSortsHotCuesOnlyWhileTheOptionIsOn)
{
    CSongInfo* written = new CSongInfo(0, u"/m/cues.mp3", false);
    const int32_t positions[5] = {5000, 100, -1, 3000, 200};
    for (int i = 0; i < 5; ++i) {
        written->GetCuePoint(i)->start = positions[i];
        written->GetCuePoint(i)->kind = positions[i] >= 0 ? 1 : 0;
    }
    const std::vector<uint8_t> payload = CID3TagHandler::BuildMarkersPayload(written);
    written->Release();
    struct Case {
        bool option;
        int32_t expected[5];
    } cases[] = {
        {false, {5000, 100, -1, 3000, 200}},
        {true, {100, 200, 3000, 5000, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? "option on" : "option off");
        appoptions::SetSortCuesChronologically(c.option);
        CSongInfo* song = new CSongInfo(0, u"/m/cues.mp3", false);
        CID3TagHandler::ReadMarkersPayload(payload.data(), payload.size(), 0x0205, song, false);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(song->GetCuePoint(i)->start, c.expected[i]) << i;
        song->Release();
    }
    appoptions::SetSortCuesChronologically(false);
}

TEST(Mp3SongRecord, TagdumpPrintsTheScanAndWritesTheStoredIndex)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffprobe");
    testsupport::TempDir dir;
    const std::string mp3 = MakeMp3(dir, "dump.mp3");
    const std::string tagdump = (testsupport::BinaryDir() / "tools" / "tagdump").string();
    const auto probed = testsupport::RunCommand(
        {"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", mp3});
    const int frames = std::stoi(probed.output) + 1; // and lame's information frame
    const auto before = testsupport::RunCommand({tagdump, mp3});
    ASSERT_EQ(before.status, 0);
    EXPECT_NE(before.output.find("\"audio\":{\"frames\":" + std::to_string(frames) + ",\"layer\":3"), std::string::npos)
        << before.output;
    EXPECT_NE(before.output.find("\"stored_index\":false"), std::string::npos);
    ASSERT_EQ(testsupport::RunCommand({tagdump, "--write", mp3, "title=Dumped"}).status, 0);
    const auto after = testsupport::RunCommand({tagdump, mp3});
    EXPECT_NE(after.output.find("\"title\":\"Dumped\""), std::string::npos) << after.output;
    EXPECT_NE(after.output.find("\"stored_index\":true,\"stored_frames\":" + std::to_string(frames)), std::string::npos)
        << after.output;
}

} // namespace
