#pragma once

#include "core/Lock.h"
#include "library/SongDatabase.h"
#include "library/songs/SongRecordServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CCrate;
class CDirectoryReaderManager;
class CDriveContainer;
class CCrate;
class CSongInfo;

// The data of kReplaceSong: the record of a missing file and the record of
// the file found in its place.
struct SongReplacement {
    CSongInfo* oldSong = nullptr;
    CSongInfo* newSong = nullptr;
};

// CDatabaseManager: the global owner of the song database and of one drive
// container per attached drive. It turns a file path into the one song
// record for it, creating the record of the file's format on first use, and
// opens and closes drives. Made at the start-up step "CDatabaseManager"
// (before the deck manager), reachable through GetDatabaseManager(); it is
// also the song records' link to their drives (songrecord::DatabaseLink).
//
// Drive keys come from platform/Drives. A path belongs to the attached
// drive whose root text (mount point + '/') is its longest case-sensitive
// prefix at a folder boundary; "/" holds every absolute path.
//
// Threads: any non-audio thread. The manager's lock guards the drive list
// only and is never held while a drive loads, saves or is deleted. Lock
// order: the song database lock before the manager's lock.
class CDatabaseManager : public ISongDatabaseManagerLink {
public:
    CDatabaseManager();
    // Closes every drive still open with saving.
    ~CDatabaseManager() override;

    CSongDatabase& GetSongDatabase() { return m_database; }

    // ---- Songs.
    // The song of a path, made (and queued for a tag read) when new; null
    // for a path of no supported format. Paths are normalised first: runs of
    // '/' become one. With startUse the song's use starts. With
    // importFlag a new song's record is queued on its drive.
    CSongInfo* GetOrCreateSong(const char16_t* path, bool startUse, bool importFlag);
    CSongInfo* GetSongForPath(const std::u16string& path, bool startUse, bool importFlag);
    CSongInfo* FindSong(std::u16string_view path);
    void AddSongToDatabase(CSongInfo* song, bool tagsRead, bool queueRecord);
    void QueueSongTagRead(CSongInfo* song);
    void RemoveSongFromDatabase(CSongInfo* song, bool queueRemoval);
    void RemoveSong(CSongInfo* song) { RemoveSongFromDatabase(song, true); }
    // The path's form as the song table keys it.
    static std::u16string NormalisePath(std::u16string_view path);
    // A song's file was moved to `newPath` (a saved recording a deck holds):
    // the song takes that path, and when the database holds it, it is found
    // there from then on. False, nothing changed, when another song is held
    // under the new path.
    bool MoveSongToPath(CSongInfo* song, const std::u16string& newPath);
    // A missing file found elsewhere: the record of `newPath` (made when
    // new, as an imported song) takes the old record's format information,
    // kReplaceSong goes out with both (SongReplacement), and the old song
    // leaves the database with a removal record. False, nothing changed,
    // without a song or when the new path gives no record.
    bool ReplaceSong(CSongInfo* song, const std::u16string& newPath);
    // Before the iTunes library is imported again: every song loses its
    // iTunes mark, and those that no crate holds leave (kRemoveSongs with
    // them, then out of the database with removal records). Returns how
    // many left. Songs for which `stillInITunes` answers true are left as
    // they are (a new import that holds them).
    size_t RemoveITunesOnlySongs(const std::function<bool(CSongInfo*)>& stillInITunes = {});
    // What the database needs of the crate manager, which gives it; both
    // are called with the song database lock held. Without them no crate
    // holds any song and there is no working crate.
    struct CrateLink {
        // Whether a crate (or Track Stack) holds the song.
        std::function<bool(CSongInfo*)> holdsSong;
        // Takes the song out of the working crate (under that crate's lock).
        std::function<void(CSongInfo*)> dropFromWorkingCrate;
    };
    void SetCrateLink(CrateLink link);
    // At exit: the crates that the removal of every song empties and that no
    // drive keeps a file of are deleted.
    void RemoveEmptiedCrates();
    // Each open drive writes its crate order file.
    void WriteCrateOrderForAllDrives();
    // Whether an open drive keeps a file of the crate.
    bool HasCrateFile(CCrate* crate);

