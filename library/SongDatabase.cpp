/*
 * Keeps the library's songs in two parallel structures: a table that finds a record by its path,
 * and a vector of entries that holds the order of adding. Additions put a song in both under one
 * lock, and removals first clear the table, then release the entry and finally the table's
 * reference. Pending tag reads and running imports sit beside them, so taking a drive out also
 * drops its share of both. Work that concerns a drive's file leaves through the owner hooks, and
 * an unset hook is skipped or replaced by a fallback.
 */
#include "library/SongDatabase.h"

#include "library/songs/SongInfo.h"

#include <algorithm>
#include <mutex>

CDatabase::CDatabase()
{
    m_entries.reserve(kEntryCapacityStep);
}

CDatabase::~CDatabase()
{
    std::lock_guard<CLock> guard(m_lock);
    ReleaseAllLocked();
}

void CDatabase::SetOwner(Owner owner)
{
    std::lock_guard<CLock> guard(m_lock);
    m_owner = std::move(owner);
}

// ---- Adding and removing ---------------------------------------------------

void CDatabase::AddEntryLocked(CSongInfo* song)
{
    song->AddRef();
    // Room grows by a fixed step: the constructor reserves 1000, so adding song 1001 finds size
    // equal to capacity and asks for 2000.
    if (m_entries.size() == m_entries.capacity())
        m_entries.reserve(m_entries.size() + kEntryCapacityStep);
    auto* entry = new CSongEntry(song);
    entry->AddRef(); // a new entry is never numbered: its position reads 0
    m_entries.push_back(entry);
}

// Lookup and insertion are one table call, so a non-null result means the path was already taken
// and nothing else runs. The held song comes back without an extra reference. A null song also
// gives null, the same answer as a successful add.
CSongInfo* CDatabase::AddSong(CSongInfo* song, bool startUse, bool queueRecord)
{
    if (!song)
        return nullptr;
    {
        std::lock_guard<CLock> guard(m_lock);
        if (CSongInfo* held = m_table.FindOrAdd(song))
            return held;
        AddEntryLocked(song);
        SetChanged();
        if (startUse)
            song->StartUse();
        if (queueRecord && m_owner.queueRecord)
            m_owner.queueRecord(song, true);
    }
    return nullptr;
}

// Room for the whole batch is made up front in both structures. Nulls are skipped, and so is a
// song whose path is already held, including one repeated within the batch; no reference is taken
// for those. The change mark is set once, after the loop.
void CDatabase::AddSongs(const std::vector<CSongInfo*>& songs)
{
    std::lock_guard<CLock> guard(m_lock);
    if (m_entries.capacity() < m_entries.size() + songs.size())
        m_entries.reserve(m_entries.size() + songs.size());
    m_table.Reserve(static_cast<size_t>(m_table.GetCount()) + songs.size());
    for (CSongInfo* song : songs) {
        if (song && !m_table.FindOrAdd(song))
            AddEntryLocked(song);
    }
    SetChanged();
}

