// Mapping documents that are truncated or built to hurt: they load safely
// or are refused, and the bindings that would divide by zero are refused.
#include "control/MIDIInputManager.h"
#include "control/MIDIMappingText.h"
#include "tests/control/MIDITestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace miditest;

namespace {

// Feeds the mapping loader sizes, numbers and cuts that a sound document would not have. A refused
// element leaves its entry unbound while the load still answers true; false is for the document as
// a whole. The tests therefore look at both the answer and the entry.
class MIDIMappingHostileTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        SetLayoutControls({{u"Knob", &knob}});
        manager = std::make_unique<CMIDIInputManager>(1, u"Test Controller");
    }
    void TearDown() override
    {
        // Destroyed before the base class takes down what it set up.
        manager.reset();
        MIDITest::TearDown();
    }
    CFakeControl knob{u"Knob"};
    std::unique_ptr<CMIDIInputManager> manager;
};

TEST_F(MIDIMappingHostileTest, PadsOrDeadZoneThatLeaveNoRangeAreRefused)
{
    // What is left after the pads or the dead zone is a divisor, so it must be at least 1: 64 + 63
    // = 127 leaves 0. Negative values are refused too. Twice 2147483647 does not fit 32 bits, so a
    // plain int32_t sum of the pads would overflow.
    const char* refused[] = {
        R"(min_pad="64" max_pad="63")", R"(min_pad="127")", R"(max_pad="200")", R"(deadzone="127")",
        R"(deadzone="-1")",             R"(min_pad="-5")",  R"(min_pad="2147483647" max_pad="2147483647")",
    };
    for (const char* attributes : refused) {
        // Starts each case without a binding, so an unbound entry afterwards is the work of the
        // refusal.
        manager->ClearMappings();
        ASSERT_TRUE(manager->LoadMappingText(
            std::string(R"(<midi><Control name="Knob" channel="1" event_type="Control Change" control="20" )") +
            attributes + "/></midi>"));
        EXPECT_FALSE(manager->MainEntry(0, 3, 20).IsBound()) << attributes;
    }
    // Just enough range is kept.
    ASSERT_TRUE(manager->LoadMappingText(
        R"(<midi><Control name="Knob" channel="1" event_type="Control Change" control="20" min_pad="63" max_pad="63"/></midi>)"));
    EXPECT_TRUE(manager->MainEntry(0, 3, 20).IsBound());
    // Pads of 63 and 63 leave a range of 1, from 63 to 64. The input 100 is held at 64, and (64 -
    // 63) / 1 gives the full fraction of 1.
    manager->Dispatch(Record({0xB0, 20, 100}));
    auto calls = knob.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0].fraction, 1.0f);
}

TEST_F(MIDIMappingHostileTest, TenMegabyteAttributeLoadsSafely)
{
    // Two extremes in one document: a name of 10 MB and a channel of a million digits. Each costs
    // just its own element.
    std::string name(10 * 1024 * 1024, 'A');
    const std::string text = R"(<midi><Control name=")" + name +
                             R"(" channel="1" event_type="Control Change" control="20"/>)" +
                             R"(<Control name="Knob" channel=")" + std::string(1000000, '9') +
                             R"(" event_type="Control Change" control="21"/></midi>)";
    EXPECT_TRUE(manager->LoadMappingText(text));
    EXPECT_FALSE(manager->MainEntry(0, 3, 20).IsBound()) << "no control has that name";
    EXPECT_FALSE(manager->MainEntry(0, 3, 21).IsBound()) << "a channel number that does not fit is no number";
}

TEST_F(MIDIMappingHostileTest, HundredThousandControlsLoad)
{
    std::string text = "<midi>";
    // The numbers repeat after 128 elements, so the same 128 entries are bound again and again,
    // about 781 times each. Duplicates must be accepted. i = 127 gives channel 16 and number 127,
    // the entry looked at below.
    for (int i = 0; i < 100000; ++i)
        text += "<Control name=\"Knob\" channel=\"" + std::to_string(i % 16 + 1) +
                "\" event_type=\"Control Change\" control=\"" + std::to_string(i % 128) + "\"/>";
    text += "</midi>";
    EXPECT_TRUE(manager->LoadMappingText(text));
    EXPECT_EQ(manager->MainEntry(15, 3, 127).control, &knob);
}

