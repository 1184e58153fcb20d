// The graph the mixer builds for a controller row, offline (no device).
#include "audio/HardwareControllerTable.h"
#include "audio/LevelMeterLink.h"
#include "audio/RoutingMenuLink.h"
#include "audio/dsp/AudioProcessingComponent.h"
#include "core/AnalyticsEvents.h"
#include "core/GlobalManagers.h"
#include "core/TextConversion.h"
#include "core/SettingsStore.h"
#include "tests/audio/SoundOutFixture.h"

#include <chrono>
#include <map>
#include <thread>
#include <vector>

using namespace soundtest;

namespace {

class NativeMixerGraphTest : public SoundOutTest {
protected:
    // Renders `callbacks` callbacks of `frames` into a 4-channel record.
    void Render(int callbacks, int frames = 512)
    {
        m_in.Allocate(0, frames);
        m_out.Allocate(4, frames);
        for (int i = 0; i < callbacks; ++i)
            g_nativeMixer->RenderAudio(frames, m_in, m_out);
    }
    double Rms(int channel, int frames = 512) const
    {
        double sum = 0.0;
        for (int f = 0; f < frames; ++f)
            sum += static_cast<double>(m_out.channels[channel][f]) * m_out.channels[channel][f];
        return std::sqrt(sum / frames);
    }
    AudioChannelRecord m_in;
    AudioChannelRecord m_out;
};

using Lines = std::vector<std::string>;

// Deck channel c: its three effect units after the filter.
Lines DeckChannel(int c)
{
    const std::string d = std::to_string(c);
    return {"source: CDecoderInput " + d, "CSamplePlayerMixer", "CFader", "CEQComponent", "CFilterComponent",
            "CFXProcessor " + d + "/0",   "CFXProcessor " + d + "/1", "CFXProcessor " + d + "/2",
            "CSend",                      "CFader", "CFader", "CFader", "CDuckingFader"};
}
const Lines kDeckChannel = DeckChannel(0);
// On a hardware-mixer row the channel chains carry no units.
const Lines kBareDeckChannel = {"source: CDecoderInput 0", "CSamplePlayerMixer", "CFader", "CEQComponent",
                                "CFilterComponent",        "CSend",              "CFader", "CFader",
                                "CFader",                  "CDuckingFader"};

TEST_F(NativeMixerGraphTest, TwoDeckSoftwareMixerRowGraph)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846)); // row 0: aux input, cue mix
    EXPECT_EQ(g_nativeMixer->DeckChannelCount(), 2);
    EXPECT_EQ(g_nativeMixer->AuxChannelCount(), 1);
    EXPECT_EQ(g_nativeMixer->ThruInputCount(), 0);
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->ChannelChain(0)), kDeckChannel);
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->ChannelChain(2)),
              (Lines{"source: CInput", "CFader", "CEQComponent", "CSend \"Cue Aux\"", "CFader", "CFader", "CFader"}));
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->CueTapChain(1)), (Lines{"source: CSend", "CFader", "CFader"}));
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->MasterChain()),
              (Lines{"source: (none)", "CMixer", "CSend", "CFader \"Master Gain\"", "CSend", "CLimiter"}));
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->HeadphoneChain()),
              (Lines{"source: (none)", "CMixer \"Monitor Mix\"", "CFader \"Headphone Overdrive\"", "CLimiter"}));
    EXPECT_EQ(g_nativeMixer->MasterMixer()->InputCount(), 4);
    EXPECT_EQ(g_nativeMixer->CueMixer()->InputCount(), 3);
    EXPECT_NEAR(g_nativeMixer->ChannelNormalisationGain(), 0.667, 0.001);
    EXPECT_NEAR(g_nativeMixer->DirectNormalisationGain(), 1.335, 0.001);
    // Aux channel: its crossfader-side fader at control 0.5.
    EXPECT_FLOAT_EQ(g_nativeMixer->CrossfaderSideFader(2)->GetControlValue(), 0.5f);
}

