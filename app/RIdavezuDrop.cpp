/*
 * Moves files between this program and others by drag and drop. Incoming paths are sorted by kind
 * into a CGUIDragonDrop payload, which the input router drops at the pointer; folders and
 * playlists left untaken are then imported. While a foreign drag hovers, a payload without paths
 * goes through OnDragOver instead. In the other direction, a payload's file list is handed to the
 * main window to begin a system drag.
 */
#include "app/RIdavezu.h"

#include "app/DroppedPaths.h"
#include "core/MainFrame.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// Candidates must be lower case and without the dot, since only the path's ASCII capitals are
// folded: "/sets/Mix.M3U" matches u"m3u".
bool HasExtension(const std::u16string& path, std::initializer_list<const char16_t*> extensions)
{
    // Searching for a slash as well keeps a dot in a folder name from counting: "/a.b/song" stops
    // at the slash and has no extension.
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

} // namespace

void ClassifyDroppedPath(std::u16string path, CGUIDragonDrop* payload)
{
    if (!payload)
        return;
    // "/Music/" becomes "/Music", so the name below is not empty; the size test keeps the root "/"
    // whole.
    if (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    const size_t slash = path.find_last_of(u'/');
    const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (path.empty() || name == u"." || name == u"..")
        return;
    std::error_code error;
    const std::filesystem::path native(WideToUtf8(path));
    // The link itself and its target are looked at separately. A link to a folder is no directory
    // here and no regular file below, so it is left out, while a link to a file is taken.
    const std::filesystem::file_status linkStatus = std::filesystem::symlink_status(native, error);
    if (error || !std::filesystem::exists(std::filesystem::status(native, error)) || error)
        return; // missing, or a link to nothing
    // Stays -1 for a regular file of no known kind, which is then not added.
    int32_t kind = -1;
    if (std::filesystem::is_directory(linkStatus)) {
        kind = SDroppedPath::kFolder;
    } else if (!std::filesystem::is_regular_file(std::filesystem::status(native, error)) || error) {
        return;
    } else if (SongFileKindForPath(path.c_str()) != CSongInfo::kFileKindNone) {
        kind = SDroppedPath::kAudioFile;
    } else if (HasExtension(path, {u"m3u", u"m3u8"})) {
        kind = SDroppedPath::kPlaylistFile;
    } else if (IsImageFile(path)) {
        kind = SDroppedPath::kImageFile;
    }
    if (kind >= 0)
        payload->AddPath(std::move(path), kind);
}

void RIdavezu::OfferDragToOtherPrograms(CGUIDragonDrop* payload)
{
    CMainFrame* frame = CMainFrame::Current();
    if (!payload || !frame)
        return;
    const std::vector<std::u16string> files = payload->GetFileList();
    if (!files.empty())
        frame->Window().BeginFileDrag(files, payload->GetDragId());
}

void RIdavezu::OnForeignDragOver(int32_t x, int32_t y)
{
    auto* payload = new CGUIDragonDrop();
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kDroppedPaths);
    OnDragOver(payload, x, y);
    payload->Release();
}

void RIdavezu::OnForeignDragLeave() { OnDrop(nullptr, 0, 0); }

void RIdavezu::OnFilesDropped(const std::vector<std::u16string>& paths)
{
    int32_t x = 0, y = 0;
    // With no known pointer position x is null, so DropFiles offers the payload to no target and
    // goes straight on to the import.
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
    if (!manager || m_exiting || paths.empty())
        return;
    // Files from another program arrive as a new payload of dropped paths,
    // dropped where the pointer is: a deck there loads the first audio file,
    // a track list or a crate row takes them into its list.
    auto* payload = new CGUIDragonDrop();
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kDroppedPaths);
    for (const std::u16string& path : paths)
        ClassifyDroppedPath(path, payload);
    if (x)
        m_router->Drop(payload, *x, *y);
    // Folders and playlists no target took become crates of their names,
    // imported into.
    std::vector<std::u16string> crateSources;
    // Asked only after the drop, when a target has had its chance. Untaken audio and image files
    // are not imported.
    if (!payload->ArePathsTaken())
        payload->VisitPaths([&](const SDroppedPath& item) {
            if (item.kind == SDroppedPath::kFolder || (item.kind == SDroppedPath::kPlaylistFile && IsM3uFile(item.path)))
                crateSources.push_back(item.path);
            return true;
        });
    if (CCrateManager* crates = GetCrateManager()) {
        crates->ImportDroppedPaths(crateSources);
    } else {
        // Without a crate manager only folders can be imported; playlists are passed over.
        for (const std::u16string& folder : crateSources)
            if (!IsM3uFile(folder))
                manager->ImportFolder(folder, std::u16string(), true);
    }
    payload->Release();
}
