#pragma once

#include <string>
#include <vector>

namespace platform {

// One entry of a folder: its name (the file system's bytes) and whether it
// is a folder (a link to a folder counts as one).
struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;
};

// The entries of a folder in the order the system gives them, "." and ".."
// left out. False, and nothing listed, when the folder cannot be opened
// (missing, no access, not a folder).
bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

} // namespace platform
