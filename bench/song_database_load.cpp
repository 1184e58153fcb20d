// Loading a drive's song database of 100,000 tracks ("database V2") through
// the real loader into a collecting song database, warm (file in the page
// cache) and cold (its pages dropped first), and as the program does it: the
// database manager opens the drive and its worker loads the file into the
// song table (LoadThroughManager: from the open to the loaded flag). Beside
// them the peer: plain stdio reading of the same file in 64 KB blocks.
// Figures: time per load and the heap bytes each loaded song holds
// (targets: warm <= 1 s, cold <= 3 s).
#include "core/TextConversion.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/SongRecordServices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

// Builds a synthetic song database file once per process and times several ways of reading it. The
// small writers at the top nest tag-and-length records into one string, which Folder() saves on
// its first call; the path helpers go through Folder(), so whichever benchmark runs first creates
// the file. Load() and StdioRead() get their cold flag from thin wrappers, while
// LoadThroughManager() works on a drive folder linked to that same file. Song and heap counters
// are set after the loop and show the last pass.
constexpr int kTracks = 100000;

void Put32(std::string& out, uint32_t v)
{
    // Highest byte first: 0xFFFFFF goes out as 00 FF FF FF, whatever the byte order of the
    // machine.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(v >> shift));
}

// The tag must have at least four characters, as exactly four are copied. The length counts the
// payload alone, not the eight bytes of tag and length: Text("mp3") is 6 bytes, so its record
// takes 14.
void PutRecord(std::string& out, const char* tag, const std::string& payload)
{
    out.append(tag, 4);
    Put32(out, uint32_t(payload.size()));
    out += payload;
}

// Widens ASCII to big-endian UTF-16 by putting a zero byte before each character: "mp3" becomes 00
// 6D 00 70 00 33. Other characters would come out wrong, since bytes are not decoded.
std::string Text(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(c);
    }
    return out;
}

std::string U32(uint32_t v)
{
    std::string out;
    Put32(out, v);
    return out;
}

