/*
 * Keeps one shared song database together with a container for each mounted drive, and sends every
 * song or folder record to the journal of the drive it belongs to. A path is matched to the open
 * drive with the longest root that holds it, and the key found that way links songs, containers
 * and journals. Drives enter through AddDrive, from the start-up scan or the volume watcher, and
 * leave through CloseDriveContainer. The drive list and its closing marks are guarded by m_lock,
 * the songs by the database's own lock. The manager has to exist before the drive scan step, which
 * fails without it.
 */
#include "library/DatabaseManager.h"

#include "core/AnalyticsEvents.h"
#include "core/BackgroundTaskManager.h"
#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "core/VolumeWatcher.h"
#include "formats/AudioCDManager.h"
#include "formats/SongFormats.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DirectoryReader.h"
#include "library/DriveContainer.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/SongInfo.h"
#include "platform/Drives.h"
#include "platform/FileStatus.h"

#include <algorithm>
#include <mutex>

namespace {

// Set by the start-up step's create hook and cleared by its destroy hook before the object is
// deleted, so code that runs outside that span sees null and has to check for it.
CDatabaseManager* g_databaseManager = nullptr;

// A root text holds a path when it begins it; the root ends in '/', so the
// match ends at a folder boundary. The root's own folder (the mount point
// without its '/') belongs to it too.
bool RootHolds(const std::u16string& root, std::u16string_view path)
{
    // An empty root would compare equal to the start of every path and so claim them all.
    if (root.empty())
        return false;
    if (path.size() >= root.size() && path.compare(0, root.size(), root) == 0)
        return true;
    // For the root "/Volumes/USB/" (13 characters) the path "/Volumes/USB" has 12 and matches
    // here, while "/Volumes/USB2" fails both tests: its 13th character is '2', not '/'. The size
    // test keeps the root "/" from matching an empty path.
    return root.size() > 1 && path.size() + 1 == root.size() && root.compare(0, path.size(), path) == 0;
}

} // namespace

// The database reaches back into this object through the owner callbacks. m_readers is made before
// SetOwner because resumeFolderImport uses it.
CDatabaseManager::CDatabaseManager()
{
    CDatabase::Owner owner;
    owner.queueRecord = [this](CSongInfo* song, bool add) { QueueRecord(song, add); };
    owner.volumeKeyForPath = [this](const std::u16string& path) { return GetVolumeKeyForPath(path); };
    // The false stands where ImportFolder passes journalRecords, so a resumed import is queued
    // without asking for journal records.
    owner.resumeFolderImport = [this](const std::u16string& folder, const std::u16string& crate) {
        m_readers->QueueFolderImport(folder, crate, false);
    };
    m_readers = std::make_unique<CDirectoryReaderManager>(*this);
    m_database.SetOwner(std::move(owner));
    AddBackgroundTask(&m_database.GetTagReader());
    AddBackgroundTask(m_readers.get());
}

// Undoes the constructor with the drives closed in between: the background tasks go first, the
// drives are closed while the owner callbacks still work, and the callbacks are cleared before the
// readers they use are destroyed. Drives that Shutdown has closed are no longer in the list and
// are not closed twice.
CDatabaseManager::~CDatabaseManager()
{
    RemoveBackgroundTask(m_readers.get());
    RemoveBackgroundTask(&m_database.GetTagReader());
    CloseAllDrives();
    m_database.SetOwner({});
    m_readers.reset();
}

// ---- Songs --------------------------------------------------------------------

std::u16string CDatabaseManager::NormalisePath(std::u16string_view path)
{
    std::u16string normal;
    normal.reserve(path.size());
    for (char16_t c : path) {
        // Drops a slash that follows a slash, so "/Music//A///b.mp3" becomes "/Music/A/b.mp3". One
        // trailing slash stays, and nothing else in the path changes.
        if (c == u'/' && !normal.empty() && normal.back() == u'/')
            continue;
        normal.push_back(c);
    }
    return normal;
}

