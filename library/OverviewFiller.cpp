/*
 * Builds a song's overview row by row on a worker thread and takes its tempo, beat grid and gain
 * from the same decoded blocks. Step runs one state at a time under m_lock: Plan picks the blocks
 * of a row, Decode reads and analyses one block, Analyse turns them into row bytes and returns to
 * Plan. When no row is left, FinishSong stores the results on the song. A block must reach the
 * analysers once and in order, which the row and block counters ensure. The last part creates
 * builders for decks, sample slots and the preview, and ends them again.
 */
#include "library/OverviewFiller.h"

#include "core/BigRect.h"
#include "core/StatusBarManager.h"
#include "platform/Clock.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Written to a song whose analysis is finished. PlanRow takes a stored version of at least this
// value as a sign that the tempo is settled.
constexpr uint16_t kAnalysedVersion = 0x0201;
// While a loaded deck's cache is filled less than this share, builders stand back and leave the
// processor to the deck.
constexpr float kDeckCacheFloor = 0.1f;
constexpr uint32_t kEnabledWaitMs = 100;
// Stored in place of a gain result of exactly 0.0, so the stored value itself is not zero.
constexpr double kNoGainMeasured = -0.001;
const char16_t kNoAudioText[] = u"Corrupt file: This song contains no audio data";

// Amplitude bin k (of 72) -> byte group (of 16).
const std::array<int, CAmplitudeHistogram::kBins>& BinToGroup()
{
    // A function-local static is initialised once even when several builder threads arrive
    // together, so the table needs no lock of its own.
    static const std::array<int, CAmplitudeHistogram::kBins> table = [] {
        std::array<int, CAmplitudeHistogram::kBins> t{};
        // This is 15 * k / 72 rounded to the nearest whole number. Bins 0 to 2 go to group 0, bins
        // 3 to 7 to group 1, and the last bin, 71, gives 1101 / 72 = 15, so a group index stays
        // within the 16 bytes of a row.
        for (int k = 0; k < CAmplitudeHistogram::kBins; ++k)
            t[size_t(k)] = (36 + 15 * k) / 72;
        return t;
    }();
    return table;
}

// Brightness of a group's share: (i / 128) ^ 0.22.
const std::array<float, 512>& Brightness()
{
    static const std::array<float, 512> table = [] {
        std::array<float, 512> t{};
        // Entry 0 is 0, entry 128 is 1, and entry 511 is about 1.36. Values above 1 are allowed
        // because the colour parts are capped at 255 afterwards.
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = float(std::pow(double(i) / 128.0, 0.22));
        return t;
    }();
    return table;
}

} // namespace

std::array<uint8_t, CSongOverview::kRowBytes> BuildOverviewRowBytes(const CSpectralRecord* bands,
                                                                    const CAmplitudeHistogram* histograms,
                                                                    int32_t frameCount, int row, double sampleRate)
{
    // Missing input gives a row of zeros. The rate test is written as a negation so that a NaN
    // rate is refused too, which also keeps the divisions below away from zero.
    std::array<uint8_t, CSongOverview::kRowBytes> bytes{};
    if (bands == nullptr || histograms == nullptr || frameCount < 1 || !(sampleRate > 0))
        return bytes;
    // Band levels.
    const double scale = 44100.0 / (double(frameCount) * sampleRate);
    // Entries 0 to 7 collect the squares of the left channel's bands, 8 to 15 those of the right.
    // Dividing by the frame count later makes rows of different lengths comparable.
    double sums[16] = {};
    for (int32_t f = 0; f < frameCount; ++f) {
        for (int b = 0; b < 8; ++b) {
            sums[b] += double(bands[f].left[b]) * bands[f].left[b];
            sums[8 + b] += double(bands[f].right[b]) * bands[f].right[b];
        }
    }
    int level[8];
    for (int k = 0; k < 8; ++k) {
        // The two channels are averaged as roots and the average is squared again, so a band
        // present in one channel only gets a quarter of the level it has when both carry it.
        const double b = (std::sqrt(sums[k] * scale) + std::sqrt(sums[8 + k] * scale)) / 2.0;
        level[k] = int(std::min(255.0, b * b * 200.0));
    }
    // Three weights from the low, middle and high band indexes. Bands 2 and 4 count in two of
    // them, so neighbouring weights blend into each other.
    const double p1 = 0.003 * level[0] + 0.002 * level[1] + 0.001 * level[2];
    const double p2 = 0.002 * level[2] + 0.003 * level[3] + 0.002 * level[4];
    const double p3 = 0.001 * level[4] + 0.002 * level[5] + 0.003 * level[6] + 0.004 * level[7];

    // Amplitude groups over both histograms of every frame.
    int64_t groups[CSongOverview::kRowBytes] = {};
    const auto& toGroup = BinToGroup();
    // There are two histograms per frame, stored one after the other, hence twice the frame count.
    for (int32_t h = 0; h < 2 * frameCount; ++h)
        for (int k = 0; k < CAmplitudeHistogram::kBins; ++k)
            groups[toGroup[size_t(k)]] += histograms[h].counts[k];

    const auto& brightness = Brightness();
    // 705600 is 16 * 44100, so at 44100 Hz a group's count becomes 16 * count / (72 * frames).
    // With 10 frames and a count of 450 that is 10, the index into the brightness table.
    const double spread = 705600.0 / (double(frameCount) * sampleRate * 72.0);
    for (int i = 0; i < CSongOverview::kRowBytes; ++i) {
        const int e = int(std::min(511.0, double(groups[i]) * spread + 0.5));
        const double f = double(brightness[size_t(e)]) * 256.0;
        // The added 0.2 keeps some brightness in a group whose band weight is zero, so quiet bands
        // do not erase the amplitude shape.
        const int a = int(std::min(255.0, f * (2.0 * p1 + 0.2)));
        const int b = int(std::min(255.0, f * (2.0 * p2 + 0.2)));
        const int c = int(std::min(255.0, f * (2.0 * p3 + 0.2)));
        // A checkerboard over byte index and row shifts the rounding of half the cells. A part of
        // 40 becomes step 0 without the shift and 57 / 51 = step 1 with it, so areas between two
        // steps look mixed instead of flat.
        const int d = ((i ^ row) & 1) != 0 ? 17 : 0;
        // Three steps of 0 to 5 are packed in base 6. The largest part is (255 + 17) / 51 = 5, so
        // the byte is at most 215 and fits.
        int byte = 36 * ((a + d) / 51) + 6 * ((b + d) / 51) + (c + d) / 51;
        // Byte 8, just past the middle of the row, gets 223 when it would be nearly black. That
        // value lies above the 215 the packing can reach, so it cannot be mistaken for a packed
        // colour.
        if (i == 8 && byte < 3)
            byte = 223;
        bytes[size_t(i)] = uint8_t(byte);
    }
    return bytes;
}

