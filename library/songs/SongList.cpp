/*
 * Keeps songs in lists that form a tree, with each list owning its entry objects. An entry answers
 * list columns itself and reads the others from its song. Changes to a list's entries run under
 * locks taken for the whole tree, from the root down for child arrays and from the leaves up for
 * entry arrays, and nested calls reuse them. An array list holds its entries in order, finds them
 * through an index by path, and numbers them. With sub-crate contents included, songs also climb
 * to the lists above as inherited entries with contributor counts.
 */
#include "library/songs/SongList.h"

#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// One switch for the whole process: while on, a list also shows the songs of the lists below it.
std::atomic<bool> gIncludeSubcrateTracks{false};
// The first entry gets identity 1, the next 2; numbers repeat only after the 32-bit counter wraps.
std::atomic<uint32_t> gNextEntryIdentity{1};

// The locks each LockTree of this thread took, innermost last.
struct TreeLockRecord {
    std::vector<CLock*> childLocks; // parent before children
    std::vector<CLock*> arrayLocks; // children before parent
};
// Used as a stack: LockTree pushes one record and UnlockTree pops one, so the two calls must pair
// up on the same thread.
thread_local std::vector<TreeLockRecord> tTreeLocks;

std::u16string DecimalText(uint32_t value)
{
    std::u16string text;
    for (char c : std::to_string(value))
        text.push_back(static_cast<char16_t>(c));
    return text;
}

// Null for a null list as well as for a list of another type, so callers can pass GetParent()
// unchecked.
CArraySongList* AsArrayList(CSubSongList* list)
{
    return dynamic_cast<CArraySongList*>(list);
}

// RAII form of LockTree / UnlockTree.
class TreeGuard {
public:
    explicit TreeGuard(CSubSongList& list) : m_list(list) { m_list.LockTree(); }
    ~TreeGuard() { m_list.UnlockTree(); }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;

private:
    CSubSongList& m_list;
};
} // namespace

void SetIncludeSubcrateTracks(bool on)
{
    // The new value is in place before the message goes out, so receivers that call
    // IncludeSubcrateTracks() see it. Setting the value it already has sends nothing.
    if (gIncludeSubcrateTracks.exchange(on) == on)
        return;
    // Only the pointer counts: the receiver reads any non-null data as "on" and null as "off".
    // Static storage keeps the address valid after this call.
    static bool sOn = true;
    SendInternalMessage(kParentCratesShowSubcrateContentsChanged, on ? &sOn : nullptr, nullptr);
}

bool IncludeSubcrateTracks()
{
    return gIncludeSubcrateTracks.load();
}

// ---- CSongEntry

// A library holds one entry per song: it stays in a 96-byte heap block.
static_assert(sizeof(CSongEntry) <= 88, "a song entry grew");

CSongEntry::CSongEntry(CSongInfo* song)
{
    const uint32_t identity = gNextEntryIdentity.fetch_add(1);
    // Copied byte by byte because the member need not have the type or alignment of a uint32_t.
    std::memcpy(&m_identity, &identity, sizeof identity);
    SetSong(song);
}

std::u16string CSongEntry::GetIdentityText() const
{
    uint32_t identity;
    std::memcpy(&identity, &m_identity, sizeof identity);
    return DecimalText(identity);
}

// True while column 1 is answered from m_identity and the entry's own store has no value for it.
// This saves a stored column in each entry that nobody gave another identity.
bool CSongEntry::IdentityServed() const
{
    return m_identityServed && Data().GetValueLength(kColumnUniqueId) == 0;
}

// Must follow each write to the entry's own store that can touch column 1. A stored value ends the
// serving of m_identity, and so does a removal: without that, a column just removed would read as
// the identity again. A bulk copy or load passes false, so serving goes on when it brought no
// column 1.
void CSongEntry::AfterOwnWrite(ColumnId column, bool removal)
{
    if (column == kColumnUniqueId && (removal || Data().GetValueLength(kColumnUniqueId) != 0))
        m_identityServed = false;
}

void CSongEntry::CopyIdentityFrom(const CSongEntry& other)
{
    // Column 1 takes the other's column 1 when it has one and is kept
    // otherwise; the identity is the other's in any case.
    const void* value = other.IdentityServed() ? &other.m_identity : other.Data().GetValuePointer(kColumnUniqueId);
    // The other entry has no column 1. This entry's served number is written to its store first,
    // since m_identity is overwritten below and column 1 would otherwise change with it.
    if (value == nullptr) {
        if (IdentityServed())
            CEntry::SetValue(kColumnUniqueId, &m_identity, false);
    } else if (!IdentityServed() || !other.IdentityServed()) {
        // Not reached when both entries serve their identity: copying m_identity is then enough.
        // With 7 served here and 3 there, column 1 reads 3 afterwards and the store stays without
        // it.
        CEntry::SetValue(kColumnUniqueId, value, false);
    }
    AfterOwnWrite(kColumnUniqueId, false);
    m_identity = other.m_identity;
}

void CSongEntry::CopyFrom(CEntry* other)
{
    CEntry::CopyFrom(other);
    AfterOwnWrite(kColumnUniqueId, false);
}

void CSongEntry::Deserialize(const uint8_t* data, size_t size, bool bigEndian)
{
    CEntry::Deserialize(data, size, bigEndian);
    AfterOwnWrite(kColumnUniqueId, false);
}

CSongEntry::~CSongEntry()
{
    if (m_song)
        m_song->Release();
}

void CSongEntry::SetSong(CSongInfo* song)
{
    // The new song is referenced before the old one is released, so setting the same song again
    // cannot drop its last reference. Null detaches the entry from its song.
    if (song)
        song->AddRef();
    CSongInfo* previous = m_song;
    m_song = song;
    if (previous)
        previous->Release();
}

int32_t CSongEntry::GetPosition()
{
    // Reads the entry's own store directly; an entry that was never numbered gives 0, while list
    // numbering starts at 1.
    const void* value = CEntry::GetValue(kColumnListPosition);
    return value ? *static_cast<const int32_t*>(value) : 0;
}

void CSongEntry::SetPosition(int32_t position)
{
    // Renumbering a long list calls this for entries whose place did not change; those cost a read
    // and no write.
    if (GetPosition() != position)
        CEntry::SetValue(kColumnListPosition, &position, false);
}

const char16_t* CSongEntry::GetText(ColumnId column)
{
    // The rule shared by the readers below: with a song, a column that is not the entry's own
    // comes from the song. Without one, the entry's own store answers for every column.
    if (m_song && !IsOwnColumn(column))
        return m_song->GetText(column);
    // Checked before the store, which holds nothing for column 1 while the identity is served.
    if (column == kColumnUniqueId && IdentityServed())
        return CachedNumberText(column, m_identity);
    return CEntry::GetText(column);
}

