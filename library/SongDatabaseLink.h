#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSongInfo;

// What the song database file (CSongDatabaseJournal) asks of the song
// database and of the folder import manager: a load hands over what it
// read, a rewrite walks what the database holds. The song database
// implements it; tests and the inspection tool use CSongDatabaseCollector.
//
// Threads: called on the drive's worker thread (or the thread that closes
// a drive); implementations lock what they share.
class ISongDatabaseLink {
public:
    virtual ~ISongDatabaseLink() = default;

    // A load of the current file: every song of the load table in file order,
    // in one call. The database adds those whose path it does not hold yet,
    // taking its own references; the caller releases its own afterwards.
    virtual void AddSongs(const std::vector<CSongInfo*>& songs) = 0;

    // A conversion of the older file, one record at a time.
    // The song the database holds under a full path (not counted), or null.
    virtual CSongInfo* FindSongByPath(const std::u16string& path) = 0;
    // Takes the song out of the database (releasing its reference).
    virtual void RemoveSong(CSongInfo* song) = 0;
    // Adds the song, taking a reference of its own.
    virtual void AddSong(CSongInfo* song) = 0;
    // Queues a tag read of the song.
    virtual void QueueTagRead(CSongInfo* song) = 0;

    // A folder import to resume (full path, crate name, whether the import
    // writes its own start and end records to the file).
    virtual void QueueFolderImport(const std::u16string& folder, const std::u16string& crate,
                                   bool journalRecords) = 0;

    // A rewrite: every song of the database in its order, under the
    // database's lock for the whole walk.
    virtual void VisitSongs(const std::function<void(CSongInfo*)>& visit) = 0;
    // Every running folder import of the drive (full path, crate name), in
    // order, under the import manager's lock.
    virtual void VisitFolderImports(uint16_t volumeKey,
                                    const std::function<void(const std::u16string&, const std::u16string&)>& visit) = 0;
};
