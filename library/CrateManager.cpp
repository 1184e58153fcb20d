/*
 * Holds the library's list of crates and keeps it in step with the song database: crates are made,
 * named, ordered, moved and deleted here, and filled from folders, playlists, dropped files and
 * history sessions. The list is shared between threads, so methods change or copy it under both
 * manager locks, then work on the crates themselves after letting go. Other parts learn of changes
 * through messages, and OnMessage turns incoming ones into sorting, song removal or history
 * crates. The three built-in crates stand outside the list, so methods that must reach them add
 * them by hand. The free functions at the end connect the manager to program start, the directory
 * reader and the database.
 */
#include "library/CrateManager.h"

#include "core/AnalyticsEvents.h"
#include "core/GlobalManagers.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/Crate.h"
#include "library/DatabaseManager.h"
#include "library/DirectoryReader.h"
#include "library/DriveContainer.h"
#include "library/FilePaths.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateManager.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The error_code overload reports a failed lookup instead of throwing, so a path that is missing
// or can't be read simply counts as not a folder.
bool IsFolder(const std::u16string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(WideToUtf8(path)), error) && !error;
}

// kRemoveSongs and kRemoveAllSongs are taken here (the song lists of the
// crates follow the song database without the controller between).
constexpr int32_t kCrateManagerMessages[] = {kRemoveCrate, kReorderedCrates, kSortCrates,
                                             kReplaceSong, kRemoveSongs,      kRemoveAllSongs};

// Set by the first manager constructed and cleared only by that same manager's destructor, so a
// second instance leaves it alone.
CCrateManager* g_crateManager = nullptr;

// Both locks for a scope, list lock first.
class BothLocks {
public:
    explicit BothLocks(CCrateManager& manager) : m_manager(manager) { m_manager.Lock(); }
    ~BothLocks() { m_manager.Unlock(); }

private:
    CCrateManager& m_manager;
};

// Does nothing while there is no database, so callers need no check of their own.
void WriteCrateOrderEverywhere()
{
    if (CDatabaseManager* database = GetDatabaseManager())
        database->WriteCrateOrderForAllDrives();
}

} // namespace

CCrateManager* GetCrateManager() { return g_crateManager; }

CCrateManager::CCrateManager()
    : m_trackStack(std::make_unique<CCrate>(u"Track Stack"))
    , m_allAudio(std::make_unique<CCrate>(u"All Audio..."))
    , m_allVideos(std::make_unique<CCrate>(u"All Videos..."))
{
    // The built-in crates are members and never enter m_crates, so name lookups and sorting do not
    // see them.
    for (CCrate* builtIn : {m_trackStack.get(), m_allAudio.get(), m_allVideos.get()})
        builtIn->SetJournaled(false);
    for (int32_t id : kCrateManagerMessages)
        RegisterMessageReceiver(id, this);
    if (!g_crateManager)
        g_crateManager = this; // the program's (or a test's) one manager
}

// The order matters: receivers are unregistered first so no message is delivered to a
// half-destroyed manager, the crate order is written while the list is still full, and only then
// are crates deleted.
CCrateManager::~CCrateManager()
{
    for (int32_t id : kCrateManagerMessages)
        UnregisterMessageReceiver(id, this);
    {
        std::lock_guard<CLock> guard(m_historyLock);
        // The two history messages are registered on demand, so they are unregistered only if that
        // happened.
        if (m_historyRegistered) {
            UnregisterMessageReceiver(kReviewSessionLoadUpdate, this);
            UnregisterMessageReceiver(kReviewSessionLoadingComplete, this);
        }
        // Each queued session carries a reference taken in CrateFromHistorySession, which is given
        // back here.
        for (CSongReviewSession* session : m_pendingSessions)
            session->Release();
        m_pendingSessions.clear();
    }
    SendAnalyticsEvent("Library", "On Exit", "Total Number Of Crates", GetCrateCount());
    WriteCrateOrderEverywhere();
    m_trackStack.reset();
    m_allAudio.reset();
    m_allVideos.reset();
    std::vector<CCrate*> crates;
    {
        BothLocks locks(*this);
        // Emptying the list under the locks lets the crates be deleted without holding them, and a
        // lookup made meanwhile finds nothing.
        crates.swap(m_crates);
    }
    // Children first, so no crate outlives its parent's pointer to it.
    std::sort(crates.begin(), crates.end(), [](CCrate* a, CCrate* b) { return a->GetDepth() > b->GetDepth(); });
    for (CCrate* crate : crates)
        delete crate;
    if (g_crateManager == this)
        g_crateManager = nullptr;
}

// Code that needs both locks must take them in this order, or two threads can each hold one and
// wait for the other. Unlock releases them in reverse.
void CCrateManager::Lock()
{
    m_listLock.lock();
    m_managerLock.lock();
}

