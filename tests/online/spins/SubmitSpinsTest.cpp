// Test label: threads (the submitter's worker)
// The played-track submission against the playlist service stand-in on
// 127.0.0.1 (HTTPS, its certificate trusted through the CA file setting):
// what the service receives (inflated by Python's zlib and zlib-flate, read
// by xmllint), what its answers do to the history and its files, the
// browser (a fake xdg-open), the progress bar's texts and colours for bad
// answers, the live rounds on an injected clock, and that no log line holds
// what was sent.
#include "online/spins/SubmitSpins.h"

#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "tests/online/spins/PlaylistServiceStub.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using spinstest::PlaylistService;
using testsupport::PumpMessagesUntil;

// The millisecond clock the submitter reads, moved by the tests.
std::atomic<uint32_t> g_milliseconds{1000};
// This clock stands still unless a test adds to it, so a wait of three seconds is crossed in one
// step. It is not set back between tests; differences are what count. Atomic because the worker
// may read it while a test moves it.
uint32_t TestMilliseconds() { return g_milliseconds.load(); }

// The bar of the running test, null before SetUp and after TearDown. FindBar is a plain function
// and cannot reach the fixture's m_bar by itself.
CGUIProgressBarWithText* g_bar = nullptr;
CGUIElement* FindBar(const std::u16string& name)
{
    return name == u"Spins Progress Bar" || name == u"Live Spins Progress Bar" ? g_bar : nullptr;
}

