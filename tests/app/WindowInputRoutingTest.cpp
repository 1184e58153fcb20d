// Pointer presses through the application controller over the built-in
// layout: a press outside the window's rectangle reaches nothing; a right
// press reaches the element under it with the right-button and pressed bits.
#include "app/RIdavezu.h"
#include "core/MessageNames.h"
#include "gui/toolkit/GUIElement.h"
#include "tests/app/ControllerLayoutFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class WindowInputRoutingTest : public ControllerLayoutFixture, public CMessageReceiver {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        Build();
        RegisterMessageReceiver(kExit, this);
    }
    void TearDown() override
    {
        UnregisterMessageReceiver(kExit, this);
        ControllerLayoutFixture::TearDown();
    }
    bool OnMessage(int32_t, void* data, void*) override
    {
        exits.push_back(reinterpret_cast<intptr_t>(data));
        return false;
    }
    std::vector<intptr_t> exits;
};

TEST_F(WindowInputRoutingTest, APressOutsideReachesNothingAndARightPressCarriesItsBits)
{
    CGUIElement* exit = m_layout->FindElement(u"Exit Button");
    ASSERT_NE(exit, nullptr);
    const CBigRect rect = exit->GetRect();
    ASSERT_GT(rect.right, rect.left);
    const int32_t x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;

    EXPECT_FALSE(m_controller->OnMouseDown(kWidth + 5, y, 0)) << "outside the window";
    EXPECT_FALSE(m_controller->OnMouseDown(x, -3, 0));
    DeliverPostedMessages();
    EXPECT_TRUE(exits.empty());

    constexpr uint16_t kRightButton = 0x0080;
    EXPECT_TRUE(m_controller->OnMouseDown(x, y, kRightButton));
    DeliverPostedMessages();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0] & 0x2080, 0x2080) << std::hex << exits[0];
    m_controller->OnMouseUp(x, y);
}

} // namespace
