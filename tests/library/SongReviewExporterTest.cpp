// History export read back by tools no one here wrote: Python's csv module
// reads the CSV, mpv plays the M3U's entries in order, xxd shows the text
// file's bytes. Names never overwrite an earlier export; with only-played an
// unplayed entry is in no format; no title can add a line to a playlist.
#include "library/SongReviewExporter.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs and the byte order mark as they are on disk, which the format
// checks depend on. A file that can't be opened reads as an empty string.
std::string ReadAll(const std::u16string& path)
{
    std::ifstream in(WideToUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session's n-th entry (the session keeps it).
CSongReviewEntry* EntryAt(CSongReviewSession* session, size_t n)
{
    // The copied list comes with one reference per entry, all given back before returning. The
    // result is therefore borrowed: it stays valid only while the session holds the entry. An n
    // past the end throws from at() and fails the test.
    std::vector<CSongReviewEntry*> entries = session->CopyEntries();
    for (CSongReviewEntry* entry : entries)
        entry->Release();
    return entries.at(n);
}

// Fixture with a library folder, a clock and a history manager of its own. Session() fills the
// manager with real WAV files and predictable times, and the tests then hand the manager to an
// exporter and compare the result byte by byte or through another program.
class SongReviewExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Locale and time zone are fixed so that the expected texts don't depend on the machine
        // running the test.
        m_env.Set("LC_ALL", "C");
        m_env.Set("TZ", "UTC");
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "Library").string());
        // The lambda reads m_now at each call, so Session() moves the history's time just by
        // raising the member. It captures this, which is why TearDown has to take it out again.
        SetSongReviewClockForTesting([this] { return m_now; });
        SetSongReviewHost(&m_history);
        m_history.SetOnlyPlayed(false);
    }
    void TearDown() override
    {
        // Host and clock both point into this fixture, so they are unset before its members are
        // destroyed; otherwise the next test would find dangling pointers.
        SetSongReviewHost(nullptr);
        SetSongReviewClockForTesting(nullptr);
        // Gives back the one reference per song that Session() took with AddRef.
        for (CSongInfo* song : m_songs)
            song->Release();
        FreePostedMessages();
    }
    // A session named `name` with one entry per (title, artist, played).
    CSongReviewSession* Session(const std::u16string& name,
                                const std::vector<std::tuple<std::u16string, std::u16string, int>>& tracks)
    {
        CSongReviewSession* session = m_history.StartLiveSession();
        session->SetText(kColumnSessionName, name.c_str(), false);
        int n = 0;
        for (const auto& [title, artist, played] : tracks) {
            // The number is the count of songs made so far in the whole test, so the first track
            // is t0.wav, the second t1.wav, and so on. The playlist and only-played tests rely on
            // these names.
            const fs::path file = m_dir / ("t" + std::to_string(m_songs.size()) + ".wav");
            const auto made = testsupport::RunCommand(
                {"sox", "-n", "-r", "44100", "-c", "2", file.string(), "synth", "0.2", "sine", "440"});
            EXPECT_EQ(made.status, 0) << made.output;
            CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(file.string()).c_str(), false);
            song->AddRef();
            m_songs.push_back(song);
            song->SetTitle(title.c_str());
            song->SetArtist(artist.c_str());
            // The clock moves before the entry is added, so each track starts 100 seconds after
            // the previous one.
            m_now += 100;
            CSongReviewEntry* entry = session->AddSongEntry(song);
            // The n-th track, from 0, ends 60 + n seconds after the clock's present time. With the
            // clock at 1773187300 the first ends at 1773187360, and the second runs from
            // 1773187400 to 1773187461. The differing lengths, 60 and 61, let the playlist test
            // see which entry a line belongs to.
            const int64_t end = m_now + 60 + n++;
            entry->SetValue(kColumnEndPlayTime, &end, false);
            // A negative value leaves the mark unset, which is a state of its own: the only-played
            // test expects an unmarked entry to be exported and one marked 0 to be left out.
            if (played >= 0) {
                const uint8_t mark = static_cast<uint8_t>(played);
                entry->SetValue(kColumnPlayedMark, &mark, false);
            }
        }
        return session;
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    int64_t m_now = 1773187200;
    // Declared after m_dir and m_env, so it is destroyed before the temporary folder and the
    // environment settings go away.
    CSongReviewManager m_history;
    std::vector<CSongInfo*> m_songs;
};

