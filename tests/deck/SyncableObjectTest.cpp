/*
 * Pins down the sync state that CSyncableObject keeps for a player: its mode, lock flags, resync
 * request, tempo multiple and phase jitter. A fake engine answers the questions the base class
 * asks about tempo, grid and play state, and a fake coordinator stands in for the process-wide
 * one. Most tests set those answers, make one call and read the state back through the getters.
 * SyncStep and Register go through the global coordinator pointer, so the tests that need one
 * install it for their own scope and leave null behind.
 */
#include "deck/SyncableObject.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Both tempo getters return the same bpm, so a test sets one number whichever of them the base
// class reads.
class FakeEngine : public CSyncableObject {
public:
    double bpm = 120.0;
    bool stopped = false;
    bool grid = true;
    bool canArm = true;

    double GetBPMAtPosition() override { return bpm; }
    double GetEffectiveBPM() override { return bpm; }
    void ApplySync() override {}
    void AlignPhase() override {}
    bool IsStopped() override { return stopped; }
    bool HasBeatGrid() override { return grid; }
    double GetPhasePosition() override { return 0.0; }
    bool CanArmWhileStopped() override { return canArm; }
};

class FakeCoordinator : public CSyncCoordinatorLink {
public:
    std::vector<CSyncableObject*> pending, removed;
    // A negative value means that no master tempo exists; the multiple test returns to it for its
    // last case.
    double masterTempo = -1.0;
    // Compared by address only. While null, no engine counts as the tempo master.
    const CSyncableObject* master = nullptr;

    void AddPending(CSyncableObject* object) override { pending.push_back(object); }
    void RemoveActive(CSyncableObject* object) override { removed.push_back(object); }
    double GetMasterTempo() const override { return masterTempo; }
    bool IsTempoMaster(const CSyncableObject* object) const override { return object == master; }
    int CountLocked() override { return 0; }
};

// Declare it after the coordinator it installs: it is then destroyed first, and the global pointer
// never outlives the object. It restores null, not the previous link, so scopes must not be
// nested.
struct CoordinatorScope {
    explicit CoordinatorScope(CSyncCoordinatorLink* link) { SetSyncCoordinator(link); }
    ~CoordinatorScope() { SetSyncCoordinator(nullptr); }
};

} // namespace

TEST(SyncableObject, ModesKeepTheirNumbers)
{
    // The tables in later tests write modes as plain integers and depend on these values. Each
    // armed mode is one below its running mode: 2 and 3 for tempo, 4 and 5 for beat.
    EXPECT_EQ(CSyncableObject::kSyncOffNoTempo, 0);
    EXPECT_EQ(CSyncableObject::kSyncOff, 1);
    EXPECT_EQ(CSyncableObject::kTempoSyncArmed, 2);
    EXPECT_EQ(CSyncableObject::kTempoSync, 3);
    EXPECT_EQ(CSyncableObject::kBeatSyncArmed, 4);
    EXPECT_EQ(CSyncableObject::kBeatSync, 5);
}