// Delivers posted messages for a while (the worker steps every 25 ms).
void PumpFor(std::chrono::milliseconds time)
{
    // Real time, not the injected clock: the pumping has to go on while g_milliseconds stands
    // still.
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        DeliverPostedMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Counts the kFinishedSubmission messages delivered during its life. The bus is given a plain
// pointer to this object, so the destructor has to unregister it.
class FinishWatch : public CMessageReceiver {
public:
    FinishWatch() { RegisterMessageReceiver(kFinishedSubmission, this); }
    ~FinishWatch() override { UnregisterMessageReceiver(kFinishedSubmission, this); }
    bool OnMessage(int32_t, void*, void*) override
    {
        ++count;
        return true;
    }
    int count = 0;
};

// Python reads the inflated body: prints `expression` of the root r.
std::string ReadRequest(const fs::path& body, const std::string& expression)
{
    // The script checks the framing before it parses: the inflated text has exactly two NULs, both
    // at the end, and they are cut off before the XML is read. A failed assert gives a nonzero
    // status. `expression` is pasted into print(), so values joined by commas come out separated
    // by spaces, and the expected strings need the closing newline.
    const auto result = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, zlib, xml.etree.ElementTree as E\n"
         "t = zlib.decompress(open(sys.argv[1], 'rb').read())\n"
         "assert t.endswith(b'\\0\\0') and b'\\0' not in t[:-2], 'text and two NULs'\n"
         "assert t.startswith(b'<?xml version=\"1.0\" encoding=\"utf-8\" ?>\\n<tarvexSMSRequest'), t[:80]\n"
         "r = E.fromstring(t[:-2])\n"
         "print(" + expression + ")",
         body.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// zlib-flate inflates the body and xmllint accepts the text before the NULs.
void LintRequest(const fs::path& body)
{
    // The status is that of xmllint, the last command of the pipe; a body that does not inflate
    // shows up as input it cannot read. The word lint fills $0, so the path arrives as $1 and,
    // being quoted, may hold spaces.
    const auto lint = testsupport::RunCommand(
        {"sh", "-c", "zlib-flate -uncompress < \"$1\" | tr -d '\\000' | xmllint --noout -", "lint", body.string()});
    EXPECT_EQ(lint.status, 0) << lint.output;
}

// Runs the submitter over a real connection, with a fake browser, two injected clocks and one bar
// for both batch and live use. Submitters and histories are locals of the test bodies, so they end
// before TearDown takes the clocks and the bar away.
class SubmitSpinsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("openssl");
        REQUIRE_TOOL("xmllint");
        REQUIRE_TOOL("zlib-flate");
        ASSERT_TRUE(spinstest::MakeCertificate(m_dir / "cert.pem", m_dir / "key.pem", "IP:127.0.0.1"));
        m_service = std::make_unique<PlaylistService>(m_dir / "service", m_dir / "cert.pem", m_dir / "key.pem");
        // The stub's constructor does not report a service that failed to start; a port of 0 is
        // the sign of it.
        ASSERT_GT(m_service->Port(), 0);
        m_env.Set("XDG_CONFIG_HOME", (m_dir / "config").string());
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "Library").string());
        // The browser: a fake xdg-open first on PATH writes its arguments.
        fs::create_directories(m_dir / "bin");
        std::ofstream(m_dir / "bin" / "xdg-open")
            << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << (m_dir / "browser.txt").string() << "'\n";
        fs::permissions(m_dir / "bin" / "xdg-open", fs::perms::owner_all);
        m_env.Set("PATH", (m_dir / "bin").string() + ":" + std::getenv("PATH"));
        AimAt(m_service->PortText(), m_dir / "cert.pem");
        platform::SetMillisecondSourceForTesting(&TestMilliseconds);
        // A second clock, apart from the millisecond one: m_now dates the entries and the
        // submissions, g_milliseconds times the waits.
        SetSongReviewClockForTesting([this] { return m_now; });
        g_bar = &m_bar;
        SetLayoutElementFinder(&FindBar);
    }
    void TearDown() override
    {
        // The finder and g_bar lead to m_bar, and the review clock's lambda holds `this`; all must
        // be let go before the fixture is destroyed.
        SetLayoutElementFinder(nullptr);
        g_bar = nullptr;
        SetSongReviewClockForTesting(nullptr);
        platform::SetMillisecondSourceForTesting(nullptr);
        FreePostedMessages();
    }
    // Host, port and trusted certificate reach the submitter through the settings, so call this
    // before making one.
    void AimAt(const std::string& port, const fs::path& ca)
    {
        WriteSettingString(u"playlist_service_host", u"127.0.0.1");
        WriteSettingString(u"playlist_service_port", Utf8ToWide(port));
        WriteSettingString(u"playlist_service_ca_file", Utf8ToWide(ca.string()));
    }
    // The history's sessions of `count` entries each, ended.
    std::vector<CSongReviewSession*> MakeSessions(CSongReviewManager& history, int sessions, int entries)
    {
        std::vector<CSongReviewSession*> made;
        for (int s = 0; s < sessions; ++s) {
            for (int e = 0; e < entries; ++e) {
                const std::u16string title = u"Track " + Utf8ToWide(std::to_string(s * 10 + e));
                CSongInfo* song = CreateSongInfoForPath(0, (u"/music/" + title + u".mp3").c_str(), false);
                song->AddRef();
                song->SetTitle(title.c_str());
                m_now += 30;
                history.AddSongToLiveSession(song, 1);
                song->Release();
            }
            // Fetched before the session ends, while the history still gives it as the live one.
            // No AddRef is made here, so the history must outlive the use of these pointers.
            made.push_back(history.GetLiveSession());
            history.EndCurrentSession();
        }
        return made;
    }
    // Waits (delivering posted messages) for the submitter's last state.
    bool WaitForEnd(CSubmitSpins& spins)
    {
        // State 10 is reached on success and on failure alike, so callers check GetErrorText as
        // well.
        return PumpMessagesUntil([&] { return spins.GetState() == 10; });
    }
    std::vector<std::string> BrowserCalls()
    {
        return analyticstest::Lines(analyticstest::ReadText(m_dir / "browser.txt"));
    }

    // Declared first and so destroyed last: the service and the environment settings go before the
    // folder they point into.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<PlaylistService> m_service;
    CGUIProgressBarWithText m_bar;
    int64_t m_now = 1773187200;
};

// Sessions of the given history, each with a reference, as the history
// view's selection gives them.
CSubmitSpins::SessionSource Selection(const std::vector<CSongReviewSession*>& sessions)
{
    // The lambda keeps its own copy of the pointers, and each call adds one reference per session,
    // which the receiver has to release.
    return [sessions] {
        for (CSongReviewSession* session : sessions)
            session->AddRef();
        return sessions;
    };
}

// One run of the library: the drive of the main library folder open with
// its history files, and the history manager.
struct LibraryRun {
    // The link and the host are set before the drive opens, so they are in place while its history
    // files are read. The result of the wait is dropped here; check GetJournal before relying on
    // the history.
    explicit LibraryRun(const std::u16string& root)
    {
        songrecord::SetDatabaseLink(&database);
        SetSongReviewHost(&history);
        database.GetOrCreateDriveContainer(kKey, root, u"main");
        PumpMessagesUntil([&] { return history.GetJournal() != nullptr; });
    }
    ~LibraryRun()
    {
        // The drive is closed while the host and the link are still set; the history and the
        // database themselves are destroyed after this body.
        database.CloseDrive(kKey, true);
        SetSongReviewHost(nullptr);
        songrecord::SetDatabaseLink(nullptr);
    }
    static constexpr uint16_t kKey = 61;
    CDatabaseManager database;
    CSongReviewManager history;
};

