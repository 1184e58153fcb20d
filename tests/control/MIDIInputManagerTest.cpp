// The input mapping: how each binding reads its messages (the table of
// cases of the mapping and input-manager descriptions), learn, and the
// document rules that decide which elements bind.
#include "control/MIDIInputManager.h"
#include "core/TextConversion.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

using namespace miditest;

namespace {

// Supplies the root element, so a test writes just the elements inside it. It adds no escaping:
// the body must already be valid XML, quotes included.
std::string Doc(const std::string& body)
{
    return "<midi>" + body + "</midi>";
}

// Each test loads a mapping, feeds raw MIDI bytes to the manager and looks at what reached the
// fake controls or the UserIO queue. Both are emptied by their Take calls, so a later check counts
// what came after the previous one. Time is gNow, which moves when a test sets it, so waits are
// exact to the millisecond.
class MIDIInputTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        // The layout must hold the controls before any mapping is loaded, since an element whose
        // name matches no control does not bind, as "Nobody" shows further down.
        SetLayoutControls({{u"Knob", &knob}, {u"Button", &button}, {u"Pad", &pad}});
        manager = std::make_unique<CMIDIInputManager>(1, u"Test Controller");
    }
    void TearDown() override
    {
        // The manager goes first, while what the base class set up is still there.
        manager.reset();
        MIDITest::TearDown();
    }
    // A failed ASSERT leaves this helper but not the test that called it, so after a refused
    // document the test runs on and its later checks fail as well.
    void Load(const std::string& body) { ASSERT_TRUE(manager->LoadMappingText(Doc(body))); }
    // All bytes go in as one record, which may hold several three-byte messages in a row. In a
    // status byte the channel counts from 0, in the mapping text from 1: 0xB1 is a control change
    // for channel="2".
    void Send(std::initializer_list<uint8_t> bytes) { manager->Dispatch(Record(bytes)); }

    // The entries point at these controls, so they are declared before the manager: members are
    // destroyed in reverse order, and the manager is gone before them.
    CFakeControl knob{u"Knob"};
    CFakeControl button{u"Button"};
    CFakeControl pad{u"Pad"};
    std::unique_ptr<CMIDIInputManager> manager;
};

TEST_F(MIDIInputTest, NoteOffDrivesTheBindingLikeANoteOnOfVelocityZero)
{
    Load(R"(<Control name="Button" channel="1" event_type="Note On" control="60"/>)");
    Send({0x90, 60, 127});
    // The release velocity of 64 must not get through: the binding sees kind 9 (note on) and a
    // fraction of 0, the same as the velocity-0 note on that follows.
    Send({0x80, 60, 64});
    Send({0x90, 60, 0});
    auto calls = button.Take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FLOAT_EQ(calls[0].fraction, 1.0f);
    EXPECT_FLOAT_EQ(calls[1].fraction, 0.0f);
    EXPECT_EQ(calls[1].message.kind, 9);
    EXPECT_FLOAT_EQ(calls[2].fraction, 0.0f);
}

TEST_F(MIDIInputTest, RelativeTypesReadTheirValuesAsSteps)
{
    // How a value v is read: Binary Offset is v - 64, so 63 is one step down and 64 is zero steps,
    // flagged negative. OnOff takes 127 as one down and 0 as one up, and reversed swaps them.
    // Signed Bit has the sign in bit 6, so 67 = 64 + 3 is three down. Two's complement is 7 bits
    // wide, so 125 - 128 = -3.
    struct Case {
        const char* dataType;
        bool reversed;
        uint8_t value;
        bool negative;
        int32_t steps;
    } cases[] = {
        {"Relative Binary Offset", false, 64, true, 0}, {"Relative Binary Offset", false, 65, false, 1},
        {"Relative Binary Offset", false, 63, true, 1}, {"Relative OnOff", false, 127, true, 1},
        {"Relative OnOff", false, 0, false, 1},         {"Relative OnOff", true, 127, false, 1},
        {"Relative OnOff", true, 0, true, 1},           {"Relative Signed Bit", false, 3, false, 3},
        {"Relative Signed Bit", false, 67, true, 3},    {"Relative 2's Complement", false, 125, true, 3},
        {"Relative 2's Complement", false, 2, false, 2},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so that no binding or carried step of the previous case
        // takes part.
        manager = std::make_unique<CMIDIInputManager>(1, u"Test Controller");
        Load(std::string(R"(<Control name="Knob" channel="2" event_type="Control Change" control="20" data_type=")") +
             c.dataType + "\"" + (c.reversed ? " reversed=\"true\"" : "") + "/>");
        Send({0xB1, 20, c.value});
        auto calls = knob.Take();
        // Even the zero-step case must produce a call.
        ASSERT_EQ(calls.size(), 1u) << c.dataType << " " << int(c.value);
        EXPECT_TRUE(calls[0].relative);
        EXPECT_EQ(calls[0].negative, c.negative) << c.dataType << " " << int(c.value);
        EXPECT_EQ(calls[0].steps, c.steps) << c.dataType << " " << int(c.value);
    }
}