// Looks the path up, makes a record with the database lock released, then lets AddSong decide
// under the lock whether the new record or one added meanwhile is kept. Returns null for a null or
// empty path, or when no record can be made. The caller gets no reference of its own; startUse is
// what marks the song as in use.
CSongInfo* CDatabaseManager::GetOrCreateSong(const char16_t* path, bool startUse, bool importFlag)
{
    if (!path || !*path)
        return nullptr;
    const std::u16string normal = NormalisePath(path);
    {
        // The lookup and StartUse share one hold of the lock, so no other holder of it can act on
        // the song between them.
        std::lock_guard<CLock> guard(m_database.GetLock());
        if (CSongInfo* held = m_database.FindSong(normal)) {
            if (startUse)
                held->StartUse();
            return held;
        }
    }
    CSongInfo* song = CreateSongInfoForPath(GetVolumeKeyForPath(normal), normal.c_str(), true);
    if (!song)
        return nullptr;
    // A song an import brings in belongs to the library: its record is
    // written to the drive's file now and kept by every rewrite.
    if (importFlag)
        song->SetInLibrary(true);
    std::lock_guard<CLock> guard(m_database.GetLock());
    if (CSongInfo* held = m_database.AddSong(song, startUse, importFlag)) {
        // Another thread added the path meanwhile: its record is the one.
        // (A new record is born with no reference.)
        song->AddRef();
        song->Release();
        if (startUse)
            held->StartUse();
        return held;
    }
    // A record that was already held returned above, so its tags are not queued for reading a
    // second time by this call.
    song->SetTagsRead(false);
    m_database.QueueSongTagRead(song);
    return song;
}

CSongInfo* CDatabaseManager::GetSongForPath(const std::u16string& path, bool startUse, bool importFlag)
{
    return GetOrCreateSong(path.c_str(), startUse, importFlag);
}

CSongInfo* CDatabaseManager::FindSong(std::u16string_view path) { return m_database.FindSong(path); }

// AddSong returns null when it took the record and the held record when the path was already
// there. A tag read is therefore queued just for a newly added song whose tags the caller has not
// read.
void CDatabaseManager::AddSongToDatabase(CSongInfo* song, bool tagsRead, bool queueRecord)
{
    if (!song)
        return;
    std::lock_guard<CLock> guard(m_database.GetLock());
    if (m_database.AddSong(song, false, queueRecord) == nullptr && !tagsRead) {
        song->SetTagsRead(false);
        m_database.QueueSongTagRead(song);
    }
}

// Clears the tags-read mark before queueing, so a song whose tags were read earlier is read again.
// Streaming songs are left out.
void CDatabaseManager::QueueSongTagRead(CSongInfo* song)
{
    if (!song || song->IsStreaming())
        return;
    song->SetTagsRead(false);
    m_database.QueueSongTagRead(song);
}

void CDatabaseManager::RemoveSongFromDatabase(CSongInfo* song, bool queueRemoval)
{
    m_database.RemoveSong(song, queueRemoval);
}

bool CDatabaseManager::MoveSongToPath(CSongInfo* song, const std::u16string& newPath)
{
    if (!song || newPath.empty())
        return false;
    const std::u16string normal = NormalisePath(newPath);
    if (m_database.MoveSongToPath(song, normal))
        return true;
    // Reached when the database did not move the song. If the song is held, or the new path is
    // taken, the move is refused; a song the database does not hold, going to a free path, just
    // gets its path changed.
    if (m_database.FindSong(song->GetPath()) == song || m_database.FindSong(normal) != nullptr)
        return false; // held, and another song is held under the new path
    song->SetPath(normal.c_str());
    return true;
}

