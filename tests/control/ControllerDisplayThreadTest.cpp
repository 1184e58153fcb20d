// A controller display refreshed and flushed on the device thread while the
// GUI thread delivers its outputs, song changes, text-mode presses and
// resend requests: every mirrored field crosses as an atomic or under the
// display's lock. Run under ThreadSanitizer by tests_midi_tsan.
#include "control/MIDIHC4500DisplayManager.h"
#include "control/MIDIMixDeckDisplayManager.h"
#include "control/MIDIOutputManagerNS7.h"
#include "control/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "library/songs/SongInfo.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace miditest;

namespace {

// Both test threads can ask these decks for state. The read counter is atomic for that reason,
// while the song pointers are plain because each test fills them before installing the source and
// leaves them alone until the device thread has been joined.
class CMovingDecks : public CControllerDeckSource {
public:
    bool ReadDeck(int32_t deck, SUserIOPlayerState& state) override
    {
        state = SUserIOPlayerState();
        state.hasEngine = true;
        state.hasSong = true;
        state.songLengthMs = 180000.0;
        // The counter is shared by both decks and fetch_add gives the value before the increment.
        // On deck 0, read 0 gives 0 s, read 500 gives 90 s and read 999 gives 179.82 s before it
        // wraps. The position therefore differs from one read to the next, and a refresh keeps
        // finding new text to send.
        state.positionSeconds = (reads.fetch_add(1) % 1000) * 0.18 + deck;
        return true;
    }
    CSongInfo* GetDeckSong(int32_t deck) override { return songs[deck]; }
    std::atomic<int> reads{0};
    CSongInfo* songs[2] = {nullptr, nullptr};
};

class ControllerDisplayThreadTest : public MIDITest {};

TEST_F(ControllerDisplayThreadTest, TheDeviceThreadRefreshesWhileTheGuiThreadDeliversState)
{
    CMovingDecks decks;
    // The test holds one reference to each song and gives it up with Release at the end, after the
    // deck source has been removed.
    decks.songs[0] = new CSongInfo(0, u"/music/a long file name for scrolling.mp3", false);
    decks.songs[1] = new CSongInfo(0, u"/music/b.mp3", false);
    SetControllerDeckSource(&decks);
    std::atomic<int> packets{0};
    // The sender runs on whichever thread flushes, so the total is atomic. The lambda refers to a
    // local, so it has to be taken out again before the test returns.
    SetMIDIOutputSender([&](intptr_t, const std::vector<SMIDIMessageRecord>& sent) { packets += int(sent.size()); });
    {
        CMIDIOutputManager owner(1, u"Thread Test");
        // The same traffic runs once against each display class. Every round has its own display
        // and device thread, and the thread is joined before the display it uses is destroyed.
        for (int kind = 0; kind < 2; ++kind) {
            std::unique_ptr<CMIDIMixDeckStyleDisplayManager> display;
            if (kind == 0)
                display = std::make_unique<CMIDIMixDeckDisplayManager>(owner, 852);
            else
                display = std::make_unique<CMIDIMixDeckExpressDisplayManager>(owner);
            std::atomic<bool> stop{false};
            std::atomic<int> passes{0};
            std::thread device([&] {
                while (!stop.load()) {
                    gNow += 7;
                    display->RefreshAllLines();
                    display->SendChangedLines(100, false);
                    ++passes;
                }
            });
            // Each round sends a pitch between 1.000 and 1.079 and six flags to alternating decks.
            // The rarer messages have strides of 50, 70, 90 and 130, so they fall at shifting
            // points of the refresh. The strides are even, so the song messages concern deck 0,
            // the one with the long file name.
            for (int i = 0; i < 2000; ++i) {
                const int deck = i % 2;
                UserIO_FloatMessageData pitch;
                pitch.id = kPitch;
                pitch.deck = deck;
                pitch.value = 1.0f + 0.001f * float(i % 80);
                display->OnUserOutput(pitch);
                UserIO_IntMessageData flag;
                flag.deck = deck;
                flag.value = i % 3 == 0;
                for (int32_t id : {kSongLoaded, kTimeDisplayFormat, kPlayPause, kKeylock, kLoopOn, kPitchedBPM}) {
                    flag.id = id;
                    display->OnUserOutput(flag);
                }
                if (i % 50 == 0)
                    display->OnMessage(kChangedSongDeck, reinterpret_cast<void*>(static_cast<intptr_t>(deck)), nullptr);
                if (i % 70 == 0)
                    display->OnMessage(kChangedSongInfo, decks.songs[deck], nullptr);
                // The flag still holds the i % 3 result from above. At i = 130 that is 0, so
                // without this line the refresh request would go out as a released button.
                flag.value = 1;
                if (i % 90 == 0)
                    display->OnUserIOMessage(kNumarkLCDTextMode, flag);
                if (i % 130 == 0)
                    display->OnUserIOMessage(kNumarkLCDRefresh, flag);
            }
            // The two sides overlap for a while whatever the scheduler does.
            while (passes.load() < 200)
                std::this_thread::yield();
            stop = true;
            device.join();
        }
    }
    // The sender and the deck source go only after the inner scope has destroyed the displays and
    // their owner, which could otherwise still call into them.
    SetMIDIOutputSender(nullptr);
    SetControllerDeckSource(nullptr);
    decks.songs[0]->Release();
    decks.songs[1]->Release();
    EXPECT_GT(packets.load(), 100);
}

// The HC4500 display and the NS7 family's tick likewise: the device thread
// refreshes, reads the decks and flushes while the GUI thread sends the
// buttons, song changes and range messages.
TEST_F(ControllerDisplayThreadTest, SegmentDisplayAndPlatterTicksAgainstTheGuiThread)
{
    CMovingDecks decks;
    decks.songs[0] = new CSongInfo(0, u"/music/a long file name for scrolling.mp3", false);
    decks.songs[0]->SetTitle(u"A title of thirty characters!!");
    SetControllerDeckSource(&decks);
    std::atomic<int> packets{0};
    SetMIDIOutputSender([&](intptr_t, const std::vector<SMIDIMessageRecord>& sent) { packets += int(sent.size()); });
    {
        CMIDIOutputManagerHCX hcx(1, u"HC Thread Test");
        CMIDIOutputManagerNS7 ns7(2, u"NS7 Thread Test", CMIDIOutputManagerNS7::kNS7Mode);
        auto* display = dynamic_cast<CMIDIHC4500DisplayManager*>(hcx.GetDisplayManager());
        // A fatal assertion leaves the test at once, so this one stands before the thread starts.
        // Leaving with a joinable std::thread would terminate the program.
        ASSERT_NE(display, nullptr);
        ns7.RefreshAll(); // the device thread's, before it runs
        std::atomic<bool> stop{false};
        std::atomic<int> passes{0};
        std::thread device([&] {
            while (!stop.load()) {
                gNow += 3;
                hcx.Tick();
                hcx.FlushQueue();
                ns7.Tick();
                ns7.FlushQueue();
                ++passes;
            }
        });
        const int32_t ids[] = {kChangedSongDeck, k4500TitleButtonA, k4500BPMButtonB, k4500TimeRemainingA, kRelayMode,
                               k45RPM, k33RPM, kPitchSliderRangeA, kRelayCrossfadeLength, kNS7FirmwareUpdateMode};
        for (int i = 0; i < 3000; ++i) {
            // Ten ids against two data values means that an id keeps the same value throughout:
            // even places in the list carry 0 and odd ones carry 1, for 300 sends each.
            const int32_t id = ids[i % 10];
            void* data = reinterpret_cast<void*>(static_cast<intptr_t>(i % 2));
            display->OnMessage(id, data, nullptr);
            ns7.OnMessage(id, data, nullptr);
            UserIO_FloatMessageData range;
            range.id = kPitchRange;
            range.deck = i % 2;
            range.value = float(i % 50);
            display->OnUserOutput(range);
        }
        while (passes.load() < 200)
            std::this_thread::yield();
        // The thread uses both managers by reference, so it is joined while they are still in
        // scope.
        stop = true;
        device.join();
    }
    DeliverPostedMessages(); // the managers' last posts stay with this test
    SetMIDIOutputSender(nullptr);
    SetControllerDeckSource(nullptr);
    decks.songs[0]->Release();
    EXPECT_GT(packets.load(), 100);
}

} // namespace
