/*
 * Keeps one journal for each crate with a file on a drive, and loads, appends to, rewrites,
 * renames and deletes those files through it. Loading points a crate's journal at the file found;
 * later changes are queued on the journal, whose hook wakes the drive so that its worker can flush
 * them. Save first lets go of crates that left the drive, then rewrites the changed ones. m_lock
 * guards the list of journals and m_writeLock the writing; where both are needed, m_writeLock is
 * taken first. Methods call each other while holding m_writeLock, so one thread must be able to
 * lock it repeatedly.
 */
#include "library/DriveCrateFiles.h"

#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/ShellUtilities.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "library/FilePaths.h"
#include "library/RecordManager.h"
#include "library/SmartCrate.h"
#include "library/songs/SongInfo.h"
#include "platform/FileReplacement.h"
#include "platform/RenameNoReplace.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following links, so a symbolic link to a crate file does not
// count as a regular file. A missing path or a failed query gives false.
bool IsRegular(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::is_regular_file(status);
}

// The regular files of a folder with the extension, in name order.
std::vector<fs::path> FilesWithExtension(const std::u16string& folder, const std::string& extension)
{
    std::vector<fs::path> files;
    std::error_code error;
    // A folder that is missing or cannot be opened gives an empty list; an error on the way ends
    // the walk with the files found so far. The extension must match exactly, upper and lower case
    // included.
    for (fs::directory_iterator it(FsPath(folder), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == extension && IsRegular(it->path()))
            files.push_back(it->path());
    }
    // The order of directory entries is unspecified, so sorting makes each load take the files in
    // the same order.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

CDriveCrateFiles::CDriveCrateFiles(CDriveContainer& drive) : m_drive(drive) {}

// Last chance for queued records: what still waits is appended here, except for journals marked
// read-only.
CDriveCrateFiles::~CDriveCrateFiles()
{
    std::lock_guard<CLock> guard(m_lock);
    for (auto& journal : m_journals) {
        if (journal->HasPending() && !journal->IsReadOnly())
            journal->Flush();
    }
}

std::u16string CDriveCrateFiles::LibraryFolder() const
{
    return GetLibraryRootForPath(m_drive.GetDriveRoot(), false);
}

std::u16string CDriveCrateFiles::SubcratesFolder(bool create) const
{
    return GetSubcratesFolder(m_drive.GetDriveRoot(), create);
}

// Tells whether this drive's library folder is the main one by comparing the two path texts. An
// empty path is ruled out first, since two empty texts would compare equal.
bool CDriveCrateFiles::HoldsMainLibraryFolder() const
{
    const std::u16string library = LibraryFolder();
    return !library.empty() && library == GetLibraryRootFolder();
}

// Smart crates have a folder only on the drive with the main library folder. For other drives the
// result is empty, which GetCrateJournal and RenameCrateFile take as a refusal. A null crate gets
// the ordinary folder.
std::u16string CDriveCrateFiles::FolderFor(CCrate* crate, bool create) const
{
    if (crate && crate->IsSmartCrate())
        return HoldsMainLibraryFolder() ? GetSmartCratesFolder(m_drive.GetDriveRoot(), create) : std::u16string();
    return SubcratesFolder(create);
}

// The caller must hold m_lock, because the list may grow or shrink on another thread.
CCrateJournal* CDriveCrateFiles::FindLocked(CCrate* crate)
{
    for (auto& journal : m_journals) {
        if (journal->GetCrate() == crate)
            return journal.get();
    }
    return nullptr;
}

CCrateJournal* CDriveCrateFiles::FindCrateJournal(CCrate* crate)
{
    std::lock_guard<CLock> guard(m_lock);
    return FindLocked(crate);
}

// Finds the crate's journal or makes one. The search and the insertion happen under one hold of
// m_lock, so two threads asking at once cannot make two journals for the same crate. Null comes
// back for a null crate, a drive without a root, or a crate with no file name or folder here.
CCrateJournal* CDriveCrateFiles::GetCrateJournal(CCrate* crate)
{
    if (!crate || m_drive.GetDriveRoot().empty())
        return nullptr;
    std::lock_guard<CLock> guard(m_lock);
    if (CCrateJournal* held = FindLocked(crate))
        return held;
    const std::u16string fileName = crate->GetFileName();
    const std::u16string folder = FolderFor(crate, true);
    if (fileName.empty() || folder.empty())
        return nullptr;
    std::unique_ptr<CCrateJournal> journal;
    if (crate->IsSmartCrate()) {
        journal = std::make_unique<CSmartCrateJournal>(m_drive.GetVolumeKey(), m_drive.GetDriveRoot(),
                                                       static_cast<CSmartCrate*>(crate));
        journal->NoteHeldSongs(); // the user's own file: it goes to the Trash when deleted
    } else {
        journal = std::make_unique<CCrateJournal>(m_drive.GetVolumeKey(), m_drive.GetDriveRoot(), crate);
    }
    journal->SetRenaming(true);
    journal->SetPath(folder + u"/" + fileName);
    journal->SetRenaming(false);
    journal->SetQueuedHook([this] { m_drive.Wake(); });
    // The list owns the journals through pointers, so its growth does not move them. A returned
    // journal stays valid until DeleteCrateFile takes it out or this object is destroyed.
    m_journals.push_back(std::move(journal));
    return m_journals.back().get();
}

void CDriveCrateFiles::QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add)
{
    if (CCrateJournal* journal = GetCrateJournal(crate)) {
        // Only an added track marks the journal as having held songs. DeleteCrateFile asks for
        // that mark before it lets a file go to the Trash.
        if (add)
            journal->NoteHeldSongs();
        journal->QueueTrack(song, add);
    }
}

