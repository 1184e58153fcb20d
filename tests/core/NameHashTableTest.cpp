/*
 * Exercises two hash tables: one finds items by a name that a callback reads from them, the other
 * takes hash and equality callbacks from its user. The key hash is checked against a separate copy
 * of its formula, since the bucket tests build on known collisions. Both tables hold plain
 * pointers to items the tests own, so an item has to stay in place while the table may still hand
 * it out. A duplicate key is refused by default; with duplicate counting switched on it raises the
 * count of the existing entry, and as many removals are needed to clear it.
 */
#include "core/HashTable.h"
#include "core/NameHashTable.h"
#include "core/ReferenceCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Named {
    std::u16string name;
};

std::u16string NameOf(const Named* item) { return item->name; }

// The key hash is a 10-bit rotate-left and xor of each UTF-16 code unit.
uint32_t ReferenceHash(const std::u16string& text)
{
    uint32_t h = 0;
    for (char16_t c : text) {
        // Bit 9 comes back in as bit 0 and the mask drops the bit shifted past it: 512 becomes
        // (1024 | 1) & 0x3FF = 1.
        const uint32_t rotated = ((h << 1) | (h >> 9)) & 0x3FF;
        // A code unit can be wider than 10 bits, so the mask is applied again: 0x4E2D on its own
        // gives 0x22D.
        h = (rotated ^ c) & 0x3FF;
    }
    return h;
}

TEST(NameHashTableTest, HashKeyOfShortKeys)
{
    struct Case {
        std::u16string text;
        uint32_t hash;
    };
    // For "AB", 65 doubled is 130, and 130 ^ 66 is 192. For "ABC", 384 ^ 67 is 451. No value here
    // reaches 512 before it is rotated, so plain shifts are enough to state the results.
    const Case cases[] = {
        {u"", 0},
        {u"A", 65},
        {u"AB", (65u << 1) ^ 66u}, // 192
        {u"ABC", (192u << 1) ^ 67u},
        {u"\u00e9", 0xE9},
        {u"\u4e2d", 0x4e2d & 0x3FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CNameHashTable<Named>::HashKey(c.text), c.hash);
    // A null key hashes like the empty text.
    EXPECT_EQ(CNameHashTable<Named>::HashKey(static_cast<const char16_t*>(nullptr)), 0u);
    EXPECT_EQ(CNameHashTable<Named>::HashKey(u"AB"), 192u);

    // Long keys wrap around the 10 bits.
    const std::u16string path = u"/home/dj/Music/Some Artist - A Very Long Title (Extended Mix).mp3";
    EXPECT_EQ(NameHashKey(path), ReferenceHash(path));
    EXPECT_LT(NameHashKey(path), 1024u);
}

TEST(NameHashTableTest, AddFindRemove)
{
    CNameHashTable<Named> table(NameOf);
    Named a{u"deck_a"}, b{u"deck_b"};
    EXPECT_TRUE(table.Add(&a));
    EXPECT_TRUE(table.Add(&b));
    // A null item is refused and does not count, as the count of 2 below shows.
    EXPECT_FALSE(table.Add(nullptr));
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.Find(u"deck_a"), &a);
    EXPECT_EQ(table.Find(u"deck_c"), nullptr);
    ASSERT_NE(table.FindEntry(u"deck_b"), nullptr);
    EXPECT_EQ(table.FindEntry(u"deck_b")->references, 1);
    EXPECT_TRUE(table.Remove(&a));
    // The first removal took the entry away, so the second one reports that nothing was found.
    EXPECT_FALSE(table.Remove(&a));
    EXPECT_EQ(table.Find(u"deck_a"), nullptr);
    EXPECT_EQ(table.GetCount(), 1);

    // Without a name callback the table has no key to file an item under, so it refuses the item.
    CNameHashTable<Named> noKey;
    EXPECT_FALSE(noKey.Add(&a));
}

TEST(NameHashTableTest, DuplicateKeysRefusedOrCounted)
{
    Named first{u"same"}, second{u"same"};
    CNameHashTable<Named> refusing(NameOf);
    EXPECT_TRUE(refusing.Add(&first));
    // The two items are different objects with equal names; the key decides, and the first item
    // stays.
    EXPECT_FALSE(refusing.Add(&second));
    EXPECT_EQ(refusing.GetCount(), 1);
    EXPECT_EQ(refusing.Find(u"same"), &first);

    CNameHashTable<Named> counting(NameOf);
    counting.SetCountDuplicates(true);
    EXPECT_TRUE(counting.Add(&first));
    // The second item is not stored. It raises the references of the entry that holds the first,
    // and GetCount includes it.
    EXPECT_TRUE(counting.Add(&second));
    EXPECT_EQ(counting.GetCount(), 2);
    EXPECT_EQ(counting.FindEntry(u"same")->references, 2);
    EXPECT_EQ(counting.Find(u"same"), &first);
    // Removal goes by key too: passing the second item lowers the count of the entry that holds
    // the first, from 2 to 1.
    EXPECT_TRUE(counting.Remove(&second));
    EXPECT_EQ(counting.Find(u"same"), &first); // still there after one removal
    EXPECT_TRUE(counting.Remove(&first));
    EXPECT_EQ(counting.Find(u"same"), nullptr);
    EXPECT_EQ(counting.GetCount(), 0);
}

