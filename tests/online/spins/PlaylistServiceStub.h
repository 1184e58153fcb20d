#pragma once

// The online playlist service stand-in of the submission tests: Python's
// http.server wrapped in ssl on 127.0.0.1 with a certificate made by
// `openssl req -x509`, trusted through the CA file setting
// (playlist_service.py says how it answers).
#include "tests/online/analytics/AnalyticsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace spinstest {

namespace fs = std::filesystem;

// A self-signed certificate and its key for `altName` ("IP:127.0.0.1",
// "DNS:other.example"); false when openssl failed.
inline bool MakeCertificate(const fs::path& cert, const fs::path& key, const std::string& altName)
{
    const auto made = testsupport::RunCommand(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=Playlist Service Test", "-addext",
         "subjectAltName=" + altName});
    return made.status == 0 && fs::exists(cert) && fs::exists(key);
}

class PlaylistService {
public:
    // Serves in `folder` with the certificate (made there when `altName` is
    // given, else the files given are used).
    PlaylistService(const fs::path& folder, const fs::path& cert, const fs::path& key) : m_folder(folder)
    {
        fs::create_directories(folder);
        const auto script = testsupport::SourceDir() / "tests" / "online" / "spins" / "playlist_service.py";
        m_child = std::make_unique<analyticstest::Child>(std::vector<std::string>{
            testsupport::SystemPython(), script.string(), folder.string(), cert.string(), key.string()});
        analyticstest::WaitFor([&] { return fs::exists(folder / "port"); }, std::chrono::seconds(60));
        m_port = std::atoi(analyticstest::ReadText(folder / "port").c_str());
    }
    int Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }
    void Answer(const std::string& mode) { std::ofstream(m_folder / "mode") << mode; }

    // The requests so far, oldest first: their raw bodies and head lines.
    std::vector<std::string> Bodies() const { return Files(".body"); }
    std::vector<std::string> Heads() const { return Files(".head"); }
    std::vector<fs::path> BodyFiles() const
    {
        std::vector<fs::path> files;
        if (fs::exists(m_folder / "requests"))
            for (const auto& item : fs::directory_iterator(m_folder / "requests"))
                if (item.path().extension() == ".body")
                    files.push_back(item.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const
    {
        return analyticstest::WaitFor([&] { return BodyFiles().size() >= count; }, timeout);
    }

private:
    std::vector<std::string> Files(const char* suffix) const
    {
        std::vector<std::string> texts;
        for (fs::path body : BodyFiles())
            texts.push_back(analyticstest::ReadText(body.replace_extension(suffix)));
        return texts;
    }

    fs::path m_folder;
    std::unique_ptr<analyticstest::Child> m_child;
    int m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
inline int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

} // namespace spinstest