TEST_F(NativeMixerGraphTest, HardwareMixerRowFeedsTheDirectChains)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(851)); // row 2: hardware mixer
    EXPECT_FALSE(g_nativeMixer->UsesSoftwareMixer());
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->DirectChain(0)),
              (Lines{"source: CDecoderInput 0", "CSamplePlayerMixer", "CFader", "CFXProcessor 0/0", "CFXProcessor 0/1",
                     "CFXProcessor 0/2", "CAutoFader", "CFader", "CLimiter"}));
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->DirectChain(1))[0], "source: CDecoderInput 1");
    // The channel chains exist but the reduced render does not run them.
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->ChannelChain(0)), kBareDeckChannel);
    EXPECT_EQ(g_nativeMixer->GetEffectUnit(1, 2), g_nativeMixer->DirectChain(1)->Member(4));
}

TEST_F(NativeMixerGraphTest, FourDeckRowGraph)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(850)); // row 18: four decks, no aux
    EXPECT_EQ(g_nativeMixer->DeckChannelCount(), 4);
    EXPECT_EQ(g_nativeMixer->AuxChannelCount(), 0);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->ChannelChain(c)), DeckChannel(c)) << c;
        EXPECT_EQ(g_nativeMixer->GetEffectUnit(c, 1), g_nativeMixer->ChannelChain(c)->Member(5)) << c;
        EXPECT_EQ(g_nativeMixer->CrossfaderSide(c), c % 2);
    }
    EXPECT_EQ(g_nativeMixer->ChannelChain(4), nullptr);
    EXPECT_EQ(g_nativeMixer->MasterMixer()->InputCount(), 6);
    EXPECT_NEAR(g_nativeMixer->ChannelNormalisationGain(), 0.334, 0.001);
}

TEST_F(NativeMixerGraphTest, MasterAndCueGainDriveTheirFadersAtTwiceTheValue)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(851));
    // Before any message: control value = the master gain value 0.5, square law.
    EXPECT_DOUBLE_EQ(g_nativeMixer->MasterGainFader()->GetTargetGain(), 0.25);
    struct Case {
        float value;
        double gain;
    };
    for (const Case& c : {Case{0.3f, 0.36}, Case{0.5f, 1.0}, Case{1.0f, 4.0}}) {
        SendFloat(kMasterGain, 0, c.value);
        DrainUserIOQueue(); // the persisted value queued at binding goes first
        EXPECT_NEAR(g_nativeMixer->MasterGainFader()->GetTargetGain(), c.gain, 1e-6);
        EXPECT_NEAR(g_nativeMixer->DirectOutputFader(0)->GetControlValue(), 2 * c.value, 1e-6);
        EXPECT_NEAR(g_nativeMixer->DirectOutputFader(1)->GetControlValue(), 2 * c.value, 1e-6);
        EXPECT_FLOAT_EQ(g_nativeMixer->MasterGainValue(), c.value);
    }
    SendFloat(kCueGain, 0, 0.4f);
    DrainUserIOQueue();
    EXPECT_NEAR(g_nativeMixer->HeadphoneFader()->GetControlValue(), 0.8, 1e-6);
}

// The headphone level has one stored form, written by the hub as
// trunc(value x 10000): the settings file (read by Python's csv module) holds
// it, and the next mixer restores the same headphone level from it.
TEST_F(NativeMixerGraphTest, TheHeadphoneLevelIsStoredOnceAndRestoredByTheNextMixer)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(851));
    DrainUserIOQueue();
    for (const float value : {0.37f, 0.8125f}) {
        SendFloat(kCueGain, 0, value);
        DrainUserIOQueue();
        FlushQueuedSettings(true);
        const std::string script = "import csv,sys\n"
                                   "rows = [r for r in csv.reader(open(sys.argv[1]), delimiter='\\t')"
                                   " if len(r) == 3 and r[1] == 'Audio_Cue_Gain']\n"
                                   "print(len(rows), rows[0][0] if rows else '-', rows[0][2] if rows else '-')\n";
        const auto file = SharedHome() / ".config/Tarvex/DJzarno/settings.txt";
        const auto stored = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file.string()});
        EXPECT_EQ(stored.output, "1 dword " + std::to_string(static_cast<int>(value * 10000.0f)) + "\n") << value;

        DestroyNativeMixer();
        ResetUserIOHubForTesting();
        CreateNativeMixer(&m_decks, nullptr);
        ASSERT_TRUE(g_nativeMixer->BuildForOffline(851));
        DrainUserIOQueue();
        EXPECT_NEAR(g_nativeMixer->HeadphoneFader()->GetControlValue(), 2.0 * value, 1e-4) << value;
    }
}