// Puts a record for the new path in place of the song everywhere, then removes the old one. The
// new path may turn out to be the song's own, for example when it differs just by a doubled slash;
// then nothing is replaced and the result is true. It is false when no replacement could be made.
bool CDatabaseManager::ReplaceSong(CSongInfo* song, const std::u16string& newPath)
{
    if (!song || newPath.empty() || song->GetPath().empty())
        return false;
    // Keeps the old record alive through the message and the removal below, where others may give
    // up their references.
    song->AddRef();
    // The new record as an import makes it, without starting its use:
    // nothing here would end that use, and a song in use is never written.
    CSongInfo* replacement = GetOrCreateSong(newPath.c_str(), false, true);
    if (!replacement || replacement == song) {
        song->Release();
        return replacement == song;
    }
    replacement->CopyFormatInfoFrom(song);
    QueueSongDatabaseWrite(replacement);
    SongReplacement pair{song, replacement};
    // The pair is a local, so the message must be handled before this call returns; posting it
    // would leave a dangling pointer. It goes out before the removal, so receivers can swap the
    // records while the old one is still in the database.
    SendInternalMessage(kReplaceSong, &pair, this);
    m_database.RemoveSong(song, true);
    song->Release();
    return true;
}

void CDatabaseManager::SetCrateLink(CrateLink link)
{
    // RemoveITunesOnlySongs reads m_crateHoldsSong under this same lock, so the link cannot change
    // during its visit.
    std::lock_guard<CLock> guard(m_database.GetLock());
    m_crateHoldsSong = std::move(link.holdsSong);
    m_database.SetWorkingCrateDrop(std::move(link.dropFromWorkingCrate));
}

// Takes the iTunes mark off each marked song that stillInITunes does not confirm; an empty
// function confirms none. A song that a crate holds stays and has its record rewritten, the others
// leave the database. The result counts those that left, not those that merely lost the mark.
size_t CDatabaseManager::RemoveITunesOnlySongs(const std::function<bool(CSongInfo*)>& stillInITunes)
{
    std::vector<CSongInfo*> leaving;
    {
        std::lock_guard<CLock> guard(m_database.GetLock());
        // The visit just collects. Removing here would change the songs while they are being
        // visited, and the message below is sent with the lock released.
        m_database.VisitSongs([&](CSongInfo* song) {
            if (!song->IsFromITunes() || (stillInITunes && stillInITunes(song)))
                return;
            song->SetFromITunes(false);
            if (m_crateHoldsSong && m_crateHoldsSong(song)) {
                // QueueRecord takes m_lock while the database lock is held, so code that needs
                // both must take the database lock first.
                QueueRecord(song, true); // the drive's file forgets the mark too
                return;
            }
            // This reference keeps the record valid once the lock is released; the loop below
            // gives it back.
            song->AddRef();
            leaving.push_back(song);
        });
    }
    if (!leaving.empty()) {
        // The lists and views drop them; then they leave the database (a
        // receiver may have taken them out already).
        SendInternalMessage(kRemoveSongs, &leaving, &m_database);
        for (CSongInfo* song : leaving) {
            m_database.RemoveSong(song, true);
            song->Release();
        }
    }
    return leaving.size();
}

// ---- Folders ------------------------------------------------------------------

void CDatabaseManager::ImportFolder(const std::u16string& folder, const std::u16string& crate, bool journalRecords)
{
    m_readers->QueueFolderImport(NormalisePath(folder), crate, journalRecords);
}

void CDatabaseManager::ScanFolder(const std::u16string& folder) { m_readers->QueueFolderScan(NormalisePath(folder)); }

// The record goes to the journal of the open drive that holds the folder. When there is no such
// drive, or it has not finished loading, nothing is queued; IsDriveReadyForPath lets a caller find
// out beforehand.
void CDatabaseManager::QueueDirectoryRecord(const std::u16string& folder, const std::u16string& crate, bool started)
{
    // Looked up before the guard because GetVolumeKeyForPath takes m_lock itself.
    const uint16_t key = GetVolumeKeyForPath(folder);
    std::lock_guard<CLock> guard(m_lock);
    for (Drive& drive : m_drives) {
        if (drive.container->GetVolumeKey() == key && !drive.closing && drive.container->IsLoaded()) {
            drive.container->GetSongDatabaseJournal()->QueueDirectory(folder, crate, started);
            return;
        }
    }
}

