// The recording panel end to end on a sound device: deck 0 plays a 1 kHz
// sine made by sox through the mixer into the "ctrl_sim2" file PCM; the
// panel's record button starts the recorder on the mixer's record tap,
// which is let through for exactly 88,200 frames (the file device keeps a
// sound card's pace, and the length is bounded by frames, not by time); Enter
// in the save box with "set one" saves it. soxi reads 2.0 s at the chosen
// depth, numpy finds the tone, and the song is in the library and its
// "Recorded" crate.
// Test label: threads (the audio thread's tap against the recorder's writer)
#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/SoundDevice.h"
#include "control/ControllerState.h"
#include "core/BigRect.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "formats/SongFormats.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/library/panels/GUIRecordingManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUITextButton.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/gui/library/panels/RecordMenus.h"
#include "tests/support/DeckDecoding.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

using namespace soundtest;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRecordFrames = 88200;

// The recorder behind the mixer's tap, and how many frames of a recording
// the tap has let through (the rest of a recording's frames are held back).
// While `g_hold` is set the tap passes nothing, so the recording starts
// between two callbacks: a callback that saw no recording yet cannot hand
// its whole block to the recording that started under it.
std::atomic<CRecordingManager*> g_recorder{nullptr};
std::atomic<uint64_t> g_letThrough{0};
std::atomic<bool> g_hold{false};
std::atomic<uint64_t> g_tapCalls{0};

void GatedTap(const float* interleaved, int frames, float gain)
{
    CRecordingManager* recorder = g_recorder.load();
    if (!recorder || g_hold.load()) {
        g_tapCalls.fetch_add(1);
        return;
    }
    if (!recorder->IsRecording()) {
        recorder->PushFloatFrames(interleaved, frames, gain);
    } else {
        const uint64_t done = g_letThrough.load();
        const uint64_t take =
            std::min<uint64_t>(static_cast<uint64_t>(frames), kRecordFrames - std::min(done, kRecordFrames));
        if (take > 0)
            recorder->PushFloatFrames(interleaved, static_cast<int>(take), gain);
        g_letThrough.store(done + take);
        recorder->Wake();
    }
    g_tapCalls.fetch_add(1);
}

struct SRecordingCase {
    int32_t formatIndex; // "Record Format": 0 AIFF, 1 WAV
    int32_t depthIndex;  // "Record Bit Depth": 0 16-bit, 1 24-bit
    const char* extension;
    const char* bits;
};

class RecordingPanelSoundTest : public DeckMixerSoundTest, public ::testing::WithParamInterface<SRecordingCase> {
protected:
    void SetUp() override
    {
        DeckMixerSoundTest::SetUp();
        InstallBuiltInSkin();
        InitGUIGlobals(CBigRect(0, 700, 0, 1024));
        ResetLibraryRootNameForTesting();
        m_environment.Set("TARVEX_LIBRARY_ROOT", Library().string());
        m_database = std::make_unique<CDatabaseManager>();
        SetDatabaseManagerForTesting(m_database.get());
        songrecord::SetDatabaseLink(m_database.get());
        m_crates = std::make_unique<CCrateManager>();
        SetApplicationControllerPresent(true);
        m_menus = std::make_unique<RecordMenus>();
        m_recorder = std::make_unique<CRecordingManager>();
        AttachRecordingManagerToInputs(m_recorder.get());
        g_recorder.store(m_recorder.get());
        g_letThrough.store(0);
        g_hold.store(false);
        CNativeMixer::SetRecordTapHook(GatedTap);
        PaceLikeASoundCard();
        m_panel = std::make_unique<CGUIRecordingManager>();
        m_panel->SetRecorder(m_recorder.get());
    }
    void TearDown() override
    {
        Disconnect();
        AttachRecordingManagerToInputs(nullptr);
        g_recorder.store(nullptr);
        m_panel.reset();
        m_recorder.reset();
        m_menus.reset();
        SetApplicationControllerPresent(false);
        if (gDeckManager)
            gDeckManager->EjectAllDecks();
        DeliverPostedMessages();
        m_crates.reset();
        songrecord::SetDatabaseLink(nullptr);
        SetDatabaseManagerForTesting(nullptr);
        m_database.reset();
        ResetLibraryRootNameForTesting();
        FreeGUIGlobals();
        DeckMixerSoundTest::TearDown();
    }
    fs::path Library() const { return m_scratch.Path() / "library"; }
    std::unique_ptr<CDatabaseManager> m_database;
    std::unique_ptr<CCrateManager> m_crates;
    std::unique_ptr<CRecordingManager> m_recorder;
    std::unique_ptr<CGUIRecordingManager> m_panel;
    std::unique_ptr<RecordMenus> m_menus;
};

