/*
 * Keeps a crate's name, songs, columns and drives in memory and mirrors them in one crate file per
 * drive. A change to the song list first goes through CArraySongList; AfterAdded or AfterRemoved
 * then finds the drive of each song and queues a record on it, which CCrateJournal::WriteOne later
 * appends to the file. Load runs the other way: it replays the records into a list of paths, turns
 * them into songs through GetCrateSong and appends them to the crate with recording switched off.
 * RewriteFile replaces the appended history with the crate's present state. Drive, column and name
 * getters return copies, so their locks are not held while drives or other crates are called.
 */
#include "library/Crate.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "library/SmartCrate.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/SongInfo.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

// ---- Crate names ------------------------------------------------------------------

namespace cratename {

// A run of three or more "%" never matches, because the characters on both sides of the pair are
// tested too. "House%%Deep%%Dub" gives 5 and 11; "A%%%B" gives nothing.
std::vector<size_t> SeparatorPositions(const std::u16string& name)
{
    std::vector<size_t> positions;
    // Starting at 1 and stopping while p + 2 is still inside the text keeps both neighbour reads
    // in range, and rules out a pair at either end. Writing the test as a sum also keeps it right
    // for texts shorter than two characters, where size() - 2 would wrap.
    for (size_t p = 1; p + 2 < name.size(); ++p) {
        if (name[p] == u'%' && name[p + 1] == u'%' && name[p - 1] != u'%' && name[p + 2] != u'%')
            positions.push_back(p);
    }
    return positions;
}

std::u16string DisplayName(const std::u16string& fullName)
{
    const std::vector<size_t> separators = SeparatorPositions(fullName);
    // The + 2 steps over the separator itself: in "House%%Deep%%Dub" the last one is at 11, so the
    // name starts at 13 with "Dub".
    return separators.empty() ? fullName : fullName.substr(separators.back() + 2);
}

std::vector<std::u16string> AncestorNames(const std::u16string& fullName)
{
    std::vector<std::u16string> names;
    // Each prefix ends just before a separator, so "House%%Deep%%Dub" gives "House" and then
    // "House%%Deep"; the full name itself is not in the list.
    for (size_t p : SeparatorPositions(fullName))
        names.push_back(fullName.substr(0, p));
    return names;
}

std::u16string FileNameFor(const std::u16string& fullName, const std::u16string& extension)
{
    if (fullName.empty() || fullName == u"." || fullName == u"..")
        return std::u16string();
    std::u16string file = fullName;
    for (char16_t& c : file) {
        if (c == u'/')
            c = kSlashStandIn;
        else if (c == 0)
            c = kNulStandIn;
    }
    file += extension;
    // The limit counts UTF-8 bytes, not characters. With ".crate" taking 6 of the 240, 234 bytes
    // are left for the name, which is 78 characters of three bytes each.
    if (WideToUtf8(file).size() > kMaxFileNameBytes)
        return std::u16string();
    return file;
}

bool IsUsableOwnName(const std::u16string& name)
{
    // all_of is true for an empty range, so an empty name counts as blank and is refused here. The
    // front() and back() calls below rely on that.
    const bool blank = std::all_of(name.begin(), name.end(), [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x00A0 ||
               c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
    });
    if (blank)
        return false;
    return name.find(kSeparator) == std::u16string::npos && name.front() != u'%' && name.back() != u'%' &&
           name.front() != u'.';
}

std::u16string FullNameFromFileName(const std::u16string& fileName, const std::u16string& extension)
{
    // The name must be longer than the extension, so a file called just ".crate" gives no crate.
    // The size test also keeps the subtraction in the compare from wrapping.
    if (fileName.size() <= extension.size() ||
        fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0)
        return std::u16string();
    std::u16string name = fileName.substr(0, fileName.size() - extension.size());
    for (char16_t& c : name) {
        if (c == kSlashStandIn)
            c = u'/';
        else if (c == kNulStandIn)
            c = 0;
    }
    return name == u"." || name == u".." ? std::u16string() : name;
}

} // namespace cratename

// ---- The song source ------------------------------------------------------------------

namespace {

// Guards g_source, which may be set on one thread while a drive's worker loads crate files through
// it.
std::mutex g_sourceLock;
CrateSongSource g_source;

} // namespace

void SetCrateSongSource(CrateSongSource source)
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    g_source = std::move(source);
}

CSongInfo* GetCrateSong(const std::u16string& path)
{
    // The function is copied under the lock and called after it is let go, so a slow lookup does
    // not hold up other threads and the source may itself call SetCrateSongSource without a
    // deadlock.
    CrateSongSource source;
    {
        std::lock_guard<std::mutex> guard(g_sourceLock);
        source = g_source;
    }
    return source && !path.empty() ? source(path) : nullptr;
}

