// The history session file: records written by hand the way another writer
// (or an older version) may have left them, read back; changes appended and
// the whole file rewritten, then read by a fresh journal.
#include "library/SongReviewJournal.h"

#include "core/TextConversion.h"
#include "library/SongReview.h"
#include "tests/support/RecordBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = testsupport::RecordBytes;
using testsupport::Record;
using testsupport::RecordText;
using testsupport::RecordU32;

// Serialises a throwaway entry through the real class, so the records built by hand carry the same
// payload the journal itself would read. The mark is stored even when it is 0, so it can be read
// back without a null check.
Bytes EntryBytes(int32_t id, const char16_t* title, bool recentlyPlayed = false)
{
    CSongReviewEntry entry;
    entry.SetValue(kColumnUniqueId, &id, false);
    entry.SetText(kColumnTitle, title, false);
    const uint8_t mark = recentlyPlayed ? 1 : 0;
    entry.SetValue(kColumnRecentlyPlayed, &mark, false);
    return entry.SerializeToVector(true);
}

// An entry record is two layers deep: "oent" around an inner record around the entry's bytes. The
// inner tag is a parameter so that a test can give one the reader doesn't accept.
Bytes Entry(int32_t id, const char16_t* title, const char* inner = "adat", bool recentlyPlayed = false)
{
    return Record("oent", Record(inner, EntryBytes(id, title, recentlyPlayed)));
}

// A removal carries only the id, in a "uent" record inside "oren".
Bytes Removed(uint32_t id) { return Record("oren", Record("uent", RecordU32(id))); }

Bytes Version(const std::string& text) { return Record("vrsn", RecordText(text)); }

// Fixture around one session with id 5, whose file is "5.session" in a temporary folder. Tests
// either write that file by hand or let m_journal write it, then read it with a second journal, so
// that what they compare comes from the disk.
class SongReviewJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int32_t id = 5;
        m_session.SetValue(kColumnUniqueId, &id, false);
        m_journal.SetSession(&m_session, Utf8ToWide(m_dir.Path().string()));
    }
    // The titles of the entries a fresh journal reads from the file.
    std::vector<std::u16string> ReadTitles(CSongReviewSession* session = nullptr)
    {
        // A new reader each time: nothing still held in m_journal's memory can make a check pass.
        CSongReviewSessionJournal reader(0, u"/");
        reader.SetSession(session ? session : &m_session, Utf8ToWide(m_dir.Path().string()));
        reader.Load();
        std::vector<std::u16string> titles;
        for (CSongReviewEntry* entry : reader.TakeEntries()) {
            titles.push_back(entry->GetText(kColumnTitle) ? entry->GetText(kColumnTitle) : u"");
            // TakeEntries hands over the references, so each entry is released once its title has
            // been copied.
            entry->Release();
        }
        return titles;
    }
    void Write(const Bytes& bytes) { testsupport::WriteFileBytes(m_dir.Path() / "5.session", bytes); }

    testsupport::TempDir m_dir;
    CSongReviewSession m_session;
    CSongReviewSessionJournal m_journal{0, u"/"};
};

TEST_F(SongReviewJournalTest, VersionOneOfAnyMinorIsReadAndTwoIsNot)
{
    EXPECT_EQ(m_journal.GetPath(), Utf8ToWide((m_dir.Path() / "5.session").string()));
    EXPECT_EQ(CSongReviewJournal::VersionText(), u"1.0/Tarvex Spinorastix Review");
    // Only the number before the dot decides: 1.7 is read like 1.0. Below, 2.0 yields nothing
    // although the entry record has the same form.
    Write(Version("1.7/Tarvex Spinorastix Review") + Entry(1, u"kept"));
    EXPECT_EQ(ReadTitles(), std::vector<std::u16string>{u"kept"});
    Write(Version("2.0/Tarvex Spinorastix Review") + Entry(1, u"newer"));
    EXPECT_TRUE(ReadTitles().empty());
    Write(Version("") + Entry(1, u"none"));
    EXPECT_TRUE(ReadTitles().empty());
}

