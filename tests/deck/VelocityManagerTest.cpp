/*
 * Checks how a velocity manager turns pitch, reverse, quartz lock and tempo factor into a
 * velocity, and how managers follow one another or the shared ghost. The usual path is to set
 * values on a manager, run one audio callback by hand, then read back the manager, its fake engine
 * or the ghost. Setters alone do not update the velocity; the callback does, and it also carries
 * out handovers requested earlier. The ghost, the message queue, the test clock and the grid
 * holder factory are shared by the whole process, so tests that change them put them back or drain
 * them.
 */
#include "deck/VelocityManager.h"

#include "audio/DeckAudioSource.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/SyncableObject.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HeldOnAnotherThread.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Only the answers a player would give are faked. Sync mode and inherited sync stay in the real
// base class, so tests set them through its own setters.
class FakeSync : public CSyncableObject {
public:
    double GetBPMAtPosition() override { return 120.0; }
    double GetEffectiveBPM() override { return 120.0; }
    void ApplySync() override {}
    void AlignPhase() override {}
    bool IsStopped() override { return stopped; }
    bool HasBeatGrid() override { return false; }
    double GetPhasePosition() override { return 0.0; }
    bool stopped = false;
};

// Stands on both sides of the manager: song, position and sync are inputs the test sets, while
// velocity and refreshed record what the manager called.
class FakeEngine : public CVelocityOwner {
public:
    // Not owned: a test that sets this keeps its own reference on the song until the manager is
    // gone.
    CSongInfo* song = nullptr;
    double position = 0.0;
    FakeSync sync;
    // Starts at 0, so a velocity of 1.0 read later shows that the manager wrote it.
    double velocity = 0.0;
    int refreshed = 0;

    CSongInfo* GetVelocitySong() override { return song; }
    double GetPlayPositionSeconds() override { return position; }
    CSyncableObject* GetVelocitySyncable() override { return &sync; }
    void SetOwnerVelocity(double v) override { velocity = v; }
    void RefreshAbsoluteVelocity() override { ++refreshed; }
};

// Gives a manager a tempo through its own grid: one marker at `seconds`.
void GiveOwnGrid(CVelocityManager& manager, double seconds, double bpm)
{
    CBeatGridHolder& holder = manager.GetOwnGridHolder();
    auto grid = std::make_unique<CBeatGrid>();
    grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, seconds, bpm);
    holder.SetGrid(std::move(grid));
}

void Callback()
{
    // The realtime scope covers just the pass, so a test's own setup and checks lie outside it.
    platform::RealtimeScope audio;
    CVelocityManager::ProcessAudioCallback();
}

// Holds a holder's grid lock on another thread until released.
testsupport::HeldOnAnotherThread HoldGridLock(CBeatGridHolder& holder)
{
    // The lock is taken on another thread so that the callback on the test's thread meets one it
    // does not own. The holder is captured by reference and must outlive the returned object.
    return {[&holder] { holder.Lock(); }, [&holder] { holder.Unlock(); }};
}

} // namespace

TEST(VelocityManager, PitchBecomesVelocity)
{
    // Reverse gives the sign and quartz lock pins the size to 1: pitch 1.2 with both gives -1.0,
    // while 1.08 reversed without quartz gives -1.08.
    struct Case {
        double pitch;
        bool reverse;
        bool quartz;
        double velocity;
    } cases[] = {
        {1.0, false, false, 1.0}, {1.0, true, false, -1.0}, {1.2, false, true, 1.0},
        {1.2, true, true, -1.0},  {0.9, false, false, 0.9}, {1.08, true, false, -1.08},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        CVelocityManager manager(&engine);
        manager.SetPitch(c.pitch);
        manager.SetReverse(c.reverse);
        // Comes after SetPitch, because setting the pitch of an unarmed manager ends the quartz
        // lock.
        manager.SetQuartzLock(c.quartz);
        Callback();
        EXPECT_DOUBLE_EQ(manager.GetVelocity(), c.velocity);
        // Unsynced (mode 1, never locked): the engine takes the velocity.
        EXPECT_DOUBLE_EQ(engine.velocity, c.velocity);
        EXPECT_GE(engine.refreshed, 1);
    }
}

