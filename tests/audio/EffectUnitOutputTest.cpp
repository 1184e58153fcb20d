/*
 * Exercises a CFXProcessorOutputController directly, without a mixer: a test installs an effect
 * map, changes the unit's state and then asks for output messages by id and deck. A reply is
 * either a message the caller must free or null, and null is a meaningful answer. Some replies
 * depend on what was asked before, as the menu and the first mod level are each handed out in a
 * special form once, so the order of the asks matters. The parameter texts are checked by
 * comparing a unit asked after every change with a new one brought to the same state.
 */
#include "audio/FXProcessorOutputController.h"
#include "audio/NSFXEffectMap.h"
#include "audio/VFXEffectMap.h"
#include "audio/ZarnoEffectMap.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class EffectUnitOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hub and the bus outlive a single test, so they are reset here as well as in
        // TearDown.
        ResetUserIOHubForTesting();
        FreeMessageBus();
        // Both variables lead into the temporary directory, so a path resolved from them stays out
        // of the user's own settings.
        m_environment.Set("HOME", m_home.Path().string());
        m_environment.Set("XDG_CONFIG_HOME", (m_home.Path() / ".config").string());
    }
    void TearDown() override
    {
        // The units are locals of the test bodies and are already destroyed here; what is still
        // posted is delivered before the hub is reset and the bus freed.
        DeliverPostedMessages();
        ResetUserIOHubForTesting();
        FreeMessageBus();
    }
    // The unit's answer for (id, deck), owned by the caller.
    static std::unique_ptr<UserIO_MessageData> Ask(CFXProcessorOutputController& unit, int32_t id, int32_t deck)
    {
        return std::unique_ptr<UserIO_MessageData>(unit.MakeOutputMessage(nullptr, id, deck, 0));
    }
    // Addresses the message to the unit's own deck and position and hands it over synchronously,
    // so the effect can be checked as soon as this returns.
    static void Press(CFXProcessorOutputController& unit, int32_t id, int32_t value, int32_t range = 1)
    {
        std::unique_ptr<UserIO_IntMessageData> message(
            NewUserIOIntMessage(id, kDefaultDecks, unit.UnitDeck(), value, unit.Position()));
        message->range = range;
        unit.OnUserIOMessage(id, *message);
    }

    // Members are destroyed in reverse order, so m_environment goes while the directory still
    // exists; keep m_home declared first.
    testsupport::TempDir m_home;
    testsupport::ScopedEnvironment m_environment;
};

// A new id added here also needs the count of 37 in the first test raised.
const int32_t kAllOutputs[] = {
    kEffectAuxAssign,      kEffectSingleSouceAssign, kEffectMixAssign,    kEffectSelectMode,   kEffectCueSelectMode,
    kEffectCue,            kEffectOn,                kEffectOnExplicit,   kEffectOnPioneer,    kEffectDepth,
    kEffectMod,            kEffectModLevel,          kEffectTime,         kEffectFreeTime,     kEffectFreeMode,
    kEffectX,              kCurrentEffectName,       kSelectedEffectName, kEffectHeaderP1,     kEffectHeaderP2,
    kEffectHeaderP3,       kEffectValueTextP1,       kEffectValueTextP2,  kEffectValueTextP3,  kEffectMultiSouceAssign,
    kEffectBPMSource,      kEffectAutoMode,          kEffectTapMode,      kEffectBPM,          kDisplayEffectP3,
    kEffectPrev,           kEffectNext,              kEffectScroll,       kEffectMain,         kEffectBeatsMult,
    kEffectMenuSelect,     kEffectMenuPopulate};

} // namespace