const std::string& Folder()
{
    // The static initializer runs once, so later calls only return the path and the cost of making
    // the file stays out of the loops that call Folder() beforehand.
    static const std::string folder = [] {
        const std::string path = "/tmp/bench_song_database_" + std::to_string(::getpid());
        std::filesystem::create_directories(path);
        std::string file;
        PutRecord(file, "vrsn", Text("2.0/Tarvex Spinorastix Database"));
        for (int i = 0; i < kTracks; ++i) {
            const std::string n = std::to_string(i);
            // The fields collect in their own string first, because the enclosing otrk record
            // needs their total length before its payload.
            std::string track;
            PutRecord(track, "ttyp", Text("mp3"));
            // The running number keeps each path unique while artists and albums repeat: track
            // 1234 gets Artist 234 and Album 1234, track 3234 gets Artist 234 and Album 1234
            // again.
            PutRecord(track, "pfil", Text("Music/Artist " + std::to_string(i % 500) + "/Album/" + n + " Title.mp3"));
            PutRecord(track, "tsng", Text("Title number " + n));
            PutRecord(track, "tart", Text("Artist " + std::to_string(i % 500)));
            PutRecord(track, "talb", Text("Album " + std::to_string(i % 2000)));
            PutRecord(track, "tgen", Text("House"));
            PutRecord(track, "tlen", Text("05:32"));
            PutRecord(track, "tsiz", Text("12.7MB"));
            PutRecord(track, "tbit", Text("320.0kbps"));
            PutRecord(track, "tsmp", Text("44.1k"));
            PutRecord(track, "tbpm", Text("124.00"));
            PutRecord(track, "tcom", Text("A comment"));
            PutRecord(track, "tadd", Text("12/14/2026"));
            PutRecord(track, "uadd", U32(1700000000 + i));
            PutRecord(track, "utkn", U32(i % 20 + 1));
            PutRecord(track, "ulbl", U32(0xFFFFFF));
            PutRecord(track, "utme", U32(1600000000));
            PutRecord(track, "udsc", U32(1));
            PutRecord(track, "sbav", std::string("\x02\x01", 2));
            // Only bhrt has an h as its second letter, so it alone is written as 1 and the other
            // nine flags as 0.
            for (const char* flag : {"bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt", "biro", "buns", "bbgl"})
                PutRecord(track, flag, std::string(1, flag[1] == 'h' ? '\x01' : '\x00'));
            PutRecord(file, "otrk", track);
        }
        std::FILE* out = std::fopen((path + "/database V2").c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
        // The handler takes a plain function pointer and so cannot capture the path. It builds the
        // path again from the process id, which also matters because the static string is already
        // destroyed when the handler runs.
        std::atexit([] { std::filesystem::remove_all("/tmp/bench_song_database_" + std::to_string(::getpid())); });
        return path;
    }();
    return folder;
}

std::string FilePath()
{
    return Folder() + "/database V2";
}

void DropFromPageCache()
{
    const int fd = ::open(FilePath().c_str(), O_RDONLY);
    // The sync comes first because the kernel does not drop dirty pages on this advice, and the
    // file may have been written moments ago. If the open fails, nothing is dropped.
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void Load(benchmark::State& state, bool cold)
{
    // Creates the file before the first timed pass.
    Folder();
    double heapPerSong = 0;
    size_t songs = 0;
    std::unique_ptr<CSongDatabaseCollector> database;
    for (auto _ : state) {
        // The previous load's songs are freed outside the figure.
        state.PauseTiming();
        // Freed before the new collector is made and the heap is read, so the old songs do not
        // distort the difference below.
        database.reset();
        if (cold)
            DropFromPageCache();
        database = std::make_unique<CSongDatabaseCollector>();
        // Read after the empty collector exists, so the figure covers what loading adds.
        const size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        // The journal holds a raw pointer to the collector, which is declared outside the loop and
        // so outlives it. The journal itself is destroyed at the end of the pass, with the clock
        // running again.
        CSongDatabaseJournal journal(1, u"/", database.get());
        journal.SetReadOnly(true);
        // The path is given without the " V2" that the file name carries.
        journal.SetPath(Utf8ToWide(Folder() + "/database"));
        journal.Load();
        state.PauseTiming();
        songs = database->Songs().size();
        heapPerSong = songs ? double(mallinfo2().uordblks - before) / double(songs) : 0;
        state.ResumeTiming();
    }
    database.reset();
    state.counters["songs"] = double(songs);
    state.counters["heap_bytes_per_song"] = heapPerSong;
    state.counters["file_MB"] = double(std::filesystem::file_size(FilePath())) / 1e6;
}

void StdioRead(benchmark::State& state, bool cold)
{
    Folder();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            DropFromPageCache();
            state.ResumeTiming();
        }
        std::FILE* file = std::fopen(FilePath().c_str(), "rb");
        // Opening the file and allocating the block are part of the timed work in each pass.
        std::vector<char> block(65536);
        size_t total = 0;
        // A short last block still counts; a return of zero ends the loop.
        for (size_t n; (n = std::fread(block.data(), 1, block.size(), file)) > 0;)
            total += n;
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.counters["file_MB"] = double(std::filesystem::file_size(FilePath())) / 1e6;
}

// The drive as the manager sees it: a root whose "_Tarvex_" folder holds
// the same file (a hard link).
std::string DriveRoot()
{
    const std::string root = Folder() + "/drive/";
    const std::string library = root + "_Tarvex_";
    // A later call finds the file in place and skips the whole setup, including the environment
    // variable.
    if (!std::filesystem::exists(library + "/database V2")) {
        std::filesystem::create_directories(library);
        std::error_code error;
        std::filesystem::create_hard_link(FilePath(), library + "/database V2", error);
        // Falls back to a real copy where the file system refuses the hard link.
        if (error)
            std::filesystem::copy_file(FilePath(), library + "/database V2");
        // The main library folder stays out of the way.
        ::setenv("TARVEX_LIBRARY_ROOT", (Folder() + "/main").c_str(), 1);
    }
    return root;
}

void LoadThroughManager(benchmark::State& state)
{
    // Must come before the first manager is made, since DriveRoot() also sets the library root
    // variable.
    const std::u16string root = Utf8ToWide(DriveRoot());
    constexpr uint16_t kKey = 40;
    int32_t songs = 0;
    double heapPerSong = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<CDatabaseManager>();
        songrecord::SetDatabaseLink(manager.get());
        const size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        CDriveContainer* drive = manager->GetOrCreateDriveContainer(kKey, root, u"bench");
        // The load finishes on another thread, so this polls the flag; the figure can be too long
        // by about one 200 microsecond sleep.
        while (!drive->IsLoaded())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        songs = manager->GetSongDatabase().GetSongCount();
        heapPerSong = songs ? double(mallinfo2().uordblks - before) / double(songs) : 0;
        // Closing the drive, destroying the manager and clearing the link are untimed and leave
        // the next pass a fresh start.
        manager->CloseDrive(kKey, false);
        manager.reset();
        songrecord::SetDatabaseLink(nullptr);
        state.ResumeTiming();
    }
    state.counters["songs"] = double(songs);
    state.counters["heap_bytes_per_song"] = heapPerSong;
}

// The benchmark macro wants functions that take only the state, so these bind the cold flag.
void LoadWarm(benchmark::State& state) { Load(state, false); }
void LoadCold(benchmark::State& state) { Load(state, true); }
void StdioReadWarmPeer(benchmark::State& state) { StdioRead(state, false); }
void StdioReadColdPeer(benchmark::State& state) { StdioRead(state, true); }

// Registration order is run order: the warm runs come first, while the newly written file is still
// cached.
BENCHMARK(LoadWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StdioReadWarmPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall time is the measure here, as this thread mostly sleeps while the worker loads.
BENCHMARK(LoadThroughManager)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(LoadCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StdioReadColdPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
