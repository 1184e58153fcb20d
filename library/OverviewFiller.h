#pragma once

#include "core/ControllerParts.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/ThreadedTask.h"
#include "core/ZeroedArrayAllocator.h"
#include "deck/cache/DecodedBlock.h"
#include "library/GainAnalyser.h"
#include "library/TempoAnalyser.h"
#include "library/songs/OverviewFiller.h"
#include "library/songs/SongOverview.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class CBufferReader;
class CSongInfo;
class VAdariroDodAzadoz;

// The bytes of overview row `row` from `frameCount` analysis frames: their
// spectral band records (8 left then 8 right band values) and two amplitude
// histograms each. Each byte is a colour-cube index 36 q1 + 6 q2 + q3 driven
// by the low, mid and high band content, brightened by the share of samples
// in its amplitude group; byte 8 of a nearly black row is 223.
std::array<uint8_t, CSongOverview::kRowBytes> BuildOverviewRowBytes(const CSpectralRecord* bands,
                                                                    const CAmplitudeHistogram* histograms,
                                                                    int32_t frameCount, int row, double sampleRate);
// Builds the row into the overview (CSongOverview::StoreBuiltRow); returns
// the overview's changed flag.
bool BuildOverviewRow(CSongOverview& overview, const CSpectralRecord* bands, const CAmplitudeHistogram* histograms,
                      int32_t frameCount, int row, double sampleRate);

// COverviewFiller: the overview builder. A worker thread decodes a song
// block by block through its own buffer reader, builds the 240 overview rows
// one after the other, and gives every decoded block once to the loudness
// analyser, the tempo analyser and the beat-grid creator. After the last row
// it stores the automatic tempo (an estimate of 0 keeps the tempo the song
// has), the automatic gain and the first-onset beat grid in the song, marks
// the overview complete and queues the song's tags for a full write. A song
// whose overview is complete and whose tempo, gain and grid are known is not
// decoded again. Every builder pauses while a deck's cache is filled below
// 10 %, so decks come first. One per deck (following the deck's loaded
// song) and one for the preview overview. A builder serving a view (the
// deck's track overview strip) builds only the song the view shows and holds
// the view's lock while it plans and while it writes a row.
//
// Threads: SetSong, SetEnabled and the priority run on the GUI thread; the
// steps run on the builder's own thread at the lowest priority. One lock
// serialises them (a step that finds it taken is skipped); the step never
// takes a deck's lock while holding it. The analysers belong to the thread.
class COverviewFiller : public CThreadedTask, public CMessageReceiver, public IOverviewFiller {
public:
    enum class EState { Plan = 0, Decode = 1, Analyse = 2, Done = 6, Failed = 7 };
    // Reads of nothing before a song with audio counts as failed.
    static constexpr int kReadRetries = 30;

    COverviewFiller(const SAnalysisBufferParameters& parameters, VAdariroDodAzadoz* cache);
    ~COverviewFiller() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // ---- What a deck asks.
    // Drops the current song and reader; takes the new song, makes its
    // reader and starts again from row 0. The rows are kept only when the
    // overview is complete or its gain and tempo are known.
    void SetSong(CSongInfo* song) override;
    void SetEnabled(bool enabled) override;
    // The view served (null: none); taken under the builder's lock, so no
    // step uses a view after it was replaced.
    void SetView(IOverviewView* view) override;
    IOverviewView* GetView() const override { return m_view.load(std::memory_order_acquire); }

    // ---- The task and its thread.
    // Enabled with a song whose overview is neither built nor given up:
    // only then does the task want a turn (GetPriority above 0) or a timed
    // look again (GetWaitTime); otherwise it sleeps until woken.
    bool HasWork() const;
    float GetPriority(uint32_t now) override;
    uint32_t GetWaitTime() override;
    void DoWork() override { Step(); }
    // One step of the building (any thread; the tests call it directly).
    void Step();
    // Tests: run the thread at normal priority (on a loaded machine the
    // lowest may wait for minutes).
    void SetLowestPriority(bool lowest) { m_lowestPriority = lowest; }
    // Batch analysers start the reader's own thread; deck builders do not.
    void SetStartReader(bool start) { m_startReader = start; }

    CSongInfo* GetSong() const { return m_song.load(std::memory_order_acquire); }
    EState GetState() const { return m_state.load(std::memory_order_acquire); }
    int GetRow() const { return m_row.load(std::memory_order_acquire); }
    bool IsIdle() const { return m_idle.load(std::memory_order_acquire); }
    bool IsEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    // Frames per second of the analysis for the song now (0 without one).
    double GetFramesPerSecond() const;
    // Blocks of the song that reached the analysers.
    int64_t GetAnalysedBlocks() const { return m_analysedBlocks; }