TEST(NameHashTableTest, KeysInOneBucketStayApart)
{
    // "AB" and "B\u0080"... any two keys with the same hash share a bucket.
    Named a{u"AB"}, b{std::u16string(1, char16_t(192))};
    // Without a shared hash the rest would prove nothing. "AB" hashes to 192, and a single unit of
    // 192 hashes to itself.
    ASSERT_EQ(NameHashKey(a.name), NameHashKey(b.name));
    CNameHashTable<Named> table(NameOf);
    EXPECT_TRUE(table.Add(&a));
    EXPECT_TRUE(table.Add(&b));
    EXPECT_EQ(table.Find(a.name), &a);
    EXPECT_EQ(table.Find(b.name), &b);
    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.AnyValue(), nullptr);
}

TEST(NameHashTableTest, IterationVisitsEveryItemOnce)
{
    CNameHashTable<Named> table(NameOf);
    EXPECT_EQ(table.First(), nullptr);
    EXPECT_EQ(table.Last(), nullptr);
    std::vector<Named> items;
    for (int i = 0; i < 50; ++i)
        items.push_back(Named{u"item" + std::u16string(1, char16_t(u'A' + i))});
    items.push_back(Named{u"AB"});
    items.push_back(Named{std::u16string(1, char16_t(192))});
    // Pointers are handed out only after the vector is full, because push_back may move the items
    // to new memory.
    for (Named& item : items)
        ASSERT_TRUE(table.Add(&item));
    std::set<const Named*> seen;
    // Next takes no argument, so the table itself keeps the position of the walk. A repeated item
    // would fail the insert, and the size check below catches a missed one.
    for (Named* item = table.First(); item; item = table.Next())
        EXPECT_TRUE(seen.insert(item).second);
    EXPECT_EQ(seen.size(), items.size());
    EXPECT_NE(table.AnyValue(), nullptr);
    EXPECT_NE(table.Last(), nullptr);
}

class Counted : public CReferenceCounter {
public:
    Counted(std::u16string name, int* deleted) : name(std::move(name)), m_deleted(deleted) {}
    // The counter belongs to the test and has to outlive the object.
    ~Counted() override { ++*m_deleted; }
    std::u16string name;

private:
    int* m_deleted;
};

TEST(NameHashTableTest, DeleteAllValuesReleasesOncePerCount)
{
    int deleted = 0;
    auto* a = new Counted(u"a", &deleted);
    auto* b = new Counted(u"b", &deleted);
    // Both objects get two references. The table releases a twice, 2 to 0, and b once, 2 to 1, so
    // the table's Add takes no reference of its own.
    a->AddRef();
    a->AddRef();
    b->AddRef();
    b->AddRef();
    CNameHashTable<Counted> table([](const Counted* c) { return c->name; });
    table.SetCountDuplicates(true);
    table.Add(a);
    table.Add(a); // counted twice: released twice
    table.Add(b);
    table.DeleteAllValues();
    EXPECT_EQ(deleted, 1); // a reached 0, b still holds one reference
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.First(), nullptr);
    EXPECT_EQ(b->GetReferenceCount(), 1);
    b->Release();
    EXPECT_EQ(deleted, 2);
}

// An item whose name is its key (and changes after the adding).
struct Song {
    explicit Song(std::u16string p) : path(std::move(p)) {}
    std::u16string path;
};

std::u16string PathOf(const Song* song) { return song->path; }