TEST(SyncableObject, StartsOffAt120)
{
    FakeEngine engine;
    EXPECT_EQ(engine.GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_DOUBLE_EQ(engine.GetBPM(), 120.0);
    EXPECT_DOUBLE_EQ(engine.GetRequestedTempo(), 120.0);
    // The flag is already up on a new engine, so its first SyncStep decides a multiple even if
    // sync was never switched on.
    EXPECT_TRUE(engine.NeedsReevaluateMultiple());
    EXPECT_FALSE(engine.IsSyncActive());
    EXPECT_EQ(engine.GetTempoMultiple(), 0);
    EXPECT_EQ(engine.PlayWeight(), 0.0);
    EXPECT_TRUE(engine.CanBePhaseMaster());
}

TEST(SyncableObject, ModeChangesSetRequestAndLockState)
{
    // Expected state after leaving a locked kBeatSync. Modes 2 to 5 raise a resync request, but
    // only the running ones, 3 and 5, also ask for a new multiple. Modes 0 and 1 forget the
    // earlier lock. A number outside the enum, 7, is stored as given, keeps that memory and raises
    // nothing.
    struct Case {
        int32_t mode;
        bool resync;
        bool wasLocked;
        bool reevaluate;
    } cases[] = {
        {0, false, false, false}, {1, false, false, false}, {2, true, true, false},
        {4, true, true, false},   {3, true, true, true},    {5, true, true, true},
        {7, false, true, false},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        // This first change raises flags itself, so the lock is set and both flags are lowered
        // after it. Whatever is up at the end then comes from the second change.
        engine.SetSyncMode(CSyncableObject::kBeatSync, true);
        engine.SetLocked(true);
        engine.SetResyncRequest(false);
        engine.SetReevaluateMultiple(false);
        // Forced because the row for mode 5 asks for the mode already set, which would otherwise
        // change nothing.
        engine.SetSyncMode(c.mode, true);
        EXPECT_EQ(engine.GetSyncMode(), c.mode);
        EXPECT_FALSE(engine.IsLocked()) << c.mode;
        EXPECT_EQ(engine.IsResyncRequested(), c.resync) << c.mode;
        EXPECT_EQ(engine.WasLocked(), c.wasLocked) << c.mode;
        EXPECT_EQ(engine.NeedsReevaluateMultiple(), c.reevaluate) << c.mode;
    }
}

TEST(SyncableObject, SameModeWithoutForceChangesNothing)
{
    FakeEngine engine;
    engine.SetSyncMode(CSyncableObject::kTempoSync, false);
    engine.SetResyncRequest(false);
    engine.SetLocked(true);
    engine.SetSyncMode(CSyncableObject::kTempoSync, false);
    EXPECT_FALSE(engine.IsResyncRequested());
    EXPECT_TRUE(engine.IsLocked());
    engine.SetSyncMode(CSyncableObject::kTempoSync, true);
    EXPECT_TRUE(engine.IsResyncRequested());
    EXPECT_FALSE(engine.IsLocked());
}

TEST(SyncableObject, RequestPicksArmedOrRunningMode)
{
    // A playing deck turns an armed request into the running mode, 2 to 3 and 4 to 5. A stopped
    // deck that can arm does the reverse, 3 to 2 and 5 to 4. A stopped deck that cannot arm gets
    // what was requested, and the off modes pass through.
    struct Case {
        int32_t requested;
        bool stopped;
        bool canArm;
        int32_t result;
    } cases[] = {
        {2, false, true, 3}, {2, true, true, 2}, {2, true, false, 2},
        {3, false, true, 3}, {3, true, true, 2}, {3, true, false, 3},
        {4, false, true, 5}, {4, true, true, 4}, {4, true, false, 4},
        {5, false, true, 5}, {5, true, true, 4}, {5, true, false, 5},
        {0, true, true, 0},  {1, false, true, 1},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        engine.stopped = c.stopped;
        engine.canArm = c.canArm;
        engine.RequestSyncMode(c.requested);
        EXPECT_EQ(engine.GetSyncMode(), c.result)
            << "requested " << c.requested << " stopped " << c.stopped << " canArm " << c.canArm;
    }
}

TEST(SyncableObject, EnableSyncFollowsTempoGridAndPlayState)
{
    // Without a positive tempo the result is 0, whatever the grid. Otherwise the grid chooses beat
    // over tempo sync and standing still chooses the armed form: 128 BPM, no grid, stopped gives
    // 2.
    struct Case {
        double bpm;
        bool grid;
        bool stopped;
        int32_t mode;
    } cases[] = {
        {-1.0, true, false, 0}, {0.0, false, true, 0},
        {128.0, false, false, 3}, {128.0, false, true, 2},
        {128.0, true, false, 5}, {128.0, true, true, 4},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        engine.bpm = c.bpm;
        engine.grid = c.grid;
        engine.stopped = c.stopped;
        engine.EnableSync();
        EXPECT_EQ(engine.GetSyncMode(), c.mode) << c.bpm << " " << c.grid << " " << c.stopped;
    }
}

TEST(SyncableObject, ShortcutsAndTempo)
{
    FakeEngine engine;
    engine.SetBeatSync();
    EXPECT_EQ(engine.GetSyncMode(), CSyncableObject::kBeatSync);
    engine.SetTempoSync();
    EXPECT_EQ(engine.GetSyncMode(), CSyncableObject::kTempoSync);
    engine.SetSyncOff();
    EXPECT_EQ(engine.GetSyncMode(), CSyncableObject::kSyncOff);
    engine.SetTempoSyncAlt();
    EXPECT_EQ(engine.GetSyncMode(), CSyncableObject::kTempoSync);
    // The sign is dropped: -128.5 reads back as 128.5.
    engine.SetBPM(-128.5);
    EXPECT_DOUBLE_EQ(engine.GetBPM(), 128.5);
}

TEST(SyncableObject, LockFlagsAccumulate)
{
    FakeEngine engine;
    engine.SetLocked(true);
    engine.SetLocked(false);
    EXPECT_FALSE(engine.IsLocked());
    // Unlocking does not clear this memory, and it alone keeps sync active although the mode is
    // still kSyncOff.
    EXPECT_TRUE(engine.WasLocked());
    EXPECT_TRUE(engine.IsSyncActive());
    engine.SetWasLocked(false);
    EXPECT_FALSE(engine.IsSyncActive());
    engine.SetInheritedSync(true);
    EXPECT_TRUE(engine.IsSyncActive());
}

TEST(SyncableObject, ResetSyncStateTurnsSyncOffAndKeepsTheRequest)
{
    FakeEngine engine;
    engine.SetSyncMode(CSyncableObject::kBeatSync, false);
    EXPECT_TRUE(engine.IsResyncRequested());
    engine.SetLocked(true);
    // Lowered first, so that finding it raised below shows the reset did it.
    engine.SetReevaluateMultiple(false);
    engine.ResetSyncState();
    EXPECT_EQ(engine.GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_FALSE(engine.IsLocked());
    EXPECT_FALSE(engine.WasLocked());
    EXPECT_TRUE(engine.IsResyncRequested());
    EXPECT_TRUE(engine.NeedsReevaluateMultiple());
    EXPECT_EQ(engine.GetTempoMultiple(), 0);
}

TEST(SyncableObject, PhaseJitter)
{
    FakeEngine engine;
    engine.UpdatePhaseJitter();
    // With fewer than two entries there is nothing to compare, and the jitter reads 10.0.
    EXPECT_DOUBLE_EQ(engine.GetPhaseJitter(), 10.0);
    engine.PushPhaseAdvance(0.25);
    engine.UpdatePhaseJitter();
    EXPECT_DOUBLE_EQ(engine.GetPhaseJitter(), 10.0); // one entry

    // A full history of equal advances: no jitter.
    for (int i = 0; i < 12; ++i)
        engine.PushPhaseAdvance(0.125);
    // Thirteen advances were pushed but ten are kept, so the 0.25 has dropped out and only equal
    // values remain.
    EXPECT_EQ(engine.GetHistoryFilled(), 10);
    engine.UpdatePhaseJitter();
    EXPECT_DOUBLE_EQ(engine.GetPhaseJitter(), 0.0);

    // One late advance against nine steady ones: the write index points at
    // the oldest entry, so the mean is over the other nine (eight steady, the
    // late one): |0.35 - (8 x 0.125 + 0.35) / 9| = 0.2 exactly.
    engine.PushPhaseAdvance(0.35);
    engine.UpdatePhaseJitter();
    EXPECT_NEAR(engine.GetPhaseJitter(), 0.35 - (8 * 0.125 + 0.35) / 9.0, 1e-12);
}

TEST(SyncableObject, TempoMultipleIsDecidedOnceAfterSyncIsSwitchedOn)
{
    FakeCoordinator coordinator;
    CoordinatorScope scope(&coordinator);
    coordinator.masterTempo = 140.0;

    // Own tempo against a master at 140: 70 is half, giving multiple 1 and a bar of 4.0 scaled to
    // 2.0; 280 is double, giving 2 and 8.0; 120 is near enough to stay at 0.
    struct Case {
        double own;
        bool isMaster;
        int32_t multiple;
        bool half;
        bool doubled;
        double scaledBar;
    } cases[] = {
        {140.0, true, 0, false, false, 4.0}, {70.0, false, 1, true, false, 2.0},
        {280.0, false, 2, false, true, 8.0}, {120.0, false, 0, false, false, 4.0},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        engine.bpm = c.own;
        // Set anew each round, since the engine of the round before is gone. The last row leaves
        // null, so no dangling address reaches the steps after the loop.
        coordinator.master = c.isMaster ? &engine : nullptr;
        engine.SyncStep();
        EXPECT_EQ(engine.GetTempoMultiple(), c.multiple) << c.own;
        EXPECT_EQ(engine.IsHalfTempo(), c.half);
        EXPECT_EQ(engine.IsDoubleTempo(), c.doubled);
        EXPECT_DOUBLE_EQ(engine.ScaleByTempoMultiple(4.0), c.scaledBar);
        EXPECT_FALSE(engine.NeedsReevaluateMultiple());
    }

    // The multiple stays until sync is switched on again.
    FakeEngine engine;
    engine.bpm = 70.0;
    engine.SyncStep();
    EXPECT_EQ(engine.GetTempoMultiple(), 1);
    // Now equal to the master, yet the multiple stays 1 because the first step used up the flag.
    // Switching to tempo sync raises it again, and the next step decides 0.
    engine.bpm = 140.0;
    engine.SyncStep();
    EXPECT_EQ(engine.GetTempoMultiple(), 1);
    engine.SetSyncMode(CSyncableObject::kTempoSync, false);
    engine.SyncStep();
    EXPECT_EQ(engine.GetTempoMultiple(), 0);

    // No master tempo: the flag is used up, nothing decided.
    coordinator.masterTempo = -1.0;
    FakeEngine noMaster;
    noMaster.bpm = 70.0;
    noMaster.SyncStep();
    EXPECT_EQ(noMaster.GetTempoMultiple(), 0);
    EXPECT_FALSE(noMaster.NeedsReevaluateMultiple());
}

TEST(SyncableObject, RegistersWithTheCoordinatorWhenThereIsOne)
{
    // Declared before the coordinator, so it is destroyed last, when the global link is null
    // again.
    FakeEngine engine;
    engine.Register(); // no coordinator: nothing
    engine.SyncStep(); // keeps the flag without a coordinator
    EXPECT_TRUE(engine.NeedsReevaluateMultiple());
    FakeCoordinator coordinator;
    CoordinatorScope scope(&coordinator);
    engine.Register();
    engine.Unregister();
    // A single entry shows that the Register call made without a coordinator was not kept for
    // later.
    EXPECT_EQ(coordinator.pending, std::vector<CSyncableObject*>{&engine});
    EXPECT_EQ(coordinator.removed, std::vector<CSyncableObject*>{&engine});
}
