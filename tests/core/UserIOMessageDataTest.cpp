/*
 * Pins how one family of messages carries an integer, float, string, fraction or pointer, and how
 * a value of one kind reads through getters meant for another. Messages are filled by hand, by the
 * Set and New functions or by the attribute parsers, then checked through GetInt, GetFloat,
 * GetBool, GetRange and Equals. The integer kind's range ties its raw value to the float reading
 * and to signed relative steps. Set functions called with null, New functions, NewEmptyLike and
 * Clone hand over new objects, which the tests hold in unique_ptr.
 */
#include "core/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

UserIO_FloatMessageData FloatMessage(float value)
{
    UserIO_FloatMessageData m;
    m.value = value;
    return m;
}

TEST(UserIODataTest, FloatReadsAsNearestIntegerWithHalvesAwayFromZeroClamped)
{
    // Converting 1e10f, an infinity or NaN straight to int32_t is undefined in C++, so these rows
    // fix the outcome: out of range sticks to the nearer limit and NaN gives 0.
    const struct {
        float value;
        int32_t expected;
    } cases[] = {{2.5f, 3},          {-2.5f, -3},     {0.0f, 0},           {-0.0f, 0},
                 {0.49f, 0},         {-0.5f, -1},     {2.6f, 3},           {-2.4f, -2},
                 {1e10f, kIntMax},   {-1e10f, kIntMin}, {INFINITY, kIntMax}, {-INFINITY, kIntMin},
                 {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FloatMessage(c.value).GetInt(), c.expected) << c.value;
}

// Differs from C++'s own conversion to bool, where -1.0f would be true.
TEST(UserIODataTest, FloatFlagIsStrictlyPositive)
{
    EXPECT_FALSE(FloatMessage(0.0f).GetBool());
    EXPECT_FALSE(FloatMessage(-1.0f).GetBool());
    EXPECT_TRUE(FloatMessage(0.001f).GetBool());
}

// The float reading is value / range, so 127 of 127 gives 1.0f. The flag looks at the value, not
// the quotient: with range 0 it still follows the value.
TEST(UserIODataTest, IntegerReadsAsValueOverRangeAndRangeZeroReadsZero)
{
    UserIO_IntMessageData m;
    m.range = 127;
    m.value = 127;
    EXPECT_FLOAT_EQ(m.GetFloat(), 1.0f);
    EXPECT_TRUE(m.GetBool());
    EXPECT_EQ(m.GetRange(), 127);
    m.range = 0; // would divide by zero
    for (int32_t value : {5, 0, -3}) {
        m.value = value;
        EXPECT_EQ(m.GetFloat(), 0.0f);
        EXPECT_TRUE(std::isfinite(m.GetFloat()));
    }
    m.value = 0;
    EXPECT_FALSE(m.GetBool());
}

TEST(UserIODataTest, FractionReadsAsQuotientAndZeroWithoutADenominator)
{
    // The integer reading truncates toward zero, unlike the float kind: 7/2 gives 3, where a float
    // message of 3.5f would round to 4. The last row's quotient is 2147483648, one more than
    // int32_t holds, so it is clamped; a plain int32_t division would overflow there.
    const struct {
        bool has;
        UserIOFraction fraction;
        float asFloat;
        int32_t asInt;
    } cases[] = {
        {true, {1, 4}, 0.25f, 0},
        {true, {7, 2}, 3.5f, 3},
        {true, {-7, 2}, -3.5f, -3},
        {true, {3, 0}, 0.0f, 0},
        {false, {1, 2}, 0.0f, 0},
        {true, {kIntMin, -1}, 2147483648.0f, kIntMax},
    };
    for (const auto& c : cases) {
        UserIO_FractionMessageData m;
        m.hasFraction = c.has;
        m.fraction = c.fraction;
        EXPECT_EQ(m.GetFloat(), c.asFloat) << c.fraction.numerator << "/" << c.fraction.denominator;
        EXPECT_EQ(m.GetInt(), c.asInt) << c.fraction.numerator << "/" << c.fraction.denominator;
        // Presence follows hasFraction alone. For 3/0 the pointer is non-null although both
        // numeric readings are 0, so a caller must check the denominator before dividing.
        EXPECT_EQ(m.GetFraction() != nullptr, c.has);
    }
}

// Equals converts the argument to the receiver's kind, so it is not symmetric. With three as
// receiver, 2.6f rounds to 3 and matches; the other way round, 3 over its default range 1 reads
// 3.0f, which differs from 2.6f.
TEST(UserIODataTest, EqualityFollowsTheReceiversKind)
{
    UserIO_IntMessageData three;
    three.value = 3;
    const auto twoPointSix = FloatMessage(2.6f);
    EXPECT_TRUE(three.Equals(twoPointSix));  // integer compares GetInt
    EXPECT_FALSE(twoPointSix.Equals(three)); // float compares GetFloat
    EXPECT_FALSE(FloatMessage(NAN).Equals(FloatMessage(NAN)));

    // Two unset texts match, but an unset text matches no set one. a and a2 hold separate buffers,
    // so the match rests on content, not on the address.
    UserIO_StringMessageData nullText, otherNullText, a, a2, b;
    a.SetText(u"a");
    a2.SetText(std::u16string(u"a"));
    b.SetText(u"b");
    EXPECT_TRUE(nullText.Equals(otherNullText));
    EXPECT_TRUE(a.Equals(a2));
    EXPECT_FALSE(a.Equals(b));
    EXPECT_FALSE(a.Equals(nullText));
    EXPECT_FALSE(nullText.Equals(a));
    UserIO_IntMessageData zero;
    EXPECT_FALSE(nullText.Equals(zero)); // never equal to another kind

    int object = 0;
    UserIO_VoidPtrMessageData p1, p2;
    p1.pointer = p2.pointer = &object;
    EXPECT_TRUE(p1.Equals(p2));
    p2.pointer = nullptr;
    EXPECT_FALSE(p1.Equals(p2));

    UserIO_FractionMessageData half;
    half.hasFraction = true;
    half.fraction = {1, 2};
    // A fraction compares as a float: 1/2 reads 0.5f. Integer readings would disagree here, since
    // the fraction truncates to 0 and the float rounds to 1.
    EXPECT_TRUE(half.Equals(FloatMessage(0.5f)));
    // The base kind carries no value to compare, so it does not even equal itself.
    UserIO_MessageData plain;
    EXPECT_FALSE(plain.Equals(plain));
}

// The -1 lets a caller tell a value without a range from an integer one, whose default range of 1
// makes GetFloat return the plain value.
TEST(UserIODataTest, RangeIsMinusOneForEveryKindButInteger)
{
    std::vector<std::unique_ptr<UserIO_MessageData>> others;
    others.emplace_back(new UserIO_MessageData());
    others.emplace_back(new UserIO_FloatMessageData());
    others.emplace_back(new UserIO_VoidPtrMessageData());
    others.emplace_back(new UserIO_StringMessageData());
    others.emplace_back(new UserIO_FractionMessageData());
    for (const auto& m : others)
        EXPECT_EQ(m->GetRange(), -1) << m->kind;
    EXPECT_EQ(UserIO_IntMessageData().GetRange(), 1);
}

// A null first argument makes the Set functions allocate, and the caller owns the result; an
// existing message is refilled in place, so its return value can be ignored. The integer arguments
// run id, deck set, deck, value, property.
TEST(UserIODataTest, FactoriesAddressMessagesAndKeepWhatTheyDoNotSet)
{
    std::unique_ptr<UserIO_IntMessageData> i(SetUserIOIntMessage(nullptr, kPlay, kSamplePlayerDecks, 2, 1, -1));
    EXPECT_EQ(i->id, kPlay);
    EXPECT_EQ(i->deckSet, kSamplePlayerDecks);
    EXPECT_EQ(i->deck, 2);
    EXPECT_EQ(i->property, -1);
    EXPECT_EQ(i->range, 1);
    EXPECT_EQ(i->kind, kUserIOIntKind);
    EXPECT_EQ(i->flags, 0u);
    i->range = 127;
    i->isInitialValue = true;
    i->isAbsolute = true;
    // Range and isAbsolute survive a refill, so a reused message carries them into its next use
    // unless the caller resets them. Here 64 therefore counts against the old range of 127.
    SetUserIOIntMessage(i.get(), kPause, kDefaultDecks, 0, 64, 2);
    EXPECT_EQ(i->range, 127); // kept
    EXPECT_EQ(i->value, 64);
    EXPECT_FALSE(i->isInitialValue); // cleared by every Set
    EXPECT_TRUE(i->isAbsolute);      // not touched

    std::unique_ptr<UserIO_FloatMessageData> f(NewUserIOFloatMessage(kCrossfader, kDefaultDecks, 0.25f, 1));
    EXPECT_EQ(f->property, 0);
    EXPECT_EQ(f->deck, 1);
    EXPECT_EQ(f->value, 0.25f);

    std::unique_ptr<UserIO_StringMessageData> s(NewUserIOStringMessage(kCurrentEffectName, 3, u"Echo"));
    EXPECT_EQ(s->deckSet, kDefaultDecks);
    EXPECT_EQ(s->property, 0);
    EXPECT_EQ(*s->GetText(), u"Echo");
    // This pointer aims into the message's own text, so the setter must not discard the old text
    // before it has read the new one. After the refill the pointer may dangle and is not used
    // again.
    const char16_t* own = s->text.c_str();
    SetUserIOStringMessage(s.get(), kCurrentEffectName, 0, 3, own, 1); // refilled with its own buffer
    EXPECT_EQ(*s->GetText(), u"Echo");
    SetUserIOStringMessage(s.get(), kCurrentEffectName, 0, 3, u"Flanger", 1);
    EXPECT_EQ(*s->GetText(), u"Flanger");
    // Null returns the message to the unset state, where GetText gives null rather than an empty
    // string.
    SetUserIOStringMessage(s.get(), kCurrentEffectName, 0, 3, nullptr, 1);
    EXPECT_EQ(s->GetText(), nullptr);

    const UserIOFraction quarter{1, 4};
    // No id is passed: the fraction setter fixes it to kEffectTime.
    std::unique_ptr<UserIO_FractionMessageData> fr(SetUserIOFractionMessage(nullptr, 0, 1, &quarter, 0));
    EXPECT_EQ(fr->id, kEffectTime);
    EXPECT_NE(fr->GetFraction(), &quarter); // a copy
    EXPECT_EQ(fr->GetFraction()->denominator, 4);

    int object = 0;
    // The message stores the bare address and must not free it, as object lives on the stack.
    std::unique_ptr<UserIO_VoidPtrMessageData> p(SetUserIOVoidPtrMessage(nullptr, kSongLoaded, 0, 0, &object, -1));
    EXPECT_EQ(p->GetPointer(), &object);
}

// NewEmptyLike keeps id, deck, property and isAbsolute but starts with a fresh payload, so range
// falls from 127 to 1 and value from 9 to 0. Clone keeps the payload too.
TEST(UserIODataTest, EmptyLikeAndCloneCopyTheAddress)
{
    UserIO_IntMessageData m;
    m.id = kPitch;
    m.deck = 2;
    m.property = 1;
    m.range = 127;
    m.value = 9;
    m.isAbsolute = true;
    std::unique_ptr<UserIO_MessageData> empty(m.NewEmptyLike());
    std::unique_ptr<UserIO_MessageData> clone(m.Clone());
    EXPECT_EQ(empty->kind, kUserIOIntKind);
    EXPECT_EQ(empty->id, kPitch);
    EXPECT_EQ(empty->deck, 2);
    EXPECT_EQ(empty->property, 1);
    EXPECT_TRUE(empty->isAbsolute);
    EXPECT_EQ(empty->GetRange(), 1);
    EXPECT_EQ(empty->GetInt(), 0);
    EXPECT_EQ(clone->GetRange(), 127);
    EXPECT_EQ(clone->GetInt(), 9);
}

// Parallel lists: names[i] belongs to values[i]. They point at string literals, which outlive the
// test, so nothing is owned.
struct Attributes {
    std::vector<const char16_t*> names;
    std::vector<const char16_t*> values;
};

TEST(UserIODataTest, AttributeParserReadsTheTemplate)
{
    // Only a missing userio_event makes the parse fail; an unrecognised message name still yields
    // a message, with kUnknown. Attribute names are case-sensitive and a repeated one takes its
    // last value. Deck numbers skip leading blanks, stop at the first non-digit ("  -1x" gives -1)
    // and clamp on overflow. A deck set may be a name or a number, and 7 passes without a range
    // check.
    const struct {
        Attributes attributes;
        bool parses;
        // An absent modifier attribute leaves its id at 0, while a name that is not found gives
        // kUnknown.
        int32_t id, deck, deckSet, property, ctrl, ctrlShift, ctrlAlt;
    } cases[] = {
        {{{u"userio_event", u"deck_id", u"deck_set", u"userio_property"},
          {u"kPlay", u"2", u"kSamplePlayerDecks", u"3"}},
         true, kPlay, 2, 1, 3, 0, 0, 0},
        {{{u"deck_id", u"deck_set"}, {u"1", u"1"}}, false, 0, 0, 0, 0, 0, 0, 0},
        {{{u"userio_event"}, {u"kCue"}}, true, kCue, 0, 0, 0, 0, 0, 0},
        {{{u"userio_event", u"deck_set"}, {u"kCue", u"7"}}, true, kCue, 0, 7, 0, 0, 0, 0},
        {{{u"userio_event", u"deck_set"}, {u"kCue", u"kPellorDecks"}}, true, kCue, 0, 3, 0, 0, 0, 0},
        {{{u"userio_event", u"deck_id"}, {u"NotAMessage", u"  -1x"}}, true, kUnknown, -1, 0, 0, 0, 0, 0},
        {{{u"userio_event", u"userio_event"}, {u"kCue", u"kPlay"}}, true, kPlay, 0, 0, 0, 0, 0, 0},
        {{{u"Userio_event", u"deck_id"}, {u"kCue", u"1"}}, false, 0, 0, 0, 0, 0, 0, 0},
        {{{u"userio_event", u"ctrl_userio_event", u"ctrl_shift_userio_event", u"ctrl_alt_userio_event", u"other"},
          {u"kCue", u"kPlay", u"kPause", u"kNoSuch", u"x"}},
         true, kCue, 0, 0, 0, kPlay, kPause, kUnknown},
        {{{u"userio_event", u"deck_id"}, {u"kCue", u"99999999999"}}, true, kCue, kIntMax, 0, 0, 0, 0, 0},
        {{{}, {}}, false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto& a = c.attributes;
        // In the empty case data() may be null, which the count of 0 has to make harmless.
        auto m = ParseUserIOMessageAttributes(int(a.names.size()), a.names.data(), a.values.data());
        ASSERT_EQ(m != nullptr, c.parses);
        if (!m)
            continue;
        EXPECT_EQ(m->id, c.id);
        EXPECT_EQ(m->deck, c.deck);
        EXPECT_EQ(m->deckSet, c.deckSet);
        EXPECT_EQ(m->property, c.property);
        EXPECT_EQ(m->ctrlId, c.ctrl);
        EXPECT_EQ(m->ctrlShiftId, c.ctrlShift);
        EXPECT_EQ(m->ctrlAltId, c.ctrlAlt);
        EXPECT_EQ(m->flags, 0u);
        EXPECT_FALSE(m->isInitialValue);
        EXPECT_FALSE(m->isAbsolute);
    }
    EXPECT_EQ(ParseUserIOMessageAttributes(3, nullptr, nullptr), nullptr);
}

TEST(UserIODataTest, MappingElementReadsOnlyItsFirstFifteenAttributes)
{
    std::vector<const char*> names(15, "ignored");
    std::vector<const char*> values(15, "1");
    names.push_back("userio_event");
    values.push_back("kPlay");
    EXPECT_EQ(ParseUserIOMessageElement(int(names.size()), names.data(), values.data()), nullptr);
    // Index 14 is the fifteenth and last attribute read. kPlay still sits at index 15, so getting
    // kPause shows that the later duplicate was not seen.
    names[14] = "userio_event";
    values[14] = "kPause";
    auto m = ParseUserIOMessageElement(int(names.size()), names.data(), values.data());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, kPause);
    const char* invalid[] = {"userio_event", "deck_id"};
    // These bytes are not valid UTF-8. The bad value costs only the deck, which stays 0; the
    // message is still created.
    const char* invalidValues[] = {"kCue", "\xff\xfe"};
    m = ParseUserIOMessageElement(2, invalid, invalidValues);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->deck, 0);
}