TEST_F(MIDIInputTest, ResolutionFourToOneSendsOneStepPerFour)
{
    Load(R"(<Control name="Knob" channel="1" event_type="Control Change" control="20"
              data_type="Relative 2's Complement" relative_resolution="4:1"/>)");
    // Adds the steps of the calls since the last look, with their sign. A call with zero steps and
    // no call at all both give 0, so the test does not depend on which of them the manager makes.
    auto moved = [&] {
        int32_t total = 0;
        for (const SCall& call : knob.Take())
            total += call.negative ? -call.steps : call.steps;
        return total;
    };
    for (int i = 0; i < 3; ++i)
        Send({0xB0, 20, 1});
    EXPECT_EQ(moved(), 0) << "three of four";
    Send({0xB0, 20, 1});
    EXPECT_EQ(moved(), 1) << "the fourth";
    // The remainder is signed and is 0 after the full step above. This 127 (-1) leaves -1, and the
    // three that follow bring it to -4, which divided by 4 is one step down.
    Send({0xB0, 20, 127});
    EXPECT_EQ(moved(), 0) << "-1 is carried";
    for (int i = 0; i < 3; ++i)
        Send({0xB0, 20, 127});
    EXPECT_EQ(moved(), -1) << "three more make a step down";
}

TEST_F(MIDIInputTest, RelativeStepsDownOnAUserIOBindingSendSevenBitTwosComplement)
{
    Load(R"(<Control userio_event="kPitchSlider" deck_id="1" channel="1" event_type="Control Change" control="21"
              data_type="Relative 2's Complement"/>)");
    // Drops whatever loading may have queued, so that the count below is that of the message
    // alone.
    TakeUserIO();
    Send({0xB0, 21, 125}); // 3 steps down
    auto sent = TakeUserIO();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, kPitchSlider);
    EXPECT_EQ(sent[0].deck, 1);
    // A step count has no sign of its own in a UserIO value, so -3 travels as 128 - 3 = 125 on a
    // range of 127, the same form the controller sent.
    EXPECT_EQ(sent[0].value, 125);
    EXPECT_EQ(sent[0].range, 127);
    EXPECT_TRUE(sent[0].force);
}

TEST_F(MIDIInputTest, FourteenBitPairSendsOnlyWhenTheFineHalfArrives)
{
    Load(R"(<Control userio_event="kPitchSlider" channel="1" event_type="Control Change" control="7"
              complement_control="39"/>)");
    TakeUserIO();
    Send({0xB0, 7, 64});
    EXPECT_TRUE(TakeUserIO().empty()) << "the coarse half waits";
    // The halves join as coarse x 128 + fine: 64 x 128 + 0 = 8192, on a range of 128 x 128 - 1 =
    // 16383.
    Send({0xB0, 39, 0});
    auto sent = TakeUserIO();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 8192);
    EXPECT_EQ(sent[0].range, 16383);
    // The coarse half was used up by the pair before, so this fine half has nothing to join. A new
    // coarse half must come first for each value sent.
    Send({0xB0, 39, 5});
    EXPECT_TRUE(TakeUserIO().empty()) << "a lone fine half sends nothing";
}

