/*
 * Loads PortAudio on demand, lists sound devices with their ALSA card and USB ids, and runs
 * callback-driven audio streams. Loading goes through InitializeLibrary, either on a preloading
 * thread or in the caller, and g_libraryUsers counts the successful initialisations that
 * TerminateAudio later undoes. A CAudioStream is opened, then started; PortAudio's audio thread
 * then enters Trampoline for each block, which calls the user's callback and afterwards paces the
 * thread or watches its real-time priority. The library must be initialised before devices are
 * listed or streams opened.
 */
#include "platform/AudioStream.h"

#include "platform/RealtimeThread.h"
#include "platform/SharedLibrary.h"
#include "platform/ThreadPriority.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace platform {

namespace {
// Held around Pa_Initialize and Pa_Terminate as well as the count, because PortAudio does not make
// those calls thread-safe itself.
std::mutex g_libraryMutex;
int g_libraryUsers = 0;


// What the sound libraries print about the devices they probe (ALSA's
// configuration errors, a JACK client finding no server) is noise on a
// machine without those devices: it goes to the standard error log only
// with TARVEX_TRACE=1, prefixed with the library's name.
std::atomic<bool> g_libraryMessagesShown{false};
// Read when a stream is opened, so a change affects streams opened afterwards and not one already
// running.
std::atomic<bool> g_pacedForTesting{false};
std::atomic<bool> g_loadDeferred{false};
std::atomic<bool> g_loadFinished{false};

// Longer messages are cut to fit the 512-byte buffer. Trailing newlines and spaces are stripped
// because the line printed below adds its own newline.
void AlsaMessage(const char* file, int line, const char* function, int, const char* format, ...)
{
    if (!g_libraryMessagesShown.load(std::memory_order_relaxed))
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' '))
        text[--length] = '\0';
    std::fprintf(stderr, "alsa: %s:%d (%s) %s\n", file ? file : "?", line, function ? function : "?", text);
}

void JackMessage(const char* text)
{
    if (g_libraryMessagesShown.load(std::memory_order_relaxed))
        std::fprintf(stderr, "jack: %s\n", text ? text : "");
}

// PortAudio's entry points. The library (with JACK and Berkeley DB below
// it) is opened by the first InitializeAudio or PreloadAudio, normally on
// the preloading thread, so the program's start does not load it.
#define PORTAUDIO_ENTRY_POINTS(X)                                                                                  \
    X(Pa_Initialize) X(Pa_Terminate) X(Pa_HostApiTypeIdToHostApiIndex) X(Pa_GetDeviceCount) X(Pa_GetDeviceInfo)   \
    X(Pa_GetDefaultOutputDevice) X(Pa_GetErrorText) X(Pa_OpenStream) X(Pa_SetStreamFinishedCallback)              \
    X(Pa_StartStream) X(Pa_IsStreamStopped) X(Pa_AbortStream) X(Pa_CloseStream) X(Pa_IsStreamActive)
// The macro list above is expanded twice, once to declare the entry points and once to resolve
// them, so a new PortAudio function is added in that one list.
struct PortAudioApi {
    PORTAUDIO_ENTRY_POINTS(TARVEX_ENTRY_POINT)
    // JACK comes with PortAudio; its message setters may be absent.
    using JackMessageSetter = void (*)(void (*)(const char*));
    JackMessageSetter jackSetErrorFunction = nullptr;
    JackMessageSetter jackSetInfoFunction = nullptr;
    void Resolve(CSharedLibrary& library)
    {
        PORTAUDIO_ENTRY_POINTS(TARVEX_RESOLVE_ENTRY_POINT)
        library.ResolveOptional("jack_set_error_function", jackSetErrorFunction);
        library.ResolveOptional("jack_set_info_function", jackSetInfoFunction);
    }
};
#undef PORTAUDIO_ENTRY_POINTS