TEST(VelocityManager, SyncedEngineKeepsItsOwnVelocityUnlessQuartz)
{
    FakeEngine engine;
    CVelocityManager manager(&engine);
    engine.sync.SetSyncMode(CSyncableObject::kBeatSync, false);
    // A value that neither the pitch (1.1) nor quartz lock (1.0) would produce, so finding it
    // unchanged proves the callback did not write it.
    engine.velocity = 0.5;
    manager.SetPitch(1.1);
    Callback();
    EXPECT_DOUBLE_EQ(engine.velocity, 0.5);
    // Quartz lock overrides the sync: the engine is now given 1.0 although it is still in beat
    // sync.
    manager.SetQuartzLock(true);
    Callback();
    EXPECT_DOUBLE_EQ(engine.velocity, 1.0);
}

TEST(VelocityManager, TempoFactorScalesThePitch)
{
    // Made without an engine, a manager still computes its velocity: 1.2 x 0.5 = 0.6.
    CVelocityManager manager;
    manager.SetTempoFactor(0.5);
    manager.SetPitch(1.2);
    Callback();
    EXPECT_DOUBLE_EQ(manager.GetVelocity(), 0.6);
}

TEST(VelocityManager, KeyShiftIsClampedTo12)
{
    // Values past either end are stored as the limit, not refused; 7 and the limit -12 itself go
    // through unchanged.
    struct Case {
        int32_t given;
        int32_t stored;
    } cases[] = {{15, 12}, {-20, -12}, {7, 7}, {-12, -12}};
    for (const Case& c : cases) {
        CVelocityManager manager;
        manager.SetPitchShift(c.given);
        EXPECT_EQ(manager.GetKeyShift(), c.stored) << c.given;
    }
}

TEST(VelocityManager, PitchLimitsAndTarget)
{
    CVelocityManager manager;
    // The pitch starts at 1.0, so this asks for 2001 and is cut to 1000; the next step asks for
    // -4000 and is cut to 0.
    manager.AddPitch(2000.0);
    EXPECT_DOUBLE_EQ(manager.GetPitch(), 1000.0);
    EXPECT_TRUE(manager.IsTargetArmed());
    manager.AddPitch(-5000.0);
    EXPECT_DOUBLE_EQ(manager.GetPitch(), 0.0);
    EXPECT_DOUBLE_EQ(manager.GetPitchTarget(), 0.0);

    // Armed target far from the pitch: SetPitch only moves the target.
    CVelocityManager armed;
    armed.SetPitchTarget(0.0); // arms
    armed.SetPitchTarget(1.3);
    // The pitch stays at its initial 1.0, and 1.5 replaces 1.3 as the target.
    armed.SetPitch(1.5);
    EXPECT_DOUBLE_EQ(armed.GetPitch(), 1.0);
    EXPECT_DOUBLE_EQ(armed.GetPitchTarget(), 1.5);

    // Unarmed: the pitch moves and quartz lock ends.
    CVelocityManager free;
    free.SetQuartzLock(true);
    free.SetPitch(1.04);
    EXPECT_DOUBLE_EQ(free.GetPitch(), 1.04);
    EXPECT_FALSE(free.IsQuartzLocked());
}

