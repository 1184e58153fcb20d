// Persisted output values dragged at GUI speed: the settings file is
// replaced in batches (counted by inotifywait, which sees every rename onto
// the file), the last value reaches the disk at exit, and a kill in the
// middle of a drag leaves a file that parses.
#include "core/SettingsStore.h"
#include "core/UserIOHub.h"
#include "platform/SettingsFile.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A fader level that persists as "Test_Fader".
class FaderLevel final : public CUserOutputController {
public:
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override
    {
        auto* f = spare && spare->kind == kUserIOFloatKind ? static_cast<UserIO_FloatMessageData*>(spare) : nullptr;
        return SetUserIOFloatMessage(f, id, deckSet, deck, level, property);
    }
    std::u16string GetSettingName(int32_t, int32_t, int32_t, int32_t& persist) override
    {
        persist = 1;
        return u"Test_Fader";
    }
    int32_t GetValueKind(int32_t) override { return kUserIOFloatKind; }
    float level = 0.0f;
};

using testsupport::ReadText;

// The value of a dword line "dword<TAB>name<TAB>value", read by Python's
// csv module (tab-separated), or -1.
long long ReadDwordWithPython(const std::filesystem::path& file, const std::string& name)
{
    const std::string script = "import csv,sys\n"
                               "for row in csv.reader(open(sys.argv[1]), delimiter='\\t'):\n"
                               "    if len(row) == 3 and row[0] == 'dword' and row[1] == sys.argv[2]:\n"
                               "        print(row[2])\n";
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file.string(), name});
    if (result.status != 0 || result.output.empty())
        return -1;
    return std::stoll(result.output);
}

class SettingsCoalescingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string());
        ASSERT_EQ(WriteSettingDword(u"Other", 1), 0); // the folder and file exist
    }
    void TearDown() override { ResetUserIOHubForTesting(); }
    std::filesystem::path Folder() const { return m_temp.Path() / "Tarvex" / "DJzarno"; }

    testsupport::TempDir m_temp;
    testsupport::ScopedEnvironment m_env;
};

TEST_F(SettingsCoalescingTest, ADraggedFaderReplacesTheFileAFewTimesAndItsLastValueIsWrittenAtExit)
{
    REQUIRE_TOOL("inotifywait");
    const std::filesystem::path events = m_temp.Path() / "events.txt";
    const pid_t watcher = ::fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0) {
        FILE* out = std::freopen(events.c_str(), "w", stdout);
        (void)out;
        ::execlp("inotifywait", "inotifywait", "-m", "-e", "moved_to", "--format", "%e %f", Folder().c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(500ms); // the watch is set up

    FaderLevel fader;
    RegisterUserOutputController(kMasterLevel, &fader, 0, kDefaultDecks);
    DrainUserIOQueue();
    // 60 steps a second for two seconds, one GUI tick per step.
    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; step <= 120; ++step) {
        fader.level = static_cast<float>(step) / 120.0f;
        DrainUserIOQueue();
        std::this_thread::sleep_until(start + step * 16667us);
    }
    std::this_thread::sleep_for(300ms); // the last events are reported
    ::kill(watcher, SIGTERM);
    ::waitpid(watcher, nullptr, 0);

    size_t replacements = 0;
    std::istringstream lines(ReadText(events));
    for (std::string line; std::getline(lines, line);)
        if (line == "MOVED_TO settings.txt")
            ++replacements;
    EXPECT_GE(replacements, 1u);
    EXPECT_LE(replacements, 3u);

    // Exit: whatever is still waiting is written.
    UnregisterUserOutputController(kMasterLevel, &fader, 0, kDefaultDecks);
    FlushQueuedSettings();
    EXPECT_EQ(QueuedSettingCount(), 0u);
    EXPECT_EQ(ReadDwordWithPython(Folder() / "settings.txt", "Test_Fader"), 10000);
}

TEST_F(SettingsCoalescingTest, AKillInTheMiddleOfADragLeavesAFileThatParses)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ResetUserIOHubForTesting();
        FaderLevel fader;
        RegisterUserOutputController(kMasterLevel, &fader, 0, kDefaultDecks);
        for (int step = 0;; ++step) {
            fader.level = static_cast<float>(step % 100) / 100.0f;
            DrainUserIOQueue();
            FlushQueuedSettings(); // as often as possible: the kill lands mid-write
        }
    }
    // The kill lands once the child is writing: on a loaded machine its
    // first write can take longer than any fixed pause.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReadDwordWithPython(Folder() / "settings.txt", "Test_Fader") < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const long long value = ReadDwordWithPython(Folder() / "settings.txt", "Test_Fader");
    EXPECT_GE(value, 0);
    EXPECT_LT(value, 10000);
    EXPECT_EQ(ReadDwordWithPython(Folder() / "settings.txt", "Other"), 1);
}

TEST_F(SettingsCoalescingTest, AFailedBatchKeepsItsValuesForTheNextTry)
{
    // A folder where the settings file belongs: no write can succeed (also
    // for root).
    std::filesystem::remove(Folder() / "settings.txt");
    std::filesystem::create_directory(Folder() / "settings.txt");
    QueueSettingDword(u"Kept", 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FlushQueuedSettings(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not be written"), std::string::npos);
    EXPECT_EQ(QueuedSettingCount(), 1u);

    std::filesystem::remove(Folder() / "settings.txt");
    EXPECT_EQ(FlushQueuedSettings(), 1u);
    EXPECT_EQ(ReadDwordWithPython(Folder() / "settings.txt", "Kept"), 7);
}

} // namespace