TEST_F(MIDIInputTest, PadsClampAndShiftTheRange)
{
    Load(R"(<Control userio_event="kPitchSlider" channel="1" event_type="Note On" control="5" min_pad="10" max_pad="10"/>)");
    // Pads of 10 and 10 leave a range of 127 - 20 = 107. The input is held between 10 and 117 and
    // then lowered by 10: 0 and 10 give 0, 60 gives 50, and 117 and 127 both give 107.
    const std::pair<uint8_t, int32_t> cases[] = {{0, 0}, {10, 0}, {117, 107}, {127, 107}, {60, 50}};
    for (const auto& [in, out] : cases) {
        // Empties the queue before each send, so that exactly one message belongs to this input.
        TakeUserIO();
        Send({0x90, 5, in});
        auto sent = TakeUserIO();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].value, out) << int(in);
        EXPECT_EQ(sent[0].range, 107);
    }
}

TEST_F(MIDIInputTest, DeadZoneMapsTheCentreToTheCentre)
{
    Load(R"(<Control userio_event="kPitchSlider" channel="1" event_type="Control Change" control="20" deadzone="8"/>)");
    // Answers -1 when the input did not send exactly one message. No expected value is negative,
    // so a missing or doubled message fails the comparison.
    auto valueOf = [&](uint8_t in) {
        TakeUserIO();
        Send({0xB0, 20, in});
        auto sent = TakeUserIO();
        return sent.size() == 1 ? sent[0].value : -1;
    };
    // The centre is 63.5 and a dead zone of 8 reaches 4 to each side, from 59.5 to 67.5, which
    // takes in the whole numbers 60 to 67. Each becomes 63.5, cut to 63.
    for (uint8_t v = 60; v <= 67; ++v)
        EXPECT_EQ(valueOf(v), 63) << int(v);
    // The stretch keeps the ends in place: for 127 it is (127 - 63.5 - 4) x 127 / 119 + 63.5 =
    // 127.
    EXPECT_EQ(valueOf(0), 0);
    EXPECT_EQ(valueOf(127), 127);
    // Just outside the zone the range is stretched: (68 - 63.5 - 4) x 127 / 119 + 63.5.
    EXPECT_EQ(valueOf(68), static_cast<int32_t>(0.5f * 127.0f / 119.0f + 63.5f));
}

TEST_F(MIDIInputTest, SecondPressWithin500MillisecondsIsADoubleClick)
{
    // Both elements name the same note and can be bound together because double-click bindings
    // have a table of their own, the one PadEntry reads, beside the main table.
    Load(R"(<Control name="Button" channel="1" event_type="Note On" control="36"/>
            <Control name="Pad" channel="1" event_type="Note On" control="36" control_type="Double Click"/>)");
    gNow = 10000;
    Send({0x90, 36, 127});
    gNow = 10100;
    Send({0x80, 36, 0});
    // Two calls are the press and the release. A first press goes to the single-click binding at
    // once; it is not held back to see whether a second one follows.
    EXPECT_EQ(button.Take().size(), 2u);
    EXPECT_TRUE(pad.Take().empty());
    gNow = 10400; // 300 ms after the release
    Send({0x90, 36, 127});
    gNow = 10450;
    Send({0x80, 36, 0});
    auto calls = pad.Take();
    ASSERT_EQ(calls.size(), 2u) << "the press and its release go to the double-click binding";
    // The click value of 2 marks the press as the second of a double click.
    EXPECT_EQ(calls[0].message.clickValue, 2);
    EXPECT_FLOAT_EQ(calls[0].fraction, 1.0f);
    EXPECT_FLOAT_EQ(calls[1].fraction, 0.0f);
    // The second press replaces the single click and does not come on top of it: Button hears
    // neither the press nor its release.
    EXPECT_TRUE(button.Take().empty());
    // 1550 ms after the last release, well outside the 500 ms.
    gNow = 12000; // a slow press is a single click again
    Send({0x90, 36, 127});
    EXPECT_EQ(button.Take().size(), 1u);
    EXPECT_TRUE(pad.Take().empty());
}

