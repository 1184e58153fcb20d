// The message box: what a text change redraws, its background, growing
// with its text, and following a UserIO output text.
#include "gui/screens/GUILayoutLoader.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <mutex>

namespace {

// Publishes one text output.
class CTextController : public CUserOutputController {
public:
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override
    {
        // The cast is only valid for a text message, so a null spare or one of another kind is
        // passed on as null instead.
        auto* m = spare && spare->kind == kUserIOTextKind ? static_cast<UserIO_StringMessageData*>(spare) : nullptr;
        // Held while text is read below, because c_str() points into the string that a test may be
        // replacing.
        std::lock_guard<std::mutex> guard(lock);
        return SetUserIOStringMessage(m, id, deckSet, deck, text.c_str(), property);
    }
    // The same kind that MakeOutputMessage tests a spare message for, so the two must change
    // together.
    int32_t GetValueKind(int32_t) override { return kUserIOTextKind; }
    std::mutex lock;
    std::u16string text;
};

class GUIMessageBoxTest : public GUIToolkitFixture {
protected:
    void TearDown() override
    {
        // Goes before the fixture's own teardown, so the loaded layout is released while the base
        // set-up still stands.
        m_loader.reset();
        GUIToolkitFixture::TearDown();
    }
    // Wraps the children in a flow container without gaps, so a box starts where its neighbour
    // ends. Gives null when the text does not load, which the tests turn into an early stop.
    CGUILayoutContainer* LoadLayout(const std::string& children)
    {
        m_loader = std::make_unique<CGUILayoutLoader>(m_table);
        if (!m_loader->LoadLayoutFromText(R"(<CGUIHorizontalFlowContainer id="Root" background="203040" min_width="500")"
                                          R"( min_height="30" halign="LEFT" hgap="0">)" +
                                          children + "</CGUIHorizontalFlowContainer>"))
            return nullptr;
        auto* root = dynamic_cast<CGUILayoutContainer*>(m_loader->GetRootElement());
        root->AttachToParent(nullptr);
        // Only the position changes; the root keeps the size it got from loading. The layout pass
        // that follows then places the children from (10, 10).
        root->SetBounds(10, 10, root->GetWidth(), root->GetHeight());
        root->RelayoutAndRedraw(true);
        m_layoutRoot = root;
        return root;
    }
    // A GUI tick with the element updates the program runs on its root.
    void TickTree(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            // Runs before Tick, so a size changed by an element's update is already in place when
            // that tick runs.
            m_layoutRoot->Update();
            Tick();
        }
    }
    // Null for an unknown id or an element of another type. The tests use the result unchecked, so
    // an id here must match one in their layout text.
    CGUIMessageBox* Box(const char16_t* id) { return dynamic_cast<CGUIMessageBox*>(m_table.Find(id)); }
    static int32_t Width(CGUIElement* e) { return e->GetRect().right - e->GetRect().left; }

    CNameHashTable<CGUIElement> m_table;
    std::unique_ptr<CGUILayoutLoader> m_loader;
    // Set only by a successful LoadLayout, which must therefore come before TickTree.
    CGUILayoutContainer* m_layoutRoot = nullptr;
};

