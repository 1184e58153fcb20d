/*
 * Checks how a mount table becomes a list of drives, each with a number as its key, and how a path
 * finds the drive that holds it. The fixture writes a made-up table to a temporary file and points
 * the platform code at it, so its tests do not depend on the machine's own mounts. The table's
 * path and the keys given out are state kept between calls, so they are reset around each of those
 * tests. The tests outside the fixture set the path themselves.
 */
#include "platform/Drives.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// A mount table as the kernel writes it: octal escapes in paths, optional
// fields before the "-", system mounts that are no drives.
const char kMountInfo[] =
    "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 29 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "40 29 8:17 / /media/dj/My\\040Stick rw,nosuid,nodev shared:30 - vfat /dev/sdb1 rw,uid=1000\n"
    "41 29 8:33 / /run/media/dj/DISK rw,nosuid shared:31 master:2 - exfat /dev/sdc1 rw\n"
    "42 29 8:49 / /mnt/data rw - xfs /dev/sdd1 rw\n"
    "43 29 0:50 / /mnt/auto rw - autofs systemd-1 rw\n"
    "44 29 0:51 / /media rw - tmpfs tmpfs rw\n"
    "malformed line without separator\n"
    "45 29 8:65 / /mnt/tab\\011name rw - ext4 /dev/sde1 rw\n";

class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keys are handed out in order of first sight, so without this reset the numbers expected
        // below would depend on which tests ran before.
        platform::ResetDriveKeysForTesting();
        Write(kMountInfo);
        platform::SetMountInfoPathForTesting(m_file.string());
    }
    void TearDown() override
    {
        platform::SetMountInfoPathForTesting("");
        platform::ResetDriveKeysForTesting();
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call reads it.
    void Write(const std::string& text) { std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text; }

    // Must stay declared before m_file, whose initial value is built from it.
    testsupport::TempDir m_dir;
    std::filesystem::path m_file = m_dir / "mountinfo";
};

TEST_F(DrivesTest, RootFirstThenUserVisibleMounts)
{
    const auto drives = platform::ListDrives();
    // Five of the ten lines are drives. /proc, /home, the autofs and tmpfs mounts and the line
    // without a separator are passed over.
    ASSERT_EQ(drives.size(), 5u);
    struct Expected {
        uint16_t key;
        const char* root;
        const char* device;
        const char* fileSystem;
    };
    // The root text always ends in one slash, and the escapes are decoded: \040 to a space, \011
    // to a tab.
    const Expected expected[] = {
        {1, "/", "/dev/sda1", "ext4"},
        {2, "/media/dj/My Stick/", "/dev/sdb1", "vfat"},
        {3, "/run/media/dj/DISK/", "/dev/sdc1", "exfat"},
        {4, "/mnt/data/", "/dev/sdd1", "xfs"},
        {5, "/mnt/tab\tname/", "/dev/sde1", "ext4"},
    };
    for (size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].key, expected[i].key);
        EXPECT_EQ(drives[i].rootText, expected[i].root);
        EXPECT_EQ(drives[i].device, expected[i].device);
        EXPECT_EQ(drives[i].fileSystem, expected[i].fileSystem);
    }
    // Unlike the root text, the mount point carries no slash at its end.
    EXPECT_EQ(drives[1].mountPoint, "/media/dj/My Stick");
}

TEST_F(DrivesTest, KeysStayWithTheVolume)
{
    // Called only to hand out keys 1 to 5 before the table changes.
    platform::ListDrives();
    // The stick goes away, a new card arrives, then the stick comes back.
    Write("29 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
          "46 29 8:81 / /media/dj/CARD rw - vfat /dev/sdf1 rw\n");
    auto drives = platform::ListDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].key, 1);
    // The card gets 6 although only two drives are left: key 2 stays reserved for the absent
    // stick, which has it again below.
    EXPECT_EQ(drives[1].key, 6);
    Write(kMountInfo);
    drives = platform::ListDrives();
    ASSERT_EQ(drives.size(), 5u);
    EXPECT_EQ(drives[1].rootText, "/media/dj/My Stick/");
    EXPECT_EQ(drives[1].key, 2);
}

TEST_F(DrivesTest, PathsFindTheirDrive)
{
    struct Case {
        const char* path;
        uint16_t key;
    };
    // The root holds each absolute path, so the deepest matching mount has to win. Key 0 means no
    // drive. No list was asked for beforehand, so the lookup must fill the table itself.
    const Case cases[] = {
        {"/media/dj/My Stick/Music/a.mp3", 2},
        {"/media/dj/My Stick", 2},
        {"/media/dj/My Sticky/x", 1}, // not a folder boundary: the root holds it
        {"/home/dj/Music/a.mp3", 1},  // /home is no drive of its own
        {"/mnt/data/x", 4},
        {"relative/path", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::DriveKeyForPath(c.path), c.key) << c.path;
}

TEST_F(DrivesTest, ARootMountedTwiceKeepsTheLaterOneAndFirstPlace)
{
    // The root comes second in this table but must still be listed first with key 1. Of the two
    // mounts on /mnt/usb the later one hides the earlier, so /dev/sdb2 is reported.
    Write("40 29 8:17 / /mnt/usb rw - vfat /dev/sdb1 rw\n"
          "29 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
          "50 29 8:18 / /mnt/usb rw - vfat /dev/sdb2 rw\n");
    const auto drives = platform::ListDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].rootText, "/");
    EXPECT_EQ(drives[0].key, 1);
    EXPECT_EQ(drives[1].device, "/dev/sdb2");
}

TEST_F(DrivesTest, MissingTableGivesNoDrives)
{
    // Without a table not even the root is known, so an absolute path also gets key 0.
    platform::SetMountInfoPathForTesting((m_dir / "absent").string());
    EXPECT_TRUE(platform::ListDrives().empty());
    EXPECT_EQ(platform::DriveKeyForPath("/x"), 0);
}

// The real table is watched by the kernel's change flag: with no mount
// coming or going a call says "unchanged" (a few tries ride out a mount
// elsewhere on the machine); a stand-in file is read every time.
TEST(Drives, MountTableChangesAreWatchedNotReread)
{
    platform::SetMountInfoPathForTesting("");
    // Takes up the present state; its answer is ignored because a change may be reported at this
    // point.
    platform::MountTableChanged();
    bool quiet = false;
    for (int i = 0; i < 5 && !quiet; ++i)
        quiet = !platform::MountTableChanged();
    EXPECT_TRUE(quiet);

    testsupport::TempDir dir;
    platform::SetMountInfoPathForTesting((dir / "mountinfo").string());
    EXPECT_TRUE(platform::MountTableChanged());
    EXPECT_TRUE(platform::MountTableChanged());
    platform::SetMountInfoPathForTesting("");
}

TEST(Drives, RealMountTableHasTheRootFirst)
{
    platform::SetMountInfoPathForTesting("");
    const auto drives = platform::ListDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].rootText, "/");
}

} // namespace
