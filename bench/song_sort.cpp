// Sorting a large library by artist with the natural-order comparison, as
// the track table does on a click of the artist header: 100,000 generated
// song records of typical tagged tracks (see Library). Prints the time of one
// sort beside plain strings and the heap memory of one record.
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/NaturalCompare.h"
#include "library/songs/SongInfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// ---- Heap accounting: every plain new/delete of the process is counted, so
// the bytes a record costs can be read off before and after making them.
namespace {
std::atomic<long long> gLiveBytes{0};
constexpr size_t kHeader = 16; // keeps the 16-byte alignment of malloc

void* CountedAlloc(size_t size)
{
    void* block = std::malloc(size + kHeader);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    gLiveBytes += static_cast<long long>(size);
    return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* p)
{
    if (p == nullptr)
        return;
    void* block = static_cast<char*>(p) - kHeader;
    gLiveBytes -= static_cast<long long>(*static_cast<size_t*>(block));
    std::free(block);
}
} // namespace

void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return CountedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return CountedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace {

constexpr int kSongCount = 100000;

// A typical tagged track as the library holds it after its tags were read:
// path in an artist/album folder, title, artist, album, genre, year, track
// number, length, size, bitrate, sample rate, tempo, key, date added and
// byte size, with the beat-grid holders of the running program installed.
struct Library {
    std::vector<CSongInfo*> songs;
    double bytesPerRecord = 0;

    Library()
    {
        static const char16_t* const kWords[] = {u"Daft", u"Punk", u"Moby", u"Air", u"Orbital", u"Underworld",
                                                 u"Bjork", u"Chemical", u"Brothers", u"Massive", u"Attack",
                                                 u"Portishead", u"DJ", u"MC", u"The", u"Aphex"};
        static const char16_t* const kGenres[] = {u"House", u"Techno", u"Drum & Bass", u"Electronica"};
        static const char16_t* const kKeys[] = {u"Am", u"C#m", u"F", u"Gm", u"Ebm", u"D"};
        InstallSongBeatGridHolders();
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        auto words = [&](int n) {
            std::u16string text = kWords[next() % 16];
            for (int k = 1; k < n; ++k) {
                text += u' ';
                text += kWords[next() % 16];
            }
            return text;
        };
        auto number = [](uint32_t value) {
            std::u16string text;
            do {
                text.insert(text.begin(), char16_t(u'0' + value % 10));
                value /= 10;
            } while (value != 0);
            return text;
        };
        songs.reserve(kSongCount);
        const long long before = gLiveBytes.load();
        for (int i = 0; i < kSongCount; ++i) {
            std::u16string artist = words(2);
            if (next() % 3 == 0)
                artist += u" " + number(next() % 100);
            const std::u16string album = words(2 + int(next() % 2));
            const std::u16string title = words(2 + int(next() % 3));
            const int32_t track = 1 + int32_t(next() % 14);
            const std::u16string path = u"/home/dj/Music/" + artist + u"/" + album + u"/" +
                                        (track < 10 ? u"0" : u"") + number(uint32_t(track)) + u" " + title + u".mp3";
            CSongInfo* song = new CSongInfo(0, path.c_str(), true);
            song->AddRef();
            song->SetTitle(title.c_str());
            song->SetArtist(artist.c_str());
            song->SetAlbum(album.c_str());
            song->SetGenre(kGenres[next() % 4]);
            song->SetYear(number(1990 + next() % 35).c_str());
            song->SetTrackNumber(track);
            const uint32_t seconds = 180 + next() % 300;
            song->SetLengthText((number(seconds / 60) + u":" + (seconds % 60 < 10 ? u"0" : u"") + number(seconds % 60)).c_str());
            const int32_t bytes = int32_t(seconds * 40000u);
            song->SetSizeText((number(uint32_t(bytes) / 1000000u) + u"." + number(uint32_t(bytes) / 100000u % 10u) + u" MB").c_str());
            song->SetValue(kColumnByteSize, &bytes, false);
            song->SetBitrateText(u"320");
            song->SetSampleRateText(u"44100");
            song->SetBpm(118.0 + double(next() % 1200) / 100.0);
            song->SetKey(kKeys[next() % 6]);
            song->SetSampleRate(44100.0);
            song->SetLengthSamples(seconds * 44100.0);
            song->SetTagsRead(true);
            songs.push_back(song);
        }
        bytesPerRecord = double(gLiveBytes.load() - before) / kSongCount;
    }
    ~Library()
    {
        for (CSongInfo* song : songs)
            song->Release();
    }
};

Library& TheLibrary()
{
    static Library library;
    return library;
}

// The entry sort by a text column: each row's sort text read once and ranked
// among the different texts in natural order, rows laid out by rank.
void SortByArtist(benchmark::State& state)
{
    Library& library = TheLibrary();
    std::vector<CEntry*> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows.assign(library.songs.begin(), library.songs.end()); // generation order: unsorted
        state.ResumeTiming();
        SortEntriesByColumn(rows, kColumnArtist, false);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["records"] = kSongCount;
    state.counters["bytes_per_record"] = library.bytesPerRecord;
    std::printf("song_sort: %d records, %.0f bytes of heap per record of a typical tagged track\n",
                kSongCount, library.bytesPerRecord);
}
BENCHMARK(SortByArtist)->Unit(benchmark::kMillisecond)->Iterations(10);

// Peer figure from the same run: the same lower-case artist texts as plain
// strings, sorted by code units (no digit runs, no records).
void SortPlainStringsPeer(benchmark::State& state)
{
    Library& library = TheLibrary();
    std::vector<std::u16string> texts;
    for (CSongInfo* song : library.songs)
        texts.push_back(song->GetSortTextCopy(kColumnArtist));
    std::vector<std::u16string> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = texts;
        state.ResumeTiming();
        std::stable_sort(rows.begin(), rows.end());
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(SortPlainStringsPeer)->Unit(benchmark::kMillisecond)->Iterations(10);

// For comparison: the same sort asking each entry for its sort text on every
// comparison (two value-store locks per comparison).
void SortByArtistComparingEntries(benchmark::State& state)
{
    Library& library = TheLibrary();
    std::vector<CSongInfo*> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = library.songs;
        state.ResumeTiming();
        std::stable_sort(rows.begin(), rows.end(), [](CSongInfo* a, CSongInfo* b) {
            return CompareEntrySortTexts(kColumnArtist, a, b) < 0;
        });
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(SortByArtistComparingEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
