#pragma once

// Fixtures of the MP4/AAC tests: tones made with sox (faded in and out, so
// the decoders compare on music-like edges rather than clicks), encoded
// with ffmpeg's AAC encoder into MP4 (moov last, or first with faststart)
// or raw ADTS; tags added with mutagen.

#include "core/TextConversion.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mp4test {

struct Encoding {
    int rate = 44100;
    int channels = 2;
    std::string seconds = "2";
    bool faststart = false;
    bool adts = false;
    std::vector<std::string> extra{}; // more ffmpeg output arguments
};

// The file dir/name (.m4a, or .aac for ADTS); empty when a tool failed.
inline std::string MakeAac(const testsupport::TempDir& dir, const std::string& name, const Encoding& e)
{
    const std::string wav = (dir / (name + ".wav")).string();
    const std::string out = (dir / (name + (e.adts ? ".aac" : ".m4a"))).string();
    std::vector<std::string> sox{"sox", "-n", "-r", std::to_string(e.rate), "-c", std::to_string(e.channels),
                                 "-b", "16", "-e", "signed", wav, "synth", e.seconds};
    static const char* tones[] = {"440", "660", "550", "770", "880", "330"};
    for (int c = 0; c < e.channels; ++c)
        sox.insert(sox.end(), {"sine", tones[c % 6]});
    sox.insert(sox.end(), {"fade", "0.2", e.seconds, "0.2", "vol", "0.5"});
    if (testsupport::RunCommand(sox).status != 0)
        return {};
    std::vector<std::string> ffmpeg{"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "128k"};
    if (e.faststart)
        ffmpeg.insert(ffmpeg.end(), {"-movflags", "+faststart"});
    if (e.adts)
        ffmpeg.insert(ffmpeg.end(), {"-f", "adts"});
    ffmpeg.insert(ffmpeg.end(), e.extra.begin(), e.extra.end());
    ffmpeg.push_back(out);
    if (testsupport::RunCommand(ffmpeg).status != 0)
        return {};
    return out;
}

// What ffmpeg decodes from the file (edit list applied), as 32-bit floats,
// interleaved, downmixed to at most `channels`.
inline std::vector<float> FfmpegSamples(const std::string& path, int channels)
{
    const auto run = testsupport::RunCommand(
        {"ffmpeg", "-v", "error", "-i", path, "-ac", std::to_string(channels), "-f", "f32le", "-"});
    std::vector<float> samples(run.output.size() / 4);
    std::memcpy(samples.data(), run.output.data(), samples.size() * 4);
    return samples;
}

inline std::u16string Wide(const std::string& path)
{
    return Utf8ToWide(path);
}

} // namespace mp4test

#define REQUIRE_MP4_TOOLS()         \
    do {                            \
        REQUIRE_TOOL("sox");        \
        REQUIRE_TOOL("ffmpeg");     \
    } while (0)
