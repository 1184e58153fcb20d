// Loads arbitrary bytes as a drive's song database, the first byte choosing
// the current file ("database V2", the rest read after a valid version
// record) or the older "database" (after its header): read-only, every song
// must have a path inside the drive root.
#include "core/TextConversion.h"
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The folder name carries the process id, so fuzz processes running side by side do not overwrite
// each other's files. The static's initialiser makes the folder once, at the first call.
const std::string& Folder()
{
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("song_database_fuzz-" + std::to_string(getpid())))
                               .string();
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Puts the prefix before the fuzzed bytes; an empty prefix leaves them alone in the file. If the
// file cannot be opened, nothing is written.
void Write(const std::string& path, const std::string& prefix, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(prefix.data(), 1, prefix.size(), file);
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string folder = Folder();
    const std::string current = folder + "/database V2";
    const std::string older = folder + "/database";
    // An input writes just one of the two names, so a leftover under the other would change what
    // the load finds.
    std::remove(current.c_str());
    std::remove(older.c_str());
    // Bit 0 picks the file and bit 1 whether it begins validly: 3 is the current file with its
    // version record, 1 the current file raw, 2 the older one with its header, 0 the older one
    // raw.
    if (data[0] & 1) {
        std::string version = "vrsn";
        const std::u16string text = CSongDatabaseJournal::VersionText();
        // The length counts bytes, two for each UTF-16 unit, and is written high byte first: 10
        // units give 00 00 00 14.
        const uint32_t length = uint32_t(text.size() * 2);
        for (int shift = 24; shift >= 0; shift -= 8)
            version.push_back(char(length >> shift));
        for (char16_t c : text) {
            version.push_back(char(c >> 8));
            version.push_back(char(c));
        }
        Write(current, data[0] & 2 ? version : std::string(), data + 1, size - 1);
    } else {
        // The explicit 8 is needed because the literal begins with a NUL, where the one-argument
        // constructor would stop.
        const std::string header("\0\0\0\1\0\0\0\x11", 8);
        Write(older, data[0] & 2 ? header : std::string(), data + 1, size - 1);
    }
    const std::u16string root = u"/fuzz/drive/";
    CSongDatabaseCollector database;
    CSongDatabaseJournal journal(1, root, &database);
    journal.SetReadOnly(true);
    journal.SetPath(Utf8ToWide(older));
    journal.Load();
    for (CSongInfo* song : database.Songs()) {
        const std::u16string& path = song->GetPath();
        // The prefix test alone would pass /fuzz/drive/../x, which climbs out of the root, so
        // "/../" is looked for as well.
        if (path.compare(0, root.size(), root) != 0 || path.find(u"/../") != std::u16string::npos)
            std::abort();
    }
    std::remove(current.c_str());
    std::remove(older.c_str());
    return 0;
}
