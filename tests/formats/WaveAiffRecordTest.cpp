// The WAV and AIFF records and readers directly: the AIFF reader's frame
// window (a read across its boundary takes two fills, reads past the end
// are zeros), the open-file count, and the in-place item updates of both
// tag writers read back through a new record.
#include "core/TextConversion.h"
#include "formats/AiffBufferReader.h"
#include "formats/AiffInfo.h"
#include "formats/TagWriter.h"
#include "formats/WaveBufferReader.h"
#include "formats/WaveInfo.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A mono 16-bit AIFF whose frame i holds (i mod 65536) - 32768.
Bytes RampAiff(uint32_t frames)
{
    Bytes b{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1};
    b.insert(b.end(), {uint8_t(frames >> 24), uint8_t(frames >> 16), uint8_t(frames >> 8), uint8_t(frames)});
    b.insert(b.end(), {0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
    const uint32_t ssnd = 8 + 2 * frames;
    b.insert(b.end(), {'S', 'S', 'N', 'D', uint8_t(ssnd >> 24), uint8_t(ssnd >> 16), uint8_t(ssnd >> 8), uint8_t(ssnd),
                       0, 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t i = 0; i < frames; ++i) {
        const uint16_t v = uint16_t(int(i % 65536) - 32768);
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    const uint32_t form = uint32_t(b.size() - 8);
    b[4] = uint8_t(form >> 24), b[5] = uint8_t(form >> 16), b[6] = uint8_t(form >> 8), b[7] = uint8_t(form);
    return b;
}

float RampValue(int64_t frame) { return float(int16_t(uint16_t(int(frame % 65536) - 32768))) * 3.0518509e-05f; }

TEST(AiffReader, AReadAcrossTheWindowBoundaryTakesTwoFillsAndThePastReadsZeros)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "ramp.aiff").string();
    constexpr uint32_t kFrames = 120000;
    testsupport::WriteFileBytes(path, RampAiff(kFrames));
    auto* song = new CAiffInfo(0, Utf8ToWide(path).c_str(), false);
    song->AddRef();
    song->ReadSongInfo();
    ASSERT_TRUE(song->IsInformationReady());
    EXPECT_EQ(song->GetLengthSamples(), double(kFrames));
    EXPECT_EQ(song->GetSampleRate(), 44100.0);
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    {
        std::unique_ptr<CAiffBufferReader> reader(static_cast<CAiffBufferReader*>(song->CreateBufferReader(nullptr, false)));
        EXPECT_EQ(song->GetOpenFileCount(), 1);
        std::vector<float> out(32);
        const int32_t first = CCachedBufferReader::kWindowFrames - 10;
        ASSERT_EQ(reader->ReadInterleaved(out.data(), first, 32), 32);
        EXPECT_EQ(reader->GetWindowFills(), 2);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(out[size_t(i)], RampValue(first + i)) << i;
        // Again inside the second window: no new fill.
        ASSERT_EQ(reader->ReadInterleaved(out.data(), first + 20, 8), 8);
        EXPECT_EQ(reader->GetWindowFills(), 2);
        // Past the end of the song: the missing frames are zeros.
        ASSERT_EQ(reader->ReadInterleaved(out.data(), int32_t(kFrames) - 4, 8), 8);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[size_t(i)], RampValue(kFrames - 4 + i));
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(out[size_t(i)], 0.0f);
    }
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    song->Release();
}

// In-place updates of the gain and the markers, through a fresh record each
// time, for both formats.
TEST(WaveAiffWriters, GainAndMarkersAreUpdatedInPlace)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    for (const char* name : {"song.wav", "song.aiff"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "1",
                                           "sine", "440"})
                      .status,
                  0);
        auto make = [&]() -> CSongInfo* {
            CSongInfo* song = std::string(name).find(".wav") != std::string::npos
                                  ? static_cast<CSongInfo*>(new CWaveInfo(0, Utf8ToWide(path).c_str(), false))
                                  : static_cast<CSongInfo*>(new CAiffInfo(0, Utf8ToWide(path).c_str(), false));
            song->AddRef();
            song->ReadSongInfo();
            return song;
        };
        // A first full write gives the file its tag chunk.
        CSongInfo* song = make();
        song->SetTitle(u"First");
        {
            std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
            EXPECT_FALSE(writer->WriteGainInPlace()); // no tag chunk yet
            for (int step = 0; step < 1000 && !writer->IsDone(); ++step)
                writer->WriteAllTagsStep();
            EXPECT_TRUE(writer->IsDone());
            EXPECT_FALSE(writer->HasError()) << writer->GetReplaceError();
        }
        song->Release();
        const Bytes written = testsupport::ReadFileBytes(path);

        song = make();
        song->SetStoredGain(2.0);
        CSongMarker* cue = song->GetCuePoint(3);
        cue->Clear();
        cue->start = 12345;
        cue->kind = CSongMarker::kCue;
        cue->flag = 1;
        song->SetMarkersRead(true);
        {
            std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
            EXPECT_TRUE(writer->WriteGainInPlace());
            EXPECT_TRUE(writer->WriteMarkersInPlace());
        }
        song->Release();
        EXPECT_EQ(testsupport::ReadFileBytes(path).size(), written.size()); // in place

        song = make();
        EXPECT_NEAR(song->GetStoredGain(), 2.0, 0.01);
        EXPECT_EQ(song->GetCuePoint(3)->start, 12345);
        EXPECT_EQ(std::u16string(song->GetText(kColumnTitle)), u"First");
        song->Release();
    }
}

} // namespace
