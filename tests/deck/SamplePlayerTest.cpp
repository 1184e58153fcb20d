// The sample player's engine side: slots loading sox-made files, the play
// modes, the mixer input's buses with the stop tail, the mute ramp, the
// gain and the soft limiter, the settings kept in the settings store, and
// the audio thread's promises.
#include "deck/SamplePlayerManager.h"

#include "control/ControllerState.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerControl.h"
#include "deck/SamplePlayerDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "platform/Drives.h"
#include "platform/RealtimeThread.h"
#include "tests/support/DeckDecoding.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace decktest;

namespace {

class SamplePlayerTest : public DeckRigTest {
protected:
    void SetUp() override
    {
        DeckRigTest::SetUp();
        m_env.Set("XDG_CONFIG_HOME", m_settings.Path().string());
        m_player = std::make_unique<CSamplePlayerManager>();
        m_player->StartUp();
    }
    void TearDown() override
    {
        m_player.reset();
        for (CSongInfo* song : m_songs)
            song->Release();
        DeckRigTest::TearDown();
    }

    // A 16-bit stereo WAV made by sox: `effect` after "synth SECONDS".
    std::string MakeWav(const std::string& name, const std::vector<std::string>& synth)
    {
        const std::string path = (m_files.Path() / (name + ".wav")).string();
        std::vector<std::string> argv = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth"};
        argv.insert(argv.end(), synth.begin(), synth.end());
        EXPECT_EQ(testsupport::RunCommand(argv).status, 0);
        return path;
    }
    CSongInfo* Song(const std::string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        if (song != nullptr) {
            song->AddRef();
            m_songs.push_back(song);
        }
        return song;
    }
    // Loads the file into the slot and waits until it is decoded.
    bool LoadDecoded(int32_t slot, const std::string& path)
    {
        CSongInfo* song = Song(path);
        if (song == nullptr || m_player->LoadSongToSlot(song, slot) != CSamplePlayerComponent::kLoaded)
            return false;
        CSamplePlayerComponent* component = m_player->GetSlot(slot);
        return PumpUntil(
            [&] { return testsupport::IsWhollyDecoded(component->GetEngine(), testsupport::ELastBlock::kLeftOut); });
    }
    // Renders `frames` in pieces of 32 and appends bus 5's left channel.
    std::vector<float> Render(int frames, int bus = 5)
    {
        std::vector<float> left;
        float out[64];
        for (int done = 0; done < frames; done += 32) {
            m_player->GetInput().RenderPiece(32);
            std::fill(out, out + 64, 0.0f);
            m_player->GetInput().MixInto(bus, out, 32);
            for (int i = 0; i < 32; ++i)
                left.push_back(out[2 * i]);
        }
        return left;
    }
    static float Peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
    {
        float peak = 0.0f;
        for (size_t i = from; i < std::min(to, x.size()); ++i)
            peak = std::max(peak, std::fabs(x[i]));
        return peak;
    }

    testsupport::TempDir m_settings, m_files;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CSamplePlayerManager> m_player;
    std::vector<CSongInfo*> m_songs;
};

TEST_F(SamplePlayerTest, AStoppedSlotSoundsForItsStopTailThenFallsSilent)
{
    REQUIRE_TOOL("sox");
    // The sample starts with a loud 50 ms burst, then a tone at -6 dB: the
    // tail fades the tone, it never goes back to sound the burst.
    const std::string sample = (m_files.Path() / "burst-then-tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", MakeWav("burst", {"0.05", "square", "3000", "gain", "-0.5"}),
                                       MakeWav("tone", {"2", "sine", "440", "gain", "-6"}), sample})
                  .status,
              0);
    ASSERT_TRUE(LoadDecoded(0, sample));
    m_player->SetSlotStartStopMode(0);
    // Nothing playing: the buses stay clear.
    EXPECT_EQ(Peak(Render(256)), 0.0f);
    m_player->TriggerSlot(true, 0);
    m_player->TriggerSlot(false, 0);
    ASSERT_TRUE(m_player->GetSlot(0)->IsPlaying());
    EXPECT_GT(Peak(Render(8192), 6144), 0.3f);
    m_player->TriggerSlot(true, 0); // start/stop: the second press stops
    EXPECT_FALSE(m_player->GetSlot(0)->IsPlaying());
    const std::vector<float> tail = Render(1024);
    EXPECT_GT(Peak(tail, 0, 64), 0.05f) << "the tail sounds";
    EXPECT_LT(Peak(tail), 0.51f) << "the tone, not the burst";
    EXPECT_EQ(Peak(tail, 480), 0.0f) << "and ends after 450 frames (in whole pieces)";
    CSamplePlayerDecoder* engine = m_player->GetSlot(0)->GetEngine();
    EXPECT_FALSE(engine->IsStopTailRunning());
    // Then the slot waits at its play-from point.
    EXPECT_GT(engine->GetPlayPosition(), 0.01);
    EXPECT_GT(m_player->GetPriority(0), 0.0f);
    m_player->Run();
    EXPECT_LT(engine->GetPlayPosition(), 0.001);
    EXPECT_EQ(m_player->GetPriority(0), 0.0f);
}