bool BuildOverviewRow(CSongOverview& overview, const CSpectralRecord* bands, const CAmplitudeHistogram* histograms,
                      int32_t frameCount, int row, double sampleRate)
{
    // A row outside the overview stores nothing and reports the present changed state, so the
    // return value keeps its meaning for the caller.
    if (row < 0 || row >= CSongOverview::kRows || frameCount < 1)
        return overview.IsChanged();
    return overview.StoreBuiltRow(row, BuildOverviewRowBytes(bands, histograms, frameCount, row, sampleRate));
}

// ---- The builder ---------------------------------------------------------------------

COverviewFiller::COverviewFiller(const SAnalysisBufferParameters& parameters, VAdariroDodAzadoz* cache)
    : CThreadedTask(u"COverviewFiller", &COverviewFiller::BuilderThreadProc),
      m_parameters(parameters),
      m_cache(cache),
      m_msPerBlock(parameters.blockSize > 0 ? parameters.sampleRate / parameters.blockSize : 0),
      m_framesPerBlock(int32_t(int64_t(parameters.secondInterval) * m_msPerBlock / 1000)),
      m_maxBlockSamples(int32_t(int64_t(parameters.firstInterval) * m_msPerBlock / 1000))
{
    // These buffers take the frames read ahead of a jump; their content is thrown away. The
    // members initialised above depend on declaration order, since the block sizes are worked out
    // from m_msPerBlock.
    m_preRollLeft.resize(size_t(CBufferReader::kPreRollFrames));
    m_preRollRight.resize(size_t(CBufferReader::kPreRollFrames));
    RegisterMessageReceiver(kSetAutoBpmButton, this);
    RegisterMessageReceiver(kSetBeatGridButton, this);
}

COverviewFiller::~COverviewFiller()
{
    // The thread must end first, because it uses the members taken down after it. The song is
    // dropped last, under the lock that DropSongLocked expects.
    StopThread();
    GetTaskList().Remove(this);
    UnregisterMessageReceiver(kSetAutoBpmButton, this);
    UnregisterMessageReceiver(kSetBeatGridButton, this);
    std::lock_guard<CLock> guard(m_lock);
    DropSongLocked();
}

bool COverviewFiller::OnMessage(int32_t id, void* data, void*)
{
    // The data pointer is used as a flag, null meaning off. Only atomics are written, so the
    // message needs no lock and takes effect at the next test of the flag.
    if (id == kSetAutoBpmButton)
        m_autoTempoWanted.store(data != nullptr);
    else if (id == kSetBeatGridButton)
        m_autoGridWanted.store(data != nullptr);
    return false;
}

int32_t COverviewFiller::SamplesPerBlock(double songRate) const
{
    // Truncates: with m_msPerBlock at 100 a rate of 44100 gives 4410, and 11025 gives 1102 instead
    // of 1102.5. Other code must use this result and not work the block length out anew, or
    // positions drift apart.
    return int32_t(double(m_msPerBlock) * songRate * 0.001);
}

