#include "library/DriveContainer.h"

#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DriveCrateFiles.h"
#include "library/FilePaths.h"
#include "library/SongDatabaseJournal.h"
#include "library/SongReview.h"
#include "library/SongReviewJournal.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex g_driveClockLock;
std::function<std::time_t()> g_driveClock;
CDriveContainer::StepWait g_driveStepWait;

// A progress text stays up while its work lasts (it is cleared after).
constexpr uint32_t kStatusShowMs = 60000;

constexpr int32_t kDriveCrateMessages[] = {kDeleteCrateJournal,        kWriteCrateOrder,
                                           kImportedCratesFolder,      kWriteCrateCollapsedStates,
                                           kReadSongContainerProperties, kReadSongContainerPropertiesZOV};

constexpr int32_t kHistoryWrites[] = {kWriteSongReviewSessionUpdated, kWriteSongReviewSessionRemoved,
                                      kWriteSongReviewEntryUpdated,   kWriteSongReviewEntryRemoved,
                                      kWriteSongReviewColumnUpdated,  kWriteSongReviewColumnRemoved};

std::time_t Now()
{
    std::lock_guard<std::mutex> guard(g_driveClockLock);
    return g_driveClock ? g_driveClock() : std::time(nullptr);
}

// A real folder (a link to a folder does not count).
bool IsRealFolder(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::is_directory(status);
}

} // namespace

CDriveContainer::CDriveContainer(uint16_t volumeKey, std::u16string driveRoot, std::u16string displayName,
                                 ISongDatabaseLink* database)
    : CThreadedTask(u"Drive " + driveRoot, &CDriveContainer::WorkerLoop)
    , m_volumeKey(volumeKey)
    , m_driveRoot(std::move(driveRoot))
    , m_displayName(displayName.empty() ? m_driveRoot : std::move(displayName))
    , m_journal(std::make_unique<CSongDatabaseJournal>(volumeKey, m_driveRoot, database))
{
    // A change queued while the worker sleeps wakes it.
    m_journal->SetQueuedHook([this] { Wake(); });
    m_crates = std::make_unique<CDriveCrateFiles>(*this);
    for (int32_t id : kHistoryWrites)
        RegisterMessageReceiver(id, this);
    for (int32_t id : kDriveCrateMessages)
        RegisterMessageReceiver(id, this);
}

CCrateJournal* CDriveContainer::FindCrateJournal(CCrate* crate) { return m_crates->FindCrateJournal(crate); }

void CDriveContainer::QueueCrateRewrite(CCrate* crate)
{
    if (CCrateJournal* journal = m_crates->FindCrateJournal(crate))
        journal->SetChanged(true);
    m_crates->RequestRewritePass();
    Wake();
}

void CDriveContainer::QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add)
{
    m_crates->QueueCrateTrack(crate, song, add);
}

void CDriveContainer::QueueCrateColumn(CCrate* crate, const std::u16string& name, int32_t width, bool add)
{
    m_crates->QueueCrateColumn(crate, name, width, add);
}

bool CDriveContainer::RenameCrateFile(CCrate* crate, const std::u16string& newFullName)
{
    return m_crates->RenameCrateFile(crate, newFullName);
}

bool CDriveContainer::DeleteCrateFile(CCrate* crate, bool toTrash) { return m_crates->DeleteCrateFile(crate, toTrash); }

bool CDriveContainer::WriteCrateOrder() { return m_crates->WriteCrateOrder(); }

