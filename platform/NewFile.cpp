/*
 * Creates a file and pushes the bytes through write, sync and close, with one flag and one saved
 * errno carrying the first failure to the shared clean-up at the end.
 */
#include "platform/NewFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

NewFileResult WriteNewFile(const std::string& path, const std::string& bytes, std::string* error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return NewFileResult::kExists;
        if (error)
            *error = path + ": " + std::strerror(errno);
        return NewFileResult::kFailed;
    }
    size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.size()) {
        // A write may take only part of the bytes: with 10 to go and 4 taken, the next call starts
        // at offset 4 and asks for 6.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<size_t>(n);
    }
    // Saved now because close and unlink can overwrite errno before the message is built.
    int savedErrno = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(path.c_str());
        if (error)
            *error = path + ": " + std::strerror(savedErrno ? savedErrno : EIO);
        return NewFileResult::kFailed;
    }
    return NewFileResult::kWritten;
}

} // namespace platform
