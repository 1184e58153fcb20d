#include "formats/BufferReader.h"

#include "audio/dsp/RealFft.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"
#include "platform/ThreadLocale.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The GUI tick of the readers: one task in the global task list that, on
// every pass, wakes each started reader whose priority is above 0 and that
// is not idle (a step would find nothing to do: it is left asleep). Readers
// join and leave it under a lock from whatever thread starts or stops them,
// so a reader stopped and deleted off the GUI thread is never left in the
// list. The task is made with the first started reader and lives until the
// task list is freed at exit.
std::mutex& TickLock()
{
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::vector<CBufferReader*>& TickedReaders() // under TickLock
{
    static std::vector<CBufferReader*>* readers = new std::vector<CBufferReader*>();
    return *readers;
}

class CReaderTick;
CReaderTick* g_tick = nullptr; // under TickLock

// The priority of a ticked reader, 0 while it is idle.
float TickPriority(CBufferReader* reader, uint32_t now)
{
    const float priority = reader->CBufferReader::GetPriority(now);
    return priority > 0.0f && !reader->IsIdle() ? priority : 0.0f;
}

class CReaderTick : public CTask {
public:
    CReaderTick() : CTask(u"CBufferReader") {}
    ~CReaderTick() override
    {
        std::lock_guard<std::mutex> guard(TickLock());
        if (g_tick == this)
            g_tick = nullptr;
    }
    float GetPriority(uint32_t now) override
    {
        std::lock_guard<std::mutex> guard(TickLock());
        float highest = 0.0f;
        for (CBufferReader* reader : TickedReaders())
            highest = std::max(highest, TickPriority(reader, now));
        return highest;
    }
    void Run() override
    {
        const uint32_t now = platform::GetMilliseconds();
        std::lock_guard<std::mutex> guard(TickLock());
        for (CBufferReader* reader : TickedReaders())
            if (TickPriority(reader, now) > 0.0f)
                reader->CThreadedTask::Wake();
    }
};

void JoinTick(CBufferReader* reader)
{
    std::lock_guard<std::mutex> guard(TickLock());
    auto& readers = TickedReaders();
    if (std::find(readers.begin(), readers.end(), reader) == readers.end())
        readers.push_back(reader);
    CTaskList& list = GetTaskList();
    if (g_tick == nullptr) {
        g_tick = new CReaderTick();
        list.Add(g_tick); // from another thread: added when the GUI thread gets to it
    } else if (list.IsOwnerThread() && !g_tick->IsListed()) {
        list.Add(g_tick); // an add posted from another thread was never served
    }
}

bool LeaveTick(CBufferReader* reader)
{
    std::lock_guard<std::mutex> guard(TickLock());
    auto& readers = TickedReaders();
    const auto at = std::find(readers.begin(), readers.end(), reader);
    if (at == readers.end())
        return false;
    readers.erase(at);
    return true;
}

} // namespace

CBufferReader::CBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CThreadedTask(u"CBufferReader", &CBufferReader::BufferReaderThreadProc),
      m_raisePriority(raisePriority),
      m_cache(cache),
      m_song(song)
{
    if (song != nullptr && song->IsInformationReady())
        m_channels = song->IsStereo() ? 2 : 1;
    if (cache != nullptr) {
        m_blockFrames = cache->GetFramesPerBlock();
        ReallocateInterleave();
        m_windowScratch.Allocate(CDecodedBlock::kEmpty, cache->GetMaxFramesPerBlock(), cache->GetAnalysisFramesPerBlock());
    }
    m_preRollLeft.assign(kPreRollFrames, 0.0f);
    m_preRollRight.assign(kPreRollFrames, 0.0f);
    if (song != nullptr) {
        song->SetReaderAttached(true);
        song->AddRef();
        const double rate = song->GetSampleRate();
        m_sampleRate = rate > 0.0 ? rate : 44100.0;
    }
    PrepareSpectrumTables();
}

CBufferReader::~CBufferReader()
{
    // Owners stop the thread first (a format's part is gone by now).
    LeaveTick(this);
    StopThread();
    if (m_song != nullptr) {
        m_song->SetReaderAttached(false);
        m_song->Release();
        m_song = nullptr;
    }
}

