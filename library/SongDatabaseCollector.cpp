/*
 * Keeps a list of songs in the order they were added, a map from path to song, and two lists of
 * folder imports. A song entering the list gains a reference, which RemoveSong or the destructor
 * gives back. List and map change together under one lock, so another thread does not see one
 * without the other. The lock is recursive because AddSongs calls AddSong while holding it, and a
 * visitor may call back in on the same thread.
 */
#include "library/SongDatabaseCollector.h"

#include "library/songs/SongInfo.h"

#include <algorithm>

CSongDatabaseCollector::~CSongDatabaseCollector()
{
    for (CSongInfo* song : m_songs)
        song->Release();
}

void CSongDatabaseCollector::AddSongs(const std::vector<CSongInfo*>& songs)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_songs.reserve(m_songs.size() + songs.size());
    m_byPath.reserve(m_byPath.size() + songs.size());
    // The index is checked inside the loop, which also catches repeats within the batch: for paths
    // A, B, A the second A is skipped.
    for (CSongInfo* song : songs)
        if (song && m_byPath.find(song->GetPath()) == m_byPath.end())
            AddSong(song);
}

CSongInfo* CSongDatabaseCollector::FindSongByPath(const std::u16string& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto found = m_byPath.find(path);
    return found == m_byPath.end() ? nullptr : found->second;
}

void CSongDatabaseCollector::RemoveSong(CSongInfo* song)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto found = std::find(m_songs.begin(), m_songs.end(), song);
    if (found == m_songs.end())
        return;
    m_songs.erase(found);
    const auto indexed = m_byPath.find(song->GetPath());
    // AddSong lets a later song take over a path, so the entry goes only if it still points at
    // this one.
    if (indexed != m_byPath.end() && indexed->second == song)
        m_byPath.erase(indexed);
    // Comes last because it may free the song, whose path was still needed above.
    song->Release();
}

void CSongDatabaseCollector::AddSong(CSongInfo* song)
{
    if (!song)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    song->AddRef();
    m_songs.push_back(song);
    m_byPath[song->GetPath()] = song;
}

void CSongDatabaseCollector::QueueTagRead(CSongInfo*)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_tagReads;
}

void CSongDatabaseCollector::QueueFolderImport(const std::u16string& folder, const std::u16string& crate,
                                               bool journalRecords)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_imports.push_back({folder, crate, journalRecords, 0});
    // A queued import runs from now on (volume key 0: this collector's drive).
    m_running.push_back({folder, crate, journalRecords, 0});
}

void CSongDatabaseCollector::VisitSongs(const std::function<void(CSongInfo*)>& visit)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The visitor must not add or remove songs, as that would change the vector being walked.
    for (CSongInfo* song : m_songs)
        visit(song);
}

void CSongDatabaseCollector::VisitFolderImports(
    uint16_t volumeKey, const std::function<void(const std::u16string&, const std::u16string&)>& visit)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An import with key 0 is reported for whichever volume asks.
    for (const FolderImport& running : m_running)
        if (running.volumeKey == volumeKey || running.volumeKey == 0)
            visit(running.folder, running.crate);
}

std::vector<CSongInfo*> CSongDatabaseCollector::Songs()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_songs;
}

std::vector<CSongDatabaseCollector::FolderImport> CSongDatabaseCollector::FolderImports()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_imports;
}

size_t CSongDatabaseCollector::TagReadsQueued()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_tagReads;
}

void CSongDatabaseCollector::SetRunningImports(std::vector<FolderImport> imports)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_running = std::move(imports);
}