TEST_F(SongReviewJournalTest, ALaterRecordOfAnIdReplacesOrRemovesTheEarlierOne)
{
    // Id 12 occurs twice and must give one entry with the later title, not two.
    Write(Version("1.0/x") + Entry(12, u"first") + Entry(12, u"second") + Entry(13, u"other"));
    EXPECT_EQ(ReadTitles(), (std::vector<std::u16string>{u"second", u"other"}));
    // Two "oent" for 12, then "oren" 12: no entry 12; an "oren" for an id
    // never read changes nothing.
    Write(Version("1.0/x") + Entry(12, u"first") + Entry(12, u"second") + Removed(12) + Removed(99) +
          Entry(13, u"other"));
    EXPECT_EQ(ReadTitles(), std::vector<std::u16string>{u"other"});
    // An inner tag that does not begin with "a" yields nothing; reading
    // goes on with the next record. So does a record cut short.
    Write(Version("1.0/x") + Entry(14, u"hidden", "xdat") + Entry(15, u"shown") + Bytes{'o', 'e', 'n', 't', 0, 0});
    EXPECT_EQ(ReadTitles(), std::vector<std::u16string>{u"shown"});
}

TEST_F(SongReviewJournalTest, TheClearRecentlyPlayedMarkClearsEveryEntryReadAndThenItself)
{
    Write(Version("1.0/x") + Entry(1, u"a", "adat", true) + Entry(2, u"b", "adat", true));
    const uint8_t pending = 1;
    // The mark is set on the session, not in the file. Load applies it to the entries it reads,
    // which were stored with 1, and then resets it, so that later plays are not cleared by another
    // load.
    m_session.SetValue(kColumnClearRecentlyPending, &pending, false);
    m_journal.Load();
    std::vector<CSongReviewEntry*> read = m_journal.TakeEntries();
    ASSERT_EQ(read.size(), 2u);
    for (CSongReviewEntry* entry : read) {
        // The stored 1 has become 0. The pointer can be followed because EntryBytes wrote a value
        // for each entry.
        EXPECT_EQ(*static_cast<const uint8_t*>(entry->GetValue(kColumnRecentlyPlayed)), 0);
        entry->Release();
    }
    EXPECT_EQ(*static_cast<const uint8_t*>(m_session.GetValue(kColumnClearRecentlyPending)), 0);
}

TEST_F(SongReviewJournalTest, AppendedChangesAndAWholeRewriteReadBack)
{
    m_session.StartSession();
    std::vector<CSongReviewEntry*> entries;
    for (int32_t id = 6; id <= 8; ++id) {
        auto* entry = new CSongReviewEntry();
        entry->SetValue(kColumnUniqueId, &id, false);
        entry->SetText(kColumnTitle, (u"t" + Utf8ToWide(std::to_string(id))).c_str(), false);
        m_session.AddEntry(entry);
        // Adding to the session and queueing for the file are separate steps: the first changes
        // what a rewrite will hold, the second what Flush appends.
        m_journal.QueueEntry(entry, true);
        entries.push_back(entry);
    }
    // Only the file is told of the removal; the session still holds entry 7. The two reads below
    // differ for that reason.
    m_journal.QueueEntry(entries[1], false); // 7 removed
    m_journal.Flush();
    // The appended removal hides 7 from a reader, leaving 6 and 8.
    EXPECT_EQ(ReadTitles(), (std::vector<std::u16string>{u"t6", u"t8"}));

    // The rewrite holds the session's entries, "oent" only.
    ASSERT_TRUE(m_journal.NeedsRewrite());
    ASSERT_TRUE(m_journal.Rewrite());
    // The rewrite is built from the session rather than from the file's records, so 7 is back and
    // the "oren" record is gone.
    EXPECT_EQ(ReadTitles(), (std::vector<std::u16string>{u"t6", u"t7", u"t8"}));
    const Bytes bytes = testsupport::ReadFileBytes(m_dir.Path() / "5.session");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("oren"), std::string::npos);
    // The session's highest entry id is now 8, the largest of 6, 7 and 8.
    EXPECT_EQ(*static_cast<const int32_t*>(m_session.GetValue(kColumnHighestEntryId)), 8);

    // A file with a record it does not understand is never rewritten.
    Write(Version("1.0/x") + Entry(6, u"t6") + Record("zzzz", RecordU32(1)));
    // A separate journal, so that what it knows of the file comes from its own Load, including the
    // "zzzz" record.
    CSongReviewSessionJournal other(0, u"/");
    other.SetSession(&m_session, Utf8ToWide(m_dir.Path().string()));
    other.Load();
    for (CSongReviewEntry* entry : other.TakeEntries())
        entry->Release();
    // With a change queued there is something to write, so the refusal below can't be put down to
    // an idle journal. The queued entry isn't added to the file by the refused call either.
    other.QueueEntry(entries[0], true);
    EXPECT_FALSE(other.Rewrite());
    EXPECT_EQ(testsupport::ReadFileBytes(m_dir.Path() / "5.session"),
              Version("1.0/x") + Entry(6, u"t6") + Record("zzzz", RecordU32(1)));
}

