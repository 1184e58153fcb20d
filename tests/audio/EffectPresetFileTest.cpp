// The effect units' user presets file: its text read back by python, the
// records it refuses, the locale it ignores, and its replacement (seen by
// inotifywait, and whole after any SIGKILL of a writer).
#include "audio/EffectPresetFile.h"
#include "audio/FXProcessor.h"
#include "audio/NSFXEffectMap.h"
#include "audio/VFXEffectMap.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Each test runs with a temporary home folder and with fresh hub, bus and shared preset arrays.
// Units in one process share those arrays through GetEffectPresetArrays, so values left by one
// test would otherwise turn up in the next.
class EffectPresetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        FreeMessageBus();
        m_environment.Set("HOME", m_home.Path().string());
        m_environment.Set("XDG_CONFIG_HOME", (m_home.Path() / ".config").string());
        GetEffectPresetArrays() = EffectPresetArrays();
    }
    void TearDown() override
    {
        // The locale belongs to the whole process and a failed ASSERT leaves a test early, so it
        // is put back here and not at the end of the test that changed it.
        std::setlocale(LC_ALL, "C");
        GetEffectPresetFileLinks() = EffectPresetFileLinks();
        GetEffectPresetArrays() = EffectPresetArrays();
        ResetUserIOHubForTesting();
        FreeMessageBus();
    }
    static std::string Path() { return WideToUtf8(UserPresetsPath()); }
    // A file that can't be opened gives an empty string, which ParseUserPresets refuses, so a
    // missing file shows up in the callers as a failed check and not as a crash.
    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteText(const std::string& path, const std::string& text)
    {
        // An ofstream doesn't create folders, so they come first. The stream is a temporary: it is
        // flushed and closed at the end of its statement, and the text can be read back at once.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Floats are compared exactly. That works after a trip through the text because the tests use
    // values that six significant digits describe fully. A NaN would never compare equal, not even
    // with itself.
    static bool SameArrays(const EffectPresetArrays& a, const EffectPresetArrays& b)
    {
        for (int i = 0; i < EffectPresetArrays::kEntries; ++i)
            if (a.flag[i] != b.flag[i] || a.param2[i] != b.param2[i] || a.param3[i] != b.param3[i] ||
                a.type[i] != b.type[i])
                return false;
        return true;
    }

    testsupport::TempDir m_home;
    testsupport::ScopedEnvironment m_environment;
};

// Twelve records in the list order of the controller list.
const char* const kGoodFile = "REVERB 1 0.75 1\nDELAY 0 0 0\nLPF 0 0 0\nFLANGER 0 0 0\nPHASER 0 0 0\n"
                              "HPF 0 0 0\nCRUSHER 0 0 0\nECHO 1 1e-05 0.5\nTREMOLO 0 0 0\nREPEATER 0 0 0\n"
                              "REVERSER 0 0 0\nBRAKER 0 0 0\n";

} // namespace