// A slot's mute fades it out within 88 frames and back in the same way;
// the other slot sounds on.
TEST_F(SamplePlayerTest, ASlotsMuteFadesItOutAndBackIn)
{
    REQUIRE_TOOL("sox");
    ASSERT_TRUE(LoadDecoded(0, MakeWav("tone", {"3", "sine", "440", "gain", "-6"})));
    m_player->SetSlotStartStopMode(0);
    m_player->TriggerSlot(true, 0);
    ASSERT_GT(Peak(Render(4096), 2048), 0.45f);
    m_player->GetSlot(0)->SetMuted(true);
    const std::vector<float> out = Render(1024);
    EXPECT_GT(Peak(out, 0, 16), 0.05f) << "no cut: the fade starts where the level was";
    EXPECT_EQ(Peak(out, 96), 0.0f) << "silent after 88 frames";
    float step = 0.0f;
    for (size_t i = 1; i < 96; ++i)
        step = std::max(step, std::fabs(out[i] - out[i - 1]));
    EXPECT_LT(step, 0.05f) << "no jump larger than the tone's own";
    EXPECT_TRUE(m_player->GetSlot(0)->IsPlaying()) << "a muted slot plays on";
    m_player->GetSlot(0)->SetMuted(false);
    const std::vector<float> back = Render(1024);
    EXPECT_LT(Peak(back, 0, 8), 0.05f);
    EXPECT_GT(Peak(back, 512), 0.45f);
}

