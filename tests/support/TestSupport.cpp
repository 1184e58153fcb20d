/*
 * Gives test programs a private home, temporary folders, ways to run and kill other programs, and
 * readers for what those programs print or write. The private home is set up before main, so
 * programs started with this process's environment inherit it. Most helpers that consult an
 * outside tool go through RunCommand, which gathers standard output and the exit status, and then
 * parse that text. The X server and crash-test helpers keep a pipe to the child instead: the child
 * announces on it that it is ready, and the parent waits with a deadline before going on, then
 * ends and reaps the child.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. RunCommand and KillRunsOfThisProgram pass it on,
// so their children see the HOME and the mark that PrivateHome has set.
extern char** environ;

namespace testsupport {

namespace {

// Every test program runs with a home folder of its own, made when the
// program starts and removed when it ends: no test reads or writes the
// settings, library or caches of the user who runs the tests, or of a test
// program running beside it. The XDG folders follow the home folder unless a
// test sets them itself. A test program started by a test (a child to be
// killed mid-write) finds the mark of its parent's folder and keeps the
// environment it was given.
class PrivateHome {
public:
    PrivateHome()
    {
        // The mark is inherited through the environment. With it set, m_path stays empty and the
        // destructor removes nothing, so a child killed with SIGKILL has no folder of its own to
        // leave behind.
        if (std::getenv(kMark))
            return;
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / ("tarvex-home-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp replaces the six X characters in the string itself, so `pattern` holds the real
        // name only after the call.
        if (!::mkdtemp(pattern.data()))
            return;
        m_path = pattern;
        // Remembered because fork copies this object: in the copy getpid() differs from m_owner,
        // which is how the destructor tells the two processes apart.
        m_owner = ::getpid();
        ::setenv(kMark, m_path.c_str(), 1);
        ::setenv("HOME", m_path.c_str(), 1);
        // Unset rather than pointed elsewhere: by the XDG rules a missing variable means a default
        // below HOME, which is now the private folder.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::unsetenv(name);
    }

    ~PrivateHome()
    {
        // A forked child that exits normally must not take the folder away
        // from the test that forked it.
        if (m_path.empty() || ::getpid() != m_owner)
            return;
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    static constexpr const char* kMark = "TARVEX_TEST_HOME";
    std::string m_path;
    pid_t m_owner = 0;
};

// A namespace-scope object: its constructor runs before main starts the tests, its destructor at a
// normal exit. Static objects of other source files may be built earlier and must not count on the
// private HOME.
const PrivateHome g_privateHome;

} // namespace

TempDir::TempDir()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("tarvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory returns true only when it made the folder itself, so a name that is
        // already taken leads to another draw and two objects never share a folder.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            break;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path SourceDir() { return TARVEX_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return TARVEX_BINARY_DIR; }
std::filesystem::path TestDataDir() { return TARVEX_TESTDATA_DIR; }

CommandResult RunCommand(const std::vector<std::string>& argv)
{
    // Starts with status -1, which the early returns below hand back unchanged when nothing could
    // be run.
    CommandResult result;
    if (argv.empty())
        return result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: the pipe's write end is first copied to standard output, then both
    // original descriptors are closed, so the child holds the pipe only as descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    // These pointers lead into the strings of `argv`, which must outlive the spawn call. The casts
    // only satisfy the old C signature. The list has to end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    // Our write end is closed by now, so read returns 0 once the last holder of the other copy has
    // ended. Reading comes before waitpid because a child that fills the pipe blocks until
    // somebody empties it, and waiting first would then hang both.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and gives -1, the same as one that did not
    // start, though its output up to then is kept.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& stderrPath, int handOver)
{
    if (argv.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, in the child, before the program is loaded.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The copy made by dup2 does not carry the close-on-exec flag, so a descriptor opened with
    // O_CLOEXEC still reaches the child, as descriptor 3 alone.
    if (handOver >= 0)
        posix_spawn_file_actions_adddup2(&actions, handOver, 3);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // `env` replaces the whole environment of the child, nothing of ours is added. On failure the
    // value of pid is not to be relied on, hence the reset to -1.
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

PrivateXServer StartPrivateXServer(const std::string& screen, const std::vector<std::string>& env)
{
    PrivateXServer server;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the server apart from the copy on descriptor 3. Were our
    // read end or a second write end inherited, the server's end would not show here as the end of
    // the pipe.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return server;
    // The server writes its display number to descriptor 3 when it is ready.
    const int pid = SpawnProgram({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                 env, "", pipeFds[1]);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return server;
    }
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        // Worked out anew on each turn, so a number that arrives in pieces does not stretch the 30
        // seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[32];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break; // the server ended without a display
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    // Accepts digits followed directly by a newline: "99\n" gives digits = 2 and the display
    // ":99". Empty text or a number cut off before its newline gives npos, a leading newline gives
    // 0; both stop the server and return the empty result.
    const size_t digits = number.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || number[digits] != '\n') {
        StopPrivateXServer(pid);
        return server;
    }
    server.pid = pid;
    server.display = ":" + number.substr(0, digits);
    return server;
}

void StopPrivateXServer(int pid)
{
    // kill gives 0 and negative numbers a wider meaning, a process group or every process it may
    // signal, so the -1 of a failed start must not get through.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG waitpid returns 0 while the child still runs. The pid (now reaped) or -1 (no
    // such child) ends the loop.
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        ::usleep(10000);
    }
}

bool HaveTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string all(path);
    size_t start = 0;
    // The `<=` lets an empty last entry count: for "/bin:" the second turn has start = 5 = size.
    // An empty entry leaves just the tool's name, looked up in the current folder, as PATH rules
    // have it.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::filesystem::path candidate = std::filesystem::path(all.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool RunningInCI()
{
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" or "TRUE" does not.
    return ci && std::string(ci) == "true";
}

bool MissingToolsAllowed()
{
    const char* allow = std::getenv("TARVEX_ALLOW_MISSING_TOOLS");
    // CI wins over the permission, so a tool missing there is a failure even with the variable
    // set.
    return allow && std::string(allow) == "1" && !RunningInCI();
}

bool HaveTestData(const std::filesystem::path& path)
{
    std::error_code ec;
    // The checks of `ec` come last because is_empty and file_size set it: on an error is_empty
    // returns false and file_size the largest number, and both would otherwise pass for data.
    if (std::filesystem::is_directory(path, ec))
        return !std::filesystem::is_empty(path, ec) && !ec;
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 && !ec;
}

std::string SystemPython() { return "/usr/bin/python3"; }

std::vector<std::string> OrderInUtf16File(const std::filesystem::path& file, const std::vector<std::string>& names)
{
    std::vector<std::string> best;
    // `tail -c +1` passes the whole file and `+2` drops its first byte, which shifts the pairing
    // of bytes into UTF-16 units by one. The file name travels as "$1", so the shell does not
    // interpret its characters.
    for (const char* from : {"1", "2"}) {
        const std::string text =
            RunCommand({"sh", "-c", "tail -c +$2 \"$1\" | iconv -c -f UTF-16BE -t UTF-8 2>/dev/null", "sh",
                        file.string(), from})
                .output;
        std::vector<std::pair<size_t, std::string>> found;
        for (const std::string& name : names)
            if (const size_t at = text.find("/" + name); at != std::string::npos)
                found.emplace_back(at, name);
        // Pairs sort by position first, which turns the order of `names` into the order in the
        // file.
        std::sort(found.begin(), found.end());
        // Strictly more, so on a tie the reading from the first byte stays. Names found in neither
        // reading are left out of the result.
        if (found.size() > best.size()) {
            best.clear();
            for (const auto& entry : found)
                best.push_back(entry.second);
        }
    }
    return best;
}

std::string LibInspect(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {(BinaryDir() / "tools" / "libinspect").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(argv);
    // EXPECT and not ASSERT: the latter returns without a value and cannot be used in a function
    // that returns a string. Callers therefore get the output even after a failure.
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

std::vector<std::string> TrackPathsOf(const std::string& json)
{
    std::vector<std::string> paths;
    for (size_t at = json.find("\"path\":\""); at != std::string::npos; at = json.find("\"path\":\"", at + 1)) {
        // 8 is the length of the searched text "path":" with its quotes and colon, so `start` is
        // the first character of the value.
        const size_t start = at + 8;
        paths.push_back(json.substr(start, json.find('"', start) - start));
    }
    return paths;
}

std::vector<double> RunForNumbers(const std::vector<std::string>& argv)
{
    const CommandResult result = RunCommand(argv);
    std::vector<double> values;
    if (result.status != 0) {
        ADD_FAILURE() << "exit status " << result.status << ": " << result.output;
        return values;
    }
    std::istringstream in(result.output);
    // Stops at the first word that is not a number: "1.5 2 done 3" gives 1.5 and 2.
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteSine(const std::filesystem::path& path, double seconds, int hertz)
{
    std::ostringstream length;
    // A stream writes 0.5 as "0.5", where std::to_string would always add six decimals.
    length << seconds;
    return RunCommand({"sox", "-n", "-r", "44100", "-c", "2", path.string(), "synth", length.str(), "sine",
                       std::to_string(hertz)})
               .status == 0;
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes)
{
    // Opening for output empties a file that exists, so the result holds exactly `bytes`.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Shared by SayChildIsReady, which prints it, and WaitForReadyLine, which searches for it.
constexpr char kChildReady[] = "child ready\n";

// Reads the child's output until its ready line, its end, or a minute.
void WaitForReadyLine(int fd)
{
    // Collected over all reads, since the line may come split between two of them or after other
    // output of the test program. The caller is not told which way the wait ended and goes on to
    // the kill in each case.
    std::string seen;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (seen.find(kChildReady) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return;
        char bytes[512];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got <= 0)
            return;
        seen.append(bytes, static_cast<size_t>(got));
    }
}

} // namespace

void SayChildIsReady()
{
    static std::once_flag said;
    std::call_once(said, [] {
        std::fputs(kChildReady, stdout);
        // Standard output is a pipe here and so fully buffered; without the flush the line would
        // stay in the child and the parent would wait out its minute.
        std::fflush(stdout);
    });
}

KillRuns KillRunsOfThisProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                               int rounds, int minMs, int maxMs, unsigned seed,
                               const std::function<bool(int)>& afterKill)
{
    // The link names the running program itself, whatever the current folder or argv[0] is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> words = {self};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once `words` is complete, because growing the vector could move its
    // strings. The same goes for `variables` and `envp` below.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e)
        variables.emplace_back(*e);
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The same seed gives the same sequence of delays, though the child's own timing still varies.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(minMs, maxMs);
    constexpr int kFewestRounds = 10;
    const auto budgetEnds = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    KillRuns runs;
    for (int i = 0; i < rounds; ++i) {
        // Both conditions are needed to stop early: a call with fewer than ten rounds is never cut
        // short by the time budget, and one with 50 can end after the tenth.
        if (i >= kFewestRounds && std::chrono::steady_clock::now() > budgetEnds)
            break;
        // The delay counts from the moment the child says it is ready (its
        // set-up done, its loop about to begin): loading a large sanitized
        // program and building a big fixture can take longer than the whole
        // window on a busy machine. The child's standard output is a pipe.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0)
            break;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, started[1], 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(started[1]);
        if (spawned != 0) {
            ::close(started[0]);
            break;
        }
        WaitForReadyLine(started[0]);
        ::usleep(static_cast<useconds_t>(delay(random)) * 1000);
        ::kill(child, SIGKILL);
        // Reaping comes before `afterKill`, so the child is gone and writes no more while its
        // files are checked. Our end of the pipe stays open until then: closed earlier, a child
        // still printing would be ended by SIGPIPE instead of the kill.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(started[0]);
        ++runs.rounds;
        // A child that had already exited by itself counts as a round but not as a kill.
        // Signalling it is harmless, as its pid is not reused before waitpid.
        runs.kills += WIFSIGNALED(status) ? 1 : 0;
        if (!afterKill(i))
            break;
    }
    return runs;
}

void ExpectWholeMIDIMessages(const std::filesystem::path& folder, const std::vector<std::vector<uint8_t>>& packets)
{
    if (packets.empty())
        return;
    const auto listing = folder / "packets.txt";
    {
        // The inner block closes the file, which writes out its buffer before Python reads it.
        std::ofstream out(listing);
        for (const auto& packet : packets) {
            // The cast makes the stream print a number and not a character: the packet 90 3C 40
            // becomes the line "144 60 64 ".
            for (uint8_t b : packet)
                out << int(b) << ' ';
            out << '\n';
        }
    }
    // The parser yields only complete messages, so a packet cut short comes out with fewer bytes
    // than went in: 144 60 gives no message, 0 is not 2, and the packet counts as bad.
    const char* script = R"(
import sys, mido
bad = 0
for line in open(sys.argv[1]):
    data = [int(x) for x in line.split()]
    messages = mido.parse_all(data)
    if sum(len(m.bytes()) for m in messages) != len(data):
        bad += 1
print(bad)
)";
    const auto result = RunCommand({SystemPython(), "-c", script, listing.string()});
    if (result.status != 0 && !MissingToolsAllowed())
        ADD_FAILURE() << "python3-mido could not check the packets (scripts/install-deps.sh test installs it)";
    // Reached without a verdict when Python failed and missing tools are allowed: then the check
    // is passed over in silence.
    if (result.status == 0) {
        EXPECT_EQ(result.output, "0\n") << "packets that are not whole MIDI messages";
    }
}

std::vector<std::vector<uint8_t>> WrittenMIDIPackets(const std::string& lines)
{
    std::vector<std::vector<uint8_t>> packets;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const size_t out = line.find(" out ");
        // Searched from " out " onwards, so a ": " earlier in the line is not taken for the one
        // before the bytes.
        const size_t colon = line.find(": ", out == std::string::npos ? 0 : out);
        if (out == std::string::npos || colon == std::string::npos)
            continue;
        std::istringstream hex(line.substr(colon + 2));
        std::vector<uint8_t> bytes;
        unsigned byte = 0;
        // Reads hexadecimal words up to the first that is none: "5 out X: 90 3C 40" gives 144, 60,
        // 64. A matching line with no bytes still adds an empty packet.
        while (hex >> std::hex >> byte)
            bytes.push_back(static_cast<uint8_t>(byte));
        packets.push_back(std::move(bytes));
    }
    return packets;
}

} // namespace testsupport
