// The played-track request documents, printed as the submission prints
// them and read back by xmllint and Python's ElementTree: the session and
// entry attributes by their snake_case names, the batch form's five
// sessions and defaults, the live form's unsent entries, and texts without
// control characters.
#include "library/SpinsRequest.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "formats/SongFormats.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Prints through a visitor with tab indentation. `CStr` points into the printer, which ends with
// this function, so the text is returned as a string of its own.
std::string Printed(TiXmlDocument& document)
{
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    document.Accept(&printer);
    return printer.CStr();
}

// Runs the request builders against a session history with a clock the test sets and a fixed time
// zone, so that times and offsets in the documents can be compared as exact numbers.
class SpinsRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default UTC offset is expected as Berlin's, so the zone must not depend on the
        // machine that runs the test.
        m_env.Set("TZ", "Europe/Berlin");
        // The lambda reads `m_now` at each call: a test moves time on by changing the member.
        SetSongReviewClockForTesting([this] { return m_now; });
        SetSongReviewHost(&m_history);
    }
    void TearDown() override
    {
        // Host and clock both refer to members of this fixture, so they are taken away before
        // those members are destroyed.
        SetSongReviewHost(nullptr);
        SetSongReviewClockForTesting(nullptr);
        for (CSongInfo* song : m_songs)
            song->Release();
        FreePostedMessages();
    }
    // A live session with one entry per title, ended.
    CSongReviewSession* Session(const std::vector<std::u16string>& titles)
    {
        CSongReviewSession* session = m_history.StartLiveSession();
        for (const std::u16string& title : titles) {
            // The path needs no file behind it: title and artist, which the requests carry, are
            // set by hand below.
            CSongInfo* song = CreateSongInfoForPath(0, (u"/music/" + title + u".mp3").c_str(), false);
            song->AddRef();
            m_songs.push_back(song);
            song->SetTitle(title.c_str());
            song->SetArtist(u"Artist");
            // Moves the clock before the entry is added, so the first entry of the first session
            // starts at 1773187200 + 60 = 1773187260, and no two entries share a start time.
            m_now += 60;
            session->AddSongEntry(song);
        }
        m_history.EndCurrentSession();
        return session;
    }
    // Python reads the printed document and prints what `expression` says.
    std::string Python(const std::string& xml, const std::string& expression)
    {
        // One file name for every call: each document replaces the one before it, which has been
        // read by then.
        const fs::path file = m_dir / "request.xml";
        std::ofstream(file, std::ios::binary) << xml;
        // Checks first that the text is well-formed XML, so that a broken document is reported by
        // xmllint and not just as a Python traceback.
        const auto lint = testsupport::RunCommand({"xmllint", "--noout", file.string()});
        EXPECT_EQ(lint.status, 0) << lint.output;
        // `expression` is pasted into `print(...)` with `r` as the root element. Its
        // comma-separated parts come out with spaces between them and a line break at the end,
        // which is why the expected strings end in "\n".
        const auto result = testsupport::RunCommand(
            {testsupport::SystemPython(), "-c",
             "import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); print(" + expression + ")",
             file.string()});
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    int64_t m_now = 1773187200; // 2026-03-11 00:00 UTC, winter time in Berlin
    CSongReviewManager m_history;
    // Each song here carries the reference taken in `Session`, given back in `TearDown`.
    std::vector<CSongInfo*> m_songs;
};

TEST_F(SpinsRequestTest, ABatchOfSevenSessionsHoldsTheFirstFiveWithTheirAttributesAndDefaults)
{
    REQUIRE_TOOL("xmllint");
    std::vector<CSongReviewSession*> sessions;
    for (int i = 0; i < 7; ++i) {
        sessions.push_back(Session({u"Track " + Utf8ToWide(std::to_string(i)), u"Second"}));
        // Takes a hold on the entries, which the builder lets go for each session it puts into the
        // document.
        sessions.back()->AcquireEntries();
    }
    std::vector<int32_t> holds;
    // Noted before the build and compared after it, so the check does not depend on how many holds
    // a session has otherwise.
    for (CSongReviewSession* session : sessions)
        holds.push_back(session->GetEntryReferenceCount());
    // The first has neither application name nor UTC offset of its own.
    sessions[0]->SetValue(kColumnApplication, nullptr, false);
    sessions[0]->SetValue(kColumnUtcOffset, nullptr, false);
    std::unique_ptr<TiXmlDocument> document = BuildSpinsEntriesRequest(sessions, u"service-guid");
    const std::string xml = Printed(*document);

    // The `os` value is cut to five characters because what follows "Linux" differs between
    // machines.
    EXPECT_EQ(Python(xml, "r.tag, r.get('guid'), r.get('os')[:5], len(r.findall('session'))"),
              "tarvexSMSRequest service-guid Linux 5\n");
    // Comparing the ids in order shows that these are the first five sessions, not just any five
    // of the seven.
    EXPECT_EQ(Python(xml, "[s.get('history_id') for s in r.findall('session')]"),
              "['" + std::to_string(sessions[0]->GetSessionId()) + "', '" +
                  std::to_string(sessions[1]->GetSessionId()) + "', '" + std::to_string(sessions[2]->GetSessionId()) +
                  "', '" + std::to_string(sessions[3]->GetSessionId()) + "', '" +
                  std::to_string(sessions[4]->GetSessionId()) + "']\n");
    // The defaults: the program's name and the standard offset (+1 h).
    EXPECT_EQ(Python(xml, "r.find('session').get('application'), r.find('session').get('utc_offset')"),
              "Tarvex DJ zarno 3600\n");
    // Session attributes in column order, by their snake_case names.
    EXPECT_EQ(Python(xml, "list(r.find('session').keys())"),
              "['name', 'review_start_time', 'review_end_time', 'review_playtime', 'history_id', 'last_edit', "
              "'application', 'application_version', 'utc_offset']\n");
    EXPECT_EQ(Python(xml, "[e.get('name') for e in r.find('session').findall('entry')]"), "['Track 0', 'Second']\n");
    EXPECT_EQ(Python(xml, "r.find('session').find('entry').get('artist'), "
                          "r.find('session').find('entry').get('start_playtime')"),
              "Artist " + std::to_string(static_cast<int32_t>(1773187200 + 60)) + "\n");
    // The five sessions' holds were let go, the last two keep theirs.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(sessions[i]->GetEntryReferenceCount(), i < 5 ? holds[i] - 1 : holds[i]) << i;
}

