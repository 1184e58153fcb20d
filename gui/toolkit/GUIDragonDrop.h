#pragma once

#include "core/Lock.h"
#include "core/ReferenceCounter.h"
#include "gui/toolkit/GUIElement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CSongListSource;
class CSongInfo;
class CTurntableDecoder;

// What a folder-tree item tells the selection (one column of the files
// panel) that selected it last, when the item is cleared.
class IFinderItemOwner {
public:
    virtual ~IFinderItemOwner() = default;
    virtual void OnOwnedItemCleared(class CFinderItem* item) = 0;
    // Another selection took the item over.
    virtual void ForgetItem(class CFinderItem* item) = 0;
};

// CFinderItem: one dragged track of a library-items payload (kind 0), and
// one node of the files panel's folder tree: the item type (0 folder, 1
// file, 18 documents root, 19 music root, 21 drive root), its own copies of
// the path and display name (the alternative path, when set, is used
// instead of the main one), a counted reference to the song record (may be
// null), the track list it came from and the player (a deck's or sample
// slot's engine) it was dragged out of; both null when it came from
// neither. A tree node owns its children (deleted with it); payload items
// have no parent and no siblings.
class CFinderItem {
public:
    static constexpr int32_t kFolder = 0;
    static constexpr int32_t kFile = 1;
    static constexpr int32_t kDocumentsRoot = 18;
    static constexpr int32_t kMusicRoot = 19;
    static constexpr int32_t kDriveRoot = 21;

    CFinderItem(int32_t type, std::u16string path, CSongInfo* song = nullptr);
    ~CFinderItem();
    CFinderItem(const CFinderItem&) = delete;
    CFinderItem& operator=(const CFinderItem&) = delete;

    // ---- Folder tree.
    bool IsRoot() const { return type == kDocumentsRoot || type == kMusicRoot || type == kDriveRoot; }
    // Deletes the children; the owner selection (when it has a current
    // item) lets go of its selection first.
    void ClearChildren();
    // The new children, in order, replace the old ones.
    void SetChildren(std::vector<std::unique_ptr<CFinderItem>> children);
    // The display text: the name, else the path.
    const std::u16string& DisplayText() const { return displayName.empty() ? path : displayName; }
    bool selected = false;
    std::u16string sortName;
    CFinderItem* parent = nullptr;     // not owned
    CFinderItem* firstChild = nullptr; // owned, with its siblings
    CFinderItem* next = nullptr;
    CFinderItem* previous = nullptr;
    IFinderItemOwner* owner = nullptr; // the selection that selected it last

    int32_t type;
    std::u16string path;
    std::u16string alternativePath;
    std::u16string displayName;
    CSongListSource* sourceList = nullptr; // not owned
    CTurntableDecoder* sourcePlayer = nullptr; // not owned
    CSongInfo* GetSong() const { return m_song; }
    // The path a song record is found or made for.
    const std::u16string& LoadPath() const { return alternativePath.empty() ? path : alternativePath; }

private:
    CSongInfo* m_song = nullptr; // counted reference
};

// One dropped file or folder of a dropped-paths payload (kind 2).
struct SDroppedPath {
    static constexpr int32_t kAudioFile = 0;
    static constexpr int32_t kFolder = 1;
    static constexpr int32_t kPlaylistFile = 2;
    static constexpr int32_t kImageFile = 3;
    std::u16string path;
    int32_t kind = kAudioFile;
};

// CGUIDragonDrop: the reference-counted payload of one drag: its kind, its
// items and the element the drag started from. While it exists it is in the
// list of live payloads, whose head is the current payload; only an address
// found in that list is ever treated as a payload (FindLive), so a value
// that came from outside the program is never taken for one.
//
// Items by kind: 0 library items (CFinderItem, owned), 2 dropped paths
// (owned), 3 a library list entry (the list, not owned), 5 song records
// (each held by a reference of the payload's while it lives), 6 empty.
//
// Threads: built and used on the GUI thread; the item lists have their own
// lock and the live list another.
class CGUIDragonDrop : public CGUIElement, public CReferenceCounter {
public:
    static constexpr int32_t kLibraryItems = 0;
    static constexpr int32_t kDroppedPaths = 2;
    static constexpr int32_t kLibraryListEntry = 3;
    static constexpr int32_t kSongRecords = 5;
    static constexpr int32_t kEmpty = 6;
    static constexpr int32_t kDefaultRowHeight = 17;
    static constexpr int32_t kMaximumDragHeight = 500;

