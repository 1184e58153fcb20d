/*
 * Connects a render target to the audio library's stream. Open picks devices, allocates the
 * channel records and starts the stream; from then on the stream calls ProcessCallback, which
 * splits the input by channel, lets the target render and interleaves the result under a fade
 * gain. The same callback times itself to detect dropouts and overload. Control thread and
 * callback share atomics for the target, the stop flag and the fade level, so Close can ask for a
 * fade-out, watch the level fall and only then take the stream down.
 */
#include "audio/SoundDevice.h"

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The sound interface dropped data: PortAudio's underflow flags (its
// callback status has no bit of its own for a USB dropout).
constexpr unsigned long kUsbDropoutStatusBits = platform::kStatusInputUnderflow | platform::kStatusOutputUnderflow;

uint64_t DefaultFrequency() { return platform::GetHighResolutionFrequency(); }

void RealSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::atomic<AudioSleepFunction> g_sleep{&RealSleep};

} // namespace

void SetAudioSleepForTesting(AudioSleepFunction sleep) { g_sleep.store(sleep ? sleep : &RealSleep); }
void AudioSleep(uint32_t ms) { g_sleep.load()(ms); }

CSoundDevice& SoundDevice()
{
    static CSoundDevice device;
    return device;
}

CSoundDevice::CSoundDevice()
{
    m_clock.milliseconds = &platform::GetMilliseconds;
    m_clock.counter = &platform::GetHighResolutionCounter;
    m_clock.frequency = &DefaultFrequency;
}

CSoundDevice::~CSoundDevice() { Close(); }

void CSoundDevice::SetClockForTesting(const Clock& clock)
{
    m_clock.milliseconds = clock.milliseconds ? clock.milliseconds : &platform::GetMilliseconds;
    m_clock.counter = clock.counter ? clock.counter : &platform::GetHighResolutionCounter;
    m_clock.frequency = clock.frequency ? clock.frequency : &DefaultFrequency;
    // The floor of 1 keeps the divisions by the frequency in ProcessCallback defined.
    m_frequency = std::max<uint64_t>(m_clock.frequency(), 1);
}

std::string CSoundDevice::DeviceOverride() const
{
    if (!m_override.empty())
        return m_override;
    // The environment variable counts only while no override is set in the object; an unset
    // variable gives an empty string, which Open treats as no override.
    const char* variable = std::getenv(platform::kAudioDeviceVariable);
    return variable ? std::string(variable) : std::string();
}

// Zeroed periods still count in the mean, which is divided by the full ring size, so the mean
// stays low until the ring has filled with real measurements.
void CSoundDevice::ResetTiming()
{
    std::fill(std::begin(m_periods), std::end(m_periods), 0.0);
    m_periodIndex = 0;
}