void CDriveCrateFiles::QueueCrateColumn(CCrate* crate, const std::u16string& name, int32_t width, bool add)
{
    if (CCrateJournal* journal = GetCrateJournal(crate))
        journal->QueueColumn(name, width, add);
}

// Moves the crate's file to the name made from newFullName and lets the journal follow. Without a
// journal, a file name or a folder nothing is moved, and the failure is shown on the status bar.
bool CDriveCrateFiles::RenameCrateFile(CCrate* crate, const std::u16string& newFullName)
{
    // No other write to the drive's crate files while the file moves.
    std::lock_guard<CLock> writing(m_writeLock);
    CCrateJournal* journal = FindCrateJournal(crate);
    const std::u16string fileName =
        crate && crate->IsSmartCrate() ? cratename::FileNameFor(newFullName, CSmartCrate::kFileExtension)
                                       : cratename::FileNameFor(newFullName);
    const std::u16string folder = FolderFor(crate, false);
    bool ok = journal && !fileName.empty() && !folder.empty();
    if (ok) {
        const std::u16string oldPath = journal->GetBasePath();
        const std::u16string newPath = folder + u"/" + fileName;
        journal->Flush(); // what is queued goes to the file under its old name
        // While this flag is set, HasPending and Flush pass over the journal, so nothing is
        // appended while its path is in doubt.
        journal->SetRenaming(true);
        const bool existed = IsRegular(FsPath(oldPath));
        // A crate whose file does not exist yet needs no move: only the journal's path changes. An
        // existing file under the new name is not overwritten; the rename fails instead.
        ok = !existed || platform::RenameWithoutReplacing(WideToUtf8(oldPath), WideToUtf8(newPath));
        // The journal follows the file; a failed move keeps it at the old one.
        if (ok)
            journal->SetPath(newPath);
        else
            journal->LogLines(u"Crate file not renamed - " + newFullName,
                              u"Path: " + oldPath + u"\nNew path: " + newPath);
        journal->SetRenaming(false);
    }
    if (ok) {
        // The order file lists crates by full name, so it has to be written again after a rename.
        PostInternalMessage(kWriteCrateOrder, &m_drive, &m_drive);
    } else {
        SetStatusBarMessage(u"The crate could not be renamed on " + m_drive.GetDisplayName(), true, 3000, 0);
        PostInternalMessage(kChangedCrates, nullptr, &m_drive);
    }
    return ok;
}