double COverviewFiller::GetFramesPerSecond() const
{
    CSongInfo* song = GetSong();
    if (song == nullptr)
        return 0.0;
    // Uses the truncated block length, so the result is the true frame rate of the analysis,
    // slightly above the nominal one when a fraction was cut off.
    const int32_t s = SamplesPerBlock(song->GetSampleRate());
    return s > 0 ? song->GetSampleRate() * m_framesPerBlock / s : 0.0;
}

// The caller holds m_lock. The reader goes before the song it was made from, and m_song becomes
// null before the reference is given up, so GetSong does not hand out a pointer released here.
void COverviewFiller::DropSongLocked()
{
    if (m_reader) {
        m_reader->Stop();
        m_reader.reset();
    }
    // Blocks are kept as spares so that the next song reuses their memory.
    for (Block& block : m_blocks)
        m_spareBlocks.push_back(std::move(block));
    m_blocks.clear();
    if (m_overview != nullptr) {
        m_overview->Release();
        m_overview = nullptr;
    }
    if (CSongInfo* song = m_song.exchange(nullptr))
        song->Release();
}

// The caller holds m_lock. Does nothing without a song or when a reader exists. Creation may yield
// none; Step then idles, and GetPriority tries again.
void COverviewFiller::MakeReaderLocked()
{
    CSongInfo* song = GetSong();
    if (song == nullptr || m_reader)
        return;
    m_reader.reset(song->CreateBufferReader(nullptr, false));
    if (m_reader && m_startReader)
        m_reader->Start();
}

void COverviewFiller::SetSong(CSongInfo* song)
{
    {
        // Waits for a running Step to finish, so the old song is no longer in use once this block
        // has been passed. The old reference is dropped before the new one is taken, so the caller
        // needs its own reference to the song it passes.
        std::lock_guard<CLock> guard(m_lock);
        DropSongLocked();
        m_analysedBlocks = 0;
        // Makes PlanRow start the gain, tempo and grid analysers anew with the new song's rate and
        // length.
        m_analysersStarted = false;
        m_failureMarked = false;
        m_failedReads = 0;
        m_lastPosition = -1;
        m_nextBlock = 0;
        if (song != nullptr) {
            song->AddRef();
            m_song.store(song, std::memory_order_release);
            m_overview = GetOrCreateSongOverview(song);
            MakeReaderLocked();
            m_gain.Reset();
            m_tempo.Reset();
            m_gridCreator.Reset();
            // Rows of an unfinished overview are built again; a complete one
            // (built before, or read from the tags) is kept.
            if (m_overview != nullptr && !m_overview->IsComplete())
                m_overview->Clear();
            m_row.store(0);
            m_state.store(EState::Plan);
            m_idle.store(false);
        }
    }
    // Woken after the lock is released, because Step only tries the lock and would otherwise
    // return empty-handed.
    if (song != nullptr)
        Wake();
}

void COverviewFiller::SetEnabled(bool enabled)
{
    {
        std::lock_guard<CLock> guard(m_lock);
        m_enabled.store(enabled);
        // Planning again in the middle of a row is harmless: m_row and the decoded blocks stay,
        // and PlanRow continues after the last block held. A failed song stays failed until
        // another song is set.
        if (m_state.load() != EState::Failed)
            m_state.store(EState::Plan);
    }
    Wake();
}

bool COverviewFiller::HasWork() const
{
    if (!m_enabled.load() || GetSong() == nullptr)
        return false;
    const EState state = m_state.load();
    return state != EState::Done && state != EState::Failed;
}

float COverviewFiller::GetPriority(uint32_t now)
{
    // Without a song, or with its overview built (or given up), the worker
    // has nothing to do: an idle window does not wake it every tick.
    if (!HasWork())
        return 0.0f;
    // Milliseconds since the last Step. Unsigned subtraction stays right when the clock wraps
    // around.
    const float t = float(uint32_t(now - startTime.load()));
    // Only tried, so whoever asks for the priority does not wait behind a block being decoded.
    std::unique_lock<CLock> guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock())
        return 0.0f;
    // Taken before a missing reader is made below, so the call that makes it still returns the low
    // priority.
    const bool working = m_reader != nullptr && m_state.load() != EState::Done;
    if (!m_reader && GetSong() != nullptr && m_state.load() != EState::Done) {
        MakeReaderLocked();
        m_row.store(0);
        m_state.store(EState::Plan);
    }
    // The priority grows with waiting time: after 2000 ms a builder with a reader scores 0.1, one
    // without 0.005.
    return working ? t * 0.00005f : t * 0.0000025f;
}

uint32_t COverviewFiller::GetWaitTime()
{
    // A new song and a change of the setting wake the worker; only a song
    // still being built (its information perhaps not read yet) is looked at
    // again on a timer.
    return HasWork() ? kEnabledWaitMs : 0;
}

