// The recorder on a real stream: the mixer plays deck 0's 1 kHz tone
// through PortAudio into the "ctrl_sim2" file PCM while the recorder,
// attached to the mixer's record tap, records the same mix. The saved file
// is read back by soxi, ffprobe and numpy and compared with what reached
// the device. Also: the record sources other than the mix record the
// device's input pairs.
// Test label: threads (the audio thread's tap against the recorder's writer)
#include "audio/RecordingManager.h"
#include "core/LibraryRootFolder.h"
#include "library/SavedRecording.h"
#include "library/SongWriterManager.h"
#include "library/songs/SongRecordServices.h"
#include "platform/AudioStream.h"
#include "tests/audio/SoundOutFixture.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

using namespace soundtest;
namespace fs = std::filesystem;

namespace {

class RecordingOnDeviceTest : public SoundOutTest {
protected:
    void SetUp() override
    {
        SoundOutTest::SetUp();
        // The file device keeps a sound card's pace: taken as fast as the
        // mixer fills it, a loaded machine's disk thread falls behind and
        // the recorder drops frames no real device would make it drop.
        PaceLikeASoundCard();
        ResetLibraryRootNameForTesting();
        m_environment.Set("TARVEX_LIBRARY_ROOT", Root().string());
        fs::create_directories(Root());
        AttachRecordingManagerToInputs(&m_recorder);
    }
    void TearDown() override
    {
        Disconnect();
        AttachRecordingManagerToInputs(nullptr);
        m_recorder.StopRecording();
        ResetLibraryRootNameForTesting();
        SoundOutTest::TearDown();
    }
    fs::path Root() const { return m_scratch.Path() / "library"; }

    // Records five seconds of the playing mix and saves it as "set".
    fs::path RecordFiveSeconds()
    {
        SendInt(kCrossfaderAssignA, 0, 1);
        Connect(846);
        EXPECT_TRUE(SoundDevice().IsOpen());
        EXPECT_TRUE(WaitForFrames(0, 8192));
        // The recording starts in a callback after the first count and, on a
        // busy machine, possibly several callbacks before the second.
        const uint64_t before = m_decks.Deck(0).Rendered();
        EXPECT_TRUE(m_recorder.StartRecording(static_cast<uint32_t>(SoundDevice().SampleRate())));
        const uint64_t from = m_decks.Deck(0).Rendered();
        EXPECT_TRUE(WaitForFrames(0, from + static_cast<uint64_t>(5 * kRate)));
        // The device runs faster than real time: on a loaded machine it may
        // play on a little before the stop; the recording lies between the
        // frames played before and after it.
        m_shortestSeconds = static_cast<double>(m_decks.Deck(0).Rendered() - from) / kRate;
        m_recorder.StopRecording();
        m_longestSeconds = static_cast<double>(m_decks.Deck(0).Rendered() - before) / kRate;
        // The device goes on a little past the recording's end.
        EXPECT_TRUE(WaitForFrames(0, m_decks.Deck(0).Rendered() + 8192));
        Disconnect();
        EXPECT_EQ(m_recorder.DroppedFrames(), 0u);
        m_tempPath = m_recorder.GetRecordingName();
        EXPECT_TRUE(m_recorder.SaveRecordingAs(u"set"));
        return fs::path(m_recorder.GetRecordingName());
    }

    CRecordingManager m_recorder;
    std::u16string m_tempPath;
    double m_shortestSeconds = 0, m_longestSeconds = 0;
};

// The recording is the device's own output: the same tone, sample for sample
// but for the recorder's 16-bit rounding, continuous over five seconds.
TEST_F(RecordingOnDeviceTest, ASixteenBitWaveRecordingIsWhatTheDevicePlayed)
{
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL(testsupport::SystemPython());
    m_recorder.SetFileFormat(CRecordingManager::kWaveFormat);
    m_recorder.SetRecordSource(1, 0);
    const fs::path file = RecordFiveSeconds();
    ASSERT_EQ(file, Root() / "Recording" / "set.wav");

    const auto tool = [](const std::vector<std::string>& argv) { return testsupport::RunCommand(argv).output; };
    EXPECT_EQ(tool({"soxi", "-r", file.string()}), "44100\n");
    EXPECT_EQ(tool({"soxi", "-c", file.string()}), "2\n");
    EXPECT_EQ(tool({"soxi", "-b", file.string()}), "16\n");
    // Five seconds, give or take the callback the recording started and
    // ended in.
    const double seconds = std::stod(tool({"soxi", "-D", file.string()}));
    EXPECT_NEAR(seconds, 5.0, 0.05 + (m_longestSeconds - 5.0));
    EXPECT_GE(seconds, m_shortestSeconds - 0.05);
    EXPECT_LE(seconds, m_longestSeconds + 0.05);
    EXPECT_NE(tool({"ffprobe", "-v", "error", "-show_streams", file.string()}).find("codec_name=pcm_s16le"),
              std::string::npos);

    Numpy(R"PY(
import sys, numpy as np
rec = np.fromfile(sys.argv[1], dtype='<i2')[22:].astype(np.float64).reshape(-1, 2) / 32768.0
cap = np.fromfile(sys.argv[2], dtype='<i4').astype(np.float64).reshape(-1, 2) / 2 ** 31
# Where the recording begins in the capture: the lag at which its first
# 4096 frames match best (the tone repeats every 441 frames, so any lag of
# the right phase will do; a gap or a repeat later on breaks the phase).
head = rec[:4096, 0]
scores = [np.dot(head, cap[k:k + 4096, 0]) for k in range(len(cap) - len(rec))]
at = int(np.argmax(scores))
dev = cap[at:at + len(rec)]
assert len(dev) == len(rec), (len(dev), len(rec))
for c in range(2):
    x, y = rec[:, c], dev[:, c]
    r = np.dot(x, y) / np.sqrt(np.dot(x, x) * np.dot(y, y))
    assert r >= 0.999, (c, r)
    level = 20 * np.log10(np.sqrt(np.mean(x ** 2) / np.mean(y ** 2)))
    assert abs(level) <= 0.1, (c, level)
)PY",
          {file.string(), (Home() / "out2.raw").string()});
}

