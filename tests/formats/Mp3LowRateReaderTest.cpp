// MPEG-2 layer III (16, 22.05 and 24 kHz) through the road a deck uses:
// files made with sox and lame (white and pink noise, full-scale chords,
// noise bursts whose attacks force short blocks, and those short blocks
// turned into mixed blocks), single channel, stereo and joint stereo, read
// as songs through the audiodump tool and compared with mpg123 --no-gapless
// frame by frame within the full-accuracy limits; and streams whose frames
// all carry the reserved emphasis value, which decode whole as mpg123
// decodes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/MpegHeaderCheck.h"
#include "tests/formats/Mp3ReaderOutput.h"
#include "tests/formats/MpegStreamWalk.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A signal made with sox at the rate with the channels, as a WAV file.
bool MakeSignal(const testsupport::TempDir& dir, const std::string& signal, const std::string& rate, int channels,
                const std::string& wav)
{
    const std::string c = std::to_string(channels);
    if (signal == "chord") {
        // A major triad, one tone per sox channel, mixed down and
        // normalised to just under full scale.
        const std::string triad = (dir / "triad.wav").string();
        if (testsupport::RunCommand({"sox", "-V1", "-R", "-n", "-r", rate, "-c", "3", triad, "synth", "1.5", "sine", "220", "sine",
                                     "277.18", "sine", "329.63"})
                .status != 0)
            return false;
        const std::string mix = channels == 1 ? "1,2,3" : "1,2";
        std::vector<std::string> command = {"sox", "-V1", "-R", triad, wav, "remix", mix};
        if (channels == 2)
            command.push_back("2,3");
        command.insert(command.end(), {"gain", "-n", "-0.05"});
        return testsupport::RunCommand(command).status == 0;
    }
    const bool longBursts = signal == "long bursts";
    std::vector<std::string> command = {"sox", "-V1", "-R", "-n", "-r", rate, "-c", c, wav, "synth",
                                        longBursts ? "3" : "1.5"};
    if (signal == "white")
        command.insert(command.end(), {"whitenoise", "vol", "0.9"});
    else if (signal == "pink")
        command.insert(command.end(), {"pinknoise", "gain", "-n", "-0.5"});
    else // bursts: noise switched on and off three (or five) times a second
        command.insert(command.end(), {"whitenoise", "synth", "square", "amod", longBursts ? "5" : "3"});
    return testsupport::RunCommand(command).status == 0;
}

// True when the first frame is the encoder's information frame, which
// mpg123 leaves out and the reader writes as a frame of silence.
bool FirstFrameIsInformation(const Bytes& bytes, const StreamFrame& first)
{
    const auto begin = bytes.begin() + long(first.position);
    const auto end = begin + std::min<long>(4 + first.length, long(bytes.size()) - long(first.position));
    for (const char* tag : {"Info", "Xing"})
        if (std::search(begin, end, tag, tag + 4) != end)
            return true;
    return false;
}

// The side information of one channel of an MPEG-2 layer III frame (one
// granule), as far as these tests need it.
struct LsfChannel {
    uint32_t scalefacCompress = 0;
    int blockType = 0;      // 0 without window switching
    size_t mixedFlagBit = 0; // bit position of the mixed-block flag in the file
};

struct LsfFrame {
    bool intensity = false; // joint stereo with the intensity bit set
    std::vector<LsfChannel> channels;
};

std::vector<LsfFrame> LsfSideInformation(const Bytes& bytes, const std::vector<StreamFrame>& frames)
{
    std::vector<LsfFrame> result;
    for (const StreamFrame& f : frames) {
        if (!f.complete || f.layer != 3 || f.mpeg1)
            continue;
        const MpegHeaderFields h(StreamWord(bytes, size_t(f.position)));
        size_t bit = size_t(f.position + 4 + (h.protectionBit ? 0 : 2)) * 8;
        auto read = [&](int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i, ++bit)
                v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
            return v;
        };
        LsfFrame frame;
        frame.intensity = h.channelMode == 1 && (h.modeExtension & 1);
        read(8);                       // main_data_begin
        read(f.channels == 1 ? 1 : 2); // private bits
        for (int ch = 0; ch < f.channels; ++ch) {
            LsfChannel c;
            read(12 + 9 + 8); // part2_3_length, big_values, global_gain
            c.scalefacCompress = read(9);
            if (read(1)) { // window switching
                c.blockType = int(read(2));
                c.mixedFlagBit = bit;
                read(1 + 10 + 9); // mixed flag, two table selects, three subblock gains
            } else {
                read(22); // three table selects, two region counts
            }
            read(2); // scalefac_scale, count1table_select
            frame.channels.push_back(c);
        }
        result.push_back(frame);
    }
    return result;
}