// Writes the presets under a locale with a decimal point and under one with a decimal comma, then
// reads the same text with python and with ParseUserPresets. Both readers must get back what was
// written.
TEST_F(EffectPresetFileTest, WrittenValuesReadBackInPythonAsPercentGInAnyLocale)
{
    REQUIRE_TOOL("python3");
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << " (install-deps.sh test generates it)";
        // Clears what the first locale's pass left, so that the second pass can't succeed on old
        // values.
        GetEffectPresetArrays() = EffectPresetArrays();
        CFXProcessor unit(0, 0);
        unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
        EffectPresetArrays& presets = GetEffectPresetArrays();
        // None of these needs more than six significant digits, the default precision of '%g', so
        // printing loses nothing. 1e-05 brings in the exponent form and 0.123457 uses all six
        // digits.
        const float values[] = {0.75f, 1.0f, 1e-05f, 0.0f, 0.123457f, 0.5f};
        for (int i = 0; i < 12; ++i) {
            presets.flag[i] = i % 2 == 0;
            // param3 takes the value after param2's in the table. Entry 0 gets 0.75 and 1 and,
            // being even, the flag 1, hence the first line "REVERB 1 0.75 1". Entry 7 gets 1 and
            // 1e-05.
            presets.param2[i] = values[i % 6];
            presets.param3[i] = values[(i + 1) % 6];
        }
        ASSERT_TRUE(WriteUserPresets(unit)) << locale;
        const std::string text = ReadText(Path());
        EXPECT_EQ(text.substr(0, text.find('\n')), "REVERB 1 0.75 1") << locale;
        EXPECT_EQ(text.find(','), std::string::npos) << text;
        // python splits the tokens, reads the numbers with float() and
        // prints them with '%g': the same tokens come back.
        const std::string script =
            "import sys\n"
            "t = open(sys.argv[1]).read().split()\n"
            "assert len(t) == 48, len(t)\n"
            "for i in range(0, 48, 4):\n"
            "    assert t[i + 1] in ('0', '1'), t[i + 1]\n"
            "    for v in t[i + 2:i + 4]:\n"
            "        assert '%g' % float(v) == v, v\n"
            "print(' '.join(t[0::4]))\n";
        // A failed python assert ends the script with a non-zero status, so the status covers the
        // token count, the flags and the numbers. The output is left for the names and their
        // order.
        const testsupport::CommandResult python = testsupport::RunCommand({"python3", "-c", script, Path()});
        EXPECT_EQ(python.status, 0) << text;
        EXPECT_EQ(python.output, "REVERB DELAY LPF FLANGER PHASER HPF CRUSHER ECHO TREMOLO REPEATER REVERSER BRAKER\n");
        // Read back in this program.
        EffectPresetArrays read;
        ASSERT_TRUE(ParseUserPresets(text, read));
        EXPECT_TRUE(SameArrays(read, presets)) << locale;
    }
}

