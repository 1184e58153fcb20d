#pragma once

#include "library/Journal.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CSongInfo;
class ISongDatabaseLink;

// CSongDatabaseJournal: a drive's song database file, "database V2" in the
// drive's library folder: an append-only log of track records ("otrk", a
// whole track; "ortk", a removal by path) and folder-import records
// ("odir" started, "ordr" ended) after a "vrsn" record "2.0/Tarvex
// Spinorastix Database". The newest record for a path wins. The older
// file "database" (counted texts, no tags) is read only when no V2 file
// exists, and converted into one at once.
//
// Paths in the file are relative to the drive root with '/' separators; a
// path that would leave the drive root ("..") drops its record.
//
// A load that cannot read an existing V2 file completely (its lock, a
// newer major version, a read error, a record the reader does not know,
// damage) clears rewrite-allowed: the file is then only appended to, never
// rewritten from what was understood, and never replaced by a conversion.
//
// Damage: where a record is expected but the bytes hold no whole record
// (see CJournal::IsWholeRecordAt), the reader goes on at the next whole
// top-level record, logs what it skipped and reports it (LoadReport). A
// tail with no whole record after it is what an interrupted append leaves:
// it ends the load as before (cut short).
//
// Threads: as CJournal. Load hands the tracks to the song database
// (ISongDatabaseLink) in one call at the end.
class CSongDatabaseJournal : public CJournal {
public:
    static constexpr int kMajorVersion = 2;
    static constexpr int kMinorVersion = 0;
    // The older file's header.
    static constexpr uint32_t kOlderHeaderFirst = 1;
    static constexpr uint32_t kOlderHeaderSecond = 17;
    static constexpr uint32_t kOlderFolderKind = 0x00646972;

    // What Load found, for the caller and the inspection tool.
    struct LoadReport {
        bool lockFailed = false;
        bool currentFileFound = false; // a V2 file exists
        bool currentFileRead = false;  // ... and its version was accepted
        bool olderFileRead = false;
        bool converted = false; // the V2 file was written from the older one
        size_t unknownRecords = 0;
        size_t unreadRecords = 0; // payloads too long to read
        size_t droppedTracks = 0; // track records without a usable type or path
        size_t zeroRuns = 0;
        bool cutShort = false; // the file ends inside a record
        // Damage inside the file: the reader went on at the next whole
        // record. Records skipped counts the record the damage began in and
        // every record start found in the damaged bytes (records wholly
        // overwritten leave no trace to count).
        size_t damagedStretches = 0;
        size_t skippedRecords = 0;
        uint64_t skippedBytes = 0;
    };

    CSongDatabaseJournal(uint16_t volumeKey, std::u16string driveRoot, ISongDatabaseLink* database);

    // path + " V2".
    std::u16string GetPath() const override;
    bool Load() override;
    bool Rewrite() override;
    bool WriteOne() override;

    // A folder import started (started) or ended on this drive.
    void QueueDirectory(const std::u16string& folder, const std::u16string& crate, bool started);

    const LoadReport& GetLoadReport() const { return m_report; }

    // The version text, "2.0/Tarvex Spinorastix Database".
    static std::u16string VersionText();
    // The file kind's name in "ttyp" and back ("mp3", "wave", "oggvorbis",
    // "aiff", "quicktime", "streaming", any other "unknown").
    static std::u16string TypeName(int32_t fileKind);
    // A relative path from a file made whole: drive root + the text without
    // one leading '/', with "." and empty parts dropped and ".." resolved;
    // empty when it would leave the root or names nothing.
    static std::u16string FullPathFromStored(const std::u16string& driveRoot, const std::u16string& stored);

    // Reading and writing records in the buffer (tests and the tool use
    // them too). PutTrackRecord builds a whole "otrk" (false, buffer
    // overflowed, when it does not fit).
    bool PutTrackRecord(CSongInfo* song);
    bool PutTrackRemovalRecord(CSongInfo* song);
    bool PutFolderRecord(uint32_t tag, const std::u16string& folder, const std::u16string& crate);

protected:
    bool CheckVersion(std::FILE* file) override;
    bool WriteVersion() override;

private:
    struct PendingFolder {
        std::u16string stored; // "pdir" as read
        std::u16string crate;
    };

    bool ReadCurrentFile(std::FILE* file, int64_t size);
    void ReadOlderFile(std::FILE* file);
    // The record readers take the payload from `body` when it was read
    // whole (see CJournal::ReadRecordBody), else from the file.
    // Reads an "otrk" payload; the new song (owned by the caller) or null.
    CSongInfo* ReadTrackRecord(std::FILE* file, const uint8_t* body, uint32_t length);
    // The "pfil" of an "ortk", empty when none.
    std::u16string ReadRemovalRecord(std::FILE* file, const uint8_t* body, uint32_t length);
    bool ReadFolderRecord(std::FILE* file, const uint8_t* body, uint32_t length, PendingFolder& folder);
    void RepairZeroRun(std::FILE* file);
    // Goes on after damage at `start`: at the next whole top-level record,
    // or at the end (false).
    bool SkipDamage(std::FILE* file, int64_t start, int64_t end);
    std::u16string RelativePath(const std::u16string& fullPath) const;

    ISongDatabaseLink* m_database;
    LoadReport m_report;
    std::u16string m_textStore;
};