const void* CSongEntry::GetValue(ColumnId column)
{
    if (m_song && !IsOwnColumn(column))
        return m_song->GetValue(column);
    if (column == kColumnUniqueId && IdentityServed())
        return &m_identity;
    return CEntry::GetValue(column);
}

// Writes the same block as an entry that really stores column 1, so a reader need not know about
// served identities. A null buffer asks for the length only; too small a buffer gives false with
// the needed length already set.
bool CSongEntry::Serialize(uint8_t* buffer, size_t capacity, size_t& length, bool bigEndian)
{
    if (!IdentityServed())
        return CEntry::Serialize(buffer, capacity, length, bigEndian);
    // Column 1 comes first in rising column order: its record (id, length,
    // the four bytes), then the store's own block.
    constexpr size_t kRecord = 3 * sizeof(uint32_t);
    size_t rest = 0;
    // False means the store has nothing to write; the block is then the 12-byte record alone. With
    // 20 bytes in the store the length is 12 + 20 = 32.
    const bool hasRest = CEntry::Serialize(nullptr, 0, rest, bigEndian);
    length = kRecord + (hasRest ? rest : 0);
    if (buffer == nullptr)
        return true;
    if (capacity < length)
        return false;
    uint32_t words[3] = {kColumnUniqueId, sizeof m_identity, 0};
    std::memcpy(&words[2], &m_identity, sizeof m_identity);
    // All three words, the identity included, change byte order together; the values start in the
    // machine's own little-endian order.
    for (uint32_t& word : words) {
        if (bigEndian)
            word = __builtin_bswap32(word);
    }
    std::memcpy(buffer, words, kRecord);
    if (!hasRest)
        return true;
    size_t written = 0;
    if (!CEntry::Serialize(buffer + kRecord, capacity - kRecord, written, bigEndian))
        return false;
    length = kRecord + written;
    return true;
}

const void* CSongEntry::GetSortValue(ColumnId column)
{
    if (m_song && !IsOwnColumn(column))
        return m_song->GetSortValue(column);
    return CEntry::GetSortValue(column);
}

const char16_t* CSongEntry::GetSortText(ColumnId column)
{
    if (m_song && !IsOwnColumn(column))
        return m_song->GetSortText(column);
    return CEntry::GetSortText(column);
}

const char16_t* CSongEntry::GetSortTextSource(ColumnId column, bool& lowerCase)
{
    if (m_song && !IsOwnColumn(column))
        return m_song->GetSortTextSource(column, lowerCase);
    return CEntry::GetSortTextSource(column, lowerCase);
}

const char16_t* CSongEntry::GetSortTextStart(ColumnId column, bool& lowerCase, size_t& limit)
{
    if (m_song && !IsOwnColumn(column))
        return m_song->GetSortTextStart(column, lowerCase, limit);
    return CEntry::GetSortTextStart(column, lowerCase, limit);
}

int32_t CSongEntry::GetTextWidth(ColumnId column)
{
    if (m_song && !IsOwnColumn(column))
        return m_song->GetTextWidth(column);
    return CEntry::GetTextWidth(column);
}

void CSongEntry::SetText(ColumnId column, const char16_t* text, bool notify)
{
    // A song column is written to the song and then to the entry's own store as well; while the
    // entry has a song, reads take the song's value. SetValue and SetSortText work the same way.
    if (m_song && !IsOwnColumn(column))
        m_song->SetText(column, text, notify);
    CEntry::SetText(column, text, notify);
    AfterOwnWrite(column, false);
}

void CSongEntry::SetValue(ColumnId column, const void* bytes, bool notify, uint32_t length)
{
    if (m_song && !IsOwnColumn(column))
        m_song->SetValue(column, bytes, notify, length);
    CEntry::SetValue(column, bytes, notify, length);
    // Null bytes remove the value, so column 1 must stop being served even though the store is now
    // empty for it.
    AfterOwnWrite(column, bytes == nullptr);
}

void CSongEntry::SetSortText(ColumnId column, const char16_t* text)
{
    if (m_song && !IsOwnColumn(column))
        m_song->SetSortText(column, text);
    CEntry::SetSortText(column, text);
}

ColumnId CSongEntry::InvalidateTextWidth(ColumnId column)
{
    if (m_song && !IsOwnColumn(column))
        return m_song->InvalidateTextWidth(column);
    return CEntry::InvalidateTextWidth(column);
}

// ---- CSongList

CSongList::~CSongList()
{
    ClearRegistry();
}

// Takes two references: one for the list's entry array and one for the registry. RetireEntry gives
// back both, while Clear gives back the array's and leaves the registry's to ClearRegistry.
void CSongList::RegisterEntry(CSongEntry* entry)
{
    entry->AddRef();
    entry->AddRef();
    std::lock_guard<CLock> hold(m_registryLock);
    m_registry.insert(entry);
}

void CSongList::RetireEntry(CSongEntry* entry)
{
    // The reference for the removed-entries array comes first, so the entry outlives the two
    // releases below. Callers may therefore go on reading a removed entry, and its song, until
    // ClearRegistry runs.
    entry->AddRef();
    {
        std::lock_guard<CLock> hold(m_registryLock);
        m_removed.push_back(entry);
        if (m_registry.erase(entry) != 0)
            entry->Release(); // the registry's reference
    }
    entry->Release(); // the entry array's reference
}

// The pointers carry no reference of their own; they last as long as the list keeps the entries
// registered or in its removed array.
std::vector<CSongEntry*> CSongList::GetSongs() const
{
    std::lock_guard<CLock> hold(m_registryLock);
    return std::vector<CSongEntry*>(m_registry.begin(), m_registry.end());
}

std::vector<CSongEntry*> CSongList::GetRemovedEntries() const
{
    std::lock_guard<CLock> hold(m_registryLock);
    return m_removed;
}

size_t CSongList::GetRegisteredCount() const
{
    std::lock_guard<CLock> hold(m_registryLock);
    return m_registry.size();
}

// Ends the life of entries kept only by this list, removed ones included. Pointers returned by
// earlier removals must not be used after it.
void CSongList::ClearRegistry()
{
    std::vector<CSongEntry*> removed;
    std::vector<CSongEntry*> registered;
    {
        std::lock_guard<CLock> hold(m_registryLock);
        m_changed = true;
        // Both sets are moved out under the lock and released after it, because a last release
        // runs the entry's destructor, which releases its song in turn.
        removed.swap(m_removed);
        registered.assign(m_registry.begin(), m_registry.end());
        m_registry.clear();
    }
    for (CSongEntry* entry : removed)
        entry->Release();
    for (CSongEntry* entry : registered)
        entry->Release();
}