TEST_F(MIDIInputTest, OnModifierBindsEveryModifierWhoseNameOccursInTheText)
{
    // The match is by substring: "Shift2" contains "Shift", so the Knob element lands in the
    // tables of both modifiers, while "Shift" does not contain "Shift2" and puts Button in the
    // first table alone. Names where one contains another therefore share bindings.
    Load(R"(<Modifier name="Shift" channel="1" control="1"/>
            <Modifier name="Shift2" channel="1" event_type="Note On" control="2"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="30" on_modifier="Shift2"/>
            <Control name="Button" channel="1" event_type="Control Change" control="31" on_modifier="Shift"/>)");
    ASSERT_EQ(manager->ModifierCount(), 2);
    // The arguments are the modifier's index in document order, the channel from 0, the message
    // kind as status nibble minus 8 (3 is a control change, 1 a note on) and the number.
    EXPECT_EQ(manager->ModifierEntry(0, 0, 3, 30)->control, &knob);
    EXPECT_EQ(manager->ModifierEntry(1, 0, 3, 30)->control, &knob);
    EXPECT_EQ(manager->ModifierEntry(0, 0, 3, 31)->control, &button);
    EXPECT_EQ(manager->ModifierEntry(1, 0, 3, 31)->control, nullptr);
    // An element with on_modifier goes into modifier tables and leaves the main table unbound, so
    // without the modifier its control change does nothing.
    EXPECT_FALSE(manager->MainEntry(0, 3, 30).IsBound());

    // The modifier's table is used while its note is held.
    Send({0xB0, 31, 10});
    EXPECT_TRUE(button.Take().empty());
    // The Shift element has no event_type, and a note on still works it.
    Send({0x90, 1, 127});
    EXPECT_TRUE(manager->IsModifierActive(0));
    Send({0xB0, 31, 10});
    EXPECT_EQ(button.Take().size(), 1u);
    Send({0x80, 1, 0});
    EXPECT_FALSE(manager->IsModifierActive(0));
}

TEST_F(MIDIInputTest, ToggleModifierFlipsAndReportsItsState)
{
    Load(R"(<Modifier name="Lock" channel="3" control="9" type="Toggle" userio_event="kShift" deck_id="2"/>)");
    // Reading a toggle modifier already queues one report. It is taken here so that it does not
    // count among those of the presses below.
    auto initial = TakeUserIO();
    ASSERT_EQ(initial.size(), 1u) << "reported as 0 when read";
    EXPECT_EQ(initial[0].value, 0);
    Send({0x92, 9, 127});
    // The release must not undo the toggle: the modifier is still active afterwards, and the next
    // press is what turns it off.
    Send({0x82, 9, 0});
    EXPECT_TRUE(manager->IsModifierActive(0));
    Send({0x92, 9, 127});
    EXPECT_FALSE(manager->IsModifierActive(0));
    auto sent = TakeUserIO();
    // One report for each of the three messages. The first carries the new state 1 and the last
    // the state 0 after the second press.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].value, 1);
    EXPECT_EQ(sent[2].value, 0);
    EXPECT_TRUE(sent[0].isExplicit);
    EXPECT_EQ(sent[0].deck, 2);
}

TEST_F(MIDIInputTest, ElementsThatBreakARuleAreSkippedOneByOne)
{
    // In order: channels outside 1 to 16, a key and an event type in the wrong letter case, a
    // number above 127, a name the layout lacks, an event type and a control type that give no
    // main entry here. The last element differs from the third in its lower-case key and does
    // bind. The document as a whole still loads.
    Load(R"(<Control name="Knob" channel="0" event_type="Control Change" control="1"/>
            <Control name="Knob" channel="17" event_type="Control Change" control="2"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="3" key="Shift"/>
            <Control name="Knob" channel="1" event_type="control change" control="4"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="128"/>
            <Control name="Nobody" channel="1" event_type="Control Change" control="5"/>
            <Control name="Knob" channel="1" event_type="Aftertouch" control="6"/>
            <Control name="Knob" channel="1" event_type="Note On" control="7" control_type="Single Click"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="8" key="shift"/>)");
    // Looks through every channel, kind and number, so an element that was bound in the wrong
    // place is found too, not just one at its own address.
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 7; ++k)
            for (int n = 0; n < 128; ++n)
                if (!(c == 0 && k == 3 && n == 8)) {
                    EXPECT_FALSE(manager->MainEntry(c, k, n).IsBound()) << c << " " << k << " " << n;
                }
    EXPECT_EQ(manager->MainEntry(0, 3, 8).control, &knob);
    EXPECT_EQ(manager->MainEntry(0, 3, 8).keyFlags, CMIDIInputManager::kKeyShift);
    EXPECT_TRUE(manager->IsMappingLoaded());
}

