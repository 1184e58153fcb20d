// Test label: threads (the drive's worker writes and reads the history files)
// The play history across a restart: a session recorded through the
// history manager and the drive of the main library folder is there, with
// its entries, for a new manager on the same library; libinspect reads the
// files.
#include "library/SongReviewManager.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongReview.h"
#include "library/SongReviewJournal.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Drives.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

// One run of the program's library: the database manager with the drive
// of the main library folder open, and the history manager.
struct LibraryRun {
    explicit LibraryRun(const std::u16string& root)
    {
        songrecord::SetDatabaseLink(&database);
        SetSongReviewHost(&history);
        drive = database.GetOrCreateDriveContainer(kKey, root, u"main");
    }
    ~LibraryRun()
    {
        database.CloseDrive(kKey, true);
        SetSongReviewHost(nullptr);
        songrecord::SetDatabaseLink(nullptr);
    }
    static constexpr uint16_t kKey = 60;
    CDatabaseManager database;
    CSongReviewManager history;
    CDriveContainer* drive = nullptr;
};

// A main library folder in a folder of the test, and the root of its drive.
struct HistoryLibrary {
    HistoryLibrary()
    {
        fs::create_directories(main);
        env.Set("TARVEX_LIBRARY_ROOT", main.string());
        platform::Drive holder;
        root = Utf8ToWide(platform::FindDriveForPath(main.string(), holder) ? holder.rootText : "/");
    }
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    fs::path main = dir.Path() / "Library";
    std::u16string root;
};

TEST(SongReviewPersistence, ASessionRecordedInOneRunIsThereWithItsEntriesInTheNext)
{
    HistoryLibrary library;
    const fs::path& main = library.main;
    const std::u16string& root = library.root;

    uint32_t sessionId = 0;
    std::vector<uint32_t> entryIds;
    std::u16string name;
    {
        LibraryRun first(root);
        ASSERT_TRUE(PumpMessagesUntil([&] { return first.history.GetJournal() != nullptr; }));
        EXPECT_EQ(first.history.GetSessionCount(), 0u);
        for (const char16_t* title : {u"One", u"Two", u"Three"}) {
            CSongInfo* song = CreateSongInfoForPath(0, (u"/music/" + std::u16string(title) + u".mp3").c_str(), false);
            song->AddRef();
            song->SetTitle(title);
            CSongReviewEntry* entry = first.history.AddSongToLiveSession(song, 1);
            ASSERT_NE(entry, nullptr);
            entryIds.push_back(entry->GetEntryId());
            song->Release();
        }
        CSongReviewSession* live = first.history.GetLiveSession();
        ASSERT_NE(live, nullptr);
        sessionId = live->GetSessionId();
        name = live->GetText(kColumnSessionName);
        first.history.EndCurrentSession();
    }
    const fs::path history = main / "History" / "history.database";
    const fs::path session = main / "History" / "Sessions" / (std::to_string(sessionId) + ".session");
    ASSERT_TRUE(fs::exists(history));
    ASSERT_TRUE(fs::exists(session));
    // libinspect reads both files record by record.
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    const auto sessions = testsupport::RunCommand({tool, "dump", history.string()});
    ASSERT_EQ(sessions.status, 0) << sessions.output;
    EXPECT_EQ(sessions.output.rfind("vrsn text \"1.0/Tarvex Spinorastix Review\"", 0), 0u) << sessions.output;
    EXPECT_NE(sessions.output.find("osen"), std::string::npos) << sessions.output;
    // The session's entries stay held (shown) after its end: its changes
    // were appended, each one a whole record.
    auto oentRecords = [&] {
        const auto entries = testsupport::RunCommand({tool, "dump", session.string()});
        EXPECT_EQ(entries.status, 0) << entries.output;
        EXPECT_NE(entries.output.find(", 0 unread)"), std::string::npos) << entries.output;
        size_t records = 0;
        for (size_t at = entries.output.find("\noent"); at != std::string::npos;
             at = entries.output.find("\noent", at + 1))
            ++records;
        return records;
    };
    EXPECT_GE(oentRecords(), 3u);

    LibraryRun second(root);
    ASSERT_TRUE(PumpMessagesUntil([&] { return second.history.GetJournal() != nullptr; }));
    ASSERT_EQ(second.history.GetSessionCount(), 1u);
    CSongReviewSession* again = second.history.CopySessions()[0];
    again->Release(); // the manager keeps it
    EXPECT_EQ(again->GetSessionId(), sessionId);
    EXPECT_EQ(std::u16string(again->GetText(kColumnSessionName)), name);
    EXPECT_TRUE(again->HasEndTime());
    EXPECT_FALSE(again->IsLoaded()); // its entries wait in their file
    second.history.AcquireSession(again);
    ASSERT_TRUE(PumpMessagesUntil([&] { return again->IsLoaded(); }));
    std::vector<CSongReviewEntry*> read = again->CopyEntries();
    ASSERT_EQ(read.size(), 3u);
    const char16_t* titles[] = {u"One", u"Two", u"Three"};
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]->GetEntryId(), entryIds[i]);
        EXPECT_EQ(std::u16string(read[i]->GetText(kColumnTitle)), titles[i]);
        read[i]->Release();
    }
    // New ids go past those of the sessions and entries read.
    EXPECT_GT(second.history.CreateSession()->GetSessionId(), entryIds.back());
    // The last holder lets go: the file is written whole, one record per
    // entry.
    second.history.ReleaseSession(again);
    ASSERT_TRUE(PumpMessagesUntil([&] { return !second.history.GetJournal()->HasWork(); }));
    EXPECT_EQ(oentRecords(), 3u);
}

