/*
 * Works out which folder holds the library for a given path and builds the subfolder paths inside
 * it. The main folder is the pinned choice, or is chosen afresh on each call while nothing is
 * pinned. GetLibraryRootForPath then decides between that folder and one at the drive's own root,
 * and the subfolder getters append their names to its answer through SubfolderOf.
 * SetLibraryRootName has to run before other callers if they are all to see the same main folder.
 */
#include "core/LibraryRootFolder.h"

#include "core/AppUtilities.h"
#include "core/GlobalManagers.h"
#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "platform/Drives.h"
#include "platform/Shell.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMusicPathLength = 2048;

std::mutex g_rootLock;
// The held value may be an empty string: that pins "no root", and GetLibraryRootFolder returns it
// without choosing again.
std::optional<std::u16string> g_pinnedRoot;

std::u16string TrimTrailingSlashes(std::u16string path)
{
    // The size test keeps a lone "/" intact: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    return path;
}

bool IsFolder(const std::u16string& path)
{
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    // Links are followed here, unlike in IsRealFolder.
    std::error_code error;
    return !path.empty() && fs::is_directory(fs::path(WideToUtf8(path)), error);
}

// A folder that is not a symbolic link: an older library folder that links
// elsewhere (to "/", say) is never copied from nor written into.
bool IsRealFolder(const std::u16string& path)
{
    std::error_code error;
    return !path.empty() && fs::is_directory(fs::symlink_status(fs::path(WideToUtf8(path)), error));
}

void MakeFolder(const std::u16string& path)
{
    if (path.empty())
        return;
    // create_directory makes one level only, so the parent has to exist; an existing folder is
    // fine and a failure is dropped.
    std::error_code error;
    fs::create_directory(fs::path(WideToUtf8(path)), error);
}

std::u16string ChooseLibraryRoot()
{
    const char* overridden = std::getenv("TARVEX_LIBRARY_ROOT");
    if (overridden && overridden[0] == '/')
        return TrimTrailingSlashes(PathFromBytes(overridden));
    std::u16string music;
    // With a Music folder of "/data/Music/" the result is "/data/Music/Spinorastix" if that folder
    // exists, else "/data/Music/_Tarvex_". The length is tested before the slashes are trimmed.
    if (GetMusicFolderPath(music) && music.size() < kMaxMusicPathLength && !music.empty() && music[0] == u'/') {
        music = TrimTrailingSlashes(music);
        const std::u16string older = music + u"/Spinorastix";
        if (IsFolder(older))
            return older;
        return music + u"/_Tarvex_";
    }
    const std::string home = platform::HomeFolder();
    if (home.empty() || home[0] != '/')
        return std::u16string();
    return TrimTrailingSlashes(PathFromBytes(home)) + u"/Music/_Tarvex_";
}

std::u16string WithTrailingSlash(const std::u16string& path)
{
    return !path.empty() && path.back() != u'/' ? path + u'/' : path;
}

// True when `path` is served by the main library folder: it begins the main
// folder's path (case-sensitive) and lies on the drive that holds it (the
// root file system's "/" begins every path, but a main folder on a drive
// mounted at /home is that drive's).
bool IsMainFolderDrive(const std::u16string& path, const std::u16string& main)
{
    if (path.empty() || main.empty() || !PathContainsUserDataFolder(path))
        return false;
    platform::Drive drive;
    // When no drive is found for the main folder, the path match above decides alone.
    if (!platform::FindDriveForPath(WideToUtf8(main), drive))
        return true;
    // Both texts lead to the main folder, so their lengths tell them apart: for a main folder on a
    // drive mounted at /home, "/" has 1 character against 6 for "/home/" and is refused, while
    // "/home" gains its slash and passes.
    return WithTrailingSlash(path).size() >= PathFromBytes(drive.rootText).size();
}

// The library folder of a drive root, or the main folder for its drive.
std::u16string SubfolderOf(const std::u16string& driveRoot, bool create, const std::u16string& name)
{
    if (driveRoot.empty())
        return std::u16string();
    // The library folder is made before its subfolder because MakeFolder cannot create a missing
    // parent.
    const std::u16string root = GetLibraryRootForPath(driveRoot, create);
    if (root.empty())
        return std::u16string();
    const std::u16string folder = root + u"/" + name;
    if (create)
        MakeFolder(folder);
    return folder;
}

} // namespace

void SetLibraryRootName()
{
    // Choosing probes the file system, so it is done before the mutex is taken and the lock covers
    // only the assignment. Calling this again replaces the pin.
    const std::u16string root = ChooseLibraryRoot();
    std::lock_guard<std::mutex> guard(g_rootLock);
    g_pinnedRoot = root;
}

void InstallLibraryRootNameStep()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        SetLibraryRootName();
        return true;
    };
    SetGlobalStepHooks(EGlobalStep::LibraryRootName, hooks);
}