void CCrateManager::Unlock()
{
    m_managerLock.unlock();
    m_listLock.unlock();
}

// The caller must hold both locks. Matches the whole full name exactly, and knows nothing of the
// built-in crates.
CCrate* CCrateManager::FindLocked(const std::u16string& fullName)
{
    for (CCrate* crate : m_crates) {
        if (crate->GetFullName() == fullName)
            return crate;
    }
    return nullptr;
}

bool CCrateManager::CrateExists(const std::u16string& fullName) { return FindCrateByName(fullName) != nullptr; }

// The locks cover the search only, not the later use of the returned pointer.
CCrate* CCrateManager::FindCrateByName(const std::u16string& fullName)
{
    BothLocks locks(*this);
    return FindLocked(fullName);
}

// Compares addresses without following the pointer, so it can be asked about a crate that may
// already be deleted.
bool CCrateManager::IsListed(CCrate* crate)
{
    BothLocks locks(*this);
    return std::find(m_crates.begin(), m_crates.end(), crate) != m_crates.end();
}

// Returns the base itself when free, otherwise the first free number after it: with "Party" and
// "Party 1" listed the result is "Party 2". The name is not reserved, since the locks are released
// on return.
std::u16string CCrateManager::MakeUniqueCrateName(const std::u16string& base)
{
    BothLocks locks(*this);
    if (!FindLocked(base))
        return base;
    for (int n = 1;; ++n) {
        const std::u16string name = base + u" " + Utf8ToWide(std::to_string(n));
        if (!FindLocked(name))
            return name;
    }
}

// The caller must hold both locks and have checked that the name is free. The manager owns the new
// crate. No message goes out from here, because callers announce it after unlocking.
CCrate* CCrateManager::MakeLocked(const std::u16string& fullName)
{
    auto* crate = new CCrate(fullName);
    m_crates.push_back(crate);
    return crate;
}

// Walks from the outermost ancestor down to the crate itself, making what is missing. If A exists
// and the name asks for C under B under A, then B is made under A and C under B, and each of the
// two gets its own kAddedCrate. An empty name gives nullptr.
CCrate* CCrateManager::GetOrCreateCrate(const std::u16string& fullName)
{
    if (fullName.empty())
        return nullptr;
    std::vector<CCrate*> made;
    CCrate* result = nullptr;
    {
        BothLocks locks(*this);
        CCrate* previous = nullptr;
        std::vector<std::u16string> names = cratename::AncestorNames(fullName);
        names.push_back(fullName);
        for (const std::u16string& name : names) {
            CCrate* crate = FindLocked(name);
            if (!crate) {
                crate = MakeLocked(name);
                // Only a crate made here is given a parent; one already listed keeps the parent it
                // has.
                if (previous)
                    crate->SetParent(previous);
                made.push_back(crate);
            }
            previous = crate;
        }
        result = previous;
    }
    // Announced after the locks are released and in order of creation, so a parent is posted
    // before its child.
    for (CCrate* crate : made)
        PostInternalMessage(kAddedCrate, crate, this);
    return result;
}

// Gives the lowest free number: with "crate 1" and "crate 3" listed the result is "crate 2". Empty
// when every number up to kMaxNumberedCrates is taken. The caller must hold both locks and use the
// name before releasing them.
std::u16string CCrateManager::FreeNumberedNameLocked()
{
    for (int n = 1; n <= kMaxNumberedCrates; ++n) {
        const std::u16string name = u"crate " + Utf8ToWide(std::to_string(n));
        if (!FindLocked(name))
            return name;
    }
    return std::u16string();
}

// Returns nullptr when no numbered name is free. Importers pass false for postReorder and post a
// single kReorderedCrates at the end, which avoids a sort and a write of the order for each crate.
CCrate* CCrateManager::NewCrate(bool postReorder)
{
    CCrate* crate = nullptr;
    {
        BothLocks locks(*this);
        // Picking the name and listing the crate share one lock scope, so two threads can't end up
        // with the same number.
        const std::u16string name = FreeNumberedNameLocked();
        if (name.empty())
            return nullptr;
        crate = MakeLocked(name);
    }
    PostInternalMessage(kAddedCrate, crate, this);
    PostInternalMessage(kFocusOnCrate, crate, this);
    PostInternalMessage(kWriteCrateProperties, crate, this);
    if (postReorder)
        PostInternalMessage(kReorderedCrates, crate, this);
    ChangeCrateCount(1);
    return crate;
}

