#pragma once

#include "core/Lock.h"
#include "core/SongPathTable.h"
#include "library/SongDatabaseLink.h"
#include "library/TagReaderManager.h"
#include "library/songs/SongList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSongInfo;

// CDatabase: the one list of every track the library knows, on every
// attached drive: one shared song record per full path. It holds one
// reference to each record, a path table (CSongPathTable: the records
// themselves, keyed by their own paths) and one CSongEntry per song in the
// order of adding. It also keeps the songs waiting for a tag read and the
// folder imports still running, so that a rewrite of a drive's file keeps
// them.
//
// The song database file of each drive fills it through ISongDatabaseLink.
// What the database needs of its owner (queueing a record on the song's
// drive) goes through the Owner hooks, so the database stays usable alone.
//
// Threads: every operation takes the database lock (a re-entrant CLock);
// the lock is held across whole walks (VisitSongs, removals). Lock order:
// the database lock before the database manager's drive-list lock.
class CDatabase : public CSongList, public ISongDatabaseLink {
public:
    struct Owner {
        // Queues a track record ("otrk" when add, else "ortk") of the song
        // on its drive's song database file, when that drive is attached.
        std::function<void(CSongInfo* song, bool add)> queueRecord;
        // The drive key of a full path (0 when none).
        std::function<uint16_t(const std::u16string& path)> volumeKeyForPath;
        // Starts (resumes) a folder import a drive's file names as running.
        std::function<void(const std::u16string& folder, const std::u16string& crate)> resumeFolderImport;
    };

    static constexpr int32_t kEntryCapacityStep = 1000;

    CDatabase();
    ~CDatabase() override; // releases every song without queueing records

    void SetOwner(Owner owner);

    // Adds the song unless a song is held under its path: the held song is
    // returned (nothing changed), or null when the song was added (one
    // reference taken). With startUse the added song's use starts; with
    // queueRecord an "otrk" record of it is queued on its drive.
    CSongInfo* AddSong(CSongInfo* song, bool startUse, bool queueRecord);
    // Takes the song out: with queueRemoval an "ortk" record is queued on
    // its drive first. Nothing when the song is not held.
    void RemoveSong(CSongInfo* song, bool queueRemoval);
    // Every song: an "ortk" record each, then all released.
    void RemoveAllSongs();
    // "Clear recently played": every song leaves the working crate, and its
    // played mark becomes its previous-played mark and is cleared.
    void ClearPlayedMarks();
    // How a song leaves the crate manager's working crate (none: there is
    // no working crate).
    void SetWorkingCrateDrop(std::function<void(CSongInfo*)> drop);
    // Takes every song of a drive out (no record queued: the drive is
    // gone) and gives them to the caller with one reference each.
    std::vector<CSongInfo*> TakeSongsOfDrive(uint16_t volumeKey);
    bool HasSongsOnDrive(uint16_t volumeKey);

    // A held song's file moved: the song takes `newPath` (SetPath) and is
    // found under it from then on, in its place in the order. False,
    // nothing changed, when the song is not held or another song is held
    // under the new path.
    bool MoveSongToPath(CSongInfo* song, const std::u16string& newPath);

    // The song held under a full path (not counted), or null.
    CSongInfo* FindSong(std::u16string_view path);
    int32_t GetSongCount();
    // A copy of the songs in order, each with a reference for the caller.
    std::vector<CSongInfo*> CopySongs();
    // The entries in order (one per song), each with a reference for the
    // caller: what a track list shows.
    std::vector<CSongEntry*> CopyEntries();

    // Songs waiting for a tag read (the tag reader's queue).
    CTagReaderManager& GetTagReader() { return m_tagReader; }
    void QueueSongTagRead(CSongInfo* song) { m_tagReader.QueueSong(song); }
    size_t TagReadsWaiting() { return m_tagReader.GetCount(); }
    // Drops the song from the tag-read queue (releasing the queue's
    // reference); true when it was there.
    bool DropTagRead(CSongInfo* song);

    // The running folder imports (full folder path, crate, drive key).
    struct FolderImport {
        std::u16string folder;
        std::u16string crate;
        bool journalRecords = false;
        uint16_t volumeKey = 0;
    };
    std::vector<FolderImport> RunningFolderImports();
    // Notes an import as running (once per folder).
    void AddRunningImport(const std::u16string& folder, const std::u16string& crate, bool journalRecords);
    // False when the folder was not running.
    bool EndFolderImport(const std::u16string& folder);

    CLock& GetLock() { return m_lock; }

    // ---- ISongDatabaseLink (a drive's song database file).
    void AddSongs(const std::vector<CSongInfo*>& songs) override;
    CSongInfo* FindSongByPath(const std::u16string& path) override;
    void RemoveSong(CSongInfo* song) override;
    void AddSong(CSongInfo* song) override;
    void QueueTagRead(CSongInfo* song) override;
    void QueueFolderImport(const std::u16string& folder, const std::u16string& crate, bool journalRecords) override;
    void VisitSongs(const std::function<void(CSongInfo*)>& visit) override;
    void VisitFolderImports(uint16_t volumeKey,
                            const std::function<void(const std::u16string&, const std::u16string&)>& visit) override;

private:
    // Called with the lock held. The song, just added to the path table,
    // gets the table's reference and its entry at the end of the order.
    void AddEntryLocked(CSongInfo* song);
    void RemoveEntryOf(CSongInfo* song);
    void ReleaseAllLocked();

    CLock m_lock;
    Owner m_owner;
    CSongPathTable<CSongInfo> m_table;
    std::vector<CSongEntry*> m_entries;
    CTagReaderManager m_tagReader;
    std::vector<FolderImport> m_imports;
    std::function<void(CSongInfo*)> m_workingCrateDrop;
};

// The class the program uses.
class CSongDatabase : public CDatabase {
public:
    CSongDatabase() = default;
    ~CSongDatabase() override = default;
};
