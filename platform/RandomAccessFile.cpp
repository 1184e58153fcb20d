/*
 * Wraps one descriptor of a regular file: Open checks the path and the file type before it builds
 * the object, which then owns the descriptor until its destructor closes it.
 */
#include "platform/RandomAccessFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace platform {

std::unique_ptr<RandomAccessFile> RandomAccessFile::Open(const std::string& utf8Path, int* error)
{
    if (error)
        *error = 0;
    // c_str() would end at an embedded NUL and open a shorter, different name.
    if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos) {
        if (error)
            *error = ENOENT;
        return nullptr;
    }
    int fd;
    do {
        fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    // Zeroed, so after a failed fstat the directory test below is false and the reason is EINVAL.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<RandomAccessFile>(new RandomAccessFile(fd));
}

RandomAccessFile::~RandomAccessFile()
{
    ::close(m_descriptor);
}

int64_t RandomAccessFile::ReadAt(int64_t offset, void* buffer, size_t length)
{
    if (offset < 0)
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // pread may return less than asked: with 100 wanted and 60 read, the next call asks for 40 at
    // offset + 60. An interrupted call is repeated with the same values.
    while (done < length) {
        const ssize_t got = ::pread(m_descriptor, out + done, length - done,
                                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t RandomAccessFile::Size() const
{
    struct stat info {};
    if (::fstat(m_descriptor, &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

} // namespace platform
