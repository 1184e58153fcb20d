// WAV and AIFF files through the tools, as a user meets them: tagdump's
// rate, channels and length equal soxi's; audiodump's output equals the
// file's integers (as sox extracts them) times the reader's scales in
// single precision, bit for bit, in file order and in shuffled block order.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

// The tools under test are run from the build tree, so these tests need the tools built beforehand
// under the binary directory's "tools" folder.
std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// A number field of tagdump's "audio" object.
std::string AudioField(const std::string& json, const std::string& key)
{
    // Searching from the "audio" key on passes over a field of the same name that stands earlier
    // in the dump.
    const size_t audio = json.find("\"audio\":");
    if (audio == std::string::npos)
        return "";
    const size_t at = json.find("\"" + key + "\":", audio);
    if (at == std::string::npos)
        return "";
    // The 3 covers the two quotes and the colon: for "rate":44100 the match starts at the first
    // quote, and 4 + 3 = 7 characters later comes the first digit.
    const size_t start = at + key.size() + 3;
    // The value ends at a comma, or at the closing brace when it is the object's last field. It is
    // returned as raw JSON text, so a missing key gives an empty string while a JSON null gives
    // the word null.
    const size_t end = json.find_first_of(",}", start);
    return json.substr(start, end - start);
}

std::string Trimmed(std::string text)
{
    // Only newlines and spaces at the end go; the empty check comes first because back() on an
    // empty string is undefined.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Compares audiodump's float WAV (read as it is: sox would pass it through
// integers) with the first two channels of the source's
// integers (extracted by sox) times the scale of their width.
const char* kCompareScript = R"(
import sys, subprocess, numpy as np
source, bits, channels, dumped = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
width = (bits + 7) // 8
keep = ['remix', '1', '2'] if channels > 2 else []
encoding = ['-e', 'unsigned-integer'] if (width == 1 and source.endswith('.wav')) else ['-e', 'signed-integer']
raw = subprocess.run(['sox', '-D', source, '-t', 'raw', '-b', str(8 * width)] + encoding + ['-L', '-'] + keep,
                     check=True, capture_output=True).stdout
b = np.frombuffer(raw, np.uint8).reshape(-1, width).astype(np.int64)
x = sum(b[:, i] << (8 * i) for i in range(width))
if width == 1 and source.endswith('.wav'):
    x = x - 128
else:
    x = np.where(x >= 1 << (8 * width - 1), x - (1 << (8 * width)), x)
scale = {1: np.float32(0.007874016), 2: np.float32(3.0518509e-05), 3: np.float32(1.192093e-07)}[width]
ref = x.astype(np.float32) * scale
import struct
d = open(dumped, 'rb').read()
pos, got = 12, None
while pos + 8 <= len(d):
    size = struct.unpack('<I', d[pos + 4:pos + 8])[0]
    if d[pos:pos + 4] == b'data':
        got = np.frombuffer(d[pos + 8:pos + 8 + size], np.float32)
        break
    pos += 8 + size + (size & 1)
if ref.shape != got.shape:
    print('frames differ', ref.shape, got.shape); sys.exit(1)
diff = np.nonzero(ref.view(np.uint32) != got.view(np.uint32))[0]
if diff.size:
    print('samples differ from', diff[0], ref[diff[0]], got[diff[0]]); sys.exit(1)
print('identical')
)";

// One generated file and what it must hold. The numbers repeat what the command asks for, so they
// have to be changed together.
struct Fixture {
    // The extension matters: it picks the container in commands without an explicit type, and the
    // compare script reads 8-bit samples as unsigned only when the name ends in .wav.
    const char* name;
    std::vector<std::string> make; // the command; "OUT" is the file's path
    int rate;
    int channels;
    // Bits per stored sample, from which the compare script derives the byte width and the scale:
    // 24 gives (24 + 7) // 8 = 3 bytes.
    int bits;
};

// No shared state is needed, so the class is empty. Its instances run under the prefix
// "Fixtures/", which keeps them apart from the plain tests below that use the same suite name.
class WaveAiffTools : public ::testing::TestWithParam<Fixture> {};

