// The history session file: records written by hand the way another writer
// (or an older version) may have left them, read back; changes appended and
// the whole file rewritten, then read by a fresh journal.
#include "library/SongReviewJournal.h"

#include "core/TextConversion.h"
#include "library/SongReview.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes Record(const char* tag, const Bytes& payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes out(tag, tag + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Text(const std::string& ascii)
{
    Bytes out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes EntryBytes(int32_t id, const char16_t* title, bool recentlyPlayed = false)
{
    CSongReviewEntry entry;
    entry.SetValue(kColumnUniqueId, &id, false);
    entry.SetText(kColumnTitle, title, false);
    const uint8_t mark = recentlyPlayed ? 1 : 0;
    entry.SetValue(kColumnRecentlyPlayed, &mark, false);
    return entry.SerializeToVector(true);
}

Bytes Entry(int32_t id, const char16_t* title, const char* inner = "adat", bool recentlyPlayed = false)
{
    return Record("oent", Record(inner, EntryBytes(id, title, recentlyPlayed)));
}

Bytes Removed(uint32_t id) { return Record("oren", Record("uent", U32(id))); }

Bytes Version(const std::string& text) { return Record("vrsn", Text(text)); }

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
        CSongReviewSessionJournal reader(0, u"/");
        reader.SetSession(session ? session : &m_session, Utf8ToWide(m_dir.Path().string()));
        reader.Load();
        std::vector<std::u16string> titles;
        for (CSongReviewEntry* entry : reader.TakeEntries()) {
            titles.push_back(entry->GetText(kColumnTitle) ? entry->GetText(kColumnTitle) : u"");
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
    Write(Version("1.7/Tarvex Spinorastix Review") + Entry(1, u"kept"));
    EXPECT_EQ(ReadTitles(), std::vector<std::u16string>{u"kept"});
    Write(Version("2.0/Tarvex Spinorastix Review") + Entry(1, u"newer"));
    EXPECT_TRUE(ReadTitles().empty());
    Write(Version("") + Entry(1, u"none"));
    EXPECT_TRUE(ReadTitles().empty());
}

TEST_F(SongReviewJournalTest, ALaterRecordOfAnIdReplacesOrRemovesTheEarlierOne)
{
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
    m_session.SetValue(kColumnClearRecentlyPending, &pending, false);
    m_journal.Load();
    std::vector<CSongReviewEntry*> read = m_journal.TakeEntries();
    ASSERT_EQ(read.size(), 2u);
    for (CSongReviewEntry* entry : read) {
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
        m_journal.QueueEntry(entry, true);
        entries.push_back(entry);
    }
    m_journal.QueueEntry(entries[1], false); // 7 removed
    m_journal.Flush();
    EXPECT_EQ(ReadTitles(), (std::vector<std::u16string>{u"t6", u"t8"}));

    // The rewrite holds the session's entries, "oent" only.
    ASSERT_TRUE(m_journal.NeedsRewrite());
    ASSERT_TRUE(m_journal.Rewrite());
    EXPECT_EQ(ReadTitles(), (std::vector<std::u16string>{u"t6", u"t7", u"t8"}));
    const Bytes bytes = testsupport::ReadFileBytes(m_dir.Path() / "5.session");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("oren"), std::string::npos);
    EXPECT_EQ(*static_cast<const int32_t*>(m_session.GetValue(kColumnHighestEntryId)), 8);

    // A file with a record it does not understand is never rewritten.
    Write(Version("1.0/x") + Entry(6, u"t6") + Record("zzzz", U32(1)));
    CSongReviewSessionJournal other(0, u"/");
    other.SetSession(&m_session, Utf8ToWide(m_dir.Path().string()));
    other.Load();
    for (CSongReviewEntry* entry : other.TakeEntries())
        entry->Release();
    other.QueueEntry(entries[0], true);
    EXPECT_FALSE(other.Rewrite());
    EXPECT_EQ(testsupport::ReadFileBytes(m_dir.Path() / "5.session"),
              Version("1.0/x") + Entry(6, u"t6") + Record("zzzz", U32(1)));
}

} // namespace
