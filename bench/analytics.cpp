// Usage reports: draining 1,000 queued hits to a collector on 127.0.0.1
// (the tests' Python collector), beside curl posting the same bodies one by
// one over one connection in the same run; and the cost of queueing a hit
// (PutHit: one SQLite transaction), with its 99th percentile.
// Targets: the drain under 10 s, PutHit p99 under 5 ms.
#include "online/analytics/Analytics.h"

#include "PeerProcess.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process id in the name keeps two runs at the same time apart. An earlier process may have
// had the same id, so leftovers are deleted first and the caller starts with an empty folder,
// which it removes itself at the end.
fs::path TempFolder(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / ("tarvex-bench-" + std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Counts newline characters, so a last line without one is not counted. A file that does not exist
// reads as empty and gives 0, which lets the callers poll before the first request is written.
size_t LineCount(const fs::path& file)
{
    std::ifstream in(file);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// The collector, started for one benchmark and killed after it.
class Collector {
public:
    explicit Collector(const fs::path& folder) : m_requests(folder / "requests.txt")
    {
        const fs::path script = fs::path(TARVEX_SOURCE_DIR) / "tests" / "online" / "analytics" / "collector.py";
        const fs::path portFile = folder / "port.txt";
        std::vector<std::string> argv = {"python3", script.string(), m_requests.string(), (folder / "control.txt").string(),
                                         portFile.string()};
        // posix_spawnp wants a null-terminated array of mutable char pointers. These point into
        // the strings of argv, which must therefore stay unchanged until the spawn.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ);
        // The port file is the sign that the collector is up. The wait ends after 500 x 20 ms = 10
        // s at the latest, and without a file m_port stays 0.
        for (int i = 0; i < 500 && !fs::exists(portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream(portFile) >> m_port;
    }
    ~Collector()
    {
        // A pid of -1 must not reach kill, where it means every process the caller may signal.
        // waitpid then reaps the child so that no zombie remains.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/collect"; }
    size_t Requests() const { return LineCount(m_requests); }
    // Requests() is 0 again after this, so a run counts only its own posts. Removing a file that
    // is not there is no error.
    void Forget() { fs::remove(m_requests); }

private:
    fs::path m_requests;
    pid_t m_pid = -1;
    int m_port = 0;
};

// Only the number in the cd field differs between hits, so the bodies are nearly equal in length.
// The timestamp is the moment of the call.
GAI::Hit SampleHit(int i)
{
    GAI::Hit hit;
    hit.url = "an=Tarvex%20DJ%20zarno&av=Version%201.2.1%20%2810201000%29&cd=Screen%20" + std::to_string(i) +
              "&cid=0f8fad5b-d9cb-469f-a165-70867728950e&sr=1920x1080&t=appview&tid=UA-4817262-07&ul=en-US&v=1";
    hit.timestamp = GAI::NowMilliseconds();
    return hit;
}

constexpr int kHits = 1000;

void BM_DrainThousandHits(benchmark::State& state)
{
    const fs::path folder = TempFolder("drain");
    Collector collector(folder);
    for (auto _ : state) {
        state.PauseTiming();
        collector.Forget();
        fs::remove(folder / "DJ.gai");
        // The hits go straight into the store, before a dispatcher exists, so filling the queue is
        // neither timed nor mixed with sending.
        GAI::DataStoreSqlite store((folder / "DJ.gai").string());
        store.Open();
        for (int i = 0; i < kHits; ++i)
            store.AddStoredHit(SampleHit(i));
        GAI::DispatchOptions options;
        options.endpoint = collector.Url();
        auto dispatcher = std::make_unique<GAI::Dispatcher>(&store, false, 120.0, options);
        dispatcher->RequestDispatch();
        while (dispatcher->Passes() == 0) // the pass starts at the next wake-up
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        const auto start = Clock::now();
        // Done means both that the queue is empty and that the collector has written 1,000 lines.
        // After 60 s the loop gives up, and "posted" then shows how many arrived.
        while ((store.CountHits() > 0 || collector.Requests() < kHits) && Clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["posted"] = static_cast<double>(collector.Requests());
        state.PauseTiming();
        // The dispatcher holds a pointer to the store, so it goes first, with its shutdown left
        // out of the timing.
        dispatcher.reset();
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}
// One iteration is a whole drain. Real time is needed because this thread mostly sleeps while the
// work is done elsewhere.
BENCHMARK(BM_DrainThousandHits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: curl posting the same 1,000 bodies one after another.
void BM_CurlThousandPosts(benchmark::State& state)
{
    const fs::path folder = TempFolder("curl");
    Collector collector(folder);
    const fs::path config = folder / "curl.conf";
    {
        std::ofstream out(config);
        for (int i = 0; i < kHits; ++i) {
            // "next" starts a new transfer with its own options, hence the repeated header and
            // output. It stands between transfers, so the first has none before it.
            if (i)
                out << "next\n";
            out << "url = \"" << collector.Url() << "\"\n"
                << "data-binary = \"" << SampleHit(i).url << "&qt=0&z=1\"\n"
                << "header = \"Content-Type: application/x-www-form-urlencoded; charset=UTF-8\"\n"
                << "silent\noutput = \"/dev/null\"\n";
        }
    }
    for (auto _ : state) {
        collector.Forget();
        // The time includes starting the curl process and reading its config.
        const auto start = Clock::now();
        const bool ok = RunPeer({"curl", "--config", config.string()});
        while (collector.Requests() < kHits && Clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["posted"] = static_cast<double>(collector.Requests());
        if (!ok)
            state.SkipWithError("curl failed");
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_CurlThousandPosts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Queueing one hit, and the 99th percentile over 1,000.
void BM_PutHit(benchmark::State& state)
{
    const fs::path folder = TempFolder("put");
    GAI::DataStoreSqlite store((folder / "DJ.gai").string());
    store.Open();
    GAI::DispatchOptions options;
    // The interval of 3600 s and the lack of a RequestDispatch call keep sending out of the
    // measurement.
    options.endpoint = "http://127.0.0.1:9/collect"; // never asked to send
    GAI::Dispatcher dispatcher(&store, false, 3600.0, options);
    std::vector<double> times;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(dispatcher.PutHit(SampleHit(i++)));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 1,000 sorted times the index is 1000 * 99 / 100 = 990, which leaves nine slower ones
    // above it.
    if (!times.empty())
        state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    fs::remove_all(folder);
}
// The fixed count gives the percentile its 1,000 samples.
BENCHMARK(BM_PutHit)->Iterations(kHits)->Unit(benchmark::kMicrosecond);

} // namespace
