#pragma once

#include "audio/AudioChannelRecord.h"
#include "audio/DecoderInput.h"
#include "audio/Fader.h"
#include "audio/PreviewClocks.h"
#include "audio/SignalChain.h"
#include "core/MessageBus.h"

#include <atomic>
#include <memory>
#include <vector>

class CDeckSourceProvider;

// The offline preview: plays deck 0 through the computer's default output
// while no controller is connected; with no output it runs deck 0 on the
// fallback clock (silently, in real time).
//
// Threads: Start, Stop, SetGain and messages on the GUI thread. RenderAudio
// runs on the output stream's thread or the fallback clock's thread (never
// both) and allocates nothing; the gain is handed over through the fader's
// atomics.
class CStandalonePlayer : public CMessageReceiver, public CAudioRenderTarget {
public:
    explicit CStandalonePlayer(CDeckSourceProvider* decks);
    ~CStandalonePlayer() override;

    void Start();
    void Stop();
    bool IsRunning() const { return m_running; }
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

    CDeckSourceProvider* m_decks;
    std::unique_ptr<CSignalChain> m_chain;
    CDecoderInput* m_input = nullptr;
    CFader* m_gain = nullptr;
    std::vector<float> m_block;
    bool m_running = false;
    bool m_announced = false;
    CFakeAudioDevice m_fake;
    std::unique_ptr<CNativeWin> m_output;
};

extern CStandalonePlayer* g_standalonePlayer;
// Created by the application core after the mixer; the mixer starts and
// stops it through its hook.
CStandalonePlayer* CreateStandalonePlayer(CDeckSourceProvider* decks);
void DestroyStandalonePlayer();
// Plugs its deletion into the global managers' shutdown order.
void InstallPreviewPlayerHooks();
