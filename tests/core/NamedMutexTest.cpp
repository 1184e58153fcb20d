/*
 * Checks a mutex that is known by a file path: objects created separately from the same path
 * contend for one lock. The other side is always a helper thread, because the thread that holds
 * the lock may take it again.
 */
#include "core/NamedMutex.h"
#include "core/TextConversion.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(NamedMutexTest, NameBackslashesBecomeSlashes)
{
    EXPECT_EQ(CNamedMutex::NormaliseName(u"C:\\Music\\_Tarvex_\\database V2"), u"C:/Music/_Tarvex_/database V2");
}

TEST(NamedMutexThreadTest, PerFileMutexExcludesOtherThreads)
{
    testsupport::TempDir dir;
    const std::u16string path = Utf8ToWide((dir / "database V2").string());
    CNamedMutex mutex;
    EXPECT_FALSE(mutex.IsCreated());
    // Waiting before Create fails at once instead of blocking.
    EXPECT_FALSE(mutex.Wait());
    ASSERT_TRUE(mutex.Create(path));
    EXPECT_FALSE(mutex.IsHeld()); // created not owned
    ASSERT_TRUE(mutex.Wait());
    EXPECT_TRUE(mutex.IsHeld());
    EXPECT_TRUE(mutex.TryWait()); // re-entrant
    mutex.Release();
    EXPECT_TRUE(mutex.IsHeld());

    // Two holds and one release leave one hold, so the other thread must fail. Starting from true
    // shows that the false came from its TryWait.
    std::atomic<bool> otherGot{true};
    std::thread([&] {
        CNamedMutex other;
        ASSERT_TRUE(other.Create(path));
        otherGot = other.TryWait();
    }).join();
    EXPECT_FALSE(otherGot);

    mutex.Release();
    EXPECT_FALSE(mutex.IsHeld());
    std::thread([&] {
        CNamedMutex other;
        ASSERT_TRUE(other.Create(path));
        otherGot = other.TryWait();
        other.Release();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(NamedMutexTest, CreateAgainReleasesTheOldMutex)
{
    testsupport::TempDir dir;
    const std::u16string first = Utf8ToWide((dir / "a.crate").string());
    const std::u16string second = Utf8ToWide((dir / "b.crate").string());
    CNamedMutex mutex;
    ASSERT_TRUE(mutex.Create(first));
    ASSERT_TRUE(mutex.Wait());
    // Creating on a second path gives up the hold on the first, and the new mutex starts unheld.
    // The helper thread proves that the first path is free.
    ASSERT_TRUE(mutex.Create(second));
    EXPECT_FALSE(mutex.IsHeld());
    std::atomic<bool> got{false};
    std::thread([&] {
        CNamedMutex other;
        other.Create(first);
        got = other.TryWait();
        other.Release();
    }).join();
    EXPECT_TRUE(got);
}

} // namespace
