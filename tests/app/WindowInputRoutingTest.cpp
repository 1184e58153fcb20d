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
#include "gui/toolkit/KeyboardFocusManager.h"
#include "tests/app/ControllerLayoutFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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
    bool MouseDown(const SGUIPoint*, uint32_t modifiers) override { return Note("down", modifiers) && changes; }
    bool MouseMove(const SGUIPoint* point) override { return Note("move", point->x) && changes; }
    bool MouseUp(const SGUIPoint*, uint32_t modifiers) override { return Note("up", modifiers) && changes; }
    bool DoubleClick(const SGUIPoint*, uint32_t modifiers) override { return Note("double", modifiers) && changes; }
    bool MouseWheel(const SGUIPoint*, int32_t amount) override { return Note("vscroll", amount); }
    bool MouseHWheel(const SGUIPoint*, int32_t amount) override { return Note("hscroll", amount); }
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint*) override { return payload != nullptr; }
    void DragEnter(CGUIDragonDrop*, const SGUIPoint*) override { Note("enter", 0); }
    void DragOver(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const SGUIPoint*) override { Note("leave", 0); }
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint*) override { return Note(payload ? "drop" : "drop null", 0); }
    std::vector<std::string> seen;
    bool changes = true; // what the pointer operations answer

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
    m_controller->Router().SetActiveDragElement(probe);
    EXPECT_TRUE(m_controller->OnMouseDown(kWidth / 2, kHeight / 2, 0));
    m_controller->OnMouseUp(kWidth / 2, kHeight / 2);
    m_controller->Router().SetActiveDragElement(nullptr);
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

// Two probes side by side on the layout root, the first with an event of
// its own, and a receiver noting that event's messages.
class WindowInputEventsTest : public WindowInputRoutingTest {
protected:
    void SetUp() override
    {
        WindowInputRoutingTest::SetUp();
        m_event = LookupMessageName(u"kDecelerationKnob");
        ASSERT_NE(m_event, kUnknown);
        m_recorder.Register(m_event);
        m_root = m_controller->Router().GetRoot();
        ASSERT_NE(m_root, nullptr);
        for (int i = 0; i < 2; ++i) {
            auto* probe = new CProbe();
            m_root->InsertChild(probe, nullptr);
            probe->SetRect(CBigRect(0, 40, 50 * i, 50 * i + 40));
            probe->AttachToParent(m_root);
            probe->Show();
            m_probes.push_back(probe);
        }
        m_probes[0]->SetEvent(m_event);
    }
    void TearDown() override
    {
        m_recorder.Unregister();
        for (CProbe* probe : m_probes) {
            m_root->RemoveChild(probe);
            m_controller->Router().Forget(probe);
            delete probe;
        }
        WindowInputRoutingTest::TearDown();
    }
    // The data of every message of the probe's event since the last call.
    std::vector<intptr_t> Events()
    {
        DeliverPostedMessages();
        return std::exchange(m_recorder.data, {});
    }
    struct CRecorder : CMessageReceiver {
        bool OnMessage(int32_t, void* value, void*) override
        {
            data.push_back(reinterpret_cast<intptr_t>(value));
            return false;
        }
        void Register(int32_t id) { RegisterMessageReceiver(m_id = id, this); }
        void Unregister() { UnregisterMessageReceiver(m_id, this); }
        std::vector<intptr_t> data;
        int32_t m_id = kUnknown;
    };
    int32_t m_event = kUnknown;
    CRecorder m_recorder;
    CGUILayoutContainer* m_root = nullptr;
    std::vector<CProbe*> m_probes;
};

// Every pointer operation the target reports as a change sends the target's
// event with the modifier word: the press word with the pressed bit on the
// press, the double-click and each move, the released bit on the release.
// An operation that changed nothing sends nothing.
TEST_F(WindowInputEventsTest, EachReportedChangeSendsTheTargetsEventWithItsWord)
{
    constexpr uint16_t kRight = 0x0080, kShift = 0x0200;
    struct Case {
        const char* gesture;
        uint16_t modifiers;
        bool changes;
        std::vector<intptr_t> events;
    } cases[] = {
        {"press", kRight, true, {0x2080}},
        {"press move release", 0, true, {0x2000, 0x2000, 0x4000}},
        {"press move release", kShift, true, {0x2200, 0x2200, 0x4200}},
        {"double", 0, true, {0x2000}},
        {"press move release", 0, false, {}},
        {"double", kRight, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gesture) + " modifiers " + std::to_string(c.modifiers) +
                     (c.changes ? " changing" : " unchanged"));
        m_probes[0]->changes = c.changes;
        const std::string gesture = c.gesture;
        if (gesture == "double") {
            EXPECT_TRUE(m_controller->OnDoubleClick(10, 10, c.modifiers));
        } else {
            EXPECT_TRUE(m_controller->OnMouseDown(10, 10, c.modifiers));
            if (gesture.find("move") != std::string::npos)
                m_controller->OnMouseMove(14, 10);
            if (gesture.find("release") != std::string::npos)
                m_controller->OnMouseUp(14, 10);
        }
        EXPECT_EQ(Events(), c.events);
        if (gesture == "press")
            m_controller->OnMouseUp(10, 10);
        Events();
    }
}