void COverviewFiller::BuilderThreadProc(CThreadedTask& task)
{
    auto& self = static_cast<COverviewFiller&>(task);
    if (self.m_lowestPriority.load())
        platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
    while (!self.IsStopped()) {
        CSongInfo* song = self.GetSong();
        // While there is work the loop runs Step after Step without waiting. It waits when the
        // last Step went idle, or when there is no song or its information is not ready.
        if (self.IsIdle() || song == nullptr || !song->IsInformationReady())
            self.Sync().Wait(self.GetWaitTime());
        // Tested again because a stop may be what ended the wait.
        if (self.IsStopped())
            break;
        self.Step();
    }
}

bool COverviewFiller::DecksNeedTheCore() const
{
    if (gDeckManager == nullptr)
        return false;
    const int32_t decks = std::min<int32_t>(4, gDeckManager->GetDeckCount());
    for (int32_t d = 0; d < decks; ++d) {
        // The deck's song is read under the deck's lock (a load changes it
        // on the GUI thread); no builder lock is held here.
        CDeck* deck = gDeckManager->GetDeck(d);
        if (deck == nullptr)
            continue;
        {
            std::lock_guard<CLock> guard(*deck);
            if (deck->GetSong() == nullptr)
                continue;
        }
        CTurntableDecoder* engine = gDeckManager->GetEngine(d);
        VAdariroDodAzadoz* cache = engine != nullptr ? engine->GetCache() : nullptr;
        // Decks without a song or without a cache do not count, so an empty deck cannot hold the
        // builders back.
        if (cache != nullptr && cache->GetFillRatio() < kDeckCacheFloor)
            return true;
    }
    return false;
}

bool COverviewFiller::HasUsableGrid(CSongInfo* song) const
{
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    if (holder == nullptr)
        return false;
    // The test runs on a copy of its own, so the grid may be replaced meanwhile.
    std::unique_ptr<CBeatGrid> grid = holder->CopyGrid();
    return grid != nullptr && !grid->IsEmpty();
}

bool COverviewFiller::HasGridKind(CSongInfo* song) const
{
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    // Stricter than HasUsableGrid: the grid must also have a recorded source.
    return holder != nullptr && holder->GetGridSource() != CBeatGridHolder::kSourceNone && HasUsableGrid(song);
}

void COverviewFiller::Step()
{
    // Stored before any early return, so even a Step that yields to the decks restarts the waiting
    // time that GetPriority measures.
    startTime.store(platform::GetMilliseconds());
    // Decks first: their caches are looked at before the builder's lock is
    // taken (a deck that loads holds its own lock while it calls SetSong).
    if (DecksNeedTheCore()) {
        m_idle.store(true);
        return;
    }
    bool postLoopPanels = false;
    CSongInfo* announce = nullptr;
    {
        std::unique_lock<CLock> guard(m_lock, std::try_to_lock);
        if (!guard.owns_lock())
            return;
        CSongInfo* song = GetSong();
        const EState state = m_state.load();
        // A failure found in Plan or Decode is only recorded there as a state. The next Step
        // arrives here, marks the song and goes idle.
        if (state == EState::Failed && song != nullptr) {
            FailSong(song);
            m_idle.store(true);
            return;
        }
        if (song == nullptr || !song->IsInformationReady() || song->IsMissing() || song->IsStreaming() ||
            !m_reader || state == EState::Done) {
            m_idle.store(true);
            return;
        }
        // A builder that serves a view builds only the song it shows.
        IOverviewView* view = m_view.load(std::memory_order_acquire);
        // A view that shows another song makes the builder idle, not failed; the state stays, and
        // work resumes at the same row once the view shows this song.
        if (view != nullptr && view->GetShownSong() != song) {
            m_idle.store(true);
            return;
        }
        m_idle.store(false);
        switch (state) {
        case EState::Plan: {
            // Compared after PlanRow, so the loop panels are told only in the Step in which the
            // tempo became settled.
            const bool wasTempoDone = song->IsAutoTempoDone();
            ViewLock viewLock(view);
            PlanRow(song);
            if (m_state.load() == EState::Done && !wasTempoDone && song->IsAutoTempoDone()) {
                postLoopPanels = true;
                announce = song; // compared with the decks' songs only, never used
            }
            break;
        }
        // Decoding takes no view lock, so file reads do not hold up the view.
        case EState::Decode: DecodeBlock(song); break;
        case EState::Analyse: AnalyseRow(song, view); break;
        default: break;
        }
    }
    // Runs after m_lock is released, because the deck locks are taken here and a loading deck
    // takes the two in the opposite order.
    if (postLoopPanels && gDeckManager != nullptr) {
        for (int32_t d = 0; d < std::min<int32_t>(4, gDeckManager->GetDeckCount()); ++d) {
            CDeck* deck = gDeckManager->GetDeck(d);
            if (deck == nullptr)
                continue;
            bool holds = false;
            {
                std::lock_guard<CLock> guard(*deck); // a load changes the song on the GUI thread
                holds = deck->GetSong() == announce;
            }
            // The deck number travels inside the data pointer; it is not an address.
            if (holds)
                PostInternalMessage(kUpdateLoopPanel, reinterpret_cast<void*>(intptr_t(d)), this);
        }
    }
}