// Twelve sessions make three requests, so the progress step is 1/3. The blocks set the order of
// the end: first the submitter, then the library with its files, and after that the output, the
// requests and a second LibraryRun are examined.
TEST_F(SubmitSpinsTest, TwelveSessionsGoAsFiveFiveAndTwoAndTheAnswersLandInTheHistoryFiles)
{
    fs::create_directories(m_dir / "Library");
    platform::Drive holder;
    const std::u16string root =
        Utf8ToWide(platform::FindDriveForPath((m_dir / "Library").string(), holder) ? holder.rootText : "/");
    std::vector<uint32_t> ids;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        LibraryRun run(root);
        ASSERT_NE(run.history.GetJournal(), nullptr);
        // Goes out as the guid of the first request; the answer replaces it, so the second must
        // carry service-guid-7.
        run.history.SetLiveSubmissionId(u"earlier-guid");
        const std::vector<CSongReviewSession*> sessions = MakeSessions(run.history, 12, 2);
        for (CSongReviewSession* session : sessions)
            ids.push_back(session->GetSessionId());
        // Sets the submit time apart from the entries' times, so the comparison with m_now below
        // cannot pass on an entry's time.
        m_now += 600;
        FinishWatch finished;
        {
            CSubmitSpins spins(false, &run.history);
            spins.SetSessionSource(Selection(sessions));
            spins.StartBatch();
            EXPECT_FLOAT_EQ(spins.GetProgressStep(), 1.0f / 3.0f);
            ASSERT_TRUE(WaitForEnd(spins));
            EXPECT_EQ(spins.GetErrorText(), u"");
            EXPECT_EQ(m_bar.GetMessage(), u"Finished");
            EXPECT_FLOAT_EQ(m_bar.GetProgress(), 1.0f);
            // kFinishedSubmission about three seconds after the end.
            g_milliseconds += 2900;
            // 2900 stays below the three seconds, and the 200 added next make 3100. Pumping for
            // 300 ms gives the worker about twelve steps of 25 ms in which a message sent too
            // early would show.
            PumpFor(std::chrono::milliseconds(300));
            EXPECT_EQ(finished.count, 0);
            g_milliseconds += 200;
            EXPECT_TRUE(PumpMessagesUntil([&] { return finished.count == 1; }));
        }
        EXPECT_FALSE(m_bar.IsVisible()); // hidden when the submitter goes

        // The service's answers: the guid and each session's id and time.
        EXPECT_EQ(run.history.GetLiveSubmissionId(), u"service-guid-7");
        for (CSongReviewSession* session : sessions) {
            EXPECT_EQ(std::u16string(session->GetText(kColumnServiceSessionId)),
                      u"svc-" + Utf8ToWide(std::to_string(session->GetSessionId())));
            const void* submitted = session->GetValue(kColumnLastSubmit);
            ASSERT_NE(submitted, nullptr);
            EXPECT_EQ(*static_cast<const int64_t*>(submitted), m_now);
        }
    }
    // Fetched after the library has closed, so what is written during its shutdown is searched
    // too.
    const std::string output = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();

    // Three requests of 5, 5 and 2 sessions, each a POST to /data/.
    ASSERT_EQ(m_service->BodyFiles().size(), 3u);
    const std::vector<std::string> heads = m_service->Heads();
    const char* counts[] = {"5", "5", "2"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heads[i].rfind("POST /data/\n", 0), 0u) << heads[i];
        const fs::path body = m_service->BodyFiles()[i];
        LintRequest(body);
        // For the first request this prints "tarvexSMSRequest True Linux 5 10", five sessions of
        // two entries each; the last one gives 2 and 4.
        EXPECT_EQ(ReadRequest(body, "r.tag, r.get('guid') is not None, r.get('os')[:5], len(r.findall('session')), "
                                    "sum(len(s.findall('entry')) for s in r.findall('session'))"),
                  std::string("tarvexSMSRequest True Linux ") + counts[i] + " " +
                      std::to_string(2 * std::atoi(counts[i])) + "\n");
    }
    EXPECT_EQ(ReadRequest(m_service->BodyFiles()[0], "r.get('guid')"), "earlier-guid\n");
    EXPECT_EQ(ReadRequest(m_service->BodyFiles()[1], "r.get('guid')"), "service-guid-7\n");
    // The page opened once, as one argument.
    EXPECT_EQ(BrowserCalls(), std::vector<std::string>{"1|https://playlists.example/set/1"});

    // No log line holds what was sent or what the service answered.
    std::string logs = output;
    for (const auto& item : fs::recursive_directory_iterator(m_dir / "Library"))
        if (item.path().extension() == ".log" || item.path().extension() == ".txt")
            logs += analyticstest::ReadText(item.path());
    // "svc-" and "Track 1" are prefixes and so cover many values: "Track 1" also finds "Track 10"
    // and "Track 110".
    for (const char* secret : {"service-guid-7", "earlier-guid", "svc-", "tarvexSMSRequest", "Track 1"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;

    // The next run reads the service's ids and the submit times back from
    // the history files.
    LibraryRun again(root);
    ASSERT_EQ(again.history.GetSessionCount(), 12u);
    for (CSongReviewSession* session : again.history.CopySessions()) {
        // A missing id is turned into empty text, so the comparison fails instead of building a
        // string from null.
        EXPECT_EQ(std::u16string(session->GetText(kColumnServiceSessionId) ? session->GetText(kColumnServiceSessionId)
                                                                            : u""),
                  u"svc-" + Utf8ToWide(std::to_string(session->GetSessionId())));
        EXPECT_NE(session->GetValue(kColumnLastSubmit), nullptr);
        session->Release();
    }
}

TEST_F(SubmitSpinsTest, BadAnswersEndWithTheirTextOnADarkRedBar)
{
    // Names the right address but is not in the file the case trusts, so the refusal comes from
    // the authority check.
    ASSERT_TRUE(spinstest::MakeCertificate(m_dir / "other.pem", m_dir / "other-key.pem", "IP:127.0.0.1"));
    // The case that uses this one trusts the certificate itself, so the refusal must come from the
    // host name.
    ASSERT_TRUE(spinstest::MakeCertificate(m_dir / "named.pem", m_dir / "named-key.pem", "DNS:other.example"));
    PlaylistService stranger(m_dir / "stranger", m_dir / "other.pem", m_dir / "other-key.pem");
    PlaylistService named(m_dir / "named", m_dir / "named.pem", m_dir / "named-key.pem");
    struct Case {
        const char* what;
        std::string mode;
        std::string port;
        fs::path ca;
        std::u16string error; // empty: finishes normally
    };
    const std::string port = m_service->PortText();
    const fs::path ca = m_dir / "cert.pem";
    const Case cases[] = {
        {"no url", "no_url", port, ca, u"response formatted incorrectly"},
        {"404", "status 404", port, ca, u"communication error"},
        {"200 with an empty body", "empty", port, ca, u"error receiving data"},
        {"ten small chunks", "chunks", port, ca, u""},
        {"over 1 MiB", "huge", port, ca, u"communication error"},
        {"nested 10,000 deep", "deep", port, ca, u"response formatted incorrectly"},
        {"a certificate of another authority", "ok", stranger.PortText(), ca, u"communication error"},
        {"a certificate for another host", "ok", named.PortText(), m_dir / "named.pem", u"communication error"},
        {"nothing listening", "ok", std::to_string(spinstest::ClosedPort()), ca, u"communication error"},
        {"a plain page address", "url http://playlists.example/set/2", port, ca, u""},
        {"a page address that is not absolute", "url /set/3", port, ca, u""},
    };
    CSongReviewManager history;
    SetSongReviewHost(&history);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_service->Answer(c.mode);
        AimAt(c.port, c.ca);
        const std::vector<CSongReviewSession*> sessions = MakeSessions(history, 1, 1);
        CSubmitSpins spins(false, &history);
        // The bar is shared by the cases, so these two checks also show that a new submitter puts
        // the normal colours back after a case that ended in dark red.
        EXPECT_EQ(m_bar.GetBarColor(), 0x666666u);
        EXPECT_EQ(m_bar.GetBackgroundColor(), 0x000000u);
        spins.SetSessionSource(Selection(sessions));
        spins.StartBatch();
        ASSERT_TRUE(WaitForEnd(spins));
        EXPECT_EQ(spins.GetErrorText(), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(m_bar.GetMessage(), u"Finished");
            EXPECT_EQ(m_bar.GetBarColor(), 0x666666u);
        } else {
            EXPECT_EQ(m_bar.GetMessage(), c.error);
            EXPECT_EQ(m_bar.GetBarColor(), 0xAA1111u);
            EXPECT_EQ(m_bar.GetBackgroundColor(), 0xAA1111u);
        }
    }
    SetSongReviewHost(nullptr);
    // Only the page of the answer read from chunks was opened: no page but
    // an absolute https one is.
    EXPECT_EQ(BrowserCalls(), std::vector<std::string>{"1|https://playlists.example/set/1"});
    // The certificates are refused during the TLS handshake, before a request with the tracks
    // could be sent.
    EXPECT_TRUE(stranger.Bodies().empty());
    EXPECT_TRUE(named.Bodies().empty());
}

