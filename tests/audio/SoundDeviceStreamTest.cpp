// Real PortAudio streams on ALSA file devices: the mixer's output read back
// from the raw files.
#include "audio/HardwareControllerTable.h"
#include "tests/audio/SoundOutFixture.h"

#include <vector>

using namespace soundtest;

namespace {

// Plays the test decks' tones through the mixer into real PortAudio streams whose ALSA devices
// write raw files, then measures those files with numpy scripts. A test sets faders and the device
// variable first, connects with a mode message, waits until deck 0 has rendered enough frames and
// disconnects before it reads the file. Expected levels are the tone amplitude times the gain
// constants below. The last tests cover a device that cannot be opened, mode messages at the wrong
// moment and an id without a table row.
constexpr int32_t kTyphoon = 846;        // row 0: software mixer, aux input, 2 decks
constexpr int32_t kMixTrackQuad = 850;   // row 18: software mixer, 4 decks
constexpr int32_t kMixDeckExpress = 851; // row 2: hardware mixer

// Two decks, headroom -2.5 dB: 1 / 2^(2 x 0.5 - 2.5 / 6).
const double kTwoDeckNormalisation = 1.0 / std::pow(2.0, 1.0 - 2.5 / 6.0);
// "Master Gain": square law of its control value 0.5.
constexpr double kInitialMasterGain = 0.25;
// Direct chains: 1 / 2^(-2.5 / 6).
const double kDirectNormalisation = 1.0 / std::pow(2.0, -2.5 / 6.0);

// Arguments are file, channel count, expected peak and frames per callback. Rounding the first
// non-zero frame down finds the callback's start: with n = 512, frame 1025 gives s = 1024. The
// level is measured from s + 5000, past the 4096-frame fade-in, over 8820 frames, which are
// exactly 200 cycles of 1000 Hz, so the RMS has no partial cycle. The last non-zero frame must be
// the 32nd of its callback, which pins the length of the stop fade.
const char* kLevelAndFadesScript = R"PY(
import sys, numpy as np
path, ch, amp, n = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
a = np.fromfile(path, dtype='<i4').astype(np.float64).reshape(-1, ch) / 2**31
x = a[:, 0]
nz = np.nonzero(np.abs(x) > 1e-7)[0]
assert len(nz) > 20000, len(nz)
# Callbacks of n frames follow whole buffers of priming zeros: the first
# callback (the fade-in's first frame, at level 0) starts at a multiple of n.
s = (nz[0] // n) * n
expect = amp / np.sqrt(2)
seg = x[s + 5000 : s + 5000 + 8820]
rms = np.sqrt(np.mean(seg ** 2))
assert abs(rms / expect - 1) < 0.01, ("level", rms, expect)
assert np.max(np.abs(a[s:s + 20000, 0] - a[s:s + 20000, 1])) < 1e-6, "left and right differ"
for j in range(5, 10):  # 441-frame windows (10 cycles) across the ramp, after the EQ gains settle (2048 frames)
    f = np.arange(441) + 441 * j
    want = expect * np.sqrt(np.mean(np.minimum(1.0, f / 4096.0) ** 2))
    got = np.sqrt(np.mean(x[s + 441 * j : s + 441 * j + 441] ** 2))
    assert abs(got / want - 1) < 0.02, ("fade-in", j, got, want)
z = nz[-1] + 1
s2 = s + ((z - 1 - s) // n) * n  # the stop callback: its first 32 frames fade out
assert z - s2 == 32, (z, s2)
assert np.max(np.abs(x[s2 - 2048 : s2])) > 0.98 * amp, "full level before the stop"
# The stop callback's last 16 frames are below half level (its exact
# envelope is checked on the callback itself).
assert np.max(np.abs(x[s2 + 16 : s2 + 32])) < 0.6 * np.max(np.abs(x[s2 - 2048 : s2])), x[s2 : s2 + 32]
assert np.all(x[z:] == 0)
print(rms)
)PY";

// Prints an RMS and a peak frequency for each channel. The 8820-frame window gives bins of 5 Hz,
// so 1000 Hz falls exactly on bin 200. The start is the first frame where some channel sounds; a
// wholly silent file is measured from frame 0 instead of failing, which the cue-off case needs.
const char* kChannelRmsScript = R"PY(
import sys, numpy as np
path, ch, skip = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
a = np.fromfile(path, dtype='<i4').astype(np.float64).reshape(-1, ch) / 2**31
nz = np.nonzero(np.max(np.abs(a), axis=1) > 1e-7)[0]
s = nz[0] if len(nz) else 0
seg = a[s + skip : s + skip + 8820]
assert len(seg) == 8820, len(seg)
out = []
for c in range(ch):
    x = seg[:, c]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    peak = np.argmax(spectrum) * 44100.0 / len(x)
    out.append("%.6f %.0f" % (np.sqrt(np.mean(x ** 2)), peak))
print(" ".join(out))
)PY";

struct ChannelReading {
    double rms;
    double peakHz;
};

// Stops at the first pair that does not parse, so broken output gives fewer readings. Callers must
// check the size before they index.
std::vector<ChannelReading> ParseReadings(const std::string& text)
{
    std::vector<ChannelReading> readings;
    std::istringstream in(text);
    ChannelReading reading{};
    while (in >> reading.rms >> reading.peakHz)
        readings.push_back(reading);
    return readings;
}

class SoundDeviceStreamTest : public SoundOutTest {};

TEST_F(SoundDeviceStreamTest, TwoChannelDeviceCarriesTheSineAtTheFaderLevelWithFades)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    // Deck 0 off the crossfader (level 1.0): replayed when the graph is built.
    SendInt(kCrossfaderAssignA, 0, 1);
    Connect(kTyphoon);
    ASSERT_FALSE(g_nativeMixer->IsDisconnected());
    ASSERT_TRUE(SoundDevice().IsOpen());
    EXPECT_EQ(SoundDevice().OpenedDeviceName(), "ctrl_sim2");
    EXPECT_EQ(g_nativeMixer->CrossfaderSide(0), -1);
    // The script needs more than 20,000 sounding frames and compares left and right over the first
    // 20,000; 30,000 leaves a margin.
    ASSERT_TRUE(WaitForFrames(0, 30000));
    Disconnect();
    EXPECT_FALSE(SoundDevice().IsOpen());
    EXPECT_TRUE(g_nativeMixer->IsDisconnected());