    // S samples (at the song's rate) and L analysis frames a block.
    int32_t SamplesPerBlock(double songRate) const;
    int32_t FramesPerBlock() const { return m_framesPerBlock; }

private:
    struct Block {
        int64_t index = -1;
        std::vector<float> left;
        std::vector<float> right;
        std::vector<CAmplitudeHistogram> histograms; // two per frame
        std::vector<CSpectralRecord> bands;
        std::vector<CFluxRecord> flux;
    };

    static void BuilderThreadProc(CThreadedTask& task);
    bool DecksNeedTheCore() const;
    void DropSongLocked();
    void MakeReaderLocked();
    void PlanRow(CSongInfo* song);
    void DecodeBlock(CSongInfo* song);
    void AnalyseRow(CSongInfo* song, IOverviewView* view);
    // Holds a view's lock for a scope (nothing without a view).
    class ViewLock {
    public:
        explicit ViewLock(IOverviewView* view) : m_view(view)
        {
            if (m_view != nullptr)
                m_view->Lock();
        }
        ~ViewLock()
        {
            if (m_view != nullptr)
                m_view->Unlock();
        }
        ViewLock(const ViewLock&) = delete;
        ViewLock& operator=(const ViewLock&) = delete;

    private:
        IOverviewView* m_view;
    };
    void FinishSong(CSongInfo* song);
    // The song gets the grid made from the first onset and its tempo, with
    // that kind; false (nothing changed) while either is unknown.
    bool GiveSongCreatedGrid(CSongInfo* song);
    void FailSong(CSongInfo* song);
    Block* FindBlock(int64_t index);
    bool HasUsableGrid(CSongInfo* song) const;
    // The song's grid came from the tags, an edit or this analysis.
    bool HasGridKind(CSongInfo* song) const;

    const SAnalysisBufferParameters m_parameters;
    VAdariroDodAzadoz* const m_cache;
    const int32_t m_msPerBlock;
    const int32_t m_framesPerBlock;
    const int32_t m_maxBlockSamples;

    CLock m_lock;
    std::atomic<CSongInfo*> m_song{nullptr};
    std::unique_ptr<CBufferReader> m_reader;
    CSongOverview* m_overview = nullptr; // one reference while a song is held
    std::atomic<IOverviewView*> m_view{nullptr};

    CGainAnalyser m_gain;
    CTempoAnalyser m_tempo;
    CBeatGridCreator m_gridCreator;

    std::atomic<EState> m_state{EState::Plan};
    std::atomic<int> m_row{0};
    int64_t m_rowStart = 0;
    int64_t m_rowEnd = 0;
    int64_t m_firstBlock = 0;
    int64_t m_endBlock = 0;
    int64_t m_nextBlock = 0;
    int64_t m_lastPosition = -1;
    int64_t m_analysedBlocks = 0;
    int64_t m_totalBlocks = 0;
    bool m_analysersStarted = false;
    bool m_failureMarked = false;
    int m_failedReads = 0;
    std::deque<Block> m_blocks;
    std::vector<Block> m_spareBlocks;
    // Untouched zero pages until a jump needs them (many fillers are made
    // at start; few ever jump).
    ZeroedArray<float> m_preRollLeft;
    ZeroedArray<float> m_preRollRight;

    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_idle{true};
    bool m_startReader = false;
    std::atomic<bool> m_lowestPriority{true};
    // Off until the batch analysis options ask for them (kSetAutoBpmButton,
    // kSetBeatGridButton): a track's own tempo and grid are not touched.
    std::atomic<bool> m_autoTempoWanted{false};
    std::atomic<bool> m_autoGridWanted{false};
};

// The application controller's overview builders: one per deck of the deck
// manager, set as each deck's builder, started and enabled; taken down
// (stopped, joined, deleted) in the controller's destruction order. Then
// the preview's builder (the fifth), which serves the view `previewView`
// finds (the strip "Buffer Overview A"; none when it gives null). It is not
// started when made: when the controller starts the preview overview it
// takes deck 0's song (deck 0's own builder none), starts and is enabled.
// The exit sequence detaches all five from their songs and views.
void InstallOverviewBuilderParts(IOverviewView* (*previewView)() = nullptr);
// The builder of deck `deck` (null when none).
COverviewFiller* GetDeckOverviewBuilder(int32_t deck);
// The preview's builder (null when none).
COverviewFiller* GetPreviewOverviewBuilder();
