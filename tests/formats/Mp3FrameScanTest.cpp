// The MP3 frame scan: header test, frame lengths, stepped scan into the
// frame index, majority rules, corrupt texts and display texts; chance sync
// words outside a chain of frames are no stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/Ibitstream.h"
#include "formats/Mp3FrameScan.h"
#include "formats/MpegHeaderCheck.h"
#include "tests/formats/MpegStreamWalk.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Makes a short file with sox and an encoder (lame options, or ffmpeg mp2
// when the first option is "mp2").
Bytes MakeFile(const testsupport::TempDir& dir, const std::string& name, const std::string& rate,
               const std::string& channels, const std::vector<std::string>& options, const std::string& seconds = "1")
{
    const std::string wav = (dir / (name + ".wav")).string();
    const std::string out = (dir / (name + ".mp3")).string();
    // EXPECT is used because ASSERT cannot return from a function with a result. A failed command
    // is recorded as a test failure and the function carries on.
    EXPECT_EQ(testsupport::RunCommand({"sox", "-n", "-r", rate, "-c", channels, wav, "synth", seconds, "sine", "440",
                                       "sine", "1250", "vol", "0.5"})
                  .status,
              0);
    std::vector<std::string> enc;
    // The "mp2" form needs the bitrate as a second option, for example {"mp2", "192k"}. The output
    // keeps the .mp3 name, so -f mp2 states the format that the name does not.
    if (!options.empty() && options[0] == "mp2") {
        enc = {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "mp2", "-b:a", options[1], "-f", "mp2", out};
    } else {
        enc = {"lame", "--quiet"};
        enc.insert(enc.end(), options.begin(), options.end());
        enc.push_back(wav);
        enc.push_back(out);
    }
    EXPECT_EQ(testsupport::RunCommand(enc).status, 0);
    return testsupport::ReadFileBytes(out);
}

// Runs a scan to its end and returns the finished object. The byte source lives only inside this
// function, so callers work with stored results such as offsets, counts and texts.
CMp3FrameScan Scan(const Bytes& bytes, int framesPerStep = 200, int* steps = nullptr)
{
    CMemoryByteSource source(bytes.data(), bytes.size());
    Ibitstream probe(source);
    CMp3FrameScan scan;
    scan.Start(source, probe.GetAudioStart());
    // Starts at 1 because the step that reports completion ends the loop without being counted in
    // it. A file finished by its first step gives 1.
    int n = 1;
    while (!scan.Step(framesPerStep))
        ++n;
    if (steps)
        *steps = n;
    return scan;
}

