#include "library/songs/SongRecordServices.h"

#include "core/ShellUtilities.h"
#include "core/TextConversion.h"

#include <atomic>
#include <filesystem>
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
        std::error_code error;
        return std::filesystem::exists(std::filesystem::u8path(narrow), error);
    }
    bool MoveToTrash(const std::u16string& path) override { return MoveToRecycleBin(path); }
};

} // namespace

namespace songrecord {

void SetDatabaseLink(ISongDatabaseManagerLink* link) { gDatabase.store(link, std::memory_order_release); }
ISongDatabaseManagerLink* DatabaseLink() { return gDatabase.load(std::memory_order_acquire); }
void SetWriterLink(ISongWriterLink* link) { gWriter.store(link, std::memory_order_release); }
ISongWriterLink* WriterLink() { return gWriter.load(std::memory_order_acquire); }
void SetFileLink(ISongFileLink* link) { gFiles.store(link, std::memory_order_release); }

ISongFileLink& FileLink()
{
    static CStandardFileLink standard;
    ISongFileLink* link = gFiles.load(std::memory_order_acquire);
    return link != nullptr ? *link : standard;
}

} // namespace songrecord
