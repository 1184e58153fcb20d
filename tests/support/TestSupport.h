#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// Runs a command that prints numbers (a measuring script) and returns them;
// a failed run is a test failure that shows its output, and gives none.
std::vector<double> RunForNumbers(const std::vector<std::string>& argv);

// Starts argv[0] (looked up on PATH) with the environment `env`, standard
// input and output on /dev/null and standard error to `stderrPath` (to
// /dev/null when empty). With `handOver` >= 0 that descriptor becomes the
// child's descriptor 3. The child's pid, or -1 when it could not start.
int SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& stderrPath, int handOver = -1);

// A private X server (Xvfb) that chooses a free display number itself
// (-displayfd) and says it once it takes clients, so two tests never share
// a display or start on one another's. `screen` is WIDTHxHEIGHTxDEPTH; `env`
// the server's environment. On failure the pid is -1 and the display empty.
struct PrivateXServer {
    int pid = -1;
    std::string display; // ":N"
};
PrivateXServer StartPrivateXServer(const std::string& screen, const std::vector<std::string>& env);
// Ends the server (SIGTERM, then SIGKILL after 5 s) and reaps it.
void StopPrivateXServer(int pid);

// True when the tool is on PATH. Tests that need it call REQUIRE_TOOL (or
// REQUIRE_TOOL_PRESENT for a part of a tool that is not a program on PATH):
// a missing tool is a failure that names it. Only with
// TARVEX_ALLOW_MISSING_TOOLS=1, outside CI (CI=true), is the test skipped
// instead, for a developer's machine that lacks some tool.
bool HaveTool(const std::string& name);
bool RunningInCI();

// Every packet parses with python3-mido into whole MIDI messages of exactly
// its bytes; a failure is added to the running test (a listing is written
// in `folder`). Nothing to check for no packets.
void ExpectWholeMIDIMessages(const std::filesystem::path& folder, const std::vector<std::vector<uint8_t>>& packets);
// The bytes of each "TIME out DEVICE: HEX ..." line of midireplay's output
// or a TARVEX_MIDI_WRITTEN log, in order.
std::vector<std::vector<uint8_t>> WrittenMIDIPackets(const std::string& lines);
bool MissingToolsAllowed();

// The shared test data (the folder testdata of the shared folder beside the
// clone) holds this file or folder. A test that reads the data calls
// REQUIRE_TEST_DATA first, so missing data fails naming the path instead of
// producing no cases.
bool HaveTestData(const std::filesystem::path& path);

// Debian's python3 with numpy and mutagen (not whatever python3 is first
// on PATH).
std::string SystemPython();

// The names in the order their "/name" first shows in the file's big-endian
// UTF-16 text as iconv reads it (from the file's first byte or its second:
// a record file puts texts at odd offsets after a record of one byte; the
// reading that finds more names counts). A library file's track order.
std::vector<std::string> OrderInUtf16File(const std::filesystem::path& file, const std::vector<std::string>& names);

// What the build's tools/libinspect prints for the arguments; a run that
// fails fails the test.
std::string LibInspect(const std::vector<std::string>& arguments);
// The "path" values of what `libinspect tracks` printed, in its order.
std::vector<std::string> TrackPathsOf(const std::string& json);

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);
// A stereo 44.1 kHz sine of `seconds` at `hertz` written by sox, in the
// format the path's extension names; false when sox failed.
bool WriteSine(const std::filesystem::path& path, double seconds, int hertz);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// Called by a crash test's child after its first write, or as its loop of
// writes begins; calls after the first do nothing.
void SayChildIsReady();

struct KillRuns {
    int rounds = 0; // children started and checked
    int kills = 0;  // of them, ended by the kill
};

// Crash tests: starts this test program again with `arguments` (a gtest
// filter naming the child) and `environment` added to ours, waits until the
// child calls SayChildIsReady(), and kills it with SIGKILL after a random
// delay of `minMs` to `maxMs`, up to `rounds` times; after each kill
// `afterKill`(round) checks what the child left (false stops). A busy
// machine starts children slowly: after 60 seconds no new round begins,
// once ten have run.
KillRuns KillRunsOfThisProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                               int rounds, int minMs, int maxMs, unsigned seed,
                               const std::function<bool(int)>& afterKill);

} // namespace testsupport

#define REQUIRE_TOOL_PRESENT(present, what)                                           \
    do {                                                                              \
        if (!(present)) {                                                             \
            if (!testsupport::MissingToolsAllowed())                                  \
                FAIL() << "tool missing: " << (what)                                  \
                       << " (bash scripts/install-deps.sh test installs it;"          \
                          " TARVEX_ALLOW_MISSING_TOOLS=1 skips such tests instead)";  \
            GTEST_SKIP() << "tool missing: " << (what);                               \
        }                                                                             \
    } while (0)

#define REQUIRE_TOOL(name) REQUIRE_TOOL_PRESENT(testsupport::HaveTool(name), name)

#define REQUIRE_TEST_DATA(path)                                                       \
    do {                                                                              \
        if (!testsupport::HaveTestData(path))                                         \
            FAIL() << "test data missing: " << (path).lexically_normal().string()     \
                   << " (the tests read the shared test data in "                     \
                   << testsupport::TestDataDir().lexically_normal().string()          \
                   << ", the folder shared/testdata beside the clone)";               \
    } while (0)