bool CBufferReader::OnMessage(int32_t, void*, void*)
{
    return false;
}

void CBufferReader::ReallocateInterleave()
{
    m_interleave.assign(static_cast<size_t>(std::max(0, m_channels)) * static_cast<size_t>(std::max(0, m_blockFrames)), 0.0f);
}

// ---------------------------------------------------------------- thread

void CBufferReader::BufferReaderThreadProc(CThreadedTask& task)
{
    auto& reader = static_cast<CBufferReader&>(task);
    if (reader.m_raisePriority)
        platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
    reader.OnThreadStart();
    bool scanBegun = false;
    bool tablesBuilt = false;
    while (!reader.IsStopped()) {
        CSongInfo* song = reader.m_song;
        if (song != nullptr && !song->IsInformationReady()) {
            reader.m_idleAt.store(kNotIdle, std::memory_order_release);
            reader.m_notReadyPass = false;
            reader.m_notReadyPasses.fetch_add(1);
            if (!scanBegun)
                scanBegun = song->BeginBackgroundScan();
            if (scanBegun && !song->IsInformationReady()) {
                const float progress = song->GetScanProgress();
                song->Run();
                if (song->IsInformationReady() || song->GetScanProgress() != progress)
                    continue; // the scan moved on: its next step at once
            }
            // Nothing moved (a song whose information is read elsewhere, a
            // scan that cannot open its file, or another reader scanning):
            // wait for a wake, bounded so that information made ready
            // elsewhere is seen without one. Never a busy loop.
            const uint32_t wait = reader.m_notReadyWaitMs.load();
            reader.Sync().Wait(wait != 0 ? wait : reader.GetWaitTimeout());
            continue;
        }
        if (scanBegun) {
            song->EndBackgroundScan();
            scanBegun = false;
        }
        if (!tablesBuilt) {
            reader.PrepareSpectrumTables();
            tablesBuilt = true;
        }
        // Waits for a wake without a time-out, then PrepareBuffers and
        // DoWork unless stopped.
        reader.WaitAndStep();
    }
    if (scanBegun && reader.m_song != nullptr)
        reader.m_song->EndBackgroundScan();
    reader.m_analysisStage.reset();
    reader.OnThreadEnd();
}

float CBufferReader::GetPriority(uint32_t now)
{
    if (m_cache == nullptr || IsWoken() || m_song == nullptr || !m_song->IsInformationReady())
        return 0.0f;
    const float fill = m_cache->GetFillRatio();
    const uint32_t elapsed = now - startTime.load();
    return 10.0f / (4.0f * fill + 1.0f) * static_cast<float>(elapsed) / 1000.0f;
}

bool CBufferReader::Start()
{
    StartThread();
    JoinTick(this);
    return true;
}

bool CBufferReader::Stop()
{
    const bool left = LeaveTick(this);
    StopThread();
    return left;
}

bool CBufferReader::IsTicked() const
{
    std::lock_guard<std::mutex> guard(TickLock());
    const auto& readers = TickedReaders();
    return std::find(readers.begin(), readers.end(), this) != readers.end();
}

uint32_t CBufferReader::GetWaitTimeout()
{
    if (m_cache == nullptr || m_song == nullptr || !m_song->IsInformationReady())
        return 100;
    const CBufferParameters* parameters = m_cache->GetParameters();
    int32_t q = parameters->blockCount > 0 ? parameters->spanMs / parameters->blockCount : 0;
    q = std::max(q, 20);
    const float fill = m_cache->GetFillRatio();
    return static_cast<uint32_t>(static_cast<float>(q - 20) * fill * fill + 10.0f);
}

bool CBufferReader::PrepareBuffers()
{
    if (m_cache == nullptr)
        return true;
    if (m_channels == 0 && m_song != nullptr && m_song->IsInformationReady()) {
        m_channels = m_song->IsStereo() ? 2 : 1;
        ReallocateInterleave();
    }
    const int32_t frames = m_cache->GetFramesPerBlock();
    if (frames != m_blockFrames) {
        m_blockFrames = frames;
        ReallocateInterleave();
    }
    return !m_interleave.empty();
}