int ShortBlockGranules(const Bytes& bytes, const std::vector<StreamFrame>& frames)
{
    int count = 0;
    for (const LsfFrame& frame : LsfSideInformation(bytes, frames))
        for (const LsfChannel& c : frame.channels)
            count += c.blockType == 2 ? 1 : 0;
    return count;
}

// Turns the short-block frames whose data reads the same either way into
// mixed-block frames (no encoder at hand writes mixed blocks): a mixed block
// reads 3 scale factors fewer from the first partition, so the frame's bits
// stay where they are when that partition's scale factors take 0 bits
// (ISO/IEC 13818-3 slen1 = 0). Every channel of a frame must qualify, so
// both channels of a stereo frame have the same blocks. Returns the
// channels changed.
int MakeMixedBlocks(Bytes& bytes, const std::vector<StreamFrame>& frames)
{
    auto firstPartitionBits = [](uint32_t sfc) {
        if (sfc < 400)
            return (sfc >> 4) / 5;
        if (sfc < 500)
            return ((sfc - 400) >> 2) / 5;
        return (sfc - 500) / 3;
    };
    int changed = 0;
    for (const LsfFrame& frame : LsfSideInformation(bytes, frames)) {
        bool qualifies = !frame.intensity;
        for (const LsfChannel& c : frame.channels)
            qualifies = qualifies && c.blockType == 2 && firstPartitionBits(c.scalefacCompress) == 0;
        if (!qualifies)
            continue;
        for (const LsfChannel& c : frame.channels) {
            bytes[c.mixedFlagBit / 8] = uint8_t(bytes[c.mixedFlagBit / 8] | (0x80u >> (c.mixedFlagBit % 8)));
            ++changed;
        }
    }
    return changed;
}

struct SongRun {
    std::vector<float> ours;
    std::vector<int16_t> theirs;
    size_t frameValues = 0;
    size_t informationFrames = 0;
    size_t frames = 0;
    int shortBlocks = 0;
};

// The file read as a song (audiodump) and by mpg123.
SongRun ReadBoth(const testsupport::TempDir& dir, const std::string& mp3)
{
    SongRun run;
    const Bytes bytes = testsupport::ReadFileBytes(mp3);
    const std::vector<StreamFrame> walk = WalkFrames(bytes, FirstStreamHeader(bytes));
    EXPECT_FALSE(walk.empty()) << mp3;
    if (walk.empty())
        return run;
    run.frames = size_t(std::count_if(walk.begin(), walk.end(), [](const StreamFrame& f) { return f.complete; }));
    run.frameValues = size_t(MpegSamplesPerFrame(walk.front().layer, walk.front().mpeg1)) * size_t(walk.front().channels);
    run.informationFrames = FirstFrameIsInformation(bytes, walk.front()) ? 1 : 0;
    run.shortBlocks = ShortBlockGranules(bytes, walk);
    const std::string wav = (dir / "dump.wav").string();
    const readeroutput::DumpRun dump = readeroutput::RunAudioDump(mp3, wav);
    EXPECT_EQ(dump.status, 0) << mp3 << ": " << dump.messages;
    // No guard against damaged data refuses a frame of these legal files.
    EXPECT_EQ(dump.messages, "") << mp3;
    run.ours = readeroutput::ReadDump(wav);
    run.theirs = readeroutput::Mpg123Samples(mp3);
    return run;
}

// Every frame of the song against mpg123's: equal counts (mpg123 leaves out
// the information frame, which the song holds as silence), full accuracy.
void ExpectSongMatchesMpg123(const SongRun& run, const std::string& what)
{
    ASSERT_GT(run.frameValues, 0u) << what;
    ASSERT_EQ(run.ours.size(), run.frames * run.frameValues) << what << ": the song holds every frame";
    ASSERT_EQ(run.ours.size(), run.theirs.size() + run.informationFrames * run.frameValues) << what;
    for (size_t i = 0; i < run.informationFrames * run.frameValues; ++i)
        ASSERT_EQ(run.ours[i], 0.0f) << what << ": information frame";
    const size_t compared = run.frames - run.informationFrames;
    const readeroutput::FrameComparison c =
        readeroutput::CompareFrames(run.ours, run.informationFrames, run.theirs, run.frameValues, compared);
    EXPECT_EQ(c.frames, compared) << what;
    readeroutput::ExpectFullAccuracy(c, what);
    std::printf("%-28s frames %zu rms %.3f max %d (steps of 16 bits)\n", what.c_str(), run.frames, c.rms, c.maximum);
}

struct LowRateCase {
    const char* signal;
    std::vector<std::string> lame; // bitrate options
};

class Mp3LowRateReader : public ::testing::TestWithParam<LowRateCase> {};