// ---- CCrate ---------------------------------------------------------------------------

namespace {

// The constructor and the destructor both walk this list, so an id added here is registered and
// unregistered alike. OnMessage needs a case for it.
constexpr int32_t kCrateMessages[] = {kWriteCrateProperties, kSaveWindowPreferences, kRemoveDrive};

std::u16string ColumnName(ColumnId id)
{
    const char16_t* name = GetColumnDisplayName(id);
    return name ? name : u"";
}

// Null when there is no database manager or no song, or when the manager has no container for the
// song's volume key; callers test for it.
CDriveContainer* DriveOf(CSongInfo* song)
{
    CDatabaseManager* database = GetDatabaseManager();
    return database && song ? database->GetDriveContainer(song->GetVolumeKey()) : nullptr;
}

} // namespace

CCrate::CCrate(const std::u16string& fullName)
    : m_name(cratename::DisplayName(fullName)), m_fullName(fullName)
{
    for (int32_t id : kCrateMessages)
        RegisterMessageReceiver(id, this);
}

// The bus was given a bare pointer to this crate, so each registration has to be taken back before
// the object goes.
CCrate::~CCrate()
{
    for (int32_t id : kCrateMessages)
        UnregisterMessageReceiver(id, this);
}

std::u16string CCrate::GetName() const
{
    std::lock_guard<CLock> guard(m_nameLock);
    return m_name;
}

std::u16string CCrate::GetFullName() const
{
    std::lock_guard<CLock> guard(m_nameLock);
    return m_fullName;
}

std::u16string CCrate::GetFileName() const { return cratename::FileNameFor(GetFullName()); }

// Null for a top-level crate and also when the parent is a song list of another kind, so such a
// parent adds nothing to the full name.
CCrate* CCrate::GetParentCrate() const { return dynamic_cast<CCrate*>(GetParent()); }

std::vector<CCrate*> CCrate::GetChildCrates() const
{
    std::vector<CCrate*> crates;
    for (CSubSongList* child : GetChildren()) {
        if (auto* crate = dynamic_cast<CCrate*>(child))
            crates.push_back(crate);
    }
    return crates;
}

// Reads the parent's stored full name, so that must be up to date first: "Dub" under "House%%Deep"
// gives "House%%Deep%%Dub". Without a parent the own name is the full name.
std::u16string CCrate::BuildFullName(bool useGivenParent, CCrate* parent) const
{
    CCrate* under = useGivenParent ? parent : GetParentCrate();
    const std::u16string name = GetName();
    return under ? under->GetFullName() + cratename::kSeparator + name : name;
}

// Works in a fixed order: take the new own name, build the full name from it, check it, move the
// files, store the full name, then rename the sub-crates. Until the files have moved m_fullName
// keeps the old text, so a failure only has to put m_name back.
bool CCrate::Rename(const std::u16string& newName)
{
    CCrateManager* manager = GetCrateManager();
    CDatabaseManager* database = GetDatabaseManager();
    // A name the crate already has is kept as it is (a move renames the
    // crate to its own name to take the new parent's full name).
    if (!manager || newName.empty() || (newName != GetName() && !cratename::IsUsableOwnName(newName)))
        return false;
    std::u16string oldName;
    {
        // The new name has to be stored before BuildFullName runs, since that reads it through
        // GetName. The old one is kept for the two ways back below.
        std::lock_guard<CLock> guard(m_nameLock);
        oldName = m_name;
        m_name = newName;
    }
    const std::u16string oldFull = GetFullName();
    const std::u16string newFull = BuildFullName(false, nullptr);
    // Leaves before the existence test, which is thus only asked about a full name this crate does
    // not hold yet.
    if (newFull == oldFull)
        return true;
    const std::u16string extension = IsSmartCrate() ? CSmartCrate::kFileExtension : cratename::kFileExtension;
    // An empty file name means that no drive could keep a file for the crate, for example because
    // the ancestors' names make it too long. The extension counts towards that length, which is
    // why the smart crate's own one is used.
    if (manager->CrateExists(newFull) || cratename::FileNameFor(newFull, extension).empty()) {
        std::lock_guard<CLock> guard(m_nameLock);
        m_name = oldName;
        return false;
    }
    // Each drive's file moves first. When one cannot move, those moved go
    // back, the crate keeps its old name, and the drive said so.
    if (database) {
        std::vector<CDriveContainer*> moved;
        bool failed = false;
        // Asks the drives for a journal instead of using m_drives, so a drive that has a file of
        // the crate but is not in that list is moved as well.
        for (uint16_t key : database->GetDriveKeys()) {
            CDriveContainer* drive = database->GetDriveContainer(key);
            if (!drive || !drive->FindCrateJournal(this))
                continue;
            if (!drive->RenameCrateFile(this, newFull)) {
                failed = true;
                break;
            }
            // Only drives whose move succeeded are noted, so the way back does not touch the one
            // that failed or those not yet tried.
            moved.push_back(drive);
        }
        if (failed) {
            for (CDriveContainer* drive : moved)
                drive->RenameCrateFile(this, oldFull);
            std::lock_guard<CLock> guard(m_nameLock);
            m_name = oldName;
            return false;
        }
    }
    {
        std::lock_guard<CLock> guard(m_nameLock);
        m_fullName = newFull;
    }
    // Each sub-crate renames itself to the name it has, which builds its full name anew and moves
    // its files. This must follow the change of m_fullName above, or the sub-crates would find
    // their old full names and do nothing.
    for (CCrate* child : GetChildCrates())
        child->Rename(child->GetName());
    return true;
}

