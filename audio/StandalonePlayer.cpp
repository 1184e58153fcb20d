/*
 * Renders deck 0 through a small signal chain for one of two clocks, the opened output or a silent
 * fallback. Start takes the deck over and picks the clock, a pending task may later swap the
 * fallback for the output, and Stop halts both before it gives the deck back. Both clocks pull
 * their audio through RenderAudio, so the swap must stop one before it opens the other. The mixer
 * reaches the player through a hook that looks up one global pointer.
 */
#include "audio/StandalonePlayer.h"

#include "audio/DeckAudioSource.h"
#include "audio/LevelMeterLink.h"
#include "audio/NativeMixer.h"
#include "core/GlobalManagers.h"
#include "core/MessageNames.h"
#include "platform/AudioStream.h"

#include <algorithm>
#include <cstdio>

CStandalonePlayer* g_standalonePlayer = nullptr;

namespace {
constexpr int kStepFrames = 32;

void PlayerHook(bool start)
{
    if (!g_standalonePlayer)
        return;
    if (start)
        g_standalonePlayer->Start();
    else
        g_standalonePlayer->Stop();
}
} // namespace

CStandalonePlayer::CStandalonePlayer(CDeckSourceProvider* decks)
    : m_decks(decks), m_block(2 * kStepFrames, 0.0f), m_fake(this), m_output(std::make_unique<CNativeWin>(this))
{
    // The chain owns the input and the fader; the raw pointers are taken before the moves and stay
    // valid only as long as the chain does.
    m_chain = std::make_unique<CSignalChain>();
    auto input = std::make_unique<CDecoderInput>(0, decks);
    input->SetWakeBudget(2048);
    m_input = input.get();
    m_chain->SetSource(std::move(input));
    auto gain = std::make_unique<CFader>();
    gain->SetName(u"Gain Standalone Player");
    gain->SetKind(CFader::kLinear);
    m_gain = gain.get();
    m_chain->AddTail(std::move(gain));
    RegisterMessageReceiver(kDisconnectedMode, this);
    // The loop covers an inclusive id range, and the destructor must unregister exactly the same
    // ids.
    for (int32_t id = kVCI300Mode; id <= kNovationTwitchMode; ++id)
        RegisterMessageReceiver(id, this);
    RegisterMessageReceiver(kRestartStream, this);
}

CStandalonePlayer::~CStandalonePlayer()
{
    UnregisterMessageReceiver(kDisconnectedMode, this);
    for (int32_t id = kVCI300Mode; id <= kNovationTwitchMode; ++id)
        UnregisterMessageReceiver(id, this);
    UnregisterMessageReceiver(kRestartStream, this);
    EmptyLevelMeter(u"Level Meter SA");
    Stop();
    m_output.reset();
}

void CStandalonePlayer::Start()
{
    SLevelMeterSources output;
    output.main = m_chain.get();
    BindLevelMeter(u"Level Meter SA", output);
    if (!m_announced) {
        SendInternalMessage(kStandalonePlayerSpinorastixMode, reinterpret_cast<void*>(intptr_t{1}), this);
        m_announced = true;
    }
    // A repeated Start still rebinds the meter above, but takes the deck only once, which pairs
    // with the single return in Stop.
    if (m_running)
        return;
    PrepareDeckZero();
    m_running = true;
    if (platform::AudioLoadDeferred() && !platform::AudioLoadFinished()) {
        RunFallbackClock();
        m_outputPending.ticks = 0;
        m_outputPending.Start();
        return;
    }
    OpenOutput();
}

void CStandalonePlayer::OpenOutput()
{
    if (!m_output->Open()) {
        std::fprintf(stderr, "No sound output: %s; the preview plays silently.\n", m_output->FailureText().c_str());
        SendInternalMessage(kShowSoundCardError, reinterpret_cast<void*>(intptr_t{1}), this);
        RunFallbackClock();
    }
}

void CStandalonePlayer::RunFallbackClock()
{
    // The listener goes in before the clock starts, so a deck that leaves rest right away already
    // has someone to tell.
    SetDeckZeroRestListener(&m_fake);
    m_fake.Start();
}

