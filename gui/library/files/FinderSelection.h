#pragma once

#include "gui/toolkit/GUIDragonDrop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// The files panel's filter: audio files and playlists (.mp3, .wav, .ogg,
// .aif/.aiff/.aifc, .m4a/.aac while the QuickTime import is on, .m3u and
// .m3u8), letter case of the extension ignored, never a dot file except for
// playlists.
bool IsImportableFile(const char16_t* name);
// The same tests on the item's display text, without the playlists.
bool IsAudioFileItem(const CFinderItem* item);

// The item a files-panel row adds to a drag of library items (kind 0): the
// row's kind, path and display text, its song (one more reference; the
// tree's rows hold none) and source list; no parent, no siblings.
std::unique_ptr<CFinderItem> MakeFinderDragItem(const CFinderItem& row);

// CFinderSelection: the selection of one level of the folder tree (one
// column of the files panel): the selected items, newest first, each once;
// the current item with its index among its siblings and their count. A
// folder is listed when it is selected with the rescan flag, and again each
// time; nothing is cached between selections.
//
// Threads: GUI thread only.
class CFinderSelection : public IFinderItemOwner {
public:
    CFinderSelection() = default;
    ~CFinderSelection() override;
    CFinderSelection(const CFinderSelection&) = delete;
    CFinderSelection& operator=(const CFinderSelection&) = delete;

    // Makes the item (may be null) current; with exclusive, every other
    // selected item is unselected first.
    void Select(CFinderItem* item, bool rescan, bool exclusive);
    // Index and count of the item; its children deleted and, with rescan,
    // its folder listed again.
    void UpdateCurrent(CFinderItem* item, bool rescan);
    // Lists the item's folder into its children (sorted naturally by the
    // lower-case name, folders among the files).
    void ScanFolder(CFinderItem* item);
    // A toggle of the anchor (no other item, or the anchor itself), else the
    // range between them, ending with the later one current.
    void SelectRange(CFinderItem* anchor, CFinderItem* other);
    void Deselect(CFinderItem* item);
    // The sibling at the index, counted from the current item's first
    // sibling; null past the count or without a current item.
    CFinderItem* ItemAt(int32_t index) const;

    CFinderItem* GetCurrent() const { return m_current; }
    int32_t GetCurrentIndex() const { return m_currentIndex; }
    int32_t GetCount() const { return m_count; }
    const std::vector<CFinderItem*>& GetSelected() const { return m_selected; }

    void OnOwnedItemCleared(CFinderItem* item) override;
    void ForgetItem(CFinderItem* item) override;

private:
    void AddToHead(CFinderItem* item);
    void RemoveFromList(CFinderItem* item);

    std::vector<CFinderItem*> m_selected; // newest first, not owned
    // Every living item whose owner this selection is.
    std::unordered_set<CFinderItem*> m_owned;
    CFinderItem* m_current = nullptr;
    int32_t m_currentIndex = -1;
    int32_t m_count = 0;
};