TEST_F(SpinsRequestTest, ASessionUnchangedSinceItsLastSubmissionGoesWithoutEntries)
{
    REQUIRE_TOOL("xmllint");
    CSongReviewSession* changed = Session({u"One"});
    CSongReviewSession* unchanged = Session({u"Two"});
    // After two sessions of one entry each the clock stands at 1773187320, so both count as
    // submitted at 1773187330. The edits lie at 1773187330 and 1773187329: an edit in the same
    // second as the submission still sends the entries, one a second earlier does not.
    const int64_t submitted = m_now + 10;
    changed->SetValue(kColumnLastSubmit, &submitted, false);
    unchanged->SetValue(kColumnLastSubmit, &submitted, false);
    const int64_t edited = submitted; // an edit not earlier than the submit
    changed->SetValue(kColumnSessionLastEdit, &edited, false);
    const int64_t before = submitted - 1;
    unchanged->SetValue(kColumnSessionLastEdit, &before, false);
    changed->AcquireEntries();
    unchanged->AcquireEntries();
    std::unique_ptr<TiXmlDocument> document = BuildSpinsEntriesRequest({changed, unchanged}, u"");
    // An empty service id leaves the attribute out altogether, which Python reports as None. Both
    // sessions are in the document; the unchanged one has no entries.
    EXPECT_EQ(Python(Printed(*document), "r.get('guid'), [len(s.findall('entry')) for s in r.findall('session')]"),
              "None [1, 0]\n");
}

TEST_F(SpinsRequestTest, TheLiveFormSendsEachEntryOnceAndTheStopAction)
{
    REQUIRE_TOOL("xmllint");
    CSongReviewSession* session = Session({u"One", u"Two"});
    // Building this document is enough to count both entries as sent: nothing is submitted here,
    // yet the stop request below finds none left.
    std::unique_ptr<TiXmlDocument> start = BuildSpinsSessionRequest(*session, LiveAction::Start, u"g");
    const std::string first = Printed(*start);
    EXPECT_EQ(Python(first, "r.find('session').get('live_action'), len(r.find('session').findall('entry'))"),
              "start 2\n");
    // The live form has no defaults.
    session->SetValue(kColumnApplication, nullptr, false);
    // With the application name cleared, the attribute is missing here, where the batch form would
    // fill in the program's name.
    std::unique_ptr<TiXmlDocument> stop = BuildSpinsSessionRequest(*session, LiveAction::Stop, u"g");
    EXPECT_EQ(Python(Printed(*stop), "r.find('session').get('live_action'), len(r.find('session').findall('entry')), "
                                     "r.find('session').get('application')"),
              "stop 0 None\n");
}

TEST_F(SpinsRequestTest, ControlCharactersLeaveTextsButTabsAndLineBreaksStay)
{
    REQUIRE_TOOL("xmllint");
    // Covers both sides of the rule: 01, 08, 0b, 1f and 7f go, while tab, line feed, form feed and
    // carriage return stay, as do letters beyond ASCII. Some literals are split because a hex
    // escape takes in every hex digit after it: "\x01b" would be one character.
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"a\x01" u"b\x08" u"c", u"abc"},
        {u"tab\tlf\nff\fcr\r", u"tab\tlf\nff\fcr\r"},
        {u"v\x0b" u"t\x1f" u"x\x7f" u"y", u"vtxy"},
        {u"Caf\u00e9 \u266b", u"Caf\u00e9 \u266b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripRequestControlCharacters(c.in), c.out);
    // Sends the same rule through a whole document, once in an entry's title and once in the
    // session's name. xmllint would reject the text if either control character were still in it.
    CSongReviewSession* session = Session({u"Bad\x01\x1bTitle\u00e9"});
    session->SetText(kColumnSessionName, u"Set\x02 one", false);
    std::unique_ptr<TiXmlDocument> document = BuildSpinsSessionRequest(*session, LiveAction::Start, u"");
    EXPECT_EQ(Python(Printed(*document), "r.find('session').get('name'), r.find('session').find('entry').get('name')"),
              "Set one BadTitle\u00e9\n");
}

} // namespace
