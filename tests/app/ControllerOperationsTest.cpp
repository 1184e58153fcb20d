// Test label: threads (the database manager's drive workers)
// The controller's small operations: fine-slider recentring (also around a
// stopped deck), the range buttons, the backup reminder's text and the
// type-ahead buffer it owns, and the backup asked for at exit.
#include "app/RIdavezu.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/VolumeWatcher.h"
#include "core/Task.h"
#include "core/TimedTextBuffer.h"
#include "control/ControllerState.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUISlider.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "platform/AudioStream.h"
#include "platform/Drives.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Gives each test a controller of its own with no layout or deck manager, so sliders are handed to
// it directly. Tests of free functions further down use plain TEST and skip this setup.
class ControllerOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are set before the controller is constructed, so anything it reads while
        // being built already sees them.
        m_env.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
        m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string());
        InitTaskList();
        m_controller = std::make_unique<RIdavezu>();
    }
    void TearDown() override
    {
        // The controller goes first, so messages still queued after its destruction are freed as
        // well.
        m_controller.reset();
        FreePostedMessages();
    }

    testsupport::TempDir m_temp;
    // Declared after m_temp and therefore destroyed before it: the variable naming the folder is
    // dealt with while the folder still exists.
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<RIdavezu> m_controller;
};

TEST_F(ControllerOperationsTest, AFineSliderIsRecentredOnTheDeckSpeed)
{
    CGUISlider slider;
    // A negative speed counts by its size: -1.02 gives the centre 1.02, with a range of 1 % either
    // way (1.02 * 0.99 = 1.0098, 1.02 * 1.01 = 1.0302).
    m_controller->RecentreFineSlider(&slider, false, -1.02f);
    EXPECT_FLOAT_EQ(m_controller->FineValue(false), 1.02f);
    EXPECT_NEAR(slider.GetLow(), 1.0098f, 1e-6f);
    EXPECT_NEAR(slider.GetHigh(), 1.0302f, 1e-6f);
    EXPECT_NEAR(slider.GetValue(), 1.02f, 1e-5f);

    // The user moved the fine slider: the offset from the centre scales
    // with the new speed.
    m_controller->SetFineSliderActive(true);
    slider.SetValue(1.0251f); // 0.5 % above 1.02
    // The ratio to the old centre is kept, not the distance: 1.0251 / 1.02 = 1.005, so the slider
    // lands on 0.8 * 1.005 = 0.804. The fine value itself is the plain speed, kept under the flag
    // passed in.
    m_controller->RecentreFineSlider(&slider, true, 0.8f);
    EXPECT_FLOAT_EQ(m_controller->FineValue(true), 0.8f);
    EXPECT_NEAR(slider.GetValue(), 0.8f * 1.005f, 1e-4f);
}

TEST_F(ControllerOperationsTest, RecentringAroundAStoppedDeckTakesTheNewSpeed)
{
    CGUISlider slider;
    m_controller->RecentreFineSlider(&slider, false, 0.0f); // a stopped deck: centre 0
    EXPECT_EQ(slider.GetLow(), 0.0f);
    EXPECT_EQ(slider.GetHigh(), 0.0f);
    m_controller->SetFineSliderActive(true);
    // With value and centre both 0, the ratio used for an active slider would be 0 / 0. The slider
    // must take the new speed itself instead of a NaN.
    m_controller->RecentreFineSlider(&slider, false, 1.0f);
    EXPECT_TRUE(std::isfinite(slider.GetValue()));
    EXPECT_NEAR(slider.GetValue(), 1.0f, 1e-5f);
    EXPECT_NEAR(slider.GetLow(), 0.99f, 1e-6f);
    // Without a slider only the fine value changes.
    m_controller->RecentreFineSlider(nullptr, false, 1.1f);
    EXPECT_FLOAT_EQ(m_controller->FineValue(false), 1.1f);
}

