/*
 * Converts UTF-16 paths and addresses to UTF-8 and passes them to the desktop, the file system or
 * the drive list. Deleting and moving first strip trailing slashes and refuse the root folder; a
 * move tries a plain rename and copies only when the two places are on different file systems. The
 * help lookup turns the locale of the environment into a folder name and falls back to English.
 * The only state kept is the drive scan handler, which must be set before ScanDrives has any
 * effect.
 */
#include "core/ShellUtilities.h"

#include "core/LibraryRootFolder.h"
#include "core/TextConversion.h"
#include "platform/Drives.h"
#include "platform/FileReplacement.h"
#include "platform/FileStatus.h"
#include "platform/Shell.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex& HandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The caller holds HandlerMutex() while it uses the reference.
DriveScanHandler& Handler()
{
    static DriveScanHandler handler;
    return handler;
}

// "a/b/" -> "a/b": with a trailing slash a link to a folder would be
// followed, and the folder it points at deleted or moved instead of it.
std::string WithoutTrailingSlashes(std::string path)
{
    // The size test keeps the root: "///" becomes "/", not an empty text.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool Exists(const std::string& path)
{
    return platform::PathEntryExists(path);
}

// A move across file systems: the copy is complete before the source goes,
// and a failed copy never takes what was at the destination with it. A file
// replaces a file there as a whole (platform/FileReplacement.h); a folder or
// link is copied only to a name that is free (as a rename would refuse to
// put a folder over a folder that holds something), and a failed copy
// removes only what it made.
bool CopyThenDelete(const fs::path& from, const fs::path& to)
{
    // symlink_status looks at the link itself, so a link to a folder is moved as a link.
    std::error_code error;
    const auto status = fs::symlink_status(from, error);
    if (error)
        return false;
    if (fs::is_regular_file(status)) {
        if (!platform::ReplaceWithCopy(to.string(), from.string()))
            return false;
    } else {
        if (fs::symlink_status(to, error).type() != fs::file_type::not_found)
            return false; // taken, or cannot be told
        // Looking up a free name can leave a "not found" error here, which the check after the
        // copy would take for a failed copy.
        error.clear();
        if (fs::is_directory(status))
            fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        else if (fs::is_symlink(status))
            fs::copy_symlink(from, to, error);
        else
            return false; // devices, FIFOs and sockets are not copied
        if (error) {
            std::error_code ignored;
            fs::remove_all(to, ignored); // the name was free: only our partial copy is there
            return false;
        }
    }
    // If the source cannot be removed completely the result is false, although the finished copy
    // stays at the destination.
    fs::remove_all(from, error);
    return !error;
}

} // namespace

bool OpenWithShell(const std::u16string& pathOrAddress)
{
    const std::string target = WideToUtf8(pathOrAddress);
    return !target.empty() && platform::OpenWithDesktop(target) == 0;
}

bool ShowInExplorer(const std::u16string& path)
{
    std::string target = WideToUtf8(path);
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    // "/music/a.mp3" is shown in "/music" and "/a.mp3" in "/". A name without a slash has no
    // folder to show and is refused.
    const size_t slash = target.rfind('/');
    if (target.empty() || slash == std::string::npos)
        return false;
    return platform::ShowItemInFileManager(target, slash == 0 ? "/" : target.substr(0, slash)) == 0;
}

bool OpenUrlInBrowser(const std::string& utf8Address)
{
    // Only web pages: another scheme (file:, a desktop entry...) could make
    // the opener run something.
    auto startsWith = [&](const char* prefix) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (utf8Address.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(utf8Address[i])) != prefix[i])
                return false;
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://"))
        return false;
    return platform::OpenWithDesktop(utf8Address) == 0;
}