// Takes the crate's journal out of the list and, if allowed, moves its file to the Trash. The
// result is true only when the file was moved; false can also mean that the journal is gone and
// the file stays.
bool CDriveCrateFiles::DeleteCrateFile(CCrate* crate, bool toTrash)
{
    if (!m_drive.IsLoaded())
        return false;
    std::lock_guard<CLock> writing(m_writeLock);
    std::unique_ptr<CCrateJournal> journal;
    {
        std::lock_guard<CLock> guard(m_lock);
        auto it = std::find_if(m_journals.begin(), m_journals.end(),
                               [crate](const std::unique_ptr<CCrateJournal>& held) { return held->GetCrate() == crate; });
        if (it == m_journals.end())
            return false;
        journal = std::move(*it);
        m_journals.erase(it);
    }
    // Queued records are written and the path and marks are read before the journal is freed,
    // since nothing else here keeps them.
    journal->Flush();
    const std::u16string path = journal->GetBasePath();
    // A crate can look empty merely because the drive's file was not read completely. The file
    // therefore goes only if the caller asked for it, the crate held songs in this run and the
    // load was complete.
    const bool mayGo = toTrash && journal->HeldSongsThisRun() && m_drive.LoadedCompletely();
    journal.reset();
    if (CCrateManager* manager = GetCrateManager())
        manager->ChangeCrateCount(-1);
    if (!mayGo || !IsRegular(FsPath(path)))
        return false;
    const bool moved = MoveToRecycleBin(path);
    if (moved)
        PostInternalMessage(kWriteCrateOrder, &m_drive, &m_drive);
    return moved;
}

// ---- Loading -----------------------------------------------------------------------

bool CDriveCrateFiles::LoadOne(CCrate* crate, const std::u16string& path, bool fromOlderFolder)
{
    std::lock_guard<CLock> writing(m_writeLock);
    CCrateJournal* journal = GetCrateJournal(crate);
    if (!journal)
        return false;
    if (CCrateManager* manager = GetCrateManager())
        manager->ChangeCrateCount(1);
    const std::u16string normal = journal->GetBasePath();
    journal->SetRenaming(true);
    journal->SetPath(path); // the file as found (its name may not be the one we would make)
    const bool loaded = journal->Load();
    if (fromOlderFolder) {
        // A crate from the older folder goes back to its normal path and is marked changed with
        // rewriting allowed. That makes RewriteChangedCrates write it whole in the new place,
        // while the older file was only read.
        journal->SetPath(normal); // written to "Subcrates" at the save
        crate->MarkChanged();
        journal->SetRewriteAllowed(true);
    }
    journal->SetRenaming(false);
    PostInternalMessage(kReadSongContainerProperties, crate, &m_drive);
    return loaded;
}

void CDriveCrateFiles::LoadSmartCrateFiles()
{
    CCrateManager* manager = GetCrateManager();
    const std::u16string folder = GetSmartCratesFolder(m_drive.GetDriveRoot(), true);
    if (!manager || folder.empty())
        return;
    for (const fs::path& file : FilesWithExtension(folder, ".scrate")) {
        const std::u16string name = PathFromBytes(file.filename().string());
        const std::u16string fullName = SmartCrateNameFromFileName(name);
        CSmartCrate* crate = fullName.empty() ? nullptr : manager->GetOrCreateSmartCrate(fullName);
        if (!crate)
            continue; // an ordinary crate has the name
        // The prefix has 22 characters, so a name of at most 232 keeps the message within 254. A
        // longer name is loaded without a message.
        if (name.size() < 233)
            SetStatusBarMessage(u"Loading Smart Crates: " + name, true, 3000, 0);
        LoadOne(crate, PathFromBytes(file.string()), false);
    }
}

