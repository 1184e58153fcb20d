#include "core/SongPathTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace songpathtabletest {

// A stand-in for the song record: its path and cached bucket.
struct Record : CHashedPathItem {
    explicit Record(std::u16string p) : path(std::move(p)) {}
    const std::u16string& GetHashedPath() const override { return path; }
    uint32_t GetHashedPathBucket() const override { return NameHashKey(path); }
    std::u16string path;
};

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

TEST(SongPathTableTest, OneRecordAPathFoundByItsOwnPath)
{
    CSongPathTable<Record> table;
    EXPECT_EQ(table.Find(u"/music/one.mp3"), nullptr); // no slots yet
    EXPECT_FALSE(table.RemoveByPath(nullptr));
    EXPECT_EQ(table.FindOrAdd(nullptr), nullptr);
    EXPECT_EQ(table.GetCount(), 0);

    // Empty, short, long and non-ASCII paths.
    const std::u16string paths[] = {u"", u"/a", u"/music/one.mp3", u"/\u00e9\u4e2d/\U0001F3B5.flac",
                                    u"/a path long enough to live outside any string's own buffer, twice over.mp3"};
    std::vector<std::unique_ptr<Record>> records;
    for (const std::u16string& path : paths) {
        records.push_back(std::make_unique<Record>(path));
        EXPECT_EQ(table.FindOrAdd(records.back().get()), nullptr);
    }
    EXPECT_EQ(table.GetCount(), 5);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(table.Find(paths[i]), records[i].get()) << i;
    EXPECT_EQ(table.Find(u"/music/one.mp"), nullptr);

    // A second record of a held path is not added: the held one answers.
    Record copyOfOne(u"/music/one.mp3");
    EXPECT_EQ(table.FindOrAdd(&copyOfOne), records[2].get());
    EXPECT_EQ(table.FindOrAdd(records[2].get()), records[2].get());
    EXPECT_EQ(table.GetCount(), 5);

    // Removal goes by the path: the copy takes out the record it matches.
    EXPECT_TRUE(table.RemoveByPath(&copyOfOne));
    EXPECT_FALSE(table.RemoveByPath(records[2].get()));
    EXPECT_EQ(table.Find(u"/music/one.mp3"), nullptr);
    EXPECT_EQ(table.GetCount(), 4);

    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.Find(u"/a"), nullptr);
    EXPECT_EQ(table.FindOrAdd(records[1].get()), nullptr); // usable again
    EXPECT_EQ(table.Find(u"/a"), records[1].get());
}

// A record that moves is taken out, given its new path and added again; it
// then answers to the new path only, also after the table grew around it.
TEST(SongPathTableTest, AMovedRecordAnswersToItsNewPathOnly)
{
    CSongPathTable<Record> table;
    std::vector<std::unique_ptr<Record>> records;
    auto add = [&](int count) {
        for (int i = 0; i < count; ++i) {
            records.push_back(std::make_unique<Record>(u"/music/" + Wide(std::to_string(records.size())) + u".mp3"));
            ASSERT_EQ(table.FindOrAdd(records.back().get()), nullptr);
        }
    };
    add(10);
    Record& moved = *records[3];
    ASSERT_TRUE(table.RemoveByPath(&moved));
    moved.path = u"/elsewhere/a name long enough to leave the string's own buffer.mp3";
    ASSERT_EQ(table.FindOrAdd(&moved), nullptr);
    add(200);
    EXPECT_EQ(table.Find(u"/elsewhere/a name long enough to leave the string's own buffer.mp3"), &moved);
    EXPECT_EQ(table.Find(u"/music/3.mp3"), nullptr);
    EXPECT_EQ(table.Find(u"/music/150.mp3"), records[150].get());
    EXPECT_EQ(table.GetCount(), 210);
}

// A reserved table takes that many records without growing; it is not
// shrunk by a smaller reservation, and grows past it as records come.
TEST(SongPathTableTest, ReserveMakesRoomOnce)
{
    CSongPathTable<Record> table;
    table.Reserve(1000);
    const size_t reserved = table.GetCapacity();
    EXPECT_GE(reserved, 1000u);
    EXPECT_LE(reserved, 1300u); // about four records in five slots
    std::vector<std::unique_ptr<Record>> records;
    for (int i = 0; i < 1000; ++i) {
        records.push_back(std::make_unique<Record>(u"/r/" + Wide(std::to_string(i))));
        ASSERT_EQ(table.FindOrAdd(records.back().get()), nullptr);
    }
    EXPECT_EQ(table.GetCapacity(), reserved);
    table.Reserve(10);
    EXPECT_EQ(table.GetCapacity(), reserved);
    for (int i = 1000; i < 1100; ++i) {
        records.push_back(std::make_unique<Record>(u"/r/" + Wide(std::to_string(i))));
        ASSERT_EQ(table.FindOrAdd(records.back().get()), nullptr);
    }
    EXPECT_GT(table.GetCapacity(), reserved);
    for (const auto& record : records)
        ASSERT_EQ(table.Find(record->path), record.get());
}

// Random adds and removals over a few thousand paths of a few folders, the
// table kept at every fill from empty to full: after each step every path
// answers as a plain map of the same changes says (removals shift records
// back across the end of the slots as well).
TEST(SongPathTableTest, AgreesWithAMapThroughRandomAddsAndRemovals)
{
    std::mt19937 random(97);
    std::vector<std::unique_ptr<Record>> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(std::make_unique<Record>(u"/home/dj/Music/Artist " + Wide(std::to_string(i % 13)) +
                                                   u"/Track " + Wide(std::to_string(i)) + u".mp3"));
    for (size_t reserve : {size_t(0), size_t(3000)}) {
        SCOPED_TRACE(reserve);
        CSongPathTable<Record> table;
        table.Reserve(reserve);
        std::map<std::u16string, Record*> model;
        for (int step = 0; step < 20000; ++step) {
            Record* record = records[random() % records.size()].get();
            // Add more often than remove in the first half, the other way
            // round in the second: the fill sweeps up and down.
            const bool add = (random() % 100) < (step < 10000 ? 70u : 30u);
            if (add) {
                auto [it, added] = model.emplace(record->path, record);
                ASSERT_EQ(table.FindOrAdd(record), added ? nullptr : it->second);
            } else {
                ASSERT_EQ(table.RemoveByPath(record), model.erase(record->path) == 1);
            }
            ASSERT_EQ(size_t(table.GetCount()), model.size());
            if (step % 1000 == 999) {
                for (const auto& r : records) {
                    const auto it = model.find(r->path);
                    ASSERT_EQ(table.Find(r->path), it == model.end() ? nullptr : it->second);
                }
            }
        }
    }
}

} // namespace songpathtabletest
