#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/ZeroedArrayAllocator.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/DecodedAudioFiller.h"
#include "deck/cache/DecodedBlock.h"
#include "deck/cache/DynBufferWindow.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CSongInfo;

// A run of frames of one block handed to the engine: `frames` samples from
// `left` and `right`. `block` and `index` let the reader of the span check,
// after its copy, that the block still held that index (null block: the
// snapshot, owned by the audio thread).
struct CSampleSpan {
    int32_t frames = 0;
    const float* left = nullptr;
    const float* right = nullptr;
    const CDecodedBlock* block = nullptr;
    int32_t index = CDecodedBlock::kEmpty;
};

// VAdariroDodAzadoz: the decoded-audio cache of one player. A ring of blocks
// addressed by block index (block k in slot k & slotMask) keeps the song
// around the play position, six cue slots keep windows around the cue
// points and the selected loop, and a snapshot bridges a jump.
//
// Threads: the GUI thread owns it (song, reader, layout, cue windows, views);
// the reader thread decodes into it; the audio thread reads samples without
// any lock. The lock guards the decoded run, the emptying of blocks and the
// marker windows; the audio thread never takes it: it marks itself inside a
// read (an atomic flag) and trusts a block only while its atomic index
// matches; writers mark a block empty and wait for that flag before they
// overwrite it, and publish the index after the data.
class VAdariroDodAzadoz : public CMessageReceiver {
public:
    static constexpr int kCueSlotCount = 6;
    static constexpr int kMaxReadSpans = 10;

    // The parameters are the owner's and must outlive the cache.
    explicit VAdariroDodAzadoz(CBufferParameters* parameters);
    ~VAdariroDodAzadoz() override;
    VAdariroDodAzadoz(const VAdariroDodAzadoz&) = delete;
    VAdariroDodAzadoz& operator=(const VAdariroDodAzadoz&) = delete;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // ---- Owner (GUI thread).
    // Stops and deletes the current reader, takes the new one (owned) and
    // starts it: its thread runs and every GUI tick (task-list pass) wakes
    // it while it is due (CDecodedAudioFiller::Start).
    void SetReader(CDecodedAudioFiller* reader);
    CDecodedAudioFiller* GetReader() const { return m_reader; }
    void SetSong(CSongInfo* song);
    CSongInfo* GetSong() const { return m_song.load(std::memory_order_acquire); }
    void InvalidateAll();
    void SetRequestedSpanMs(int32_t spanMs) { m_requestedSpanMs = spanMs; }
    int32_t GetRequestedSpanMs() const { return m_requestedSpanMs; }
    // Rebuilds the blocks for a changed requested span (the reader stopped).
    virtual void Reconfigure();
    void UpdateCueWindows();
    void SelectLoopWindow(int32_t index);
    // Reader thread: while the engine plays a loop (ms), the loop window
    // keeps that loop's start and end decoded, saved in a slot or not; with
    // none (-1) it follows the selected slot again.
    void FollowPlayingLoop(int32_t inMs, int32_t outMs);
    bool IsFollowingPlayingLoop() const { return m_followingLoop; }

    // ---- Reader thread.
    virtual void Recentre();
    // The blocks [first, end) to decode now; false when none is wanted.
    virtual bool NextRangeToDecode(int32_t& first, int32_t& end);
    // Recomputes runStart/runEnd around the current block (under the lock).
    virtual void DecodedRun();
    void MirrorBlock(int32_t index);
    // True when MirrorBlock(index) would copy a block into its slot now.
    bool CanMirrorBlock(int32_t index);
    // The block in the ring slot of `index`.
    CDecodedBlock* RingBlock(int32_t index) const;
    void ReleaseBlock(CDecodedBlock* block);
    void StoreBlock(int32_t index, CDecodedBlock* block);
    void StoreBlockInChunks(int32_t index, CDecodedBlock* block);
    float GetFillRatio() const;
    bool FindMissingBlock(int32_t& index);
    CDecodedBlock* FindChunkBlock(int32_t index);
    // When a window block holds `index` complete, the other windows that
    // cover it (overlapping windows: a short loop's two ends, cues close
    // together) take a copy, and the answer is true.
    bool SpreadHeldChunk(int32_t index);
    // The present block with that index (ring, then windows), or null.
    CDecodedBlock* FindBlock(int32_t index) const;

