/*
 * Owns the audio graph of a connected controller, from deck decoders and live inputs to master,
 * headphone and record signals, and renders it on the audio thread. A mode message makes Connect
 * close the device, tear the old graph down, build a new one from the controller's table row and
 * open the device. RenderAudio then cuts each callback into pieces that RunPiece sends through the
 * chains, in full or reduced form. Control messages change faders, sends and routing between
 * callbacks, mostly through component setters and atomics. Graph structure may change only while
 * the device is closed, and crossfader sides only on the GUI thread.
 */
#include "audio/NativeMixer.h"

#include "audio/DeckAudioSource.h"
#include "audio/FXProcessorOutputController.h"
#include "audio/HardwareControllerTable.h"
#include "audio/LevelMeterLink.h"
#include "audio/RoutingMenuLink.h"
#include "audio/SoundDevice.h"
#include "audio/UserIOBinding.h"
#include "audio/effects/EffectHelpers.h"
#include "core/AnalyticsEvents.h"
#include "core/GlobalManagers.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/StatusBarManager.h"
#include "core/Task.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The owning pointer, set by CreateNativeMixer and deleted by DestroyNativeMixer. It is not
// atomic, so other threads take the published copy below.
CNativeMixer* g_nativeMixer = nullptr;
namespace {
// Stored with release after the constructor has finished and read with acquire, so a thread that
// sees the pointer also sees a fully constructed mixer.
std::atomic<CNativeMixer*> g_publishedMixer{nullptr};
}

// Returns null before creation and from the first step of destruction on, so callers have to check
// the result.
CNativeMixer* NativeMixerFromAnyThread()
{
    return g_publishedMixer.load(std::memory_order_acquire);
}

namespace {

// The blocks' warnings go to the status bar (from any control thread).
void ShowStatusText(const std::u16string& text, uint32_t ms) { SetStatusBarMessage(text, false, ms, 0); }

// The hooks are atomics because control code installs them while the audio thread may be reading
// them. Null means that nothing is called.
std::atomic<CNativeMixer::SyncStepHook> g_syncStep{nullptr};
std::atomic<CNativeMixer::RecorderWakeHook> g_recorderWake{nullptr};
std::atomic<CNativeMixer::RecordTapHook> g_recordTap{nullptr};
// Read anew for every piece in RecordSignal, so a new source takes effect at the next piece
// without rebuilding the graph.
std::atomic<int> g_recordSource{0};
std::atomic<CNativeMixer::StandalonePlayerHook> g_standalonePlayerHook{nullptr};

// Registered as a group by RegisterGraphMessages and received only while a graph stands. The mode
// messages are registered in the constructor instead, since they must arrive when there is no
// graph.
constexpr int32_t kGraphMessages[] = {kAutoFadeA,       kAutoFadeB,     kRecordSourceChanged,
                                      kRelayMode,       kRestartStream, kFaderChange,
                                      kMicSignalRoutingMenu, kAuxSignalRoutingMenu, kDisconnectAudio,
                                      kMeterMode,       kRecordBitDepthMenu};

// Controls the mixer listens to. RegisterUserIO adds kTalkOver separately, and an id added here
// also needs a case in OnUserIOMessage to have an effect.
constexpr int32_t kUserIOIds[] = {kMicCue,           kMasterGain,        kOutputMono,        kThruMute,
                                  kAuxCue,           kInputThru,         kCueGain,           kDeckPFL,
                                  kCrossfaderAssign, kCrossfaderAssignX, kCrossfaderAssignY, kCrossfaderAssignA,
                                  kCrossfaderAssignB, kCrossfaderCurveChange, kAuxOn,       kRecordGain};

// Values the mixer reports back. Each id here has a case in MakeOutputMessage, which returns null
// for ids it does not know; float values must also be listed in GetValueKind.
constexpr int32_t kMixerOutputIds[] = {kMasterGain, kCueGain,           kRecordGain,        kDeckPFL,   kMicCue,
                                       kAuxCue,     kAuxOn,             kCrossfaderAssignX, kCrossfaderAssignY,
                                       kInputThru,  kMasterLevel,       kChannelLevel,      kFadersOpen, kEQGain,
                                       kThruMute,   kOutputMono};

// Pending crossfader side requests from other threads, applied on the GUI
// tick: kNoRequest, a side (-1 none, 0 A, 1 B) or kCycle.
constexpr int kNoRequest = -3;
// Means "next side" and is resolved in SetCrossfaderSide when the request is applied, because the
// current side may be read only on the GUI thread.
constexpr int kCycle = 2;
// Size of the request table. OnUserIOMessage rejects channels from this number up before it
// indexes the table.
constexpr int kMaxChannels = 8;
// One slot per channel: a newer request replaces one that has not been applied yet.
std::atomic<int> g_pendingSide[kMaxChannels];

// Narrows text for the graph dump. Each UTF-16 unit outside ASCII becomes one question mark, so a
// surrogate pair gives two.
std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

std::string Describe(const CAudioProcessingComponent* component)
{
    if (!component)
        return "(none)";
    // The first matching cast wins, so a class that derives from another one in this list has to
    // be tested before its base. The plain component name remains for types without a test.
    std::string kind = "CAudioProcessingComponent";
    if (dynamic_cast<const CSignalChain*>(component))
        kind = "CSignalChain";
    else if (dynamic_cast<const CSamplePlayerMixer*>(component))
        kind = "CSamplePlayerMixer";
    else if (dynamic_cast<const CAutoFader*>(component))
        kind = "CAutoFader";
    else if (dynamic_cast<const CFader*>(component))
        kind = "CFader";
    else if (dynamic_cast<const CDuckingFader*>(component))
        kind = "CDuckingFader";
    else if (dynamic_cast<const CEQComponent*>(component))
        kind = "CEQComponent";
    else if (dynamic_cast<const CFilterComponent*>(component))
        kind = "CFilterComponent";
    else if (dynamic_cast<const CSend*>(component))
        kind = "CSend";
    else if (auto* unit = dynamic_cast<const CFXProcessor*>(component))
        kind = "CFXProcessor " + std::to_string(unit->UnitDeck()) + "/" + std::to_string(unit->Position());
    else if (dynamic_cast<const CLimiter*>(component))
        kind = "CLimiter";
    else if (dynamic_cast<const CMixer*>(component))
        kind = "CMixer";
    else if (auto* decoder = dynamic_cast<const CDecoderInput*>(component))
        kind = "CDecoderInput " + std::to_string(decoder->GetDeck());
    else if (dynamic_cast<const CInput*>(component))
        kind = "CInput";
    if (!component->GetName().empty())
        kind += " \"" + Narrow(component->GetName()) + "\"";
    return kind;
}

// Applies pending crossfader side requests on the GUI thread.
class CPendingSideTask : public CTask {
public:
    // Reports 1 while at least one slot holds a request, otherwise 0. The acquire load pairs with
    // the release store in OnUserIOMessage.
    float GetPriority(uint32_t) override
    {
        for (auto& pending : g_pendingSide)
            if (pending.load(std::memory_order_acquire) != kNoRequest)
                return 1.0f;
        return 0.0f;
    }
    void Run() override
    {
        // Id -1 is private to this direct call and means "apply the pending sides". The null check
        // is needed because DestroyNativeMixer deletes the mixer before this task.
        if (g_nativeMixer)
            g_nativeMixer->OnMessage(-1, nullptr, nullptr);
    }
};
// Created by the first Build, stopped but kept by TearDown, and deleted in DestroyNativeMixer, so
// reconnecting reuses the same task.
CPendingSideTask* g_pendingTask = nullptr;

} // namespace

// RunPiece calls the sync, recorder wake and record tap hooks on the audio thread, so they must
// not block or wait for a control thread.
void CNativeMixer::SetSyncStepHook(SyncStepHook hook) { g_syncStep.store(hook); }
void CNativeMixer::SetRecorderWakeHook(RecorderWakeHook hook) { g_recorderWake.store(hook); }
void CNativeMixer::SetRecordTapHook(RecordTapHook hook) { g_recordTap.store(hook); }
void CNativeMixer::SetRecordSource(int source) { g_recordSource.store(source); }
// Called with false in Connect, after the device is closed and before the new graph is built, and
// with true once a disconnect has torn the graph down.
void CNativeMixer::SetStandalonePlayerHook(StandalonePlayerHook hook) { g_standalonePlayerHook.store(hook); }

// Clamps first and then rounds down to a multiple of 32. Both limits are multiples of 32, so
// rounding cannot leave the range: 500 becomes 480, 10 becomes 64 and 5000 becomes 1024.
int CNativeMixer::ClampFramesPerBuffer(int64_t frames)
{
    const int64_t clamped = std::clamp<int64_t>(frames, 64, 1024);
    return static_cast<int>(clamped / 32 * 32);
}

int CNativeMixer::ReadStoredFramesPerBuffer()
{
    uint32_t stored = 0;
    if (!ReadSettingDword(kBufferSizeSetting, stored))
        return kDefaultFramesPerBuffer;
    // The cast to a signed value makes stored numbers from 0x80000000 up negative, so 0xFFFFFFFF
    // is read as -1 and ends at the lower limit of 64 instead of the upper one.
    return ClampFramesPerBuffer(static_cast<int32_t>(stored));
}