TEST_P(RecordingPanelSoundTest, ATwoSecondRecordingOfDeckZerosToneIsSavedIntoTheRecordings)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL(testsupport::SystemPython());
    const SRecordingCase& c = GetParam();
    const fs::path tone = m_scratch.Path() / "tone.wav";
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string(), "synth", "8",
                                       "sine", "1000", "gain", "-6"})
                  .status,
              0);
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(tone.string()).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    const bool loaded = gDeckManager->LoadSongToDeck(0, song, nullptr, true, nullptr);
    song->Release();
    ASSERT_TRUE(loaded);
    CTurntableDecoder* engine = gDeckManager->GetEngine(0);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(TickUntil([&] { return testsupport::IsWhollyDecoded(engine); }));
    engine->TogglePlay(EPlay::kPlay, ERamp::kCut);
    SendInt(kCrossfaderAssignA, 0, 1);
    m_menus->Choose(u"Record Format", c.formatIndex, kRecordFormatMenu);
    m_menus->Choose(u"Record Bit Depth", c.depthIndex, kRecordBitDepthMenu);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_TRUE(TickUntil([&] {
        std::error_code error;
        const uintmax_t size = fs::file_size(Home() / "out2.raw", error);
        return !error && size >= 8192u * 8u;
    })) << "the device plays";

    // The record button, as a click reports it.
    CGUITextButton* record = m_panel->GetRecordButton();
    g_hold.store(true);
    const uint64_t calls = g_tapCalls.load();
    ASSERT_TRUE(TickUntil([&] { return g_tapCalls.load() >= calls + 2; })) << "a whole callback held back";
    record->SetOn(true);
    SendInternalMessage(kToggleAudioRecord, nullptr, record);
    g_hold.store(false);
    ASSERT_TRUE(m_recorder->IsRecording());
    ASSERT_TRUE(TickUntil([&] { return g_letThrough.load() >= kRecordFrames; }));
    m_panel->Update();
    EXPECT_EQ(m_panel->GetTimeDisplay()->GetTime(), 2000.0f) << "the readout counts the recorded frames";
    m_panel->GetSaveBox()->SetText(u"set one");
    SendInternalMessage(kEditBoxReturn, m_panel->GetSaveBox(), m_panel->GetSaveBox());
    EXPECT_FALSE(m_recorder->IsRecording());
    Disconnect();
    EXPECT_EQ(m_recorder->DroppedFrames(), 0u);

    const fs::path saved = Library() / "Recording" / (std::string("set one") + c.extension);
    ASSERT_TRUE(fs::exists(saved));
    const auto soxi = [&](const char* option) { return testsupport::RunCommand({"soxi", option, saved.string()}).output; };
    EXPECT_NEAR(std::stod(soxi("-D")), 2.0, 0.1);
    EXPECT_EQ(soxi("-b"), std::string(c.bits) + "\n");
    EXPECT_EQ(soxi("-r"), "44100\n");
    const fs::path samples = m_scratch.Path() / "recorded.f32";
    ASSERT_EQ(testsupport::RunCommand({"sox", saved.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-c",
                                       "1", samples.string()})
                  .status,
              0);
    const std::string peak = Numpy(R"PY(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
assert len(x) > 44100, len(x)
assert np.sqrt(np.mean(x ** 2)) > 0.05, "a tone, not silence"
spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
print(round(np.argmax(spectrum) * 44100.0 / len(x)))
)PY",
                                   {samples.string()});
    EXPECT_NEAR(std::stod(peak), 1000.0, 2.0) << peak;

    // In the library and among the recordings.
    CSongInfo* recorded = m_database->FindSong(CDatabaseManager::NormalisePath(Utf8ToWide(saved.string())));
    ASSERT_NE(recorded, nullptr);
    EXPECT_TRUE(recorded->IsInLibrary());
    EXPECT_EQ(std::u16string(recorded->GetText(kColumnTitle)), u"set one");
    CCrate* recordings = m_crates->FindCrateByName(u"Recorded");
    ASSERT_NE(recordings, nullptr);
    EXPECT_TRUE(recordings->ContainsSong(recorded));
}

INSTANTIATE_TEST_SUITE_P(FormatsAndDepths, RecordingPanelSoundTest,
                         ::testing::Values(SRecordingCase{1, 0, ".wav", "16"}, SRecordingCase{0, 1, ".aif", "24"}),
                         [](const ::testing::TestParamInfo<SRecordingCase>& info) {
                             return std::string(info.param.formatIndex == 1 ? "Wave" : "Aiff") + info.param.bits;
                         });

} // namespace
