#pragma once

#include "library/SongDatabaseLink.h"

#include <unordered_map>
#include <mutex>
#include <string>
#include <vector>

// CSongDatabaseCollector: the least song database a song database file
// needs: songs in order with a path index, and the folder imports handed to
// it. Used by tests, benchmarks and the inspection tool, which load a file
// through the real loader without the rest of the program.
//
// Threads: every call locks the collector.
class CSongDatabaseCollector : public ISongDatabaseLink {
public:
    struct FolderImport {
        std::u16string folder;
        std::u16string crate;
        bool journalRecords = false;
        uint16_t volumeKey = 0;
    };

    CSongDatabaseCollector() = default;
    ~CSongDatabaseCollector() override; // releases every song

    void AddSongs(const std::vector<CSongInfo*>& songs) override;
    CSongInfo* FindSongByPath(const std::u16string& path) override;
    void RemoveSong(CSongInfo* song) override;
    void AddSong(CSongInfo* song) override;
    void QueueTagRead(CSongInfo* song) override;
    void QueueFolderImport(const std::u16string& folder, const std::u16string& crate, bool journalRecords) override;
    void VisitSongs(const std::function<void(CSongInfo*)>& visit) override;
    void VisitFolderImports(uint16_t volumeKey,
                            const std::function<void(const std::u16string&, const std::u16string&)>& visit) override;

    // What was collected (songs not counted for the caller).
    std::vector<CSongInfo*> Songs();
    std::vector<FolderImport> FolderImports();
    size_t TagReadsQueued();
    // Folder imports the rewrite reports as running: those queued by a load
    // and any set here (tests).
    void SetRunningImports(std::vector<FolderImport> imports);

private:
    std::recursive_mutex m_lock;
    std::vector<CSongInfo*> m_songs;
    std::unordered_map<std::u16string, CSongInfo*> m_byPath;
    std::vector<FolderImport> m_imports;
    std::vector<FolderImport> m_running;
    size_t m_tagReads = 0;
};
