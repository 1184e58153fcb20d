/*
 * Opens a regular file for appending, writes whole blocks to it and rolls back a block that fails
 * part way. The descriptor m_fd is the whole open state: Open sets it, Close resets it to -1, and
 * the other operations check it first. The bool methods report failure through Fail or Refuse,
 * which keep the errno and a sentence and return false, so a caller can return their result
 * directly.
 */
#include "platform/AppendFile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

CAppendFile::~CAppendFile()
{
    Close();
}

// The reason stays until another failure replaces it or Open clears it. A later success leaves it
// in place, so the return value tells whether a call failed, not the kept text.
bool CAppendFile::Fail(int errorNumber, const char* what)
{
    m_errorNumber = errorNumber;
    m_error = std::string(what) + " " + m_path + ": " + std::strerror(errorNumber);
    return false;
}

bool CAppendFile::Refuse(unsigned mode)
{
    m_refused = true;
    const char* kind = "something else";
    m_errorNumber = ENODEV;
    if (S_ISLNK(mode)) {
        kind = "a symbolic link";
        m_errorNumber = ELOOP;
    } else if (S_ISDIR(mode)) {
        kind = "a folder";
        m_errorNumber = EISDIR;
    } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
        kind = "a device";
    } else if (S_ISFIFO(mode)) {
        kind = "a FIFO";
    } else if (S_ISSOCK(mode)) {
        kind = "a socket";
    }
    m_error = "refused " + m_path + ": not a regular file but " + kind + "; nothing is written through it";
    return false;
}

bool CAppendFile::Open(const std::string& utf8Path)
{
    Close();
    m_path = utf8Path;
    m_error.clear();
    m_errorNumber = 0;
    m_refused = false;
    if (utf8Path.empty())
        return Fail(ENOENT, "cannot open for appending");
    // Never through a link: O_NOFOLLOW.
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0644);
    // A link fails here with ELOOP, a folder with EISDIR and a FIFO nobody reads with ENXIO; lstat
    // then tells such names from a plain failure. errno is saved first because lstat may change
    // it.
    if (fd < 0) {
        const int error = errno;
        struct stat named {};
        if (::lstat(utf8Path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
            return Refuse(named.st_mode);
        return Fail(error, "cannot open for appending");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error, "cannot open for appending");
    }
    // A device, or a FIFO that already has a reader, can open successfully, so the kind is checked
    // again on the descriptor itself.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Refuse(info.st_mode);
    }
    // Regular files never block; the flag only kept the open itself from
    // waiting on a FIFO.
    ::fcntl(fd, F_SETFL, O_APPEND);
    m_fd = fd;
    return true;
}

void CAppendFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int64_t CAppendFile::Size()
{
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

bool CAppendFile::Append(const void* bytes, size_t length)
{
    if (m_fd < 0)
        return Fail(EBADF, "cannot append to");
    // A failed append cuts back to this size, which is right only while no other writer appends in
    // between.
    const int64_t before = Size();
    const char* data = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress; it is reported as a full disk instead of being
        // retried forever.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // A part of the block must not stay: cut back to where it began.
            if (done > 0 && before >= 0 && ::ftruncate(m_fd, before) == 0)
                ::fdatasync(m_fd);
            return Fail(error, "cannot append to");
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CAppendFile::Sync()
{
    if (m_fd < 0)
        return Fail(EBADF, "cannot sync");
    if (::fdatasync(m_fd) != 0)
        return Fail(errno, "cannot sync");
    return true;
}

std::FILE* CAppendFile::OpenReadStream()
{
    if (m_fd < 0)
        return nullptr;
    // A second description of the same file: its position is its own.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat opened {}, own {};
    // Device and inode must match those of m_fd, so the stream is known to read the file being
    // appended to.
    if (::fstat(fd, &opened) != 0 || ::fstat(m_fd, &own) != 0 || opened.st_dev != own.st_dev ||
        opened.st_ino != own.st_ino) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

bool CAppendFile::TruncateTo(int64_t size)
{
    if (m_fd < 0 || size < 0)
        return Fail(EBADF, "cannot cut");
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        return Fail(errno, "cannot cut");
    return Sync();
}

} // namespace platform
