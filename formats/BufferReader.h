#pragma once

#include "core/MessageBus.h"
#include "core/ThreadedTask.h"
#include "deck/cache/DecodedAudioFiller.h"
#include "deck/cache/DecodedBlock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CRealFftPair;
class CSongInfo;
class VAdariroDodAzadoz;

// CBufferReader: the base of every format's decoder. It owns one worker
// thread that, each time it is woken, asks its cache which blocks are wanted
// around the play position, decodes each missing one through the format's
// ReadFrames / ReadInterleaved, analyses it for the waveform views and files
// it in the cache. A format overrides only the file access: PrepareBuffers,
// ReadFrames or ReadInterleaved (and OnThreadStart when it needs to), plus
// its destructor; set interleaved mode false in the constructor when
// ReadFrames writes planar channels itself.
//
// Threads: the worker thread runs DoWork, FillBlock, the analysis and the
// format's reads. While DoWork fills a run of blocks, a second thread of the
// worker's analyses and stores each decoded block as the worker decodes the
// next; the two hand a block over under the stage's mutex, and the analysis
// state (the check filter, the flux history, the onset tracker) is only ever
// touched by the one that holds the block being analysed. The GUI thread constructs, starts and stops it (through
// the cache), calls GetPriority and Run (a wake). The audio thread writes the
// two position reports (atomics, no lock) and may Wake; any thread reads the
// reports and the lead-in fields (atomics). The overview builder may drive a
// reader without a cache on its own thread; then no worker runs.
//
// Idle steps: a step that found nothing to decode and saw the cache's change
// count (VAdariroDodAzadoz::ChangeCount) stand still from its start to its
// end leaves that count behind; while the count stays there the reader is
// idle, the GUI tick does not wake it and a wake from elsewhere returns at
// once. Whatever the step reads counts a change when it changes, so the next
// tick after a change wakes the reader as before.
class CBufferReader : public CThreadedTask, public CMessageReceiver, public CDecodedAudioFiller {
public:
    static constexpr int32_t kPreRollFrames = 11520;
    static constexpr int kWindowSize = 512;
    static constexpr int kBandCount = 8;