TEST(VelocityManager, FollowingAMasterWithoutTempoDoesNothing)
{
    CVelocityManager master, follower;
    GiveOwnGrid(follower, 0.0, 120.0);
    // Refused, as the master has no grid and so no tempo. A manager without a master reports
    // itself from GetMaster(), not null.
    follower.Follow(&master);
    EXPECT_EQ(follower.GetMaster(), &follower);
    EXPECT_EQ(master.GetFollowerCount(), 0);

    GiveOwnGrid(master, 0.0, 128.0);
    // The same call now succeeds, and the link shows on both sides: the follower's master and the
    // master's follower list.
    follower.Follow(&master);
    EXPECT_EQ(follower.GetMaster(), &master);
    EXPECT_TRUE(follower.HasMaster());
    EXPECT_TRUE(master.HasFollower(&follower));

    follower.SetQuartzLock(true); // ends the link
    EXPECT_EQ(follower.GetMaster(), &follower);
    EXPECT_EQ(master.GetFollowerCount(), 0);
}

TEST(VelocityManager, CurrentBpmFollowsTheGridSegment)
{
    // The factory has to be in place for the song to get a grid holder, which is fetched further
    // down.
    InstallSongBeatGridHolders();
    CSongInfo* song = new CSongInfo(0, u"/music/tempo.mp3", false);
    // The test's own reference keeps the song alive while the engine hands its raw pointer to the
    // manager.
    song->AddRef();
    song->SetBpm(125.0);
    FakeEngine engine;
    engine.song = song;
    {
        CVelocityManager manager(&engine);
        manager.SetPitch(1.1);
        // No grid markers: the song's BPM x |velocity|.
        Callback();
        EXPECT_NEAR(manager.GetCurrentBpm(), 125.0 * 1.1, 1e-9);
        EXPECT_DOUBLE_EQ(manager.GetBaseBpm(), 125.0);

        CBeatGridHolder* holder = GetSongBeatGridHolder(song);
        ASSERT_NE(holder, nullptr);
        // The first marker spans 8 beats up to the next one at 4 s, so 8 / 4 x 60 = 120 BPM; from
        // 4 s on the last marker gives 100.
        holder->SetStoredMarkers({CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Last(4.0f, 100.0f)});
        ASSERT_TRUE(holder->BuildFromStoredMarkers(0.0));
        // The callback reads the player's position back from its engine.
        engine.position = 2.0; // 8 beats in 4 s: 120
        Callback();
        EXPECT_DOUBLE_EQ(manager.GetPosition(), 2.0);
        EXPECT_NEAR(manager.GetCurrentBpm(), 120.0 * 1.1, 1e-9);
        // Past the last marker, so its 100 BPM applies: 100 x 1.1 = 110. Reversing below makes the
        // velocity -1.1 but leaves the BPM at 110, since only its size counts.
        engine.position = 6.0;
        Callback();
        EXPECT_NEAR(manager.GetCurrentBpm(), 100.0 * 1.1, 1e-9);
        manager.SetReverse(true);
        Callback();
        EXPECT_NEAR(manager.GetCurrentBpm(), 100.0 * 1.1, 1e-9);
    }
    // Released after the manager's scope has closed, as its callbacks ask the engine for this
    // song.
    song->Release();
    SetBeatGridHolderFactory(nullptr);
}

TEST(VelocityManager, ControllerModeMessages)
{
    CVelocityManager manager;
    // The manager was never registered here, yet it receives the bus message and takes the mode,
    // even though the send returns false.
    EXPECT_FALSE(SendInternalMessage(kAHDXMode, nullptr, nullptr));
    EXPECT_EQ(manager.GetControllerMode(), kAHDXMode);
    // A mode the manager does not take up leaves the earlier one in place.
    EXPECT_FALSE(manager.OnMessage(kDenonHCXMode, nullptr, nullptr));
    EXPECT_EQ(manager.GetControllerMode(), kAHDXMode);
    SendInternalMessage(kNS6Mode, nullptr, nullptr);
    EXPECT_EQ(manager.GetControllerMode(), kNS6Mode);
}

namespace {
// Milliseconds. The clock hook takes a plain function pointer, so the fake time has to live
// outside the test.
uint32_t gNow = 0;
uint32_t TestClock() { return gNow; }
} // namespace

