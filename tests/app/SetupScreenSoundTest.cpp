// The setup screen's sound settings against a real PortAudio stream: the
// controller over the built-in layout with the program's deck manager and
// mixer, the controller's sound interface an ALSA file PCM ("ctrl_sim2")
// of the sound output tests' HOME.
// Test label: threads (the sound stream's callback)
#include "audio/NativeMixer.h"
#include "control/ControllerDeviceLayer.h"
#include "core/StatusBarManager.h"
#include "core/UserIOHub.h"
#include "tests/support/BusTrace.h"
#include "tests/support/RecordingStatusBar.h"
#include "audio/SoundDevice.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "deck/DeckManager.h"
#include "gui/screens/ControllerModeVisibility.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "tests/audio/SoundOutFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

namespace {

using testsupport::BusTrace;

class SetupScreenSoundTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        const std::filesystem::path& home = soundtest::SharedHome();
        std::filesystem::remove(home / "out2.raw");
        m_env.Set("HOME", home.string());
        m_env.Unset("ALSA_CONFIG_PATH");
        static const bool kKeepAudioLoaded = platform::InitializeAudio();
        (void)kKeepAudioLoaded;
        m_env.Set(platform::kAudioDeviceVariable, "ctrl_sim2");
        SoundDevice().SetDeviceOverride("");
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
    }
    void TearDown() override
    {
        if (g_nativeMixer)
            SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
        DeliverPostedMessages();
        ControllerLayoutFixture::TearDown();
        DestroyDeckManager();
    }
    // Waits for a few more callbacks of the open stream; false after a bound
    // that only guards a hang.
    static bool MoreCallbacks()
    {
        const uint64_t from = SoundDevice().CallbackCount();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (SoundDevice().CallbackCount() < from + 4) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

// The buffer size slider at 256, then the apply button: the setting holds
// 256 and the stream, reconnected, calls back with 256 frames. A release of
// the button (data 0) applies nothing.
TEST_F(SetupScreenSoundTest, AppliedBufferSizeReachesTheReconnectedStream)
{
    ASSERT_EQ(WriteSettingDword(CNativeMixer::kBufferSizeSetting, 512), 0);
    Build();
    ASSERT_NE(g_nativeMixer, nullptr);
    PostInternalMessage(846, nullptr, nullptr); // a software mixer row on ctrl_sim2
    DeliverPostedMessages();
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_TRUE(MoreCallbacks());
    EXPECT_EQ(SoundDevice().LastCallbackFrames(), 512u);

    auto* slider = m_layout->FindElementAs<CGUISlider>(u"USB Buffer Slider");
    auto* apply = m_layout->FindElementAs<CGUIButton>(u"Apply Latency Button");
    ASSERT_TRUE(slider && apply);
    slider->SetValue(256.0f);
    SendInternalMessage(slider->GetEvent(0), nullptr, slider);
    EXPECT_TRUE(apply->IsVisible()) << "the slider differs from the stream's size";
    apply->SetOn(true);
    SendInternalMessage(apply->GetEvent(0), reinterpret_cast<void*>(intptr_t{0}), apply);
    EXPECT_EQ(g_nativeMixer->FramesPerBuffer(), 512) << "a release applies nothing";
    SendInternalMessage(apply->GetEvent(0), reinterpret_cast<void*>(intptr_t{1}), apply);
    DeliverPostedMessages();
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(CNativeMixer::kBufferSizeSetting, stored));
    EXPECT_EQ(stored, 256u);
    EXPECT_FALSE(apply->IsVisible());
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_TRUE(MoreCallbacks());
    EXPECT_EQ(SoundDevice().LastCallbackFrames(), 256u);
    // The slider now matches the stream: the apply button stays hidden.
    SendInternalMessage(slider->GetEvent(0), nullptr, slider);
    EXPECT_FALSE(apply->IsVisible());
}

