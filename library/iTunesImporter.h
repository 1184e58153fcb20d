#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/ThreadedTask.h"
#include "library/LibraryContainer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CArraySongList;
class CDatabaseManager;
class CSongInfo;

// ---- Pieces of an iTunes library file --------------------------------------------

namespace itunes {

// A "file://" URL (host empty or "localhost") as a local path: the path
// part percent-decoded byte by byte and read as UTF-8, trailing '/' and '\'
// removed, "." and ".." resolved. None for another scheme or host, a broken
// or NUL escape, bytes that are not UTF-8, or a ".." that leaves the root.
std::optional<std::u16string> LocalPathFromLocation(const std::string& location);
// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970 (UTC); 0 for anything else,
// a year before 1970, fields out of range, or 1970-01-01T00:00:00Z itself.
int64_t ParseDate(const std::string& text);
// A length in milliseconds as "%02d:%05.2f" (minutes, seconds).
std::u16string LengthText(int64_t milliseconds);

} // namespace itunes

// CSongContentHolder: the fields of one track while its dictionary is read.
struct CSongContentHolder {
    std::u16string trackId, name, artist, album, genre, kind, comments, grouping;
    std::string dateModified, dateAdded, location;
    int64_t totalTime = -1;
    int64_t trackNumber = -1;
    int64_t bpm = -1;
};

// CiTunesImporter: one import of the iTunes library: the playable audio
// tracks on the library's drives as song records (each held once, marked as
// iTunes songs), the playlists and folders with their track ids, and, after
// the merge, one read-only list per playlist nested as iTunes nests them.
//
// The file is read with a streaming XML reader (platform/XmlSaxReader);
// element text is gathered whole before it is used; the element stack (256)
// and key texts (256 characters) are bounded and what does not fit is
// skipped. Only file URLs naming regular files on the library's drives are
// taken.
//
// Threads: Import on the import thread (the object is not shared while it
// runs); MergeIntoLibrary, BuildLists and Clear on the GUI thread once the
// import was handed over (kExchangeiTunesList).
class CiTunesImporter {
public:
    enum Kind : int32_t { kLibrary = 4, kPlaylist = 5, kSmartPlaylist = 6, kPartyShuffle = 7, kFolder = 8 };
    static constexpr size_t kMaxElementDepth = 256;
    static constexpr size_t kMaxKeyLength = 256;
    static constexpr size_t kMaxTextBytes = 65536;

    struct Playlist {
        int32_t kind = kPlaylist;
        std::u16string name;
        std::vector<std::u16string> trackIds;
        std::u16string persistentId;
        std::u16string parentId;
        CArraySongList* list = nullptr; // owned by its container after BuildLists
    };
    struct Track {
        CSongInfo* song = nullptr; // one reference
        std::u16string id;
    };

    // `database` answers which drives the library knows and which songs it
    // holds; null takes the running program's.
    explicit CiTunesImporter(CDatabaseManager* database = nullptr);
    ~CiTunesImporter();
    CiTunesImporter(const CiTunesImporter&) = delete;
    CiTunesImporter& operator=(const CiTunesImporter&) = delete;

    // Reads the file, `pieceBytes` at a time. False, with nothing kept, when
    // the file cannot be opened or does not parse whole (a truncated file).
    bool Import(const std::u16string& path, size_t pieceBytes = 65536);
    std::string GetError() const { return m_error; }

    const std::vector<Track>& GetTracks() const { return m_tracks; }
    // The whole-library record first, then the playlists in file order
    // (after BuildLists: each right after its parent).
    const std::vector<std::unique_ptr<Playlist>>& GetPlaylists() const { return m_playlists; }
    CSongInfo* FindTrack(const std::u16string& id) const;
    bool HoldsPath(const std::u16string& path) const;

    // GUI thread: earlier iTunes songs that left iTunes leave the library
    // (kept as ordinary songs when a crate holds them), the tracks join it
    // (an existing record of the path takes the newer iTunes values), then
    // the lists are built.
    void MergeIntoLibrary();
    void BuildLists();
    const std::vector<std::unique_ptr<CLibraryContainer>>& GetContainers() const { return m_containers; }
    bool IsDone() const { return m_done; }
    void Clear();

    // ---- Used by the content handler while the file is read.
    void FinishTrack(const CSongContentHolder& holder);
    void FinishPlaylist(std::unique_ptr<Playlist> playlist);

private:
    CDatabaseManager* Database() const;

    CDatabaseManager* m_database;
    std::vector<Track> m_tracks;
    std::unordered_map<std::u16string, size_t> m_byId;
    std::unordered_map<std::u16string, size_t> m_byPath;
    std::vector<std::unique_ptr<Playlist>> m_playlists;
    std::vector<std::unique_ptr<CLibraryContainer>> m_containers;
    std::string m_error;
    bool m_done = false;
};

// CiTunesThreadedTask: the import thread and its hand-over. An import is
// requested (kReImportiTunes, or at start-up when the "Library_iTunes_Read_
// Library" setting is on); the thread waits for the main library's drive to
// load, reads the library file ("Library_iTunes_Library_Path" from the
// settings, else "iTunes/iTunes Music Library.xml" in the Music folder)
// into a new import and posts kExchangeiTunesList. On the GUI thread the new
// import replaces the shown one (merged into the library) and
// kRefreshAllSmartCrates follows; each container of an import that goes is
// announced first (kRemoveLibraryContainer). A file that is missing, unreadable or cut
// short leaves the previous import and the library as they were, and says
// "iTunes library not found".
//
// Threads: requests, messages and the shown import on the GUI thread; the
// parse on the task's thread. The import crosses by pointer under the
// task's lock.
class CiTunesThreadedTask : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr const char16_t* kReadLibrarySetting = u"Library_iTunes_Read_Library";
    static constexpr const char16_t* kLibraryPathSetting = u"Library_iTunes_Library_Path";
    static constexpr const char16_t* kNotFoundText = u"iTunes library not found";

    CiTunesThreadedTask();
    ~CiTunesThreadedTask() override;

    // Whether iTunes is used (the use-iTunes button): on requests an import,
    // off removes the shown one and the iTunes-only songs.
    void SetUseITunes(bool use);
    bool IsUsingITunes() const { return m_use.load(); }
    void RequestImport();
    // The library file to read.
    static std::u16string FindLibraryFile();

    // GUI thread: the shown import (null when none).
    CiTunesImporter* GetShownImport() const { return m_shown.get(); }
    uint64_t GetFinishedImports() const { return m_finished.load(); }
    uint64_t GetFailedImports() const { return m_failed.load(); }

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void DoWork() override;

private:
    void TakeImport();
    void RemoveLibrary();
    // Sends kRemoveLibraryContainer for each container of the shown import
    // (the deepest first) before its lists go.
    void LetGoOfShownLists();
    bool MainLibraryLoaded() const;

    std::atomic<bool> m_use{false};
    std::atomic<bool> m_requested{false};
    CLock m_lock;
    std::unique_ptr<CiTunesImporter> m_pending; // parsed, waiting for the GUI thread
    std::unique_ptr<CiTunesImporter> m_shown;
    std::atomic<uint64_t> m_finished{0};
    std::atomic<uint64_t> m_failed{0};
};

CiTunesThreadedTask* GetiTunesThreadedTask();
void InstalliTunesTaskHooks();
