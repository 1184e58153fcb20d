#include "library/AutoImport.h"

#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "platform/DirectoryListing.h"
#include "platform/FileStatus.h"
#include "platform/RenameNoReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool EndsWithNoCase(const std::string& name, const char* suffix)
{
    const size_t length = std::strlen(suffix);
    if (name.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char a = name[name.size() - length + i];
        const char lower = a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a;
        if (lower != suffix[i])
            return false;
    }
    return true;
}

// ".ogg" anywhere in the last seven characters (".ogg", ".oga.ogg").
bool IsOggName(const std::string& name)
{
    std::string tail = name.size() > 7 ? name.substr(name.size() - 7) : name;
    for (char& c : tail)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return tail.find(".ogg") != std::string::npos;
}

bool IsMusicFileName(const std::string& name)
{
    for (const char* suffix : {".mp3", ".m4a", ".aif", ".wav"})
        if (EndsWithNoCase(name, suffix))
            return true;
    return IsOggName(name);
}

bool EnsureFolder(const std::string& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    return fs::is_directory(path, error);
}

// "name.ext" -> "name (n).ext"; a folder, or a name without an extension
// (or only a leading dot), takes the number at its end.
std::string NumberedName(const std::string& name, bool folder, int number)
{
    const std::string mark = " (" + std::to_string(number) + ")";
    const size_t dot = folder ? std::string::npos : name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

// Before anything goes where an import will find it, the import is written
// to the library's song database file: a process killed after the move
// resumes it at its next start. Without a database manager nothing is
// imported, so nothing is recorded. False (the item stays, the reason is
// logged) when the record cannot be written.
bool RecordImportFirst(const std::string& source, const std::string& folder, const std::u16string& crateName)
{
    CDatabaseManager* database = GetDatabaseManager();
    if (!database)
        return true;
    std::string error;
    if (database->RecordFolderImportStart(PathFromBytes(folder), crateName, &error))
        return true;
    std::fprintf(stderr, "Auto Import: \"%s\" stays where it is: %s\n", source.c_str(), error.c_str());
    return false;
}

// Moves `source` into `folder` under its own name or the first free
// numbered one; never replaces anything. `before`(target) runs before each
// rename and may refuse it. The new path, or empty when the item stays (the
// reason is logged).
std::string MoveToFreeName(const std::string& source, const std::string& name, bool isFolder,
                           const std::string& folder, const std::function<bool(const std::string&)>& before)
{
    for (int number = 1; number <= kAutoImportMaxNameNumber; ++number) {
        const std::string target = folder + "/" + (number == 1 ? name : NumberedName(name, isFolder, number));
        if (platform::PathEntryExists(target))
            continue;
        if (!before(target))
            return std::string();
        if (platform::RenameWithoutReplacing(source, target))
            return target;
        if (errno != EEXIST && errno != ENOTEMPTY) {
            std::fprintf(stderr, "Auto Import: \"%s\" stays where it is: %s\n", source.c_str(), std::strerror(errno));
            return std::string();
        }
    }
    std::fprintf(stderr, "Auto Import: \"%s\" stays where it is: no free name in %s\n", source.c_str(),
                 folder.c_str());
    return std::string();
}

void QueueImport(const std::string& folder, const std::u16string& crateName)
{
    if (CCrateManager* crates = GetCrateManager())
        crates->GetOrCreateCrate(crateName);
    if (CDatabaseManager* database = GetDatabaseManager())
        database->ImportFolder(PathFromBytes(folder), crateName, true);
}

} // namespace

void RunAutoImport()
{
    std::u16string rootText;
    if (!PrepareLibraryRootFolderPath(rootText))
        return;
    const std::string root = WideToUtf8(rootText);
    const std::string watched = root + "/" + WideToUtf8(kAutoImportFolderName);
    const std::string imported = root + "/" + WideToUtf8(kImportedFolderName);
    const std::string latest = imported + "/" + WideToUtf8(kLatestImportName);
    const std::string promo = imported + "/" + WideToUtf8(kPromoDownloadsName);
    if (!EnsureFolder(watched) || !EnsureFolder(imported))
        return;
    const bool haveLatest = EnsureFolder(latest);
    const bool havePromo = EnsureFolder(promo);

    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(watched, entries))
        return;
    bool moved = false;
    bool latestUsed = false;
    bool promoUsed = false;
    bool latestRecorded = false;
    bool promoRecorded = false;
    for (const platform::DirectoryEntry& entry : entries) {
        if (entry.name.empty() || entry.name[0] == '.')
            continue; // dot and hidden entries
        const std::string source = watched + "/" + entry.name;
        if (entry.isDirectory && !entry.isLink) {
            const std::u16string crateName = PathFromBytes(entry.name);
            const std::string target = MoveToFreeName(source, entry.name, true, imported, [&](const std::string& to) {
                return RecordImportFirst(source, to, crateName);
            });
            if (target.empty())
                continue;
            moved = true;
            QueueImport(target, crateName);
            continue;
        }
        if (entry.isDirectory || !IsMusicFileName(entry.name))
            continue; // other files and links to folders stay
        const bool isPromo = EndsWithNoCase(entry.name, ".bv.mp3");
        if (isPromo ? !havePromo : !haveLatest)
            continue;
        // The destination folder's import is recorded once, before the
        // first file goes into it.
        bool& recorded = isPromo ? promoRecorded : latestRecorded;
        const auto recordOnce = [&](const std::string&) {
            recorded = recorded || RecordImportFirst(source, isPromo ? promo : latest,
                                                     isPromo ? kPromoDownloadsName : kLatestImportName);
            return recorded;
        };
        if (MoveToFreeName(source, entry.name, false, isPromo ? promo : latest, recordOnce).empty())
            continue;
        moved = true;
        (isPromo ? promoUsed : latestUsed) = true;
    }
    if (latestUsed)
        QueueImport(latest, kLatestImportName);
    if (promoUsed)
        QueueImport(promo, kPromoDownloadsName);
    if (moved)
        PostInternalMessage(kChangedCrates, nullptr, nullptr);
}

void InstallAutoImportStep()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        RunAutoImport();
        return true;
    };
    SetGlobalStepHooks(EGlobalStep::AutoImport, hooks);
}
