/*
 * Checks how mains and battery state are read from a folder tree laid out like the kernel's power
 * supply class. Each case builds its own temporary root with WriteEntry, passes that root to
 * ReadPowerStatus and compares the two fields. The value 255 stands for unknown in both.
 */
#include "platform/PowerStatus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Creates one supply folder with one file per pair. The newline after the content is part of what
// the reader has to cope with.
void WriteEntry(const std::filesystem::path& root, const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& files)
{
    std::filesystem::create_directories(root / name);
    for (const auto& [file, content] : files)
        std::ofstream(root / name / file) << content << "\n";
}

} // namespace

TEST(PowerStatus, MainsAndBatteryFromAFakeRoot)
{
    struct Case {
        const char* what;
        const char* online; // null: no mains entry
        const char* capacity; // null: no battery
        int acLine;
        int percent;
    };
    // The two fields are not symmetrical: a battery without a mains entry reads as line status 0,
    // while mains without a battery leaves the percentage at 255.
    const Case cases[] = {
        {"laptop on mains", "1", "87", 1, 87},
        {"laptop on battery", "0", "12", 0, 12},
        {"battery only", nullptr, "50", 0, 50},
        {"desktop", "1", nullptr, 1, 255},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        if (c.online)
            WriteEntry(dir.Path(), "AC", {{"type", "Mains"}, {"online", c.online}});
        if (c.capacity)
            WriteEntry(dir.Path(), "BAT0", {{"type", "Battery"}, {"capacity", c.capacity}});
        platform::PowerStatus status;
        EXPECT_TRUE(platform::ReadPowerStatus(status, dir.Path().string())) << c.what;
        EXPECT_EQ(status.acLineStatus, c.acLine) << c.what;
        EXPECT_EQ(status.batteryPercent, c.percent) << c.what;
    }
}

TEST(PowerStatus, NothingToReadLeavesItUnknown)
{
    testsupport::TempDir dir;
    platform::PowerStatus status;
    EXPECT_FALSE(platform::ReadPowerStatus(status, dir.Path().string()));
    // A root that does not exist counts the same as an empty one. The same status object goes
    // through both failed reads, so the checks below also show that neither wrote to it.
    EXPECT_FALSE(platform::ReadPowerStatus(status, (dir.Path() / "missing").string()));
    EXPECT_EQ(status.acLineStatus, 255);
    EXPECT_EQ(status.batteryPercent, 255);
}
