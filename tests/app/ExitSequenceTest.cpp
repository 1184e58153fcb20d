// The exit sequence on the drawing layers without a window: the finishing
// work's progress, the exit box under it, the time bound of a task that
// never finishes, a forced exit without any exit screen, and the threads
// the controller leaves behind (none).
#include "app/RIdavezu.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/AudioStream.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

std::vector<float> g_progress;
void RecordProgress(float value) { g_progress.push_back(value); }

size_t ThreadCount()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// Exit work of `units` steps; with `endless` it never finishes.
class ExitWork final : public CTask {
public:
    ExitWork(int32_t units, bool endless) : CTask(u"Writing the library"), m_endless(endless)
    {
        mustFinish = true;
        workUnits = units;
    }
    void Run() override
    {
        ++runs;
        if (m_endless)
            return;
        workUnits = workUnits - 1;
        if (workUnits == 0)
            mustFinish = false;
    }
    int runs = 0;

private:
    bool m_endless;
};

class ExitSequenceTest : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 1024;
    static constexpr int32_t kHeight = 700;
    static constexpr uint32_t kBackground = 0xFF8844CCu;

    void SetUp() override
    {
        m_env.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
        m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string());
        InitTaskList();
        InitGUIGlobals(CBigRect(0, kHeight, 0, kWidth));
        CGUISurface* layer = GetMainLayer();
        ASSERT_NE(layer, nullptr);
        std::fill(layer->GetPixels(), layer->GetPixels() + layer->GetStride() * kHeight, kBackground);
        g_progress.clear();
        RIdavezu::SetExitProgressObserver(RecordProgress);
        AwaitMainLayerPages(); // its helper is not the controller's
        m_threadsBefore = ThreadCount();
        m_controller = std::make_unique<RIdavezu>();
        ControllerViewCallbacks callbacks;
        callbacks.stopInput = [this] { ++stopInputs; };
        callbacks.shutdown = [this] { ++shutdowns; };
        m_controller->SetViewCallbacks(callbacks);
    }
    void TearDown() override
    {
        m_controller.reset();
        RIdavezu::SetExitProgressObserver(nullptr);
        RIdavezu::SetFinishingTimeLimit(20000);
        FreeGUIGlobals();
        FreePostedMessages();
    }
    uint32_t Pixel(int32_t x, int32_t y) const { return GetMainLayer()->GetPixels()[y * GetMainLayer()->GetStride() + x]; }

    testsupport::TempDir m_temp;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<RIdavezu> m_controller;
    size_t m_threadsBefore = 0;
    int stopInputs = 0;
    int shutdowns = 0;
};

TEST_F(ExitSequenceTest, FinishingWorkShowsItsProgressOverTheExitBox)
{
    ExitWork work(3, false);
    GetTaskList().Add(&work);
    SendInternalMessage(kStartExiting, nullptr, nullptr);
    GetTaskList().Remove(&work);

    EXPECT_EQ(work.runs, 3);
    // The task list counts a task's start as one unit done and then every
    // unit it works off, against the units it had: 0 before the first step,
    // 2/3 after it, 1 after the second (the third step finishes the work).
    const std::vector<float> expected{0.0f, 2.0f / 3.0f, 1.0f};
    EXPECT_EQ(g_progress, expected);
    EXPECT_EQ(Pixel(150, 150), 0x333333u) << "the box";
    EXPECT_EQ(Pixel(930, 200), (kBackground >> 1) & 0x7F7F7Fu) << "its shadow, colour bytes halved";
    EXPECT_EQ(stopInputs, 1);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(m_controller->ExitDone());

    // Once is enough: a second start does nothing.
    SendInternalMessage(kStartExiting, nullptr, nullptr);
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(ExitSequenceTest, WithoutFinishingWorkNothingIsDrawn)
{
    SendInternalMessage(kStartExiting, nullptr, nullptr);
    EXPECT_TRUE(g_progress.empty());
    EXPECT_EQ(Pixel(150, 150), kBackground);
    EXPECT_EQ(Pixel(930, 200), kBackground);
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(ExitSequenceTest, WorkThatNeverFinishesEndsAtTheTimeBoundAndTheExitGoesOn)
{
    RIdavezu::SetFinishingTimeLimit(300);
    ExitWork work(2, true);
    GetTaskList().Add(&work);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    SendInternalMessage(kStartExiting, nullptr, nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = testing::internal::GetCapturedStderr();
    GetTaskList().Remove(&work);
    EXPECT_GT(work.runs, 2);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(log.find("did not end within 300 ms"), std::string::npos) << log;
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(ExitSequenceTest, AForcedExitRunsTheSequenceWithoutAnyExitScreen)
{
    // No layout at all: neither "Exit Yes" nor any other element exists.
    SendInternalMessage(kForceExit, nullptr, nullptr);
    EXPECT_TRUE(m_controller->IsExiting());
    EXPECT_TRUE(m_controller->ExitDone());
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(ExitSequenceTest, TheControllerLeavesNoThreadBehind)
{
    SendInternalMessage(kForceExit, nullptr, nullptr);
    m_controller.reset();
    EXPECT_EQ(ThreadCount(), m_threadsBefore);
}

} // namespace