// Has to run on the GUI thread, because the constructing thread is recorded in m_guiThread. The
// deck provider and the sample player are kept as plain pointers that the mixer does not delete,
// so they have to outlive it.
CNativeMixer::CNativeMixer(CDeckSourceProvider* decks, CSamplePlayerBusSource* samplePlayer)
    : m_decks(decks), m_samplePlayer(samplePlayer), m_guiThread(std::this_thread::get_id())
{
    deckSet = kDefaultDecks;
    // Static atomics start at zero, and zero means side A. Without this loop the first run of the
    // pending task would put every channel on side A.
    for (auto& pending : g_pendingSide)
        pending.store(kNoRequest);
    // Registered for the mixer's whole life, since these messages start and end a connection and
    // therefore cannot depend on a graph being there.
    RegisterForHardwareModeMessages(this);
    RegisterMessageReceiver(kDisconnectedMode, this);
}

CNativeMixer::~CNativeMixer()
{
    // Messages go first, so that no mode message can start a new connection while the device and
    // the graph are being removed.
    UnregisterFromHardwareModeMessages(this);
    UnregisterMessageReceiver(kDisconnectedMode, this);
    SoundDevice().SetDropoutHook(nullptr);
    // The stream has to be closed before the work buffers and the graph are freed, because the
    // render callback uses both.
    SoundDevice().Close();
    // Swapping with an empty vector releases the memory at once, which clear() would not do.
    for (auto& work : m_work)
        std::vector<float>().swap(work);
    m_workFrames = 0;
    TearDown();
    SendAnalyticsEvent("Device never connected", "Disconnected Mode Only: ", m_neverConnected ? "true" : "false", -1);
}

// ---- graph parts ----

CSignalChain* CNativeMixer::ChannelChain(int channel) const
{
    // Uses the plain view pointer, because Build moves the owning chain pointer into the master
    // mixer. The view is valid until TearDown.
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].chainView : nullptr;
}
CSignalChain* CNativeMixer::CueTapChain(int channel) const
{
    // The tap chain belongs to the cue mixer; this is a view that lives as long as that mixer.
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].cueTap : nullptr;
}
CDecoderInput* CNativeMixer::DecoderInput(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_decoderInputs.size()) ? m_decoderInputs[channel].get()
                                                                                : nullptr;
}
CInput* CNativeMixer::LiveInput(int index) const
{
    return index >= 0 && index < static_cast<int>(m_liveInputs.size()) ? m_liveInputs[index].get() : nullptr;
}
CChannelSource* CNativeMixer::ChannelSource(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].source : nullptr;
}
// Null for a channel outside the graph, which lets CrossfaderSide and SetCrossfaderSide take
// unchecked channel numbers.
CFader* CNativeMixer::CrossfaderSideFader(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].crossfaderSide
                                                                          : nullptr;
}
CFader* CNativeMixer::Upfader(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].upfader : nullptr;
}
CFader* CNativeMixer::Trim(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].trim : nullptr;
}
CSend* CNativeMixer::CueSend(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].cueSend.get()
                                                                          : nullptr;
}
CDuckingFader* CNativeMixer::Ducker(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].ducker : nullptr;
}
CEQComponent* CNativeMixer::Eq(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(m_channels.size()) ? m_channels[channel].eq : nullptr;
}

// Returns 0 for side A, 1 for side B and -1 for none. A channel without a fader and a mixer
// without a graph also give -1.
int CNativeMixer::CrossfaderSide(int channel) const
{
    CFader* fader = CrossfaderSideFader(channel);
    return fader && m_crossfader ? m_crossfader->GetFaderSide(fader) : -1;
}

bool CNativeMixer::GetCueSendUnmuted(int channel) const
{
    CSend* send = m_graphBuilt ? CueSend(channel) : nullptr;
    return send && !send->IsMuted();
}

bool CNativeMixer::IsThruActive(int channel) const
{
    if (channel < 0 || channel >= m_deckChannelCount || !m_graphBuilt)
        return false;
    const CChannelSource* source = ChannelSource(channel);
    // Thru takes two forms, matching the kInputThru handler: a deck with a live input switches its
    // source to it, and a deck without one has its decoder muted.
    return (source && source->UsesAlternate()) || (DecoderInput(channel) && DecoderInput(channel)->IsMuted());
}

double CNativeMixer::ChannelNormalisationGain() const
{
    // Leaves room for the summed decks: the gain halves for every two decks and again for every 6
    // dB of headroom. Two decks with 6 dB give 1 / 2^(1 + 1) = 0.25, four decks 0.125. The aux
    // channel is not counted.
    return 1.0 / std::pow(2.0, m_deckChannelCount * 0.5 + m_headroomDb / 6.0);
}

// Has no deck term, because each direct chain carries a single deck and nothing is summed there.
double CNativeMixer::DirectNormalisationGain() const { return 1.0 / std::pow(2.0, m_headroomDb / 6.0); }

std::vector<std::string> CNativeMixer::DumpChain(const CSignalChain* chain) const
{
    std::vector<std::string> lines;
    if (!chain)
        return lines;
    const CAudioProcessingComponent* source = chain->GetSource();
    // Looks through the source selector, so the dump names the input in use now, decoder or live,
    // and not the selector itself.
    if (auto* selector = dynamic_cast<const CChannelSource*>(source))
        source = selector->Current();
    lines.push_back("source: " + (source ? Describe(source) : std::string("(none)")));
    for (size_t i = 0; i < chain->MemberCount(); ++i)
        lines.push_back(Describe(chain->Member(i)));
    return lines;
}

std::vector<std::string> CNativeMixer::DumpGraph() const
{
    std::vector<std::string> lines;
    // Skips missing chains together with their title, so the dump is empty after TearDown.
    auto add = [&](const std::string& title, const CSignalChain* chain) {
        if (!chain)
            return;
        lines.push_back(title);
        for (const std::string& line : DumpChain(chain))
            lines.push_back("  " + line);
    };
    for (int c = 0; c < ChannelCount(); ++c)
        add("channel " + std::to_string(c), ChannelChain(c));
    for (int c = 0; c < ChannelCount(); ++c)
        add("cue tap " + std::to_string(c), CueTapChain(c));
    add("master", m_masterChain.get());
    add("headphones", m_headphoneChain.get());
    add("post-gain tap", m_postGainTapChain.get());
    add("direct A", m_directChain[0].get());
    add("direct B", m_directChain[1].get());
    return lines;
}

// ---- build and tear-down ----

