#include "platform/LockFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Points the runtime folder at a temporary one for the test's life.
class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadRuntime = old != nullptr;
        if (old)
            m_oldRuntime = old;
        ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    testsupport::TempDir runtime;
    testsupport::TempDir library;

private:
    bool m_hadRuntime = false;
    std::string m_oldRuntime;
};

TEST_F(LockFileTest, LockFilePlaces)
{
    EXPECT_EQ(platform::LockFilePathForName("{729DD09F-F35D-4251-9C47-FDE0FF4101CA}"),
              runtime.Path().string() + "/tarvex-{729DD09F-F35D-4251-9C47-FDE0FF4101CA}.lock");
    // Characters that could leave the folder or confuse a shell are replaced.
    EXPECT_EQ(platform::LockFilePathForName("a b;c*..\x01"), runtime.Path().string() + "/tarvex-a_b_c_.._.lock");
    const std::string database = (library.Path() / "database V2").string();
    EXPECT_EQ(platform::LockFilePathForName(database), (library.Path() / ".database V2.lock").string());
    // A folder that can not take the lock file: the runtime folder instead.
    const std::string missing = (library.Path() / "absent" / "x.crate").string();
    const std::string fallback = platform::LockFilePathForName(missing);
    EXPECT_EQ(std::filesystem::path(fallback).parent_path(), runtime.Path());
    EXPECT_EQ(fallback, platform::LockFilePathForName(missing));
}

TEST_F(LockFileTest, ReentrantForItsHolder)
{
    platform::NamedLock lock("instance");
    ASSERT_TRUE(lock.IsValid());
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.TryLock());
    platform::NamedLock sameName("instance");
    EXPECT_TRUE(sameName.TryLock()); // the same thread holds the name
    EXPECT_TRUE(sameName.Unlock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.Unlock());
}

TEST_F(LockFileTest, ThreadsOfOneProcessExcludeEachOther)
{
    platform::NamedLock lock("shared");
    ASSERT_TRUE(lock.Lock());
    std::atomic<int> tryResult{-1};
    std::thread([&tryResult] {
        platform::NamedLock other("shared");
        tryResult = other.TryLock() ? 1 : 0;
        // Unlock from a thread that does not hold it is refused.
        EXPECT_FALSE(other.Unlock());
    }).join();
    EXPECT_EQ(tryResult, 0);

    // A waiting thread gets the lock once it is released, and the counter
    // it guards is never touched by two threads at once.
    int counter = 0;
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            platform::NamedLock mine("shared");
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(mine.Lock());
                EXPECT_EQ(++inside, 1);
                ++counter;
                --inside;
                mine.Unlock();
            }
        });
    }
    lock.Unlock();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 800);
}

TEST_F(LockFileTest, OtherProcessesSeeTheLock)
{
    REQUIRE_TOOL("flock");
    const std::string file = (library.Path() / "history.database").string();
    platform::NamedLock lock(file);
    ASSERT_TRUE(lock.IsValid());
    const std::string lockFile = lock.LockFilePath();
    ASSERT_TRUE(lock.Lock());
    // util-linux flock(1) in non-blocking mode: exit 7 while we hold it.
    EXPECT_EQ(testsupport::RunCommand({"flock", "-n", "-E", "7", lockFile, "true"}).status, 7);
    lock.Unlock();
    EXPECT_EQ(testsupport::RunCommand({"flock", "-n", "-E", "7", lockFile, "true"}).status, 0);
}

TEST_F(LockFileTest, AKilledHolderDoesNotBlockTheNext)
{
    const std::string name = "killed-holder";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::NamedLock lock(name);
        const char ok = lock.Lock() ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, '1');

    platform::NamedLock lock(name);
    EXPECT_FALSE(lock.TryLock()); // the other process holds it
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

TEST_F(LockFileTest, UnusableRuntimeFolderFallsBackToAPrivateTmpFolder)
{
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    const std::string path = platform::LockFilePathForName("instance");
    EXPECT_EQ(path, "/tmp/tarvex-" + std::to_string(::getuid()) + "/tarvex-instance.lock");
    platform::NamedLock lock("instance");
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

} // namespace

// The single-instance mutex of the program, through CNamedMutex: a second
// process finds it kept by the first, and may take it once the first died.
#include "core/NamedMutex.h"

namespace {

TEST_F(LockFileTest, SingleInstanceMutexSeenByASecondProcess)
{
    const std::u16string name = u"{729DD09F-F35D-4251-9C47-FDE0FF4101CA}";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CNamedMutex first;
        const char ok = first.CreateForProcess(name) ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, '1');

    CNamedMutex second;
    EXPECT_FALSE(second.CreateForProcess(name));
    EXPECT_EQ(second.GetCreationError(), CNamedMutex::kErrorAlreadyExists);
    EXPECT_FALSE(second.IsHeld());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    CNamedMutex third;
    EXPECT_TRUE(third.CreateForProcess(name));
    EXPECT_EQ(third.GetCreationError(), 0u);
    EXPECT_TRUE(third.IsHeld());
}

} // namespace