    // ---- Folders: every supported file below the folder becomes a library
    // song (background job, GetDirectoryReaderManager).
    void ImportFolder(const std::u16string& folder, const std::u16string& crate, bool journalRecords);
    void ScanFolder(const std::u16string& folder);
    CDirectoryReaderManager& GetDirectoryReaderManager() { return *m_readers; }
    // Queues a folder import's "odir" (started) or "ordr" record on the
    // folder's drive file when that drive is open.
    void QueueDirectoryRecord(const std::u16string& folder, const std::u16string& crate, bool started);
    // False while the drive that holds `folder` is open but its file is not
    // loaded yet: what an import adds then could not be recorded, so the
    // import waits. True when no open drive holds it.
    bool IsDriveReadyForPath(const std::u16string& folder);
    // Writes the "odir" of an import of `folder` into `crate` to the song
    // database file of the folder's drive now (appended and synced on the
    // calling thread, under the file's lock), for a caller that is about to
    // put files where the import will find them: a process killed after
    // that resumes the import at its next start. False, with the reason in
    // *error, when no open drive holds the folder, when the drive's older
    // file is not converted yet (a new file would hide it) or when the
    // record could not be written.
    bool RecordFolderImportStart(const std::u16string& folder, const std::u16string& crate, std::string* error);

    // ---- Drives.
    CDriveContainer* GetOrCreateDriveContainer(uint16_t volumeKey, const std::u16string& root,
                                               const std::u16string& displayName);
    // Stops the drive's thread (its final flush), saves it when asked,
    // deletes it, and drops its songs from the database (kRemoveSongs with
    // exactly those songs). A drive removed from the computer closes
    // without saving.
    void CloseDrive(uint16_t volumeKey, bool save);
    // Exit: every drive closed with saving (its songs stay in the
    // database), then the usage event "Library" / "On Exit" / "Total Number
    // Of Songs" with the number of songs.
    void Shutdown();
    CDriveContainer* GetDriveContainer(uint16_t volumeKey);
    std::vector<uint16_t> GetDriveKeys();
    std::u16string GetRootForVolumeKey(uint16_t volumeKey);
    // Queues an "otrk" of the song on its drive when that drive is open,
    // loaded and not closing.
    void QueueSongDatabaseWrite(CSongInfo* song);

    // Opens every drive of the current drive table (start-up scan). With
    // open false the drives are only known (which drive holds a path): none
    // is loaded, and no file of theirs is read or written, then or when they
    // close.
    void ScanDrives(bool open = true);

    // ---- Library backups.
    // The display names of the open drives whose backup is due.
    std::vector<std::u16string> GetOverdueBackupNames();
    // Marks every open drive whose backup is due: its backup is made when
    // it closes with saving (exit). Returns how many were marked.
    size_t RequestBackupOfOverdueDrives();

    // ---- ISongDatabaseManagerLink (song records).
    uint16_t GetVolumeKeyForPath(const std::u16string& path) override;
    std::u16string GetVolumeRoot(uint16_t volumeKey) override;
    const std::u16string* GetKeptVolumeRoot(uint16_t volumeKey) override;
    void QueueSongChanged(uint16_t volumeKey, CSongInfo* song) override;

private:
    struct Drive {
        std::unique_ptr<CDriveContainer> container;
        bool closing = false;
    };
    CDriveContainer* AddDrive(uint16_t volumeKey, const std::u16string& root, const std::u16string& displayName,
                              bool open);
    void QueueRecord(CSongInfo* song, bool add);
    // Closes one drive; dropSongs takes its songs out of the database.
    void CloseDriveContainer(uint16_t volumeKey, bool save, bool dropSongs);
    // Closes every open drive with saving, keeping their songs.
    void CloseAllDrives();

    CSongDatabase m_database;
    CLock m_lock; // the drive list
    std::unique_ptr<CDirectoryReaderManager> m_readers;
    std::vector<Drive> m_drives;
    std::function<bool(CSongInfo*)> m_crateHoldsSong; // under the database lock
};

// The manager of the running program (null before its start-up step and
// after shutdown).
CDatabaseManager* GetDatabaseManager();
// Tests: a manager of their own as the program's (null: none).
void SetDatabaseManagerForTesting(CDatabaseManager* manager);
// Plugs the manager into its start-up step and the drive scan into its
// own, and opens and closes drives on mount changes (core/VolumeWatcher).
void InstallDatabaseManagerHooks();