    // ---- Any thread, the audio thread too (lock-free, no wait).
    // The count of changes to what the reader's work step reads: the play
    // block and direction, the blocks held and their partial flags, the
    // marker windows, the song's layout and the reported loop. Every writer
    // counts its change after making it (a release add; the audio thread
    // only when a value differs), so a reader whose step found nothing to do
    // at a count knows that, while the count stays there, the same step
    // would find nothing again.
    uint64_t ChangeCount() const { return m_changes.load(std::memory_order_acquire); }
    void NoteChange() { m_changes.fetch_add(1, std::memory_order_release); }

    // ---- Any thread but the audio thread.
    // How many times a block was stored (decoded, mirrored or spread)
    // so far; with WaitForStoredBlock a thread waits for the reader's next
    // block instead of polling.
    uint64_t StoredBlockCount() const { return m_storedBlocks.load(std::memory_order_seq_cst); }
    // Returns once the count passed `seen` or after `timeout`.
    void WaitForStoredBlock(uint64_t seen, std::chrono::microseconds timeout);
    void ClearFilterState();
    void ScanBlock(float* left, float* right, int32_t count);
    // The check filter in place over one channel with its two state values;
    // non-finite samples become 0 and mark the song corrupt. True when a
    // non-finite sample was met.
    bool FilterAndCheckSamples(float* samples, int32_t count, float& stateA, float& stateB, double rate);
    // The same over both channels of a block with the cache's filter state
    // (ScanBlock's filter, at a given rate).
    bool FilterAndCheckStereo(float* left, float* right, int32_t count, double rate);
    float* FilterState() { return m_filterState.data(); }

    // ---- Audio thread (no lock, no allocation).
    virtual void SetForward(bool forward);
    // Song frames [start, end) of both channels. Before frame 0: block 0's
    // first sample (or 0); from songFrames on: 0. False, with the
    // destination untouched, when a block is missing or changed meanwhile.
    bool ReadSamples(float* left, float* right, int32_t start, int32_t end, double rebasePosition, double position,
                     bool snapshot, bool& released);
    // Spans of [start, end) (0 = not available). After a non-zero answer the
    // caller copies the spans and then calls EndSpans, which says whether
    // the copy is good; the blocks are not overwritten until then.
    int32_t ReadSpans(CSampleSpan* spans, int32_t maxSpans, int32_t start, int32_t end, bool snapshot, bool& released,
                      double rebasePosition, double position);
    bool EndSpans(const CSampleSpan* spans, int32_t count);
    int32_t GetSpans(CSampleSpan* spans, int32_t maxSpans, int32_t start, int32_t end);
    // Song frames [start, end) as ReadSamples gives them, from the decoded
    // blocks only: the snapshot and the last read position stay as they
    // are (reads beside the engine's own: key-lock alignment, the old head
    // of a jump's fade).
    bool ReadBlockSamples(float* left, float* right, int32_t start, int32_t end);
    // The snapshot's samples for served frames [start, end): its old audio
    // re-based to the position of the jump. They stay readable after a read
    // released the snapshot (the fade that follows reads them) until the
    // next snapshot or a new song; null pointers outside them.
    bool GetSnapshotSpan(int32_t start, int32_t end, const float*& left, const float*& right, double& fraction);
    double GetSnapshotFraction() const { return m_snapshotFraction; }
    // A second jump while the old audio still plays from the snapshot: the
    // snapshot is re-based from the last read position to `rebasePosition`
    // (frames), so the old audio goes on from where it was heard, and it is
    // served again while the blocks there are missing. False when no
    // snapshot is held.
    bool RebaseSnapshot(double rebasePosition);
    // True while reads are served from the snapshot (the last read was).
    bool IsSnapshotServed() const { return m_snapshotValid; }
    // The spectral record (set A) of the analysis frame at `seconds` into
    // the song: its bands, onset flag and zero crossing (the onset distance
    // and strength, which the reader revises as it analyses the blocks
    // around, come back 0); false, with `record` untouched, when its block
    // is missing.
    bool CopySpectralRecordAt(double seconds, CSpectralRecord& record);
    int32_t LastCompleteBlock() const;
    bool OnsetFlagAt(double seconds);
    // The onset flag of one analysis frame (record set B); false where no
    // block is decoded. Analysis frames per second: GetAnalysisFrameRate.
    bool OnsetFlagAtFrame(int32_t frame);
    double GetAnalysisFrameRate() const;
    bool FindNearbyOnset(double windowSeconds, double seconds, double& result);