// Unlike GetOrCreateCrate, this makes no ancestors and sets no parent.
CSmartCrate* CCrateManager::GetOrCreateSmartCrate(const std::u16string& fullName)
{
    if (fullName.empty())
        return nullptr;
    CSmartCrate* crate = nullptr;
    {
        BothLocks locks(*this);
        // Plain and smart crates share one set of names. If a plain crate holds the name, the
        // result is nullptr rather than a second crate of that name.
        if (CCrate* held = FindLocked(fullName))
            return held->IsSmartCrate() ? static_cast<CSmartCrate*>(held) : nullptr;
        crate = new CSmartCrate(fullName);
        m_crates.push_back(crate);
    }
    // Done outside the locks but before kAddedSmartCrate is posted, so the crate is registered by
    // the time it is announced.
    if (CSmartCrateManager* smart = GetSmartCrateManager())
        smart->RegisterSmartCrate(crate);
    PostInternalMessage(kAddedSmartCrate, crate, this);
    return crate;
}

// Draws from the same numbers as NewCrate, so after a plain "crate 1" the first smart crate
// becomes "crate 2".
CSmartCrate* CCrateManager::NewSmartCrate()
{
    CSmartCrate* crate = nullptr;
    {
        BothLocks locks(*this);
        const std::u16string name = FreeNumberedNameLocked();
        if (name.empty())
            return nullptr;
        crate = new CSmartCrate(name);
        m_crates.push_back(crate);
    }
    if (CSmartCrateManager* smart = GetSmartCrateManager())
        smart->RegisterSmartCrate(crate);
    crate->MarkChanged();
    PostInternalMessage(kAddedSmartCrate, crate, this);
    PostInternalMessage(kFocusOnCrate, crate, this);
    PostInternalMessage(kReorderedCrates, crate, this);
    ChangeCrateCount(1);
    return crate;
}

// A pointer that is not in the list, null included, is ignored without being followed.
void CCrateManager::DeleteCrate(CCrate* crate)
{
    {
        BothLocks locks(*this);
        auto it = std::find(m_crates.begin(), m_crates.end(), crate);
        if (it == m_crates.end())
            return;
        // Taken off the list first, so no other thread can look the crate up while it is being
        // deleted outside the locks.
        m_crates.erase(it);
    }
    crate->Delete();
    ChangeCrateCount(-1);
    delete crate;
}

// Moves a listed crate to the place right behind another: in A, B, C, moving C behind A gives A,
// C, B. If the other is null or not listed, the crate goes to the front. An unlisted crate, or one
// placed after itself, changes nothing.
void CCrateManager::InsertCrate(CCrate* crate, CCrate* after)
{
    BothLocks locks(*this);
    auto it = std::find(m_crates.begin(), m_crates.end(), crate);
    if (it == m_crates.end() || crate == after)
        return;
    m_crates.erase(it);
    // Searched only after the erase, which shifts the elements and makes earlier iterators
    // invalid.
    auto at = after ? std::find(m_crates.begin(), m_crates.end(), after) : m_crates.end();
    m_crates.insert(at == m_crates.end() ? m_crates.begin() : at + 1, crate);
}

// A null newParent means the top level. Moving nothing, or a crate into itself, is refused
// silently; the other two refusals tell the user through the status bar.
bool CCrateManager::CanMoveCrate(CCrate* crate, CCrate* newParent)
{
    if (!crate || crate == newParent)
        return false;
    const std::u16string moved = crate->BuildFullName(true, newParent);
    // A crate that stays under its present parent keeps its full name and would otherwise clash
    // with itself, hence the first test.
    if (moved != crate->GetFullName() && CrateExists(moved)) {
        SetStatusBarMessage(kSameNameText, true, kStatusShowMs, 0);
        return false;
    }
    // Climbs from the new parent to the top. Meeting the crate on the way means the move would
    // close a loop in the tree, and walks along the parents would then never end.
    for (CCrate* up = newParent; up; up = up->GetParentCrate()) {
        if (up == crate) {
            SetStatusBarMessage(kSubcrateOfItselfText, true, kStatusShowMs, 0);
            return false;
        }
    }
    return true;
}

bool CCrateManager::ReparentCrate(CCrate* crate, CCrate* newParent)
{
    if (!CanMoveCrate(crate, newParent))
        return false;
    // The parent is set first, so that the rename to the unchanged name runs with the new parent
    // in place.
    crate->SetParent(newParent);
    crate->Rename(crate->GetName());
    return true;
}

