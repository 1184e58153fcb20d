// Test label: threads (the real reader thread decodes the track)
// Bit-exact output of the deck engine for fixed transport scripts: the
// engine's arithmetic is pinned, so a change meant to keep behaviour (a
// reorganisation, a new control that stays off) must leave every figure
// here as it is. The track is a generator song made in the test from a
// closed form (tones that change every second, a pluck, a noise burst from
// an integer hash), decoded whole by the real reader thread before the first
// block, so nothing depends on the speed of the machine.
//
// A change that is meant to alter the sound changes these hashes: listen to
// the new output (the rig can write it out), then put the new hashes here
// in the same commit and say why.
#include "deck/TurntableDecoder.h"

#include "core/MessageBus.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/VelocityManager.h"
#include "platform/RealtimeThread.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::CGeneratorSong;

namespace {

constexpr double kRate = 44100.0;
constexpr double kTrackSeconds = 24.0;

// A music-like stereo signal: a bass and a chord whose notes change every
// second, a decaying pluck on every half second and a noise burst every
// 2.5 s. The noise comes from an integer hash of the frame number.
float Music(int64_t frame, int channel)
{
    const double t = static_cast<double>(frame) / kRate;
    const int64_t second = frame / 44100;
    const double bass = 55.0 * (1.0 + static_cast<double>((second * 7) % 5) / 4.0);
    const double chord = 220.0 * (1.0 + static_cast<double>((second * 3) % 7) / 7.0);
    const double sinceHalf = t - 0.5 * std::floor(t / 0.5);
    double v = 0.2 * std::sin(2.0 * M_PI * bass * t) + 0.1 * std::sin(2.0 * M_PI * chord * t + channel) +
               0.08 * std::sin(2.0 * M_PI * chord * 1.25 * t) +
               0.25 * std::exp(-sinceHalf * 12.0) * std::sin(2.0 * M_PI * 880.0 * sinceHalf);
    const int64_t sinceBurst = frame % 110250;
    if (sinceBurst < 4410) {
        uint32_t h = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(channel) * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        v += 0.15 * (static_cast<double>(h & 0xffff) / 32768.0 - 1.0);
    }
    return static_cast<float>(v);
}

// 64-bit FNV-1a of the rendered samples' bytes.
uint64_t Fnv1a(const std::vector<float>& samples)
{
    uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    for (size_t i = 0; i < samples.size() * sizeof(float); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

class Host : public CDeckEngineHost {
public:
    int GetRelayApproachSeconds() const override { return 0; }
};

// One step of a script: a control call, or output to render.
struct Step {
    std::function<void(CTurntableDecoder&)> control;
    double renderMs = 0.0;
};

Step Do(std::function<void(CTurntableDecoder&)> control) { return Step{std::move(control), 0.0}; }
Step Wait(double ms) { return Step{nullptr, ms}; }

class GoldenRig {
public:
    GoldenRig()
        : m_cache(std::make_unique<VAdariroDodAzadoz>(&m_parameters)),
          m_song(new CGeneratorSong(kRate, static_cast<int64_t>(kRate * kTrackSeconds)))
    {
        m_song->signal = Music;
        m_cache->SetSong(m_song);
        m_reader = m_song->CreateBufferReader(m_cache.get(), false);
        m_cache->SetReader(m_reader);
        m_engine = std::make_unique<CDeckTurntableDecoder>(&m_host);
        m_engine->SetSong(m_song, m_cache.get(), m_reader);
        m_engine->ResetPlayPosition();
        m_engine->SetOutputSampleRate(kRate);
    }
    ~GoldenRig()
    {
        m_engine->SetSong(nullptr, nullptr, nullptr);
        m_engine.reset();
        m_cache->SetReader(nullptr);
        m_cache->SetSong(nullptr);
        m_song->Drop();
        FreePostedMessages();
    }

    bool WaitDecoded()
    {
        for (int tries = 0; tries < 30000; ++tries) {
            bool all = m_cache->GetFramesPerBlock() > 0;
            if (all) {
                std::lock_guard<CLock> guard(m_cache->Lock());
                for (int32_t k = 0; k <= m_cache->GetLastBlock() && all; ++k)
                    all = m_cache->FindBlock(k) != nullptr;
            }
            if (all)
                return true;
            m_reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Runs the script in blocks of `blockFrames`, the way the deck's mixer
    // source does, and returns every frame rendered.
    std::vector<float> Run(const std::vector<Step>& script, int blockFrames)
    {
        std::vector<float> out;
        std::vector<float> block(2 * static_cast<size_t>(blockFrames));
        for (const Step& step : script) {
            if (step.control) {
                step.control(*m_engine);
                continue;
            }
            int64_t frames = std::llround(step.renderMs * kRate / 1000.0);
            while (frames > 0) {
                const int n = static_cast<int>(std::min<int64_t>(frames, blockFrames));
                {
                    platform::RealtimeScope audioThread;
                    CVelocityManager::ProcessAudioCallback();
                    m_engine->RenderBlock(block.data(), n);
                }
                out.insert(out.end(), block.begin(), block.begin() + 2 * n);
                frames -= n;
            }
        }
        return out;
    }

private:
    CBufferParameters m_parameters = CBufferParameters::ForDeck();
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
    CGeneratorSong* m_song;
    CBufferReader* m_reader = nullptr;
    Host m_host;
    std::unique_ptr<CDeckTurntableDecoder> m_engine;
};

void Play(CTurntableDecoder& e) { e.TogglePlay(EPlay::kPlay, ERamp::kRamped); }
void Pause(CTurntableDecoder& e) { e.TogglePlay(EPlay::kPause, ERamp::kRamped); }
void Stop(CTurntableDecoder& e) { e.TogglePlay(EPlay::kPause, ERamp::kCut); }

// Play, pitch, key lock, a seek, brake and start: the deck's everyday path.
std::vector<Step> TransportScript()
{
    return {Do(Play),
            Wait(2000),
            Do([](CTurntableDecoder& e) { e.SetVelocity(1.06); }),
            Do([](CTurntableDecoder& e) { e.SetKeyLock(true); }),
            Wait(1000),
            Do([](CTurntableDecoder& e) { e.SeekToMs(18000.0, ESeekRamps::kClear); }),
            Wait(500),
            Do(Pause),
            Wait(1500),
            Do(Play),
            Wait(500),
            Do(Stop),
            Wait(100)};
}

// Gain, nudge, bend, scrub, seek speed, censor, start time and a second
// seek with the ramps kept: the held controls.
std::vector<Step> HeldControlsScript()
{
    return {Do([](CTurntableDecoder& e) { e.SetOutputGain(0.5f); }),
            Do([](CTurntableDecoder& e) { e.SetStartTime(0.3); }),
            Do(Play),
            Wait(800),
            Do([](CTurntableDecoder& e) { e.SetPitchNudge(EHold::kPress, EPitchDirection::kUp); }),
            Wait(600),
            Do([](CTurntableDecoder& e) { e.SetPitchNudge(EHold::kRelease, EPitchDirection::kUp); }),
            Do([](CTurntableDecoder& e) { e.SetOutputGain(1.5f); }),
            Do([](CTurntableDecoder& e) { e.SetPitchBend(EHold::kPress, EPitchDirection::kDown); }),
            Wait(400),
            Do([](CTurntableDecoder& e) { e.SetPitchBend(EHold::kRelease, EPitchDirection::kDown); }),
            Do([](CTurntableDecoder& e) { e.SetKeyLock(true); }),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kFastForward, EHold::kPress); }),
            Wait(300),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kFastForward, EHold::kRelease); }),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kRewind, EHold::kPress); }),
            Wait(300),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kRewind, EHold::kRelease); }),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kSeekSpeed, EHold::kPress, -1.5); }),
            Wait(250),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kSeekSpeed, EHold::kRelease); }),
            Do([](CTurntableDecoder& e) { e.SetKeyLock(false); }),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kCensor, EHold::kPress); }),
            Wait(400),
            Do([](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kCensor, EHold::kRelease); }),
            Wait(300),
            Do([](CTurntableDecoder& e) { e.SetVelocity(0.7); }),
            Do([](CTurntableDecoder& e) { e.SeekToMs(15000.0, ESeekRamps::kKeep); }),
            Wait(400),
            Do([](CTurntableDecoder& e) { e.SeekToSeconds(10.0); }),
            Wait(300),
            Do(Pause),
            Wait(600)};
}

