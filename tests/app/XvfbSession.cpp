/*
 * Keeps one Xvfb server for the life of the object and runs programs and tools against it.
 * Launches from here carry the display in the child's environment, so the test process's own
 * DISPLAY is left alone. Starting the program builds its environment, seeds the settings found
 * through that environment and then spawns it with its log in the temporary home.
 */
#include "tests/app/XvfbSession.h"

#include "core/SettingsStore.h"
#include "tests/support/ScopedEnvironment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

XvfbSession::XvfbSession(int width, int height, int depth)
{
    // Leaves m_xvfb at -1 and m_display empty, so Running() is false; a caller has to check that
    // before using the display.
    if (!testsupport::HaveTool("Xvfb"))
        return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const testsupport::PrivateXServer server = testsupport::StartPrivateXServer(screen, env);
    if (server.pid <= 0)
        return;
    m_xvfb = server.pid;
    // Set before the wait below, because Tool hands m_display to xdotool.
    m_display = server.display;
    // Give the server a moment to accept clients.
    WaitFor([&] { return Tool({"xdotool", "getdisplaygeometry"}).status == 0; }, std::chrono::seconds(10));
}

XvfbSession::~XvfbSession() { testsupport::StopPrivateXServer(m_xvfb); }

// Collects the variables in a map so that a later assignment replaces an earlier one: inherited
// values first, then the private ones, then `extra`, which wins over both.
std::vector<std::string> XvfbSession::Environment(const std::map<std::string, std::string>& extra) const
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["DISPLAY"] = m_display;
    vars["HOME"] = m_home.Path().string();
    vars["XDG_CONFIG_HOME"] = (m_home.Path() / ".config").string();
    vars["XDG_DATA_HOME"] = (m_home.Path() / ".local/share").string();
    vars["XDG_RUNTIME_DIR"] = m_home.Path().string();
    vars["SDL_AUDIODRIVER"] = "dummy";
    vars["TARVEX_TRACE"] = "1";
    // The programs' sound devices here are file PCMs, which take frames as
    // fast as they come: held to the sample rate, the program plays music
    // at its own speed, as on a sound card, and its audio thread does not
    // spin a whole core beside the other tests (a test may set "0").
    vars["TARVEX_AUDIO_REALTIME"] = "1";
    for (const auto& [key, value] : extra)
        vars[key] = value;
    std::vector<std::string> env;
    for (const auto& [key, value] : vars)
        env.push_back(key + "=" + value);
    return env;
}

pid_t XvfbSession::StartProgram(const std::string& logName, const std::map<std::string, std::string>& extraEnv)
{
    const std::vector<std::string> env = Environment(extraEnv);
    ClosedAnalyticsEndpoint(env);
    const std::string program = (testsupport::BinaryDir() / "app" / "tarvex").string();
    return testsupport::SpawnProgram({program}, env, (m_home.Path() / logName).string());
}

void XvfbSession::ClosedAnalyticsEndpoint(const std::vector<std::string>& env)
{
    // The settings the program will read are the ones under its own HOME
    // and XDG_CONFIG_HOME, so the store is opened with those.
    testsupport::ScopedEnvironment scoped;
    // Matching at position 0 keeps "HOME=" from being found inside "XDG_CONFIG_HOME=". The length
    // less one drops the '=' from the name to set.
    for (const std::string& entry : env)
        for (const char* name : {"HOME=", "XDG_CONFIG_HOME="})
            if (entry.rfind(name, 0) == 0)
                scoped.Set(entry.substr(0, std::char_traits<char>::length(name) - 1),
                           entry.substr(std::char_traits<char>::length(name)));
    std::u16string endpoint;
    if (!ReadSettingString(u"analytics_endpoint", endpoint))
        WriteSettingString(u"analytics_endpoint", kClosedAnalyticsEndpoint);
}

// Looks at the clock after waitpid, so even a zero timeout checks once. Death by a signal gives
// 128 plus its number, e.g. 137 for SIGKILL (9). A successful wait reaps the process, so a second
// call for the same pid finds nothing and returns -1 at the deadline.
int XvfbSession::WaitExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string XvfbSession::ReadLog(const std::string& logName) const
{
    std::ifstream in(m_home.Path() / logName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

testsupport::CommandResult XvfbSession::Tool(const std::vector<std::string>& argv) const
{
    std::vector<std::string> withDisplay = {"env", "DISPLAY=" + m_display};
    withDisplay.insert(withDisplay.end(), argv.begin(), argv.end());
    return testsupport::RunCommand(withDisplay);
}

std::vector<std::string> XvfbSession::ProgramWindows() const
{
    std::vector<std::string> ids;
    // The pattern is anchored at both ends, so a window whose title merely contains the name is
    // left out.
    const auto result = Tool({"xdotool", "search", "--onlyvisible", "--name", "^Tarvex DJ zarno$"});
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            ids.push_back(line);
    return ids;
}
