#pragma once

#include <cstdint>
#include <string>

class CSongInfo;

namespace songrecord {

// Drive roots are few and shared by every song on the drive: each different
// root is kept once, for the whole process, and never freed (records view
// it). Null for an empty root.
const std::u16string* KeptVolumeRoot(const std::u16string& root);

} // namespace songrecord

// The services of other parts of the program that a song record calls: the
// song database (drive keys and roots, the change journal), the song writer
// (tag-write queues) and the file system. Each
// is an interface that its owner installs at start-up and removes at
// shutdown; while one is missing the record does without it (no drive root,
// no tag write queued, no message), exactly as when the manager does not
// exist. Tests install small fakes.
//
// Threads: the installed pointers are atomics; the implementations must be
// callable from any non-audio thread.

// The song database manager.
class ISongDatabaseManagerLink {
public:
    virtual ~ISongDatabaseManagerLink() = default;
    // Key of the drive whose root is a case-insensitive prefix of the path,
    // 0 when none.
    virtual uint16_t GetVolumeKeyForPath(const std::u16string& path) = 0;
    // Root text of the drive container of a key (ends in '/'); empty when
    // none.
    virtual std::u16string GetVolumeRoot(uint16_t volumeKey) = 0;
    // The same root as its kept copy (see songrecord::KeptVolumeRoot), null
    // when there is none. A manager answers without copying the root.
    virtual const std::u16string* GetKeptVolumeRoot(uint16_t volumeKey)
    {
        return songrecord::KeptVolumeRoot(GetVolumeRoot(volumeKey));
    }
    // Queues the song as changed on the song database journal of its drive
    // when that drive's database is loaded and not closing.
    virtual void QueueSongChanged(uint16_t volumeKey, CSongInfo* song) = 0;
};

// The song writer (tag writing).
class ISongWriterLink {
public:
    virtual ~ISongWriterLink() = default;
    // Adds the song to the marker-write queue unless it is there, waking the
    // writer's thread.
    virtual void QueueMarkerWrite(CSongInfo* song) = 0;
    // Adds the song to the full-write queue unless it is there, waking it.
    virtual void QueueFullWrite(CSongInfo* song) = 0;
    // False while the song is loaded on a deck, being written or loaded in
    // the sample player.
    virtual bool IsSongNotInUse(CSongInfo* song) = 0;
    // The quick in-place queues (gain item, overview, album art), each adding
    // the song unless it is there; a writer without them ignores them.
    virtual void QueueGainWrite(CSongInfo*) {}
    virtual void QueueOverviewWrite(CSongInfo*) {}
    virtual void QueueArtWrite(CSongInfo*) {}
};

// File-system questions of the song record.
class ISongFileLink {
public:
    virtual ~ISongFileLink() = default;
    virtual bool FileExists(const std::u16string& path) = 0;
    // Moves a file to the user's trash; true when moved.
    virtual bool MoveToTrash(const std::u16string& path) = 0;
};

namespace songrecord {

void SetDatabaseLink(ISongDatabaseManagerLink* link);
ISongDatabaseManagerLink* DatabaseLink();
void SetWriterLink(ISongWriterLink* link);
ISongWriterLink* WriterLink();
// Null restores the built-in file link (the standard file system and the
// user's trash).
void SetFileLink(ISongFileLink* link);
ISongFileLink& FileLink();

} // namespace songrecord