// Rebuilds the list depth by depth so that subcrates follow their parent and siblings keep their
// order. Take B, A1, A, A2, with A1 and A2 under A: depth 0 gives B, A, then depth 1 inserts A2
// and A1 behind A, for B, A, A1, A2.
void CCrateManager::SortCrates()
{
    BothLocks locks(*this);
    std::vector<CCrate*> work;
    work.swap(m_crates);
    std::vector<CCrate*> dropped;
    for (int32_t depth = 0; !work.empty(); ++depth) {
        std::vector<CCrate*> rest;
        bool any = false;
        // Runs backwards because each crate is inserted at the front or directly behind its
        // parent, which reverses the order again. Going forwards would flip siblings on every
        // sort.
        for (auto it = work.rbegin(); it != work.rend(); ++it) {
            CCrate* crate = *it;
            if (crate->GetDepth() != depth)
                continue;
            any = true;
            CCrate* parent = crate->GetParentCrate();
            if (!parent) {
                m_crates.insert(m_crates.begin(), crate);
                continue;
            }
            // Parents were placed in the pass before, so a listed parent is found here. This is
            // why the passes go from shallow to deep.
            auto at = std::find(m_crates.begin(), m_crates.end(), parent);
            if (at == m_crates.end())
                dropped.push_back(crate); // its parent is not listed
            else
                m_crates.insert(at + 1, crate);
        }
        // Collected in a second, forward loop so the deeper crates keep their relative order for
        // the next pass.
        for (CCrate* crate : work) {
            if (crate->GetDepth() != depth)
                rest.push_back(crate);
        }
        work.swap(rest);
        // An empty pass alone does not end the loop, since deeper crates may follow a gap. Past
        // depth 64 an empty pass does, which guarantees that the loop finishes.
        if (!any && depth > 64) {
            // Depths that cannot be reached: kept at the end rather than lost.
            m_crates.insert(m_crates.end(), work.begin(), work.end());
            break;
        }
    }
    // A crate whose parent is not listed keeps its place at the end, so the
    // manager still owns it.
    m_crates.insert(m_crates.end(), dropped.begin(), dropped.end());
}

// A snapshot lets callers loop over the crates without the locks and while the list changes. The
// pointers still belong to the manager.
std::vector<CCrate*> CCrateManager::CopyCrateList()
{
    BothLocks locks(*this);
    return m_crates;
}

// The crate is made on first use, even when the song is null; a null song is just not added.
CCrate* CCrateManager::AddToRecordedCrate(CSongInfo* song)
{
    CCrate* crate = FindCrateByName(u"Recorded");
    if (!crate) {
        crate = GetOrCreateCrate(u"Recorded");
        PostInternalMessage(kChangedCrates, nullptr, this);
    }
    if (crate && song) {
        song->SetInLibrary(true);
        crate->LockTree();
        crate->AddSong(song);
        crate->UnlockTree();
    }
    return crate;
}

// Visits every listed crate, subcrates included, plus the three built-in ones.
void CCrateManager::RemoveSongFromAllCrates(CSongInfo* song)
{
    if (!song)
        return;
    std::vector<CCrate*> crates = CopyCrateList();
    crates.insert(crates.end(), {m_trackStack.get(), m_allAudio.get(), m_allVideos.get()});
    for (CCrate* crate : crates) {
        crate->LockTree();
        // Tested under the tree lock, so the answer still holds when the song is removed.
        if (crate->ContainsSong(song))
            crate->RemoveSong(song, true);
        crate->UnlockTree();
    }
}

// Starts from the top-level crates only, so subcrates depend on CCrate::RemoveSongs reaching down
// the tree.
void CCrateManager::RemoveSongsFromAllCrates(const std::vector<CSongInfo*>& songs, bool record)
{
    std::vector<CCrate*> crates;
    for (CCrate* crate : CopyCrateList()) {
        if (!crate->GetParentCrate())
            crates.push_back(crate);
    }
    crates.insert(crates.end(), {m_trackStack.get(), m_allAudio.get(), m_allVideos.get()});
    for (CCrate* crate : crates) {
        std::unique_ptr<CCrate::UnrecordedScope> unrecorded;
        // Lives until the end of this pass of the loop, so it covers both the removal and the
        // unlocking of the tree.
        if (!record)
            unrecorded = std::make_unique<CCrate::UnrecordedScope>(*crate);
        crate->LockTree();
        crate->RemoveSongs(songs);
        crate->UnlockTree();
    }
}

// As in RemoveSongsFromAllCrates, only top-level crates are called and Clear has to reach their
// subcrates.
void CCrateManager::ClearAllCrates()
{
    std::vector<CCrate*> crates = {m_allAudio.get(), m_allVideos.get()};
    for (CCrate* crate : CopyCrateList()) {
        if (!crate->GetParentCrate())
            crates.push_back(crate);
    }
    crates.push_back(m_trackStack.get());
    for (CCrate* crate : crates)
        crate->Clear();
}

void CCrateManager::ReplaceSongInAllCrates(CSongInfo* oldSong, CSongInfo* newSong)
{
    if (!oldSong || !newSong)
        return;
    std::vector<CCrate*> crates = CopyCrateList();
    crates.insert(crates.end(), {m_trackStack.get(), m_allAudio.get(), m_allVideos.get()});
    for (CCrate* crate : crates) {
        crate->LockTree();
        if (crate->ContainsSong(oldSong))
            crate->ReplaceSong(oldSong, newSong);
        crate->UnlockTree();
    }
}