TEST_F(MIDIInputTest, DataTypeComesFromTheControllerNumberUnlessAPairOrAName)
{
    Load(R"(<Control name="Knob" channel="1" event_type="Control Change" control="3"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="7"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="39"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="14" data_type="Absolute 14"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="15" data_type="Wrapped"/>
            <Control name="Button" channel="2" event_type="Control Change" control="7" complement_control="39"
                     data_type="Relative OnOff"/>
            <Control name="Button" channel="2" event_type="Control Change" control="70" data_type="Relative OnOff"
                     relative_resolution="0:4"/>
            <Control name="Button" channel="2" event_type="Pitch Wheel"/>
            <Control name="Button" channel="2" event_type="Control Change" control="1000" control_type="NRPN"/>)");
    // Without a data type in the text, controller 3 reads as type 1, 7 as type 2 and 39, which is
    // 7 + 32, as type 3.
    EXPECT_EQ(manager->MainEntry(0, 3, 3).dataType, 1);
    EXPECT_EQ(manager->MainEntry(0, 3, 7).dataType, 2);
    EXPECT_EQ(manager->MainEntry(0, 3, 39).dataType, 3);
    EXPECT_EQ(manager->MainEntry(0, 3, 7).partner, nullptr) << "no pair without complement_control";
    EXPECT_EQ(manager->MainEntry(0, 3, 14).dataType, 1) << "Absolute 14 on a plain CC: the default";
    EXPECT_EQ(manager->MainEntry(0, 3, 15).dataType, 12);
    // With complement_control the two halves get types 2 and 3, whatever data_type says: "Relative
    // OnOff" in the element has no effect.
    EXPECT_EQ(manager->MainEntry(1, 3, 7).dataType, 2);
    EXPECT_EQ(manager->MainEntry(1, 3, 39).dataType, 3);
    // Partners are compared by address: the pointer must lead to the entry in the manager's own
    // table, not to a copy.
    EXPECT_EQ(manager->MainEntry(1, 3, 7).partner, &manager->MainEntry(1, 3, 39));
    EXPECT_EQ(manager->MainEntry(1, 3, 70).resolution, 1.0f) << "0:4 leaves the divisor at 1";
    EXPECT_EQ(manager->PitchWheelEntry(1).dataType, 5);
    // The table for NRPN numbers is separate from the RPN one and each comes into being when an
    // element needs it, so a lookup can answer null and must be checked before use.
    ASSERT_NE(manager->ParameterEntry(1, true, 1000), nullptr);
    EXPECT_EQ(manager->ParameterEntry(1, true, 1000)->control, &button);
    EXPECT_EQ(manager->ParameterEntry(1, false, 1000), nullptr) << "no RPN table was made";
}

TEST_F(MIDIInputTest, PitchWheelCarriesFourteenBits)
{
    Load(R"(<Control userio_event="kPitchSlider" channel="4" event_type="Pitch Wheel"/>)");
    TakeUserIO();
    // The low seven bits come first: 0x00, 0x40 is 0x40 x 128 + 0 = 8192, the centre of the wheel,
    // and 0x7F, 0x7F is 16383, its top.
    Send({0xE3, 0x00, 0x40});
    Send({0xE3, 0x7F, 0x7F});
    auto sent = TakeUserIO();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value, 8192);
    EXPECT_EQ(sent[1].value, 16383);
}

TEST_F(MIDIInputTest, RecordsWhoseLengthIsNotAMultipleOfThreeAreNotRead)
{
    Load(R"(<Control name="Button" channel="1" event_type="Note On" control="60"/>)");
    // Four bytes begin with a whole note on, but the record is refused as a unit and not even that
    // message is delivered.
    Send({0x90, 60, 127, 0x90});
    Send({0x90, 60});
    EXPECT_TRUE(button.Take().empty());
    Send({0x90, 60, 127, 0x90, 60, 0});
    EXPECT_EQ(button.Take().size(), 2u);
}