TEST_F(EffectUnitOutputTest, OnlyTheUnitsOwnDeckIsAnswered)
{
    // Deck 2 and position 1 differ from each other and from zero, so a reply that mixes them up or
    // leaves them at a default is noticed.
    CFXProcessorOutputController unit(2, 1);
    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    // After RequestOnOff(true) kEffectModLevel is answered with null, which would fail the
    // non-null check in the loop.
    unit.RequestOnOff(false);
    EXPECT_EQ(sizeof(kAllOutputs) / sizeof(kAllOutputs[0]), 37u);
    for (int32_t id : kAllOutputs) {
        for (int32_t deck : {0, 1, 3})
            EXPECT_EQ(Ask(unit, id, deck), nullptr) << id << " deck " << deck;
        // The menu is answered only once per map install, so it is left to its own test.
        if (id != kEffectMenuPopulate) {
            EXPECT_NE(Ask(unit, id, 2), nullptr) << id;
        }
    }
    // Values, ids and the unit's position as property.
    unit.SetParameter(3, 0.25f);
    // A reply may carry another id than the one asked for: kEffectX comes back as kEffectMod,
    // kEffectBeatsMult as kEffectMain and kSelectedEffectName as kCurrentEffectName.
    auto x = Ask(unit, kEffectX, 2);
    EXPECT_EQ(x->id, kEffectMod);
    EXPECT_FLOAT_EQ(x->GetFloat(), 0.25f);
    EXPECT_EQ(x->property, 1);
    auto beats = Ask(unit, kEffectBeatsMult, 2);
    EXPECT_EQ(beats->id, kEffectMain);
    EXPECT_FLOAT_EQ(beats->GetFloat(), static_cast<float>(unit.BeatsIndex()));
    EXPECT_FLOAT_EQ(Ask(unit, kEffectOnPioneer, 2)->GetFloat(), 2.0f);
    auto name = Ask(unit, kSelectedEffectName, 2);
    EXPECT_EQ(name->id, kCurrentEffectName);
    ASSERT_NE(name->GetText(), nullptr);
    EXPECT_EQ(*name->GetText(), unit.EffectName(unit.CurrentIndex()));
    unit.SelectEffect(9); // REPEATER
    // At 1.0 this effect's third parameter is shown as a word, so the text depends on the effect
    // as well as on the value.
    unit.SetParameter(3, 1.0f);
    EXPECT_EQ(*Ask(unit, kEffectHeaderP3, 2)->GetText(), u"COUNT");
    EXPECT_EQ(*Ask(unit, kEffectValueTextP3, 2)->GetText(), u"Inf");
}

TEST_F(EffectUnitOutputTest, ParameterTextsAskedTickByTickAreWhatAFreshUnitAnswers)
{
    // The unit keeps the texts it made and makes them again only when the
    // map, the effect or a parameter changed. Over a scripted run (values
    // turned, some to where they were, effects chosen, maps of other kinds
    // and of the same kind installed) every text must be what a new unit
    // brought to the same state answers.
    using Step = std::function<void(CFXProcessorOutputController&)>;
    // The repeats are deliberate: 0.5 set twice and a map replaced by one of its own kind. 0.0 and
    // -0.0 compare equal but differ in their sign bit, so a text kept on the strength of == could
    // differ from a newly made one.
    const std::vector<Step> script = {
        [](auto& u) { u.InstallMap(std::make_unique<CZarnoEffectMap>(), 1); },
        [](auto& u) { u.SelectEffect(2); },
        [](auto& u) { u.SetParameter(1, 0.5f); },
        [](auto& u) { u.SetParameter(1, 0.5f); },
        [](auto& u) { u.SetParameter(2, 0.25f); },
        [](auto& u) { u.SetParameter(3, 0.75f); },
        [](auto& u) { u.SelectEffect(4); },
        [](auto& u) { u.SetParameter(1, 0.0f); },
        [](auto& u) { u.SetParameter(1, -0.0f); },
        [](auto& u) { u.InstallMap(std::make_unique<CVFXEffectMap>(), 1); },
        [](auto& u) { u.SelectEffect(9); },
        [](auto& u) { u.SetParameter(3, 1.0f); },
        [](auto& u) { u.InstallMap(std::make_unique<CNSFXEffectMap>(), 1); },
        [](auto& u) { u.SetParameter(2, 0.6f); },
        [](auto& u) { u.InstallMap(std::make_unique<CZarnoEffectMap>(), 1); },
        [](auto& u) { u.InstallMap(std::make_unique<CZarnoEffectMap>(), 1); },
        [](auto& u) { u.SelectEffect(1); },
    };
    const int32_t textIds[] = {kEffectHeaderP1,    kEffectHeaderP2,    kEffectHeaderP3,
                               kEffectValueTextP1, kEffectValueTextP2, kEffectValueTextP3};
    auto texts = [&](CFXProcessorOutputController& unit) {
        std::vector<std::u16string> out;
        for (int32_t id : textIds) {
            auto message = Ask(unit, id, 2);
            // A missing message or text becomes a marker, so both units must also agree on where
            // there is no answer.
            out.push_back(message && message->GetText() ? *message->GetText() : u"(none)");
        }
        return out;
    };
    CFXProcessorOutputController ticking(2, 1);
    int differentTexts = 0;
    std::vector<std::u16string> before;
    for (size_t i = 0; i < script.size(); ++i) {
        script[i](ticking);
        const std::vector<std::u16string> now = texts(ticking);
        CFXProcessorOutputController fresh(2, 1);
        // Replays steps 0 to i without asking in between, so no text made for an earlier state can
        // be left over in this unit.
        for (size_t j = 0; j <= i; ++j)
            script[j](fresh);
        ASSERT_EQ(now, texts(fresh)) << "step " << i;
        // before starts empty while now holds six texts, so step 0 always counts; reaching 8 takes
        // at least seven later changes.
        differentTexts += now != before;
        before = now;
    }
    EXPECT_GE(differentTexts, 8); // the script does change the texts
}

