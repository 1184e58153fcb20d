/*
 * Re-links library songs whose files have gone: it gathers other audio files, scores them against
 * each song's texts and replaces a song when its best match is strong enough. A Start call stores
 * the parameters and launches the worker, whose Search lists the missing songs, walks folders to
 * fill the candidate list, scores the pairs and reports through posted messages. The atomic
 * running flag is the stop signal: the loops poll it, and a stop clears it and then joins the
 * worker. Song records are held by references in the two lists, which ReleaseLists gives back.
 */
#include "library/FileRelocator.h"

#include "core/BigRect.h"
#include "core/ControllerParts.h"
#include "core/GlobalManagers.h"
#include "core/LogFiles.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/DatabaseManager.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "platform/DirectoryListing.h"
#include "platform/Drives.h"
#include "platform/ThreadLocale.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Set and deleted by the start-up step's hooks; null outside that span unless a test puts its own
// relocator here.
CFileRelocator* g_relocator = nullptr;

constexpr uint32_t kRelocatorStatusMs = 3000;
// Far deeper than any real folder tree; a walk that gets here is in a loop
// the link test cannot see (a bind mount of a folder into itself).
constexpr size_t kMaxDepth = 64;

// The format must hold exactly one %s. At most 2047 bytes of UTF-8 come through, so a very long
// path is cut short instead of overrunning the buffer.
std::u16string Formatted(const char* format, const std::u16string& value)
{
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, format, WideToUtf8(value).c_str());
    return Utf8ToWide(buffer);
}

// Keeps null apart from an empty string, and copies the text so that stored facts do not depend on
// the pointer staying valid.
std::optional<std::u16string> TextOf(const char16_t* text)
{
    if (text == nullptr)
        return std::nullopt;
    return std::u16string(text);
}

// Folds only characters below 0x80: "ABC" and "abc" become equal, while "É" and "é" stay
// different.
std::u16string Lower(const std::u16string& text)
{
    std::u16string lower = text;
    for (char16_t& c : lower) {
        if (c < 0x80)
            c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
    }
    return lower;
}

bool Present(const std::optional<std::u16string>& text) { return text && !text->empty(); }

// Two absent or empty texts are not a match; otherwise untagged files would gain points for what
// both of them lack.
bool EqualTexts(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b)
{
    return Present(a) && Present(b) && *a == *b;
}

