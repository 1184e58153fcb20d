/*
 * Turns the kernel's mount table into a list of drives with process-wide keys and answers which
 * drive a path lies on. ListDrives reads the text, has ParseMountInfo filter and order it, then
 * attaches keys from a shared map. The path lookups build on ListDrives, so each one reads the
 * table anew. One mutex guards the key map, the table's path override and the change watch; it is
 * not held while the table is read or parsed.
 */
#include "platform/Drives.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

constexpr size_t kMaxMountInfoBytes = 4 << 20;

std::mutex& TableMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Guarded by TableMutex().
std::string& MountInfoPath()
{
    static std::string path;
    return path;
}

// Entries stay after a volume is unmounted, so the same device coming back to the same mount point
// gets its old key.
struct KeyTable {
    std::map<std::string, uint16_t> keys; // volume identity -> key
    uint16_t next = 1;
};

KeyTable& Keys()
{
    static KeyTable table;
    return table;
}

// Undoes the octal escapes (\040 space, \011 tab, \012 newline, \134
// backslash) of the kernel's mount table fields.
std::string Unescape(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // All three digits must be present, otherwise the backslash is copied as it stands. A
        // first digit up to 3 keeps the value within one byte: \040 gives (0 << 6) | (4 << 3) | 0
        // = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The '/' test keeps "/mnt2" from counting as under "/mnt". With "/" as the folder only "/" itself
// matches, because in "/music" the byte after the prefix is 'm'; callers treat the root
// separately.
bool IsUnder(const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// "/media" and "/run/media" count only as parents of mounts, while "/mnt" may itself be a mount
// point.
bool IsUserVisible(const std::string& mountPoint)
{
    if (mountPoint == "/")
        return true;
    return (IsUnder(mountPoint, "/media") && mountPoint != "/media") ||
           (IsUnder(mountPoint, "/run/media") && mountPoint != "/run/media") || IsUnder(mountPoint, "/mnt");
}

bool ReadMountTable(std::string& text)
{
    std::string path;
    {
        // The path is copied so that the lock is not held during the file read.
        std::lock_guard<std::mutex> lock(TableMutex());
        path = MountInfoPath();
    }
    if (path.empty())
        path = "/proc/self/mountinfo";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The proc file reports no size; read it in pieces up to a cap.
    text.clear();
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // A table over the cap is refused whole rather than parsed with its end cut off.
        if (text.size() > kMaxMountInfoBytes)
            return false;
    }
    return true;
}

} // namespace

std::vector<Drive> ParseMountInfo(const std::string& text)
{
    std::vector<Drive> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field && f.size() < 64)
            f.push_back(field);
        size_t dash = 0;
        // Six fixed fields come first, so the separator cannot stand before index 6 and 0 can mean
        // "not found". With one optional field the dash is at 7, the file system at 8 and the
        // source at 9; with none, they are at 6, 7 and 8.
        for (size_t i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                dash = i;
                break;
            }
        }
        if (dash == 0 || dash + 2 >= f.size())
            continue;
        if (f[2].find(':') == std::string::npos)
            continue;
        Drive drive;
        drive.mountPoint = Unescape(f[4]);
        drive.deviceId = f[2];
        drive.fileSystem = f[dash + 1];
        drive.device = Unescape(f[dash + 2]);
        if (drive.mountPoint.empty() || drive.mountPoint[0] != '/')
            continue;
        if (drive.fileSystem == "autofs" || !IsUserVisible(drive.mountPoint))
            continue; // automount placeholders; system mounts
        drive.rootText = drive.mountPoint == "/" ? "/" : drive.mountPoint + "/";
        // A later mount on the same point hides the earlier one.
        for (auto it = found.begin(); it != found.end(); ++it) {
            if (it->mountPoint == drive.mountPoint) {
                found.erase(it);
                break;
            }
        }
        found.push_back(std::move(drive));
    }
    // The root file system first, the others in table order.
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].mountPoint == "/") {
            Drive root = found[i];
            found.erase(found.begin() + static_cast<std::ptrdiff_t>(i));
            found.insert(found.begin(), std::move(root));
            break;
        }
    }
    return found;
}

