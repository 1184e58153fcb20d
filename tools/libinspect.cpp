// libinspect: shows what a library file holds; one command writes.
//
//   libinspect dump FILE
//       lists any file in the library record format as an indented tag
//       tree (unknown and unread records marked); a file whose first record
//       is none a library file uses is refused
//   libinspect tracks FOLDER [--root DRIVE_ROOT]
//       loads the song database of a library folder read-only through the
//       program's own loader ("database V2", else the older "database")
//       and prints its tracks and pending folder imports as JSON. Stored
//       paths are made whole with the drive root: by default the mount
//       point that holds FOLDER.
//   libinspect smartcrate FILE [--root DRIVE_ROOT]
//       reads a smart crate file through the program's own reader and
//       prints its flags, rules (field, column, operator, value; a date
//       as YYYY-MM-DD of local time and its time value) and last result
//       as JSON. Track paths are made whole with the drive root ("/" by
//       default).
//   libinspect smartcrate-write FILE [--any] [--no-live] RULE...
//       writes a smart crate file through the program's own writer
//       (beside the old file, synced, renamed over it). A RULE is
//       COLUMN:OPERATOR:VALUE, for example 7:cond_con_str:Lunar or
//       25:cond_aft_time:2024-03-31 (a date as YYYY-MM-DD or in the
//       locale's short format). Prints the number of rules written.
//   libinspect import LIBROOT FOLDER [--crate NAME]
//       a writing command: runs the program's own database manager
//       without a window, with LIBROOT as the main library folder: opens
//       every drive, imports FOLDER (every supported file below it, tags
//       read), then saves every drive safely as the program does at exit.
//       Prints the number of songs in the library.
//   libinspect itunes FILE
//       reads an iTunes library file read-only through the program's own
//       importer (the drives known, none opened) and prints what it took
//       as JSON: the track count, each track's id, path, title, artist and
//       album, and each playlist's name, kind and number of those tracks.
//
// Exit status: 0 done, 1 the file or folder cannot be read, 2 a bad
// command line.
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/DatabaseManager.h"
#include "library/DirectoryReader.h"
#include "library/DriveContainer.h"
#include "library/TagReaderManager.h"
#include "library/iTunesImporter.h"
#include "library/RecordDump.h"
#include "library/SmartCrate.h"
#include "formats/SongFormats.h"
#include "core/DateTimeText.h"
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "platform/Drives.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: libinspect dump FILE\n"
                 "       libinspect tracks FOLDER [--root DRIVE_ROOT]\n"
                 "       libinspect smartcrate FILE [--root DRIVE_ROOT]\n"
                 "       libinspect smartcrate-write FILE [--any] [--no-live] COLUMN:OPERATOR:VALUE...\n"
                 "       libinspect import LIBROOT FOLDER [--crate NAME]\n"
                 "       libinspect itunes FILE\n");
    return 2;
}

std::string Json(const std::u16string& text)
{
    return JsonQuoted(text);
}

std::string Column(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text ? Json(text) : std::string("null");
}

std::string Flag(bool value)
{
    return value ? "true" : "false";
}

int Dump(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "libinspect: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::string out;
    const RecordDumpSummary summary = DumpRecordFile(file, out);
    std::fclose(file);
    // Bytes whose first record is none of a library file's (a picture, a
    // song, text) are no library file: listing them would read as one.
    if (summary.topLevelRecords > 0 ? !summary.firstRecordKnown : summary.cutShort) {
        std::fprintf(stderr, "libinspect: %s is not a library file (its first bytes are no library record)\n", path);
        return 1;
    }
    std::fputs(out.c_str(), stdout);
    std::printf("(%zu records, %zu unknown, %zu unread%s)\n", summary.topLevelRecords, summary.unknownRecords,
                summary.unreadRecords, summary.cutShort ? ", cut short" : "");
    return 0;
}