bool CDriveContainer::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kDeleteCrateJournal: {
        // The crate posted it: it is used only while the manager lists it.
        CCrateManager* manager = GetCrateManager();
        auto* crate = static_cast<CCrate*>(sender);
        if (data != this || !m_loaded.load() || !manager || !manager->IsListed(crate))
            return false;
        if (!crate->HoldsSongOfDrive(m_volumeKey))
            m_crates->DeleteCrateFile(crate, true);
        return true;
    }
    case kReadSongContainerProperties:
    case kReadSongContainerPropertiesZOV: {
        CCrateManager* manager = GetCrateManager();
        auto* crate = static_cast<CCrate*>(data);
        if (sender != this || !manager || !manager->IsListed(crate))
            return false;
        if (id == kReadSongContainerProperties)
            m_crates->ApplyCrateProperties(crate);
        else
            m_crates->ApplyOlderCrateProperties(crate);
        return true;
    }
    case kWriteCrateOrder:
        if (data != this)
            return false;
        m_crates->WriteCrateOrder();
        return true;
    case kImportedCratesFolder:
        if (data != this)
            return false;
        m_crates->RequestRewritePass(); // on the worker
        Wake();
        return true;
    case kWriteCrateCollapsedStates:
        m_crates->SetCollapsedChanged();
        Wake();
        return false;
    default:
        break;
    }
    CSongReviewDatabaseJournal* history = GetHistoryJournal();
    if (!history || !data)
        return false;
    switch (id) {
    case kWriteSongReviewSessionUpdated:
        history->QueueSession(static_cast<CSongReviewSession*>(data), true);
        return true;
    case kWriteSongReviewSessionRemoved:
        history->RemoveSessionJournal(static_cast<CSongReviewSession*>(data));
        history->QueueSession(static_cast<CSongReviewSession*>(data), false);
        return true;
    case kWriteSongReviewEntryUpdated:
    case kWriteSongReviewEntryRemoved:
        history->QueueEntry(static_cast<CSongReviewEntry*>(data), id == kWriteSongReviewEntryUpdated);
        return true;
    case kWriteSongReviewColumnUpdated:
    case kWriteSongReviewColumnRemoved:
        history->QueueColumn(static_cast<const CEntryDataColumn*>(data), id == kWriteSongReviewColumnUpdated);
        return true;
    default:
        return false;
    }
}

CDriveContainer::~CDriveContainer()
{
    for (int32_t id : kHistoryWrites)
        UnregisterMessageReceiver(id, this);
    for (int32_t id : kDriveCrateMessages)
        UnregisterMessageReceiver(id, this);
    StopThread();
    // A library folder this run made for a drive that, at its last save,
    // had no songs, and that still holds nothing but the song database
    // file, goes again. Never after an incomplete load: what was not
    // understood stays.
    if (m_wroteFile && !m_hadSongs && !m_folderExistedAtLoad && m_loadedCompletely.load()) {
        const std::u16string folder = LibraryFolder(false);
        const fs::path folderPath = FsPath(folder);
        const fs::path file = FsPath(m_journal->GetPath());
        std::error_code error;
        bool onlyTheFile = IsRealFolder(folderPath);
        if (onlyTheFile) {
            for (fs::directory_iterator it(folderPath, error), end; !error && it != end; it.increment(error)) {
                if (it->path().filename() != file.filename()) {
                    onlyTheFile = false;
                    break;
                }
            }
        }
        if (onlyTheFile && !error) {
            fs::remove(file, error);
            if (!error)
                fs::remove(folderPath, error); // only when empty
        }
    }
    // Anything still queued (a change made after the final flush) is
    // written before the journal goes; a drive that is gone just fails.
    if (m_journal && !m_journal->IsReadOnly())
        m_journal->Flush();
    if (m_history && m_loaded.load())
        m_history->DoWork();
}

std::u16string CDriveContainer::LibraryFolder(bool create) const
{
    return GetLibraryRootForPath(m_driveRoot, create);
}

// ---- The worker thread -------------------------------------------------------

void CDriveContainer::SetStepWaitForTesting(StepWait wait)
{
    std::lock_guard<std::mutex> guard(g_driveClockLock);
    g_driveStepWait = std::move(wait);
}

bool CDriveContainer::HasQueuedWork()
{
    return m_loaded.load() &&
           (m_journal->HasPending() || (m_history && m_history->HasWork()) || m_crates->HasPending());
}

void CDriveContainer::WaitOneStep()
{
    StepWait wait;
    {
        std::lock_guard<std::mutex> guard(g_driveClockLock);
        wait = g_driveStepWait;
    }
    // While the file cannot be written, each pass tries again after a
    // longer rest: the changes stay queued, the drive is not hammered.
    const uint32_t ms = m_journal->IsWriteFailing() ? kRetryAfterFailureMs : kWaitLoadedMs;
    if (wait)
        wait(*this, ms);
    else
        Sync().Wait(ms); // a stop (or a wake) ends it early
}

