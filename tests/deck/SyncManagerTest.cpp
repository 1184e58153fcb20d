// The sync coordinator with syncable players whose answers a test sets: the
// election of the tempo and phase masters, SyncDecks, the pending list and
// the audio thread's promises.
#include "deck/SyncManager.h"

#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/SyncMessageDisplay.h"

#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HeldOnAnotherThread.h"
#include "tests/support/RecordingStatusBar.h"

#include <gtest/gtest.h>

#include <memory>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

namespace {

// A player whose answers the test sets; it counts the correction steps.
class Player : public CSyncableObject {
public:
    explicit Player(double tempo = 120.0) : bpm(tempo) {}
    double GetBPMAtPosition() override { return bpm; }
    double GetEffectiveBPM() override { return bpm * speed; }
    void ApplySync() override { ++applied; }
    void AlignPhase() override { ++aligned; }
    bool IsStopped() override { return stopped; }
    bool HasBeatGrid() override { return grid; }
    double GetPhasePosition() override { return phase; }
    bool CanBePhaseMaster() override { return !touched; }
    bool IsPlatterTouched() override { return touched; }
    double bpm;
    double speed = 1.0;
    double phase = 0.0;
    bool stopped = false;
    bool grid = true;
    bool touched = false;
    int applied = 0;
    int aligned = 0;
};

using testsupport::RecordingStatusBar;

class SyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitMessageBus();
        SetSyncCoordinator(&manager);
    }
    void TearDown() override
    {
        for (auto& p : players)
            p->Unregister();
        SetSyncCoordinator(nullptr);
    }
    Player& Add(double tempo = 120.0)
    {
        players.push_back(std::make_unique<Player>(tempo));
        players.back()->Register();
        return *players.back();
    }

    CSyncManager manager;
    std::vector<std::unique_ptr<Player>> players;
};

TEST_F(SyncManagerTest, WithNoSyncedPlayerNothingChangesAndTheMasterTempoReadsMinusOne)
{
    Player& a = Add();
    Player& b = Add(126.0);
    EXPECT_EQ(manager.GetMasterTempo(), 100.0);
    EXPECT_TRUE(manager.Step());
    EXPECT_EQ(manager.GetActiveCount(), 2);
    EXPECT_EQ(manager.GetMasterTempo(), -1.0);
    EXPECT_EQ(manager.GetTempoMaster(), nullptr);
    EXPECT_EQ(manager.GetPhaseMaster(), nullptr);
    for (Player* p : {&a, &b}) {
        EXPECT_EQ(p->applied, 0);
        EXPECT_FALSE(p->IsLocked());
        EXPECT_EQ(p->GetBPM(), 120.0); // untouched
    }
}

