// The blinking warning: its width follows its text, its icon shows in
// alternate seconds of the fixture's clock.
#include "gui/screens/GUILayoutLoader.h"
#include "gui/toolkit/GUIWarning.h"
#include "tests/gui/toolkit/GUITestFixture.h"

namespace {

constexpr uint32_t kIcon = 0xFFAA00;
constexpr uint32_t kPanel = 0x203040;

class GUIWarningTest : public GUIToolkitFixture {};

TEST_F(GUIWarningTest, TheIconShowsInAlternateSecondsBesideTheText)
{
    AddSkinImage(u"warning.png", 18, 16, 0x00FFAA00);
    InstallSkinImages();
    CNameHashTable<CGUIElement> table;
    CGUILayoutLoader loader(table);
    ASSERT_TRUE(loader.LoadLayoutFromText(
        R"(<CGUIHorizontalFlowContainer id="Root" background="203040" min_width="300" min_height="30">)"
        R"(<CGUIWarning id="Warning" message="Battery 42%" message_color="FFFFFF"/>)"
        R"(</CGUIHorizontalFlowContainer>)"));
    auto* warning = dynamic_cast<CGUIWarning*>(table.Find(u"Warning"));
    ASSERT_NE(warning, nullptr);
    auto* root = dynamic_cast<CGUILayoutContainer*>(loader.GetRootElement());
    root->AttachToParent(nullptr);
    root->SetBounds(10, 10, root->GetWidth(), root->GetHeight());
    root->RelayoutAndRedraw(true);

    // The width: icon, text and 8 pixels; GetWidth without the 8.
    const CBigRect rect = warning->GetRect();
    EXPECT_EQ(rect.right - rect.left, warning->GetWidth() + 8);
    EXPECT_GT(warning->GetWidth(), 18 + 40);
    const int32_t longer = warning->GetWidth();
    warning->SetMessage(u"Battery 5%");
    EXPECT_LT(warning->GetWidth(), longer);
    warning->SetMessage(u"Battery 42%");

    // Sampled every 100 ms for 6 s: the icon shows for a second (a run
    // of 10 or 11 samples: the task runs once more than 1000 ms passed),
    // then not for the next, in turn.
    std::vector<bool> shown;
    for (int step = 0; step < 60; ++step) {
        Tick(100);
        shown.push_back(ScreenPixel(rect.left + 5, rect.top + 8) == kIcon);
    }
    std::vector<size_t> runs{1};
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] == shown[i - 1])
            ++runs.back();
        else
            runs.push_back(1);
    }
    ASSERT_GE(runs.size(), 5u);
    for (size_t i = 1; i + 1 < runs.size(); ++i) // whole seconds only
        EXPECT_TRUE(runs[i] == 10 || runs[i] == 11) << i << ": " << runs[i];
    // When off, the parent's background shows where the icon was; the text
    // stays.
    if (!shown.back()) {
        EXPECT_EQ(ScreenPixel(rect.left + 5, rect.top + 8), kPanel);
    }
    int text = 0;
    for (int32_t x = rect.left + 22; x < rect.right; ++x)
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            text += ScreenPixel(x, y) == 0xFFFFFFu;
    EXPECT_GT(text, 10);
}

} // namespace
