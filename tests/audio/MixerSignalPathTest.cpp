// Test label: threads (the sound device's stream thread runs the mixer)
// A deck's signal through the software mixer with every control at rest
// (EQ flat, filter off, faders open, limiter idle): what comes out is the
// deck's signal through the EQ's flat all-pass response times one gain, and
// nothing else, whatever the callback sizes.
#include "tests/audio/SoundOutFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace soundtest;

namespace {

// Deck 0: white noise on the left, a 997 Hz sine on the right. Keeps what it
// rendered, up to a capacity reserved before any callback.
class SignalDecks : public CDeckSourceProvider {
public:
    class Deck : public CDeckAudioSource {
    public:
        void RenderBlock(float* out, int frames) override
        {
            for (int i = 0; i < frames; ++i, ++m_frame) {
                m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
                const float noise = 0.25f * (static_cast<float>(m_state >> 40) / 8388608.0f - 1.0f);
                const float tone =
                    0.5f * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * static_cast<double>(m_frame) / kRate));
                out[2 * i] = noise;
                out[2 * i + 1] = tone;
                if (rendered.size() + 2 <= rendered.capacity()) {
                    rendered.push_back(noise);
                    rendered.push_back(tone);
                }
            }
            m_frames.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
        }
        bool HasDecodedAudioCache() const override { return true; }
        float GetCacheFillRatio() const override { return 0.5f; }
        bool WakeBufferReader(int) override { return true; }
        // Frames rendered so far (any thread).
        uint64_t Frames() const { return m_frames.load(std::memory_order_relaxed); }
        // From the first frame again (keeps the reserved capacity).
        void Restart()
        {
            m_state = 12345;
            m_frame = 0;
            m_frames.store(0);
            rendered.clear();
        }

        std::vector<float> rendered;

    private:
        uint64_t m_state = 12345;
        uint64_t m_frame = 0;
        std::atomic<uint64_t> m_frames{0};
    };

    explicit SignalDecks(size_t frames) { deck.rendered.reserve(2 * frames); }
    CDeckAudioSource* GetDeckSource(int index) override { return index == 0 ? &deck : nullptr; }
    Deck deck;
};

// Compares the output (argv[1], dtype argv[3]) with what the deck rendered
// (argv[2]): each channel must be the rendered channel through the flat EQ
// (the two Linkwitz-Riley crossovers at 300 and 4000 Hz, each of whose
// low-pass minus high-pass is a first-order all-pass) times one positive
// gain, with a residual under -60 dB and no part of it repeating with the
// 1024-frame callback (under -80 dB).
const char* const kCheck = R"PY(
import sys, numpy as np
out = np.fromfile(sys.argv[1], dtype=sys.argv[3]).astype(np.float64).reshape(-1, 2)
if sys.argv[3] == '<i4':
    out /= 2.0 ** 31
x = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)
rate = 44100.0
def allpass(s, fc):
    wc = 2 * np.pi * fc
    k = wc / np.tan(np.pi * fc / rate)
    c = (wc - k) / (wc + k)
    n = len(s) + 16384
    z = np.exp(-2j * np.pi * np.fft.rfftfreq(n))
    return np.fft.irfft(np.fft.rfft(s, n) * (c + z) / (1 + c * z), n)[:len(s)]
expected = np.stack([allpass(allpass(x[:, c], 300.0), 4000.0) for c in range(2)], 1)
# The device output starts after its priming silence: find the lag.
search = 8192
size = 2 * (len(x) + search)
corr = np.fft.irfft(np.fft.rfft(out[:len(x) + search, 0], size) * np.conj(np.fft.rfft(expected[:, 0], size)), size)
lag = int(np.argmax(corr[:search]))
skip = 8192  # the faders' first ramps and the device's fade-in
n = min(len(x), len(out) - lag) - skip
assert n >= 65536, (n, lag)
for c in range(2):
    y = out[lag + skip:lag + skip + n, c]
    e = expected[skip:skip + n, c]
    g = np.dot(y, e) / np.dot(e, e)
    r = y - g * e
    level = 20 * np.log10(np.sqrt(np.mean(r ** 2)) / np.sqrt(np.mean(y ** 2)))
    p = n // 1024 * 1024
    fold = r[:p].reshape(-1, 1024).mean(axis=0)
    periodic = 20 * np.log10(np.sqrt(np.mean(fold ** 2)) / np.sqrt(np.mean(y ** 2)) + 1e-30)
    assert g > 0 and level < -60 and periodic < -80, (c, g, level, periodic, lag)
print(lag)
)PY";

class MixerSignalPathTest : public SoundOutTest {
protected:
    static constexpr size_t kFrames = 3 * 44100;