void CNativeMixer::BuildChannel(int channel)
{
    // Deck channels come first and the aux channel follows them. Build must already have made the
    // inputs, the monitor crossfader and the cue mixer and sized m_channels. The parts are added
    // in signal order: trim, EQ, filter, effects, cue send, upfader, crossfader side, normaliser,
    // ducker.
    const bool deck = channel < m_deckChannelCount;
    Channel& strip = m_channels[static_cast<size_t>(channel)];
    strip.chain = std::make_unique<CSignalChain>();
    // Remembered separately because Build later moves the owning pointer into the master mixer and
    // leaves strip.chain null.
    strip.chainView = strip.chain.get();
    CAudioProcessingComponent* primary = nullptr;
    CAudioProcessingComponent* live = nullptr;
    if (deck) {
        primary = m_decoderInputs[static_cast<size_t>(channel)].get();
        if (channel < m_thruInputCount)
            live = m_liveInputs[static_cast<size_t>(channel)].get();
    } else {
        // Live inputs are numbered with the thru pairs first, so the aux input sits at index
        // m_thruInputCount. RecordInputPair relies on the same order.
        primary = m_liveInputs[static_cast<size_t>(m_thruInputCount)].get();
    }
    auto source = std::make_unique<CChannelSource>(primary, live);
    strip.source = source.get();
    strip.chain->SetSource(std::move(source));

    auto trim = std::make_unique<CFader>(deck ? channel : -1);
    trim->SetKind(CFader::kSquare);
    trim->SetScale(2.0);
    trim->SetFaderLevel(1.0f);
    if (deck) {
        trim->BindLevel(kTrim, channel);
    } else {
        trim->SetSettingName(u"Audio_Aux_Gain");
        trim->SetDefaultValue(0.5f);
        trim->BindLevel(kAuxTrim, 0);
    }
    strip.trim = trim.get();
    strip.chain->AddTail(std::move(trim));

    auto eq = std::make_unique<CEQComponent>(StreamSampleRate());
    if (deck)
        eq->BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, channel);
    else
        eq->BindBands(kAuxEQLo, kAuxEQMid, kAuxEQHi, 0);
    strip.eq = eq.get();
    strip.chain->AddTail(std::move(eq));

    if (deck) {
        auto filter = std::make_unique<CFilterComponent>(StreamSampleRate());
        filter->BindDeck(channel);
        strip.filter = filter.get();
        strip.chain->AddTail(std::move(filter));
        // Effects sit in the channel only when the software mixes. Otherwise Build puts them into
        // the direct chains, so a deck never has two sets.
        if (m_softwareMixer)
            AddEffectUnits(*strip.chain, channel, strip.effectUnits);
    }

    // The strip owns the send, and the channel chain, the cue tap and the meters refer to it. It
    // starts muted, so nothing is cued until a cue message unmutes it.
    strip.cueSend = std::make_unique<CSend>();
    strip.cueSend->SetMute(true);
    if (!deck)
        strip.cueSend->SetName(u"Cue Aux");
    // Shared, not moved: the chain gets a plain pointer, and TearDown has to destroy the chains
    // before the strips that own the sends.
    strip.chain->AddTailShared(strip.cueSend.get());

    auto upfader = std::make_unique<CFader>(deck ? channel : -1);
    upfader->SetKind(CFader::kPower);
    upfader->SetFollowsDisconnect(true);
    // Only the first four decks have their upfader bound to a control. The aux channel's upfader
    // is not bound either.
    if (deck && channel < 4) {
        upfader->BindLevel(kUpfader, channel);
        upfader->BindCurve(channel);
    }
    strip.upfader = upfader.get();
    strip.chain->AddTail(std::move(upfader));

    auto side = std::make_unique<CFader>(deck ? channel : -1);
    // Not assigned to the main crossfader here. Build assigns the deck channels, and the aux
    // channel joins when ApplyAuxRouting puts it on a side.
    strip.crossfaderSide = side.get();
    strip.chain->AddTail(std::move(side));

    auto normaliser = std::make_unique<CFader>();
    // Collected so that ApplyNormalisation can set all gains in one go after the graph is
    // complete. The list holds plain pointers and is cleared in TearDown.
    m_channelNormalisers.push_back(normaliser.get());
    strip.chain->AddTail(std::move(normaliser));

    if (deck) {
        auto ducker = std::make_unique<CDuckingFader>();
        ducker->SetDuckLevel(0.1);
        strip.ducker = ducker.get();
        strip.chain->AddTail(std::move(ducker));
    }

    // The cue tap: the signal after the effects, before the upfader.
    auto tap = std::make_unique<CSignalChain>();
    // The tap reads what the channel chain leaves in the cue send, so the master chain, which runs
    // the channel chains, has to run before the headphones within a piece.
    tap->SetSource(std::make_unique<CChannelSource>(strip.cueSend.get()));
    auto tapNormaliser = std::make_unique<CFader>();
    m_channelNormalisers.push_back(tapNormaliser.get());
    strip.cueTapNormaliser = tapNormaliser.get();
    tap->AddTail(std::move(tapNormaliser));
    auto monitorSide = std::make_unique<CFader>(deck ? channel : -1);
    strip.monitorSide = monitorSide.get();
    // Uses the main crossfader's even and odd rule, but also covers the aux channel: with two
    // decks aux is channel 2 and lands on side A.
    m_monitorCrossfader->AssignFader(monitorSide.get(), channel % 2);
    tap->AddTail(std::move(monitorSide));
    // The view is taken before the next line hands the chain to the cue mixer.
    strip.cueTap = tap.get();
    m_cueMixer->SetInput(channel, std::move(tap));
}

void CNativeMixer::AddEffectUnits(CSignalChain& chain, int deck, std::array<CFXProcessor*, 3>& units)
{
    // Adds the three units in position order behind what the chain already holds. The chain owns
    // them; the array keeps plain pointers for GetEffectUnit, and the code that deletes the chain
    // must clear them.
    for (int position = 0; position < 3; ++position) {
        auto unit = std::make_unique<CFXProcessorOutputController>(deck, position);
        // Both tempo sources are the unit's own deck. They are set before OnTempoSourceChanged, so
        // that call already works with the right deck.
        unit->SetTempoSourceDecks(deck, deck);
        unit->OnTempoSourceChanged();
        units[static_cast<size_t>(position)] = unit.get();
        chain.AddTail(std::move(unit));
    }
}

CFXProcessor* CNativeMixer::GetEffectUnit(int deck, int position) const
{
    if (position < 0 || position > 2 || deck < 0)
        return nullptr;
    // Without the software mixer the units live in the two direct chains, so only decks 0 and 1
    // have effects and higher deck numbers give null.
    if (!m_softwareMixer)
        return deck < 2 ? m_directEffectUnits[deck][static_cast<size_t>(position)] : nullptr;
    if (deck >= static_cast<int>(m_channels.size()))
        return nullptr;
    return m_channels[static_cast<size_t>(deck)].effectUnits[static_cast<size_t>(position)];
}

void CNativeMixer::ForEachEffectUnit(const std::function<void(CFXProcessor&)>& visit) const
{
    // Build fills either the channel units or the direct units, depending on the mixer mode, so
    // walking both sets visits each unit once.
    for (const Channel& channel : m_channels)
        for (CFXProcessor* unit : channel.effectUnits)
            if (unit)
                visit(*unit);
    for (const auto& units : m_directEffectUnits)
        for (CFXProcessor* unit : units)
            if (unit)
                visit(*unit);
}

void CNativeMixer::ApplyNormalisation()
{
    // Computed once, since channels, cue taps and the sample player bus share one gain. Needs
    // m_deckChannelCount and m_headroomDb to be set already.
    const double channelGain = ChannelNormalisationGain();
    for (CFader* fader : m_channelNormalisers)
        fader->SetFaderLevel(static_cast<float>(channelGain));
    for (CFader* fader : m_directNormaliser)
        if (fader)
            fader->SetFaderLevel(static_cast<float>(DirectNormalisationGain()));
}