void CBufferReader::AllocateAnalysisBuffer()
{
    if (m_channels != 0 || m_song == nullptr || !m_song->IsInformationReady())
        return;
    m_channels = m_song->IsStereo() ? 2 : 1;
    if (m_cache != nullptr) {
        m_blockFrames = m_cache->GetFramesPerBlock();
        ReallocateInterleave();
    }
}

void CBufferReader::ResizeAnalysisBuffer(int32_t frames)
{
    if (m_cache != nullptr)
        frames = m_cache->GetFramesPerBlock();
    else if (m_channels == 0)
        return;
    if (frames != m_blockFrames) {
        m_blockFrames = frames;
        ReallocateInterleave();
    }
}

// ---------------------------------------------------------------- work

bool CBufferReader::IsIdle() const
{
    const uint64_t idleAt = m_idleAt.load(std::memory_order_acquire);
    return idleAt != kNotIdle && m_cache != nullptr && m_cache->ChangeCount() == idleAt;
}

void CBufferReader::DoWork()
{
    if (IsIdle())
        return;
    if (!PrepareBuffers() || m_cache == nullptr || m_interleave.empty())
        return;
    // Counted before the step reads anything: a change made meanwhile moves
    // the count past it, and the step is not taken as idle.
    const uint64_t changes = m_cache->ChangeCount();
    m_cache->Recentre();
    FollowReportedLoop();
    int32_t first = 0;
    int32_t end = 0;
    bool worked = m_cache->NextRangeToDecode(first, end);
    if (worked)
        FillBlocks(first, end);
    worked = FillMarkerWindowBlock() || worked;
    // A song still to be laid out changes without a count when its
    // information becomes ready: only a laid-out song's step can be idle.
    const CSongInfo* song = m_cache->GetSong();
    const bool settled = song == nullptr || m_cache->IsSongApplied();
    const bool idle = !worked && settled && m_cache->ChangeCount() == changes;
    m_idleAt.store(idle ? changes : kNotIdle, std::memory_order_release);
}

// The second thread of the runs (one for the reader, kept from run to run):
// it takes the decoded blocks in the order given and finishes each
// (analysis, store, lead-in) while the worker decodes the next ones. Up to
// kDepth blocks wait; so that the two threads do not wake each other for
// every block, the stage is woken for the first block of a run (BeginRun)
// at once and then once kBatch blocks wait (or on Drain), and a worker held
// up by a full queue is woken once half of it is free.
class CBufferReader::CAnalysisStage {
public:
    explicit CAnalysisStage(CBufferReader& reader) : m_reader(reader), m_thread([this] {
        platform::UseClassicLocaleOnThisThread();
        Run();
    })
    {
    }
    ~CAnalysisStage()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_closing = true;
        }
        m_work.notify_one();
        m_thread.join();
    }
    CAnalysisStage(const CAnalysisStage&) = delete;
    CAnalysisStage& operator=(const CAnalysisStage&) = delete;

    void Submit(const SDecodedBlock& decoded)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (m_count == kDepth) {
            m_workerWaiting = true;
            m_space.wait(guard, [this] { return m_count <= kDepth / 2; });
            m_workerWaiting = false;
        }
        m_queue[(m_first + m_count) % kDepth] = decoded;
        ++m_count;
        if (m_submitted++ == 0)
            m_urgent = true;
        const bool wake = m_stageWaiting && (m_urgent || m_count >= kBatch);
        guard.unlock();
        if (wake)
            m_work.notify_one();
    }
    // The next block submitted is the first of a run.
    void BeginRun()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_submitted = 0;
    }
    // Waits until every submitted block is finished.
    void Drain()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (m_count == 0 && !m_busy)
            return;
        m_draining = true;
        if (m_stageWaiting)
            m_work.notify_one();
        m_workerWaiting = true;
        m_space.wait(guard, [this] { return m_count == 0 && !m_busy; });
        m_workerWaiting = false;
        m_draining = false;
    }
    // True while `block` waits or is being finished.
    bool Holds(const CDecodedBlock* block)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_busy && m_current == block)
            return true;
        for (int i = 0; i < m_count; ++i)
            if (m_queue[(m_first + i) % kDepth].block == block)
                return true;
        return false;
    }

