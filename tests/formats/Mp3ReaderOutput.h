#pragma once

// What a song's reader delivers as the audiodump tool writes it (song
// record, frame scan, buffer reader and cache, the road a deck uses), and
// its comparison with a decoder's 16-bit output frame by frame within the
// full-accuracy limits of the MPEG audio conformance test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace readeroutput {

inline const std::string& AudioDumpPath()
{
    static const std::string path = (testsupport::BinaryDir() / "tools" / "audiodump").string();
    return path;
}

struct DumpRun {
    int status = -1;
    std::string messages; // what audiodump wrote to stderr
};

// Runs audiodump FILE OUT.wav [--shuffle], keeping its messages (through
// sh, with the paths as positional arguments).
inline DumpRun RunAudioDump(const std::string& path, const std::string& wav, bool shuffle = false)
{
    std::vector<std::string> command = {"sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null", AudioDumpPath(), path, wav};
    if (shuffle)
        command.push_back("--shuffle");
    const testsupport::CommandResult result = testsupport::RunCommand(command);
    return {result.status, result.output};
}

// The float samples of a WAV file written by audiodump (a header of 58
// bytes: RIFF, an 18-byte fmt chunk, fact, data), interleaved.
inline std::vector<float> ReadDump(const std::string& path, int* channels = nullptr)
{
    const auto bytes = testsupport::ReadFileBytes(path);
    constexpr size_t kHeader = 58;
    if (bytes.size() < kHeader || std::memcmp(bytes.data() + kHeader - 8, "data", 4) != 0)
        return {};
    if (channels != nullptr)
        *channels = int(bytes[22]) | (int(bytes[23]) << 8);
    std::vector<float> out((bytes.size() - kHeader) / 4);
    std::memcpy(out.data(), bytes.data() + kHeader, out.size() * 4);
    return out;
}

// mpg123's 16-bit output of a file (--no-gapless: every frame it decodes),
// interleaved.
inline std::vector<int16_t> Mpg123Samples(const std::string& path)
{
    const auto peer = testsupport::RunCommand({"mpg123", "-q", "--no-gapless", "-e", "s16", "-s", path});
    EXPECT_EQ(peer.status, 0) << "mpg123 " << path;
    std::vector<int16_t> out(peer.output.size() / 2);
    std::memcpy(out.data(), peer.output.data(), out.size() * 2);
    return out;
}

// Full accuracy of ISO/IEC 11172-4, in steps of 16 bits (2^-15 of full
// scale): RMS below 2^-15 / sqrt(12) over a stream, and no sample more than
// one step off.
inline double RmsLimitSteps() { return 1.0 / std::sqrt(12.0); }
constexpr int kMaximumLimitSteps = 1;

struct FrameComparison {
    size_t frames = 0;
    double rms = 0;  // over every compared sample, in steps
    int maximum = 0; // in steps
    size_t worstFrame = 0;
    // Frames with a sample more than kMaximumLimitSteps off.
    std::vector<size_t> framesOverLimit;
    // Frames the reader delivered as silence where the peer has sound.
    std::vector<size_t> silencedFrames;
};

// Our frames from oursFirstFrame on against the peer's frames from 0, for
// `frames` frames of frameValues interleaved values each. Our samples are
// rounded to 16 bits; frame numbers in the result are the peer's.
inline FrameComparison CompareFrames(const std::vector<float>& ours, size_t oursFirstFrame,
                                     const std::vector<int16_t>& theirs, size_t frameValues, size_t frames)
{
    FrameComparison c;
    double sum = 0;
    size_t count = 0;
    for (size_t k = 0; k < frames; ++k) {
        const size_t a = (oursFirstFrame + k) * frameValues;
        const size_t b = k * frameValues;
        if (a + frameValues > ours.size() || b + frameValues > theirs.size())
            break;
        int worst = 0;
        bool oursSilent = true, theirsSilent = true;
        for (size_t i = 0; i < frameValues; ++i) {
            const float v = ours[a + i];
            oursSilent = oursSilent && v == 0.0f;
            theirsSilent = theirsSilent && theirs[b + i] == 0;
            const double rounded = std::max(-32768.0, std::min(32767.0, std::nearbyint(double(v) * 32768.0)));
            const double d = rounded - theirs[b + i];
            sum += d * d;
            worst = std::max(worst, int(std::fabs(d)));
        }
        count += frameValues;
        ++c.frames;
        if (worst > c.maximum) {
            c.maximum = worst;
            c.worstFrame = k;
        }
        if (worst > kMaximumLimitSteps)
            c.framesOverLimit.push_back(k);
        if (oursSilent && !theirsSilent)
            c.silencedFrames.push_back(k);
    }
    c.rms = count ? std::sqrt(sum / double(count)) : 0.0;
    return c;
}

// "3 5 6 7 ... (12 frames)": the first frame numbers of a list.
inline std::string DescribeFrames(const std::vector<size_t>& frames)
{
    std::string text;
    for (size_t i = 0; i < frames.size() && i < 12; ++i)
        text += std::to_string(frames[i]) + " ";
    if (frames.size() > 12)
        text += "... ";
    return text + "(" + std::to_string(frames.size()) + " frames)";
}

// The limits held frame by frame: none silenced, none over the maximum, and
// the RMS below its limit.
inline void ExpectFullAccuracy(const FrameComparison& c, const std::string& what)
{
    EXPECT_TRUE(c.silencedFrames.empty()) << what << ": frames written as silence: "
                                          << DescribeFrames(c.silencedFrames);
    EXPECT_TRUE(c.framesOverLimit.empty()) << what << ": frames over " << kMaximumLimitSteps
                                           << " step: " << DescribeFrames(c.framesOverLimit) << ", worst "
                                           << c.maximum << " steps in frame " << c.worstFrame;
    EXPECT_LT(c.rms, RmsLimitSteps()) << what;
}

} // namespace readeroutput