// Sums CountSong over the listed crates and the track stack. The All Audio and All Videos crates
// are left out.
int32_t CCrateManager::CountCratesHoldingSong(CSongInfo* song)
{
    int32_t count = 0;
    std::vector<CCrate*> crates = CopyCrateList();
    crates.push_back(m_trackStack.get());
    for (CCrate* crate : crates)
        count += crate->CountSong(song);
    return count;
}

// Asks the track stack first, which can spare copying the list. All Audio and All Videos do not
// count, so a song found only there gives false.
bool CCrateManager::IsSongInAnyCrate(CSongInfo* song)
{
    if (m_trackStack->ContainsSong(song))
        return true;
    for (CCrate* crate : CopyCrateList()) {
        if (crate->ContainsSong(song))
            return true;
    }
    return false;
}

// The count never drops below zero: at 0, a delta of -1 stores 0. A failed exchange reloads held,
// so the limit is worked out again from the newest value; a plain atomic add could not apply it.
void CCrateManager::ChangeCrateCount(int32_t delta)
{
    int32_t held = m_crateCount.load();
    while (!m_crateCount.compare_exchange_weak(held, std::max(0, held + delta))) {
    }
}

// Deletes the crates that the callback emptied. A crate going from 3 songs to 0 is removed, while
// one that had 0 before stays. One that still has children, or for which hasFile returns true,
// stays too. hasFile may be empty.
void CCrateManager::RemoveCratesEmptiedBy(const std::function<void()>& removeSongs,
                                          const std::function<bool(CCrate*)>& hasFile)
{
    std::vector<CCrate*> emptyBefore;
    for (CCrate* crate : CopyCrateList()) {
        if (crate->GetCount() == 0)
            emptyBefore.push_back(crate);
    }
    removeSongs();
    // Deepest first: a parent goes after its children.
    std::vector<CCrate*> crates = CopyCrateList();
    std::sort(crates.begin(), crates.end(), [](CCrate* a, CCrate* b) { return a->GetDepth() > b->GetDepth(); });
    for (CCrate* crate : crates) {
        // IsListed must come first: the callback, or a receiver of an earlier kRemoveCrate, may
        // have taken the crate away, and the later tests follow the pointer.
        if (!IsListed(crate) || crate->GetCount() != 0 || crate->GetChildCount() != 0)
            continue;
        if (std::find(emptyBefore.begin(), emptyBefore.end(), crate) != emptyBefore.end())
            continue;
        if (hasFile && hasFile(crate))
            continue;
        // Goes out while the crate is still alive and listed. With this manager as the sender,
        // OnMessage leaves the list alone, and the entry is erased just below.
        SendInternalMessage(kRemoveCrate, crate, this);
        {
            BothLocks locks(*this);
            m_crates.erase(std::remove(m_crates.begin(), m_crates.end(), crate), m_crates.end());
        }
        // Detached before deletion, so its parent, whose turn comes later, no longer has it as a
        // child.
        crate->SetParent(nullptr);
        delete crate;
    }
}

// ---- Crates from history sessions and drops --------------------------------------------

bool CCrateManager::CrateFromHistorySession(CSongReviewSession* session)
{
    if (!session)
        return false;
    // A session that is not loaded yet can't be read, so it is queued and the call returns false.
    // Its load message brings it back here through HistorySessionLoaded.
    if (!session->IsLoaded()) {
        std::lock_guard<CLock> guard(m_historyLock);
        // One registration serves the whole queue.
        if (!m_historyRegistered) {
            RegisterMessageReceiver(kReviewSessionLoadUpdate, this);
            RegisterMessageReceiver(kReviewSessionLoadingComplete, this);
            m_historyRegistered = true;
        }
        // Keeps the session alive in the queue. The reference is given back when it loads, when
        // loading completes, or in the destructor.
        session->AddRef();
        m_pendingSessions.push_back(session);
        return false;
    }
    // A session without a name falls back to "crate", and a name already in use gets a number, so
    // existing crates are not mixed with the session.
    const char16_t* name = session->GetText(kColumnSessionName);
    CCrate* crate = GetOrCreateCrate(MakeUniqueCrateName(name && *name ? name : u"crate"));
    if (!crate)
        return false;
    CSongReviewManager* history = GetSongReviewManager();
    // Without a review manager only played entries are taken.
    const bool onlyPlayed = history ? history->IsOnlyPlayed() : true;
    for (CSongReviewEntry* entry : session->CopyEntries()) {
        const char16_t* path = entry->GetText(kColumnPath);
        const void* played = entry->GetValue(kColumnPlayedMark);
        // The mark is a pointer to a byte; both a null pointer and a zero byte mean not played.
        const bool wasPlayed = played && *static_cast<const uint8_t*>(played);
        CSongInfo* song = path && (wasPlayed || !onlyPlayed) ? GetCrateSong(path) : nullptr;
        if (song) {
            song->SetInLibrary(true);
            crate->LockTree();
            crate->AddSong(song);
            crate->UnlockTree();
        }
        // Runs for skipped entries as well, since each copied entry has to be released.
        entry->Release();
    }
    PostInternalMessage(kReorderedCrates, crate, this);
    return true;
}