// Each case is the good file with one thing altered. A text is taken completely or refused with
// the caller's arrays left as they were, so a fault in the last record must not let the earlier
// ones through.
TEST_F(EffectPresetFileTest, RecordsReadAsWholeOrNotAtAll)
{
    std::string twoRecordsSplit = kGoodFile;
    // The 16 characters replaced are the first record with its newline. The new text mixes
    // newlines, a blank line, a tab and spaces, so any white space has to separate tokens and a
    // record may run over several lines.
    twoRecordsSplit.replace(twoRecordsSplit.find("REVERB 1 0.75 1\n"), 16, "reverb\n1\n\n  0.75\t1 ");
    std::string userName = kGoodFile;
    userName.replace(userName.find("DELAY"), 5, "USER1");
    std::string eleven = kGoodFile;
    // Cuts the text just before the last record, leaving eleven that are each well formed. Only
    // the count is wrong.
    eleven.resize(eleven.rfind("BRAKER"));
    std::string nan = kGoodFile, inf = kGoodFile, flag = kGoodFile, trailing = kGoodFile, comma = kGoodFile;
    nan.replace(nan.find("0.75"), 4, "nan");
    inf.replace(inf.find("0.75"), 4, "inf");
    flag.replace(flag.find("REVERB 1"), 8, "REVERB 2");
    trailing.replace(trailing.find("0.75"), 4, "0.75x");
    comma.replace(comma.find("0.75"), 4, "0,75");
    std::string random(1 << 20, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(71);
    for (char& c : random)
        c = static_cast<char>(generator());
    std::string anyCase = kGoodFile;
    anyCase.replace(anyCase.find("ECHO"), 4, "Echo");
    anyCase.replace(anyCase.find("DELAY"), 5, "delay");
    std::string clamped = kGoodFile;
    // Numbers outside 0 to 1 are clamped, not refused: 7.5 in the first record must read as 1, and
    // -3 in the ECHO record, entry 7, as 0.
    clamped.replace(clamped.find("0.75"), 4, "7.5");
    clamped.replace(clamped.find("1e-05"), 5, "-3");

    struct Case {
        const char* what;
        std::string text;
        bool reads;
    } cases[] = {
        {"good", kGoodFile, true},
        {"split over lines", twoRecordsSplit, true},
        {"any case", anyCase, true},
        {"out of range", clamped, true},
        {"USER1", userName, false},
        {"eleven records", eleven, false},
        {"NaN", nan, false},
        {"infinity", inf, false},
        {"flag 2", flag, false},
        {"trailing letters", trailing, false},
        {"decimal comma", comma, false},
        {"1 MB of random bytes", random, false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EffectPresetArrays arrays;
        // Marks entry 4 with values the good file doesn't have, its PHASER record being all zeros.
        // A refused text must leave the mark, and an accepted one must clear the flag.
        arrays.flag[4] = true;
        arrays.param2[4] = 0.3f;
        const EffectPresetArrays before = arrays;
        EXPECT_EQ(ParseUserPresets(c.text, arrays), c.reads) << c.what;
        if (!c.reads) {
            EXPECT_TRUE(SameArrays(arrays, before)) << c.what;
            continue;
        }
        EXPECT_EQ(arrays.type[0], kEffectTypeReverb) << c.what;
        EXPECT_TRUE(arrays.flag[0]) << c.what;
        EXPECT_EQ(arrays.type[1], kEffectTypeDelay) << c.what;
        // LPF and HPF in the file stand for the swept filters, not for the plain types.
        EXPECT_EQ(arrays.type[2], kEffectTypeSweepLPF) << c.what;
        EXPECT_EQ(arrays.type[5], kEffectTypeSweepHPF) << c.what;
        EXPECT_EQ(arrays.type[7], kEffectTypeEcho) << c.what;
        EXPECT_FALSE(arrays.flag[4]) << c.what;
        if (c.what == std::string("out of range")) {
            EXPECT_EQ(arrays.param2[0], 1.0f);
            EXPECT_EQ(arrays.param2[7], 0.0f);
        } else {
            EXPECT_EQ(arrays.param2[0], 0.75f) << c.what;
            EXPECT_EQ(arrays.param2[7], 1e-05f) << c.what;
        }
    }

    // Through the file: a refused file changes nothing the units share.
    CFXProcessor unit(0, 0);
    // Entry 3 is zero in the good file, so 0.5 shows whether a read reached the shared arrays: it
    // survives the refused file and becomes 0 after the good one.
    GetEffectPresetArrays().param2[3] = 0.5f;
    WriteText(Path(), nan);
    EXPECT_FALSE(ReadUserPresets(unit));
    EXPECT_EQ(GetEffectPresetArrays().param2[3], 0.5f);
    WriteText(Path(), kGoodFile);
    EXPECT_TRUE(ReadUserPresets(unit));
    EXPECT_EQ(GetEffectPresetArrays().param2[3], 0.0f);
}

// The text uses the same word for the plain and the swept high-pass, so the plain type doesn't
// survive a write and a read. Entry 3 goes out as the plain filter and comes back as
// kEffectTypeSweepHPF.
TEST_F(EffectPresetFileTest, APlainHighPassIsWrittenHpfAndReadsBackAsTheSweptOne)
{
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CNSFXEffectMap>(), 4); // PNFX: written, entry 3 is the plain HPF
    ASSERT_TRUE(WriteUserPresets(unit));
    const std::string text = ReadText(Path());
    EffectPresetArrays read;
    ASSERT_TRUE(ParseUserPresets(text, read)) << text;
    EXPECT_EQ(read.type[3], kEffectTypeSweepHPF);
    EXPECT_EQ(read.type[4], kEffectTypeSweepLPF);
}

// A separate inotifywait process watches the folder while the unit saves twice, once in mode 1 and
// once in mode 2. Its log must show a single rename onto the presets file and no write into that
// file.
TEST_F(EffectPresetFileTest, SavingReplacesTheFileInOneRenameExceptInNsfxMode)
{
    REQUIRE_TOOL("inotifywait");
    InstallEffectPresetFile();
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    // This first write comes before the watch. It creates the folder to be watched and a file for
    // the later save to replace, and its own rename stays out of the count.
    ASSERT_TRUE(WriteUserPresets(unit));
    const std::filesystem::path folder = std::filesystem::path(Path()).parent_path();
    const std::filesystem::path events = m_home.Path() / "events.txt";
    const pid_t watcher = ::fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0) {
        // The child's output goes to a file outside the watched folder, so the log's own writes
        // raise no events. The redirection survives the exec that follows.
        FILE* out = std::freopen(events.c_str(), "w", stdout);
        (void)out;
        ::execlp("inotifywait", "inotifywait", "-m", "-e", "moved_to,create,modify", "--format", "%e %f",
                 folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(500ms); // the watch is set up
    unit.SelectEffect(4);
    unit.param2 = 0.25f;
    unit.SaveUserPreset();
    const std::string saved = ReadText(Path());
    // NSFX mode: the shared presets change, the file does not.
    unit.InstallMap(std::make_unique<CNSFXEffectMap>(), 2);
    unit.SelectEffect(6);
    unit.param2 = 0.5f;
    unit.SaveUserPreset();
    EXPECT_TRUE(GetEffectPresetArrays().flag[6]);
    EXPECT_EQ(GetEffectPresetArrays().param2[6], 0.5f);
    EXPECT_EQ(ReadText(Path()), saved);
    // Gives the watcher time to log the last events before it is stopped. Without the pause a
    // write made in NSFX mode could go unnoticed.
    std::this_thread::sleep_for(300ms);
    ::kill(watcher, SIGTERM);
    ::waitpid(watcher, nullptr, 0);

    const std::string seen = ReadText(events.string());
    EXPECT_NE(seen.find("MOVED_TO user_presets.txt"), std::string::npos) << seen;
    // The newline is part of the search text so that a temporary file whose name merely begins
    // with user_presets.txt doesn't match. Such a file may be modified; the final one may not.
    EXPECT_EQ(seen.find("MODIFY user_presets.txt\n"), std::string::npos) << seen; // never written in place
    std::istringstream lines(seen);
    int moves = 0;
    for (std::string line; std::getline(lines, line);)
        moves += line == "MOVED_TO user_presets.txt";
    EXPECT_EQ(moves, 1) << seen;
    EXPECT_NE(saved.find("PHASER 1 0.25"), std::string::npos) << saved;
    // Makes sure the folder has an entry, since the loop below would pass without checking
    // anything in an empty one.
    EXPECT_EQ(std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator(), false);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "user_presets.txt"); // no temporary left
}

// The child of the kill test: writes two sets of presets in turn, for ever.
TEST_F(EffectPresetFileTest, DISABLED_WritesAgainAndAgain)
{
    // The variable carries the parent test's home folder. Without it the test stops here, before
    // the endless loop.
    ASSERT_NE(std::getenv("TARVEX_PRESETS_CHILD"), nullptr);
    // SetUp gave this process a temporary home of its own. Switching to the parent's makes both
    // processes work on the same presets file.
    m_environment.Set("HOME", std::getenv("TARVEX_PRESETS_CHILD"));
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    // The loop has no exit and ends only when the process is killed. All twelve param2 values
    // change together between 0.25 and 0.75, so the parent can tell a child's file from its own,
    // where they are 0.
    for (int round = 0;; ++round) {
        for (int i = 0; i < 12; ++i)
            GetEffectPresetArrays().param2[i] = round % 2 == 0 ? 0.25f : 0.75f;
        WriteUserPresets(unit);
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

TEST_F(EffectPresetFileTest, AKilledWriterLeavesTheOldOrTheNewWholeFile)
{
    CFXProcessor unit(0, 0);
    unit.InstallMap(std::make_unique<CVFXEffectMap>(), 1);
    ASSERT_TRUE(WriteUserPresets(unit));
    const std::string path = Path();
    int childWrites = 0; // rounds that found a file a child wrote
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=EffectPresetFileTest.DISABLED_WritesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_PRESETS_CHILD=" + m_home.Path().string(), "ASAN_OPTIONS=detect_leaks=0"}, 200, 20, 120, 71,
        [&](int round) {
            const std::string text = ReadText(path);
            EffectPresetArrays read;
            const bool whole = ParseUserPresets(text, read);
            EXPECT_TRUE(whole) << "after kill " << round << ": " << text.size() << " bytes";
            // Entry 11 is the last record, so its value comes from the end of the file: 0 is the
            // parent's first write, 0.25 or 0.75 one of the child's rounds.
            EXPECT_TRUE(read.param2[11] == 0.0f || read.param2[11] == 0.25f || read.param2[11] == 0.75f);
            childWrites += read.param2[11] != 0.0f;
            return whole;
        });
    // Some rounds may end without a kill, but a quarter at most. The multiplication comes first so
    // that the integer division loses less than one: 201 rounds would ask for 150 kills.
    EXPECT_GE(runs.kills, runs.rounds * 3 / 4);
    // If no child had ever replaced the file, each round would have found the parent's whole file
    // and the test would have shown nothing.
    EXPECT_GT(childWrites, 0);
}