private:
    static constexpr int kDepth = 8;
    static constexpr int kBatch = 4;

    void Run()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        for (;;) {
            m_stageWaiting = true;
            m_work.wait(guard, [this] {
                return m_closing || m_count >= kBatch || (m_count > 0 && (m_draining || m_urgent));
            });
            m_stageWaiting = false;
            if (m_count == 0 && m_closing)
                return;
            // Everything queued, also what comes meanwhile.
            while (m_count > 0) {
                const SDecodedBlock job = m_queue[m_first];
                m_first = (m_first + 1) % kDepth;
                --m_count;
                m_busy = true;
                m_current = job.block;
                guard.unlock();
                m_reader.FinishBlock(job);
                guard.lock();
                m_busy = false;
                m_current = nullptr;
                if (m_workerWaiting && (m_draining ? m_count == 0 : m_count <= kDepth / 2))
                    m_space.notify_one();
            }
            m_urgent = false;
        }
    }

    CBufferReader& m_reader;
    std::mutex m_mutex;
    std::condition_variable m_work;  // the stage waits on it
    std::condition_variable m_space; // the worker waits on it
    SDecodedBlock m_queue[kDepth];   // under m_mutex, m_count from m_first
    int m_first = 0;                 // under m_mutex
    int m_count = 0;                 // under m_mutex
    int m_submitted = 0;             // under m_mutex: blocks of the run so far
    const CDecodedBlock* m_current = nullptr; // under m_mutex: being finished
    bool m_busy = false;             // under m_mutex
    bool m_urgent = false;           // under m_mutex: the run's first block waits
    bool m_stageWaiting = false;     // under m_mutex
    bool m_workerWaiting = false;    // under m_mutex
    bool m_draining = false;         // under m_mutex
    bool m_closing = false;          // under m_mutex
    std::thread m_thread;            // last: starts once the rest is made
};

void CBufferReader::FillBlocks(int32_t first, int32_t end)
{
    if (m_cache == nullptr || end <= first)
        return;
    // A run of one, or a song still being scanned (each block may end the
    // run), is filled on this thread alone.
    if (end - first >= 2 && (m_song == nullptr || m_song->IsInformationReady())) {
        if (m_analysisStage == nullptr)
            m_analysisStage = std::make_unique<CAnalysisStage>(*this);
        m_stage = m_analysisStage.get();
        m_stage->BeginRun();
    }
    for (int32_t i = first; i < end; ++i) {
        const uint32_t started = platform::GetMilliseconds();
        // The analysis of a block looks at its neighbours: a block that
        // appears by mirroring appears after the block before is finished,
        // as it did when blocks were filled one after the other.
        if (m_stage != nullptr && m_cache->CanMirrorBlock(i))
            m_stage->Drain();
        m_cache->MirrorBlock(i);
        CDecodedBlock* block = m_cache->RingBlock(i);
        const bool held = block->Holds(i) && !block->IsPartial();
        // A block is never decoded into while it is analysed, and a partial
        // block the block before may look at is decoded again only after.
        if (m_stage != nullptr && (m_stage->Holds(block) || (!held && block->Holds(i))))
            m_stage->Drain();
        SDecodedBlock decoded;
        decoded.started = started;
        if (!held && DecodeBlock(block, i, decoded)) {
            if (m_stage != nullptr)
                m_stage->Submit(decoded);
            else
                FinishBlock(decoded);
        } else {
            if (m_stage != nullptr)
                m_stage->Drain(); // the lead-in is measured in block order
            MeasureLeadIn(block, i);
            m_lastFillMs = static_cast<int32_t>(platform::GetMilliseconds() - started);
        }
        if (m_song != nullptr && !m_song->IsInformationReady())
            break;
    }
    if (m_stage != nullptr)
        m_stage->Drain(); // the last block finished
    m_stage = nullptr;
}

