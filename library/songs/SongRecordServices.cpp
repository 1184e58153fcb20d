/*
 * Keeps three process-wide link pointers that are installed and fetched through songrecord, and a
 * pool of shared root strings. The setters store with release and the getters load with acquire,
 * so a thread that fetches a link also sees what was written to it before it was installed. The
 * links are not owned here: replacing one deletes nothing.
 */
#include "library/songs/SongRecordServices.h"

#include "core/ShellUtilities.h"
#include "core/TextConversion.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace {

std::atomic<ISongDatabaseManagerLink*> gDatabase{nullptr};
std::atomic<ISongWriterLink*> gWriter{nullptr};
std::atomic<ISongFileLink*> gFiles{nullptr};

class CStandardFileLink : public ISongFileLink {
public:
    bool FileExists(const std::u16string& path) override
    {
        const std::string narrow = WideToUtf8(path);
        if (narrow.empty())
            return false;
        // With an error_code, a failed lookup gives false instead of throwing.
        std::error_code error;
        return std::filesystem::exists(std::filesystem::u8path(narrow), error);
    }
    bool MoveToTrash(const std::u16string& path) override { return MoveToRecycleBin(path); }
};

} // namespace

namespace songrecord {

const std::u16string* KeptVolumeRoot(const std::u16string& root)
{
    if (root.empty())
        return nullptr;
    // The records of a load are all on one drive: the root this thread kept
    // last is found again without the lock.
    thread_local const std::u16string* last = nullptr;
    if (last != nullptr && *last == root)
        return last;
    static std::mutex lock;
    // Never deleted, so returned pointers stay valid until the process ends.
    static auto* const roots = new std::set<std::u16string>;
    std::lock_guard<std::mutex> guard(lock);
    // Set nodes do not move on later inserts, and a duplicate yields the existing node, so equal
    // roots share one pointer.
    last = &*roots->insert(root).first;
    return last;
}

void SetDatabaseLink(ISongDatabaseManagerLink* link) { gDatabase.store(link, std::memory_order_release); }
ISongDatabaseManagerLink* DatabaseLink() { return gDatabase.load(std::memory_order_acquire); }
void SetWriterLink(ISongWriterLink* link) { gWriter.store(link, std::memory_order_release); }
ISongWriterLink* WriterLink() { return gWriter.load(std::memory_order_acquire); }
void SetFileLink(ISongFileLink* link) { gFiles.store(link, std::memory_order_release); }

ISongFileLink& FileLink()
{
    static CStandardFileLink standard;
    ISongFileLink* link = gFiles.load(std::memory_order_acquire);
    // Storing a null link brings the standard one back.
    return link != nullptr ? *link : standard;
}

} // namespace songrecord
