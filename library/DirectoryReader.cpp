/*
 * Walks folders in small steps and turns the supported files found into library songs, as a
 * background job. Queued folders become readers at the head of one list; each Run drops finished
 * readers there, then steps the head reader once. Step hands a file to song creation and the crate
 * hook, and a subfolder back to the list as a new reader. The list has its own lock, which is not
 * held during a step, so folders can be queued meanwhile. An import is registered with the song
 * database before its reader is listed and deregistered after the reader is done.
 */
#include "library/DirectoryReader.h"

#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Held while the hook runs as well as while it is replaced, so SetCrateHook waits for a running
// call; a hook that called SetCrateHook itself would deadlock.
std::mutex g_hookLock;
CDirectoryReaderManager::CrateHook g_crateHook;

} // namespace

// ---- One folder ----------------------------------------------------------------

CDirectoryReader::CDirectoryReader(std::u16string folder, std::u16string crate, bool import, bool record)
    : m_folder(std::move(folder)), m_crate(std::move(crate)), m_import(import), m_record(record)
{
    // "/Music//" becomes "/Music", while "/" keeps its only character. Step adds the separator
    // itself when it builds an entry's path.
    while (m_folder.size() > 1 && m_folder.back() == u'/')
        m_folder.pop_back();
}

bool CDirectoryReader::IsExcludedFolder(const std::u16string& folder)
{
    static const char16_t* const kExcluded[] = {u"/proc", u"/sys", u"/dev", u"/run"};
    for (const char16_t* excluded : kExcluded) {
        // The character after the prefix must be a slash: "/dev/snd" is excluded, but "/devices"
        // is not.
        const std::u16string root(excluded);
        if (folder == root || (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                               folder[root.size()] == u'/'))
            return true;
    }
    return false;
}

void CDirectoryReader::Step(const std::function<void(const std::u16string&)>& file,
                            const std::function<void(const std::u16string&)>& folder)
{
    if (m_done)
        return;
    if (!m_started) {
        // Set before the checks, so the folder is examined and listed once; entries that appear
        // later are not seen by this reader.
        m_started = true;
        std::error_code error;
        const fs::path path(WideToUtf8(m_folder));
        // The folder itself must be a real folder (a link is not entered).
        if (IsExcludedFolder(m_folder) || !fs::is_directory(fs::symlink_status(path, error)) || error) {
            m_done = true;
            return;
        }
        // The error_code forms do not throw. If listing breaks off part way, the names gathered so
        // far are still walked.
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            m_names.push_back(it->path().filename().string());
        std::sort(m_names.begin(), m_names.end());
    }
    // Names passed over by continue cost no step of their own. With ".x", "a" and "b", the first
    // step skips ".x" and handles "a", and the second handles "b" and finishes.
    while (m_next < m_names.size()) {
        const std::string& name = m_names[m_next++];
        if (name.empty() || name[0] == '.')
            continue; // hidden, "." and ".."
        const std::u16string full = (m_folder == u"/" ? m_folder : m_folder + u"/") + PathFromBytes(name);
        std::error_code error;
        // The type is asked for now, not at listing time, so an entry deleted in between is
        // skipped. symlink_status reports a link as a link, which keeps a link to a folder out of
        // the folder branch.
        const fs::file_status own = fs::symlink_status(WideToUtf8(full), error);
        if (error)
            continue;
        if (fs::is_directory(own)) {
            folder(full);
        } else if (fs::is_regular_file(own) || fs::is_symlink(own)) {
            // A link counts only when it leads to a regular file.
            if (fs::is_symlink(own) && !fs::is_regular_file(fs::status(WideToUtf8(full), error)))
                continue;
            if (SongFileKindForPath(full.c_str()) != CSongInfo::kFileKindNone)
                file(full);
        }
        // After the last name control falls through to the done flag, so no extra empty step is
        // needed.
        if (m_next < m_names.size())
            return; // one entry per step
        break;
    }
    m_done = true;
}

// ---- The manager ------------------------------------------------------------------

CDirectoryReaderManager::CDirectoryReaderManager(CDatabaseManager& manager)
    : CBackgroundTask(u"Scanning directories...."), m_manager(manager)
{
}

CDirectoryReaderManager::~CDirectoryReaderManager() = default;

void CDirectoryReaderManager::SetCrateHook(CrateHook hook)
{
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_crateHook = std::move(hook);
}

void CDirectoryReaderManager::AddReader(std::unique_ptr<CDirectoryReader> reader)
{
    // Registration comes before the reader is listed: once listed, Run could finish it, and Finish
    // must then find the import registered.
    if (reader->Records() || reader->IsImport())
        m_manager.GetSongDatabase().AddRunningImport(reader->GetFolder(), reader->GetCrate(), reader->Records());
    if (reader->Records())
        m_manager.QueueDirectoryRecord(reader->GetFolder(), reader->GetCrate(), true);
    std::lock_guard<CLock> guard(m_lock);
    m_readers.push_front(std::move(reader));
}