    void SetUp() override
    {
        SoundOutTest::SetUp();
        DestroyNativeMixer();
        CreateNativeMixer(&m_signal, nullptr);
        // Deck 0 off the crossfader.
        SendInt(kCrossfaderAssignA, 0, 1);
    }

    void WriteRendered(const std::filesystem::path& path)
    {
        const std::vector<float>& rendered = m_signal.deck.rendered;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(rendered.data(), sizeof(float), rendered.size(), file);
        std::fclose(file);
    }

    // Renders offline callbacks of the given sizes in turn until the deck
    // rendered kFrames, with `input` as the device input; returns the
    // interleaved master output.
    std::vector<float> RenderOffline(const std::vector<int>& sizes, AudioChannelRecord& input,
                                     const std::function<void(int callback)>& beforeCallback = {})
    {
        AudioChannelRecord output;
        output.Allocate(2, 4096);
        std::vector<float> master;
        for (int callback = 0; master.size() < 2 * kFrames; ++callback) {
            const int frames = sizes[static_cast<size_t>(callback) % sizes.size()];
            if (beforeCallback)
                beforeCallback(callback);
            g_nativeMixer->RenderAudio(frames, input, output);
            for (int f = 0; f < frames; ++f) {
                master.push_back(output.channels[0][f]);
                master.push_back(output.channels[1][f]);
            }
        }
        return master;
    }

    SignalDecks m_signal{kFrames};
};

TEST_F(MixerSignalPathTest, TheDeviceGetsTheDeckThroughAFlatChain)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    Connect(846); // two decks and an aux input (its capture is silence)
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_EQ(SoundDevice().SampleRate(), 44100);
    const std::filesystem::path captured = Home() / "out2.raw";
    const auto limit = std::chrono::steady_clock::now() + soundtest::kStreamWait;
    std::error_code error;
    while (std::filesystem::file_size(captured, error) < 8 * (kFrames + 3 * 8192) || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Disconnect();
    ASSERT_EQ(m_signal.deck.rendered.size(), 2 * kFrames);
    WriteRendered(m_scratch / "rendered.f32");
    Numpy(kCheck, {captured.string(), (m_scratch / "rendered.f32").string(), "<i4"});
}

TEST_F(MixerSignalPathTest, CallbackSizesLeaveNoMarkOnTheSignal)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    AudioChannelRecord input;
    input.Allocate(2, 4096);
    // Whole and partial deck steps, callbacks longer than the work buffers.
    const std::vector<float> master = RenderOffline({1024, 333, 512, 7, 4096, 64, 1000}, input);
    const std::filesystem::path path = m_scratch / "master.f32";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(master.data(), sizeof(float), master.size(), file);
    std::fclose(file);
    WriteRendered(m_scratch / "rendered.f32");
    EXPECT_EQ(Numpy(kCheck, {path.string(), (m_scratch / "rendered.f32").string(), "<f4"}), "0\n");
}

TEST_F(MixerSignalPathTest, NonFiniteInputSamplesEnterTheAuxChannelAsSilence)
{
    // The same render twice from a fresh graph, the second with NaN and
    // infinities on the aux input for one callback: the outputs are the
    // same to the bit.
    AudioChannelRecord input;
    input.Allocate(2, 512);
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    const std::vector<float> clean = RenderOffline({512}, input);
    Disconnect();

    m_signal.deck.Restart();
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    const std::vector<float> disturbed = RenderOffline({512}, input, [&](int callback) {
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 512; ++f)
                input.channels[c][f] = callback == 10 ? bad[(f + c) % 3] : 0.0f;
    });
    EXPECT_EQ(clean, disturbed);
}

} // namespace

namespace {

// Low-band (below 200 Hz) level of the left channel of argv[2] against
// argv[1] over frames argv[3]..argv[4], in dB.
const char* const kLowBandDrop = R"PY(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, 2)[int(sys.argv[3]):int(sys.argv[4]), 0]
b = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)[int(sys.argv[3]):int(sys.argv[4]), 0]
f = np.fft.rfftfreq(len(a), 1 / 44100.0)
low = (f > 20) & (f < 200)
ea = np.sum(np.abs(np.fft.rfft(a * np.hanning(len(a))))[low] ** 2)
eb = np.sum(np.abs(np.fft.rfft(b * np.hanning(len(b))))[low] ** 2)
print('%.1f' % (10 * np.log10(eb / ea)))
)PY";

void WriteFloats(const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(samples.data(), sizeof(float), samples.size(), file);
    std::fclose(file);
}