    // The crossfader is out of the path and adds no factor, so this is 0.5 x 0.667 x 0.25, about
    // 0.083.
    const double amplitude = kAmplitude * kTwoDeckNormalisation * kInitialMasterGain;
    Numpy(kLevelAndFadesScript, {(Home() / "out2.raw").string(), "2", std::to_string(amplitude),
                                  std::to_string(g_nativeMixer->FramesPerBuffer())});
}

TEST_F(SoundDeviceStreamTest, FourChannelDeviceCarriesTheHeadphoneMixOnChannelsTwoAndThreeWhenCueIsOn)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    m_environment.Set(platform::kAudioDeviceVariable, "ctrl_sim4");
    struct Case {
        bool cue;
        bool headphonesCarrySignal;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.cue ? "cue on" : "cue off");
        // Both passes write to the same name, and a leftover from the cue-on pass could be read as
        // the cue-off result.
        std::filesystem::remove(Home() / "out4.raw");
        SendFloat(kUpfader, 0, 0.0f); // master closed: only the cue tap can reach the headphones
        SendInt(kDeckPFL, 0, c.cue ? 1 : 0);
        Connect(kMixTrackQuad);
        ASSERT_TRUE(SoundDevice().IsOpen());
        EXPECT_EQ(SoundDevice().OutputChannelCount(), AudioChannelRecord::kMaxChannels); // 128 offered
        EXPECT_EQ(g_nativeMixer->GetCueSendUnmuted(0), c.cue);
        // The deck's frame counter runs on across connections, so the second pass has to wait
        // relative to its current value.
        const uint64_t start = m_decks.Deck(0).Rendered();
        ASSERT_TRUE(WaitForFrames(0, start + 30000));
        Disconnect();
        const auto readings = ParseReadings(Numpy(kChannelRmsScript, {(Home() / "out4.raw").string(), "4", "5000"}));
        ASSERT_EQ(readings.size(), 4u);
        EXPECT_LT(readings[0].rms, 1e-4);
        EXPECT_LT(readings[1].rms, 1e-4);
        if (c.headphonesCarrySignal) {
            EXPECT_GT(readings[2].rms, 0.01);
            EXPECT_GT(readings[3].rms, 0.01);
            EXPECT_NEAR(readings[2].peakHz, 1000.0, 10.0);
        } else {
            EXPECT_LT(readings[2].rms, 1e-4);
            EXPECT_LT(readings[3].rms, 1e-4);
        }
    }
}

