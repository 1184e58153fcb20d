// The controller built over the real layout document (and variants of it):
// the messages it sends while it is made, the setup controls it reads from
// the stored settings, the menus it fills, and no thread left behind once
// it is deleted.
#include "app/ApplicationManagers.h"
#include "app/RIdavezu.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "core/StatusBarManager.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/GUIWarning.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "platform/AudioStream.h"
#include "platform/PowerStatus.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <map>

namespace {

size_t ThreadCount()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// Counts the messages of interest and keeps their last data.
class Counter final : public CMessageReceiver {
public:
    Counter()
    {
        for (int32_t id : kIds)
            RegisterMessageReceiver(id, this);
    }
    ~Counter() override
    {
        for (int32_t id : kIds)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        ++counts[id];
        last[id] = reinterpret_cast<intptr_t>(data);
        return false;
    }
    static constexpr int32_t kIds[] = {kDisconnectedMode, kApplyLatency, kLRBalanceA, kLRBalanceB, kMSBalanceA,
                                       kMSBalanceB,       kRecordFormatMenu, kMainScreen};
    std::map<int32_t, int> counts;
    std::map<int32_t, intptr_t> last;
};

// The built-in document with one element replaced (or removed).
std::string DocumentWith(const std::string& find, const std::string& replace)
{
    std::string document = BuiltInLayoutDocument();
    const size_t at = document.find(find);
    if (at != std::string::npos)
        document.replace(at, find.size(), replace);
    return document;
}

class ControllerConstructionTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        // ThreadSanitizer starts a thread of its own at a program's first
        // thread: let it start before the count, so it is not taken for
        // one the controller left behind.
        std::thread([] {}).join();
        // The helper bringing in the main layer's pages is not the
        // controller's either.
        AwaitMainLayerPages();
        m_threadsBefore = ThreadCount();
    }
    float UsbBuffer() const { return m_layout->FindElementAs<CGUISlider>(u"USB Buffer Slider")->GetValue(); }

    size_t m_threadsBefore = 0;
    Counter counter;
};

TEST_F(ControllerConstructionTest, TheRealLayoutGetsItsStartState)
{
    Build();
    EXPECT_EQ(counter.counts[kDisconnectedMode], 1);
    EXPECT_EQ(counter.last[kDisconnectedMode], 1);
    // No buffer size stored: 512 samples, and the latency applied.
    EXPECT_FLOAT_EQ(UsbBuffer(), 512.0f);
    EXPECT_EQ(counter.counts[kApplyLatency], 1);
    EXPECT_EQ(counter.last[kApplyLatency], 1);
    // The record menus: one choice of two, the first chosen.
    for (const auto& [id, items] : {std::pair<std::u16string, std::vector<std::u16string>>{u"Record Format", {u"AIFF", u"WAVE"}},
                                    {u"Record Bit Depth", {u"16 Bit", u"24 Bit"}}}) {
        auto* menu = m_layout->FindElementAs<CGUIPopupMenu>(id);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->GetItemCount(), 2);
        for (int32_t i = 0; i < 2; ++i) {
            std::u16string text;
            bool checked = false;
            ASSERT_TRUE(menu->GetItem(i, text, checked));
            EXPECT_EQ(text, items[static_cast<size_t>(i)]);
        }
        EXPECT_TRUE(menu->IsOneOnly());
        EXPECT_EQ(menu->GetSelectedIndex(), 0);
    }
    EXPECT_EQ(counter.counts[kRecordFormatMenu], 1);
    EXPECT_EQ(m_layout->GetCurrentScreen(), 1);
    // The setup screen starts without its MIDI page.
    CGUIElement* midiTab = m_layout->FindElement(u"MIDI Setup Button");
    ASSERT_NE(midiTab, nullptr);
    EXPECT_FALSE(midiTab->TakesUpSpace());

    m_controller.reset();
    EXPECT_EQ(ThreadCount(), m_threadsBefore);
}

TEST_F(ControllerConstructionTest, TheStoredBufferSizeIsShownWithinTheSlidersRange)
{
    // Without a controller the slider's choices run 64..1024 in doublings.
    const struct {
        uint32_t stored;
        float shown;
    } cases[] = {{256, 256.0f}, {4096, 1024.0f}};
    for (const auto& c : cases) {
        ASSERT_EQ(WriteSettingDword(u"Audio_Buffer_Size_Samples", c.stored), 0);
        Build();
        EXPECT_FLOAT_EQ(UsbBuffer(), c.shown) << c.stored;
        m_controller.reset();
        m_layout.reset();
    }
}

