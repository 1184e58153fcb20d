// Previous and next song of a deck's list through the real deck manager:
// previous never wraps, next wraps and tries each row once, and songs whose
// files are gone are skipped.
#include "app/RIdavezu.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "deck/DeckManager.h"
#include "deck/SongListSource.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "platform/AudioStream.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A list view over fixed songs; counts the rows asked for.
class FakeList final : public CSongListSource {
public:
    // Wraps: the last song, and also a song that is not in the list (null included), gives the
    // first row. The list itself therefore never signals an end, and the caller has to stop the
    // search.
    CSongInfo* GetNextSong(CSongInfo* song) override
    {
        ++nextCalls;
        // front() on an empty vector is undefined, so the empty list is answered before the wrap
        // below.
        if (songs.empty())
            return nullptr;
        auto it = std::find(songs.begin(), songs.end(), song);
        if (it == songs.end() || it + 1 == songs.end())
            return songs.front();
        return *(it + 1);
    }
    CSongInfo* GetPreviousSong(CSongInfo* song) override
    {
        auto it = std::find(songs.begin(), songs.end(), song);
        // Unlike next, a song that is not found gives null just as the first row does; the begin()
        // test also keeps it - 1 inside the vector.
        return it == songs.end() || it == songs.begin() ? nullptr : *(it - 1);
    }
    int32_t GetRowCount() const override { return static_cast<int32_t>(songs.size()); }
    std::vector<CSongInfo*> songs;
    int nextCalls = 0;
};

class Visible final : public CMessageReceiver {
public:
    // The bus is given a raw pointer to this object, so the destructor has to take it back.
    Visible() { RegisterMessageReceiver(kUpdateVisiblePlaylists, this); }
    ~Visible() override { UnregisterMessageReceiver(kUpdateVisiblePlaylists, this); }
    bool OnMessage(int32_t, void*, void*) override
    {
        ++count;
        return false;
    }
    int count = 0;
};

class SongNavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
        // Settings are looked up under the temporary directory instead of the user's own
        // configuration.
        m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string());
        InitTaskList();
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        m_controller = std::make_unique<RIdavezu>();
        for (const char16_t* name : {u"/nonexistent/one.mp3", u"/nonexistent/two.mp3", u"/nonexistent/three.mp3"}) {
            CSongInfo* song = CreateSongInfoForPath(0, name, false);
            ASSERT_NE(song, nullptr);
            // The list keeps the reference from creation; TearDown releases it once the deck
            // manager is gone.
            list.songs.push_back(song);
        }
    }
    void TearDown() override
    {
        m_controller.reset();
        DestroyDeckManager();
        for (CSongInfo* song : list.songs)
            song->Release();
        FreePostedMessages();
    }

    testsupport::TempDir m_temp;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<RIdavezu> m_controller;
    // Fixture members outlive TearDown, so the pointer a deck holds to this list stays valid until
    // the manager is destroyed.
    FakeList list;
    Visible visible;
};

TEST_F(SongNavigationTest, NextOverAListWhoseSongsAllFailTriesEachRowOnce)
{
    gDeckManager->GetDeck(0)->SetSourceList(&list);
    EXPECT_EQ(m_controller->LoadNextSongToDeck(0), nullptr);
    // The calls return one, two, three, then one again: the fourth wraps and ends the search.
    EXPECT_EQ(list.nextCalls, 3 + 1) << "the first row, then one more per failed row";
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    // One message for the whole search, not one per failed row.
    EXPECT_EQ(visible.count, 1);
}

TEST_F(SongNavigationTest, PreviousAtTheFirstRowIsNullAndSendsNothing)
{
    gDeckManager->GetDeck(0)->SetSourceList(&list);
    EXPECT_EQ(m_controller->LoadPreviousSongToDeck(0), nullptr);
    EXPECT_EQ(visible.count, 0);
}

} // namespace