TEST_F(SamplePlayerTest, PlayModesAsATable)
{
    REQUIRE_TOOL("sox");
    ASSERT_TRUE(LoadDecoded(0, MakeWav("tone", {"3", "sine", "440"})));
    CSamplePlayerComponent* slot = m_player->GetSlot(0);
    CSamplePlayerDecoder* engine = slot->GetEngine();
    struct Step {
        bool pressed;
        bool playingAfter;
    };
    struct Case {
        const char* what;
        void (CSamplePlayerManager::*mode)(int32_t);
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"hold plays while held", &CSamplePlayerManager::SetSlotHoldMode, {{true, true}, {false, false}}},
        {"start/stop toggles on presses",
         &CSamplePlayerManager::SetSlotStartStopMode,
         {{true, true}, {false, true}, {true, false}, {false, false}}},
        {"trigger starts and a release goes on", &CSamplePlayerManager::SetSlotTriggerMode,
         {{true, true}, {false, true}, {true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        slot->Play(true);
        (m_player.get()->*c.mode)(0);
        for (const Step& s : c.steps) {
            m_player->TriggerSlot(s.pressed, 0);
            EXPECT_EQ(slot->IsPlaying(), s.playingAfter);
            Render(512);
        }
    }
    // A trigger press restarts from the play-from point.
    EXPECT_GT(engine->GetPlayPosition(), 0.005);
    m_player->TriggerSlot(true, 0);
    EXPECT_LT(engine->GetPlayPosition(), 0.001);
    // Changing the mode turns sync off.
    engine->SetSyncMode(CSyncableObject::kBeatSync, true);
    m_player->SetSlotHoldMode(0);
    EXPECT_LE(engine->GetSyncMode(), CSyncableObject::kSyncOff);
}

// Synced start/stop on a track without a tempo falls back to the mode
// before; with beat grids disabled a synced slot moves to start/stop.
TEST_F(SamplePlayerTest, SyncedModeFallsBackWithoutTempoAndWhenGridsAreDisabled)
{
    REQUIRE_TOOL("sox");
    ASSERT_TRUE(LoadDecoded(0, MakeWav("plain", {"2", "sine", "440"})));
    CSamplePlayerComponent* slot = m_player->GetSlot(0);
    m_player->SetSlotStartStopMode(0);
    slot->SetPlayMode(CSamplePlayerComponent::kSyncedStartStopMode);
    EXPECT_EQ(slot->GetPlayMode(), CSamplePlayerComponent::kStartStopMode);
    EXPECT_LE(slot->GetEngine()->GetSyncMode(), CSyncableObject::kSyncOff);

    m_songs.back()->SetBpm(120.0);
    slot->SetPlayMode(CSamplePlayerComponent::kSyncedStartStopMode);
    EXPECT_EQ(slot->GetPlayMode(), CSamplePlayerComponent::kSyncedStartStopMode);
    m_player->TriggerSlot(true, 0);
    EXPECT_GE(slot->GetEngine()->GetSyncMode(), CSyncableObject::kTempoSyncArmed);
    const bool enabled = IsBeatGridEnabled();
    SetBeatGridEnabled(false);
    SendInternalMessage(kBeatGridModeToggled, nullptr, nullptr);
    SetBeatGridEnabled(enabled);
    EXPECT_EQ(slot->GetPlayMode(), CSamplePlayerComponent::kStartStopMode);
    EXPECT_LE(slot->GetEngine()->GetSyncMode(), CSyncableObject::kSyncOff);
}

TEST_F(SamplePlayerTest, LoadResultsRoutingAndKeys)
{
    REQUIRE_TOOL("sox");
    struct Log : CMessageReceiver {
        Log()
        {
            for (int32_t id : {kMissingSongDeck, kUnsupportedSongDeck, kChangedSongOnSamplePlayer})
                RegisterMessageReceiver(id, this);
        }
        ~Log() override
        {
            for (int32_t id : {kMissingSongDeck, kUnsupportedSongDeck, kChangedSongOnSamplePlayer})
                UnregisterMessageReceiver(id, this);
        }
        bool OnMessage(int32_t id, void*, void*) override
        {
            ids.push_back(id);
            return false;
        }
        std::vector<int32_t> ids;
    } log;
    const std::string gone = (m_files.Path() / "gone.wav").string();
    std::filesystem::copy_file(MakeWav("gone", {"1", "sine", "440"}), gone + ".kept");
    CSongInfo* missing = Song(gone);
    ASSERT_NE(missing, nullptr);
    std::filesystem::remove(gone);
    EXPECT_EQ(m_player->LoadSongToSlot(missing, 2), CSamplePlayerComponent::kMissing);
    EXPECT_EQ(log.ids, (std::vector<int32_t>{kChangedSongOnSamplePlayer, kMissingSongDeck}));
    EXPECT_FALSE(m_player->IsSlotLoaded(2));

    // A stream is refused before anything is announced.
    struct StreamSong : CSongInfo {
        StreamSong() : CSongInfo(0, u"/radio/stream.mp3", false) {}
        bool IsStreaming() override { return true; }
    };
    auto* stream = new StreamSong;
    stream->AddRef();
    log.ids.clear();
    EXPECT_EQ(m_player->LoadSongToSlot(stream, 1), -1);
    EXPECT_TRUE(log.ids.empty());
    EXPECT_FALSE(m_player->IsSlotLoaded(1));
    stream->Release();

    const std::string bad = (m_files.Path() / "bad.wav").string();
    std::ofstream(bad) << "RIFF\x10\0\0\0WAVEjunkjunkjunkjunk";
    log.ids.clear();
    CSongInfo* unsupported = Song(bad);
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(m_player->LoadSongToSlot(unsupported, 3), CSamplePlayerComponent::kUnsupported);
    EXPECT_EQ(log.ids, (std::vector<int32_t>{kChangedSongOnSamplePlayer, kUnsupportedSongDeck}));
    EXPECT_FALSE(m_player->IsSlotLoaded(3));

    // A slot that follows the common output ignores its own output select.
    m_player->SetOutputSelect(2);
    m_player->SetSlotOutputSelect(4, 0);
    EXPECT_EQ(m_player->GetSlotBus(0), 2);
    m_player->GetSlot(0)->SetFollowsCommonOutput(false);
    m_player->SetSlotOutputSelect(4, 0);
    EXPECT_EQ(m_player->GetSlotBus(0), 4);

    // Keys: Z plays slot 0 in trigger mode, Alt+Z stops it, N (slot 5) is
    // not handled with four slots.
    ASSERT_TRUE(LoadDecoded(0, MakeWav("tone", {"3", "sine", "440"})));
    EXPECT_TRUE(m_player->HandleKey(44, true, false, 0, false));
    EXPECT_TRUE(m_player->GetSlot(0)->IsPlaying());
    EXPECT_TRUE(m_player->HandleKey(44, true, false, 0x0800, false));
    EXPECT_FALSE(m_player->GetSlot(0)->IsPlaying());
    EXPECT_FALSE(m_player->HandleKey(49, true, false, 0, false));
    EXPECT_FALSE(m_player->HandleKey(30, true, false, 0, false));
}

// The master stage: gain in dB, the mute ramp shared by the six bus
// passes, and the soft limiter.
TEST_F(SamplePlayerTest, GainMuteRampAndLimiter)
{
    REQUIRE_TOOL("sox");
    ASSERT_TRUE(LoadDecoded(0, MakeWav("tone", {"3", "sine", "1000", "gain", "-20"})));
    m_player->SetSlotStartStopMode(0);
    m_player->TriggerSlot(true, 0);
    const float base = Peak(Render(4096), 2048);
    ASSERT_GT(base, 0.05f);
    m_player->SetGainDb(6.0);
    const float louder = Peak(Render(4096), 1024);
    EXPECT_NEAR(20.0 * std::log10(louder / base), 6.0, 0.1);
    m_player->SetGainDb(0.0);

    // Muting: the 88-frame ramp is used up by the six bus passes together,
    // so bus 5 fades out within about 15 frames: in pieces of 4 frames it
    // is quieter in the first piece and silent from the fourth on.
    m_player->SetMasterMute(true);
    std::vector<float> pieces;
    float out[8];
    for (int i = 0; i < 8; ++i) {
        m_player->GetInput().RenderPiece(4);
        std::fill(out, out + 8, 0.0f);
        m_player->GetInput().MixInto(5, out, 4);
        pieces.push_back(std::max({std::fabs(out[0]), std::fabs(out[2]), std::fabs(out[4]), std::fabs(out[6])}));
    }
    EXPECT_GT(pieces[0], 0.0f);
    EXPECT_LT(pieces[0], base);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(pieces[size_t(i)], 0.0f) << i;
    EXPECT_EQ(m_player->GetInput().GetRampLevel(), 0.0f);
    EXPECT_EQ(Peak(Render(1024)), 0.0f) << "a muted player's buses are silent";
    // Muting while a ramp runs starts it again from where it was.
    m_player->SetMasterMute(false);
    m_player->GetInput().RenderPiece(4);
    const float partway = m_player->GetInput().GetRampLevel();
    EXPECT_GT(partway, 0.0f);
    EXPECT_LT(partway, 1.0f);
    m_player->SetMasterMute(true);
    m_player->GetInput().RenderPiece(1);
    EXPECT_LT(m_player->GetInput().GetRampLevel(), partway);
    m_player->SetMasterMute(false);
    Render(256);
    EXPECT_EQ(m_player->GetInput().GetRampLevel(), 1.0f);

    // +24 dB on a loud tone with the limiter: nothing beyond full scale.
    ASSERT_TRUE(LoadDecoded(1, MakeWav("loud", {"2", "square", "200", "gain", "-1"})));
    m_player->SetSlotStartStopMode(1);
    m_player->TriggerSlot(true, 1);
    m_player->SetGainDb(24.0);
    m_player->SetLimiterEnabled(true);
    EXPECT_LE(Peak(Render(8192)), 1.0f);
    m_player->SetLimiterEnabled(false);
    EXPECT_GT(Peak(Render(4096)), 1.5f);
}

// The master gain from the UserIO controls: 404 moves it by the relative
// value's share of 48 dB within -24..+24 dB (a range of 0 moves nothing),
// 405 sets it over -24..+24 dB, 0 silencing the sample player.
TEST_F(SamplePlayerTest, GainControlsAsATable)
{
    auto relative = [](int32_t value, int32_t range) {
        UserIO_IntMessageData* m = NewUserIOIntMessage(kSamplePlayerOutputGainRelative, kSamplePlayerDecks, 0, value, 0);
        m->range = range;
        SendUserIOMessage(kSamplePlayerOutputGainRelative, m, true);
    };
    auto absolute = [](float value) {
        SendUserIOMessage(kSamplePlayerOutputGainAbsolute,
                          NewUserIOFloatMessage(kSamplePlayerOutputGainAbsolute, kSamplePlayerDecks, 0, value, 0), true);
    };
    struct Case {
        const char* what;
        double startDb;
        std::function<void()> press;
        double expectDb;
    };
    const std::vector<Case> cases = {
        {"+1 of 127", 0.0, [&] { relative(1, 127); }, 48.0 / 127.0},
        {"-1 of 127 (two's complement)", 0.0, [&] { relative(127, 127); }, -48.0 / 127.0},
        {"never above +24 dB", 23.9, [&] { relative(10, 127); }, 24.0},
        {"never below -24 dB", -23.9, [&] { relative(117, 127); }, -24.0},
        {"a range of 0 moves nothing", 3.0, [&] { relative(1, 0); }, 3.0},
        {"absolute 0.5 is 0 dB", 6.0, [&] { absolute(0.5f); }, 0.0},
        {"absolute 1 is +24 dB", 0.0, [&] { absolute(1.0f); }, 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_player->SetGainDb(c.startDb);
        c.press();
        EXPECT_NEAR(m_player->GetGainDb(), c.expectDb, 1e-4);
    }
    absolute(0.0f);
    EXPECT_EQ(m_player->GetGain(), 0.0f);
    EXPECT_LE(m_player->GetGainDb(), -10000.0);
    EXPECT_EQ(CUserIOSamplePlayerControl::GetSignedRelativeValue(
                  *std::unique_ptr<UserIO_IntMessageData>(NewUserIOIntMessage(404, 1, 0, 65, 0))),
              65 - 1 - 1);
}

// Routing from the UserIO controls and what they publish.
TEST_F(SamplePlayerTest, RoutingControlsAndTheirOutputs)
{
    auto send = [](int32_t id, int32_t slot, int32_t bus) {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kSamplePlayerDecks, slot, 1, bus), true);
    };
    CUserIOSamplePlayerControl& control = *m_player->GetControl();
    auto output = [&](int32_t id, int32_t slot, int32_t bus) {
        std::unique_ptr<UserIO_MessageData> m(control.MakeOutputMessage(nullptr, id, slot, bus));
        return m ? m->GetInt() : -1;
    };
    send(kSamplePlayerOutputSelect, 0, 3);
    EXPECT_EQ(m_player->GetCommonOutput(), 3);
    EXPECT_EQ(output(kSamplePlayerOutputSelect, 0, 3), 1);
    EXPECT_EQ(output(kSamplePlayerOutputSelect, 0, 5), 0);
    EXPECT_EQ(output(kSamplePlayerSlotOutputSelect, 1, 2), 4); // follows the common output
    send(kSamplePlayerSlotOutputSelect, 1, 2);
    EXPECT_EQ(m_player->GetSlotBus(1), 3); // ignored while following
    send(kSamplePlayerSlotMasterOutput, 1, 0);
    EXPECT_EQ(output(kSamplePlayerSlotMasterOutput, 1, 0), 0);
    send(kSamplePlayerSlotOutputSelect, 1, 2);
    EXPECT_EQ(m_player->GetSlotBus(1), 2);
    EXPECT_EQ(output(kSamplePlayerSlotOutputSelect, 1, 2), 1);
    EXPECT_EQ(output(kSamplePlayerPlaying, 1, 0), 0);
    EXPECT_EQ(output(kSamplePlayerPlaying, 9, 0), 1); // no such slot
}

TEST_F(SamplePlayerTest, SettingsAreWrittenAndReadBack)
{
    REQUIRE_TOOL("sox");
    // Gain: 16777215 reads 1.0, 0.5 is stored 8388607; mute kept.
    ASSERT_EQ(WriteSettingDword(u"SamplePlayer_Gain", 16777215u), 0);
    m_player->ReadGainAndMute();
    EXPECT_EQ(m_player->GetGain(), 1.0f);
    m_player->SetGain(0.5f);
    m_player->SetMasterMute(true);
    m_player->WriteGainAndMute();
    uint32_t gain = 0, mute = 0;
    ASSERT_TRUE(ReadSettingDword(u"SamplePlayer_Gain", gain));
    ASSERT_TRUE(ReadSettingDword(u"SamplePlayer_Mute", mute));
    EXPECT_EQ(gain, 8388607u);
    EXPECT_EQ(mute, 1u);

    // Play-from: "cue 3" makes cue 2 the play-from point, "loop 1" loop 0,
    // "start" or an unreadable value the start.
    const std::string wav = MakeWav("cued", {"6", "sine", "440"});
    CSongInfo* song = Song(wav);
    ASSERT_NE(song, nullptr);
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        song->GetCuePoint(2)->start = 1500;
        song->GetCuePoint(2)->kind = CSongMarker::kCue;
        song->GetLoop(0)->start = 1000;
        song->GetLoop(0)->end = 2000;
        song->GetLoop(0)->kind = CSongMarker::kLoop;
    }
    struct Case {
        const char16_t* value;
        int32_t cue, loop;
    };
    for (const Case& c : {Case{u"cue 3", 2, -1}, Case{u"loop 1", -1, 0}, Case{u"start", -1, -1},
                          Case{u"cue x", -1, -1}, Case{u"cue 9", -1, -1}}) {
        SCOPED_TRACE(WideToUtf8(c.value));
        auto fresh = std::make_unique<CSamplePlayerManager>();
        fresh->StartUp();
        WriteSettingString(u"SamplePlayer_Slot_Play_From_2", c.value);
        ASSERT_EQ(fresh->LoadSongToSlot(song, 1), CSamplePlayerComponent::kLoaded);
        EXPECT_EQ(fresh->GetSlot(1)->GetCuePlayFrom(), c.cue);
        EXPECT_EQ(fresh->GetSlot(1)->GetLoopPlayFrom(), c.loop);
        fresh->SavePlayFromSettings();
        std::u16string stored;
        ASSERT_TRUE(ReadSettingString(u"SamplePlayer_Slot_Play_From_2", stored));
        EXPECT_EQ(stored, c.cue >= 0 ? u"cue 3" : c.loop >= 0 ? u"loop 1" : u"start");
    }
}