int Tracks(const std::string& folder, std::string root)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "libinspect: not a folder: %s\n", folder.c_str());
        return 1;
    }
    if (root.empty()) {
        platform::Drive drive;
        const std::string absolute = std::filesystem::absolute(folder, error).lexically_normal().string();
        root = platform::FindDriveForPath(absolute, drive) ? drive.rootText : std::string("/");
    }
    if (root.back() != '/')
        root.push_back('/');

    CSongDatabaseCollector database;
    CSongDatabaseJournal journal(1, PathFromBytes(root), &database);
    journal.SetReadOnly(true);
    journal.SetPath(PathFromBytes(folder + "/database"));
    journal.Load();
    const CSongDatabaseJournal::LoadReport& report = journal.GetLoadReport();

    std::string out = "{\"root\":" + Json(PathFromBytes(root));
    out += ",\"file\":" + std::string(report.currentFileRead  ? "\"database V2\""
                                      : report.olderFileRead  ? "\"database\""
                                                              : "null");
    out += ",\"rewrite_allowed\":" + Flag(journal.IsRewriteAllowed());
    out += ",\"unknown_records\":" + std::to_string(report.unknownRecords);
    out += ",\"unread_records\":" + std::to_string(report.unreadRecords);
    out += ",\"dropped_tracks\":" + std::to_string(report.droppedTracks);
    out += ",\"zero_runs\":" + std::to_string(report.zeroRuns);
    out += ",\"cut_short\":" + Flag(report.cutShort);
    out += ",\"damaged_stretches\":" + std::to_string(report.damagedStretches);
    out += ",\"skipped_records\":" + std::to_string(report.skippedRecords);
    out += ",\"skipped_bytes\":" + std::to_string(report.skippedBytes);
    out += ",\"tracks\":[";
    bool first = true;
    for (CSongInfo* song : database.Songs()) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"path\":" + Json(song->GetPath());
        out += ",\"type\":" + Json(CSongDatabaseJournal::TypeName(song->GetFileKind()));
        const struct {
            const char* name;
            ColumnId column;
        } texts[] = {{"title", kColumnTitle},      {"artist", kColumnArtist},
                     {"album", kColumnAlbum},      {"genre", kColumnGenre},
                     {"length", kColumnLengthText}, {"size", kColumnSizeText},
                     {"bitrate", kColumnBitrateText}, {"samplerate", kColumnSampleRateText},
                     {"bpm", kColumnBpm},          {"comment", kColumnComment},
                     {"grouping", kColumnGrouping}, {"remixer", kColumnRemixer},
                     {"label", kColumnLabel},      {"composer", kColumnComposer},
                     {"year", kColumnYear},        {"key", kColumnKey},
                     {"video", kColumnVideoRelativePath}, {"video_effects", kColumnVideoEffects}};
        for (const auto& text : texts)
            out += ",\"" + std::string(text.name) + "\":" + Column(song, text.column);
        out += ",\"track_number\":" + std::to_string(song->GetTrackNumber());
        out += ",\"disc_number\":" + std::to_string(song->GetDiscNumber());
        out += ",\"colour\":" + std::to_string(song->GetTrackColour());
        out += ",\"date_added\":" + std::to_string(song->GetDateAdded());
        out += ",\"file_time\":" + std::to_string(song->GetFileTime());
        out += ",\"analysis_version\":" + std::to_string(song->GetLibraryAnalysisVersion());
        const std::u16string itunes = song->GetITunesId();
        out += ",\"itunes_id\":" + (itunes.empty() ? std::string("null") : Json(itunes));
        const auto corrupt = song->GetCorruptMessage();
        out += ",\"corrupt_reason\":" + (corrupt ? Json(*corrupt) : std::string("null"));
        out += ",\"tags_read\":" + Flag(song->AreTagsRead());
        out += ",\"missing\":" + Flag(song->IsMissing());
        out += ",\"played\":" + Flag(song->GetStoredPlayFlag());
        out += ",\"loop\":" + Flag(song->IsLoop());
        out += ",\"itunes\":" + Flag(song->IsFromITunes());
        out += ",\"overview_complete\":" + Flag(song->IsOverviewComplete());
        out += ",\"corrupt\":" + Flag(song->IsCorrupt());
        out += ",\"read_only\":" + Flag(song->IsReadOnly());
        out += ",\"unsupported\":" + Flag(song->IsUnsupported());
        out += ",\"beatgrid_locked\":" + Flag(song->IsBeatGridLocked());
        out += "}";
    }
    out += "],\"pending_imports\":[";
    first = true;
    for (const auto& import : database.FolderImports()) {
        out += first ? "" : ",";
        first = false;
        out += "{\"folder\":" + Json(import.folder) + ",\"crate\":" + Json(import.crate) + "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

std::string RuleJson(const CSmartCrateRule& rule)
{
    const SmartCrateField* field = FindSmartCrateField(rule.GetColumn());
    std::string out = "{\"field\":" + (field ? Json(field->text) : std::string("null"));
    out += ",\"column\":" + std::to_string(rule.GetColumn());
    out += ",\"operator\":" + Json(GetSmartCrateOperatorName(rule.GetOperator()));
    switch (rule.GetKind()) {
    case ESmartCrateValueKind::Text:
        out += ",\"value\":" + Json(static_cast<const CSmartCrateStringRule&>(rule).GetText());
        break;
    case ESmartCrateValueKind::Number:
        out += ",\"value\":" + std::to_string(static_cast<const CSmartCrateUInt32Rule&>(rule).GetValue());
        break;
    case ESmartCrateValueKind::Time: {
        const int64_t time = static_cast<const CSmartCrateTimeTRule&>(rule).GetTime();
        out += ",\"value\":" + Json(FormatIsoDateText(time)) + ",\"time\":" + std::to_string(time);
        break;
    }
    }
    return out + "}";
}

int SmartCrate(const std::string& path, std::string root)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "libinspect: cannot read %s\n", path.c_str());
        return 1;
    }
    if (root.empty() || root.back() != '/')
        root.push_back('/');
    // The last result's tracks as bare records of their paths.
    std::vector<CSongInfo*> made;
    SetCrateSongSource([&made](const std::u16string& trackPath) -> CSongInfo* {
        CSongInfo* song = CreateSongInfoForPath(1, trackPath.c_str(), false);
        if (song) {
            song->AddRef(); // the tool's, dropped at the end
            made.push_back(song);
        }
        return song;
    });
    int status = 0;
    {
        CSmartCrate crate(PathFromBytes(std::filesystem::path(path).stem().string()));
        CSmartCrateJournal journal(1, PathFromBytes(root), &crate);
        journal.SetReadOnly(true);
        journal.SetPath(PathFromBytes(path));
        journal.Load();
        std::string out = "{\"match_all\":" + Flag(crate.IsMatchAll());
        out += ",\"live_update\":" + Flag(crate.IsLiveUpdate());
        out += ",\"rewrite_allowed\":" + Flag(journal.IsRewriteAllowed());
        out += ",\"dropped_rules\":" + std::to_string(journal.GetDroppedRuleCount());
        out += ",\"rules\":[";
        bool first = true;
        crate.VisitRules([&](const CSmartCrateRule& rule) {
            out += (first ? "\n" : ",\n") + RuleJson(rule);
            first = false;
        });
        out += "],\"tracks\":[";
        first = true;
        crate.LockTree();
        for (int32_t i = 0; i < crate.GetCount(); ++i) {
            CSongEntry* entry = crate.EntryAt(i);
            if (!entry || !entry->GetSong())
                continue;
            out += (first ? "" : ",") + Json(entry->GetSong()->GetPath());
            first = false;
        }
        crate.UnlockTree();
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
        crate.ClearRulesAndSongs();
    }
    SetCrateSongSource(nullptr);
    for (CSongInfo* song : made)
        song->Release();
    return status;
}