TEST_F(MixerSignalPathTest, TheHighPassUnitCutsTheLowBandAndOffIsTheDrySignalAgain)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    AudioChannelRecord input;
    input.Allocate(2, 512);
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    CFXProcessor* unit = g_nativeMixer->GetEffectUnit(0, 0);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->EffectName(unit->CurrentIndex()), u"HPF");
    const std::vector<float> off = RenderOffline({512}, input);
    Disconnect();

    // Without a list every unit passes its block untouched: the same as no unit.
    m_signal.deck.Restart();
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    g_nativeMixer->ForEachEffectUnit([](CFXProcessor& u) { u.InstallMap(nullptr); });
    EXPECT_EQ(RenderOffline({512}, input), off);
    Disconnect();

    // On with the main control at 1 from the start, off at callback 150.
    m_signal.deck.Restart();
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    unit = g_nativeMixer->GetEffectUnit(0, 0);
    unit->SetMainValue(1.0f);
    unit->SetMute(false);
    const std::vector<float> on = RenderOffline({512}, input, [&](int callback) {
        if (callback == 150)
            unit->SetMute(true);
    });
    EXPECT_FALSE(off == on);
    WriteFloats(m_scratch / "off.f32", off);
    WriteFloats(m_scratch / "on.f32", on);
    const double drop = std::stod(Numpy(kLowBandDrop, {(m_scratch / "off.f32").string(), (m_scratch / "on.f32").string(),
                                                       std::to_string(60 * 512), std::to_string(150 * 512)}));
    EXPECT_LE(drop, -20.0);
    // 2205 frames of fade-out and one block later the output is dry again.
    const size_t dryFrom = 2 * (150 * 512 + 2205 + 512);
    ASSERT_GT(on.size(), dryFrom);
    EXPECT_TRUE(std::equal(on.begin() + static_cast<std::ptrdiff_t>(dryFrom), on.end(),
                           off.begin() + static_cast<std::ptrdiff_t>(dryFrom)));
}

// The same unit on a real stream: the mixer plays deck 0 through PortAudio
// into the "ctrl_sim2" file PCM; two seconds dry, two with the high-pass
// unit on at main 1, two after it is turned off. In the capture the band
// below 200 Hz of the middle part is 20 dB or more below the first part's,
// and the last part is the first part's level again.
TEST_F(MixerSignalPathTest, TheHighPassUnitOnARealStreamCutsTheLowBandUntilTurnedOff)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    // At a sound card's pace the capture holds each frame the deck renders
    // once, in order, also on a loaded machine.
    PaceLikeASoundCard();
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    CFXProcessor* unit = g_nativeMixer->GetEffectUnit(0, 0);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->EffectName(unit->CurrentIndex()), u"HPF");
    unit->SetMainValue(1.0f);
    const auto playFor = [&](double seconds) {
        const auto limit = std::chrono::steady_clock::now() + soundtest::kStreamWait;
        const uint64_t until = m_signal.deck.Frames() + static_cast<uint64_t>(seconds * kRate);
        while (m_signal.deck.Frames() < until && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_signal.deck.Frames() >= until;
    };
    // The deck renders one frame for every frame the device takes, so its
    // frame count at each switch places the switch in the capture (give or
    // take a callback), however late this thread runs.
    ASSERT_TRUE(playFor(2.0));
    unit->SetMute(false);
    const uint64_t onAt = m_signal.deck.Frames();
    ASSERT_TRUE(playFor(2.0));
    unit->SetMute(true);
    const uint64_t offAt = m_signal.deck.Frames();
    ASSERT_TRUE(playFor(2.0));
    const uint64_t endAt = m_signal.deck.Frames();
    Disconnect();
    Numpy(R"PY(
import sys, numpy as np
cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2)[:, 0] / 2 ** 31
cap = cap[np.nonzero(cap)[0][0]:]
on_at, off_at, end_at = (int(v) for v in sys.argv[2:5])
half = 22050
def low(a, b):
    x = cap[a:b]
    assert len(x) >= half, (a, b, len(cap))
    f = np.fft.rfftfreq(len(x), 1 / 44100.0)
    band = (f > 20) & (f < 200)
    return 10 * np.log10(np.sum(np.abs(np.fft.rfft(x * np.hanning(len(x))))[band] ** 2) / len(x))
# Mean power per frame, from half a second after each switch to half a
# second before the next (the device's fade-in skipped); a band estimate
# over 1.5 s of noise varies by about half a dB.
dry = low(8192, on_at - half)
on = low(on_at + half, off_at - half)
after = low(off_at + half, end_at)
assert on - dry <= -20, (dry, on, after)
assert abs(after - dry) <= 1.5, (dry, on, after)
)PY",
          {(Home() / "out2.raw").string(), std::to_string(onAt), std::to_string(offAt), std::to_string(endAt)});
}

} // namespace
