#include "platform/DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace platform {

bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        DirectoryEntry listed;
        listed.name = entry->d_name;
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info {};
            directory = ::stat((base + listed.name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        listed.isDirectory = directory;
        entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return true;
}

} // namespace platform
