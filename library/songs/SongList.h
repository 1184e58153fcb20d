#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/NameHashTable.h"
#include "library/songs/Entry.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CSongInfo;

// The include-subcrate-tracks preference: while it is on, a parent list
// shows the songs of its sub-lists as inherited entries. SetIncludeSubcrate-
// Tracks stores it and, when it changes, sends
// kParentCratesShowSubcrateContentsChanged (data null when turned off) so
// every list brings its inherited entries in line.
void SetIncludeSubcrateTracks(bool on);
bool IncludeSubcrateTracks();

// CSongEntry: one position of a song list. It holds a reference on its song,
// owns its identity (column 1, a number no other living entry has) and its
// position (column 34, from 1), and passes every other column to the song.
// The identity is kept as a number beside the value store, which holds
// column 1 only once it is set as a value (a library's entries then carry no
// value block at all): column 1 reads, texts and flat blocks are the same
// either way.
// A sub-list's song shown in a parent is an inherited entry; its contributor
// count says how many holders (the list itself and its sub-lists) account
// for the song.
//
// Threads: the entry's own fields change under the tree lock of its list
// (CArraySongList::LockTree); readers on other threads hold that lock too.
class CSongEntry : public CEntry {
public:
    explicit CSongEntry(CSongInfo* song = nullptr);
    ~CSongEntry() override;

    CSongInfo* GetSong() override { return m_song; }
    // References the new song, releases the previous one.
    void SetSong(CSongInfo* song);
    std::u16string GetIdentityText() const;
    // Takes the other entry's identity (the entries of a view's copy).
    void CopyIdentityFrom(const CSongEntry& other);

    bool IsInherited() const { return m_inherited; }
    void SetInherited(bool inherited) { m_inherited = inherited; }
    int32_t GetContributorCount() const { return m_contributors; }
    void SetContributorCount(int32_t count) { m_contributors = count; }
    // Column 34; 0 when never numbered.
    int32_t GetPosition();
    void SetPosition(int32_t position);

    const char16_t* GetText(ColumnId column) override;
    const void* GetValue(ColumnId column) override;
    const char16_t* GetSortText(ColumnId column) override;
    const char16_t* GetSortTextSource(ColumnId column, bool& lowerCase) override;
    const char16_t* GetSortTextStart(ColumnId column, bool& lowerCase, size_t& limit) override;
    // The song's sort key, so that lists of entries sort by their songs.
    const void* GetSortValue(ColumnId column) override;
    int32_t GetTextWidth(ColumnId column) override;
    void SetText(ColumnId column, const char16_t* text, bool notify) override;
    void SetValue(ColumnId column, const void* bytes, bool notify, uint32_t length = 0) override;
    void SetSortText(ColumnId column, const char16_t* text) override;
    ColumnId InvalidateTextWidth(ColumnId column) override;
    // The value store's flat block, with column 1 from the identity when the
    // store does not hold it.
    bool Serialize(uint8_t* buffer, size_t capacity, size_t& length, bool bigEndian) override;
    void CopyFrom(CEntry* other) override;
    void Deserialize(const uint8_t* data, size_t size, bool bigEndian) override;

    // Columns 1 and 34 belong to the entry; the rest to its song.
    static bool IsOwnColumn(ColumnId column) { return column == kColumnUniqueId || column == kColumnListPosition; }

private:
    // Column 1 is served by m_identity until the value store takes it: a
    // value stored or removed there.
    bool IdentityServed() const;
    void AfterOwnWrite(ColumnId column, bool removal);

    CSongInfo* m_song = nullptr;
    int32_t m_identity = 0; // column 1's bytes: the unsigned number given at birth
    int32_t m_contributors = 1;
    bool m_inherited = false;
    bool m_identityServed = true;
};

// CSongList: the registry of a list's entries and of the entries it took
// out. A removed entry stays alive in the removed-entries array until the
// list is cleared or destroyed, so a view still drawing the previous
// contents never reads freed memory.
//
// Threads: the registry and the removed entries have one lock of their own.
class CSongList {
public:
    CSongList() = default;
    virtual ~CSongList();
    CSongList(const CSongList&) = delete;
    CSongList& operator=(const CSongList&) = delete;

    // Takes two references (the entry array's and the registry's).
    void RegisterEntry(CSongEntry* entry);
    // Moves the entry from the registry to the removed entries, dropping the
    // registry's and the entry array's references.
    void RetireEntry(CSongEntry* entry);
    // Every registered entry (in no particular order) and every removed one.
    std::vector<CSongEntry*> GetSongs() const;
    std::vector<CSongEntry*> GetRemovedEntries() const;
    size_t GetRegisteredCount() const;

