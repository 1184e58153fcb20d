#pragma once

#include "audio/AudioChannelRecord.h"
#include "audio/DecoderInput.h"
#include "audio/Fader.h"
#include "audio/PreviewClocks.h"
#include "audio/SignalChain.h"
#include "core/MessageBus.h"
#include "core/Task.h"

#include <atomic>
#include <memory>
#include <vector>

class CDeckSourceProvider;

// The offline preview: plays deck 0 through the computer's default output
// while no controller is connected; with no output it runs deck 0 on the
// fallback clock (silently, in real time). When the program defers loading
// the sound library until its first frame (platform::DeferAudioLoad), a
// Start before the library is there runs deck 0 on the fallback clock and
// opens the output on the first GUI tick after the load ended.
//
// Threads: Start, Stop, SetGain, messages and the pending output's ticks on
// the GUI thread. RenderAudio runs on the output stream's thread or the
// fallback clock's thread (never both) and allocates nothing; the gain is
// handed over through the fader's atomics.
class CStandalonePlayer : public CMessageReceiver, public CAudioRenderTarget {
public:
    explicit CStandalonePlayer(CDeckSourceProvider* decks);
    ~CStandalonePlayer() override;

    void Start();
    void Stop();
    bool IsRunning() const { return m_running; }
    // Started while the sound library was still to load: the output opens
    // on a later GUI tick.
    bool OutputPending() const { return m_outputPending.IsActive(); }
    void SetGain(float gain);
    CFader* GainFader() const { return m_gain; }
    bool UsesFallbackClock() const { return m_fake.IsRunning(); }
    CFakeAudioDevice& FallbackClock() { return m_fake; }
    CNativeWin& Output() { return *m_output; }

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void RenderAudio(int frames, AudioChannelRecord& input, AudioChannelRecord& output) override;
    // Deck 0 at rest (see CDeckAudioSource::IsAtRest): the fallback clock
    // then sleeps until a control of the deck wakes it.
    bool IsAtRest() override;

private:
    // Deck 0 at the preview's rate, taken over by the preview: continuous
    // play on (unless the deck options are locked), internal mode at its own
    // speed.
    void PrepareDeckZero();
    // Deck 0 tells the fallback clock when it may leave rest (null: nobody).
    void SetDeckZeroRestListener(CDeckRestListener* listener);
    // Opens the output; without one, deck 0 runs on the fallback clock.
    void OpenOutput();
    void RunFallbackClock();

    // Each GUI tick while the output waits for the sound library: the load
    // starts once the first tick (the first frame) is over, and the output
    // opens on the first tick after it ended.
    class CPendingOutput : public CTask {
    public:
        explicit CPendingOutput(CStandalonePlayer& player) : CTask(u"Preview output"), m_player(player) {}
        float GetPriority(uint32_t) override { return 1.0f; }
        void Run() override;
        int32_t ticks = 0;

    private:
        CStandalonePlayer& m_player;
    };

    CDeckSourceProvider* m_decks;
    std::unique_ptr<CSignalChain> m_chain;
    CDecoderInput* m_input = nullptr;
    CFader* m_gain = nullptr;
    std::vector<float> m_block;
    bool m_running = false;
    bool m_announced = false;
    CFakeAudioDevice m_fake;
    std::unique_ptr<CNativeWin> m_output;
    CPendingOutput m_outputPending{*this};
};

extern CStandalonePlayer* g_standalonePlayer;
// Created by the application core after the mixer; the mixer starts and
// stops it through its hook.
CStandalonePlayer* CreateStandalonePlayer(CDeckSourceProvider* decks);
void DestroyStandalonePlayer();
// Plugs its deletion into the global managers' shutdown order.
void InstallPreviewPlayerHooks();
