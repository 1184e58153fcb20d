/*
 * Checks the order in which the application's global steps start up and shut down. Tests install
 * small hooks for a few steps, run StartUpApplication or ShutDownApplication, and then compare the
 * lines these leave in a shared trace; a step without a hook is recorded as skipped at start-up.
 * Hooks and trace are global, so the fixture clears them around the tests. The last test follows a
 * CBaseManager through the same sequence.
 */
#include "core/BaseManager.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

const CBigRect& AnyRect()
{
    static const CBigRect rect(0, 700, 0, 1024);
    return rect;
}

bool g_deckManager = false;
bool g_layoutManager = false;

class GlobalManagersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearGlobalStepHooks();
        ClearGlobalManagerTrace();
    }
    void TearDown() override { ClearGlobalStepHooks(); }

    // A line that is absent gives the trace's size, one past the last index, so an EXPECT_LT whose
    // left-hand line is missing fails.
    static size_t IndexOf(const std::string& line)
    {
        const auto& trace = GlobalManagerTrace();
        return static_cast<size_t>(std::find(trace.begin(), trace.end(), line) - trace.begin());
    }
};

} // namespace

TEST_F(GlobalManagersTest, StartUpCreatesInOrderAndMarksMissingManagers)
{
    SetGlobalStepHooks(EGlobalStep::DeckManager, {[](const CBigRect&) { return g_deckManager = true; },
                                                  [] { g_deckManager = false; }});
    SetGlobalStepHooks(EGlobalStep::GUILayoutManager, {[](const CBigRect&) { return g_layoutManager = true; },
                                                       [] { g_layoutManager = false; }});
    StartUpApplication(AnyRect());
    EXPECT_TRUE(g_deckManager);
    EXPECT_TRUE(g_layoutManager);

    const auto& trace = GlobalManagerTrace();
    // Start-up leaves one line for each step before ShutdownAudio, created or skipped, so that
    // enumerator's value is also the expected count.
    ASSERT_EQ(trace.size(), static_cast<size_t>(EGlobalStep::ShutdownAudio));
    EXPECT_EQ(trace.front(), "skip SetLibraryRootName");
    EXPECT_EQ(trace[1], "skip CSyncManager");
    EXPECT_LT(IndexOf("skip CDatabaseManager"), IndexOf("create CDeckManager"));
    EXPECT_LT(IndexOf("create CDeckManager"), IndexOf("create CGUILayoutManager"));
    EXPECT_LT(IndexOf("create CGUILayoutManager"), IndexOf("skip RIdavezu"));
    EXPECT_EQ(trace.back(), "skip StartAnalyticsTracker");

    // Emptied so that the indexes below refer to shutdown alone.
    ClearGlobalManagerTrace();
    ShutDownApplication();
    EXPECT_FALSE(g_deckManager);
    EXPECT_FALSE(g_layoutManager);
    // The layout (a user of the decks) goes before the deck manager.
    EXPECT_LT(IndexOf("delete CGUILayoutManager"), IndexOf("delete CDeckManager"));
}

TEST_F(GlobalManagersTest, ThrowingDeleteDoesNotStopShutdownAndExitEventComesLast)
{
    static int exitEvents = 0;
    static bool crateManagerDeleted = false;
    exitEvents = 0;
    // The exception must be caught for this step alone: it is recorded as a failed delete, and the
    // steps after it still run.
    SetGlobalStepHooks(EGlobalStep::DeckManager, {nullptr, [] { throw std::runtime_error("deck"); }});
    SetGlobalStepHooks(EGlobalStep::CrateManager, {nullptr, [] { crateManagerDeleted = true; }});
    SetGlobalStepHooks(EGlobalStep::AnalyticsExitEvent, {nullptr, [] { ++exitEvents; }});
    ShutDownApplication();
    EXPECT_TRUE(crateManagerDeleted);
    EXPECT_EQ(exitEvents, 1);
    EXPECT_EQ(GlobalManagerTrace().back(), "delete Exit event");
    EXPECT_LT(IndexOf("failed delete CDeckManager"), IndexOf("delete CCrateManager"));
}

TEST_F(GlobalManagersTest, BaseManagersJoinStartUpAroundTheControllerAndUnload)
{
    // Static because the member functions of a local class cannot use the enclosing function's
    // automatic variables.
    static std::vector<std::string> calls;
    calls.clear();
    struct Recorder : CBaseManager {
        Recorder() : CBaseManager(3) {}
        ~Recorder() override { calls.push_back("deleted"); }
        void Initialise() override { calls.push_back("initialise"); }
        void AfterControllerCreated() override { calls.push_back("after controller"); }
    };
    // No pointer is kept: constructing the manager enters it in slot 3, and ShutDownApplication
    // deletes it and empties the slot.
    new Recorder();
    SetGlobalStepHooks(EGlobalStep::ApplicationController,
                       {[](const CBigRect&) { calls.push_back("controller"); return true; }, nullptr});
    StartUpApplication(AnyRect());
    EXPECT_EQ(calls, (std::vector<std::string>{"initialise", "controller", "after controller"}));
    EXPECT_NE(CBaseManager::Slot(3), nullptr);
    ShutDownApplication();
    EXPECT_EQ(calls.back(), "deleted");
    EXPECT_EQ(CBaseManager::Slot(3), nullptr);
}
