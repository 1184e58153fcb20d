// Loading a track onto a deck, beside the command-line decoders: a 5-minute
// 320 kbit/s MP3 and a q5 Ogg Vorbis file (made with sox, lame and oggenc in
// a temporary folder when the benchmark starts) decoded and analysed into a
// deck's decoded-audio cache as one run of blocks (each block decoding while
// a second thread analyses the ones before, as the reader's worker fills
// every run its cache asks for), against `mpg123 -e f32` and `oggdec`
// decoding the same file. Prints the time of each and the ratio ours / peer,
// wall clock and CPU time of the whole process (best of three), and the
// user/system split, page faults and context switches of ours. Every load
// goes into one cache, as a deck keeps its cache from track to track; the
// first load's figures (the cache's pages mapped in by the system as they
// are first written) are printed beside.
//
//   scripts/bench.sh bench_load_path
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "core/TextConversion.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"


namespace {

// Runs a program to its end, its output to /dev/null; *cpuSeconds gets its
// user + system time.
bool Run(const std::vector<std::string>& argv, double* cpuSeconds = nullptr)
{
    return RunPeer(argv, cpuSeconds);
}

struct Files {
    std::filesystem::path dir;
    std::string mp3, ogg;
    bool ok = false;

    Files()
    {
        char pattern[] = "/tmp/tarvex_load_bench_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        const std::string wav = (dir / "music.wav").string();
        mp3 = (dir / "cbr320.mp3").string();
        ogg = (dir / "q5.ogg").string();
        // Five minutes of broadband material with a tone on top.
        ok = Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "300", "pinknoise", "sine", "440", "vol",
                  "0.3", "tremolo", "3", "60"}) &&
             Run({"lame", "--quiet", "-b", "320", wav, mp3}) && Run({"oggenc", "-Q", "-q", "5", "-o", ogg, wav});
        std::filesystem::remove(wav);
    }
    ~Files()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

Files& TheFiles()
{
    static Files files;
    return files;
}

struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
    void Keep(double w, double c)
    {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

// The process's own use so far (the reader's threads, not the peers, which
// are children): user and system seconds, page faults, context switches.
struct Usage {
    double user = 0, system = 0;
    long faults = 0, switches = 0;
    static Usage Now()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        Usage r;
        r.user = double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
        r.system = double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6;
        r.faults = u.ru_minflt + u.ru_majflt;
        r.switches = u.ru_nvcsw + u.ru_nivcsw;
        return r;
    }
    Usage operator-(const Usage& o) const { return {user - o.user, system - o.system, faults - o.faults, switches - o.switches}; }
};

// Opens the song and fills every block of it into a deck's cache, each
// block decoded, analysed, checked and stored. Returns the audio seconds;
// *newCache tells whether this was the cache's first load.
double LoadIntoDeckCache(const std::string& path, bool* newCache)
{
    static bool used = false;
    *newCache = !used;
    const std::u16string wide = Utf8ToWide(path);
    CSongInfo* song = CreateSongInfoForPath(0, wide.c_str(), false);
    if (song == nullptr)
        return 0.0;
    song->AddRef();
    song->ReadSongInfo();
    for (int step = 0; step < 1000000 && !song->IsInformationReady(); ++step)
        song->Run();
    double seconds = 0.0;
    if (song->IsInformationReady() && song->GetSampleRate() > 0.0) {
        // One deck's cache for every load, as a deck keeps its cache from
        // one track to the next: its pages are written (and so mapped in by
        // the system) on the first load only.
        static CBufferParameters parameters = CBufferParameters::ForDeck();
        static VAdariroDodAzadoz cache(&parameters);
        cache.SetSong(song);
        used = true;
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(&cache, false));
        if (reader != nullptr) {
            // The whole song as one run, as the reader's worker fills the
            // runs its cache asks for (decoding beside the analysis).
            reader->FillBlocks(0, cache.GetLastBlock() + 1);
            seconds = song->GetLengthSamples() / song->GetSampleRate();
        }
        reader.reset();
        cache.SetSong(nullptr);
    }
    song->Release();
    return seconds;
}

Timing TimePeer(const std::vector<std::string>& argv)
{
    Timing best;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        double cpu = 0;
        if (!Run(argv, &cpu))
            return Timing{0, 0};
        best.Keep(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu);
    }
    return best;
}

void Load(benchmark::State& state, const std::string& path, const std::vector<std::string>& peerArgv, const char* name)
{
    if (!TheFiles().ok) {
        state.SkipWithError("sox, lame or oggenc missing");
        return;
    }
    Timing ours;
    Usage best;
    Usage first;
    bool isFirst = true;
    bool newCache = false;
    double audioSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Usage before = Usage::Now();
        bool fresh = false;
        audioSeconds = LoadIntoDeckCache(path, &fresh);
        const Usage used = Usage::Now() - before;
        const double cpu = used.user + used.system;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (cpu < ours.cpu)
            best = used;
        if (isFirst) {
            first = used;
            newCache = fresh;
        }
        isFirst = false;
        ours.Keep(wall, cpu);
        state.SetIterationTime(wall);
    }
    const Timing peer = TimePeer(peerArgv);
    if (!(peer.wall > 0.0) || !(audioSeconds > 0.0)) {
        state.SkipWithError("the peer decoder or our reader failed");
        return;
    }
    state.counters["ratio_wall"] = ours.wall / peer.wall;
    state.counters["ratio_cpu"] = ours.cpu / peer.cpu;
    std::printf("%-4s %.0f s of audio | load into a deck's cache: %.3f s wall, %.3f s cpu | %s: %.3f s wall, %.3f s"
                " cpu | ratio %.2f wall, %.2f cpu (target <= 1.5)\n",
                name, audioSeconds, ours.wall, ours.cpu, peerArgv[0].c_str(), peer.wall, peer.cpu,
                ours.wall / peer.wall, ours.cpu / peer.cpu);
    std::printf("     ours in its least-cpu run: %.3f s user, %.3f s system, %ld page faults, %ld context switches\n",
                best.user, best.system, best.faults, best.switches);
    std::printf("     ours in its first run%s: %.3f s user, %.3f s system, %ld page faults, %ld context switches"
                " (ratio %.2f cpu)\n",
                newCache ? " (the deck's first load: its cache's pages mapped in)" : "", first.user,
                first.system, first.faults, first.switches, (first.user + first.system) / peer.cpu);
}

void BM_LoadMp3(benchmark::State& state)
{
    const Files& files = TheFiles();
    Load(state, files.mp3, {"mpg123", "-q", "-e", "f32", "-s", files.mp3}, "MP3");
}

void BM_LoadOgg(benchmark::State& state)
{
    const Files& files = TheFiles();
    Load(state, files.ogg, {"oggdec", "-Q", "-o", "/dev/null", files.ogg}, "Ogg");
}

BENCHMARK(BM_LoadMp3)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOgg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
