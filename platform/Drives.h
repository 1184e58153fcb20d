#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The drive table: the mounted volumes that can hold music and a library
// folder. The root file system comes first, then every user-visible mount
// (mount points under /media, /run/media and /mnt) in mount-table order.
// Each volume gets a 16-bit drive key, a small number given when the volume
// is first seen in this process (the root file system gets 1; 0 means no
// drive) and kept for as long as the same device stays at the same place.
//
// Threads: any thread but the audio thread (reads the mount table). The key
// table is shared under a mutex.
namespace platform {

struct Drive {
    uint16_t key = 0;
    std::string mountPoint; // "/media/dj/STICK"
    std::string rootText;   // the mount point with a trailing '/': "/media/dj/STICK/", "/"
    std::string device;     // the mount source: "/dev/sdb1"
    std::string fileSystem; // "vfat"
    std::string deviceId;   // "major:minor" of the mounted device
};

// Every drive in the current mount table (empty when it cannot be read).
std::vector<Drive> ListDrives();

// The drive whose mount point holds `path` (the longest one that is a
// prefix of it at a folder boundary); false when none does.
bool FindDriveForPath(const std::string& path, Drive& drive);
uint16_t DriveKeyForPath(const std::string& path);

// True for the file systems of Windows (FAT, exFAT, NTFS, and the FUSE
// block mounts that serve them): their names cannot hold '\', so a '\' in
// a path stored on such a drive separates folders. Elsewhere it is a byte
// of a name like any other.
bool IsWindowsFileSystem(const std::string& fileSystem);
// The same for the drive that holds `path` (false when none does).
bool PathIsOnWindowsFileSystem(const std::string& path);

// True when the mount table may have changed since the last call: the
// kernel's change flag on the table is up, or the first call, or the table
// cannot be watched (then every call says so). A call with no change costs
// one poll and reads nothing. The flag is one for the whole process.
bool MountTableChanged();

// The drives of a mount table text in /proc/self/mountinfo format, without
// keys (exposed for tests and the fuzz target). Malformed lines are skipped.
std::vector<Drive> ParseMountInfo(const std::string& text);

// Tests: read the mount table from this file instead of
// /proc/self/mountinfo (an empty path restores it), and forget every key.
void SetMountInfoPathForTesting(const std::string& path);
void ResetDriveKeysForTesting();

} // namespace platform
