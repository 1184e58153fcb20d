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

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A mono 16-bit AIFF whose frame i holds (i mod 65536) - 32768.
Bytes RampAiff(uint32_t frames)
{
    // AIFF numbers are big-endian. The four zeros after "FORM" hold the place of the size, which
    // is known only once the samples are in. The COMM size of 18 covers 2 bytes of channels, 4 of
    // frames, 2 of sample size and 10 of sample rate.
    Bytes b{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1};
    b.insert(b.end(), {uint8_t(frames >> 24), uint8_t(frames >> 16), uint8_t(frames >> 8), uint8_t(frames)});
    // After the 16 bits per sample comes the rate as an 80-bit float: exponent 0x400E is 15 above
    // the bias of 16383, so the mantissa's top 16 bits, 0xAC44, read as the whole number 44100.
    b.insert(b.end(), {0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
    // The SSND size counts 8 bytes of offset and block size, both zero here, before the samples:
    // 120000 frames give 8 + 240000 = 240008.
    const uint32_t ssnd = 8 + 2 * frames;
    b.insert(b.end(), {'S', 'S', 'N', 'D', uint8_t(ssnd >> 24), uint8_t(ssnd >> 16), uint8_t(ssnd >> 8), uint8_t(ssnd),
                       0, 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t i = 0; i < frames; ++i) {
        // Frame 0 holds -32768 and frame 65535 holds 32767, then the ramp starts again at frame
        // 65536. Neighbouring frames differ, so a read that is off by one frame shows up.
        const uint16_t v = uint16_t(int(i % 65536) - 32768);
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    // The form size leaves out the 8 bytes of "FORM" and the size itself. With 120000 frames the
    // file has 54 + 240000 bytes, so 240046 is stored.
    const uint32_t form = uint32_t(b.size() - 8);
    b[4] = uint8_t(form >> 24), b[5] = uint8_t(form >> 16), b[6] = uint8_t(form >> 8), b[7] = uint8_t(form);
    return b;
}

// The value the reader should give for a frame of the ramp. The factor is 1/32767 as a float, so
// 32767 maps to about 1.0 and -32768 to slightly below -1.0. The tests compare with EXPECT_EQ, so
// a reader that scales by another factor, such as 1/32768, fails.
float RampValue(int64_t frame) { return float(int16_t(uint16_t(int(frame % 65536) - 32768))) * 3.0518509e-05f; }

TEST(AiffReader, AReadAcrossTheWindowBoundaryTakesTwoFillsAndThePastReadsZeros)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "ramp.aiff").string();
    // The song must reach at least 22 frames past the first window, or the boundary read below
    // would run into the zeros after the end.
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
        // The reader lives in its own scope because it counts as an open file of the song: the
        // count goes from 0 to 1 here and must be back at 0 once the reader is destroyed, while
        // the song is still held.
        std::unique_ptr<CAiffBufferReader> reader(static_cast<CAiffBufferReader*>(song->CreateBufferReader(nullptr, false)));
        EXPECT_EQ(song->GetOpenFileCount(), 1);
        std::vector<float> out(32);
        // Starting 10 frames before the boundary, the 32 frames split into 10 from the first
        // window and 22 from the second.
        const int32_t first = CCachedBufferReader::kWindowFrames - 10;
        ASSERT_EQ(reader->ReadInterleaved(out.data(), first, 32), 32);
        EXPECT_EQ(reader->GetWindowFills(), 2);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(out[size_t(i)], RampValue(first + i)) << i;
        // Again inside the second window: no new fill.
        ASSERT_EQ(reader->ReadInterleaved(out.data(), first + 20, 8), 8);
        // The read starts at kWindowFrames + 10 and covers 8 frames, which the second fill already
        // holds, so the counter stays at 2.
        EXPECT_EQ(reader->GetWindowFills(), 2);
        // Past the end of the song: the missing frames are zeros.
        ASSERT_EQ(reader->ReadInterleaved(out.data(), int32_t(kFrames) - 4, 8), 8);
        // The last four frames, 119996 to 119999, are real samples. The first of them holds 119996
        // - 65536 - 32768 = 21692 before scaling.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[size_t(i)], RampValue(kFrames - 4 + i));
        // The buffer still holds samples of the earlier reads at these places, so the zeros must
        // come from the reader itself. Its return value is the full 8 as well, not the 4 frames
        // that exist.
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
        // Makes a new record of the file and reads it, so that later checks see what is on disk
        // and not what an earlier record kept in memory. The caller owns one reference and must
        // Release it.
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
            // The in-place attempt above has to come before these steps, since they write the
            // chunk whose absence it tests. The limit of 1000 turns a writer that never finishes
            // into a failed IsDone check instead of a hang.
            for (int step = 0; step < 1000 && !writer->IsDone(); ++step)
                writer->WriteAllTagsStep();
            EXPECT_TRUE(writer->IsDone());
            EXPECT_FALSE(writer->HasError()) << writer->GetReplaceError();
        }
        song->Release();
        // Taken after the full write, this is the size that the in-place updates must keep.
        const Bytes written = testsupport::ReadFileBytes(path);

        song = make();
        song->SetStoredGain(2.0);
        // The pointer leads into the song's own marker, so the fields set below are what the
        // writer later finds there.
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
        // The gain is compared with a tolerance, so its stored form need not be exact. The title
        // from the first write is checked too, as the in-place updates must leave it alone.
        EXPECT_NEAR(song->GetStoredGain(), 2.0, 0.01);
        EXPECT_EQ(song->GetCuePoint(3)->start, 12345);
        EXPECT_EQ(std::u16string(song->GetText(kColumnTitle)), u"First");
        song->Release();
    }
}