// False just while the folder's open drive is still loading. A folder on no open drive gives true,
// so a caller that waits for readiness does not wait for a drive that is not there.
bool CDatabaseManager::IsDriveReadyForPath(const std::u16string& folder)
{
    const uint16_t key = GetVolumeKeyForPath(folder);
    std::lock_guard<CLock> guard(m_lock);
    for (Drive& drive : m_drives) {
        if (drive.container->GetVolumeKey() == key && !drive.closing)
            return drive.container->IsLoaded();
    }
    return true;
}

// Writes the start record directly to the library's file through a journal of its own, not through
// the drive's container. The drive therefore has to be listed but need not be loaded. On failure
// the reason goes to `error` when one is given.
bool CDatabaseManager::RecordFolderImportStart(const std::u16string& folder, const std::u16string& crate,
                                               std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    const std::u16string normal = NormalisePath(folder);
    const uint16_t key = GetVolumeKeyForPath(normal);
    const std::u16string root = GetRootForVolumeKey(key);
    if (root.empty())
        return fail("no open drive holds " + WideToUtf8(normal));
    const std::u16string library = GetLibraryRootForPath(root, true);
    if (library.empty())
        return fail("the drive " + WideToUtf8(root) + " has no library folder");
    CSongDatabaseJournal journal(key, root, nullptr);
    journal.SetPath(library + u"/database");
    // Stops before anything is written when the base file exists and the file to write does not.
    if (!platform::PathEntryExists(WideToUtf8(journal.GetPath())) &&
        platform::PathEntryExists(WideToUtf8(journal.GetBasePath())))
        return fail("the library's older song database file is not converted yet");
    journal.QueueDirectory(normal, crate, true);
    journal.Flush();
    // A record still pending after the flush did not reach the file, which is how a failed write
    // is noticed.
    if (journal.HasPending())
        return fail("the library's song database file " + WideToUtf8(journal.GetPath()) + " cannot be written");
    return true;
}

// ---- Drives -------------------------------------------------------------------

CDriveContainer* CDatabaseManager::GetOrCreateDriveContainer(uint16_t volumeKey, const std::u16string& root,
                                                             const std::u16string& displayName)
{
    return AddDrive(volumeKey, root, displayName, true);
}

// Keeps at most one open container per volume key: when one exists it is returned as it is, and
// the root and name passed in are ignored. A container marked closing does not count, so a drive
// that returns while its old container is being closed gets a new one.
CDriveContainer* CDatabaseManager::AddDrive(uint16_t volumeKey, const std::u16string& root,
                                            const std::u16string& displayName, bool open)
{
    CDriveContainer* container = nullptr;
    {
        // The search and the insertion share one hold of the lock, so two threads cannot both add
        // the same drive. The container is listed before it has loaded, which is why code that
        // uses its journal checks IsLoaded first.
        std::lock_guard<CLock> guard(m_lock);
        for (Drive& drive : m_drives) {
            if (drive.container->GetVolumeKey() == volumeKey && !drive.closing)
                return drive.container.get();
        }
        PostInternalMessage(kResetHIDStickerSlip, nullptr, nullptr);
        auto made = std::make_unique<CDriveContainer>(volumeKey, root, displayName, &m_database);
        container = made.get();
        m_drives.push_back({std::move(made), false});
    }
    // A drive added without opening has a root and a key for path lookups, but no running thread,
    // and it is not announced.
    if (!open)
        return container;
    // Runs with m_lock released, so the drive's thread and the receivers of the message can call
    // methods here that take it.
    container->StartThread();
    container->Wake();
    SendInternalMessage(kAddDrive, container, this);
    return container;
}

void CDatabaseManager::CloseDrive(uint16_t volumeKey, bool save) { CloseDriveContainer(volumeKey, save, true); }