// Takes crates from the first source that exists: "Subcrates", else the older "Crates" folder,
// else the .zqc files in the library folder. An existing but empty "Subcrates" folder still
// counts, so older crates are not brought in again beside it.
void CDriveCrateFiles::LoadCrateFiles()
{
    CCrateManager* manager = GetCrateManager();
    const std::u16string library = LibraryFolder();
    if (!manager || library.empty() || !fs::is_directory(FsPath(library)))
        return;
    if (HoldsMainLibraryFolder())
        LoadSmartCrateFiles();
    const std::u16string subcrates = SubcratesFolder(false);
    const std::u16string older = GetCratesFolder(m_drive.GetDriveRoot(), false);
    std::error_code error;
    if (fs::is_directory(FsPath(subcrates), error)) {
        for (const fs::path& file : FilesWithExtension(subcrates, ".crate")) {
            const std::u16string fullName = cratename::FullNameFromFileName(PathFromBytes(file.filename().string()));
            CCrate* crate = fullName.empty() ? nullptr : manager->GetOrCreateCrate(fullName);
            if (!crate)
                continue;
            const std::u16string name = PathFromBytes(file.filename().string());
            // Same limit as for smart crates with a shorter prefix: 16 characters plus at most 238
            // make 254.
            if (name.size() < 239)
                SetStatusBarMessage(u"Loading Crates: " + name, true, 3000, 0);
            LoadOne(crate, PathFromBytes(file.string()), false);
        }
    } else if (fs::is_directory(FsPath(older), error)) {
        size_t taken = 0;
        for (const fs::path& file : FilesWithExtension(older, ".crate")) {
            const std::u16string fullName = cratename::FullNameFromFileName(PathFromBytes(file.filename().string()));
            CCrate* crate = fullName.empty() ? nullptr : manager->GetOrCreateCrate(fullName);
            if (crate) {
                LoadOne(crate, PathFromBytes(file.string()), true);
                ++taken;
            }
        }
        if (taken > 0)
            PostInternalMessage(kImportedCratesFolder, &m_drive, &m_drive);
    } else {
        TakeInZqcFiles(library);
    }
}

// Builds crates from .zqc files, adding the songs directly to the crate without queuing them on a
// journal. It uses the crate manager without testing it, so the caller must have made sure that
// there is one.
void CDriveCrateFiles::TakeInZqcFiles(const std::u16string& folder)
{
    CCrateManager* manager = GetCrateManager();
    size_t read = 0;
    for (const fs::path& file : FilesWithExtension(folder, ".zqc")) {
        const std::u16string name = PathFromBytes(file.filename().string());
        // Cuts the four characters of ".zqc": "House.zqc" has 9, so the first 5 give the crate
        // name "House".
        CCrate* crate = manager->GetOrCreateCrate(name.substr(0, name.size() - 4));
        if (!crate)
            continue;
        manager->ChangeCrateCount(1);
        CRecordManager records;
        records.SetPath(PathFromBytes(file.string()));
        if (!records.OpenForRead())
            continue;
        while (records.ReadRecord()) {
            for (bool found = records.FindItem(u"file"); found; found = records.FindNextItem(u"file")) {
                std::u16string stored = records.GetFoundValue();
                OlderPathText(stored);
                const std::u16string path = CCrateJournal::JoinToDriveRoot(m_drive.GetDriveRoot(), stored);
                CSongInfo* song = path.empty() ? nullptr : GetCrateSong(path);
                if (!song)
                    continue;
                song->SetInLibrary(true);
                // The tree is locked for one song at a time, so other users of the tree are not
                // kept out while the file is read.
                crate->LockTree();
                crate->AddSong(song);
                crate->UnlockTree();
            }
        }
        records.Close();
        PostInternalMessage(kReadSongContainerPropertiesZOV, crate, &m_drive);
        ++read;
    }
    if (read > 0)
        PostInternalMessage(kImportedCratesFolder, &m_drive, &m_drive);
}