TEST_P(Mp3LowRateReader, EveryFrameMatchesMpg123AtEachRateAndMode)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    const LowRateCase& c = GetParam();
    struct Mode {
        const char* lame;
        int channels;
    } const modes[] = {{"m", 1}, {"s", 2}, {"j", 2}};
    for (const char* rate : {"16000", "22050", "24000"}) {
        for (const Mode& mode : modes) {
            const std::string what = std::string(c.signal) + " " + rate + " " + mode.lame;
            SCOPED_TRACE(what);
            testsupport::TempDir dir;
            const std::string wav = (dir / "in.wav").string();
            const std::string mp3 = (dir / "in.mp3").string();
            ASSERT_TRUE(MakeSignal(dir, c.signal, rate, mode.channels, wav));
            std::vector<std::string> lame = {"lame", "--quiet", "-m", mode.lame};
            lame.insert(lame.end(), c.lame.begin(), c.lame.end());
            lame.insert(lame.end(), {wav, mp3});
            ASSERT_EQ(testsupport::RunCommand(lame).status, 0);
            const SongRun run = ReadBoth(dir, mp3);
            if (std::string(c.signal) == "bursts") {
                EXPECT_GT(run.shortBlocks, 0) << "the attacks force short blocks";
            }
            ExpectSongMatchesMpg123(run, what);
        }
    }
}

const LowRateCase kLowRateCases[] = {
    {"white", {"-b", "160"}},       // the highest MPEG-2 bitrate: long big-value runs, escape codes
    {"pink", {"-V", "0", "-p"}},    // variable bitrate, every frame with a CRC word
    {"chord", {"-b", "64"}},
    {"bursts", {"-b", "96"}},
};

INSTANTIATE_TEST_SUITE_P(Signals, Mp3LowRateReader, ::testing::ValuesIn(kLowRateCases),
                         [](const ::testing::TestParamInfo<LowRateCase>& info) {
                             return std::string(info.param.signal);
                         });

// Mixed blocks (two long subbands, short blocks above) at each MPEG-2 rate
// and mode, made from lame's short blocks, decode as mpg123 decodes them.
TEST(Mp3LowRateReader, MixedBlocksMatchMpg123)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    struct Mode {
        const char* lame;
        int channels;
    } const modes[] = {{"m", 1}, {"s", 2}, {"j", 2}};
    for (const char* rate : {"16000", "22050", "24000"}) {
        for (const Mode& mode : modes) {
            const std::string what = std::string("mixed blocks ") + rate + " " + mode.lame;
            SCOPED_TRACE(what);
            testsupport::TempDir dir;
            const std::string wav = (dir / "in.wav").string();
            const std::string mp3 = (dir / "in.mp3").string();
            ASSERT_TRUE(MakeSignal(dir, "long bursts", rate, mode.channels, wav));
            ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-m", mode.lame, "-b", "96", wav, mp3}).status, 0);
            Bytes bytes = testsupport::ReadFileBytes(mp3);
            const std::vector<StreamFrame> walk = WalkFrames(bytes, FirstStreamHeader(bytes));
            EXPECT_GT(MakeMixedBlocks(bytes, walk), 0);
            testsupport::WriteFileBytes(mp3, bytes);
            ExpectSongMatchesMpg123(ReadBoth(dir, mp3), what);
        }
    }
}

// The emphasis field only asks for de-emphasis; a frame with the reserved
// value 10 is otherwise a good frame. A stream whose every frame carries it
// is a whole song, equal to mpg123's output.
TEST(Mp3ReservedEmphasis, StreamDecodesWholeAsMpg123DecodesIt)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    struct Case {
        const char* name;
        const char* rate;
        std::vector<std::string> lame;
    } const cases[] = {
        {"MPEG-2 22.05 kHz joint", "22050", {"-b", "64", "-m", "j"}},
        {"MPEG-1 44.1 kHz stereo", "44100", {"-b", "128", "-m", "s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string wav = (dir / "in.wav").string();
        const std::string mp3 = (dir / "in.mp3").string();
        ASSERT_TRUE(MakeSignal(dir, "pink", c.rate, 2, wav));
        std::vector<std::string> lame = {"lame", "--quiet"};
        lame.insert(lame.end(), c.lame.begin(), c.lame.end());
        lame.insert(lame.end(), {wav, mp3});
        ASSERT_EQ(testsupport::RunCommand(lame).status, 0);
        Bytes bytes = testsupport::ReadFileBytes(mp3);
        const std::vector<StreamFrame> walk = WalkFrames(bytes, FirstStreamHeader(bytes));
        ASSERT_GT(walk.size(), 30u);
        for (const StreamFrame& f : walk)
            bytes[size_t(f.position) + 3] = uint8_t((bytes[size_t(f.position) + 3] & ~3u) | 2u);
        testsupport::WriteFileBytes(mp3, bytes);
        const SongRun run = ReadBoth(dir, mp3);
        EXPECT_EQ(run.frames, walk.size());
        ExpectSongMatchesMpg123(run, c.name);
    }
}

} // namespace
