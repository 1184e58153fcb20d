// Test label: threads (the submitter's worker)
// The submitter's own rules, with a scripted HTTP request in place of the
// network: empty reads are counted per response, a request that cannot be
// sent ends after a few tries, only absolute https pages open, and deep
// answers are measured before they are parsed.
#include "online/spins/SubmitSpins.h"

#include "core/MessageBus.h"
#include "formats/SongFormats.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "tests/support/PumpMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::PumpMessagesUntil;

// Answers each request after `emptyReads` reads that find nothing yet;
// Send fails while `failSends` is set.
class ScriptedRequest : public CHTTPRequest {
public:
    // With emptyReads of 6 the first six reads after a Send return kHTTPNotReady and the seventh
    // brings the answer; with 0 the first read does.
    ScriptedRequest(int emptyReads, bool failSends) : m_emptyReads(emptyReads), m_failSends(failSends) {}
    int32_t SetTarget(const char*, const char*, const char*, const char*) override { return kHTTPDone; }
    void SetCertificateAuthorities(const std::string&) override {}
    int32_t Open() override { return kHTTPDone; }
    void Close() override { m_sent = false; }
    int32_t Send() override
    {
        while (!open.load()) // a request under way until the test lets it through
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Counted after the wait and before the failure: a held request still shows 0 sends, a
        // failed one counts as a try.
        ++sends;
        if (m_failSends)
            return kHTTPFailed;
        m_sent = true;
        m_reads = 0;
        return kHTTPSent;
    }
    int32_t ReadResponse(std::string& stream) override
    {
        if (!m_sent)
            return kHTTPNotReady;
        if (m_reads++ < m_emptyReads)
            return kHTTPNotReady;
        stream += answer;
        m_sent = false;
        return kHTTPDataAppended;
    }
    // Atomic, as the submitter's worker sends while the test thread reads the count and opens the
    // gate. `answer` is not, so set it before the request is handed to the submitter.
    std::atomic<int> sends{0};
    std::atomic<bool> open{true};
    // No url here: a live submission finishes normally with that, but a batch ends with "response
    // formatted incorrectly", so the batch test below puts in its own answer.
    std::string answer = "<tarvexSMSResponse guid=\"g\"/>";

private:
    int m_emptyReads;
    bool m_failSends;
    bool m_sent = false;
    int m_reads = 0;
};

// The history is the song review host for the length of a test. The submitters are locals of the
// test bodies, so they are gone before TearDown clears the host and m_history is destroyed.
class SubmitSpinsStepsTest : public ::testing::Test {
protected:
    void SetUp() override { SetSongReviewHost(&m_history); }
    void TearDown() override
    {
        SetSongReviewHost(nullptr);
        FreePostedMessages();
    }
    // Returns the session's entry, for later SetEntryValue calls. The reference taken here covers
    // the calls on the song and is given back once the entry has been added.
    CSongReviewEntry* AddTrack(const char16_t* title)
    {
        CSongInfo* song = CreateSongInfoForPath(0, (std::u16string(u"/music/") + title + u".mp3").c_str(), false);
        song->AddRef();
        song->SetTitle(title);
        CSongReviewEntry* entry = m_history.AddSongToLiveSession(song, 1);
        song->Release();
        return entry;
    }
    CSongReviewManager m_history;
};

// Three requests in all: the start, the played mark and the session's end. A submitter that kept
// one running count of empty reads would see 18 and might give up, though no single answer needs
// more than 6.
TEST_F(SubmitSpinsStepsTest, EmptyReadsAreCountedPerResponseSoLiveRoundsDoNotPileThemUp)
{
    CSongReviewEntry* entry = AddTrack(u"One");
    auto request = std::make_unique<ScriptedRequest>(6, false); // 6 empty reads per response
    ScriptedRequest* script = request.get();
    CSubmitSpins spins(true, &m_history, std::move(request));
    spins.StartLive();
    ASSERT_TRUE(PumpMessagesUntil([&] { return spins.GetState() == 9; }));
    // Two more rounds: 18 empty reads in all, never more than 6 at a time.
    for (int round = 0; round < 2; ++round) {
        const uint8_t played = static_cast<uint8_t>(round == 0);
        m_history.GetLiveSession()->SetEntryValue(entry, kColumnPlayedMark, &played);
        if (round == 1) // marking unplayed posts nothing: the session's end does
            m_history.EndCurrentSession();
        // State 9 still holds from the round before, so the send count (2, then 3) is what tells
        // that a new round ran. State 10 is accepted as the last pass also ends the submission.
        ASSERT_TRUE(PumpMessagesUntil([&] {
            spins.Wake();
            return script->sends.load() == 2 + round && (spins.GetState() == 9 || spins.GetState() == 10);
        }));
    }
    ASSERT_TRUE(PumpMessagesUntil([&] { return spins.GetState() == 10; }));
    EXPECT_EQ(spins.GetErrorText(), u"");
    EXPECT_EQ(script->sends.load(), 3);
}

// Send fails each time, so there is no answer to read; the tries must come to exactly
// kMaxSendAttempts.
TEST_F(SubmitSpinsStepsTest, ARequestThatCannotBeSentEndsWithACommunicationErrorAfterAFewTries)
{
    AddTrack(u"One");
    auto request = std::make_unique<ScriptedRequest>(0, true);
    ScriptedRequest* script = request.get();
    CSubmitSpins spins(true, &m_history, std::move(request));
    spins.StartLive();
    ASSERT_TRUE(PumpMessagesUntil([&] { return spins.GetState() == 10; }));
    EXPECT_EQ(spins.GetErrorText(), u"communication error");
    EXPECT_EQ(script->sends.load(), CSubmitSpins::kMaxSendAttempts);
}