TEST_F(GUIMessageBoxTest, TheSameTextTwiceMarksDirtyOnceAndNoOwnBackgroundShowsTheParent)
{
    ASSERT_NE(LoadLayout(R"(<CGUIMessageBox id="Own" min_width="80" min_height="20" background="FF0000"/>)"
                         R"(<CGUIMessageBox id="Behind" min_width="80" min_height="20" background="FF0000")"
                         R"( draw_background="false" message="x"/>)"),
              nullptr);
    CGUIMessageBox* own = Box(u"Own");
    struct Step {
        const char16_t* text;
        bool dirty;
    };
    // Each step starts from the text the one before left: "ready" again changes nothing, null
    // clears "set", and the empty string after it is still expected to mark the box dirty.
    const Step steps[] = {{u"ready", true}, {u"ready", false}, {u"set", true}, {nullptr, true}, {u"", true}};
    for (const Step& step : steps) {
        // Cleared before each step, so the flag tells about that one call and not an earlier one.
        own->SetDirty(false);
        if (step.text) {
            const std::u16string text = step.text;
            own->SetMessage(&text);
        } else {
            own->SetMessage(nullptr);
        }
        EXPECT_EQ(own->IsDirty(), step.dirty) << (step.text ? "text" : "null");
    }
    Ticks(3);
    const CBigRect behind = Box(u"Behind")->GetRect();
    // Both boxes ask for FF0000, but only Own paints it; Behind must show the root's 203040. The
    // point lies three pixels inside the top right corner.
    EXPECT_EQ(ScreenPixel(own->GetRect().right - 3, own->GetRect().top + 3), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(behind.right - 3, behind.top + 3), 0x203040u);
}

TEST_F(GUIMessageBoxTest, AGrowingBoxWidensNextTickAndItsContainerLaysOutAgain)
{
    // Grow may widen, Fixed has the same text but no resizable_h, and After stands last so that
    // its left edge shows whether the row was laid out again.
    ASSERT_NE(LoadLayout(R"(<CGUIMessageBox id="Grow" min_height="20" resizable_h="true" message="ab"/>)"
                         R"(<CGUIMessageBox id="Fixed" min_width="60" min_height="20" message="ab"/>)"
                         R"(<CGUIMessageBox id="After" min_width="40" min_height="20"/>)"),
              nullptr);
    CGUIMessageBox* grow = Box(u"Grow");
    CGUIMessageBox* fixed = Box(u"Fixed");
    CGUIMessageBox* after = Box(u"After");
    // Lets the first widths settle, so the later differences come from the new text alone.
    TickTree(2);
    const int32_t growWidth = Width(grow);
    const int32_t afterLeft = after->GetRect().left;
    EXPECT_EQ(Width(fixed), 60);

    const std::u16string longer = u"a much longer status text";
    grow->SetMessage(&longer);
    fixed->SetMessage(&longer);
    EXPECT_EQ(Width(grow), growWidth) << "not before the next tick";
    TickTree();
    EXPECT_GT(Width(grow), growWidth + 50);
    EXPECT_EQ(Width(grow), grow->GetWidth());
    // Fixed keeps its 60 pixels, so After must move by exactly what Grow gained: 70 pixels wider
    // would put it 70 further right.
    EXPECT_EQ(after->GetRect().left - afterLeft, Width(grow) - growWidth) << "the container laid out again";
    EXPECT_EQ(Width(fixed), 60);

    // Nothing moves while the text stays.
    const CBigRect settled = grow->GetRect();
    // A box that added to its width on each update would fail here.
    TickTree(5);
    EXPECT_EQ(grow->GetRect().right, settled.right);
}

TEST_F(GUIMessageBoxTest, MessageIoFollowsAnOutputText)
{
    CTextController controller;
    controller.text = u"first";
    RegisterUserOutputController(kColorProfile, &controller, 0, kDefaultDecks);
    ASSERT_NE(LoadLayout(R"(<CGUIMessageBox id="Io" min_width="120" min_height="20" deck_id="0")"
                         R"( message_io="kColorProfile"/>)"),
              nullptr);
    CGUIMessageBox* box = Box(u"Io");
    EXPECT_EQ(box->GetMessageIo(), kColorProfile);
    Ticks(2);
    EXPECT_EQ(box->GetMessage(), u"first");
    {
        // The block ends before the ticks, since MakeOutputMessage takes the same lock, which is
        // not recursive.
        std::lock_guard<std::mutex> guard(controller.lock);
        controller.text = u"second";
    }
    Ticks(2);
    EXPECT_EQ(box->GetMessage(), u"second");
    // The box goes first, then the registration, and both before the controller on the stack ends.
    m_loader.reset();
    UnregisterUserOutputController(kColorProfile, &controller, 0, kDefaultDecks);
}

} // namespace