void CCrate::Delete()
{
    SetParent(nullptr);
    if (CCrateManager* manager = GetCrateManager()) {
        // GetChildCrates returns a list of its own, so the loop holds even when deleting a
        // sub-crate changes the children of this one.
        for (CCrate* child : GetChildCrates())
            manager->DeleteCrate(child);
    }
    // Every drive lets its journal of the crate go (a drive without songs
    // of it may keep a file it could not read whole); each file goes to the
    // Trash where the drive allows it.
    if (CDatabaseManager* database = GetDatabaseManager()) {
        for (uint16_t key : database->GetDriveKeys()) {
            if (CDriveContainer* drive = database->GetDriveContainer(key))
                drive->DeleteCrateFile(this, true);
        }
    }
    // Sent last, when the crate has left the tree and the drives have been told, and while the
    // object still exists for the receivers.
    SendInternalMessage(kRemoveCrate, this, this);
}

void CCrate::MarkChanged()
{
    if (!IsJournaled())
        return;
    // The flag is set before the drives are woken, so a worker that runs at once already finds it
    // set.
    m_crateChanged.store(true);
    for (CDriveContainer* drive : GetDrives())
        drive->Wake();
}

void CCrate::MarkOrderChanged()
{
    if (!IsJournaled())
        return;
    m_crateChanged.store(true);
    for (CDriveContainer* drive : GetDrives())
        drive->QueueCrateRewrite(this);
}

// Appends without looking for the name. A column that is already listed has to be removed first,
// as QueueColumnWrite does, or it is listed twice.
void CCrate::AddColumnItem(const std::u16string& name, const std::u16string& width)
{
    std::lock_guard<CLock> guard(m_columnLock);
    m_columns.emplace_back(name, width);
}

void CCrate::RemoveColumnItem(const std::u16string& name)
{
    std::lock_guard<CLock> guard(m_columnLock);
    auto it = std::find_if(m_columns.begin(), m_columns.end(), [&](const CRecordItem& item) { return item.key == name; });
    if (it != m_columns.end())
        m_columns.erase(it);
}

CRecordItemList CCrate::GetColumnItems() const
{
    std::lock_guard<CLock> guard(m_columnLock);
    return m_columns;
}

void CCrate::SetTableLayout(CRecordItemList layout)
{
    std::lock_guard<CLock> guard(m_columnLock);
    m_tableLayout = std::move(layout);
}

CRecordItemList CCrate::GetTableLayout() const
{
    std::lock_guard<CLock> guard(m_columnLock);
    return m_tableLayout;
}

// Updates the column items even for a crate that is not journaled; only the queueing is left out
// then. A column added again goes to the end, so the order of the calls becomes the order of the
// columns.
void CCrate::QueueColumnWrite(const std::u16string& name, int32_t width, bool add)
{
    // The crate's column items follow what its files will read back, so a
    // later rewrite of a file with no view to ask keeps the columns.
    RemoveColumnItem(name);
    if (add)
        AddColumnItem(name, Utf8ToWide(std::to_string(width)));
    if (!IsJournaled())
        return;
    m_crateChanged.store(true);
    for (CDriveContainer* drive : GetDrives()) {
        drive->QueueCrateColumn(this, name, width, add);
        drive->Wake();
    }
}

std::vector<CDriveContainer*> CCrate::GetDrives() const
{
    std::lock_guard<CLock> guard(m_driveLock);
    return m_drives;
}

bool CCrate::HasDrive(CDriveContainer* drive) const
{
    std::lock_guard<CLock> guard(m_driveLock);
    return std::find(m_drives.begin(), m_drives.end(), drive) != m_drives.end();
}

void CCrate::AddDrive(CDriveContainer* drive)
{
    std::lock_guard<CLock> guard(m_driveLock);
    if (drive && std::find(m_drives.begin(), m_drives.end(), drive) == m_drives.end())
        m_drives.push_back(drive);
}

