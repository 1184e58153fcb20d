#pragma once

// What the deck and deck-manager tests share: songs that load without a file
// (or fail as asked), a song writer that counts full writes, message and
// UserIO recorders, and a manager set up as the program's gDeckManager.
#include "control/ControllerState.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/SongListSource.h"
#include "gui/deck/GUIDeckViewHooks.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/SongRecordServices.h"
#include "tests/support/FixedSongList.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <thread>
#include <vector>

namespace decktest {

constexpr double kRate = 44100.0;

// A generated song: no file to look up, unless `missing`; `unsupportedOnRead`
// makes its information read report it unsupported.
class TestSong : public testsupport::CGeneratorSong {
public:
    explicit TestSong(double seconds = 30.0) : CGeneratorSong(kRate, static_cast<int64_t>(kRate * seconds)) {}
    bool HasFile() override { return missing; }
    void ReadSongInfo() override
    {
        CGeneratorSong::ReadSongInfo();
        if (unsupportedOnRead)
            SetUnsupported(true, u"Unsupported file", nullptr);
    }
    bool missing = false; // a file that is looked up (and not found)
    bool unsupportedOnRead = false;
};

// Owns the test's reference on a song.
struct SongRef {
    std::unique_ptr<TestSong, void (*)(TestSong*)> song;
    explicit SongRef(double seconds = 30.0) : song(new TestSong(seconds), [](TestSong* s) { s->Drop(); }) {}
    TestSong* get() const { return song.get(); }
    TestSong* operator->() const { return song.get(); }
};

// The song writer: counts full writes per song, and says a song is in use
// only when the decks say so.
class CountingWriter : public ISongWriterLink {
public:
    void QueueMarkerWrite(CSongInfo* song) override { ++markerWrites[song]; }
    void QueueFullWrite(CSongInfo* song) override
    {
        // Queued once: a song already waiting is not added again.
        if (queued.insert(song).second)
            ++fullWrites[song];
    }
    bool IsSongNotInUse(CSongInfo*) override { return true; }
    std::map<CSongInfo*, int> fullWrites;
    std::map<CSongInfo*, int> markerWrites;
    std::set<CSongInfo*> queued;
};

// Records every application message of one id.
class MessageLog : public CMessageReceiver {
public:
    explicit MessageLog(int32_t id) : m_id(id) { RegisterMessageReceiver(id, this); }
    ~MessageLog() override { UnregisterMessageReceiver(m_id, this); }
    bool OnMessage(int32_t, void* data, void* sender) override
    {
        entries.push_back({data, sender});
        return false;
    }
    struct Entry {
        void* data;
        void* sender;
    };
    intptr_t LastInt() const { return entries.empty() ? -1 : reinterpret_cast<intptr_t>(entries.back().data); }
    std::vector<Entry> entries;

private:
    int32_t m_id;
};

using testsupport::FixedSongList;

// Layout elements by name for the code under test.
inline std::map<std::u16string, CGUIElement*>& TestLayout()
{
    static std::map<std::u16string, CGUIElement*> elements;
    return elements;
}
inline CGUIElement* FindTestElement(const std::u16string& name)
{
    auto it = TestLayout().find(name);
    return it == TestLayout().end() ? nullptr : it->second;
}

// Runs GUI ticks (posted messages, then due tasks, which wake the reader
// threads) until `done` or a generous limit. Returns done().
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        DeliverPostedMessages();
        RunDueTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A four-deck manager as the program's gDeckManager, with the song writer,
// layout lookup and controller mode of a test.
class DeckRigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitMessageBus();
        FreePostedMessages();
        ResetUserIOHubForTesting();
        GetTaskList().SetOwnerToCurrentThread();
        InstallSongBeatGridHolders();
        songrecord::SetWriterLink(&writer);
        TestLayout().clear();
        SetLayoutElementFinder(&FindTestElement);
        InstallDeckViewHooks();
        SetControllerMode(kConnectedMode);
        manager = std::make_unique<CDeckManager>(4);
        gDeckManager = manager.get();
    }
    void TearDown() override
    {
        gDeckManager = nullptr;
        manager.reset();
        FreePostedMessages();
        RemoveDeckViewHooks();
        SetLayoutElementFinder(nullptr);
        TestLayout().clear();
        songrecord::SetWriterLink(nullptr);
        SetControllerMode(kDisconnectedMode);
    }

    CDeck& Deck(int d) { return *manager->GetDeck(d); }
    CTurntableDecoder& Engine(int d) { return *manager->GetEngine(d); }
    // Renders `blocks` blocks of 32 frames on a deck's engine.
    void Render(int d, int blocks)
    {
        float out[64];
        for (int i = 0; i < blocks; ++i)
            Engine(d).RenderBlock(out, 32);
    }

    CountingWriter writer;
    std::unique_ptr<CDeckManager> manager;
};

} // namespace decktest