    // ---- Views (GUI thread; they take the lock).
    // Record set A of analysis frames [first, end); a null destination only
    // counts. False (count 0) when a needed block is missing.
    bool CopyFrameRecords(int32_t first, int32_t end, CSpectralRecord* destination, int32_t& count);
    // Record set B of frames [first, end) without wrap-around: frames before
    // the song and in blocks past the last one come back as zero records.
    // False (count 0) when the range's blocks leave the decoded run or one is
    // missing.
    bool CopyFrameRecordsPadded(int32_t first, int32_t end, CFluxRecord* destination, int32_t& count);
    // 2 x (end - first) histogram records of analysis frames [first, end)
    // (addressed as CopyFrameRecords does) into `destination`, which is
    // resized to them (its capacity only grows, so a view that copies every
    // column reuses one buffer). False, with `destination` emptied, when a
    // needed block is missing.
    bool CopyWaveformRecords(int32_t first, int32_t end, std::vector<CAmplitudeHistogram>& destination);
    // The same records read in place, for a view that holds Lock() across
    // its draw pass (a block is only emptied under that lock, so the records
    // stay as they are until the caller leaves it): the first of the
    // `count` histograms (two a frame), or of `count` spectral records, when
    // the range as the copies address it lies in one present block; null
    // when it spans blocks or one is missing (the caller then copies).
    const CAmplitudeHistogram* FindWaveformRecords(int32_t first, int32_t end, int32_t& count) const;
    const CSpectralRecord* FindFrameRecords(int32_t first, int32_t end, int32_t& count) const;
    CLock& Lock() { return m_lock; }

    // ---- State.
    int32_t GetFramesPerBlock() const { return m_framesPerBlock.load(std::memory_order_acquire); }
    int32_t GetBlockCount() const { return m_blockCount; }
    int32_t GetSlotMask() const { return m_slotMask; }
    int32_t GetLastBlock() const { return m_lastBlock.load(std::memory_order_acquire); }
    int32_t GetSongFrames() const { return m_songFrames.load(std::memory_order_acquire); }
    int32_t GetSongAnalysisFrames() const { return m_songAnalysisFrames.load(); }
    int32_t GetAheadTarget() const { return m_aheadTarget; }
    int32_t GetBehindTarget() const { return m_behindTarget; }
    int32_t GetCurrentBlock() const { return m_currentBlock.load(std::memory_order_relaxed); }
    int32_t GetRunStart() const { return m_runStart.load(std::memory_order_relaxed); }
    int32_t GetRunEnd() const { return m_runEnd.load(std::memory_order_relaxed); }
    int32_t GetMaxFramesPerBlock() const { return m_maxFramesPerBlock; }
    int32_t GetAnalysisFramesPerBlock() const { return m_analysisFramesPerBlock; }
    int32_t GetSnapshotFrames() const { return m_snapshotFrames; }
    double GetSampleRate() const { return m_sampleRate.load(); }
    bool IsForward() const { return m_forward.load(std::memory_order_relaxed); }
    bool IsSongApplied() const { return m_songApplied.load(std::memory_order_acquire); }
    bool IsSongRefused() const { return m_songRefused.load(std::memory_order_acquire); }
    int32_t GetLoopWindowIndex() const { return m_loopWindowIndex; }
    const CBufferParameters* GetParameters() const { return m_parameters; }
    CDynBufferCueSlot* GetCueSlot(int n) const { return m_cueSlots[static_cast<size_t>(n)].get(); }
    float GetFilterK1() const { return m_filterK1; }
    float GetFilterK2() const { return m_filterK2; }
    float GetFilterK3() const { return m_filterK3; }
    // Bytes held by the blocks, windows and snapshot.
    size_t MemoryBytes() const;

    // Tests that check decoded samples by value: store them unfiltered.
    void SetFilterBypassForTesting(bool bypass) { m_filterBypass = bypass; }
    bool IsFilterBypassed() const { return m_filterBypass; }

private:
    // The ring's blocks and the cue slots' windows, every array carved from
    // one fresh arena (one mapping of untouched zero pages).
    void AllocateStorage(int32_t blockCount, int32_t maxFrames);
    void AllocateBlocks(int32_t blockCount, int32_t maxFrames);
    void AllocateCueSlots();
    void ApplySongFormat(double rate);
    void PositionLoopSlot();
    // Copies a block into every window place that covers `index` and does
    // not hold it (lock held).
    void CopyIntoChunks(int32_t index, const CDecodedBlock* block);
    // Counts a stored block and wakes WaitForStoredBlock (lock not held).
    void SignalStored();
    bool IsPresent(int32_t k) const;
    // The block MirrorBlock would copy into index's slot, or null (lock held).
    const CDecodedBlock* MirrorSource(int32_t index) const;
    // Where analysis frames [first, end) are read from, wrapped into the
    // song as the record copies wrap them: `length` frames from song frame
    // `start` of the blocks from `cycleBase` on. False when there is nothing.
    struct SRecordRange {
        int32_t start = 0;
        int32_t length = 0;
        int32_t cycleBase = 0;
    };
    bool RecordRange(int32_t first, int32_t end, SRecordRange& range) const;
    // The present block that holds every frame of the range, or null.
    const CDecodedBlock* SingleRecordBlock(const SRecordRange& range) const;
    CDecodedBlock* FindBlockForAudio(int32_t k) const;
    int32_t ReadFromBlocks(CSampleSpan* spans, int32_t maxSpans, int32_t start, int32_t end);
    bool CopySamplesFromBlocks(float* left, float* right, int32_t start, int32_t end);
    void TakeSnapshot(double rebasePosition);
    // Audio thread: drops the snapshot when the owner invalidated the blocks.
    void ForgetSnapshotIfAsked();
    // Whether served frames [start, end) lie in the snapshot's audio.
    bool SnapshotCovers(int32_t start, int32_t end) const;
    // The frames before 0 and from songFrames on of a read of [start, end).
    void FillOutsideSong(float* left, float* right, int32_t start, int32_t end);
    // The check filter's coefficients for that rate (when it changed).
    void PrepareFilter(double rate);

