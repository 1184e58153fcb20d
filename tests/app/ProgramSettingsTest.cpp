// The settings the real program writes while it starts: they wait until the
// first frame is on the window and then reach the file together.
// inotifywait counts the replacements (every rename onto the file).
#include "tests/app/ProgramScreen.h"
#include "tests/app/XvfbSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// inotifywait watching a folder for files renamed into it, for its lifetime.
class RenameWatch {
public:
    RenameWatch(const std::filesystem::path& folder, const std::filesystem::path& events) : m_events(events)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            FILE* out = std::freopen(events.c_str(), "w", stdout);
            (void)out;
            ::execlp("inotifywait", "inotifywait", "-m", "-e", "moved_to", "--format", "%f", folder.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(500ms); // the watch is set up
    }
    ~RenameWatch() { Stop(); }

    // Renames onto `name` seen so far (the last events are waited for).
    size_t Stop(const std::string& name = "settings.txt")
    {
        if (m_pid > 0) {
            std::this_thread::sleep_for(300ms);
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        size_t count = 0;
        std::istringstream lines(testsupport::ReadText(m_events));
        for (std::string line; std::getline(lines, line);)
            count += line == name ? 1 : 0;
        return count;
    }

private:
    std::filesystem::path m_events;
    pid_t m_pid = -1;
};

} // namespace

TEST(ProgramSettings, StartUpWritesItsSettingsInOneReplacementAfterItsFirstFrame)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("inotifywait");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const std::filesystem::path folder = session.Home() / ".config/Tarvex/DJzarno";
    std::filesystem::create_directories(folder);

    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        const std::string log = std::string(run) + ".log";
        RenameWatch watch(folder, session.Home() / (std::string(run) + "-renames.txt"));
        const pid_t pid = session.StartProgram(log);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(XvfbSession::WaitFor(
            [&] { return session.ReadLog(log).find("first full frame:") != std::string::npos; }, 60s))
            << session.ReadLog(log);
        const size_t replacements = watch.Stop();
        // By its first frame the program has stored what it starts with
        // (the sound buffer size, the analysis panel's tempo range ...), in
        // one replacement of the file (about twenty-five, one per value,
        // before). A tick after the first may store a value of its own.
        EXPECT_EQ(SettingsFileDword(session, "Audio_Buffer_Size_Samples"), 512);
        EXPECT_EQ(SettingsFileDword(session, "Offline_AutoBPM_On"), 1);
        EXPECT_EQ(SettingsFileDword(session, "SamplePlayer_Mute"), 0);
        if (std::string(run) == "first") {
            EXPECT_GE(replacements, 1u);
        }
        EXPECT_LE(replacements, 2u);

        ::kill(pid, SIGTERM);
        ASSERT_EQ(XvfbSession::WaitExit(pid, 20s), 0) << session.ReadLog(log);
    }
}