void CDirectoryReaderManager::QueueFolderImport(const std::u16string& folder, const std::u16string& crate,
                                                bool record)
{
    if (folder.empty())
        return;
    // The folder is read back from the reader below because its constructor trims trailing
    // slashes; Finish later ends the import under that same text.
    auto reader = std::make_unique<CDirectoryReader>(folder, crate, true, record);
    if (!record) {
        // A resumed import: its start record is in the file already.
        m_manager.GetSongDatabase().AddRunningImport(reader->GetFolder(), crate, false);
        std::lock_guard<CLock> guard(m_lock);
        m_readers.push_front(std::move(reader));
        return;
    }
    AddReader(std::move(reader));
}

void CDirectoryReaderManager::QueueFolderScan(const std::u16string& folder)
{
    if (folder.empty())
        return;
    // A scan has no crate and is not registered as a running import, though new songs it finds are
    // still recorded through the import flag in Run.
    std::lock_guard<CLock> guard(m_lock);
    m_readers.push_front(std::make_unique<CDirectoryReader>(folder, std::u16string(), false, false));
}

size_t CDirectoryReaderManager::GetReaderCount()
{
    // A reader that is done still counts until the next Run takes it off the list.
    std::lock_guard<CLock> guard(m_lock);
    return m_readers.size();
}

void CDirectoryReaderManager::Finish(CDirectoryReader& reader)
{
    // Only a top-level import ends its record: a subfolder's reader belongs
    // to the import that found it.
    if (m_manager.GetSongDatabase().EndFolderImport(reader.GetFolder()))
        m_manager.QueueDirectoryRecord(reader.GetFolder(), reader.GetCrate(), false);
}

float CDirectoryReaderManager::GetPriority(uint32_t now)
{
    std::lock_guard<CLock> guard(m_lock);
    if (m_readers.empty())
        return 0.0f;
    // An import waiting for its drive's file takes no turn from other work.
    const CDirectoryReader& front = *m_readers.front();
    if (front.IsImport() && !m_manager.IsDriveReadyForPath(front.GetFolder()))
        return 0.0f;
    return static_cast<float>(now - m_lastRun) * 0.0001f + 0.0001f;
}

void CDirectoryReaderManager::Run()
{
    CDirectoryReader* reader = nullptr;
    {
        std::lock_guard<CLock> guard(m_lock);
        // Finished readers leave the head; an import's subfolders stand in
        // front of it, so it ends after all of them.
        while (!m_readers.empty() && m_readers.front()->IsDone()) {
            // Ownership moves out first, so the reader outlives its place in the list and Finish
            // can still read its folder and crate.
            std::unique_ptr<CDirectoryReader> done = std::move(m_readers.front());
            m_readers.pop_front();
            // The list lock is given up while Finish calls into the manager and database. It must
            // be taken again before the loop looks at the head afresh, and because the guard
            // releases it at the end of the scope.
            m_lock.Leave();
            Finish(*done);
            m_lock.Enter();
        }
        if (m_readers.empty())
            return;
        reader = m_readers.front().get();
    }
    // An import waits for its drive's file to be loaded: every song it adds
    // is then recorded there before the import's end record.
    if (reader->IsImport() && !m_manager.IsDriveReadyForPath(reader->GetFolder()))
        return;
    // Only this thread removes readers, so the pointer stays valid.
    const bool import = reader->IsImport();
    const std::u16string crate = reader->GetCrate();
    // Runs without the list lock, since the folder callback takes it to push a child. Pushing
    // moves only the owning pointers, so the reader being stepped stays where it is.
    reader->Step(
        [&](const std::u16string& path) {
            // No use of the song is started; a song already known is returned too, and so is also
            // marked as in the library.
            CSongInfo* song = m_manager.GetOrCreateSong(path.c_str(), false, true);
            if (!song)
                return;
            song->SetInLibrary(true);
            if (import && !crate.empty()) {
                std::lock_guard<std::mutex> guard(g_hookLock);
                if (g_crateHook)
                    g_crateHook(crate, song);
            }
        },
        [&](const std::u16string& sub) {
            // The child inherits the crate and import flag but writes no records of its own. In a
            // folder with "A" and "b.mp3", the reader for "A" goes in front, so "b.mp3" waits
            // until everything below "A" is done.
            auto child = std::make_unique<CDirectoryReader>(sub, crate, import, false);
            std::lock_guard<CLock> guard(m_lock);
            m_readers.push_front(std::move(child));
        });
}

const std::u16string& CDirectoryReaderManager::GetName() const
{
    std::lock_guard<CLock> guard(m_lock);
    // The returned reference outlives the lock, and the next call overwrites its text, so a caller
    // that keeps the name needs a copy.
    m_name = m_readers.empty() ? std::u16string() : u"Scanning: " + m_readers.front()->GetFolder();
    return m_name;
}

const void* CDirectoryReaderManager::GetCurrentItem() const
{
    std::lock_guard<CLock> guard(m_lock);
    // The address is good only until Run removes that reader.
    return m_readers.empty() ? nullptr : m_readers.front().get();
}
