#include "app/RIdavezu.h"

#include "core/TextConversion.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

bool HasExtension(const std::u16string& path, std::initializer_list<const char16_t*> extensions)
{
    const size_t dot = path.find_last_of(u"./");
    if (dot == std::u16string::npos || path[dot] != u'.')
        return false;
    std::u16string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; });
    for (const char16_t* candidate : extensions)
        if (extension == candidate)
            return true;
    return false;
}

// What a dropped path is: a real folder (a link to one is not followed), a
// playlist or image file by its name, else a file offered as audio (the
// song database decides whether it is one).
int32_t DroppedPathKind(const std::u16string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(WideToUtf8(path), error)) && !error)
        return SDroppedPath::kFolder;
    if (HasExtension(path, {u"m3u", u"m3u8", u"pls"}))
        return SDroppedPath::kPlaylistFile;
    if (HasExtension(path, {u"jpg", u"jpeg", u"png", u"gif", u"bmp"}))
        return SDroppedPath::kImageFile;
    return SDroppedPath::kAudioFile;
}

} // namespace

void RIdavezu::OnFilesDropped(const std::vector<std::u16string>& paths)
{
    int32_t x = 0, y = 0;
    const bool known = m_router->GetPointer(x, y);
    DropFiles(paths, known ? &x : nullptr, &y);
}

void RIdavezu::OnFilesDroppedAt(const std::vector<std::u16string>& paths, int32_t x, int32_t y)
{
    DropFiles(paths, &x, &y);
}

void RIdavezu::DropFiles(const std::vector<std::u16string>& paths, const int32_t* x, const int32_t* y)
{
    CDatabaseManager* manager = GetDatabaseManager();
    if (!manager || m_exiting)
        return;
    // Files from another program arrive as a new payload of dropped paths,
    // dropped where the pointer is: a deck there loads the first audio file.
    auto* payload = new CGUIDragonDrop();
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kDroppedPaths);
    // Folders and playlists become crates of their names, imported into.
    std::vector<std::u16string> crateSources;
    for (const std::u16string& path : paths) {
        const int32_t kind = DroppedPathKind(path);
        payload->AddPath(path, kind);
        if (kind == SDroppedPath::kFolder || (kind == SDroppedPath::kPlaylistFile && IsM3uFile(path)))
            crateSources.push_back(path);
    }
    if (CCrateManager* crates = GetCrateManager()) {
        crates->ImportDroppedPaths(crateSources);
    } else {
        for (const std::u16string& path : crateSources) {
            if (DroppedPathKind(path) == SDroppedPath::kFolder)
                manager->ImportFolder(path, std::u16string(), true);
        }
    }
    if (x)
        m_router->Drop(payload, *x, *y);
    payload->Release();
}