TEST_F(NativeMixerGraphTest, CrossfaderAssignmentCycles)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    // Channel 0 starts on side A: none -> A -> B -> none.
    const int cycle[] = {1, -1, 0, 1};
    for (int expected : cycle) {
        SendInt(kCrossfaderAssign, 0, 1, false);
        EXPECT_EQ(g_nativeMixer->CrossfaderSide(0), expected);
    }
    struct Case {
        int32_t id;
        int value;
        int side;
    };
    const Case cases[] = {{kCrossfaderAssignX, 1, 0}, {kCrossfaderAssignX, 0, -1}, {kCrossfaderAssignY, 1, 1},
                          {kCrossfaderAssignY, 0, -1}, {kCrossfaderAssignA, 0, 0},  {kCrossfaderAssignA, 1, -1},
                          {kCrossfaderAssignB, 0, 1},  {kCrossfaderAssignB, 1, -1}, {kCrossfaderAssignB, 2, 1}};
    for (const Case& c : cases) {
        SendInt(c.id, 1, c.value);
        EXPECT_EQ(g_nativeMixer->CrossfaderSide(1), c.side) << c.id << " " << c.value;
    }
    // Off the crossfader the side fader sits at 1.0.
    SendInt(kCrossfaderAssignX, 1, 0);
    EXPECT_FLOAT_EQ(g_nativeMixer->CrossfaderSideFader(1)->GetControlValue(), 1.0f);
}

TEST_F(NativeMixerGraphTest, CrossfaderAssignmentFromAnotherThreadWaitsForTheGuiTick)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    ASSERT_EQ(g_nativeMixer->CrossfaderSide(0), 0);
    std::thread controller([] { SendInt(kCrossfaderAssignY, 0, 1); });
    controller.join();
    DrainUserIOQueue();
    EXPECT_EQ(g_nativeMixer->CrossfaderSide(0), 0);
    RunDueTasks();
    EXPECT_EQ(g_nativeMixer->CrossfaderSide(0), 1);
}

TEST_F(NativeMixerGraphTest, CueAndThru)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    EXPECT_FALSE(g_nativeMixer->GetCueSendUnmuted(0));
    SendInt(kDeckPFL, 0, 1, false); // a press toggles
    EXPECT_TRUE(g_nativeMixer->GetCueSendUnmuted(0));
    SendInt(kDeckPFL, 0, 1, false);
    EXPECT_FALSE(g_nativeMixer->GetCueSendUnmuted(0));
    SendInt(kDeckPFL, 0, 1, true); // a state sets
    SendInt(kDeckPFL, 0, 1, true);
    EXPECT_TRUE(g_nativeMixer->GetCueSendUnmuted(0));
    SendInt(kDeckPFL, 0, 0, true);
    EXPECT_FALSE(g_nativeMixer->GetCueSendUnmuted(0));
    // No live input on this row: thru mutes the decoder input instead.
    SendInt(kInputThru, 1, 1, true);
    EXPECT_TRUE(g_nativeMixer->IsThruActive(1));
    EXPECT_TRUE(g_nativeMixer->DecoderInput(1)->IsMuted());
    SendInt(kInputThru, 1, 0, true);
    EXPECT_FALSE(g_nativeMixer->IsThruActive(1));
    SendInt(kInputThru, 1, 1, false); // a press does nothing without a live input
    EXPECT_FALSE(g_nativeMixer->IsThruActive(1));
}

TEST_F(NativeMixerGraphTest, MeterScale)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    EXPECT_EQ(g_nativeMixer->MeterOffset(), 35.0f);
    EXPECT_EQ(g_nativeMixer->MeterRange(), 0.0f);
    struct Case {
        float level;
        float reported;
    };
    // (L + 35) / 35 clamped to 0..1.
    for (const Case& c : {Case{0.0f, 1.0f}, Case{-17.5f, 0.5f}, Case{-35.0f, 0.0f}, Case{6.0f, 1.0f}})
        EXPECT_FLOAT_EQ(g_nativeMixer->ScaleMeterLevel(0, c.level), c.reported) << c.level;
    // -10000 (nothing held) keeps the stored level once one was stored.
    EXPECT_FLOAT_EQ(g_nativeMixer->ScaleMeterLevel(0, -10000.0f), 1.0f); // 6 dB stays
    EXPECT_FLOAT_EQ(g_nativeMixer->ScaleMeterLevel(1, -17.5f), 0.5f);
    EXPECT_FLOAT_EQ(g_nativeMixer->ScaleMeterLevel(1, -10000.0f), 0.5f);
}