TEST(RangeButtons, AnEventLightsItsButtonOnlyAndAnyOtherEventNone)
{
    CGUIButton half, r3345, one, r4533, two;
    CGUIButton* const buttons[5] = {&half, &r3345, &one, &r4533, &two};
    // Lit beforehand, so the next call has to turn a button off as well as light one.
    one.SetOn(true);
    SetRangeButtons(kRange4533A, false, buttons);
    EXPECT_TRUE(r4533.IsOn());
    for (CGUIButton* other : {&half, &r3345, &one, &two})
        EXPECT_FALSE(other->IsOn());
    // An id that belongs to no range button still clears the row, including the button lit just
    // before.
    SetRangeButtons(700, false, buttons);
    for (CGUIButton* button : buttons)
        EXPECT_FALSE(button->IsOn());
    SetRangeButtons(kRangeHalfB, true, buttons);
    EXPECT_TRUE(half.IsOn());

    // The ratios of the two mixed ranges are reciprocals: 1 / 1.35 = 0.7407407. kRangeHalfAux
    // yields 1, not 0.5.
    const struct {
        int32_t event;
        float ratio;
    } ratios[] = {{kRangeHalfA, 0.5f},   {kRange3345B, 0.7407407f}, {kRangeOneA, 1.0f},
                  {kRange4533B, 1.35f},  {kRangeTwoA, 2.0f},        {kRangeHalfAux, 1.0f}};
    for (const auto& c : ratios)
        EXPECT_FLOAT_EQ(RangeButtonRatio(c.event), c.ratio) << c.event;
}

TEST(BackupReminder, OneDriveGetsTheSentenceSeveralAreListed)
{
    // No drives give an empty text. Several are joined with a comma and a space, and the sentence
    // then starts with the drive names.
    EXPECT_EQ(BackupReminderText({}), u"");
    EXPECT_EQ(BackupReminderText({u"Music"}), u"Your Zarno library backup on Music is more than one week old.");
    EXPECT_EQ(BackupReminderText({u"Music", u"USB Stick"}), u"Music, USB Stick is more than one week old.");
}

TEST_F(ControllerOperationsTest, TheControllerOwnsATypeAheadBuffer)
{
    ASSERT_NE(m_controller->TypeAhead(), nullptr);
    m_controller->TypeAhead()->PushChar(u'q');
    ASSERT_NE(m_controller->TypeAhead()->GetTypedText(), nullptr);
    EXPECT_EQ(*m_controller->TypeAhead()->GetTypedText(), u"q");
}

TEST_F(ControllerOperationsTest, ToolTipPermissionIsFrozenOnceTheExitStarts)
{
    m_controller->SetTooltipsAllowed(false);
    EXPECT_FALSE(m_controller->TooltipsAllowed());
    // Left at true before the exit message, so that the later false shows whether the setter still
    // has an effect.
    m_controller->SetTooltipsAllowed(true);
    SendInternalMessage(kForceExit, nullptr, nullptr);
    m_controller->SetTooltipsAllowed(false);
    EXPECT_TRUE(m_controller->TooltipsAllowed());
}

TEST_F(ControllerOperationsTest, FineSliderRepeatRunsOnTheMainScreenOnlyWithAController)
{
    // The controller mode is global and not part of the fixture, so the test sets it at the start
    // and puts it back at the end.
    SetControllerMode(kDisconnectedMode);
    m_controller->SetFineSliderRepeatActive(1, true);
    EXPECT_FALSE(m_controller->FineSliderRepeatActive()) << "no controller: no repeat";
    SetControllerMode(kNS6Mode);
    // The first argument is the screen: 2 is refused even with a controller connected, 1 is
    // accepted.
    m_controller->SetFineSliderRepeatActive(2, true);
    EXPECT_FALSE(m_controller->FineSliderRepeatActive()) << "setup screen";
    m_controller->SetFineSliderRepeatActive(1, true);
    EXPECT_TRUE(m_controller->FineSliderRepeatActive());
    m_controller->StopFineSliderRepeat(1);
    EXPECT_FALSE(m_controller->FineSliderRepeatActive());
    SetControllerMode(kDisconnectedMode);
}