TEST_F(SongReviewExporterTest, TextHasItsByteOrderMarkCrLfAndColumnsFiveWiderThanTheirLongestText)
{
    REQUIRE_TOOL("xxd");
    m_history.RemoveAllColumns();
    // The widths of 100 and 250 given here play no part in the text export; the columns below come
    // out 11 and 17 characters wide.
    m_history.AddColumnWithWidth(kColumnPeriodName, 100, false); // never written
    m_history.AddColumnWithWidth(kColumnSessionName, 250, false);
    m_history.AddColumnWithWidth(kColumnArtist, 100, false);
    CSongReviewSession* session = Session(u"Friday", {{u"Opener", u"Twelve Chars", -1}, {u"Closer", u"Short", -1}});
    CSongReviewExporter exporter(m_history);
    const std::u16string path = exporter.ExportSession(session);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(WideToUtf8(path)).parent_path(), m_dir / "Library" / "History Export");

    const auto dump = testsupport::RunCommand({"xxd", "-p", "-l", "3", WideToUtf8(path)});
    EXPECT_EQ(dump.output, "efbbbf\n");
    const std::string text = ReadAll(path).substr(3);
    std::vector<std::string> lines;
    // Cuts the text at each CR LF and drops the pair. Anything after the last pair is not
    // collected, so the next check looks there for a stray line feed.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(text.find('\n', text.rfind("\r\n") + 2), std::string::npos) << "every line ends in CR LF";
    // Header, dashes, the session's row, one row not compared here, then the two entries.
    ASSERT_EQ(lines.size(), 6u);
    // "name": the longest is "Friday" or "Opener"/"Closer" (6) -> 11; the
    // artist column's longest value has 12 characters -> 17.
    EXPECT_EQ(lines[0], "name" + std::string(7, ' ') + "artist" + std::string(11, ' '));
    EXPECT_EQ(lines[1], std::string(11 + 17, '-'));
    // The session's name and the entries' titles share the "name" column. The session has no
    // artist, so that column is 17 spaces.
    EXPECT_EQ(lines[2], "Friday" + std::string(5, ' ') + std::string(17, ' '));
    EXPECT_EQ(lines[4], "Opener     Twelve Chars     ");
    EXPECT_EQ(lines[5], "Closer     Short" + std::string(12, ' '));

    // Three exports of one name: three files, the first never overwritten.
    const std::string first = ReadAll(path);
    std::vector<std::string> names{fs::path(WideToUtf8(path)).filename().string()};
    for (int i = 0; i < 2; ++i)
        names.push_back(fs::path(WideToUtf8(exporter.ExportSession(session))).filename().string());
    // The first export keeps the plain name; later ones get a space and a counter starting at 1.
    EXPECT_EQ(names, (std::vector<std::string>{"Friday.txt", "Friday 1.txt", "Friday 2.txt"}));
    EXPECT_EQ(ReadAll(path), first);
}

TEST_F(SongReviewExporterTest, PythonsCsvModuleReadsEveryFieldWithQuotesAndCommasIntact)
{
    m_history.RemoveAllColumns();
    for (ColumnId column : {kColumnSessionName, kColumnArtist, kColumnDeck})
        m_history.AddColumnWithWidth(column, 100, false);
    // The slash can't stand in a file name: the file becomes "Set-1.csv", while the row inside
    // keeps "Set/1".
    CSongReviewSession* session =
        Session(u"Set/1", {{u"Say \"Hi\", Now", u"A, B", -1}, {u"Plain", u"", -1}});
    const int32_t left = 1;
    // Only the first entry gets a deck, so the other rows show an empty last field. The value 1 is
    // written as the word "left".
    EntryAt(session, 0)->SetValue(kColumnDeck, &left, false);
    CSongReviewExporter exporter(m_history);
    exporter.SetFormat(CSongReviewExporter::kCsv);
    const std::u16string path = exporter.ExportSession(session);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(WideToUtf8(path)).filename(), "Set-1.csv");
    // newline='' hands the line ends to the csv module untouched, and joining with '|' shows the
    // field borders, since no field contains that character.
    const auto read = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import csv,sys\n"
         "for row in csv.reader(open(sys.argv[1],newline='',encoding='utf-8')):\n"
         "  print('|'.join(row))\n",
         WideToUtf8(path)});
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.output, "name|artist|deck\n"
                           "Set/1||\n"
                           "Say \"Hi\", Now|A, B|left\n"
                           "Plain||\n");
    // The CSV ends its lines with LF alone, unlike the text format.
    EXPECT_EQ(ReadAll(path).find('\r'), std::string::npos);
}