// An entry added by key keeps its own copy of the key: the items' names
// change and go after the adding, and every key (empty, short, long, with
// units past ASCII) is still found, also after the table grew around them.
TEST(NameHashTableTest, KeyedEntriesKeepTheirOwnCopyOfTheKey)
{
    // The lengths sit around the 7 units that a libstdc++ u16string keeps inside itself: "seven77"
    // just fits, "eight888" does not.
    const std::u16string keys[] = {u"", u"a", u"seven77", u"eight888", u"\u00e9\u4e2d/\U0001F3B5",
                                   u"/a path long enough to live outside any string's own buffer, twice over.mp3"};
    CNameHashTable<Song> table(PathOf);
    std::vector<std::unique_ptr<Song>> songs;
    for (const std::u16string& key : keys) {
        songs.push_back(std::make_unique<Song>(key));
        ASSERT_TRUE(table.Add(songs.back().get()));
        // Asking the item for its name would now give this text, so a find by the old key works
        // only from the copy made while adding.
        songs.back()->path = u"changed after adding";
    }
    std::vector<std::unique_ptr<Song>> viewed;
    for (int i = 0; i < 100; ++i) { // the table grows around the first entries
        const std::string number = std::to_string(i);
        viewed.push_back(std::make_unique<Song>(u"/v/" + std::u16string(number.begin(), number.end())));
        ASSERT_TRUE(table.Add(viewed.back().get()));
    }
    for (size_t i = 0; i < songs.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(table.FindEntry(keys[i]), nullptr);
        EXPECT_EQ(table.FindEntry(keys[i])->item, songs[i].get());
        EXPECT_EQ(table.FindEntry(keys[i])->references, 1);
    }
    EXPECT_EQ(table.Find(u"changed after adding"), nullptr);
    EXPECT_EQ(table.Find(u"/v/42"), viewed[42].get());
    // The 6 keyed songs plus the 100 numbered ones.
    EXPECT_EQ(table.GetCount(), 106);
    // The entries' item pointers now dangle, so the next check looks only at whether the entry is
    // there.
    songs.clear(); // the copies outlive the items
    EXPECT_NE(table.FindEntry(keys[5]), nullptr);
    table.RemoveAll();
    EXPECT_EQ(table.Find(keys[1]), nullptr);
}

TEST(HashTableTest, AddRemoveWithCallbacks)
{
    struct Entry {
        uint32_t id;
    };
    CHashTable<Entry> table([](const Entry* e, uint32_t buckets) { return e->id % buckets; },
                            [](const Entry* x, const Entry* y) { return x->id == y->id; });
    // 1029 and 5 leave the same remainder for any bucket count that divides 1024, so the two land
    // in one bucket and the equality callback has to tell them apart.
    Entry a{5}, sameId{5}, b{5 + 1024};
    EXPECT_FALSE(table.Add(nullptr));
    EXPECT_TRUE(table.Add(&a));
    EXPECT_FALSE(table.Add(&sameId));
    EXPECT_TRUE(table.Add(&b)); // same bucket, different id
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.Find(&sameId), &a);
    table.SetCountDuplicates(true);
    EXPECT_TRUE(table.Add(&sameId));
    EXPECT_EQ(table.FindEntry(&a)->references, 2);
    // The entry has two references, so this removal leaves it findable and the next one takes it
    // out.
    EXPECT_TRUE(table.Remove(&a));
    EXPECT_EQ(table.Find(&a), &a);
    EXPECT_TRUE(table.Remove(&a));
    EXPECT_EQ(table.Find(&a), nullptr);
    EXPECT_FALSE(table.Remove(&a));
    EXPECT_EQ(table.GetCount(), 1);

    // With no callbacks, adding is refused and a lookup finds nothing.
    CHashTable<Entry> noHash;
    EXPECT_FALSE(noHash.Add(&a));
    EXPECT_EQ(noHash.FindEntry(&a), nullptr);
}

} // namespace

// The table grows with its contents: 20,000 paths of one folder (which the
// 10-bit value spreads badly) are all found after every growth, an equal
// path is refused, a removed one is gone, and the iteration visits every
// entry once.
TEST(NameHashTableTest, AGrowingTableFindsEveryPath)
{
    CNameHashTable<Song> table(PathOf);
    Song first(u"/music/same.mp3"), second(u"/music/same.mp3");
    ASSERT_TRUE(table.Add(&first));
    EXPECT_FALSE(table.Add(&second));
    std::vector<std::unique_ptr<Song>> songs;
    for (int i = 0; i < 20000; ++i) {
        // The track number makes each path unique, while i % 97 spreads the songs over just 97
        // folder names, so the paths have long parts in common.
        const std::string path = "/home/dj/Music/Artist " + std::to_string(i % 97) + "/Track " + std::to_string(i) + ".mp3";
        songs.push_back(std::make_unique<Song>(std::u16string(path.begin(), path.end())));
        ASSERT_TRUE(table.Add(songs.back().get()));
    }
    EXPECT_EQ(table.GetCount(), 20001);
    for (const auto& song : songs)
        ASSERT_EQ(table.Find(song->path), song.get());
    EXPECT_EQ(table.Find(u"/music/same.mp3"), &first);
    EXPECT_TRUE(table.Remove(&first));
    EXPECT_EQ(table.Find(u"/music/same.mp3"), nullptr);
    size_t visited = 0;
    for (Song* song = table.First(); song; song = table.Next())
        ++visited;
    // 20001 entries less the one removed above.
    EXPECT_EQ(visited, 20000u);
    table.RemoveAll();
    EXPECT_EQ(table.First(), nullptr);
}
