// The controller's construction and destruction orders: every step in its
// place, the parts of other subsystems skipped while nobody plugged them in
// and run at their place once plugged, the device layer a subsystem makes
// (or the least one), and the noise floor the timecode decks get.
#include "app/GlobalFonts.h"
#include "app/RIdavezu.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "core/BigRect.h"
#include "core/LibraryRootFolder.h"
#include "core/ControllerParts.h"
#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "deck/DeckManager.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "library/SongWriterManager.h"
#include "library/songs/SongRecordServices.h"
#include "platform/AudioStream.h"
#include "platform/TextRenderer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_calls;

template <EControllerPart part>
void Create(const SAnalysisBufferParameters& parameters)
{
    g_calls.push_back(std::string("create ") + ControllerPartName(part));
    EXPECT_EQ(parameters.sampleRate, 15000);
    EXPECT_EQ(parameters.blockSize, 128);
    EXPECT_EQ(parameters.firstInterval, 96000);
    EXPECT_EQ(parameters.secondInterval, 240);
}

template <EControllerPart part>
void Destroy()
{
    g_calls.push_back(std::string("destroy ") + ControllerPartName(part));
}

template <size_t... I>
void PlugEveryPart(std::index_sequence<I...>)
{
    (SetControllerPartHooks(static_cast<EControllerPart>(I),
                            ControllerPartHooks{Create<static_cast<EControllerPart>(I)>,
                                                Destroy<static_cast<EControllerPart>(I)>}),
     ...);
}

// A device layer as its subsystem would plug it in.
class FakeDeviceLayer final : public CControllerDeviceLayer {
public:
    uint32_t StoredFirmwareVersion() const override { return 0x0102; }
    int32_t DeviceKind() const override { return 6; }
    bool PhonoLevel() const override { return true; }
    bool IsIORunning() const override { return running; }
    void StopIO() override
    {
        g_calls.push_back("stop device I/O");
        running = false;
    }
    ~FakeDeviceLayer() override { g_calls.push_back("delete device layer"); }
    bool running = true;
};

std::unique_ptr<CControllerDeviceLayer> MakeFakeDeviceLayer() { return std::make_unique<FakeDeviceLayer>(); }

// The step number of a trace line ("23 recorder" -> 23, "~8 ..." -> 8).
int StepNumber(const std::string& line)
{
    return std::stoi(line.substr(line[0] == '~' ? 1 : 0));
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

class ControllerStepsTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        ResetLibraryDisplaySettings();
        g_calls.clear();
    }
    void TearDown() override
    {
        ControllerLayoutFixture::TearDown();
        DestroyDeckManager();
    }
};

TEST_F(ControllerStepsTest, WithNothingPluggedInEveryStepRunsInOrderAndTheMissingPartsAreSkipped)
{
    Build();
    const std::vector<std::string> built = RIdavezu::StepTrace();
    ASSERT_FALSE(built.empty());
    std::vector<int> numbers;
    for (const std::string& line : built)
        numbers.push_back(StepNumber(line));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    for (int step = 1; step <= 48; ++step)
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), step), numbers.end()) << "step " << step;

    // Each part of another subsystem says it was not there.
    for (const char* part : {"8 batch analyser", "14 overview builders", "24 recorder panel", "46 auto-loop managers",
                             "48 routing menus"})
        EXPECT_NE(IndexOf(built, std::string(part) + ": not plugged in"), built.size()) << part;
    // The least device layer stands in: the disconnected mode is announced
    // and nothing is connected.
    EXPECT_NE(m_controller->DeviceLayer(), nullptr);
    EXPECT_FALSE(m_controller->IsZQ1Connected());
    EXPECT_EQ(std::u16string(m_controller->GetConnectedHardwareName()), u"Disconnected");

    m_controller.reset();
    const std::vector<std::string>& all = RIdavezu::StepTrace();
    const std::vector<std::string> destroyed(all.begin() + static_cast<long>(built.size()), all.end());
    ASSERT_FALSE(destroyed.empty());
    std::vector<int> teardown;
    for (const std::string& line : destroyed) {
        EXPECT_EQ(line[0], '~') << line;
        teardown.push_back(StepNumber(line));
    }
    EXPECT_TRUE(std::is_sorted(teardown.begin(), teardown.end()));
    EXPECT_EQ(destroyed.back(), "~11 message registration");
}