    // Takes one reference on the song (may be null); the cache is not owned.
    CBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority);
    // Releases the song; the owner has stopped the thread (the cache does).
    ~CBufferReader() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Task-list urgency: 0 without cache, while a wake is pending, or while
    // the song is not ready; else 10 / (4 fill + 1) x seconds since the last
    // wake.
    float GetPriority(uint32_t now) override;
    // Starts the worker thread (when stopped) and joins the readers the GUI
    // tick wakes: every task-list pass runs Run (a wake) on each joined
    // reader whose priority is above 0, unless the reader is idle. Any
    // thread may call it.
    bool Start() override;
    // Leaves the GUI tick's readers, then stops and joins the worker. Any
    // thread may call it; once it returns no tick touches this reader.
    bool Stop() override;
    // True while the GUI tick wakes this reader.
    bool IsTicked() const;
    // One work step: the wanted blocks, then one marker-window block. A step
    // while the reader is idle returns at once: it would do nothing.
    void DoWork() override;
    // True while nothing the work step reads has changed since a step found
    // nothing to do (the cache's change count stands where that step began
    // and ended). Any thread.
    bool IsIdle() const;
    // Advised wait of a polling owner (ms): 100 when not ready; else
    // (q - 20) fill^2 + 10 with q = ms per block (at least 20). The reader's
    // own worker waits without a time-out.
    uint32_t GetWaitTimeout();

    // While the song's information is not ready and a step of the song's
    // own task changes nothing, the worker waits this long (ms) for a wake
    // before the next step; 0 (the default) means GetWaitTimeout.
    void SetNotReadyWait(uint32_t ms) { m_notReadyWaitMs.store(ms); }
    // Passes the worker made while the song's information was not ready.
    uint32_t GetNotReadyPassCount() const { return m_notReadyPasses.load(); }

    // ---- Format contract.
    // Sizes the interleave buffer for the cache's block; false only when a
    // cache is attached and there is no buffer.
    virtual bool PrepareBuffers();
    // count frames from firstFrame as floats in -1..1, planar; returns the
    // frames delivered (fewer: the file ended or failed there). A mono
    // source may leave `right` alone. Base: through ReadInterleaved.
    virtual int32_t ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count);
    // The same, interleaved (one float per channel per frame). Base: 0.
    virtual int32_t ReadInterleaved(float* buffer, int32_t firstFrame, int32_t count);

    // Decodes block `blockIndex` (wrapping over the song) into `block` and
    // analyses it. True when the block was read.
    bool FillBlock(CDecodedBlock* block, int32_t blockIndex);
    // Blocks [first, end) as DoWork fills them: each block not held whole is
    // decoded and analysed, then stored in the cache, and the lead-in is
    // measured on each. A run of two or more is a pipeline: the next block
    // decodes while a second thread analyses and stores the one before.
    // Returns when every block of the run is stored.
    void FillBlocks(int32_t first, int32_t end);

    // ---- Analysis (also driven directly by the overview builder).
    // Builds the band tables for the song's rate. A reader whose own thread
    // runs (a batch analyser's) and the builder that drives it both call it:
    // it takes the table lock.
    void PrepareSpectrumTables();
    void AllocateAnalysisBuffer();
    void ResizeAnalysisBuffer(int32_t frames);
    void BuildSpectralBands(CSpectralRecord* records, int32_t frameCount, const float* left, const float* right, int32_t samples);
    void ComputeSpectralFlux(CSpectralRecord* records, CFluxRecord* flux, int32_t frameCount, int32_t blockIndex);
    void ComputeSegmentPeaks(CDecodedBlock* block, int32_t blockIndex);
    void AssignNearestOnsets(CDecodedBlock* block, int32_t blockIndex);
    static void BuildAmplitudeHistograms(CAmplitudeHistogram* histograms, int32_t frameCount, const float* left, const float* right, int32_t samples);
    static void TestSilence(CDecodedBlock* block, int32_t samples);
    void TrackZeroCrossings(CDecodedBlock* block);
    // Band of FFT bin k (1..255): 0..7, or 8 and above (or below 0 at low
    // rates) for no band.
    int32_t BandOfBin(int k) const { return m_bandTable[static_cast<size_t>(k - 1)]; }
    // The shared analysis window w[i] = sin^2(i pi / 512).
    static const float* AnalysisWindow();

    // The hint of the engine's last wake (the mixer source passes 1 when the
    // cache runs low and every 2048 frames); any thread.
    void SetWakeHint(int hint) { m_wakeHint.store(hint, std::memory_order_relaxed); }
    int GetWakeHint() const { return m_wakeHint.load(std::memory_order_relaxed); }

    // ---- Positions reported by the engine after each rendered block.
    void ReportPlayPosition(uint32_t timeMs, double seconds, double speed);
    void ReportDisplayPosition(uint32_t timeMs, double seconds, double speed);
    void InvalidatePositionReports();
    // The loop the engine plays, written beside the position after each
    // block: loop in and out in song frames, active or not. While a loop is
    // active the worker keeps its start and end decoded in the cache's loop
    // window, whether or not a loop slot holds it. A report that differs from
    // the last counts a change in the cache (ChangeCount).
    void ReportLoop(int64_t inFrame, int64_t outFrame, bool active);
    bool IsLoopReported() const { return m_loop.active.load(std::memory_order_acquire); }
    int64_t GetReportedLoopIn() const { return m_loop.in.load(std::memory_order_relaxed); }
    int64_t GetReportedLoopOut() const { return m_loop.out.load(std::memory_order_relaxed); }
    // The main cue (ms) the engine stored itself (at the first sound of a
    // loaded track, or on a store request), with a changed flag that the
    // first Take clears; 0 for a new song.
    void ReportCue(double ms)
    {
        m_cueMs.store(ms, std::memory_order_relaxed);
        m_cueChanged.store(true, std::memory_order_release);
    }
    double GetReportedCueMs() const { return m_cueMs.load(std::memory_order_relaxed); }
    bool TakeCueChanged() { return m_cueChanged.exchange(false, std::memory_order_acquire); }
    // (seconds + elapsed x speed) x sample rate; 0 before the first report.
    double GetPlayPositionSamples();
    double GetDisplayPositionSamples();

    // ---- Lead-in (first sound) measurement.
    void ArmLeadInMeasurement();
    void RequestLeadInApply(bool apply) { m_leadInApply.store(apply); }
    bool IsLeadInFound() const { return m_leadInFound.load(); }
    bool IsLeadInApplyRequested() const { return m_leadInApply.load(); }
    int32_t GetLeadInFrames() const { return m_leadInFrames.load(); }
    bool IsMeasuringLeadIn() const { return m_leadInMeasuring.load(); }

    // ---- State.
    CSongInfo* GetSong() const { return m_song; }
    VAdariroDodAzadoz* GetCache() const { return m_cache; }
    double GetSampleRate() const { return m_sampleRate; }
    int32_t GetChannels() const { return m_channels; }
    int32_t GetBlockFrames() const { return m_blockFrames; }
    bool IsInterleavedMode() const { return m_interleaved; }
    int32_t GetNextFrame() const { return m_nextFrame; }
    int32_t GetLastFillTimeMs() const { return m_lastFillMs.load(); }
    void SetFormatApplied(bool applied) override { m_formatApplied.store(applied); }
    bool IsFormatApplied() const { return m_formatApplied.load(); }
    void SetAnalysisRead(bool on) { m_analysisRead.store(on); }
    bool IsAnalysisRead() const { return m_analysisRead.load(); }

