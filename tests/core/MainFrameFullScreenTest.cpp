// Full screen and the caption: the window is maximised without a caption
// and the controller told (its own window buttons show), a restore brings
// the caption back and tells it again; a restore of a minimised window only
// restores it; a maximise by the window system is full screen too.
#include "core/ControllerInput.h"
#include "core/MainFrame.h"
#include "platform/Window.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/QuietWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

class FakeWindow final : public testsupport::CQuietWindow {
public:
    void ShowMaximised() override { g_calls.push_back("maximise"); }
    void Restore() override { g_calls.push_back("restore"); }
    void Minimise() override { g_calls.push_back("minimise"); }
    void SetCaptionShown(bool shown) override { g_calls.push_back(shown ? "caption on" : "caption off"); }
};

class FakeController final : public CFakeControllerInput {
public:
    void SetFullScreen(bool fullScreen) override { g_calls.push_back(fullScreen ? "told 1" : "told 0"); }
};

TEST(MainFrameFullScreen, TheCaptionFollowsMaximiseAndRestore)
{
    FakeController controller;
    SetControllerInput(&controller);
    {
        CMainFrame frame(std::make_unique<FakeWindow>());
        g_calls.clear();
        frame.EnterFullScreen();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"caption off", "maximise", "told 1"}));
        EXPECT_TRUE(frame.IsFullScreen());
        // The window system reports the maximise it did: nothing more.
        g_calls.clear();
        frame.OnWindowState(platform::WindowEvents::State::kMaximised);
        EXPECT_TRUE(g_calls.empty());

        // The controller's restore ("Window Button").
        frame.RestoreWindow();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"caption on", "restore", "told 0"}));
        EXPECT_FALSE(frame.IsFullScreen());
        frame.OnWindowState(platform::WindowEvents::State::kRestored);

        // Maximised by the window system: full screen again.
        g_calls.clear();
        frame.OnWindowState(platform::WindowEvents::State::kMaximised);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"caption off", "maximise", "told 1"}));

        // Minimised, then restored by the controller: only the restore; the
        // caption and the controller's flag stay as they were.
        g_calls.clear();
        frame.MinimiseWindow();
        frame.OnWindowState(platform::WindowEvents::State::kMinimised);
        frame.RestoreWindow();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"minimise", "restore"}));
        EXPECT_TRUE(frame.IsFullScreen());
    }
    SetControllerInput(nullptr);
    // Without a controller nobody is told.
    CMainFrame frame(std::make_unique<FakeWindow>());
    g_calls.clear();
    frame.LeaveFullScreen();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"caption on", "restore"}));
}

} // namespace