// ---- history.database --------------------------------------------------

Bytes SessionBytes(int32_t id, const char16_t* name)
{
    CSongReviewSession session;
    session.SetValue(kColumnUniqueId, &id, false);
    session.SetText(kColumnSessionName, name, false);
    return session.SerializeToVector(true);
}

// Same two layers as an entry record, with "osen" outside.
Bytes Session(int32_t id, const char16_t* name) { return Record("osen", Record("adat", SessionBytes(id, name))); }

// Unlike sessions and entries, a column is stored as four small records, one per number, each with
// its own tag. The reader can thus find a value by tag, and a test can leave one out.
Bytes Column(uint32_t id, uint32_t width, uint32_t maxWidth, uint32_t position)
{
    return Record("ocol", Record("ucol", RecordU32(id)) + Record("uwid", RecordU32(width)) + Record("umax", RecordU32(maxWidth)) +
                              Record("upos", RecordU32(position)));
}

// Fixture for the database file, which holds sessions and column layouts together. Read() shows
// what the records amount to after replacements and removals, while Count() shows how many are
// physically there; the tests need both to tell a merged queue from a merged read.
class SongReviewDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { m_journal.SetPath(Utf8ToWide(File().string())); }
    fs::path File() const { return m_dir.Path() / "history.database"; }
    void Write(const Bytes& bytes) { testsupport::WriteFileBytes(File(), bytes); }
    // What a fresh journal reads: session names, and columns as
    // "id:width/max@place".
    std::pair<std::vector<std::u16string>, std::vector<std::string>> Read()
    {
        // As with the session file, a fresh journal makes the disk the only source.
        CSongReviewDatabaseJournal reader(0, u"/");
        reader.SetPath(Utf8ToWide(File().string()));
        reader.Load();
        std::vector<std::u16string> names;
        for (CSongReviewSession* session : reader.TakeSessions()) {
            names.push_back(session->GetText(kColumnSessionName) ? session->GetText(kColumnSessionName) : u"");
            session->Release();
        }
        std::vector<std::string> columns;
        for (const SongReviewColumnLayout& c : reader.TakeColumns())
            columns.push_back(std::to_string(c.id) + ":" + std::to_string(c.width) + "/" + std::to_string(c.maxWidth) +
                              "@" + std::to_string(c.position));
        return {names, columns};
    }
    size_t Count(const char* tag)
    {
        // Searches the raw bytes, so superseded records count too. This works as long as no name
        // in the test data contains the tag's four letters.
        const Bytes bytes = testsupport::ReadFileBytes(File());
        const std::string text(bytes.begin(), bytes.end());
        size_t n = 0;
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
            ++n;
        return n;
    }

    testsupport::TempDir m_dir;
    CSongReviewDatabaseJournal m_journal{0, u"/"};
};

TEST_F(SongReviewDatabaseTest, ColumnRecordsAreReadByTheirTagsAndHostileOnesGiveNothing)
{
    // Good records stand before, between and after the bad ones, so a reader that stopped at the
    // first bad one would lose "Sat" or a column. Column 49 goes from 300 to its maximum of 250,
    // column 31 from 0/0 to 2/2, and column 28 keeps 130 from its later record.
    Write(Version("1.0/x") + Session(3, u"Fri") + Column(49, 300, 250, 4) // width above its maximum: the maximum
          + Column(31, 0, 0, 0)                                         // below 2: 2
          + Record("ocol", Record("uwid", RecordU32(9)))                       // no column id
          + Column(70, 100, 100, 1)                                     // no such column
          + Record("ocol", Record("ucol", Bytes{0, 0}))                 // a short id
          + Column(28, 120, 300, 2) + Column(28, 130, 300, 1)           // the later one wins
          + Column(45, 50, 60, 3) + Record("ocrm", Record("ucol", RecordU32(45))) // removed
          + Session(4, u"Sat") + Record("ocol", Bytes{0, 0, 0}));       // cut short at the end
    const auto read = Read();
    EXPECT_EQ(read.first, (std::vector<std::u16string>{u"Fri", u"Sat"}));
    // The columns come back by position, 0, 1, 4, and not in the file's order, which began with
    // 49.
    EXPECT_EQ(read.second, (std::vector<std::string>{"31:2/2@0", "28:130/300@1", "49:250/250@4"}));
}