std::vector<Drive> ListDrives()
{
    std::string text;
    if (!ReadMountTable(text))
        return {};
    std::vector<Drive> drives = ParseMountInfo(text);
    std::lock_guard<std::mutex> lock(TableMutex());
    KeyTable& table = Keys();
    for (Drive& drive : drives) {
        // The device id was split at whitespace and holds no newline, so the two parts cannot run
        // together. Another device on the same mount point has a different identity and gets its
        // own key.
        const std::string identity = drive.deviceId + '\n' + drive.mountPoint;
        auto it = table.keys.find(identity);
        if (it != table.keys.end()) {
            drive.key = it->second;
        } else if (table.next != 0) { // 0 once all 65535 keys are given out
            // After 65535 is given out the 16-bit counter wraps to 0, which stops further keys;
            // later new volumes keep key 0.
            drive.key = table.next++;
            table.keys.emplace(identity, drive.key);
        }
    }
    return drives;
}

bool FindDriveForPath(const std::string& path, Drive& drive)
{
    bool found = false;
    size_t best = 0;
    for (const Drive& candidate : ListDrives()) {
        // IsUnder does not match paths below "/", so the root passes here and serves as fallback
        // for absolute paths. For "/media/dj/STICK/a.mp3" both "/" (length 1) and
        // "/media/dj/STICK" (length 15) fit, and the longer wins. `drive` is left untouched when
        // nothing fits.
        if (!IsUnder(path, candidate.mountPoint) && candidate.mountPoint != "/")
            continue;
        if (candidate.mountPoint == "/" && (path.empty() || path[0] != '/'))
            continue;
        if (!found || candidate.mountPoint.size() > best) {
            drive = candidate;
            best = candidate.mountPoint.size();
            found = true;
        }
    }
    return found;
}

uint16_t DriveKeyForPath(const std::string& path)
{
    Drive drive;
    return FindDriveForPath(path, drive) ? drive.key : 0;
}

bool IsWindowsFileSystem(const std::string& fileSystem)
{
    static const char* const kWindows[] = {"vfat", "msdos", "umsdos", "exfat", "ntfs", "ntfs3", "fuseblk"};
    for (const char* name : kWindows)
        if (fileSystem == name)
            return true;
    return false;
}

bool PathIsOnWindowsFileSystem(const std::string& path)
{
    Drive drive;
    return FindDriveForPath(path, drive) && IsWindowsFileSystem(drive.fileSystem);
}

bool MountTableChanged()
{
    std::lock_guard<std::mutex> lock(TableMutex());
    // A stand-in file cannot signal its changes: read it every time.
    if (!MountInfoPath().empty())
        return true;
    static int watchFd = -1;
    // The descriptor stays open for the life of the process, since the change flag belongs to this
    // open file. A failed open leaves it at -1, so the next call tries again and still reports a
    // change.
    if (watchFd < 0) {
        watchFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        return true;
    }
    // The kernel flags the open table with POLLPRI (and POLLERR) once per
    // change of the mount namespace; the poll itself takes the flag down.
    pollfd watch{watchFd, POLLPRI, 0};
    // The zero timeout makes this return at once. A reported change is used up by the call, so the
    // caller must reread the table when it gets true.
    if (::poll(&watch, 1, 0) < 0)
        return true;
    return (watch.revents & (POLLPRI | POLLERR)) != 0;
}

void SetMountInfoPathForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    MountInfoPath() = path;
}

void ResetDriveKeysForTesting()
{
    std::lock_guard<std::mutex> lock(TableMutex());
    // Numbering starts at 1 again, so keys handed out earlier may now name other volumes.
    Keys() = KeyTable();
}

} // namespace platform