// The frames of a scanned file as separate byte runs.
std::vector<Bytes> Frames(const Bytes& bytes)
{
    const CMp3FrameScan scan = Scan(bytes);
    std::vector<Bytes> frames;
    const auto& o = scan.Offsets();
    // The index holds start positions only, so a frame's end is the start of the next one. The
    // last frame has no such end and is left out: 40 offsets give 39 byte runs. Callers that
    // compare counts use the size of this result, not the frame count of the encoded file.
    for (size_t i = 0; i + 1 < o.size(); ++i)
        frames.emplace_back(bytes.begin() + o[i], bytes.begin() + o[i + 1]);
    return frames;
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(MpegHeaderCheck, TestsTheHeaderFields)
{
    // The cases change a few bits of FFFB9064 at a time. In FB the top three bits finish the sync
    // word, and below them come the version, layer and protection bits. In 90 the high half is
    // bitrate index 9 and the next two bits are the sampling-rate index, so 9C turns that index
    // into 3 and F0 turns the bitrate index into 15.
    struct Case {
        uint32_t header;
        bool valid;
        const char* what;
    } cases[] = {
        {0xFFFB9064, true, "MPEG-1 layer III 128 kbit/s 44.1 kHz"},
        {0xFFF39064, true, "MPEG-2 layer III"},
        {0xFFE39064, false, "MPEG-2.5 (bit 20 clear)"},
        {0xFFF99064, false, "layer bits 00"},
        {0xFFFB9C64, false, "sampling-rate index 3"},
        {0xFFFB9066, true, "emphasis 10 (reserved; the frame is played without de-emphasis)"},
        {0xFFFB9065, true, "emphasis 01"},
        {0xFFFB9067, true, "emphasis 11"},
        {0xFFFBF064, false, "bitrate index 15"},
        {0xFFFB0064, false, "bitrate index 0 (free format)"},
        {0xFF7B9064, false, "sync bits broken"},
        {0xFFFD9064, true, "MPEG-1 layer II"},
        {0xFFFF9064, true, "MPEG-1 layer I"},
    };
    // One object serves every case, and each header is asked twice in a row. An answer kept from
    // the header before, or a different answer on the repeat, fails the test.
    CMpegHeaderCheck check;
    for (const Case& c : cases) {
        EXPECT_EQ(check.IsValidHeader(c.header), c.valid) << c.what;
        EXPECT_EQ(check.IsValidHeader(c.header), c.valid) << c.what << " (cached)";
    }
}

TEST(MpegHeaderCheck, FrameLengthsFollowTheLayerFormulas)
{
    struct Case {
        int version, layer, bitrateIndex, rateIndex, padding;
        int32_t length, bitrate;
    } cases[] = {
        {1, 3, 9, 0, 0, 417 - 4, 128000},   // 144 x 128000 / 44100
        {1, 3, 9, 0, 1, 418 - 4, 128000},
        {1, 3, 14, 2, 1, 1441 - 4, 320000}, // 320 kbit/s at 32 kHz
        {1, 2, 14, 2, 1, 1729 - 4, 384000}, // the longest frame
        {1, 1, 14, 0, 0, 484 - 4, 448000},  // (12 x 448000 / 44100) x 4
        {1, 1, 1, 2, 1, (12 + 1) * 4 - 4, 32000},
        {0, 3, 8, 0, 0, 208 - 4, 64000},    // 72 x 64000 / 22050
        {0, 3, 1, 2, 0, 36 - 4, 8000},
        {1, 3, 0, 0, 0, -1, 0},             // free format has no length
    };
    for (const auto& c : cases) {
        // Set to -1 so that the free-format case shows the function storing 0 itself, not leaving
        // the variable alone.
        int32_t bitrate = -1;
        EXPECT_EQ(GetMpegFrameLength(c.version, c.layer, c.bitrateIndex, c.rateIndex, c.padding, &bitrate), c.length);
        EXPECT_EQ(bitrate, c.bitrate);
    }
    EXPECT_EQ(MpegSamplesPerFrame(1, true), 384);
    EXPECT_EQ(MpegSamplesPerFrame(2, false), 1152);
    EXPECT_EQ(MpegSamplesPerFrame(3, true), 1152);
    EXPECT_EQ(MpegSamplesPerFrame(3, false), 576);
}

TEST(Mp3FrameScan, DisplayTexts)
{
    EXPECT_EQ(FormatMp3BitrateText(128000.0), "128.0kbps");
    // A megabyte is 1048576 bytes here. The 1572864 bytes give 1.5, where a decimal megabyte would
    // round to 1.6.
    EXPECT_EQ(FormatMp3SizeText(3 * 1048576 / 2), "1.5MB");
    EXPECT_EQ(FormatMp3SampleRateText(44100.0), "44.1k");
}

TEST(Mp3FrameScan, TagOnlyFileHasNoValidFrames)
{
    // The ID3v2 size field says 100 and does not count the ten header bytes, so the tag ends at
    // 110. The 50 zero bytes after it are the whole audio part and hold no sync word.
    Bytes tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
    tag.resize(110 + 50, 0);
    const CMp3FrameScan scan = Scan(tag);
    EXPECT_TRUE(scan.IsComplete());
    EXPECT_EQ(scan.FrameCount(), 0);
    EXPECT_TRUE(scan.Offsets().empty());
    ASSERT_EQ(scan.CorruptTexts().size(), 1u);
    EXPECT_EQ(scan.CorruptTexts()[0], "Corrupt file: This mp3 contains no valid frames");
    EXPECT_EQ(scan.TotalSamples(), 0u);
}

TEST(Mp3FrameScan, ScansInStepsAndIndexesEveryFrame)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Bytes bytes = MakeFile(dir, "a", "44100", "2", {"-b", "128"});
    int steps = 0;
    const CMp3FrameScan scan = Scan(bytes, 20, &steps);
    ASSERT_GT(scan.FrameCount(), 40);
    // A step that fills its quota of 20 does not report the end. With 45 frames the third step
    // takes the last five and finishes; with exactly 40 a third step is still needed to find the
    // end.
    EXPECT_EQ(steps, scan.FrameCount() / 20 + 1);
    EXPECT_TRUE(scan.CorruptTexts().empty());
    EXPECT_EQ(scan.Layer(), 3);
    EXPECT_EQ(scan.Mpeg1Flag(), 1);
    EXPECT_EQ(scan.RateIndex(), 0);
    EXPECT_TRUE(scan.Stereo());
    EXPECT_DOUBLE_EQ(scan.SampleRate(), 44100.0);
    EXPECT_DOUBLE_EQ(scan.AverageBitrate(), 128000.0);
    EXPECT_EQ(scan.TotalSamples(), uint32_t(scan.FrameCount()) * 1152u);
    EXPECT_EQ(scan.Size(), int32_t(bytes.size()));
    for (size_t i = 0; i < scan.Offsets().size(); ++i) {
        const auto o = size_t(scan.Offsets()[i]);
        EXPECT_EQ(bytes[o], 0xFF);
        // The sync word is eleven bits long: the whole first byte and the top three bits of the
        // second. The mask leaves out the version and layer bits below them.
        EXPECT_EQ(bytes[o + 1] & 0xE0, 0xE0);
    }
}