void COverviewFiller::SetView(IOverviewView* view)
{
    // Step holds the same lock for as long as it uses the view, so after this returns the previous
    // view is no longer touched by the builder.
    std::lock_guard<CLock> guard(m_lock);
    m_view.store(view, std::memory_order_release);
}

void COverviewFiller::FailSong(CSongInfo* song)
{
    // The song is marked and the playlists are refreshed once per song, although Step may come
    // here repeatedly; SetSong clears the mark.
    if (!m_failureMarked) {
        m_failureMarked = true;
        song->SetCorrupt(true, nullptr);
        PostInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    }
    song->SetOverviewComplete(true); // not tried again
}

COverviewFiller::Block* COverviewFiller::FindBlock(int64_t index)
{
    for (Block& block : m_blocks)
        if (block.index == index)
            return &block;
    return nullptr;
}

void COverviewFiller::PlanRow(CSongInfo* song)
{
    m_reader->PrepareSpectrumTables();
    const double rate = song->GetSampleRate();
    const int64_t length = int64_t(song->GetLengthSamples());
    const int32_t s = SamplesPerBlock(rate);
    const int32_t l = m_framesPerBlock;
    int row = m_row.load();
    // The tempo counts as known when it was settled on this song object or when either stored
    // version says so.
    const bool tempoKnown = song->IsAutoTempoDone() || song->GetTagAnalysisVersion() >= kAnalysedVersion ||
                            song->GetLibraryAnalysisVersion() >= kAnalysedVersion;
    if (m_overview != nullptr && m_overview->IsComplete() && (tempoKnown || !m_autoTempoWanted.load()) &&
        song->HasAutoGain() &&
        (HasGridKind(song) || !m_autoGridWanted.load() || (!m_autoTempoWanted.load() && song->GetBpm() == 0.0))) {
        // Analysed before: nothing is decoded again.
        row = -1;
        song->SetLibraryAnalysisVersion(kAnalysedVersion);
        song->SetTagAnalysisVersion(kAnalysedVersion);
    }
    if (length <= 0 || s <= 0 || l <= 0) {
        if (length <= 0)
            song->SetCorrupt(true, kNoAudioText);
        m_state.store(EState::Failed);
        return;
    }
    int64_t start = 0;
    int64_t end = 0;
    // The row's span counts in analysis frames, with the end exclusive. A row past the last one is
    // expected to come out empty, which ends the song below.
    if (row >= 0)
        CSongOverview::GetOverviewRowSpan(row, start, end, length, s, l);
    m_row.store(row);
    // Also reached with row -1 for a song analysed before. FinishSong then changes nothing as long
    // as no block was counted, because its block test fails.
    if (row < 0 || end <= start) {
        FinishSong(song);
        m_state.store(EState::Done);
        m_idle.store(true);
        return;
    }
    if (!m_analysersStarted) {
        const double fps = rate * l / s;
        m_gain.Start(rate, length, s);
        m_tempo.Start(float(fps), rate, length);
        // A frame's spectrum is taken over the analysis window that starts
        // at the frame: the onset it shows lies about half a window later.
        m_gridCreator.Begin(fps, CBufferReader::kWindowSize / 2.0 / rate);
        // Rounds up so that a partial last block counts: 10000 samples in blocks of 4410 make 3
        // blocks.
        m_totalBlocks = (length + s - 1) / s;
        m_analysersStarted = true;
    }
    m_rowStart = start;
    m_rowEnd = end;
    // With 15 frames per block, frames 40 to 61 (start 40, end 62) lie in blocks 2 to 4, so
    // m_endBlock is 61 / 15 + 1 = 5.
    m_firstBlock = start / l;
    m_endBlock = (end - 1) / l + 1;
    // Blocks before the row are done with; the ones from its first block on
    // stay, and decoding goes on after them.
    while (!m_blocks.empty() && m_blocks.front().index < m_firstBlock) {
        m_spareBlocks.push_back(std::move(m_blocks.front()));
        m_blocks.pop_front();
    }
    // With no block held, m_nextBlock does not go back, so blocks already given to the analysers
    // are not fed again.
    m_nextBlock = m_blocks.empty() ? std::max(m_nextBlock, m_firstBlock) : m_blocks.back().index + 1;
    m_state.store(EState::Decode);
}