void CDriveContainer::WorkerLoop(CThreadedTask& task)
{
    auto& drive = static_cast<CDriveContainer&>(task);
    drive.OnThreadStart();
    while (!drive.IsStopped()) {
        if (!drive.HasQueuedWork()) {
            // Idle: no time-out. A queued change (the journal's hook) or
            // the stop wakes it; a wake given meanwhile is kept.
            drive.Sync().Wait(0);
            continue;
        }
        // One step: what is queued within it is appended together.
        drive.WaitOneStep();
        if (drive.IsStopped())
            break;
        drive.DoWork();
        drive.m_passes.fetch_add(1);
    }
    drive.OnThreadEnd();
}

void CDriveContainer::ShowStatus(const std::u16string& text)
{
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_statusText = text.substr(0, kStatusTextLength);
    }
    SetStatusBarMessage(text.substr(0, kStatusTextLength), true, kStatusShowMs, 0);
}

std::u16string CDriveContainer::GetStatusText() const
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_statusText;
}

void CDriveContainer::OnThreadStart()
{
    if (m_loaded.load())
        return;
    PostInternalMessage(kResetHIDStickerSlip, nullptr, nullptr);
    const std::u16string folder = LibraryFolder(false);
    m_folderExistedAtLoad = !folder.empty() && IsRealFolder(FsPath(folder));
    if (!folder.empty()) {
        ShowStatus(u"Loading: Song Database");
        m_journal->SetPath(folder + u"/database");
        m_journal->Load();
        ShowStatus(std::u16string());
        if (folder == GetLibraryRootFolder()) {
            // The play history lives on the drive of the main library folder.
            ShowStatus(u"Loading: Review database");
            auto history = std::make_unique<CSongReviewDatabaseJournal>(m_volumeKey, m_driveRoot);
            history->SetPath(GetHistoryFolder(m_driveRoot, true) + u"/history.database");
            history->SetSessionsFolder(GetHistorySessionsFolder(m_driveRoot));
            history->SetWorkHook([this] { Wake(); });
            history->Load();
            m_history = std::move(history);
            ShowStatus(std::u16string());
        }
    }
    const CSongDatabaseJournal::LoadReport& report = m_journal->GetLoadReport();
    if (report.skippedRecords > 0)
        ShowStatus(u"Song database damaged: " + Utf8ToWide(std::to_string(report.skippedRecords)) +
                   u" records skipped (file kept as it is)");
    m_loadedCompletely.store(m_journal->IsRewriteAllowed());
    // Known before the drive counts as loaded: the exit's backup question
    // asks the loaded drives.
    m_backupDue.store(!folder.empty() && ComputeBackupDue(folder, Now()));
    m_loaded.store(true);
    // The crates of the drive, their order and the collapsed ones.
    m_crates->LoadCrateFiles();
    m_crates->ReadCrateOrder();
    m_crates->ReadCollapsedCrates();
    if (m_history)
        PostInternalMessage(kReadSongReviewJournal, m_history.get(), this);
    PostInternalMessage(kChangedCrates, nullptr, this);
    PostInternalMessage(kImportFinished, nullptr, this);
}

void CDriveContainer::DoWork()
{
    // Flush touches no file when nothing is queued.
    if (m_loaded.load() && !m_journal->GetBasePath().empty())
        m_journal->Flush();
    if (m_loaded.load() && m_history)
        m_history->DoWork();
    if (m_loaded.load())
        m_crates->Flush();
}

void CDriveContainer::OnThreadEnd()
{
    PostInternalMessage(kResetHIDStickerSlip, nullptr, nullptr);
    if (m_loaded.load() && !m_journal->GetBasePath().empty())
        m_journal->Flush();
    if (m_loaded.load() && m_history)
        m_history->DoWork();
    if (m_loaded.load())
        m_crates->Flush();
}

