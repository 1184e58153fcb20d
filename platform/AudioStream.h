#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The sound devices and the one callback stream of the program, over
// PortAudio's ALSA host API. Controller rows name Windows driver families
// (ASIO, WDM-KS); both are served by ALSA here.
namespace platform {

// PortAudio host API type ids as the controller table stores them.
constexpr int kHostApiAsio = 3;
constexpr int kHostApiWdmKs = 11;
constexpr int kHostApiAlsa = 8;

// Status bits of a callback: input or output underflow (a dropout of the
// sound interface) happened; the output is still being primed.
constexpr unsigned long kStatusInputUnderflow = 0x1;
constexpr unsigned long kStatusOutputUnderflow = 0x4;
constexpr unsigned long kStatusPrimingOutput = 0x10;

// Environment variable naming an ALSA PCM that stands in for the device of
// every controller row (and for the preview output when set); tests use it.
constexpr const char* kAudioDeviceVariable = "TARVEX_AUDIO_DEVICE";
constexpr const char* kPreviewDeviceVariable = "TARVEX_PREVIEW_DEVICE";

struct AudioDeviceInfo {
    int index = -1;
    std::string name;         // as ALSA names it, e.g. "USB Audio: - (hw:1,0)" or a PCM name
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    double defaultSampleRate = 0.0;
    int alsaCard = -1;        // from "(hw:N,M)" in the name, -1 when none
    uint32_t usbVendorId = 0; // from the card's usbid, 0 when unknown
    uint32_t usbProductId = 0;
};

// PortAudio library lifetime (counted; every Initialize needs a Terminate).
// The first load also quiets the libraries below it: ALSA's and JACK's own
// messages reach the standard error log only with TARVEX_TRACE=1 (as
// "alsa: ..." and "jack: ..." lines), and JACK_NO_START_SERVER is set
// (unless the environment already has it) so probing never starts a JACK
// server.
bool InitializeAudio();
void TerminateAudio();

// Starts loading the sound library on a thread of its own, so that probing
// the host's devices overlaps the program's other start-up work. The load
// keeps one user of the library for the life of the process. A later
// InitializeAudio waits for it to finish. Harmless to call twice.
void PreloadAudio();

// The program's start: the sound library is to load on the preloading
// thread once the first frame is on the window, not before; its users that
// can wait (the preview player) do not load it themselves until then, and an
// InitializeAudio before that starts the preload and waits for it. Call
// before any thread starts (it prepares the environment as the first load
// does).
void DeferAudioLoad();
bool AudioLoadDeferred();
// True once the library's first load ended (on the preloading thread or in
// an InitializeAudio), whether or not the library could be opened.
bool AudioLoadFinished();
// Waits for the preloading thread, if one runs: the program calls it before
// it leaves main, so that no load is still under way while the process's
// static objects (the library's handle among them) are destroyed.
void FinishAudioLoad();

// Devices of the ALSA host API (the host for every controller row).
// Requires InitializeAudio.
std::vector<AudioDeviceInfo> ListAudioDevices();
// The default output device, or index -1.
AudioDeviceInfo DefaultOutputDevice();

// "(hw:N,M)" or "hw:N" in a device name -> N; -1 when none.
int AlsaCardFromDeviceName(const std::string& name);
// Reads "/proc/asound/cardN/usbid" ("vvvv:pppp", hex) below `procRoot`
// (normally "/proc/asound"). False when absent or malformed.
bool ReadAlsaCardUsbId(const std::string& procRoot, int card, uint32_t& vendorId, uint32_t& productId);

// The sound cards below `procRoot` that name USB ids ("cardN/usbid"), in
// card order; cards without a readable id are left out.
struct SoundCardUsbId {
    int card = -1;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
};
std::vector<SoundCardUsbId> ListAlsaCardUsbIds(const std::string& procRoot);
// Where the sound cards are listed: TARVEX_ASOUND_ROOT when set (tests),
// else "/proc/asound".
std::string SoundCardRoot();

// Callback of a stream: interleaved float input (null without input) and
// output, frames, status flags. Returns true to go on, false to abort.
using AudioStreamCallback = bool (*)(const float* input, float* output, unsigned long frames,
                                     unsigned long statusFlags, void* user);
using AudioStreamFinished = void (*)(void* user);

enum class SampleFormat { Float32, Int16 };

struct AudioStreamParameters {
    int inputDevice = -1; // -1: no input
    int inputChannels = 0;
    int outputDevice = -1; // -1: no output
    int outputChannels = 0;
    double sampleRate = 44100.0;
    unsigned long framesPerBuffer = 512;
    SampleFormat outputFormat = SampleFormat::Float32; // input is always Float32
};

// One PortAudio callback stream. The callback thread marks itself real-time
// (MarkRealtimeThread) and asks for real-time priority once (refusal is no
// error).
//
// Threads: Open/Start/Abort/Close and IsActive on the owning (GUI) thread;
// the callback and the finished hook on PortAudio's thread. After Abort or
// Close returns, no callback runs.
class CAudioStream {
public:
    CAudioStream() = default;
    ~CAudioStream();
    CAudioStream(const CAudioStream&) = delete;
    CAudioStream& operator=(const CAudioStream&) = delete;

    bool Open(const AudioStreamParameters& parameters, AudioStreamCallback callback, void* user,
              AudioStreamFinished finished = nullptr);
    bool Start();
    void Abort();
    void Close();
    bool IsOpen() const { return m_stream != nullptr; }
    // 1 active, 0 stopped, negative on error (PortAudio's answer).
    int IsActive() const;
    const std::string& LastError() const { return m_lastError; }

private:
    static int Trampoline(const void* input, void* output, unsigned long frames, const void* timeInfo,
                          unsigned long statusFlags, void* self);
    static void FinishedTrampoline(void* self);
    // Waits until the frames handed out so far are due (the pacing above).
    void Pace(unsigned long frames);
    // Counts the frames against the wall clock (the watch below).
    void WatchRealtime(unsigned long frames);

    void* m_stream = nullptr;
    AudioStreamCallback m_callback = nullptr;
    AudioStreamFinished m_finished = nullptr;
    void* m_user = nullptr;
    bool m_priorityAsked = false;
    // Test-only pacing (TARVEX_AUDIO_REALTIME=1): a device that takes
    // frames as fast as they come (an ALSA file device) is held to the
    // stream's sample rate, as a sound card would hold it.
    bool m_paced = false;
    double m_sampleRate = 44100.0;
    double m_pacedSeconds = 0.0;
    std::chrono::steady_clock::time_point m_pacedStart;
    // The callback thread holds real-time priority only while the device
    // holds it to the sample rate: one that runs more than a second ahead
    // of the wall clock (a device that never blocks) would starve every
    // other thread of its core, so the thread goes back to normal priority.
    bool m_realtime = false;
    double m_renderedSeconds = 0.0;
    std::chrono::steady_clock::time_point m_renderStart;
    std::string m_lastError;
};

// Whether the calling thread got real-time priority (SCHED_FIFO); false
// where the system refuses.
bool RequestRealtimePriority();

// Streams opened from now on are held to their sample rate (as
// TARVEX_AUDIO_REALTIME=1 does for a whole program): for tests whose file
// device would otherwise run as fast as the mixer can fill it.
void SetAudioStreamPacingForTesting(bool paced);

} // namespace platform
