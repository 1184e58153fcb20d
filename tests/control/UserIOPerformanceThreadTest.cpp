// Jog wheels, slice pads and grid-edit taps of real decks driven from a
// controller's thread while the GUI thread ticks (the wheel's task, the
// lights) and an audio thread renders, as in the program: every value that
// crosses is atomic or locked (the test command runs this under
// ThreadSanitizer).
#include "control/UserIOPlatterController.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOMessageData.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "tests/support/DeckRenderThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Registered for one output id and deck as long as it lives, so every Light must be gone before
// the hub is reset. The count is a plain int: it relies on deliveries not overlapping on two
// threads, and it is read below after both threads have been joined.
struct Light : CUserOutputMessageReceiver {
    Light(int32_t id, int32_t deck) : id(id), deck(deck) { RegisterUserOutputReceiver(id, this, deck, kDefaultDecks); }
    ~Light() override { UnregisterUserOutputReceiver(id, this, deck, kDefaultDecks); }
    void OnUserOutput(const UserIO_MessageData&) override { ++changes; }
    int32_t id, deck;
    int changes = 0;
};

TEST(UserIOPerformanceThreads, WheelsPadsAndTapsFromAControllersThreadWhileTheGuiTicks)
{
    // Leftovers of an earlier test are dropped from the hub and the bus before the bus is set up
    // again; the task list must exist before the decks and the tick loop use it.
    ResetUserIOHubForTesting();
    FreeMessageBus();
    InitMessageBus();
    InitTaskList();
    {
        auto decks = std::make_unique<CDeckManager>(4);
        std::vector<std::unique_ptr<Light>> lights;
        for (int32_t id : {kSetScratchMode, kSetScrubMode, kScratchScrubMode, kSlice1, kSlice3, kSliceQuantization,
                           kSliceQuantization12, kSliceDomainSize, kGridEditMode, kGridSet, kBeatSync,
                           kHardwareBeatSync})
            for (int32_t deck : {0, 1})
                lights.push_back(std::make_unique<Light>(id, deck));
        for (int32_t deck : {0, 1})
            decks->GetEngine(deck)->TogglePlay(EPlay::kPlay, ERamp::kCut);

        // Set by the controller's thread after its last message. The tick loop polls it and the
        // audio thread is given it too, so one flag ends both.
        std::atomic<bool> done{false};
        std::thread audio = testsupport::RenderTwoDecksUntil(decks.get(), done);
        std::thread midi([&] {
            for (int i = 0; i < 1500; ++i) {
                const int32_t deck = i % 2;
                auto send = [deck](int32_t id, int32_t value) {
                    UserIO_IntMessageData* m = NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0);
                    m->range = 127;
                    SendUserIOMessage(id, m);
                };
                auto sendFloat = [deck](int32_t id, float value) {
                    SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, 0));
                };
                send(kPlatterTouch, i % 7 < 3 ? 1 : 0);
                send(kPlatterRelative, i % 3 == 0 ? 126 : 2);
                // Five steps per iteration make ten per deck, as the decks alternate, and the
                // modulo carries the position over the end: deck 1 gets 125 at i = 25 and 135 %
                // 128 = 7 at i = 27.
                send(kPlatterWrapping, (i * 5) % 128);
                send(kPlatterRelativeForNoPlatterTouch, 1);
                send(kPlatterShuttle, 3);
                if (i % 50 == 0) {
                    send(kSetScratchMode, 1);
                    send(kSetScrubMode, i % 100 == 0 ? 1 : 0);
                    send(kToggleScratchNudgeMode, 1);
                }
                send(kSlice1 + i % 8, i % 2);
                sendFloat(kSliceQuantization, (i % 10) / 10.0f);
                sendFloat(kSliceDomainSize, (i % 7) / 7.0f);
                send(kSlicerToggleLooped, i % 2);
                send(kGridEditMode, i % 40 == 0 ? 1 : 0);
                send(kGridTap, i % 2);
                sendFloat(kGridAdjust, 0.001f);
                sendFloat(kGridAdjustLive, 0.01f);
                send(kGridSet, i % 2);
                send(kBeatSync, i % 30 == 0 ? 1 : 0);
            }
            done.store(true);
        });
        int ticks = 0;
        while (!done.load()) {
            DrainUserIOQueue();
            DeliverPostedMessages();
            RunDueTasks();
            ++ticks;
            std::this_thread::yield();
        }
        midi.join();
        audio.join();
        // Messages sent after the loop's last drain may still be queued. Both threads are joined,
        // so neither can add more before the lights are counted.
        DrainUserIOQueue();
        EXPECT_GT(ticks, 0);
        int changes = 0;
        for (const auto& light : lights)
            changes += light->changes;
        EXPECT_GT(changes, 0);
        // The lights unregister and the decks go while the hub, the bus and the task list still
        // exist.
        lights.clear();
        decks.reset();
    }
    // This setting is static and outlives the decks, so it is put back for later tests in the same
    // process.
    CUserIOPlatterController::SetScratchNudgeOn(false);
    FreeTaskList();
    ResetUserIOHubForTesting();
}

} // namespace