int SmartCrateWrite(int argc, char** argv)
{
    const std::string path = argv[2];
    CSmartCrate crate(PathFromBytes(std::filesystem::path(path).stem().string()));
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--any") {
            crate.SetMatchAll(false);
            continue;
        }
        if (arg == "--no-live") {
            crate.SetLiveUpdate(false);
            continue;
        }
        const size_t first = arg.find(':');
        const size_t second = first == std::string::npos ? first : arg.find(':', first + 1);
        if (second == std::string::npos)
            return Usage();
        char* end = nullptr;
        const std::string columnText = arg.substr(0, first);
        const unsigned long column = std::strtoul(columnText.c_str(), &end, 10);
        const auto op = FindSmartCrateOperator(Utf8ToWide(arg.substr(first + 1, second - first - 1)));
        std::unique_ptr<CSmartCrateRule> rule =
            op && end && *end == '\0' && column < kColumnCount
                ? MakeSmartCrateRule(static_cast<ColumnId>(column), *op, Utf8ToWide(arg.substr(second + 1)))
                : nullptr;
        if (!rule) {
            std::fprintf(stderr, "libinspect: not a rule: %s\n", arg.c_str());
            return 2;
        }
        crate.AddRule(rule);
    }
    CSmartCrateJournal journal(1, u"/", &crate);
    journal.SetPath(PathFromBytes(path));
    if (!journal.RewriteFile(false)) {
        std::fprintf(stderr, "libinspect: %s was not written\n", path.c_str());
        return 1;
    }
    std::printf("%zu\n", crate.GetRuleCount());
    return 0;
}