// A slot's track and play-from point are kept when the sample player goes
// (its track without the root of its drive) and the next one loads them.
TEST_F(SamplePlayerTest, ASlotsTrackAndPlayFromPointSurviveARestart)
{
    REQUIRE_TOOL("sox");
    const std::string wav = MakeWav("kept", {"2", "sine", "440"});
    CSongInfo* song = Song(wav);
    ASSERT_NE(song, nullptr);
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        song->GetCuePoint(1)->start = 700;
        song->GetCuePoint(1)->kind = CSongMarker::kCue;
    }
    ASSERT_EQ(m_player->LoadSongToSlot(song, 0), CSamplePlayerComponent::kLoaded);
    m_player->GetSlot(0)->SetPlayFromCue(1);
    m_player.reset(); // saves
    std::u16string stored;
    ASSERT_TRUE(ReadSettingString(u"SamplePlayer_Slot_Track_1", stored));
    platform::Drive drive;
    ASSERT_TRUE(platform::FindDriveForPath(wav, drive));
    EXPECT_EQ(drive.rootText + WideToUtf8(stored), wav);
    EXPECT_NE(WideToUtf8(stored).front(), '/');
    ASSERT_TRUE(ReadSettingString(u"SamplePlayer_Slot_Play_From_1", stored));
    EXPECT_EQ(stored, u"cue 2");

    m_player = std::make_unique<CSamplePlayerManager>();
    m_player->StartUp();
    ASSERT_TRUE(m_player->IsSlotLoaded(0));
    EXPECT_EQ(WideToUtf8(m_player->GetSong(0)->GetPath()), wav);
    // The record read anew has no cues in memory (the file holds none):
    // the stored play-from point applies once the cue is there.
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        m_player->GetSong(0)->GetCuePoint(1)->start = 700;
        m_player->GetSong(0)->GetCuePoint(1)->kind = CSongMarker::kCue;
    }
    m_player->ReadPlayFromSetting(0);
    EXPECT_EQ(m_player->GetSlot(0)->GetCuePlayFrom(), 1);
    // Ejected, the slot's track setting goes.
    m_player->LoadSongToSlot(nullptr, 0);
    m_player->SaveSlotTracks();
    EXPECT_FALSE(ReadSettingString(u"SamplePlayer_Slot_Track_1", stored));
}

