// Devices noticed by the running program: a sound card that arrives (read
// from a stand-in for /proc/asound) makes the controller device layer
// rescan when it may be a supported controller, never for vendor 13e5; the
// start-up drive scan gives each drive that holds an audio disc its CD and
// none to a drive without one (stand-in drives: no real drive in CI).
#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "control/SoundCardArrival.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/SoundCardWatcher.h"
#include "core/UserIOHub.h"
#include "formats/AudioCDManager.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "platform/MidiPorts.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(SoundCardArrival, ControllersAndTheListedPairsRescanOthersDoNot)
{
    struct Case {
        uint16_t vendor;
        uint16_t product;
        bool rescan;
    };
    const Case cases[] = {
        {0x15E4, 0x004B, true},  // a row of the hardware controller table
        {0x15E4, 0x0077, true},  // another row
        {0x0A4A, 0xFFDD, true},  // the pairs whose audio arrives apart
        {0x1235, 0x0018, true},  //
        {0x1AA1, 0x0110, true},  //
        {0x08E4, 0x015C, true},  //
        {0x13E5, 0x0001, false}, // vendor 13e5: never
        {0x13E5, 0x004B, false}, //
        {0x8086, 0xA170, false}, // a built-in card
        {0x15E4, 0x9999, false}, // a known vendor, an unknown product
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoundCardArrivalNeedsRescan(c.vendor, c.product), c.rescan) << std::hex << c.vendor << ":"
                                                                              << c.product;
}

TEST(SoundCardArrival, ACardPluggedInStampsTheDeviceLayer)
{
    testsupport::TempDir root;
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", (root / "library").string());
    ResetLibraryRootNameForTesting();
    ResetUserIOHubForTesting();
    auto midi = std::make_unique<CMIDIManager>();
    CHardwareDeviceManager::Options options;
    options.startThread = false;
    auto devices =
        std::make_unique<CHardwareDeviceManager>(*midi, std::make_unique<platform::CFakeMidiBackend>(), options);
    ASSERT_EQ(gHardwareDeviceManager.load(), devices.get());

    CSoundCardWatcher watcher(root.Path().string());
    watcher.Poll(OnSoundCardArrival);
    fs::create_directories(root / "card1");
    std::ofstream(root / "card1" / "usbid") << "13e5:0001\n";
    watcher.Poll(OnSoundCardArrival);
    EXPECT_EQ(devices->ArrivalStamp(), 0u);
    fs::create_directories(root / "card2");
    std::ofstream(root / "card2" / "usbid") << "15e4:004b\n";
    watcher.Poll(OnSoundCardArrival);
    EXPECT_NE(devices->ArrivalStamp(), 0u);

    devices.reset();
    midi.reset();
    DeliverPostedMessages();
    // Without the device layer an arrival is harmless.
    OnSoundCardArrival(0x15E4, 0x004B);
    ResetLibraryRootNameForTesting();
}

class DriveScanStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "library").string());
        m_env.Set("XDG_DATA_HOME", (m_dir / "data").string());
        m_env.Unset("TARVEX_CD_IMAGE");
        ResetLibraryRootNameForTesting();
        // A stand-in drive that is no drive: it answers no disc.
        fs::create_directories(m_dir / "dev");
        std::ofstream(m_dir / "dev" / "sr0") << "not a drive";
        m_env.Set("TARVEX_CD_DEVICE_ROOT", (m_dir / "dev").string());
    }
    void TearDown() override { ResetLibraryRootNameForTesting(); }

    // The CDs the start-up order's drive scan made (the drives' poll task
    // does not run: no tick runs here).
    size_t CDsAfterStartUp()
    {
        ClearGlobalStepHooks();
        InstallCrateManagerHooks();
        InstallDatabaseManagerHooks();
        InstallAudioCDManagerStep();
        StartUpApplication(CBigRect(0, 700, 0, 1024));
        EXPECT_NE(gAudioCDManager, nullptr);
        const size_t count = gAudioCDManager ? gAudioCDManager->GetCount() : 0;
        ShutDownApplication();
        ClearGlobalStepHooks();
        DeliverPostedMessages();
        return count;
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
};

TEST_F(DriveScanStepTest, OnlyADriveHoldingADiscGetsItsCD)
{
    // The stand-in drive: no disc, no CD.
    EXPECT_EQ(CDsAfterStartUp(), 0u);

    // A disc image in the drive: its CD.
    std::ofstream(m_dir / "disc.bin", std::ios::binary) << std::string(2352 * 75, '\0');
    std::ofstream(m_dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    m_env.Set("TARVEX_CD_IMAGE", (m_dir / "disc.cue").string());
    EXPECT_EQ(CDsAfterStartUp(), 1u);

    // The image's disc taken out: none.
    fs::remove(m_dir / "disc.cue");
    EXPECT_EQ(CDsAfterStartUp(), 0u);
}

} // namespace