// The caller holds the lock. Erasing shifts the later entries down, so the order of the rest is
// kept.
void CDatabase::RemoveEntryOf(CSongInfo* song)
{
    // The newest songs are the likeliest to go (imports undone, replaced
    // files): search from the back.
    for (size_t i = m_entries.size(); i-- > 0;) {
        if (m_entries[i]->GetSong() == song) {
            m_entries[i]->Release();
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void CDatabase::RemoveSong(CSongInfo* song, bool queueRemoval)
{
    if (!song)
        return;
    std::lock_guard<CLock> guard(m_lock);
    // Compares the record and not just the path: another record held under the same path must not
    // be removed in its place.
    if (m_table.Find(song->GetPath()) != song)
        return;
    if (queueRemoval && m_owner.queueRecord)
        m_owner.queueRecord(song, false);
    m_table.RemoveByPath(song);
    DropTagRead(song);
    RemoveEntryOf(song);
    SetChanged();
    // Comes last because the steps above still use the song, and this may be its final reference.
    song->Release();
}

bool CDatabase::MoveSongToPath(CSongInfo* song, const std::u16string& newPath)
{
    if (!song)
        return false;
    {
        std::lock_guard<CLock> guard(m_lock);
        if (m_table.Find(song->GetPath()) != song)
            return false;
        // Finding the song itself under the new path is no conflict, so the move goes ahead.
        if (CSongInfo* there = m_table.Find(newPath); there != nullptr && there != song)
            return false;
        m_table.RemoveByPath(song); // keyed by the path it has now
    }
    // Outside the lock: the new path's drive is asked for, and that drive
    // list is never locked before this one.
    song->SetPath(newPath.c_str());
    // Between the two locked sections the song is missing from path lookups but still has its
    // entry. The entry and the references are never touched, which is why its place in the order
    // survives.
    std::lock_guard<CLock> guard(m_lock);
    m_table.FindOrAdd(song); // unless a song took the path meanwhile
    SetChanged();
    return true;
}

void CDatabase::RemoveAllSongs()
{
    std::lock_guard<CLock> guard(m_lock);
    // Records are queued while the entries still exist; the release below empties the list they
    // are read from.
    if (m_owner.queueRecord) {
        for (CSongEntry* entry : m_entries)
            m_owner.queueRecord(entry->GetSong(), false);
    }
    ReleaseAllLocked();
    SetChanged();
}

void CDatabase::SetWorkingCrateDrop(std::function<void(CSongInfo*)> drop)
{
    std::lock_guard<CLock> guard(m_lock);
    m_workingCrateDrop = std::move(drop);
}

void CDatabase::ClearPlayedMarks()
{
    std::lock_guard<CLock> guard(m_lock);
    for (CSongEntry* entry : m_entries) {
        CSongInfo* song = entry->GetSong();
        if (!song)
            continue;
        if (m_workingCrateDrop)
            m_workingCrateDrop(song);
        // The old mark must be copied before it is cleared. A song with played true and previous
        // false ends as false and true; a second call makes both false.
        song->SetPreviouslyPlayed(song->IsPlayed());
        song->SetPlayed(false);
    }
}

// The caller holds the lock. The list is swapped into a local and the table emptied before the
// first release, so neither still refers to a song that is being let go. Running imports stay
// noted.
void CDatabase::ReleaseAllLocked()
{
    m_tagReader.ClearQueueSilently();
    std::vector<CSongEntry*> entries;
    entries.swap(m_entries);
    m_table.RemoveAll();
    for (CSongEntry* entry : entries) {
        // Read before the entry is released, since the entry may not outlive that call.
        CSongInfo* song = entry->GetSong();
        entry->Release(); // the entry's reference
        if (song)
            song->Release(); // the table's reference
    }
}

std::vector<CSongInfo*> CDatabase::TakeSongsOfDrive(uint16_t volumeKey)
{
    std::vector<CSongInfo*> taken;
    std::lock_guard<CLock> guard(m_lock);
    std::vector<CSongEntry*> kept;
    // Reserves the old capacity, not the old size, so the spare room for later additions survives
    // the swap.
    kept.reserve(m_entries.capacity());
    for (CSongEntry* entry : m_entries) {
        CSongInfo* song = entry->GetSong();
        if (song && song->GetVolumeKey() == volumeKey) {
            m_table.RemoveByPath(song);
            DropTagRead(song);
            taken.push_back(song); // the table's reference passes to the caller
            entry->Release();
        } else {
            kept.push_back(entry);
        }
    }
    m_entries.swap(kept);
    // Imports are matched by the key stored when they were noted. Dropping only imports does not
    // set the change mark, which depends on songs having been taken.
    m_imports.erase(std::remove_if(m_imports.begin(), m_imports.end(),
                                   [volumeKey](const FolderImport& running) { return running.volumeKey == volumeKey; }),
                    m_imports.end());
    if (!taken.empty())
        SetChanged();
    return taken;
}

bool CDatabase::HasSongsOnDrive(uint16_t volumeKey)
{
    std::lock_guard<CLock> guard(m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [volumeKey](CSongEntry* entry) {
        return entry->GetSong() && entry->GetSong()->GetVolumeKey() == volumeKey;
    });
}

// ---- Lookups ----------------------------------------------------------------

CSongInfo* CDatabase::FindSong(std::u16string_view path)
{
    std::lock_guard<CLock> guard(m_lock);
    return m_table.Find(path);
}

int32_t CDatabase::GetSongCount()
{
    std::lock_guard<CLock> guard(m_lock);
    return m_table.GetCount();
}

// The added references keep the entries valid after the lock is released, even if their songs are
// removed meanwhile. The caller must release each one.
std::vector<CSongEntry*> CDatabase::CopyEntries()
{
    std::lock_guard<CLock> guard(m_lock);
    std::vector<CSongEntry*> entries(m_entries);
    for (CSongEntry* entry : entries)
        entry->AddRef();
    return entries;
}

std::vector<CSongInfo*> CDatabase::CopySongs()
{
    std::lock_guard<CLock> guard(m_lock);
    std::vector<CSongInfo*> songs;
    songs.reserve(m_entries.size());
    for (CSongEntry* entry : m_entries) {
        entry->GetSong()->AddRef();
        songs.push_back(entry->GetSong());
    }
    return songs;
}

// ---- Tag reads -----------------------------------------------------------------

bool CDatabase::DropTagRead(CSongInfo* song)
{
    bool dropped = false;
    // Repeats until the queue reports nothing removed, so a song queued more than once leaves
    // completely.
    while (m_tagReader.RemoveSong(song))
        dropped = true;
    return dropped;
}

// ---- Folder imports ----------------------------------------------------------

std::vector<CDatabase::FolderImport> CDatabase::RunningFolderImports()
{
    std::lock_guard<CLock> guard(m_lock);
    return m_imports;
}

bool CDatabase::EndFolderImport(const std::u16string& folder)
{
    std::lock_guard<CLock> guard(m_lock);
    const auto end = std::remove_if(m_imports.begin(), m_imports.end(),
                                    [&folder](const FolderImport& running) { return running.folder == folder; });
    // Must be worked out before the erase, which invalidates the iterator and changes the end it
    // is compared with.
    const bool found = end != m_imports.end();
    m_imports.erase(end, m_imports.end());
    return found;
}

// ---- ISongDatabaseLink ------------------------------------------------------------

CSongInfo* CDatabase::FindSongByPath(const std::u16string& path) { return FindSong(path); }

// Changes arriving through the link queue no record on the drive; the same holds for the add
// below, which also discards the held song.
void CDatabase::RemoveSong(CSongInfo* song) { RemoveSong(song, false); }

void CDatabase::AddSong(CSongInfo* song) { AddSong(song, false, false); }

void CDatabase::QueueTagRead(CSongInfo* song)
{
    if (!song)
        return;
    // Cleared before queueing, so the song already counts as unread once it is in the queue.
    song->SetTagsRead(false);
    QueueSongTagRead(song);
}

void CDatabase::QueueFolderImport(const std::u16string& folder, const std::u16string& crate, bool journalRecords)
{
    std::function<void(const std::u16string&, const std::u16string&)> resume;
    {
        // The hook is copied under the lock and called after it is released, so starting an import
        // does not run with the database locked. Without a hook the import is only noted as
        // running.
        std::lock_guard<CLock> guard(m_lock);
        resume = m_owner.resumeFolderImport;
    }
    if (resume)
        resume(folder, crate);
    else
        AddRunningImport(folder, crate, journalRecords);
}

void CDatabase::AddRunningImport(const std::u16string& folder, const std::u16string& crate, bool journalRecords)
{
    std::lock_guard<CLock> guard(m_lock);
    for (const FolderImport& running : m_imports) {
        if (running.folder == folder)
            return;
    }
    // The key is looked up once and stored, so later drive matches need no path lookup. It is 0
    // when no hook is set.
    const uint16_t key = m_owner.volumeKeyForPath ? m_owner.volumeKeyForPath(folder) : 0;
    m_imports.push_back({folder, crate, journalRecords, key});
}

// The callback runs with the lock held and in the middle of the walk. It must not add or remove
// songs: the lock is re-entrant and would let it through, and the vector would change under the
// loop.
void CDatabase::VisitSongs(const std::function<void(CSongInfo*)>& visit)
{
    std::lock_guard<CLock> guard(m_lock);
    for (CSongEntry* entry : m_entries)
        visit(entry->GetSong());
}

void CDatabase::VisitFolderImports(
    uint16_t volumeKey, const std::function<void(const std::u16string&, const std::u16string&)>& visit)
{
    std::lock_guard<CLock> guard(m_lock);
    for (const FolderImport& running : m_imports) {
        if (running.volumeKey == volumeKey)
            visit(running.folder, running.crate);
    }
}