bool EndsWith(const std::string& text, const char* ending)
{
    // The size test has to come first, because the unsigned subtraction would wrap for a text
    // shorter than the ending.
    const std::string end(ending);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// ---- Scoring ---------------------------------------------------------------

CFileRelocator::Facts CFileRelocator::FactsOf(CSongInfo* song)
{
    Facts facts;
    if (song == nullptr)
        return facts;
    facts.fileName = song->GetFileName();
    facts.folder = song->GetFolder().value_or(u"");
    facts.title = TextOf(song->GetText(kColumnTitle));
    facts.titleSort = TextOf(song->GetSortText(kColumnTitle));
    facts.length = TextOf(song->GetText(kColumnLengthText));
    facts.size = TextOf(song->GetText(kColumnSizeText));
    return facts;
}

// Example: "/Music/Artist/Album" against "/New/Artist/Album" with the same file name gives 1.0 for
// the name and 0.5 each for "/Album" and "/Artist/Album", then stops at the full path: 2.0 before
// title, length and size are looked at.
float CFileRelocator::Score(const Facts& missing, const Facts& candidate)
{
    float score = 0.0f;
    if (!missing.fileName.empty() && missing.fileName == candidate.fileName)
        score += 1.0f;
    else if (!missing.fileName.empty() && Lower(missing.fileName) == Lower(candidate.fileName))
        score += 0.75f;

    // Folder names count only once the file name has matched, so unrelated files in a like-named
    // folder gain nothing from it.
    if (score > 0.0f) {
        // The folder's tails, shortest first: "/Album", "/Artist/Album", ...
        const std::u16string& folder = missing.folder;
        const std::u16string lowerCandidate = Lower(candidate.folder);
        size_t end = folder.size();
        // Each round moves the end back to the separator just found, which makes the tail one
        // folder longer. A longer tail contains the shorter one, so the first that fails in both
        // spellings ends the loop.
        while (end > 0) {
            const size_t separator = folder.find_last_of(u"/\\", end - 1);
            if (separator == std::u16string::npos)
                break;
            const std::u16string tail = folder.substr(separator);
            if (candidate.folder.find(tail) != std::u16string::npos)
                score += 0.5f;
            else if (lowerCandidate.find(Lower(tail)) != std::u16string::npos)
                score += 0.25f;
            else
                break;
            end = separator;
        }
    }

    // The sort title is only a fallback, so the title adds 2.0 or 1.5 but never both.
    if (EqualTexts(missing.title, candidate.title))
        score += 2.0f;
    else if (EqualTexts(missing.titleSort, candidate.titleSort))
        score += 1.5f;
    if (EqualTexts(missing.length, candidate.length))
        score += 1.0f;
    if (EqualTexts(missing.size, candidate.size))
        score += 1.0f;
    return score;
}

bool CFileRelocator::IsExcludedFolder(const std::string& path, const std::string& name, const std::string& driveRoot,
                                      bool systemRoot)
{
    if (name.empty() || name[0] == '.' || path.size() < 3)
        return true;
    if (EndsWith(path, ".app") || EndsWith(path, ".backupdb") || EndsWith(path, ".pkg"))
        return true;
    // The root gets its trailing slash here so that the length test below works for
    // "/media/x/STICK" and "/media/x/STICK/" alike.
    std::string root = driveRoot;
    if (root.empty() || root.back() != '/')
        root.push_back('/');
    // True only for a direct child of the root: "/media/x/STICK/Windows" has 22 bytes, the 15 of
    // the root plus the 7 of the name. A "Windows" folder deeper down is still walked.
    const bool atRoot = path.size() == root.size() + name.size() && path.compare(0, root.size(), root) == 0;
    if (atRoot && (name == "WINDOWS" || name == "Windows"))
        return true;
    // The system's own trees below the root file system.
    return systemRoot && atRoot && (name == "proc" || name == "sys" || name == "dev" || name == "run");
}

void CFileRelocator::ShowStatus(const std::u16string& text)
{
    // Runs on the GUI thread for starts and stops and on the worker during a search, so the
    // observer must cope with both.
    SetStatusBarMessage(text, false, kRelocatorStatusMs, 0);
    if (m_statusObserver)
        m_statusObserver(text);
}

// ---- Life ------------------------------------------------------------------

CFileRelocator::CFileRelocator()
{
    ClearLogFile(kLogName);
    RegisterMessageReceiver(kRelocateLostFilesButton, this);
    RegisterMessageReceiver(kReadCandidateTags, this);
}

CFileRelocator::~CFileRelocator()
{
    // Messages are cut off first, then the worker is told to stop and joined, and only then are
    // the lists released; a worker still running would use members that are being destroyed.
    UnregisterMessageReceiver(kReadCandidateTags, this);
    UnregisterMessageReceiver(kRelocateLostFilesButton, this);
    m_running = false;
    JoinWorker();
    ReleaseLists();
}

void CFileRelocator::SetSearchRootsForTesting(std::vector<std::u16string> roots)
{
    std::lock_guard<std::mutex> guard(m_startLock);
    m_testRoots = std::move(roots);
}

void CFileRelocator::SetStatusObserverForTesting(std::function<void(const std::u16string&)> observer)
{
    m_statusObserver = std::move(observer);
}

void CFileRelocator::StartFolderSearch(const std::optional<std::u16string>& folder)
{
    {
        // The worker copies these fields under the same lock, so it sees either the old set of
        // parameters or the new one, not a mixture.
        std::lock_guard<std::mutex> guard(m_startLock);
        m_path.reset();
        m_singleFile = false;
        if (folder) {
            m_path = *folder;
            m_allDrives = false;
        } else {
            m_allDrives = true;
        }
    }
    if (!folder)
        ShowStatus(kAllDrivesText);
    StartWorker();
}

void CFileRelocator::StartSingleFileSearch(const std::optional<std::u16string>& path)
{
    {
        // With no path the single-file flag has no effect, because Search tests the all-drives
        // flag first.
        std::lock_guard<std::mutex> guard(m_startLock);
        m_path.reset();
        m_singleFile = true;
        if (path) {
            m_path = *path;
            m_allDrives = false;
        } else {
            m_allDrives = true;
        }
    }
    if (!path)
        ShowStatus(kAllDrivesText);
    StartWorker();
}

void CFileRelocator::StartWorker()
{
    // The exchange tests and claims the flag in one step, so two callers cannot both launch a
    // worker.
    if (m_running.exchange(true))
        return; // the running search takes the new parameters as it goes
    // A worker that ended by itself is still joinable, and assigning a new thread over a joinable
    // one would terminate the program.
    JoinWorker();
    m_found = 0;
    m_thread = std::thread([this] {
        platform::UseClassicLocaleOnThisThread();
        Search();
    });
}

void CFileRelocator::JoinWorker()
{
    // A thread that joins itself fails, hence the id test; the joinable test makes repeated calls
    // harmless.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CFileRelocator::WaitForSearch() { JoinWorker(); }

void CFileRelocator::StopSearch()
{
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        // Nothing has been asked for yet, so there is no worker to end and the status bar is left
        // as it is. The parameters outlive a search, so a stop after one has finished still clears
        // the status text.
        if (!m_path && !m_allDrives)
            return;
    }
    // The flag must be cleared before the join, or the join would last for the whole search. The
    // worker may be waiting for tags that this very thread should read; its wait has a time limit,
    // so the join still ends.
    m_running = false;
    JoinWorker();
    ReleaseLists();
    ShowStatus(u"");
}

void CFileRelocator::ReleaseLists()
{
    // Takes the list lock itself, which is not recursive, so callers must not hold it. Clearing
    // the lists after the releases leaves a second call with nothing to give back.
    std::lock_guard<std::mutex> guard(m_listLock);
    for (Candidate& candidate : m_candidates)
        candidate.song->Release();
    for (Missing& missing : m_missing)
        missing.song->Release();
    m_candidates.clear();
    m_missing.clear();
}

bool CFileRelocator::OnMessage(int32_t id, void* data, void*)
{
    if (id == kReadCandidateTags) {
        auto* song = static_cast<CSongInfo*>(data);
        if (song == nullptr)
            return false;
        // The worker sleeps on this event in MakeCandidate, so the tags are read before it is
        // signalled. The release comes last because the record may not outlive it.
        song->ReadSongInfo();
        song->SignalEvent();
        song->Release();
        return true;
    }
    if (id != kRelocateLostFilesButton)
        return false;
    // The button message stops the current search in either case; non-null data then starts a
    // fresh one over every drive, while null leaves it stopped.
    StopSearch();
    if (data != nullptr)
        StartFolderSearch(std::nullopt);
    return true;
}

// ---- The search ------------------------------------------------------------

void CFileRelocator::EndSearch()
{
    // Runs on the worker as its last act. The caller must have left the scope of the list lock,
    // which ReleaseLists takes again.
    m_running = false;
    ReleaseLists();
    PostInternalMessage(kRelocateLostFilesStop, nullptr, this);
    PostInternalMessage(kImportFinished, nullptr, this);
}

bool CFileRelocator::IsLibrarySongPresent(const std::u16string& path)
{
    CDatabaseManager* manager = GetDatabaseManager();
    if (manager == nullptr)
        return false;
    CSongDatabase& database = manager->GetSongDatabase();
    std::lock_guard<CLock> guard(database.GetLock());
    // A record that is itself marked missing counts as not present, so a file at its path can
    // still become a candidate.
    CSongInfo* song = database.FindSong(CDatabaseManager::NormalisePath(path));
    return song != nullptr && !song->IsMissing();
}

void CFileRelocator::MakeCandidate(const std::u16string& folder, const std::u16string& fileName)
{
    std::u16string path = folder;
    // Avoids a double slash when the folder is "/", and turns the empty folder of a file such as
    // "/a.mp3" back into "/".
    if (path.empty() || path.back() != u'/')
        path.push_back(u'/');
    path += fileName;
    const int32_t kind = SongFileKindForPath(path.c_str());
    // Files of no known song kind are dropped before a record is made or a log line written.
    if (kind == CSongInfo::kFileKindNone)
        return;
    AppendToLogFile(u"Scanning File: ", kLogName, false);
    AppendToLogFile(path, kLogName, true);
    const uint16_t key = platform::DriveKeyForPath(WideToUtf8(path));
    CSongInfo* song = CreateSongInfoForPath(key, path.c_str(), true);
    if (song == nullptr)
        return;
    // A format that cannot be read is still scored with what its record
    // has; so is a QuickTime record whose tags the GUI thread did not read
    // in time.
    song->AddRef(); // the candidate list's
    if (kind == CSongInfo::kFileKindQuickTime) {
        // Taken before posting, since the GUI thread may handle the message and release this
        // reference at once. It also keeps the record alive for a message handled after the wait
        // has timed out.
        song->AddRef(); // the message's
        PostInternalMessage(kReadCandidateTags, song, this);
        song->WaitEvent(kTagWaitMs);
    } else {
        song->ReadSongInfo();
    }
    Candidate candidate;
    candidate.song = song;
    candidate.facts = FactsOf(song);
    m_candidates.push_back(std::move(candidate));
}

void CFileRelocator::CollectFolder(const std::u16string& folder, const std::string& driveRoot, bool systemRoot)
{
    ShowStatus(Formatted("looking for replacement files in: %s", folder));
    Walk walk;
    walk.driveRoot = driveRoot;
    walk.systemRoot = systemRoot;
    // Read once per walk and shared by all levels of the recursion.
    for (const platform::Drive& drive : platform::ListDrives())
        walk.tableRoots.push_back(drive.mountPoint);
    std::string start = WideToUtf8(folder);
    // The walk joins names with its own slash, so "/media/x/STICK/" becomes "/media/x/STICK"; the
    // size test keeps "/" from becoming empty.
    while (start.size() > 1 && start.back() == '/')
        start.pop_back();
    CollectFolderEntries(start, platform::PathDeviceId(start), walk);
}

void CFileRelocator::CollectFolderEntries(const std::string& folder, uint64_t device, Walk& walk)
{
    std::vector<platform::DirectoryEntry> entries;
    // A folder that cannot be listed is passed over and the rest of the walk goes on.
    if (!platform::ListDirectory(folder, entries))
        return;
    const std::string base = folder == "/" ? folder : folder + "/";
    for (const platform::DirectoryEntry& entry : entries) {
        if (!m_running.load(std::memory_order_acquire))
            return;
        const std::string path = base + entry.name;
        if (entry.isDirectory) {
            // Depth is 0 in the starting folder, so folders up to 64 levels below it are entered.
            if (entry.isLink || IsExcludedFolder(path, entry.name, walk.driveRoot, walk.systemRoot) || walk.depth >= kMaxDepth)
                continue;
            // Another file system only when it is a drive of the table.
            if (device != 0 && entry.device != 0 && entry.device != device &&
                std::find(walk.tableRoots.begin(), walk.tableRoots.end(), path) == walk.tableRoots.end())
                continue;
            // The depth belongs to the current branch, so each increase is undone on return. The
            // subfolder's own device is passed down, which lets the walk go on inside a drive it
            // was allowed to enter; a device of 0 switches that comparison off.
            ++walk.depth;
            CollectFolderEntries(path, entry.device != 0 ? entry.device : device, walk);
            --walk.depth;
            continue;
        }
        if (!entry.name.empty() && entry.name[0] == '.')
            continue; // hidden files
        // Files already in use by a library song are not offered as replacements for another one.
        const std::u16string wide = PathFromBytes(path);
        if (!IsLibrarySongPresent(wide))
            MakeCandidate(PathFromBytes(folder), PathFromBytes(entry.name));
    }
}

void CFileRelocator::Search()
{
    CDatabaseManager* manager = GetDatabaseManager();
    if (manager == nullptr) {
        EndSearch();
        return;
    }
    {
        // The list lock is taken before the database lock, the same order as when
        // IsLibrarySongPresent runs during the walk.
        std::lock_guard<std::mutex> lists(m_listLock);
        CSongDatabase& database = manager->GetSongDatabase();
        std::lock_guard<CLock> guard(database.GetLock());
        database.VisitSongs([&](CSongInfo* song) {
            // After a stop the visitor merely returns for the remaining songs, which skips the
            // file check for each.
            if (!m_running.load(std::memory_order_acquire))
                return;
            // A true result from CheckFileExists is what puts a song on the missing list here;
            // songs from iTunes are left out.
            if (song->CheckFileExists() && !song->IsFromITunes()) {
                Missing missing;
                song->AddRef(); // kept while the search may replace it
                missing.song = song;
                missing.facts = FactsOf(song);
                m_missing.push_back(std::move(missing));
            }
        });
    }
    if (!m_running.load()) {
        EndSearch();
        return;
    }
    bool none = false;
    {
        std::lock_guard<std::mutex> lists(m_listLock);
        none = m_missing.empty();
    }
    // Ends without EndSearch, as nothing was replaced: the stop message is posted but
    // kImportFinished is not.
    if (none) {
        ShowStatus(kNoMissingText);
        m_running = false;
        ReleaseLists();
        PostInternalMessage(kRelocateLostFilesStop, nullptr, this);
        return;
    }

    std::optional<std::u16string> path;
    bool allDrives = false;
    bool singleFile = false;
    std::vector<std::u16string> testRoots;
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        path = m_path;
        allDrives = m_allDrives;
        singleFile = m_singleFile;
        testRoots = m_testRoots;
    }

    int32_t found = 0;
    {
        // Held through gathering and scoring, so the candidate indexes and song references stay
        // valid until the last replacement is done.
        std::lock_guard<std::mutex> lists(m_listLock);
        if (allDrives) {
            std::vector<std::u16string> roots = testRoots;
            const bool testing = !roots.empty(); // each stands for the root file system
            if (!testing) {
                for (uint16_t key : manager->GetDriveKeys()) {
                    const std::u16string root = manager->GetRootForVolumeKey(key);
                    if (!root.empty())
                        roots.push_back(root);
                }
            }
            for (const std::u16string& root : roots) {
                if (!m_running.load())
                    break;
                const std::string text = WideToUtf8(root);
                CollectFolder(root, text, testing || text == "/");
            }
        } else if (singleFile && path) {
            if (!IsLibrarySongPresent(*path)) {
                const size_t separator = path->find_last_of(u"/\\");
                if (separator != std::u16string::npos)
                    MakeCandidate(path->substr(0, separator), path->substr(separator + 1));
            }
        } else if (path) {
            // A folder of its own: the root file system's trees are skipped
            // only when the folder is the root itself.
            CollectFolder(*path, WideToUtf8(*path) + "/", WideToUtf8(*path) == "/");
        }

        if (m_running.load()) {
            for (Missing& missing : m_missing) {
                ShowStatus(Formatted("searching for missing file: %s", missing.song->GetPath()));
                for (size_t i = 0; i < m_candidates.size(); ++i) {
                    if (!m_running.load())
                        break;
                    const float score = Score(missing.facts, m_candidates[i].facts);
                    // Only a strictly higher score replaces the best, so the first candidate found
                    // wins a tie, and a score of 0 leaves the index at SIZE_MAX.
                    if (score > missing.bestScore) {
                        missing.bestScore = score;
                        missing.best = i;
                    }
                }
                if (!m_running.load())
                    break;
                // A matching file name alone gives exactly 1.0 and is passed over; with one
                // matching folder tail it reaches 1.5 and is taken.
                if (missing.best == SIZE_MAX || missing.bestScore <= 1.0f)
                    continue;
                const std::u16string newPath = m_candidates[missing.best].song->GetPath();
                AppendToLogFile(u"Replacing: " + missing.song->GetPath() + u" With: " + newPath, kLogName, true);
                // Only a replacement that took place is counted.
                if (manager->ReplaceSong(missing.song, newPath))
                    ++found;
            }
        }
    }
    // Also reached when a stop cuts the scoring short, so the count covers the replacements made
    // up to then.
    m_found = found;
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, found == 1 ? "found %d missing file" : "found %d missing files", found);
    ShowStatus(Utf8ToWide(buffer));
    EndSearch();
}

// ---- The program's relocator -----------------------------------------------

CFileRelocator* GetFileRelocator() { return g_relocator; }
// Only swaps the pointer; the relocator that was set before is not deleted.
void SetFileRelocatorForTesting(CFileRelocator* relocator) { g_relocator = relocator; }

void InstallFileRelocatorHooks()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        g_relocator = new CFileRelocator();
        return true;
    };
    hooks.destroy = [] {
        CFileRelocator* relocator = g_relocator;
        // Cleared before the delete, so nobody can fetch the relocator while its destructor is
        // waiting for the worker.
        g_relocator = nullptr;
        delete relocator;
    };
    SetGlobalStepHooks(EGlobalStep::FileRelocator, hooks);
    // The exit may ask for this before the relocator was made or after it was destroyed, hence the
    // null test.
    GetControllerPartCalls().stopFileRelocation = [] {
        if (g_relocator != nullptr)
            g_relocator->StopSearch();
    };
}