// Reads "neworder.pref", or "order.pref" if the first cannot be opened; which one was read decides
// the message posted at the end.
void CDriveCrateFiles::ReadCrateOrder()
{
    CCrateManager* manager = GetCrateManager();
    const std::u16string library = LibraryFolder();
    if (!manager || library.empty())
        return;
    bool older = false;
    CRecordManager records;
    records.SetPath(library + u"/neworder.pref");
    if (!records.OpenForRead()) {
        records.SetPath(library + u"/order.pref");
        if (!records.OpenForRead())
            return;
        older = true;
    }
    while (records.ReadRecord()) {
        CCrate* previous = nullptr;
        for (bool found = records.FindItem(u"crate"); found; found = records.FindNextItem(u"crate")) {
            CCrate* crate = manager->FindCrateByName(records.GetFoundValue());
            if (!crate)
                continue;
            // Each crate is handed over with the one placed before it: A, B, C becomes (A, null),
            // (B, A), (C, B). An unknown name is skipped without changing previous, so if B is
            // missing, C follows A.
            manager->InsertCrate(crate, previous);
            previous = crate;
        }
    }
    records.Close();
    PostInternalMessage(older ? kReorderedCrates : kSortCrates, nullptr, &m_drive);
}

void CDriveCrateFiles::ReadCollapsedCrates()
{
    CCrateManager* manager = GetCrateManager();
    const std::u16string library = LibraryFolder();
    if (!manager || library.empty())
        return;
    CRecordManager records;
    records.SetPath(library + u"/collapsed.pref");
    if (records.OpenForRead()) {
        while (records.ReadRecord()) {
            for (bool found = records.FindItem(u"playlist"); found; found = records.FindNextItem(u"playlist")) {
                if (CCrate* crate = manager->FindCrateByName(records.GetFoundValue())) {
                    crate->SetCollapsed(true);
                    PostInternalMessage(kCollapsePlaylistSelector, crate, &m_drive);
                }
            }
            PostInternalMessage(kLibrarySelectorElementCollapsed, nullptr, &m_drive);
        }
        records.Close();
    }
    // Posted also when "collapsed.pref" does not exist, so a listener waiting for the end of this
    // step is not left waiting by a missing file.
    PostInternalMessage(kFinishedReadingSelectorCollapsedStates, nullptr, &m_drive);
}

namespace {

// Gives the table the layout and keeps what it took in the crate: what a
// rewrite of the crate's files writes.
void ApplyLayout(CCrate* crate, CEntryDataTable* table, const CRecordItemList& layout)
{
    table->LoadColumnLayout(&layout);
    CRecordItemList applied;
    table->SaveColumnLayout(applied);
    crate->SetTableLayout(std::move(applied));
}

} // namespace

void CDriveCrateFiles::ApplyCrateProperties(CCrate* crate)
{
    CCrateJournal* journal = FindCrateJournal(crate);
    if (!journal)
        return;
    CEntryDataTable* table = nullptr;
    SendInternalMessage(kGetCrateSongContainer, &table, crate);
    if (!table)
        return;
    // The crate file's sort record and columns as the table's layout.
    CRecordItemList layout;
    const char16_t* sortName = GetColumnDisplayName(journal->GetSortColumn());
    // The item's name carries the direction and its value the column. A reversed sort on a column
    // without a display name becomes "rsort" with the value "song".
    layout.emplace_back(journal->IsSortReverse() ? u"rsort" : u"sort", sortName ? sortName : u"song");
    for (const CRecordItem& item : crate->GetColumnItems())
        layout.push_back(item);
    ApplyLayout(crate, table, layout);
}