void CBufferReader::FinishBlock(const SDecodedBlock& decoded)
{
    AnalyseBlock(decoded);
    m_cache->StoreBlock(decoded.index, decoded.block);
    MeasureLeadIn(decoded.block, decoded.index);
    m_lastFillMs = static_cast<int32_t>(platform::GetMilliseconds() - decoded.started);
}

bool CBufferReader::FillMarkerWindowBlock()
{
    if (!(m_cache->GetFillRatio() > 0.25f))
        return false;
    int32_t index = 0;
    if (!m_cache->FindMissingBlock(index))
        return false;
    // A block one window holds already is copied to the others that want
    // it; the search would otherwise stop at it for good.
    if (m_cache->FindChunkBlock(index) == nullptr || m_cache->SpreadHeldChunk(index))
        return true;
    // The window's place may move under the GUI thread while this decodes:
    // decode into a block of our own and let the cache copy it in under its
    // lock.
    const uint32_t started = platform::GetMilliseconds();
    if (FillBlock(&m_windowScratch, index))
        m_cache->StoreBlockInChunks(index, &m_windowScratch);
    m_windowScratch.MarkEmpty(nullptr);
    m_lastFillMs = static_cast<int32_t>(platform::GetMilliseconds() - started);
    return true;
}

void CBufferReader::ArmLeadInMeasurement()
{
    m_leadInLastBlock = -1;
    m_leadInFrames = 0;
    m_leadInFound = false;
    m_leadInApply = false;
    m_leadInMeasuring = true;
}

void CBufferReader::MeasureLeadIn(const CDecodedBlock* block, int32_t index)
{
    if (!m_leadInMeasuring.load() || index != m_leadInLastBlock.load() + 1)
        return;
    if (block->silenceKind == SilenceKind::kSound) {
        m_leadInFrames += block->firstSoundFrame;
        m_leadInFound = true;
        m_leadInMeasuring = false;
    } else if (block->silenceKind == SilenceKind::kSilent) {
        m_leadInFrames += block->frames;
    } else {
        m_leadInFrames = 0;
        m_leadInFound = false;
        m_leadInApply = false;
        m_leadInMeasuring = false;
    }
    m_leadInLastBlock = index;
}

bool CBufferReader::FillBlock(CDecodedBlock* block, int32_t blockIndex)
{
    SDecodedBlock decoded;
    if (!DecodeBlock(block, blockIndex, decoded))
        return false;
    AnalyseBlock(decoded);
    return true;
}

