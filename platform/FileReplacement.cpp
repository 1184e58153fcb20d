#include "platform/FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kTemporarySuffix[] = ".tmp";
// Begin retries this often when the temporary name changes under it (a
// stale file removed by another writer at the same moment).
constexpr int kCreateAttempts = 8;

std::string Reason(int errorNumber)
{
    return std::strerror(errorNumber);
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name still refers to the open file (nobody removed or
// replaced it between our open and our lock).
bool NameIsFile(const std::string& name, int fd)
{
    struct stat named {}, open {};
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && SameFile(named, open);
}

// 0 when the lock is ours, EWOULDBLOCK when another open file holds it,
// another errno value when the file system has no such locks.
int TryLock(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno == EAGAIN ? EWOULDBLOCK : errno;
    }
}

enum class Occupant { Gone, Removed, Busy, Foreign };

// What holds the temporary name. A regular file of ours, with one name and
// no lock, was left by a writer that died: it is removed (under its lock,
// after checking the name still refers to it).
Occupant ReclaimTemporary(const std::string& name)
{
    struct stat named {};
    if (::lstat(name.c_str(), &named) != 0)
        return errno == ENOENT ? Occupant::Gone : Occupant::Foreign;
    if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || named.st_nlink != 1)
        return Occupant::Foreign;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Occupant::Gone : Occupant::Foreign;
    Occupant result = Occupant::Foreign;
    const int lock = TryLock(fd);
    // Without locks on this file system a live writer cannot be told from
    // a dead one: the file is then left alone (Foreign).
    if (lock == EWOULDBLOCK)
        result = Occupant::Busy;
    else if (lock == 0 && !NameIsFile(name, fd))
        result = Occupant::Gone;
    else if (lock == 0 && (::unlink(name.c_str()) == 0 || errno == ENOENT))
        result = Occupant::Removed;
    ::close(fd);
    return result;
}

} // namespace

CFileReplacement::~CFileReplacement()
{
    Discard();
}

bool CFileReplacement::Fail(int errorNumber, const std::string& what, bool withReason)
{
    m_failed = true;
    m_errorNumber = errorNumber != 0 ? errorNumber : EIO;
    m_error = what + (withReason && errorNumber != 0 ? ": " + Reason(errorNumber) : std::string());
    return false;
}

bool CFileReplacement::Begin(const std::string& target)
{
    return Begin(target, Options());
}

bool CFileReplacement::Begin(const std::string& target, const Options& options)
{
    Discard();
    m_target.clear();
    m_error.clear();
    m_errorNumber = 0;
    m_failed = false;
    m_committed = false;
    if (target.empty())
        return Fail(EINVAL, "no file name given");

    std::string resolved = target;
    struct stat info {};
    bool exists = false;
    if (::lstat(target.c_str(), &info) == 0) {
        exists = true;
        if (S_ISLNK(info.st_mode) && !options.followLinks)
            return Fail(ELOOP, target + " is a symbolic link, not a file that can be replaced; nothing is written through it",
                        false);
        if (S_ISLNK(info.st_mode)) {
            // The link stays; the file it leads to is the one replaced.
            char* real = ::realpath(target.c_str(), nullptr);
            if (real == nullptr)
                return Fail(errno, "cannot follow the link " + target);
            resolved = real;
            std::free(real);
            if (::stat(resolved.c_str(), &info) != 0)
                return Fail(errno, "cannot look at " + resolved);
        }
        if (!S_ISREG(info.st_mode))
            return Fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                        target + " is " + KindOf(info.st_mode) + ", not a file that can be replaced; left as it is",
                        false);
    } else if (errno != ENOENT) {
        return Fail(errno, "cannot look at " + target);
    }
    m_target = resolved;
    // An existing file's mode is given at the commit; until then the new
    // contents are private.
    return CreateTemporary(resolved + kTemporarySuffix, exists ? 0600u : (options.newFileMode & 07777u));
}

