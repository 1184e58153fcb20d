// The program's own controls under a controller mapping: a knob and a
// button named in a mapping document are driven by MIDI through the input
// manager and show their state through the output rules (the light mix-in).
#include "tests/gui/toolkit/GUITestFixture.h"

#include "control/MIDIInputManager.h"
#include "control/MIDIOutputManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/LayoutElementLookup.h"

#include <mutex>

namespace {

CGUIElement* FindBuilt(const std::u16string& name)
{
    return FindBuiltElement(name);
}

// Guards gSent, which the output sender fills and Sent() empties, possibly on different threads.
std::mutex gLock;
std::vector<std::vector<uint8_t>> gSent;

class MIDIMappingControlsTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // The images are registered before Load, because the layout refers to them by name.
        AddSkinImage(u"off.png", 12, 12, 0x800000);
        AddSkinImage(u"on.png", 12, 12, 0x008000);
        Load("<CGUIHorizontalFlowContainer>"
             "<CGUIButton id=\"Play Button\" bitmap_off=\"off.png\" bitmap_on=\"on.png\" event=\"kPlaybackTab\"/>"
             "<CGUIKnob id=\"Gain Knob\" event=\"kLibraryTab\" range_low=\"0\" range_high=\"1\"/>"
             "</CGUIHorizontalFlowContainer>");
        SetLayoutElementFinder(FindBuilt);
        InstallMIDIControlFinders();
        // Takes the place of a real MIDI port: each packet's first count bytes are stored as one
        // message, and the port argument is ignored.
        SetMIDIOutputSender([](intptr_t, const std::vector<SMIDIMessageRecord>& packets) {
            std::lock_guard<std::mutex> hold(gLock);
            for (const auto& p : packets)
                gSent.emplace_back(p.bytes, p.bytes + p.count);
        });
    }
    void TearDown() override
    {
        // The hooks are global and look up elements of this fixture, so they are removed before
        // the base class tears down.
        SetMIDIOutputSender(nullptr);
        SetMIDIControlFinder(nullptr);
        SetMIDIOutControlFinder(nullptr);
        SetLayoutElementFinder(nullptr);
        GUIToolkitFixture::TearDown();
    }
    static std::vector<std::vector<uint8_t>> Sent()
    {
        // Swapping under the lock returns the stored messages and leaves gSent empty, so each call
        // reports only what came since the last one.
        std::lock_guard<std::mutex> hold(gLock);
        std::vector<std::vector<uint8_t>> out;
        out.swap(gSent);
        return out;
    }
};

TEST_F(MIDIMappingControlsTest, ControlsAreDrivenAndShownThroughTheMapping)
{
    auto* knob = Find<CGUIKnob>(u"Gain Knob");
    auto* button = Find<CGUIButton>(u"Play Button");
    ASSERT_TRUE(knob && button);
    // Both managers read this one document. Channel 1 is written as 0 in the low half of the
    // status byte, hence 0xB0 and 0x90 in the messages below.
    const std::string mapping = R"(<midi>
        <Control name="Gain Knob" channel="1" event_type="Control Change" control="20"/>
        <Control name="Play Button" channel="1" event_type="Note On" control="11"/>
        <Output name="Gain Knob"><CCValue event_type="Control Change" channel="1" control="20" value="0"/></Output>
        <Output name="Play Button"><On event_type="Note On" channel="1" control="11" value="127"/>
                                   <Off event_type="Note On" channel="1" control="11" value="0"/></Output>
    </midi>)";
    CMIDIInputManager input(1, u"Test Controller");
    CMIDIOutputManager output(1, u"Test Controller");
    ASSERT_TRUE(input.LoadMappingText(mapping));
    ASSERT_TRUE(output.LoadOutputRulesText(mapping));
    EXPECT_TRUE(knob->IsMIDIAssignedFor(0));
    EXPECT_TRUE(knob->HasMIDIOutput());
    EXPECT_TRUE(button->HasMIDIOutput());
    Tick();

    // The highest controller value, 127, lands on the knob's range_high of 1.
    input.Dispatch(SMIDIMessageRecord{0, 3, {0xB0, 20, 127}});
    EXPECT_FLOAT_EQ(knob->GetValue(), 1.0f);
    // One record carries two messages, a Note On and the Note Off that follows it.
    input.Dispatch(SMIDIMessageRecord{0, 6, {0x90, 11, 127, 0x80, 11, 0}});
    Tick();
    // Drops whatever the input caused, so the count of two below covers only the changes made
    // next.
    Sent();
    knob->SetValue(0.5f);
    knob->NotifyOutputChanged();
    button->SetOn(true);
    Tick(); // the announcements reach the output manager
    output.FlushQueue();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0xB0, 20, static_cast<uint8_t>(knob->GetMIDIValue(0, 0))}));
    // Half of 127 is 63.5, which is reported as 64.
    EXPECT_EQ(knob->GetMIDIValue(0, 0), 64);
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0x90, 11, 127}));
}

} // namespace