// Reads the layout from the .zqc file named after the crate, the counterpart of the name cut in
// TakeInZqcFiles. Each record with a layout item is applied in turn, so a later one is applied
// over an earlier one.
void CDriveCrateFiles::ApplyOlderCrateProperties(CCrate* crate)
{
    const std::u16string library = LibraryFolder();
    if (library.empty() || !crate)
        return;
    CEntryDataTable* table = nullptr;
    SendInternalMessage(kGetCrateSongContainer, &table, crate);
    if (!table)
        return;
    CRecordManager records;
    records.SetPath(library + u"/" + crate->GetFullName() + u".zqc");
    if (!records.OpenForRead())
        return;
    while (records.ReadRecord()) {
        CRecordItemList layout;
        for (bool found = records.FindItem(u"sort"); found; found = records.FindNextItem(u"sort"))
            layout.emplace_back(u"sort", records.GetFoundValue());
        for (bool found = records.FindItem(u"rsort"); found; found = records.FindNextItem(u"rsort"))
            layout.emplace_back(u"rsort", records.GetFoundValue());
        for (ColumnId id = 0; id < kColumnCount; ++id) {
            const char16_t* name = GetColumnDisplayName(id);
            if (name && records.FindItem(name))
                layout.emplace_back(name, records.GetFoundValue());
        }
        if (!layout.empty())
            ApplyLayout(crate, table, layout);
    }
    records.Close();
}

// ---- Writing -------------------------------------------------------------------------

bool CDriveCrateFiles::WriteCrateOrder()
{
    CCrateManager* manager = GetCrateManager();
    const std::u16string library = LibraryFolder();
    if (!manager || !m_drive.IsLoaded() || library.empty() || !fs::is_directory(FsPath(library)))
        return false;
    CRecordItemList items;
    const bool mainDrive = HoldsMainLibraryFolder();
    for (CCrate* crate : manager->CopyCrateList()) {
        // The search includes sub-crates, so a parent without songs of its own keeps its place
        // when a crate below it has songs of this drive. Smart crates are listed only on the main
        // library drive.
        if (crate->IsSmartCrate() ? mainDrive : crate->HoldsSongOfDriveRecursive(m_drive.GetVolumeKey()))
            items.emplace_back(u"crate", crate->GetFullName());
    }
    const std::u16string path = library + u"/neworder.pref";
    // With nothing to list the old file is removed, so that a later load does not apply an
    // outdated order.
    if (items.empty()) {
        std::error_code error;
        fs::remove(FsPath(path), error);
        return true;
    }
    CRecordManager records;
    records.SetPath(path);
    bool ok = records.OpenForWrite() && records.WriteRecord(items);
    // Close stands before ok so that it runs even after a failed write; its own failure makes the
    // result false too.
    ok = records.Close() && ok;
    return ok;
}

bool CDriveCrateFiles::WriteCollapsedCrates()
{
    // Cleared before the crates are looked at, so a change marked during the write stays marked
    // for the next pass.
    m_collapsedChanged.store(false);
    CCrateManager* manager = GetCrateManager();
    const std::u16string library = LibraryFolder();
    if (!manager || library.empty() || !fs::is_directory(FsPath(library)))
        return false;
    std::vector<CRecordItemList> records;
    for (CCrate* crate : manager->CopyCrateList()) {
        std::vector<CSongInfo*> songs;
        if (crate->IsCollapsed()) {
            crate->CollectSongsOfDrive(songs, m_drive.GetVolumeKey());
            if (!songs.empty())
                records.push_back({CRecordItem(u"playlist", crate->GetFullName())});
        }
    }
    const std::u16string path = library + u"/collapsed.pref";
    if (records.empty()) {
        std::error_code error;
        fs::remove(FsPath(path), error);
        return true;
    }
    CRecordManager file;
    file.SetPath(path);
    bool ok = file.OpenForWrite();
    for (const CRecordItemList& record : records)
        ok = ok && file.WriteRecord(record);
    ok = file.Close() && ok;
    return ok;
}

// Journals being renamed are left out because Flush skips them. Counting them would report work
// that a pass cannot do.
bool CDriveCrateFiles::HasPending()
{
    std::lock_guard<CLock> guard(m_lock);
    for (auto& journal : m_journals) {
        if (journal->HasPending() && !journal->IsRenaming())
            return true;
    }
    return m_collapsedChanged.load() || m_rewritePass.load();
}

