// Audio CD tracks through the tools and the deck, on a disc image named by
// TARVEX_CD_IMAGE: the table matches libcdio's cd-info; audiodump of a track
// equals the source samples x 2^-15 bit for bit, in any block order;
// deckrender plays a track on a deck.
#include "formats/AudioCDToc.h"
#include "platform/CdDrive.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

// Each test gets its own temporary directory holding a freshly built disc image with a cue sheet,
// and an environment variable that points the program at it. One test reads the table of contents
// in process through the drive and the parser. The others start the built command line tools as
// child processes, which inherit the variable, and judge the files they write with Python scripts.
// The audio is generated with known lengths and tones, so expected sectors, samples and
// frequencies can be worked out by hand.
std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// Two WAVs made by sox (a 1 kHz / 1.5 kHz sine of 3 s = 225 sectors, and
// 10 sectors of noise) joined behind a 300-sector data track.
class AudioCDTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL(testsupport::SystemPython());
        const std::vector<std::vector<std::string>> make = {
            {"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", Path("a.wav"), "synth", "132300s",
             "sine", "1000", "sine", "1500", "vol", "0.5"},
            {"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", Path("b.wav"), "synth", "5880s",
             "whitenoise", "vol", "0.5"},
            {"sox", Path("a.wav"), "-t", "raw", Path("a.raw")},
            {"sox", Path("b.wav"), "-t", "raw", Path("b.raw")},
        };
        // Order matters: the last two commands read the WAVs that the first two write.
        for (const auto& command : make)
            ASSERT_EQ(RunCommand(command).status, 0) << command[0];
        // A raw sector is 2352 bytes, or 588 stereo frames of 16 bits. 132300 frames fill 225
        // sectors and 5880 fill 10, so neither track needs padding and the image has 300 + 225 +
        // 10 = 535 sectors.
        std::vector<unsigned char> image(300 * 2352, 0x41);
        for (const char* raw : {"a.raw", "b.raw"}) {
            const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(Path(raw));
            image.insert(image.end(), bytes.begin(), bytes.end());
        }
        testsupport::WriteFileBytes(Path("disc.bin"), image);
        // Cue times are minutes:seconds:frames at 75 sectors a second: 00:04:00 is sector 300,
        // just behind the data, and 00:07:00 is 525 = 300 + 225. The temporary stream closes at
        // the end of the statement, so the sheet is complete before anything opens it.
        std::ofstream(Path("disc.cue")) << "FILE \"disc.bin\" BINARY\n"
                                           "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
                                           "  TRACK 03 AUDIO\n    INDEX 01 00:07:00\n";
        m_env.Set("TARVEX_CD_IMAGE", Path("disc.cue"));
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    testsupport::TempDir m_dir;
    // Declared after m_dir and so destroyed before it: the directory outlives the setting that
    // names a file in it.
    testsupport::ScopedEnvironment m_env;
};

TEST_F(AudioCDTools, TableMatchesCdInfo)
{
    REQUIRE_TOOL("cd-info");
    const auto info = RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", Path("disc.cue")});
    ASSERT_EQ(info.status, 0) << info.output;
    // "  2: 00:06:00  000300 audio ..." and "170: 00:06:35  000535 leadout".
    const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (audio|data|leadout))");
    struct Row {
        int number;
        int lsn;
        std::string type;
    };
    std::vector<Row> rows;
    std::istringstream in(info.output);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        // The fields are copied out here because the match points into text, which the next line
        // overwrites.
        if (std::regex_search(text, m, line))
            rows.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
    }
    // Three tracks and the leadout; the leadout row is needed to give the last track its length.
    ASSERT_EQ(rows.size(), 4u) << info.output;
    std::vector<int32_t> expected;
    int audio = 0;
    // A length is the distance to the next row's start, for example 535 - 525 = 10. Audio tracks
    // are counted from 1 without the data track, and the 150 added is the two-second lead-in that
    // cd-info's sector numbers leave out: 300 becomes 450.
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i].type == "audio")
            expected.insert(expected.end(), {++audio, rows[i].lsn + 150, rows[i + 1].lsn - rows[i].lsn});

    auto drive = platform::OpenCdDrive("image");
    ASSERT_NE(drive, nullptr);
    std::vector<uint8_t> toc;
    ASSERT_TRUE(drive->ReadToc(toc));
    std::vector<int32_t> got;
    for (const AudioCDTrack& t : ParseAudioCDToc(toc.data(), toc.size()))
        got.insert(got.end(), {t.number, t.startSector, t.lengthSectors});
    EXPECT_EQ(got, expected) << info.output;
    // Fixed numbers as well, so a mistake shared with cd-info's reading of the sheet still shows.
    EXPECT_EQ(got, (std::vector<int32_t>{1, 450, 225, 2, 675, 10}));
}