TEST_F(NativeMixerGraphTest, StoredBufferSizeIsClampedToTheSupportedSet)
{
    struct Case {
        int64_t stored;
        int frames;
    };
    const Case cases[] = {{512, 512}, {128, 128}, {1024, 1024}, {0, 64},         {-5, 64},
                          {100, 96},  {2048, 1024}, {4000000000LL, 1024}, {1000, 992}};
    for (const Case& c : cases)
        EXPECT_EQ(CNativeMixer::ClampFramesPerBuffer(c.stored), c.frames) << c.stored;
    EXPECT_EQ(CNativeMixer::ReadStoredFramesPerBuffer(), 512);
    WriteSettingDword(CNativeMixer::kBufferSizeSetting, 7);
    EXPECT_EQ(CNativeMixer::ReadStoredFramesPerBuffer(), 64);
    WriteSettingDword(CNativeMixer::kBufferSizeSetting, 0xFFFFFFFFu);
    EXPECT_EQ(CNativeMixer::ReadStoredFramesPerBuffer(), 64);
}

// The buffer size the setup screen applies reaches the device: the stream
// reconnected after SetFramesPerBuffer calls back with that many frames.
TEST_F(NativeMixerGraphTest, AnAppliedBufferSizeReachesTheReconnectedStream)
{
    WriteSettingDword(CNativeMixer::kBufferSizeSetting, 512);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    auto callbacksAfter = [](uint64_t count) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (SoundDevice().CallbackCount() < count + 4 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return SoundDevice().CallbackCount() >= count + 4;
    };
    ASSERT_TRUE(callbacksAfter(0));
    EXPECT_EQ(SoundDevice().LastCallbackFrames(), 512u);
    for (int frames : {256, 1024, 64}) {
        g_nativeMixer->SetFramesPerBuffer(frames);
        ASSERT_TRUE(g_nativeMixer->ReconnectAudio()) << frames;
        ASSERT_TRUE(callbacksAfter(SoundDevice().CallbackCount())) << frames;
        EXPECT_EQ(SoundDevice().LastCallbackFrames(), static_cast<unsigned long>(frames));
    }
    Disconnect();
}

// The aux channel's routing menu: "X-F A" puts the aux input on side A of
// the crossfader (heard with the crossfader at A, not at B), "X-F B" the
// other way round, "Mix" beside the crossfader, "Mute" nowhere; each choice
// is announced. The mic menu finds no channel.
TEST_F(NativeMixerGraphTest, TheAuxRoutingMenuPutsTheAuxInputWhereItSays)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    ASSERT_EQ(g_nativeMixer->AuxChannelCount(), 1);
    m_decks.SetActive(0); // only the aux input sounds
    static std::u16string choice;
    SetRoutingMenuReader([](const char16_t* menu) {
        return std::u16string(menu) == u"Aux Routing Menu" ? choice : std::u16string();
    });
    struct Announced : CMessageReceiver {
        Announced()
        {
            for (int32_t id : {kAuxMixSelected, kAuxMuteSelected, kAuxXFASelected, kAuxXFBSelected})
                RegisterMessageReceiver(id, this);
        }
        ~Announced() override
        {
            for (int32_t id : {kAuxMixSelected, kAuxMuteSelected, kAuxXFASelected, kAuxXFBSelected})
                UnregisterMessageReceiver(id, this);
        }
        bool OnMessage(int32_t id, void*, void*) override
        {
            last = id;
            return false;
        }
        int32_t last = -1;
    } announced;
    // The master's level with the aux pair (input pair 0 on this row)
    // carrying a 0.5 sine, after the faders' ramps.
    constexpr int kFrames = 512;
    auto masterLevel = [&](float crossfader) {
        SendFloat(kCrossfader, 0, crossfader);
        DrainUserIOQueue();
        m_in.Allocate(2, kFrames);
        m_out.Allocate(4, kFrames);
        for (int f = 0; f < kFrames; ++f)
            m_in.channels[0][f] = m_in.channels[1][f] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * f / 44100.0));
        for (int i = 0; i < 40; ++i)
            g_nativeMixer->RenderAudio(kFrames, m_in, m_out);
        return Rms(0, kFrames);
    };
    struct Case {
        const char16_t* choice;
        int32_t announcement;
        bool atA, atB;
    };
    const Case cases[] = {{u"X-F A", kAuxXFASelected, true, false},
                          {u"X-F B", kAuxXFBSelected, false, true},
                          {u"Mute", kAuxMuteSelected, false, false},
                          {u"Mix", kAuxMixSelected, true, true},
                          {u"X-F A", kAuxXFASelected, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.choice, c.choice + std::char_traits<char16_t>::length(c.choice)));
        choice = c.choice;
        announced.last = -1;
        SendInternalMessage(kAuxSignalRoutingMenu, nullptr, nullptr);
        EXPECT_EQ(announced.last, c.announcement);
        const double a = masterLevel(0.0f), b = masterLevel(1.0f);
        EXPECT_EQ(a > 0.01, c.atA) << a;
        EXPECT_EQ(b > 0.01, c.atB) << b;
        EXPECT_TRUE(a < 1e-4 || a > 0.01) << a;
        EXPECT_TRUE(b < 1e-4 || b > 0.01) << b;
    }
    EXPECT_FALSE(SendInternalMessage(kMicSignalRoutingMenu, nullptr, nullptr));
    SetRoutingMenuReader(nullptr);
}