void ResetLibraryRootNameForTesting()
{
    std::lock_guard<std::mutex> guard(g_rootLock);
    g_pinnedRoot.reset();
}

std::u16string GetLibraryRootFolder()
{
    {
        // The inner scope drops the mutex before the choice below, whose result is returned
        // without being pinned.
        std::lock_guard<std::mutex> guard(g_rootLock);
        if (g_pinnedRoot)
            return *g_pinnedRoot;
    }
    return ChooseLibraryRoot();
}

bool PrepareLibraryRootFolderPath(std::u16string& root)
{
    const std::u16string path = GetLibraryRootFolder();
    // Rejects a bare "/" as well as an empty path; root is then left unchanged.
    if (path.size() < 2)
        return false;
    std::error_code error;
    std::filesystem::create_directories(WideToUtf8(path), error);
    root = path;
    return true;
}

std::u16string GetLibraryRootForPath(const std::u16string& path, bool create, std::u16string* folderName)
{
    if (path.empty())
        return std::u16string();
    std::u16string main;
    if (PrepareLibraryRootFolderPath(main) && IsMainFolderDrive(path, main))
        return main;
    const std::u16string base = WithTrailingSlash(path);
    std::u16string name;
    std::u16string chosen;
    if (IsFolder(base + u"_Tarvex_")) {
        name = u"_Tarvex_";
    } else if (IsFolder(base + u"_Spinorastix_")) {
        name = u"_Spinorastix_";
    } else if (IsRealFolder(base + u".Spinorastix")) {
        // For "/media/usb" with only ".Spinorastix" on it, the tree is copied and
        // "/media/usb/_Spinorastix_" is returned; later calls then match the branch above and do
        // not copy again. If the copy fails, the old folder is used in place.
        name = CopyLibraryFolder(base + u".Spinorastix", base + u"_Spinorastix_") ? u"_Spinorastix_"
                                                                                    : u".Spinorastix";
    } else {
        name = u"_Spinorastix_";
    }
    chosen = base + name;
    if (create)
        MakeFolder(chosen);
    if (folderName)
        *folderName = name;
    return chosen;
}

std::u16string GetHistoryFolder(const std::u16string& driveRoot, bool create)
{
    return SubfolderOf(driveRoot, create, u"History");
}

std::u16string GetHistorySessionsFolder(const std::u16string& driveRoot)
{
    const std::u16string history = GetHistoryFolder(driveRoot, true);
    if (history.empty())
        return history;
    const std::u16string sessions = history + u"/Sessions";
    MakeFolder(sessions);
    return sessions;
}

std::u16string GetCratesFolder(const std::u16string& driveRoot, bool create)
{
    return SubfolderOf(driveRoot, create, u"Crates");
}

std::u16string GetSubcratesFolder(const std::u16string& driveRoot, bool create)
{
    return SubfolderOf(driveRoot, create, u"Subcrates");
}

std::u16string GetSmartCratesFolder(const std::u16string& driveRoot, bool create)
{
    return SubfolderOf(driveRoot, create, u"SmartCrates");
}

std::u16string GetVideosFolder(const std::u16string& driveRoot, bool create)
{
    if (driveRoot.empty())
        return std::u16string();
    if (IsMainFolderDrive(driveRoot, GetLibraryRootFolder())) {
        const std::u16string subcrates = GetSubcratesFolder(driveRoot, create);
        const std::u16string videos = subcrates + u"/Videos";
        if (create)
            MakeFolder(videos);
        return videos;
    }
    return SubfolderOf(driveRoot, create, u"Videos");
}

bool CopyLibraryFolder(const std::u16string& source, const std::u16string& destination)
{
    static const std::vector<std::u16string> kSkipped = {
        u"Recording", u"Recording temp", u"Plugins", u"Imported", u"*.zip",  u"*.rar",  u"*.mp3",
        u"*.wav",     u"*.aif",          u"*.aiff",  u"*.m4a",    u"*.AAC",  u"*.mp4",  u"*.m4v",
        u"*.avi",     u"*.mov",          u"*.mpeg",  u"*.mpg",    u"*.flv",  u"*.ogg",  u"*.flac",
    };
    if (source.empty() || destination.empty())
        return false;
    std::error_code error;
    const fs::path from(WideToUtf8(source));
    // symlink_status looks at the source itself rather than at what it points to, so even a link
    // to a proper folder is refused.
    const auto status = fs::symlink_status(from, error);
    if (error || fs::is_symlink(status) || !fs::is_directory(status))
        return false;
    std::error_code made;
    fs::create_directories(fs::path(WideToUtf8(destination)), made);
    if (made)
        return false;
    return CopyFolderTree(source, destination, kSkipped);
}

bool SetLibraryFolderAttributes(const std::u16string& folderName, const std::u16string& folderPath)
{
    (void)folderPath;
    return !folderName.empty() && folderName[0] == u'.';
}