// Null (after one message on the standard error log) when PortAudio cannot
// be opened; then no device is listed and no stream opens.
const PortAudioApi* PortAudio()
{
    // The static is initialised once, even when several threads arrive together: the others wait
    // for the load. A failure is remembered too, so later calls return null without trying again.
    static const PortAudioApi* api = [] () -> const PortAudioApi* {
        static PortAudioApi loaded;
        if (!OpenSharedLibrary("sound devices", "libportaudio.so.2", loaded))
            return nullptr;
        // Set before anything calls Pa_Initialize, so that JACK's messages while devices are
        // probed already go through JackMessage.
        for (PortAudioApi::JackMessageSetter set : {loaded.jackSetErrorFunction, loaded.jackSetInfoFunction})
            if (set)
                set(&JackMessage);
        return &loaded;
    }();
    return api;
}

PaHostApiIndex AlsaHostApi(const PortAudioApi& pa) { return pa.Pa_HostApiTypeIdToHostApiIndex(paALSA); }

// An index PortAudio does not know gives a default AudioDeviceInfo. For a known one, info.index is
// PortAudio's own device number, the one AudioStreamParameters expects, and not a position in the
// list.
AudioDeviceInfo Describe(const PortAudioApi& pa, PaDeviceIndex index)
{
    AudioDeviceInfo info;
    const PaDeviceInfo* device = pa.Pa_GetDeviceInfo(index);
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
// Once, before the library first loads: route ALSA's and JACK's messages,
// and keep JACK clients (PortAudio's JACK host, ALSA's jack device) from
// starting a server of their own (JACK's own messages are routed when
// PortAudio, which brings it, is opened).
void PrepareSoundLibraries()
{
    // Both PreloadAudio and DeferAudioLoad come here before InitializeLibrary does; call_once lets
    // the first of them do the work and the rest pass. An existing JACK_NO_START_SERVER setting is
    // kept, since setenv is told not to overwrite.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* trace = std::getenv("TARVEX_TRACE");
        g_libraryMessagesShown.store(trace && std::strcmp(trace, "1") == 0);
        ::setenv("JACK_NO_START_SERVER", "1", 0);
        snd_lib_error_set_handler(&AlsaMessage);
    });
}

// The preloading thread, joined by the first InitializeAudio after it or at
// exit.
struct AudioPreload {
    // Guards the thread object, so two callers cannot join it at once. Joining under the lock
    // cannot deadlock because the thread runs InitializeLibrary, which does not take this mutex.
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
    // A function-local static: it is made at first use, and its destructor joins a still running
    // preload at exit, since destroying a joinable std::thread would end the program.
    static AudioPreload preload;
    return preload;
}

bool InitializeLibrary()
{
    PrepareSoundLibraries();
    const PortAudioApi* pa = PortAudio();
    if (!pa) {
        // Finished means that an attempt is over, not that it succeeded. It is set on this path
        // too, so that code polling AudioLoadFinished does not wait forever on a machine without
        // PortAudio.
        g_loadFinished.store(true);
        return false;
    }
    std::lock_guard<std::mutex> hold(g_libraryMutex);
    const bool initialised = pa->Pa_Initialize() == paNoError;
    // Failed initialisations are not counted, because PortAudio wants Pa_Terminate only for
    // successful ones. With a preload the count goes to 1, a following InitializeAudio makes it 2,
    // and its TerminateAudio returns it to 1, leaving the library loaded.
    if (initialised)
        ++g_libraryUsers;
    g_loadFinished.store(true);
    return initialised;
}

} // namespace

void PreloadAudio()
{
    AudioPreload& preload = Preload();
    std::lock_guard<std::mutex> hold(preload.mutex);
    // Guarded by preload.mutex. It stays set after the thread has been joined, so the preload
    // happens at most once per process.
    static bool started = false;
    if (started)
        return;
    started = true;
    // Before the thread: setenv must not race the program's getenv calls.
    PrepareSoundLibraries();
    preload.thread = std::thread([] { InitializeLibrary(); });
}