// The sample player serves a connected controller: disconnecting keeps the
// slots' settings and ejects them, connecting (and a finished import while
// connected) loads the stored tracks again, and the panel's reload goes
// slot by slot on the manager's task, resetting each slot's gain knob.
TEST_F(SamplePlayerTest, ConnectionAndReloadAllBringTheStoredTracksBack)
{
    REQUIRE_TOOL("sox");
    struct Log : CMessageReceiver {
        Log() { RegisterMessageReceiver(kResetSamplerGainKnob, this); }
        ~Log() override { UnregisterMessageReceiver(kResetSamplerGainKnob, this); }
        bool OnMessage(int32_t, void* data, void*) override
        {
            slots.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
            return false;
        }
        std::vector<int32_t> slots;
    } log;
    const std::string first = MakeWav("first", {"1", "sine", "440"});
    const std::string second = MakeWav("second", {"1", "sine", "660"});
    ASSERT_EQ(m_player->LoadSongToSlot(Song(first), 0), CSamplePlayerComponent::kLoaded);
    ASSERT_EQ(m_player->LoadSongToSlot(Song(second), 2), CSamplePlayerComponent::kLoaded);
    m_player->SetSlotHoldMode(2);

    SendInternalMessage(kConnectedMode, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(m_player->IsConnected());
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(1), nullptr);
    EXPECT_FALSE(m_player->IsConnected());
    for (int32_t slot = 0; slot < m_player->GetSlotCount(); ++slot)
        EXPECT_FALSE(m_player->IsSlotLoaded(slot)) << slot;
    std::u16string stored;
    ASSERT_TRUE(ReadSettingString(u"SamplePlayer_Slot_Track_3", stored));
    // A finished import reloads only while connected.
    SendInternalMessage(kImportFinished, nullptr, nullptr);
    EXPECT_FALSE(m_player->IsSlotLoaded(0));

    SendInternalMessage(kConnectedMode, reinterpret_cast<void*>(1), nullptr);
    ASSERT_TRUE(m_player->IsSlotLoaded(0));
    ASSERT_TRUE(m_player->IsSlotLoaded(2));
    EXPECT_EQ(WideToUtf8(m_player->GetSong(2)->GetPath()), second);
    EXPECT_EQ(m_player->GetSlot(2)->GetPlayMode(), CSamplePlayerComponent::kTriggerMode);
    m_player->LoadSongToSlot(nullptr, 0);
    m_player->GetSlot(0)->SetChanged(false);
    SendInternalMessage(kImportFinished, nullptr, nullptr);
    EXPECT_TRUE(m_player->IsSlotLoaded(0));

    // Reload all: one slot per run, each ejected and loaded anew.
    // Held, so that the new record cannot be made at the freed one's address.
    CSongInfo* before = m_player->GetSong(2);
    ASSERT_NE(before, nullptr);
    before->AddRef();
    EXPECT_EQ(m_player->GetPriority(0), 0.0f);
    m_player->RequestReloadAll();
    EXPECT_GT(m_player->GetPriority(0), 0.0f);
    for (int run = 0; run < m_player->GetSlotCount(); ++run) {
        ASSERT_TRUE(m_player->IsReloadingAll()) << run;
        m_player->Run();
    }
    EXPECT_FALSE(m_player->IsReloadingAll());
    EXPECT_EQ(m_player->GetPriority(0), 0.0f);
    EXPECT_EQ(log.slots, (std::vector<int32_t>{0, 1, 2, 3}));
    ASSERT_TRUE(m_player->IsSlotLoaded(2));
    EXPECT_NE(m_player->GetSong(2), before);
    before->Release();
    EXPECT_TRUE(m_player->IsSlotLoaded(0));
    EXPECT_FALSE(m_player->IsSlotLoaded(1));
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(1), nullptr);
}