TEST_F(ControllerConstructionTest, BalanceKnobsAreCentredOnlyWhenAllFourExist)
{
    // The real layout has all four.
    Build();
    for (int32_t id : {kLRBalanceA, kLRBalanceB, kMSBalanceA, kMSBalanceB}) {
        EXPECT_EQ(counter.counts[id], 1) << id;
        EXPECT_EQ(counter.last[id], 0) << id;
    }
    m_controller.reset();
    m_layout.reset();
    counter.counts.clear();

    // Three of four: none is touched and nothing is sent.
    const std::string document = BuiltInLayoutDocument();
    const size_t at = document.find("<CGUIKnob id=\"KnobMSBalanceB\"");
    ASSERT_NE(at, std::string::npos);
    const std::string line = document.substr(at, document.find("/>", at) + 2 - at);
    Build(DocumentWith(line, ""));
    EXPECT_EQ(counter.counts[kLRBalanceA] + counter.counts[kLRBalanceB] + counter.counts[kMSBalanceA] +
                  counter.counts[kMSBalanceB],
              0);
}

// The window reads the power supply as the system reports it (here a fake
// folder: mains offline, battery at 42 %) and the controller shows it.
TEST_F(ControllerConstructionTest, OnBatteryThePowerWarningShowsTheCharge)
{
    Build();
    auto* warning = m_layout->FindElementAs<CGUIWarning>(u"Power Warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->IsVisible());
    EXPECT_FALSE(warning->TakesUpSpace());

    testsupport::TempDir power;
    auto entry = [&](const char* name, std::initializer_list<std::pair<const char*, const char*>> values) {
        std::filesystem::create_directories(power.Path() / name);
        for (const auto& [file, value] : values)
            std::ofstream(power.Path() / name / file) << value << "\n";
    };
    entry("AC", {{"type", "Mains"}, {"online", "0"}});
    entry("BAT0", {{"type", "Battery"}, {"capacity", "42"}});
    platform::PowerStatus status;
    ASSERT_TRUE(platform::ReadPowerStatus(status, power.Path().string()));
    m_controller->ShowPowerWarning(status.acLineStatus == 0, status.batteryPercent);
    EXPECT_TRUE(m_controller->OnBattery());
    EXPECT_EQ(warning->GetMessage(), u"Battery 42%");
    EXPECT_TRUE(warning->IsVisible());
    EXPECT_TRUE(warning->TakesUpSpace());

    m_controller->ShowPowerWarning(false, 42);
    EXPECT_FALSE(m_controller->OnBattery());
    EXPECT_FALSE(warning->IsVisible());
    EXPECT_FALSE(warning->TakesUpSpace());
}

// The status bar on the layout's "Task Status Bar": a warning given on a
// worker thread shows in the box on the next run, in colour slot 34.
TEST_F(ControllerConstructionTest, StatusMessagesShowInTheTaskStatusBar)
{
    Build();
    auto* box = m_layout->FindElementAs<CGUIProgressBarWithText>(u"Task Status Bar");
    ASSERT_NE(box, nullptr);
    CStatusBarManager manager(MakeLayoutStatusBarDisplay());
    gStatusBarManager = &manager;
    std::thread worker([] { ShowStatusBarMessage(u"Warning: Crossfader is disabled."); });
    worker.join();
    manager.Run();
    EXPECT_EQ(box->GetMessage(), u"Warning: Crossfader is disabled.");
    EXPECT_EQ(box->GetTextColor(), GetColorManager().GetColor(34));
    gStatusBarManager = nullptr;
}

TEST_F(ControllerConstructionTest, TheFirmwareVersionIsShownInHexadecimal)
{
    Build();
    auto* box = m_layout->FindElementAs<CGUIMessageBox>(u"Firmware Version");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetMessage(), u"") << "no controller reported one";
    m_controller->ShowFirmwareVersion(0x1A2B);
    EXPECT_EQ(box->GetMessage(), u"0x00001a2b");
    m_controller->ShowFirmwareVersion(0);
    EXPECT_EQ(box->GetMessage(), u"");
}

} // namespace