void COverviewFiller::DecodeBlock(CSongInfo* song)
{
    // True at once when the row lies wholly in blocks kept from the row before.
    if (m_nextBlock >= m_endBlock) {
        m_state.store(EState::Analyse);
        return;
    }
    const double rate = song->GetSampleRate();
    const int64_t length = int64_t(song->GetLengthSamples());
    const int32_t s = SamplesPerBlock(rate);
    const int32_t l = m_framesPerBlock;
    if (length < 1) {
        song->SetCorrupt(true, kNoAudioText);
        m_state.store(EState::Failed);
        return;
    }
    // Both limits scale with m_msPerBlock, so apart from rounding this refuses a song whose rate
    // is above parameters.firstInterval.
    if (s > m_maxBlockSamples || s <= 0) {
        song->SetCorrupt(true, nullptr);
        m_state.store(EState::Failed);
        return;
    }
    const int64_t position = m_nextBlock * s;
    // The last block is usually short: with 10000 samples, block 2 starts at 8820 and reads 1180.
    // A position past the end gives 0 and a silent block.
    const int32_t count = int32_t(std::max<int64_t>(0, std::min<int64_t>(s, length - position)));

    Block block;
    if (!m_spareBlocks.empty()) {
        block = std::move(m_spareBlocks.back());
        m_spareBlocks.pop_back();
    }
    block.index = m_nextBlock;
    // Zeroing matters for reused blocks: the part after a short read would still hold another
    // block's sound.
    block.left.assign(size_t(s), 0.0f);
    block.right.assign(size_t(s), 0.0f);
    block.histograms.resize(size_t(2 * l));
    block.bands.resize(size_t(l));
    block.flux.resize(size_t(l));

    int32_t read = 0;
    if (count > 0) {
        if (!m_reader->PrepareBuffers() && song->IsCorrupt()) {
            m_state.store(EState::Failed);
            return;
        }
        // The reader's own buffers for blocks of this size (it has no cache).
        m_reader->AllocateAnalysisBuffer();
        // The buffer must hold the larger of the two reads made here, the block and the frames
        // before a jump.
        m_reader->ResizeAnalysisBuffer(std::max(s, CBufferReader::kPreRollFrames));
        // The decoder is primed with what comes before a jump.
        if (position != m_lastPosition && position > 0) {
            const int32_t pre = int32_t(std::min<int64_t>(CBufferReader::kPreRollFrames, position));
            m_reader->ReadFrames(m_preRollLeft.data(), m_preRollRight.data(), int32_t(position - pre), pre);
        }
        read = m_reader->ReadFrames(block.left.data(), block.right.data(), int32_t(position), count);
        if (read < count) {
            // A reader that cannot deliver now (its file held by a writer, a
            // slow drive) is asked again; only a definite failure, or one
            // that lasts, fails the song.
            m_spareBlocks.push_back(std::move(block));
            // An impossible position makes the retry prime the decoder again. m_nextBlock has not
            // moved and nothing was fed, so the same block is tried once more.
            m_lastPosition = -1;
            if (song->IsCorrupt() || song->IsMissing() || ++m_failedReads > kReadRetries) {
                m_state.store(EState::Failed);
                return;
            }
            m_idle.store(true); // the thread waits before the next try
            return;
        }
    }
    m_failedReads = 0;
    // A mono song fills only the left side; the analysis below reads both.
    if (!song->IsStereo())
        std::copy(block.left.begin(), block.left.begin() + count, block.right.begin());

    // The block's analysis, once; it reaches the analysers once.
    CBufferReader::BuildAmplitudeHistograms(block.histograms.data(), l, block.left.data(), block.right.data(), s);
    // The flux is worked out from the bands, and tempo and grid from the flux, so these calls keep
    // this order.
    m_reader->BuildSpectralBands(block.bands.data(), l, block.left.data(), block.right.data(), s);
    m_reader->ComputeSpectralFlux(block.bands.data(), block.flux.data(), l, int32_t(block.index));
    m_tempo.Feed(block.flux.data(), l);
    if (count > 0)
        m_gain.Feed(block.left.data(), block.right.data(), count);
    if (m_autoGridWanted.load() && !song->IsBeatGridLocked() && !song->IsOverviewComplete()) {
        m_gridCreator.Feed(block.flux.data(), l);
        // The grid follows the analysis block by block: as soon as the first
        // onset is known and the song has a tempo, the deck has a grid to
        // play against, long before the last row is built.
        GiveSongCreatedGrid(song);
    }
    // Counted only after the analysers have had the block; FinishSong compares the count with
    // m_totalBlocks.
    ++m_analysedBlocks;

    // The next block starts here when reading goes straight on, so no priming is needed.
    m_lastPosition = position + count;
    m_blocks.push_back(std::move(block));
    ++m_nextBlock;
    if (m_nextBlock >= m_endBlock)
        m_state.store(EState::Analyse);
}