TEST(VelocityManager, TouchHeldFollowerLetsGoAfter500ms)
{
    platform::SetMillisecondSourceForTesting(&TestClock);
    CVelocityManager master, follower;
    GiveOwnGrid(master, 0.0, 120.0);
    // Sent to the follower directly rather than over the bus, so that the master does not change
    // mode.
    follower.OnMessage(kAHDXMode, nullptr, nullptr);
    follower.SetHold(true, &master);
    EXPECT_EQ(follower.GetMaster(), &master);
    EXPECT_EQ(follower.GetPriority(0), 0.0f); // not touched yet

    gNow = 10000;
    follower.Touch(gNow);
    EXPECT_GT(follower.GetPriority(gNow), 0.0f);
    gNow = 10500;
    // 10500 - 10000 is exactly 500 ms, which still holds; at 10501 the next Run() lets go, and the
    // hold and the priority end with the link.
    follower.Run();
    EXPECT_EQ(follower.GetMaster(), &master);
    gNow = 10501;
    follower.Run();
    EXPECT_EQ(follower.GetMaster(), &follower);
    EXPECT_FALSE(follower.IsHolding());
    EXPECT_EQ(follower.GetPriority(gNow), 0.0f);
    // Puts the real clock back; otherwise later tests would run on a frozen time.
    platform::SetMillisecondSourceForTesting(nullptr);
}

TEST(VelocityManager, LeavingMasterHandsItsFollowersToTheGhostOnTheAudioThread)
{
    FakeEngine leaving;
    CVelocityManager master(&leaving);
    CVelocityManager follower;
    GiveOwnGrid(master, 1.0, 126.0);
    GiveOwnGrid(follower, 0.0, 120.0);
    follower.Follow(&master);
    ASSERT_EQ(follower.GetMaster(), &master);
    master.SetPitch(1.05);
    // Turns the pitch into a velocity of 1.05, the value the ghost is expected to inherit.
    Callback();
    leaving.position = 3.0;

    CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
    ASSERT_NE(ghost, nullptr);
    // Only raises a flag; the next callback that can take the ghost's grid lock moves the
    // followers.
    master.RequestPassToGhost();
    EXPECT_TRUE(master.IsPassToGhostRequested());

    // The ghost's grid is busy: nothing moves, the request waits.
    {
        testsupport::HeldOnAnotherThread busy = HoldGridLock(ghost->GetOwnGridHolder());
        // Zero blocking calls afterwards show that the callback gave up on the lock at once
        // instead of waiting for its owner.
        platform::ResetRealtimeBlockingCalls();
        Callback();
        EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
        EXPECT_EQ(follower.GetMaster(), &master);
        EXPECT_TRUE(master.IsPassToGhostRequested());
    }

    // The lock is free again, so the waiting request goes through here without being made anew.
    // The counters cover the handover itself, which may neither allocate nor block.
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    Callback();
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    EXPECT_FALSE(master.IsPassToGhostRequested());
    EXPECT_EQ(follower.GetMaster(), ghost);
    EXPECT_EQ(master.GetFollowerCount(), 0);
    // The ghost keeps the old master's tempo: velocity as pitch, one marker
    // at the marker under the play position, with its BPM.
    EXPECT_DOUBLE_EQ(ghost->GetPitch(), 1.05);
    EXPECT_DOUBLE_EQ(ghost->GetPosition(), 3.0);
    auto grid = ghost->GetOwnGridHolder().CopyGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetMarkerCount(), 1);
    EXPECT_NEAR(grid->First()->time, 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(grid->First()->bpm, 126.0);

    // A follower of the ghost moves the ghost's pitch, within 0..2.
    follower.AddPitch(5.0);
    EXPECT_DOUBLE_EQ(ghost->GetPitch(), 2.0);
    follower.AddPitch(-9.0);
    EXPECT_DOUBLE_EQ(ghost->GetPitch(), 0.0);
    EXPECT_DOUBLE_EQ(follower.GetPitch(), 1.0);
}