// Handles the load message for one session. Sessions that were not queued here are left alone,
// though kChangedCrates is still posted.
void CCrateManager::HistorySessionLoaded(CSongReviewSession* session)
{
    bool pending = false;
    {
        std::lock_guard<CLock> guard(m_historyLock);
        auto it = std::find(m_pendingSessions.begin(), m_pendingSessions.end(), session);
        if (it != m_pendingSessions.end()) {
            m_pendingSessions.erase(it);
            pending = true;
        }
    }
    if (pending) {
        // Called without m_historyLock, because it takes that lock itself if the session turns out
        // not to be loaded. It then queues the session again with a reference of its own, so the
        // Release below stays balanced.
        CrateFromHistorySession(session);
        if (CSongReviewManager* history = GetSongReviewManager())
            history->ReleaseSession(session);
        session->Release();
    }
    std::lock_guard<CLock> guard(m_historyLock);
    // Checked under a fresh lock, as new sessions may have been queued meanwhile; the messages are
    // given up only when the queue is empty.
    if (m_pendingSessions.empty() && m_historyRegistered) {
        UnregisterMessageReceiver(kReviewSessionLoadUpdate, this);
        UnregisterMessageReceiver(kReviewSessionLoadingComplete, this);
        m_historyRegistered = false;
    }
    PostInternalMessage(kChangedCrates, nullptr, this);
}

// A taken name leads to a new numbered crate instead of a merge: importing "Jazz" while "Jazz" is
// listed gives "crate 1" if that is free.
CCrate* CCrateManager::CrateForImport(const std::u16string& name)
{
    if (name.empty() || CrateExists(name))
        return NewCrate(false);
    return GetOrCreateCrate(name);
}

namespace {

// Ignores trailing slashes: "/Music/Jazz/" gives "Jazz". The path "/" gives an empty name, for
// which CrateForImport makes a numbered crate.
std::u16string LastComponent(std::u16string path)
{
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Each folder and each playlist gets its own crate, while all loose songs of one drop share a
// single crate. Returns the crate used last, or nullptr when nothing could be taken.
CCrate* CCrateManager::ImportDroppedPaths(const std::vector<std::u16string>& paths)
{
    if (paths.empty())
        return nullptr;
    CCrate* last = nullptr;
    CCrate* songsCrate = nullptr;
    CDatabaseManager* database = GetDatabaseManager();
    for (const std::u16string& path : paths) {
        if (IsFolder(path)) {
            CCrate* crate = CrateForImport(LastComponent(path));
            if (crate && database)
                database->ImportFolder(path, crate->GetFullName(), true);
            last = crate ? crate : last;
        } else if (IsRegularFile(path) && IsM3uFile(path)) {
            std::u16string name = LastComponent(path);
            // Cuts at the last dot only, so "set.v2.m3u8" becomes "set.v2". IsM3uFile has already
            // made sure there is a dot.
            name = name.substr(0, name.find_last_of(u'.'));
            CCrate* crate = CrateForImport(name);
            // The crate may be null when no numbered name was free; the songs then still enter the
            // library.
            ImportM3uToCrate(path, crate);
            PostInternalMessage(kChangedCrates, nullptr, this);
            last = crate ? crate : last;
        } else if (CSongInfo* song = GetCrateSong(path)) {
            // Made at the first loose song, so a drop of folders alone leaves no empty crate
            // behind.
            if (!songsCrate)
                songsCrate = NewCrate(false);
            if (!songsCrate)
                continue;
            song->SetInLibrary(true);
            songsCrate->LockTree();
            songsCrate->AddSong(song);
            songsCrate->UnlockTree();
            last = songsCrate;
        }
    }
    if (songsCrate)
        songsCrate->MarkChanged();
    PostInternalMessage(kChangedCrates, nullptr, this);
    if (last)
        PostInternalMessage(kReorderedCrates, last, this);
    return last;
}

// The id decides what data points to. Returning false leaves the message to other receivers as
// well; true is returned for the two sorting messages.
bool CCrateManager::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kReplaceSong: {
        const auto* replacement = static_cast<const SongReplacement*>(data);
        if (replacement)
            ReplaceSongInAllCrates(replacement->oldSong, replacement->newSong);
        return false; // others take it too
    }
    case kRemoveCrate: {
        auto* crate = static_cast<CCrate*>(data);
        bool removed = false;
        {
            BothLocks locks(*this);
            auto it = std::find(m_crates.begin(), m_crates.end(), crate);
            // RemoveCratesEmptiedBy sends this message itself and erases the entry afterwards,
            // hence the test of the sender. The crate is only unlisted here, not deleted.
            if (it != m_crates.end() && sender != this) {
                m_crates.erase(it);
                removed = true;
            }
        }
        if (removed)
            SendInternalMessage(kChangedCrates, nullptr, this);
        return false;
    }
    case kRemoveSongs: {
        const auto* songs = static_cast<const std::vector<CSongInfo*>*>(data);
        CDatabaseManager* database = GetDatabaseManager();
        // What the song database removes (a drive that left) is not recorded.
        const bool record = !database || sender != &database->GetSongDatabase();
        if (songs)
            RemoveSongsFromAllCrates(*songs, record);
        return false;
    }
    case kRemoveAllSongs:
        ClearAllCrates();
        return false;
    // Sorts and then stores the order on the drives, whereas kSortCrates sorts in memory only.
    case kReorderedCrates:
        SortCrates();
        WriteCrateOrderEverywhere();
        return true;
    case kSortCrates:
        SortCrates();
        return true;
    case kReviewSessionLoadUpdate:
        HistorySessionLoaded(static_cast<CSongReviewSession*>(data));
        return false;
    // Loading is over, so sessions still queued get no crate. They are taken out under the lock
    // and released outside it.
    case kReviewSessionLoadingComplete: {
        std::vector<CSongReviewSession*> dropped;
        {
            std::lock_guard<CLock> guard(m_historyLock);
            if (m_pendingSessions.empty())
                return false;
            dropped.swap(m_pendingSessions);
            UnregisterMessageReceiver(kReviewSessionLoadUpdate, this);
            UnregisterMessageReceiver(kReviewSessionLoadingComplete, this);
            m_historyRegistered = false;
        }
        for (CSongReviewSession* session : dropped)
            session->Release();
        return false;
    }
    default:
        return false;
    }
}