// ---- CSubSongList

void CSubSongList::TakeChildLocks(std::vector<CLock*>& taken, CSubSongList* joining)
{
    // The lock is held before m_children is walked, so the array cannot change during the walk,
    // and it stays held until UnlockTree.
    m_childLock.Enter();
    taken.push_back(&m_childLock);
    for (CSubSongList* child : m_children)
        child->TakeChildLocks(taken, joining);
    // The joining list is visited where it will stand once added: as the last child of its target.
    // Passing null on keeps it from being visited again inside its own subtree.
    if (joining && joining->m_joinTarget == this)
        joining->TakeChildLocks(taken, nullptr);
}

void CSubSongList::TakeArrayLocks(std::vector<CLock*>& taken, CSubSongList* joining)
{
    // Opposite direction to the child locks: the lists below lock their entry arrays first and
    // this list comes last. UnlockTree relies on the order in which the locks are recorded.
    for (CSubSongList* child : m_children)
        child->TakeArrayLocks(taken, joining);
    if (joining && joining->m_joinTarget == this)
        joining->TakeArrayLocks(taken, nullptr);
    ArrayLock().Enter();
    taken.push_back(&ArrayLock());
}

// Looks through every record of this thread, not just the innermost, as inner ones may be empty. A
// lock taken through any list of the tree covers this one too, since locking starts at the root.
bool CSubSongList::HoldsTreeLock()
{
    for (const TreeLockRecord& record : tTreeLocks) {
        if (std::find(record.arrayLocks.begin(), record.arrayLocks.end(), &ArrayLock()) != record.arrayLocks.end())
            return true;
    }
    return false;
}

void CSubSongList::LockTree()
{
    LockTreeJoining(nullptr);
}

void CSubSongList::LockTreeJoining(CSubSongList* joining)
{
    // Within a tree lock of this thread that covers this list: nothing more
    // to take (taking the locks again would add no safety and would look
    // like another lock order).
    if (!joining && HoldsTreeLock()) {
        // An empty record stands for the nested call, so its UnlockTree pops that and leaves the
        // outer call's locks held.
        tTreeLocks.emplace_back();
        return;
    }
    if (joining)
        joining->m_joinTarget = this;
    for (;;) {
        // The root is found before any lock is held, so it is only a guess until the check below
        // confirms it.
        CSubSongList* root = this;
        while (CSubSongList* parent = root->GetParent())
            root = parent;
        TreeLockRecord record;
        root->TakeChildLocks(record.childLocks, joining);
        root->TakeArrayLocks(record.arrayLocks, joining);
        // The tree may have changed shape before its locks were ours.
        CSubSongList* check = this;
        while (CSubSongList* parent = check->GetParent())
            check = parent;
        // Same root as before locking: the locks cover the right tree. Otherwise all are left
        // again and the search starts over, since keeping them could mix the lock orders of two
        // trees.
        if (check == root) { // (a joining list that found a parent meanwhile is refused by AddChild)
            tTreeLocks.push_back(std::move(record));
            return;
        }
        for (CLock* lock : record.arrayLocks)
            lock->Leave();
        for (auto it = record.childLocks.rbegin(); it != record.childLocks.rend(); ++it)
            (*it)->Leave();
    }
}

// Works from the recorded locks, not from the tree's present shape. A list that was detached or
// added while the tree was locked is therefore still unlocked correctly.
void CSubSongList::UnlockTree()
{
    if (tTreeLocks.empty())
        return;
    TreeLockRecord record = std::move(tTreeLocks.back());
    tTreeLocks.pop_back();
    for (CLock* lock : record.arrayLocks) // children first, then the parent
        lock->Leave();
    for (auto it = record.childLocks.rbegin(); it != record.childLocks.rend(); ++it)
        (*it)->Leave();
}

void CSubSongList::SetChangedUpTree()
{
    for (CSubSongList* list = this; list; list = list->GetParent())
        list->SetChanged();
}

bool CSubSongList::AddSong(CSongInfo* song)
{
    // One guard around both steps, so no other thread sees the song added but the lists above not
    // yet marked as changed.
    TreeGuard tree(*this);
    if (!AppendSongIfAllowed(song))
        return false;
    SetChangedUpTree();
    return true;
}

void CSubSongList::RemoveSong(CSongInfo* song, bool alsoFromSubLists)
{
    if (!song)
        return;
    TreeGuard tree(*this);
    // The removed entries are passed on because their contributor counts say how much each list
    // above must subtract.
    TakeOffAncestors(RemoveSongEntries(song));
    if (alsoFromSubLists) {
        // Depth first, in child order.
        std::vector<CSubSongList*> pending(m_children.rbegin(), m_children.rend());
        while (!pending.empty()) {
            CSubSongList* list = pending.back();
            pending.pop_back();
            if (list->ContainsSong(song))
                list->TakeOffAncestors(list->RemoveSongEntries(song));
            pending.insert(pending.end(), list->m_children.rbegin(), list->m_children.rend());
        }
    }
    SetChangedUpTree();
}

// Takes at most one entry per list for each time a song is given: the list a, b, a loses only its
// first a when a is given once. RemoveSong takes every entry of the song.
void CSubSongList::RemoveSongs(const std::vector<CSongInfo*>& songs)
{
    TreeGuard tree(*this);
    RemoveSongsOnce(songs);
    std::vector<CSubSongList*> pending(m_children.rbegin(), m_children.rend());
    while (!pending.empty()) {
        CSubSongList* list = pending.back();
        pending.pop_back();
        // Gathered per list, so a list holding none of the songs is neither searched nor
        // renumbered.
        std::vector<CSongInfo*> held;
        for (CSongInfo* song : songs) {
            if (list->ContainsSong(song))
                held.push_back(song);
        }
        if (!held.empty())
            list->RemoveSongsOnce(held);
        pending.insert(pending.end(), list->m_children.rbegin(), list->m_children.rend());
    }
    SetChangedUpTree();
}

bool CSubSongList::RemoveEntry(CSongEntry* entry)
{
    if (!entry)
        return false;
    TreeGuard tree(*this);
    CSongInfo* song = entry->GetSong();
    // The song is kept alive across the removal by a reference of its own, whatever happens to the
    // entry.
    if (song)
        song->AddRef();
    const bool removed = RemoveEntryObject(entry);
    if (song)
        song->Release();
    SetChangedUpTree();
    return removed;
}

