/*
 * Drives knobs and sliders through values, mouse drags, ctrl clicks and MIDI, and checks the
 * resulting position, value, messages and pixels. Both controls map a range onto a position, but a
 * knob runs from -1 to 1 with 0 in the middle, while a slider runs from 0 to 1. Range tests build
 * a knob without a layout; mouse and drawing tests load one, because they need a placed element.
 * Recording receivers catch what the controls send, either during the call or at the next tick.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUISlider.h"
#include "library/songs/SongInfo.h"
#include "platform/KeyCodes.h"

#include <cmath>

namespace {
using platform::kModifierCtrl;
using platform::kModifierShift;

// Collects the whole list before applying it once, so range, snap points and value are handed over
// together. The knob has no parent and belongs to the caller.
std::unique_ptr<CGUIKnob> MakeKnob(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    auto knob = std::make_unique<CGUIKnob>();
    SGUIAttributes a;
    for (const auto& p : list)
        a.Add(p.first, p.second);
    knob->ApplyAttributes(a);
    knob->MoveTo(50, 50);
    return knob;
}
} // namespace

class GUIKnobFixture : public GUIToolkitFixture {};

TEST_F(GUIKnobFixture, ValueAndPositionInTheRange)
{
    // The position is 2 * (value - low) / (high - low) - 1. For 0.25 in 0..1 that is 0.5 - 1 =
    // -0.5, and for 2 in 0..1 it is 4 - 1 = 3.
    struct Case {
        const char16_t* low;
        const char16_t* high;
        float value;
        float position;
    } cases[] = {
        {u"-1", u"1", 0.5f, 0.5f},
        {u"0", u"1", 0.25f, -0.5f},
        {u"0", u"10", 10.0f, 1.0f},
        {u"-12", u"12", -12.0f, -1.0f},
        {u"0", u"1", 2.0f, 3.0f}, // not clamped
    };
    for (const Case& c : cases) {
        auto knob = MakeKnob({{u"range_low", c.low}, {u"range_high", c.high}});
        knob->SetValue(c.value);
        EXPECT_FLOAT_EQ(knob->GetPosition(), c.position);
        EXPECT_FLOAT_EQ(knob->GetValue(), c.value);
    }
    auto unit = MakeKnob({{u"range_low", u"0"}, {u"range_high", u"1"}});
    unit->SetValue(0.25f);
    EXPECT_EQ(unit->GetMIDIValue(0, 0), 32) << "0.25 x 127 = 31.75 rounded";
}

TEST_F(GUIKnobFixture, EmptyRangeAndSingleSnapValueSitInTheMiddle)
{
    // With equal ends the scaling would divide by zero. The knob has to rest at position 0
    // instead, and a value from outside, such as 7, must leave it reporting 3.
    auto empty = MakeKnob({{u"range_low", u"3"}, {u"range_high", u"3"}, {u"value", u"3"}});
    EXPECT_FLOAT_EQ(empty->GetPosition(), 0.0f);
    EXPECT_FLOAT_EQ(empty->GetResetPosition(), 0.0f);
    empty->SetValue(7.0f);
    EXPECT_FLOAT_EQ(empty->GetPosition(), 0.0f);
    EXPECT_FLOAT_EQ(empty->GetValue(), 3.0f);
    EXPECT_EQ(empty->GetMIDIValue(0, 0), 3);

    // A lone snap point has no neighbour, so there is no distance between points to scale by, and
    // stepping up must stay where it is.
    auto single = MakeKnob({{u"snap_values", u"4"}, {u"range_low", u"4"}, {u"range_high", u"4"}});
    EXPECT_TRUE(single->IsSnapMode());
    EXPECT_FLOAT_EQ(single->GetValue(), 4.0f);
    EXPECT_FLOAT_EQ(single->GetPosition(), 0.0f);
    single->StepSnap(true);
    EXPECT_FLOAT_EQ(single->GetPosition(), 0.0f);
}

TEST_F(GUIKnobFixture, SnapValuesChooseTheNearestPoint)
{
    // Three points sit at positions -1, 0 and 1. A position halfway between two goes to the upper
    // one: 0.5 becomes 1 and -0.5 becomes 0. Positions beyond the ends, such as 1.4, settle on the
    // end point.
    auto knob = MakeKnob({{u"snap_values", u"0,5,10"}, {u"range_low", u"0"}, {u"range_high", u"10"}});
    struct Case {
        float position;
        float value;
        float snapped;
    } cases[] = {{0.4f, 5.0f, 0.0f}, {0.6f, 10.0f, 1.0f}, {0.5f, 10.0f, 1.0f}, {-0.7f, 0.0f, -1.0f},
                 {-0.5f, 5.0f, 0.0f}, {1.4f, 10.0f, 1.0f}, {-1.4f, 0.0f, -1.0f}};
    for (const Case& c : cases) {
        knob->SetPosition(c.position);
        EXPECT_FLOAT_EQ(knob->GetValue(), c.value) << c.position;
        EXPECT_FLOAT_EQ(knob->GetPosition(), c.snapped) << c.position;
    }
    knob->SetValue(6.0f);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f) << "the last point whose value is at most 6";
    knob->StepSnap(true);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 1.0f);
    // With snap points a MIDI step moves by a whole point. The first argument of 1 turns downwards
    // here, from 1 back to 0.
    knob->HandleMIDIStep(1, 1, 0xB0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f);
}

TEST_F(GUIKnobFixture, DraggingTurnsTheKnobAndShiftMakesItFine)
{
    Load("<CGUIHorizontalFlowContainer><CGUIKnob id=\"K\" event=\"kPlaybackTab\"/></CGUIHorizontalFlowContainer>", 100,
         100);
    auto* knob = Find<CGUIKnob>(u"K");
    CRecordingReceiver events({kPlaybackTab});
    const CBigRect r = knob->GetRect();
    // Movement to the right and upwards adds up, and 100 pixels make 1.0. So 50 right and 50 up
    // give (50 + 50) / 100 = 1.0, and 30 down gives -0.3. Shift divides the result by 20, which
    // turns 1.0 into 0.05.
    struct Case {
        uint32_t modifiers;
        int32_t dx, dy;
        float moved;
    } cases[] = {{0, 50, -50, 1.0f}, {kModifierShift, 50, -50, 0.05f}, {0, -20, 0, -0.2f}, {0, 0, 30, -0.3f}};
    for (const Case& c : cases) {
        // The knob keeps its position between cases. Starting at -0.5 leaves room for the largest
        // move, which ends at 0.5, so the stop at the end of the range does not interfere.
        knob->SetPosition(-0.5f);
        Drag(r.left, r.top, r.left + c.dx, r.top + c.dy, c.modifiers);
        EXPECT_NEAR(knob->GetPosition(), -0.5f + c.moved, 1e-5f) << c.dx << "," << c.dy;
    }
    ASSERT_TRUE(events.Last(kPlaybackTab));
    EXPECT_EQ(events.Last(kPlaybackTab)->sender, knob);
    EXPECT_FLOAT_EQ(*static_cast<float*>(events.Last(kPlaybackTab)->data), knob->GetValue());
}

TEST_F(GUIKnobFixture, ContinuousKnobWrapsAndOthersStopAtTheEnds)
{
    Load("<CGUIHorizontalFlowContainer><CGUIKnob id=\"C\" continuous=\"true\"/><CGUIKnob id=\"N\"/>"
         "</CGUIHorizontalFlowContainer>",
         100, 100);
    auto* continuous = Find<CGUIKnob>(u"C");
    auto* plain = Find<CGUIKnob>(u"N");
    // Both knobs are dragged by +0.3 from 0.9, which would give 1.2. The continuous one restarts
    // at exactly -1, dropping the 0.2 of overshoot, and the plain one stops at 1.
    continuous->SetPosition(0.9f);
    plain->SetPosition(0.9f);
    const CBigRect rc = continuous->GetRect();
    Drag(rc.left, rc.top, rc.left + 30, rc.top);
    EXPECT_FLOAT_EQ(continuous->GetPosition(), -1.0f);
    const CBigRect rn = plain->GetRect();
    Drag(rn.left, rn.top, rn.left + 30, rn.top);
    EXPECT_FLOAT_EQ(plain->GetPosition(), 1.0f);
}

TEST_F(GUIKnobFixture, CtrlClickReturnsToTheResetValue)
{
    Load("<CGUIHorizontalFlowContainer>"
         "<CGUIKnob id=\"Mid\" range_low=\"0\" range_high=\"10\"/>"
         "<CGUIKnob id=\"Given\" range_low=\"0\" range_high=\"10\" ctrl_click_value=\"7.5\"/>"
         "<CGUIKnob id=\"Off\" ctrl_clickable=\"false\"/>"
         "</CGUIHorizontalFlowContainer>",
         100, 100);
    // Without a ctrl_click_value the knob goes to the middle of its range. The given 7.5 in 0..10
    // is position 2 * 0.75 - 1 = 0.5.
    struct Case {
        const char16_t* id;
        float expected;
    } cases[] = {{u"Mid", 0.0f}, {u"Given", 0.5f}};
    for (const Case& c : cases) {
        auto* knob = Find<CGUIKnob>(c.id);
        knob->SetPosition(-0.8f);
        const CBigRect r = knob->GetRect();
        Click(r.left, r.top, kModifierCtrl);
        EXPECT_FLOAT_EQ(knob->GetPosition(), c.expected);
    }
    auto* off = Find<CGUIKnob>(u"Off");
    off->SetPosition(-0.8f);
    const CBigRect r = off->GetRect();
    // Press and release are sent apart so that the state between them can be seen: with ctrl
    // clicking turned off, the press starts an ordinary drag. Releasing at the same point then
    // moves nothing.
    Press(r.left, r.top, kModifierCtrl);
    EXPECT_TRUE(off->IsDragging());
    Release(r.left, r.top);
    EXPECT_FLOAT_EQ(off->GetPosition(), -0.8f);
}

TEST_F(GUIKnobFixture, SixtyFourFrameStripShowsTheFrameOfThePosition)
{
    std::vector<uint32_t> colors;
    // Each frame gets its own red level in steps of 4, at most 63 * 4 = 252, so one pixel is
    // enough to tell which frame was drawn.
    for (uint32_t i = 0; i < 64; ++i)
        colors.push_back(0x000000u | (i * 4) << 16 | 0x40);
    AddSkinStrip(u"knob.png", 8, 8, colors);
    Load("<CGUIHorizontalFlowContainer><CGUIKnob id=\"K\" bitmap=\"knob.png\" num_images=\"64\" "
         "background=\"0x000000\"/></CGUIHorizontalFlowContainer>",
         100, 100);
    auto* knob = Find<CGUIKnob>(u"K");
    EXPECT_EQ(knob->GetRect().Width(), 8);
    // The frame is (position + 1) / 2 * 63 with the fraction cut off: position 0 gives 31.5 and
    // frame 31, and 0.5 gives 47.25 and frame 47. The result is held to the last frame, so
    // position 2 cannot read past the strip.
    struct Case {
        float position;
        int32_t frame;
    } cases[] = {{0.0f, 31}, {-1.0f, 0}, {1.0f, 63}, {2.0f, 63}, {0.5f, 47}};
    for (const Case& c : cases) {
        knob->SetPosition(c.position);
        Ticks(2);
        EXPECT_EQ(knob->GetDrawnFrame(), c.frame) << c.position;
        EXPECT_EQ(ScreenPixel(knob->GetRect().left + 1, knob->GetRect().top + 1), colors[c.frame] & 0xFFFFFF)
            << c.position;
    }
}

TEST_F(GUIKnobFixture, MIDIAbsoluteAndRelativeInput)
{
    // With thread_safe set the event goes out inside HandleMIDI, so it can be counted at once. The
    // second knob lacks it, and its event arrives with the next tick.
    auto knob = MakeKnob({{u"range_low", u"0"}, {u"range_high", u"10"}, {u"thread_safe", u"true"},
                          {u"event", u"kPlaybackTab"}});
    CRecordingReceiver events({kPlaybackTab});
    // An absolute input of 0.75 is three quarters of the way through the range: position 2 * 0.75
    // - 1 = 0.5, and the event carries the value 7.5.
    knob->HandleMIDI(0.75f, 0, 0xB0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.5f);
    ASSERT_EQ(events.Count(kPlaybackTab), 1u);
    EXPECT_FLOAT_EQ(*static_cast<float*>(events.Last(kPlaybackTab)->data), 7.5f);
    knob->HandleMIDI(0.0f, kModifierCtrl, 0xB0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.5f) << "ctrl with 0 is ignored";
    knob->HandleMIDI(1.0f, kModifierCtrl, 0xB0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f);
    knob->HandleMIDI(1.0f, kModifierShift, 0xB0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f) << "other modifiers are ignored";
    // The count goes from 1 to 2 with this call, so neither the ctrl reset nor the ignored inputs
    // before it sent the event. A relative step sends null data, so a receiver of this event must
    // test the pointer before it reads a float.
    knob->HandleMIDIStep(0, 3, 0xB0);
    EXPECT_EQ(events.Count(kPlaybackTab), 2u) << "a relative step reports the value again";
    EXPECT_EQ(events.Last(kPlaybackTab)->data, nullptr);

    auto posted = MakeKnob({{u"event", u"kPlaybackTab"}});
    posted->HandleMIDI(1.0f, 0, 0xB0);
    EXPECT_EQ(events.Count(kPlaybackTab), 2u);
    Tick();
    EXPECT_EQ(events.Count(kPlaybackTab), 3u);
}

TEST_F(GUIKnobFixture, UserIOKnobReportsAFloatMessage)
{
    Load("<CGUIHorizontalFlowContainer><CGUIKnob id=\"K\" userio_event=\"kCrossfader\" deck_id=\"0\" "
         "range_low=\"0\" range_high=\"1\"/></CGUIHorizontalFlowContainer>",
         100, 100);
    auto* knob = Find<CGUIKnob>(u"K");
    CRecordingUserIOReceiver sink({kCrossfader}, 0);
    // The drag ends at position -0.5, and 0.25 is the value there in the range 0..1. The knob's
    // message therefore carries the value, unlike that of the slider further down.
    const CBigRect r = knob->GetRect();
    Drag(r.left, r.top, r.left + 50, r.top);
    Tick();
    ASSERT_FALSE(sink.records.empty());
    EXPECT_EQ(sink.records.back().kind, kUserIOFloatKind);
    EXPECT_FLOAT_EQ(sink.records.back().floatValue, 0.25f) << "value 0 (position -1) turned up by 0.5";
}

TEST_F(GUIKnobFixture, SongGainFollowsTheKnobPosition)
{
    Load("<CGUIHorizontalFlowContainer><CGUIKnob id=\"Song Gain Knob A\"/></CGUIHorizontalFlowContainer>", 100, 100);
    auto* knob = Find<CGUIKnob>(u"Song Gain Knob A");
    CSongInfo song(0, u"/nonexistent/song.mp3", false);
    knob->SetGainTarget(&song);
    EXPECT_DOUBLE_EQ(song.GetPlaybackGain(), 1.0);
    // The position stands for up to 24 dB either way of the middle, and the gain is 10^(dB / 20).
    // Position 0.5 is 12 dB, a factor of about 3.98.
    knob->SetPosition(0.3f);
    const CBigRect r = knob->GetRect();
    Drag(r.left, r.top, r.left + 20, r.top); // +0.2 -> 0.5
    EXPECT_NEAR(knob->GetPosition(), 0.5f, 1e-5f);
    EXPECT_NEAR(song.GetPlaybackGain(), std::pow(10.0, 12.0 / 20.0), 1e-4);
    EXPECT_NEAR(song.GetPlaybackGain(), 3.98, 0.01);

    Drag(r.left, r.top, r.left + 100, r.top); // clamped at 1: +24 dB, still at most 16
    EXPECT_NEAR(song.GetPlaybackGain(), std::pow(10.0, 24.0 / 20.0), 1e-4);

    // Auto gain: the knob shows adjustment + analysed gain + target.
    CSongInfo analysed(0, u"/nonexistent/other.mp3", false);
    // The song's figures and the knob's target are set before the song is attached, because the
    // position is checked straight after that call. The sum is 1 + 3 + 2 = 6 dB, so the position
    // is 6 / 24 = 0.25 and the gain about 2.
    analysed.SetHasAutoGain(true);
    analysed.SetAutoGainDb(3.0);
    analysed.SetGainAdjustDb(1.0);
    knob->SetAutoGain(true);
    knob->SetAutoGainTarget(2.0f);
    knob->SetGainTarget(&analysed);
    EXPECT_TRUE(knob->IsAutoGainApplied());
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.25f);
    EXPECT_NEAR(analysed.GetPlaybackGain(), std::pow(10.0, 6.0 / 20.0), 1e-5);
    Tick();
    EXPECT_NEAR(knob->GetPosition(), 0.25f, 1e-5f) << "the next update re-reads the position from the song";

    // The sum is now 40 + 1 + 2 = 43 dB. The same song is attached again to have its gain worked
    // out anew.
    analysed.SetAutoGainDb(40.0);
    knob->SetGainTarget(&analysed);
    EXPECT_DOUBLE_EQ(analysed.GetPlaybackGain(), 1.0) << "outside -30..30 dB the gain resets";
    // The knob reads the song again on ticks, and both songs are locals of this test while the
    // knob lives in the fixture's tree. It has to let go before they are destroyed.
    knob->SetGainTarget(nullptr);
}

// ---- slider ----

class GUISliderFixture : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // The vertical track and its cap leave a travel of 100 - 20 = 80 pixels, and cap_full.png
        // leaves none. Track and cap have different greys so that a pixel shows which of them is
        // on top.
        AddSkinImage(u"track_v.png", 20, 100, 0x202020);
        AddSkinImage(u"track_h.png", 100, 20, 0x202020);
        AddSkinImage(u"cap_v.png", 20, 20, 0xE0E0E0);
        AddSkinImage(u"cap_h.png", 10, 20, 0xE0E0E0);
        AddSkinImage(u"cap_full.png", 20, 100, 0xE0E0E0);
    }
    // The slider belongs to the loaded tree. Tests that call this twice stop using the first
    // pointer before the second load.
    CGUISlider* LoadSlider(const std::string& attributes, int32_t x = 100, int32_t y = 100)
    {
        Load("<CGUIHorizontalFlowContainer><CGUISlider id=\"S\" " + attributes + "/></CGUIHorizontalFlowContainer>", x,
             y);
        return Find<CGUISlider>(u"S");
    }
};

TEST_F(GUISliderFixture, VerticalDragMovesByTheTravel)
{
    CGUISlider* s = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_v.png\" range_low=\"0\" range_high=\"1\"");
    EXPECT_EQ(s->GetTravelHeight(), 80);
    // A drag moves the position by pixels / 80: 40 up gives 0.5 and 20 down gives -0.25. Shift
    // makes it a twentieth, 0.025.
    struct Case {
        uint32_t modifiers;
        int32_t up;
        float moved;
    } cases[] = {{0, 40, 0.5f}, {kModifierShift, 40, 0.025f}, {0, -20, -0.25f}};
    for (const Case& c : cases) {
        s->SetValue(0.25f);
        const CBigRect cap = s->GetCapRect();
        // The cap rectangle is taken as the place at the top of the travel, whatever the value. At
        // 0.25 the cap is drawn 80 * 0.75 = 60 pixels lower, and the drag must start on it, since
        // a press beside the cap does not move it.
        const int32_t capTop = cap.top + static_cast<int32_t>(std::lround(80 * (1.0f - 0.25f)));
        Drag(cap.left + 5, capTop + 5, cap.left + 5, capTop + 5 - c.up, c.modifiers);
        EXPECT_NEAR(s->GetPosition(), 0.25f + c.moved, 1e-5f) << c.up;
    }
}

TEST_F(GUISliderFixture, HorizontalCapAtTheEndOfTheTravel)
{
    CGUISlider* s = LoadSlider("bitmap_bg=\"track_h.png\" bitmap_slider=\"cap_h.png\" horizontal=\"true\" "
                               "range_low=\"0\" range_high=\"1\" value=\"1\"");
    EXPECT_FLOAT_EQ(s->GetXFraction(), 1.0f);
    Ticks(2);
    const CBigRect r = s->GetRect();
    // At value 1 the cap, 10 pixels wide, fills the right end of the track. One pixel in from the
    // edge is cap, and eleven pixels in is track again.
    EXPECT_EQ(ScreenPixel(r.right - 1, r.top + 5), 0xE0E0E0u);
    EXPECT_EQ(ScreenPixel(r.right - 11, r.top + 5), 0x202020u);
    EXPECT_EQ(ScreenPixel(r.left + 1, r.top + 5), 0x202020u);
}

TEST_F(GUISliderFixture, MIDIValuesSevenAndFourteenBit)
{
    CGUISlider* s = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_v.png\" range_low=\"0\" range_high=\"1\"");
    // The divisor is one more than the largest raw value, so full input stays just below 1. A
    // seven-bit 64 gives 64 / 128 = 0.5, and 127 gives 127 / 128. Status 0xE0 is pitch bend, which
    // has 14 bits, and there full input gives 16383 / 16384. A raw14 value that is not -1 brings
    // the finer scale to other messages too, as the two rows with x = 1 and status 0xB0 show.
    struct Case {
        float x;
        uint32_t status;
        int32_t raw14;
        float fraction;
    } cases[] = {
        {64.0f / 127.0f, 0xB0, -1, 0.5f},
        {1.0f, 0xB0, -1, 127.0f / 128.0f},
        {1.0f, 0xE0, -1, 16383.0f / 16384.0f},
        {8191.0f / 16383.0f, 0xB0, 8191, 0.5f},
        {1.0f, 0xB0, 16383, 16383.0f / 16384.0f},
        {0.0f, 0xB0, -1, 0.0f},
    };
    for (const Case& c : cases) {
        s->HandleMIDI14(c.x, 0, c.status, c.raw14);
        EXPECT_FLOAT_EQ(s->GetPosition(), c.fraction) << c.x << " " << c.raw14;
    }
    // Counts on the last case having left the position at 0. Ten steps of 0.001 give 0.01.
    s->HandleMIDIStep(0, 10, 0xB0);
    EXPECT_NEAR(s->GetPosition(), 0.01f, 1e-6f);
}

TEST_F(GUISliderFixture, SnapValuesAndCtrlClickJump)
{
    CGUISlider* snap = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_v.png\" snap_values=\"0,10,20\" "
                                  "range_low=\"0\" range_high=\"20\"");
    // The slider takes the nearest snap value: 6 goes to 10 and 16 goes to 20. A value above the
    // range, such as 25, ends on the top point.
    struct Case {
        float value;
        float position;
    } cases[] = {{12.0f, 0.5f}, {16.0f, 1.0f}, {4.0f, 0.0f}, {6.0f, 0.5f}, {25.0f, 1.0f}};
    for (const Case& c : cases) {
        snap->SetValue(c.value);
        EXPECT_FLOAT_EQ(snap->GetPosition(), c.position) << c.value;
    }

    CGUISlider* velocity = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_v.png\" range_low=\"0.94\" "
                                      "range_high=\"1.06\" can_control_click=\"true\" value=\"1.06\"");
    // The target value 1.0 lies at (1.0 - 0.94) / 0.12 = 0.5 of the range, so the click takes the
    // cap from the top to the middle.
    velocity->AddCtrlClickValue(0.0f, 1.0f);
    const CBigRect cap = velocity->GetCapRect(); // at position 1 the cap is at the top
    Click(cap.left + 5, cap.top + 5, kModifierCtrl);
    EXPECT_NEAR(velocity->GetPosition(), 0.5f, 1e-5f);
}

TEST_F(GUISliderFixture, PressesBesideTheCapAreCountedAndDoNotMove)
{
    CGUISlider* s = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_v.png\" range_low=\"0\" range_high=\"1\"");
    s->SetValue(0.0f); // cap at the bottom
    const CBigRect r = s->GetRect();
    Click(r.left + 5, r.top + 5);
    // The cap fills the lowest 20 of the 100 pixels, so a press 5 pixels from the top lands above
    // it. That side is counted under index 2, and index 3 has to stay at zero.
    EXPECT_EQ(s->GetClickCount(2), 1) << "above";
    EXPECT_EQ(s->GetClickCount(3), 0);
    EXPECT_FLOAT_EQ(s->GetPosition(), 0.0f);
}

TEST_F(GUISliderFixture, UserIOSliderSendsTheFractionNotTheValue)
{
    CGUISlider* s = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_v.png\" userio_event=\"kCrossfader\" "
                               "deck_id=\"0\" range_low=\"-1\" range_high=\"1\" value=\"0\"");
    CRecordingUserIOReceiver sink({kCrossfader}, 0);
    const CBigRect cap = s->GetCapRect();
    // Value 0 in -1..1 is the fraction 0.5, so the cap lies 80 * 0.5 = 40 pixels below the top.
    // Going up 20 pixels adds 20 / 80 = 0.25. The message carries the fraction 0.75, while the
    // slider's own value is -1 + 2 * 0.75 = 0.5.
    const int32_t capTop = cap.top + 40;
    Drag(cap.left + 5, capTop + 5, cap.left + 5, capTop + 5 - 20);
    ASSERT_FALSE(sink.records.empty());
    EXPECT_FLOAT_EQ(sink.records.back().floatValue, 0.75f);
    EXPECT_FLOAT_EQ(s->GetValue(), 0.5f);
}

TEST_F(GUISliderFixture, EmptyRangeAndFullSizeCapStayInTheMiddle)
{
    CGUISlider* flat = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_v.png\" range_low=\"2\" "
                                  "range_high=\"2\" value=\"5\"");
    EXPECT_FLOAT_EQ(flat->GetPosition(), 0.5f);
    flat->HandleMIDI(1.0f, 0, 0xB0);
    EXPECT_FLOAT_EQ(flat->GetPosition(), 0.5f);
    EXPECT_FLOAT_EQ(flat->GetValue(), 2.0f);

    CGUISlider* full = LoadSlider("bitmap_bg=\"track_v.png\" bitmap_slider=\"cap_full.png\" range_low=\"0\" "
                                  "range_high=\"1\" value=\"0.5\"");
    // A cap as tall as its track leaves nothing to divide the dragged pixels by. The drag has to
    // be ignored, or the position would become infinite or not a number.
    EXPECT_EQ(full->GetTravelHeight(), 0);
    const CBigRect r = full->GetRect();
    Drag(r.left + 5, r.top + 50, r.left + 5, r.top + 10);
    EXPECT_FLOAT_EQ(full->GetPosition(), 0.5f);
    EXPECT_FALSE(std::isnan(full->GetPosition()));
}

TEST_F(GUIKnobFixture, ArcKnobLightsTheArcUpToItsPosition)
{
    Load("<CGUIHorizontalFlowContainer><CGUIKnob id=\"K\" draw_arc=\"true\" value_color_selected=\"0xFF0000\" "
         "value_color_nonselected=\"0x0000FF\"/></CGUIHorizontalFlowContainer>",
         100, 100);
    auto* knob = Find<CGUIKnob>(u"K");
    knob->SetBounds(100, 100, 40, 40);
    knob->SetPosition(0.0f); // lit from the lower left up to twelve o'clock
    knob->SetDirty(true);
    Ticks(3); // a task waits 10 ms after its last run; the next tick shows it
    // Points on the ring (radius 19 px around the centre 20, 20): left at
    // nine o'clock is lit, right at three o'clock is not.
    EXPECT_EQ(ScreenPixel(100 + 1, 100 + 20), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(100 + 38, 100 + 20), 0x0000FFu);
    // SetDirty is not called this time, so the new position alone has to get the arc drawn again.
    knob->SetPosition(1.0f);
    Ticks(3);
    EXPECT_EQ(ScreenPixel(100 + 38, 100 + 20), 0xFF0000u);
}
