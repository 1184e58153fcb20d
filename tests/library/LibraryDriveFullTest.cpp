// A library drive that takes no more bytes (a full drive, here a child
// process whose file-size limit is one the database file cannot grow past):
// 200 imported tracks stay queued, the status bar says the library could
// not be saved and why, and once the drive can be written again they are
// written, which the status bar says too. The file is read back by the
// independent Python reader.
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabaseJournal.h"

#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr int kTracks = 200;
constexpr uint16_t kKey = 7;

// Waits for the condition, checking every 10 ms, at most `seconds`.
bool WaitFor(const std::function<bool()>& condition, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Shown()
{
    return gStatusBarManager ? WideToUtf8(gStatusBarManager->DisplayedText()) : std::string();
}

void SetFileSizeLimit(rlim_t bytes)
{
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = bytes == RLIM_INFINITY ? limit.rlim_max : bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// The child: its own file-size limit is the full drive. Run by the test
// below only (it changes a limit of the whole process).
TEST(LibraryDriveFullChild, DISABLED_ImportsWhileTheDriveIsFull)
{
    const char* folder = std::getenv("TARVEX_FULL_DRIVE_CHILD");
    ASSERT_NE(folder, nullptr);
    const fs::path dir(folder);
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    gStatusBarManager = new CStatusBarManager(nullptr);
    {
        CDatabaseManager manager;
        songrecord::SetDatabaseLink(&manager);
        const std::u16string root = Utf8ToWide((dir / "drive").string() + "/");
        CDriveContainer* drive = manager.GetOrCreateDriveContainer(kKey, root, u"Stick");
        ASSERT_TRUE(WaitFor([&] { return drive->IsLoaded(); }, 60));

        // The drive is full: no file grows past 16 bytes.
        SetFileSizeLimit(16);
        for (int i = 0; i < kTracks; ++i)
            manager.GetOrCreateSong((root + u"Music/" + Utf8ToWide(std::to_string(i)) + u".mp3").c_str(), false, true);
        EXPECT_TRUE(WaitFor([] { return Shown().find("Library not saved") != std::string::npos; }, 60)) << Shown();
        EXPECT_NE(Shown().find("File too large"), std::string::npos) << Shown();
        EXPECT_GE(drive->GetSongDatabaseJournal()->PendingCount(), size_t(kTracks)) << "every track stays queued";

        // Room again: the kept tracks are written without anything else
        // happening, and the status bar says so.
        SetFileSizeLimit(RLIM_INFINITY);
        EXPECT_TRUE(WaitFor([&] { return drive->GetSongDatabaseJournal()->PendingCount() == 0; }, 60));
        EXPECT_TRUE(WaitFor([] { return Shown().find("Library saved") != std::string::npos; }, 60)) << Shown();
        // Closed without the exit's rewrite: what is in the file was appended.
        manager.CloseDrive(kKey, false);
        songrecord::SetDatabaseLink(nullptr);
    }
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
}

TEST(LibraryDriveFull, TracksImportedOntoAFullDriveAreKeptSaidAndWrittenWhenThereIsRoomAgain)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", (dir.Path() / "main").string());
    env.Set("TARVEX_FULL_DRIVE_CHILD", dir.Path().string());
    env.Set("ASAN_OPTIONS", "detect_leaks=0");
    fs::create_directories(dir.Path() / "drive" / "_Tarvex_");
    const auto child = testsupport::RunCommand({"/proc/self/exe",
                                                "--gtest_filter=LibraryDriveFullChild.DISABLED_ImportsWhileTheDriveIsFull",
                                                "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(child.status, 0) << child.output;

    const fs::path file = dir.Path() / "drive" / "_Tarvex_" / "database V2";
    const std::string script = (testsupport::SourceDir() / "tests" / "library" / "scripts" / "songdb.py").string();
    const auto read = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import json,subprocess,sys\n"
         "out=subprocess.run([sys.executable,sys.argv[1],'read-v2',sys.argv[2]],capture_output=True,text=True,"
         "check=True).stdout\n"
         "print(len({[v for t,v in value if t=='pfil'][0] for tag,value in json.loads(out) if tag=='otrk'}))\n",
         script, file.string()});
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(std::atoi(read.output.c_str()), kTracks) << read.output;
}

} // namespace