void CSubSongList::RemoveEntries(const std::vector<CSongEntry*>& entries)
{
    TreeGuard tree(*this);
    // Each returned song carries one reference, held while the subtree is searched and released
    // after the loop. Below this list every entry of these songs goes, not just one.
    std::vector<CSongInfo*> songs = RemoveEntriesOnce(entries);
    std::vector<CSubSongList*> pending(m_children.rbegin(), m_children.rend());
    while (!pending.empty()) {
        CSubSongList* list = pending.back();
        pending.pop_back();
        for (CSongInfo* song : songs) {
            if (list->ContainsSong(song))
                list->TakeOffAncestors(list->RemoveSongEntries(song));
        }
        pending.insert(pending.end(), list->m_children.rbegin(), list->m_children.rend());
    }
    for (CSongInfo* song : songs)
        song->Release();
    SetChangedUpTree();
}

bool CSubSongList::HasChild(CSubSongList* list) const
{
    std::lock_guard<CLock> hold(m_childLock);
    return std::find(m_children.begin(), m_children.end(), list) != m_children.end();
}

std::vector<CSubSongList*> CSubSongList::GetChildren() const
{
    std::lock_guard<CLock> hold(m_childLock);
    return m_children;
}

int32_t CSubSongList::CountSubListsRecursive() const
{
    std::lock_guard<CLock> hold(m_childLock);
    // Counts the lists below, not this one. With children A and B, and A1 below A, the result is 2
    // + 1 + 0 = 3.
    int32_t count = static_cast<int32_t>(m_children.size());
    for (const CSubSongList* child : m_children)
        count += child->CountSubListsRecursive();
    return count;
}

int32_t CSubSongList::CountSubListsLocked()
{
    TreeGuard tree(*this);
    return CountSubListsRecursive();
}

// Moves the list with its whole subtree; a null parent makes it a root of depth 0. The old parent
// must let go first, because AddChild ignores a list that still has one.
bool CSubSongList::SetParent(CSubSongList* parent)
{
    // Climbs from the new parent to its root. Meeting this list on the way, itself included, would
    // close a loop that GetParent() walks never leave.
    for (CSubSongList* list = parent; list; list = list->GetParent()) {
        if (list == this)
            return false; // the new parent lies in this list's subtree
    }
    if (CSubSongList* old = GetParent())
        old->RemoveChild(this);
    if (parent)
        parent->AddChild(this);
    SetDepth(parent ? parent->GetDepth() + 1 : 0);
    return true;
}

void CSubSongList::SetDepth(int32_t depth)
{
    m_depth = depth;
    std::lock_guard<CLock> hold(m_childLock);
    for (CSubSongList* child : m_children)
        child->SetDepth(depth + 1);
}

void CSubSongList::SetParentPointer(CSubSongList* parent)
{
    m_parent = parent;
}

void CSubSongList::AddChild(CSubSongList* list)
{
    if (!list || list == this)
        return;
    if (list->GetParent())
        return; // a list leaves its parent first (SetParent)
    // This tree's locks and the joining list's, taken in the order of the
    // tree they are about to form, so that order is the only one there is.
    LockTreeJoining(list);
    // Tested again now that both trees are locked: another thread may have given the list a parent
    // since the first test.
    if (!list->GetParent() && std::find(m_children.begin(), m_children.end(), list) == m_children.end()) {
        m_children.push_back(list);
        list->SetParentPointer(this);
        ++m_childCount;
        PostInternalMessage(kSubSongListAdded, list, this);
    }
    UnlockTree();
    SetChangedUpTree();
}

void CSubSongList::RemoveChild(CSubSongList* list)
{
    if (!list || list == this)
        return;
    bool removed = false;
    {
        TreeGuard tree(*this);
        // This thread already holds the lock through the guard, so CLock has to allow entry more
        // than once by the same thread.
        std::lock_guard<CLock> hold(m_childLock);
        auto found = std::find(m_children.begin(), m_children.end(), list);
        if (found != m_children.end()) {
            // Called while the list is still in place below this one: an array list uses its old
            // parent chain here to take its songs off the lists above.
            list->SetParentPointer(nullptr);
            m_children.erase(found);
            --m_childCount;
            removed = true;
        }
        SetChangedUpTree();
    }
    // Sent after the guard's scope ends, so receivers do not run inside the tree locks taken here,
    // and only when a child really left.
    if (removed)
        SendInternalMessage(kSubSongListRemoved, list, this);
}

// Takes this list out of its tree and leaves its children behind as separate roots. The parent
// goes first, while the chain upwards is still whole.
void CSubSongList::DetachFromTree()
{
    if (CSubSongList* parent = GetParent())
        parent->RemoveChild(this);
    TreeGuard tree(*this);
    std::lock_guard<CLock> hold(m_childLock);
    for (CSubSongList* child : m_children)
        child->m_parent = nullptr;
    m_children.clear();
    m_childCount = 0;
}

// ---- CArraySongList

CArraySongList::CArraySongList()
{
    m_entries.reserve(kCapacityStep);
    // A path can occur in several entries; the index keeps one item for it with a count, which
    // CountSong returns.
    m_pathIndex.SetCountDuplicates(true);
    m_pathIndex.SetKeyFunction([](const CSongEntry* entry) {
        CSongInfo* song = const_cast<CSongEntry*>(entry)->GetSong();
        // An entry without a song is indexed under the empty path.
        return song ? song->GetPath() : std::u16string();
    });
    RegisterMessageReceiver(kParentCratesShowSubcrateContentsChanged, this);
    RegisterMessageReceiver(kRefreshSongListContents, this);
}

CArraySongList::~CArraySongList()
{
    // The order matters: first no more messages, then the tree, then the entries. Detaching
    // belongs here and not in a base destructor, where the call to SetParentPointer would no
    // longer reach this class's version.
    m_destroying = true;
    UnregisterMessageReceiver(kParentCratesShowSubcrateContentsChanged, this);
    UnregisterMessageReceiver(kRefreshSongListContents, this);
    // Leaving the parent first takes this list's songs off its ancestors.
    DetachFromTree();
    Clear();
}

CSongInfo* CArraySongList::First()
{
    TreeGuard tree(*this);
    m_cursor = 0;
    return Current();
}

CSongInfo* CArraySongList::Next()
{
    TreeGuard tree(*this);
    // The cursor is not held to the list's range; outside it Current() gives null. In a list of 3,
    // two steps past the last song put it at 4, and two steps back are needed to reach index 2
    // again.
    ++m_cursor;
    return Current();
}