void CStandalonePlayer::CPendingOutput::Run()
{
    // The first tick only counts; from the second on, each tick asks for the load and checks it,
    // until the load has finished.
    if (++ticks < 2)
        return;
    platform::PreloadAudio();
    if (!platform::AudioLoadFinished())
        return;
    // This is the task's own Stop; the player keeps running. If the output then fails to open,
    // OpenOutput restarts the fallback clock with its listener.
    Stop();
    // From the fallback clock to the output: deck 0 is never rendered by both.
    m_player.m_fake.Stop();
    m_player.SetDeckZeroRestListener(nullptr);
    m_player.OpenOutput();
}

void CStandalonePlayer::PrepareDeckZero()
{
    // Both clocks run at 44100 Hz; deck 0 plays on its own clock at its
    // own speed.
    if (CDeckAudioSource* deck = m_decks ? m_decks->GetDeckSource(0) : nullptr)
        deck->SetOutputSampleRate(CNativeWin::kRate);
    if (m_decks)
        m_decks->TakeDeckForPreview(0);
}

void CStandalonePlayer::SetDeckZeroRestListener(CDeckRestListener* listener)
{
    if (CDeckAudioSource* deck = m_decks ? m_decks->GetDeckSource(0) : nullptr)
        deck->SetRestListener(listener);
}

bool CStandalonePlayer::IsAtRest()
{
    CDeckAudioSource* deck = m_decks ? m_decks->GetDeckSource(0) : nullptr;
    return deck != nullptr && deck->IsAtRest();
}

void CStandalonePlayer::Stop()
{
    if (!m_running)
        return;
    // The pending task must end too, or a later tick would open the output of a stopped player.
    // The deck is returned last, once neither clock renders it.
    m_outputPending.Stop();
    m_output->Close();
    SendInternalMessage(kShowSoundCardError, nullptr, this);
    SetDeckZeroRestListener(nullptr);
    m_fake.Stop();
    m_running = false;
    if (m_decks)
        m_decks->ReturnDeckFromPreview(0);
}

void CStandalonePlayer::SetGain(float gain)
{
    if (m_gain)
        m_gain->SetFaderLevel(gain);
}

bool CStandalonePlayer::OnMessage(int32_t id, void*, void*)
{
    if (id >= kVCI300Mode && id <= kNovationTwitchMode) {
        SendInternalMessage(kStandalonePlayerSpinorastixMode, reinterpret_cast<void*>(intptr_t{1}), this);
        return false;
    }
    return false;
}

void CStandalonePlayer::RenderAudio(int frames, AudioChannelRecord&, AudioChannelRecord& output)
{
    if (output.channelCount < 2)
        return;
    CDeckAudioSource* deck = m_decks ? m_decks->GetDeckSource(0) : nullptr;
    if (!deck) {
        std::fill(output.channels[0], output.channels[0] + frames, 0.0f);
        std::fill(output.channels[1], output.channels[1] + frames, 0.0f);
        return;
    }
    RunDeckCallbackHook();
    // The block holds 32 stereo frames, so 100 frames run as 32, 32, 32 and 4. The chain's
    // interleaved result is split into the two output channels.
    for (int done = 0; done < frames;) {
        const int m = std::min(kStepFrames, frames - done);
        m_input->Process(m_block.data(), m);
        const float* result = RunComponent(*m_chain, m_block.data(), m);
        for (int f = 0; f < m; ++f) {
            output.channels[0][done + f] = result[2 * f];
            output.channels[1][done + f] = result[2 * f + 1];
        }
        done += m;
    }
}

CStandalonePlayer* CreateStandalonePlayer(CDeckSourceProvider* decks)
{
    if (!g_standalonePlayer)
        g_standalonePlayer = new CStandalonePlayer(decks);
    CNativeMixer::SetStandalonePlayerHook(&PlayerHook);
    return g_standalonePlayer;
}

void DestroyStandalonePlayer()
{
    // The hook is removed before the delete, so the mixer cannot call into a half-destroyed player
    // while the pointer is still set.
    CNativeMixer::SetStandalonePlayerHook(nullptr);
    delete g_standalonePlayer;
    g_standalonePlayer = nullptr;
}

void InstallPreviewPlayerHooks()
{
    GlobalStepHooks hooks;
    hooks.destroy = &DestroyStandalonePlayer;
    SetGlobalStepHooks(EGlobalStep::PreviewPlayer, hooks);
}