void DeferAudioLoad()
{
    // Before any thread: setenv must not race the program's getenv calls.
    PrepareSoundLibraries();
    g_loadDeferred.store(true);
}

bool AudioLoadDeferred() { return g_loadDeferred.load(); }

bool AudioLoadFinished() { return g_loadFinished.load(); }

// Waits for a running preload and returns at once when none was started or it was already joined.
// A load that was merely deferred is not started here.
void FinishAudioLoad() { Preload().Join(); }

bool InitializeAudio()
{
    // A deferred load that someone needs sooner happens now, still through
    // the preload: its user, taken before any other, keeps the library
    // loaded for the life of the process, so that no later Terminate
    // unloads ALSA's plug-ins.
    if (g_loadDeferred.load())
        PreloadAudio();
    // Waiting first makes the preload's initialisation come before this caller's own. Without a
    // preload this does nothing and the library is loaded on the calling thread.
    Preload().Join();
    return InitializeLibrary();
}

void TerminateAudio()
{
    std::lock_guard<std::mutex> hold(g_libraryMutex);
    // A call without a counted user is ignored, which also keeps the PortAudio pointer below from
    // being null.
    if (g_libraryUsers <= 0)
        return;
    --g_libraryUsers;
    PortAudio()->Pa_Terminate(); // open: a user initialised it
}

std::vector<AudioDeviceInfo> ListAudioDevices()
{
    std::vector<AudioDeviceInfo> devices;
    const PortAudioApi* pa = PortAudio();
    if (!pa)
        return devices;
    // When PortAudio has no ALSA host this is a negative code that matches no device, and a
    // negative device count skips the loop; either way the list comes back empty.
    const PaHostApiIndex alsa = AlsaHostApi(*pa);
    const PaDeviceIndex count = pa->Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* device = pa->Pa_GetDeviceInfo(i);
        if (device && device->hostApi == alsa)
            devices.push_back(Describe(*pa, i));
    }
    return devices;
}

AudioDeviceInfo DefaultOutputDevice()
{
    const PortAudioApi* pa = PortAudio();
    if (!pa)
        return {};
    // Unlike the list above, this is not limited to ALSA devices, so alsaCard may be -1 in the
    // result.
    const PaDeviceIndex index = pa->Pa_GetDefaultOutputDevice();
    if (index == paNoDevice)
        return {};
    return Describe(*pa, index);
}

int AlsaCardFromDeviceName(const std::string& name)
{
    // The last "hw:" is taken because PortAudio puts the ALSA address at the end of the name:
    // "Headset (hw:2,0)" gives card 2. A name with no digit straight after it, such as "hw:PCH",
    // gives -1.
    const size_t at = name.rfind("hw:");
    if (at == std::string::npos)
        return -1;
    size_t i = at + 3;
    int card = 0;
    bool digits = false;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
        card = card * 10 + (name[i] - '0');
        digits = true;
        // Checked after each digit, so a long run of digits is given up well before the int could
        // overflow; 1000 is still accepted.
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
    // The line must hold four characters, a colon and at least four more: "1a2b:0003" gives vendor
    // 0x1a2b and product 3. The check of line[4] rejects shorter vendor numbers, which %4x alone
    // would accept. On failure the caller's ids are left untouched.
    if (line.size() < 9 || std::sscanf(line.c_str(), "%4x:%4x%c", &vendor, &product, &tail) < 2 || line[4] != ':')
        return false;
    vendorId = vendor;
    productId = product;
    return true;
}