CSongInfo* CArraySongList::Previous()
{
    TreeGuard tree(*this);
    --m_cursor;
    return Current();
}

CSongInfo* CArraySongList::Last()
{
    TreeGuard tree(*this);
    m_cursor = m_entries.empty() ? 0 : static_cast<int32_t>(m_entries.size()) - 1;
    return Current();
}

CSongInfo* CArraySongList::Current()
{
    TreeGuard tree(*this);
    CSongEntry* entry = EntryAt(m_cursor);
    return entry ? entry->GetSong() : nullptr;
}

// A positive n is a zero-based index. Zero or less places the cursor one past the last entry and
// returns null, so that Previous() then gives the last song.
CSongInfo* CArraySongList::Seek(int32_t n)
{
    TreeGuard tree(*this);
    if (n <= 0) {
        m_cursor = static_cast<int32_t>(m_entries.size());
        return nullptr;
    }
    m_cursor = n;
    return Current();
}

int32_t CArraySongList::GetCount()
{
    TreeGuard tree(*this);
    return static_cast<int32_t>(m_entries.size());
}

int32_t CArraySongList::GetCapacity()
{
    TreeGuard tree(*this);
    return m_capacity;
}

// Makes room for n more entries in whole steps of kCapacityStep, so adding songs one at a time
// does not move the array each time. The sum is 64-bit and cannot overflow.
void CArraySongList::Reserve(int32_t n)
{
    TreeGuard tree(*this);
    const int64_t needed = static_cast<int64_t>(m_entries.size()) + n;
    if (needed <= m_capacity)
        return;
    while (m_capacity < needed)
        m_capacity += kCapacityStep;
    m_entries.reserve(static_cast<size_t>(m_capacity));
}

// Creates the entry and enters it in the array, the path index and the registry, which must agree.
// It sets no position and checks no duplicates; callers do both. An index beyond the end appends.
CSongEntry* CArraySongList::NewEntryAt(size_t index, CSongInfo* song, bool inherited, int32_t contributors)
{
    Reserve(1);
    auto* entry = new CSongEntry(song);
    entry->SetInherited(inherited);
    entry->SetContributorCount(contributors);
    index = std::min(index, m_entries.size());
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
    m_pathIndex.Add(entry);
    RegisterEntry(entry);
    SetChanged();
    return entry;
}

// Adds the song here and, with sub-crates included, in each array list up the parent chain. The
// parent comes first and recurses, so the topmost list is served first. The caller holds the tree
// lock.
void CArraySongList::AppendSong(CSongInfo* song, bool inherited, int32_t contributors)
{
    if (IncludeSubcrateTracks()) {
        // The entry is numbered as last for now; RenumberIfPending later puts the list's own songs
        // before the inherited ones.
        m_renumberPending = true;
        if (CArraySongList* parent = AsArrayList(GetParent()))
            parent->AppendSong(song, true, contributors);
        // With sub-crates included a path has one entry per list, so a second arrival changes
        // counts instead of adding an entry.
        if (CSongEntry* existing = FindIndexed(song->GetPath())) {
            if (inherited) {
                existing->SetContributorCount(existing->GetContributorCount() + contributors);
            } else if (existing->IsInherited()) {
                // A song so far only inherited is now added directly: the entry becomes the list's
                // own and counts one contributor more. One inherited with count 2 ends as own with
                // count 3.
                existing->SetInherited(false);
                existing->SetContributorCount(existing->GetContributorCount() + 1);
            }
            SetChanged();
            return;
        }
    }
    CSongEntry* entry = NewEntryAt(m_entries.size(), song, inherited, contributors);
    entry->SetPosition(static_cast<int32_t>(m_entries.size()));
}

bool CArraySongList::AppendSongIfAllowed(CSongInfo* song)
{
    if (!song)
        return false;
    TreeGuard tree(*this);
    // The duplicate test is left out while sub-crates are included, because AppendSong merges by
    // path itself and a song merely inherited must still be able to become the list's own.
    if (!m_allowDuplicates && !IncludeSubcrateTracks() && ContainsSong(song))
        return false;
    AppendSong(song, false, 1);
    return true;
}

// Index 0 is the front and anything past the end appends; a negative index is refused. All entries
// are then numbered 1 to n in array order, and duplicates are not checked.
bool CArraySongList::InsertSongAt(CSongInfo* song, int32_t index)
{
    if (!song || index < 0)
        return false;
    TreeGuard tree(*this);
    NewEntryAt(static_cast<size_t>(index), song, false, 1);
    NumberInArrayOrder();
    return true;
}

bool CArraySongList::InsertSongBefore(CSongInfo* song, CSongEntry* entry)
{
    TreeGuard tree(*this);
    const int32_t index = IndexOfEntry(entry);
    // An entry that is not in this list gives -1, and the song then goes to the front.
    return InsertSongAt(song, index < 0 ? 0 : index);
}

// Call it once the entry is out of m_entries but still alive: its song's path is the key, and the
// array is searched for a successor.
void CArraySongList::IndexRemove(CSongEntry* entry)
{
    CSongInfo* song = entry->GetSong();
    if (song && !m_pathIndex.FindEntry(song->GetPath())) {
        // The song was given a new path while in the list (a saved recording
        // follows its file): the index holds it under the old one, which a
        // later song at that path would find. Index the list afresh.
        ReindexPaths(entry);
        return;
    }
    m_pathIndex.Remove(entry);
    if (!song)
        return;
    // The index keeps one item per path: when it was this entry and another
    // entry of the path remains, the index now points at that one.
    auto* indexed = m_pathIndex.FindEntry(song->GetPath());
    if (!indexed || indexed->item != entry)
        return;
    for (CSongEntry* other : m_entries) {
        if (other != entry && other->GetSong() && other->GetSong()->GetPath() == song->GetPath()) {
            indexed->item = other;
            return;
        }
    }
}

// Rebuilds the index from the songs' present paths. Null leaves no entry out.
void CArraySongList::ReindexPaths(const CSongEntry* leaving)
{
    m_pathIndex.RemoveAll();
    for (CSongEntry* entry : m_entries)
        if (entry != leaving)
            m_pathIndex.Add(entry);
}

// Lookups go through here so that a hit under an outdated path is noticed: the found song's path
// is compared with the one asked for. The result can be null after the rebuild.
CNameHashEntry<CSongEntry>* CArraySongList::PathEntry(std::u16string_view path)
{
    auto* indexed = m_pathIndex.FindEntry(path);
    if (indexed && indexed->item->GetSong() && indexed->item->GetSong()->GetPath() != path) {
        // Found under the old path of a song that has moved since.
        ReindexPaths(nullptr);
        indexed = m_pathIndex.FindEntry(path);
    }
    return indexed;
}