bool CFileReplacement::CreateTemporary(const std::string& name, unsigned mode)
{
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        std::string made = name;
        if (fd < 0) {
            if (errno != EEXIST)
                return Fail(errno, "cannot create the temporary file " + name);
            const Occupant occupant = ReclaimTemporary(name);
            if (occupant == Occupant::Gone || occupant == Occupant::Removed)
                continue;
            if (occupant == Occupant::Busy)
                return Fail(EBUSY, "another write of " + m_target + " is under way (" + name + " is in use)");
            // Something that is not our temporary file holds the name:
            // leave it and take a unique name beside it.
            std::vector<char> pattern(name.begin(), name.end());
            for (const char c : std::string(".XXXXXX"))
                pattern.push_back(c);
            pattern.push_back('\0');
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0)
                return Fail(errno, "cannot create a temporary file beside " + m_target);
            made = pattern.data(); // private (0600) until the commit
        }
        const int lock = TryLock(fd);
        if (lock == EWOULDBLOCK || (lock == 0 && !NameIsFile(made, fd))) {
            // Another writer took our fresh file for a stale one and is
            // removing it: start again.
            ::close(fd);
            continue;
        }
        m_stream = ::fdopen(fd, "w+b");
        if (m_stream == nullptr) {
            const int error = errno;
            ::unlink(made.c_str());
            ::close(fd);
            return Fail(error, "cannot write to " + made);
        }
        m_temporary = made;
        return true;
    }
    return Fail(EAGAIN, "cannot claim the temporary file " + name);
}

bool CFileReplacement::Write(const void* bytes, size_t length)
{
    if (m_failed)
        return false;
    if (m_stream == nullptr)
        return Fail(EBADF, "no replacement is open");
    if (length > 0 && std::fwrite(bytes, 1, length, m_stream) != length)
        return Fail(errno, "cannot write " + m_temporary);
    return true;
}

bool CFileReplacement::AppendFileRange(const std::string& source, int64_t offset, int64_t length)
{
    if (m_failed)
        return false;
    if (m_stream == nullptr)
        return Fail(EBADF, "no replacement is open");
    if (offset < 0 || length < 0)
        return Fail(EINVAL, "cannot copy a negative range into " + m_temporary, false);
    if (length == 0)
        return true;
    if (std::fflush(m_stream) != 0)
        return Fail(errno, "cannot write " + m_temporary);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Fail(errno, "cannot open " + source);
    const int out = ::fileno(m_stream);
    off_t from = static_cast<off_t>(offset);
    off_t to = ::lseek(out, 0, SEEK_CUR);
    if (to < 0) {
        const int why = errno;
        ::close(in);
        return Fail(why, "cannot write " + m_temporary);
    }
    int64_t left = length;
    bool kernel = true;
    std::vector<unsigned char> piece;
    int error = 0;
    std::string what;
    while (left > 0 && error == 0) {
        if (kernel) {
            const ssize_t copied = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
            if (copied > 0) {
                left -= copied;
            } else if (copied == 0) {
                error = EIO;
                what = "the source ends early: " + source;
            } else if (errno != EINTR) {
                // Not offered here (another file system, an old kernel):
                // read and write instead, from where the copy stands.
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF)
                    kernel = false;
                else {
                    error = errno;
                    what = "cannot copy " + source + " into " + m_temporary;
                }
            }
            continue;
        }
        if (piece.empty())
            piece.resize(size_t(1) << 20);
        const ssize_t got = ::pread(in, piece.data(), static_cast<size_t>(std::min<int64_t>(left, int64_t(piece.size()))), from);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            what = got < 0 ? "cannot read " + source : "the source ends early: " + source;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t wrote = ::pwrite(out, piece.data() + done, static_cast<size_t>(got - done), to);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                error = wrote < 0 ? errno : EIO;
                what = "cannot write " + m_temporary;
                break;
            }
            done += wrote;
            to += wrote;
        }
        from += got;
        left -= got;
    }
    ::close(in);
    if (error != 0)
        return Fail(error, what, error != EIO);
    // The stream continues behind the copied bytes.
    if (::fseeko(m_stream, to, SEEK_SET) != 0)
        return Fail(errno, "cannot write " + m_temporary);
    return true;
}

bool CFileReplacement::WriteAt(uint64_t offset, const void* bytes, size_t length)
{
    if (m_failed)
        return false;
    if (m_stream == nullptr)
        return Fail(EBADF, "no replacement is open");
    if (std::fflush(m_stream) != 0)
        return Fail(errno, "cannot write " + m_temporary);
    const int fd = ::fileno(m_stream);
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t wrote = ::pwrite(fd, next, length, static_cast<off_t>(offset));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno, "cannot write " + m_temporary);
        }
        next += wrote;
        length -= static_cast<size_t>(wrote);
        offset += static_cast<uint64_t>(wrote);
    }
    return true;
}

