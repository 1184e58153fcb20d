/*
 * Starts a search for lost files from what is dropped on the relocate button, and unlights the
 * button when the search ends. One receiver is registered for two messages: a drop is reduced to a
 * single folder or file path and handed to the relocator, while the stop message only switches the
 * button off.
 */
#include "app/FileRelocationButton.h"

#include "core/MessageBus.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "library/FileRelocator.h"

#include <optional>
#include <string>

namespace {

constexpr const char16_t* kButtonId = u"Relocate Lost Files Button";

// What a drop searches: the first dropped path when it is a folder or an
// audio file (other kinds search nothing), or the first folder of library
// items (their files are passed over).
bool DroppedSearch(const CGUIDragonDrop& payload, std::u16string& path, bool& folder)
{
    bool found = false;
    if (payload.GetKind() == CGUIDragonDrop::kLibraryItems) {
        payload.VisitItems([&](const CFinderItem& item) {
            // Returning true moves on to the next item; false ends the visit, so the first item
            // that isn't a file decides the result.
            if (item.type == CFinderItem::kFile)
                return true;
            path = item.LoadPath();
            folder = true;
            // An item without a path counts as nothing found, though the visit still ends with it.
            found = !path.empty();
            return false;
        });
    } else if (payload.GetKind() == CGUIDragonDrop::kDroppedPaths) {
        payload.VisitPaths([&](const SDroppedPath& dropped) {
            if (dropped.kind == SDroppedPath::kFolder || dropped.kind == SDroppedPath::kAudioFile) {
                path = dropped.path;
                folder = dropped.kind == SDroppedPath::kFolder;
                found = !path.empty();
            }
            // The visit ends after the first path whatever its kind, so a picture dropped ahead of
            // a folder searches nothing.
            return false;
        });
    }
    return found;
}

class CRelocationButtonReceiver final : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        CFileRelocator* relocator = GetFileRelocator();
        // Handled before the relocator check, so the button goes dark even when there is no
        // relocator.
        if (id == kRelocateLostFilesStop) {
            if (CGUIButton* button = gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(kButtonId)
                                                       : nullptr)
                button->SetOn(false);
            return false;
        }
        if (id != kCGUIButtonDrop || relocator == nullptr)
            return false;
        auto* button = static_cast<CGUIButton*>(sender);
        CGUIDragonDrop* payload = CGUIDragonDrop::FindLive(data);
        // Event 0 of the sending button tells this one from other buttons that send the same drop
        // message.
        if (button == nullptr || payload == nullptr || button->GetEvent(0) != kRelocateLostFilesButton)
            return false;
        std::u16string path;
        bool folder = false;
        // The drop was meant for this button, so it counts as handled, but a search already
        // running is left alone.
        if (!DroppedSearch(*payload, path, folder))
            return true;
        // The old search is stopped before the new one starts, and the button is lit last, so a
        // stop message sent during StopSearch can't leave it dark for the new search.
        relocator->StopSearch();
        if (folder)
            relocator->StartFolderSearch(path);
        else
            relocator->StartSingleFileSearch(path);
        // Lit while the search runs; its end turns it off.
        button->SetOn(true);
        return true;
    }
};

CRelocationButtonReceiver g_receiver;

} // namespace

void InstallFileRelocationButton()
{
    RegisterMessageReceiver(kCGUIButtonDrop, &g_receiver);
    RegisterMessageReceiver(kRelocateLostFilesStop, &g_receiver);
}