// The dumped float WAV against the source's 16-bit samples x 2^-15.
const char* kCompareScript = R"(
import sys, struct, numpy as np
raw, dumped = sys.argv[1], sys.argv[2]
ref = np.fromfile(raw, '<i2').astype(np.float32) * np.float32(2.0 ** -15)
d = open(dumped, 'rb').read()
pos, got = 12, None
while pos + 8 <= len(d):
    size = struct.unpack('<I', d[pos + 4:pos + 8])[0]
    if d[pos:pos + 4] == b'data':
        got = np.frombuffer(d[pos + 8:pos + 8 + size], np.float32)
        break
    pos += 8 + size + (size & 1)
if got is None or ref.shape != got.shape:
    print('frames differ', ref.shape, None if got is None else got.shape); sys.exit(1)
diff = np.nonzero(ref.view(np.uint32) != got.view(np.uint32))[0]
if diff.size:
    print('samples differ from', diff[0], ref[diff[0]], got[diff[0]]); sys.exit(1)
print('identical')
)";

// Exact comparison is fair because a float holds every 16-bit sample times 2^-15 without rounding:
// 16384 becomes 0.5. The script compares bit patterns, so even 0.0 against -0.0 counts as a
// difference.
TEST_F(AudioCDTools, AudiodumpEqualsTheSourceSamples)
{
    std::ofstream(Path("compare.py")) << kCompareScript;
    struct Case {
        const char* track;
        const char* raw;
        bool shuffle;
    };
    // Track 1 here is the sheet's TRACK 02, since only audio tracks are numbered; that is also why
    // Track 3 does not exist.
    for (const Case& c : {Case{"cdrom:image/Track 1", "a.raw", false}, Case{"cdrom:image/Track 1", "a.raw", true},
                          Case{"cdrom:image/Track 2", "b.raw", false}}) {
        const std::string out = Path("out.wav");
        std::vector<std::string> argv{ToolPath("audiodump"), c.track, out};
        if (c.shuffle)
            argv.push_back("--shuffle");
        ASSERT_EQ(RunCommand(argv).status, 0) << c.track;
        const auto compare = RunCommand({testsupport::SystemPython(), Path("compare.py"), Path(c.raw), out});
        EXPECT_EQ(compare.status, 0) << c.track << (c.shuffle ? " shuffled: " : ": ") << compare.output;
    }
    // A track the disc does not have, and a file path that only looks like one.
    EXPECT_EQ(RunCommand({ToolPath("audiodump"), "cdrom:image/Track 3", Path("none.wav")}).status, 1);
    EXPECT_EQ(RunCommand({ToolPath("audiodump"), "cdrom:sr9/Track 1", Path("none.wav")}).status, 1);
}

TEST_F(AudioCDTools, ATrackPlaysOnADeck)
{
    const std::string out = Path("deck.wav");
    // The shell merges error output into run.output for the failure message. exec makes the exit
    // status the tool's own, and "$@" keeps the space in the track name intact.
    const auto run = RunCommand({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath("deckrender"), "cdrom:image/Track 1",
                                 out, "--rate", "44100", "--script", "play; wait 2000"});
    ASSERT_EQ(run.status, 0) << run.output;
    // The left channel's strongest frequency between 0.5 s and 1.5 s.
    const auto peak = RunCommand({testsupport::SystemPython(), "-c",
                                  "import sys, numpy as np\n"
                                  "raw = open(sys.argv[1], 'rb').read()\n"
                                  "at = raw.find(b'data') + 8\n"
                                  "x = np.frombuffer(raw[at:at + (len(raw) - at) // 8 * 8], '<f4').reshape(-1, 2)\n"
                                  "s = x[22050:66150, 0].astype(np.float64)\n"
                                  "m = np.abs(np.fft.rfft(s * np.hanning(len(s))))\n"
                                  "print(np.argmax(m) * 44100.0 / len(s), np.max(np.abs(s)))\n",
                                  out});
    // The analysed second is 44100 samples, so the spectrum's steps are 1 Hz wide and the
    // tolerance below is two steps. The right channel carries 1500 Hz, so swapped channels would
    // fail.
    ASSERT_EQ(peak.status, 0) << peak.output;
    std::istringstream values(peak.output);
    double frequency = 0, level = 0;
    // Output that is not numeric leaves both values at 0, which fails the checks below.
    values >> frequency >> level;
    EXPECT_NEAR(frequency, 1000.0, 2.0) << peak.output;
    // The source peaks near 0.5; this rules out near silence, where the strongest frequency would
    // mean little.
    EXPECT_GT(level, 0.3) << peak.output;
}

} // namespace