TEST_F(SongReviewExporterTest, MpvPlaysThePlaylistsEntriesInOrderAndNoTitleAddsALine)
{
    REQUIRE_TOOL("mpv");
    // Written as it is, the second title would put "/etc/passwd" on a line of its own, which a
    // player would take for another entry. The line feed has to become a space.
    CSongReviewSession* session = Session(
        u"Night", {{u"First", u"Artist", -1}, {u"Second\n/etc/passwd", u"", -1}, {u"Third", u"X\r\nY", -1}});
    // An entry without an end time gets only its path line.
    EntryAt(session, 2)->SetValue(kColumnEndPlayTime, nullptr, false);
    CSongReviewExporter exporter(m_history);
    exporter.SetFormat(CSongReviewExporter::kM3u);
    const std::u16string path = exporter.ExportSession(session);
    ASSERT_FALSE(path.empty());
    const std::string playlist = ReadAll(path);
    const std::string a = (m_dir / "t0.wav").string(), b = (m_dir / "t1.wav").string(),
                      c = (m_dir / "t2.wav").string();
    // Line breaks are flattened only in the #EXTINF lines. The third entry has none, so neither
    // its title nor its artist appears in the file.
    EXPECT_EQ(playlist, "#EXTM3U\n#EXTINF:60,Artist - First\n" + a + "\n#EXTINF:61,Second /etc/passwd\n" + b +
                            "\n" + c + "\n");
    // Null outputs let mpv run without a sound device or display. The message option prints one
    // "PLAYING <path>" line per file started, and the empty status message keeps progress text out
    // of the output.
    const auto played = testsupport::RunCommand({"mpv", "--no-config", "--ao=null", "--vo=null",
                                                 "--term-playing-msg=PLAYING ${path}", "--term-status-msg=",
                                                 "--playlist=" + WideToUtf8(path)});
    ASSERT_EQ(played.status, 0) << played.output;
    std::vector<std::string> order;
    // The 8 is the length of "PLAYING "; the path runs from there to the end of the line.
    for (size_t at = played.output.find("PLAYING "); at != std::string::npos;
         at = played.output.find("PLAYING ", at + 1))
        order.push_back(played.output.substr(at + 8, played.output.find('\n', at) - at - 8));
    EXPECT_EQ(order, (std::vector<std::string>{a, b, c}));
}

TEST_F(SongReviewExporterTest, WithOnlyPlayedAnUnplayedEntryIsInNoFormat)
{
    m_history.SetOnlyPlayed(true);
    CSongReviewSession* session =
        Session(u"Saturday", {{u"Kept", u"", 1}, {u"Skipped", u"", 0}, {u"Unmarked", u"", -1}});
    CSongReviewExporter exporter(m_history);
    for (int32_t format : {CSongReviewExporter::kText, CSongReviewExporter::kCsv, CSongReviewExporter::kM3u}) {
        exporter.SetFormat(format);
        const std::string bytes = exporter.Render(session);
        EXPECT_EQ(bytes.find("Skipped"), std::string::npos) << format;
        // t1.wav is the skipped entry's file. Looking for it as well catches a playlist that drops
        // the title but keeps the path.
        EXPECT_EQ(bytes.find("t1.wav"), std::string::npos) << format;
        EXPECT_NE(bytes.find("Kept"), std::string::npos) << format;
        EXPECT_NE(bytes.find("Unmarked"), std::string::npos) << format;
    }
    // A session without a name gets no file.
    session->SetValue(kColumnSessionName, nullptr, false);
    // The empty path is how ExportSession reports that it wrote nothing.
    EXPECT_TRUE(exporter.ExportSession(session).empty());
}

} // namespace
