// The MIDI-assign overlay over a real element tree: where its info boxes go,
// what they say while a control is unassigned, being learned and bound, what
// clicks and keys do with a fake mapping service, and then with a virtual
// controller on the in-process MIDI backend, whose next message after a
// click binds the clicked control and from then on drives it.
#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "control/MIDIOutputManagerZarno.h"
#include "control/MIDIReplayScript.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "gui/library/panels/GUIMIDIManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/MidiPorts.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::pair<std::u16string, int32_t>>;

// The colour is looked up at each call, so after SetUp the tests compare with the values set
// there.
uint32_t Named(const char16_t* name) { return GetColorManager().GetColor(CColorManager::GetColorIndex(name)); }

// Records what the overlay asks of the mapping and answers bindings.
class CFakeAssignService : public IMIDIAssignService {
public:
    bool Exists() override { return exists; }
    void BeginLearn(CMIDIDrivableControl* control, uint32_t modifiers) override { Note("learn", control, modifiers); }
    void CancelLearn() override { calls.push_back("cancel"); }
    void UnassignControl(CMIDIDrivableControl* control, uint32_t modifiers) override
    {
        Note("unassign", control, modifiers);
    }
    void ToggleControlReversed(CMIDIDrivableControl* control, uint32_t modifiers) override
    {
        Note("reverse", control, modifiers);
    }
    // The same binding is returned whatever control and modifiers are asked for, so a test sets
    // the field before it looks at each state.
    CMIDIInputManager::SBinding FindControlBinding(CMIDIDrivableControl*, uint32_t) override { return binding; }
    // Hands over the calls and leaves the list empty, so each check covers just what happened
    // since the last Take. Tests also use it to drop calls they do not care about.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    void Note(const char* what, CMIDIDrivableControl* control, uint32_t modifiers)
    {
        char text[64];
        // The # flag gives a nonzero number its 0x prefix but prints zero as a bare 0. A plain
        // click therefore reads "learn Knob A 0" and a ctrl click "learn Knob A 0x1000". The name
        // is narrowed character by character, which suits the ASCII ids of these layouts.
        std::snprintf(text, sizeof text, "%s %s %#x", what,
                      std::string(control->GetMIDILayoutName().begin(), control->GetMIDILayoutName().end()).c_str(),
                      modifiers);
        calls.push_back(text);
    }

    // Set to false, it plays an application that has no MIDI manager.
    bool exists = true;
    CMIDIInputManager::SBinding binding;
    std::vector<std::string> calls;
};

CGUIElement* FindBuilt(const std::u16string& name) { return FindBuiltElement(name); }

// An open popup: it takes every key.
struct CKeySink : CGUIElement {
    // Returning true claims the key, so it goes no further than the popup.
    bool KeyDown(uint32_t, uint32_t, const std::u16string*) override
    {
        ++keys;
        return true;
    }
    int keys = 0;
};

// The layout: the assign button (passed through), two knobs, a button that
// may not be assigned, in one row placed where each test wants it.
const char* const kRow = "<CGUIHorizontalFlowContainer hgap=\"10\">"
                         "<CGUITextButton id=\"Midi Assign Button\" button_text=\"MIDI\" event=\"kMIDIAssign\""
                         " midi_assign=\"ignore\" min_width=\"40\" min_height=\"30\"/>"
                         "<CGUIKnob id=\"Knob A\" event=\"kLibraryTab\" bitmap=\"knob.png\"/>"
                         "<CGUIKnob id=\"Knob B\" event=\"kLibraryTab\" bitmap=\"knob.png\"/>"
                         "<CGUIButton id=\"Fixed Button\" event=\"kPlaybackTab\" midi_assign=\"false\""
                         " bitmap_off=\"off.png\" bitmap_on=\"on.png\"/>"
                         "</CGUIHorizontalFlowContainer>";

class MIDIAssignOverlayTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Image file names in the layout refer to these, so they have to be added before a test
        // loads its row.
        AddSkinImage(u"knob.png", 40, 30, 0xFF202080);
        AddSkinImage(u"off.png", 40, 30, 0xFF800000);
        AddSkinImage(u"on.png", 40, 30, 0xFF008000);
        // Colours of their own, so that each mark and box tells which it is.
        for (const auto& [name, value] : {std::pair<const char16_t*, const char16_t*>{u"kRGBMIDIAssigned", u"457845"},
                                          {u"kRGBMIDIUnassigned", u"3E3E3E"},
                                          {u"kRGBMIDIAssigning", u"662200"},
                                          {u"kRGBDropdownMenuBorder", u"999999"},
                                          {u"kRGBWhite", u"FFFFFF"}})
            GetColorManager().SetColorFromText(name, value);
        m_overlay = std::make_unique<CGUIMIDIManager>();
        // The global is set before the router gets the overlay's hooks, and TearDown takes the
        // hooks away before it clears the global and destroys the overlay.
        gGUIMIDIManager = m_overlay.get();
        m_overlay->SetAssignService(&m_fake);
        m_router.SetMIDILearnHooks(CGUIMIDIManager::RouterHooks());
        SetLayoutElementFinder(FindBuilt);
        // Makes the whole screen the area in which the panel is laid out. CBigRect takes top,
        // bottom, left and right in that order, so the height comes before the width.
        SetLayoutAreaSource([](CBigRect& area) {
            area = CBigRect(0, kHeight, 0, kWidth);
            return true;
        });
    }
    void TearDown() override
    {
        // Undoes SetUp from the end backwards: the router and the layout sources let go of the
        // overlay's surroundings while the overlay still exists.
        SetLayoutAreaSource(nullptr);
        SetLayoutElementFinder(nullptr);
        m_router.SetMIDILearnHooks({});
        gGUIMIDIManager = nullptr;
        m_overlay.reset();
        GUIToolkitFixture::TearDown();
    }
    void LoadRow(int32_t x, int32_t y)
    {
        ASSERT_NE(Load(kRow, x, y), nullptr);
        m_knobA = Find<CGUIMIDIAssignableControl>(u"Knob A");
        m_knobB = Find<CGUIMIDIAssignableControl>(u"Knob B");
        m_assign = Find<CGUIButton>(u"Midi Assign Button");
        ASSERT_TRUE(m_knobA && m_knobB && m_assign);
        // Hovers and clicks aim at the centre of an element's rectangle. An element that came out
        // without a proper size would make them miss, so that is caught here, with the element's
        // id in the message.
        for (CGUIElement* e : {static_cast<CGUIElement*>(m_assign), static_cast<CGUIElement*>(m_knobA),
                               static_cast<CGUIElement*>(m_knobB), Find<CGUIElement>(u"Fixed Button")})
            ASSERT_GE(e->GetRect().Width(), 20) << std::string(e->GetId().begin(), e->GetId().end());
    }
    void ModeOn()
    {
        // The message is sent straight to the bus, so the mode can be turned on in a layout that
        // has no assign button.
        SendInternalMessage(kMIDIAssign, reinterpret_cast<void*>(1), nullptr);
        Tick();
    }
    // The pointer rests over the element's centre for a few ticks.
    void HoverOver(CGUIElement* element)
    {
        const CBigRect r = element->GetRect();
        m_presenter.SetPointerPosition((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // Moving the pointer is not enough: the overlay finds the hovered control while the ticks
        // run.
        Ticks(3);
    }
    // A click as the application makes it: the overlay looks first.
    void AppClick(CGUIElement* element, uint32_t modifiers = 0)
    {
        const CBigRect r = element->GetRect();
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        m_presenter.SetPointerPosition(x, y);
        // The press goes on to the elements only when the overlay does not take it, while the
        // release is sent in either case. The modifiers are passed along, so a ctrl click arrives
        // at the overlay as one.
        if (!m_router.MIDILearnTakesPress(x, y, modifiers | 0x2000u))
            m_router.MouseDown(x, y, modifiers | 0x2000u);
        m_router.MouseUp(x, y, modifiers | 0x4000u);
        Ticks(3);
    }
    void Key(uint32_t key, uint32_t modifiers = 0)
    {
        // The key goes to the router and not to the overlay, so it lands with whoever holds the
        // keys at that moment. This is what the popup and hover checks depend on.
        m_router.KeyDown(key, modifiers, nullptr);
        Tick();
    }
    Lines LinesOf(uint32_t modifiers) const
    {
        Lines out;
        // Keeps the text and the vertical position of each line and leaves out the rest, so that a
        // whole box can be compared with a literal list.
        for (const auto& line : m_overlay->InfoBoxLines(modifiers))
            out.emplace_back(line.text, line.y);
        return out;
    }

    // Declared before the overlay that holds its address, so it is destroyed after it.
    CFakeAssignService m_fake;
    std::unique_ptr<CGUIMIDIManager> m_overlay;
    CGUIMIDIAssignableControl* m_knobA = nullptr;
    CGUIMIDIAssignableControl* m_knobB = nullptr;
    CGUIButton* m_assign = nullptr;
};

// One box is 190 wide and 115 high. For the control {440, 460, 600, 630} the panel ends at 439,
// one above the control's top, and starts at 439 - 115 = 324. Its right edge is 630 + 1 = 631 and
// its left edge 631 - 190 = 441. Near the top left the offsets turn round: the panel starts one
// below the control's bottom and one left of its left edge.
TEST(MIDIAssignPanelLayout, BoxesFollowTheEighthsRuleInsideTheRoot)
{
    const CBigRect root(0, 480, 0, 640);
    struct Case {
        const char* what;
        // Both rectangles are written as top, bottom, left, right.
        CBigRect control;
        int32_t count;
        CBigRect panel;
    };
    // With this root the halves are at 240 down and 320 across, and five eighths at 300 and 400.
    // The control {250, 290, 300, 350} has its centre at 270 and 325, between the two, and still
    // gets its panel below and to the right. Two boxes are 230 high, hence 250 to 480. A panel
    // that would pass an edge is shifted and keeps its size: 451 to 641 becomes 450 to 640.
    const Case cases[] = {
        {"bottom-right: left of and above", {440, 460, 600, 630}, 1, {324, 439, 441, 631}},
        {"two boxes pushed up to the bottom", {440, 460, 600, 630}, 2, {250, 480, 441, 631}},
        {"at the right edge: pulled in", {100, 120, 620, 640}, 1, {121, 236, 450, 640}},
        {"top-left: right of and below", {10, 30, 10, 50}, 1, {31, 146, 9, 199}},
        {"at the left edge: pushed right", {10, 30, 0, 50}, 1, {31, 146, 0, 190}},
        {"between the half and five eighths", {250, 290, 300, 350}, 1, {291, 406, 299, 489}},
        {"past five eighths, above the middle", {100, 170, 400, 450}, 1, {171, 286, 261, 451}},
        {"at the top edge: kept inside", {0, 200, 10, 50}, 1, {0, 115, 9, 199}},
    };
    for (const Case& c : cases) {
        const CBigRect panel = CGUIMIDIManager::LayOutPanel(root, c.control, c.count);
        EXPECT_EQ(panel, c.panel) << c.what << ": " << panel.top << "," << panel.bottom << "," << panel.left << ","
                                  << panel.right;
    }
}

TEST_F(MIDIAssignOverlayTest, AControlNearTheBottomRightGetsItsBoxLeftOfAndAboveItOnScreen)
{
    // The row starts close enough to the corner for the second knob to lie past five eighths in
    // both directions, so the panel has to go above it and to the left.
    LoadRow(kWidth - 200, kHeight - 40);
    ModeOn();
    HoverOver(m_knobB);
    ASSERT_EQ(m_overlay->GetHovered(), m_knobB);
    ASSERT_EQ(m_overlay->CountInfoBoxes(), 1);
    const CBigRect c = m_knobB->GetMIDIRect();
    const CBigRect panel = m_overlay->GetPanelRect();
    // Ties the panel on the screen to the layout function that the table test checks with plain
    // numbers.
    EXPECT_EQ(panel, CGUIMIDIManager::LayOutPanel(CBigRect(0, kHeight, 0, kWidth), c, 1));
    EXPECT_EQ(panel.bottom, c.top - 1) << "above the control";
    EXPECT_EQ(panel.right, c.right + 1) << "ending at the control's right edge";
    EXPECT_TRUE(panel.left >= 0 && panel.top >= 0 && panel.right <= kWidth && panel.bottom <= kHeight);
    EXPECT_TRUE(m_overlay->IsPanelShown());
    EXPECT_EQ(m_overlay->GetBoxRect(0), panel);
    // On the screen: the box in the unassigned colour inside its border, the
    // hovered control's corner marks in white.
    Ticks(2);
    // Three pixels in from the corner is past the border, so this pixel shows the fill of the box,
    // while the corner pixel shows the border itself.
    EXPECT_EQ(ScreenPixel(panel.left + 3, panel.bottom - 3), Named(u"kRGBMIDIUnassigned"));
    EXPECT_EQ(ScreenPixel(panel.left, panel.top), Named(u"kRGBDropdownMenuBorder"));
    // The marks lie just outside the control. Right and bottom are the first column and row beyond
    // it, whereas on the left and top sides one has to be subtracted.
    EXPECT_EQ(ScreenPixel(c.left - 1, c.bottom), 0xFFFFFFu);
    EXPECT_EQ(ScreenPixel(c.right, c.top - 1), 0xFFFFFFu);
}

TEST_F(MIDIAssignOverlayTest, TextsOfTheUnassignedLearningAndAssignedStates)
{
    LoadRow(10, 10);
    ModeOn();
    HoverOver(m_knobA);
    // The numbers are the distances of the lines from the top of the box. A box for a modifier
    // starts with its title at 2, which moves the state line from 8 to 15.
    EXPECT_EQ(LinesOf(0), (Lines{{u"Unassigned to MIDI input", 8}, {u"click to assign", 46}, {u"to MIDI input", 59}}));
    EXPECT_EQ(m_overlay->InfoBoxColor(0), Named(u"kRGBMIDIUnassigned"));

    // Learning without modifiers: a knob takes control changes.
    AppClick(m_knobA);
    ASSERT_TRUE(m_overlay->IsLearning());
    EXPECT_EQ(LinesOf(0), (Lines{{u"Unassigned to MIDI input", 8},
                                 {u"move the MIDI control", 46},
                                 {u"you wish to assign", 59},
                                 {u"or hit 'enter' to unassign", 72}}));
    EXPECT_EQ(m_overlay->InfoBoxColor(0), Named(u"kRGBMIDIAssigning"));
    Ticks(2);
    const CBigRect c = m_knobA->GetMIDIRect();
    // The pointer is still over the knob after the click, so this also shows that the learning
    // colour wins over the white of a hovered control.
    EXPECT_EQ(ScreenPixel(c.left - 1, c.top - 1), Named(u"kRGBMIDIAssigning")) << "the marks of a control in learning";

    // Ctrl: its own titled box, and a knob takes notes with ctrl.
    AppClick(m_knobA, CGUIMIDIManager::kCtrl);
    ASSERT_EQ(m_overlay->GetModifier(), CGUIMIDIManager::kCtrl);
    // The second click moved the learning from the plain slot to the ctrl slot. The plain slot is
    // neither bound nor being learned now, so its box is dropped.
    EXPECT_TRUE(m_overlay->NeedsInfoBox(CGUIMIDIManager::kCtrl));
    EXPECT_FALSE(m_overlay->NeedsInfoBox(0));
    EXPECT_EQ(LinesOf(CGUIMIDIManager::kCtrl), (Lines{{u"ctrl click", 2},
                                                      {u"Unassigned to MIDI input", 15},
                                                      {u"press the MIDI button / note", 47},
                                                      {u"you wish to assign", 60},
                                                      {u"or hit 'enter' to unassign", 73}}));
    // Ends the learning, so that the cases below show the bound texts and colour.
    Key(CGUIMIDIManager::kEscKey);

    // Bound: the binding as the mapping reports it, by kind.
    struct Case {
        uint32_t modifiers;
        CMIDIInputManager::SBinding binding;
        Lines lines;
    };
    // The first number of a binding is the MIDI message kind: 9 is a note, 11 a control change and
    // 14 the pitch wheel. Kind 11 reads as CC with 0 in second place and as NRPN with 2. The
    // channel is counted from 0 and shown from 1, so 15 becomes "channel: 16". The note case has
    // no line about reversing, unlike the other three.
    const Case cases[] = {
        {0,
         {11, 0, 0, 20},
         {{u"Assigned to MIDI input:", 8},
          {u"channel: 1", 33},
          {u"CC: 20", 46},
          {u"press tab to reverse", 65},
          {u"click to re-assign", 84},
          {u"MIDI input", 97}}},
        {CGUIMIDIManager::kCtrl,
         {9, -1, 0, 60},
         {{u"ctrl click", 2},
          {u"Assigned to MIDI input:", 15},
          {u"channel: 1", 34},
          {u"note: 60", 47},
          {u"click to re-assign", 72},
          {u"MIDI input", 85}}},
        {CGUIMIDIManager::kAlt,
         {11, 2, 15, 5},
         {{u"alt click", 2},
          {u"Assigned to MIDI input:", 15},
          {u"channel: 16", 34},
          {u"NRPN: 5", 47},
          {u"option-tab to reverse", 66},
          {u"click to re-assign", 85},
          {u"MIDI input", 98}}},
        {CGUIMIDIManager::kShift,
         {14, -1, 3, 0},
         {{u"shift click", 2},
          {u"Assigned to MIDI input:", 15},
          {u"channel: 4", 34},
          {u"pitch wheel", 47},
          {u"shift-tab to reverse", 66},
          {u"click to re-assign", 85},
          {u"MIDI input", 98}}},
    };
    for (const Case& c : cases) {
        // The control's own mark says that a slot is bound, and the service says to what. Both
        // have to be set for the text to come out, and the mark is taken back at the end so that
        // one case does not leak into the next.
        m_knobA->SetAssigned(true, c.modifiers);
        m_fake.binding = c.binding;
        Tick();
        EXPECT_EQ(LinesOf(c.modifiers), c.lines) << std::hex << c.modifiers;
        EXPECT_EQ(m_overlay->InfoBoxColor(c.modifiers), Named(u"kRGBMIDIAssigned"));
        m_knobA->SetAssigned(false, c.modifiers);
    }
    // Bound with ctrl only: no plain box, the ctrl box alone.
    m_knobA->SetAssigned(true, CGUIMIDIManager::kCtrl);
    // The ticks let the overlay take in the changed mark before its boxes and its list are
    // checked.
    Ticks(2);
    EXPECT_FALSE(m_overlay->NeedsInfoBox(0));
    EXPECT_EQ(m_overlay->CountInfoBoxes(), 1);
    EXPECT_TRUE(m_overlay->IsInAssignedList(m_knobA));

    // Without a MIDI manager the boxes carry no text.
    m_fake.exists = false;
    EXPECT_TRUE(m_overlay->InfoBoxLines(CGUIMIDIManager::kCtrl).empty());
}

TEST_F(MIDIAssignOverlayTest, AClickArmsLearnEnterUnassignsEscCancelsTabReverses)
{
    LoadRow(10, 10);
    ModeOn();
    HoverOver(m_knobA);
    EXPECT_EQ(m_router.GetKeyReceiver(), m_overlay.get()) << "a hovered control holds the keys";
    m_fake.Take();

    AppClick(m_knobA);
    EXPECT_TRUE(m_overlay->IsLearning());
    EXPECT_EQ(m_fake.Take(), (std::vector<std::string>{"learn Knob A 0"}));
    // A popup open meanwhile takes the keys before the overlay.
    CKeySink popup;
    // The call returns the element that was active before, which is put back once the key has been
    // sent, so that later keys reach the overlay again.
    CGUIElement* before = m_router.SetActiveDragElement(&popup);
    m_router.KeyDown(CGUIMIDIManager::kEscKey, 0, nullptr);
    m_router.SetActiveDragElement(before);
    EXPECT_EQ(popup.keys, 1);
    EXPECT_TRUE(m_overlay->IsLearning());
    Key(CGUIMIDIManager::kEnterKey);
    EXPECT_FALSE(m_overlay->IsLearning());
    // Enter removes the binding first and then ends the learning, in this order. Esc, further
    // down, gives the cancel alone.
    EXPECT_EQ(m_fake.Take(), (std::vector<std::string>{"unassign Knob A 0", "cancel"}));

    AppClick(m_knobA, CGUIMIDIManager::kCtrl);
    EXPECT_EQ(m_fake.Take(), (std::vector<std::string>{"learn Knob A 0x1000"}));
    Key(CGUIMIDIManager::kEscKey);
    EXPECT_FALSE(m_overlay->IsLearning());
    EXPECT_EQ(m_overlay->GetModifier(), 0u);
    EXPECT_EQ(m_fake.Take(), (std::vector<std::string>{"cancel"}));

    // Not learning: Tab reverses the binding of the keys held.
    Key(CGUIMIDIManager::kTabKey);
    // The modifiers held with the key pick the slot: plain Tab reverses slot 0 and shift with Tab
    // reverses slot 0x200. The two calls checked below also prove that Enter added none.
    Key(CGUIMIDIManager::kTabKey, CGUIMIDIManager::kShift);
    Key(CGUIMIDIManager::kEnterKey); // nothing while not learning
    EXPECT_EQ(m_fake.Take(), (std::vector<std::string>{"reverse Knob A 0", "reverse Knob A 0x200"}));

    // The input side's word that it bound the control ends the learning.
    AppClick(m_knobA);
    m_fake.Take();
    // The data travels as a void pointer, which keeps no type. The cast fixes which base of the
    // knob the address stands for, as that address may differ from the one of the knob pointer
    // itself.
    SendInternalMessage(kGUIMIDIInputAssignedToControl, static_cast<CMIDIDrivableControl*>(m_knobA), nullptr);
    EXPECT_FALSE(m_overlay->IsLearning());
    // The service is told to cancel even though the control was bound, so ending a learning by
    // success and by Esc looks the same to it.
    EXPECT_EQ(m_fake.Take(), (std::vector<std::string>{"cancel"}));

    // A double-click is swallowed while the mode is on; all three keys
    // together leave the learning state alone.
    EXPECT_TRUE(m_router.MIDILearnTakesDoubleClick(15, 15, 0x2000));
    AppClick(m_knobA, CGUIMIDIManager::kCtrl | CGUIMIDIManager::kAlt | CGUIMIDIManager::kShift);
    EXPECT_FALSE(m_overlay->IsLearning());
}

TEST_F(MIDIAssignOverlayTest, MovingToAnotherControlCancelsLearning)
{
    LoadRow(10, 10);
    ModeOn();
    HoverOver(m_knobA);
    AppClick(m_knobA);
    ASSERT_TRUE(m_overlay->IsLearning());
    // Drops the learn call of the click, leaving the list to what the move causes.
    m_fake.Take();
    HoverOver(m_knobB);
    EXPECT_EQ(m_overlay->GetHovered(), m_knobB);
    EXPECT_FALSE(m_overlay->IsLearning());
    // One cancel and no new learn: hovering over the second knob does not arm it, that takes a
    // click.
    EXPECT_EQ(m_fake.Take(), (std::vector<std::string>{"cancel"}));
    // Away from every control the keys go back to the focus.
    m_presenter.SetPointerPosition(kWidth - 5, kHeight - 5);
    Ticks(2);
    EXPECT_EQ(m_overlay->GetHovered(), nullptr);
    EXPECT_EQ(m_router.GetKeyReceiver(), nullptr);
    EXPECT_FALSE(m_overlay->IsPanelShown());
    // The mode switched off and on again finds the control under a pointer
    // that has not moved since.
    HoverOver(m_knobB);
    // Null data means off. The pointer stays where it is from here on, so the last check cannot
    // rest on a fresh movement.
    SendInternalMessage(kMIDIAssign, nullptr, nullptr);
    Ticks(2);
    EXPECT_EQ(m_overlay->GetHovered(), nullptr);
    ModeOn();
    Ticks(2);
    EXPECT_EQ(m_overlay->GetHovered(), m_knobB);
}

TEST_F(MIDIAssignOverlayTest, TheAssignButtonItselfWorksAsANormalClickAndOtherClicksAreSwallowed)
{
    LoadRow(10, 10);
    CRecordingReceiver bus({kMIDIAssign, kPlaybackTab});
    // The mode is still off, so this is an ordinary click. Later the same button is clicked with
    // the mode on, and the layout's midi_assign value of ignore lets that press through as well.
    AppClick(m_assign);
    ASSERT_TRUE(m_overlay->IsModeOn()) << "the button's own event turned the mode on";
    AppClick(m_knobA);
    AppClick(Find<CGUIElement>(u"Fixed Button"));
    EXPECT_EQ(bus.Count(kPlaybackTab), 0u) << "a control that may not be assigned is swallowed";
    EXPECT_FALSE(m_overlay->IsLearning());
    m_presenter.SetPointerPosition(kWidth - 5, kHeight - 5);
    // The hook is asked directly, because its result is what decides whether a press goes on to
    // the elements.
    EXPECT_TRUE(m_router.MIDILearnTakesPress(kWidth - 5, kHeight - 5, 0x2000)) << "a click on nothing is swallowed";
    m_fake.Take();

    // The button still switches the mode off.
    AppClick(m_assign);
    EXPECT_FALSE(m_assign->IsOn());
    EXPECT_FALSE(m_overlay->IsModeOn());
    EXPECT_EQ(m_router.GetKeyReceiver(), nullptr);
    AppClick(Find<CGUIElement>(u"Fixed Button"));
    // The same click gave a count of 0 while the mode was on.
    EXPECT_GE(bus.Count(kPlaybackTab), 1u) << "with the mode off clicks reach the screen";

    // Leaving the screen switches the button and the mode off; the
    // controller's presence enables the button.
    AppClick(m_assign);
    ASSERT_TRUE(m_overlay->IsModeOn());
    SendInternalMessage(kExitScreen, reinterpret_cast<void*>(1), nullptr);
    EXPECT_FALSE(m_assign->IsOn());
    EXPECT_FALSE(m_overlay->IsModeOn());
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(m_assign->IsDisabled());
    SendInternalMessage(kConnectedMode, reinterpret_cast<void*>(1), nullptr);
    EXPECT_FALSE(m_assign->IsDisabled());
}

// ---- with a virtual controller ----

class MIDIAssignVirtualControllerTest : public MIDIAssignOverlayTest {
protected:
    void SetUp() override
    {
        MIDIAssignOverlayTest::SetUp();
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "main").string());
        // The root name is reset after the variable has changed, so that it is worked out again
        // from the temporary directory, where the saved mapping is looked for later.
        ResetLibraryRootNameForTesting();
        // Replaces the start-up waits with nothing, so the tests do not spend real time on them.
        SetMIDIStartupSleepForTesting([](uint32_t) {});
        auto backend = std::make_unique<platform::CFakeMidiBackend>();
        // The backend is moved into the device manager below. This bare pointer is kept for
        // plugging and sending, and is valid for as long as the device manager lives.
        m_backend = backend.get();
        m_midi = std::make_unique<CMIDIManager>();
        gMIDIManager.store(m_midi.get());
        CHardwareDeviceManager::Options options;
        // Without the thread, devices are found when Plug calls for a scan, so the moment at which
        // a controller appears is fixed.
        options.startThread = false;
        m_devices = std::make_unique<CHardwareDeviceManager>(*m_midi, std::move(backend), options);
        m_overlay->SetAssignService(nullptr); // the MIDI manager itself
    }
    void TearDown() override
    {
        // The device manager was built on a reference to the MIDI manager, so it goes first. The
        // global is cleared before the object it points to is destroyed.
        m_devices.reset();
        gMIDIManager.store(nullptr);
        m_midi.reset();
        // Delivers what is still posted while the overlay is there; the base class destroys it
        // right after.
        DeliverPostedMessages();
        SetMIDIStartupSleepForTesting(nullptr);
        MIDIAssignOverlayTest::TearDown();
        ResetLibraryRootNameForTesting();
    }
    void Plug(const std::string& row)
    {
        std::vector<SMIDIReplayStep> steps;
        std::string error;
        ASSERT_TRUE(ParseMIDIReplayScript("plug " + row + "\n", steps, error)) << error;
        // The waiting function does nothing, so pauses in a script take no time.
        RunMIDIReplayScript(steps, *m_backend, [](uint32_t) {});
        m_devices->ScanMIDIDevices();
        Tick();
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    platform::CFakeMidiBackend* m_backend = nullptr;
    std::unique_ptr<CMIDIManager> m_midi;
    std::unique_ptr<CHardwareDeviceManager> m_devices;
};