void CNativeMixer::Build(bool softwareMixer)
{
    // The mixer mode travels in the pointer value itself, 1 or 0, so receivers must not
    // dereference it.
    SendInternalMessage(kNativeMixerConnected, reinterpret_cast<void*>(static_cast<intptr_t>(softwareMixer ? 1 : 0)),
                        this);
    const int channels = ChannelCount();
    for (int i = 0; i < 4; ++i)
        m_pfl[i] = 0;
    // The value -1 marks a channel without a reading; ScaleMeterLevel replaces it with the first
    // level it gets.
    m_meterLevels.assign(static_cast<size_t>(channels), -1.0f);

    // Has to exist before the BuildChannel loop, which assigns each channel's monitor fader to it.
    m_monitorCrossfader = std::make_unique<CCrossfader>();
    m_monitorCrossfader->SetStatusText(ShowStatusText);
    m_monitorCrossfader->SetName(u"Crossfader");
    m_monitorCrossfader->BindPosition(kMonitorCrossfader);

    for (int i = 0; i < m_deckChannelCount; ++i) {
        auto input = std::make_unique<CDecoderInput>(i, m_decks);
        input->SetWakeBudget(i % 2 == 0 ? 2048 : 1024);
        m_decoderInputs.push_back(std::move(input));
    }
    for (int i = 0; i < m_thruInputCount + m_auxChannelCount; ++i) {
        auto input = std::make_unique<CInput>();
        // The mute state belongs to the mixer and not to the graph, so a thru mute survives a
        // reconnect and is applied to the new inputs here.
        input->SetSilent(m_thruMute.load());
        m_liveInputs.push_back(std::move(input));
    }
    // Held by a plain pointer while BuildChannel fills its inputs. Ownership passes to a
    // unique_ptr further down, and the member stays as a view.
    m_cueMixer = new CMixer(channels);
    m_channels.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        BuildChannel(c);
    // Added at the head, so the samples of a deck pass through its trim, EQ and effects. This has
    // to happen before the chains are moved into the master mixer, which leaves the owning
    // pointers null.
    for (int c = 0; c < m_deckChannelCount; ++c)
        m_channels[static_cast<size_t>(c)].chain->AddHead(
            std::make_unique<CSamplePlayerMixer>(m_samplePlayer, c, false));

    // Main crossfader: even channels on side A, odd ones on B.
    m_crossfader = std::make_unique<CCrossfader>();
    m_crossfader->SetStatusText(ShowStatusText);
    m_crossfader->SetName(u"Crossfader");
    const bool faderStartValue = m_hardwareId == 3 || m_hardwareId == 7 || m_hardwareId == 8;
    m_crossfader->SetFaderStart(true, faderStartValue);
    m_crossfader->BindPosition(kCrossfader);
    // The aux channel is left out and stays beside the crossfader until its routing menu assigns
    // it.
    for (int c = 0; c < m_deckChannelCount; ++c)
        m_crossfader->AssignFader(m_channels[static_cast<size_t>(c)].crossfaderSide, c % 2);
    m_crossfader->Update();

    // Master side.
    auto masterMixer = std::make_unique<CMixer>(m_deckChannelCount + 2);
    masterMixer->SetStatusText(ShowStatusText);
    // Slots follow the channel numbers: decks first, then aux, then the sample player bus in the
    // last slot. With two decks that is 0 and 1, 2, and 3; without an aux channel slot 2 gets no
    // input.
    for (int c = 0; c < channels; ++c)
        masterMixer->SetInput(c, std::move(m_channels[static_cast<size_t>(c)].chain));
    {
        auto samplePlayerChain = std::make_unique<CSignalChain>();
        samplePlayerChain->SetSource(std::make_unique<CSamplePlayerBusInput>(m_samplePlayer, 5, false));
        auto normaliser = std::make_unique<CFader>();
        m_channelNormalisers.push_back(normaliser.get());
        samplePlayerChain->AddTail(std::move(normaliser));
        masterMixer->SetInput(m_deckChannelCount + 1, std::move(samplePlayerChain));
    }
    m_masterMixer = masterMixer.get();
    // The order in the master chain decides what each send carries: m_masterSend taps the mix
    // before the master gain, m_postGainSend after it and before the limiter. The headphones thus
    // hear a master signal that does not follow the master gain.
    m_masterSend = std::make_unique<CSend>();
    m_postGainSend = std::make_unique<CSend>();
    m_masterChain = std::make_unique<CSignalChain>();
    m_masterChain->AddTail(std::move(masterMixer));
    m_masterChain->AddTailShared(m_masterSend.get());
    auto masterGain = std::make_unique<CFader>();
    masterGain->SetName(u"Master Gain");
    masterGain->SetKind(CFader::kSquare);
    masterGain->SetScale(1.0);
    masterGain->SetFaderLevel(m_masterGainValue.load());
    m_masterGain = masterGain.get();
    m_masterChain->AddTail(std::move(masterGain));
    m_masterChain->AddTailShared(m_postGainSend.get());
    auto masterLimiter = std::make_unique<CLimiter>();
    m_masterLimiter = masterLimiter.get();
    m_masterChain->AddTail(std::move(masterLimiter));

    m_postGainTapChain = std::make_unique<CSignalChain>();
    m_postGainTapChain->SetSource(std::make_unique<CChannelSource>(m_postGainSend.get()));

    m_headphoneChain = std::make_unique<CSignalChain>();
    std::unique_ptr<CMixer> cueMixer(m_cueMixer);
    // With a software cue mix the headphones blend the cue mixer with the master send. Otherwise
    // they carry the cue mixer alone, and m_monitorMix stays null, which BindMasterMeter tests.
    if (!m_noCueMix) {
        auto monitor = std::make_unique<CMixer>(2);
        monitor->SetStatusText(ShowStatusText);
        monitor->SetName(u"Monitor Mix");
        monitor->SetSettingName(u"Audio_Cue_Mix");
        monitor->SetInput(0, std::move(cueMixer));
        // The master send remains owned by the mixer, as the master chain uses it too.
        monitor->SetInputShared(1, m_masterSend.get());
        monitor->BindSplitCue();
        monitor->BindMonitorMasterOverride();
        m_monitorMix = monitor.get();
        m_headphoneChain->AddTail(std::move(monitor));
    } else {
        m_monitorMix = nullptr;
        m_headphoneChain->AddTail(std::move(cueMixer));
    }
    auto headphone = std::make_unique<CFader>();
    headphone->SetName(u"Headphone Overdrive");
    headphone->SetFaderLevel(m_cueGainValue.load());
    m_headphoneGain = headphone.get();
    m_headphoneChain->AddTail(std::move(headphone));
    m_headphoneChain->AddTail(std::make_unique<CLimiter>());

    // Direct chains (reduced render): deck 0 -> A, deck 1 -> B.
    for (int d = 0; d < 2; ++d) {
        // Both direct chains are built in either mode; only their effect units depend on it. They
        // read the same decoder inputs as the channels, so RunPiece runs one kind of chain or the
        // other.
        auto chain = std::make_unique<CSignalChain>();
        chain->SetSource(std::make_unique<CChannelSource>(DecoderInput(d)));
        chain->AddHead(std::make_unique<CSamplePlayerMixer>(m_samplePlayer, d, true));
        auto normaliser = std::make_unique<CFader>();
        m_directNormaliser[d] = normaliser.get();
        chain->AddTail(std::move(normaliser));
        m_directEffectUnits[d] = {};
        if (!softwareMixer)
            AddEffectUnits(*chain, d, m_directEffectUnits[d]);
        auto autoFader = std::make_unique<CAutoFader>();
        m_autoFader[d] = autoFader.get();
        chain->AddTail(std::move(autoFader));
        auto output = std::make_unique<CFader>();
        output->SetKind(CFader::kSquare);
        // Twice the control value, as in the kMasterGain handler, so a control at 0.5 gives level
        // 1.
        output->SetFaderLevel(2.0f * m_masterGainValue.load());
        m_directOutput[d] = output.get();
        chain->AddTail(std::move(output));
        chain->AddTail(std::make_unique<CLimiter>());
        m_directChain[d] = std::move(chain);
    }

    m_headroomDb = kHeadroomDb;
    // Runs after the last normaliser has been created and m_headroomDb has been set, as it reads
    // both.
    ApplyNormalisation();
    SendInternalMessage(kZarnoFXConnected, nullptr, this);

    m_framesPerBuffer = ReadStoredFramesPerBuffer();
    SoundDevice().SetFramesPerBuffer(m_framesPerBuffer);

    RegisterGraphMessages(true);
    ReplayStoredValues();
    RegisterUserIO(true);
    // ScaleMeterLevel maps -offset to 0 and +range to 1. Hardware 6 therefore shows -18 to +6 dB,
    // and the others -35 to 0 dB.
    m_meterOffset = m_hardwareId == 6 ? 18.0f : 35.0f;
    m_meterRange = m_hardwareId == 6 ? 6.0f : 0.0f;
    if (!g_pendingTask)
        g_pendingTask = new CPendingSideTask();
    g_pendingTask->Start();
    // Set near the end because the render callbacks take it as permission to walk the graph.
    // BindMeters also returns at once while it is false.
    m_graphBuilt = true;
    BindMeters();
}

void CNativeMixer::BindMeters()
{
    if (!m_graphBuilt)
        return;
    // The aux channel follows the decks; this graph has no mic channel.
    SLevelMeterSources aux;
    // The aux channel's index equals the deck count. Without an aux channel the meter is bound
    // with empty sources.
    if (m_auxChannelCount > 0)
        aux.main = CueSend(m_deckChannelCount);
    BindLevelMeter(u"Aux Input Level Meter", aux);
    EmptyLevelMeter(u"Mic Input Level Meter");
    SLevelMeterSources record;
    // This meter is fed by RunPiece with the signal that is recorded, not by a component of the
    // graph.
    record.main = &m_recordLevel;
    BindLevelMeter(u"Mic Level", record);
    BindMasterMeter();
    BindLimiterLamp(u"Limiter Indicator", m_masterLimiter);
}

void CNativeMixer::BindMasterMeter()
{
    if (!m_graphBuilt)
        return;
    SLevelMeterSources master;
    const bool twoDeckCues = m_deckChannelCount >= 2;
    if (m_hardwareId == 3) {
        if (m_meterMode && twoDeckCues) {
            master.left = CueSend(0);
            master.right = CueSend(1);
        } else {
            master.main = m_masterMixer;
        }
    } else if (m_monitorMix == nullptr || !m_monitorMix->IsSplitCue()) {
        // With split cue off, the meter shows the master while nothing is cued. With a cue it
        // shows the two deck sends left and right on a two-deck controller, and the cue mix on
        // larger ones. With split cue on it shows the cue mix.
        bool anyCue = false;
        for (int c = 0; c < m_deckChannelCount; ++c)
            anyCue = anyCue || GetCueSendUnmuted(c);
        if (!anyCue) {
            master.main = m_masterMixer;
        } else if (m_deckChannelCount == 2) {
            master.left = CueSend(0);
            master.right = CueSend(1);
        } else {
            master.main = m_cueMixer;
        }
    } else {
        master.main = m_cueMixer;
    }
    BindLevelMeter(u"Master Level Meter", master);
}

void CNativeMixer::EmptyMeters()
{
    // Has to run while the components still exist, because the meters and the lamp were bound to
    // pointers into the graph.
    for (const char16_t* meter : {u"Master Level Meter", u"Aux Input Level Meter", u"Mic Input Level Meter", u"Mic Level"})
        EmptyLevelMeter(meter);
    BindLimiterLamp(u"Limiter Indicator", nullptr);
}

void CNativeMixer::ReplayStoredValues()
{
    audio::ApplyLastUserIOValue(*this, kThruMute, 0, kDefaultDecks);
    for (int c = 0; c < m_deckChannelCount; ++c) {
        bool xTrue = false;
        if (CUserIOMessageRef x = GetLastUserIOValue(kCrossfaderAssignX, c, kDefaultDecks, 0)) {
            OnUserIOMessage(kCrossfaderAssignX, *x);
            xTrue = x->GetBool();
        }
        // A stored X that is on wins over Y. Replaying a stored Y of "off" after it would ask for
        // side -1 and take the deck off side A again.
        if (!xTrue)
            audio::ApplyLastUserIOValue(*this, kCrossfaderAssignY, c, kDefaultDecks);
        bool aSet = false;
        if (CUserIOMessageRef a = GetLastUserIOValue(kCrossfaderAssignA, c, kDefaultDecks, 0)) {
            OnUserIOMessage(kCrossfaderAssignA, *a);
            aSet = true;
        }
        // B is replayed only when no A value is stored, since either message sets the side
        // outright and the second would undo the first.
        if (!aSet)
            audio::ApplyLastUserIOValue(*this, kCrossfaderAssignB, c, kDefaultDecks);
        audio::ApplyLastUserIOValue(*this, kInputThru, c, kDefaultDecks);
        audio::ApplyLastUserIOValue(*this, kDeckPFL, c, kDefaultDecks);
    }
}