// A 24-bit AIFF of the same mix: big-endian 24-bit samples, the device's
// rate as an 80-bit extended number. Filed into the library, it gets its
// title and comment from the song writer in an "ID3 " chunk inside the
// FORM: mutagen reads them and the FORM size is the file's size - 8.
TEST_F(RecordingOnDeviceTest, ATwentyFourBitAiffRecordingCarriesTheDevicesRate)
{
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("xxd");
    REQUIRE_TOOL(testsupport::SystemPython());
    m_recorder.SetFileFormat(1);
    m_recorder.SetRecordSource(2, 0);
    const fs::path file = RecordFiveSeconds();
    ASSERT_EQ(file, Root() / "Recording" / "set.aif");
    EXPECT_NE(testsupport::RunCommand({"ffprobe", "-v", "error", "-show_streams", file.string()})
                  .output.find("codec_name=pcm_s24be"),
              std::string::npos);
    ASSERT_EQ(SoundDevice().SampleRate(), 44100);
    EXPECT_EQ(testsupport::RunCommand({"xxd", "-s", "28", "-l", "10", "-p", file.string()}).output,
              "400eac44000000000000\n");

    CSongWriterManager writer;
    songrecord::SetWriterLink(&writer);
    ASSERT_TRUE(AddSavedRecordingToLibrary(m_tempPath, file.u16string(), false));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((writer.CountQueued() > 0 || writer.GetCurrentSong() != nullptr) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    songrecord::SetWriterLink(nullptr);
    const auto tags = testsupport::RunCommand({testsupport::SystemPython(), "-c", R"PY(
import sys, mutagen.aiff
tags = mutagen.aiff.AIFF(sys.argv[1]).tags
print(tags["TIT2"].text[0])
print([c.text[0] for k, c in tags.items() if k.startswith("COMM")][0][:9])
)PY", file.string()});
    EXPECT_EQ(tags.output, "set\nRecorded \n");

    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 54u);
    const auto be32 = [&](size_t at) {
        return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
               bytes[at + 3];
    };
    EXPECT_EQ(be32(4), bytes.size() - 8);
    const double seconds = be32(22) / 44100.0; // COMM's sample frames
    EXPECT_GE(seconds, m_shortestSeconds - 0.05);
    EXPECT_LE(seconds, m_longestSeconds + 0.05);
    EXPECT_EQ(be32(42), be32(22) * 6 + 8) << "SSND holds every frame";
}

// Each record source records its own device input pair (offline renders
// with eight input channels, each pair a different constant): aux the pair
// after the decks' thru inputs (this controller has none, so the first),
// mic the pair after aux, "channel N" pair N; a pair the device lacks
// records silence; the mix is the master.
TEST_F(RecordingOnDeviceTest, EachRecordSourceRecordsItsDeviceInputPair)
{
    AudioChannelRecord input;
    input.Allocate(8, 512);
    for (int c = 0; c < 8; ++c)
        std::fill(input.channels[c], input.channels[c] + 512, 0.0625f * static_cast<float>(c + 1));
    AudioChannelRecord output;
    output.Allocate(2, 512);
    m_recorder.SetFileFormat(CRecordingManager::kWaveFormat);
    const auto record = [&](int source, int channels) {
        input.channelCount = channels;
        m_recorder.SetRecordSource(1, source);
        EXPECT_TRUE(g_nativeMixer->BuildForOffline(846));
        EXPECT_TRUE(m_recorder.StartRecording(44100));
        for (int callback = 0; callback < 20; ++callback)
            g_nativeMixer->RenderAudio(512, input, output);
        m_recorder.StopRecording();
        Disconnect();
        const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(m_recorder.GetRecordingName());
        EXPECT_EQ(bytes.size(), 44u + 20u * 512u * 4u) << source;
        // The last frame, left and right, in 1/32767 steps.
        std::pair<int, int> last{0, 0};
        if (bytes.size() >= 48) {
            const size_t at = bytes.size() - 4;
            last.first = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
            last.second = static_cast<int16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
        }
        return last;
    };
    const auto level = [](int channel) { return static_cast<int>(std::lround(0.0625 * (channel + 1) * 32767)); };
    const struct {
        int source;
        int firstChannel; // -1: silence
    } cases[] = {{1, 0}, {2, 2}, {3, 0}, {4, 2}, {5, 4}, {6, 6}};
    for (const auto& c : cases) {
        const std::pair<int, int> got = record(c.source, 8);
        EXPECT_EQ(got.first, level(c.firstChannel)) << "source " << c.source;
        EXPECT_EQ(got.second, level(c.firstChannel + 1)) << "source " << c.source;
    }
    EXPECT_EQ(record(6, 4), std::make_pair(0, 0)) << "a device with two input pairs has no fourth";
    // The mix: deck 0's tone and the aux channel through the master, not
    // an input pair as it came in.
    const std::pair<int, int> mix = record(0, 8);
    EXPECT_NE(mix, std::make_pair(level(0), level(1)));
    EXPECT_NE(mix, std::make_pair(0, 0));
}

} // namespace
