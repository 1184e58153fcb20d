#pragma once

#include "audio/AudioChannelRecord.h"
#include "audio/DeckAudioSource.h"
#include "platform/AudioStream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The two clocks of the preview player: CNativeWin, a 44100 Hz 16-bit
// stereo output stream on the default sound output (1024 frames per
// block), and CFakeAudioDevice, a timer thread that runs the same render
// target without output when no output opens, keeping deck 0 moving in real
// time. While the target is at rest (deck 0 empty and still) the timer
// thread sleeps until a deck control wakes it (OnDeckMayMove).
//
// Threads: Open/Close/Start/Stop on the GUI thread; the render target is
// called on the output stream's thread or on the fallback clock's thread,
// never on both (the fallback runs only when the output failed).

// value x 32768, truncated toward zero, clamped to -32768..32767.
int16_t ConvertToPcm16(float value);

class CNativeWin {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBlockFrames = 1024;

    explicit CNativeWin(CAudioRenderTarget* target) : m_target(target) {}
    ~CNativeWin() { Close(); }

    // Opens and starts the default output (or the PCM named by
    // TARVEX_PREVIEW_DEVICE). False when no output opens; FailureText then
    // says why.
    bool Open();
    const std::string& FailureText() const { return m_failure; }
    // Stops at once: queued blocks are dropped, not waited for.
    void Close();
    bool IsOpen() const { return m_stream.IsOpen(); }
    uint64_t BlocksRendered() const { return m_blocks.load(); }

private:
    static bool Callback(const float* input, float* output, unsigned long frames, unsigned long flags, void* self);

    CAudioRenderTarget* m_target;
    platform::CAudioStream m_stream;
    bool m_library = false;
    AudioChannelRecord m_input;
    AudioChannelRecord m_output;
    std::atomic<uint64_t> m_blocks{0};
    std::string m_failure;
};

class CFakeAudioDevice : public CDeckRestListener {
public:
    static constexpr int kRate = 44100;
    static constexpr int kPeriodFrames = 1024;
    static constexpr int kPieceFrames = 32;

    explicit CFakeAudioDevice(CAudioRenderTarget* target);
    ~CFakeAudioDevice() override { Stop(); }

    void Start();
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    // Wakes the thread when it sleeps at rest (any thread; waits only for
    // the thread's short hold of its lock while it sleeps).
    void OnDeckMayMove() override;
    // Passes of the thread so far (each renders the time since the last).
    uint64_t Passes() const { return m_passes.load(); }
    // Whether the thread sleeps at rest now.
    bool IsResting() const { return m_resting.load(); }

    // One wake of the clock at `now` (ms): renders the time since the last
    // wake, at most one period; returns the frames rendered.
    int Step(uint32_t now);
    void ResetClock(uint32_t now) { m_last = now; }
    static uint32_t PeriodMs() { return static_cast<uint32_t>(kPeriodFrames * 1000 / kRate); }

private:
    void Thread();

    CAudioRenderTarget* m_target;
    AudioChannelRecord m_input;
    AudioChannelRecord m_output;
    uint32_t m_last = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::atomic<bool> m_running{false};
    // A wake asked for since the thread last looked, and whether it sleeps
    // at rest: the waker tells the sleeper under the lock only when it
    // sleeps, so a render that moves its own deck never waits.
    std::atomic<bool> m_wakeRequested{false};
    std::atomic<bool> m_resting{false};
    std::atomic<uint64_t> m_passes{0};
};