TEST_F(EffectUnitOutputTest, TheModLevelArrivesOnceAsAnInitialValueAfterTurningOn)
{
    CFXProcessorOutputController unit(0, 0);
    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    unit.RequestOnOff(true);
    EXPECT_EQ(Ask(unit, kEffectModLevel, 0), nullptr);
    unit.RequestOnOff(false);
    // A parameter of 0 is answered as 0.008 in this first reply, not as 0.
    unit.SetParameter(2, 0.0f);
    auto first = Ask(unit, kEffectModLevel, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isInitialValue);
    EXPECT_FLOAT_EQ(first->GetFloat(), 0.008f);
    unit.SetParameter(2, 1.0f);
    // Asking for the first reply used up the initial flag; with no new RequestOnOff in between,
    // this one is an ordinary value.
    auto second = Ask(unit, kEffectModLevel, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isInitialValue);
    EXPECT_FLOAT_EQ(second->GetFloat(), 1.0f);
}

TEST_F(EffectUnitOutputTest, SelectModeShowsWhileTheBrowsedEntryDiffers)
{
    CFXProcessorOutputController unit(0, 0);
    unit.InstallMap(std::make_unique<CNSFXEffectMap>(), 2);
    EXPECT_EQ(Ask(unit, kEffectSelectMode, 0)->GetInt(), 0);
    Press(unit, kEffectPreSelect, 1, 127); // browse one entry on
    // The select mode output becomes 1 although IsSelectMode stays false: it follows the
    // difference between the browsed and the current entry.
    EXPECT_FALSE(unit.IsSelectMode());
    EXPECT_NE(unit.PreselectedIndex(), unit.CurrentIndex());
    EXPECT_EQ(Ask(unit, kEffectSelectMode, 0)->GetInt(), 1);
    EXPECT_EQ(Ask(unit, kEffectCueSelectMode, 0)->GetInt(), 1);
    auto browsed = Ask(unit, kEffectMenuSelect, 0);
    // The pointer is an integer in disguise and must not be dereferenced: menu values count from
    // 1, so index 0 travels as 1.
    EXPECT_EQ(browsed->GetPointer(), reinterpret_cast<void*>(static_cast<intptr_t>(unit.PreselectedIndex() + 1)));
    unit.SelectEffect(unit.PreselectedIndex());
    EXPECT_EQ(Ask(unit, kEffectSelectMode, 0)->GetInt(), 0);
}

TEST_F(EffectUnitOutputTest, TheMenuIsBuiltOnceAfterEachMapInstallAndChoosesAnEntry)
{
    CFXProcessorOutputController unit(1, 0);
    unit.InstallMap(std::make_unique<CZarnoEffectMap>());
    auto populated = Ask(unit, kEffectMenuPopulate, 1);
    ASSERT_NE(populated, nullptr);
    // The message carries the address of the tree MenuRoot returns, not a copy, so the unit must
    // outlive any use of it.
    EXPECT_EQ(populated->GetPointer(), &unit.MenuRoot());
    std::vector<std::pair<int32_t, std::u16string>> children;
    unit.MenuRoot().ForEachChild(
        [&](const CGUIAdvancedPopupMenuTreeAtom& child) { children.emplace_back(child.GetValue(), child.GetText()); });
    ASSERT_EQ(children.size(), 6u);
    EXPECT_EQ(children[0], (std::pair<int32_t, std::u16string>{1, u"HPF"}));
    EXPECT_EQ(children[5], (std::pair<int32_t, std::u16string>{6, u"REVERB"}));
    EXPECT_EQ(Ask(unit, kEffectMenuPopulate, 1), nullptr); // nothing new until the next install

    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    ASSERT_NE(Ask(unit, kEffectMenuPopulate, 1), nullptr);
    int count = 0;
    unit.MenuRoot().ForEachChild([&](const CGUIAdvancedPopupMenuTreeAtom&) { ++count; });
    // Installing a map replaces the old entries: 12, not 6 + 12 = 18.
    EXPECT_EQ(count, 12);
    EXPECT_EQ(Ask(unit, kEffectMenuPopulate, 1), nullptr);

    // The menu hands back a child's value: entry value - 1 is selected.
    std::unique_ptr<UserIO_VoidPtrMessageData> choice(SetUserIOVoidPtrMessage(
        nullptr, kEffectMenuSelect, kDefaultDecks, 1, reinterpret_cast<void*>(static_cast<intptr_t>(8)), 0));
    unit.OnUserIOMessage(kEffectMenuSelect, *choice);
    EXPECT_EQ(unit.CurrentIndex(), 7);
    // The first map had only six entries, so index 7 can only come from the second one.
    EXPECT_EQ(unit.EffectName(7), u"ECHO");
}
