// The Twitch's pads and touch strips of two decks with songs, driven from a
// controller's thread while the GUI thread ticks (queued and posted
// messages, the strip's delayed needle drop, the lights) and an audio
// thread renders the decks, whose slicers the pad modes switch: what
// crosses is atomic, locked or handed to the GUI tick (the test command
// runs this under ThreadSanitizer).
#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "platform/RealtimeThread.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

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

struct CountingWriter : ISongWriterLink {
    void QueueMarkerWrite(CSongInfo*) override { ++markerWrites; }
    void QueueFullWrite(CSongInfo*) override {}
    bool IsSongNotInUse(CSongInfo*) override { return true; }
    std::atomic<int> markerWrites{0};
};

TEST(TwitchPadsThreads, PadsAndStripsFromAControllersThreadWhileTheGuiTicksAndTheDecksRender)
{
    ResetUserIOHubForTesting();
    FreeMessageBus();
    InitMessageBus();
    InitTaskList();
    InstallSongBeatGridHolders();
    CountingWriter writer;
    songrecord::SetWriterLink(&writer);
    SetControllerMode(kNovationTwitchMode);
    {
        auto decks = std::make_unique<CDeckManager>(2);
        gDeckManager = decks.get();
        std::vector<testsupport::CGeneratorSong*> songs;
        for (int32_t deck : {0, 1}) {
            songs.push_back(new testsupport::CGeneratorSong(44100.0, 44100 * 60));
            songs.back()->SetBpm(120.0);
            ASSERT_TRUE(decks->GetDeck(deck)->LoadSongIntoBuffer(songs.back(), nullptr));
            decks->GetEngine(deck)->TogglePlay(EPlay::kPlay, ERamp::kCut);
        }
        std::vector<std::unique_ptr<Light>> lights;
        for (int32_t deck : {0, 1}) {
            for (int32_t pad = 0; pad < 8; ++pad)
                lights.push_back(std::make_unique<Light>(kTwitchGrid, deck, pad));
            for (int32_t id : {kTwitchSwipe, kTwitchDrop, kTwitchMode1, kTwitchMode2, kTwitchMode3, kTwitchMode4,
                               kTwitchLoopRangeLow, kTwitchDisplayMode, kNovationTouchstrip_Mode,
                               kNovationTouchstrip_LED})
                lights.push_back(std::make_unique<Light>(id, deck, 0));
        }

        std::atomic<bool> done{false};
        std::thread audio([&] {
            platform::RealtimeScope realtime;
            std::vector<float> block(64);
            while (!done.load()) {
                for (int32_t deck : {0, 1})
                    decks->GetEngine(deck)->RenderBlock(block.data(), 32);
                std::this_thread::yield();
            }
        });
        std::thread midi([&] {
            const int32_t modes[] = {kTwitchMode1, kTwitchMode2, kTwitchMode2Shift, kTwitchMode3, kTwitchMode3Shift,
                                     kTwitchMode4};
            for (int i = 0; i < 1200; ++i) {
                const int32_t deck = i % 2;
                auto send = [deck](int32_t id, int32_t value, int32_t property) {
                    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, property));
                };
                auto press = [&](int32_t id, int32_t property) {
                    send(id, 1, property);
                    send(id, 0, property);
                };
                auto sendFloat = [deck](int32_t id, float value) {
                    SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, -1));
                };
                if (i % 9 == 0)
                    press(modes[(i / 9) % 6], -1);
                send(kTwitchGrid, 1, i % 8);
                send(kTwitchGrid, 1, (i + 3) % 8);
                send(kTwitchGrid, 0, i % 8);
                send(kTwitchGrid, 0, (i + 3) % 8);
                if (i % 13 == 0)
                    press(kTwitchGridShift, i % 8);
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
        int ticks = 0;
        while (!done.load()) {
            DeliverPostedMessages();
            DrainUserIOQueue();
            RunDueTasks();
            ++ticks;
            std::this_thread::yield();
        }
        midi.join();
        audio.join();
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
        lights.clear();
        decks->EjectAllDecks();
        DeliverPostedMessages();
        gDeckManager = nullptr;
        decks.reset();
        for (testsupport::CGeneratorSong* song : songs)
            song->Drop();
    }
    SetControllerMode(kDisconnectedMode);
    songrecord::SetWriterLink(nullptr);
    FreeTaskList();
    ResetUserIOHubForTesting();
}

} // namespace
