/*
 * Drives a volume watcher with a fake mount table and made-up clock values, so no real drive or
 * waiting is needed. Each poll compares the table with the one last seen and calls the handlers,
 * which log to g_events. The table path and drive keys are process-wide, so they are set before
 * the first poll and reset at the end.
 */
#include "core/VolumeWatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Arrived and Removed are free functions without state of their own, so events gather here in call
// order.
std::vector<std::string> g_events;

void Arrived(const platform::Drive& drive) { g_events.push_back("+" + drive.rootText); }
void Removed(const platform::Drive& drive) { g_events.push_back("-" + drive.rootText); }

// mountinfo lines: id parent major:minor root mount-point options - type source super-options
const char kRoot[] = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
const char kStick[] = "40 22 8:17 / /media/dj/STICK rw,nosuid - vfat /dev/sdb1 rw\n";
// Same mount point as kStick but another device, so comparing paths alone would miss the swap.
const char kOtherStick[] = "41 22 8:33 / /media/dj/STICK rw,nosuid - vfat /dev/sdc1 rw\n";

// The temporary stream closes at the end of the statement, so the text is on file before the next
// poll.
void WriteTable(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

} // namespace

TEST(VolumeWatcher, ReportsArrivalsAndRemovalsFromTheMountTable)
{
    testsupport::TempDir dir;
    const auto table = dir / "mountinfo";
    WriteTable(table, kRoot);
    platform::SetMountInfoPathForTesting(table.string());
    platform::ResetDriveKeysForTesting();
    g_events.clear();
    const CVolumeWatcher::Handlers handlers{&Arrived, &Removed};

    CVolumeWatcher watcher;
    watcher.PollIfDue(5000, handlers); // the first poll only learns the table
    EXPECT_TRUE(g_events.empty());

    WriteTable(table, std::string(kRoot) + kStick);
    watcher.PollIfDue(5500, handlers); // not due yet
    EXPECT_TRUE(g_events.empty());
    watcher.PollIfDue(6000, handlers);
    EXPECT_EQ(g_events, (std::vector<std::string>{"+/media/dj/STICK/"}));

    // Another stick at the same place: the old one went, a new one came.
    g_events.clear();
    WriteTable(table, std::string(kRoot) + kOtherStick);
    // Poll ignores the clock.
    watcher.Poll(handlers);
    EXPECT_EQ(g_events, (std::vector<std::string>{"-/media/dj/STICK/", "+/media/dj/STICK/"}));

    g_events.clear();
    WriteTable(table, kRoot);
    watcher.PollIfDue(7001, handlers);
    EXPECT_EQ(g_events, (std::vector<std::string>{"-/media/dj/STICK/"}));

    // Across the wrap of the millisecond clock.
    g_events.clear();
    CVolumeWatcher wrapping;
    wrapping.PollIfDue(0xFFFFFF00u, handlers);
    WriteTable(table, std::string(kRoot) + kStick);
    // Unsigned subtraction gives 0x300 - 0xFFFFFF00 = 0x400, or 1024 ms, so the poll is due
    // although the raw time is smaller.
    wrapping.PollIfDue(0x00000300u, handlers);
    EXPECT_EQ(g_events, (std::vector<std::string>{"+/media/dj/STICK/"}));

    platform::SetMountInfoPathForTesting("");
    platform::ResetDriveKeysForTesting();
}