TEST_F(NativeMixerGraphTest, TwoOutputChannelsGetOnlyTheMasterPair)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    SendInt(kDeckPFL, 0, 1, true);
    m_in.Allocate(0, 512);
    m_out.Allocate(2, 512);
    for (int i = 0; i < 20; ++i)
        g_nativeMixer->RenderAudio(512, m_in, m_out);
    EXPECT_GT(Rms(0), 0.01);
    // The reduced render needs four outputs: two stay silent.
    Disconnect();
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(851));
    m_out.Allocate(2, 512);
    for (int i = 0; i < 20; ++i)
        g_nativeMixer->RenderAudio(512, m_in, m_out);
    EXPECT_EQ(Rms(0), 0.0);
    EXPECT_EQ(Rms(1), 0.0);
}

TEST_F(NativeMixerGraphTest, TalkOverDucksEveryDeckChannel)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(850));
    SendInt(kTalkOver, 0, 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_DOUBLE_EQ(g_nativeMixer->Ducker(c)->GetTarget(), 0.1) << c;
    EXPECT_TRUE(g_nativeMixer->IsTalkOver());
    SendInt(kTalkOver, 0, 0);
    EXPECT_FALSE(g_nativeMixer->IsTalkOver());
}

TEST_F(NativeMixerGraphTest, AutoFadeRampsBothDirectChainsOverTheGivenSeconds)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(851));
    EXPECT_TRUE(SendInternalMessage(kAutoFadeA, reinterpret_cast<void*>(intptr_t{2}), nullptr));
    const float step = static_cast<float>(1.0 / (2 * 44100.0 / g_nativeMixer->FramesPerBuffer()));
    EXPECT_FLOAT_EQ(g_nativeMixer->AutoFader(0)->GetStep(), step);
    EXPECT_FLOAT_EQ(g_nativeMixer->AutoFader(1)->GetStep(), -step);
    EXPECT_DOUBLE_EQ(g_nativeMixer->AutoFader(0)->GetControlValue(), 0.0);
    EXPECT_DOUBLE_EQ(g_nativeMixer->AutoFader(1)->GetControlValue(), 1.0);
    EXPECT_TRUE(SendInternalMessage(kRelayMode, nullptr, nullptr));
    EXPECT_FLOAT_EQ(g_nativeMixer->AutoFader(0)->GetStep(), 0.0f);
    EXPECT_DOUBLE_EQ(g_nativeMixer->AutoFader(0)->GetControlValue(), 1.0);
}

TEST_F(NativeMixerGraphTest, ShutdownStepClosesTheStream)
{
    InstallAudioShutdownHooks();
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    ShutDownApplication();
    EXPECT_FALSE(SoundDevice().IsOpen());
    ClearGlobalStepHooks();
}

std::vector<std::string> g_usage;

bool RecordUsageEvent(const std::string& category, const std::string& action, const std::string& label, int32_t value)
{
    g_usage.push_back(category + "/" + action + "/" + label + "/" + std::to_string(value));
    return true;
}

bool RecordUsageView(const std::string& screen)
{
    g_usage.push_back("view " + screen);
    return true;
}