TEST_F(SoundDeviceStreamTest, HardwareMixerRowSendsDeckAOnZeroOneAndDeckBOnTwoThree)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    m_environment.Set(platform::kAudioDeviceVariable, "ctrl_sim4");
    // The provider offers only deck 0 by default. Without a second active deck, channels two and
    // three would have no source.
    m_decks.SetActive(2);
    Connect(kMixDeckExpress);
    ASSERT_TRUE(SoundDevice().IsOpen());
    EXPECT_FALSE(g_nativeMixer->UsesSoftwareMixer());
    ASSERT_TRUE(WaitForFrames(0, 30000));
    Disconnect();
    const auto readings = ParseReadings(Numpy(kChannelRmsScript, {(Home() / "out4.raw").string(), "4", "5000"}));
    ASSERT_EQ(readings.size(), 4u);
    // Direct normalisation x auto-fader 1.0 x output fader (2 x 0.5)^2.
    const double rms = kAmplitude * kDirectNormalisation / std::sqrt(2.0);
    const double expectedHz[4] = {1000.0, 1000.0, 2000.0, 2000.0};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(readings[c].rms, rms, 0.01 * rms);
        EXPECT_NEAR(readings[c].peakHz, expectedHz[c], 10.0);
    }
}

// No device: three attempts 500 ms apart, then the revert message.
class RevertReceiver : public CMessageReceiver {
public:
    // Copies the text while the message is being delivered, so the test can compare it after the
    // sender has returned. A null pointer leaves it empty.
    bool OnMessage(int32_t id, void* data, void*) override
    {
        if (id == kRevertToDisconnectedMode) {
            ++count;
            text = data ? std::u16string(static_cast<const char16_t*>(data)) : std::u16string();
        }
        return true;
    }
    int count = 0;
    std::u16string text;
};

std::vector<uint32_t> g_sleeps;
// Records the wait without sleeping, so the retry test does not spend the second that its pauses
// add up to.
void RecordSleep(uint32_t ms) { g_sleeps.push_back(ms); }

TEST_F(SoundDeviceStreamTest, NoDeviceMakesThreeAttemptsFiveHundredMillisecondsApartThenReverts)
{
    m_environment.Set(platform::kAudioDeviceVariable, "no_such_pcm");
    g_sleeps.clear();
    SetAudioSleepForTesting(&RecordSleep);
    RevertReceiver receiver;
    RegisterMessageReceiver(kRevertToDisconnectedMode, &receiver);
    Connect(kTyphoon);
    // The receiver lives on this test's stack and has to leave the bus before it is destroyed.
    UnregisterMessageReceiver(kRevertToDisconnectedMode, &receiver);
    // Three attempts have two gaps between them, hence two sleeps and not three.
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{500, 500}));
    EXPECT_EQ(receiver.count, 1);
    EXPECT_EQ(receiver.text, u"Error: Failed to connect audio!!");
    EXPECT_FALSE(SoundDevice().IsOpen());
    EXPECT_EQ(SoundDevice().SampleRate(), 44100);
}

TEST_F(SoundDeviceStreamTest, AModeMessageWhileConnectedIsIgnored)
{
    Connect(kTyphoon);
    ASSERT_TRUE(SoundDevice().IsOpen());
    EXPECT_FALSE(SendInternalMessage(kMixTrackQuad, nullptr, nullptr));
    // Still the two decks of the first mode. Had the second message taken effect, its row would
    // give four.
    EXPECT_EQ(g_nativeMixer->DeckChannelCount(), 2);
    Disconnect();
    // The mixer is already disconnected here, so a second disconnect is refused in the same way.
    EXPECT_FALSE(SendInternalMessage(kDisconnectedMode, nullptr, nullptr));
}

TEST_F(SoundDeviceStreamTest, ConnectAudioWithAnIdThatHasNoRowSucceedsWithoutOpening)
{
    // A true result therefore does not prove that a stream is running; callers have to ask IsOpen
    // for that.
    EXPECT_TRUE(g_nativeMixer->ConnectAudio(839));
    EXPECT_FALSE(SoundDevice().IsOpen());
}

} // namespace