bool CBufferReader::DecodeBlock(CDecodedBlock* block, int32_t blockIndex, SDecodedBlock& decoded)
{
    if (m_cache == nullptr || block == nullptr)
        return false;
    const int32_t blockFrames = std::min(m_cache->GetFramesPerBlock(), block->MaxFrames());
    if (blockFrames <= 0)
        return false;
    if (m_blockFrames != blockFrames || m_interleave.empty()) {
        if (!PrepareBuffers())
            return false;
    }
    const int32_t blocks = m_cache->GetLastBlock() + 1;
    const int32_t length = m_song != nullptr ? static_cast<int32_t>(std::trunc(m_song->GetLengthSamples()))
                                             : m_cache->GetSongFrames();
    const int32_t wrapped = ((blockIndex % blocks) + blocks) % blocks;
    const int32_t first = wrapped * blockFrames;
    int32_t count = blockFrames;

    // Mark the block empty before anything in it changes (also a partial
    // one, which the audio thread may be reading).
    m_cache->ReleaseBlock(block);
    block->PreparePages(blockFrames);
    block->frames = blockFrames;
    float* left = block->left.data();
    float* right = block->right.data();
    const bool streaming = m_song != nullptr && m_song->IsStreaming();
    if (first + blockFrames > length && !streaming) {
        count = std::max(0, length - first);
        std::fill(left + count, left + blockFrames, 0.0f);
        std::fill(right + count, right + blockFrames, 0.0f);
    }
    const bool mono = m_channels == 1;
    block->framesRead = 0;
    if (count > 0) {
        if (first != m_nextFrame) {
            // A discontinuity: settle the check filter on the audio just
            // before the block (once the block before has been through it).
            if (m_stage != nullptr)
                m_stage->Drain();
            m_cache->ClearFilterState();
            const int32_t pre = std::max(0, first - kPreRollFrames);
            const int32_t preCount = first - pre;
            if (preCount > 0) {
                const int32_t got = std::max(0, std::min(preCount, ReadFrames(m_preRollLeft.data(), m_preRollRight.data(), pre, preCount)));
                std::fill(m_preRollLeft.begin() + got, m_preRollLeft.begin() + preCount, 0.0f);
                if (mono)
                    std::copy_n(m_preRollLeft.data(), preCount, m_preRollRight.data());
                else
                    std::fill(m_preRollRight.begin() + got, m_preRollRight.begin() + preCount, 0.0f);
                if (!m_cache->IsFilterBypassed())
                    m_cache->ScanBlock(m_preRollLeft.data(), m_preRollRight.data(), preCount);
            }
            m_nextFrame = first;
        }
        int32_t got;
        if (m_interleaved)
            got = ReadInterleaved(m_interleave.data(), first, count);
        else
            got = ReadFrames(left, right, first, count);
        got = std::clamp(got, 0, count);
        block->partial.store(got != count, std::memory_order_relaxed);
        block->framesRead = got;
        m_nextFrame = first + count;
        // Spread the samples over both channels.
        if (m_interleaved) {
            const float* source = m_interleave.data();
            if (mono) {
                std::copy_n(source, got, left);
                std::copy_n(source, got, right);
            } else {
                for (int32_t f = 0; f < got; ++f) {
                    left[f] = source[2 * f];
                    right[f] = source[2 * f + 1];
                }
            }
        } else if (mono) {
            std::copy_n(left, got, right);
        }
        // What the source did not deliver plays as silence.
        std::fill(left + got, left + count, 0.0f);
        std::fill(right + got, right + count, 0.0f);
    }
    decoded.block = block;
    decoded.index = blockIndex;
    decoded.frames = blockFrames;
    decoded.count = count;
    return true;
}

void CBufferReader::AnalyseBlock(const SDecodedBlock& decoded)
{
    CDecodedBlock* block = decoded.block;
    const int32_t blockIndex = decoded.index;
    const int32_t blockFrames = decoded.frames;
    const int32_t count = decoded.count;
    float* left = block->left.data();
    float* right = block->right.data();
    const int32_t frameCount = block->analysisFrames;
    BuildSpectralBands(block->frameRecordsA.data(), frameCount, left, right, blockFrames);
    {
        // The onsets and their strengths are carried into the neighbouring
        // blocks the cache holds, which other threads copy under the
        // cache's lock (the deck's overview builder, the views).
        std::unique_lock<CLock> guard;
        if (m_cache != nullptr)
            guard = std::unique_lock<CLock>(m_cache->Lock());
        ComputeSpectralFlux(block->frameRecordsA.data(), block->frameRecordsB.data(), frameCount, blockIndex);
        AssignNearestOnsets(block, blockIndex);
    }
    if (!block->histograms.empty())
        BuildAmplitudeHistograms(block->histograms.data(), frameCount, left, right, blockFrames);
    TestSilence(block, blockFrames);

    if (m_cache->GetSong() != nullptr && !m_cache->IsFilterBypassed() && count > 0) {
        const double songRate = m_cache->GetSong()->GetSampleRate();
        const double rate = songRate > 0.0 ? songRate : 44100.0;
        m_cache->FilterAndCheckStereo(left, right, count, rate);
    }
    TrackZeroCrossings(block);
}

int32_t CBufferReader::ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count)
{
    if (m_blockFrames <= 0 || m_channels <= 0 || m_interleave.empty())
        return 0;
    int32_t total = 0;
    int32_t done = 0;
    while (done < count) {
        const int32_t k = std::min(count - done, m_blockFrames);
        const int32_t got = std::clamp(ReadInterleaved(m_interleave.data(), firstFrame + done, k), 0, k);
        const float* source = m_interleave.data();
        for (int32_t f = 0; f < got; ++f) {
            if (m_channels == 1) {
                left[done + f] = source[f];
                right[done + f] = source[f];
            } else {
                left[done + f] = source[2 * f];
                right[done + f] = source[2 * f + 1];
            }
        }
        total += got;
        done += k;
    }
    return total;
}

