/*
 * Lets a test play a synthetic signal through a deck engine and measure the pitch that comes out.
 * EngineRig connects song, cache, reader and engine; a test waits with WaitDecoded for the stretch
 * it needs, since blocks are decoded in the background, then calls Render on its own thread. Left
 * picks one channel from that output and PeakFrequency turns it into a frequency in Hz.
 */
#pragma once

// A deck engine with a real cache and a generator reader thread, as the
// deck's load sets them up, and what the engine tests measure its output
// with (numpy's peak frequency).
#include "deck/TurntableDecoder.h"

#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace enginerig {

using testsupport::CGeneratorSong;

constexpr double kRate = 44100.0;
constexpr int kBlock = 32;
constexpr double kBlockSeconds = kBlock / kRate;

// The value depends only on the frame number, so blocks can be decoded in any order, and both
// channels are equal. At 441 Hz and a rate of 44100 a period is 100 frames, with the peak at frame
// 25.
inline std::function<float(int64_t, int)> Sine(double frequency, double rate, float amplitude)
{
    return [=](int64_t frame, int) {
        return amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(frame) / rate));
    };
}

class ApproachHost : public CDeckEngineHost {
public:
    int GetRelayApproachSeconds() const override { return seconds; }
    int seconds = 0;
};

// A deck engine with a real cache and a generator reader thread, as the
// deck's load sets them up.
struct EngineRig {
    // The cache holds on to this address and the engine to that of host, so each is declared
    // before its user and destroyed after it.
    CBufferParameters parameters = CBufferParameters::ForDeck();
    std::unique_ptr<VAdariroDodAzadoz> cache;
    CGeneratorSong* song;
    CBufferReader* reader = nullptr;
    ApproachHost host;
    std::unique_ptr<CDeckTurntableDecoder> engine;

    EngineRig(double seconds, std::function<float(int64_t, int)> signal, double songRate = kRate,
              bool startAtFirstSound = false)
        : cache(std::make_unique<VAdariroDodAzadoz>(&parameters)),
          song(new CGeneratorSong(songRate, static_cast<int64_t>(std::llround(songRate * seconds))))
    {
        // The signal is set before a reader exists, so no block can be decoded without it.
        song->signal = std::move(signal);
        cache->SetSong(song);
        reader = song->CreateBufferReader(cache.get(), false);
        // The lead-in requests are made before the cache and the engine are given the reader.
        if (startAtFirstSound) {
            reader->ArmLeadInMeasurement();
            reader->RequestLeadInApply(true);
        }
        cache->SetReader(reader);
        engine = std::make_unique<CDeckTurntableDecoder>(&host);
        engine->SetSong(song, cache.get(), reader);
        engine->ResetPlayPosition();
    }
    ~EngineRig()
    {
        // Teardown runs from the user to the used: the engine lets go of its raw pointers first,
        // then the cache gives up the reader and the song, and only then is the song dropped.
        // Posted messages are freed last, so those from the teardown go too.
        engine->SetSong(nullptr, nullptr, nullptr);
        engine.reset();
        cache->SetReader(nullptr);
        cache->SetSong(nullptr);
        song->Drop();
        FreePostedMessages();
    }

    // Waits (bounded) until the blocks holding [from, to) seconds are decoded.
    bool WaitDecoded(double from, double to)
    {
        const double rate = song->GetSampleRate();
        // With a sleep of 1 ms per try, this gives up after 20 seconds or more and returns false.
        for (int tries = 0; tries < 20000; ++tries) {
            const int32_t fpb = cache->GetFramesPerBlock();
            bool all = fpb > 0;
            if (all) {
                // The lock covers only the search and is released before the wake and the sleep,
                // so waiting does not hold up other users of the cache.
                std::lock_guard<CLock> guard(cache->Lock());
                const int32_t first = static_cast<int32_t>(std::max(0.0, from * rate)) / fpb;
                // The block holding frame to * rate is included, limited to the song's last frame.
                // With 5159 frames per block at 44100 Hz, 1.0 to 2.0 s means blocks 8 to 17.
                const int32_t last = static_cast<int32_t>(std::min(to * rate, song->GetLengthSamples() - 1)) / fpb;
                for (int32_t k = first; k <= last && all; ++k)
                    all = cache->FindBlock(k) != nullptr;
            }
            if (all)
                return true;
            reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Returns interleaved stereo, 2 * frames floats per block: with 32 frames, block 3 starts at
    // index 192. The engine keeps its state, so a second call carries on from the first.
    std::vector<float> Render(int blocks, int frames = kBlock)
    {
        std::vector<float> out(static_cast<size_t>(2 * frames * blocks));
        for (int b = 0; b < blocks; ++b)
            engine->RenderBlock(out.data() + 2 * b * frames, frames);
        return out;
    }
};

inline std::vector<float> Left(const std::vector<float>& stereo)
{
    std::vector<float> left(stereo.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = stereo[2 * i];
    return left;
}

// Peak frequency of a mono signal by numpy (Hann window, 16x zero padding,
// parabolic interpolation of the log magnitude).
inline double PeakFrequency(const std::vector<float>& samples, double rate)
{
    testsupport::TempDir dir;
    const auto path = dir / "signal.f32";
    {
        // The inner scope closes the file, so all samples are on disk before Python opens it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    // The search skips the first and last bins, so the peak always has two neighbours for the
    // parabola, and 1e-30 keeps the logarithm finite on silence. One second at 44100 Hz is padded
    // to 1048576 points, about 0.042 Hz per bin before interpolation.
    const std::string script =
        "import numpy as np,sys\n"
        "x=np.fromfile(sys.argv[1],dtype=np.float32).astype(float)\n"
        "n=len(x); m=1\n"
        "while m<16*n: m*=2\n"
        "s=np.abs(np.fft.rfft(x*np.hanning(n),m))\n"
        "k=int(np.argmax(s[1:-1]))+1\n"
        "a,b,c=np.log(s[k-1:k+2]+1e-30)\n"
        "p=0.5*(a-c)/(a-2*b+c)\n"
        "print((k+p)*float(sys.argv[2])/m)\n";
    const auto result =
        testsupport::RunCommand({testsupport::SystemPython(), "-c", script, path.string(), std::to_string(rate)});
    EXPECT_EQ(result.status, 0);
    // EXPECT_EQ does not stop the test, so a failed run returns -1, which is no possible peak,
    // instead of parsing its output.
    return result.status == 0 ? std::stod(result.output) : -1.0;
}

} // namespace enginerig
