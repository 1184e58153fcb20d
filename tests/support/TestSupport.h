#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Helpers every test program shares: temporary folders, the paths of the
// source tree and shared test data, and running the outside tools (sox,
// ffmpeg, mutagen, numpy...) that tests compare against.
namespace testsupport {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
std::filesystem::path TestDataDir();

// Result of an outside program: exit status (-1 when it could not start)
// and what it printed on standard output.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs argv[0] (looked up on PATH) without a shell; stderr goes to ours.
CommandResult RunCommand(const std::vector<std::string>& argv);

// True when the tool is on PATH. Tests that need it call REQUIRE_TOOL: in CI
// (CI=true) a missing tool is a failure, elsewhere the test is skipped.
bool HaveTool(const std::string& name);
bool RunningInCI();

// Debian's python3 with numpy and mutagen (not whatever python3 is first
// on PATH).
std::string SystemPython();

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

} // namespace testsupport

#define REQUIRE_TOOL(name)                                                    \
    do {                                                                      \
        if (!testsupport::HaveTool(name)) {                                   \
            if (testsupport::RunningInCI())                                   \
                FAIL() << "tool missing in CI: " << (name);                   \
            GTEST_SKIP() << "tool missing: " << (name);                       \
        }                                                                     \
    } while (0)