protected:
    void SetInterleavedMode(bool interleaved) { m_interleaved = interleaved; }
    // Worker body: priority, hooks, the song's scan while not ready, then
    // wait-and-work until stopped.
    static void BufferReaderThreadProc(CThreadedTask& task);
    const std::vector<float>& InterleaveBuffer() const { return m_interleave; }

private:
    class CAnalysisStage;
    // A decoded block waiting for its analysis.
    struct SDecodedBlock {
        CDecodedBlock* block = nullptr;
        int32_t index = 0;
        int32_t frames = 0; // the block's frames
        int32_t count = 0;  // of them, from the song
        uint32_t started = 0;
    };
    // FillBlock's two halves: the read (and the settling of the check filter
    // after a discontinuity), then the analysis and the filter.
    bool DecodeBlock(CDecodedBlock* block, int32_t blockIndex, SDecodedBlock& decoded);
    void AnalyseBlock(const SDecodedBlock& decoded);
    // Analysis, store and lead-in of a block FillBlocks decoded.
    void FinishBlock(const SDecodedBlock& decoded);
    void ReallocateInterleave();
    void MeasureLeadIn(const CDecodedBlock* block, int32_t index);
    // True when it found a marker-window block to fill.
    bool FillMarkerWindowBlock();
    void RunFluxEdge(CSpectralRecord* records, CFluxRecord* flux, int32_t frameCount, const CSpectralRecord* history);

    const bool m_raisePriority;
    bool m_notReadyPass = false;
    std::atomic<uint32_t> m_notReadyWaitMs{0};
    std::atomic<uint32_t> m_notReadyPasses{0};
    bool m_interleaved = true;
    int32_t m_nextFrame = -1;
    int32_t m_channels = 0;
    int32_t m_blockFrames = 0;
    std::vector<float> m_interleave;
    std::vector<float> m_preRollLeft;
    std::vector<float> m_preRollRight;
    // Onset (zero-crossing) tracker carried from block to block.
    float m_crossLevel = 0.0f;
    int32_t m_crossPosition = 0;
    float m_crossStrength = 0.0f;

    VAdariroDodAzadoz* m_cache;
    CSongInfo* m_song;
    std::atomic<int32_t> m_lastFillMs{0};

    struct PositionReport {
        std::atomic<uint32_t> time{0};
        std::atomic<double> seconds{0.0};
        std::atomic<double> speed{0.0};
        std::atomic<bool> valid{false};
    };
    PositionReport m_play;
    PositionReport m_display;
    struct LoopReport {
        std::atomic<int64_t> in{-1};
        std::atomic<int64_t> out{-1};
        std::atomic<bool> active{false};
    };
    LoopReport m_loop;
    std::atomic<int> m_wakeHint{0};
    // The cache's change count at which a work step found nothing to do;
    // kNotIdle while no such step stands (worker thread writes).
    static constexpr uint64_t kNotIdle = UINT64_MAX;
    std::atomic<uint64_t> m_idleAt{kNotIdle};
    std::atomic<double> m_cueMs{0.0};
    std::atomic<bool> m_cueChanged{false};
    // Gives the cache's loop window the reported loop (worker thread).
    void FollowReportedLoop();

    double m_sampleRate = 44100.0;
    double m_tableRate = 0.0;
    std::mutex m_tableLock; // PrepareSpectrumTables
    std::atomic<bool> m_analysisRead{false};
    std::atomic<bool> m_formatApplied{false};

    std::atomic<bool> m_leadInMeasuring{false};
    std::atomic<int32_t> m_leadInLastBlock{0};
    std::atomic<int32_t> m_leadInFrames{0};
    std::atomic<bool> m_leadInFound{false};
    std::atomic<bool> m_leadInApply{false};

    // Last eight spectral records of the block analysed before (no cache).
    std::array<CSpectralRecord, 8> m_history{};
    bool m_historyValid = false;
    std::array<int32_t, 255> m_bandTable{};
    // Bins [m_bandFirst[b], m_bandEnd[b]) make band b (the table's bands
    // grow with the bin, so each is one run of bins).
    std::array<int32_t, kBandCount> m_bandFirst{};
    std::array<int32_t, kBandCount> m_bandEnd{};
    // The window transform of both channels at once, planned by the first
    // analysis on the thread that analyses (the reader's worker, or the
    // overview builder's).
    std::unique_ptr<CRealFftPair> m_fft;
    // A block of the cache's sizes the marker-window fills decode into.
    CDecodedBlock m_windowScratch;
    // The analysis thread of the run being filled (worker thread only).
    CAnalysisStage* m_stage = nullptr;
    // That thread, made by the first run that wants it and kept for the
    // next runs (a reader filling ahead makes runs of two blocks all the
    // time); ended with the worker thread.
    std::unique_ptr<CAnalysisStage> m_analysisStage;
};