// The mixer's usage reports: a controller connecting, the first switch to
// disconnected mode after it, and at the end whether one ever connected.
TEST_F(NativeMixerGraphTest, UsageReportsOfConnectionsAndDisconnections)
{
    g_usage.clear();
    SetAnalyticsEventSender(&RecordUsageEvent);
    SetAnalyticsViewSender(&RecordUsageView);
    Disconnect(); // already disconnected: nothing
    EXPECT_TRUE(g_usage.empty());
    Connect(846);
    const CHardwareControllerInfo* row = FindControllerByModeMessage(846);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(g_usage.size(), 1u);
    EXPECT_EQ(g_usage[0], "Connection/Device Connected/" + WideToUtf8(row->midiDeviceName) + "/-1");
    Disconnect();
    Disconnect();
    ASSERT_EQ(g_usage.size(), 2u);
    EXPECT_EQ(g_usage[1], "view Offline");
    DestroyNativeMixer();
    ASSERT_EQ(g_usage.size(), 3u);
    EXPECT_EQ(g_usage[2], "Device never connected/Disconnected Mode Only: /false/-1");
    SetAnalyticsEventSender(nullptr);
    SetAnalyticsViewSender(nullptr);
}

// The screen's meters of the graph, as the level meter binder is told them:
// the master meter on the master mix (or on the two decks' cue sends while
// a deck is cued, after the next kMeterMode), aux on the aux channel's cue
// send, no mic channel, "Mic Level" on the level of what the recorder
// records; all emptied before the graph is torn down.
std::map<std::u16string, SLevelMeterSources>& BoundMeters()
{
    static std::map<std::u16string, SLevelMeterSources> meters;
    return meters;
}
const CLimiter*& BoundLimiter()
{
    static const CLimiter* limiter = nullptr;
    return limiter;
}

TEST_F(NativeMixerGraphTest, TheScreensMetersAreBoundToTheGraphAndEmptiedBeforeItGoes)
{
    BoundMeters().clear();
    SetLevelMeterBinder([](const char16_t* name, const SLevelMeterSources& sources) { BoundMeters()[name] = sources; });
    SetLimiterLampBinder([](const char16_t* name, const CLimiter* limiter) {
        if (std::u16string(name) == u"Limiter Indicator")
            BoundLimiter() = limiter;
    });
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846)); // two decks and an aux input
    // The lamp watches the master chain's limiter, its last member.
    ASSERT_NE(BoundLimiter(), nullptr);
    EXPECT_EQ(g_nativeMixer->DumpChain(g_nativeMixer->MasterChain()).back(), "CLimiter");
    auto& meters = BoundMeters();
    EXPECT_EQ(meters[u"Master Level Meter"].main, g_nativeMixer->MasterMixer());
    EXPECT_EQ(meters[u"Aux Input Level Meter"].main, g_nativeMixer->CueSend(2));
    EXPECT_EQ(meters[u"Mic Input Level Meter"].main, nullptr);
    CAudioProcessingComponent* record = meters[u"Mic Level"].main;
    ASSERT_NE(record, nullptr);

    // The record level follows the mix (deck 0's 0.5 cosine) once read.
    record->ReadPeakLevel(2);
    SendFloat(kUpfader, 0, 1.0f);
    Render(4);
    const float recorded = record->ReadPeakLevel(2);
    EXPECT_GT(recorded, -30.0f);
    EXPECT_LE(recorded, 0.0f);

    SendInt(kDeckPFL, 0, 1, true);
    SendInternalMessage(kMeterMode, nullptr, nullptr);
    EXPECT_EQ(meters[u"Master Level Meter"].main, nullptr);
    EXPECT_EQ(meters[u"Master Level Meter"].left, g_nativeMixer->CueSend(0));
    EXPECT_EQ(meters[u"Master Level Meter"].right, g_nativeMixer->CueSend(1));

    Disconnect();
    for (const char16_t* name : {u"Master Level Meter", u"Aux Input Level Meter", u"Mic Level"}) {
        EXPECT_EQ(meters[name].main, nullptr);
        EXPECT_EQ(meters[name].left, nullptr);
    }
    EXPECT_EQ(BoundLimiter(), nullptr);
    SetLevelMeterBinder(nullptr);
    SetLimiterLampBinder(nullptr);
}

} // namespace