void CCrate::RemoveDrive(CDriveContainer* drive)
{
    std::lock_guard<CLock> guard(m_driveLock);
    m_drives.erase(std::remove(m_drives.begin(), m_drives.end(), drive), m_drives.end());
}

// Appends to the caller's list without emptying it first. The tree lock is held while the
// sub-crates are walked, and each of them takes its own way through LockTree again. Inherited
// entries are passed over, and a song that is an own entry in two of the crates is listed twice.
void CCrate::CollectSongsOfDrive(std::vector<CSongInfo*>& songs, uint16_t volumeKey)
{
    LockTree();
    for (int32_t i = 0; i < GetCount(); ++i) {
        CSongEntry* entry = EntryAt(i);
        if (entry && !entry->IsInherited() && entry->GetSong() && entry->GetSong()->GetVolumeKey() == volumeKey)
            songs.push_back(entry->GetSong());
    }
    for (CCrate* child : GetChildCrates())
        child->CollectSongsOfDrive(songs, volumeKey);
    UnlockTree();
}

// Called by Load when a file held something it could not take over. Each key is kept once, however
// often it is marked.
void CCrate::MarkDriveForRewrite(uint16_t volumeKey)
{
    std::lock_guard<CLock> guard(m_rewriteLock);
    if (std::find(m_rewriteDrives.begin(), m_rewriteDrives.end(), volumeKey) == m_rewriteDrives.end())
        m_rewriteDrives.push_back(volumeKey);
}

bool CCrate::IsDriveMarkedForRewrite(uint16_t volumeKey) const
{
    std::lock_guard<CLock> guard(m_rewriteLock);
    return std::find(m_rewriteDrives.begin(), m_rewriteDrives.end(), volumeKey) != m_rewriteDrives.end();
}

bool CCrate::HoldsSongOfDrive(uint16_t volumeKey)
{
    LockTree();
    bool holds = false;
    // The search ends through the loop condition instead of a return, so UnlockTree is reached on
    // every path.
    for (int32_t i = 0; i < GetCount() && !holds; ++i) {
        CSongEntry* entry = EntryAt(i);
        holds = entry && !entry->IsInherited() && entry->GetSong() && entry->GetSong()->GetVolumeKey() == volumeKey;
    }
    UnlockTree();
    return holds;
}

// Looks at the crate's own entries first and goes down only when they have none. The tree lock of
// one crate is let go before the next is asked, unlike in CollectSongsOfDrive.
bool CCrate::HoldsSongOfDriveRecursive(uint16_t volumeKey)
{
    if (HoldsSongOfDrive(volumeKey))
        return true;
    for (CCrate* child : GetChildCrates()) {
        if (child->HoldsSongOfDriveRecursive(volumeKey))
            return true;
    }
    return false;
}

bool CCrate::HoldsVideoSongOfDrive(uint16_t volumeKey)
{
    LockTree();
    bool holds = false;
    for (int32_t i = 0; i < GetCount() && !holds; ++i) {
        CSongEntry* entry = EntryAt(i);
        CSongInfo* song = entry && !entry->IsInherited() ? entry->GetSong() : nullptr;
        holds = song && song->GetVolumeKey() == volumeKey && song->IsVideoFile();
    }
    UnlockTree();
    return holds;
}

// ---- Song list changes ------------------------------------------------------------------

void CCrate::AfterAdded(CSongInfo* song, bool record, bool giveToParent)
{
    // `record` false still puts the drive on the list but queues nothing. That is the case while a
    // file is loaded: the drive belongs to the crate, and its file already has the track.
    if (!IsJournaled() || !song)
        return;
    CDriveContainer* drive = DriveOf(song);
    if (!drive)
        return;
    // Has to be asked before AddDrive, after which the answer would always be true. It decides
    // below whether the parent gets the song too.
    const bool newDrive = !HasDrive(drive);
    AddDrive(drive);
    if (!record)
        return;
    m_crateChanged.store(true);
    drive->QueueCrateTrack(this, song, true);
    // Only a song that brings a new drive to this crate is handed to the parent; later songs of
    // the same drive are not.
    if (giveToParent && newDrive) {
        if (CCrate* parent = GetParentCrate()) {
            parent->LockTree();
            parent->AddSong(song);
            parent->UnlockTree();
        }
    }
}