bool CFileReplacement::Commit()
{
    if (m_stream == nullptr)
        return m_committed || m_failed ? m_committed : Fail(EBADF, "no replacement is open");
    if (m_failed) {
        Discard();
        return false;
    }
    auto abandon = [this](int error, const std::string& what, bool withReason = true) {
        Fail(error, what, withReason);
        Discard();
        return false;
    };
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        return abandon(errno, "cannot write " + m_temporary);
    const int fd = ::fileno(m_stream);
    struct stat original {};
    if (::lstat(m_target.c_str(), &original) == 0) {
        if (!S_ISREG(original.st_mode))
            return abandon(EINVAL, m_target + " became " + KindOf(original.st_mode) + "; left as it is", false);
        // Only a privileged writer can hand the file to another owner; the
        // owner first, since a change of owner clears the set-id bits.
        if (original.st_uid != ::geteuid() || original.st_gid != ::getegid())
            (void)!::fchown(fd, original.st_uid, original.st_gid);
        if (::fchmod(fd, original.st_mode & 07777) != 0)
            return abandon(errno, "cannot give " + m_temporary + " the mode of " + m_target);
    } else if (errno != ENOENT) {
        return abandon(errno, "cannot look at " + m_target);
    }
    if (::fsync(fd) != 0)
        return abandon(errno, "cannot sync " + m_temporary + " to disk");
    // The lock is held through the rename, so no other writer takes the
    // finished file for a stale one.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return abandon(errno, "cannot put the new " + m_target + " in place");
    m_temporary.clear();
    m_committed = true;
    const bool closed = std::fclose(m_stream) == 0;
    const int closeError = errno;
    m_stream = nullptr;
    // Make the rename itself durable. File systems that cannot sync a
    // folder answer EINVAL; their renames are as durable as they get.
    const std::string folder = FolderOf(m_target);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        Fail(errno, m_target + " was replaced, but its folder could not be opened to sync it");
    } else {
        if (::fsync(dir) != 0 && errno != EINVAL)
            Fail(errno, m_target + " was replaced, but its folder could not be synced");
        ::close(dir);
    }
    if (!closed && m_errorNumber == 0)
        Fail(closeError, m_target + " was replaced, but closing it failed");
    return true;
}

void CFileReplacement::Discard()
{
    if (m_stream == nullptr)
        return;
    // Removed while its lock is held, so the name is ours to remove.
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    std::fclose(m_stream);
    m_stream = nullptr;
    m_temporary.clear();
}

bool ReplaceFileContents(const std::string& target, const void* contents, size_t length, std::string* error,
                         const CFileReplacement::Options& options)
{
    CFileReplacement file;
    const bool ok = file.Begin(target, options) && file.Write(contents, length) && file.Commit();
    if (error != nullptr)
        *error = ok ? std::string() : file.Error();
    return ok;
}

bool ReplaceFileContents(const std::string& target, const std::string& contents, std::string* error,
                         const CFileReplacement::Options& options)
{
    return ReplaceFileContents(target, contents.data(), contents.size(), error, options);
}

bool ReplaceWithCopy(const std::string& target, const std::string& source, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    // Non-blocking, so a FIFO in the source's place cannot stall the open.
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + source + ": " + Reason(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(source + " is not a regular file; it is not copied");
    }
    CFileReplacement file;
    CFileReplacement::Options options;
    options.newFileMode = info.st_mode & 07777;
    bool ok = file.Begin(target, options);
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int readError = errno;
            ::close(fd);
            return fail("cannot read " + source + ": " + Reason(readError));
        }
        if (got == 0)
            break;
        ok = file.Write(buffer.data(), size_t(got));
    }
    ::close(fd);
    if (!ok || !file.Commit())
        return fail(file.Error());
    return true;
}

bool OverwriteFileRegion(std::FILE* file, int64_t offset, const void* bytes, size_t length, std::string* error)
{
    auto fail = [error](int errorNumber, const char* what) {
        if (error != nullptr)
            *error = std::string(what) + ": " + Reason(errorNumber);
        return false;
    };
    if (file == nullptr || offset < 0)
        return fail(EINVAL, "no file or no place to write");
    const off_t position = ::ftello(file);
    if (std::fflush(file) != 0)
        return fail(errno, "cannot write the file");
    const int fd = ::fileno(file);
    if (fd < 0)
        return fail(EBADF, "the stream has no file");
    // One write for the whole region: whoever stops the process stops it
    // before or after the change, not inside it.
    const auto* next = static_cast<const unsigned char*>(bytes);
    off_t at = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t wrote = ::pwrite(fd, next, length, at);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno, "cannot write the file");
        }
        next += wrote;
        length -= static_cast<size_t>(wrote);
        at += wrote;
    }
    if (::fsync(fd) != 0)
        return fail(errno, "cannot sync the file to disk");
    // Whatever the stream had read ahead may be old now.
    if (position >= 0)
        ::fseeko(file, position, SEEK_SET);
    return true;
}

} // namespace platform
