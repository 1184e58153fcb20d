// The mix recorder beside peers in the same run:
// - the producer's cost per audio block (512 stereo frames of floats made
//   24-bit PCM and put into the ring) beside a memcpy of the same floats;
// - the writer's throughput (a 10-minute 24-bit recording pushed as fast as
//   the ring takes it, to the end of the file) beside a memcpy of the same
//   bytes and sox writing the same 24-bit WAV;
// - 10 minutes of 24-bit audio through the ring at 50 times real time while
//   dd writes 1 GB with fsync to the same disk: the largest ring fill
//   (budget 50 %), the frames dropped (target 0) and dd's throughput.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_recording && build-rel/bench/bench_recording
#include "PeerProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/RecordingManager.h"
#include "core/LibraryRootFolder.h"

namespace {

constexpr int kBlockFrames = 512;
constexpr uint32_t kRate = 44100;
constexpr double kMinutes = 10.0;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The recorder's library root, a fresh folder for the run.
BenchTempDir& Root()
{
    static BenchTempDir dir("tarvex_recording_bench");
    static bool set = [] {
        ::setenv("TARVEX_LIBRARY_ROOT", dir.path.string().c_str(), 1);
        ResetLibraryRootNameForTesting();
        return true;
    }();
    (void)set;
    return dir;
}

// One block of a 1 kHz sine at -6 dBFS on both channels.
std::vector<float> Block()
{
    std::vector<float> block(2 * kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
    return block;
}

void StartTwentyFourBit(CRecordingManager& recorder)
{
    recorder.SetFileFormat(CRecordingManager::kWaveFormat);
    recorder.SetRecordSource(2, 0);
    recorder.StartRecording(kRate);
}

void RemoveRecordings()
{
    std::error_code ec;
    std::filesystem::remove_all(Root().path / "Recording temp", ec);
    std::filesystem::remove_all(Root().path / "Recording", ec);
}

void ProducerPerBlock(benchmark::State& state)
{
    Root();
    CRecordingManager recorder;
    StartTwentyFourBit(recorder);
    const std::vector<float> block = Block();
    int blocks = 0;
    double ours = 0;
    int64_t count = 0;
    for (auto _ : state) {
        // Room for the block, as in a recording that keeps up (untimed).
        while (recorder.RingBytesUsed() + kBlockFrames * 6 + 6 >= CRecordingManager::kRingBytes) {
            recorder.Wake();
            std::this_thread::yield();
        }
        const auto start = std::chrono::steady_clock::now();
        recorder.PushFloatFrames(block.data(), kBlockFrames, 1.0f);
        ours += Seconds(start);
        ++count;
        if (++blocks % 10 == 0)
            recorder.Wake();
    }
    recorder.StopRecording();
    RemoveRecordings();
    std::vector<float> copy(block.size());
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < count; ++i) {
        std::memcpy(copy.data(), block.data(), block.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    const double memcpyTime = Seconds(start);
    const double blockSeconds = double(kBlockFrames) / kRate;
    std::printf("producer: %.0f ns per %d-frame block (%.4f %% of the block's %.1f ms) | memcpy of the block's "
                "floats %.0f ns | ratio %.1f | dropped %llu frames\n",
                ours / count * 1e9, kBlockFrames, ours / count / blockSeconds * 100, blockSeconds * 1000,
                memcpyTime / count * 1e9, ours / memcpyTime, static_cast<unsigned long long>(recorder.DroppedFrames()));
    state.counters["ns_per_block"] = ours / count * 1e9;
    state.counters["memcpy_ns"] = memcpyTime / count * 1e9;
}

void WriterThroughput(benchmark::State& state)
{
    Root();
    const std::vector<float> block = Block();
    const int blocks = static_cast<int>(kMinutes * 60 * kRate / kBlockFrames);
    const double bytes = double(blocks) * kBlockFrames * 6;
    double ours = 0;
    for (auto _ : state) {
        CRecordingManager recorder;
        StartTwentyFourBit(recorder);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < blocks; ++i) {
            // Wait for room (this is not the audio thread): nothing dropped.
            while (recorder.RingBytesUsed() + kBlockFrames * 6 + 6 >= CRecordingManager::kRingBytes) {
                recorder.Wake();
                std::this_thread::yield();
            }
            recorder.PushFloatFrames(block.data(), kBlockFrames, 1.0f);
            if (i % 10 == 9)
                recorder.Wake();
        }
        recorder.StopRecording();
        ours = Seconds(start);
        state.SetIterationTime(ours);
        if (recorder.DroppedFrames() != 0)
            state.SkipWithError("frames dropped");
        RemoveRecordings();
    }
    std::vector<uint8_t> from(static_cast<size_t>(bytes), 1), to(static_cast<size_t>(bytes));
    auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::ClobberMemory();
    const double memcpyTime = Seconds(start);
    const std::string soxOut = (Root().path / "sox.wav").string();
    start = std::chrono::steady_clock::now();
    const bool sox = RunPeer({"sox", "-n", "-r", "44100", "-c", "2", "-b", "24", soxOut, "synth",
                              std::to_string(int(kMinutes * 60)), "sine", "1000", "vol", "0.5"},
                             nullptr, "/dev/null", PeerErrors::kHidden);
    const double soxTime = Seconds(start);
    std::filesystem::remove(soxOut);
    std::printf("writer: %.0f MB (%.0f min 24-bit) in %.3f s = %.0f MB/s (%.0fx real time) | memcpy %.3f s = %.0f "
                "MB/s | sox writing the same WAV %s %.3f s = %.0f MB/s | time vs sox %.2f\n",
                bytes / 1e6, kMinutes, ours, bytes / ours / 1e6, kMinutes * 60 / ours, memcpyTime,
                bytes / memcpyTime / 1e6, sox ? "" : "(failed)", soxTime, bytes / soxTime / 1e6, ours / soxTime);
    state.counters["MB_per_s"] = bytes / ours / 1e6;
}

void RingFillUnderDiskLoad(benchmark::State& state)
{
    Root();
    const std::vector<float> block = Block();
    const int blocks = static_cast<int>(kMinutes * 60 * kRate / kBlockFrames);
    const double speed = 50.0; // times real time
    const auto blockTime = std::chrono::duration<double>(kBlockFrames / double(kRate) / speed);
    for (auto _ : state) {
        const std::string ddOut = (Root().path / "dd.bin").string();
        double ddSeconds = 0;
        bool ddOk = false;
        std::thread dd([&] {
            const auto start = std::chrono::steady_clock::now();
            ddOk = RunPeer({"dd", "if=/dev/zero", "of=" + ddOut, "bs=1M", "count=1024", "conv=fsync"}, nullptr,
                           "/dev/null", PeerErrors::kHidden);
            ddSeconds = Seconds(start);
        });
        CRecordingManager recorder;
        StartTwentyFourBit(recorder);
        size_t largest = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < blocks; ++i) {
            recorder.PushFloatFrames(block.data(), kBlockFrames, 1.0f);
            largest = std::max(largest, recorder.RingBytesUsed());
            if (i % 10 == 9)
                recorder.Wake();
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      blockTime * (i + 1)));
        }
        recorder.StopRecording();
        const double recordSeconds = Seconds(start);
        dd.join();
        std::error_code ec;
        std::filesystem::remove(ddOut, ec);
        RemoveRecordings();
        state.SetIterationTime(recordSeconds);
        std::printf("ring under disk load: %.0f min 24-bit at %.0fx real time in %.1f s | largest ring fill %zu of %zu "
                    "bytes = %.1f %% (budget 50 %%) | dropped %llu frames (target 0) | dd 1 GB with fsync in the same "
                    "run (beside the recording's first seconds) %s %.1f s = %.0f MB/s\n",
                    kMinutes, speed, recordSeconds, largest, CRecordingManager::kRingBytes,
                    100.0 * largest / CRecordingManager::kRingBytes,
                    static_cast<unsigned long long>(recorder.DroppedFrames()), ddOk ? "" : "(failed)", ddSeconds,
                    1024.0 * 1.048576 / ddSeconds);
        state.counters["largest_fill_pct"] = 100.0 * largest / CRecordingManager::kRingBytes;
    }
}

} // namespace

BENCHMARK(ProducerPerBlock)->Iterations(20000);
BENCHMARK(WriterThroughput)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RingFillUnderDiskLoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