TEST(UserIODataTest, RelativeValuesAboveHalfTheRangeCountDown)
{
    // Above half the range, range + 1 is subtracted: with range 127, 64 becomes 64 - 128 = -64 and
    // 127 becomes -1, while 63 stays 63. The same rule gives 16383 - 16384 = -1 for the wide
    // range.
    const struct {
        int32_t range, value, steps;
    } cases[] = {{127, 1, 1}, {127, 63, 63}, {127, 64, -64}, {127, 127, -1}, {127, 0, 0}, {1, 1, -1}, {16383, 16383, -1}};
    for (const auto& c : cases) {
        UserIO_IntMessageData m;
        m.range = c.range;
        m.value = c.value;
        EXPECT_EQ(GetSignedRelativeValue(m), c.steps) << c.value << "/" << c.range;
    }
    // Other kinds have range -1: their integer value counts as it is.
    EXPECT_EQ(GetSignedRelativeValue(FloatMessage(3.0f)), 3);
    EXPECT_EQ(GetSignedRelativeValue(FloatMessage(-2.0f)), -2);
}

// An id outside the known sets gives 0, so a loop bounded by the count does nothing. That matters
// because the attribute parser lets arbitrary numbers through as deck sets.
TEST(UserIODataTest, DeckSetsHaveTheirDeckCounts)
{
    EXPECT_EQ(GetUserIODeckCount(kDefaultDecks), 4);
    EXPECT_EQ(GetUserIODeckCount(kSamplePlayerDecks), 4);
    EXPECT_EQ(GetUserIODeckCount(kAbletonDecks), 8);
    EXPECT_EQ(GetUserIODeckCount(kPellorDecks), 2);
    EXPECT_EQ(GetUserIODeckCount(4), 0);
    EXPECT_EQ(GetUserIODeckCount(-1), 0);
}

} // namespace
