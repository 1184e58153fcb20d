#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One entry of a folder: its name (the file system's bytes) and whether it
// is a folder (a link to a folder counts as one). `isLink` tells a link
// apart; `device` is the file system a folder itself lies on (not followed
// through a link; 0 for files and when unknown), so a walk can tell a
// mount point from an ordinary subfolder.
struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    bool isLink = false;
    uint64_t device = 0;
};

// The entries of a folder in the order the system gives them, "." and ".."
// left out. False, and nothing listed, when the folder cannot be opened
// (missing, no access, not a folder).
bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

// The file system the path itself lies on (a link is not followed); 0 when
// it cannot be looked at.
uint64_t PathDeviceId(const std::string& path);

} // namespace platform