// The election as a table: which player becomes tempo master and which
// phase master, and the master tempo.
TEST_F(SyncManagerTest, ElectionTable)
{
    struct Setup {
        int32_t mode;
        bool locked;
        bool wants;
        bool touched;
        double bpm;
    };
    struct Case {
        const char* what;
        std::vector<Setup> players;
        int tempoMaster; // index, -1 none
        int phaseMaster;
        double masterTempo;
    };
    const int32_t kTempo = CSyncableObject::kTempoSync, kBeat = CSyncableObject::kBeatSync;
    const std::vector<Case> cases = {
        {"the first synced player leads", {{kTempo, false, false, false, 120.0}, {kTempo, false, false, false, 126.0}}, 0, -1, 120.0},
        // A locked master keeps the tempo it was told (120 until told another).
        {"a locked player is kept over an unlocked one",
         {{kTempo, false, false, false, 110.0}, {kTempo, true, false, false, 126.0}}, 1, -1, 120.0},
        {"a locked player that wants the role wins after another was chosen, at its requested tempo",
         {{kTempo, true, false, false, 120.0}, {kTempo, true, true, false, 126.0}}, 1, -1, 140.0},
        {"a player without a tempo leads nothing", {{kTempo, false, false, false, 0.0}}, -1, -1, -1.0},
        {"beat sync: phase master too", {{kBeat, false, false, false, 120.0}}, 0, 0, 120.0},
        {"a touched beat-synced player is the fallback phase master",
         {{kBeat, false, false, true, 120.0}}, 0, 0, 120.0},
        {"an untouched one is taken before the touched fallback",
         {{kBeat, true, false, true, 120.0}, {kBeat, true, false, false, 126.0}}, 0, 1, 120.0},
        {"an unlocked player after a chosen one is passed over",
         {{kBeat, false, false, true, 120.0}, {kBeat, false, false, false, 126.0}}, 0, 0, 120.0},
        {"armed players take no part", {{CSyncableObject::kBeatSyncArmed, false, false, false, 120.0}}, -1, -1, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSyncManager m;
        SetSyncCoordinator(&m);
        std::vector<std::unique_ptr<Player>> list;
        for (const Setup& s : c.players) {
            list.push_back(std::make_unique<Player>(s.bpm));
            Player& p = *list.back();
            p.SetSyncMode(s.mode, true);
            p.SetResyncRequest(false);
            p.SetLocked(s.locked);
            p.SetWantsMaster(s.wants);
            p.SetRequestedTempo(140.0);
            p.touched = s.touched;
            p.Register();
        }
        EXPECT_TRUE(m.Step());
        EXPECT_EQ(m.GetTempoMaster(), c.tempoMaster < 0 ? nullptr : list[size_t(c.tempoMaster)].get());
        EXPECT_EQ(m.GetPhaseMaster(), c.phaseMaster < 0 ? nullptr : list[size_t(c.phaseMaster)].get());
        EXPECT_EQ(m.GetMasterTempo(), c.masterTempo);
        if (c.tempoMaster >= 0) {
            EXPECT_TRUE(list[size_t(c.tempoMaster)]->IsLocked());
            EXPECT_FALSE(list[size_t(c.tempoMaster)]->WantsMaster()); // the wish is used up
            for (auto& p : list)
                if (p->GetSyncMode() == kTempo || p->GetSyncMode() == kBeat) {
                    EXPECT_GT(p->applied, 0); // every synced player corrects itself
                }
        }
        for (auto& p : list)
            p->Unregister();
    }
    SetSyncCoordinator(&manager);
}

TEST_F(SyncManagerTest, SyncDecksMakesTheFirstTheTempoMasterUnlessAPlayerWantsTheRole)
{
    Player& a = Add(126.0);
    Player& b = Add(120.0);
    Player& c = Add(118.0);
    manager.Step();
    struct Log : CMessageReceiver {
        Log() { RegisterMessageReceiver(kUpdateRelativeSyncPitchSliderRanges, this); }
        ~Log() override { UnregisterMessageReceiver(kUpdateRelativeSyncPitchSliderRanges, this); }
        bool OnMessage(int32_t, void* data, void*) override
        {
            tempos.push_back(*static_cast<double*>(data));
            return false;
        }
        std::vector<double> tempos;
    } log;
    c.SetSyncMode(CSyncableObject::kTempoSync, true); // synced before: chosen first in the list order
    manager.Step();
    ASSERT_EQ(manager.GetTempoMaster(), &c);

    manager.SyncDecks(1, 0); // b leads a
    EXPECT_EQ(manager.GetPreferredMaster(), &b);
    EXPECT_EQ(a.GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_EQ(b.GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_TRUE(a.IsPhaseSnapRequested()); // both play, neither is held
    ASSERT_EQ(log.tempos.size(), 1u);
    EXPECT_EQ(log.tempos[0], 120.0);
    manager.Step();
    EXPECT_EQ(manager.GetTempoMaster(), &b);
    EXPECT_EQ(manager.GetMasterTempo(), 120.0);
    EXPECT_EQ(a.GetBPM(), 120.0); // a is told b's tempo

    // A locked player that wants the role takes it over the preferred one.
    c.SetLocked(true);
    c.SetWantsMaster(true);
    c.SetRequestedTempo(118.0);
    manager.Step();
    EXPECT_EQ(manager.GetTempoMaster(), &c);
    EXPECT_EQ(manager.GetMasterTempo(), 118.0);
    manager.Step();
    EXPECT_EQ(manager.GetTempoMaster(), &b); // the wish was used up

    // A stopped player gets no phase snap; out of range does nothing.
    a.SetPhaseSnapRequest(false);
    b.stopped = true;
    manager.SyncDecks(1, 0);
    EXPECT_FALSE(a.IsPhaseSnapRequested());
    manager.SyncDecks(0, 7);
    EXPECT_EQ(manager.GetPreferredMaster(), &b);
}

// Closest tempo: with no preferred or wanted master, a settled player whose
// tempo lies nearest the running master tempo (within 10 BPM) takes the
// role over one chosen earlier in the list.
TEST_F(SyncManagerTest, TheSettledPlayerClosestToTheRunningMasterTempoLeads)
{
    Player& far = Add(130.0);
    Player& near = Add(121.0);
    Player& leader = Add(120.0);
    leader.SetSyncMode(CSyncableObject::kTempoSync, true);
    manager.Step();
    ASSERT_EQ(manager.GetTempoMaster(), &leader);
    ASSERT_EQ(manager.GetMasterTempo(), 120.0);
    // The leader goes; two locked players remain, the first far off.
    leader.SetSyncOff();
    for (Player* p : {&far, &near}) {
        p->SetSyncMode(CSyncableObject::kTempoSync, true);
        p->SetResyncRequest(false);
        p->SetLocked(true);
    }
    far.SetBPM(130.0);
    near.SetBPM(121.0);
    manager.Step();
    EXPECT_EQ(manager.GetTempoMaster(), &near);
    EXPECT_EQ(manager.GetMasterTempo(), 121.0);
    // The leader drifts off to 145 BPM: the other, 9 BPM away, takes over.
    near.speed = 1.2; // 145 BPM now
    manager.Step();
    manager.Step();
    EXPECT_EQ(manager.GetTempoMaster(), &far);
}

// The sync buttons name players directly: one still waiting in the pending
// list can be synced; one not registered cannot.
TEST_F(SyncManagerTest, SyncObjectsTakesPendingPlayersAndRefusesStrangers)
{
    Player& a = Add(120.0);
    Player& b = Add(126.0); // pending: no step yet
    Player stranger;
    EXPECT_FALSE(manager.SyncObjects(&a, &stranger));
    EXPECT_EQ(a.GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_TRUE(manager.SyncObjects(&a, &b));
    EXPECT_EQ(manager.GetPreferredMaster(), &a);
    EXPECT_EQ(b.GetSyncMode(), CSyncableObject::kTempoSync);
    manager.Step();
    EXPECT_EQ(manager.GetTempoMaster(), &a);
    EXPECT_EQ(b.GetBPM(), 120.0);
    manager.ClearPreferredMaster(&b); // not the preferred one: kept
    EXPECT_EQ(manager.GetPreferredMaster(), &a);
    manager.ClearPreferredMaster(&a);
    EXPECT_EQ(manager.GetPreferredMaster(), nullptr);
}

TEST_F(SyncManagerTest, SyncDecksWithAPlayerWithoutTempoSaysSoAndChangesNothing)
{
    std::vector<std::u16string> shown;
    CStatusBarManager statusBar(std::make_unique<RecordingStatusBar>(shown));
    gStatusBarManager = &statusBar;
    Player& a = Add(120.0);
    Player& b = Add(0.0);
    manager.Step();
    manager.SyncDecks(0, 1);
    statusBar.Run();
    gStatusBarManager = nullptr;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Sync requires tracks with bpm on both decks.");
    EXPECT_EQ(a.GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_EQ(b.GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_EQ(manager.GetPreferredMaster(), nullptr);
}

TEST_F(SyncManagerTest, APlayerRegisteredWhileThePendingListIsBusyEntersOneStepLater)
{
    Add();
    manager.Step();
    ASSERT_EQ(manager.GetActiveCount(), 1);
    {
        testsupport::HeldOnAnotherThread held([&] { manager.PendingLock().Enter(); },
                                              [&] { manager.PendingLock().Leave(); });
        std::thread late([&] { Add(); }); // waits for the pending lock
        EXPECT_TRUE(manager.Step());      // the step does not wait for it
        EXPECT_EQ(manager.GetActiveCount(), 1);
        held.Release();
        late.join();
    }
    EXPECT_EQ(manager.GetPendingCount(), 1);
    manager.Step();
    EXPECT_EQ(manager.GetActiveCount(), 2);
    EXPECT_EQ(manager.GetPendingCount(), 0);
}

// Unregistered while still pending: never reaches a step (under ASan a
// stepped pointer to the deleted player would be a use after free).
TEST_F(SyncManagerTest, APlayerUnregisteredWhilePendingIsNeverStepped)
{
    auto gone = std::make_unique<Player>();
    gone->SetSyncMode(CSyncableObject::kTempoSync, true);
    gone->Register();
    EXPECT_EQ(manager.GetPendingCount(), 1);
    gone->Unregister();
    gone.reset();
    EXPECT_EQ(manager.GetPendingCount(), 0);
    manager.Step();
    EXPECT_EQ(manager.GetActiveCount(), 0);
    EXPECT_EQ(manager.GetTempoMaster(), nullptr);

    // A master that leaves stops being one at once.
    Player& a = Add();
    a.SetSyncMode(CSyncableObject::kTempoSync, true);
    manager.Step();
    ASSERT_EQ(manager.GetTempoMaster(), &a);
    a.Unregister();
    EXPECT_EQ(manager.GetTempoMaster(), nullptr);
    EXPECT_EQ(manager.GetActiveCount(), 0);
}

TEST_F(SyncManagerTest, StepAllocatesNothingAndNeverWaits)
{
    for (int i = 0; i < 8; ++i) {
        Player& p = Add(120.0 + i);
        p.SetSyncMode(i % 2 == 0 ? CSyncableObject::kBeatSync : CSyncableObject::kTempoSync, true);
    }
    manager.Step();
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    {
        platform::RealtimeScope realtime;
        for (int i = 0; i < 10000; ++i) {
            players[size_t(i % 8)]->phase = (i % 100) / 100.0;
            manager.Step();
        }
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    EXPECT_GE(players[0]->applied, 10000);
}

// The hint: shown when the first player is synced, not when a second one
// is, and again once all sync was off and one player is synced anew;
// kChangeModeRequest alone re-arms nothing.
TEST(SyncMessageDisplayTest, HintShowsWhenSyncGoesFromNoneToOne)
{
    InitMessageBus();
    ResetUserIOHubForTesting();
    std::vector<std::u16string> shown;
    CStatusBarManager statusBar(std::make_unique<RecordingStatusBar>(shown));
    gStatusBarManager = &statusBar;
    const std::u16string hint = u"Sync mode activated and tempo set. Press sync on other decks to match";
    CSyncMessageDisplay display(2);
    auto set = [&](int32_t deckSet, int32_t deck, int32_t mode) {
        std::unique_ptr<UserIO_IntMessageData> m(NewUserIOIntMessage(kDeckSyncState, deckSet, deck, mode, 0));
        display.OnUserOutput(*m);
    };
    struct Step {
        int32_t deckSet, deck, mode;
        bool changeModeRequest;
        size_t hintsSoFar;
    };
    const int32_t kOff = CSyncableObject::kSyncOff, kTempo = CSyncableObject::kTempoSync,
                  kBeat = CSyncableObject::kBeatSync, kArmed = CSyncableObject::kBeatSyncArmed;
    const Step steps[] = {
        {0, 0, kOff, false, 0},   // nobody synced: armed
        {0, 0, kTempo, false, 1}, // the first: shown
        {0, 1, kBeat, false, 1},  // a second: not again
        {0, 1, kOff, false, 1},   // one left synced: nothing
        {0, 0, kOff, false, 1},   // none: armed again
        {1, 1, kBeat, false, 2},  // a sample slot alone: shown
        {1, 1, kOff, false, 2},   // none: armed
        {0, 2, kTempo, true, 2},  // the mode request disarms: one synced player shows nothing
        {0, 2, kArmed, false, 2}, // armed counts as not synced: armed again
        {0, 3, kTempo, false, 3},
        {0, 9, kTempo, false, 3}, // a deck outside the set is ignored
        {2, 0, kTempo, false, 3}, // so is another deck set
    };
    for (const Step& step : steps) {
        if (step.changeModeRequest)
            SendInternalMessage(kChangeModeRequest, nullptr, nullptr);
        set(step.deckSet, step.deck, step.mode);
        size_t hints = 0;
        while (statusBar.QueuedCount() > 0)
            statusBar.Run(), statusBar.SetStatusBarMessage(nullptr, true, 0, 0), statusBar.Run();
        for (const auto& text : shown)
            hints += text == hint ? 1 : 0;
        EXPECT_EQ(hints, step.hintsSoFar) << step.deckSet << "/" << step.deck << " mode " << step.mode;
    }
    gStatusBarManager = nullptr;
}

// The audio thread steps while the GUI thread registers, unregisters and
// syncs players: no step sees a player that is gone (ASan and the
// ThreadSanitizer run of the "threads" label check it), and the steps
// never wait.
TEST_F(SyncManagerTest, StepsWhileTheGuiThreadRegistersUnregistersAndSyncs)
{
    Player& steady = Add(120.0);
    steady.SetSyncMode(CSyncableObject::kBeatSync, true);
    manager.Step(); // active before the race starts
    std::atomic<bool> done{false};
    std::atomic<int> skipped{0};
    std::thread audio([&] {
        platform::RealtimeScope realtime;
        while (!done.load())
            skipped += manager.Step() ? 0 : 1;
    });
    for (int i = 0; i < 2000; ++i) {
        auto p = std::make_unique<Player>(100.0 + i % 50);
        p->SetSyncMode(i % 2 == 0 ? CSyncableObject::kTempoSync : CSyncableObject::kBeatSync, true);
        p->Register();
        manager.SyncDecks(0, 1);
        if (i % 3 == 0)
            p->SetWantsMaster(true);
        p->Unregister();
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(manager.GetActiveCount(), 1);
    EXPECT_EQ(manager.GetPendingCount(), 0);
    manager.Step();
    EXPECT_EQ(manager.GetTempoMaster(), &steady);
}

} // namespace
