#pragma once

#include "audio/AudioChannelRecord.h"
#include "platform/AudioStream.h"

#include <atomic>
#include <cstdint>
#include <string>

// The program's one connection to a sound device: finds the controller's
// device, opens one PortAudio callback stream, turns each device callback
// into one call of the mixer's render target on de-interleaved buffers,
// fades the output in after a start and out at a stop, and watches the
// callback timing (a stalled stream calls the dropout hook once).
//
// Threads: Open, Close and the setters run on the GUI thread. The stream
// callback (ProcessCallback) runs on PortAudio's thread and reads the
// state below without locks: everything both sides touch while a stream
// runs is atomic; the records are allocated before the stream starts and
// freed after it stopped.
class CSoundDevice {
public:
    using DropoutHook = void (*)(int);
    // Clocks of the timing watch (tests inject their own).
    struct Clock {
        uint32_t (*milliseconds)() = nullptr;
        uint64_t (*counter)() = nullptr;
        uint64_t (*frequency)() = nullptr;
    };

    static constexpr int kPeriodRingSize = 10;
    static constexpr uint32_t kWatchGraceMs = 4000;
    static constexpr double kDropoutRatio = 1.8;
    static constexpr float kFadeInStep = 1.0f / 4096.0f;
    static constexpr float kFadeOutStep = 1.0f / 32.0f;

    CSoundDevice();
    ~CSoundDevice();

    // Opens and starts the device of a controller row (the arguments of the
    // table row). With no pattern and both ids 0 the host's default devices
    // are used. The environment variable TARVEX_AUDIO_DEVICE (or
    // SetDeviceOverride) names a PCM that replaces the row's device choice.
    bool Open(CAudioRenderTarget* target, int hostApiType, const char* namePattern, uint32_t usbVendorId,
              uint32_t usbProductId);
    void Close();
    bool IsOpen() const { return m_stream.IsOpen(); }
    // Whether a stream is open and started; unlike IsOpen, any thread may ask.
    bool IsRunning() const { return m_detectorEnabled.load(); }

    void SetFramesPerBuffer(int frames) { m_framesPerBuffer = frames; }
    int FramesPerBuffer() const { return m_framesPerBuffer; }
    int SampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    void SetDropoutHook(DropoutHook hook) { m_dropoutHook.store(hook, std::memory_order_release); }
    DropoutHook GetDropoutHook() const { return m_dropoutHook.load(std::memory_order_acquire); }
    // Whether the hook already posted a restart for this stream.
    std::atomic<bool>& DropoutPosted() { return m_dropoutPosted; }

    // A PCM name replacing the rows' device choice (empty: none; the
    // environment variable is read when no override was set).
    void SetDeviceOverride(const std::string& name) { m_override = name; }
    std::string DeviceOverride() const;

    uint32_t GetAudioCallbackRunningMs() const;
    // The millisecond clock at the latest device callback (any thread).
    uint32_t LatestCallbackTime() const { return m_latestCallbackTime.load(std::memory_order_relaxed); }
    int InputChannelCount() const { return m_input.channelCount; }
    int OutputChannelCount() const { return m_output.channelCount; }
    const std::string& OpenedDeviceName() const { return m_deviceName; }
    float OutputLevel() const { return m_outputLevel.load(std::memory_order_relaxed); }
    uint32_t UsbDropoutFlashes() const { return m_usbDropoutFlashes.load(std::memory_order_relaxed); }
    uint32_t CallbackDropoutFlashes() const { return m_callbackDropoutFlashes.load(std::memory_order_relaxed); }
    uint64_t CallbackCount() const { return m_callbacks.load(std::memory_order_relaxed); }
    // Frames of the latest device callback (0 before the first).
    unsigned long LastCallbackFrames() const { return m_lastCallbackFrames.load(std::memory_order_relaxed); }

    // The body of the device callback (PortAudio's thread; tests call it
    // directly with the records prepared by PrepareForTesting). Returns false
    // when the stream is to be aborted.
    bool ProcessCallback(const float* input, float* output, unsigned long frames, unsigned long statusFlags);
    void PrepareForTesting(CAudioRenderTarget* target, int hostApiType, int inputChannels, int outputChannels,
                           int sampleRate);
    void SetClockForTesting(const Clock& clock);
    void SetStoppingForTesting(bool stopping) { m_stopping.store(stopping); }

private:
    static bool StreamCallback(const float* input, float* output, unsigned long frames, unsigned long statusFlags,
                               void* self);
    static void StreamFinished(void* self);
    bool TryOpen(const platform::AudioStreamParameters& parameters);
    void ResetTiming();
    void WaitForFadeOut();

    platform::CAudioStream m_stream;
    bool m_libraryInitialised = false;
    Clock m_clock;
    std::string m_override;
    std::string m_deviceName;
    int m_framesPerBuffer = 512;
    std::atomic<int> m_sampleRate{44100};
    int m_hostApiType = 0;
    AudioChannelRecord m_input;
    AudioChannelRecord m_output;
    std::atomic<CAudioRenderTarget*> m_target{nullptr};
    std::atomic<DropoutHook> m_dropoutHook{nullptr};
    std::atomic<bool> m_dropoutPosted{false};
    std::atomic<bool> m_detectorEnabled{false};
    std::atomic<bool> m_firstCallback{true};
    std::atomic<uint32_t> m_openTime{0};
    std::atomic<uint32_t> m_latestCallbackTime{0};
    uint64_t m_frequency = 1;
    uint64_t m_callbackStart = 0; // audio thread
    double m_periods[kPeriodRingSize] = {};
    int m_periodIndex = 0;
    std::atomic<float> m_outputLevel{0.0f};
    std::atomic<bool> m_stopping{false};
    std::atomic<uint32_t> m_usbDropoutFlashes{0};
    std::atomic<uint32_t> m_callbackDropoutFlashes{0};
    std::atomic<uint64_t> m_callbacks{0};
    std::atomic<unsigned long> m_lastCallbackFrames{0};
};

// The process's sound device.
CSoundDevice& SoundDevice();

// The wait between open attempts (tests inject a recorder).
using AudioSleepFunction = void (*)(uint32_t ms);
void SetAudioSleepForTesting(AudioSleepFunction sleep);
void AudioSleep(uint32_t ms);