// Closes in a fixed order: stop the thread, mark the drive closing, save, take the container out
// of the list and destroy it, then drop its songs. Saving comes before the songs are taken because
// the rewrite needs them. If no open container has the key, the songs are still dropped when
// dropSongs is set.
void CDatabaseManager::CloseDriveContainer(uint16_t volumeKey, bool save, bool dropSongs)
{
    CDriveContainer* container = nullptr;
    {
        std::lock_guard<CLock> guard(m_lock);
        for (Drive& drive : m_drives) {
            if (drive.container->GetVolumeKey() == volumeKey && !drive.closing) {
                container = drive.container.get();
                break;
            }
        }
    }
    if (container) {
        // Sent while lookups still find the drive; the second kRemoveDrive below follows the save,
        // when they no longer do.
        SendInternalMessage(kRemoveDrive, container, this);
        // m_lock must not be held here: a thread that is loading asks GetKeptVolumeRoot, which
        // takes that lock, and stopping it would then wait forever.
        container->StopThread(); // its final pass appends what was queued
        {
            // From here on nothing is queued on it: changes made meanwhile
            // are in the songs and so in the rewrite.
            std::lock_guard<CLock> guard(m_lock);
            for (Drive& drive : m_drives) {
                if (drive.container.get() == container)
                    drive.closing = true;
            }
        }
        if (save) {
            container->Save(m_database.HasSongsOnDrive(volumeKey));
            // A backup asked for through RequestBackupOfOverdueDrives is made here, after the
            // save, so a close without saving makes none.
            if (container->IsBackupRequested())
                container->Backup();
        }
        SendInternalMessage(kRemoveDrive, container, this);
        // Takes the container out under the lock but lets it be destroyed after the lock is
        // released.
        std::unique_ptr<CDriveContainer> owned;
        {
            std::lock_guard<CLock> guard(m_lock);
            for (auto it = m_drives.begin(); it != m_drives.end(); ++it) {
                if (it->container.get() == container) {
                    owned = std::move(it->container);
                    m_drives.erase(it);
                    break;
                }
            }
        }
        owned.reset();
    }
    if (!dropSongs)
        return;
    // The drive's songs leave the database; the views and lists drop them,
    // and a crate they emptied that no drive keeps a file of goes too.
    auto removeSongs = [this, volumeKey] {
        // TakeSongsOfDrive hands over a reference to each song. They are released after the
        // message, so receivers still see valid records while they drop them.
        std::vector<CSongInfo*> songs = m_database.TakeSongsOfDrive(volumeKey);
        if (!songs.empty())
            SendInternalMessage(kRemoveSongs, &songs, &m_database);
        for (CSongInfo* song : songs)
            song->Release();
    };
    // RemoveCratesEmptiedBy runs removeSongs itself, so it is called directly just when there is
    // no crate manager. The closed container has left the list by now, so HasCrateFile asks the
    // remaining drives.
    if (CCrateManager* crates = GetCrateManager())
        crates->RemoveCratesEmptiedBy(removeSongs, [this](CCrate* crate) { return HasCrateFile(crate); });
    else
        removeSongs();
}

bool CDatabaseManager::HasCrateFile(CCrate* crate)
{
    for (uint16_t key : GetDriveKeys()) {
        CDriveContainer* drive = GetDriveContainer(key);
        // The keys are a snapshot, so a drive may have been closed since; its lookup then gives
        // null and it is skipped.
        if (drive && drive->FindCrateJournal(crate))
            return true;
    }
    return false;
}

// Here the removal is kRemoveAllSongs, so crates lose their songs whatever drive those are on.
// Called from Shutdown after the drives are closed, HasCrateFile finds no drive left that could
// keep a crate. Without a crate manager the message is not sent either.
void CDatabaseManager::RemoveEmptiedCrates()
{
    if (CCrateManager* crates = GetCrateManager()) {
        crates->RemoveCratesEmptiedBy([this] { SendInternalMessage(kRemoveAllSongs, nullptr, &m_database); },
                                      [this](CCrate* crate) { return HasCrateFile(crate); });
    }
}

void CDatabaseManager::WriteCrateOrderForAllDrives()
{
    for (uint16_t key : GetDriveKeys()) {
        if (CDriveContainer* drive = GetDriveContainer(key))
            drive->WriteCrateOrder();
    }
}

// The order matters: the drives are saved while their songs are still there, the songs are counted
// next, and the crates are emptied last.
void CDatabaseManager::Shutdown()
{
    CloseAllDrives();
    const int32_t songs = m_database.GetSongCount(); // takes the database lock
    SendAnalyticsEvent("Library", "On Exit", "Total Number Of Songs", songs);
    RemoveEmptiedCrates();
}