TEST_F(MIDIInputTest, SysExReplyKeepsAtMostItsRecord)
{
    // A complete SysEx, F0 to F7, so that its length is the one reason to drop it.
    std::vector<uint8_t> big(1000, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    manager->ArmSysExReply();
    manager->DispatchBytes(0, big.data(), big.size());
    SMIDIMessageRecord reply;
    EXPECT_FALSE(manager->TakeSysExReply(reply)) << "a reply longer than the slot is dropped";
    const uint8_t small[] = {0xF0, 0x00, 0x01, 0xF7};
    // Sent without arming again: the dropped reply leaves the request open, and the next one that
    // fits is kept. Once that has been taken, a further reply is ignored until ArmSysExReply is
    // called again.
    manager->DispatchBytes(0, small, sizeof small);
    ASSERT_TRUE(manager->TakeSysExReply(reply));
    EXPECT_EQ(reply.count, 4u);
    EXPECT_EQ(reply.bytes[3], 0xF7);
    manager->DispatchBytes(0, small, sizeof small);
    EXPECT_FALSE(manager->TakeSysExReply(reply)) << "not armed any more";
}

// ---- learn ----

TEST_F(MIDIInputTest, LearnBindsTheLastMessage50MillisecondsAfterItAndSavesAutoSave)
{
    // The steps of a learn: the first control change arms, a later one is captured, each further
    // one replaces it and restarts the wait, and TaskStep binds the last once the wait is over.
    // The priority is negative while nothing is captured and positive once something is.
    manager->BeginLearn(&knob, 0);
    gNow = 2000;
    Send({0xB5, 40, 10});
    EXPECT_FALSE(manager->HasLearnCapture()) << "the first control change only arms";
    EXPECT_LT(manager->GetPriority(gNow), 0.0f);
    gNow = 2010;
    Send({0xB5, 41, 11});
    EXPECT_TRUE(manager->HasLearnCapture());
    EXPECT_GT(manager->GetPriority(gNow), 0.0f);
    EXPECT_TRUE(knob.Take().empty()) << "learn messages are not dispatched";
    gNow = 2030;
    Send({0xB5, 42, 12}); // still moving: the last message wins
    // Exactly 50 ms after the last message at 2030 is still too early. The wait must be exceeded,
    // so 2081 is the first millisecond that binds.
    gNow = 2080;
    manager->TaskStep();
    EXPECT_FALSE(manager->MainEntry(5, 3, 42).IsBound()) << "50 ms have not passed";
    gNow = 2081;
    manager->TaskStep();
    EXPECT_FALSE(manager->IsLearning());
    EXPECT_EQ(manager->MainEntry(5, 3, 42).control, &knob);
    EXPECT_EQ(manager->MainEntry(5, 3, 42).dataType, 1);
    EXPECT_TRUE(knob.IsMIDIAssignedFor(0));
    const auto binding = manager->FindControlBinding(&knob, 0);
    // FindControlBinding gives the status nibble itself, 11 for a control change, where the tables
    // count it as 11 - 8 = 3.
    EXPECT_EQ(binding.kind, 11);
    EXPECT_EQ(binding.subKind, 0);
    EXPECT_EQ(binding.channel, 5);
    EXPECT_EQ(binding.number, 42);

    // Nothing in this test asks for a save: completing the learn writes the file.
    const auto file = MIDIFolder() / "AUTO_SAVE.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    REQUIRE_TOOL("xmllint");
    EXPECT_EQ(testsupport::RunCommand({"xmllint", "--noout", file.string()}).status, 0);

    // A second manager with the same device name reads the file back. Equal serialised text
    // compares the whole mapping at once, not just the learned entry.
    CMIDIInputManager reloaded(2, u"Test Controller");
    ASSERT_TRUE(reloaded.LoadMappingFile(u"AUTO_SAVE"));
    EXPECT_EQ(reloaded.MainEntry(5, 3, 42).control, &knob);
    EXPECT_EQ(reloaded.SerialiseMapping(), manager->SerialiseMapping());
}

TEST_F(MIDIInputTest, LearnWithANoteCapturesAtOnceAndDisplacesTheOldControl)
{
    Load(R"(<Control name="Button" channel="1" event_type="Note On" control="50"/>)");
    manager->BeginLearn(&knob, CMIDIInputManager::kKeyCtrl);
    // A note needs no arming message: one is enough for a capture, unlike a control change.
    Send({0x90, 50, 127});
    EXPECT_TRUE(manager->HasLearnCapture());
    // One millisecond more than the 50 the capture has to wait.
    gNow += 51;
    manager->TaskStep();
    EXPECT_EQ(manager->MainEntry(0, 1, 50).control, &knob);
    EXPECT_EQ(manager->MainEntry(0, 1, 50).keyFlags, CMIDIInputManager::kKeyCtrl);
    // The entry has room for one control, so the learned one takes it over, and Button must be
    // told that it has lost its assignment.
    EXPECT_FALSE(button.IsMIDIAssignedFor(0));
    manager->CancelLearn();
}

TEST_F(MIDIInputTest, CancelReturnsToIdle)
{
    manager->BeginLearn(&knob, 0);
    Send({0x90, 50, 127});
    manager->CancelLearn();
    // Longer than the 50 ms wait, so the captured note would be bound here if cancelling had left
    // it pending.
    gNow += 100;
    manager->TaskStep();
    EXPECT_FALSE(manager->MainEntry(0, 1, 50).IsBound());
}

TEST_F(MIDIInputTest, UnassignAndClear)
{
    Load(R"(<Modifier name="Shift" channel="1" control="1"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="20"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="21" key="ctrl"/>
            <Control userio_event="kPitchSlider" channel="1" event_type="Control Change" control="22"/>
            <Control name="Button" channel="1" event_type="Note On" control="5" on_modifier="Shift"/>)");
    // The flags must match as well as the control: controller 21 has key="ctrl" and goes, 20 has
    // no key and stays.
    manager->UnassignControl(&knob, CMIDIInputManager::kKeyCtrl);
    EXPECT_EQ(manager->MainEntry(0, 3, 20).control, &knob) << "other key flags stay";
    EXPECT_EQ(manager->MainEntry(0, 3, 21).control, nullptr);
    manager->ClearMappings();
    EXPECT_EQ(manager->MainEntry(0, 3, 20).control, nullptr);
    // Clearing removes control bindings and modifiers. An entry that has just a UserIO message has
    // no control to take away and survives, so a clear does not leave the tables empty.
    EXPECT_TRUE(manager->MainEntry(0, 3, 22).IsBound()) << "UserIO-only bindings stay";
    EXPECT_EQ(manager->ModifierCount(), 0);
    EXPECT_TRUE(knob.assigned.empty());
}

// ---- files ----

TEST_F(MIDIInputTest, SavedMappingLoadsTheSameWithEveryAttributeTheReaderTakes)
{
    // One element or more for each kind of binding: main, pair, double click, with a modifier,
    // UserIO, RPN and pitch wheel. An attribute added to the reader belongs here too, or its loss
    // on saving goes unnoticed.
    const std::string body = R"(
        <Platter type="Vestax VCI-100"/>
        <Modifier name="Shift" channel="1" control="1" type="Toggle" userio_event="kShift"/>
        <Control name="Knob" channel="1" event_type="Control Change" control="20" deadzone="6" min_pad="2" max_pad="3"
                 reversed="true" key="alt+ctrl"/>
        <Control name="Knob" channel="2" event_type="Control Change" control="7" complement_control="39"/>
        <Control name="Knob" channel="3" event_type="Control Change" control="22" data_type="Relative OnOff"
                 relative_resolution="4:1"/>
        <Control name="Knob" channel="3" event_type="Control Change" control="23" data_type="Wrapped"/>
        <Control name="Pad" channel="1" event_type="Note On" control="36" control_type="Double Click"/>
        <Control name="Pad" channel="1" event_type="Note On" control="37" control_type="Double Click" on_modifier="Shift"/>
        <Control name="Button" channel="1" event_type="Pitch Wheel" on_modifier="Shift"/>
        <Control userio_event="kPitchSlider" ctrl_userio_event="kShift" deck_id="3" deck_set="kSamplePlayerDecks"
                 userio_property="2" is_explicit="true" channel="4" event_type="Control Change" control="50"/>
        <Control name="Button" channel="5" event_type="Control Change" control="300" control_type="RPN"/>
        <Control name="Button" channel="5" event_type="Pitch Wheel"/>)";
    Load(body);
    const auto path = dir.Path() / "saved.xml";
    ASSERT_TRUE(manager->SaveMapping(Utf8ToWide(path.string())));
    REQUIRE_TOOL("xmllint");
    // This checks that the file is well-formed XML. What it means is checked by loading it again
    // below.
    EXPECT_EQ(testsupport::RunCommand({"xmllint", "--noout", path.string()}).status, 0);

    CMIDIInputManager reloaded(2, u"Test Controller");
    // The file lies in the test's own directory and not in the mapping folder, so its text is read
    // here and handed over.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(reloaded.LoadMappingText(text));
    // Equal text shows that a second pass loses nothing. The single fields are checked as well,
    // because an attribute ignored by both reader and writer would leave the texts equal.
    EXPECT_EQ(reloaded.SerialiseMapping(), manager->SerialiseMapping());
    const CMIDIMappingEntry& entry = reloaded.MainEntry(0, 3, 20);
    EXPECT_EQ(entry.deadZone, 6);
    EXPECT_EQ(entry.minPad, 2);
    EXPECT_EQ(entry.maxPad, 3);
    EXPECT_TRUE(entry.reversed);
    // The text says "alt+ctrl"; the flags are joined as bits, so their order does not matter.
    EXPECT_EQ(entry.keyFlags, CMIDIInputManager::kKeyCtrl | CMIDIInputManager::kKeyAlt);
    EXPECT_EQ(reloaded.MainEntry(1, 3, 7).partner, &reloaded.MainEntry(1, 3, 39));
    EXPECT_EQ(reloaded.MainEntry(2, 3, 22).resolution, 4.0f);
    EXPECT_EQ(reloaded.PadEntry(0, 36).control, &pad);
    ASSERT_NE(reloaded.MainEntry(3, 3, 50).message, nullptr);
    // The UserIO part of a binding hangs on the entry through a pointer, which is why null is
    // ruled out first. is_explicit arrives there as isAbsolute.
    EXPECT_EQ(reloaded.MainEntry(3, 3, 50).message->deckSet, kSamplePlayerDecks);
    EXPECT_EQ(reloaded.MainEntry(3, 3, 50).message->property, 2);
    EXPECT_TRUE(reloaded.MainEntry(3, 3, 50).message->isAbsolute);
    EXPECT_EQ(GetMIDIPlatterType(), 1);
}