    bool IsChanged() const { return m_changed.load(); }
    void ClearChanged() { m_changed.store(false); }
    void SetChanged() { m_changed.store(true); }

protected:
    // Releases the removed entries, then the registry's references.
    void ClearRegistry();

    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_destroying{false};

private:
    mutable CLock m_registryLock;
    std::unordered_set<CSongEntry*> m_registry;
    std::vector<CSongEntry*> m_removed;
};

// CSubSongList: a song list in a tree (the crate tree): parent, child lists,
// depth, and the tree messages. kSubSongListAdded is posted, kSubSongList-
// Removed sent at once.
class CSubSongList : public CSongList, public CMessageReceiver {
public:
    CSubSongList() = default;
    ~CSubSongList() override = default;

    // ---- Changes that also reach the tree; each sets the changed flags of
    // this list and its ancestors.
    // Appends the song when the list allows it.
    bool AddSong(CSongInfo* song);
    // Removes every entry of the song; with `alsoFromSubLists`, from every
    // descendant that holds it too.
    void RemoveSong(CSongInfo* song, bool alsoFromSubLists);
    // For each song the first entry here, then in each descendant that holds it.
    void RemoveSongs(const std::vector<CSongInfo*>& songs);
    bool RemoveEntry(CSongEntry* entry);
    // For each entry the first entry of its song here, then every entry of
    // those songs in the descendants.
    void RemoveEntries(const std::vector<CSongEntry*>& entries);

    // ---- Tree.
    bool HasChild(CSubSongList* list) const;
    // Refused when the new parent is this list or lies in its subtree.
    bool SetParent(CSubSongList* parent);
    int32_t GetDepth() const { return m_depth.load(); }
    void SetDepth(int32_t depth);
    virtual void SetParentPointer(CSubSongList* parent);
    CSubSongList* GetParent() const { return m_parent.load(); }
    void AddChild(CSubSongList* list);
    void RemoveChild(CSubSongList* list);
    std::vector<CSubSongList*> GetChildren() const;
    int32_t GetChildCount() const { return m_childCount.load(); }
    int32_t CountSubListsRecursive() const;
    int32_t CountSubListsLocked();
    // Shown collapsed in the crate tree, its sub-lists hidden (a crate's
    // state is kept in "collapsed.pref").
    void SetCollapsed(bool collapsed) { m_collapsed.store(collapsed); }
    bool IsCollapsed() const { return m_collapsed.load(); }
    // The list tree's lock, taken from the root: every child-list lock
    // parent before children, then every array lock children before parent.
    // Re-entrant; UnlockTree leaves exactly the locks its LockTree took, even
    // when the tree changed shape in between. Moving a list from one tree to
    // another is GUI-thread work.
    void LockTree();
    void UnlockTree();

    // ---- What the ordered list implements.
    virtual bool AppendSongIfAllowed(CSongInfo* song) = 0;
    virtual std::vector<CSongEntry*> RemoveSongEntries(CSongInfo* song) = 0;
    virtual void RemoveSongsOnce(const std::vector<CSongInfo*>& songs) = 0;
    virtual bool RemoveEntryObject(CSongEntry* entry) = 0;
    virtual std::vector<CSongInfo*> RemoveEntriesOnce(const std::vector<CSongEntry*>& entries) = 0;
    virtual bool ContainsSong(CSongInfo* song) = 0;
    // Takes the removed entries' contributions off the ancestors.
    virtual void TakeOffAncestors(const std::vector<CSongEntry*>& taken) = 0;

protected:
    void SetChangedUpTree();
    CLock& ChildListLock() const { return m_childLock; }
    // The children, read with the child-list lock held.
    const std::vector<CSubSongList*>& ChildrenLocked() const { return m_children; }
    // Called by the destructor of the most derived list: leaves the parent,
    // clears the children's parent pointers.
    void DetachFromTree();
    // The lock of the ordered entries.
    virtual CLock& ArrayLock() = 0;

private:
    // Lock walks over the tree; `joining` (a root about to become a child
    // of m_joinTarget) is walked as that list's last child.
    void TakeChildLocks(std::vector<CLock*>& taken, CSubSongList* joining);
    void TakeArrayLocks(std::vector<CLock*>& taken, CSubSongList* joining);
    void LockTreeJoining(CSubSongList* joining);
    // This thread holds a tree lock that covers this list.
    bool HoldsTreeLock();

    CSubSongList* m_joinTarget = nullptr; // GUI thread: the list being joined

    mutable CLock m_childLock;
    std::vector<CSubSongList*> m_children;
    std::atomic<CSubSongList*> m_parent{nullptr};
    std::atomic<int32_t> m_depth{0};
    std::atomic<int32_t> m_childCount{0};
    std::atomic<bool> m_collapsed{false};
};