void COverviewFiller::AnalyseRow(CSongInfo* song, IOverviewView* view)
{
    const int32_t l = m_framesPerBlock;
    const int64_t frames = m_rowEnd - m_rowStart;
    std::vector<CSpectralRecord> bands;
    std::vector<CAmplitudeHistogram> histograms;
    bands.reserve(size_t(frames));
    histograms.reserve(size_t(2 * frames));
    bool inside = frames > 0;
    // Copies the row's frames out of the separate blocks into one run, as BuildOverviewRowBytes
    // expects. With 15 frames per block, frame 61 is frame 1 of block 4, and its histograms are
    // entries 2 and 3.
    for (int64_t f = m_rowStart; f < m_rowEnd && inside; ++f) {
        Block* block = FindBlock(f / l);
        if (block == nullptr) {
            inside = false;
            break;
        }
        const size_t local = size_t(f % l);
        bands.push_back(block->bands[local]);
        histograms.push_back(block->histograms[2 * local]);
        histograms.push_back(block->histograms[2 * local + 1]);
    }
    const int row = m_row.load();
    if (m_overview != nullptr && inside) {
        ViewLock viewLock(view);
        BuildOverviewRow(*m_overview, bands.data(), histograms.data(), int32_t(frames), row, song->GetSampleRate());
        PostInternalMessage(kChangedOverview, m_overview, this);
    }
    // Moves on even when a block was missing and the row was not stored; the overview then lacks
    // that row.
    m_row.store(row + 1);
    m_state.store(EState::Plan);
}

bool COverviewFiller::GiveSongCreatedGrid(CSongInfo* song)
{
    const int kind = m_gridCreator.GetGridKind(song->GetBpm(), song->IsAutoTempoDone());
    // Kind 0 means there is no grid to give yet, which DecodeBlock simply ignores and tries again
    // after the next block.
    if (kind == 0)
        return false;
    // The song takes over ownership of the grid. During decoding this replaces the grid given
    // after the previous block.
    song->SetBeatGrid(m_gridCreator.MakeGrid(song->GetBpm()).release());
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        holder->SetGridSource(uint32_t(kind)); // 1 automatic, 2 with the automatic tempo
    return true;
}

void COverviewFiller::FinishSong(CSongInfo* song)
{
    // Results are stored only when the whole song went through the analysers, and only once, since
    // the complete flag set below turns later calls away.
    if (m_analysedBlocks < m_totalBlocks || m_totalBlocks == 0 || song->IsOverviewComplete())
        return;
    const bool gridLocked = song->IsBeatGridLocked();
    if (!song->IsAutoTempoDone() && !gridLocked) {
        // A song with neither tempo nor grid gets a tempo even with automatic tempo off, because
        // the wanted grid needs one.
        const bool gridWithoutTempo = m_autoGridWanted.load() && !HasUsableGrid(song) && song->GetBpm() == 0.0;
        if (m_autoTempoWanted.load() || gridWithoutTempo) {
            if (!m_autoTempoWanted.load())
                SetStatusBarMessage(u"Files with no existing BPM were encountered, creating Auto BPM and Beatgrid.",
                                    false, 3000, 0);
            int32_t range = 0;
            // Sent, not posted: the answer is written into a local variable and needed on the next
            // line. Without an answer the range stays 0.
            SendInternalMessage(kOverviewFillersSetAutoBPMRange, &range, this);
            m_tempo.SetRangeIndex(range);
            const double tempo = m_tempo.FoldIntoRange(m_tempo.Estimate());
            // An estimate of 0 is no tempo: the one the song has stays.
            if (tempo > 0.0) {
                song->SetBpm(tempo);
                PostInternalMessage(kChangedSongBpm, song, this);
                PostInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
            }
            // Set even without an estimate, so the search is not repeated. It must precede the
            // grid below, whose kind depends on this flag and on the tempo.
            song->SetAutoTempoDone(true);
        }
    }
    if (!song->HasAutoGain()) {
        const double gain = m_gain.GetResult();
        song->SetAutoGainDb(gain == 0.0 ? kNoGainMeasured : gain);
        song->SetGainAdjustDb(0.0);
        song->SetHasAutoGain(true);
    }
    if (m_autoGridWanted.load() && !gridLocked && GiveSongCreatedGrid(song))
        PostInternalMessage(kSongNowHasGrid, song, this);
    if (m_overview != nullptr && m_overview->IsComplete() && (song->IsAutoTempoDone() || !m_autoTempoWanted.load()) &&
        song->HasAutoGain()) {
        // Flag and versions are set before the write is queued, so that they are among what it
        // saves. The versions let PlanRow skip the song next time.
        song->SetOverviewComplete(true);
        song->SetLibraryAnalysisVersion(kAnalysedVersion);
        song->SetTagAnalysisVersion(kAnalysedVersion);
        if (ISongWriterLink* writer = songrecord::WriterLink())
            writer->QueueFullWrite(song);
    }
}

// ---- The application controller's builders ------------------------------------------

namespace {

// The index is the deck number: one builder is added per deck, in order, even when the deck
// pointer is null.
std::vector<std::unique_ptr<COverviewFiller>> g_deckBuilders;
// One per sample slot, for the slot strips of the sample player panel.
std::vector<std::unique_ptr<COverviewFiller>> g_slotBuilders;
std::unique_ptr<COverviewFiller> g_previewBuilder;
IOverviewView* (*g_previewView)() = nullptr;

void DetachOverviewBuilder(COverviewFiller* builder)
{
    if (builder == nullptr)
        return;
    // The song goes first. Without a view a builder accepts any song, so clearing the view first
    // could let it carry on with one the view was not showing.
    builder->SetSong(nullptr);
    builder->SetView(nullptr);
}

} // namespace