void CDriveCrateFiles::Flush()
{
    std::lock_guard<CLock> writing(m_writeLock);
    {
        std::lock_guard<CLock> guard(m_lock);
        for (auto& journal : m_journals) {
            if (!journal->IsRenaming())
                journal->Flush();
        }
    }
    if (m_collapsedChanged.load())
        WriteCollapsedCrates();
    // The request is taken and cleared in one step before the rewriting, so one that arrives
    // meanwhile leads to another pass.
    if (m_rewritePass.exchange(false))
        RewriteChangedCrates();
}

size_t CDriveCrateFiles::GetJournalCount()
{
    std::lock_guard<CLock> guard(m_lock);
    return m_journals.size();
}

// Copies the list so that m_lock is free during long file writes and other threads can still find
// their journals. The caller must hold m_writeLock: DeleteCrateFile takes it before freeing a
// journal, which keeps the copied pointers valid.
std::vector<CCrateJournal*> CDriveCrateFiles::JournalsWhileWriting()
{
    std::lock_guard<CLock> guard(m_lock);
    std::vector<CCrateJournal*> journals;
    for (auto& journal : m_journals)
        journals.push_back(journal.get());
    return journals;
}

void CDriveCrateFiles::RewriteChangedCrates()
{
    std::lock_guard<CLock> writing(m_writeLock);
    for (CCrateJournal* journal : JournalsWhileWriting()) {
        CCrate* crate = journal->GetCrate();
        // Queued records go to the file before the tests below, so they are kept even if the crate
        // turns out to need no rewrite.
        journal->Flush();
        if (!crate || crate->IsSmartCrate() || !journal->IsRewriteAllowed() || !journal->IsChanged() || !crate->IsCrateChanged())
            continue;
        if (!crate->HoldsSongOfDrive(m_drive.GetVolumeKey()))
            continue; // nothing of this drive: the file stays as it is
        journal->SetRenaming(true);
        // Cleared before the write: a change asked for while the file is
        // written is written by the next pass instead of being forgotten.
        journal->SetChanged(false);
        // The video copy is made from the file just written, so it comes only after a successful
        // rewrite. After a failure the journal is marked changed again and stays a candidate for a
        // later pass.
        if (journal->RewriteFile(false))
            UpdateVideoCopy(*journal);
        else
            journal->SetChanged(true);
        journal->SetRenaming(false);
    }
}

void CDriveCrateFiles::UpdateVideoCopy(CCrateJournal& journal)
{
    // A crate with a video file of this drive has a copy of its file in
    // "Videos" (written beside and renamed like every file); else none.
    CCrate* crate = journal.GetCrate();
    const std::u16string fileName = PathFromBytes(FsPath(journal.GetBasePath()).filename().string());
    const bool wanted = crate->HoldsVideoSongOfDrive(m_drive.GetVolumeKey());
    // The folder is created only if a copy is wanted; otherwise an existing copy is removed,
    // unless it is a link or another kind of entry.
    const std::u16string videos = GetVideosFolder(m_drive.GetDriveRoot(), wanted);
    if (videos.empty())
        return;
    const fs::path copy = FsPath(videos + u"/" + fileName);
    if (!wanted) {
        std::error_code error;
        if (IsRegular(copy))
            fs::remove(copy, error);
        return;
    }
    platform::CFileReplacement out;
    std::error_code error;
    const auto size = fs::file_size(FsPath(journal.GetBasePath()), error);
    const bool ok = !error && out.Begin(copy.string(), platform::CFileReplacement::Options::LinksRefused()) &&
                    out.AppendFileRange(WideToUtf8(journal.GetBasePath()), 0, static_cast<int64_t>(size)) &&
                    out.Commit();
    if (!ok)
        journal.LogLines(u"Video crate copy not written", u"Path: " + PathFromBytes(copy.string()) + u"\nReason: " +
                                                             Utf8ToWide(out.Error()));
}