// MIDI learning sees presses and double-clicks before any element: what it
// takes reaches no element and sends nothing, though the window keeps the
// pointer; the release after it reaches nothing either. What it leaves
// goes on as usual.
TEST_F(WindowInputEventsTest, MIDILearningTakesPressesBeforeAnyElement)
{
    std::vector<std::string> hooked;
    bool take = true;
    CGUIInputRouter::SMIDILearnHooks hooks;
    hooks.press = [&](int32_t x, int32_t y, uint32_t modifiers) {
        hooked.push_back("press " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(modifiers));
        return take;
    };
    hooks.doubleClick = [&](int32_t x, int32_t y, uint32_t modifiers) {
        hooked.push_back("double " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(modifiers));
        return take;
    };
    m_controller->Router().SetMIDILearnHooks(hooks);

    EXPECT_TRUE(m_controller->OnMouseDown(10, 10, 0x0080));
    m_controller->OnMouseUp(10, 10);
    EXPECT_TRUE(m_controller->OnDoubleClick(12, 11, 0));
    m_controller->OnMouseUp(12, 11);
    EXPECT_TRUE(m_probes[0]->seen.empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(m_controller->OnMouseDown(kWidth + 3, 10, 0)) << "outside the window nothing is asked";
    EXPECT_EQ(hooked, (std::vector<std::string>{"press 10,10 " + std::to_string(0x2080),
                                                "double 12,11 " + std::to_string(0x2000)}));

    take = false;
    EXPECT_TRUE(m_controller->OnMouseDown(10, 10, 0));
    m_controller->OnMouseUp(10, 10);
    EXPECT_EQ(m_probes[0]->seen.size(), 2u);
    EXPECT_EQ(Events().size(), 2u);
    m_controller->Router().SetMIDILearnHooks({});
}

// An element that takes the input while a press runs (a popup opening under
// the pointer) takes over the press: the moves and the release go to it.
// Setting it returns the previous one; a press anywhere then goes to it.
TEST_F(WindowInputEventsTest, TheDragElementTakesOverARunningPress)
{
    CProbe* pressed = m_probes[0];
    CProbe* popup = m_probes[1];
    EXPECT_TRUE(m_controller->OnMouseDown(10, 10, 0));
    EXPECT_EQ(SetActiveDragElement(popup), nullptr);
    m_controller->OnMouseMove(20, 10);
    m_controller->OnMouseUp(20, 10);
    EXPECT_EQ(pressed->seen, (std::vector<std::string>{"down " + std::to_string(0x2000)}));
    EXPECT_EQ(popup->seen, (std::vector<std::string>{"move 20", "up " + std::to_string(0x4000)}));
    EXPECT_EQ(Events(), (std::vector<intptr_t>{0x2000})) << "only the press was the pressed probe's";

    popup->seen.clear();
    EXPECT_TRUE(m_controller->OnMouseDown(kWidth / 2, kHeight / 2, 0));
    m_controller->OnMouseUp(kWidth / 2, kHeight / 2);
    EXPECT_EQ(popup->seen, (std::vector<std::string>{"down " + std::to_string(0x2000), "up " + std::to_string(0x4000)}));
    EXPECT_EQ(SetActiveDragElement(nullptr), popup);
    EXPECT_EQ(m_controller->Router().GetMouseTarget(), nullptr);
}

// A press gives the keyboard focus to the element under it; a double-click
// never moves it.
TEST_F(WindowInputEventsTest, ADoubleClickNeverMovesTheFocus)
{
    CKeyboardFocusManager manager;
    ASSERT_EQ(gKeyboardFocusManager, nullptr);
    gKeyboardFocusManager = &manager;
    for (CProbe* probe : m_probes)
        gKeyboardFocusManager->AddElement(probe, true);
    auto focused = [] { return gKeyboardFocusManager->GetKeyboardFocusElement(); };
    EXPECT_TRUE(m_controller->OnMouseDown(10, 10, 0));
    m_controller->OnMouseUp(10, 10);
    EXPECT_EQ(focused(), m_probes[0]);
    EXPECT_TRUE(m_controller->OnDoubleClick(60, 10, 0));
    m_controller->OnMouseUp(60, 10);
    EXPECT_EQ(m_probes[1]->seen.front(), "double " + std::to_string(0x2000));
    EXPECT_EQ(focused(), m_probes[0]);
    EXPECT_TRUE(m_controller->OnMouseDown(60, 10, 0));
    m_controller->OnMouseUp(60, 10);
    EXPECT_EQ(focused(), m_probes[1]);
    for (CProbe* probe : m_probes)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(probe);
    gKeyboardFocusManager = nullptr;
}

} // namespace