TEST_F(MIDIMappingHostileTest, DeepNestingIsRefusedBeforeItIsParsed)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "<a>";
    EXPECT_FALSE(manager->LoadMappingText(text));
    text = "<midi>";
    // With the midi element around them these reach exactly kMaxMIDIMappingDepth, the deepest
    // nesting that is still accepted.
    for (int i = 0; i < kMaxMIDIMappingDepth - 1; ++i)
        text += "<a x='>'>";
    for (int i = 0; i < kMaxMIDIMappingDepth - 1; ++i)
        text += "</a>";
    text += "</midi>";
    EXPECT_TRUE(manager->LoadMappingText(text)) << "quoted '>' does not end a tag";
    // One byte over the size limit.
    EXPECT_FALSE(manager->LoadMappingText(std::string(kMaxMIDIMappingBytes + 1, ' ')));
}

TEST_F(MIDIMappingHostileTest, EveryTruncationOfAMappingLoadsOrIsRefused)
{
    // Holds a prolog, a comment, a CDATA section and quoted attributes, so that the cuts fall
    // inside each of these forms.
    const std::string text = R"(<?xml version="1.0"?><!-- a --><midi><Platter type="Vestax VCI-100"/>
        <Modifier name="Shift" channel="1" control="1" type="Toggle"/>
        <Control name="Knob" channel="1" event_type="Control Change" control="7" complement_control="39"
                 relative_resolution="4:1" deadzone="8"/>
        <Control name="Knob" channel="2" event_type="Note On" control="36" control_type="Double Click" on_modifier="Shift"/>
        <![CDATA[ <x> ]]></midi>)";
    // Runs from the empty text to the whole one, both included. The answer of the load is ignored,
    // since either is allowed; the point is that loading and then using the result does no harm.
    for (size_t length = 0; length <= text.size(); ++length) {
        CMIDIInputManager fresh(2, u"Test Controller");
        fresh.LoadMappingText(text.substr(0, length));
        // One record of three messages: both halves of the 14-bit pair on channel 1 and the note
        // on channel 2, so that bindings from a half-read document are put to use.
        fresh.Dispatch(Record({0xB0, 7, 64, 0xB0, 39, 1, 0x91, 36, 127}));
    }
}

TEST(MIDIMappingTextTest, DecimalScanIsTheCLibraryScanWithoutItsOverflow)
{
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit: " 12abc" is 12. At least one digit is needed. 2147483647 still fits; one more is a
    // failure and is not cut to the limit.
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"7", true, 7},          {" 12abc", true, 12},          {"-3", true, -3},
                 {"+4", true, 4},         {"", false, 0},                {"x1", false, 0},
                 {"-", false, 0},         {"2147483647", true, INT32_MAX}, {"2147483648", false, 0},
                 {"-2147483648", true, INT32_MIN}, {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(ScanMIDIDecimal(c.text, value), c.ok) << c.text;
        // The value counts only after success; what the scan leaves there on failure is not laid
        // down.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    int32_t unused = 0;
    EXPECT_FALSE(ScanMIDIDecimal(nullptr, unused));
    int32_t a = 0, b = 0;
    EXPECT_TRUE(ScanMIDIRatio("4:1", a, b));
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 1);
    EXPECT_FALSE(ScanMIDIRatio("4", a, b));
}

TEST(MIDIMappingTextTest, MappingNamesStayInsideTheFolder)
{
    EXPECT_TRUE(IsSafeMIDIMappingName(u"user1"));
    EXPECT_TRUE(IsSafeMIDIMappingName(u"My Set.v2"));
    // Dots within a name are fine, as in "My Set.v2"; "." and ".." alone are not. The last name
    // needs its length of 3, because without it the string would end at the zero character and be
    // a plain "a".
    for (const std::u16string& bad : {std::u16string(), std::u16string(u"."), std::u16string(u".."),
                                      std::u16string(u"a/b"), std::u16string(u"a\\b"), std::u16string(u"a\0b", 3)})
        EXPECT_FALSE(IsSafeMIDIMappingName(bad));
}

} // namespace