// Finds by path, not by song object: two records with the same path count as the same song here,
// while the removal loops compare the pointers.
CSongEntry* CArraySongList::FindIndexed(std::u16string_view path)
{
    auto* indexed = PathEntry(path);
    return indexed ? indexed->item : nullptr;
}

// Moves no positions and tells no list above; callers do that. Retiring comes last because the
// index still needs the entry's song.
void CArraySongList::RemoveAt(size_t index)
{
    CSongEntry* entry = m_entries[index];
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    IndexRemove(entry);
    RetireEntry(entry);
}

// Removes every entry of the song in one pass, closing the gaps in place. The caller passes the
// result to TakeOffAncestors; the entries stay readable through the removed-entries array.
std::vector<CSongEntry*> CArraySongList::RemoveSongEntries(CSongInfo* song)
{
    std::vector<CSongEntry*> removed;
    if (!song)
        return removed;
    TreeGuard tree(*this);
    size_t out = 0;
    int32_t before = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        CSongEntry* entry = m_entries[i];
        if (entry->GetSong() == song) {
            removed.push_back(entry);
            ++before;
            continue;
        }
        if (before != 0)
            entry->SetPosition(entry->GetPosition() - before);
        m_entries[out++] = entry;
    }
    // The array is cut before the index is updated, so a search for another entry of the path
    // cannot find one that is leaving.
    m_entries.resize(out);
    for (CSongEntry* entry : removed) {
        IndexRemove(entry);
        RetireEntry(entry); // the removed-entries array keeps it readable
    }
    SetChanged();
    return removed;
}

bool CArraySongList::RemoveEntryObject(CSongEntry* entry)
{
    TreeGuard tree(*this);
    const int32_t index = IndexOfEntry(entry);
    if (index < 0)
        return false;
    // Done before the removal, while index still marks the entry's place.
    for (size_t i = static_cast<size_t>(index) + 1; i < m_entries.size(); ++i)
        m_entries[i]->SetPosition(m_entries[i]->GetPosition() - 1);
    RemoveAt(static_cast<size_t>(index));
    TakeOffAncestors({entry});
    SetChanged();
    return true;
}

void CArraySongList::RemoveSongsOnce(const std::vector<CSongInfo*>& songs)
{
    TreeGuard tree(*this);
    std::vector<CSongEntry*> taken;
    for (CSongInfo* song : songs) {
        if (!song)
            continue;
        // Holds each song until the whole batch is done and the lists above have read its path.
        song->AddRef();
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i]->GetSong() == song) {
                taken.push_back(m_entries[i]);
                RemoveAt(i);
                break;
            }
        }
    }
    // With inherited entries present the own songs must keep the lower numbers; otherwise array
    // order is the numbering.
    if (IncludeSubcrateTracks())
        NumberOwnFirst();
    else
        NumberInArrayOrder();
    TakeOffAncestors(taken);
    for (CSongInfo* song : songs) {
        if (song)
            song->Release();
    }
}

// Matches by song and not by entry, so entries of another list, or copies from BuildEntryArray,
// can be given. The first entry of the song in this list goes.
std::vector<CSongInfo*> CArraySongList::RemoveEntriesOnce(const std::vector<CSongEntry*>& entries)
{
    TreeGuard tree(*this);
    std::vector<CSongInfo*> songs; // each with one reference for the caller
    std::vector<CSongEntry*> taken;
    for (CSongEntry* given : entries) {
        CSongInfo* song = given ? given->GetSong() : nullptr;
        if (!song)
            continue;
        song->AddRef();
        songs.push_back(song);
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i]->GetSong() == song) {
                taken.push_back(m_entries[i]);
                RemoveAt(i);
                break;
            }
        }
    }
    if (IncludeSubcrateTracks())
        NumberOwnFirst();
    else
        NumberInArrayOrder();
    TakeOffAncestors(taken);
    return songs;
}

bool CArraySongList::RemoveLastEntryOfSong(CSongInfo* song)
{
    if (!song)
        return false;
    TreeGuard tree(*this);
    // Counts down from the end with an unsigned index: the test comes before the decrement, so an
    // empty array ends the loop at once.
    for (size_t i = m_entries.size(); i-- > 0;) {
        if (m_entries[i]->GetSong() != song)
            continue;
        for (size_t j = i + 1; j < m_entries.size(); ++j)
            m_entries[j]->SetPosition(m_entries[j]->GetPosition() - 1);
        RemoveAt(i);
        SetChanged();
        return true;
    }
    return false;
}

void CArraySongList::RemoveSongsOfVolume(uint16_t volumeKey)
{
    TreeGuard tree(*this);
    // The songs are gathered first, each once, because RemoveSong changes the array being walked.
    std::vector<CSongInfo*> songs;
    for (CSongEntry* entry : m_entries) {
        CSongInfo* song = entry->GetSong();
        if (song && song->GetVolumeKey() == volumeKey && std::find(songs.begin(), songs.end(), song) == songs.end())
            songs.push_back(song);
    }
    for (CSongInfo* song : songs) {
        song->AddRef();
        RemoveSong(song, false);
        song->Release();
    }
    // Brings the cursor back to at most one past the last entry, where Current() gives null.
    m_cursor = std::min(m_cursor, static_cast<int32_t>(m_entries.size()));
}

// Places the entry directly after the target, or at the front when the target is null or not in
// this list. Inherited entries cannot be moved. Afterwards the positions are rebuilt with own
// songs first.
bool CArraySongList::MoveEntryAfter(CSongEntry* entry, CSongEntry* target)
{
    if (!entry || entry == target || !entry->GetSong())
        return false;
    TreeGuard tree(*this);
    CSongInfo* song = entry->GetSong();
    CSongEntry* moving = nullptr;
    if (ContainsSong(song)) {
        // An entry from another list stands for this list's own entry of the same song.
        moving = IndexOfEntry(entry) >= 0 ? entry : FindEntryForSong(song);
        if (!moving || moving->IsInherited())
            return false;
        m_entries.erase(m_entries.begin() + IndexOfEntry(moving));
        // Looked up after the erase, which may have shifted the target. Moving a after c in a, b,
        // c leaves b, c with the target at 1, so a goes in at 2.
        const int32_t targetIndex = IndexOfEntry(target);
        const size_t at = targetIndex < 0 ? 0 : static_cast<size_t>(targetIndex) + 1;
        m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), moving);
    } else {
        // An entry of another list: this list makes its own entry for the
        // song, so every entry here is referenced by this list alone.
        const int32_t targetIndex = IndexOfEntry(target);
        const size_t at = targetIndex < 0 ? 0 : static_cast<size_t>(targetIndex) + 1;
        moving = NewEntryAt(at, song, false, 1);
        if (IncludeSubcrateTracks()) {
            // One call is enough: AppendSong climbs the rest of the chain itself.
            if (CArraySongList* parent = AsArrayList(GetParent()))
                parent->AppendSong(song, true, 1);
        }
    }
    NumberOwnFirst();
    SetChanged();
    return true;
}

