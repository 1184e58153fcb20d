/*
 * Finds the user's folders, moves items to the trash, hands files to desktop programs and
 * describes the running system. Trashing picks a trash folder on the item's own file system,
 * claims a name there through an info file and then renames the item into place. Opening and
 * showing items spawn programs directly with an argument list, not a command line. Folder lookups
 * try environment variables first and fall back to the home folder. Functions that act return 0 or
 * an errno value.
 */
#include "platform/Shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Creates the missing folders from the top down: "/a/b" calls mkdir for "/a", then for "/a/b". The
// mode applies only to folders created here; existing ones keep theirs.
int MakeFolders(const std::string& path, mode_t mode)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST also arises when a plain file has the name, so this check turns that case into
    // ENOTDIR.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string DataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored like an unset one, as the result would then depend on the
    // working directory.
    if (data && data[0] == '/')
        return data;
    const std::string home = HomeFolder();
    return home.empty() ? home : home + "/.local/share";
}

std::string ConfigHome()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const std::string home = HomeFolder();
    return home.empty() ? home : home + "/.config";
}

std::string DeletionDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Works on the path's text alone, so a symbolic link at its end stays the link itself.
// "/a/./b/../c" becomes "/a/c". Empty only when the working directory cannot be read.
std::string LexicallyAbsolute(const std::string& path)
{
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return std::string();
        absolute = std::string(cwd) + "/" + path;
    }
    // Drop "." and empty components and resolve ".." by name, so the info
    // file records the path the user gave.
    std::vector<std::string> parts;
    std::istringstream in(absolute);
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

// The top folder of the file system that holds `path`: the highest parent
// on the same device.
std::string TopFolderOf(const std::string& path, dev_t device)
{
    // Climbs until the device number changes or a parent cannot be examined. When the first parent
    // already differs, the path itself comes back, which MoveToTrash takes as a mount point.
    std::string top = path;
    while (top != "/") {
        const size_t slash = top.rfind('/');
        const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// Reserves a trash name by creating its info file exclusively, writes the
// info and moves the item. 0 or an errno value.
int TrashInto(const std::string& trash, const std::string& path, const std::string& recordedPath)
{
    const std::string files = trash + "/files";
    const std::string info = trash + "/info";
    if (int error = MakeFolders(files, 0700))
        return error;
    if (int error = MakeFolders(info, 0700))
        return error;
    const std::string base = path.substr(path.rfind('/') + 1);
    // The number goes before the last extension: a second "song.tar.gz" becomes "song.tar.2.gz". A
    // leading dot does not start an extension, so ".profile" becomes ".profile.2".
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);

    const std::string content =
        "[Trash Info]\nPath=" + EscapePathForUrl(recordedPath) + "\nDeletionDate=" + DeletionDateNow() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : stem + "." + std::to_string(n) + extension;
        const std::string infoPath = info + "/" + name + ".trashinfo";
        // O_EXCL makes the creation an atomic claim on the name: of two processes trying the same
        // one, only one succeeds, and the other gets EEXIST and goes on to the next number.
        const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const std::string target = files + "/" + name;
        struct stat st;
        if (lstat(target.c_str(), &st) == 0) { // a stray item without info: keep it, take another name
            close(fd);
            unlink(infoPath.c_str());
            continue;
        }
        int error = 0;
        size_t done = 0;
        while (done < content.size() && error == 0) {
            const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
            if (wrote < 0 && errno != EINTR)
                error = errno;
            else if (wrote > 0)
                done += static_cast<size_t>(wrote);
        }
        // The contents are synced before the rename, so the record of where the item came from is
        // written out before the item leaves its place.
        if (error == 0 && fsync(fd) != 0)
            error = errno;
        if (close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0 && rename(path.c_str(), target.c_str()) != 0)
            error = errno;
        // On any failure the claim is withdrawn, so no info file is left for an item that never
        // moved.
        if (error != 0)
            unlink(infoPath.c_str());
        return error;
    }
    return EEXIST;
}

} // namespace

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    // Without a usable HOME the account database is asked. A user without an entry gives a null
    // result even when the call returns 0. pw_dir points into buffer, so it is copied before
    // returning.
    struct passwd pw;
    struct passwd* result = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return std::string();
}