namespace {

// Controls a DJ meets on the main screen, pressed, dragged, released and
// double-clicked through the controller. These controls send their own
// events and answer "nothing more to send" from every pointer operation, so
// the router's sending after a reported change must add nothing: every
// message of the control's event comes from the control itself.
TEST_F(WindowInputRoutingTest, DeckControlsAloneSendTheirEvents)
{
    struct Case {
        const char16_t* element;
        const char16_t* event;
        int32_t dx, dy; // the drag between press and release
        bool onTheBus;  // false: the control reaches the engine another way
    } cases[] = {
        {u"Play Button A", u"kPlayPauseA", 0, 0, true},
        {u"Pitch Up A", u"kPitchUpA", 0, 0, true},
        {u"Crossfader", u"kCrossfader", 6, 0, false},
        {u"EQ High Knob A", u"kDeckEQHi", 0, -6, false},
    };
    struct CSenders : CMessageReceiver {
        bool OnMessage(int32_t, void*, void* sender) override { return senders.push_back(sender), false; }
        std::vector<void*> senders;
    };
    for (const Case& c : cases) {
        const std::string name(c.element, c.element + std::char_traits<char16_t>::length(c.element));
        SCOPED_TRACE(name);
        CGUIElement* element = m_layout->FindElement(c.element);
        ASSERT_NE(element, nullptr);
        const CBigRect rect = element->GetRect();
        ASSERT_GT(rect.right, rect.left);
        const int32_t x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
        CSenders seen;
        const int32_t id = LookupMessageName(c.event);
        RegisterMessageReceiver(id, &seen);
        EXPECT_TRUE(m_controller->OnMouseDown(x, y, 0));
        m_controller->OnMouseMove(x + c.dx, y + c.dy);
        m_controller->OnMouseMove(x + 2 * c.dx, y + 2 * c.dy);
        m_controller->OnMouseUp(x + 2 * c.dx, y + 2 * c.dy);
        EXPECT_TRUE(m_controller->OnDoubleClick(x, y, 0x0200));
        m_controller->OnMouseUp(x, y);
        DeliverPostedMessages();
        UnregisterMessageReceiver(id, &seen);
        if (c.onTheBus) {
            EXPECT_FALSE(seen.senders.empty()) << "the gestures reach the control";
        }
        for (void* sender : seen.senders)
            EXPECT_EQ(sender, static_cast<void*>(element));
    }
}

} // namespace

// A payload that asks for it gives the input back to its element at the
// drop (once); an element holding the input takes the drop wherever it
// lands.
TEST_F(WindowInputEventsTest, ADropGivesTheInputBackToThePayloadsElementWhichTakesTheDrop)
{
    using Seen = std::vector<std::string>;
    auto* payload = new CGUIDragonDrop();
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kDroppedPaths);
    payload->SetRestoreElement(m_probes[1]);
    m_probes[0]->seen.clear();
    m_probes[1]->seen.clear();
    EXPECT_TRUE(m_controller->OnDrop(payload, 5, 5)); // over the first probe
    EXPECT_EQ(m_controller->Router().GetDragElement(), m_probes[1]);
    EXPECT_EQ(m_controller->Router().GetMouseTarget(), m_probes[1]);
    EXPECT_TRUE(m_probes[0]->seen.empty());
    EXPECT_EQ(m_probes[1]->seen, (Seen{"drop 0"}));

    // The flag was taken: once the input is let go, the element under the
    // point takes the next drop.
    m_controller->Router().SetActiveDragElement(nullptr);
    m_probes[1]->seen.clear();
    EXPECT_TRUE(m_controller->OnDrop(payload, 5, 5));
    EXPECT_EQ(m_probes[0]->seen, (Seen{"drop 0"}));
    EXPECT_TRUE(m_probes[1]->seen.empty());
    payload->Release();
}
