// The hot cue, loop and tap tempo pads of two decks with songs, driven from
// a controller's thread while the GUI thread ticks (queued messages, posted
// messages, tasks) and polls the lights, as the MIDI thread and the GUI
// tick do: what the pads change crosses only as atomics, under the song
// data lock or through the GUI tick (the test command runs this under
// ThreadSanitizer).
#include "tests/deck/PadThreadRig.h"

#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "library/songs/SongInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace {

using padthreads::Press;

TEST(PadControlsThreads, PadsFromAControllersThreadWhileTheGuiTicksAndPollsTheLights)
{
    const bool gridsWere = IsBeatGridEnabled();
    SetBeatGridEnabled(false); // taps are timed on the controller's thread
    {
        padthreads::TwoDeckRig rig;
        ASSERT_TRUE(rig.LoadSongs());
        ASSERT_EQ(rig.decks->GetEngine(0)->GetSong(), rig.songs[0]);
        ASSERT_EQ(rig.decks->GetEngine(1)->GetSong(), rig.songs[1]);
        for (int32_t deck : {0, 1}) {
            for (int32_t cue = 0; cue < 5; ++cue) {
                rig.Watch(kCuePoint, deck, cue);
                rig.Watch(kCuePointOffline, deck, cue);
                rig.Watch(kCuePointIn, deck, cue);
            }
            for (int32_t id : {kCuePointMode, kCuePointOffset, kRecMode, kLoopOn, kLoopIn, kLoopOut, kAutoLoopLength,
                               kAutoLoopSlot, kAutoloopFour, kInOne, kTapTempoBPM, kTapTempoState})
                rig.Watch(id, deck, 0);
        }

        std::atomic<bool> done{false};
        std::thread midi([&] {
            for (int i = 0; i < 1500; ++i) {
                const int32_t deck = i % 2;
                Press(deck, kCuePoint, i % 5);
                Press(deck, kCuePointMode, 0);
                Press(deck, kCuePointOffset, i % 3 == 0 ? 1 : 0);
                Press(deck, kAutoLoopSpecific, 4 + i % 4);
                Press(deck, kLoopOn, 0);
                Press(deck, i % 4 < 2 ? kLoopNext : kLoopPrevious, 0);
                Press(deck, kCuePointOut, i % 3);
                if (i % 5 == 0)
                    Press(deck, kSaveAutoLoop, 0);
                Press(deck, kTapTempo, 0);
                if (i % 7 == 0)
                    Press(deck, kCuePointDelete, (i / 7) % 5);
                if (i % 11 == 0)
                    Press(deck, kTapTempoHalf, 0);
                if (i % 13 == 0)
                    Press(deck, kRecMode, 0);
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done.store(true);
        });
        const int ticks = rig.TickUntil(done);
        midi.join();
        rig.Settle();
        EXPECT_GT(ticks, 0);
        EXPECT_GT(rig.LightChanges(), 0);
        EXPECT_GT(rig.writer.markerWrites.load(), 0) << "cues were stored";
        int setCues = 0;
        for (testsupport::CGeneratorSong* song : rig.songs) {
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            for (int32_t cue = 0; cue < 5; ++cue)
                setCues += song->GetCuePoint(cue)->start != -1 ? 1 : 0;
        }
        EXPECT_GT(setCues, 0);
    }
    SetBeatGridEnabled(gridsWere);
}

} // namespace