// Replaces in the sub-lists first, then here. The result speaks for this list alone: false when it
// lacks the old song or AddSong refuses the new one, even if a sub-list made the change.
bool CArraySongList::ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong)
{
    if (!oldSong || !newSong)
        return false;
    TreeGuard tree(*this);
    for (CSubSongList* child : GetChildren()) {
        if (CArraySongList* list = AsArrayList(child))
            list->ReplaceSong(oldSong, newSong);
    }
    CSongEntry* oldEntry = FindEntryForSong(oldSong);
    if (!oldEntry || !AddSong(newSong))
        return false;
    // The old entry is still in the list and marks the place; it is removed only after the new one
    // stands behind it.
    if (CSongEntry* newEntry = FindEntryForSong(newSong))
        MoveEntryAfter(newEntry, oldEntry);
    oldSong->AddRef();
    RemoveSong(oldSong, true);
    oldSong->Release();
    return true;
}

void CArraySongList::Reverse()
{
    TreeGuard tree(*this);
    std::reverse(m_entries.begin(), m_entries.end());
    NumberInArrayOrder();
}

void CArraySongList::Clear()
{
    TreeGuard tree(*this);
    // Gives back only the array's reference. The registry's keeps the entries alive while the
    // index is emptied; ClearRegistry, called last, drops it.
    for (CSongEntry* entry : m_entries)
        entry->Release();
    m_entries.clear();
    if (m_capacity > kCapacityStep) {
        m_entries.shrink_to_fit();
        m_entries.reserve(kCapacityStep);
        m_capacity = kCapacityStep;
    }
    m_cursor = 0;
    m_pathIndex.RemoveAll();
    m_renumberPending = true;
    ClearRegistry();
}

bool CArraySongList::ContainsEntry(CSongEntry* entry)
{
    if (!entry)
        return false;
    TreeGuard tree(*this);
    // Where duplicates are allowed only the very entry counts. Otherwise any own entry whose song
    // is in this list does, even one made by another list, and an inherited entry does not.
    if (m_allowDuplicates)
        return IndexOfEntry(entry) >= 0;
    return !entry->IsInherited() && entry->GetSong() && ContainsSong(entry->GetSong());
}

bool CArraySongList::ContainsSong(CSongInfo* song)
{
    if (!song)
        return false;
    TreeGuard tree(*this);
    return FindIndexed(song->GetPath()) != nullptr;
}

int32_t CArraySongList::CountSong(CSongInfo* song)
{
    if (!song)
        return 0;
    TreeGuard tree(*this);
    auto* indexed = PathEntry(song->GetPath());
    return indexed ? indexed->references : 0;
}

CSongEntry* CArraySongList::FindEntryForSong(CSongInfo* song)
{
    if (!song)
        return nullptr;
    TreeGuard tree(*this);
    return FindIndexed(song->GetPath());
}

int32_t CArraySongList::IndexOfEntry(CSongEntry* entry)
{
    if (!entry)
        return -1;
    TreeGuard tree(*this);
    auto found = std::find(m_entries.begin(), m_entries.end(), entry);
    return found == m_entries.end() ? -1 : static_cast<int32_t>(found - m_entries.begin());
}

CSongEntry* CArraySongList::EntryAt(int32_t index)
{
    TreeGuard tree(*this);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return nullptr;
    return m_entries[static_cast<size_t>(index)];
}

// Numbers 1 to n as the array stands. Neither numbering method takes the lock itself; callers hold
// the tree lock.
void CArraySongList::NumberInArrayOrder()
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_entries[i]->SetPosition(static_cast<int32_t>(i) + 1);
    m_renumberPending = false;
    SetChanged();
}

// Changes positions, not the array: own a, inherited x, own b become a 1, b 2, x 3.
void CArraySongList::NumberOwnFirst()
{
    int32_t position = 1;
    for (CSongEntry* entry : m_entries) {
        if (!entry->IsInherited())
            entry->SetPosition(position++);
    }
    for (CSongEntry* entry : m_entries) {
        if (entry->IsInherited())
            entry->SetPosition(position++);
    }
    m_renumberPending = false;
    SetChanged();
}

// Lets a run of appends pay for one renumbering, done when the order is next needed.
void CArraySongList::RenumberIfPending()
{
    TreeGuard tree(*this);
    if (m_renumberPending)
        NumberOwnFirst();
}

// Returns new entries, each with one reference for the caller, to be given back through
// FreeEntryArray. They are neither indexed nor registered, so changing them leaves the list alone.
std::vector<CSongEntry*> CArraySongList::BuildEntryArray()
{
    TreeGuard tree(*this);
    std::vector<CSongEntry*> result;
    std::unordered_set<CSongInfo*> taken;
    const size_t ownCount = m_entries.size();
    std::vector<CArraySongList*> lists{this};
    // This list comes first, then its descendants depth first in child order; lists of other types
    // add no songs but are still searched for children.
    if (IncludeSubcrateTracks()) {
        std::vector<CSubSongList*> pending;
        auto children = GetChildren();
        pending.assign(children.rbegin(), children.rend());
        while (!pending.empty()) {
            CSubSongList* list = pending.back();
            pending.pop_back();
            if (CArraySongList* array = AsArrayList(list))
                lists.push_back(array);
            auto grandchildren = list->GetChildren();
            pending.insert(pending.end(), grandchildren.rbegin(), grandchildren.rend());
        }
    }
    for (CArraySongList* list : lists) {
        for (CSongEntry* source : list->m_entries) {
            CSongInfo* song = source->GetSong();
            // The first occurrence of a song wins, so one already taken from this list is not
            // repeated from a list below.
            if (!m_allowDuplicates && !taken.insert(song).second)
                continue;
            auto* copy = new CSongEntry(song);
            copy->AddRef();
            // Column 1 of the copy then reads like the source's, which lets a copy be traced back
            // to the entry it came from.
            copy->CopyIdentityFrom(*source);
            copy->SetInherited(result.size() >= ownCount);
            copy->SetPosition(static_cast<int32_t>(result.size()) + 1);
            result.push_back(copy);
        }
    }
    return result;
}

