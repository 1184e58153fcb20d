/*
 * Stateless helpers that query or change one path through direct system calls. Failure comes back
 * as plain false or 0 with no reason, so a size of 0 may mean an empty file or one that did not
 * open. Each descriptor is closed before its function returns.
 */
#include "platform/FileStatus.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool OpensAsNonFolder(const std::string& path)
{
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Asks the descriptor, not the path again, so the type belongs to what was really opened.
    const bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return file;
}

bool PathEntryExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

int64_t OpenedFileSize(const std::string& path)
{
    if (path.empty())
        return 0;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    const int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    close(fd);
    return size;
}

int64_t ModificationTime(const std::string& path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_mtime);
}

bool AnyWritePermissionBit(const std::string& path)
{
    struct stat info {};
    // Reads mode bits only, whoever they apply to: 0464 gives true, 0444 false.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

void GiveOwnerWritePermission(const std::string& path)
{
    if (path.empty())
        return;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Trying the open tests real access, which mode bits alone do not show; without O_TRUNC the
    // contents survive.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    // The mask drops the file type and keeps the set-id and sticky bits: 0444 becomes 0644.
    chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

bool AppendToFile(const std::string& path, const std::string& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // Bytes already written stay in the file, so repeating a failed call can duplicate them.
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    close(fd);
    return done == bytes.size();
}

bool EmptyFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace platform