// Must run after the songs have left the list, because HoldsSongOfDrive looks at what remains. Say
// A and B lie on one drive and C on another, and A and C are removed: the first drive gets a
// removal record for A, the second leaves the list and its journal is to be deleted. The songs
// must not be null and must still be alive.
void CCrate::AfterRemoved(const std::vector<CSongInfo*>& songs)
{
    if (!IsJournaled() || !IsRecording() || songs.empty())
        return;
    std::vector<CDriveContainer*> drives;
    for (CSongInfo* song : songs) {
        CDriveContainer* drive = DriveOf(song);
        if (drive && std::find(drives.begin(), drives.end(), drive) == drives.end())
            drives.push_back(drive);
    }
    for (CDriveContainer* drive : drives) {
        m_crateChanged.store(true);
        if (HoldsSongOfDrive(drive->GetVolumeKey())) {
            for (CSongInfo* song : songs) {
                if (song->GetVolumeKey() == drive->GetVolumeKey())
                    drive->QueueCrateTrack(this, song, false);
            }
        } else {
            // With no own song of the drive left, single removal records would be pointless, so
            // the whole journal goes. The message is posted, not sent, with the drive as data and
            // this crate as sender.
            RemoveDrive(drive);
            PostInternalMessage(kDeleteCrateJournal, drive, this);
        }
    }
}

bool CCrate::AppendSongIfAllowed(CSongInfo* song)
{
    if (!CArraySongList::AppendSongIfAllowed(song))
        return false;
    AfterAdded(song, IsRecording(), false);
    return true;
}

bool CCrate::InsertSongAtRecorded(CSongInfo* song, int32_t index)
{
    if (!InsertSongAt(song, index))
        return false;
    AfterAdded(song, IsRecording(), false);
    return true;
}

// Passes true for both flags, so unlike the two methods above it queues the track even inside an
// UnrecordedScope, and may hand the song to the parent.
bool CCrate::InsertSongBeforeRecorded(CSongInfo* song, CSongEntry* entry)
{
    if (!InsertSongBefore(song, entry))
        return false;
    AfterAdded(song, true, true);
    return true;
}

// A move is booked like an insertion: the song's track is queued once more as an add.
bool CCrate::MoveEntryAfterRecorded(CSongEntry* entry, CSongEntry* target)
{
    if (!entry || !MoveEntryAfter(entry, target))
        return false;
    AfterAdded(entry->GetSong(), true, true);
    return true;
}

std::vector<CSongEntry*> CCrate::RemoveSongEntries(CSongInfo* song)
{
    // Held so that the song outlives its entries: AfterRemoved still reads its volume key and
    // queues it after the base class has let them go.
    if (song)
        song->AddRef();
    std::vector<CSongEntry*> removed = CArraySongList::RemoveSongEntries(song);
    if (!removed.empty())
        AfterRemoved({song});
    if (song)
        song->Release();
    return removed;
}

void CCrate::RemoveSongsOnce(const std::vector<CSongInfo*>& songs)
{
    std::vector<CSongInfo*> held;
    for (CSongInfo* song : songs) {
        // Membership must be tested before the removal, as afterwards it can no longer be told
        // which songs were here. Only those are held and booked, so a song the crate never had
        // queues no removal record. A song given twice is held and released twice.
        if (song && ContainsSong(song)) {
            song->AddRef();
            held.push_back(song);
        }
    }
    CArraySongList::RemoveSongsOnce(songs);
    AfterRemoved(held);
    for (CSongInfo* song : held)
        song->Release();
}

bool CCrate::RemoveEntryObject(CSongEntry* entry)
{
    // The song is read before the removal because the entry may no longer be usable after it.
    CSongInfo* song = entry ? entry->GetSong() : nullptr;
    if (song)
        song->AddRef();
    const bool removed = CArraySongList::RemoveEntryObject(entry);
    if (removed && song)
        AfterRemoved({song});
    if (song)
        song->Release();
    return removed;
}

std::vector<CSongInfo*> CCrate::RemoveEntriesOnce(const std::vector<CSongEntry*>& entries)
{
    std::vector<CSongInfo*> songs = CArraySongList::RemoveEntriesOnce(entries);
    AfterRemoved(songs);
    return songs;
}

// Takes the layout from the crate's table view when one answers, for both later rewrites and the
// queued records. The crate is marked changed even when no view answers.
void CCrate::WriteProperties()
{
    CEntryDataTable* table = nullptr;
    SendInternalMessage(kGetCrateSongContainer, &table, this);
    if (table) {
        CRecordItemList layout;
        table->SaveColumnLayout(layout);
        SetTableLayout(std::move(layout));
        const EntryDataColumnList columns = table->GetColumns();
        // All columns are removed before any is added, so replaying the file gives each column
        // once and in the order shown. Adding alone would list a column again at every save, since
        // Load appends what it reads.
        for (const EntryDataColumnPtr& column : columns)
            QueueColumnWrite(ColumnName(column->id), 0, false);
        for (const EntryDataColumnPtr& column : columns) {
            // A column at or above its maximum width is stored as 0. With a maximum of 300, a
            // width of 120 is stored as 120 and one of 300 as 0.
            const int32_t width = column->width < column->maxWidth ? column->width : 0;
            QueueColumnWrite(ColumnName(column->id), width, true);
        }
    }
    MarkChanged();
}

