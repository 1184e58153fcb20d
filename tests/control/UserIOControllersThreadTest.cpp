// The controllers of real decks driven from a controller's thread while
// the GUI thread polls their lights, as the MIDI thread and the GUI tick
// do: every value that crosses is atomic or locked (the test command runs
// this under ThreadSanitizer).
#include "control/UserIOPitchControl.h"
#include "control/UserIOPlaybackControls.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOMessageData.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A light bound to one output of one deck, as a mapping's output rule is.
struct Light : CUserOutputMessageReceiver {
    // The id, the deck and the deck count must match those passed in the destructor, so that no
    // receiver pointer outlives its Light.
    Light(int32_t id, int32_t deck) : id(id), deck(deck) { RegisterUserOutputReceiver(id, this, deck, kDefaultDecks); }
    ~Light() override { UnregisterUserOutputReceiver(id, this, deck, kDefaultDecks); }
    void OnUserOutput(const UserIO_MessageData&) override { ++changes; }
    int32_t id, deck;
    // A plain int, so it stays correct only while OnUserOutput runs on the same thread that later
    // adds up the counts.
    int changes = 0;
};

TEST(UserIOControllersThreads, AControllersThreadDrivesTheDecksWhileTheGuiPollsTheLights)
{
    ResetUserIOHubForTesting();
    FreeMessageBus();
    InitMessageBus();
    InitTaskList();
    {
        // The inner block ends before FreeTaskList, so the decks are gone while the task list and
        // message bus still exist.
        auto decks = std::make_unique<CDeckManager>(4);
        CUserIOPitchControl& pitch = *decks->GetDeck(0)->GetPitchControl();
        std::vector<std::unique_ptr<Light>> lights;
        for (int32_t id : {kPlay, kPlayPause, kCue, kPitch, kPitchSlider, kPitchRange, kPitchShiftUp, kKeylock})
            for (int32_t deck : {0, 1})
                lights.push_back(std::make_unique<Light>(id, deck));
        std::atomic<bool> done{false};
        std::thread midi([&] {
            for (int i = 0; i < 2000; ++i) {
                const int32_t deck = i % 2;
                // The messages are built and sent on the midi thread. The range is set by hand
                // because the constructor call takes none.
                auto send = [deck](int32_t id, int32_t value) {
                    UserIO_IntMessageData* m = NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0);
                    m->range = 127;
                    SendUserIOMessage(id, m);
                };
                // The slider sweeps 0.00 to 0.99 and starts over. With i = 250 deck 0 gets 0.50,
                // with i = 251 deck 1 gets 0.51.
                SendUserIOMessage(kPitchSlider,
                                  NewUserIOFloatMessage(kPitchSlider, kDefaultDecks, deck, (i % 100) / 100.0f, 0));
                send(kPitchSliderRelativeFine, i % 3 == 0 ? 127 : 1);
                send(kPitchShiftUp, i % 2);
                send(kPlayPause, 1);
                send(kCue, i % 2);
                send(kShift, i % 2);
                send(kPitchRange, i % 50 == 0 ? 1 : 0);
            }
            // Set after the last send, so once the polling loop sees true no further message will
            // come from the midi thread.
            done.store(true);
        });
        int polls = 0;
        while (!done.load()) {
            // The two reads after the drain throw their values away. They are there to meet the
            // midi thread's writes to the same pitch state.
            DrainUserIOQueue();
            (void)pitch.rangeMinimum.load();
            (void)pitch.GetFreeHalfWidth();
            ++polls;
            std::this_thread::yield();
        }
        midi.join();
        // With the sender joined, this drain picks up whatever was queued after the loop's last
        // pass, before the lights are counted.
        DrainUserIOQueue();
        EXPECT_GT(polls, 0);
        int changes = 0;
        for (const auto& light : lights)
            changes += light->changes;
        EXPECT_GT(changes, 0);
        // The lights unregister while the decks still exist. The pitch reference points into deck
        // 0, so its last read must come before decks.reset().
        lights.clear();
        const double width = pitch.GetFreeHalfWidth();
        // Which range the run ends on is left open, but the comparison is exact, so a value
        // between the three widths fails.
        EXPECT_TRUE(width == 0.08 || width == 0.16 || width == 0.50) << width;
        decks.reset();
    }
    FreeTaskList();
    ResetUserIOHubForTesting();
}

} // namespace