COverviewFiller* GetDeckOverviewBuilder(int32_t deck)
{
    return deck >= 0 && size_t(deck) < g_deckBuilders.size() ? g_deckBuilders[size_t(deck)].get() : nullptr;
}

COverviewFiller* GetPreviewOverviewBuilder() { return g_previewBuilder.get(); }

void InstallOverviewBuilderParts(IOverviewView* (*previewView)())
{
    // Kept in a global because the hooks below are lambdas without captures.
    g_previewView = previewView;
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters& parameters) {
        if (gDeckManager == nullptr)
            return;
        for (int32_t d = 0; d < gDeckManager->GetDeckCount(); ++d) {
            CTurntableDecoder* engine = gDeckManager->GetEngine(d);
            auto builder = std::make_unique<COverviewFiller>(parameters, engine ? engine->GetCache() : nullptr);
            CDeck* deck = gDeckManager->GetDeck(d);
            // The deck borrows the pointer, and g_deckBuilders owns the builder; the destroy hook
            // takes it back before the builder goes.
            if (deck != nullptr)
                deck->overviewFiller = builder.get();
            builder->Start();
            builder->SetEnabled(true);
            // A song loaded before the builder existed would otherwise wait for the next load.
            if (CSongInfo* song = gDeckManager->GetSong(d))
                builder->SetSong(song);
            g_deckBuilders.push_back(std::move(builder));
        }
        if (gSamplePlayerManager == nullptr)
            return;
        for (int32_t slot = 0; slot < gSamplePlayerManager->GetSlotCount(); ++slot) {
            CSamplePlayerComponent* component = gSamplePlayerManager->GetSlot(slot);
            if (component == nullptr)
                continue;
            auto builder = std::make_unique<COverviewFiller>(parameters, component->GetCache());
            builder->Start();
            builder->SetEnabled(true);
            component->SetOverviewFiller(builder.get());
            g_slotBuilders.push_back(std::move(builder));
        }
    };
    hooks.destroy = [] {
        for (size_t d = 0; d < g_deckBuilders.size(); ++d) {
            if (gDeckManager != nullptr)
                if (CDeck* deck = gDeckManager->GetDeck(int32_t(d)))
                    if (deck->overviewFiller == g_deckBuilders[d].get())
                        deck->overviewFiller = nullptr;
            g_deckBuilders[d]->Stop();
        }
        g_deckBuilders.clear();
        for (size_t slot = 0; slot < g_slotBuilders.size(); ++slot) {
            if (gSamplePlayerManager != nullptr)
                if (CSamplePlayerComponent* component = gSamplePlayerManager->GetSlot(int32_t(slot)))
                    if (component->GetOverviewFiller() == g_slotBuilders[slot].get())
                        component->SetOverviewFiller(nullptr);
            g_slotBuilders[slot]->Stop();
        }
        g_slotBuilders.clear();
    };
    SetControllerPartHooks(EControllerPart::OverviewBuilders, hooks);

    ControllerPartHooks preview;
    preview.create = [](const SAnalysisBufferParameters& parameters) {
        // Only made here; its thread is started by startPreviewOverview.
        g_previewBuilder = std::make_unique<COverviewFiller>(parameters, nullptr);
        if (g_previewView != nullptr)
            g_previewBuilder->SetView(g_previewView());
    };
    preview.destroy = [] {
        if (g_previewBuilder != nullptr)
            g_previewBuilder->Stop();
        g_previewBuilder.reset();
    };
    SetControllerPartHooks(EControllerPart::PreviewOverviewBuilder, preview);

    ControllerPartCalls& calls = GetControllerPartCalls();
    calls.startPreviewOverview = [] {
        if (g_previewBuilder == nullptr || gDeckManager == nullptr)
            return;
        // The preview builder takes over deck 0's song, and the deck's own builder is then emptied
        // so that the two do not analyse it side by side.
        g_previewBuilder->SetSong(gDeckManager->GetSong(0));
        if (IOverviewFiller* own = gDeckManager->GetOverviewFiller(0))
            own->SetSong(nullptr);
        g_previewBuilder->Start();
        g_previewBuilder->SetEnabled(true);
    };
    // The builders and their threads stay alive; only songs and views are let go, so SetSong can
    // put them to work again.
    calls.detachOverviewBuilders = [] {
        for (const auto& builder : g_deckBuilders)
            DetachOverviewBuilder(builder.get());
        for (const auto& builder : g_slotBuilders)
            DetachOverviewBuilder(builder.get());
        DetachOverviewBuilder(g_previewBuilder.get());
    };
}