bool CCrate::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kWriteCrateProperties:
    case kSaveWindowPreferences:
        // These messages reach every registered crate; only the one given as data answers.
        if (data != this)
            return false;
        WriteProperties();
        return true;
    case kSubSongListAdded:
        return true;
    case kRemoveDrive: {
        auto* drive = static_cast<CDriveContainer*>(data);
        if (!drive || !HasDrive(drive))
            return false;
        RemoveDrive(drive);
        return true;
    }
    default:
        return CArraySongList::OnMessage(id, data, sender);
    }
}

// ---- CCrateJournal ------------------------------------------------------------------

namespace {

// The first three mark top-level records, the other four the fields nested in them or in a track
// record. They are part of the file format: with a changed tag, records in existing files would no
// longer be recognised.
constexpr uint32_t kTagSort = JournalTag("osrt");
constexpr uint32_t kTagViewColumn = JournalTag("ovct");
constexpr uint32_t kTagViewColumnRemoved = JournalTag("orvc");
constexpr uint32_t kTagPath = JournalTag("ptrk");
constexpr uint32_t kTagViewColumnName = JournalTag("tvcn");
constexpr uint32_t kTagViewColumnWidth = JournalTag("tvcw");
constexpr uint32_t kTagReverse = JournalTag("brev");


} // namespace

std::u16string CCrateJournal::VersionText()
{
    return Utf8ToWide(std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) +
                      "/Tarvex Spinorastix Crate");
}

// The crate is only pointed at, not owned, and may be null; Load and RewriteFile test for that.
CCrateJournal::CCrateJournal(uint16_t volumeKey, std::u16string driveRoot, CCrate* crate)
    : CJournal(volumeKey, std::move(driveRoot), kSubcratesFolder), m_crate(crate)
{
    SetLogFileName(u"CrateJournal.log");
}

CCrateJournal::~CCrateJournal() = default;

// Only the major number is compared, so a change of the minor one alone does not ask for another
// check here.
bool CCrateJournal::CheckVersion(std::FILE* file) { return CheckVersionRecord(file, kMajorVersion); }

bool CCrateJournal::WriteVersion() { return WriteTextRecord(kTagVersion, VersionText()); }

bool CCrateJournal::ReadOwnRecord(std::FILE* file, uint32_t, uint32_t length)
{
    // The payload is read just to move the file on to the next record header. The false answer
    // then makes Load treat the file as not fully understood.
    FillBuffer(file, length); // skipped
    return false;
}

// Has nothing to add, yet must answer true: RewriteFile takes false as a failed write and gives
// up.
bool CCrateJournal::WriteOwnRecords(const std::function<bool()>&) { return true; }

std::u16string CCrateJournal::JoinToDriveRoot(const std::u16string& driveRoot, const std::u16string& stored)
{
    return CSongDatabaseJournal::FullPathFromStored(driveRoot, stored);
}

std::u16string CCrateJournal::ReadTrackPath(std::FILE* file, uint32_t length)
{
    std::u16string path;
    ReadNestedRecords(file, length, [&](uint32_t inner, uint32_t size, bool wasRead) {
        if (inner == kTagPath && wasRead && path.empty()) {
            // The length is in bytes and the path in two-byte characters, so 24 bytes are 12
            // characters. The first path that gives a usable result wins; later ones in the same
            // record are not read.
            if (std::optional<std::u16string> stored = ReadPathChars(size / 2))
                path = JoinToDriveRoot(GetDriveRoot(), *stored);
        }
        return true;
    });
    return path;
}