TEST(VelocityManager, GhostOutlivesEveryManagerThatFollowsIt)
{
    auto first = std::make_unique<CVelocityManager>();
    auto second = std::make_unique<CVelocityManager>();
    CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
    ASSERT_NE(ghost, nullptr);
    GiveOwnGrid(*second, 0.0, 120.0);
    // The ghost needs a tempo too, or Follow() would refuse it as a master.
    GiveOwnGrid(*ghost, 0.0, 120.0);
    second->Follow(ghost);
    ASSERT_EQ(second->GetMaster(), ghost);

    // The ghost belongs to no single manager: it stays at the same address while one is left, and
    // goes with the last.
    first.reset(); // the first manager made goes first
    EXPECT_EQ(CVelocityManager::GetGhost(), ghost);
    EXPECT_EQ(second->GetMaster(), ghost);
    Callback();
    second->AddPitch(0.1);
    EXPECT_TRUE(ghost->HasFollower(second.get()));

    second.reset();
    EXPECT_EQ(CVelocityManager::GetGhost(), nullptr);
}

TEST(VelocityManager, DestroyedMasterSetsItsFollowersFree)
{
    CVelocityManager follower;
    GiveOwnGrid(follower, 0.0, 120.0);
    {
        CVelocityManager master;
        GiveOwnGrid(master, 0.0, 120.0);
        follower.Follow(&master);
        ASSERT_EQ(follower.GetMaster(), &master);
    }
    // The master's destructor has cut the link, so the follower keeps no dangling pointer and the
    // next callback runs it at its own pitch of 1.0.
    EXPECT_EQ(follower.GetMaster(), &follower);
    Callback();
    EXPECT_DOUBLE_EQ(follower.GetVelocity(), 1.0);
}

