/*
 * Lists a folder's entries through readdir, using lstat and stat where the entry type alone does
 * not settle what an entry is or where it lies.
 */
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
    // "/music" becomes "/music/", while "/" stays as it is, so names can be appended directly.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        DirectoryEntry listed;
        listed.name = entry->d_name;
        bool directory = entry->d_type == DT_DIR;
        bool link = entry->d_type == DT_LNK;
        // An unknown type must be looked up, and a known folder still needs its device number. If
        // lstat fails, the type from readdir stands and the device stays 0.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_DIR) {
            struct stat own {};
            if (::lstat((base + listed.name).c_str(), &own) == 0) {
                link = S_ISLNK(own.st_mode);
                if (S_ISDIR(own.st_mode)) {
                    directory = true;
                    listed.device = static_cast<uint64_t>(own.st_dev);
                }
            }
        }
        if (link) {
            struct stat info {};
            // stat follows the link, so a dangling one counts as no folder.
            directory = ::stat((base + listed.name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        listed.isDirectory = directory;
        listed.isLink = link;
        entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return true;
}

uint64_t PathDeviceId(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_dev);
}

} // namespace platform