std::u16string EscapeUrl(const std::u16string& text)
{
    const std::string bytes = WideToUtf8(text);
    if (bytes.empty())
        return std::u16string();
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    // Works on UTF-8 bytes, so "é" becomes "%C3%A9" and a space "%20". Slashes and colons are
    // escaped as well, which suits one part of an address, not a whole one. The byte must be
    // unsigned, or the shift could give a negative index into digits.
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char16_t>(c);
        } else {
            out += u'%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

bool MoveToRecycleBin(const std::u16string& path)
{
    if (path.empty())
        return false;
    const std::string bytes = WideToUtf8(path);
    return !bytes.empty() && platform::MoveToTrash(bytes) == 0;
}

bool ShellDeletePath(const std::u16string& path)
{
    if (path.empty() || path.size() > kMaxShellPathLength)
        return false;
    const std::string bytes = WithoutTrailingSlashes(WideToUtf8(path));
    // Tested after stripping, so "//" is caught as the root as well.
    if (bytes.empty() || bytes == "/" || !Exists(bytes))
        return false;
    std::error_code error;
    // Removes a folder with all it holds, for good. When it fails halfway the result is false, but
    // some entries may already be gone.
    const auto removed = fs::remove_all(bytes, error);
    return !error && removed > 0;
}

bool ShellMovePath(const std::u16string& from, const std::u16string& to)
{
    if (from.empty() || to.empty() || from.size() > kMaxShellPathLength || to.size() > kMaxShellPathLength)
        return false;
    const std::string source = WithoutTrailingSlashes(WideToUtf8(from));
    const std::string destination = WideToUtf8(to);
    if (source.empty() || source == "/" || destination.empty() || !Exists(source))
        return false;
    std::error_code error;
    fs::path target(destination);
    // An existing folder as destination receives the source: "/a/x.mp3" moved to "/b" becomes
    // "/b/x.mp3". If both names mean the same folder, the target stays as given, or the folder
    // would be moved into itself. The file name is never empty here because the trailing slashes
    // are gone.
    if (fs::is_directory(target, error) && !fs::equivalent(source, target, error))
        target /= fs::path(source).filename();
    if (rename(source.c_str(), target.c_str()) == 0)
        return true;
    // Only a move across file systems is worth copying; any other rename error is final. errno has
    // to be read before another call can change it.
    if (errno != EXDEV)
        return false;
    return CopyThenDelete(source, target);
}

void MakeFileWritable(const std::u16string& path)
{
    platform::GiveOwnerWritePermission(WideToUtf8(path));
}

int64_t GetFileSize64(const std::u16string& path)
{
    return platform::OpenedFileSize(WideToUtf8(path)); // a FIFO does not block us
}

namespace {

// Leaves `path` untouched on failure; the longest path accepted has 2047 UTF-16 units.
bool UserFolderPath(const std::string& folder, std::u16string& path)
{
    const std::u16string wide = PathFromBytes(folder);
    if (wide.empty() || wide.size() >= 2048)
        return false;
    path = wide;
    return true;
}

} // namespace

bool GetMusicFolderPath(std::u16string& path) { return UserFolderPath(platform::MusicFolder(), path); }

bool GetDocumentsFolderPath(std::u16string& path) { return UserFolderPath(platform::DocumentsFolder(), path); }

bool PathContainsUserDataFolder(const std::u16string& path)
{
    if (path.empty())
        return false;
    const std::u16string root = GetLibraryRootFolder();
    return root.compare(0, path.size(), path) == 0 && root.size() >= path.size();
}

// For "de_AT.UTF-8" this tries "de_AT/help.xml", then "de/help.xml", then "EN/help.xml".
std::u16string FindHelpFile(const std::u16string& helpFolder, const std::string& localeName)
{
    std::string language;
    std::string country;
    if (!localeName.empty() && localeName != "C" && localeName != "POSIX" && localeName.compare(0, 2, "C.") != 0) {
        // Cuts off the encoding and the modifier: "sr_RS@latin" leaves "sr_RS".
        const size_t end = localeName.find_first_of(".@");
        const std::string name = localeName.substr(0, end);
        const size_t underscore = name.find('_');
        language = name.substr(0, underscore);
        if (underscore != std::string::npos)
            country = name.substr(underscore + 1);
    }
    // The locale becomes part of a path: only a language of 2 or 3 small
    // letters and a country of 2 capitals are taken, anything else reads
    // as no language.
    auto only = [](const std::string& text, size_t shortest, size_t longest, char first, char last) {
        return text.size() >= shortest && text.size() <= longest &&
               std::all_of(text.begin(), text.end(), [&](char c) { return c >= first && c <= last; });
    };
    // One bad part drops both: "de_at" loses its language too and ends at the English help.
    if (!only(language, 2, 3, 'a', 'z') || (!country.empty() && !only(country, 2, 2, 'A', 'Z'))) {
        language.clear();
        country.clear();
    }
    const std::u16string base = helpFolder.empty() || helpFolder.back() == u'/' ? helpFolder : helpFolder + u"/";
    if (!language.empty()) {
        std::u16string first = base + Utf8ToWide(language);
        if (!country.empty())
            first += u"_" + Utf8ToWide(country);
        first += u"/help.xml";
        if (Exists(WideToUtf8(first)))
            return first;
        const std::u16string second = base + Utf8ToWide(language) + u"/help.xml";
        if (Exists(WideToUtf8(second)))
            return second;
    }
    // The English path is returned without a check, so the caller may get a file that does not
    // exist.
    return base + u"EN/help.xml";
}

std::u16string GetHelpFilePath()
{
    const std::string executable = platform::ExecutablePath();
    const size_t slash = executable.rfind('/');
    if (executable.empty() || slash == std::string::npos)
        return std::u16string();
    std::string localeName;
    // The first variable that is set and not empty wins; an empty one counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && value[0]) {
            localeName = value;
            break;
        }
    }
    // The slash is kept, so "/x/bin/app" looks in "/x/bin/help".
    return FindHelpFile(PathFromBytes(executable.substr(0, slash + 1) + "help"), localeName);
}

std::u16string GetOSVersionText()
{
    return Utf8ToWide(platform::OsVersionText());
}

void SetDriveScanHandler(DriveScanHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

void ScanDrives()
{
    // The handler is copied and called without the mutex, so it may call SetDriveScanHandler
    // itself without deadlock. A scan already running goes on with the old handler.
    DriveScanHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        handler = Handler();
    }
    if (!handler)
        return;
    for (const platform::Drive& drive : platform::ListDrives()) {
        if (drive.key == 0)
            continue;
        const std::u16string root = PathFromBytes(drive.rootText);
        if (root.empty())
            continue;
        // Shows the last part of the mount point: "/media/USB" gives "USB". The root, or a mount
        // point ending in a slash, would leave nothing, so the root text is shown instead.
        const size_t slash = drive.mountPoint.rfind('/');
        std::u16string display =
            drive.mountPoint == "/" ? root : PathFromBytes(drive.mountPoint.substr(slash + 1));
        if (display.empty())
            display = root;
        handler(drive.key, root, display);
    }
}

int RoundToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The sum is made in double because
    // in float 0.49999997 + 0.5 would round up to 1.
    const double rounded = value > 0 ? std::trunc(static_cast<double>(value) + 0.5)
                                     : std::trunc(static_cast<double>(value) - 0.5);
    // Clamped before the cast, since converting a double outside the range of int is undefined;
    // infinities end here too.
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

// Deck 0 gives "A" and deck 1 "B". Nothing is checked, so only 0 to 25 yield letters.
std::u16string AppendDeckLetter(const std::u16string& text, int deck)
{
    return text + static_cast<char16_t>(u'A' + deck);
}