TEST(ControllerTests, HardwareNamesAndDeckModesWithoutDecks)
{
    const struct {
        int32_t kind;
        const char16_t* name;
    } names[] = {{0, u"Disconnected"}, {1, u"ZQ1"}, {4, u"TTM57ZQ"}, {6, u"ZQ3"}, {7, nullptr}, {-1, nullptr}};
    // A null name in the table marks a kind without one. It is compared as a pointer, because
    // building a string from null is undefined.
    for (const auto& c : names) {
        const char16_t* name = GetConnectedHardwareName(c.kind);
        if (!c.name)
            EXPECT_EQ(name, nullptr) << c.kind;
        else
            EXPECT_EQ(std::u16string(name), c.name) << c.kind;
    }
    // No deck manager: no deck is in any mode.
    EXPECT_FALSE(IsDeckInAbsoluteMode(0));
    EXPECT_FALSE(IsDeckInRelativeMode(0));
    EXPECT_FALSE(IsDeckInInternalMode(0));
}

} // namespace

namespace {

// Notes the data of every kShowAutoBackupPrompt.
class BackupPromptListener final : public CMessageReceiver {
public:
    BackupPromptListener() { RegisterMessageReceiver(kShowAutoBackupPrompt, this); }
    // The bus was given a raw pointer to this object, so it must be withdrawn before the object
    // dies.
    ~BackupPromptListener() override { UnregisterMessageReceiver(kShowAutoBackupPrompt, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        shown.push_back(reinterpret_cast<intptr_t>(data));
        // Reports the message as not handled, so listening does not claim it.
        return false;
    }
    std::vector<intptr_t> shown;
};

// The exit's backup question asks about the drives whose library backup is
// due, and a yes has those drives backed up when they close at exit.
TEST_F(ControllerOperationsTest, TheBackupChosenAtExitIsMadeForTheOverdueDrives)
{
    const std::filesystem::path library = m_temp.Path() / "Library";
    std::filesystem::create_directories(library);
    m_env.Set("TARVEX_LIBRARY_ROOT", library.string());
    const std::string table = (m_temp.Path() / "mountinfo").string();
    // The unnamed stream closes at the end of this statement, so the table is fully written before
    // its path is handed over. It lists a single drive, mounted at the root.
    std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    platform::SetMountInfoPathForTesting(table);
    platform::ResetDriveKeysForTesting();
    // Earlier hooks are cleared so that, of the global steps, just the database manager's take
    // part in the start-up.
    ClearGlobalStepHooks();
    InstallDatabaseManagerHooks();
    StartUpApplication(CBigRect());
    CDatabaseManager* database = GetDatabaseManager();
    ASSERT_NE(database, nullptr);
    CDriveContainer* root = database->GetDriveContainer(platform::DriveKeyForPath("/"));
    ASSERT_NE(root, nullptr);
    // The drive loads on a worker thread, so the test polls for at most 500 * 10 ms = 5 seconds.
    for (int i = 0; i < 500 && !root->IsLoaded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(root->IsLoaded());

    BackupPromptListener prompt;
    // The check only raises the prompt; no drive is marked until RequestLibraryBackup stands in
    // for the user's yes.
    m_controller->CheckBackupReminder(); // no backup yet: due
    EXPECT_EQ(prompt.shown, std::vector<intptr_t>{1});
    EXPECT_FALSE(root->IsBackupRequested());
    m_controller->RequestLibraryBackup();
    EXPECT_TRUE(root->IsBackupRequested());
    // The marked drive is backed up while it closes, so the folders can be checked only after this
    // call. The temporary folder must be gone by then.
    ShutDownApplication();
    EXPECT_TRUE(std::filesystem::exists(m_temp.Path() / "LibraryBackup" / "database V2"));
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "LibraryBackupTemp"));

    // Hooks, volume handlers, mount table path and drive keys are process-wide and would otherwise
    // carry over into later tests.
    ClearGlobalStepHooks();
    GetVolumeHandlers() = {};
    platform::SetMountInfoPathForTesting("");
    platform::ResetDriveKeysForTesting();
}

} // namespace