// ---- Playlists ------------------------------------------------------------------------

bool IsM3uFile(const std::u16string& path)
{
    // Ignores the case of ASCII letters in the path; the extension itself must be given in lower
    // case. "MIX.M3U" matches, while ".m3u" and "/Music/.m3u" do not.
    auto endsWith = [&path](const std::u16string& extension) {
        // Also makes sure there is a character before the extension for the last test to look at.
        if (path.size() <= extension.size())
            return false;
        const std::u16string tail = path.substr(path.size() - extension.size());
        for (size_t i = 0; i < tail.size(); ++i) {
            char16_t c = tail[i];
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != extension[i])
                return false;
        }
        // Not a name that is only the extension after a folder separator.
        return path[path.size() - extension.size() - 1] != u'/';
    };
    return endsWith(u".m3u") || endsWith(u".m3u8");
}

namespace {

// The root of the drive holding the path ("/" when none is known).
std::u16string DriveRootOf(const std::u16string& path)
{
    if (CDatabaseManager* database = GetDatabaseManager()) {
        const std::u16string root = database->GetVolumeRoot(database->GetVolumeKeyForPath(path));
        if (!root.empty())
            return root;
    }
    return u"/";
}

// A volume key of 0 means no drive is known for the path; without a database none is.
bool OnKnownDrive(const std::u16string& path)
{
    CDatabaseManager* database = GetDatabaseManager();
    return database && database->GetVolumeKeyForPath(path) != 0;
}

} // namespace

// Turns one playlist line into a library song and adds it to the crate, if there is one. False
// means the line led to no song, which lets the caller try another decoding. playlistFolder must
// end with a slash, as the line is appended to it directly.
bool AddM3uEntry(const std::u16string& rawLine, const std::u16string& playlistFolder, CCrate* crate)
{
    std::u16string line = rawLine;
    while (!line.empty() && (line.back() == u'\r' || line.back() == u'\n'))
        line.pop_back();
    // A zero character would cut the path short once it is passed on as a C string.
    if (line.empty() || line.find(u'\0') != std::u16string::npos)
        return false;
    // Done before the tests below, which look for forward slashes only: "D:\Music\x.mp3" ends up
    // as "/Music/x.mp3".
    for (char16_t& c : line) {
        if (c == u'\\')
            c = u'/';
    }
    // A drive letter ("D:/Music/x.mp3") stands for the playlist's own drive.
    if (line.size() >= 3 && line[1] == u':' && line[2] == u'/')
        line.erase(0, 2);
    const std::u16string root = DriveRootOf(playlistFolder);
    std::u16string candidate;
    if (line[0] == u'/') {
        // Rooted on the playlist's drive; else absolute on a known drive.
        candidate = CCrateJournal::JoinToDriveRoot(root, line);
        // The second reading is tried only if the first gives no regular file, so a match on the
        // playlist's own drive wins.
        if ((candidate.empty() || !IsRegularFile(candidate)) &&
            OnKnownDrive(line))
            candidate = CCrateJournal::JoinToDriveRoot(u"/", line);
    } else {
        // Relative to the playlist's folder, never above its drive's root.
        if (playlistFolder.size() < root.size())
            return false;
        // With root "/" and folder "/Music/Lists/", the line "a.mp3" is joined as
        // "Music/Lists/a.mp3". An empty result means the path was not accepted.
        candidate = CCrateJournal::JoinToDriveRoot(root, playlistFolder.substr(root.size()) + line);
    }
    if (candidate.empty() || !IsRegularFile(candidate))
        return false;
    CSongInfo* song = GetCrateSong(candidate);
    if (!song)
        return false;
    song->SetInLibrary(true);
    if (crate) {
        crate->LockTree();
        crate->AddSong(song);
        crate->UnlockTree();
    }
    return true;
}