// Closes one drive per pass with saving, and leaves the songs in the database. The key is read
// under the lock, which is released before CloseDriveContainer takes it again. Each close shortens
// the list, so the search ends when no open drive is left.
void CDatabaseManager::CloseAllDrives()
{
    for (;;) {
        uint16_t key = 0;
        {
            std::lock_guard<CLock> guard(m_lock);
            auto open = std::find_if(m_drives.begin(), m_drives.end(), [](const Drive& drive) { return !drive.closing; });
            if (open == m_drives.end())
                break;
            key = open->container->GetVolumeKey();
        }
        CloseDriveContainer(key, true, false);
    }
}

// The container belongs to the list, so the pointer is good until that drive is closed. Null when
// no open drive has the key.
CDriveContainer* CDatabaseManager::GetDriveContainer(uint16_t volumeKey)
{
    std::lock_guard<CLock> guard(m_lock);
    CDriveContainer* found = nullptr;
    for (Drive& drive : m_drives) {
        if (drive.container->GetVolumeKey() == volumeKey && !drive.closing)
            found = drive.container.get();
    }
    return found;
}

std::vector<uint16_t> CDatabaseManager::GetDriveKeys()
{
    std::lock_guard<CLock> guard(m_lock);
    std::vector<uint16_t> keys;
    for (Drive& drive : m_drives) {
        if (!drive.closing)
            keys.push_back(drive.container->GetVolumeKey());
    }
    return keys;
}

// The longest matching root wins, because mount points lie inside one another. With the roots "/"
// and "/Volumes/USB/", the path "/Volumes/USB/a.mp3" matches both and gets the second drive's key,
// while "/Users/a.mp3" gets the first's. The result is 0 when no open drive holds the path.
uint16_t CDatabaseManager::GetVolumeKeyForPath(const std::u16string& path)
{
    std::lock_guard<CLock> guard(m_lock);
    uint16_t key = 0;
    size_t longest = 0;
    for (Drive& drive : m_drives) {
        const std::u16string& root = drive.container->GetDriveRoot();
        if (!drive.closing && root.size() > longest && RootHolds(root, path)) {
            longest = root.size();
            key = drive.container->GetVolumeKey();
        }
    }
    return key;
}

// Gives an empty text when no open drive has the key, which RecordFolderImportStart takes to mean
// that the drive is missing.
std::u16string CDatabaseManager::GetRootForVolumeKey(uint16_t volumeKey)
{
    std::lock_guard<CLock> guard(m_lock);
    std::u16string root;
    for (Drive& drive : m_drives) {
        if (drive.container->GetVolumeKey() == volumeKey && !drive.closing)
            root = drive.container->GetDriveRoot();
    }
    return root;
}

std::u16string CDatabaseManager::GetVolumeRoot(uint16_t volumeKey) { return GetRootForVolumeKey(volumeKey); }

const std::u16string* CDatabaseManager::GetKeptVolumeRoot(uint16_t volumeKey)
{
    // As GetRootForVolumeKey, without a copy of the root: every record of a
    // drive being loaded asks.
    std::lock_guard<CLock> guard(m_lock);
    const std::u16string* root = nullptr;
    for (Drive& drive : m_drives) {
        if (drive.container->GetVolumeKey() == volumeKey && !drive.closing)
            root = &drive.container->GetDriveRoot();
    }
    // `root` points into the container, so it is used while m_lock still keeps the drive in the
    // list.
    return root != nullptr ? songrecord::KeptVolumeRoot(*root) : nullptr;
}

// Picks the drive by the song's own volume key, not by its path. Nothing is queued while that
// drive is loading, closing or absent. With `add` false the record is a removal.
void CDatabaseManager::QueueRecord(CSongInfo* song, bool add)
{
    if (!song)
        return;
    std::lock_guard<CLock> guard(m_lock);
    for (Drive& drive : m_drives) {
        if (drive.container->GetVolumeKey() == song->GetVolumeKey() && !drive.closing &&
            drive.container->IsLoaded()) {
            drive.container->GetSongDatabaseJournal()->QueueTrack(song, add);
            return;
        }
    }
}

