#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCrate;
class CSmartCrate;
class CSongInfo;
class CSongReviewSession;

// CCrateManager: owns every crate of the library and the built-in crates
// (Track Stack, All Audio, All Videos: held here, filled elsewhere), keeps
// the crate tree in order, makes crates (by hand, by name while crate files
// load, from dropped folders and playlists, from history sessions, for
// recordings), checks and makes moves in the tree, and applies song-wide
// removals and replacements to every crate.
//
// Threads: GUI thread, except the lookups the drive workers make while
// they load crate files (FindCrateByName, GetOrCreateCrate, CopyCrateList),
// which take the manager's locks. Lock order: the song database lock, then
// the crate list lock, then the manager lock; a crate's own lock only
// while those are held or alone.
class CCrateManager : public CMessageReceiver {
public:
    static constexpr int kMaxNumberedCrates = 999;
    static constexpr uint32_t kStatusShowMs = 3000;
    static constexpr const char16_t* kSameNameText =
        u"You can't drop the crate here because a crate with the same name already exists";
    static constexpr const char16_t* kSubcrateOfItselfText = u"You can't move the crate to be a subcrate of itself";

    CCrateManager();
    ~CCrateManager() override;

    // Both locks, list lock first.
    void Lock();
    void Unlock();

    bool CrateExists(const std::u16string& fullName);
    CCrate* FindCrateByName(const std::u16string& fullName);
    // Whether the crate is one of the list (a pointer from a posted message
    // is checked before use).
    bool IsListed(CCrate* crate);
    // The base when free; else "base 1", "base 2" ... the first free.
    std::u16string MakeUniqueCrateName(const std::u16string& base);
    // The crate of the full name, made with every missing ancestor.
    CCrate* GetOrCreateCrate(const std::u16string& fullName);
    // A new crate named "crate N" (the first free of 1..999); null when all
    // are taken.
    CCrate* NewCrate(bool postReorder);
    // The smart crate of the full name, made (at the end of the list, no
    // parent, registered with the smart crate manager) when no crate has
    // it; null for an empty name or the name of an ordinary crate.
    CSmartCrate* GetOrCreateSmartCrate(const std::u16string& fullName);
    // A new smart crate named as NewCrate names; null when all are taken.
    CSmartCrate* NewSmartCrate();
    void DeleteCrate(CCrate* crate);
    // Right after `after` (the head when null).
    void InsertCrate(CCrate* crate, CCrate* after);
    bool CanMoveCrate(CCrate* crate, CCrate* newParent);
    bool ReparentCrate(CCrate* crate, CCrate* newParent);
    // Each crate right after its parent, siblings in their former order.
    void SortCrates();
    std::vector<CCrate*> CopyCrateList();

    CCrate* AddToRecordedCrate(CSongInfo* song);
    void RemoveSongFromAllCrates(CSongInfo* song);
    void RemoveSongsFromAllCrates(const std::vector<CSongInfo*>& songs, bool record);
    void ClearAllCrates();
    void ReplaceSongInAllCrates(CSongInfo* oldSong, CSongInfo* newSong);
    int32_t CountCratesHoldingSong(CSongInfo* song);
    bool IsSongInAnyCrate(CSongInfo* song);

    // A crate of the session's songs (named after it); false when the
    // session was queued until its entries are read.
    bool CrateFromHistorySession(CSongReviewSession* session);
    // Folders and files dropped from another program: a folder becomes a
    // crate of its name (or "crate N" when taken) and is imported into it, a
    // playlist a crate of its tracks, other files songs of one new crate.
    // Returns the last crate used.
    CCrate* ImportDroppedPaths(const std::vector<std::u16string>& paths);

    // The crates emptied by `removeSongs` (which sends the removal) that no
    // drive keeps a file of (`hasFile`) are deleted.
    void RemoveCratesEmptiedBy(const std::function<void()>& removeSongs, const std::function<bool(CCrate*)>& hasFile);

    CCrate* GetTrackStack() const { return m_trackStack.get(); }
    // The crate a folder import names: the prepare crate (the track stack)
    // by its file name, else the crate of that full name, made when missing.
    CCrate* GetImportCrate(const std::u16string& name);
    CCrate* GetAllAudio() const { return m_allAudio.get(); }
    CCrate* GetAllVideos() const { return m_allVideos.get(); }
    void ChangeCrateCount(int32_t delta);
    int32_t GetCrateCount() const { return m_crateCount.load(); }
    bool IncludeSubcrateTracks() const { return m_includeSubcrateTracks; }

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    // Makes a journaled crate at the end of the list (both locks held).
    CCrate* MakeLocked(const std::u16string& fullName);
    CCrate* FindLocked(const std::u16string& fullName);
    std::u16string FreeNumberedNameLocked();
    CCrate* CrateForImport(const std::u16string& name);
    void HistorySessionLoaded(CSongReviewSession* session);

    CLock m_listLock;
    CLock m_managerLock;
    std::vector<CCrate*> m_crates; // owned
    std::unique_ptr<CCrate> m_trackStack;
    std::unique_ptr<CCrate> m_allAudio;
    std::unique_ptr<CCrate> m_allVideos;
    bool m_includeSubcrateTracks = true;
    std::atomic<int32_t> m_crateCount{0};
    CLock m_historyLock;
    std::vector<CSongReviewSession*> m_pendingSessions; // one reference each
    bool m_historyRegistered = false;
};

// The manager of the running program (null before its start-up step).
CCrateManager* GetCrateManager();
// Plugs the manager into its start-up step (and the library's crate hooks).
void InstallCrateManagerHooks();
// The folder import's crate hook (CDirectoryReaderManager::SetCrateHook):
// the song joins the crate the import names (GetImportCrate).
void AddImportedSongToCrate(const std::u16string& name, CSongInfo* song);
class CDatabaseManager;
// The song source of the running program (SetCrateSongSource): the
// database's record of the path, or a new one for a regular file.
CSongInfo* LibrarySongForPath(const std::u16string& path);
// What the song database asks of the crates (CrateLink), served by the
// manager while it exists.
void ConnectCratesToDatabase(CDatabaseManager& database);

// True when the path ends in ".m3u" or ".m3u8" (any case) after at least
// one other character.
bool IsM3uFile(const std::u16string& path);
// Adds every line of the playlist that names a regular file to the crate
// (none: songs only); false only when the file does not open.
bool ImportM3uToCrate(const std::u16string& path, CCrate* crate);
// One playlist line resolved against the playlist's folder; false when it
// names no regular file (or no song).
bool AddM3uEntry(const std::u16string& line, const std::u16string& playlistFolder, CCrate* crate);