TEST(Mp3FrameScan, FreeFormatStreamHasNoValidFrames)
{
    // Twenty free-format frames (bitrate index 0) of silent data.
    Bytes bytes;
    for (int i = 0; i < 20; ++i) {
        const Bytes frame = {0xFF, 0xFB, 0x00, 0x64};
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        // With the four header bytes this makes 417 bytes, the length of an unpadded 128 kbit/s
        // frame at 44.1 kHz. The headers are evenly spaced, yet index 0 gives no length by which
        // to step from one to the next.
        bytes.resize(bytes.size() + 413, 0);
    }
    const CMp3FrameScan scan = Scan(bytes);
    EXPECT_EQ(scan.FrameCount(), 0);
    ASSERT_EQ(scan.CorruptTexts().size(), 1u);
    EXPECT_EQ(scan.CorruptTexts()[0], "Corrupt file: This mp3 contains no valid frames");
}

TEST(Mp3FrameScan, GarbageBetweenFramesIsMarkedAndBothSidesIndexed)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    std::vector<Bytes> frames = Frames(MakeFile(dir, "a", "44100", "2", {"-b", "128"}));
    const size_t count = frames.size();
    frames.insert(frames.begin() + 6, Bytes(300, 0x55));
    const Bytes bytes = Join(frames);
    const CMp3FrameScan scan = Scan(bytes);
    EXPECT_EQ(size_t(scan.FrameCount()), count);
    ASSERT_EQ(scan.CorruptTexts().size(), 1u);
    EXPECT_EQ(scan.CorruptTexts()[0], "Corrupt file: This file contains invalid audio data");
    // The garbage went in before frame 6, so it lies between the starts of frames 5 and 6. The
    // index keeps no entry for it; the gap just grows by its 300 bytes.
    EXPECT_EQ(scan.Offsets()[6] - scan.Offsets()[5], int32_t(frames[5].size() + 300));
}

TEST(Mp3FrameScan, LayerTwoFileWithOneLayerThreeFrame)
{
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    std::vector<Bytes> layer2 = Frames(MakeFile(dir, "two", "44100", "2", {"mp2", "192k"}));
    const std::vector<Bytes> layer3 = Frames(MakeFile(dir, "three", "44100", "2", {"-b", "128"}));
    const size_t count = layer2.size();
    layer2.insert(layer2.begin() + 10, layer3[5]);
    const CMp3FrameScan scan = Scan(Join(layer2));
    EXPECT_EQ(size_t(scan.FrameCount()), count + 1);
    EXPECT_EQ(scan.Layer(), 2);
    ASSERT_FALSE(scan.CorruptTexts().empty());
    EXPECT_EQ(scan.CorruptTexts().back(), "Unsupported file: This mp3 contains multiple layers");
    // The total is the frame count times the 1152 samples of the majority layer. The layer III
    // frame is counted too, and as MPEG-1 it also holds 1152.
    EXPECT_EQ(scan.TotalSamples(), uint32_t(count + 1) * 1152u);
}