    std::atomic<int32_t> m_framesPerBlock{0};
    int32_t m_blockCount = 0;
    int32_t m_slotMask = 0;
    int32_t m_snapshotFrames = 0;
    ZeroedArray<float> m_snapshotLeft;
    ZeroedArray<float> m_snapshotRight;
    bool m_snapshotValid = false;
    bool m_snapshotHeld = false; // the buffers hold the last snapshot taken
    // The part of the snapshot buffers that holds audio (offsets): all of
    // them, or the decoded run around the old head when that was shorter.
    int32_t m_snapshotFirst = 0;
    int32_t m_snapshotEnd = 0;
    std::atomic<bool> m_snapshotForget{false}; // set by InvalidateAll: the next read drops it
    int32_t m_snapshotStart = 0;
    double m_lastPosition = 0.0;
    double m_snapshotFraction = 0.0;
    float m_filterK1 = 0.0f;
    float m_filterK2 = 0.0f;
    float m_filterK3 = 0.0f;
    float m_filterRate = -1.0f;
    int32_t m_loopWindowIndex = 0;
    bool m_followingLoop = false; // the loop window holds the playing loop (under the lock)
    std::unique_ptr<CZeroPageArena> m_arena;                   // the blocks' arrays; outlives them
    std::vector<std::unique_ptr<CDecodedBlock>> m_blockStore;  // owns the ring's blocks
    std::unique_ptr<std::atomic<CDecodedBlock*>[]> m_ring;    // slot -> block
    std::array<std::unique_ptr<CDynBufferCueSlot>, kCueSlotCount> m_cueSlots;
    std::atomic<int32_t> m_runStart{0};
    std::atomic<int32_t> m_runEnd{0};
    std::atomic<int32_t> m_currentBlock{0};
    int32_t m_aheadTarget = 0;
    int32_t m_behindTarget = 0;
    std::atomic<int32_t> m_songFrames{0};
    std::atomic<int32_t> m_lastBlock{0};
    std::atomic<int32_t> m_songAnalysisFrames{0};
    int32_t m_maxFramesPerBlock = 0;
    int32_t m_currentSpanMs = 0;
    int32_t m_requestedSpanMs = 0;
    int32_t m_analysisFramesPerBlock = 0;
    int32_t m_analysisFramesPerSecond = 0;
    std::atomic<double> m_sampleRate{0.0};
    std::atomic<bool> m_forward{true};
    std::array<float, 4> m_filterState{};
    CDecodedAudioFiller* m_reader = nullptr;
    std::atomic<CSongInfo*> m_song{nullptr};
    std::atomic<bool> m_songApplied{false};
    std::atomic<bool> m_songRefused{false};
    CBufferParameters* m_parameters;
    mutable CLock m_lock;
    float m_filterG1 = 1.0f;
    float m_filterG3 = 1.0f;
    bool m_filterBypass = false;
    // Set by the audio thread while it reads block data.
    std::atomic<bool> m_audioReading{false};
    std::atomic<uint64_t> m_changes{0}; // ChangeCount
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the audio thread counts changes without a lock");
    // Stored blocks and who waits for the next (WaitForStoredBlock); the
    // reader takes the mutex only while someone waits.
    std::atomic<uint64_t> m_storedBlocks{0};
    std::atomic<int> m_storeWaiters{0};
    std::mutex m_storeMutex;
    std::condition_variable m_storeSignal;
};