TEST_F(MIDIAssignVirtualControllerTest, AVirtualControllersNoteAfterAClickBindsThatControlAndThenDrivesIt)
{
    const char* const layout = "<CGUIHorizontalFlowContainer hgap=\"10\">"
                               "<CGUIButton id=\"Play Button\" event=\"kPlaybackTab\" bitmap_off=\"off.png\""
                               " bitmap_on=\"on.png\"/>"
                               "<CGUIKnob id=\"Gain Knob\" event=\"kLibraryTab\" bitmap=\"knob.png\"/>"
                               "</CGUIHorizontalFlowContainer>";
    ASSERT_NE(Load(layout, 10, 10), nullptr);
    auto* button = Find<CGUIButton>(u"Play Button");
    ASSERT_NE(button, nullptr);
    Plug("Numark MIXDECK");
    ASSERT_NE(m_midi->FindInputManagerByName(u"Numark MIXDECK"), nullptr);
    ModeOn();
    HoverOver(button);
    AppClick(button);
    ASSERT_TRUE(m_overlay->IsLearning());

    // The controller's note: captured, bound once the controller is quiet.
    ASSERT_TRUE(m_backend->Send("Numark MIXDECK", {0x91, 0x30, 0x7f}));
    // The first byte joins the kind and the channel: 0x91 is note on and 0x81 note off, both with
    // channel index 1, shown as "channel: 2". The note 0x30 is 48, the number in the box below.
    ASSERT_TRUE(m_backend->Send("Numark MIXDECK", {0x81, 0x30, 0x00}));
    // The binding waits for the controller to fall silent, so one tick right after the release
    // would be too early to look.
    Ticks(10);
    EXPECT_FALSE(m_overlay->IsLearning()) << "the binding ended the learning";
    EXPECT_TRUE(button->IsAssigned());
    EXPECT_TRUE(m_overlay->IsInAssignedList(button));
    EXPECT_EQ(LinesOf(0), (Lines{{u"Assigned to MIDI input:", 8},
                                 {u"channel: 2", 33},
                                 {u"note: 48", 46},
                                 {u"click to re-assign", 71},
                                 {u"MIDI input", 84}}));
    // Binding a control also saves the mapping by itself, below the library root set in SetUp.
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "main" / "MIDI" / "AUTO_SAVE.xml"));
    Ticks(2);
    const CBigRect c = button->GetMIDIRect();
    EXPECT_EQ(ScreenPixel(c.right, c.bottom), 0xFFFFFFu) << "hovered: white marks";

    // From now on the note presses the button.
    CRecordingReceiver bus({kPlaybackTab});
    // The note toggles the button, so the check compares with the state before it and not with a
    // fixed on or off.
    const bool before = button->IsOn();
    ASSERT_TRUE(m_backend->Send("Numark MIXDECK", {0x91, 0x30, 0x7f}));
    Ticks(2);
    EXPECT_NE(button->IsOn(), before);
    EXPECT_EQ(bus.Count(kPlaybackTab), 1u);

    // Elsewhere the bound control keeps its marks in the assigned colour.
    m_presenter.SetPointerPosition(kWidth - 5, kHeight - 5);
    Ticks(3);
    // This is the pixel that was white while the button was hovered.
    EXPECT_EQ(ScreenPixel(c.right, c.bottom), Named(u"kRGBMIDIAssigned"));
    // Enter while learning again removes the binding.
    AppClick(button);
    Key(CGUIMIDIManager::kEnterKey);
    Ticks(2);
    EXPECT_FALSE(button->IsAssigned());
    EXPECT_FALSE(m_overlay->IsInAssignedList(button));
}

} // namespace
