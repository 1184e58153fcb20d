/*
 * Drives one render target from either of two sources of time: an output stream that asks for
 * samples, or a thread that wakes about every 23 ms and throws the rendered samples away. Stream
 * audio goes from RenderAudio into per-channel buffers, then through ConvertToPcm16 into the
 * interleaved device buffer. The thread loops through Step, a look at IsAtRest and a wait; its
 * stop and wake flags are shared with callers through one mutex, one condition variable and
 * atomics.
 */
#include "audio/PreviewClocks.h"

#include "platform/Clock.h"
#include "platform/RealtimeThread.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

int16_t ConvertToPcm16(float value)
{
    // Full scale is lopsided: 1.0 scales to 32768 and is clamped to 32767, while -1.0 lands
    // exactly on -32768.
    const double scaled = std::trunc(static_cast<double>(value) * 32768.0);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Once the library has loaded, each failure path goes through Close, which leaves m_failure alone,
// so the reason outlives the cleanup.
bool CNativeWin::Open()
{
    Close();
    m_failure.clear();
    if (!platform::InitializeAudio()) {
        m_failure = "the sound library did not load";
        return false;
    }
    m_library = true;
    int device = -1;
    const char* named = std::getenv(platform::kPreviewDeviceVariable);
    if (named && *named) {
        for (const platform::AudioDeviceInfo& info : platform::ListAudioDevices())
            if (info.name == named && info.maxOutputChannels >= kChannels)
                device = info.index;
    } else {
        device = platform::DefaultOutputDevice().index;
    }
    if (device < 0) {
        m_failure = named && *named ? std::string("no output device named ") + named : "no output device found";
        Close();
        return false;
    }
    m_input.Allocate(0, kBlockFrames);
    m_output.Allocate(kChannels, kBlockFrames);
    platform::AudioStreamParameters parameters;
    parameters.outputDevice = device;
    parameters.outputChannels = kChannels;
    parameters.sampleRate = kRate;
    parameters.framesPerBuffer = kBlockFrames;
    parameters.outputFormat = platform::SampleFormat::Int16;
    if (!m_stream.Open(parameters, &CNativeWin::Callback, this) || !m_stream.Start()) {
        m_failure = m_stream.LastError().empty() ? "the output did not start" : m_stream.LastError();
        Close();
        return false;
    }
    return true;
}

void CNativeWin::Close()
{
    // The stream goes first, because Callback still uses both buffers while it runs.
    m_stream.Close();
    m_input.Free();
    m_output.Free();
    if (m_library) {
        platform::TerminateAudio();
        m_library = false;
    }
}

bool CNativeWin::Callback(const float*, float* output, unsigned long frames, unsigned long, void* self)
{
    auto* win = static_cast<CNativeWin*>(self);
    // The stream was opened as Int16, so the buffer behind the float pointer holds 16-bit samples.
    auto* out = reinterpret_cast<int16_t*>(output);
    // m_output holds 1024 frames, so a larger request is rendered in pieces: 2500 frames become
    // 1024, 1024 and 452.
    for (unsigned long done = 0; done < frames;) {
        const int piece = static_cast<int>(std::min<unsigned long>(frames - done, kBlockFrames));
        win->m_target->RenderAudio(piece, win->m_input, win->m_output);
        for (int f = 0; f < piece; ++f) {
            out[2 * (done + f)] = ConvertToPcm16(win->m_output.channels[0][f]);
            out[2 * (done + f) + 1] = ConvertToPcm16(win->m_output.channels[1][f]);
        }
        done += static_cast<unsigned long>(piece);
    }
    win->m_blocks.fetch_add(1, std::memory_order_relaxed);
    return true;
}

CFakeAudioDevice::CFakeAudioDevice(CAudioRenderTarget* target) : m_target(target)
{
    m_input.Allocate(0, kPeriodFrames);
    m_output.Allocate(2, kPeriodFrames);
}

int CFakeAudioDevice::Step(uint32_t now)
{
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 5 is
    // 21 ms.
    uint32_t elapsed = now - m_last;
    m_last = now;
    const uint32_t period = PeriodMs();
    if (2 * static_cast<uint64_t>(elapsed) > period)
        elapsed = period;
    // 23 ms gives 44100 * 23 / 1000 = 1014 frames, rendered as 31 pieces of 32 and one of 22.
    const int count = static_cast<int>(static_cast<uint64_t>(kRate) * elapsed / 1000);
    for (int done = 0; done < count;) {
        const int piece = std::min(kPieceFrames, count - done);
        m_target->RenderAudio(piece, m_input, m_output);
        done += piece;
    }
    return count;
}

void CFakeAudioDevice::Start()
{
    if (m_running.load())
        return;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopRequested = false;
    }
    m_running.store(true);
    m_thread = std::thread(&CFakeAudioDevice::Thread, this);
}

void CFakeAudioDevice::Stop()
{
    {
        // Set under the lock, so the thread cannot test the flag, miss the change and then sleep
        // through the notify.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_running.store(false);
}

void CFakeAudioDevice::OnDeckMayMove()
{
    // Ordered against the thread's own store of m_resting and its look at
    // m_wakeRequested: either it sees this request before it sleeps, or
    // this call sees it resting and wakes it under the lock.
    m_wakeRequested.store(true);
    if (!m_resting.load())
        return;
    {
        // Once this lock has been taken, the thread has either seen the request or is already
        // waiting; without it the notify could fall between its check and its sleep.
        std::lock_guard<std::mutex> hold(m_mutex);
    }
    m_wake.notify_all();
}

void CFakeAudioDevice::Thread()
{
    platform::SetCurrentThreadName("preview clock");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
    m_last = platform::GetMilliseconds();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopRequested) {
        // The lock is free during the render, so Stop can set its flag without waiting for it.
        lock.unlock();
        {
            platform::RealtimeScope realtime;
            Step(platform::GetMilliseconds());
        }
        m_passes.fetch_add(1);
        // Requests made so far (the render's own included) are answered by
        // this look at the target; later ones keep the thread from sleeping.
        m_wakeRequested.exchange(false);
        const bool atRest = m_target->IsAtRest();
        lock.lock();
        const uint32_t period = PeriodMs();
        if (atRest) {
            m_resting.store(true);
            // The predicate sends spurious wakeups back to sleep. Afterwards m_last is set one
            // period back, so the next Step renders 23 ms at once.
            m_wake.wait(lock, [this] { return m_stopRequested || m_wakeRequested.load(); });
            m_resting.store(false);
            // The time slept is not played: the deck starts from the wake.
            m_last = platform::GetMilliseconds() - period;
        } else if (period == 0) {
            m_wake.wait(lock, [this] { return m_stopRequested; });
        } else {
            m_wake.wait_for(lock, std::chrono::milliseconds(period), [this] { return m_stopRequested; });
        }
    }
    m_running.store(false);
}