// The older overview item of a WAV's INFO list, read when the file has no
// tag chunk; an item of another size or version is skipped.
TEST(WaveRecord, OverviewItemOfTheInfoList)
{
    testsupport::TempDir dir;
    for (const bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "version 1.5" : "version 1.4");
        // The rows are filled with i * 7 modulo 256, a pattern that repeats only after 256 bytes,
        // so rows read from a slightly wrong position do not match.
        Bytes rows(3840);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t(i * 7);
        // RIFF sizes are little-endian: 0x02, 0x0F is 3842, the two version bytes and 3840 bytes
        // of rows. Only the second version byte differs between the passes, so the size is right
        // in both.
        Bytes item{'Q', 'V', 'O', 'V', 0x02, 0x0F, 0, 0, 1, uint8_t(valid ? 5 : 4)};
        item.insert(item.end(), rows.begin(), rows.end());
        Bytes list{'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
        list.insert(list.end(), item.begin(), item.end());
        // The list has 12 + 10 + 3840 = 3862 bytes, and 3854 without its own header. That fits the
        // two size bytes set below.
        const uint32_t listSize = uint32_t(list.size() - 8);
        list[4] = uint8_t(listSize), list[5] = uint8_t(listSize >> 8);
        // A minimal mono 16-bit WAV at 8000 Hz with two frames of sound. It has no tag chunk,
        // which is what sends the reading to the INFO list.
        Bytes file{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                   0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
        file.insert(file.end(), list.begin(), list.end());
        // Computed after the list is appended, because the RIFF size must cover it: 48 + 3862 - 8
        // = 3902.
        const uint32_t riff = uint32_t(file.size() - 8);
        file[4] = uint8_t(riff), file[5] = uint8_t(riff >> 8), file[6] = uint8_t(riff >> 16);
        const std::string path = (dir / "overview.wav").string();
        testsupport::WriteFileBytes(path, file);
        auto* song = new CWaveInfo(0, Utf8ToWide(path).c_str(), false);
        song->AddRef();
        song->ReadSongInfo();
        song->ReadOverviewFromTags();
        if (valid)
            EXPECT_EQ(song->GetTagHandler().OverviewRows(), std::vector<uint8_t>(rows.begin(), rows.end()));
        else
            EXPECT_TRUE(song->GetTagHandler().OverviewRows().empty());
        EXPECT_EQ(song->GetOpenFileCount(), 0);
        song->Release();
    }
}

// A picture in a tag chunk that mutagen wrote is located in the file.
TEST(WaveAiffRecords, PictureInTheTagChunkIsLocated)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    for (const char* name : {"art.wav", "art.aiff"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "0.2",
                                           "sine", "440"})
                      .status,
                  0);
        const auto added = testsupport::RunCommand(
            {testsupport::SystemPython(), "-c",
             "import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.aiff import AIFF\nfrom mutagen.id3 import APIC\n"
             "f = (AIFF if sys.argv[1].endswith('.aiff') else WAVE)(sys.argv[1])\nf.add_tags()\n"
             "f.tags.add(APIC(encoding=0, mime='image/png', type=3, desc='', data=b'PICTURE-BYTES' * 10))\nf.save()\n"
             "d = open(sys.argv[1], 'rb').read()\nprint(d.find(b'PICTURE-BYTES'))",
             path});
        ASSERT_EQ(added.status, 0);
        // The script prints where the picture's bytes first occur in the saved file, which gives a
        // position found independently of the tag handler. The status is checked first, as stol
        // throws on text without a number.
        const long offset = std::stol(added.output);
        CSongInfo* song = std::string(name).find(".wav") != std::string::npos
                              ? static_cast<CSongInfo*>(new CWaveInfo(0, Utf8ToWide(path).c_str(), false))
                              : static_cast<CSongInfo*>(new CAiffInfo(0, Utf8ToWide(path).c_str(), false));
        song->AddRef();
        song->ReadSongInfo();
        EXPECT_TRUE(song->ReadTagLayout());
        // The handler is reached through the concrete class, so this cast must pick the same class
        // as the creation above. The reference stays in use until the song is released.
        CID3TagHandler& handler = std::string(name).find(".wav") != std::string::npos
                                      ? static_cast<CWaveInfo*>(song)->GetTagHandler()
                                      : static_cast<CAiffInfo*>(song)->GetTagHandler();
        EXPECT_EQ(handler.GetPictureMime(), "image/png");
        EXPECT_EQ(handler.GetPictureDataPosition(), offset);
        // "PICTURE-BYTES" has 13 characters and is repeated 10 times.
        EXPECT_EQ(handler.GetPictureDataLength(), 130);
        // Located again on the picture thread while the song's own file is
        // opened and closed (as its analysis does): the same answer, and no
        // read through a reader closed under it.
        std::atomic<bool> done{false};
        std::thread analysis([&] {
            while (!done) {
                song->OpenFile();
                song->CloseFile();
            }
        });
        // EXPECT is needed here: a failing ASSERT would return while the thread is still joinable,
        // and destroying such a std::thread ends the whole program.
        for (int i = 0; i < 300; ++i)
            EXPECT_TRUE(song->ReadTagLayout());
        // The flag must be set before the join, or the loop would never end. The join must come
        // before the song is released, because the thread uses it until then.
        done = true;
        analysis.join();
        EXPECT_EQ(handler.GetPictureDataPosition(), offset);
        // Each OpenFile in the thread is matched by a CloseFile, so any count left over would come
        // from a reading of the layout that kept the file open or from a count that lost an
        // update.
        EXPECT_EQ(song->GetOpenFileCount(), 0);
        song->Release();
    }
}

} // namespace