// Works in two passes: the records are first replayed into a list of paths, and only what is left
// of it is turned into songs. A track that was added and later removed therefore never reaches the
// crate. The file mutex is held until the songs are in.
bool CCrateJournal::Load()
{
    // Makes WriteOne answer false until the load is done, so no queued change is appended to the
    // file while it is read.
    SetRenaming(true);
    std::vector<std::u16string> pending;
    // Read-only use (a tool) takes no lock.
    const bool fileMutex = !IsReadOnly() && FileMutex().Wait();
    bool understood = true;
    if (fileMutex || IsReadOnly()) {
        std::FILE* file = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
        if (file && CheckVersion(file)) {
            uint32_t tag = 0, length = 0;
            while (ReadRecordHeader(file, tag, length)) {
                if (tag == kTagTrack) {
                    const std::u16string path = ReadTrackPath(file, length);
                    if (!path.empty())
                        pending.push_back(path);
                    else
                        understood = understood && !TracksAreHandMade(); // a path that leaves the drive root, or none
                } else if (tag == kTagTrackRemoved) {
                    const std::u16string path = ReadTrackPath(file, length);
                    // Takes out every earlier mention of the path. Adding A and B, removing A and
                    // adding A again thus leaves B, A.
                    pending.erase(std::remove(pending.begin(), pending.end(), path), pending.end());
                } else if (tag == kTagViewColumn || tag == kTagViewColumnRemoved || tag == kTagSort) {
                    std::optional<std::u16string> name, width;
                    std::optional<bool> reverse;
                    ReadNestedRecords(file, length, [&](uint32_t inner, uint32_t size, bool wasRead) {
                        if (!wasRead)
                            return true;
                        if (inner == kTagViewColumnName)
                            name = ReadTextChars(size / 2);
                        else if (inner == kTagViewColumnWidth)
                            width = ReadTextChars(size / 2);
                        else if (inner == kTagReverse && size >= 1)
                            reverse = ReadBool();
                        return true;
                    });
                    // A shown column needs both name and width, or the record is passed over. Sort
                    // records go to the journal's own fields instead of the crate, and the last
                    // one in the file wins.
                    if (tag == kTagViewColumn && name && width && m_crate)
                        m_crate->AddColumnItem(*name, *width);
                    else if (tag == kTagViewColumnRemoved && name && m_crate)
                        m_crate->RemoveColumnItem(*name);
                    else if (tag == kTagSort) {
                        if (name)
                            m_sortColumn = ColumnIdFromDisplayName(name->c_str());
                        if (reverse)
                            m_sortReverse = *reverse;
                    }
                } else if (!ReadOwnRecord(file, tag, length)) {
                    understood = false;
                }
            }
        }
        if (file)
            std::fclose(file);
    }
    size_t tracks = 0;
    if (m_crate) {
        // Without this scope each appended song would be queued as a new track and written again
        // to the file it was just read from.
        CCrate::UnrecordedScope unrecorded(*m_crate);
        for (const std::u16string& path : pending) {
            CSongInfo* song = GetCrateSong(path);
            if (!song) {
                understood = understood && !TracksAreHandMade();
                continue;
            }
            song->AddRef();
            // RewriteFile leaves out songs that are not in the library, so without this mark a
            // loaded track would be lost at the next rewrite.
            song->SetInLibrary(true);
            m_crate->LockTree();
            m_crate->AppendSongIfAllowed(song);
            m_crate->UnlockTree();
            song->Release();
            ++tracks;
        }
    }
    if (!understood) {
        SetRewriteAllowed(false);
        if (m_crate)
            m_crate->MarkDriveForRewrite(GetVolumeKey());
    }
    if (fileMutex)
        FileMutex().Release();
    if (tracks > 0)
        NoteHeldSongs();
    SetRenaming(false);
    SetChanged(true);
    // Also covers a file that could not be locked or opened, or whose version was refused: nothing
    // was read, `understood` is still true, and a rewrite would put an empty crate in its place.
    if (IsRewriteAllowed() && tracks == 0 && TracksAreHandMade())
        SetRewriteAllowed(false);
    if (m_crate) {
        m_crate->LockTree();
        m_crate->RenumberIfPending();
        m_crate->UnlockTree();
    }
    return tracks > 0;
}

// Only builds the record in the buffer; writing it is up to the caller. False for a song without a
// path or one that does not lie below the drive root. With the root "/Volumes/USB/" the path
// "/Volumes/USB/a.mp3" is stored as "a.mp3", so the file still fits when the drive is mounted
// elsewhere.
bool CCrateJournal::PutTrackRecord(CSongInfo* song, bool add)
{
    if (!song || song->GetPath().empty())
        return false;
    const std::u16string& path = song->GetPath();
    const std::u16string& root = GetDriveRoot();
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    const uint32_t header = BeginNestedRecord(add ? kTagTrack : kTagTrackRemoved);
    return WritePathRecord(kTagPath, path.substr(root.size())) && EndNestedRecord(header);
}

bool CCrateJournal::PutColumnRecord(const std::u16string& name, const std::u16string& width, bool add)
{
    const uint32_t header = BeginNestedRecord(add ? kTagViewColumn : kTagViewColumnRemoved);
    bool ok = WriteTextRecord(kTagViewColumnName, name);
    // A removal record carries the name alone, which is all that Load asks of it.
    if (add)
        ok = ok && WriteTextRecord(kTagViewColumnWidth, width);
    return ok && EndNestedRecord(header);
}

bool CCrateJournal::PutSortRecord(const std::u16string& name, bool reverse)
{
    const uint32_t header = BeginNestedRecord(kTagSort);
    return WriteTextRecord(kTagViewColumnName, name) && WriteBoolRecord(kTagReverse, reverse) && EndNestedRecord(header);
}

// After a failed open the change is dropped, so the queue does not grow for a file that cannot be
// written.
void CCrateJournal::QueueColumn(const std::u16string& name, int32_t width, bool add)
{
    if (HasOpenFailed())
        return;
    SetChanged(true);
    QueueChange(std::make_unique<CJournalQueueObject_Column>(name, Utf8ToWide(std::to_string(width)), add));
}