struct Case {
    const char* name;
    std::vector<Step> (*script)();
    int blockFrames;
    uint64_t expected;
};

} // namespace

TEST(TurntableDecoderGoldenTest, ScriptsRenderTheSameSamples)
{
    const Case cases[] = {
        {"transport", TransportScript, 32, 0xa776790810cbae14ull},
        {"transport", TransportScript, 37, 0xaf8203dc437cfeebull},
        {"transport", TransportScript, 333, 0x6a7265d2b66b41e3ull},
        {"held controls", HeldControlsScript, 32, 0x6bb3220809cededdull},
        {"held controls", HeldControlsScript, 37, 0x6e29528da48ccbd4ull},
        {"held controls", HeldControlsScript, 333, 0x309a0c15635d18e4ull},
    };
    for (const Case& c : cases) {
        GoldenRig rig;
        ASSERT_TRUE(rig.WaitDecoded());
        const std::vector<float> out = rig.Run(c.script(), c.blockFrames);
        float peak = 0.0f;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.1f) << c.name; // the hash is of sound, not of silence
        char hash[32];
        std::snprintf(hash, sizeof hash, "0x%016llxull", static_cast<unsigned long long>(Fnv1a(out)));
        EXPECT_EQ(Fnv1a(out), c.expected) << c.name << ", blocks of " << c.blockFrames << ": " << hash;
    }
}