// Held nudge and bend: the buttons' state as a table of presses and
// releases; nudges are ignored in screen mode 1; key lock reaches the
// slot's engine.
TEST_F(SamplePlayerTest, NudgeBendAndKeyLockOfASlot)
{
    const EPitchDirection up = EPitchDirection::kUp, down = EPitchDirection::kDown;
    struct Step {
        bool bend;
        bool on;
        EPitchDirection direction;
        bool bendUp, bendDown, nudgeUp, nudgeDown;
    };
    const Step steps[] = {
        {true, true, up, true, false, false, false},
        {true, false, down, true, false, false, false}, // the other button's release keeps the bend
        {true, true, down, false, true, false, false},
        {true, false, down, false, false, false, false},
        {false, true, down, false, false, false, true},
        {false, true, up, false, false, true, false},
        {false, false, up, false, false, false, false},
    };
    for (const Step& step : steps) {
        if (step.bend)
            m_player->SetSlotPitchBend(1, step.on, step.direction);
        else
            m_player->SetSlotNudge(1, step.on, step.direction);
        SCOPED_TRACE(&step - steps);
        EXPECT_EQ(m_player->IsSlotBendingUp(1), step.bendUp);
        EXPECT_EQ(m_player->IsSlotBendingDown(1), step.bendDown);
        EXPECT_EQ(m_player->IsSlotNudgingUp(1), step.nudgeUp);
        EXPECT_EQ(m_player->IsSlotNudgingDown(1), step.nudgeDown);
    }
    EXPECT_FALSE(m_player->IsSlotNudgingUp(7));

    SetControllerMode(kConnectedMode + 1);
    SendInternalMessage(kConnectedMode, reinterpret_cast<void*>(1), nullptr);
    m_player->SetSlotNudge(1, true, up);
    EXPECT_FALSE(m_player->IsSlotNudgingUp(1));
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(1), nullptr);
    SetControllerMode(kDisconnectedMode);

    EXPECT_FALSE(m_player->GetSlotKeyLock(3));
    m_player->SetSlotKeyLock(true, 3);
    EXPECT_TRUE(m_player->GetSlotKeyLock(3));
    EXPECT_TRUE(m_player->GetSlot(3)->GetEngine()->IsKeyLock());
}

TEST_F(SamplePlayerTest, FourPlayingSlotsAllocateNothingAndNeverWaitOnTheAudioThread)
{
    REQUIRE_TOOL("sox");
    for (int32_t slot = 0; slot < 4; ++slot) {
        ASSERT_TRUE(LoadDecoded(slot, MakeWav("s" + std::to_string(slot), {"2", "sine", "300"})));
        m_player->SetSlotLoopMode(true, slot);
        m_player->SetSlotStartStopMode(slot);
        m_player->TriggerSlot(true, slot);
        m_player->GetSlot(slot)->SetFollowsCommonOutput(slot % 2 == 0);
        m_player->GetSlot(slot)->SetOutput(slot);
    }
    m_player->SetLimiterEnabled(true);
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    float out[64];
    {
        platform::RealtimeScope realtime;
        for (int i = 0; i < 10000; ++i) {
            m_player->GetInput().RenderPiece(32);
            for (int bus = 0; bus < 6; ++bus)
                m_player->GetInput().MixInto(bus, out, 32);
            if (i == 5000)
                m_player->SetMasterMute(true);
        }
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}

} // namespace