// Handles the first queued change at most. False when writing is held back or the queue is empty;
// a change of a kind the crate file has no record for is dropped with the answer true, so those
// behind it get their turn.
bool CCrateJournal::WriteOne()
{
    if (IsRenaming() || HasOpenFailed())
        return false;
    CJournalQueueObject* change = PeekChange();
    if (!change)
        return false;
    // The kind is settled here because the static_casts below rest on it: what is not a track is
    // taken to be a column.
    if (change->GetKind() != CJournalQueueObject::kTrack && change->GetKind() != CJournalQueueObject::kColumn) {
        PopChange();
        return true;
    }
    return AppendFirstChangeBuiltBy(u"Crate record left out", [&] {
        if (change->GetKind() == CJournalQueueObject::kTrack) {
            auto* track = static_cast<CJournalQueueObject_Track*>(change);
            const bool built = PutTrackRecord(track->GetSong(), track->IsAdd());
            if (built && track->IsAdd())
                NoteHeldSongs();
            return built;
        }
        auto* column = static_cast<CJournalQueueObject_Column*>(change);
        return PutColumnRecord(column->GetName(), column->GetWidth(), column->IsAdd());
    });
}

// Each step runs only while `ok` holds, so after the first failure nothing more is written and
// Commit is not reached. The file mutex is held from before the first write until after the
// read-back.
bool CCrateJournal::RewriteFile(bool useSongTree)
{
    m_tracksWritten = 0;
    if (!m_crate || GetBasePath().empty() || IsReadOnly())
        return false;
    if (!FileMutex().Wait())
        return false;
    // Beside the old file, checked, synced and renamed over it: a failure
    // (or a kill) leaves the old file whole, and the answer is false.
    platform::CFileReplacement out;
    bool ok = BeginReplacement(out);
    ClearBuffer();
    ok = ok && WriteVersion() && out.Write(BufferData(), BufferLength());
    ClearBuffer();
    // The callback lets a subclass write its records in several portions, emptying the buffer
    // after each. A buffer that overflowed counts as a failure, so no cut-off record gets into the
    // file.
    ok = ok && WriteOwnRecords([&] {
        const bool written = !BufferOverflowed() && out.Write(BufferData(), BufferLength());
        ClearBuffer();
        return written;
    });
    // The layout of the crate's track table as the GUI thread last gave it.
    const CRecordItemList layout = m_crate->GetTableLayout();
    if (!layout.empty() && ok) {
        for (const CRecordItem& item : layout) {
            ClearBuffer();
            // The item's value means two things: for "sort" and "rsort" it is the name of the sort
            // column, with "rsort" setting the reverse flag, and for other keys it is the width of
            // the column named by the key.
            const bool built = item.key == u"sort"    ? PutSortRecord(item.value, false)
                               : item.key == u"rsort" ? PutSortRecord(item.value, true)
                                                      : PutColumnRecord(item.key, item.value, true);
            ok = ok && built && out.Write(BufferData(), BufferLength());
        }
    } else if (ok) {
        // No view gave one: the layout read from the file stands.
        for (const CRecordItem& item : m_crate->GetColumnItems()) {
            ClearBuffer();
            ok = ok && PutColumnRecord(item.key, item.value, true) && out.Write(BufferData(), BufferLength());
        }
    }
    std::vector<CSongInfo*> songs;
    if (useSongTree) {
        m_crate->CollectSongsOfDrive(songs, GetVolumeKey());
    } else {
        m_crate->LockTree();
        for (int32_t i = 0; i < m_crate->GetCount(); ++i) {
            CSongEntry* entry = m_crate->EntryAt(i);
            CSongInfo* song = entry && !entry->IsInherited() ? entry->GetSong() : nullptr;
            if (song && song->GetVolumeKey() == GetVolumeKey())
                songs.push_back(song);
        }
        m_crate->UnlockTree();
    }
    for (CSongInfo* song : songs) {
        if (!ok)
            break;
        if (!song->IsInLibrary())
            continue;
        ClearBuffer();
        // A song that gives no record, such as one outside the drive root, is left out without
        // failing the rewrite; only a failed write does that.
        if (PutTrackRecord(song, true)) {
            ok = out.Write(BufferData(), BufferLength());
            ++m_tracksWritten;
        }
    }
    ClearBuffer();
    ok = ok && out.Commit();
    if (ok) {
        // Read back: the file in place starts with our version record.
        std::FILE* file = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
        ok = file && CheckVersion(file);
        if (file)
            std::fclose(file);
    } else {
        LogLines(u"Crate file not rewritten - " + GetCurrentDateTimeText(),
                 u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(out.Error()));
    }
    FileMutex().Release();
    return ok;
}
