/*
 * Drives buttons with clicks, MIDI values, published output values and a clock the test controls,
 * and checks what they send and how they look. The fixture registers two plain images and builds a
 * button from layout markup plus the attributes a test adds. Recording receivers collect what goes
 * out on the message bus or the UserIO hub. A button's state changes at once, while drawing and
 * posted messages take effect only with the next tick.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUITextButton.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <atomic>

namespace {
using platform::kModifierCtrl;
using platform::kModifierShift;

// The two images are single, clearly different colours, so one pixel tells which of them is on
// screen.
constexpr uint32_t kOffColor = 0xC01010;
constexpr uint32_t kOnColor = 0x10C010;

// Message data is a number carried in a pointer. A missing record gives -1, so the comparison
// fails without following a null pointer.
intptr_t DataOf(const CRecordingReceiver::Record* r) { return r ? reinterpret_cast<intptr_t>(r->data) : -1; }

// Records the fixture's clock at each message.
class CTimedReceiver : public CMessageReceiver {
public:
    explicit CTimedReceiver(int32_t id) : m_id(id) { RegisterMessageReceiver(id, this); }
    ~CTimedReceiver() override { UnregisterMessageReceiver(m_id, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        // Only data 1 is timed, since the release of a momentary button sends 0 on the same id.
        if (reinterpret_cast<intptr_t>(data) == 1)
            times.push_back(GUIToolkitFixture::Now());
        return false;
    }
    std::vector<uint32_t> times;

private:
    int32_t m_id;
};
} // namespace

class GUIButtonFixture : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        AddSkinImage(u"off.png", 20, 10, kOffColor);
        AddSkinImage(u"on.png", 20, 10, kOnColor);
    }
    CGUIButton* LoadButton(const std::string& attributes)
    {
        // The extra attributes are pasted in as raw markup, so each needs its own quotes.
        Load("<CGUIHorizontalFlowContainer hpad=\"4\" vpad=\"4\"><CGUIButton id=\"B\" bitmap_off=\"off.png\" "
             "bitmap_on=\"on.png\" event=\"kPlaybackTab\" " +
                 attributes + "/></CGUIHorizontalFlowContainer>",
             30, 30);
        CGUIButton* button = Find<CGUIButton>(u"B");
        // The button is first drawn in this tick; a pixel read before it would not show the image.
        Tick();
        return button;
    }
    void ClickButton(CGUIButton* b, uint32_t modifiers = 0)
    {
        const CBigRect r = b->GetRect();
        Click(r.left + 2, r.top + 2, modifiers);
    }
    CRecordingReceiver events{{kPlaybackTab}};
};

TEST_F(GUIButtonFixture, ToggleSendsTheOnStateOnReleaseAndDrawsTheOnImage)
{
    CGUIButton* b = LoadButton("");
    ASSERT_TRUE(b);
    // The container lies at 30, 30 and pads by 4, so the 20 by 10 image spans 34 to 54 across and
    // 34 to 44 down. CBigRect lists top, bottom, left, right.
    EXPECT_EQ(b->GetRect(), CBigRect(34, 44, 34, 54));
    EXPECT_EQ(ScreenPixel(40, 38), kOffColor);
    ClickButton(b);
    EXPECT_TRUE(b->IsOn());
    ASSERT_EQ(events.Count(kPlaybackTab), 1u) << "a toggle sends nothing on the press";
    EXPECT_EQ(DataOf(events.Last(kPlaybackTab)), 1);
    EXPECT_EQ(events.Last(kPlaybackTab)->sender, b);
    Tick();
    EXPECT_EQ(ScreenPixel(40, 38), kOnColor);
    ClickButton(b);
    EXPECT_EQ(DataOf(events.Last(kPlaybackTab)), 0);
    Tick();
    EXPECT_EQ(ScreenPixel(40, 38), kOffColor);
}

TEST_F(GUIButtonFixture, MomentarySendsTheModifierWordOnPressAndZeroOnRelease)
{
    CGUIButton* b = LoadButton("momentary=\"true\" shift_event=\"kLibraryTab\"");
    CRecordingReceiver shifted({kLibraryTab});
    const CBigRect r = b->GetRect();
    // With Shift held, the press goes to the shift event and carries the modifier word. The
    // release comes without Shift and goes to the plain event with 0.
    Press(r.left + 2, r.top + 2, kModifierShift);
    EXPECT_TRUE(b->IsOn());
    ASSERT_EQ(shifted.Count(kLibraryTab), 1u);
    EXPECT_EQ(DataOf(shifted.Last(kLibraryTab)), intptr_t(kModifierShift));
    Release(r.left + 2, r.top + 2);
    EXPECT_FALSE(b->IsOn());
    EXPECT_EQ(events.Count(kPlaybackTab), 1u);
    EXPECT_EQ(DataOf(events.Last(kPlaybackTab)), 0);
}

TEST_F(GUIButtonFixture, DownOnlyStaysOnAndSendsNothingOnRelease)
{
    CGUIButton* b = LoadButton("down_only=\"true\"");
    ClickButton(b);
    EXPECT_TRUE(b->IsOn());
    ASSERT_EQ(events.Count(kPlaybackTab), 1u);
    EXPECT_EQ(DataOf(events.Last(kPlaybackTab)), 0) << "the press sends the modifier word, here 0";
    // A second click does not switch the button off as a toggle would; its press just sends the
    // event again.
    ClickButton(b);
    EXPECT_TRUE(b->IsOn());
    EXPECT_EQ(events.Count(kPlaybackTab), 2u);
}

TEST_F(GUIButtonFixture, UserIOEventValuesForPressAndRelease)
{
    // Without a userio_value the button sends 1 on the press and 0 on the release. With one, it
    // sends that value a single time and nothing for the other half of the click.
    struct Case {
        const char* attributes;
        std::vector<int32_t> values;
    } cases[] = {
        {"userio_event=\"kCue\" deck_id=\"0\"", {1, 0}},
        {"userio_event=\"kCue\" deck_id=\"0\" userio_value=\"5\"", {5}},
    };
    for (const Case& c : cases) {
        CGUIButton* b = LoadButton(c.attributes);
        CRecordingUserIOReceiver cue({kCue}, 0);
        ClickButton(b);
        ASSERT_EQ(cue.records.size(), c.values.size()) << c.attributes;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(cue.records[i].intValue, c.values[i]) << c.attributes;
        EXPECT_EQ(events.Count(kPlaybackTab), 0u) << "the UserIO message replaces the bus event";
    }
}

TEST_F(GUIButtonFixture, CtrlPressesWithoutTheirOwnEventsSendThePlainEvent)
{
    // The modifiers must match an attribute exactly. The Ctrl event serves Ctrl alone, so Ctrl
    // with Shift falls back to the plain kCue unless ctrl_shift_userio_event is given.
    struct Case {
        const char* attributes;
        uint32_t modifiers;
        int32_t id;
    } cases[] = {
        {"userio_event=\"kCue\" deck_id=\"0\"", kModifierCtrl, kCue},
        {"userio_event=\"kCue\" deck_id=\"0\"", kModifierCtrl | kModifierShift, kCue},
        {"userio_event=\"kCue\" ctrl_userio_event=\"kPlay\" deck_id=\"0\"", kModifierCtrl, kPlay},
        {"userio_event=\"kCue\" ctrl_userio_event=\"kPlay\" deck_id=\"0\"", kModifierCtrl | kModifierShift, kCue},
        {"userio_event=\"kCue\" ctrl_shift_userio_event=\"kPlay\" deck_id=\"0\"", kModifierCtrl | kModifierShift,
         kPlay},
        {"userio_event=\"kCue\" ctrl_userio_event=\"kPlay\" deck_id=\"0\"", kModifierShift, kCue},
    };
    for (const Case& c : cases) {
        CGUIButton* b = LoadButton(c.attributes);
        CRecordingUserIOReceiver sink({kCue, kPlay}, 0);
        const CBigRect r = b->GetRect();
        Press(r.left + 2, r.top + 2, c.modifiers);
        ASSERT_EQ(sink.records.size(), 1u) << c.attributes;
        EXPECT_EQ(sink.records[0].id, c.id) << c.attributes << " modifiers " << std::hex << c.modifiers;
        Release(r.left + 2, r.top + 2);
    }
}

TEST_F(GUIButtonFixture, MomentaryUserIOButtonLightsWhilePressedOnlyWithoutAnOutput)
{
    CGUIButton* b = LoadButton("userio_event=\"kCue\" deck_id=\"0\" momentary=\"true\"");
    const CBigRect r = b->GetRect();
    Press(r.left + 2, r.top + 2);
    EXPECT_TRUE(b->IsOn());
    Release(r.left + 2, r.top + 2);
    EXPECT_FALSE(b->IsOn());

    // A button bound to an output shows what the output says, not whether it is pressed. No
    // controller publishes kCue here, so it stays dark.
    CGUIButton* bound = LoadButton("userio_event=\"kCue\" userio_output=\"kCue\" deck_id=\"0\" momentary=\"true\"");
    const CBigRect r2 = bound->GetRect();
    Press(r2.left + 2, r2.top + 2);
    EXPECT_FALSE(bound->IsOn());
    Release(r2.left + 2, r2.top + 2);
}

TEST_F(GUIButtonFixture, OutputValuesGiveOffOnBlinkingAndDisabled)
{
    CValueController controller;
    RegisterUserOutputController(kPlay, &controller, 0, kDefaultDecks);
    CGUIButton* b = LoadButton("userio_output=\"kPlay\" deck_id=\"0\"");
    // Value 1 means on, 2 on and blinking, 0 off, and 3 disabled. The closing 1 checks that a
    // disabled button comes back to life.
    struct Case {
        int32_t value;
        bool on, blinking, disabled;
    } cases[] = {{1, true, false, false}, {2, true, true, false}, {0, false, false, false}, {3, false, false, true},
                 {1, true, false, false}};
    for (const Case& c : cases) {
        controller.value = c.value;
        Ticks(2);
        EXPECT_EQ(b->IsOn(), c.on) << c.value;
        EXPECT_EQ(b->IsBlinking(), c.blinking) << c.value;
        EXPECT_EQ(b->IsDisabled(), c.disabled) << c.value;
    }

    // With a userio_value the output is only compared with it: 4 lights the button, and 3 no
    // longer disables it.
    CGUIButton* valued = LoadButton("userio_output=\"kPlay\" deck_id=\"0\" userio_value=\"4\"");
    for (int32_t value : {1, 4, 3, 4, 0}) {
        controller.value = value;
        Ticks(2);
        EXPECT_EQ(valued->IsOn(), value == 4) << value;
        EXPECT_FALSE(valued->IsDisabled());
    }
    // The buttons bound to the output go first, then the controller, which is local and must not
    // stay registered past the test.
    m_root.reset();
    UnregisterUserOutputController(kPlay, &controller, 0, kDefaultDecks);
}

TEST_F(GUIButtonFixture, BroadcastsOfTheOwnEventUpdateTheOtherButton)
{
    Load("<CGUIHorizontalFlowContainer hpad=\"4\" vpad=\"4\">"
         "<CGUIButton id=\"A\" bitmap_off=\"off.png\" bitmap_on=\"on.png\" event=\"kPlaybackTab\" update_from_broadcast=\"true\"/>"
         "<CGUIButton id=\"B\" bitmap_off=\"off.png\" bitmap_on=\"on.png\" event=\"kPlaybackTab\" update_from_broadcast=\"true\"/>"
         "</CGUIHorizontalFlowContainer>",
         30, 30);
    auto* a = Find<CGUIButton>(u"A");
    auto* b = Find<CGUIButton>(u"B");
    ClickButton(a);
    EXPECT_TRUE(a->IsOn()) << "the clicked one ignores its own broadcast";
    EXPECT_TRUE(b->IsOn());
    ClickButton(a);
    EXPECT_FALSE(b->IsOn());
}

TEST(GUIButtonHitTest, RoundButtonIsHitOnlyInsideItsCircle)
{
    CGUIButton b;
    SGUIAttributes a;
    a.Add(u"round", u"true");
    b.ApplyAttributes(a);
    b.SetBounds(100, 100, 40, 20);
    // The bounds put the centre at 120, 110 and the radius is half the width, 20. Point 125, 100
    // is about 11.2 away and hits; 139, 119 is about 21 away and misses although it lies inside
    // the rectangle; 140, 110 is exactly 20 away and misses.
    struct Case {
        int32_t x, y;
        bool hit;
    } cases[] = {{120, 110, true}, {100, 100, false}, {139, 119, false}, {101, 110, true}, {125, 100, true},
                 {140, 110, false}};
    for (const Case& c : cases) {
        const SGUIPoint p{c.x, c.y};
        EXPECT_EQ(b.HitTest(&p), c.hit) << c.x << "," << c.y;
    }
}

TEST_F(GUIButtonFixture, MessageButtonIsSizedFromItsText)
{
    Load("<CGUIHorizontalFlowContainer><CGUIButton id=\"M\" message=\"Hello\" padding=\"4\"/></CGUIHorizontalFlowContainer>");
    auto* b = Find<CGUIButton>(u"M");
    // Text width depends on the font selected in the current context, so it is measured inside a
    // layer draw with font 1.
    BeginLayerDraw();
    SelectFontByIndex(1);
    const int32_t textWidth = GetTextWidth(u"Hello");
    EndLayerDraw();
    ASSERT_TRUE(GetFontByIndex(1));
    // The padding of 4 on both sides accounts for 8 of the 14 pixels; a message button adds 6
    // more.
    EXPECT_EQ(b->GetRect().Width(), textWidth + 14);
    EXPECT_EQ(b->GetRect().Height(), GetFontByIndex(1)->Height() + 14);
    EXPECT_EQ(b->GetMessageColor(), 0xCCCCCCu);
    EXPECT_EQ(b->GetMessageOnColor(), 0xCCCCCCu);

    CGUIButton colored;
    SGUIAttributes attributes;
    // Only message_color is given, and the colour for the on state takes it over. With neither
    // given, both are 0xCCCCCC, as above.
    attributes.Add(u"message_color", u"0x123456");
    colored.ApplyAttributes(attributes);
    EXPECT_EQ(colored.GetMessageOnColor(), 0x123456u);
}

TEST_F(GUIButtonFixture, DisabledClickShowsItsMessageAndSendsNothing)
{
    std::u16string shown;
    uint32_t shownFor = 0;
    CGUIButton::SetStatusBarHook([&](const std::u16string& text, uint32_t ms) {
        shown = text;
        shownFor = ms;
    });
    CGUIButton* b = LoadButton("disabled=\"true\" disabled_message=\"Load a track first\"");
    ClickButton(b);
    EXPECT_EQ(shown, u"Load a track first");
    EXPECT_EQ(shownFor, 3000u);
    EXPECT_EQ(events.Count(kPlaybackTab), 0u);
    EXPECT_FALSE(b->IsOn());
    // The hook belongs to the class, not to this button, and its lambda refers to locals of this
    // test, so it must be removed before they go.
    CGUIButton::SetStatusBarHook(nullptr);
}

TEST_F(GUIButtonFixture, BlinkCountOfFourShowsTwoLitPhasesAndEndsDark)
{
    CGUIButton* b = LoadButton("");
    SetNow(200000); // a lit phase starts here
    // The count covers lit and dark phases alike, so four give lit, dark, lit, dark. At 250 ms
    // each they fill the 1000 ms of the loop below.
    b->SetBlinkCount(4);
    int litPhases = 0;
    bool wasLit = false;
    for (int i = 0; i < 100; ++i) {
        Tick(10);
        // Counts only the change from dark to lit, because one phase spans many ticks of 10 ms.
        if (b->IsLit() && !wasLit)
            ++litPhases;
        wasLit = b->IsLit();
    }
    EXPECT_EQ(litPhases, 2);
    EXPECT_EQ(b->GetBlinkCount(), 0);
    EXPECT_FALSE(b->IsLit());
}

TEST_F(GUIButtonFixture, BlinkingFollowsTheClockHalfPeriods)
{
    CGUIButton* b = LoadButton("");
    b->SetBlinking(true);
    // The phase comes from the clock alone: the first 250 ms of each 500 are lit. 300249 leaves
    // 249 and is lit, 300250 leaves 250 and is dark. Buttons that start blinking at different
    // times therefore keep in step.
    struct Case {
        uint32_t now;
        bool lit;
    } cases[] = {{300000, true}, {300249, true}, {300250, false}, {300499, false}, {300500, true}};
    for (const Case& c : cases) {
        SetNow(c.now);
        b->Update();
        EXPECT_EQ(b->IsLit(), c.lit) << c.now;
    }
}

TEST_F(GUIButtonFixture, HeldMomentaryMIDIPressRepeatsAfter250Milliseconds)
{
    // With thread_safe the press is sent at once. If it were posted, it would arrive in the first
    // tick, after the list of times is cleared, and be taken for a repeat.
    CGUIButton* b = LoadButton("momentary=\"true\" midi_repeat_broadcast=\"true\" thread_safe=\"true\"");
    CTimedReceiver repeats(kPlaybackTab);
    const uint32_t start = Now();
    b->HandleMIDI(1.0f, 0, 0x90);
    EXPECT_TRUE(b->IsHeld());
    repeats.times.clear(); // the press itself sends data 1 too
    while (Now() < start + 600)
        Tick(16);
    // From about 256 ms to 600 ms there is room for some eleven repeats 32 ms apart, so asking for
    // eight leaves slack. The spacing is every second tick of 16 ms.
    ASSERT_GE(repeats.times.size(), 8u);
    EXPECT_GT(repeats.times.front() - start, 250u);
    EXPECT_LE(repeats.times.front() - start, 300u);
    for (size_t i = 1; i < repeats.times.size(); ++i)
        EXPECT_EQ(repeats.times[i] - repeats.times[i - 1], 32u);
    b->HandleMIDI(0.0f, 0, 0x90);
    EXPECT_FALSE(b->IsHeld());
    const size_t count = repeats.times.size();
    Ticks(20);
    EXPECT_EQ(repeats.times.size(), count);
}

TEST_F(GUIButtonFixture, MIDIEventsArePostedUnlessThreadSafe)
{
    CGUIButton* b = LoadButton("");
    b->HandleMIDI(1.0f, 0, 0x90);
    // The state changes inside the MIDI call; only the event waits for the tick.
    EXPECT_TRUE(b->IsOn());
    EXPECT_EQ(events.Count(kPlaybackTab), 0u) << "posted for the next tick";
    Tick();
    ASSERT_EQ(events.Count(kPlaybackTab), 1u);
    EXPECT_EQ(DataOf(events.Last(kPlaybackTab)), 1);

    CGUIButton* safe = LoadButton("thread_safe=\"true\"");
    safe->HandleMIDI(1.0f, 0, 0xB0);
    EXPECT_EQ(events.Count(kPlaybackTab), 2u) << "sent at once";
    // This button is a toggle, which changes on the press only, so the release leaves it on. The
    // status byte 0xB0 is a control change, where the value alone tells press from release.
    safe->HandleMIDI(0.4f, 0, 0xB0);
    EXPECT_TRUE(safe->IsOn()) << "a control change below 0.5 is a release";
}

TEST_F(GUIButtonFixture, TextButtonIsSizedFromItsLabel)
{
    Load("<CGUIHorizontalFlowContainer><CGUITextButton id=\"T\" button_text=\"Deck\" padding=\"3\" "
         "background_on=\"0x00FF00\" background_off=\"0x0000FF\"/></CGUIHorizontalFlowContainer>");
    auto* t = Find<CGUITextButton>(u"T");
    BeginLayerDraw();
    SelectFontByIndex(1);
    const int32_t textWidth = GetTextWidth(u"Deck");
    EndLayerDraw();
    // A text button adds just its padding of 3 on each side, without the 6 extra pixels of a
    // message button.
    EXPECT_EQ(t->GetWidth(), textWidth + 6);
    EXPECT_EQ(t->GetRect().Width(), textWidth + 6);
    Tick();
    const CBigRect r = t->GetRect();
    // One pixel in from the corner is still within the padding, so the label can't cover the
    // background colour here.
    EXPECT_EQ(ScreenPixel(r.left + 1, r.top + 1), 0x0000FFu);
}
