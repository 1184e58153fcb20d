#include "platform/AudioStream.h"

#include "platform/RealtimeThread.h"
#include "platform/ThreadPriority.h"

#include <portaudio.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

namespace platform {

namespace {
std::mutex g_libraryMutex;
int g_libraryUsers = 0;

PaHostApiIndex AlsaHostApi() { return Pa_HostApiTypeIdToHostApiIndex(paALSA); }

AudioDeviceInfo Describe(PaDeviceIndex index)
{
    AudioDeviceInfo info;
    const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
    if (!device)
        return info;
    info.index = index;
    info.name = device->name ? device->name : "";
    info.maxInputChannels = device->maxInputChannels;
    info.maxOutputChannels = device->maxOutputChannels;
    info.defaultSampleRate = device->defaultSampleRate;
    info.alsaCard = AlsaCardFromDeviceName(info.name);
    if (info.alsaCard >= 0)
        ReadAlsaCardUsbId("/proc/asound", info.alsaCard, info.usbVendorId, info.usbProductId);
    return info;
}
} // namespace

namespace {

// The preloading thread, joined by the first InitializeAudio after it or at
// exit.
struct AudioPreload {
    std::mutex mutex;
    std::thread thread;
    ~AudioPreload() { Join(); }
    void Join()
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (thread.joinable())
            thread.join();
    }
};

AudioPreload& Preload()
{
    static AudioPreload preload;
    return preload;
}

bool InitializeLibrary()
{
    std::lock_guard<std::mutex> hold(g_libraryMutex);
    if (Pa_Initialize() != paNoError)
        return false;
    ++g_libraryUsers;
    return true;
}

} // namespace

void PreloadAudio()
{
    AudioPreload& preload = Preload();
    std::lock_guard<std::mutex> hold(preload.mutex);
    static bool started = false;
    if (started)
        return;
    started = true;
    preload.thread = std::thread([] { InitializeLibrary(); });
}

bool InitializeAudio()
{
    Preload().Join();
    return InitializeLibrary();
}

void TerminateAudio()
{
    std::lock_guard<std::mutex> hold(g_libraryMutex);
    if (g_libraryUsers <= 0)
        return;
    --g_libraryUsers;
    Pa_Terminate();
}

std::vector<AudioDeviceInfo> ListAudioDevices()
{
    std::vector<AudioDeviceInfo> devices;
    const PaHostApiIndex alsa = AlsaHostApi();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* device = Pa_GetDeviceInfo(i);
        if (device && device->hostApi == alsa)
            devices.push_back(Describe(i));
    }
    return devices;
}

AudioDeviceInfo DefaultOutputDevice()
{
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    if (index == paNoDevice)
        return {};
    return Describe(index);
}

int AlsaCardFromDeviceName(const std::string& name)
{
    const size_t at = name.rfind("hw:");
    if (at == std::string::npos)
        return -1;
    size_t i = at + 3;
    int card = 0;
    bool digits = false;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
        card = card * 10 + (name[i] - '0');
        digits = true;
        if (card > 1000)
            return -1;
        ++i;
    }
    return digits ? card : -1;
}

bool ReadAlsaCardUsbId(const std::string& procRoot, int card, uint32_t& vendorId, uint32_t& productId)
{
    if (card < 0)
        return false;
    std::ifstream file(procRoot + "/card" + std::to_string(card) + "/usbid");
    std::string line;
    if (!file || !std::getline(file, line))
        return false;
    unsigned vendor = 0, product = 0;
    char tail = 0;
    if (line.size() < 9 || std::sscanf(line.c_str(), "%4x:%4x%c", &vendor, &product, &tail) < 2 || line[4] != ':')
        return false;
    vendorId = vendor;
    productId = product;
    return true;
}

bool RequestRealtimePriority() { return SetCurrentThreadPriority(ThreadPriority::TimeCritical); }

CAudioStream::~CAudioStream() { Close(); }

bool CAudioStream::Open(const AudioStreamParameters& parameters, AudioStreamCallback callback, void* user,
                        AudioStreamFinished finished)
{
    Close();
    m_callback = callback;
    m_finished = finished;
    m_user = user;
    m_priorityAsked = false;
    PaStreamParameters input{};
    PaStreamParameters output{};
    const bool haveInput = parameters.inputDevice >= 0 && parameters.inputChannels > 0;
    const bool haveOutput = parameters.outputDevice >= 0 && parameters.outputChannels > 0;
    if (haveInput) {
        input.device = parameters.inputDevice;
        input.channelCount = parameters.inputChannels;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = 0;
    }
    if (haveOutput) {
        output.device = parameters.outputDevice;
        output.channelCount = parameters.outputChannels;
        output.sampleFormat = parameters.outputFormat == SampleFormat::Int16 ? paInt16 : paFloat32;
        output.suggestedLatency = 0;
    }
    PaStream* stream = nullptr;
    const PaError error =
        Pa_OpenStream(&stream, haveInput ? &input : nullptr, haveOutput ? &output : nullptr, parameters.sampleRate,
                      parameters.framesPerBuffer, paNoFlag,
                      reinterpret_cast<PaStreamCallback*>(&CAudioStream::Trampoline), this);
    if (error != paNoError) {
        m_lastError = Pa_GetErrorText(error);
        return false;
    }
    m_stream = stream;
    Pa_SetStreamFinishedCallback(stream, &CAudioStream::FinishedTrampoline);
    return true;
}

bool CAudioStream::Start()
{
    if (!m_stream)
        return false;
    const PaError error = Pa_StartStream(static_cast<PaStream*>(m_stream));
    if (error != paNoError) {
        m_lastError = Pa_GetErrorText(error);
        return false;
    }
    return true;
}

void CAudioStream::Abort()
{
    if (m_stream && Pa_IsStreamStopped(static_cast<PaStream*>(m_stream)) == 0)
        Pa_AbortStream(static_cast<PaStream*>(m_stream));
}

void CAudioStream::Close()
{
    if (!m_stream)
        return;
    Abort();
    Pa_CloseStream(static_cast<PaStream*>(m_stream));
    m_stream = nullptr;
}

int CAudioStream::IsActive() const
{
    if (!m_stream)
        return 0;
    return Pa_IsStreamActive(static_cast<PaStream*>(m_stream));
}

int CAudioStream::Trampoline(const void* input, void* output, unsigned long frames, const void*,
                             unsigned long statusFlags, void* self)
{
    auto* stream = static_cast<CAudioStream*>(self);
    MarkRealtimeThread(true);
    if (!stream->m_priorityAsked) {
        stream->m_priorityAsked = true;
        RequestRealtimePriority();
    }
    if (!stream->m_callback)
        return paAbort;
    return stream->m_callback(static_cast<const float*>(input), static_cast<float*>(output), frames, statusFlags,
                              stream->m_user)
               ? paContinue
               : paAbort;
}

void CAudioStream::FinishedTrampoline(void* self)
{
    auto* stream = static_cast<CAudioStream*>(self);
    if (stream->m_finished)
        stream->m_finished(stream->m_user);
}

} // namespace platform