// Writes only where the older folder already exists; it is never created here.
void CDriveCrateFiles::WriteOlderCrateFiles()
{
    // Whole top-level crates (their sub-crates' tracks included) in the
    // older "Crates" folder, for older versions of the program.
    CCrateManager* manager = GetCrateManager();
    const std::u16string older = GetCratesFolder(m_drive.GetDriveRoot(), false);
    if (!manager || older.empty() || !fs::is_directory(FsPath(older)))
        return;
    std::lock_guard<CLock> writing(m_writeLock);
    for (CCrateJournal* journal : JournalsWhileWriting()) {
        CCrate* crate = journal->GetCrate();
        if (!crate || crate->IsSmartCrate() || crate->GetParentCrate() || !crate->IsCrateChanged() ||
            !crate->HoldsSongOfDriveRecursive(m_drive.GetVolumeKey()))
            continue;
        const std::u16string fileName = crate->GetFileName();
        if (fileName.empty())
            continue;
        const std::u16string normal = journal->GetBasePath();
        journal->SetRenaming(true);
        // The journal is lent the older path for this one write and gets its normal path back
        // whether or not the write succeeded. Otherwise later records would be appended to the
        // older file.
        journal->SetPath(older + u"/" + fileName);
        journal->RewriteFile(true);
        journal->SetPath(normal);
        journal->SetRenaming(false);
    }
}

bool CDriveCrateFiles::SaveSmartCrates()
{
    CCrateManager* manager = GetCrateManager();
    if (!manager || !HoldsMainLibraryFolder())
        return false;
    std::lock_guard<CLock> writing(m_writeLock);
    // A smart crate made in this run has no journal yet.
    for (CCrate* crate : manager->CopyCrateList()) {
        // Called for its side effect: it adds the missing journal, so that the list copied below
        // includes the crate.
        if (crate->IsSmartCrate() && !crate->GetParentCrate())
            GetCrateJournal(crate);
    }
    bool ok = true;
    for (CCrateJournal* journal : JournalsWhileWriting()) {
        CCrate* crate = journal->GetCrate();
        if (!crate || !crate->IsSmartCrate() || crate->GetParentCrate())
            continue;
        // A file holding records we do not know is never written whole.
        if (!journal->IsRewriteAllowed() || (!journal->IsChanged() && !crate->IsCrateChanged()))
            continue;
        journal->SetRenaming(true);
        // The manager's lock is held for the whole write, and the changed marks are cleared only
        // after success, so a failed crate is tried again at the next save.
        manager->Lock();
        const bool written = journal->RewriteFile(false);
        manager->Unlock();
        journal->SetRenaming(false);
        if (written) {
            journal->SetChanged(false);
            crate->ClearCrateChanged();
        }
        ok = ok && written;
    }
    return ok;
}

// Expects the worker to have stopped, as the drive's save does. Crates without songs of this drive
// are dealt with before the rewrites, so no file is rewritten for a crate that is about to go.
void CDriveCrateFiles::Save()
{
    if (!GetCrateManager())
        return;
    std::lock_guard<CLock> writing(m_writeLock);
    WriteCrateOrder();
    // Files of crates that no longer hold a song of this drive.
    std::vector<CCrate*> gone;
    const bool mainDrive = HoldsMainLibraryFolder();
    for (CCrateJournal* journal : JournalsWhileWriting()) {
        CCrate* crate = journal->GetCrate();
        if (!crate)
            continue;
        if (crate->IsSmartCrate() ? !mainDrive
                                  : !crate->HoldsSongOfDrive(m_drive.GetVolumeKey()) &&
                                        !crate->IsDriveMarkedForRewrite(m_drive.GetVolumeKey()))
            gone.push_back(crate);
    }
    for (CCrate* crate : gone)
        DeleteCrateFile(crate, !crate->IsSmartCrate());
    if (mainDrive)
        SaveSmartCrates();
    WriteOlderCrateFiles();
    RewriteChangedCrates();
    if (m_collapsedChanged.load())
        WriteCollapsedCrates();
}