// One submitter goes through three requests: the start, a changed entry and the session's end.
TEST_F(SubmitSpinsTest, LiveRoundsFollowTheSessionAndItsEndOnTheInjectedClock)
{
    CSongReviewManager history;
    SetSongReviewHost(&history);
    CSongInfo* song = CreateSongInfoForPath(0, u"/music/First.mp3", false);
    song->AddRef();
    song->SetTitle(u"First");
    CSongReviewEntry* first = history.AddSongToLiveSession(song, 1);
    song->Release();
    CSongReviewSession* live = history.GetLiveSession();
    ASSERT_NE(live, nullptr);
    FinishWatch finished;
    {
        CSubmitSpins spins(true, &history);
        spins.StartLive();
        // The first round: start with the one entry, the page opened.
        ASSERT_TRUE(PumpMessagesUntil([&] { return spins.GetState() == 9; }));
        EXPECT_EQ(m_bar.GetMessage(), u"connected");
        EXPECT_FLOAT_EQ(m_bar.GetProgress(), 1.0f);
        ASSERT_EQ(m_service->BodyFiles().size(), 1u);
        EXPECT_EQ(ReadRequest(m_service->BodyFiles()[0],
                              "r.find('session').get('live_action'), [e.get('name') for e in r.iter('entry')]"),
                  "start ['First']\n");
        // The browser script runs as its own process, so its line may appear after the submitter
        // has reached state 9.
        ASSERT_TRUE(PumpMessagesUntil([&] { return BrowserCalls().size() == 1; }));

        // A changed entry (marked played) starts a new round with it.
        const uint8_t played = 1;
        live->SetEntryValue(first, kColumnPlayedMark, &played);
        // State 9 alone still holds from the first round, and two bodies alone may be there while
        // the answer is still being read, so both are asked for.
        ASSERT_TRUE(PumpMessagesUntil([&] {
            spins.Wake();
            return m_service->BodyFiles().size() == 2 && spins.GetState() == 9;
        }));
        // The played mark goes out as review_threshold "true"; live_action is still "start"
        // because the session goes on.
        EXPECT_EQ(ReadRequest(m_service->BodyFiles()[1], "r.find('session').get('live_action'), "
                                                         "[(e.get('name'), e.get('review_threshold')) for e in r.iter('entry')]"),
                  "start [('First', 'true')]\n");

        // Ending the session sends "stop"; kFinishedSubmission about 3 s on.
        history.EndCurrentSession();
        ASSERT_TRUE(PumpMessagesUntil([&] {
            spins.Wake();
            return spins.GetState() == 10;
        }));
        ASSERT_EQ(m_service->BodyFiles().size(), 3u);
        EXPECT_EQ(ReadRequest(m_service->BodyFiles()[2], "r.find('session').get('live_action')"), "stop\n");
        // The clock has not moved since state 10, so 2990 is just short of three seconds and 20
        // more make 3010.
        g_milliseconds += 2990;
        PumpFor(std::chrono::milliseconds(300));
        EXPECT_EQ(finished.count, 0);
        g_milliseconds += 20;
        EXPECT_TRUE(PumpMessagesUntil([&] { return finished.count == 1; }));
        EXPECT_EQ(spins.GetErrorText(), u"");
    }
    EXPECT_EQ(BrowserCalls(), std::vector<std::string>{"1|https://playlists.example/set/1"}); // once
    // `history` is a local and TearDown does not clear the host, so it is cleared here before the
    // history goes.
    SetSongReviewHost(nullptr);
}

} // namespace
