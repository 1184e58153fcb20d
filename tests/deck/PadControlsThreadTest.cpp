// The hot cue, loop and tap tempo pads of two decks with songs, driven from
// a controller's thread while the GUI thread ticks (queued messages, posted
// messages, tasks) and polls the lights, as the MIDI thread and the GUI
// tick do: what the pads change crosses only as atomics, under the song
// data lock or through the GUI tick (the test command runs this under
// ThreadSanitizer).
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A light bound to one output of one deck and property.
struct Light : CUserOutputMessageReceiver {
    Light(int32_t id, int32_t deck, int32_t property) : id(id), deck(deck)
    {
        this->property = property;
        RegisterUserOutputReceiver(id, this, deck, kDefaultDecks);
    }
    ~Light() override { UnregisterUserOutputReceiver(id, this, deck, kDefaultDecks); }
    void OnUserOutput(const UserIO_MessageData&) override { ++changes; }
    int32_t id, deck;
    int changes = 0;
};

// A song writer that only counts (any thread).
struct CountingWriter : ISongWriterLink {
    void QueueMarkerWrite(CSongInfo*) override { ++markerWrites; }
    void QueueFullWrite(CSongInfo*) override { ++fullWrites; }
    bool IsSongNotInUse(CSongInfo*) override { return true; }
    std::atomic<int> markerWrites{0};
    std::atomic<int> fullWrites{0};
};

TEST(PadControlsThreads, PadsFromAControllersThreadWhileTheGuiTicksAndPollsTheLights)
{
    ResetUserIOHubForTesting();
    FreeMessageBus();
    InitMessageBus();
    InitTaskList();
    InstallSongBeatGridHolders();
    CountingWriter writer;
    songrecord::SetWriterLink(&writer);
    const bool gridsWere = IsBeatGridEnabled();
    SetBeatGridEnabled(false); // taps are timed on the controller's thread
    {
        auto decks = std::make_unique<CDeckManager>(2);
        gDeckManager = decks.get();
        std::vector<testsupport::CGeneratorSong*> songs;
        for (int32_t deck : {0, 1}) {
            songs.push_back(new testsupport::CGeneratorSong(44100.0, 44100 * 60));
            songs.back()->SetBpm(120.0);
            // The deck itself: a generated song has no file to look up.
            ASSERT_TRUE(decks->GetDeck(deck)->LoadSongIntoBuffer(songs.back(), nullptr));
        }
        ASSERT_EQ(decks->GetEngine(0)->GetSong(), songs[0]);
        ASSERT_EQ(decks->GetEngine(1)->GetSong(), songs[1]);
        std::vector<std::unique_ptr<Light>> lights;
        for (int32_t deck : {0, 1}) {
            for (int32_t cue = 0; cue < 5; ++cue) {
                lights.push_back(std::make_unique<Light>(kCuePoint, deck, cue));
                lights.push_back(std::make_unique<Light>(kCuePointOffline, deck, cue));
                lights.push_back(std::make_unique<Light>(kCuePointIn, deck, cue));
            }
            for (int32_t id : {kCuePointMode, kCuePointOffset, kRecMode, kLoopOn, kLoopIn, kLoopOut, kAutoLoopLength,
                               kAutoLoopSlot, kAutoloopFour, kInOne, kTapTempoBPM, kTapTempoState})
                lights.push_back(std::make_unique<Light>(id, deck, 0));
        }

        std::atomic<bool> done{false};
        std::thread midi([&] {
            for (int i = 0; i < 1500; ++i) {
                const int32_t deck = i % 2;
                auto send = [deck](int32_t id, int32_t value, int32_t property) {
                    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, property));
                };
                auto press = [&](int32_t id, int32_t property) {
                    send(id, 1, property);
                    send(id, 0, property);
                };
                press(kCuePoint, i % 5);
                press(kCuePointMode, 0);
                press(kCuePointOffset, i % 3 == 0 ? 1 : 0);
                press(kAutoLoopSpecific, 4 + i % 4);
                press(kLoopOn, 0);
                press(i % 4 < 2 ? kLoopNext : kLoopPrevious, 0);
                press(kCuePointOut, i % 3);
                if (i % 5 == 0)
                    press(kSaveAutoLoop, 0);
                press(kTapTempo, 0);
                if (i % 7 == 0)
                    press(kCuePointDelete, (i / 7) % 5);
                if (i % 11 == 0)
                    press(kTapTempoHalf, 0);
                if (i % 13 == 0)
                    press(kRecMode, 0);
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done.store(true);
        });
        int ticks = 0;
        while (!done.load()) {
            DeliverPostedMessages();
            DrainUserIOQueue();
            RunDueTasks();
            ++ticks;
            std::this_thread::yield();
        }
        midi.join();
        for (int i = 0; i < 4; ++i) {
            DeliverPostedMessages();
            DrainUserIOQueue();
            RunDueTasks();
        }
        EXPECT_GT(ticks, 0);
        int changes = 0;
        for (const auto& light : lights)
            changes += light->changes;
        EXPECT_GT(changes, 0);
        EXPECT_GT(writer.markerWrites.load(), 0) << "cues were stored";
        int setCues = 0;
        for (testsupport::CGeneratorSong* song : songs) {
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            for (int32_t cue = 0; cue < 5; ++cue)
                setCues += song->GetCuePoint(cue)->start != -1 ? 1 : 0;
        }
        EXPECT_GT(setCues, 0);
        lights.clear();
        decks->EjectAllDecks();
        DeliverPostedMessages();
        gDeckManager = nullptr;
        decks.reset();
        for (testsupport::CGeneratorSong* song : songs)
            song->Drop();
    }
    SetBeatGridEnabled(gridsWere);
    songrecord::SetWriterLink(nullptr);
    FreeTaskList();
    ResetUserIOHubForTesting();
}

} // namespace