// True means the file was opened and read, even if no line matched a song. With a null crate the
// songs only enter the library.
bool ImportM3uToCrate(const std::u16string& path, CCrate* crate)
{
    // Only a regular file is read (a FIFO or a device never blocks us).
    if (!IsRegularFile(path))
        return false;
    std::FILE* file = std::fopen(WideToUtf8(path).c_str(), "rb");
    if (!file)
        return false;
    const size_t slash = path.find_last_of(u'/');
    // Keeps the final slash, as AddM3uEntry needs: "/Music/a.m3u" gives "/Music/".
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, file)) {
        const std::string line(buffer, std::strlen(buffer));
        // Lines starting with # are comments or directives such as #EXTM3U, not paths.
        if (line.empty() || line[0] == '#')
            continue;
        // The encoding is not known, so both are tried. In UTF-8 "é" is two bytes, which Latin-1
        // reads as "Ã©"; such a path normally finds no file, and the second reading then decides.
        // Plain ASCII reads the same either way.
        if (!AddM3uEntry(Latin1ToWide(line), folder, crate))
            AddM3uEntry(Utf8ToWide(line), folder, crate);
    }
    std::fclose(file);
    if (crate)
        crate->MarkChanged();
    return true;
}

// ---- The running program ---------------------------------------------------------------

CSongInfo* LibrarySongForPath(const std::u16string& path)
{
    CDatabaseManager* database = GetDatabaseManager();
    if (!database)
        return nullptr;
    // A song already known is returned without looking at the disk, so it is found even when its
    // file can't be reached.
    if (CSongInfo* song = database->FindSong(path))
        return song;
    // A new song only for a regular file (no FIFO, device or folder).
    if (!IsRegularFile(path))
        return nullptr;
    return database->GetOrCreateSong(path.c_str(), false, true);
}

// The track stack is not in the list, so it has to be tested first; otherwise GetOrCreateCrate
// would make an ordinary crate under that name.
CCrate* CCrateManager::GetImportCrate(const std::u16string& name)
{
    if (m_trackStack && name == m_trackStack->GetFileName())
        return m_trackStack.get();
    return GetOrCreateCrate(name);
}

// Called by the directory reader through the hook set below. Without a manager, a song or a crate
// name it does nothing.
void AddImportedSongToCrate(const std::u16string& name, CSongInfo* song)
{
    CCrateManager* manager = GetCrateManager();
    CCrate* crate = manager && song ? manager->GetImportCrate(name) : nullptr;
    if (!crate)
        return;
    crate->LockTree();
    crate->AddSong(song);
    crate->UnlockTree();
}

// Only stores the two steps; the manager comes into being when the create step runs.
void InstallCrateManagerHooks()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        new CCrateManager(); // becomes the global
        SetCrateSongSource(LibrarySongForPath);
        CDirectoryReaderManager::SetCrateHook(AddImportedSongToCrate);
        return true;
    };
    hooks.destroy = [] {
        CCrateManager* manager = g_crateManager;
        if (!manager)
            return;
        // The reverse of creation: both hooks are cleared before the manager they lead to is
        // deleted.
        CDirectoryReaderManager::SetCrateHook(nullptr);
        SetCrateSongSource(nullptr);
        delete manager;
    };
    SetGlobalStepHooks(EGlobalStep::CrateManager, hooks);
}

// Both callbacks look the manager up on each call instead of capturing it, so the link may outlive
// it: then no song counts as held and nothing is dropped.
void ConnectCratesToDatabase(CDatabaseManager& database)
{
    CDatabaseManager::CrateLink link;
    link.holdsSong = [](CSongInfo* song) {
        CCrateManager* manager = GetCrateManager();
        return manager && manager->IsSongInAnyCrate(song);
    };
    link.dropFromWorkingCrate = [](CSongInfo* song) {
        CCrateManager* manager = GetCrateManager();
        if (CCrate* stack = manager ? manager->GetTrackStack() : nullptr) {
            stack->LockTree();
            stack->RemoveSong(song, true);
            stack->UnlockTree();
        }
    };
    database.SetCrateLink(std::move(link));
}