void CNativeMixer::RegisterGraphMessages(bool on)
{
    // Makes repeated calls harmless: nothing is registered twice or removed without having been
    // registered.
    if (on == m_registeredGraphMessages)
        return;
    for (int32_t id : kGraphMessages) {
        if (on)
            RegisterMessageReceiver(id, this);
        else
            UnregisterMessageReceiver(id, this);
    }
    m_registeredGraphMessages = on;
}

void CNativeMixer::RegisterUserIO(bool on)
{
    // The same guard as for the graph messages. It covers the output controllers too, which are
    // registered and removed along with the receivers.
    if (on == m_registeredUserIO)
        return;
    for (int32_t id : kUserIOIds) {
        if (on)
            RegisterUserIOReceiver(id, this, -1, kDefaultDecks);
        else
            UnregisterUserIOReceiver(id, this, -1, kDefaultDecks);
    }
    if (on) {
        RegisterUserIOReceiver(kTalkOver, this, -1, kDefaultDecks);
        for (int32_t id : kMixerOutputIds)
            RegisterUserOutputController(id, this, -1, kDefaultDecks);
    } else {
        UnregisterUserIOReceiver(kTalkOver, this, -1, kDefaultDecks);
        for (int32_t id : kMixerOutputIds)
            UnregisterUserOutputController(id, this, -1, kDefaultDecks);
    }
    m_registeredUserIO = on;
}

// Destroys the graph and does nothing when there is none. The device must be closed first, as
// every caller here does, because the audio thread uses these objects without a lock.
void CNativeMixer::TearDown()
{
    if (!m_graphBuilt)
        return;
    m_graphBuilt = false;
    // The meters have to let go of their components before the chains below are deleted.
    EmptyMeters();
    if (g_pendingTask)
        g_pendingTask->Stop();
    // Drops requests meant for the old graph, so they are not applied to channels of the next one.
    for (auto& pending : g_pendingSide)
        pending.store(kNoRequest);
    // The crossfader refers to side faders inside the channel chains, so it goes before them.
    m_crossfader.reset();
    RegisterGraphMessages(false);
    RegisterUserIO(false);
    // Chains first (they refer to the inputs), then the inputs.
    m_masterChain.reset();
    // This and the following plain pointers are views into chains that were just deleted. They are
    // nulled so that the null checks in the message handlers hold.
    m_masterMixer = nullptr;
    m_masterLimiter = nullptr;
    m_headphoneChain.reset();
    m_cueMixer = nullptr;
    m_monitorMix = nullptr;
    m_postGainTapChain.reset();
    m_directChain[0].reset();
    m_directChain[1].reset();
    m_directEffectUnits[0] = {};
    m_directEffectUnits[1] = {};
    // The sends outlive the chains that share them and are released only now. Clearing m_channels
    // then frees the cue sends in the same order.
    m_masterSend.reset();
    m_postGainSend.reset();
    m_channels.clear();
    m_channelNormalisers.clear();
    m_directNormaliser[0] = m_directNormaliser[1] = nullptr;
    m_directOutput[0] = m_directOutput[1] = nullptr;
    m_autoFader[0] = m_autoFader[1] = nullptr;
    m_masterGain = nullptr;
    m_headphoneGain = nullptr;
    m_monitorCrossfader.reset();
    m_liveInputs.clear();
    m_decoderInputs.clear();
    // With the counts at zero, loops over the channels do nothing until the next Connect.
    m_deckChannelCount = 0;
    m_auxChannelCount = 0;
}

void CNativeMixer::PrepareWorkBuffers(int framesPerBuffer)
{
    // Never smaller than one processing block, because RenderDeckBlocks writes blocks of up to
    // kBlockFrames into a work buffer.
    const int frames = std::max(framesPerBuffer, kBlockFrames);
    if (frames == m_workFrames)
        return;
    // Work and record buffers are interleaved stereo, two floats per frame, while m_silence is a
    // single channel. Resizing may move the memory, so the stream has to be closed.
    for (auto& work : m_work)
        work.assign(2 * static_cast<size_t>(frames), 0.0f);
    m_silence.assign(static_cast<size_t>(frames), 0.0f);
    m_recordWork.assign(2 * static_cast<size_t>(frames), 0.0f);
    m_workFrames = frames;
}

// ---- connection ----

bool CNativeMixer::Connect(int32_t modeMessage, bool openDevice)
{
    const CHardwareControllerInfo* row = FindControllerByModeMessage(modeMessage);
    m_neverConnected = false;
    m_disconnected.store(false);
    SoundDevice().SetDropoutHook(nullptr);
    // Closing the stream before TearDown ends the callbacks that walk the old graph.
    SoundDevice().Close();
    StandalonePlayerHook player = g_standalonePlayerHook.load();
    if (player)
        player(false);
    TearDown();
    m_row = row;
    // A mode message without a table row still gets a graph: the id comes from the message's
    // distance to kConnectedMode, with two decks, no aux channel and the software mixer.
    m_hardwareId = row ? row->hardwareId : modeMessage - kConnectedMode;
    m_deckChannelCount = row ? row->deckCount : 2;
    m_thruInputCount = 0;
    m_auxChannelCount = 0;
    m_softwareMixer = true;
    m_softwareCueGain = true;
    m_noCueMix = false;
    if (row) {
        // The table says whether the software mixes the cue; the member holds the opposite.
        m_noCueMix = !row->softwareCueMix;
        m_auxChannelCount = row->hasAuxInput ? 1 : 0;
        m_softwareMixer = row->softwareMixer != 0;
        m_softwareCueGain = row->softwareCueGain != 0;
    }
    Build(m_softwareMixer);
    if (m_auxChannelCount > 0)
        if (CFader* side = CrossfaderSideFader(m_deckChannelCount))
            side->SetFaderLevel(0.5f);
    if (!m_softwareCueGain) {
        // The controller sets the headphone level itself, so the software gain is put at 0.5,
        // which the kCueGain handler doubles to a neutral level of 1.
        for (int d = 0; d < 4; ++d)
            SendUserIOFloatMessage(kCueGain, d, 0.5f, kDefaultDecks);
    }
    if (!openDevice) {
        // ConnectAudio would size the buffers, but it is skipped here, and the render callbacks
        // return at once while m_workFrames is 0.
        PrepareWorkBuffers(m_framesPerBuffer);
        return true;
    }
    return ConnectAudio(modeMessage);
}

bool CNativeMixer::BuildForOffline(int32_t modeMessage)
{
    // Refuses while a controller is connected. Connect clears m_disconnected, so a second offline
    // build needs a disconnect first.
    if (!m_disconnected.load())
        return false;
    return Connect(modeMessage, false);
}

bool CNativeMixer::ConnectAudio(int32_t modeMessage)
{
    const CHardwareControllerInfo* row = FindControllerByModeMessage(modeMessage);
    if (!row) {
        // Without a table row there is no device to open. The trig tables are still built, from
        // the rate the sound device reports, and this counts as success.
        BuildTrigTables(static_cast<uint32_t>(SoundDevice().SampleRate()));
        return true;
    }
    // Buffers come before Open, because callbacks may start as soon as the stream runs.
    PrepareWorkBuffers(m_framesPerBuffer);
    SoundDevice().SetFramesPerBuffer(m_framesPerBuffer);
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        // Waits before the second and third attempts, so a connection that fails blocks the
        // calling thread for at least a second.
        if (attempt > 0)
            AudioSleep(500);
        opened = SoundDevice().Open(this, row->audioHostApi, row->audioDeviceNamePattern, row->usbVendorId,
                                    row->usbProductId);
    }
    if (opened) {
        BuildTrigTables(static_cast<uint32_t>(SoundDevice().SampleRate()));
        ApplyDeviceRateToDecks(SoundDevice().SampleRate());
        // Installed only after the stream is open, so a dropout during the attempts cannot ask for
        // a restart.
        SoundDevice().SetDropoutHook(&CNativeMixer::OnAudioDropout);
        return true;
    }
    // Static, because the message carries just a pointer to the text, which thus stays valid after
    // this function returns.
    static const std::u16string kFailed = u"Error: Failed to connect audio!!";
    SendInternalMessage(kRevertToDisconnectedMode, const_cast<char16_t*>(kFailed.c_str()), this);
    return false;
}

void CNativeMixer::ApplyDeviceRateToDecks(double rate)
{
    if (m_samplePlayer && rate > 0.0)
        m_samplePlayer->SetOutputSampleRate(rate);
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!m_decks || !(rate > 0.0))
        return;
    for (int d = 0; d < kDeckSourceCount; ++d)
        if (CDeckAudioSource* deck = m_decks->GetDeckSource(d))
            deck->SetOutputSampleRate(rate);
}

bool CNativeMixer::ReconnectAudio()
{
    if (m_disconnected.load())
        return false;
    SendInternalMessage(kResetHIDStickerSlip, nullptr, this);
    SoundDevice().SetDropoutHook(nullptr);
    SoundDevice().Close();
    // The graph and all its settings stay; only the device is closed and opened again. A hardware
    // id without a mode message ends here with the device closed.
    const int32_t mode = ModeMessageForHardwareId(m_hardwareId);
    if (mode == 0)
        return false;
    return ConnectAudio(mode);
}