// CArraySongList: the ordered song list with numbering, a path index for
// membership tests, and the contributions of sub-lists to their parents
// while the include-subcrate-tracks preference is on. Crates and smart
// crates derive from it.
//
// Threads: lists are changed on the GUI thread and read by views and
// background jobs on others. Every public operation takes the tree lock
// (LockTree) for its duration; a caller walking a list across several calls
// holds it itself. Raw entry pointers stay readable across removals until
// Clear. The cursor (First / Next ...) is one position shared by all users.
class CArraySongList : public CSubSongList {
public:
    static constexpr int32_t kCapacityStep = 1000;

    CArraySongList();
    ~CArraySongList() override;

    void SetAllowDuplicates(bool allow) { m_allowDuplicates = allow; }
    bool AllowsDuplicates() const { return m_allowDuplicates; }

    // ---- Iteration (songs at the cursor; null outside 0..count-1).
    CSongInfo* First();
    CSongInfo* Next();
    CSongInfo* Previous();
    // The cursor at the last position (0 when empty).
    CSongInfo* Last();
    CSongInfo* Current();
    // n of 0 or less puts the cursor past the end and gives null.
    CSongInfo* Seek(int32_t n);
    int32_t GetCount();
    int32_t GetCapacity();

    // ---- Changes.
    bool AppendSongIfAllowed(CSongInfo* song) override;
    bool InsertSongAt(CSongInfo* song, int32_t index);
    // At the entry's index, or at 0 when it is not in the list.
    bool InsertSongBefore(CSongInfo* song, CSongEntry* entry);
    void Reserve(int32_t n);
    std::vector<CSongEntry*> RemoveSongEntries(CSongInfo* song) override;
    void RemoveSongsOnce(const std::vector<CSongInfo*>& songs) override;
    bool RemoveEntryObject(CSongEntry* entry) override;
    std::vector<CSongInfo*> RemoveEntriesOnce(const std::vector<CSongEntry*>& entries) override;
    bool RemoveLastEntryOfSong(CSongInfo* song);
    void RemoveSongsOfVolume(uint16_t volumeKey);
    // Puts the entry just behind the target (front when the target is not
    // here). An inherited entry is not moved. An entry of another list
    // whose song is not here brings in a new entry of this list for that
    // song; the foreign entry itself is left to its own list.
    bool MoveEntryAfter(CSongEntry* entry, CSongEntry* target);
    bool ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong);
    void Reverse();
    // Releases every entry; the removed entries go too.
    void Clear();

    // ---- Queries.
    bool ContainsEntry(CSongEntry* entry);
    bool ContainsSong(CSongInfo* song) override;
    int32_t CountSong(CSongInfo* song);
    CSongEntry* FindEntryForSong(CSongInfo* song);
    // The entry's index; -1 when it is not in the list.
    int32_t IndexOfEntry(CSongEntry* entry);
    // Null outside 0..count-1.
    CSongEntry* EntryAt(int32_t index);
    // Numbers own entries 1.. then inherited ones, when a change asked for it.
    void RenumberIfPending();
    bool IsRenumberPending() const { return m_renumberPending.load(); }

    // New entries for a view: this list's and, with the preference on, every
    // descendant's (a song taken once unless duplicates are allowed), each
    // with one reference the caller drops through FreeEntryArray.
    std::vector<CSongEntry*> BuildEntryArray();
    static void FreeEntryArray(std::vector<CSongEntry*>& entries);

    void SetParentPointer(CSubSongList* parent) override;
    void TakeOffAncestors(const std::vector<CSongEntry*>& taken) override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    CLock& ArrayLock() override { return m_arrayLock; }
    // Appends the song as own or inherited (see the preference rules).
    void AppendSong(CSongInfo* song, bool inherited, int32_t contributors);
    CSongEntry* NewEntryAt(size_t index, CSongInfo* song, bool inherited, int32_t contributors);
    // Takes the entry at the index out of the array and the index, retires it.
    void RemoveAt(size_t index);
    void IndexRemove(CSongEntry* entry);
    // Rebuilds the path index from the entries' paths now, leaving out one
    // entry on its way out.
    void ReindexPaths(const CSongEntry* leaving);
    // The index entry of a path, checked against the entry's song: a song
    // that moved while in the list is found under its old path until the
    // index is rebuilt, which such a hit does.
    CNameHashEntry<CSongEntry>* PathEntry(std::u16string_view path);
    CSongEntry* FindIndexed(std::u16string_view path);
    void NumberInArrayOrder();
    void NumberOwnFirst();
    void GiveToAncestors(const std::vector<CSongEntry*>& given);
    // Removes the inherited entries whose count fell to 0 or below.
    void DropEmptyInherited();
    void OnIncludeSubcrateTracksChanged(bool on);

    bool m_allowDuplicates = false;
    std::vector<CSongEntry*> m_entries;
    int32_t m_capacity = kCapacityStep;
    int32_t m_cursor = 0;
    std::atomic<bool> m_renumberPending{false};
    CNameHashTable<CSongEntry> m_pathIndex;
    mutable CLock m_arrayLock;
};