TEST_P(WaveAiffTools, ToolsReadWhatTheirPeersRead)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("soxi");
    // Required for every instance, though only two of the fixtures are made with it.
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    const Fixture& f = GetParam();
    testsupport::TempDir dir;
    const std::string path = (dir / f.name).string();
    // The parameter is const and shared, so the placeholder is replaced in a copy. Only a word
    // that is exactly OUT is replaced, not one that contains it.
    std::vector<std::string> make = f.make;
    for (std::string& word : make)
        if (word == "OUT")
            word = path;
    ASSERT_EQ(RunCommand(make).status, 0) << f.name;

    const auto dump = RunCommand({ToolPath("tagdump"), path});
    ASSERT_EQ(dump.status, 0) << dump.output;
    // soxi ends its answer with a newline, which has to go before the texts are compared.
    EXPECT_EQ(AudioField(dump.output, "rate"), Trimmed(RunCommand({"soxi", "-r", path}).output));
    EXPECT_EQ(AudioField(dump.output, "channels"), Trimmed(RunCommand({"soxi", "-c", path}).output));
    // Both count frames, not single values: 1.3 s of stereo at 44100 Hz is 57330, not 114660.
    EXPECT_EQ(AudioField(dump.output, "samples"), Trimmed(RunCommand({"soxi", "-s", path}).output));
    // Checked against the fixture as well, so two empty answers or a file made with other settings
    // cannot pass as agreement.
    EXPECT_EQ(AudioField(dump.output, "rate"), std::to_string(f.rate));
    EXPECT_EQ(AudioField(dump.output, "channels"), std::to_string(f.channels));
    EXPECT_EQ(AudioField(dump.output, "corrupt_text"), "null");

    const std::string out = (dir / "out.wav").string(), shuffled = (dir / "shuffled.wav").string();
    ASSERT_EQ(RunCommand({ToolPath("audiodump"), path, out}).status, 0);
    // The script exits with 1 and names the first differing sample on a mismatch. With more than
    // two channels it compares only the first two, so the dump of a six-channel file must be
    // stereo.
    const auto compare = RunCommand(
        {testsupport::SystemPython(), "-c", kCompareScript, path, std::to_string(f.bits), std::to_string(f.channels), out});
    EXPECT_EQ(compare.status, 0) << compare.output;
    EXPECT_EQ(Trimmed(compare.output), "identical");
    ASSERT_EQ(RunCommand({ToolPath("audiodump"), path, shuffled, "--shuffle"}).status, 0);
    // The ordered dump has just been compared with the source's integers, so equality of the whole
    // files carries that result over to the shuffled read.
    EXPECT_EQ(testsupport::ReadFileBytes(out), testsupport::ReadFileBytes(shuffled));
}

// A new row needs a file name that stays unique once its dots become underscores, and that
// otherwise holds only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, WaveAiffTools,
    ::testing::Values(
        Fixture{"u8_mono.wav", {"sox", "-n", "-r", "22050", "-c", "1", "-b", "8", "OUT", "synth", "0.7", "sine", "300"}, 22050, 1, 8},
        Fixture{"s16_stereo.wav", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "OUT", "synth", "1.3", "sine", "440", "sine", "660"}, 44100, 2, 16},
        Fixture{"s24_stereo_96k.wav", {"sox", "-n", "-r", "96000", "-c", "2", "-b", "24", "OUT", "synth", "0.5", "sine", "1000", "sine", "2000"}, 96000, 2, 24},
        Fixture{"s16_six.wav", {"sox", "-n", "-r", "48000", "-c", "6", "-b", "16", "OUT", "synth", "0.6", "sine", "100", "sine", "200", "sine", "300"}, 48000, 6, 16},
        Fixture{"ffmpeg_s24.wav", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=32000:duration=0.8", "-ac", "2", "-c:a", "pcm_s24le", "OUT"}, 32000, 2, 24},
        Fixture{"s8_mono.aiff", {"sox", "-n", "-r", "22050", "-c", "1", "-b", "8", "OUT", "synth", "0.7", "sine", "300"}, 22050, 1, 8},
        Fixture{"s16_stereo.aiff", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "OUT", "synth", "1.3", "sine", "440", "sine", "660"}, 44100, 2, 16},
        // Longer than one reader window (49,608 frames), so reads cross it.
        Fixture{"s24_six.aiff", {"sox", "-n", "-r", "48000", "-c", "6", "-b", "24", "OUT", "synth", "2.5", "sine", "100", "sine", "200", "gain", "-3"}, 48000, 6, 24},
        Fixture{"sowt.aiff", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=700:sample_rate=44100:duration=1.5", "-ac", "2", "-c:a", "pcm_s16le", "OUT"}, 44100, 2, 16},
        Fixture{"twos.aifc", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "aifc", "OUT", "synth", "1.5", "sine", "700"}, 44100, 2, 16}),
    [](const ::testing::TestParamInfo<Fixture>& info) {
        // GoogleTest accepts no dots in parameter names. Keeping the extension separates
        // s16_stereo_wav from s16_stereo_aiff.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    });

// The same signal stored little-endian ("sowt") and big-endian ("twos")
// decodes alike.
TEST(WaveAiffTools, SowtAndTwosOfOneSignalDecodeAlike)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const std::string source = (dir / "s.wav").string(), sowt = (dir / "sowt.aiff").string(),
                      twos = (dir / "twos.aifc").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "1", "sine", "300",
                          "sine", "500"})
                  .status,
              0);
    // The source is already 16-bit, so this changes the container and not the sample values.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", source, "-c:a", "pcm_s16le", sowt}).status, 0);
    ASSERT_EQ(RunCommand({"sox", source, "-t", "aifc", "-e", "signed-integer", twos}).status, 0);
    const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string(), c = (dir / "c.wav").string();
    ASSERT_EQ(RunCommand({ToolPath("audiodump"), sowt, a}).status, 0);
    ASSERT_EQ(RunCommand({ToolPath("audiodump"), twos, b}).status, 0);
    ASSERT_EQ(RunCommand({ToolPath("audiodump"), source, c}).status, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(a), testsupport::ReadFileBytes(b));
    // The WAV is the reference: without it, two AIFF decodes that were wrong in the same way would
    // still agree.
    EXPECT_EQ(testsupport::ReadFileBytes(a), testsupport::ReadFileBytes(c));
}

} // namespace