// A track loaded while the drive still loads (before the history is read)
// starts a session whose ids were taken before the file's were known: it
// goes behind the sessions read, with ids above theirs, and is written.
TEST(SongReviewPersistence, ASessionStartedBeforeTheHistoryIsReadIsKeptWithNewIds)
{
    HistoryLibrary library;
    const fs::path& main = library.main;
    const std::u16string& root = library.root;
    auto load = [](CSongReviewManager& history, const char16_t* title) {
        CSongInfo* song = CreateSongInfoForPath(0, (u"/music/" + std::u16string(title) + u".mp3").c_str(), false);
        song->AddRef();
        song->SetTitle(title);
        CSongReviewEntry* entry = history.AddSongToLiveSession(song, 1);
        song->Release();
        return entry;
    };
    {
        LibraryRun first(root);
        ASSERT_TRUE(PumpMessagesUntil([&] { return first.history.GetJournal() != nullptr; }));
        load(first.history, u"Read");
        first.history.EndCurrentSession();
    }
    uint32_t earlyId = 0;
    {
        LibraryRun second(root);
        ASSERT_EQ(second.history.GetJournal(), nullptr); // nothing delivered yet
        load(second.history, u"Early");
        ASSERT_TRUE(PumpMessagesUntil([&] { return second.history.GetJournal() != nullptr; }));
        ASSERT_EQ(second.history.GetSessionCount(), 2u);
        CSongReviewSession* live = second.history.GetLiveSession();
        ASSERT_NE(live, nullptr); // still the newest
        std::vector<CSongReviewSession*> sessions = second.history.CopySessions();
        EXPECT_EQ(sessions[1], live);
        EXPECT_GT(live->GetSessionId(), sessions[0]->GetSessionId());
        std::vector<CSongReviewEntry*> entries = live->CopyEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_GT(entries[0]->GetEntryId(), live->GetSessionId());
        for (CSongReviewEntry* entry : entries)
            entry->Release();
        for (CSongReviewSession* session : sessions)
            session->Release();
        load(second.history, u"Later"); // joins the same live session
        earlyId = live->GetSessionId();
        second.history.EndCurrentSession();
    }
    LibraryRun third(root);
    ASSERT_TRUE(PumpMessagesUntil([&] { return third.history.GetJournal() != nullptr; }));
    std::vector<CSongReviewSession*> sessions = third.history.CopySessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1]->GetSessionId(), earlyId);
    const std::vector<std::vector<std::u16string>> expected = {{u"Read"}, {u"Early", u"Later"}};
    for (size_t i = 0; i < sessions.size(); ++i) {
        third.history.AcquireSession(sessions[i]);
        ASSERT_TRUE(PumpMessagesUntil([&] { return sessions[i]->IsLoaded(); }));
        std::vector<std::u16string> titles;
        for (CSongReviewEntry* entry : sessions[i]->CopyEntries()) {
            titles.push_back(entry->GetText(kColumnTitle));
            entry->Release();
        }
        EXPECT_EQ(titles, expected[i]) << "session " << i;
        third.history.ReleaseSession(sessions[i]);
        sessions[i]->Release();
    }
}