int32_t CBufferReader::ReadInterleaved(float*, int32_t, int32_t)
{
    return 0;
}

// ---------------------------------------------------------------- positions

void CBufferReader::ReportPlayPosition(uint32_t timeMs, double seconds, double speed)
{
    m_play.time.store(timeMs, std::memory_order_relaxed);
    m_play.seconds.store(seconds, std::memory_order_relaxed);
    m_play.speed.store(speed, std::memory_order_relaxed);
    m_play.valid.store(true, std::memory_order_release);
}

void CBufferReader::ReportLoop(int64_t inFrame, int64_t outFrame, bool active)
{
    // The engine reports after every block; the loop seldom changes.
    if (m_loop.in.load(std::memory_order_relaxed) == inFrame && m_loop.out.load(std::memory_order_relaxed) == outFrame &&
        m_loop.active.load(std::memory_order_relaxed) == active)
        return;
    m_loop.in.store(inFrame, std::memory_order_relaxed);
    m_loop.out.store(outFrame, std::memory_order_relaxed);
    m_loop.active.store(active, std::memory_order_release);
    if (m_cache != nullptr)
        m_cache->NoteChange(); // the worker follows the loop on its next step
}

void CBufferReader::FollowReportedLoop()
{
    const bool active = m_loop.active.load(std::memory_order_acquire);
    const int64_t in = m_loop.in.load(std::memory_order_relaxed);
    const int64_t out = m_loop.out.load(std::memory_order_relaxed);
    const double rate = m_sampleRate > 0.0 ? m_sampleRate : 44100.0;
    // Frames to whole ms; a torn pair (in from one block, out from the next)
    // is put right by the next wake.
    auto ms = [rate](int64_t frame) {
        return static_cast<int32_t>(std::clamp(std::floor(frame * 1000.0 / rate), -1.0, 2147483647.0));
    };
    if (active && in >= 0 && in < out)
        m_cache->FollowPlayingLoop(ms(in), ms(out));
    else
        m_cache->FollowPlayingLoop(-1, -1);
}

void CBufferReader::ReportDisplayPosition(uint32_t timeMs, double seconds, double speed)
{
    m_display.time.store(timeMs, std::memory_order_relaxed);
    m_display.seconds.store(seconds, std::memory_order_relaxed);
    m_display.speed.store(speed, std::memory_order_relaxed);
    m_display.valid.store(true, std::memory_order_release);
}

void CBufferReader::InvalidatePositionReports()
{
    m_play.valid.store(false, std::memory_order_release);
    m_display.valid.store(false, std::memory_order_release);
}

double CBufferReader::GetPlayPositionSamples()
{
    if (!m_play.valid.load(std::memory_order_acquire))
        return 0.0;
    const uint32_t elapsed = platform::GetMilliseconds() - m_play.time.load(std::memory_order_relaxed);
    const double rate = m_song != nullptr && m_song->GetSampleRate() > 0.0 ? m_song->GetSampleRate() : 44100.0;
    return (m_play.seconds.load(std::memory_order_relaxed) + elapsed * 0.001 * m_play.speed.load(std::memory_order_relaxed)) * rate;
}

double CBufferReader::GetDisplayPositionSamples()
{
    if (!m_display.valid.load(std::memory_order_acquire) || m_display.seconds.load(std::memory_order_relaxed) == 0.0)
        return GetPlayPositionSamples();
    const uint32_t elapsed = platform::GetMilliseconds() - m_display.time.load(std::memory_order_relaxed);
    const double rate = m_song != nullptr && m_song->GetSampleRate() > 0.0 ? m_song->GetSampleRate() : 44100.0;
    return (m_display.seconds.load(std::memory_order_relaxed) +
            elapsed * 0.001 * m_display.speed.load(std::memory_order_relaxed)) * rate;
}