void CNativeMixer::OnAudioDropout(int)
{
    std::atomic<bool>& posted = SoundDevice().DropoutPosted();
    // The exchange lets only the call that turns the flag on post a message, so a burst of
    // dropouts asks for one restart. Posting matters because the restart closes the very device
    // that calls this hook.
    if (!posted.exchange(true))
        PostInternalMessage(kRestartStream, nullptr, nullptr);
}

// ---- crossfader sides, talk-over ----

void CNativeMixer::SetCrossfaderSide(int channel, int side)
{
    CFader* fader = CrossfaderSideFader(channel);
    if (!fader || !m_crossfader)
        return;
    const int current = m_crossfader->GetFaderSide(fader);
    // Cycles from none to A, from A to B and from B back to none.
    if (side == kCycle)
        side = current < 0 ? 0 : current == 0 ? 1 : -1;
    if (side == current)
        return;
    if (current >= 0) {
        m_crossfader->RemoveFader(fader);
        // A removed fader keeps the last gain the crossfader gave it, so it is set back to full;
        // otherwise a deck taken off the closed side would stay silent.
        fader->SetFaderLevel(1.0f);
    }
    if (side >= 0)
        m_crossfader->AssignFader(fader, side);
    m_crossfader->SetAssigned(true);
    m_crossfader->Update();
}

void CNativeMixer::ApplyTalkOver(bool on)
{
    // Remembered even while routing is muted, because ApplyAuxRouting reads it to decide whether
    // the decks have to be released.
    m_talkOver = on;
    if (m_routingMute)
        return;
    const unsigned rate = static_cast<unsigned>(SoundDevice().SampleRate());
    for (int c = 0; c < m_deckChannelCount; ++c) {
        CDuckingFader* ducker = Ducker(c);
        if (!ducker)
            continue;
        if (on)
            ducker->Duck(rate);
        else
            ducker->Release(rate);
    }
}

// The aux channel's routing: into the mix beside the crossfader, muted, or
// on one side of the crossfader. Nothing without an aux channel.
bool CNativeMixer::ApplyAuxRouting(const std::u16string& choice)
{
    const int channel = m_deckChannelCount;
    CFader* side = m_auxChannelCount > 0 && m_graphBuilt ? CrossfaderSideFader(channel) : nullptr;
    if (!side)
        return false;
    int32_t selected = -1;
    if (choice == u"Mix") {
        // Leaving the crossfader comes first, since SetCrossfaderSide sets the level to 1 when it
        // removes the fader.
        SetCrossfaderSide(channel, -1);
        side->SetFaderLevel(1.0f);
        m_routingMute = false;
        selected = kAuxMixSelected;
    } else if (choice == u"Mute") {
        SetCrossfaderSide(channel, -1);
        // Must follow the removal, which would otherwise raise the level to 1 again and undo the
        // mute.
        side->SetFaderLevel(0.0f);
        m_routingMute = true;
        // ApplyTalkOver ignores messages while routing is muted, so decks ducked at this moment
        // would stay down if they were not released here.
        if (m_talkOver) {
            const unsigned rate = static_cast<unsigned>(SoundDevice().SampleRate());
            for (int c = 0; c < m_deckChannelCount; ++c)
                if (CDuckingFader* ducker = Ducker(c))
                    ducker->Release(rate);
        }
        selected = kAuxMuteSelected;
    } else if (choice == u"X-F A" || choice == u"X-F B") {
        m_routingMute = false;
        SetCrossfaderSide(channel, choice == u"X-F A" ? 0 : 1);
        selected = choice == u"X-F A" ? kAuxXFASelected : kAuxXFBSelected;
    }
    // An unknown choice leaves selected at -1: nothing is changed or announced, yet the message
    // counts as handled.
    if (selected >= 0)
        SendInternalMessage(selected, reinterpret_cast<void*>(intptr_t{1}), this);
    return true;
}

// ---- messages ----

bool CNativeMixer::OnMessage(int32_t id, void* data, void* sender)
{
    (void)sender;
    if (id == -1) {
        // The pending-side task on the GUI tick.
        for (int c = 0; c < kMaxChannels; ++c) {
            // Exchange takes and clears the request in one step, so one that arrives in between is
            // not lost. A request found without a graph is dropped.
            const int side = g_pendingSide[c].exchange(kNoRequest);
            if (side != kNoRequest && m_graphBuilt)
                SetCrossfaderSide(c, side);
        }
        return true;
    }
    if (IsControllerModeMessage(id)) {
        // A new controller is accepted only after a disconnect; mode messages during a connection
        // are ignored.
        if (!m_disconnected.load())
            return false;
        const CHardwareControllerInfo* row = FindControllerByModeMessage(id);
        SendAnalyticsEvent("Connection", "Device Connected",
                           row && row->midiDeviceName ? WideToUtf8(row->midiDeviceName) : std::string(), -1);
        return Connect(id, true);
    }
    switch (id) {
    case kDisconnectedMode: {
        if (m_disconnected.load())
            return false;
        // The flag is set before the device is closed, so a piece still being rendered stops
        // reading the device inputs.
        m_disconnected.store(true);
        SoundDevice().SetDropoutHook(nullptr);
        SoundDevice().Close();
        TearDown();
        m_row = nullptr;
        // The id used while no controller is connected.
        m_hardwareId = 1;
        StandalonePlayerHook player = g_standalonePlayerHook.load();
        if (player)
            player(true);
        SendAnalyticsView("Offline");
        return true;
    }
    case kRestartStream:
        if (!m_disconnected.load())
            return ReconnectAudio();
        return false;
    case kDisconnectAudio:
        if (m_disconnected.load())
            return false;
        // Sets just the flag: graph and stream stay, but RunPiece no longer updates the live
        // inputs or writes the headphones, and an input recording becomes silent.
        m_disconnected.store(true);
        return true;
    case kAutoFadeA:
    case kAutoFadeB: {
        // The crossfade's length in seconds is the data value itself.
        if (!m_autoFader[0] || !m_autoFader[1])
            return false;
        const auto seconds = static_cast<int>(reinterpret_cast<intptr_t>(data));
        const double rate = SoundDevice().SampleRate();
        if (seconds <= 0 || m_framesPerBuffer <= 0)
            return false;
        // The step is per device buffer. Ten seconds at 48000 Hz with 480 frames are 1000 buffers,
        // so the fader moves by 0.001 each time.
        const float step = static_cast<float>(1.0 / (seconds * rate / m_framesPerBuffer));
        const int in = id == kAutoFadeA ? 0 : 1;
        // The incoming deck is still silent: its fader starts from nothing
        // at once, so the gain it was left at lets none of its first frames
        // through.
        m_autoFader[in]->JumpToFaderLevel(0.0f);
        m_autoFader[in]->SetStep(step);
        // The outgoing deck starts from full and falls by the same step with which the other one
        // rises.
        m_autoFader[1 - in]->SetFaderLevel(1.0f);
        m_autoFader[1 - in]->SetStep(-step);
        return true;
    }
    case kRelayMode:
        // Acts only on a null data value: both decks return to full level and stop moving, which
        // also ends a fade in progress.
        if (data || !m_autoFader[0] || !m_autoFader[1])
            return false;
        for (CAutoFader* fader : m_autoFader) {
            fader->SetFaderLevel(1.0f);
            fader->SetStep(0.0f);
        }
        return true;
    case kAuxSignalRoutingMenu:
        return ApplyAuxRouting(ReadRoutingMenuChoice(u"Aux Routing Menu"));
    case kMicSignalRoutingMenu:
        return false; // no controller row has a microphone channel
    case kMeterMode:
        m_meterMode = data != nullptr;
        BindMasterMeter();
        return true;
    case kRecordSourceChanged:
        if (m_graphBuilt) {
            SLevelMeterSources record;
            record.main = &m_recordLevel;
            BindLevelMeter(u"Mic Level", record);
        }
        return false;
    default:
        return false;
    }
}

int CNativeMixer::RecordInputPair(int source) const
{
    // Input pairs are ordered thru, aux, mic, like the live inputs. Without thru pairs and with
    // one aux channel, aux is pair 0 and mic pair 1. Unknown sources give -1, which is recorded as
    // silence.
    if (source == kRecordAux)
        return m_thruInputCount;
    if (source == kRecordMic)
        return m_thruInputCount + m_auxChannelCount;
    if (source >= kRecordFirstInput && source < kRecordFirstInput + 4)
        return source - kRecordFirstInput;
    return -1;
}

const float* CNativeMixer::RecordSignal(const float* master, int n, const AudioChannelRecord& input, int offset)
{
    const int source = g_recordSource.load(std::memory_order_relaxed);
    if (source == kRecordMix)
        return master;
    // A device input pair, interleaved; silence when the device has no
    // such pair or no input is connected.
    const int pair = RecordInputPair(source);
    float* out = m_recordWork.data();
    // Pair p needs channels 2p and 2p + 1, so pair 1 takes a device with at least four input
    // channels.
    if (pair < 0 || 2 * pair + 1 >= input.channelCount || m_disconnected.load(std::memory_order_relaxed)) {
        std::fill(out, out + 2 * n, 0.0f);
        return out;
    }
    // The device buffers hold one channel each, so the offset counts frames and is not doubled.
    // The caller keeps n within m_workFrames, the size of the output buffer.
    const float* left = input.channels[2 * pair] + offset;
    const float* right = input.channels[2 * pair + 1] + offset;
    for (int f = 0; f < n; ++f) {
        out[2 * f] = left[f];
        out[2 * f + 1] = right[f];
    }
    return out;
}

