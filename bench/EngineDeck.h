// A deck engine for the benchmarks: a sine song, its decoded-audio cache
// and reader thread and a deck engine, wired as a deck's load wires them,
// the whole track decoded before timing starts.
#pragma once

#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "tests/support/GeneratorFormat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace benchdeck {

constexpr double kRate = 44100.0;
constexpr int kBlockFrames = 32;
constexpr double kTrackSeconds = 25.0;
constexpr double kRewindAfterSeconds = 20.0;

class Host : public CDeckEngineHost {
public:
    int GetRelayApproachSeconds() const override { return 0; }
};

// Waits (bounded, untimed) until the cache holds blocks [first, last]; the
// range comes from `range` once the cache knows the song's block layout.
template <class Range>
bool WaitForBlocks(VAdariroDodAzadoz& cache, CBufferReader& reader, Range range)
{
    for (int tries = 0; tries < 30000; ++tries) {
        if (cache.GetFramesPerBlock() > 0) {
            int32_t first = 0, last = 0;
            range(first, last);
            std::lock_guard<CLock> guard(cache.Lock());
            bool all = true;
            for (int32_t k = std::max(first, 0); k <= last && all; ++k)
                all = cache.FindBlock(k) != nullptr;
            if (all)
                return true;
        }
        reader.Wake();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// One deck: song, cache, reader thread and engine, wired as a deck's load
// wires them.
class BenchDeck {
public:
    BenchDeck(double frequency, double songRate, double pitch, bool keyLock, double loopBeats)
        : m_cache(std::make_unique<VAdariroDodAzadoz>(&m_parameters)),
          m_song(new testsupport::CGeneratorSong(songRate, static_cast<int64_t>(songRate * kTrackSeconds)))
    {
        m_song->signal = [frequency, songRate](int64_t frame, int channel) {
            return 0.5f * static_cast<float>(
                              std::sin(2.0 * M_PI * frequency * static_cast<double>(frame) / songRate + channel));
        };
        m_cache->SetSong(m_song);
        m_reader = m_song->CreateBufferReader(m_cache.get(), false);
        m_cache->SetReader(m_reader);
        m_engine = std::make_unique<CDeckTurntableDecoder>(&m_host);
        m_engine->SetSong(m_song, m_cache.get(), m_reader);
        m_engine->ResetPlayPosition();
        m_engine->SetOutputSampleRate(kRate);
        m_engine->SetVelocity(pitch);
        m_engine->SetKeyLock(keyLock);
        m_ready = WaitDecoded();
        m_engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
        if (loopBeats > 0.0) {
            m_song->SetBpm(120.0);
            m_engine->SeekToMs(2000.0, ESeekRamps::kClear);
            m_engine->StartAutoLoop(loopBeats);
        }
    }
    // The slicer on a 120 BPM grid, holding `slice` of the domain.
    void HoldSlice(int32_t slice)
    {
        auto grid = std::make_unique<CBeatGrid>();
        grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.0, 120.0);
        m_engine->GetVelocityManager().GetBeatGrid()->SetGrid(std::move(grid));
        m_engine->Slicer().SetEngaged(true);
        m_engine->Slicer().MarkDirty();
        m_engine->Slicer().HoldSlice(slice);
    }
    // Relative mode: an external platter at 1.0 drives the deck.
    void DriveByPlatter()
    {
        m_engine->SetRelativeMode(true);
        m_engine->SetInternalMode(false);
        m_engine->SetPlatterSpeed(1.0);
        m_platter = true;
        m_engine->SetPlatterPosition(m_platterSeconds);
    }
    ~BenchDeck()
    {
        m_engine->SetSong(nullptr, nullptr, nullptr);
        m_engine.reset();
        m_cache->SetReader(nullptr);
        m_cache->SetSong(nullptr);
        m_song->Drop();
    }

    bool IsReady() const { return m_ready; }

    void Render(float* out)
    {
        if (m_platter) {
            m_platterSeconds += kBlockFrames / kRate;
            m_engine->SetPlatterPosition(m_platterSeconds);
        }
        m_engine->RenderBlock(out, kBlockFrames);
        if (++m_blocks % (2048 / kBlockFrames) == 0) {
            m_engine->WakeBufferReader(1);
            RewindNearTheEnd();
        }
    }
    // Keeps the deck inside its track: near the end it jumps back to 1 s.
    void RewindNearTheEnd()
    {
        if (m_engine->GetPlayPosition() > kRewindAfterSeconds)
            m_engine->SeekToMs(1000.0, ESeekRamps::kClear);
    }
    CTurntableDecoder& Engine() { return *m_engine; }

private:
    bool WaitDecoded()
    {
        return WaitForBlocks(*m_cache, *m_reader, [&](int32_t& first, int32_t& last) {
            first = 0;
            last = m_cache->GetLastBlock();
        });
    }

    CBufferParameters m_parameters = CBufferParameters::ForDeck();
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
    testsupport::CGeneratorSong* m_song;
    CBufferReader* m_reader = nullptr;
    Host m_host;
    std::unique_ptr<CDeckTurntableDecoder> m_engine;
    bool m_ready = false;
    uint64_t m_blocks = 0;
    bool m_platter = false;
    double m_platterSeconds = 0.0;
};

} // namespace benchdeck
