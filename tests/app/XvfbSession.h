#pragma once

#include "tests/support/TestSupport.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// A private X server (Xvfb) of a given screen size (and depth) for the lifetime of the
// object, and the program started on it with its own HOME and runtime
// folder, so tests never touch the user's files or a real display.
class XvfbSession {
public:
    // depth: bits a pixel of the screen (24, or 16 for a display whose
    // pixels are not the program's 32-bit layout).
    XvfbSession(int width, int height, int depth = 24);
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    bool Running() const { return m_xvfb > 0; }
    const std::string& Display() const { return m_display; }
    const std::filesystem::path& Home() const { return m_home.Path(); }

    // Starts the program; its standard error goes to `logName` in HOME.
    // Its usage reports go to kClosedAnalyticsEndpoint (nothing leaves the
    // machine) unless the settings name an "analytics_endpoint" already.
    pid_t StartProgram(const std::string& logName, const std::map<std::string, std::string>& extraEnv = {});
    // Waits for the process to end; -1 when it did not end in time.
    static int WaitExit(pid_t pid, std::chrono::milliseconds timeout);
    std::string ReadLog(const std::string& logName) const;

    // xdotool and friends on this display.
    testsupport::CommandResult Tool(const std::vector<std::string>& argv) const;
    // Window ids of the program's windows (by title).
    std::vector<std::string> ProgramWindows() const;
    // Polls until `predicate` is true or the time runs out.
    template <typename Predicate>
    static bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout);

    static constexpr const char16_t* kClosedAnalyticsEndpoint = u"http://127.0.0.1:9/collect";

private:
    std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) const;
    // Writes the closed endpoint into the settings `env` points the program
    // at, unless they hold one.
    static void ClosedAnalyticsEndpoint(const std::vector<std::string>& env);

    testsupport::TempDir m_home;
    std::string m_display;
    pid_t m_xvfb = -1;
};

template <typename Predicate>
bool XvfbSession::WaitFor(Predicate predicate, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        ::usleep(50000);
    }
    return predicate();
}