bool CNativeMixer::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (message.deckSet != kDefaultDecks)
        return false;
    // A message without a deck carries -1 and is treated as deck 0.
    const int channel = std::max(message.deck, 0);
    switch (id) {
    case kRecordGain:
        m_recordGainValue.store(message.GetFloat());
        return true;
    case kTalkOver:
        ApplyTalkOver(message.GetBool());
        return true;
    case kMasterGain: {
        const float v = message.GetFloat();
        // The control value is stored as it came, for MakeOutputMessage, while the faders get
        // twice that value: 0.5 is level 1 and full travel level 2.
        m_masterGainValue.store(v);
        if (m_masterGain)
            m_masterGain->SetFaderLevel(2.0f * v);
        for (CFader* output : m_directOutput)
            if (output)
                output->SetFaderLevel(2.0f * v);
        return true;
    }
    case kCueGain: {
        const float v = message.GetFloat();
        m_cueGainValue.store(v);
        if (m_headphoneGain)
            m_headphoneGain->SetFaderLevel(2.0f * v);
        return true;
    }
    case kOutputMono:
        m_outputMono.store(message.GetBool());
        return true;
    case kThruMute:
        m_thruMute.store(message.GetBool());
        for (auto& input : m_liveInputs)
            input->SetSilent(message.GetBool());
        return true;
    case kMicCue:
        return true; // no controller row has a microphone channel
    case kAuxCue:
        if (message.GetBool() && m_auxChannelCount > 0)
            if (CSend* send = CueSend(m_deckChannelCount))
                send->SetMute(!send->IsMuted());
        return true;
    case kInputThru: {
        if (channel >= m_deckChannelCount || !m_graphBuilt)
            return true;
        CChannelSource* source = ChannelSource(channel);
        CDecoderInput* decoder = DecoderInput(channel);
        // Connect sets m_thruInputCount, which decides between the two forms of thru. The check
        // above ensures that source and decoder exist.
        const bool hasLive = channel < m_thruInputCount;
        if (message.isAbsolute) {
            if (message.GetBool()) {
                if (hasLive)
                    source->SetUseAlternate(true);
                else
                    decoder->SetMute(true);
            } else {
                // Switching off undoes both forms, whichever of them was used to switch on.
                decoder->SetMute(false);
                source->SetUseAlternate(false);
            }
        } else if (message.GetBool() && hasLive) {
            source->SetUseAlternate(!source->UsesAlternate());
        }
        return true;
    }
    case kDeckPFL: {
        CSend* send = CueSend(channel);
        if (!send || channel >= 4)
            return true;
        // An absolute message states the cue outright. Others are button presses: the press
        // toggles the cue and the release only clears the held state in m_pfl, which has four
        // entries, hence the channel limit above.
        if (message.isAbsolute) {
            send->SetMute(!message.GetBool());
        } else {
            m_pfl[channel] = message.GetBool() ? 1 : 0;
            if (message.GetBool())
                send->SetMute(!send->IsMuted());
        }
        return true;
    }
    case kCrossfaderAssign:
    case kCrossfaderAssignX:
    case kCrossfaderAssignY:
    case kCrossfaderAssignA:
    case kCrossfaderAssignB: {
        // Protects the request table's index as well as the deck range, so the aux channel can be
        // moved only through its routing menu.
        if (channel >= m_deckChannelCount || channel >= kMaxChannels)
            return true;
        int side = kNoRequest;
        const bool flag = message.GetBool();
        const int value = message.GetInt();
        switch (id) {
        case kCrossfaderAssign:
            if (flag)
                side = kCycle;
            break;
        case kCrossfaderAssignX:
            side = flag ? 0 : -1;
            break;
        case kCrossfaderAssignY:
            side = flag ? 1 : -1;
            break;
        case kCrossfaderAssignA:
            // A and B read the integer value rather than the flag: A takes its side at 0 and none
            // otherwise, B takes none at 1 and its side otherwise.
            side = value == 0 ? 0 : -1;
            break;
        default:
            side = value == 1 ? -1 : 1;
            break;
        }
        // Reached by the release of the cycling button, which must not store anything in the
        // table.
        if (side == kNoRequest)
            return true;
        // The crossfader's side lists belong to the GUI thread.
        if (OnGuiThread())
            SetCrossfaderSide(channel, side);
        else
            g_pendingSide[channel].store(side, std::memory_order_release);
        return true;
    }
    case kCrossfaderCurveChange:
        if (m_hardwareId == 7)
            SendUserIOMessage(kCrossFaderCurveFunction,
                              NewUserIOIntMessage(kCrossFaderCurveFunction, kDefaultDecks, -1, message.GetInt(), 0));
        return true;
    case kAuxOn:
        return false; // the routing menus belong to the GUI
    default:
        return false;
    }
}

float CNativeMixer::ScaleMeterLevel(int channel, float levelDb)
{
    if (channel < 0 || channel >= static_cast<int>(m_meterLevels.size()))
        return 0.0f;
    float& stored = m_meterLevels[static_cast<size_t>(channel)];
    // When no new peak is held, the last level is kept, so the meter does not drop to zero between
    // readings.
    if (levelDb != CAudioProcessingComponent::kNothingHeld || stored == -1.0f)
        stored = levelDb;
    // With offset 35 and range 0, -17.5 dB gives 17.5 / 35 = 0.5. With 18 and 6, -6 dB gives 12 /
    // 24 = 0.5. Levels outside the range are cut to 0 or 1.
    return std::clamp((stored + m_meterOffset) / (m_meterRange + m_meterOffset), 0.0f, 1.0f);
}

UserIO_MessageData* CNativeMixer::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                    int32_t property)
{
    // The clamped number is for lookups; the message itself keeps the deck as asked, including -1.
    const int n = std::max(deck, 0);
    auto makeInt = [&](int value) { return audio::MakeIntOutput(spare, id, deckSet, deck, value, property); };
    auto makeFloat = [&](float value) { return audio::MakeFloatOutput(spare, id, deckSet, deck, value, property); };
    auto anyCue = [&]() {
        for (int c = 0; c < m_deckChannelCount; ++c)
            if (GetCueSendUnmuted(c))
                return true;
        return false;
    };
    switch (id) {
    case kRecordGain:
        return makeFloat(m_recordGainValue.load());
    case kMasterGain:
        return makeFloat(m_masterGainValue.load());
    case kCueGain:
        return makeFloat(m_cueGainValue.load());
    case kOutputMono:
        return makeInt(m_outputMono.load() ? 1 : 0);
    case kThruMute:
        return makeInt(m_thruMute.load() ? 1 : 0);
    case kMicCue:
        return makeInt(1);
    case kAuxCue: {
        CSend* send = m_auxChannelCount > 0 ? CueSend(m_deckChannelCount) : nullptr;
        // Without an aux channel the send is null and the answer is 1.
        return makeInt(send && send->IsMuted() ? 0 : 1);
    }
    case kAuxOn:
        return makeInt(m_routingMute ? 0 : 1);
    case kEQGain:
        return makeInt(Eq(n) && Eq(n)->BoostRange() >= 12.0f ? 1 : 0);
    case kInputThru:
        return makeInt(IsThruActive(n) ? 1 : 0);
    case kDeckPFL:
        return makeInt(GetCueSendUnmuted(n) ? 1 : 0);
    case kCrossfaderAssignX:
        return makeInt(m_graphBuilt && CrossfaderSide(n) == 0 ? 1 : 0);
    case kCrossfaderAssignY:
        return makeInt(m_graphBuilt && CrossfaderSide(n) == 1 ? 1 : 0);
    case kFadersOpen: {
        // Uses target gains, so a fader still gliding counts as where it is heading. A deck is
        // open when both its upfader and its crossfader side let signal through; the deck check
        // comes first because the faders are used without a null check.
        const bool open = m_graphBuilt && n < m_deckChannelCount && Upfader(n)->GetTargetGain() > 0.05 &&
                          CrossfaderSideFader(n)->GetTargetGain() > 0.02;
        return makeInt(open ? 1 : 0);
    }
    case kMasterLevel:
    case kChannelLevel: {
        if (!m_graphBuilt || n >= ChannelCount())
            return makeFloat(0.0f);
        float level;
        // As soon as one deck is cued, the master level also shows the channel's cue send instead
        // of the master mix.
        if (id == kChannelLevel || anyCue())
            level = CueSend(n)->ReadPeakLevel(2);
        else
            level = m_masterMixer->ReadPeakLevel(2);
        return makeFloat(ScaleMeterLevel(n, level));
    }
    default:
        return nullptr;
    }
}

bool CNativeMixer::IsOutputPure(int32_t id)
{
    // The two levels are not pure because asking for them reads a peak and updates m_meterLevels,
    // so two requests in a row may differ.
    return id != kMasterLevel && id != kChannelLevel;
}