TEST(SongReviewPersistence, TheColumnLayoutAndOneRecordPerSessionAreKeptAcrossARestart)
{
    HistoryLibrary library;
    const fs::path& main = library.main;
    const std::u16string& root = library.root;
    const fs::path history = main / "History" / "history.database";
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };

    EntryDataColumnList before;
    {
        LibraryRun first(root);
        ASSERT_TRUE(PumpMessagesUntil([&] { return first.history.GetJournal() != nullptr; }));
        first.history.AddDefaultColumnSet();
        for (const char16_t* title : {u"One", u"Two"}) {
            CSongInfo* song = CreateSongInfoForPath(0, (u"/music/" + std::u16string(title) + u".mp3").c_str(), false);
            song->AddRef();
            song->SetTitle(title);
            ASSERT_NE(first.history.AddSongToLiveSession(song, 1), nullptr);
            song->Release();
        }
        first.history.EndCurrentSession();
        // The user widens the notes and moves the deck column to the front;
        // the table's notices go to the history file.
        {
            std::lock_guard<CLock> guard(first.history.WorkingListLock());
            first.history.FindColumn(kColumnNotes)->SetMaxWidth(500); // its longest text
        }
        first.history.SetColumnWidth(kColumnNotes, 420, false);
        first.history.MoveColumnAfter(kColumnDeck, CEntryDataTable::kNextSortColumn);
        for (ColumnId id : {kColumnNotes, kColumnDeck, kColumnPeriodName}) {
            std::lock_guard<CLock> guard(first.history.WorkingListLock());
            CEntryDataColumn* column = first.history.FindColumn(id);
            ASSERT_NE(column, nullptr);
            const int32_t message = id == kColumnNotes ? kEntryDataColumnWidthChanged : kEntryDataColumnPositionChanged;
            SendInternalMessage(message, column, &first.history);
        }
        before = first.history.GetColumns();
        ASSERT_TRUE(PumpMessagesUntil([&] { return !first.history.GetJournal()->HasWork(); }));
        const auto appended = testsupport::RunCommand({tool, "dump", history.string()});
        ASSERT_EQ(appended.status, 0) << appended.output;
        EXPECT_GT(count(appended.output, "\nosen"), 1u) << appended.output; // the session's changes, appended
        EXPECT_EQ(count(appended.output, "\nocol"), 3u) << appended.output;
    }
    // At the save the file was written afresh: one record per session and
    // column, read by a tool of its own.
    const auto saved = testsupport::RunCommand({tool, "dump", history.string()});
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(count(saved.output, "\nosen"), 1u) << saved.output;
    EXPECT_EQ(count(saved.output, "\nocol"), 3u) << saved.output;
    EXPECT_NE(saved.output.find(", 0 unread)"), std::string::npos) << saved.output;

    LibraryRun second(root);
    second.history.AddDefaultColumnSet(); // the defaults, then what the file kept
    ASSERT_TRUE(PumpMessagesUntil([&] { return second.history.GetJournal() != nullptr; }));
    EXPECT_EQ(second.history.GetSessionCount(), 1u);
    const EntryDataColumnList after = second.history.GetColumns();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i]->id, before[i]->id) << "place " << i;
        EXPECT_EQ(after[i]->width, before[i]->width) << "place " << i;
        EXPECT_EQ(after[i]->maxWidth, before[i]->maxWidth) << "place " << i;
    }
    EXPECT_EQ(after[0]->id, kColumnDeck);
    EXPECT_EQ(second.history.GetColumnWidth(kColumnNotes), 420);
}

} // namespace
