#include "library/songs/SongList.h"

#include "library/songs/SongInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads append to and remove from sub-crates while others walk and
// renumber the parents under the tree lock; the whole run must finish (no
// deadlock) and, with the preference on, every parent ends up holding
// exactly the songs of its subtree.
TEST(SongListThreads, AppendersAndWalkersNeverDeadlock)
{
    SetIncludeSubcrateTracks(true);
    constexpr int kSongsPerAppender = 300;
    constexpr int kAppenders = 3;
    CArraySongList root, parent;
    std::vector<std::unique_ptr<CArraySongList>> leaves;
    parent.SetParent(&root);
    for (int i = 0; i < kAppenders; ++i) {
        leaves.push_back(std::make_unique<CArraySongList>());
        leaves.back()->SetParent(i == 0 ? static_cast<CSubSongList*>(&root) : &parent);
    }
    std::vector<std::vector<CSongInfo*>> songs(kAppenders);
    for (int t = 0; t < kAppenders; ++t) {
        for (int i = 0; i < kSongsPerAppender; ++i) {
            const std::u16string title = u"t" + std::u16string(1, char16_t(u'0' + t)) + u"-" +
                                         std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26));
            auto* song = new CSongInfo(67, (u"/music/" + title + u".mp3").c_str(), false);
            song->AddRef();
            song->SetTitle(title.c_str());
            songs[t].push_back(song);
        }
    }

    std::atomic<bool> appending{true};
    std::atomic<long> walked{0};
    auto run = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kAppenders; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kSongsPerAppender; ++i) {
                    leaves[t]->AddSong(songs[t][i]);
                    if (i % 3 == 2)
                        leaves[t]->RemoveSong(songs[t][i - 1], false);
                }
            });
        }
        std::vector<std::thread> walkers;
        for (CArraySongList* list : {&root, &parent}) {
            walkers.emplace_back([&, list] {
                while (appending.load()) {
                    list->LockTree();
                    const int32_t count = list->GetCount();
                    for (int32_t i = 0; i < count; ++i) {
                        CSongEntry* entry = list->EntryAt(i);
                        if (entry->GetText(kColumnTitle) && entry->GetPosition() >= 0)
                            walked.fetch_add(1, std::memory_order_relaxed);
                    }
                    list->UnlockTree();
                    list->RenumberIfPending();
                    std::this_thread::yield();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        appending = false;
        for (auto& walker : walkers)
            walker.join();
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the song lists deadlocked";
    run.get();

    const int32_t kept = kSongsPerAppender - kSongsPerAppender / 3;
    EXPECT_EQ(leaves[1]->GetCount(), kept);
    EXPECT_EQ(parent.GetCount(), 2 * kept);
    EXPECT_EQ(root.GetCount(), 3 * kept);
    root.RenumberIfPending();
    for (int32_t i = 0; i < root.GetCount(); ++i)
        EXPECT_EQ(root.EntryAt(i)->GetContributorCount(), 1);
    EXPECT_GT(walked.load(), 0);

    leaves.clear();
    SetIncludeSubcrateTracks(false);
    for (auto& list : songs) {
        for (CSongInfo* song : list)
            song->Release();
    }
}

// A record's sort texts are read under the record's lock on one thread while
// another sets the record's columns under the song data lock. A sort text the
// record keeps no copy of (served by its value) must never be read after the
// value it came from was replaced: each text read is one the setter wrote.
TEST(SongRecordThreads, SortTextReadersNeverSeeAReplacedValue)
{
    auto* song = new CSongInfo(67, u"/music/a.mp3", false);
    song->AddRef();
    const char16_t* const kTitles[] = {u"Alpha Beta", u"gamma"};
    const char16_t* const kYears[] = {u"1999", u"2005"};
    song->SetTitle(kTitles[0]);
    song->SetYear(kYears[0]);
    constexpr int kChanges = 4000;
    std::atomic<bool> setting{true};
    std::atomic<long> read{0};
    std::thread setter([&] {
        for (int i = 0; i < kChanges; ++i) {
            song->SetTitle(kTitles[i % 2]);
            song->SetYear(kYears[(i / 2) % 2]);
        }
        setting = false;
    });
    bool columns[kColumnCount] = {};
    columns[kColumnTitle] = true;
    columns[kColumnYear] = true;
    const std::u16string titles[] = {u"alpha beta", u"gamma"};
    bool allKnown = true;
    while (setting.load() || read.load() == 0) {
        std::u16string texts;
        song->AppendSortTexts(columns, texts);
        const size_t end = texts.find(u'\0');
        const std::u16string title = texts.substr(0, end);
        const std::u16string year = texts.substr(end + 1, texts.size() - end - 2);
        allKnown = allKnown && (title == titles[0] || title == titles[1]) && (year == kYears[0] || year == kYears[1]);
        read.fetch_add(1, std::memory_order_relaxed);
    }
    setter.join();
    EXPECT_TRUE(allKnown);
    EXPECT_EQ(song->GetSortTextCopy(kColumnTitle), u"gamma"); // the last title set
    song->Release();
}

// The path columns are views of the record's path. A writer of the record's
// block (the database's journal thread) reads them under the value store's
// lock only, and a search reads the file name's sort text under the record's
// lock, while another thread moves the record from path to path: each reads
// a whole path that was set, never a freed or half-changed one.
TEST(SongRecordThreads, PathReadersSeeWholePathsWhileThePathChanges)
{
    const std::u16string kPaths[] = {u"/music/Some Artist/Some Album/01 A Long Enough Title.mp3", u"/b.mp3"};
    auto* song = new CSongInfo(67, kPaths[0].c_str(), false);
    song->AddRef();
    constexpr int kChanges = 3000;
    std::atomic<bool> setting{true};
    std::atomic<long> read{0};
    std::thread setter([&] {
        for (int i = 1; i <= kChanges; ++i)
            song->SetPath(kPaths[i % 2].c_str());
        setting = false;
    });
    bool columns[kColumnCount] = {};
    columns[kColumnFileName] = true;
    const std::u16string names[] = {u"01 a long enough title.mp3", u"b.mp3"};
    bool allKnown = true;
    while (setting.load() || read.load() == 0) {
        const std::vector<uint8_t> block = song->SerializeToVector(false);
        auto* copy = new CSongEntryData;
        copy->AddRef();
        copy->Deserialize(block.data(), block.size(), false);
        const auto* path = static_cast<const char16_t*>(copy->GetValue(kColumnPath));
        const char16_t* name = copy->GetText(kColumnFileName);
        const std::u16string shown = path ? path : u"";
        const std::u16string nameShown = name ? name : u"";
        copy->Release();
        allKnown = allKnown && (shown == kPaths[0] || shown == kPaths[1]) && !nameShown.empty() &&
                   shown.size() > nameShown.size() &&
                   shown.compare(shown.size() - nameShown.size(), std::u16string::npos, nameShown) == 0;
        std::u16string sortTexts;
        song->AppendSortTexts(columns, sortTexts);
        const std::u16string sortName = sortTexts.substr(0, sortTexts.find(u'\0'));
        allKnown = allKnown && (sortName == names[0] || sortName == names[1]);
        read.fetch_add(1, std::memory_order_relaxed);
    }
    setter.join();
    EXPECT_TRUE(allKnown);
    EXPECT_EQ(song->GetPath(), kPaths[kChanges % 2]);
    song->Release();
}

} // namespace

// Threads that store the same new short values of a repeating column at the
// same time end up viewing one copy of each, and read it whole: the copy is
// published to the threads that find it without taking a lock.
TEST(KeptValueThreads, StoresSettingTheSameValuesAtOnceShareOneCopy)
{
    constexpr int kThreads = 4;
    constexpr int kValues = 400;
    std::vector<std::vector<const void*>> seen(kThreads, std::vector<const void*>(kValues, nullptr));
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int k = 0; k < kValues; ++k) {
                const int value = (k * 7 + t * 13) % kValues; // each thread in its own order
                const std::u16string text = u"kept " + std::u16string(1, char16_t(u'A' + value / 26)) +
                                            std::u16string(1, char16_t(u'a' + value % 26));
                CEntryData store;
                store.SetFromText(kColumnGenre, text.c_str());
                const char16_t* stored = static_cast<const char16_t*>(store.GetValuePointer(kColumnGenre));
                if (stored == nullptr || std::u16string(stored) != text)
                    wrong.fetch_add(1);
                seen[t][value] = stored;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int k = 0; k < kValues; ++k)
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][k], seen[0][k]) << k;
}