namespace {

// Starts `argv[0]` (looked up on PATH) with exactly these arguments; no
// shell sees them. 0 when it started (and, with `wait`, exited with status
// 0), an errno value otherwise (ENOENT: not found, ECHILD: it ran but
// reported failure). Without `wait` the child is reaped by a background
// thread.
int RunProgram(const std::vector<std::string>& arguments, bool wait)
{
    // The spawn call wants writable char pointers, so each argument is copied with its terminating
    // zero. argv points into these copies, which must outlive the call.
    std::vector<std::vector<char>> texts;
    for (const std::string& argument : arguments)
        texts.emplace_back(argument.c_str(), argument.c_str() + argument.size() + 1);
    std::vector<char*> argv;
    for (std::vector<char>& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return error;
    auto reap = [pid]() {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };
    if (!wait) {
        std::thread([reap]() { reap(); }).detach();
        return 0;
    }
    const int status = reap();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return ENOENT; // the shell-less spawn could not run it
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

} // namespace

int OpenWithDesktop(const std::string& target, bool wait)
{
    if (target.empty())
        return EINVAL;
    // A leading '-' would be read as an option, so "-x.pdf" is passed as "./-x.pdf", which names
    // the same file.
    return RunProgram({"xdg-open", target[0] == '-' ? "./" + target : target}, wait);
}

// Returns 0 as soon as the thread is started, so the caller learns of bad arguments but not of
// whether anything was shown. If the D-Bus call fails, the folder is opened instead.
int ShowItemInFileManager(const std::string& path, const std::string& folder)
{
    if (path.empty() || path[0] != '/' || folder.empty())
        return EINVAL;
    // Every byte but letters, digits, "-_.~/" is escaped in the address, so
    // no ',' can split dbus-send's array.
    const std::string uri = "file://" + EscapePathForUrl(path);
    std::thread([uri, folder]() {
        // --print-reply makes dbus-send wait for an answer, so an absent file manager or a timeout
        // after 5000 ms gives a failing exit status and leads to the fallback.
        const int shown = RunProgram({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                                      "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                      "array:string:" + uri, "string:"},
                                     true);
        if (shown != 0)
            OpenWithDesktop(folder, true);
    }).detach();
    return 0;
}

std::string EscapePathForUrl(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // With a signed char, a byte such as 0xC3 would be negative and c >> 4 would index before the
    // table. Here it gives 12 and 3, hence "%C3".
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::string HomeTrashFolder()
{
    const std::string data = DataHome();
    return data.empty() ? data : data + "/Trash";
}

int MoveToTrash(const std::string& path)
{
    if (path.empty())
        return EINVAL;
    const std::string absolute = LexicallyAbsolute(path);
    if (absolute.empty() || absolute == "/")
        return EINVAL;
    struct stat item;
    // lstat looks at a link itself, so a dangling link can be trashed and a link is judged by the
    // device it lies on, not by its target's.
    if (lstat(absolute.c_str(), &item) != 0)
        return errno;
    const std::string homeTrash = HomeTrashFolder();
    if (homeTrash.empty())
        return ENOENT;
    if (int error = MakeFolders(homeTrash, 0700))
        return error;
    struct stat trash;
    if (stat(homeTrash.c_str(), &trash) != 0)
        return errno;
    if (trash.st_dev == item.st_dev)
        return TrashInto(homeTrash, absolute, absolute);
    // Another volume: its own trash at the top of it, with the path
    // recorded relative to that top folder.
    const std::string top = TopFolderOf(absolute, item.st_dev);
    if (top == absolute)
        return EINVAL; // the volume itself
    const std::string volumeTrash = (top == "/" ? "" : top) + "/.Trash-" + std::to_string(getuid());
    // For "/mnt/usb/a/b.txt" with top "/mnt/usb" (8 characters), substr(9) leaves "a/b.txt". For
    // top "/" only the leading slash goes, as size() + 1 would also drop the first letter.
    const std::string relative = absolute.substr(top == "/" ? 1 : top.size() + 1);
    return TrashInto(volumeTrash, absolute, relative);
}

// Scans lines such as XDG_MUSIC_DIR="$HOME/Music". The last valid line for the key wins, and a
// later malformed one leaves the earlier result alone. Empty when no line qualifies.
std::string ParseUserDirsEntry(const std::string& text, const std::string& home, const std::string& key)
{
    std::string result;
    std::istringstream lines(text.size() > (1 << 20) ? std::string() : text);
    std::string line;
    const std::string prefix = key + "=";
    while (std::getline(lines, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (key.empty() || i == std::string::npos || line.compare(i, prefix.size(), prefix) != 0)
            continue;
        i += prefix.size();
        if (i >= line.size() || line[i] != '"')
            continue;
        ++i;
        std::string value;
        bool closed = false;
        for (; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed)
            continue;
        // Only "$HOME/..." and absolute paths are valid values.
        if (value == "$HOME")
            result = home;
        else if (value.compare(0, 6, "$HOME/") == 0)
            result = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            result = value;
        else
            continue;
        // With home "/home/u", the value "$HOME/" ends up as "/home/u", which UserDir then
        // recognises as the home folder. A lone "/" is kept.
        while (result.size() > 1 && result.back() == '/')
            result.pop_back();
    }
    return result;
}

std::string ParseUserDirsMusic(const std::string& text, const std::string& home)
{
    return ParseUserDirsEntry(text, home, "XDG_MUSIC_DIR");
}

namespace {

// The user dir of the key from $XDG_CONFIG_HOME/user-dirs.dirs when it
// names a folder other than the home folder, else the home folder's
// `fallback` sub-folder; empty without a home folder.
std::string UserDir(const std::string& key, const std::string& fallback)
{
    const std::string home = HomeFolder();
    if (home.empty())
        return home;
    const std::string config = ConfigHome();
    std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
    if (in) {
        std::string text;
        char buffer[8192];
        // The last read is usually short and fails, so gcount keeps its bytes from being lost.
        // Reading stops just past 1 MiB; the parser then treats the text as empty and the fallback
        // applies.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            text.append(buffer, static_cast<size_t>(in.gcount()));
            if (text.size() > (1 << 20))
                break;
        }
        const std::string folder = ParseUserDirsEntry(text, home, key);
        // The home folder itself means the folder is switched off.
        if (!folder.empty() && folder != home)
            return folder;
    }
    return home + "/" + fallback;
}

} // namespace

std::string MusicFolder() { return UserDir("XDG_MUSIC_DIR", "Music"); }

std::string DocumentsFolder() { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }

std::string ExecutablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink adds no terminator and truncates silently, so a result that fills all PATH_MAX
    // bytes offered counts as cut off and gives an empty string.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size() - 1)
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string OsVersionText()
{
    struct utsname name;
    if (uname(&name) != 0)
        return std::string();
    // Parts that sscanf does not reach stay 0. A release of "6.8.0-45-generic" gives 6, 8 and 0,
    // and the rest is ignored.
    unsigned major = 0, minor = 0, build = 0;
    std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
    std::string distribution;
    std::ifstream release("/etc/os-release");
    std::string line;
    while (release && std::getline(release, line)) {
        if (line.compare(0, 12, "PRETTY_NAME=") != 0)
            continue;
        distribution = line.substr(12);
        // Quotes are removed only as a matching pair; the size check keeps a lone quote from
        // counting as both ends.
        if (distribution.size() >= 2 && (distribution.front() == '"' || distribution.front() == '\'') &&
            distribution.back() == distribution.front())
            distribution = distribution.substr(1, distribution.size() - 2);
        break;
    }
    char text[256];
    if (distribution.empty())
        std::snprintf(text, sizeof text, "%s (%u.%u, Build: %u )", name.sysname, major, minor, build);
    else
        std::snprintf(text, sizeof text, "%s ( %u.%u, Build: %u, %s )", name.sysname, major, minor, build,
                      distribution.c_str());
    return text;
}

} // namespace platform