TEST(VelocityManager, ManyCallbacksAllocateNothingAndNeverWait)
{
    FakeEngine a, b;
    CVelocityManager first(&a), second(&b);
    GiveOwnGrid(first, 0.0, 120.0);
    GiveOwnGrid(second, 0.0, 124.0);
    second.Follow(&first);
    // One callback runs before the counters are reset, so first-time work is not counted.
    Callback();
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    for (int i = 0; i < 5000; ++i) {
        a.position = i * 0.01;
        first.SetPosition(i * 0.01);
        // Requests a handover at i = 500, 1500, 2500, 3500 and 4500, so the counters cover
        // handovers as well as plain passes.
        if (i % 1000 == 500)
            first.RequestPassToGhost();
        Callback();
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    // Drains what the callbacks posted so that it does not reach a later test.
    FreePostedMessages();
}

TEST(VelocityManager, FollowerOfTheGhostTakesItOverOnceItsPitchSettles)
{
    CVelocityManager master, follower;
    GiveOwnGrid(master, 0.0, 128.0);
    GiveOwnGrid(follower, 0.5, 122.0);
    follower.Follow(&master);
    master.RequestPassToGhost();
    // Counted before the handover, to show that this callback posts something.
    const size_t posted = PendingPostedMessageCount();
    Callback();
    CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
    ASSERT_EQ(follower.GetMaster(), ghost);
    // Following the ghost shows the master clock.
    EXPECT_GT(PendingPostedMessageCount(), posted);

    follower.SetPitch(1.1); // arms the takeover check
    Callback();
    // Needs the callback above, which brings the velocity up to the new pitch. This call only
    // names a candidate; the following callback makes it the driver and clears the candidate.
    follower.CheckGhostTakeover(); // |pitch now| = |velocity|: candidate
    EXPECT_EQ(ghost->GetDrivingCandidate(), &follower);
    Callback();
    EXPECT_EQ(ghost->GetDrivingManager(), &follower);
    EXPECT_EQ(ghost->GetDrivingCandidate(), nullptr);
    EXPECT_DOUBLE_EQ(ghost->GetPitch(), 1.1);
    auto grid = ghost->GetOwnGridHolder().CopyGrid();
    ASSERT_EQ(grid->GetMarkerCount(), 1);
    // The ghost's grid now carries the follower's 122 BPM in place of the first master's 128.
    EXPECT_DOUBLE_EQ(grid->First()->bpm, 122.0);

    // Once driving, the follower passes on key shift and pitch with each change at the next
    // callback, without another takeover check.
    follower.SetPitchShift(3);
    follower.SetPitch(0.95);
    Callback();
    EXPECT_EQ(ghost->GetKeyShift(), 3);
    EXPECT_DOUBLE_EQ(ghost->GetPitch(), 0.95);

    // Leaving the ghost ends the drive.
    follower.SetSyncMaster(nullptr);
    EXPECT_EQ(ghost->GetDrivingManager(), nullptr);
    FreePostedMessages();
}

// The ghost keeps time while a player with a song runs in sync: each full
// callback moves its position on by the callback's seconds at the ghost's
// tempo and sets its sync-playing bit. A callback without frames (the
// reduced mixer, the preview player) leaves both as they are.
TEST(VelocityManager, TheGhostRunsOnWhileASyncedPlayerPlays)
{
    CSongInfo* song = new CSongInfo(0, u"/music/synced.mp3", false);
    song->AddRef();
    // The ghost advances only for a player with a song, in sync and not stopped; the last three
    // cases each break one of these. 441 frames at 44100 Hz are 0.01 s.
    struct Case {
        const char* what;
        bool song, stopped, synced;
        int frames;
        bool playing;
        double advance; // seconds at tempo 1
    } cases[] = {
        {"in sync and running", true, false, true, 441, true, 0.01},
        {"a 1024-frame callback", true, false, true, 1024, true, 1024 / 44100.0},
        {"not in sync", true, false, false, 441, false, 0.0},
        {"stopped", true, true, true, 441, false, 0.0},
        {"no song", false, false, true, 441, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEngine engine;
        FakeEngine idle; // a second player that never counts
        {
            CVelocityManager manager(&engine);
            CVelocityManager other(&idle);
            CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
            ASSERT_NE(ghost, nullptr);
            // A tempo other than 1 shows that the step is scaled: 0.01 s x 1.5 moves the ghost
            // from 10.0 to 10.015.
            ghost->SetPitch(1.5);
            ghost->SetPosition(10.0);
            engine.song = c.song ? song : nullptr;
            engine.sync.stopped = c.stopped;
            engine.sync.SetInheritedSync(c.synced);
            {
                platform::RealtimeScope audio;
                RunDeckCallbackHook(c.frames, 44100.0);
            }
            EXPECT_EQ(ghost->IsSyncPlaying(), c.playing);
            EXPECT_NEAR(ghost->GetPosition(), 10.0 + c.advance * 1.5, 1e-12);

            // The reduced mixer and the preview player leave the ghost be.
            engine.sync.SetInheritedSync(!c.synced);
            {
                platform::RealtimeScope audio;
                RunDeckCallbackHook();
            }
            EXPECT_EQ(ghost->IsSyncPlaying(), c.playing);
            EXPECT_NEAR(ghost->GetPosition(), 10.0 + c.advance * 1.5, 1e-12);
            ghost->SetPitch(1.0);
        }
    }
    song->Release();
}

TEST(VelocityManager, TheMixersDeckCallbackRunsTheSyncPass)
{
    // The mixer and the preview player know no velocity manager: they run
    // the hook the deck layer registered when its managers came to be.
    FakeEngine engine;
    CVelocityManager manager(&engine);
    manager.SetPitch(0.9);
    {
        platform::RealtimeScope audio;
        // Even without frames the hook still computes velocities and hands them to the engine;
        // only the ghost's clock needs a frame count.
        RunDeckCallbackHook();
    }
    EXPECT_DOUBLE_EQ(manager.GetVelocity(), 0.9);
    EXPECT_DOUBLE_EQ(engine.velocity, 0.9);
}