void CArraySongList::FreeEntryArray(std::vector<CSongEntry*>& entries)
{
    for (CSongEntry* entry : entries)
        entry->Release();
    entries.clear();
}

// Uses the parent chain as it is now, so the new parent pointer must already be set. A path the
// ancestor has gets its count raised; a new one becomes an inherited entry with the same count.
void CArraySongList::GiveToAncestors(const std::vector<CSongEntry*>& given)
{
    std::vector<CArraySongList*> chain;
    for (CSubSongList* list = GetParent(); list; list = list->GetParent()) {
        if (CArraySongList* array = AsArrayList(list))
            chain.push_back(array);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) { // from the top down
        CArraySongList* ancestor = *it;
        for (CSongEntry* entry : given) {
            CSongInfo* song = entry->GetSong();
            if (!song)
                continue;
            if (CSongEntry* existing = ancestor->FindIndexed(song->GetPath())) {
                existing->SetContributorCount(existing->GetContributorCount() + entry->GetContributorCount());
                continue;
            }
            CSongEntry* added = ancestor->NewEntryAt(ancestor->m_entries.size(), song, true, entry->GetContributorCount());
            added->SetPosition(static_cast<int32_t>(ancestor->m_entries.size()));
        }
        // Replaces the provisional last positions given above, so that inherited songs follow the
        // ancestor's own.
        ancestor->NumberOwnFirst();
    }
}

void CArraySongList::TakeOffAncestors(const std::vector<CSongEntry*>& taken)
{
    // With the switch off the lists above hold no share of these songs, so there is nothing to
    // subtract.
    if (taken.empty() || !IncludeSubcrateTracks())
        return;
    TreeGuard tree(*this);
    std::vector<CArraySongList*> chain;
    for (CSubSongList* list = GetParent(); list; list = list->GetParent()) {
        if (CArraySongList* array = AsArrayList(list))
            chain.push_back(array);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        CArraySongList* ancestor = *it;
        for (CSongEntry* entry : taken) {
            CSongInfo* song = entry->GetSong();
            if (!song)
                continue;
            // An inherited song fed by two sub-lists has count 2: when one drops it the entry
            // stays with 1, when the other does it reaches 0 and is dropped below.
            if (CSongEntry* existing = ancestor->FindIndexed(song->GetPath()))
                existing->SetContributorCount(existing->GetContributorCount() - entry->GetContributorCount());
        }
        ancestor->DropEmptyInherited();
    }
}

// An own entry stays whatever its count. Walking from the back means a removal shifts only entries
// already looked at.
void CArraySongList::DropEmptyInherited()
{
    for (size_t i = m_entries.size(); i-- > 0;) {
        CSongEntry* entry = m_entries[i];
        if (entry->IsInherited() && entry->GetContributorCount() <= 0)
            RemoveAt(i);
    }
    NumberOwnFirst();
}

void CArraySongList::SetParentPointer(CSubSongList* parent)
{
    // With the switch off, changing parents moves no songs; turning it on later gathers them.
    if (!IncludeSubcrateTracks()) {
        CSubSongList::SetParentPointer(parent);
        return;
    }
    TreeGuard tree(*this);
    // The order is the point: the old ancestors can be reached only before the pointer changes,
    // the new ones only after. A null parent has no chain, so nothing is given.
    const std::vector<CSongEntry*> mine = m_entries;
    TakeOffAncestors(mine);
    CSubSongList::SetParentPointer(parent);
    GiveToAncestors(mine);
}

void CArraySongList::OnIncludeSubcrateTracksChanged(bool on)
{
    TreeGuard tree(*this);
    // A list without sub-lists has no inherited entries to add or drop.
    if (GetChildCount() == 0)
        return;
    if (!on) {
        bool removed = false;
        for (size_t i = m_entries.size(); i-- > 0;) {
            if (m_entries[i]->IsInherited()) {
                RemoveAt(i);
                removed = true;
            }
        }
        // Without inherited songs each entry stands for itself again, the same count a directly
        // added song starts with.
        for (CSongEntry* entry : m_entries)
            entry->SetContributorCount(1);
        if (removed)
            m_renumberPending = true;
        return;
    }
    // Only the root gathers, for its whole tree; if every list did so, the counts would be added
    // several times.
    if (GetParent())
        return;
    // A root gathers its subtree: each child first gives its own children's
    // songs to itself, then its entries climb to this list.
    std::vector<CArraySongList*> order; // parents before children
    std::vector<CArraySongList*> pending{this};
    while (!pending.empty()) {
        CArraySongList* list = pending.back();
        pending.pop_back();
        order.push_back(list);
        for (CSubSongList* child : list->GetChildren()) {
            if (CArraySongList* array = AsArrayList(child))
                pending.push_back(array);
        }
    }
    // Read backwards, the order puts children before their parents, so a list has received
    // everything from below before it passes its entries on.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        CArraySongList* list = *it;
        if (list == this || !list->GetParent())
            continue;
        // Only one level: the parent passes the sum on when its own turn comes.
        CArraySongList* parent = AsArrayList(list->GetParent());
        if (!parent)
            continue;
        for (CSongEntry* entry : list->m_entries) {
            CSongInfo* song = entry->GetSong();
            if (!song)
                continue;
            if (CSongEntry* existing = parent->FindIndexed(song->GetPath())) {
                // With song s in A and in its sub-list A1, A's own entry goes from 1 to 2, and the
                // root above A then receives s with count 2.
                existing->SetContributorCount(existing->GetContributorCount() + entry->GetContributorCount());
                continue;
            }
            CSongEntry* added = parent->NewEntryAt(parent->m_entries.size(), song, true, entry->GetContributorCount());
            added->SetPosition(static_cast<int32_t>(parent->m_entries.size()));
        }
        parent->NumberOwnFirst();
    }
}

// Returns false in every case, so the message is never reported as used up and other lists can act
// on it too.
bool CArraySongList::OnMessage(int32_t id, void* data, void* sender)
{
    if (id == kParentCratesShowSubcrateContentsChanged) {
        OnIncludeSubcrateTracksChanged(data != nullptr);
        return false;
    }
    if (id == kRefreshSongListContents) {
        // Acts only on a message meant for this list and naming a sender. It posts the same to the
        // parent with itself as sender, so the refresh climbs one level per message until it
        // reaches the root.
        if (sender && data == this) {
            if (CSubSongList* parent = GetParent())
                PostInternalMessage(kRefreshSongListContents, parent, this);
        }
        return false;
    }
    return false;
}