// ---- Saving -------------------------------------------------------------------

bool CDriveContainer::Save(bool hasSongs)
{
    const bool saved = SaveSongDatabase(hasSongs);
    if (m_loaded.load())
        m_crates->Save();
    return saved;
}

bool CDriveContainer::SaveSongDatabase(bool hasSongs)
{
    m_hadSongs = hasSongs;
    if (m_driveRoot.empty() || !m_loaded.load())
        return false;
    if (m_history) {
        // The history keeps only each session's and column's newest record.
        m_history->Flush();
        m_history->Rewrite();
    }
    // A drive without songs gets no library folder of its own.
    const std::u16string folder = LibraryFolder(hasSongs);
    if (folder.empty() || !IsRealFolder(FsPath(folder)))
        return !hasSongs;
    SetLibraryFolderAttributes(PathFromBytes(fs::path(WideToUtf8(folder)).filename().string()), folder);
    if (m_journal->GetBasePath().empty())
        m_journal->SetPath(folder + u"/database");
    // Whatever is still queued goes in first: a file that may not be
    // rewritten keeps every change as an appended record.
    m_journal->Flush();
    if (!m_journal->IsRewriteAllowed() || !m_journal->IsChanged())
        return true;
    // The rewrite goes through the platform file replacement: the new file
    // is written beside the V2, every write and the close checked, synced,
    // renamed over the V2 and the folder synced. A failure leaves the old
    // V2 as it was and removes the new one.
    const bool existed = fs::exists(FsPath(m_journal->GetPath()));
    const bool ok = m_journal->Rewrite();
    if (ok && !existed)
        m_wroteFile = true;
    return ok;
}

// ---- Backup --------------------------------------------------------------------

void CDriveContainer::SetClockForTesting(std::function<std::time_t()> clock)
{
    std::lock_guard<std::mutex> guard(g_driveClockLock);
    g_driveClock = std::move(clock);
}

bool CDriveContainer::ComputeBackupDue(const std::u16string& libraryFolder, std::time_t now)
{
    if (libraryFolder.empty() || !IsRealFolder(FsPath(libraryFolder)))
        return false;
    const fs::path backup = FsPath(libraryFolder + u"Backup");
    std::error_code error;
    const fs::file_status status = fs::symlink_status(backup, error);
    if (error || !fs::exists(status))
        return true;
    const auto written = fs::last_write_time(backup, error);
    if (error)
        return true;
    const auto writtenSystem = std::chrono::time_point_cast<std::chrono::seconds>(
        written - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    const std::time_t writtenSeconds = std::chrono::system_clock::to_time_t(writtenSystem);
    return now - writtenSeconds >= kBackupIntervalSeconds;
}

bool CDriveContainer::Backup()
{
    const std::u16string folder = LibraryFolder(false);
    if (folder.empty() || !IsRealFolder(FsPath(folder)))
        return false;
    const fs::path backup = FsPath(folder + u"Backup");
    const fs::path staging = FsPath(folder + u"BackupTemp");
    const fs::path aside = FsPath(folder + u"BackupOld");
    std::error_code error;
    // Leftovers of an interrupted backup: a staging folder is made again;
    // an old backup set aside is restored when no backup took its place.
    if (fs::exists(fs::symlink_status(staging, error)))
        fs::remove_all(staging, error); // does not follow links inside
    if (!fs::exists(fs::symlink_status(backup, error)) && IsRealFolder(aside))
        fs::rename(aside, backup, error);
    if (!CopyLibraryFolder(folder, folder + u"BackupTemp")) {
        fs::remove_all(staging, error);
        return false;
    }
    fs::remove_all(aside, error);
    const bool hadBackup = fs::exists(fs::symlink_status(backup, error));
    if (hadBackup) {
        fs::rename(backup, aside, error);
        if (error)
            return false; // the staging folder stays; the old backup is untouched
    }
    fs::rename(staging, backup, error);
    if (error) {
        if (hadBackup)
            fs::rename(aside, backup, error);
        return false;
    }
    fs::remove_all(aside, error);
    return true;
}
