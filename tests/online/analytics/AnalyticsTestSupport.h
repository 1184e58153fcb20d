#pragma once

// Helpers of the usage-report tests: a Measurement Protocol collector (a
// Python http.server on 127.0.0.1, started by the test) and a private X
// server for the screen size.
#include "tests/support/TestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace analyticstest {

// A child process, killed and reaped when the object goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            m_pid = -1;
    }
    ~Child()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The collector: every request is written as one line "PATH<TAB>HEADERS<TAB>BODY"
// (headers as name=value joined by "|") to requests.txt; the answer's
// status and a delay come from control.txt ("200 0" by default).
class Collector {
public:
    explicit Collector(const testsupport::TempDir& dir, const std::string& cert = "", const std::string& key = "")
        : m_requests(dir / "requests.txt"), m_control(dir / "control.txt"), m_portFile(dir / "port.txt")
    {
        const auto script = testsupport::SourceDir() / "tests" / "online" / "analytics" / "collector.py";
        std::vector<std::string> argv = {testsupport::SystemPython(), script.string(), m_requests.string(),
                                         m_control.string(), m_portFile.string()};
        if (!cert.empty()) {
            argv.push_back(cert);
            argv.push_back(key);
        }
        m_child = std::make_unique<Child>(argv);
        // Generous: Python's start on a loaded machine can take many
        // seconds, and without the port every later wait fails.
        WaitFor([&] { return std::filesystem::exists(m_portFile); }, std::chrono::seconds(60));
        m_port = std::atoi(ReadText(m_portFile).c_str());
    }
    int Port() const { return m_port; }
    std::string Url(const char* scheme = "http", const char* host = "127.0.0.1") const
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(m_port) + "/collect";
    }
    void Answer(int status, double delaySeconds = 0)
    {
        std::ofstream(m_control) << status << " " << delaySeconds;
    }
    std::vector<std::string> Requests() const { return Lines(ReadText(m_requests)); }
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const
    {
        return WaitFor([&] { return Requests().size() >= count; }, timeout);
    }

private:
    std::filesystem::path m_requests, m_control, m_portFile;
    std::unique_ptr<Child> m_child;
    int m_port = 0;
};

} // namespace analyticstest