std::u16string CNativeMixer::GetSettingName(int32_t id, int32_t, int32_t, int32_t& persist)
{
    // Only master gain, mono and cue gain set persist. The other two have a name but leave the
    // caller's value untouched, and all other ids return an empty name.
    switch (id) {
    case kRecordGain:
        return u"record gain";
    case kEQGain:
        return u"eq_setting";
    case kMasterGain:
        persist = 1;
        return u"Audio_Master_Gain";
    case kOutputMono:
        persist = 1;
        return u"Audio_Output_Mono";
    case kCueGain:
        persist = 1;
        return u"Audio_Cue_Gain";
    default:
        return {};
    }
}

int32_t CNativeMixer::GetValueKind(int32_t id)
{
    // Has to list exactly the ids that MakeOutputMessage answers with makeFloat.
    const bool level = id == kRecordGain || id == kMasterGain || id == kCueGain || id == kMasterLevel ||
                       id == kChannelLevel;
    return level ? kUserIOFloatKind : kUserIOIntKind;
}

float CNativeMixer::GetDefaultValue(int32_t id)
{
    switch (id) {
    case kRecordGain:
        return 1.0f;
    case kMasterGain:
    case kCueGain:
        // Half travel, which the handlers double to level 1.
        return 0.5f;
    default:
        return 0.0f;
    }
}

// ---- the render callbacks (audio thread) ----

void CNativeMixer::RenderAudio(int frames, AudioChannelRecord& input, AudioChannelRecord& output)
{
    if (!m_graphBuilt || m_workFrames <= 0 || frames <= 0)
        return;
    // Callbacks longer than the work buffers are processed in pieces.
    for (int done = 0; done < frames;) {
        // With buffers for 1024 frames a callback of 2500 becomes pieces of 1024, 1024 and 452.
        // The running count is also the offset into the device buffers.
        const int piece = std::min(frames - done, m_workFrames);
        RunPiece(m_softwareMixer, piece, input, output, done);
        done += piece;
    }
}

void CNativeMixer::FullCallback(int frames, AudioChannelRecord& input, AudioChannelRecord& output)
{
    if (m_graphBuilt && m_workFrames > 0)
        for (int done = 0; done < frames;) {
            const int piece = std::min(frames - done, m_workFrames);
            // The same splitting as in RenderAudio, but with the full mixer whatever the
            // controller's mode is.
            RunPiece(true, piece, input, output, done);
            done += piece;
        }
}

void CNativeMixer::ReducedCallback(int frames, AudioChannelRecord& input, AudioChannelRecord& output)
{
    if (m_graphBuilt && m_workFrames > 0)
        for (int done = 0; done < frames;) {
            const int piece = std::min(frames - done, m_workFrames);
            // Always uses the reduced render, that is, the two direct chains.
            RunPiece(false, piece, input, output, done);
            done += piece;
        }
}

void CNativeMixer::RenderDeckBlocks(int frames, int firstDeck, int deckCount)
{
    // The scratch buffer is overwritten by every call and its contents are dropped; what counts is
    // that each decoder has processed the block before the chains run.
    float* scratch = m_work[3].data();
    for (int done = 0; done < frames; done += kBlockFrames) {
        const int block = std::min(kBlockFrames, frames - done);
        // Going deck by deck inside each block keeps the decks within one block of each other,
        // instead of running one deck through the whole piece first.
        for (int d = firstDeck; d < firstDeck + deckCount; ++d) {
            CDecoderInput* decoder = m_decoderInputs[static_cast<size_t>(d)].get();
            if (!decoder->IsBypassed())
                decoder->Process(scratch, block);
        }
    }
}

void CNativeMixer::RunPiece(bool full, int n, AudioChannelRecord& input, AudioChannelRecord& output, int offset)
{
    // Only the full mixer keeps the stand-in master's time.
    RunDeckCallbackHook(full ? n : 0, StreamSampleRate());
    // Loaded once into a local, so a hook removed at the same time cannot become null between the
    // check and the call.
    if (SyncStepHook step = g_syncStep.load(std::memory_order_acquire))
        step();
    // Runs before the chains, whose sample player parts draw on this piece.
    if (m_samplePlayer)
        m_samplePlayer->RenderPiece(n);

    if (!full) {
        RenderDeckBlocks(n, 0, std::min(2, m_deckChannelCount));
        const float* a = RunComponent(*m_directChain[0], m_work[0].data(), n);
        const float* b = RunComponent(*m_directChain[1], m_work[1].data(), n);
        // The reduced form writes deck 0 to the first output pair and deck 1 to the second. With
        // fewer than four channels nothing is written. Headphones and recording are not served
        // here.
        if (output.channelCount > 3) {
            for (int f = 0; f < n; ++f) {
                output.channels[0][offset + f] = a[2 * f];
                output.channels[1][offset + f] = a[2 * f + 1];
                output.channels[2][offset + f] = b[2 * f];
                output.channels[3][offset + f] = b[2 * f + 1];
            }
        }
        return;
    }

    RenderDeckBlocks(n, 0, m_deckChannelCount);
    const bool connected = !m_disconnected.load(std::memory_order_relaxed);
    if (connected) {
        const int pairs = input.channelCount / 2;
        for (int i = 0; i < static_cast<int>(m_liveInputs.size()); ++i) {
            // At most four input pairs are used. Inputs beyond the device's pairs read m_silence,
            // which is long enough because a piece never exceeds m_workFrames.
            if (i < pairs && i < 4)
                m_liveInputs[static_cast<size_t>(i)]->SetChannels(input.channels[2 * i] + offset,
                                                                  input.channels[2 * i + 1] + offset);
            else
                m_liveInputs[static_cast<size_t>(i)]->SetChannels(m_silence.data(), m_silence.data());
        }
    }
    // The master chain goes first, because it fills the cue, master and post-gain sends that the
    // next two chains read.
    const float* master = RunComponent(*m_masterChain, m_work[0].data(), n);
    const float* headphones = RunComponent(*m_headphoneChain, m_work[1].data(), n);
    RunComponent(*m_postGainTapChain, m_work[2].data(), n);
    if (output.channelCount > 1) {
        for (int f = 0; f < n; ++f) {
            output.channels[0][offset + f] = master[2 * f];
            output.channels[1][offset + f] = master[2 * f + 1];
        }
    }
    // The headphones use the second output pair and are left out on stereo devices and after a
    // disconnect.
    if (connected && output.channelCount > 3) {
        for (int f = 0; f < n; ++f) {
            output.channels[2][offset + f] = headphones[2 * f];
            output.channels[3][offset + f] = headphones[2 * f + 1];
        }
    }
    const RecordTapHook tap = g_recordTap.load(std::memory_order_acquire);
    // Skips the copy when nobody records or meters. The meter and the tap get the signal before
    // the record gain, which the tap receives separately.
    if (tap || m_recordLevel.IsMetering()) {
        const float* recorded = RecordSignal(master, n, input, offset);
        m_recordLevel.MeterSignal(recorded, n);
        if (tap)
            tap(recorded, n, m_recordGainValue.load(std::memory_order_relaxed));
    }
    // Wakes the recorder every tenth piece; with 480 frames at 48000 Hz that is every 100 ms.
    if (--m_recorderCountdown < 1) {
        m_recorderCountdown = 10;
        m_recorderWakes.fetch_add(1, std::memory_order_relaxed);
        if (RecorderWakeHook wake = g_recorderWake.load(std::memory_order_acquire))
            wake();
    }
    for (int c = 0; c < m_deckChannelCount; ++c) {
        const CChannelSource* source = m_channels[static_cast<size_t>(c)].source;
        // The chain of such a deck pulls the live input, so its decoder is run here into scratch
        // to keep it moving while its sound is not used.
        if (source && source->UsesAlternate())
            m_decoderInputs[static_cast<size_t>(c)]->Run(m_work[3].data(), n);
    }
}

// ---- creation ----

CNativeMixer* CreateNativeMixer(CDeckSourceProvider* decks, CSamplePlayerBusSource* samplePlayer)
{
    // Later calls return the existing mixer and ignore their arguments.
    if (!g_nativeMixer) {
        g_nativeMixer = new CNativeMixer(decks, samplePlayer);
        g_publishedMixer.store(g_nativeMixer, std::memory_order_release);
    }
    return g_nativeMixer;
}

void DestroyNativeMixer()
{
    // Unpublished before the deletion, so that other threads asking from now on get null.
    g_publishedMixer.store(nullptr, std::memory_order_release);
    delete g_nativeMixer;
    g_nativeMixer = nullptr;
    if (g_pendingTask) {
        // The task goes last, since the mixer's TearDown still uses it to stop the pending
        // requests.
        g_pendingTask->Stop();
        delete g_pendingTask;
        g_pendingTask = nullptr;
    }
}

void ShutdownAudio()
{
    // The hook is removed before closing, so a dropout reported during shutdown cannot post a
    // restart.
    SoundDevice().SetDropoutHook(nullptr);
    SoundDevice().Close();
}

void InstallAudioShutdownHooks()
{
    GlobalStepHooks hooks;
    // Only closes the device at this step; the mixer object is deleted separately by
    // DestroyNativeMixer.
    hooks.destroy = &ShutdownAudio;
    SetGlobalStepHooks(EGlobalStep::ShutdownAudio, hooks);
}
