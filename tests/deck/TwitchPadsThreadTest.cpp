// The Twitch's pads and touch strips of two decks with songs, driven from a
// controller's thread while the GUI thread ticks (queued and posted
// messages, the strip's delayed needle drop, the lights) and an audio
// thread renders the decks, whose slicers the pad modes switch: what
// crosses is atomic, locked or handed to the GUI tick (the test command
// runs this under ThreadSanitizer).
#include "tests/deck/PadThreadRig.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "library/songs/SongInfo.h"
#include "tests/support/DeckRenderThread.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// One thread plays the controller, one renders and this one ticks, so the interleaving differs
// from run to run. The checks at the end are therefore only lower bounds.
TEST(TwitchPadsThreads, PadsAndStripsFromAControllersThreadWhileTheGuiTicksAndTheDecksRender)
{
    SetControllerMode(kNovationTwitchMode);
    {
        padthreads::TwoDeckRig rig;
        // Asserted before either thread starts: a failure returns from the test, and destroying a
        // joinable std::thread would end the process.
        ASSERT_TRUE(rig.LoadSongs());
        CDeckManager* decks = rig.decks.get();
        for (int32_t deck : {0, 1})
            decks->GetEngine(deck)->TogglePlay(EPlay::kPlay, ERamp::kCut);
        for (int32_t deck : {0, 1}) {
            for (int32_t pad = 0; pad < 8; ++pad)
                rig.Watch(kTwitchGrid, deck, pad);
            for (int32_t id : {kTwitchSwipe, kTwitchDrop, kTwitchMode1, kTwitchMode2, kTwitchMode3, kTwitchMode4,
                               kTwitchLoopRangeLow, kTwitchDisplayMode, kNovationTouchstrip_Mode,
                               kNovationTouchstrip_LED})
                rig.Watch(id, deck, 0);
        }

        // The midi thread sets this by reference after its last send, so it has to outlive the
        // join.
        std::atomic<bool> done{false};
        std::thread audio = testsupport::RenderTwoDecksUntil(decks, done);
        std::thread midi([&] {
            const int32_t modes[] = {kTwitchMode1, kTwitchMode2, kTwitchMode2Shift, kTwitchMode3, kTwitchMode3Shift,
                                     kTwitchMode4};
            // The deck is the parity of i, which i % 8 keeps: deck 0 gets even pads from it and
            // odd ones from (i + 3) % 8, deck 1 the reverse. At i = 5, deck 1 holds pads 5 and 0
            // together.
            for (int i = 0; i < 1200; ++i) {
                const int32_t deck = i % 2;
                auto send = [deck](int32_t id, int32_t value, int32_t property) {
                    padthreads::Send(deck, id, value, property);
                };
                auto press = [deck](int32_t id, int32_t property) { padthreads::Press(deck, id, property); };
                auto sendFloat = [deck](int32_t id, float value) {
                    SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, -1));
                };
                // i / 9 has the parity of i here, so the decks share out the list: i = 0, 18, 36
                // give deck 0 entries 0, 2, 4, and i = 9, 27, 45 give deck 1 entries 1, 3, 5.
                if (i % 9 == 0)
                    press(modes[(i / 9) % 6], -1);
                send(kTwitchGrid, 1, i % 8);
                send(kTwitchGrid, 1, (i + 3) % 8);
                send(kTwitchGrid, 0, i % 8);
                send(kTwitchGrid, 0, (i + 3) % 8);
                if (i % 13 == 0)
                    press(kTwitchGridShift, i % 8);
                // Multiples of 14 are even, so swipe goes to deck 0 only, and drop (7, 21, 35) to
                // deck 1 only.
                if (i % 7 == 0)
                    press(i % 14 == 0 ? kTwitchSwipe : kTwitchDrop, -1);
                send(kNovationTouchstrip_Touch, i % 5 < 3 ? 1 : 0, -1);
                send(kNovationTouchstrip_NeedleDrop_PosHi, i % 4, -1);
                send(kNovationTouchstrip_NeedleDrop_PosLo, (i * 7) % 128, -1);
                send(kNovationTouchstrip_NeedleDrop_Pinch, (i * 11) % 128, -1);
                send(kNovationTouchstrip_Jog, i % 2 == 0 ? 3 : -3, -1);
                send(kNovationTouchstrip_Shuttle_PosLo, (i * 5) % 128, -1);
                sendFloat(kTwitchAdjustLoopOffset, static_cast<float>(i % 4));
                sendFloat(kTwitchAdjustLoopLength, (i % 10) / 10.0f);
                if (i % 17 == 0)
                    press(kPlayPause, -1);
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done.store(true);
        });
        const int ticks = rig.TickUntil(done);
        midi.join();
        audio.join();
        // Settling comes after the joins, when the other threads can send nothing more.
        rig.Settle();
        EXPECT_GT(ticks, 0);
        EXPECT_GT(rig.LightChanges(), 0);
    }
    // The rig's scope has closed, so its decks are gone before the mode changes.
    SetControllerMode(kDisconnectedMode);
}

} // namespace