void CDatabaseManager::QueueSongDatabaseWrite(CSongInfo* song) { QueueRecord(song, true); }

// The key passed in is ignored, since QueueRecord reads the song's own. Comparing pointers also
// turns away a separate record that merely has the same path as a held one.
void CDatabaseManager::QueueSongChanged(uint16_t, CSongInfo* song)
{
    // Only songs the database holds are written to a drive's file.
    if (song && m_database.FindSong(song->GetPath()) == song)
        QueueRecord(song, true);
}

std::vector<std::u16string> CDatabaseManager::GetOverdueBackupNames()
{
    std::lock_guard<CLock> guard(m_lock);
    std::vector<std::u16string> names;
    for (Drive& drive : m_drives) {
        if (!drive.closing && drive.container->IsBackupDue())
            names.push_back(drive.container->GetDisplayName());
    }
    return names;
}

// Just marks the drives; a marked one is backed up when CloseDriveContainer saves it. The result
// is the number marked.
size_t CDatabaseManager::RequestBackupOfOverdueDrives()
{
    std::lock_guard<CLock> guard(m_lock);
    size_t marked = 0;
    for (Drive& drive : m_drives) {
        if (!drive.closing && drive.container->IsBackupDue()) {
            drive.container->SetBackupRequested(true);
            ++marked;
        }
    }
    return marked;
}

// Can be run again: AddDrive returns the existing container for a key that is already open, so
// just new drives are added.
void CDatabaseManager::ScanDrives(bool open)
{
    for (const platform::Drive& drive : platform::ListDrives())
        AddDrive(drive.key, PathFromBytes(drive.rootText), PathFromBytes(drive.mountPoint), open);
}

// ---- The running program ------------------------------------------------------------

CDatabaseManager* GetDatabaseManager() { return g_databaseManager; }

void SetDatabaseManagerForTesting(CDatabaseManager* manager) { g_databaseManager = manager; }

// Runs nothing by itself; it registers what the start-up steps and the volume watcher call later.
void InstallDatabaseManagerHooks()
{
    GlobalStepHooks manager;
    manager.create = [](const CBigRect&) {
        g_databaseManager = new CDatabaseManager();
        // The global pointer is set before the links are made, so whatever they call can already
        // reach the manager.
        songrecord::SetDatabaseLink(g_databaseManager);
        ConnectCratesToDatabase(*g_databaseManager);
        return true;
    };
    manager.destroy = [] {
        CDatabaseManager* manager = g_databaseManager;
        if (!manager)
            return;
        // Shutdown runs while the global pointer and the database link are still set, since
        // closing drives sends messages whose receivers may need them. Both are cleared before the
        // delete, so nobody is handed a manager that is being destroyed.
        manager->Shutdown();
        songrecord::SetDatabaseLink(nullptr);
        g_databaseManager = nullptr;
        delete manager;
    };
    SetGlobalStepHooks(EGlobalStep::DatabaseManager, manager);

    GlobalStepHooks scan;
    scan.create = [](const CBigRect&) {
        if (!g_databaseManager)
            return false;
        g_databaseManager->ScanDrives();
        // The audio discs: each drive that holds one gets its CD.
        if (gAudioCDManager)
            gAudioCDManager->PollDrives();
        return true;
    };
    SetGlobalStepHooks(EGlobalStep::ScanDrives, scan);

    // These handlers stay registered after the manager is destroyed, so each one checks the
    // pointer first.
    CVolumeWatcher::Handlers& handlers = GetVolumeHandlers();
    handlers.arrival = [](const platform::Drive& drive) {
        if (g_databaseManager)
            g_databaseManager->GetOrCreateDriveContainer(drive.key, PathFromBytes(drive.rootText),
                                                         PathFromBytes(drive.mountPoint));
    };
    handlers.removal = [](const platform::Drive& drive) {
        if (g_databaseManager)
            g_databaseManager->CloseDrive(drive.key, false);
    };
}