// The aux input through the real mixer: the sound interface's capture reads
// a raw 1 kHz sine ("ctrl_sim2_in"), "X-F A" is chosen in the setup screen's
// aux routing menu, and the master carries the sine while the crossfader
// stands at A and nothing once it stands at B (numpy RMS of the output file
// either side of the move). The microphone menu has no channel to route on
// any controller row; the aux input takes the same routing path.
TEST_F(SetupScreenSoundTest, AuxRoutedToSideAReachesTheMasterOnlyWithTheCrossfaderAtA)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    const std::filesystem::path home = soundtest::SharedHome();
    const testsupport::CommandResult made = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, numpy as np\n"
         "t = np.arange(44100 * 40) / 44100.0\n"
         "s = (0.5 * np.sin(2 * np.pi * 1000 * t) * 2 ** 31).astype('<i4')\n"
         "np.stack([s, s], 1).tofile(sys.argv[1])\n",
         (home / "in2.raw").string()});
    ASSERT_EQ(made.status, 0) << made.output;
    m_env.Set(platform::kAudioDeviceVariable, "ctrl_sim2_in");
    InstallRoutingMenuPart();
    Build();
    ASSERT_NE(g_nativeMixer, nullptr);
    PostInternalMessage(846, nullptr, nullptr); // a software mixer row with an aux input
    DeliverPostedMessages();
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_EQ(g_nativeMixer->AuxChannelCount(), 1);

    auto* menu = m_layout->FindElementAs<CGUIPopupMenu>(u"Aux Routing Menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetItemCount(), 4);
    menu->SelectIndex(1);
    ASSERT_TRUE(menu->IsItemChecked(u"X-F A"));
    BusTrace announced({kAuxXFASelected});
    SendInternalMessage(menu->GetEvent(0), nullptr, menu);
    EXPECT_EQ(announced.seen.size(), 1u);

    // Frames written to the output file so far.
    auto written = [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(home / "out2.raw", error);
        return error ? 0 : static_cast<long long>(size / 8);
    };
    auto crossfader = [](float value) {
        SendUserIOMessage(kCrossfader, NewUserIOFloatMessage(kCrossfader, kDefaultDecks, 0, value, 0));
        DrainUserIOQueue();
    };
    auto runFor = [&](long long frames) {
        const long long until = written() + frames;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (written() < until && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return written();
    };
    crossfader(0.0f);
    const long long atA = runFor(4 * 44100 / 10);
    const long long endA = runFor(44100);
    crossfader(1.0f);
    const long long atB = runFor(4 * 44100 / 10);
    const long long endB = runFor(44100);
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    ASSERT_GT(endB, atB);
    const testsupport::CommandResult checked = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, numpy as np\n"
         "a = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2) / 2 ** 31\n"
         "x = a[int(sys.argv[2]):int(sys.argv[3]), 0]\n"
         "y = a[int(sys.argv[4]):int(sys.argv[5]), 0]\n"
         "ra, rb = np.sqrt(np.mean(x ** 2)), np.sqrt(np.mean(y ** 2))\n"
         "peak = np.argmax(np.abs(np.fft.rfft(x))) * 44100.0 / len(x)\n"
         "assert ra > 0.01 and abs(peak - 1000) < 50, (ra, peak)\n"
         "assert rb < 1e-4, rb\n"
         "print(ra, rb)\n",
         (home / "out2.raw").string(), std::to_string(atA), std::to_string(endA), std::to_string(atB),
         std::to_string(endB)});
    EXPECT_EQ(checked.status, 0) << checked.output;
}

// The stop-audio and MIDI reconnect requests reach the controller device
// layer's own thread (on the in-process fake MIDI backend): a revert closes
// the sound and returns to the disconnected mode, showing the text it
// carried; a reconnect asks the mixer to let go of the sound interface and
// scans the MIDI devices again.
TEST_F(SetupScreenSoundTest, RevertAndReconnectRequestsAreActedOnOnceByTheDeviceThread)
{
    m_controller.reset();
    m_layout.reset();
    const std::filesystem::path script = m_temp.Path() / "nothing.midi";
    std::ofstream(script) << "";
    m_env.Set("TARVEX_MIDI_SCRIPT", script.string());
    InstallControllerDeviceLayer();
    std::vector<std::u16string> shown;
    gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(shown));
    Build();
    ASSERT_NE(m_controller->DeviceLayer(), nullptr);
    ASSERT_TRUE(m_controller->DeviceLayer()->IsIORunning());

    BusTrace trace({kDisconnectedMode, kDisconnectAudio});
    auto waitFor = [&](int32_t id) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (trace.Count(id) == 0 && std::chrono::steady_clock::now() < until) {
            DeliverPostedMessages();
            gStatusBarManager->Run();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A second action would show within a few more passes of the thread.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            DeliverPostedMessages();
            gStatusBarManager->Run();
        }
        return trace.Count(id);
    };
    static const std::u16string kText = u"Error: Failed to connect audio!!";
    SendInternalMessage(kRevertToDisconnectedMode, const_cast<char16_t*>(kText.c_str()), nullptr);
    EXPECT_GE(waitFor(kDisconnectedMode), 1);
    EXPECT_NE(std::find(shown.begin(), shown.end(), kText), shown.end()) << "the request's text is shown";
    for (const auto& [id, data] : trace.seen)
        if (id == kDisconnectedMode) {
            EXPECT_EQ(data, 1);
        }

    const int audioBefore = trace.Count(kDisconnectAudio);
    SendInternalMessage(kReconnectMidi, nullptr, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (trace.Count(kDisconnectAudio) == audioBefore && std::chrono::steady_clock::now() < until) {
        DeliverPostedMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(trace.Count(kDisconnectAudio), audioBefore);

    // The status bar text message: a text is shown, a null one shows nothing.
    const size_t before = shown.size();
    EXPECT_TRUE(SendInternalMessage(kSetStatusBarText, nullptr, nullptr));
    static const std::u16string kStatus = u"Library saved";
    EXPECT_TRUE(SendInternalMessage(kSetStatusBarText, const_cast<char16_t*>(kStatus.c_str()), nullptr));
    for (int i = 0; i < 40 && shown.size() == before; ++i) {
        gStatusBarManager->Run();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back(), kStatus);

    m_controller.reset();
    m_layout.reset();
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
}

} // namespace