// Chooses devices in this order: the override's exact name, then the default output when neither a
// pattern nor USB ids are given, then a match by ids or by part of the name. It returns false when
// the library, the stream or its start fails. After a failed stream the library stays initialised,
// so the next Open goes through Close first.
bool CSoundDevice::Open(CAudioRenderTarget* target, int hostApiType, const char* namePattern, uint32_t usbVendorId,
                        uint32_t usbProductId)
{
    if (m_libraryInitialised)
        Close();
    if (!m_libraryInitialised) {
        m_frequency = std::max<uint64_t>(m_clock.frequency(), 1);
        if (!platform::InitializeAudio())
            return false;
        m_libraryInitialised = true;
    }
    const uint32_t now = m_clock.milliseconds();
    // Equal times make the running time read 0 until a callback moves the latest one on.
    m_openTime.store(now);
    m_latestCallbackTime.store(now);
    m_dropoutPosted.store(false);

    int inputDevice = -1, outputDevice = -1, inputChannels = 0, outputChannels = 0;
    double rate = 0.0;
    std::string outputName;
    const std::string override = DeviceOverride();
    const std::vector<platform::AudioDeviceInfo> devices = platform::ListAudioDevices();
    // Input and output are taken separately, so two matching entries, one with only inputs and one
    // with only outputs, together form a duplex stream. If several match, the last one wins for
    // each direction. The rate comes only from the output side.
    auto take = [&](const platform::AudioDeviceInfo& device, bool forcedRate) {
        if (device.maxInputChannels > 0) {
            inputDevice = device.index;
            inputChannels = device.maxInputChannels;
        }
        if (device.maxOutputChannels >= 1) {
            outputDevice = device.index;
            outputChannels = device.maxOutputChannels;
            outputName = device.name;
            rate = forcedRate ? 44100.0 : device.defaultSampleRate;
        }
    };
    if (!override.empty()) {
        for (const platform::AudioDeviceInfo& device : devices)
            if (device.name == override)
                take(device, hostApiType == platform::kHostApiWdmKs);
    } else if (!namePattern && usbVendorId == 0 && usbProductId == 0) {
        // This branch leaves the input device at -1, so the default choice opens for output only.
        const platform::AudioDeviceInfo output = platform::DefaultOutputDevice();
        if (output.index >= 0) {
            outputDevice = output.index;
            outputChannels = output.maxOutputChannels;
            outputName = output.name;
            rate = output.defaultSampleRate;
            if (hostApiType == 5)
                outputChannels = std::max(outputChannels, 2);
        }
    } else {
        for (const platform::AudioDeviceInfo& device : devices) {
            const bool byId = usbVendorId != 0 && usbProductId != 0 && device.usbVendorId == usbVendorId &&
                              device.usbProductId == usbProductId;
            const bool byName = namePattern && device.name.find(namePattern) != std::string::npos;
            if (byId || byName)
                take(device, hostApiType == platform::kHostApiWdmKs);
        }
    }
    // The channel records hold 16 buffers: open no more channels than that.
    inputChannels = std::min(inputChannels, AudioChannelRecord::kMaxChannels);
    outputChannels = std::min(outputChannels, AudioChannelRecord::kMaxChannels);
    // The rate is still 0 when no output was found, as with an input-only match.
    if (rate <= 0.0)
        rate = 44100.0;

    platform::AudioStreamParameters parameters;
    parameters.inputDevice = inputChannels > 0 ? inputDevice : -1;
    parameters.inputChannels = inputChannels;
    parameters.outputDevice = outputChannels > 0 ? outputDevice : -1;
    parameters.outputChannels = outputChannels;
    parameters.framesPerBuffer = static_cast<unsigned long>(m_framesPerBuffer);
    parameters.sampleRate = rate;
    m_sampleRate.store(static_cast<int>(rate));
    bool opened = (parameters.inputDevice >= 0 || parameters.outputDevice >= 0) && TryOpen(parameters);
    // A device may refuse its own default rate, so 44100 gets a second try; m_sampleRate follows,
    // because the callback derives its expected timing from it.
    if (!opened && rate != 44100.0 && (parameters.inputDevice >= 0 || parameters.outputDevice >= 0)) {
        parameters.sampleRate = 44100.0;
        m_sampleRate.store(44100);
        opened = TryOpen(parameters);
    }
    m_hostApiType = hostApiType;
    if (!opened) {
        m_sampleRate.store(44100);
        return false;
    }
    m_deviceName = outputName;
    // The records and the target must be in place before Start, since the first callback can
    // arrive before Start returns.
    m_input.Allocate(parameters.inputDevice >= 0 ? inputChannels : 0, m_framesPerBuffer);
    m_output.Allocate(parameters.outputDevice >= 0 ? outputChannels : 0, m_framesPerBuffer);
    m_target.store(target, std::memory_order_release);
    m_firstCallback.store(true);
    m_stopping.store(false);
    if (!m_stream.Start()) {
        m_target.store(nullptr);
        m_stream.Close();
        m_input.Free();
        m_output.Free();
        return false;
    }
    m_detectorEnabled.store(true);
    m_stopping.store(false);
    return true;
}

bool CSoundDevice::TryOpen(const platform::AudioStreamParameters& parameters)
{
    return m_stream.Open(parameters, &CSoundDevice::StreamCallback, this, &CSoundDevice::StreamFinished);
}