std::vector<SoundCardUsbId> ListAlsaCardUsbIds(const std::string& procRoot)
{
    std::vector<SoundCardUsbId> cards;
    DIR* folder = ::opendir(procRoot.c_str());
    if (!folder)
        return cards;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Accepts "card" followed by one to four digits, such as card0 or card12. The bare word
        // and names like "cards" are skipped, and the length limit keeps the number in range for
        // atoi.
        if (name.size() < 5 || name.size() > 8 || name.compare(0, 4, "card") != 0 ||
            name.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        SoundCardUsbId card;
        card.card = std::atoi(name.c_str() + 4);
        // A card without a readable usbid file, as with built-in sound, is left out of the list.
        if (ReadAlsaCardUsbId(procRoot, card.card, card.vendorId, card.productId))
            cards.push_back(card);
    }
    ::closedir(folder);
    // readdir returns entries in no particular order; sorting by number gives callers a stable
    // list in which card 2 comes before card 10.
    std::sort(cards.begin(), cards.end(),
              [](const SoundCardUsbId& a, const SoundCardUsbId& b) { return a.card < b.card; });
    return cards;
}

std::string SoundCardRoot()
{
    const char* root = std::getenv("TARVEX_ASOUND_ROOT");
    // A variable that is set but empty counts as unset.
    return root && *root ? std::string(root) : std::string("/proc/asound");
}

void SetAudioStreamPacingForTesting(bool paced) { g_pacedForTesting.store(paced); }

// Acts on the calling thread, which is why Trampoline calls it from inside the audio callback and
// not from Open or Start.
bool RequestRealtimePriority() { return SetCurrentThreadPriority(ThreadPriority::TimeCritical); }

CAudioStream::~CAudioStream() { Close(); }

bool CAudioStream::Open(const AudioStreamParameters& parameters, AudioStreamCallback callback, void* user,
                        AudioStreamFinished finished)
{
    // An earlier stream is closed before the members change, because its callback reads them on
    // the audio thread. It also leaves m_stream null if this open fails.
    Close();
    m_callback = callback;
    m_finished = finished;
    m_user = user;
    m_priorityAsked = false;
    const char* paced = std::getenv("TARVEX_AUDIO_REALTIME");
    m_paced = (paced != nullptr && std::string(paced) == "1") || g_pacedForTesting.load();
    // The fallback keeps the divisions in Pace and WatchRealtime valid when no rate is given;
    // PortAudio below still gets the rate as it was passed.
    m_sampleRate = parameters.sampleRate > 0.0 ? parameters.sampleRate : 44100.0;
    // A negative value means that the pacing clock has not started; Pace starts it at the first
    // block.
    m_pacedSeconds = -1.0;
    PaStreamParameters input{};
    PaStreamParameters output{};
    // A direction with a negative device or no channels is left out, so a stream may be output
    // only, input only or both.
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
    const PortAudioApi* pa = PortAudio();
    if (!pa) {
        m_lastError = "the sound library could not be opened";
        return false;
    }
    PaStream* stream = nullptr;
    const PaError error = pa->Pa_OpenStream(&stream, haveInput ? &input : nullptr, haveOutput ? &output : nullptr,
                                            parameters.sampleRate, parameters.framesPerBuffer, paNoFlag,
                                            reinterpret_cast<PaStreamCallback*>(&CAudioStream::Trampoline), this);
    if (error != paNoError) {
        m_lastError = pa->Pa_GetErrorText(error);
        return false;
    }
    m_stream = stream;
    // Set between open and start, because PortAudio refuses to change this callback while a stream
    // is running.
    pa->Pa_SetStreamFinishedCallback(stream, &CAudioStream::FinishedTrampoline);
    return true;
}

bool CAudioStream::Start()
{
    if (!m_stream)
        return false;
    const PortAudioApi* pa = PortAudio(); // open: the stream came from it
    const PaError error = pa->Pa_StartStream(static_cast<PaStream*>(m_stream));
    if (error != paNoError) {
        m_lastError = pa->Pa_GetErrorText(error);
        return false;
    }
    return true;
}

void CAudioStream::Abort()
{
    if (!m_stream)
        return;
    const PortAudioApi* pa = PortAudio();
    // A stream whose callback returned paAbort is inactive but not yet stopped in PortAudio's
    // terms, so it is still aborted here. A negative error code is not 0 and skips the abort.
    if (pa->Pa_IsStreamStopped(static_cast<PaStream*>(m_stream)) == 0)
        pa->Pa_AbortStream(static_cast<PaStream*>(m_stream));
}