int Import(const std::string& libraryRoot, const std::string& folder, const std::string& crate)
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::absolute(libraryRoot, error);
    const std::filesystem::path source = std::filesystem::absolute(folder, error);
    if (error || !std::filesystem::is_directory(source, error)) {
        std::fprintf(stderr, "libinspect: %s is not a folder\n", folder.c_str());
        return 1;
    }
    std::filesystem::create_directories(root, error);
    ::setenv("TARVEX_LIBRARY_ROOT", root.lexically_normal().string().c_str(), 1);
    ResetLibraryRootNameForTesting();
    SetLibraryRootName();

    auto manager = std::make_unique<CDatabaseManager>();
    songrecord::SetDatabaseLink(manager.get());
    manager->ScanDrives();
    for (uint16_t key : manager->GetDriveKeys()) {
        CDriveContainer* drive = manager->GetDriveContainer(key);
        while (drive && !drive->IsLoaded())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    manager->ImportFolder(PathFromBytes(source.lexically_normal().string()), Utf8ToWide(crate), true);
    // The jobs the window's tick would step: the walk, then the tags.
    CTagReaderManager& tags = manager->GetSongDatabase().GetTagReader();
    while (!manager->GetDirectoryReaderManager().IsIdle() || tags.GetCount() > 0) {
        if (!manager->GetDirectoryReaderManager().IsIdle())
            manager->GetDirectoryReaderManager().Run();
        else
            tags.Run();
        DeliverPostedMessages();
    }
    const int32_t count = manager->GetSongDatabase().GetSongCount();
    manager->Shutdown();
    songrecord::SetDatabaseLink(nullptr);
    manager.reset();
    FreePostedMessages();
    std::printf("%d\n", count);
    return 0;
}

const char* PlaylistKindName(int32_t kind)
{
    switch (kind) {
    case CiTunesImporter::kSmartPlaylist:
        return "smart";
    case CiTunesImporter::kPartyShuffle:
        return "party shuffle";
    case CiTunesImporter::kFolder:
        return "folder";
    default:
        return "playlist";
    }
}

// The iTunes library file read by the program's own importer, with the
// drives known but none opened: nothing is written, the library is not
// touched.
int ITunes(const std::string& path)
{
    auto manager = std::make_unique<CDatabaseManager>();
    manager->ScanDrives(false);
    int status = 0;
    {
        CiTunesImporter importer(manager.get());
        if (!importer.Import(Utf8ToWide(path))) {
            const std::string why = importer.GetError();
            std::fprintf(stderr, "libinspect: %s cannot be read as an iTunes library%s%s\n", path.c_str(),
                         why.empty() ? "" : ": ", why.c_str());
            status = 1;
        } else {
            std::string out = "{\"track_count\":" + std::to_string(importer.GetTracks().size()) + ",\"tracks\":[";
            bool first = true;
            for (const CiTunesImporter::Track& track : importer.GetTracks()) {
                CSongInfo* song = track.song;
                out += first ? "\n" : ",\n";
                first = false;
                out += "{\"id\":" + Json(track.id) + ",\"path\":" + Json(song->GetPath());
                out += ",\"title\":" + Column(song, kColumnTitle) + ",\"artist\":" + Column(song, kColumnArtist);
                out += ",\"album\":" + Column(song, kColumnAlbum) + "}";
            }
            out += "],\"playlists\":[";
            first = true;
            for (const auto& playlist : importer.GetPlaylists()) {
                if (playlist->kind == CiTunesImporter::kLibrary)
                    continue;
                size_t held = 0;
                for (const std::u16string& id : playlist->trackIds)
                    held += importer.FindTrack(id) != nullptr ? 1 : 0;
                out += first ? "\n" : ",\n";
                first = false;
                out += "{\"name\":" + Json(playlist->name) + ",\"kind\":\"" + PlaylistKindName(playlist->kind) +
                       "\",\"track_count\":" + std::to_string(held) + "}";
            }
            out += "]}\n";
            std::fputs(out.c_str(), stdout);
        }
    }
    manager.reset();
    FreePostedMessages();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "dump" && argc == 3)
        return Dump(argv[2]);
    if (command == "itunes" && argc == 3)
        return ITunes(argv[2]);
    if (command == "tracks") {
        std::string root;
        if (argc == 5 && std::strcmp(argv[3], "--root") == 0)
            root = argv[4];
        else if (argc != 3)
            return Usage();
        if (argc == 5 && root.empty())
            return Usage();
        return Tracks(argv[2], root);
    }
    if (command == "smartcrate" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--root") == 0)))
        return SmartCrate(argv[2], argc == 5 ? argv[4] : "/");
    if (command == "smartcrate-write" && argc >= 3)
        return SmartCrateWrite(argc, argv);
    if (command == "import") {
        if (argc == 4)
            return Import(argv[2], argv[3], std::string());
        if (argc == 6 && std::strcmp(argv[4], "--crate") == 0)
            return Import(argv[2], argv[3], argv[5]);
        return Usage();
    }
    return Usage();
}