TEST_F(SongReviewDatabaseTest, AQueuedChangeNotYetBeingWrittenTakesTheNewState)
{
    CSongReviewSession a, b;
    const int32_t idA = 3, idB = 4;
    a.SetValue(kColumnUniqueId, &idA, false);
    b.SetValue(kColumnUniqueId, &idB, false);
    a.SetText(kColumnSessionName, u"a1", false);
    // The change at the head of the queue is not touched by later ones, so "a1" reaches the file
    // even though it is soon out of date.
    m_journal.QueueSession(&a, true); // first: the writer may hold it, so it is left as it is
    a.SetText(kColumnSessionName, u"a2", false);
    m_journal.QueueSession(&a, true);
    b.SetText(kColumnSessionName, u"b", false);
    m_journal.QueueSession(&b, true);
    a.SetText(kColumnSessionName, u"a3", false);
    // "a3" takes over the slot of "a2" and stays ahead of "b" instead of joining the end.
    m_journal.QueueSession(&a, true); // refreshes the second change
    CEntryDataColumn notes(kColumnNotes);
    notes.maxWidth = 400;
    notes.width = 100;
    m_journal.QueueColumn(&notes, true);
    notes.width = 200;
    m_journal.QueueColumn(&notes, true);
    // The four are a1, a3, b and the column; the column's second state, width 200, replaced its
    // first.
    EXPECT_EQ(m_journal.PendingCount(), 4u);
    m_journal.Flush();
    // The file holds a1, a3 and b, yet the read below gives two sessions, because the later record
    // of id 3 wins there.
    EXPECT_EQ(Count("osen"), 3u);
    EXPECT_EQ(Count("ocol"), 1u);
    const auto read = Read();
    EXPECT_EQ(read.first, (std::vector<std::u16string>{u"a3", u"b"}));
    // The position was not set on this column, and it comes back as -1.
    EXPECT_EQ(read.second, (std::vector<std::string>{"49:200/400@-1"}));
    // A removal takes the place of a queued change too.
    m_journal.QueueSession(&b, true);
    // b is queued first on purpose: as the head it is left alone, and a's change comes second,
    // where the removal can replace it. That makes two pending changes instead of three.
    m_journal.QueueSession(&a, true);
    m_journal.QueueSession(&a, false);
    EXPECT_EQ(m_journal.PendingCount(), 2u);
    m_journal.Flush();
    EXPECT_EQ(Read().first, (std::vector<std::u16string>{u"b"}));
}

TEST_F(SongReviewDatabaseTest, TheSaveWritesTheNewestRecordsAfreshOrLeavesAFileItDoesNotUnderstand)
{
    // Session 3 is replaced, session 4 removed and column 49 replaced, so of seven records after
    // the version just two are still current: "a2" and the width of 120.
    const Bytes superseded = Version("1.0/x") + Session(3, u"a1") + Column(49, 100, 400, 0) + Session(4, u"b") +
                             Session(3, u"a2") + Record("osrm", Record("uses", RecordU32(4))) + Column(49, 120, 400, 1);
    Write(superseded);
    // m_journal has not loaded anything; Rewrite works from what is in the file.
    ASSERT_TRUE(m_journal.Rewrite());
    // The version record is replaced as well: "1.0/x" gives way to the journal's own text.
    EXPECT_EQ(testsupport::ReadFileBytes(File()),
              Version(WideToUtf8(CSongReviewJournal::VersionText())) + Session(3, u"a2") + Column(49, 120, 400, 1));
    // Nothing superseded: the file is left as it is.
    const auto written = fs::last_write_time(File());
    ASSERT_TRUE(m_journal.Rewrite());
    // The call still returns true: having nothing to do counts as success, and the unchanged time
    // shows that no write took place.
    EXPECT_EQ(fs::last_write_time(File()), written);

    // A record of another kind: never written afresh, byte for byte the same.
    CSongReviewDatabaseJournal other(0, u"/");
    other.SetPath(Utf8ToWide(File().string()));
    // The superseded records are kept in front, so there would be a reason to rewrite; the "zzzz"
    // record alone must prevent it.
    const Bytes foreign = superseded + Record("zzzz", RecordU32(1));
    Write(foreign);
    other.Load();
    for (CSongReviewSession* session : other.TakeSessions())
        session->Release();
    EXPECT_FALSE(other.Rewrite());
    EXPECT_EQ(testsupport::ReadFileBytes(File()), foreign);
    // Nor a file of another version.
    const Bytes newer = Version("2.0/x") + Session(3, u"a1") + Session(3, u"a2");
    Write(newer);
    EXPECT_FALSE(m_journal.Rewrite());
    EXPECT_EQ(testsupport::ReadFileBytes(File()), newer);
}

} // namespace