void CSoundDevice::WaitForFadeOut()
{
    // Let the running stream play its 32-frame fade-out, for at most a few
    // buffers' time: a stalled device never holds the close up.
    if (!m_stream.IsOpen() || m_stream.IsActive() != 1)
        return;
    const int rate = std::max(SampleRate(), 1);
    // 512 frames at 44100 Hz give 3 * 1000 * 512 / 44100 = 34 ms, raised to 50; 2048 frames give
    // 139 ms.
    const auto limit = std::chrono::milliseconds(std::max(50, 3 * 1000 * m_framesPerBuffer / rate));
    const auto start = std::chrono::steady_clock::now();
    while (m_outputLevel.load() > 0.0f && std::chrono::steady_clock::now() - start < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: the stop flag starts the fade, the wait lets it play, and the target is
// withdrawn before the stream is aborted. The records are freed only once the stream is closed,
// because the callback reads and writes them without a lock. A second call returns at once.
void CSoundDevice::Close()
{
    if (!m_libraryInitialised)
        return;
    m_stopping.store(true);
    WaitForFadeOut();
    m_dropoutPosted.store(false);
    m_target.store(nullptr, std::memory_order_release);
    m_stream.Abort();
    m_stream.Close();
    m_detectorEnabled.store(false);
    m_input.Free();
    m_output.Free();
    platform::TerminateAudio();
    m_libraryInitialised = false;
}

uint32_t CSoundDevice::GetAudioCallbackRunningMs() const
{
    if (!m_detectorEnabled.load())
        return 0;
    // Unsigned subtraction stays right when the millisecond counter wraps: opened at 4294967290
    // and last called at 10 gives 16.
    return m_latestCallbackTime.load() - m_openTime.load();
}

// Sets the state ProcessCallback reads without touching the library or a stream.
// m_libraryInitialised is left alone, so Close does nothing after this unless Open had succeeded
// in initialising the library.
void CSoundDevice::PrepareForTesting(CAudioRenderTarget* target, int hostApiType, int inputChannels,
                                     int outputChannels, int sampleRate)
{
    m_hostApiType = hostApiType;
    m_sampleRate.store(sampleRate);
    m_input.Allocate(inputChannels, m_framesPerBuffer);
    m_output.Allocate(outputChannels, m_framesPerBuffer);
    m_target.store(target);
    m_firstCallback.store(true);
    m_stopping.store(false);
    m_detectorEnabled.store(true);
    m_openTime.store(m_clock.milliseconds());
    m_frequency = std::max<uint64_t>(m_clock.frequency(), 1);
}

bool CSoundDevice::StreamCallback(const float* input, float* output, unsigned long frames, unsigned long statusFlags,
                                  void* self)
{
    return static_cast<CSoundDevice*>(self)->ProcessCallback(input, output, frames, statusFlags);
}

void CSoundDevice::StreamFinished(void* self)
{
    // The hook is read once into a local, so the pointer tested is the pointer called.
    DropoutHook hook = static_cast<CSoundDevice*>(self)->GetDropoutHook();
    if (hook)
        hook(0);
}

// Runs on the stream's thread and takes no lock itself. It returns false, without rendering, for
// an empty buffer or once the period detector trips; otherwise it renders all frames and returns
// true.
bool CSoundDevice::ProcessCallback(const float* input, float* output, unsigned long frames, unsigned long statusFlags)
{
    if (frames == 0)
        return false;
    m_callbacks.fetch_add(1, std::memory_order_relaxed);
    m_lastCallbackFrames.store(frames, std::memory_order_relaxed);
    const uint32_t now = m_clock.milliseconds();
    m_latestCallbackTime.store(now, std::memory_order_relaxed);
    const int rate = std::max(SampleRate(), 1);
    // The time this buffer lasts when played: 441 frames at 44100 Hz are 10 ms.
    const double expectedMs = static_cast<double>(frames) / (rate / 1000.0);
    const uint64_t counterNow = m_clock.counter();
    // The first callback has no predecessor to measure a period from, so it only sets the starting
    // points and begins the fade-in at level 0.
    if (m_firstCallback.load(std::memory_order_relaxed)) {
        ResetTiming();
        m_openTime.store(now, std::memory_order_relaxed);
        m_callbackStart = counterNow;
        m_outputLevel.store(0.0f, std::memory_order_relaxed);
        m_firstCallback.store(false, std::memory_order_relaxed);
    } else {
        const double period = static_cast<double>(counterNow - m_callbackStart) / static_cast<double>(m_frequency) * 1000.0;
        m_callbackStart = counterNow;
        // Periods are gathered for this host type only, and only after the grace time, so uneven
        // callbacks during start-up do not enter the ring.
        if (m_hostApiType == platform::kHostApiWdmKs && m_detectorEnabled.load(std::memory_order_relaxed) &&
            now - m_openTime.load(std::memory_order_relaxed) > kWatchGraceMs) {
            m_periods[m_periodIndex] = period;
            double sum = 0.0;
            for (double p : m_periods)
                sum += p;
            // Averaging over the ring keeps a single late callback from weighing fully. With 10 ms
            // expected, a mean of 25 ms gives a ratio of 2.5 to compare with the limit.
            const double mean = sum / kPeriodRingSize;
            if (mean / expectedMs > kDropoutRatio) {
                DropoutHook hook = GetDropoutHook();
                if (hook)
                    hook(0);
                return false;
            }
            m_periodIndex = (m_periodIndex + 1) % kPeriodRingSize;
        }
        if (statusFlags & kUsbDropoutStatusBits)
            m_usbDropoutFlashes.fetch_add(1, std::memory_order_relaxed);
    }

    const int inChannels = m_input.channelCount;
    const int outChannels = m_output.channelCount;
    // At least 1 even with no records allocated, so the loop below always advances.
    const int capacity = std::max(m_output.Frames(), std::max(m_input.Frames(), 1));
    float level = m_outputLevel.load(std::memory_order_relaxed);
    const bool stopping = m_stopping.load(std::memory_order_relaxed);
    CAudioRenderTarget* target = m_target.load(std::memory_order_acquire);
    // Callbacks longer than the records are processed in pieces.
    for (unsigned long done = 0; done < frames;) {
        // With records of 512 frames, a callback of 1200 is handled as 512, 512 and 176.
        const int piece = static_cast<int>(std::min<unsigned long>(frames - done, static_cast<unsigned long>(capacity)));
        if (input && inChannels > 0 && m_input.Frames() >= piece) {
            // Samples arrive interleaved: with 2 channels, frame 3 of channel 1 is at index 3 * 2
            // + 1 = 7 of the piece.
            const float* source = input + done * static_cast<unsigned long>(inChannels);
            for (int f = 0; f < piece; ++f)
                for (int c = 0; c < inChannels; ++c)
                    m_input.channels[c][f] = source[f * inChannels + c];
        }
        if (target)
            target->RenderAudio(piece, m_input, m_output);
        if (output && outChannels > 0) {
            float* destination = output + done * static_cast<unsigned long>(outChannels);
            // Fully faded in, samples are copied unscaled; the per-frame gain is needed only while
            // the level is moving or a stop is under way.
            if (!stopping && level >= 1.0f) {
                for (int f = 0; f < piece; ++f)
                    for (int c = 0; c < outChannels; ++c)
                        destination[f * outChannels + c] = m_output.channels[c][f];
            } else {
                // All channels of a frame share one gain. A stop during the fade-in ramps down
                // from the level reached so far, so the gain does not jump, and once it reaches 0
                // the output is plain zero whatever the record holds.
                for (int f = 0; f < piece; ++f) {
                    for (int c = 0; c < outChannels; ++c)
                        destination[f * outChannels + c] =
                            (stopping && level <= 0.0f) ? 0.0f : m_output.channels[c][f] * level;
                    if (stopping)
                        level = std::max(0.0f, level - kFadeOutStep);
                    else
                        level = std::min(1.0f, level + kFadeInStep);
                }
            }
        }
        done += static_cast<unsigned long>(piece);
    }
    // WaitForFadeOut polls this value, so it sees the fade finished only after the whole callback
    // has been filled.
    m_outputLevel.store(level, std::memory_order_relaxed);

    // m_callbackStart was set on entry, so this measures the work of this callback alone. Using
    // more than half the buffer's time, over 5 ms of a 10 ms buffer, counts as one overload flash.
    const double processingMs =
        static_cast<double>(m_clock.counter() - m_callbackStart) / static_cast<double>(m_frequency) * 1000.0;
    if (processingMs / expectedMs > 0.5)
        m_callbackDropoutFlashes.fetch_add(1, std::memory_order_relaxed);
    return true;
}
