/*
 * Gives each name one lock that excludes both threads and processes. LockFilePathForName turns the
 * name into a path, and each NamedLock joins the Shared entry of that path, which holds the
 * descriptor, the owner thread and the depth. A thread's first hold takes the flock and its last
 * Unlock drops it and wakes the waiting threads. The table of entries has a mutex of its own and
 * keeps weak pointers, so the descriptor closes with the last object of the path.
 */
#include "platform/LockFile.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// lstat does not follow a link, so a link at this name fails the folder test. Mode 0700 passes;
// 0750 fails on the group bits.
bool IsPrivateFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR (the user's own, private by definition), else
// /tmp/tarvex-UID made private; empty when neither is usable.
std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat info {};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
            return runtime;
    }
    const std::string folder = "/tmp/tarvex-" + std::to_string(::getuid());
    // An existing folder is no failure here, as an earlier run may have made it; the check below
    // decides.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Someone else's folder (or a link) at that name is not used.
    return IsPrivateFolder(folder) ? folder : std::string();
}

// Replaces byte by byte, so a two-byte UTF-8 letter becomes two underscores.
std::string SafeFileName(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '{' || c == '}' || c == '-' || c == '_' || c == '.';
        out += plain ? static_cast<char>(c) : '_';
    }
    return out.empty() ? "unnamed" : out;
}

// Gives 16 digits with leading zeros for a path of any length. Each process must compute the same
// value, or they would lock different files.
std::string HashedName(const std::string& name)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// "/media/a.dat" gives "/media/.a.dat.lock" and "/a" gives "/.a.lock"; "/" has no base name and
// gives an empty string.
std::string BesideFilePath(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = path.substr(slash + 1);
    if (base.empty())
        return {};
    return folder + (folder.back() == '/' ? "" : "/") + "." + base + ".lock";
}

// O_CLOEXEC keeps the descriptor out of programs this process starts, which would otherwise keep
// the flock alive after it ends. O_NOFOLLOW refuses a link as the last part of the path.
int OpenLockFile(const std::string& path)
{
    if (path.empty())
        return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // flock needs no write access
    return fd;
}

// A signal can interrupt the wait, which is then resumed. With LOCK_NB a lock held elsewhere ends
// the loop and gives false.
bool FlockRetrying(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

// A flock belongs to the open file, so two descriptors in one process would block each other;
// hence one entry per path. The mutex guards owner and depth.
struct NamedLock::Shared {
    explicit Shared(int descriptor) : fd(descriptor) {}
    ~Shared() { ::close(fd); }

    int fd;
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0; // holds of the owner thread, across every object of the name
};

namespace {

std::mutex& OpenLocksMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::weak_ptr<NamedLock::Shared>>& OpenLocks()
{
    static std::map<std::string, std::weak_ptr<NamedLock::Shared>> table;
    return table;
}

} // namespace

std::string LockFilePathForName(const std::string& utf8Name)
{
    if (utf8Name.find('/') != std::string::npos) {
        const std::string beside = BesideFilePath(utf8Name);
        if (!beside.empty()) {
            // Usable when the lock file exists or can be made there.
            const int fd = OpenLockFile(beside);
            // Closing this probe does not disturb a flock held through another descriptor of the
            // same file.
            if (fd >= 0) {
                ::close(fd);
                return beside;
            }
        }
        const std::string folder = RuntimeFolder();
        return folder.empty() ? std::string() : folder + "/tarvex-path-" + HashedName(utf8Name) + ".lock";
    }
    const std::string folder = RuntimeFolder();
    return folder.empty() ? std::string() : folder + "/tarvex-" + SafeFileName(utf8Name) + ".lock";
}

NamedLock::NamedLock(const std::string& utf8Name) : m_path(LockFilePathForName(utf8Name))
{
    if (m_path.empty())
        return;
    // Held across lookup and opening, so two threads naming the same path get one entry.
    std::lock_guard<std::mutex> guard(OpenLocksMutex());
    auto& table = OpenLocks();
    std::shared_ptr<Shared> shared = table[m_path].lock();
    if (!shared) {
        const int fd = OpenLockFile(m_path);
        if (fd < 0) {
            // The lookup above made an empty entry, which is removed again.
            table.erase(m_path);
            return;
        }
        shared = std::make_shared<Shared>(fd);
        table[m_path] = shared;
    }
    m_shared = std::move(shared);
}

NamedLock::~NamedLock()
{
    while (m_depth > 0 && Unlock()) {
    }
    if (!m_shared)
        return;
    std::lock_guard<std::mutex> guard(OpenLocksMutex());
    // Released under the table's mutex, so expired() below tells whether this was the last object.
    m_shared.reset();
    auto it = OpenLocks().find(m_path);
    if (it != OpenLocks().end() && it->second.expired())
        OpenLocks().erase(it);
}

bool NamedLock::Lock()
{
    if (!m_shared)
        return false;
    Shared& s = *m_shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (s.depth > 0 && s.owner == self) {
        ++s.depth;
        ++m_depth;
        return true;
    }
    s.released.wait(lock, [&s] { return s.depth == 0; });
    // Reserve the name in this process, then wait for other processes
    // without holding the table's mutex.
    s.owner = self;
    // Other threads now see the name as taken: Lock waits on the condition, and TryLock returns
    // false at once because the mutex is free during the flock.
    s.depth = 1;
    lock.unlock();
    const bool locked = FlockRetrying(s.fd, LOCK_EX);
    lock.lock();
    if (!locked) {
        // Takes the reservation back, or the waiting threads would sleep on.
        s.depth = 0;
        s.owner = std::thread::id();
        s.released.notify_all();
        return false;
    }
    ++m_depth;
    return true;
}

bool NamedLock::TryLock()
{
    if (!m_shared)
        return false;
    Shared& s = *m_shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (s.depth > 0) {
        if (s.owner != self)
            return false;
        ++s.depth;
        ++m_depth;
        return true;
    }
    // Owner and depth are set only after success, so a refusal leaves nothing to undo.
    if (!FlockRetrying(s.fd, LOCK_EX | LOCK_NB))
        return false;
    s.owner = self;
    s.depth = 1;
    ++m_depth;
    return true;
}

bool NamedLock::Unlock()
{
    if (!m_shared)
        return false;
    Shared& s = *m_shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.depth == 0 || s.owner != std::this_thread::get_id())
        return false;
    // Can be 0 when this thread's holds came through another object of the same name.
    if (m_depth > 0)
        --m_depth;
    // After two Locks the first Unlock leaves depth 1 and the flock in place; the second drops it.
    if (--s.depth == 0) {
        FlockRetrying(s.fd, LOCK_UN);
        s.owner = std::thread::id();
        s.released.notify_all();
    }
    return true;
}

} // namespace platform