TEST_F(ControllerStepsTest, PluggedPartsRunAtTheirPlaceAndAreTakenDownInTheDestructionOrder)
{
    PlugEveryPart(std::make_index_sequence<static_cast<size_t>(EControllerPart::Count)>());
    SetControllerDeviceLayerFactory(MakeFakeDeviceLayer);
    Build();

    const std::vector<std::string> expectedCreates = {
        "create batch analyser",    "create status progress bar", "create BPM graph",
        "create overview builders", "create preview overview builder", "create batch analyser panel",
        "create dropout indicator", "create calibrators",
        "create recorder panel",    "create deck elements",       "create loop slot digits",
        "create tempo display",     "create MIDI presets list",   "create auto-loop managers",
        "create routing menus"};
    EXPECT_EQ(g_calls, expectedCreates);
    const std::vector<std::string>& trace = RIdavezu::StepTrace();
    EXPECT_NE(m_controller->RecordingManager(), nullptr) << "the device layer owns a recorder";
    EXPECT_LT(IndexOf(trace, "17 device layer"), IndexOf(trace, "18 dropout indicator"));

    // The plugged device layer: its stored firmware version takes the place
    // of 0 (the box is filled at step 9, before the layer exists, and again
    // when the layer reports), its kind names the controller.
    auto* firmware = m_layout->FindElementAs<CGUIMessageBox>(u"Firmware Version");
    ASSERT_NE(firmware, nullptr);
    EXPECT_EQ(firmware->GetMessage(), u"");
    m_controller->ShowFirmwareVersion(0);
    EXPECT_EQ(firmware->GetMessage(), u"0x00000102");
    EXPECT_TRUE(m_controller->IsZQ3Connected());
    EXPECT_FALSE(m_controller->IsTTM57ZQConnected());
    EXPECT_EQ(std::u16string(m_controller->GetConnectedHardwareName()), u"ZQ3");

    g_calls.clear();
    m_controller.reset();
    const std::vector<std::string> expectedTeardown = {
        "destroy overview builders", "destroy preview overview builder", "destroy auto-loop managers",
        "destroy calibrators",       "stop device I/O",                  "delete device layer",
        "destroy batch analyser panel", "destroy batch analyser", "destroy status progress bar"};
    EXPECT_EQ(g_calls, expectedTeardown);
}

TEST_F(ControllerStepsTest, TheExitRunsThePluggedStepsInItsOrderAndDeletesTheDeviceLayer)
{
    SetControllerDeviceLayerFactory(MakeFakeDeviceLayer);
    ControllerPartCalls& calls = GetControllerPartCalls();
    calls.stopFileRelocation = [] { g_calls.push_back("2 stop file relocation"); };
    calls.storeAndUnloadSampleSlots = [] { g_calls.push_back("5 sample slots"); };
    calls.turnOffControllerOutputs = [] { g_calls.push_back("6 lights off"); };
    calls.endHistorySession = [] { g_calls.push_back("7 end history session"); };
    calls.detachOverviewBuilders = [] { g_calls.push_back("11 detach overview builders"); };
    calls.resetMediaCrates = [] { g_calls.push_back("12 reset media crates"); };
    calls.shutDownSongDatabase = [] { g_calls.push_back("13 song database"); };
    calls.saveLibraryWindowPreferences = [] { g_calls.push_back("14 library window preferences"); };
    Build();
    g_calls.clear();
    SendInternalMessage(kForceExit, nullptr, nullptr);
    EXPECT_EQ(m_controller->DeviceLayer(), nullptr);
    const std::vector<std::string> expected = {
        "2 stop file relocation", "5 sample slots",        "6 lights off",
        "7 end history session",  "delete device layer",   "11 detach overview builders",
        "12 reset media crates",  "13 song database",      "14 library window preferences"};
    EXPECT_EQ(g_calls, expected);
    g_calls.clear();
    m_controller.reset();
    EXPECT_TRUE(g_calls.empty()) << "the device layer is deleted once";
}

TEST_F(ControllerStepsTest, BatchAnalysisRunsWithoutAControllerOnTheMainAndSetupScreensOnly)
{
    static std::vector<bool> states;
    states.clear();
    GetControllerPartCalls().setBatchAnalysisActive = [](bool active) { states.push_back(active); };
    Build();
    states.clear(); // the screens the construction showed
    // No controller is connected (the disconnected mode).
    m_controller->SetFineSliderRepeatActive(1, true);
    m_controller->SetFineSliderRepeatActive(2, true);
    m_controller->SetFineSliderRepeatActive(4, true);
    m_controller->SetFineSliderRepeatActive(1, false);
    EXPECT_EQ(states, (std::vector<bool>{true, true, false}));
}

TEST_F(ControllerStepsTest, TheTimecodeDecksGetTheNoiseFloor)
{
    const NoiseFloor floor = DeckNoiseFloor();
    EXPECT_EQ(floor.level, 130);
    EXPECT_NEAR(floor.decibels, -48.03f, 0.005f);
    EXPECT_EQ(floor.threshold, 16900.0);

    static std::vector<std::pair<int32_t, float>> applied;
    applied.clear();
    GetControllerPartCalls().applyNoiseFloor = [](int32_t deck, float decibels, double threshold) {
        EXPECT_EQ(threshold, 16900.0);
        applied.emplace_back(deck, decibels);
    };
    ASSERT_TRUE(CreateDeckManager(CBigRect()));
    Build();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].first, 0);
    EXPECT_EQ(applied[1].first, 1);
    EXPECT_NEAR(applied[1].second, -48.03f, 0.005f);
}

