// What the pads' thread tests share: two decks with generated songs, the
// lights they watch, a song writer that only counts, and the GUI thread's
// tick that runs while a controller's thread presses.
#pragma once

#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongRecordServices.h"
#include "tests/support/GeneratorFormat.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace padthreads {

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

// A controller's press on one deck, as its MIDI thread sends it.
inline void Send(int32_t deck, int32_t id, int32_t value, int32_t property)
{
    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, property));
}

inline void Press(int32_t deck, int32_t id, int32_t property)
{
    Send(deck, id, 1, property);
    Send(deck, id, 0, property);
}

// The message bus, tasks and user IO hub of a pads test, with two decks
// holding a minute of generated song at 120 BPM each. Tears it all down.
class TwoDeckRig {
public:
    TwoDeckRig()
    {
        ResetUserIOHubForTesting();
        FreeMessageBus();
        InitMessageBus();
        InitTaskList();
        InstallSongBeatGridHolders();
        songrecord::SetWriterLink(&writer);
    }

    ~TwoDeckRig()
    {
        lights.clear();
        if (decks) {
            decks->EjectAllDecks();
            DeliverPostedMessages();
            gDeckManager = nullptr;
            decks.reset();
        }
        for (testsupport::CGeneratorSong* song : songs)
            song->Drop();
        songrecord::SetWriterLink(nullptr);
        FreeTaskList();
        ResetUserIOHubForTesting();
    }

    // False when a deck refused its song (a generated song has no file to
    // look up: the deck itself loads it).
    bool LoadSongs()
    {
        decks = std::make_unique<CDeckManager>(2);
        gDeckManager = decks.get();
        for (int32_t deck : {0, 1}) {
            songs.push_back(new testsupport::CGeneratorSong(44100.0, 44100 * 60));
            songs.back()->SetBpm(120.0);
            if (!decks->GetDeck(deck)->LoadSongIntoBuffer(songs.back(), nullptr))
                return false;
        }
        return true;
    }

    void Watch(int32_t id, int32_t deck, int32_t property)
    {
        lights.push_back(std::make_unique<Light>(id, deck, property));
    }

    // Ticks as the GUI thread does until `done`; how many ticks ran.
    int TickUntil(const std::atomic<bool>& done)
    {
        int ticks = 0;
        while (!done.load()) {
            Tick();
            ++ticks;
            std::this_thread::yield();
        }
        return ticks;
    }

    // A few more ticks, for what the last presses posted.
    void Settle()
    {
        for (int i = 0; i < 4; ++i)
            Tick();
    }

    int LightChanges() const
    {
        int changes = 0;
        for (const auto& light : lights)
            changes += light->changes;
        return changes;
    }

    CountingWriter writer;
    std::unique_ptr<CDeckManager> decks;
    std::vector<testsupport::CGeneratorSong*> songs;
    std::vector<std::unique_ptr<Light>> lights;

private:
    static void Tick()
    {
        DeliverPostedMessages();
        DrainUserIOQueue();
        RunDueTasks();
    }
};

} // namespace padthreads
