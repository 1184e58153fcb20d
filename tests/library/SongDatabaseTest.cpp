#include "library/SongDatabase.h"
#include "library/songs/SongInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace songdatabasetest {

// Song records the test holds one reference to.
class Songs {
public:
    ~Songs()
    {
        for (CSongInfo* song : m_songs)
            song->Release();
    }
    CSongInfo* Make(const std::u16string& path, uint16_t volumeKey = 0)
    {
        auto* song = new CSongInfo(volumeKey, path.c_str(), false);
        song->AddRef();
        m_songs.push_back(song);
        return song;
    }

private:
    std::vector<CSongInfo*> m_songs;
};

std::vector<CSongInfo*> InOrder(CDatabase& database)
{
    std::vector<CSongInfo*> songs;
    database.VisitSongs([&](CSongInfo* song) { songs.push_back(song); });
    return songs;
}

std::u16string Numbered(const char16_t* folder, size_t i)
{
    const std::string number = std::to_string(i);
    return folder + std::u16string(number.begin(), number.end()) + u".mp3";
}

// One record a path: a batch keeps the first record of each path (held
// before or earlier in the batch), skips nulls, and adds the rest in order,
// each with one reference of the database.
TEST(SongDatabaseTest, AddSongsTakesTheFirstRecordOfEachPathInOrder)
{
    Songs made;
    CSongInfo* a = made.Make(u"/d/a.mp3");
    CSongInfo* b = made.Make(u"/d/b.mp3");
    CSongInfo* c = made.Make(u"/d/c.mp3");
    CSongInfo* secondA = made.Make(u"/d/a.mp3");
    CSongInfo* secondB = made.Make(u"/d/b.mp3");
    {
        CDatabase database;
        EXPECT_EQ(database.AddSong(a, false, false), nullptr);
        EXPECT_EQ(database.AddSong(secondA, false, false), a);
        database.AddSongs({b, nullptr, secondA, c, secondB});
        EXPECT_EQ(InOrder(database), (std::vector<CSongInfo*>{a, b, c}));
        EXPECT_EQ(database.GetSongCount(), 3);
        EXPECT_EQ(database.FindSong(u"/d/a.mp3"), a);
        EXPECT_EQ(database.FindSong(u"/d/b.mp3"), b);
        EXPECT_EQ(database.FindSong(u"/d/c.mp3"), c);
        EXPECT_EQ(database.FindSong(u"/d/d.mp3"), nullptr);
        for (CSongInfo* held : {a, b, c})
            EXPECT_EQ(held->GetReferenceCount(), 3); // the test's, the table's, the entry's
        for (CSongInfo* refused : {secondA, secondB})
            EXPECT_EQ(refused->GetReferenceCount(), 1);
    }
    for (CSongInfo* song : {a, b, c})
        EXPECT_EQ(song->GetReferenceCount(), 1);
}

// Removal, a move and a drive's songs leaving keep the others' order and
// answers; a move onto a held path is refused.
TEST(SongDatabaseTest, RemovalsAndMovesKeepTheOrderAndEveryAnswer)
{
    Songs made;
    CDatabase database;
    std::vector<CSongInfo*> batch;
    for (size_t i = 0; i < 3000; ++i)
        batch.push_back(made.Make(Numbered(i % 2 ? u"/drive7/" : u"/drive9/", i), i % 2 ? 7 : 9));
    database.AddSongs(batch);
    for (size_t i = 3000; i < 3100; ++i) // one at a time, past the batch's room
        EXPECT_EQ(database.AddSong(made.Make(Numbered(u"/drive9/", i), 9), false, false), nullptr);
    const std::vector<CSongInfo*> expected = InOrder(database);
    ASSERT_EQ(expected.size(), 3100u);

    // Every third song goes.
    std::vector<CSongInfo*> kept;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i % 3 == 0)
            database.RemoveSong(expected[i], false);
        else
            kept.push_back(expected[i]);
    }
    database.RemoveSong(expected[0], false); // not held: nothing
    EXPECT_EQ(InOrder(database), kept);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(database.FindSong(expected[i]->GetPath()), i % 3 ? expected[i] : nullptr) << i;

    CSongInfo* moving = kept[5];
    const std::u16string before = moving->GetPath();
    EXPECT_FALSE(database.MoveSongToPath(moving, kept[6]->GetPath()));
    EXPECT_TRUE(database.MoveSongToPath(moving, u"/drive9/moved/a name long enough to leave the string's buffer.mp3"));
    EXPECT_EQ(database.FindSong(before), nullptr);
    EXPECT_EQ(database.FindSong(u"/drive9/moved/a name long enough to leave the string's buffer.mp3"), moving);
    EXPECT_EQ(InOrder(database), kept);
    // The freed path takes a new song.
    CSongInfo* newcomer = made.Make(before, 9);
    EXPECT_EQ(database.AddSong(newcomer, false, false), nullptr);
    kept.push_back(newcomer);

    const std::vector<CSongInfo*> taken = database.TakeSongsOfDrive(7);
    std::vector<CSongInfo*> left;
    std::vector<CSongInfo*> ofDrive7;
    for (CSongInfo* song : kept)
        (song->GetVolumeKey() == 7 ? ofDrive7 : left).push_back(song);
    EXPECT_EQ(taken, ofDrive7);
    EXPECT_EQ(InOrder(database), left);
    EXPECT_EQ(database.GetSongCount(), static_cast<int32_t>(left.size()));
    for (CSongInfo* song : kept)
        ASSERT_EQ(database.FindSong(song->GetPath()), song->GetVolumeKey() == 7 ? nullptr : song);
    for (CSongInfo* song : taken)
        song->Release();
}

} // namespace songdatabasetest