TEST_F(ControllerStepsTest, TheControllerSetsTheLibraryFontSizeAndTheLibraryFontsFollowIt)
{
    EXPECT_EQ(GetLibraryFontSize(), 17);
    InstallLibraryFontResizer();
    CGUIFont* before = GetFontByIndex(10);
    ASSERT_NE(before, nullptr);
    const std::string face = before->RequestedFace();
    const int32_t weight = before->Weight();
    Build();
    SetLibraryFontResizer(nullptr);
    EXPECT_EQ(GetLibraryFontSize(), 18);
    const std::array<int32_t, 5> metrics{19, 17, 16, 16, 16};
    EXPECT_EQ(GetLibraryMetrics(), metrics);
    // Both library fonts: the same face and weight, 4 pixels below the size.
    for (int32_t slot : {10, 11}) {
        CGUIFont* font = GetFontByIndex(slot);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->Height(), 14) << slot;
        EXPECT_EQ(font->RequestedFace(), face);
        EXPECT_EQ(font->Weight(), weight);
    }
}

} // namespace

namespace {

// Ctrl+N (kToggleAudioRecord): the first starts a recording of the mix, the second
// ends it and saves it under its own name in the library's "Recording"
// folder; the menus chose AIFF and 16 bits. Its title and comment reach
// the file through the song writer.
TEST_F(ControllerStepsTest, ToggleAudioRecordRecordsTheMixIntoTheLibrary)
{
    ResetLibraryRootNameForTesting();
    m_env.Set("TARVEX_LIBRARY_ROOT", (m_temp.Path() / "library").string());
    CSongWriterManager writer;
    songrecord::SetWriterLink(&writer);
    Build();
    CRecordingManager* recorder = m_controller->RecordingManager();
    ASSERT_NE(recorder, nullptr);
    EXPECT_NE(recorder->GetFileFormat(), CRecordingManager::kWaveFormat) << "the first item, AIFF";
    // Without a controller only the preview player plays: there is no mix,
    // so Ctrl+N records nothing and leaves no file.
    ASSERT_TRUE(g_standalonePlayer != nullptr && g_standalonePlayer->IsRunning());
    EXPECT_TRUE(m_controller->OnKeyDown(0x31, 0x1000, false));
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "library" / "Recording temp"));
    // A controller's mixer takes the decks over from the preview player, as
    // its connection does, and feeds the recorder.
    g_standalonePlayer->Stop();
    EXPECT_TRUE(m_controller->OnKeyDown(0x31, 0x1000, false)); // Ctrl+N
    ASSERT_TRUE(recorder->IsRecording());
    // What the mixer's record tap gives: a second of a quiet tone, and a
    // value past full scale that is clamped.
    std::vector<float> mix(2 * 44100);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = 0.25f * std::sin(static_cast<float>(i / 2) * 0.1f);
    mix[0] = 3.0f;
    recorder->PushFloatFrames(mix.data(), 44100, 1.0f);
    SendInternalMessage(kToggleAudioRecord, reinterpret_cast<void*>(intptr_t{0x2000}), nullptr);
    EXPECT_FALSE(recorder->IsRecording());
    const std::filesystem::path saved = m_temp.Path() / "library" / "Recording" / "Tarvex Recording 1.aif";
    ASSERT_TRUE(std::filesystem::exists(saved));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((writer.CountQueued() > 0 || writer.GetCurrentSong() != nullptr) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(writer.CountQueued(), 0);
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(saved);
    ASSERT_GT(bytes.size(), 54u + 44100u * 4u);
    auto be32 = [&](size_t at) {
        return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    };
    EXPECT_EQ(be32(42), 44100u * 4u + 8u) << "the SSND chunk holds the second";
    EXPECT_EQ(bytes[54], 0x7F) << "clamped to full scale, big-endian";
    EXPECT_EQ(bytes[55], 0xFF);
    // The "ID3 " chunk lies inside the FORM: mutagen reads the title and
    // the comment.
    EXPECT_EQ(be32(4), bytes.size() - 8);
    const auto tags = testsupport::RunCommand({testsupport::SystemPython(), "-c", R"PY(
import sys, mutagen.aiff
tags = mutagen.aiff.AIFF(sys.argv[1]).tags
print(tags["TIT2"].text[0])
print([c.text[0] for k, c in tags.items() if k.startswith("COMM")][0][:9])
)PY", saved.string()});
    EXPECT_EQ(tags.status, 0);
    EXPECT_EQ(tags.output, "Tarvex Recording 1\nRecorded \n");
    ResetLibraryRootNameForTesting();
    DeliverPostedMessages();
    RunDueTasks();
    songrecord::SetWriterLink(nullptr);
}

} // namespace
