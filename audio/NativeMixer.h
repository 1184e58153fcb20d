#pragma once

#include "audio/AudioChannelRecord.h"
#include "audio/ChannelSource.h"
#include "audio/Crossfader.h"
#include "audio/DecoderInput.h"
#include "audio/DuckingFader.h"
#include "audio/EQComponent.h"
#include "audio/Fader.h"
#include "audio/FXProcessor.h"
#include "audio/FilterComponent.h"
#include "audio/Input.h"
#include "audio/Limiter.h"
#include "audio/Mixer.h"
#include "audio/SamplePlayerMixer.h"
#include "audio/Send.h"
#include "audio/SignalChain.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct CHardwareControllerInfo;
class CDeckSourceProvider;
class CSamplePlayerBusSource;

// The program's software mixer and the owner of the connection to the
// controller's sound device: on a controller mode message it builds the
// graph for that controller's row and opens the row's device; the device's
// callback then runs the full (software mixer) or reduced (hardware mixer)
// render; kDisconnectedMode tears it down and starts the preview player.
//
// Threads: messages, UserIO input and output, build and tear-down run on the
// GUI thread (crossfader assignments arriving on another thread are queued
// for the GUI tick). RenderAudio runs on the device's callback thread: the
// stream is closed before every tear-down and opened after every build, and
// what the control side changes while it runs is a single atomic store
// (levels, mutes, the thru source switch).
class CNativeMixer : public CMessageReceiver, public CUserIOMessageReceiver, public CUserOutputController,
                     public CAudioRenderTarget {
public:
    static constexpr int kBlockFrames = 32;
    static constexpr int kWorkBuffers = 5;
    static constexpr int kDeckSourceCount = 4;
    static constexpr int kDefaultFramesPerBuffer = 512;
    static constexpr float kHeadroomDb = -2.5f;
    static constexpr const char16_t* kBufferSizeSetting = u"Audio_Buffer_Size_Samples";

    CNativeMixer(CDeckSourceProvider* decks, CSamplePlayerBusSource* samplePlayer);
    ~CNativeMixer() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    // Every output but the meters only reads; a meter's read switches
    // metering on and takes the held peak.
    bool IsOutputPure(int32_t id) override;
    int32_t GetValueKind(int32_t id) override;
    float GetDefaultValue(int32_t id) override;

    // The device callback: full or reduced render (by the connected row).
    void RenderAudio(int frames, AudioChannelRecord& input, AudioChannelRecord& output) override;
    void FullCallback(int frames, AudioChannelRecord& input, AudioChannelRecord& output);
    void ReducedCallback(int frames, AudioChannelRecord& input, AudioChannelRecord& output);

    // Sound device (GUI thread).
    bool ConnectAudio(int32_t modeMessage);
    bool ReconnectAudio();
    static void OnAudioDropout(int);

    // Graph state.
    bool IsDisconnected() const { return m_disconnected.load(); }
    bool IsGraphBuilt() const { return m_graphBuilt; }
    int DeckChannelCount() const { return m_deckChannelCount; }
    int AuxChannelCount() const { return m_auxChannelCount; }
    int ThruInputCount() const { return m_thruInputCount; }
    int ChannelCount() const { return m_deckChannelCount + m_auxChannelCount; }
    int HardwareId() const { return m_hardwareId; }
    bool UsesSoftwareMixer() const { return m_softwareMixer; }
    int FramesPerBuffer() const { return m_framesPerBuffer; }
    // The buffer size the next connect opens the device with, clamped as a
    // stored one is (GUI thread; ReconnectAudio applies it to a running
    // stream).
    void SetFramesPerBuffer(int64_t frames) { m_framesPerBuffer = ClampFramesPerBuffer(frames); }
    // Prepares the work buffers (normally done by the connect); for offline
    // renderers that drive RenderAudio themselves.
    void PrepareWorkBuffers(int framesPerBuffer);
    // Builds the graph of a mode message without opening a device (offline
    // rendering, benchmarks); the mixer counts as connected.
    bool BuildForOffline(int32_t modeMessage);

    // Graph parts (tests, GUI bindings).
    CSignalChain* ChannelChain(int channel) const;
    CSignalChain* CueTapChain(int channel) const;
    CSignalChain* MasterChain() const { return m_masterChain.get(); }
    CSignalChain* HeadphoneChain() const { return m_headphoneChain.get(); }
    CSignalChain* PostGainTapChain() const { return m_postGainTapChain.get(); }
    CSignalChain* DirectChain(int index) const { return m_directChain[index & 1].get(); }
    CMixer* MasterMixer() const { return m_masterMixer; }
    CMixer* CueMixer() const { return m_cueMixer; }
    CMixer* MonitorMix() const { return m_monitorMix; }
    CFader* MasterGainFader() const { return m_masterGain; }
    CFader* HeadphoneFader() const { return m_headphoneGain; }
    CFader* DirectOutputFader(int index) const { return m_directOutput[index & 1]; }
    CAutoFader* AutoFader(int index) const { return m_autoFader[index & 1]; }
    CCrossfader* MainCrossfader() const { return m_crossfader.get(); }
    CCrossfader* MonitorCrossfader() const { return m_monitorCrossfader.get(); }
    CDecoderInput* DecoderInput(int channel) const;
    CInput* LiveInput(int index) const;
    CChannelSource* ChannelSource(int channel) const;
    CFader* CrossfaderSideFader(int channel) const;
    CFader* Upfader(int channel) const;
    CFader* Trim(int channel) const;
    CSend* CueSend(int channel) const;
    CDuckingFader* Ducker(int channel) const;
    CEQComponent* Eq(int channel) const;
    // Side of a channel on the main crossfader: -1 none, 0 A, 1 B.
    int CrossfaderSide(int channel) const;
    bool GetCueSendUnmuted(int channel) const;
    bool IsThruActive(int channel) const;
    float MasterGainValue() const { return m_masterGainValue.load(); }
    float CueGainValue() const { return m_cueGainValue.load(); }
    float RecordGainValue() const { return m_recordGainValue.load(); }
    float HeadroomDb() const { return m_headroomDb; }
    double ChannelNormalisationGain() const;
    double DirectNormalisationGain() const;
    bool IsTalkOver() const { return m_talkOver; }
    bool IsThruMuted() const { return m_thruMute.load(); }
    bool IsOutputMono() const { return m_outputMono.load(); }
    // The meter scale: (offset, range) and the reported value of a level.
    float MeterOffset() const { return m_meterOffset; }
    float MeterRange() const { return m_meterRange; }
    float ScaleMeterLevel(int channel, float levelDb);
    // Each chain as its component names in order ("source: ..." first).
    std::vector<std::string> DumpChain(const CSignalChain* chain) const;
    std::vector<std::string> DumpGraph() const;

    // Hooks for parts that join later; each is called only when set.
    using SyncStepHook = void (*)();
    static void SetSyncStepHook(SyncStepHook hook);
    using RecorderWakeHook = void (*)();
    static void SetRecorderWakeHook(RecorderWakeHook hook);
    // The record tap: every callback piece of the record source
    // (interleaved stereo floats) with the record gain, on the audio
    // thread, from the record source: 0 the master mix, 1 the aux input,
    // 2 the mic input (the pair after aux), 3..6 the device's input pairs
    // 1..4.
    using RecordTapHook = void (*)(const float* interleaved, int frames, float gain);
    static void SetRecordTapHook(RecordTapHook hook);
    static void SetRecordSource(int source);
    using StandalonePlayerHook = void (*)(bool start);
    static void SetStandalonePlayerHook(StandalonePlayerHook hook);

    // The buffer size the program uses: the stored setting clamped to
    // 64..1024 in steps of 32, 512 without one.
    static int ReadStoredFramesPerBuffer();
    static int ClampFramesPerBuffer(int64_t frames);

    // The effect unit at position 0..2 of a deck channel (the direct
    // chain's on a hardware-mixer row, decks 0 and 1); null when the graph
    // has none there. GUI thread.
    CFXProcessor* GetEffectUnit(int deck, int position) const;
    // Calls `visit` for every effect unit of the graph (GUI thread).
    void ForEachEffectUnit(const std::function<void(CFXProcessor&)>& visit) const;

    // The current controller row (null while disconnected).
    const CHardwareControllerInfo* CurrentRow() const { return m_row; }
    uint32_t RecorderWakeCount() const { return m_recorderWakes.load(); }

private:
    struct Channel {
        std::unique_ptr<CSignalChain> chain; // until handed to the master mixer
        CSignalChain* chainView = nullptr;
        CChannelSource* source = nullptr;
        CFader* trim = nullptr;
        CEQComponent* eq = nullptr;
        CFilterComponent* filter = nullptr;
        std::array<CFXProcessor*, 3> effectUnits{}; // owned by the chain
        std::unique_ptr<CSend> cueSend;
        CFader* upfader = nullptr;
        CFader* crossfaderSide = nullptr;
        CDuckingFader* ducker = nullptr;
        CSignalChain* cueTap = nullptr; // owned by the cue mixer
        CFader* cueTapNormaliser = nullptr;
        CFader* monitorSide = nullptr;
    };

    bool Connect(int32_t modeMessage, bool openDevice);
    void Build(bool softwareMixer);
    void TearDown();
    // The screen's meters of this graph (audio/LevelMeterLink.h): bound
    // after each build and on kMeterMode, emptied before the tear-down.
    void BindMeters();
    void BindMasterMeter();
    void EmptyMeters();
    void BuildChannel(int channel);
    // Three effect units for `deck` at the tail of `chain`.
    void AddEffectUnits(CSignalChain& chain, int deck, std::array<CFXProcessor*, 3>& units);
    void ApplyNormalisation();
    void RegisterGraphMessages(bool on);
    void RegisterUserIO(bool on);
    void ReplayStoredValues();
    void SetCrossfaderSide(int channel, int side);
    void ApplyTalkOver(bool on);
    bool ApplyAuxRouting(const std::u16string& choice);
    void RenderDeckBlocks(int frames, int firstDeck, int deckCount);
    // Every deck renders at the opened device's rate.
    void ApplyDeviceRateToDecks(double rate);
    void RunPiece(bool full, int frames, AudioChannelRecord& input, AudioChannelRecord& output, int offset);
    enum : int { kRecordMix = 0, kRecordAux = 1, kRecordMic = 2, kRecordFirstInput = 3 };
    // The device input pair a record source reads (-1: none).
    int RecordInputPair(int source) const;
    const float* RecordSignal(const float* master, int frames, const AudioChannelRecord& input, int offset);
    bool OnGuiThread() const { return std::this_thread::get_id() == m_guiThread; }

    CDeckSourceProvider* m_decks;
    CSamplePlayerBusSource* m_samplePlayer;
    std::thread::id m_guiThread;
    const CHardwareControllerInfo* m_row = nullptr;

    int m_deckChannelCount = 4;
    int m_auxChannelCount = 1;
    int m_thruInputCount = 2;
    std::atomic<bool> m_disconnected{true};
    bool m_neverConnected = true;
    bool m_graphBuilt = false;
    bool m_softwareMixer = true;
    bool m_softwareCueGain = true;
    bool m_noCueMix = false;
    int m_hardwareId = 1;
    int m_framesPerBuffer = kDefaultFramesPerBuffer;

    std::vector<std::unique_ptr<CDecoderInput>> m_decoderInputs;
    std::vector<std::unique_ptr<CInput>> m_liveInputs;
    std::vector<Channel> m_channels;
    std::unique_ptr<CDecoderInput> m_samplePlayerInput; // bus 5 only through the chains here
    std::unique_ptr<CCrossfader> m_crossfader;
    std::unique_ptr<CCrossfader> m_monitorCrossfader;
    std::unique_ptr<CSignalChain> m_masterChain;
    std::unique_ptr<CSignalChain> m_headphoneChain;
    std::unique_ptr<CSignalChain> m_postGainTapChain;
    std::unique_ptr<CSend> m_masterSend;
    std::unique_ptr<CSend> m_postGainSend;
    std::unique_ptr<CSignalChain> m_directChain[2];
    std::array<CFXProcessor*, 3> m_directEffectUnits[2]{};
    CMixer* m_masterMixer = nullptr;
    CLimiter* m_masterLimiter = nullptr;
    CMixer* m_cueMixer = nullptr;
    CMixer* m_monitorMix = nullptr;
    CFader* m_masterGain = nullptr;
    CFader* m_headphoneGain = nullptr;
    CFader* m_directOutput[2] = {nullptr, nullptr};
    CFader* m_directNormaliser[2] = {nullptr, nullptr};
    CAutoFader* m_autoFader[2] = {nullptr, nullptr};
    std::vector<CFader*> m_channelNormalisers;

    std::atomic<float> m_masterGainValue{0.5f};
    std::atomic<float> m_cueGainValue{0.5f};
    std::atomic<float> m_recordGainValue{1.0f};
    float m_headroomDb = 0.0f;
    bool m_talkOver = false;
    std::atomic<bool> m_thruMute{false};
    std::atomic<bool> m_outputMono{false};
    bool m_meterMode = false;
    bool m_routingMute = false;
    int32_t m_pfl[4] = {0, 0, 0, 0};
    float m_meterOffset = 35.0f;
    float m_meterRange = 0.0f;
    std::vector<float> m_meterLevels;
    bool m_eqTwelve[8] = {};

    // Work buffers W0..W4 and a silent channel for unbound live inputs.
    std::vector<float> m_work[kWorkBuffers];
    int m_workFrames = 0;
    std::vector<float> m_silence;
    std::vector<float> m_recordWork;
    // The level of what the recorder records (the "Mic Level" meter).
    CAudioProcessingComponent m_recordLevel;
    int m_recorderCountdown = 10;
    std::atomic<uint32_t> m_recorderWakes{0};
    bool m_registeredGraphMessages = false;
    bool m_registeredUserIO = false;
};

// The program's mixer (null until created).
extern CNativeMixer* g_nativeMixer;
// The mixer while it exists, for threads other than the GUI thread, which
// owns g_nativeMixer.
CNativeMixer* NativeMixerFromAnyThread();

// Creation for the application controller (which makes it after the
// recording manager and before the preview player) and for tests.
CNativeMixer* CreateNativeMixer(CDeckSourceProvider* decks, CSamplePlayerBusSource* samplePlayer);
void DestroyNativeMixer();
// Closes the stream and frees the work buffers (application shutdown).
void ShutdownAudio();
// Plugs the audio shutdown into the global managers' shutdown order.
void InstallAudioShutdownHooks();
