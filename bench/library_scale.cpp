// A library of 100,000 tracks beside a database, in one run. The benchmark
// makes everything itself: 100,000 song records with typical tags written
// as a drive's song database ("database V2") through the program's own
// writer, the same rows as an SQLite file, and a folder of 1,000 tagged
// MP3 files (ffmpeg makes one, mutagen tags the copies). Then, each figure
// beside its anchor measured in the same run:
//   load      the drive opened by the database manager until its worker
//             has loaded the song database, beside SQLite copying its file
//             into memory (backup to ":memory:") and reading every row
//   open      the drive opened until the library list holds 100,000 rows,
//             sorted (no window: the list view's own rows), beside the
//             sqlite3 program printing the same rows sorted
//   sort      a header click on each of 15 columns until the list is
//             sorted again, at once after the columns were added and in a
//             list whose idle ticks read their values ahead, beside
//             SQLite's ORDER BY without an index
//   search    the first search after the list shows, typed at once (the
//             key gathers searched texts for a few milliseconds and shows
//             what they hold; the ticks after gather the rest until the
//             whole result shows) and after the window's idle ticks
//             gathered them, then each key of a typed word, beside
//             SQLite's LIKE over the same 12 columns
//   memory    heap bytes each loaded track holds, beside the bytes per row
//             of the same rows in an SQLite database in memory
//   import    a folder of 1,000 tagged MP3s imported until every track is
//             in the library with its tags read, as the window's tick steps
//             the background jobs (16 ms a tick) and with the steps back to
//             back, beside mutagen reading the same tags and lengths
// Goals: load <= 2x SQLite and < 1 s; open < 2 s; sort < 100 ms; every key
// < 16 ms; <= 1 KB a track; import <= 3 s.
#include "RandomWords.h"
#include "bench/PeerProcess.h"
#include "core/BackgroundTaskManager.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "gui/library/table/TableSort.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUIEditBox.h"
#include "library/DatabaseManager.h"
#include "library/DirectoryReader.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"
#include "library/TagReaderManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 100000;
constexpr int kFiles = 1000;
constexpr uint16_t kKey = 40;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Ascii(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The sorted columns: 15 of the track list's header.
struct SortedColumn {
    ColumnId column;
    const char* sql;
};
const SortedColumn kSortColumns[] = {
    {kColumnTitle, "title"},       {kColumnArtist, "artist"},    {kColumnAlbum, "album"},
    {kColumnGenre, "genre"},       {kColumnLengthText, "length"}, {kColumnBpmRounded, "bpm"},
    {kColumnComment, "comment"},   {kColumnGrouping, "grouping"}, {kColumnRemixer, "remixer"},
    {kColumnLabel, "label"},       {kColumnComposer, "composer"}, {kColumnYear, "year"},
    {kColumnKey, "key"},           {kColumnDateAdded, "added"},   {kColumnTrackNumber, "track"},
};

// The anchors: one python3 (Debian's, with mutagen) script, commands by
// argument; each prints "name value" lines.
const char* const kAnchorScript = R"PY(
import sqlite3, sys, time, os, glob, shutil
cmd = sys.argv[1]
if cmd == 'make':
    tsv, db = sys.argv[2], sys.argv[3]
    if os.path.exists(db): os.remove(db)
    c = sqlite3.connect(db)
    c.execute('create table songs(path text, title text, artist text, album text, genre text, length text, '
              'size text, bitrate text, samplerate text, bpm integer, comment text, grouping text, remixer text, '
              'label text, composer text, year text, key text, added integer, track integer, colour integer)')
    with open(tsv, encoding='utf-8') as f:
        rows = [l.rstrip('\n').split('\t') for l in f]
    c.executemany('insert into songs values (' + ','.join('?' * 20) + ')', rows)
    c.commit(); c.close()
elif cmd == 'db':
    db = sys.argv[2]
    cols = sys.argv[3].split(',')
    loads = []
    for _ in range(3):
        t = time.perf_counter()
        src = sqlite3.connect(db); mem = sqlite3.connect(':memory:'); src.backup(mem); src.close()
        rows = mem.execute('select * from songs').fetchall()
        loads.append(time.perf_counter() - t)
        n = len(rows); del rows
        if _ < 2: mem.close()
    loads.sort()
    print('load_ms', loads[1] * 1000)
    pages = mem.execute('pragma page_count').fetchone()[0] * mem.execute('pragma page_size').fetchone()[0]
    print('bytes_per_row', pages / n)
    for col in cols:
        ts = []
        for _ in range(3):
            t = time.perf_counter(); mem.execute('select rowid from songs order by ' + col).fetchall()
            ts.append(time.perf_counter() - t)
        ts.sort(); print('sort_' + col, ts[1] * 1000)
    where = ' or '.join(c + " like '%z%'" for c in
        ['path','title','artist','album','genre','comment','label','remixer','grouping','composer','year','key'])
    ts = []
    for _ in range(5):
        t = time.perf_counter(); mem.execute('select rowid from songs where ' + where).fetchall()
        ts.append(time.perf_counter() - t)
    ts.sort(); print('search_ms', ts[2] * 1000)
elif cmd == 'files':
    import mutagen.id3 as id3
    base, folder, n = sys.argv[2], sys.argv[3], int(sys.argv[4])
    words = ['Daft','Punk','Moby','Air','Orbital','Underworld','Bjork','Chemical','Brothers','Massive','Attack']
    os.makedirs(folder, exist_ok=True)
    for i in range(n):
        sub = os.path.join(folder, words[i % 11] + ' ' + words[(i // 11) % 11])
        os.makedirs(sub, exist_ok=True)
        p = os.path.join(sub, '%04d %s.mp3' % (i, words[(i * 7) % 11]))
        shutil.copyfile(base, p)
        t = id3.ID3()
        t.add(id3.TIT2(encoding=3, text='%s %s %d' % (words[i % 11], words[(i * 3) % 11], i)))
        t.add(id3.TPE1(encoding=3, text=words[(i * 5) % 11] + ' ' + words[(i * 2) % 11]))
        t.add(id3.TALB(encoding=3, text='Album ' + words[(i // 7) % 11]))
        t.add(id3.TCON(encoding=3, text='House'))
        t.add(id3.TBPM(encoding=3, text=str(118 + i % 12)))
        t.add(id3.TKEY(encoding=3, text='Am'))
        t.add(id3.TRCK(encoding=3, text=str(i % 12 + 1)))
        t.add(id3.TDRC(encoding=3, text='2019'))
        t.add(id3.COMM(encoding=3, lang='eng', desc='', text='comment %d' % i))
        t.save(p)
elif cmd == 'mutagen':
    import mutagen
    files = sorted(glob.glob(os.path.join(sys.argv[2], '**', '*.mp3'), recursive=True))
    t = time.perf_counter()
    total = 0.0
    for p in files:
        f = mutagen.File(p)
        total += f.info.length
        tags = dict(f.tags or {})
    print('files', len(files))
    print('mutagen_ms', (time.perf_counter() - t) * 1000)
)PY";

std::map<std::string, double> RunAnchor(const fs::path& dir, const std::vector<std::string>& args)
{
    const fs::path script = dir / "anchors.py";
    if (!fs::exists(script))
        std::ofstream(script) << kAnchorScript;
    const fs::path out = dir / "anchor_out.txt";
    std::vector<std::string> argv{"/usr/bin/python3", script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, double> values;
    if (!RunPeer(argv, nullptr, out.string())) {
        std::fprintf(stderr, "library_scale: the anchor script failed (%s)\n", args.front().c_str());
        return values;
    }
    std::ifstream in(out);
    std::string name;
    double value = 0;
    while (in >> name >> value)
        values[name] = value;
    return values;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// ---- the library ----

// 100,000 tracks over 2,000 artists, 8,000 albums, a few dozen genres.
void MakeLibrary(const fs::path& dir, const std::u16string& root)
{
    CSongDatabaseCollector collector;
    CRandomWords random;
    std::ofstream tsv(dir / "songs.tsv");
    static const char16_t* const kGenres[] = {u"House", u"Techno", u"Deep House", u"Tech House", u"Drum & Bass",
                                              u"Trance", u"Hip-Hop", u"Disco", u"Electro", u"Ambient"};
    static const char16_t* const kKeys[] = {u"Am", u"C", u"Fm", u"G#m", u"Ebm", u"D", u"Bbm", u"E"};
    for (int i = 0; i < kTracks; ++i) {
        const std::u16string artist = random.Words(2) + u" " + Utf8ToWide(std::to_string(i % 2000));
        const std::u16string album = random.Words(2);
        const std::u16string title = random.Words(3);
        const std::u16string number = Utf8ToWide(std::to_string(i));
        const std::u16string path =
            root + u"Music/" + artist + u"/" + album + u"/" + number + u" " + title + u".mp3";
        auto* song = new CSongInfo(kKey, path.c_str(), false);
        song->AddRef();
        song->SetFileKind(CSongInfo::kFileKindMp3);
        song->SetInLibrary(true);
        song->SetTagsRead(true);
        song->SetTitle(title.c_str());
        song->SetArtist(artist.c_str());
        song->SetAlbum(album.c_str());
        song->SetGenre(kGenres[random.Next() % 10]);
        const int seconds = 150 + int(random.Next() % 450);
        const std::u16string length =
            Utf8ToWide(std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60));
        song->SetLengthText(length.c_str());
        song->SetSizeText(Utf8ToWide(std::to_string(seconds * 40 / 1000) + "." + std::to_string(seconds % 10) + "MB").c_str());
        song->SetBitrateText(u"320.0kbps");
        song->SetSampleRateText(u"44.1k");
        const int bpm = 90 + int(random.Next() % 80);
        song->SetBpmText(Utf8ToWide(std::to_string(bpm) + ".00").c_str());
        const std::u16string comment = random.Next() % 3 == 0 ? random.Words(4) : std::u16string();
        const std::u16string grouping = random.Next() % 8 == 0 ? random.Words(1) : std::u16string();
        const std::u16string remixer = random.Next() % 5 == 0 ? random.Words(2) : std::u16string();
        const std::u16string label = random.Words(1) + u" Records";
        const std::u16string composer = random.Next() % 4 == 0 ? random.Words(2) : std::u16string();
        const std::u16string year = Utf8ToWide(std::to_string(1980 + random.Next() % 45));
        const char16_t* key = kKeys[random.Next() % 8];
        if (!comment.empty())
            song->SetComment(comment.c_str());
        if (!grouping.empty())
            song->SetGrouping(grouping.c_str());
        if (!remixer.empty())
            song->SetRemixer(remixer.c_str());
        song->SetLabel(label.c_str());
        if (!composer.empty())
            song->SetComposer(composer.c_str());
        song->SetYear(year.c_str());
        song->SetKey(key);
        song->SetDateAdded(1700000000 + i * 60);
        song->SetTrackNumber(int32_t(random.Next() % 14 + 1));
        collector.AddSong(song);
        tsv << Ascii(path) << '\t' << Ascii(title) << '\t' << Ascii(artist) << '\t' << Ascii(album) << '\t'
            << Ascii(song->GetText(kColumnGenre)) << '\t' << Ascii(length) << '\t'
            << Ascii(song->GetText(kColumnSizeText)) << '\t' << "320.0kbps\t44.1k\t" << bpm << '\t'
            << Ascii(comment) << '\t' << Ascii(grouping) << '\t' << Ascii(remixer) << '\t' << Ascii(label) << '\t'
            << Ascii(composer) << '\t' << Ascii(year) << '\t' << Ascii(key) << '\t' << (1700000000 + i * 60)
            << '\t' << song->GetTrackNumber() << '\t' << 0xFFFFFF << '\n';
        song->Release();
    }
    fs::create_directories(dir / "drive" / "_Tarvex_");
    CSongDatabaseJournal journal(kKey, root, &collector);
    journal.SetPath(Utf8ToWide((dir / "drive" / "_Tarvex_" / "database").string()));
    if (!journal.Rewrite())
        std::fprintf(stderr, "library_scale: the song database was not written\n");
}

struct Opened {
    std::unique_ptr<CDatabaseManager> manager;
    double loadMs = 0;
    double heapPerTrack = 0;
    int32_t songs = 0;
};

// Opens the drive through the database manager and waits for its load.
Opened OpenDrive(const std::u16string& root)
{
    Opened opened;
    opened.manager = std::make_unique<CDatabaseManager>();
    songrecord::SetDatabaseLink(opened.manager.get());
    const size_t before = HeapInUse();
    const auto t0 = Clock::now();
    CDriveContainer* drive = opened.manager->GetOrCreateDriveContainer(kKey, root, u"bench");
    while (!drive->IsLoaded())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    opened.loadMs = Ms(Clock::now() - t0);
    opened.songs = opened.manager->GetSongDatabase().GetSongCount();
    opened.heapPerTrack = opened.songs ? double(HeapInUse() - before) / opened.songs : 0;
    return opened;
}

void CloseDrive(Opened& opened)
{
    if (!opened.manager)
        return;
    opened.manager->CloseDrive(kKey, false);
    opened.manager.reset();
    songrecord::SetDatabaseLink(nullptr);
}

struct ListView {
    CGUIEditBox box;
    std::unique_ptr<CGUISongContainer> view;
    explicit ListView(CSongDatabase& database)
    {
        auto* model = new CSongEntryDataTable(false);
        model->AddDefaultColumnSet();
        view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
        view->SetSongList(&database);
        std::array<bool, 13> flags{};
        flags.fill(true);
        flags[10] = false; // the video track is never searched
        view->SetSearchFields(flags);
        view->SetSearchBox(&box);
    }
    // Refreshes until the list shows `rows` rows in its sorted order (or
    // gives up after 60 s).
    void RefreshUntil(size_t rows)
    {
        const auto start = Clock::now();
        do {
            view->Refresh();
            if (view->VisibleRows().size() >= rows && !view->IsSorting())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (Clock::now() - start < std::chrono::seconds(60));
    }
};

// ---- the import folder ----

bool MakeImportFolder(const fs::path& dir, const fs::path& folder)
{
    const fs::path base = dir / "base.mp3";
    if (!RunPeer({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ac", "2",
                  "-b:a", "192k", base.string()},
                 nullptr, "/dev/null", PeerErrors::kHidden)) {
        std::fprintf(stderr, "library_scale: ffmpeg could not make the MP3\n");
        return false;
    }
    RunAnchor(dir, {"files", base.string(), folder.string(), std::to_string(kFiles)});
    return fs::exists(folder);
}

struct ImportResult {
    double ms = 0;
    double longestStepMs = 0;
    int32_t songs = 0;
};

// Imports the folder into an empty library under `libraryRoot`, the
// background jobs stepped by the background task manager as the window's
// tick steps them: with `tickMs` each step waits for its tick; 0 runs the
// ticks back to back (the work alone).
ImportResult Import(const fs::path& libraryRoot, const fs::path& folder, double tickMs)
{
    ImportResult result;
    fs::remove_all(libraryRoot);
    fs::create_directories(libraryRoot);
    ::setenv("TARVEX_LIBRARY_ROOT", libraryRoot.string().c_str(), 1);
    ResetLibraryRootNameForTesting();
    SetLibraryRootName();
    CBackgroundTaskManager tasks;
    gBackgroundTaskManager = &tasks;
    auto manager = std::make_unique<CDatabaseManager>();
    songrecord::SetDatabaseLink(manager.get());
    manager->ScanDrives();
    for (uint16_t key : manager->GetDriveKeys()) {
        CDriveContainer* drive = manager->GetDriveContainer(key);
        while (drive && !drive->IsLoaded())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DeliverPostedMessages();
    CTagReaderManager& tags = manager->GetSongDatabase().GetTagReader();
    CDirectoryReaderManager& walk = manager->GetDirectoryReaderManager();
    const auto t0 = Clock::now();
    manager->ImportFolder(PathFromBytes(folder.string()), u"", true);
    auto tick = t0;
    while (!walk.IsIdle() || tags.GetCount() > 0) {
        const auto s0 = Clock::now();
        tasks.Run();
        DeliverPostedMessages();
        result.longestStepMs = std::max(result.longestStepMs, Ms(Clock::now() - s0));
        if (tickMs > 0) {
            tick += std::chrono::microseconds(int64_t(tickMs * 1000));
            std::this_thread::sleep_until(tick);
            tick = std::max(tick, Clock::now() - std::chrono::milliseconds(1));
        }
    }
    result.ms = Ms(Clock::now() - t0);
    result.songs = manager->GetSongDatabase().GetSongCount();
    manager->Shutdown();
    songrecord::SetDatabaseLink(nullptr);
    manager.reset();
    gBackgroundTaskManager = nullptr;
    FreePostedMessages();
    return result;
}

void Report(benchmark::State& state)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    for (auto _ : state) {
        BenchTempDir dir("library_scale");
        const fs::path main = dir.path / "main";
        fs::create_directories(main);
        ::setenv("TARVEX_LIBRARY_ROOT", main.string().c_str(), 1);
        ResetLibraryRootNameForTesting();
        SetLibraryRootName();
        const std::u16string root = PathFromBytes((dir.path / "drive").string() + "/");

        auto t0 = Clock::now();
        MakeLibrary(dir.path, root);
        RunAnchor(dir.path, {"make", (dir.path / "songs.tsv").string(), (dir.path / "songs.sqlite").string()});
        std::printf("library_scale: made %d tracks (%.1f MB song database) in %.1f s\n", kTracks,
                    double(fs::file_size(dir.path / "drive" / "_Tarvex_" / "database V2")) / 1e6,
                    Ms(Clock::now() - t0) / 1000);

        std::string sqlColumns;
        for (const SortedColumn& c : kSortColumns)
            sqlColumns += std::string(sqlColumns.empty() ? "" : ",") + c.sql;
        std::map<std::string, double> sql =
            RunAnchor(dir.path, {"db", (dir.path / "songs.sqlite").string(), sqlColumns});

        // Load: three opens, the median; the heap of the last.
        std::vector<double> loads;
        double heap = 0;
        int32_t songs = 0;
        for (int i = 0; i < 3; ++i) {
            Opened opened = OpenDrive(root);
            loads.push_back(opened.loadMs);
            heap = opened.heapPerTrack;
            songs = opened.songs;
            CloseDrive(opened);
        }
        std::printf("library_scale: load %d tracks: %.0f ms | SQLite file into memory and every row read %.0f ms "
                    "| ratio %.1f (goal <= 2 and < 1000 ms)\n",
                    songs, Median(loads), sql["load_ms"], sql["load_ms"] > 0 ? Median(loads) / sql["load_ms"] : 0);
        std::printf("library_scale: memory: %.0f heap bytes a track | SQLite in memory %.0f bytes a row (goal <= "
                    "1024)\n",
                    heap, sql["bytes_per_row"]);

        // Open: the drive opened until the list holds every row.
        double sqlPrint = 0;
        {
            const auto p0 = Clock::now();
            RunPeer({"sqlite3", (dir.path / "songs.sqlite").string(),
                     "select title, artist, album, genre, length, bpm, key, year from songs order by title"},
                    nullptr, "/dev/null", PeerErrors::kHidden);
            sqlPrint = Ms(Clock::now() - p0);
        }
        t0 = Clock::now();
        const size_t heapBeforeOpen = HeapInUse();
        Opened opened = OpenDrive(root);
        auto list = std::make_unique<ListView>(opened.manager->GetSongDatabase());
        list->RefreshUntil(size_t(opened.songs));
        const double openMs = Ms(Clock::now() - t0);
        std::printf("library_scale: open until the list holds %zu rows: %.0f ms | sqlite3 printing the rows sorted "
                    "%.0f ms (goal < 2000 ms)\n",
                    list->view->VisibleRows().size(), openMs, sqlPrint);
        // What a track holds once the list shows it sorted: the record, its
        // list row and what the sort read of it.
        std::printf("library_scale: memory with the list shown: %.0f heap bytes a track\n",
                    opened.songs ? double(HeapInUse() - heapBeforeOpen) / opened.songs : 0.0);

        // Search: the first search after the list shows, typed at once
        // (the key gathers every song's searched texts), then again after
        // the window's ticks (16 ms apart) gathered them while idle (the
        // searched columns switched off and on again drop what the first
        // gathered), then each key.
        CGUISongContainer& view = *list->view;
        view.AttachToParent(nullptr); // shown, as the window's layout shows it
        list->box.SetText(u"z");
        auto s0 = Clock::now();
        view.Refresh();
        const double firstSearchAtOnce = Ms(Clock::now() - s0);
        // The key showed what the texts gathered so far hold; the ticks
        // after gather the rest and search again until the whole result
        // shows (ticks back to back: the work alone).
        int completionTicks = 0;
        double longestCompletionTick = 0;
        while (view.IsSearchIncomplete() && completionTicks < 10000) {
            const auto t = Clock::now();
            view.Update();
            longestCompletionTick = std::max(longestCompletionTick, Ms(Clock::now() - t));
            ++completionTicks;
        }
        const double firstSearchWhole = Ms(Clock::now() - s0);
        const size_t firstSearchRows = view.VisibleRows().size();
        list->box.SetText(u"");
        view.Refresh();
        view.SetSearchField(kColumnComment, false);
        view.SetSearchField(kColumnComment, true);
        int idleTicks = 0;
        std::vector<double> tickMs;
        const auto g0 = Clock::now();
        auto tick = g0;
        while (!view.IsSearchIndexGathered() && idleTicks < 10000) {
            const auto t = Clock::now();
            view.Update();
            tickMs.push_back(Ms(Clock::now() - t));
            ++idleTicks;
            tick += std::chrono::milliseconds(16);
            std::this_thread::sleep_until(tick);
        }
        const double gatheredMs = Ms(Clock::now() - g0);
        list->box.SetText(u"z");
        s0 = Clock::now();
        view.Refresh();
        const double firstSearch = Ms(Clock::now() - s0);
        if (view.VisibleRows().size() != firstSearchRows)
            std::fprintf(stderr, "library_scale: the first search showed %zu rows, the gathered one %zu\n",
                         firstSearchRows, view.VisibleRows().size());
        list->box.SetText(u"");
        view.Refresh();
        std::vector<double> keys;
        const std::u16string word = u"dafty";
        for (int round = 0; round < 3; ++round) {
            for (size_t n = 1; n <= word.size(); ++n) {
                list->box.SetText(word.substr(0, n));
                s0 = Clock::now();
                view.Refresh();
                keys.push_back(Ms(Clock::now() - s0));
            }
            for (size_t n = word.size(); n-- > 0;) {
                list->box.SetText(word.substr(0, n));
                s0 = Clock::now();
                view.Refresh();
                keys.push_back(Ms(Clock::now() - s0));
            }
        }
        std::printf("library_scale: search: first search typed at once %.1f ms (the whole result after %d more "
                    "ticks, longest %.1f ms, %.0f ms in all); after %d idle ticks gathering "
                    "(%.0f ms; a tick: the first %.1f ms, median %.1f ms, longest %.1f ms) %.1f ms; each key median %.1f ms, longest %.1f ms | "
                    "SQLite LIKE over 12 columns %.1f ms (goal < 16 ms every key)\n",
                    firstSearchAtOnce, completionTicks, longestCompletionTick, firstSearchWhole, idleTicks,
                    gatheredMs, tickMs.empty() ? 0 : tickMs[0],
                    tickMs.empty() ? 0 : Median(tickMs), tickMs.empty() ? 0 : *std::max_element(tickMs.begin(), tickMs.end()),
                    firstSearch, Median(keys),
                    *std::max_element(keys.begin(), keys.end()), sql["search_ms"]);

        // Sort: each column's header click until the list is sorted again
        // (the columns not shown by default are added first): clicked at
        // once after the columns were added, then in a second list whose
        // idle ticks read the columns' values ahead (the text ranks another
        // list kept are dropped first).
        auto addColumns = [](CGUISongContainer& into) {
            for (const SortedColumn& c : kSortColumns)
                if (!into.GetModel()->HasColumn(c.column))
                    into.GetModel()->AddColumn(c.column);
        };
        // A sort runs on a worker: the click's tick starts it, and the ticks
        // after (1 ms apart) show the old order until one takes the sorted
        // order in. A click's time runs until the sorted order shows; the
        // GUI thread's stalls are the click's tick and the longest tick
        // after it.
        struct Stalls {
            std::vector<double> click, after;
        };
        auto sortUntilShown = [](CGUISongContainer& clicked, double& clickTick, double& longestAfter) {
            auto t = Clock::now();
            clicked.Sort();
            clicked.Refresh();
            clickTick = Ms(Clock::now() - t);
            longestAfter = 0;
            while (clicked.IsSorting()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                t = Clock::now();
                clicked.Refresh();
                longestAfter = std::max(longestAfter, Ms(Clock::now() - t));
            }
        };
        auto clickEach = [&](CGUISongContainer& clicked, std::vector<double>& firsts, std::vector<double>& agains,
                             Stalls& stalls, std::string& each) {
            for (const SortedColumn& c : kSortColumns) {
                std::vector<double> times;
                for (int i = 0; i < 3; ++i) {
                    CEntryDataTable* model = clicked.GetModel();
                    double clickTick = 0, longestAfter = 0;
                    model->SortByColumn(kColumnFileName); // away, so that the click sorts
                    sortUntilShown(clicked, clickTick, longestAfter);
                    // The header click, as the program's sort request does it.
                    s0 = Clock::now();
                    model->SortByColumn(c.column);
                    if (model->IsSortDescending())
                        model->ToggleSortDirection();
                    sortUntilShown(clicked, clickTick, longestAfter);
                    times.push_back(Ms(Clock::now() - s0));
                    stalls.click.push_back(clickTick);
                    stalls.after.push_back(longestAfter);
                }
                firsts.push_back(times[0]);
                agains.push_back(std::min(times[1], times[2]));
                char line[128];
                std::snprintf(line, sizeof line, " %s %.0f,%.0f/%.0f", c.sql, times[0], agains.back(),
                              sql["sort_" + std::string(c.sql)]);
                each += line;
            }
        };
        addColumns(view);
        view.Refresh();
        std::vector<double> firsts, agains;
        Stalls stalls;
        std::string each;
        clickEach(view, firsts, agains, stalls, each);

        ForgetKeptTextRanks();
        auto idleList = std::make_unique<ListView>(opened.manager->GetSongDatabase());
        CGUISongContainer& idleView = *idleList->view;
        addColumns(idleView);
        idleList->RefreshUntil(size_t(opened.songs));
        idleView.AttachToParent(nullptr);
        int readTicks = 0;
        double longestReadTick = 0;
        tick = Clock::now();
        while ((!idleView.IsSearchIndexGathered() || !idleView.ReadSortValuesAhead(0)) && readTicks < 10000) {
            const auto t = Clock::now();
            idleView.Update();
            longestReadTick = std::max(longestReadTick, Ms(Clock::now() - t));
            ++readTicks;
            tick += std::chrono::milliseconds(16);
            std::this_thread::sleep_until(tick);
        }
        std::vector<double> idleFirsts, idleAgains;
        Stalls idleStalls;
        std::string idleEach;
        clickEach(idleView, idleFirsts, idleAgains, idleStalls, idleEach);
        idleList.reset();

        std::vector<double> sqlSorts;
        for (const SortedColumn& c : kSortColumns)
            sqlSorts.push_back(sql["sort_" + std::string(c.sql)]);
        auto range = [](const std::vector<double>& v) {
            char text[96];
            std::snprintf(text, sizeof text, "%.0f-%.0f ms, median %.0f", *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()), Median(v));
            return std::string(text);
        };
        std::printf("library_scale: sort by a column (15 columns): first click %s; clicked again %s; first click "
                    "after %d idle ticks (longest %.1f ms) %s | SQLite ORDER BY without index %s (goal < 100 ms)\n",
                    range(firsts).c_str(), range(agains).c_str(), readTicks, longestReadTick,
                    range(idleFirsts).c_str(), range(sqlSorts).c_str());
        std::printf("library_scale: sort, the GUI thread's ticks: the click's %s, the longest after it %s; after "
                    "idle ticks: the click's %s, the longest after it %s (goal < 16 ms)\n",
                    range(stalls.click).c_str(), range(stalls.after).c_str(), range(idleStalls.click).c_str(),
                    range(idleStalls.after).c_str());
        std::printf("library_scale: sort per column (first,again/SQLite ms):%s\n", each.c_str());
        std::printf("library_scale: sort per column after idle ticks (first,again/SQLite ms):%s\n", idleEach.c_str());
        list.reset();
        CloseDrive(opened);

        // Import.
        const fs::path folder = dir.path / "import";
        if (MakeImportFolder(dir.path, folder)) {
            std::map<std::string, double> tags = RunAnchor(dir.path, {"mutagen", folder.string()});
            const ImportResult ticked = Import(dir.path / "importlib1", folder, 1000.0 / 60);
            const ImportResult alone = Import(dir.path / "importlib2", folder, 0);
            std::printf("library_scale: import %d tagged MP3s: %.0f ms stepped by the tick (%d tracks, longest "
                        "tick %.1f ms), %.0f ms steps back to back | mutagen reading the tags and lengths of %.0f "
                        "files %.0f ms (goal <= 3000 ms)\n",
                        kFiles, ticked.ms, ticked.songs, ticked.longestStepMs, alone.ms, tags["files"],
                        tags["mutagen_ms"]);
        }
        ::setenv("TARVEX_LIBRARY_ROOT", main.string().c_str(), 1);
    }
}
BENCHMARK(Report)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