TEST(Mp3FrameScan, TiesGoToTheLowerIndexAndToMono)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const std::vector<Bytes> at44 = Frames(MakeFile(dir, "a", "44100", "2", {"-b", "128", "-m", "j"}));
    const std::vector<Bytes> at48 = Frames(MakeFile(dir, "b", "48000", "1", {"-b", "128", "-m", "m"}));
    // The 48 kHz frames come first, so a rule that kept the first rate seen would fail: 44.1 kHz
    // has index 0 and wins the tie against index 1. Starting at frame 2 passes over lame's
    // information frame.
    std::vector<Bytes> mixed(at48.begin() + 2, at48.begin() + 12);            // 10 frames at 48 kHz, mono
    mixed.insert(mixed.end(), at44.begin() + 2, at44.begin() + 12);         // 10 at 44.1 kHz, joint stereo
    const CMp3FrameScan scan = Scan(Join(mixed));
    ASSERT_EQ(scan.FrameCount(), 20);
    EXPECT_EQ(scan.RateIndex(), 0);
    EXPECT_DOUBLE_EQ(scan.SampleRate(), 44100.0);
    EXPECT_FALSE(scan.Stereo());      // 10 mono, 10 stereo
    // The mode is settled apart from the stereo flag. At ten frames each the lower mode number
    // wins, so the scan reports joint stereo here while Stereo() is false.
    EXPECT_EQ(scan.ChannelMode(), 1); // joint stereo (1) against single channel (3)
}

TEST(Mp3FrameScan, FrameRunningPastTheEndIsNotCounted)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Bytes bytes = MakeFile(dir, "a", "44100", "2", {"-b", "128"});
    const CMp3FrameScan whole = Scan(bytes);
    // Keeps only the first 100 bytes of the last indexed frame. Its header is intact, but its
    // length runs past the end of the data.
    const Bytes cut(bytes.begin(), bytes.begin() + whole.Offsets().back() + 100);
    const CMp3FrameScan scan = Scan(cut);
    EXPECT_EQ(scan.FrameCount(), whole.FrameCount() - 1);
    EXPECT_TRUE(scan.CorruptTexts().empty());
    EXPECT_EQ(scan.Size(), whole.Offsets().back()); // the scan stopped at the cut frame
}

TEST(Mp3FrameScan, ChanceHeadersInGarbageAreNotFrames)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    std::vector<Bytes> frames = Frames(MakeFile(dir, "a", "44100", "2", {"-b", "128"}));
    const size_t count = frames.size();
    // 2,000 bytes holding valid headers every 300 bytes: each is a header
    // whose frame (417 bytes) ends where no header is.
    Bytes garbage(2000, 0x55);
    // Places seven headers, at 10, 310 and so on up to 1810. The frame of the last one would end
    // at 2227, which is 227 bytes into the real frame that follows the garbage.
    for (size_t at = 10; at + 4 < garbage.size(); at += 300) {
        const Bytes header = {0xFF, 0xFB, 0x90, 0x64};
        std::copy(header.begin(), header.end(), garbage.begin() + long(at));
    }
    // The later position is filled first. Inserting at the front before this would move every
    // frame by one, and index 6 would then point one frame too early.
    frames.insert(frames.begin() + 6, garbage);
    frames.insert(frames.begin(), garbage); // and before the stream
    const Bytes bytes = Join(frames);
    const CMp3FrameScan scan = Scan(bytes);
    EXPECT_EQ(size_t(scan.FrameCount()), count);
    ASSERT_GE(scan.Offsets().size(), 7u);
    EXPECT_EQ(scan.Offsets()[0], 2000);
    // The garbage at the front moved the list by one, so frames[6] is the frame that offset 5
    // points to. The second garbage block follows it and widens the gap.
    EXPECT_EQ(scan.Offsets()[6] - scan.Offsets()[5], int32_t(frames[6].size() + garbage.size()));
    EXPECT_EQ(scan.Layer(), 3);
}

TEST(Mp3FrameScan, StreamOfFewerFramesThanTheRunIsFoundWhenItEndsTheFile)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const std::vector<Bytes> frames = Frames(MakeFile(dir, "a", "44100", "2", {"-b", "128"}));
    ASSERT_GT(frames.size(), 10u);
    const Bytes junk(100, 0x00);
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t frames;
    };
    Bytes id3v1(128, 0);
    id3v1[0] = 'T';
    id3v1[1] = 'A';
    id3v1[2] = 'G';
    // A short run counts when it reaches the end of the file or an ID3v1 tag. In the third case
    // the cut frame is not counted, but its header stands where the first frame ends, and the
    // first one counts. With junk in that place the first frame is dropped as well.
    const std::vector<Case> cases = {
        {"two frames", Join({junk, frames[3], frames[4]}), 2},
        {"two frames and an ID3v1 tag", Join({junk, frames[3], frames[4], id3v1}), 2},
        {"two frames, the second cut", Join({junk, frames[3], Bytes(frames[4].begin(), frames[4].begin() + 200)}), 1},
        {"one frame and junk", Join({junk, frames[3], junk}), 0},
        {"one frame cut", Join({junk, Bytes(frames[3].begin(), frames[3].begin() + 200)}), 0},
    };
    for (const Case& c : cases) {
        const CMp3FrameScan scan = Scan(c.bytes);
        EXPECT_EQ(scan.FrameCount(), c.frames) << c.what;
    }
}