TEST_F(MIDIInputTest, SaveAnswersFalseAndKeepsTheOldFileWhenItCannotWrite)
{
    Load(R"(<Control name="Knob" channel="1" event_type="Control Change" control="20"/>)");
    // The parent folder does not exist, and saving does not create it.
    EXPECT_FALSE(manager->SaveMapping(Utf8ToWide((dir.Path() / "missing" / "x.xml").string())));
    std::filesystem::create_directories(dir.Path() / "folder.xml");
    EXPECT_FALSE(manager->SaveMapping(Utf8ToWide((dir.Path() / "folder.xml").string())))
        << "a folder is never replaced";
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder.xml"));
    // SaveMappingAs takes a bare name, adds ".xml" and writes into the mapping folder. Names that
    // lead out of it are refused.
    EXPECT_FALSE(manager->SaveMappingAs(u"../escape"));
    EXPECT_FALSE(manager->SaveMappingAs(u".."));
    EXPECT_TRUE(manager->SaveMappingAs(u"mine"));
    EXPECT_TRUE(std::filesystem::exists(MIDIFolder() / "mine.xml"));
}

TEST_F(MIDIInputTest, LoadingAFileThatDoesNotParseLeavesTheTablesAlone)
{
    Load(R"(<Control name="Knob" channel="1" event_type="Control Change" control="20"/>)");
    std::filesystem::create_directories(MIDIFolder());
    // The text stops inside a tag: "<midi><C".
    testsupport::WriteFileBytes(MIDIFolder() / "broken.xml", {'<', 'm', 'i', 'd', 'i', '>', '<', 'C'});
    EXPECT_FALSE(manager->LoadMappingFile(u"broken"));
    EXPECT_FALSE(manager->LoadMappingFile(u"absent"));
    // Neither the broken nor the absent file may cost the user the mapping in use: the old binding
    // is still there after both failures.
    EXPECT_EQ(manager->MainEntry(0, 3, 20).control, &knob);
}

} // namespace