    explicit CGUIDragonDrop(CGUIElement* source = nullptr);
    ~CGUIDragonDrop() override;

    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t kind) { m_kind = kind; }
    CGUIElement* GetSource() const { return m_source; }
    void SetDragWidth(int32_t width) { m_dragWidth = width > 0 ? width : 0; }
    int32_t GetDragWidth() const { return m_dragWidth; }
    int32_t GetDragHeight() const { return m_dragHeight; }
    bool IsSized() const { return m_sized; }
    void SetGrabOffset(int32_t offset) { m_grabOffset = offset; }
    int32_t GetGrabOffset() const { return m_grabOffset; }
    std::thread::id GetThread() const { return m_thread; }

    // Appending; the payload owns library items and dropped paths.
    void AddItem(std::unique_ptr<CFinderItem> item);
    void AddPath(std::u16string path, int32_t kind);
    void AddList(CSongListSource* list);
    void AddSong(CSongInfo* song);
    // The items of the payload's own kind (the track lists a drag of
    // library items names beside its tracks do not count).
    size_t GetItemCount() const;
    // Visitors in list order; a visitor returning false ends the visit.
    void VisitItems(const std::function<bool(const CFinderItem&)>& visit) const;
    void VisitPaths(const std::function<bool(const SDroppedPath&)>& visit) const;
    void VisitLists(const std::function<bool(CSongListSource*)>& visit) const;
    void VisitSongs(const std::function<bool(CSongInfo*)>& visit) const;
    CSongListSource* GetFirstList() const;

    // A drop target that imported the dropped paths itself says so; what
    // the application does with paths no target took is its own.
    void MarkPathsTaken() { m_pathsTaken = true; }
    bool ArePathsTaken() const { return m_pathsTaken; }

    // The element that takes the input back once the payload is dropped
    // (the restore flag with its element); the drop step takes it once.
    void SetRestoreElement(CGUIElement* element) { m_restoreElement = element; }
    CGUIElement* TakeRestoreElement()
    {
        CGUIElement* element = m_restoreElement;
        m_restoreElement = nullptr;
        return element;
    }

    // Sizes the drag (once: the row height times the item count, at least
    // one row, at most 500 pixels; the width the source set), evaluates the
    // drag at the pointer and starts it through the window host. Without a
    // pointer position nothing more happens.
    void StartDrag();
    // Leaves the live list (the drop step does this before Drop).
    void Unlink();
    bool IsLinked() const { return m_linked; }

    // The live payload at this address, or null: the only way from an
    // address to a payload.
    static CGUIDragonDrop* FindLive(const void* address);
    // While a drop target hands the payload it was given on to message
    // receivers (a button's drop), FindLive finds that payload too, though
    // the drop step took it out of the live list before the drop.
    class CHandOver {
    public:
        explicit CHandOver(CGUIDragonDrop* payload);
        ~CHandOver();
        CHandOver(const CHandOver&) = delete;
        CHandOver& operator=(const CHandOver&) = delete;

    private:
        CGUIDragonDrop* m_previous;
    };
    // Every payload has its own drag id (never 0, never reused in the
    // process). What the program offers other programs to recognise its
    // own drags is this id as decimal text, never an address.
    uint64_t GetDragId() const { return m_dragId; }
    std::string DragIdText() const;
    // The live payload whose id the text names (decimal digits only, at
    // most 20), else null: text from outside naming no live drag is a drag
    // of another program's.
    static CGUIDragonDrop* FindLiveByDragIdText(const std::string& text);
    // The files the drag offers other programs: for library items each
    // file item's song path, else its path, else its name; for dropped
    // paths the audio files; nothing for other kinds.
    std::vector<std::u16string> GetFileList() const;
    static CGUIDragonDrop* Current();
    static size_t LiveCount();

    // The library row height the drag is sized by (17 until the library
    // font changes it).
    static void SetRowHeight(int32_t height);
    static int32_t GetRowHeight();

    // The window host's part: the pointer in window coordinates (false when
    // unknown), the drag-over step, and the start of the drag that feeds
    // motion to the drag-over step and the release to the drop step. By
    // default the application's input router (GetGUIInputRouter) does all
    // three; its drag outlives StartDrag by the reference it holds.
    struct SDragHost {
        std::function<bool(SGUIPoint&)> pointer;
        std::function<void(CGUIDragonDrop*, const SGUIPoint&)> dragOver;
        std::function<void(CGUIDragonDrop*, const SGUIPoint&)> runDrag;
    };
    static void SetDragHost(SDragHost host);
    static void ResetDragHost();

private:
    int32_t m_kind = kEmpty;
    uint64_t m_dragId;
    CGUIElement* m_source = nullptr;
    int32_t m_dragWidth = 0;
    int32_t m_dragHeight = 0;
    int32_t m_grabOffset = 0;
    bool m_sized = false;
    bool m_linked = false;
    bool m_pathsTaken = false;
    CGUIElement* m_restoreElement = nullptr; // not owned; set: the restore flag
    std::thread::id m_thread;
    mutable CLock m_itemLock;
    std::vector<std::unique_ptr<CFinderItem>> m_items;
    std::vector<SDroppedPath> m_paths;
    std::vector<CSongListSource*> m_lists;
    std::vector<CSongInfo*> m_songs;
};