// Bytes that are no MPEG audio stream hold no frames, however many chance
// sync words they contain.
TEST(Mp3FrameScan, DataThatIsNoStreamHasNoFrames)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    std::vector<std::pair<std::string, Bytes>> inputs;
    // The quiet noise is rich in chance sync words. Its samples stay near zero, and a small
    // negative 16-bit value has FF as its high byte: -5 is stored as FB FF, so two of them in a
    // row contain FF FB, the first half of a valid header.
    const std::vector<std::vector<std::string>> waves = {
        {"-b", "16", "-c", "2", "noise.wav", "synth", "9", "whitenoise"},
        {"-b", "16", "-c", "2", "sine.wav", "synth", "9", "sine", "440"},
        {"-b", "16", "-c", "1", "quiet.wav", "synth", "9", "pinknoise", "vol", "0.001"},
        {"-b", "24", "-c", "2", "deep.wav", "synth", "5", "brownnoise"},
        {"-e", "floating-point", "-b", "32", "-c", "2", "float.wav", "synth", "5", "whitenoise"},
    };
    // Each list is copied because its file name is replaced by a full path below. The bare name
    // must be saved before that, as it labels the input and finds the file again.
    for (std::vector<std::string> wave : waves) {
        const auto name = std::find_if(wave.begin(), wave.end(), [](const std::string& a) {
            return a.find(".wav") != std::string::npos;
        });
        const std::string file = *name;
        *name = (dir / file).string();
        std::vector<std::string> argv = {"sox", "-n", "-r", "44100"};
        argv.insert(argv.end(), wave.begin(), wave.end());
        ASSERT_EQ(testsupport::RunCommand(argv).status, 0) << file;
        inputs.emplace_back(file, testsupport::ReadFileBytes(dir / file));
    }
    // The seed is fixed and the standard defines this generator's sequence, so each run tests the
    // same bytes.
    std::mt19937 random(20261214u);
    Bytes noise(1 << 20);
    for (unsigned char& b : noise)
        b = static_cast<unsigned char>(random() >> 24);
    inputs.emplace_back("1 MiB of random bytes", noise);
    // The bytes after the ID3 mark are random, so the tag's version, flags and size fields hold
    // arbitrary values.
    inputs.emplace_back("ID3 and random bytes", Join({Bytes{'I', 'D', '3'}, Bytes(noise.begin(), noise.begin() + 5000)}));
    inputs.emplace_back("a text file", testsupport::ReadFileBytes(testsupport::SourceDir() / "README.md"));
    for (const auto& input : inputs) {
        const CMp3FrameScan scan = Scan(input.second);
        EXPECT_EQ(scan.FrameCount(), 0) << input.first;
        EXPECT_EQ(scan.TotalSamples(), 0u) << input.first;
        ASSERT_FALSE(scan.CorruptTexts().empty()) << input.first;
        EXPECT_EQ(scan.CorruptTexts()[0], "Corrupt file: This mp3 contains no valid frames") << input.first;
    }
}

// Every conformance stream is indexed as the plain walk from header to
// header finds it, frames with the reserved emphasis value included.
TEST(Mp3FrameScan, ConformanceStreamsAreIndexedFrameByFrame)
{
    const std::filesystem::path folder = testsupport::TestDataDir() / "mpeg";
    // Checked first because the directory iterator throws when the folder does not exist.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << "missing test data: " << folder;
    int streams = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".bit")
            continue;
        ++streams;
        const std::string name = entry.path().stem().string();
        const Bytes bits = testsupport::ReadFileBytes(entry.path());
        // The walk starts at the first header (a cut stream begins with
        // the tail of a frame) and leaves out a last frame the end cuts.
        std::vector<int32_t> expected;
        for (const StreamFrame& frame : WalkFrames(bits, FirstStreamHeader(bits)))
            if (frame.complete)
                expected.push_back(int32_t(frame.position));
        const CMp3FrameScan scan = Scan(bits);
        // Comparing the whole lists makes a missing, an extra and a shifted frame all fail, which
        // a comparison of counts would not.
        EXPECT_EQ(scan.Offsets(), expected) << name;
    }
    // Without this an empty folder would pass, since the loop would have compared nothing.
    EXPECT_GT(streams, 20);
}

} // namespace
