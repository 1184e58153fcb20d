// The slip logic's release decision, step by step against an engine whose
// state each case sets: loops, platter touches, reversal, release requests
// under a pause hold, and losing the controller.
#include "deck/SlipModeLogic.h"

#include "core/MessageBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the engine that the slip logic queries. Each override returns a public field, so a
// test changes the engine's state by plain assignment and the logic sees it on its next query.
class FakeEngine : public CSlipEngine {
public:
    double SlipPlayPosition() override { return position; }
    bool SlipReverse() override { return reverse; }
    bool SlipArmed() override { return armed; }
    bool SlipLoopActive() override { return loopActive; }
    double SlipLoopInMs() override { return loopIn; }
    double SlipLoopOutMs() override { return loopOut; }
    bool SlipPlatterTouched() override { return touched; }
    bool SlipHeldByEngine() override { return held; }
    double SlipVelocity() override { return velocity; }

    double position = 10.0;
    bool reverse = false;
    bool armed = true;
    bool loopActive = false;
    // The loop bounds are in milliseconds while the position is in seconds: 10.0 s lies between
    // 9000 and 11000 ms, so switching loopActive on puts the play position inside the loop.
    double loopIn = 9000.0;
    double loopOut = 11000.0;
    bool touched = false;
    bool held = false;
    double velocity = 1.0;
};

// One step of a case: what changes on the engine before Step, and Step's answer.
struct Move {
    // One of the strings Apply knows; an empty one changes nothing, so the step runs on unchanged
    // state.
    std::string what;
    bool expected;
};

// Most moves set the fake engine, but the pause hold and the release request are stored in the
// slip logic's own atomics. The ASSERT for an unknown string only leaves this function, so the
// caller still runs its Step.
void Apply(FakeEngine& engine, CSlipModeLogic& slip, const std::string& what)
{
    if (what == "loop on")
        engine.loopActive = true;
    else if (what == "loop off")
        engine.loopActive = false;
    else if (what == "touch")
        engine.touched = true;
    else if (what == "untouch")
        engine.touched = false;
    else if (what == "reverse")
        engine.reverse = true;
    else if (what == "forward")
        engine.reverse = false;
    else if (what == "pause hold")
        slip.pauseHold.store(true);
    else if (what == "pause hold off")
        slip.pauseHold.store(false);
    else if (what == "release request")
        slip.releaseRequest.store(true);
    else
        ASSERT_EQ(what, "") << "unknown move";
}

TEST(SlipModeLogicTest, ReleaseDecisions)
{
    InitMessageBus();
    struct Case {
        const char* name;
        bool startInsideLoop;
        std::vector<Move> moves;
    };
    // In the second case the first "loop off" yields false because the loop was already running at
    // Start; only the loop entered afterwards counts, so leaving that one yields true. In the last
    // case the loop is still on when the request releases.
    const std::vector<Case> cases = {
        {"a loop entered and left", false, {{"", false}, {"loop on", false}, {"", false}, {"loop off", true}}},
        {"started inside a loop: staying is no interruption; a later loop is",
         true,
         {{"", false}, {"", false}, {"loop off", false}, {"loop on", false}, {"loop off", true}}},
        {"touch and reverse, then touch released: held until the direction is back",
         false,
         {{"touch", false}, {"reverse", false}, {"untouch", false}, {"", false}, {"forward", true}}},
        {"a release request under a pause hold waits for the hold",
         false,
         {{"loop on", false}, {"pause hold", false}, {"release request", false}, {"pause hold off", true}}},
        {"a release request releases with reasons still latched",
         false,
         {{"loop on", false}, {"touch", false}, {"untouch", false}, {"release request", true}}},
    };
    for (const Case& c : cases) {
        // A new engine and logic for each case keep latched reasons from leaking into the next
        // one.
        FakeEngine engine;
        CSlipModeLogic slip(&engine);
        // Must come before Start, because startedInsideLoop is checked before the first Step.
        engine.loopActive = c.startInsideLoop;
        slip.Start();
        EXPECT_EQ(slip.startedInsideLoop.load(), c.startInsideLoop) << c.name;
        int step = 0;
        for (const Move& move : c.moves) {
            Apply(engine, slip, move.what);
            EXPECT_EQ(slip.Step(), move.expected) << c.name << ", step " << step << " (" << move.what << ")";
            ++step;
        }
    }
}

TEST(SlipModeLogicTest, TheShadowRunsAtTheVelocityCapturedAtTheInterruption)
{
    InitMessageBus();
    FakeEngine engine;
    engine.velocity = 1.25;
    CSlipModeLogic slip(&engine);
    slip.Start();
    EXPECT_DOUBLE_EQ(slip.ShadowRate(0.5), 0.5); // follows the engine until interrupted
    engine.touched = true;
    EXPECT_FALSE(slip.Step());
    // Dropping the engine to 0 after the interrupting step shows that the shadow keeps the
    // captured 1.25 instead of following the engine or the argument.
    engine.velocity = 0.0;
    EXPECT_DOUBLE_EQ(slip.ShadowRate(0.0), 1.25);
}

TEST(SlipModeLogicTest, LosingTheControllerEndsSlipButData0DoesNot)
{
    InitMessageBus();
    FakeEngine engine;
    CSlipModeLogic slip(&engine);
    slip.Start();
    engine.loopActive = true;
    slip.Step();
    // Without a latched loop the later checks of loopLatched would prove nothing.
    ASSERT_TRUE(slip.loopLatched.load());
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    EXPECT_TRUE(slip.active.load());
    EXPECT_TRUE(slip.loopLatched.load());
    // The 1 is merely a non-null marker, not the address of an object. With null data the same
    // message left both flags set.
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(1), nullptr);
    EXPECT_FALSE(slip.active.load());
    EXPECT_FALSE(slip.loopLatched.load());
}

} // namespace