TEST_F(SubmitSpinsStepsTest, ASessionEndingDuringARoundFinishesAfterItWithoutAStopRequest)
{
    AddTrack(u"One");
    auto request = std::make_unique<ScriptedRequest>(0, false);
    ScriptedRequest* script = request.get();
    // Closed before the submitter exists, so its first Send waits in the worker and the submission
    // stays in state 5 while the session ends.
    script->open = false;
    CSubmitSpins spins(true, &m_history, std::move(request));
    spins.StartLive();
    ASSERT_TRUE(PumpMessagesUntil([&] { return spins.GetState() == 5; })); // sending
    m_history.EndCurrentSession();
    DeliverPostedMessages(); // kSessionEnding
    script->open = true;
    ASSERT_TRUE(PumpMessagesUntil([&] { return spins.GetState() == 10; }));
    // A stop request might follow shortly after state 10; the pause gives it time to show in the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(script->sends.load(), 1);
    EXPECT_EQ(spins.GetErrorText(), u"");
}

// Sessions 0 to 3 are loaded and 4 to 6 are not, so four are ready, one short of a full request of
// five. Seven sessions make two requests (5 and 2), hence a progress step of 1/2.
TEST_F(SubmitSpinsStepsTest, ABatchWaitsWhileFewerThanFiveSessionsAreReadyAndOthersStillLoad)
{
    std::vector<CSongReviewSession*> sessions;
    for (int i = 0; i < 7; ++i) {
        AddTrack(u"Track");
        sessions.push_back(m_history.GetLiveSession());
        m_history.EndCurrentSession();
        if (i >= 4)
            sessions.back()->SetLoaded(false); // its entries still wait in their file
    }
    auto request = std::make_unique<ScriptedRequest>(0, false);
    ScriptedRequest* script = request.get();
    request->answer = "<tarvexSMSResponse url=\"https://playlists.example/\"/>";
    CSubmitSpins spins(false, &m_history, std::move(request));
    spins.SetSessionSource([&] {
        for (CSongReviewSession* session : sessions)
            session->AddRef();
        return sessions;
    });
    spins.StartBatch();
    EXPECT_FLOAT_EQ(spins.GetProgressStep(), 0.5f);
    // Time for several worker steps, so state 1 and no sends mean that the batch is waiting, not
    // just slow to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(spins.GetState(), 1);
    EXPECT_EQ(script->sends.load(), 0);
    // One more is read: five are ready, the first request goes.
    sessions[4]->SetLoaded(true);
    SendInternalMessage(kReviewSessionLoadUpdate, sessions[4], nullptr);
    EXPECT_TRUE(PumpMessagesUntil([&] { return script->sends.load() >= 1; }));
}

TEST(SubmitSpinsPage, OnlyAbsoluteHttpsAddressesWithoutControlCharactersOpen)
{
    const struct {
        const char* address;
        bool opens;
    } cases[] = {
        {"https://playlists.example/set/1", true},
        {"HTTPS://playlists.example/", true},
        {"http://playlists.example/set/1", false},
        {"/set/1", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"https://playlists.example/\x01", false},
        {"https://playlists.example/a\nb", false},
        {"https://playlists.example/a b", false},
        {"https://playlists.example/\x7f", false},
        {"-https://playlists.example/", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSubmitSpins::IsOpenablePageAddress(c.address), c.opens) << c.address;
}

// The \x01 is dropped from the guid, which leaves "g-1". Of the four sessions, -3 has a sign and
// 1234567890 has ten digits, so 12 and 4 remain, in their order; 4 has no session_id and gets an
// empty optional.
TEST(SubmitSpinsAnswer, TheServicesIdsAreReadAndADeepAnswerIsRefusedUnparsed)
{
    CSubmitSpins::ServiceAnswer answer;
    ASSERT_TRUE(CSubmitSpins::ReadServiceAnswer(
        "<r guid=\"g\x01-1\" url=\"https://p.example/1\"><session history_id=\"12\" session_id=\"svc-12\"/>"
        "<session history_id=\"-3\"/><session history_id=\"1234567890\"/><session history_id=\"4\"/></r>",
        answer));
    EXPECT_EQ(answer.guid.value_or(u"none"), u"g-1");
    EXPECT_EQ(answer.url.value_or("none"), "https://p.example/1");
    ASSERT_EQ(answer.sessions.size(), 2u); // only whole decimal ids of up to nine digits
    EXPECT_EQ(answer.sessions[0].first, 12u);
    EXPECT_EQ(answer.sessions[0].second.value_or(u"none"), u"svc-12");
    EXPECT_EQ(answer.sessions[1].first, 4u);
    EXPECT_FALSE(answer.sessions[1].second.has_value());

    std::string deep;
    for (int i = 0; i < 10000; ++i)
        deep += "<a>";
    EXPECT_FALSE(CSubmitSpins::ReadServiceAnswer(deep, answer));
    // Passes when the text is refused, and also when it is read but yields no url.
    EXPECT_FALSE(CSubmitSpins::ReadServiceAnswer(std::string(256, '<'), answer) && answer.url);
    EXPECT_FALSE(CSubmitSpins::ReadServiceAnswer("not xml", answer));
}

} // namespace
