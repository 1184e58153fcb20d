// Pointer input through the application controller over the built-in
// layout: a press outside the window's rectangle reaches nothing; a right
// press reaches the element under it with the right-button and pressed
// bits; the resize-cursor flag follows the button; scrolls, drags and the
// drag that leaves the window reach the element under the point.
#include "app/RIdavezu.h"
#include "core/MessageNames.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "tests/app/ControllerLayoutFixture.h"

#include <gtest/gtest.h>

#include <string>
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

// An element in the top left corner of the window that notes what reaches it.
class CProbe : public CGUIElement {
public:
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    bool MouseDown(const SGUIPoint*, uint32_t modifiers) override { return Note("down", modifiers); }
    bool MouseUp(const SGUIPoint*, uint32_t modifiers) override { return Note("up", modifiers); }
    bool DoubleClick(const SGUIPoint*, uint32_t modifiers) override { return Note("double", modifiers); }
    bool MouseWheel(const SGUIPoint*, int32_t amount) override { return Note("vscroll", amount); }
    bool MouseHWheel(const SGUIPoint*, int32_t amount) override { return Note("hscroll", amount); }
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint*) override { return payload != nullptr; }
    void DragEnter(CGUIDragonDrop*, const SGUIPoint*) override { Note("enter", 0); }
    void DragOver(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const SGUIPoint*) override { Note("leave", 0); }
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint*) override { return Note(payload ? "drop" : "drop null", 0); }
    std::vector<std::string> seen;

private:
    bool Note(const char* what, int64_t value)
    {
        seen.push_back(std::string(what) + " " + std::to_string(value));
        return true;
    }
};

TEST_F(WindowInputRoutingTest, TheElementUnderThePointGetsPressesScrollsAndDrags)
{
    CGUILayoutContainer* root = m_controller->Router().GetRoot();
    ASSERT_NE(root, nullptr);
    auto* probe = new CProbe();
    root->InsertChild(probe, nullptr);
    probe->SetRect(CBigRect(0, 40, 0, 40));
    probe->Show();
    constexpr uint16_t kRightButton = 0x0080;
    using Seen = std::vector<std::string>;

    // The button flag: false from a press (one outside included) until its
    // release; an empty press takes nothing and leaves it up.
    EXPECT_FALSE(m_controller->OnMouseDown(-5, 10, 0));
    EXPECT_FALSE(IsMouseButtonUp()) << "until the next accepted press is released";
    EXPECT_TRUE(m_controller->OnMouseDown(10, 10, kRightButton));
    EXPECT_FALSE(IsMouseButtonUp());
    m_controller->OnMouseUp(12, 12);
    EXPECT_TRUE(IsMouseButtonUp());
    EXPECT_EQ(probe->seen, (Seen{"down " + std::to_string(0x2080), "up " + std::to_string(0x4080)}));

    // While an element holds the input (a popup or drag), every press and
    // its release go to it.
    probe->seen.clear();
    m_controller->Router().SetModalElement(probe);
    EXPECT_TRUE(m_controller->OnMouseDown(kWidth / 2, kHeight / 2, 0));
    m_controller->OnMouseUp(kWidth / 2, kHeight / 2);
    m_controller->Router().SetModalElement(nullptr);
    EXPECT_EQ(probe->seen, (Seen{"down " + std::to_string(0x2000), "up " + std::to_string(0x4000)}));

    // Scroll-bar steps go to the element under the point.
    probe->seen.clear();
    EXPECT_TRUE(m_controller->OnVerticalScroll(5, 5, -8));
    EXPECT_TRUE(m_controller->OnHorizontalScroll(5, 5, 8));
    EXPECT_EQ(probe->seen, (Seen{"vscroll -8", "hscroll 8"}));

    // A drag over the probe highlights it; the drag leaving the window
    // arrives as a drop of nothing at (0, 0): the probe gets its leave and
    // no element under (0, 0) takes the empty drop.
    probe->seen.clear();
    auto* payload = new CGUIDragonDrop();
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kDroppedPaths);
    EXPECT_TRUE(m_controller->CanDrop(payload, 5, 5));
    EXPECT_FALSE(m_controller->CanDrop(payload, kWidth + 5, 5));
    m_controller->OnDragOver(payload, 5, 5);
    EXPECT_EQ(m_controller->Router().GetDropHoverElement(), probe);
    EXPECT_FALSE(m_controller->OnDrop(nullptr, 0, 0));
    EXPECT_EQ(m_controller->Router().GetDropHoverElement(), nullptr);
    EXPECT_EQ(probe->seen, (Seen{"enter 0", "leave 0"}));
    // A drop outside the window ends the highlight and drops nothing.
    probe->seen.clear();
    m_controller->OnDragOver(payload, 5, 5);
    EXPECT_FALSE(m_controller->OnDrop(payload, -1, 5));
    EXPECT_EQ(probe->seen, (Seen{"enter 0", "leave 0"}));
    probe->seen.clear();
    EXPECT_TRUE(m_controller->OnDrop(payload, 5, 5));
    EXPECT_EQ(probe->seen, (Seen{"drop 0"}));
    payload->Release();

    root->RemoveChild(probe);
    m_controller->Router().Forget(probe);
    delete probe;
}

} // namespace