void CAudioStream::Close()
{
    if (!m_stream)
        return;
    Abort();
    PortAudio()->Pa_CloseStream(static_cast<PaStream*>(m_stream));
    // Clearing the handle makes a second Close, such as the destructor's, do nothing.
    m_stream = nullptr;
}

int CAudioStream::IsActive() const
{
    if (!m_stream)
        return 0;
    // PortAudio answers 1 while blocks are being processed, 0 when not, and a negative error code
    // on failure, so callers should not treat the result as a plain bool.
    return PortAudio()->Pa_IsStreamActive(static_cast<PaStream*>(m_stream));
}

int CAudioStream::Trampoline(const void* input, void* output, unsigned long frames, const void*,
                             unsigned long statusFlags, void* self)
{
    auto* stream = static_cast<CAudioStream*>(self);
    MarkRealtimeThread(true);
    // Runs at the first block after Open, since the priority has to be requested on the audio
    // thread itself. The render clock starts here too, so that the time between Open and the first
    // block does not count as elapsed.
    if (!stream->m_priorityAsked) {
        stream->m_priorityAsked = true;
        stream->m_realtime = RequestRealtimePriority();
        stream->m_renderedSeconds = 0.0;
        stream->m_renderStart = std::chrono::steady_clock::now();
    }
    if (!stream->m_callback)
        return paAbort;
    // The output pointer is typed as float whatever the format: for a stream opened with
    // SampleFormat::Int16 the buffer holds 16-bit samples, and the callback must write it as such.
    const bool goOn = stream->m_callback(static_cast<const float*>(input), static_cast<float*>(output), frames,
                                         statusFlags, stream->m_user);
    // Pacing and watching exclude each other, as a paced thread sleeps to real time and so cannot
    // run ahead of it.
    if (stream->m_paced)
        stream->Pace(frames);
    else if (stream->m_realtime)
        stream->WatchRealtime(frames);
    return goOn ? paContinue : paAbort;
}

void CAudioStream::WatchRealtime(unsigned long frames)
{
    m_renderedSeconds += static_cast<double>(frames) / m_sampleRate;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_renderStart;
    // A device that takes blocks without waiting would let this thread spin at real-time priority
    // and starve the rest of the system. With blocks of 480 frames at 48000 Hz, 10 ms each, the
    // 151st block arriving within half a second makes 1.51 s rendered against a limit of 1.5 s,
    // and the priority drops to normal. The spare second leaves room for device buffers filling at
    // the start.
    if (m_renderedSeconds > elapsed.count() + 1.0) {
        SetCurrentThreadPriority(ThreadPriority::Normal);
        m_realtime = false;
    }
}

void CAudioStream::Pace(unsigned long frames)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // The clock starts at the first block; a stream that fell more than
    // half a second behind (a stalled machine) starts it again instead of
    // racing to catch up.
    if (m_pacedSeconds < 0.0 || now - m_pacedStart > std::chrono::duration<double>(m_pacedSeconds + 0.5)) {
        m_pacedStart = now;
        m_pacedSeconds = 0.0;
    }
    // Wake-up times are counted from the common start and not from the previous block, so the
    // callback's own run time and late wake-ups do not add up. Blocks of 4800 frames at 48000 Hz
    // end at 0.1 s, 0.2 s and so on; a time already past returns at once.
    m_pacedSeconds += static_cast<double>(frames) / m_sampleRate;
    std::this_thread::sleep_until(m_pacedStart + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(m_pacedSeconds)));
}

// PortAudio calls this when the stream becomes inactive, whether the callback ended it or it was
// aborted. The finished function is optional.
void CAudioStream::FinishedTrampoline(void* self)
{
    auto* stream = static_cast<CAudioStream*>(self);
    if (stream->m_finished)
        stream->m_finished(stream->m_user);
}

} // namespace platform