namespace {

// A deck's real engine plays a WAV and an AIFF: the rendered left channel's
// peak frequency is the recording's (numpy, Hann window, parabolic peak).
TEST(WaveAiffTools, DeckrenderPlaysWaveAndAiff)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string wav = (dir / "tone.wav").string(), aiff = (dir / "tone.aiff").string();
    // The 6 dB cut leaves a peak near 0.5, well above the 0.3 asked for at the end.
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440", "gain",
                          "-6"})
                  .status,
              0);
    // The shift is 700 cents, seven semitones, giving about 659.26 Hz. With different pitches, a
    // render of the wrong file cannot pass.
    ASSERT_EQ(RunCommand({"sox", wav, "-b", "24", aiff, "pitch", "700"}).status, 0); // 440 Hz x 2^(7/12)
    // Measures from 0.5 s to 2.5 s, away from the start and the end of the render. Those 88200
    // samples are padded 16 times, so a bin is 44100 / 1411200 = 0.03125 Hz wide and 440 Hz falls
    // on bin 14080; the parabola through the log magnitudes refines the peak between bins. The
    // 1e-30 keeps the logarithm finite on silence.
    const char* peak = R"(
import sys, struct, numpy as np
d = open(sys.argv[1], 'rb').read()
p = 12
while d[p:p + 4] != b'data':
    p += 8 + struct.unpack('<I', d[p + 4:p + 8])[0]
n = struct.unpack('<I', d[p + 4:p + 8])[0]
x = np.frombuffer(d[p + 8:p + 8 + n], np.float32).reshape(-1, 2)[:, 0].astype(np.float64)
s = x[int(0.5 * 44100):int(2.5 * 44100)]
m = np.log(np.abs(np.fft.rfft(s * np.hanning(len(s)), 16 * len(s))) + 1e-30)
k = int(np.argmax(m))
d = 0.5 * (m[k - 1] - m[k + 1]) / (m[k - 1] - 2 * m[k] + m[k + 1])
print('%.2f %.3f' % ((k + d) * 44100.0 / (16 * len(s)), np.max(np.abs(s))))
)";
    for (const auto& [file, expected] : {std::pair<std::string, double>{wav, 440.0}, {aiff, 440.0 * 1.4983070769}}) {
        SCOPED_TRACE(file);
        const std::string out = (dir / "render.wav").string();
        // 2600 ms is 114660 frames, just past the 2.5 s where the measurement ends. The rate must
        // stay 44100, because the script above has it written in.
        const auto run = RunCommand({ToolPath("deckrender"), file, out, "--rate", "44100", "--script", "play; wait 2600"});
        // Both passes write the same output path, so stopping here keeps a failed second render
        // from being measured on the first one's audio.
        ASSERT_EQ(run.status, 0) << run.output;
        const auto measured = RunCommand({testsupport::SystemPython(), "-c", peak, out});
        double frequency = 0.0, level = 0.0;
        // Two parsed numbers also prove that the script ran through: an error text would not scan.
        ASSERT_EQ(std::sscanf(measured.output.c_str(), "%lf %lf", &frequency, &level), 2) << measured.output;
        // Half a hertz is 16 bins of the padded transform, or about 2 cents at 440 Hz. Playing at
        // 48000 instead of 44100 would miss by tens of hertz.
        EXPECT_NEAR(frequency, expected, 0.5);
        EXPECT_GT(level, 0.3); // sound, not silence
    }
}

} // namespace
