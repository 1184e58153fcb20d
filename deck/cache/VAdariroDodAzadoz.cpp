/*
 * Serves a song's samples and analysis records from a ring of decoded blocks around the play
 * position, with extra windows around cue points and a loop. A reader asks NextRangeToDecode or
 * FindMissingBlock what to decode, filters it with ScanBlock and hands it over through StoreBlock.
 * The audio side reads without the lock: it raises m_audioReading, checks each block's index,
 * copies, checks again and lowers the flag, while writers holding m_lock empty a block and wait
 * for that flag. After a jump a snapshot of the old audio can bridge the gap until the new blocks
 * arrive. Blocks have a song's layout only once ApplySongFormat has run.
 */
#include "deck/cache/VAdariroDodAzadoz.h"

#include "core/Float4.h"
#include "platform/ZeroPages.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <iterator>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const char16_t kInvalidSamplesText[] = u"Corrupt file: This song contains invalid samples";
const char16_t kRateTooHighText[] = u"Unsupported file: This file has a sampling rate greater than 96kHz";

// One list for both the constructor and the destructor, so that what is registered is also
// unregistered.
const int32_t kCacheMessages[] = {kSongMarkerChanged, kDynBufferSizeSlider, kConnectedMode, kDisconnectedMode};

// Rounds towards minus infinity, where plain division rounds towards 0: frame -1 with 100 frames
// per block lies in block -1, not in block 0.
int32_t FloorDiv(int32_t a, int32_t b)
{
    int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Adding and subtracting 1e-20 flushes denormal values to zero.
// Values far below audibility become 0 (so the filters never run on
// denormals). Plain IEEE arithmetic keeps (v + c) - c as written: the sum is
// not folded away, and no memory round trip is needed.
inline float Flush(float v)
{
    const float t = v + 1e-20f;
    return t - 1e-20f;
}

// An exponent of all ones means infinity or NaN. The test works on the bits, so it does not depend
// on how comparisons with NaN are compiled.
inline bool IsNonFinite(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

} // namespace

// The span and the analysis sizes are stored before AllocateStorage, which reads them. The
// snapshot holds a third of a second at the highest rate, 32000 frames at 96000 Hz, and is sized
// here once, so that taking one allocates nothing.
VAdariroDodAzadoz::VAdariroDodAzadoz(CBufferParameters* parameters) : m_parameters(parameters)
{
    for (int32_t id : kCacheMessages)
        RegisterMessageReceiver(id, this);
    m_currentSpanMs = m_requestedSpanMs = parameters->spanMs;
    m_maxFramesPerBlock = parameters->maxFramesPerBlock;
    m_analysisFramesPerBlock = parameters->analysisFramesPerBlock;
    m_analysisFramesPerSecond = parameters->analysisFramesPerSecond;
    m_sampleRate = parameters->maxSampleRate;
    AllocateStorage(parameters->blockCount, parameters->maxFramesPerBlock);
    m_snapshotFrames = parameters->maxSampleRate / 3;
    // Silence until a snapshot is taken: zero pages, touched only then.
    m_snapshotLeft.resize(static_cast<size_t>(std::max(0, m_snapshotFrames)));
    m_snapshotRight.resize(static_cast<size_t>(std::max(0, m_snapshotFrames)));
}

VAdariroDodAzadoz::~VAdariroDodAzadoz()
{
    for (int32_t id : kCacheMessages)
        UnregisterMessageReceiver(id, this);
    // Joins the reader's worker while the blocks and the lock it uses still exist.
    SetReader(nullptr);
}

// Sizes one arena for the ring and both windows of each cue slot, then carves them in that order.
// For a 60 s span that is 512 ring blocks plus 2 x 34 per slot. The count has to match what
// AllocateBlocks and AllocateCueSlots take. The windows are sized from m_parameters, so those have
// to be up to date first.
void VAdariroDodAzadoz::AllocateStorage(int32_t blockCount, int32_t maxFrames)
{
    // Drop the old blocks before the arena they were carved from.
    m_blockStore.clear();
    for (auto& slot : m_cueSlots)
        slot.reset();
    m_arena.reset();
    const size_t blockBytes = CDecodedBlock::BytesFor(maxFrames, m_analysisFramesPerBlock);
    const int32_t windowBlocks = CDynBufferWindow::BlockCountFor(m_requestedSpanMs / 15, *m_parameters);
    const size_t blocks = static_cast<size_t>(std::max(1, blockCount)) +
                          static_cast<size_t>(kCueSlotCount) * 2 * static_cast<size_t>(windowBlocks);
    m_arena = std::make_unique<CZeroPageArena>(blocks * blockBytes);
    AllocateBlocks(blockCount, maxFrames);
    AllocateCueSlots();
}

void VAdariroDodAzadoz::AllocateBlocks(int32_t blockCount, int32_t maxFrames)
{
    m_blockStore.clear();
    m_blockCount = std::max(1, blockCount);
    // Works as a mask only for a power of two, which the counts from SetFromSpan (64 to 512) are.
    m_slotMask = m_blockCount - 1;
    m_framesPerBlock.store(std::max(1, maxFrames));
    const int32_t songFrames = GetSongFrames();
    m_lastBlock.store(songFrames > 0 ? (songFrames - 1) / GetFramesPerBlock() : 0);
    // The ring holds plain pointers into m_blockStore, which owns the blocks; Recentre can
    // therefore reorder the ring without moving any data.
    m_ring.reset(new std::atomic<CDecodedBlock*>[static_cast<size_t>(m_blockCount)]);
    // The records of every block side by side, then the channels: every
    // song fills all of a block's records, so their pages may be large
    // ones; the channels keep small pages, as a song fills them only up to
    // its rate.
    const size_t recordsStart = m_arena->Used();
    for (int32_t i = 0; i < m_blockCount; ++i) {
        auto block = std::make_unique<CDecodedBlock>();
        block->AllocateRecords(m_analysisFramesPerBlock, *m_arena);
        m_blockStore.push_back(std::move(block));
    }
    if (m_arena->PageBacked())
        platform::AdviseLargeZeroPages(m_arena->At(recordsStart), m_arena->Used() - recordsStart);
    for (int32_t i = 0; i < m_blockCount; ++i) {
        CDecodedBlock* block = m_blockStore[static_cast<size_t>(i)].get();
        block->AllocateChannels(CDecodedBlock::kEmpty, maxFrames, *m_arena);
        m_ring[static_cast<size_t>(i)].store(block);
    }
    m_runStart = m_runEnd = m_currentBlock = 0;
    // 512 blocks give (512 - 14) / 2 = 249 each way, which leaves 14 slots of the ring outside
    // both targets.
    m_aheadTarget = m_behindTarget = (m_blockCount - 14) / 2;
}

void VAdariroDodAzadoz::AllocateCueSlots()
{
    // A fifteenth of the span, 4000 ms for 60000. AllocateStorage uses the same quotient to size
    // the arena, so the two have to change together.
    const int32_t windowMs = m_requestedSpanMs / 15;
    for (auto& slot : m_cueSlots)
        slot = std::make_unique<CDynBufferCueSlot>(windowMs, *m_parameters, m_maxFramesPerBlock, m_analysisFramesPerBlock,
                                                   &m_audioReading, m_arena.get());
}

size_t VAdariroDodAzadoz::MemoryBytes() const
{
    auto blockBytes = [](const CDecodedBlock& b) {
        return b.left.capacity() * sizeof(float) + b.right.capacity() * sizeof(float) +
               b.histograms.capacity() * sizeof(CAmplitudeHistogram) + b.frameRecordsA.capacity() * sizeof(CSpectralRecord) +
               b.frameRecordsB.capacity() * sizeof(CFluxRecord) + sizeof(CDecodedBlock);
    };
    size_t total = sizeof(*this) + (m_snapshotLeft.capacity() + m_snapshotRight.capacity()) * sizeof(float);
    for (const auto& block : m_blockStore)
        total += blockBytes(*block);
    for (const auto& slot : m_cueSlots) {
        for (const CDynBufferWindow* window : {&slot->windowA, &slot->windowB})
            for (int32_t p = 0; p < window->BlockCount(); ++p)
                total += blockBytes(*window->BlockAtPlace(p));
    }
    return total;
}

bool VAdariroDodAzadoz::OnMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kSongMarkerChanged:
        // The message goes to each registered receiver with the song as its data; only a change to
        // this cache's own song moves the windows.
        if (data != nullptr && data == GetSong()) {
            UpdateCueWindows();
            return true;
        }
        return false;
    case kDynBufferSizeSlider:
    case kConnectedMode:
    case kDisconnectedMode:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- owner

void VAdariroDodAzadoz::SetReader(CDecodedAudioFiller* reader)
{
    // The old reader's worker is joined before the object goes, and the new reader is stored
    // before it starts, so its worker never runs while m_reader still names the old one.
    if (m_reader != nullptr) {
        m_reader->Stop(); // leaves the GUI tick, joins the worker
        delete m_reader;
    }
    m_reader = reader;
    // Starts the worker and lets the GUI tick wake it from now on.
    if (reader != nullptr)
        reader->Start();
}

// Lays the song out at once if its information is ready; otherwise m_songApplied stays false and
// NextRangeToDecode does it later. The cue and loop windows are positioned after the layout, and
// the reader hears last whether it may decode.
void VAdariroDodAzadoz::SetSong(CSongInfo* song)
{
    m_song.store(song, std::memory_order_release);
    m_songRefused = false;
    if (song != nullptr) {
        const int32_t frames = static_cast<int32_t>(std::max(0.0, std::trunc(song->GetLengthSamples())));
        m_songFrames.store(frames);
        m_lastBlock.store(frames > 0 ? (frames - 1) / GetFramesPerBlock() : 0);
        if (song->IsInformationReady()) {
            m_songApplied = true;
            // Before the new format: the frames per block may change with it, and a block kept
            // from the old layout would then answer for the wrong stretch of the song.
            InvalidateAll();
            ApplySongFormat(song->GetSampleRate());
        } else {
            m_songApplied = false;
        }
    } else {
        m_songFrames.store(0);
        m_songApplied = false;
        m_lastBlock.store(0);
        // Sets the loop choice back to 0, which the call further down then uses again.
        SelectLoopWindow(0);
    }
    UpdateCueWindows();
    SelectLoopWindow(m_loopWindowIndex);
    if (m_reader != nullptr)
        m_reader->SetFormatApplied(IsSongApplied());
}

// Empties the ring and the windows under the lock, waiting at each block until no audio read is
// under way. The snapshot's fields belong to the audio side, so they are not touched here: a flag
// asks that side to drop the snapshot at its next read.
void VAdariroDodAzadoz::InvalidateAll()
{
    std::lock_guard<CLock> guard(m_lock);
    for (int32_t i = 0; i < m_blockCount; ++i)
        m_ring[static_cast<size_t>(i)].load()->MarkEmpty(&m_audioReading);
    for (auto& slot : m_cueSlots) {
        slot->windowA.Clear();
        slot->windowB.Clear();
    }
    m_runStart = m_runEnd = m_currentBlock = 0;
    m_forward = true;
    m_snapshotForget.store(true, std::memory_order_release);
    NoteChange();
}

// Does nothing while the requested span equals the current one. The parameters are rewritten in
// the caller's own object and the song's length is set to 0 before the storage is built again,
// because AllocateStorage sizes the windows from the former and AllocateBlocks derives the last
// block from the latter.
void VAdariroDodAzadoz::Reconfigure()
{
    if (m_requestedSpanMs == m_currentSpanMs)
        return;
    std::lock_guard<CLock> guard(m_lock);
    m_parameters->spanMs = m_requestedSpanMs;
    m_parameters->SetFromSpan();
    m_currentSpanMs = m_requestedSpanMs;
    m_maxFramesPerBlock = m_parameters->maxFramesPerBlock;
    m_analysisFramesPerBlock = m_parameters->analysisFramesPerBlock;
    m_analysisFramesPerSecond = m_parameters->analysisFramesPerSecond;
    m_songFrames = 0;
    m_lastBlock = 0;
    m_songAnalysisFrames = 0;
    AllocateStorage(m_parameters->blockCount, m_parameters->maxFramesPerBlock);
    // The caller has stopped the reader: forget it and the song.
    m_reader = nullptr;
    m_song.store(nullptr);
    m_songApplied = false;
    m_lastPosition = 0.0;
    NoteChange();
}

// Slots 0 to 4 follow the song's cue points of the same number. Without a usable song every slot
// is cleared, slot 5 with its loop included.
void VAdariroDodAzadoz::UpdateCueWindows()
{
    std::lock_guard<CLock> guard(m_lock);
    CSongInfo* song = GetSong();
    if (song == nullptr || IsSongRefused()) {
        for (auto& slot : m_cueSlots)
            slot->Clear();
    } else {
        for (int i = 0; i < 5; ++i)
            m_cueSlots[static_cast<size_t>(i)]->SetMarker(song->GetCuePoint(i));
    }
    NoteChange();
}

void VAdariroDodAzadoz::SelectLoopWindow(int32_t index)
{
    std::lock_guard<CLock> guard(m_lock);
    m_loopWindowIndex = index;
    PositionLoopSlot();
    NoteChange();
}

// While a loop plays, slot 5 follows its in and out points instead of the selected marker. An in
// point below 0, or an out point not above it, ends this and puts the selected marker back.
// m_followingLoop makes that happen once, so repeated calls without a loop change nothing and wake
// nobody.
void VAdariroDodAzadoz::FollowPlayingLoop(int32_t inMs, int32_t outMs)
{
    std::lock_guard<CLock> guard(m_lock);
    CDynBufferCueSlot& slot = *m_cueSlots[5];
    if (GetSong() == nullptr || IsSongRefused() || inMs < 0 || outMs <= inMs) {
        if (m_followingLoop) {
            m_followingLoop = false;
            PositionLoopSlot();
            NoteChange();
        }
        return;
    }
    const bool following = m_followingLoop;
    m_followingLoop = true;
    // Called again with the same loop, the windows already lie right and keep their blocks.
    if (slot.windowA.CentreMs() == inMs && slot.windowB.CentreMs() == outMs) {
        if (!following)
            NoteChange();
        return;
    }
    // The marker copy is plain fields: no label or extra bytes to copy.
    slot.marker.start = inMs;
    slot.marker.end = outMs;
    slot.marker.kind = CSongMarker::kLoop;
    slot.windowA.MoveTo(inMs);
    slot.windowB.MoveTo(outMs);
    NoteChange();
}

// Expects m_lock to be held. Numbers 0 to 9 choose a loop of the song and numbers from 10 a cue
// point, so 12 is cue point 2. A negative number leaves the marker null, which empties the slot.
void VAdariroDodAzadoz::PositionLoopSlot()
{
    CDynBufferCueSlot& slot = *m_cueSlots[5];
    CSongInfo* song = GetSong();
    if (song == nullptr || IsSongRefused()) {
        slot.Clear();
        return;
    }
    const CSongMarker* marker = nullptr;
    if (m_loopWindowIndex >= 0 && m_loopWindowIndex <= 9)
        marker = song->GetLoop(m_loopWindowIndex);
    else if (m_loopWindowIndex - 10 >= 0)
        marker = song->GetCuePoint(m_loopWindowIndex - 10);
    slot.SetMarker(marker);
}

// Fixes how many frames of this song one block holds, and from that the last block and the number
// of analysis frames. The blocks have to be empty by now. Markers are set again because
// InvalidateAll cleared the windows, and their frames are set before any block is copied into
// them.
void VAdariroDodAzadoz::ApplySongFormat(double rate)
{
    std::lock_guard<CLock> guard(m_lock);
    CSongInfo* song = GetSong();
    if (rate > m_parameters->maxSampleRate) {
        // Blocks are sized for maxSampleRate: such a song cannot be laid out.
        // Refuse it as unsupported; it reads as silence and decodes nothing.
        m_songRefused = true;
        m_songFrames = 0;
        m_lastBlock = 0;
        m_songAnalysisFrames = 0;
        if (song != nullptr) {
            song->SetUnsupported(true, kRateTooHighText, nullptr);
            song->SetCorrupt(true, kRateTooHighText);
        }
        for (auto& slot : m_cueSlots)
            slot->Clear();
        NoteChange();
        return;
    }
    m_sampleRate = rate;
    // The division drops the fraction: 60000 / 512 is 117 ms, which at 44100 Hz makes 5159 frames.
    // A result of 0 falls back to the full block size, so later divisions are by a positive
    // number.
    int32_t frames = static_cast<int32_t>(std::trunc((m_currentSpanMs / m_blockCount) * rate / 1000.0));
    if (frames <= 0)
        frames = m_maxFramesPerBlock;
    m_framesPerBlock.store(frames, std::memory_order_release);
    const int32_t songFrames = GetSongFrames();
    m_lastBlock.store(songFrames > 0 ? (songFrames - 1) / frames : 0);
    // A block has the same number of analysis frames at every rate. With 28 of them per 5159
    // frames, a song of 10000000 frames has 54274. The product needs 64 bits, as it passes the
    // 32-bit range above some 76 million frames.
    m_songAnalysisFrames.store(static_cast<int32_t>(static_cast<int64_t>(songFrames) * m_analysisFramesPerBlock / frames));
    for (auto& block : m_blockStore)
        block->frames = std::min(frames, block->MaxFrames());
    for (auto& slot : m_cueSlots) {
        slot->windowA.SetFrames(frames);
        slot->windowB.SetFrames(frames);
    }
    if (song != nullptr) {
        for (int i = 0; i < 5; ++i)
            m_cueSlots[static_cast<size_t>(i)]->SetMarker(song->GetCuePoint(i));
    }
    PositionLoopSlot();
    NoteChange();
    PostInternalMessage(kDynBufferInitialized, song, this);
}

// ---------------------------------------------------------------- reader

CDecodedBlock* VAdariroDodAzadoz::RingBlock(int32_t index) const
{
    // Indices that differ by the ring's size share a slot, so the caller still has to compare the
    // block's index. Negative ones work as well: -1 & 511 is slot 511.
    return m_ring[static_cast<size_t>(index & m_slotMask)].load(std::memory_order_acquire);
}

bool VAdariroDodAzadoz::IsPresent(int32_t k) const
{
    return FindBlock(k) != nullptr;
}

// Looks in the ring first and then in the windows, so a block counts as present wherever it is
// held.
CDecodedBlock* VAdariroDodAzadoz::FindBlock(int32_t index) const
{
    // An empty block carries this very value as its index and would otherwise be taken for a
    // match.
    if (index == CDecodedBlock::kEmpty)
        return nullptr;
    CDecodedBlock* block = RingBlock(index);
    if (block->Holds(index))
        return block;
    for (const auto& slot : m_cueSlots) {
        if (CDecodedBlock* b = slot->windowA.Find(index))
            return b;
        if (CDecodedBlock* b = slot->windowB.Find(index))
            return b;
    }
    return nullptr;
}

// Finds the unbroken run of present blocks around the current one, as a start and an end that is
// one past the last. With 8 to 12 present and 10 current it is 8 and 13; with 10 missing it is
// empty, 10 and 10. Both sides grow by one block per round, and the rounds are limited to the
// ring's size because blocks in windows count too.
void VAdariroDodAzadoz::DecodedRun()
{
    std::lock_guard<CLock> guard(m_lock);
    const int32_t current = m_currentBlock.load(std::memory_order_relaxed);
    if (!IsPresent(current)) {
        m_runStart = current;
        m_runEnd = current;
        return;
    }
    int32_t start = current;
    int32_t end = current + 1;
    bool down = true;
    bool up = true;
    for (int32_t round = 0; round < m_blockCount && (down || up); ++round) {
        if (down) {
            if (IsPresent(start - 1))
                --start;
            else
                down = false;
        }
        if (up) {
            if (IsPresent(end))
                ++end;
            else
                up = false;
        }
    }
    m_runStart = start;
    m_runEnd = end;
}

// Chooses what to decode next from the run around the current block: first the side in the
// direction of play, and once that has reached its target, the other side. The range is first up
// to but not including end. False means there is nothing to do now.
bool VAdariroDodAzadoz::NextRangeToDecode(int32_t& first, int32_t& end)
{
    CSongInfo* song = GetSong();
    // A song whose information came after SetSong is laid out here, in the same order: length,
    // emptied blocks, format, and then the word to the reader.
    if (song != nullptr && !IsSongApplied() && song->IsInformationReady()) {
        const int32_t frames = static_cast<int32_t>(std::max(0.0, std::trunc(song->GetLengthSamples())));
        m_songFrames.store(frames);
        m_lastBlock.store(frames > 0 ? (frames - 1) / GetFramesPerBlock() : 0);
        m_songApplied = true;
        InvalidateAll();
        ApplySongFormat(song->GetSampleRate());
        if (m_reader != nullptr)
            m_reader->SetFormatApplied(true);
    }
    if (IsSongRefused())
        return false;
    DecodedRun();
    const int32_t current = m_currentBlock.load(std::memory_order_relaxed);
    const int32_t runStart = m_runStart.load();
    const int32_t runEnd = m_runEnd.load();
    const int32_t lastBlock = GetLastBlock();
    const int32_t ahead = runEnd - current;
    const int32_t behind = current - runStart;
    // Looks at the ten blocks below the run and takes the lowest missing one, so a backward fill
    // still decodes in song order: for a run that starts at 100 it gives 90, then 91 and on to 99,
    // after which the run starts at 90. Below block 0 the numbers go negative.
    auto lowestMissingBelow = [&](int32_t& found) {
        for (int32_t k = runStart - 10; k < runStart; ++k) {
            if (!IsPresent(k)) {
                found = k;
                return true;
            }
        }
        return false;
    };
    if (IsForward()) {
        if (ahead < m_aheadTarget && runEnd - 1 <= lastBlock) {
            first = runEnd;
            // Two blocks at a time while less than 2.5 s lies ahead. At 0.1171875 s per block that
            // is up to 21 blocks; from 22 on it is one at a time, so other work gets its turn
            // sooner.
            end = first + (m_parameters->blockSeconds * ahead < 2.5f ? 2 : 1);
            return true;
        }
        if (behind < m_behindTarget && runStart > 0) {
            if (!lowestMissingBelow(first))
                return false;
            end = first + 1;
            return true;
        }
        return false;
    }
    if (behind < m_behindTarget && runStart > 0) {
        // Larger steps the less lies behind the head. With both targets at 249 this gives 4 blocks
        // while at most 9 lie behind, 3 up to 134 and 2 beyond. The test above has made sure that
        // m_behindTarget is above 0.
        const int32_t m = ((m_aheadTarget / 2 - behind + m_behindTarget) * 2 + 20) / m_behindTarget + 1;
        const bool runEmpty = runStart == runEnd;
        if (!lowestMissingBelow(first)) {
            if (!runEmpty)
                return false;
            first = runStart - 10;
        }
        // A run that begins exactly at the current block has nothing behind it, so the whole gap
        // up to it is asked for in one go, at most ten blocks.
        end = (runStart < current || runEmpty) ? first + m : runStart;
        return true;
    }
    if (ahead < m_aheadTarget && runEnd < lastBlock) {
        first = runEnd;
        end = first + 1;
        return true;
    }
    return false;
}

// In forward play this is the share of the target that lies ahead, so 124 of 249 gives about 0.5.
// In reverse the first fifth counts as empty and 0.2 is taken off, so 100 of 249 gives about 0.2.
// It uses the run as DecodedRun last left it and does not search again.
float VAdariroDodAzadoz::GetFillRatio() const
{
    const int32_t current = m_currentBlock.load(std::memory_order_relaxed);
    const int32_t runStart = m_runStart.load();
    const int32_t runEnd = m_runEnd.load();
    const int32_t lastBlock = GetLastBlock();
    if (IsForward()) {
        const int32_t ahead = runEnd - current;
        if (ahead <= m_aheadTarget && runEnd < lastBlock) {
            if (ahead < 0 || m_aheadTarget <= 0)
                return 0.0f;
            return static_cast<float>(ahead) / m_aheadTarget;
        }
        return 1.0f;
    }
    const int32_t behind = current - runStart;
    if (behind <= m_behindTarget && runStart > 0 && runEnd < lastBlock) {
        if (behind < m_behindTarget / 5 || m_behindTarget <= 0)
            return 0.0f;
        return std::clamp(static_cast<float>(behind) / m_behindTarget - 0.2f, 0.0f, 1.0f);
    }
    return 1.0f;
}

// Finds a copy of this audio that is already decoded. Past either end the song repeats in steps of
// n blocks, so with n = 100 block -1 has the audio of block 99. Null means that the slot holds the
// index already or that no copy exists. The caller holds m_lock, and has to keep it while using
// the result.
const CDecodedBlock* VAdariroDodAzadoz::MirrorSource(int32_t index) const
{
    const CDecodedBlock* slotBlock = RingBlock(index);
    if (slotBlock->Holds(index))
        return nullptr;
    const int32_t n = GetLastBlock() + 1;
    const CDecodedBlock* source = nullptr;
    for (const auto& slot : m_cueSlots) {
        if ((source = slot->windowA.Find(index)) != nullptr || (source = slot->windowB.Find(index)) != nullptr)
            break;
    }
    if (source == nullptr) {
        const CDecodedBlock* up = RingBlock(index + n);
        const CDecodedBlock* down = RingBlock(index - n);
        if (up->Holds(index + n))
            source = up;
        else if (down->Holds(index - n))
            source = down;
    }
    // If n is a multiple of the ring's size, both indices share one slot. Emptying it for the copy
    // would destroy the source.
    return source == slotBlock ? nullptr : source;
}

// The answer may be out of date once the lock is released, so MirrorBlock searches again for
// itself.
bool VAdariroDodAzadoz::CanMirrorBlock(int32_t index)
{
    std::lock_guard<CLock> guard(m_lock);
    return MirrorSource(index) != nullptr;
}

void VAdariroDodAzadoz::MirrorBlock(int32_t index)
{
    {
        std::lock_guard<CLock> guard(m_lock);
        const CDecodedBlock* source = MirrorSource(index);
        if (source == nullptr)
            return;
        CDecodedBlock* slotBlock = RingBlock(index);
        slotBlock->MarkEmpty(&m_audioReading);
        slotBlock->CopyFrom(*source);
        slotBlock->Publish(index);
    }
    // Signalled after the lock is released, so a woken waiter does not run straight into it.
    SignalStored();
}

// Renumbers the ring when the head has gone round the song, so that decoded blocks are kept. With
// n = 100, a head at block 0 and block 100 in the ring, d is 100: slot 0 takes the block of slot
// 100, and its index becomes 0. For d = -100 in a ring of 512 the rotation is 412, which is the
// same as 100 the other way.
void VAdariroDodAzadoz::Recentre()
{
    const int32_t current = m_currentBlock.load(std::memory_order_relaxed);
    if (RingBlock(current)->Holds(current))
        return;
    const int32_t n = GetLastBlock() + 1;
    int32_t d;
    if (RingBlock(current + n)->Holds(current + n))
        d = n;
    else if (RingBlock(current - n)->Holds(current - n))
        d = -n;
    else
        return;
    std::lock_guard<CLock> guard(m_lock);
    // Rotate the slots left by d: slot s takes the block of slot s + d, and
    // every index drops by d, so each block lands in its new index's slot.
    const int32_t rotate = ((d % m_blockCount) + m_blockCount) % m_blockCount;
    std::vector<CDecodedBlock*> order(static_cast<size_t>(m_blockCount));
    for (int32_t s = 0; s < m_blockCount; ++s)
        order[static_cast<size_t>(s)] = m_ring[static_cast<size_t>((s + rotate) & m_slotMask)].load();
    for (int32_t s = 0; s < m_blockCount; ++s)
        m_ring[static_cast<size_t>(s)].store(order[static_cast<size_t>(s)], std::memory_order_release);
    for (int32_t s = 0; s < m_blockCount; ++s) {
        CDecodedBlock* block = order[static_cast<size_t>(s)];
        const int32_t k = block->Index();
        if (k == CDecodedBlock::kEmpty)
            continue;
        // The samples stay as they are, so no wait is needed. An audio read under way sees the
        // changed index in EndSpans and reports failure.
        block->index.store(k - d, std::memory_order_release);
    }
    for (int32_t s = 0; s < m_blockCount; ++s) {
        CDecodedBlock* block = order[static_cast<size_t>(s)];
        const int32_t k = block->Index();
        if (k == CDecodedBlock::kEmpty)
            continue;
        CDecodedBlock* home = RingBlock(k);
        if (home != block && (!home->Holds(k) || home->IsPartial())) {
            home->MarkEmpty(&m_audioReading);
            home->CopyFrom(*block);
            home->Publish(k);
        }
    }
    // The new numbers may fall into cue or loop windows, so each held block is offered to them.
    // StoreBlockInChunks takes m_lock again on this thread, so the lock has to allow that.
    for (int32_t s = 0; s < m_blockCount; ++s) {
        CDecodedBlock* block = order[static_cast<size_t>(s)];
        const int32_t k = block->Index();
        if (k != CDecodedBlock::kEmpty)
            StoreBlockInChunks(k, block);
    }
    NoteChange();
}

// Gives up a block and measures the run again, so the run no longer counts it and
// NextRangeToDecode can ask for it anew.
void VAdariroDodAzadoz::ReleaseBlock(CDecodedBlock* block)
{
    {
        std::lock_guard<CLock> guard(m_lock);
        block->MarkEmpty(&m_audioReading);
        block->partial.store(false, std::memory_order_release);
    }
    NoteChange();
    DecodedRun();
}

// The block may be the ring's own slot or one that lies in a window, as FindChunkBlock returns. In
// the second case the ring gets a copy. The windows that cover the index come last, and that step
// also wakes the waiters.
void VAdariroDodAzadoz::StoreBlock(int32_t index, CDecodedBlock* block)
{
    block->Publish(index);
    CDecodedBlock* slotBlock = RingBlock(index);
    if (block != slotBlock || slotBlock->IsPartial()) {
        if (block != slotBlock) {
            std::lock_guard<CLock> guard(m_lock);
            slotBlock->MarkEmpty(&m_audioReading);
            slotBlock->CopyFrom(*block);
            slotBlock->Publish(index);
        }
    }
    StoreBlockInChunks(index, block);
}

void VAdariroDodAzadoz::StoreBlockInChunks(int32_t index, CDecodedBlock* block)
{
    {
        std::lock_guard<CLock> guard(m_lock);
        if (block->Index() != index)
            block->Publish(index);
        CopyIntoChunks(index, block);
    }
    SignalStored();
}

void VAdariroDodAzadoz::SignalStored()
{
    // Sequentially consistent with the waiter's count and its check: either
    // it sees the new count, or this thread sees it waiting and wakes it
    // under the mutex it waits with.
    NoteChange();
    m_storedBlocks.fetch_add(1, std::memory_order_seq_cst);
    if (m_storeWaiters.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard<std::mutex> hold(m_storeMutex);
        m_storeSignal.notify_all();
    }
}

// The caller reads the store count before it looks for its block and passes that count as seen. A
// store in between has then changed the count, and the wait ends at once. Nothing tells a store
// from a timeout here, so the caller has to look for its block again.
void VAdariroDodAzadoz::WaitForStoredBlock(uint64_t seen, std::chrono::microseconds timeout)
{
    m_storeWaiters.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> hold(m_storeMutex);
        m_storeSignal.wait_for(hold, timeout, [&] { return m_storedBlocks.load(std::memory_order_seq_cst) != seen; });
    }
    m_storeWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

// Expects m_lock to be held. Windows can overlap, so one block may go to several places. Places
// that hold the index already are skipped, and so is the source itself, which would otherwise be
// emptied before it is read.
void VAdariroDodAzadoz::CopyIntoChunks(int32_t index, const CDecodedBlock* block)
{
    for (auto& slot : m_cueSlots) {
        for (CDynBufferWindow* window : {&slot->windowA, &slot->windowB}) {
            CDecodedBlock* place = window->PlaceOf(index);
            if (place == nullptr || place == block || place->Holds(index))
                continue;
            place->MarkEmpty(&m_audioReading);
            place->CopyFrom(*block);
            place->Publish(index);
        }
    }
}

// Goes through the slots in order, window A before window B, and returns the first place that does
// not hold its index, so earlier cue points are filled first. Before the song is laid out block
// numbers have no fixed meaning, so it then answers false.
bool VAdariroDodAzadoz::FindMissingBlock(int32_t& index)
{
    if (!IsSongApplied() || IsSongRefused())
        return false;
    std::lock_guard<CLock> guard(m_lock);
    for (auto& slot : m_cueSlots) {
        for (CDynBufferWindow* window : {&slot->windowA, &slot->windowB}) {
            const int32_t first = window->FirstBlock();
            if (first == CDecodedBlock::kEmpty)
                continue;
            for (int32_t p = 0; p < window->BlockCount(); ++p) {
                if (!window->BlockAtPlace(p)->Holds(first + p)) {
                    index = first + p;
                    return true;
                }
            }
        }
    }
    return false;
}

// Returns the place that covers the index, whether filled or not, so a block can be decoded
// straight into it. Null if no window covers it.
CDecodedBlock* VAdariroDodAzadoz::FindChunkBlock(int32_t index)
{
    std::lock_guard<CLock> guard(m_lock);
    for (auto& slot : m_cueSlots) {
        if (CDecodedBlock* b = slot->windowA.PlaceOf(index))
            return b;
        if (CDecodedBlock* b = slot->windowB.PlaceOf(index))
            return b;
    }
    return nullptr;
}

// Fills other windows from one that holds the block complete, which saves a decode; partial blocks
// are passed over. It returns true even if no other window needed the copy. The lambda ends the
// lock's scope before the waiters are woken.
bool VAdariroDodAzadoz::SpreadHeldChunk(int32_t index)
{
    const bool spread = [&] {
        std::lock_guard<CLock> guard(m_lock);
        for (auto& slot : m_cueSlots) {
            for (CDynBufferWindow* window : {&slot->windowA, &slot->windowB}) {
                const CDecodedBlock* held = window->Find(index);
                if (held != nullptr && !held->IsPartial()) {
                    CopyIntoChunks(index, held);
                    return true;
                }
            }
        }
        return false;
    }();
    if (spread)
        SignalStored();
    return spread;
}

// ---------------------------------------------------------------- filter

void VAdariroDodAzadoz::ClearFilterState()
{
    m_filterState.fill(0.0f);
}

void VAdariroDodAzadoz::ScanBlock(float* left, float* right, int32_t count)
{
    // A call without samples is the way to reset the filter, so that audio after a break in the
    // stream does not start from the old state.
    if (count == 0) {
        ClearFilterState();
        return;
    }
    CSongInfo* song = GetSong();
    double rate = song != nullptr ? song->GetSampleRate() : 0.0;
    // Written this way round so that a NaN rate is replaced as well.
    if (!(rate > 0.0))
        rate = 44100.0;
    FilterAndCheckStereo(left, right, count, rate);
}

// Works out the coefficients again only when the rate changes, since atan is costly next to a
// comparison. At 44100 Hz m_filterK2 is about 0.0071, m_filterK3 about 0.070 and m_filterG1 about
// 0.9993. The rate is compared as float, the form in which it is stored.
void VAdariroDodAzadoz::PrepareFilter(double rate)
{
    if (static_cast<float>(rate) != m_filterRate) {
        m_filterRate = static_cast<float>(rate);
        const double pi = 3.14159265358979323846;
        m_filterK1 = static_cast<float>(std::atan(98.79474005490447 / rate) / pi);
        m_filterK2 = static_cast<float>(std::atan(987.9474005490447 / rate) / pi);
        m_filterK3 = static_cast<float>(std::atan(9879.474005490447 / rate) / pi);
        m_filterG1 = 1.0f - m_filterK1;
        m_filterG3 = 1.0f - m_filterK3;
    }
}

namespace {

// The one-channel form of the filter in CStereoCheckFilter below. Arithmetic, order and flushing
// have to stay alike in both, or a channel would sound different depending on the path it takes.
// Both states are leaky sums: at 44100 Hz a steady input of 0.1 brings a to about 1.0.
struct CheckFilter {
    float k2, g1, k3, g3;
    // One sample through the two stages; a non-finite input becomes 0 and
    // sets `invalid`.
    float Step(float x, float& a, float& b, bool& invalid) const
    {
        if (IsNonFinite(x)) {
            x = 0.0f;
            invalid = true;
        }
        x = Flush(x);
        a = Flush((a + k2 * x) * g1);
        const float t = 2.0f * (x + a);
        b = Flush((b + k3 * t) * g3);
        return 0.25f * t + 0.75f * b;
    }
};

} // namespace

namespace {

// The check filter over both channels, left in lane 0 and right in lane 1.
// Flush changes nothing at 2^-40 and above (1e-20 lies below half a step of
// every float there), so a run whose two filter states all stay there is
// computed without it first, which halves the chain of dependent operations
// per sample; a run where any state comes closer to 0 (silence, its decay)
// is computed again with it, from the same start. Both give the same bits.
// Of a run, only the two recursions are computed sample after sample: the
// cleaning of the input and k2 x before them, the output and the check for
// states near 0 after them, four values at a time.
class CStereoCheckFilter {
public:
    CStereoCheckFilter(float k2, float g1, float k3, float g3)
        : m_k2(Splat(k2)), m_g1(Splat(g1)), m_k3(Splat(k3)), m_g3(Splat(g3))
    {
    }

    // Filters count samples of both channels in place from the states a, b
    // (lanes 0 and 1). True when a non-finite sample was met (it entered as 0).
    bool Run(float* left, float* right, int32_t count, Float4& stateA, Float4& stateB) const
    {
        // Locals throughout, so that the states and coefficients stay in
        // registers (the samples' stores could otherwise alias them).
        const Float4 k2 = m_k2, g1 = m_g1, k3 = m_k3, g3 = m_g3;
        Float4 a = stateA;
        Float4 b = stateB;
        // Per sample i of a run: x, k2 x, then a, b and t = 2 (x + a) as
        // computed; each as the pair left, right.
        alignas(16) float x[2 * kRun];
        alignas(16) float kx[2 * kRun];
        alignas(16) float as[2 * kRun];
        alignas(16) float bs[2 * kRun];
        alignas(16) float ts[2 * kRun];
        Int4 bad = {};
        // Works in runs of at most 256 samples, the size of the local arrays: 300 samples are a
        // run of 256 and one of 44. A restart for values near 0 then repeats one run, not the
        // whole call.
        for (int32_t from = 0; from < count; from += kRun) {
            const int32_t n = std::min(kRun, count - from);
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                const Float4 l = Clean(Load4(left + from + i), bad);
                const Float4 r = Clean(Load4(right + from + i), bad);
                // Interleaves the channels as l0 r0 l1 r1 and then l2 r2 l3 r3, the order in which
                // the recursion below loads its pairs.
                const Float4 first = __builtin_shufflevector(l, r, 0, 4, 1, 5);
                const Float4 second = __builtin_shufflevector(l, r, 2, 6, 3, 7);
                Store4(x + 2 * i, first);
                Store4(x + 2 * i + 4, second);
                Store4(kx + 2 * i, m_k2 * first);
                Store4(kx + 2 * i + 4, m_k2 * second);
            }
            // The one to three samples left over when the run is not a multiple of four, written
            // in the same layout.
            for (; i < n; ++i) {
                const Float4 pair = Clean(Float4{left[from + i], right[from + i], 0.0f, 0.0f}, bad);
                x[2 * i] = pair[0];
                x[2 * i + 1] = pair[1];
                kx[2 * i] = k2[0] * pair[0];
                kx[2 * i + 1] = k2[1] * pair[1];
            }
            // Kept so that the run can be repeated from the same point with flushing.
            const Float4 startA = a;
            const Float4 startB = b;
            for (i = 0; i < n; ++i) {
                const Float4 xi = Load2(x + 2 * i);
                a = (a + Load2(kx + 2 * i)) * g1;
                const Float4 t = 2.0f * (xi + a);
                b = (b + k3 * t) * g3;
                Store2(as + 2 * i, a);
                Store2(bs + 2 * i, b);
                Store2(ts + 2 * i, t);
            }
            // The outputs, four samples at a time, and whether a state came
            // near 0. The run is computed again from x when one did.
            Int4 nearZero = {};
            for (i = 0; i + 4 <= n; i += 4) {
                const Float4 a0 = Load4(as + 2 * i), a1 = Load4(as + 2 * i + 4);
                const Float4 b0 = Load4(bs + 2 * i), b1 = Load4(bs + 2 * i + 4);
                nearZero |= (Abs(a0) < kFlushNeutral) | (Abs(a1) < kFlushNeutral) | (Abs(b0) < kFlushNeutral) |
                            (Abs(b1) < kFlushNeutral);
                const Float4 out0 = 0.25f * Load4(ts + 2 * i) + 0.75f * b0;
                const Float4 out1 = 0.25f * Load4(ts + 2 * i + 4) + 0.75f * b1;
                Store4(left + from + i, __builtin_shufflevector(out0, out1, 0, 2, 4, 6));
                Store4(right + from + i, __builtin_shufflevector(out0, out1, 1, 3, 5, 7));
            }
            for (; i < n; ++i) {
                const Float4 bi = Load2(bs + 2 * i);
                // Load2 leaves lanes 2 and 3 at 0, which would always count as near 0. The mask
                // drops them, or every run with a remainder would be computed twice.
                nearZero |= ((Abs(Load2(as + 2 * i)) < kFlushNeutral) | (Abs(bi) < kFlushNeutral)) & Int4{-1, -1, 0, 0};
                const Float4 out = 0.25f * Load2(ts + 2 * i) + 0.75f * bi;
                left[from + i] = out[0];
                right[from + i] = out[1];
            }
            if ((nearZero[0] | nearZero[1] | nearZero[2] | nearZero[3]) == 0)
                continue;
            // left and right already hold the outputs of the first pass, so this one takes its
            // input from x, which was cleaned but not filtered, and writes over those outputs.
            a = startA;
            b = startB;
            for (i = 0; i < n; ++i) {
                const Float4 xi = Load2(x + 2 * i);
                a = Flush4((a + k2 * xi) * g1);
                const Float4 t = 2.0f * (xi + a);
                b = Flush4((b + k3 * t) * g3);
                const Float4 out = 0.25f * t + 0.75f * b;
                left[from + i] = out[0];
                right[from + i] = out[1];
            }
        }
        stateA = a;
        stateB = b;
        return (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
    }

private:
    static constexpr int32_t kRun = 256;
    // Near 2^-40, about 9.1e-13, floats lie 2^-63 or about 1.1e-19 apart. Half of that, 5.4e-20,
    // is more than 1e-20, so adding the constant rounds back to the same value.
    static constexpr float kFlushNeutral = 0x1p-40f;

    static Float4 Splat(float v) { return Float4{v, v, v, v}; }
    static Float4 Flush4(Float4 v)
    {
        const Float4 t = v + 1e-20f;
        return t - 1e-20f;
    }
    // Clears the sign bit, which gives the magnitude without a branch.
    static Float4 Abs(Float4 v) { return reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & 0x7FFFFFFF); }
    // The pair at p in lanes 0 and 1.
    static Float4 Load2(const float* p) { return Float4{p[0], p[1], 0.0f, 0.0f}; }
    static void Store2(float* p, Float4 v)
    {
        p[0] = v[0];
        p[1] = v[1];
    }
    // Non-finite samples become 0 (and set their lane of `bad`), then the
    // samples are flushed, as the single-channel filter does.
    static Float4 Clean(Float4 x, Int4& bad)
    {
        // The comparison gives all ones in a lane with infinity or NaN and 0 elsewhere, so the
        // inverted mask turns just those lanes into 0.
        const Int4 nonFinite = (reinterpret_cast<Int4>(x) & 0x7F800000) == 0x7F800000;
        bad |= nonFinite;
        return Flush4(reinterpret_cast<Float4>(reinterpret_cast<Int4>(x) & ~nonFinite));
    }

    Float4 m_k2, m_g1, m_k3, m_g3;
};

} // namespace

// Filters both channels in place and carries the states on to the next call, so consecutive blocks
// have to come in song order. m_filterState holds a and b of the left channel, then a and b of the
// right. A bad sample marks the song corrupt, but the filtered samples can still be used.
bool VAdariroDodAzadoz::FilterAndCheckStereo(float* left, float* right, int32_t count, double rate)
{
    PrepareFilter(rate);
    const CStereoCheckFilter filter(m_filterK2, m_filterG1, m_filterK3, m_filterG3);
    Float4 a = {m_filterState[0], m_filterState[2], 0.0f, 0.0f};
    Float4 b = {m_filterState[1], m_filterState[3], 0.0f, 0.0f};
    const bool invalid = filter.Run(left, right, std::max(count, 0), a, b);
    // States that overflowed are not kept. The earlier ones stay, so one bad stretch does not turn
    // all later output into NaN; each channel is judged on its own.
    if (std::isfinite(a[0]) && std::isfinite(b[0])) {
        m_filterState[0] = a[0];
        m_filterState[1] = b[0];
    }
    if (std::isfinite(a[1]) && std::isfinite(b[1])) {
        m_filterState[2] = a[1];
        m_filterState[3] = b[1];
    }
    if (invalid) {
        CSongInfo* song = GetSong();
        if (song != nullptr && !song->IsCorrupt())
            song->SetCorrupt(true, kInvalidSamplesText);
    }
    return invalid;
}

// The same filter for one channel, with the states held by the caller instead of in m_filterState.
// It shares the cached coefficients, so calls with alternating rates work them out each time.
bool VAdariroDodAzadoz::FilterAndCheckSamples(float* samples, int32_t count, float& stateA, float& stateB, double rate)
{
    PrepareFilter(rate);
    const CheckFilter filter{m_filterK2, m_filterG1, m_filterK3, m_filterG3};
    float a = stateA;
    float b = stateB;
    bool invalid = false;
    for (int32_t i = 0; i < count; ++i)
        samples[i] = filter.Step(samples[i], a, b, invalid);
    if (std::isfinite(a) && std::isfinite(b)) {
        stateA = a;
        stateB = b;
    }
    if (invalid) {
        CSongInfo* song = GetSong();
        if (song != nullptr && !song->IsCorrupt())
            song->SetCorrupt(true, kInvalidSamplesText);
    }
    return invalid;
}

// ---------------------------------------------------------------- audio

void VAdariroDodAzadoz::SetForward(bool forward)
{
    // Without this test, a call with the same direction would report a change each time.
    if (m_forward.load(std::memory_order_relaxed) == forward)
        return;
    m_forward.store(forward, std::memory_order_relaxed);
    NoteChange();
}

// Takes no lock. The sequentially consistent load pairs with the store in MarkEmpty, so a caller
// that reads the block's data has to raise m_audioReading first and compare the index again
// afterwards. A caller that only asks whether the block is there needs neither.
CDecodedBlock* VAdariroDodAzadoz::FindBlockForAudio(int32_t k) const
{
    CDecodedBlock* block = RingBlock(k);
    if (block->index.load(std::memory_order_seq_cst) == k)
        return block;
    for (const auto& slot : m_cueSlots) {
        for (const CDynBufferWindow* window : {&slot->windowA, &slot->windowB}) {
            CDecodedBlock* b = window->PlaceOf(k);
            if (b != nullptr && b->index.load(std::memory_order_seq_cst) == k)
                return b;
        }
    }
    return nullptr;
}

// Splits the range at block borders and points into the blocks without copying. With 5159 frames
// per block, frames 5000 to 5600 become 159 frames at offset 5000 of block 0 and 441 at the start
// of block 1. It is all or nothing: one missing block, or more spans than fit, gives 0.
int32_t VAdariroDodAzadoz::GetSpans(CSampleSpan* spans, int32_t maxSpans, int32_t start, int32_t end)
{
    const int32_t fpb = GetFramesPerBlock();
    if (fpb <= 0 || end <= start)
        return 0;
    const int32_t firstBlock = FloorDiv(start, fpb);
    const int32_t lastBlock = FloorDiv(end - 1, fpb);
    if (lastBlock - firstBlock + 1 > maxSpans)
        return 0;
    int32_t count = 0;
    int32_t position = start;
    for (int32_t k = firstBlock; k <= lastBlock; ++k) {
        const CDecodedBlock* block = FindBlockForAudio(k);
        if (block == nullptr)
            return 0;
        const int32_t offset = position - k * fpb;
        const int32_t frames = std::min(end - position, fpb - offset);
        CSampleSpan& span = spans[count++];
        span.frames = frames;
        span.left = block->left.data() + offset;
        span.right = block->right.data() + offset;
        span.block = block;
        span.index = k;
        position += frames;
    }
    return count;
}

// Takes only ranges that lie within the song. A result above 0 leaves m_audioReading raised, and
// the caller has to end the read with EndSpans, because writers wait for it; a result of 0 has
// lowered the flag already.
int32_t VAdariroDodAzadoz::ReadFromBlocks(CSampleSpan* spans, int32_t maxSpans, int32_t start, int32_t end)
{
    const int32_t songFrames = GetSongFrames();
    if (start < 0 || end <= 0 || start >= songFrames || end > songFrames)
        return 0;
    // Inside a read from here until EndSpans: writers wait before they
    // overwrite a block.
    m_audioReading.store(true, std::memory_order_seq_cst);
    const int32_t count = GetSpans(spans, maxSpans, start, end);
    if (count == 0)
        m_audioReading.store(false, std::memory_order_release);
    return count;
}

// Compares the indices before it lowers the flag. False means that a block was emptied or
// renumbered during the read, so what was copied has to be thrown away. A span without a block
// comes from the snapshot, which no writer touches.
bool VAdariroDodAzadoz::EndSpans(const CSampleSpan* spans, int32_t count)
{
    bool intact = true;
    for (int32_t i = 0; i < count; ++i) {
        if (spans[i].block != nullptr && spans[i].block->index.load(std::memory_order_seq_cst) != spans[i].index)
            intact = false;
    }
    m_audioReading.store(false, std::memory_order_release);
    return intact;
}

// Both buffers may have been written to even when this returns false, since the indices are
// checked after the copy.
bool VAdariroDodAzadoz::CopySamplesFromBlocks(float* left, float* right, int32_t start, int32_t end)
{
    CSampleSpan spans[kMaxReadSpans];
    const int32_t count = ReadFromBlocks(spans, kMaxReadSpans, start, end);
    if (count == 0)
        return false;
    int32_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(left + offset, spans[i].left, static_cast<size_t>(spans[i].frames) * sizeof(float));
        std::memcpy(right + offset, spans[i].right, static_cast<size_t>(spans[i].frames) * sizeof(float));
        offset += spans[i].frames;
    }
    return EndSpans(spans, count);
}

void VAdariroDodAzadoz::TakeSnapshot(double rebasePosition)
{
    const int32_t n = m_snapshotFrames;
    const int32_t centre = static_cast<int32_t>(std::trunc(m_lastPosition));
    const int32_t start = centre - n / 2;
    const int32_t end = start + n;
    const int32_t songFrames = GetSongFrames();
    const int32_t fpb = GetFramesPerBlock();
    float* left = m_snapshotLeft.data();
    float* right = m_snapshotRight.data();
    const int32_t middleStart = std::max(start, 0);
    const int32_t middleEnd = std::min(end, songFrames);
    // The decoded run around the old head, block by block out from the
    // block under it: near the edge of what the reader has decoded the
    // snapshot is shorter rather than lost.
    int32_t low = start;
    int32_t high = end;
    bool ok = true;
    if (middleEnd > middleStart && fpb > 0) {
        // A head outside the song is moved to its nearest frame, so the search starts from a block
        // that exists.
        const int32_t first = FloorDiv(std::min(std::max(centre, middleStart), middleEnd - 1), fpb);
        auto copyBlock = [&](int32_t k, int32_t& from, int32_t& to) {
            from = std::max(k * fpb, middleStart);
            to = std::min((k + 1) * fpb, middleEnd);
            return from < to &&
                   CopySamplesFromBlocks(left + (from - start), right + (from - start), from, to);
        };
        int32_t from = 0;
        int32_t to = 0;
        ok = copyBlock(first, from, to);
        if (ok) {
            // At the song's edges the range is extended to the end of the buffer, because the
            // frames beyond need no block: the loops below fill them.
            low = from == middleStart ? start : from;
            high = to == middleEnd ? end : to;
            for (int32_t k = first + 1; high < end && copyBlock(k, from, to); ++k)
                high = to == middleEnd ? end : to;
            for (int32_t k = first - 1; low > start && copyBlock(k, from, to); --k)
                low = from == middleStart ? start : from;
        }
    } else if (middleEnd > middleStart) {
        ok = false;
    }
    if (ok) {
        float firstLeft = 0.0f;
        float firstRight = 0.0f;
        // Frames before the song repeat its first sample, as FillOutsideSong does, and stay 0 if
        // block 0 is not there.
        if (start < 0) {
            m_audioReading.store(true, std::memory_order_seq_cst);
            const CDecodedBlock* zero = RingBlock(0);
            if (zero->index.load(std::memory_order_seq_cst) == 0) {
                firstLeft = zero->left[0];
                firstRight = zero->right[0];
            }
            m_audioReading.store(false, std::memory_order_release);
        }
        for (int32_t f = std::max(start, low); f < std::min(high, 0); ++f) {
            left[f - start] = firstLeft;
            right[f - start] = firstRight;
        }
        for (int32_t f = std::max(std::max(start, songFrames), low); f < high; ++f) {
            left[f - start] = 0.0f;
            right[f - start] = 0.0f;
        }
    }
    m_snapshotValid = ok;
    m_snapshotHeld = ok;
    m_snapshotStart = static_cast<int32_t>(std::trunc(rebasePosition)) - n / 2;
    // Both limits count from the start of the buffer, so they stay right when RebaseSnapshot moves
    // m_snapshotStart.
    m_snapshotFirst = low - start;
    m_snapshotEnd = high - start;
    m_snapshotFraction = (m_lastPosition - rebasePosition) - (std::floor(m_lastPosition) - std::floor(rebasePosition));
}

// Uses the held snapshot for a further jump without copying again; only its numbering moves. For a
// snapshot start of 24000 with fraction -0.5, a jump from 40100 to 20050.25 gives start 3950 and
// fraction -0.75, and both positions read the buffer at 16099.5. False means that nothing is held
// or that the jump is too far, and the snapshot stays as it was.
bool VAdariroDodAzadoz::RebaseSnapshot(double rebasePosition)
{
    ForgetSnapshotIfAsked();
    const double jump = rebasePosition - m_lastPosition;
    // Written as a negated comparison so that a NaN jump is refused too.
    if (!m_snapshotHeld || !(std::fabs(jump) < 2.0e9))
        return false;
    // Served frame p reads the snapshot at p - start + fraction: the frame
    // the last read went on to lands where the jump lands.
    const double whole = std::floor(jump);
    double fraction = m_snapshotFraction - (jump - whole);
    int64_t start = static_cast<int64_t>(m_snapshotStart) + static_cast<int64_t>(whole);
    if (fraction < -1.0) {
        fraction += 1.0;
        start -= 1;
    }
    // Leaves room on both sides, so that adding buffer offsets to the start cannot overflow.
    if (start < INT32_MIN / 2 || start > INT32_MAX / 2)
        return false;
    m_snapshotStart = static_cast<int32_t>(start);
    m_snapshotFraction = fraction;
    m_snapshotValid = true;
    return true;
}

bool VAdariroDodAzadoz::SnapshotCovers(int32_t start, int32_t end) const
{
    return start >= m_snapshotStart + m_snapshotFirst && end <= m_snapshotStart + m_snapshotEnd;
}

// Serves a read from the snapshot while blocks are missing and from the blocks once they are all
// there, when released is set so the caller can act on the change. The snapshot is taken before
// m_lastPosition moves on, because it belongs to the old head. A result above 0 has to be ended
// with EndSpans, whichever source it came from.
int32_t VAdariroDodAzadoz::ReadSpans(CSampleSpan* spans, int32_t maxSpans, int32_t start, int32_t end, bool snapshot,
                                     bool& released, double rebasePosition, double position)
{
    released = false;
    ForgetSnapshotIfAsked();
    if (snapshot)
        TakeSnapshot(rebasePosition);
    m_lastPosition = position;
    const int32_t fpb = GetFramesPerBlock();
    if (fpb <= 0 || end <= start || maxSpans <= 0)
        return 0;
    const int32_t firstBlock = FloorDiv(start, fpb);
    const int32_t lastBlock = FloorDiv(end - 1, fpb);
    // The block at the leading edge of the read, by direction of play; DecodedRun starts from it.
    // It is stored before any block is looked up, so even a read that fails tells the reader where
    // to decode.
    const int32_t current = IsForward() ? lastBlock : firstBlock;
    if (m_currentBlock.load(std::memory_order_relaxed) != current) {
        m_currentBlock.store(current, std::memory_order_relaxed);
        NoteChange();
    }
    if (m_snapshotValid && !SnapshotCovers(start, end)) {
        // Read past the snapshot: it is dropped, and the blocks answer
        // (nothing while they are missing).
        m_snapshotValid = false;
    }
    if (m_snapshotValid) {
        bool missing = false;
        for (int32_t k = firstBlock; k <= lastBlock && !missing; ++k)
            missing = FindBlockForAudio(k) == nullptr;
        // ReadSamples cuts its range to the song, so a read that began before frame 0 arrives here
        // with start 0. It stays on the snapshot, as does one with a missing block.
        if (start <= 0 || end > GetSongFrames() || missing) {
            spans[0].frames = end - start;
            spans[0].left = m_snapshotLeft.data() + (start - m_snapshotStart);
            spans[0].right = m_snapshotRight.data() + (start - m_snapshotStart);
            spans[0].block = nullptr;
            spans[0].index = CDecodedBlock::kEmpty;
            m_audioReading.store(true, std::memory_order_seq_cst); // balanced by EndSpans
            return 1;
        }
        m_snapshotValid = false;
        released = true;
    }
    return ReadFromBlocks(spans, maxSpans, start, end);
}

// Reads the part inside the song through ReadSpans and fills what lies before and after it. With
// start -10 and end 20, frames 0 to 19 come from the spans at offset 10, and the first ten are
// filled. An empty range succeeds without touching anything, the snapshot included.
bool VAdariroDodAzadoz::ReadSamples(float* left, float* right, int32_t start, int32_t end, double rebasePosition,
                                    double position, bool snapshot, bool& released)
{
    released = false;
    if (end <= start)
        return true;
    const int32_t songFrames = GetSongFrames();
    const int32_t middleStart = std::max(start, 0);
    const int32_t middleEnd = std::min(end, songFrames);
    const int32_t offset = middleStart - start;
    if (middleEnd > middleStart) {
        CSampleSpan spans[kMaxReadSpans];
        const int32_t count =
            ReadSpans(spans, kMaxReadSpans, middleStart, middleEnd, snapshot, released, rebasePosition, position);
        if (count == 0)
            return false;
        // Copy into the destination only once the whole read is known good:
        // a missing or changed block leaves the destination untouched.
        int32_t total = 0;
        for (int32_t i = 0; i < count; ++i)
            total += spans[i].frames;
        if (total != middleEnd - middleStart) {
            EndSpans(spans, count);
            return false;
        }
        int32_t at = offset;
        for (int32_t i = 0; i < count; ++i) {
            std::memcpy(left + at, spans[i].left, static_cast<size_t>(spans[i].frames) * sizeof(float));
            std::memcpy(right + at, spans[i].right, static_cast<size_t>(spans[i].frames) * sizeof(float));
            at += spans[i].frames;
        }
        if (!EndSpans(spans, count))
            return false;
    } else {
        // A read wholly outside the song needs no block and leaves m_currentBlock alone, but the
        // snapshot and the last position are still kept up to date for the next jump.
        ForgetSnapshotIfAsked();
        if (snapshot)
            TakeSnapshot(rebasePosition);
        m_lastPosition = position;
    }
    FillOutsideSong(left, right, start, end);
    return true;
}

// Repeats the song's first sample before frame 0, so the signal has no step there, and writes
// silence after the end. If block 0 is not held, the part before the song is silent too. The flag
// covers the short look at block 0 and is lowered before the fill, so writers wait as little as
// possible.
void VAdariroDodAzadoz::FillOutsideSong(float* left, float* right, int32_t start, int32_t end)
{
    const int32_t songFrames = GetSongFrames();
    if (start < 0) {
        float firstLeft = 0.0f;
        float firstRight = 0.0f;
        m_audioReading.store(true, std::memory_order_seq_cst);
        const CDecodedBlock* zero = RingBlock(0);
        if (zero->index.load(std::memory_order_seq_cst) == 0) {
            firstLeft = zero->left[0];
            firstRight = zero->right[0];
        }
        m_audioReading.store(false, std::memory_order_release);
        const int32_t before = std::min(end, 0) - start;
        std::fill(left, left + before, firstLeft);
        std::fill(right, right + before, firstRight);
    }
    if (end > songFrames) {
        const int32_t from = std::max(start, songFrames);
        std::fill(left + (from - start), left + (end - start), 0.0f);
        std::fill(right + (from - start), right + (end - start), 0.0f);
    }
}

// Reads from the blocks alone. It does not use the snapshot and changes neither m_currentBlock nor
// m_lastPosition, so it does not steer what is decoded.
bool VAdariroDodAzadoz::ReadBlockSamples(float* left, float* right, int32_t start, int32_t end)
{
    if (end <= start)
        return true;
    const int32_t middleStart = std::max(start, 0);
    const int32_t middleEnd = std::min(end, GetSongFrames());
    if (middleEnd > middleStart &&
        !CopySamplesFromBlocks(left + (middleStart - start), right + (middleStart - start), middleStart, middleEnd))
        return false;
    FillOutsideSong(left, right, start, end);
    return true;
}

// The exchange clears the request as it reads it, so each one is acted on once. Readers of the
// snapshot call this first, or they could serve audio from before InvalidateAll.
void VAdariroDodAzadoz::ForgetSnapshotIfAsked()
{
    if (m_snapshotForget.exchange(false, std::memory_order_acquire))
        m_snapshotValid = m_snapshotHeld = false;
}

// Turns the time into an analysis frame and then into a block and a record in it. At 44100 Hz with
// 28 frames per 5159 samples, 2.0 s is frame 478, which is record 2 of block 17. The record goes
// to the caller only if the index still matches after the copy; otherwise record is left alone.
bool VAdariroDodAzadoz::CopySpectralRecordAt(double seconds, CSpectralRecord& record)
{
    const int32_t fpb = GetFramesPerBlock();
    const int32_t perBlock = m_analysisFramesPerBlock;
    // The negated comparison also turns away NaN, which could not be converted to an integer
    // below.
    if (!(seconds >= 0.0) || fpb <= 0 || perBlock <= 0)
        return false;
    const double frame = std::trunc(GetSampleRate() * seconds * perBlock / fpb);
    if (!(frame < 2.0e9))
        return false;
    const int32_t n = static_cast<int32_t>(frame);
    const int32_t k = n / perBlock;
    m_audioReading.store(true, std::memory_order_seq_cst);
    const CDecodedBlock* block = FindBlockForAudio(k);
    bool ok = false;
    if (block != nullptr) {
        // What the analysis settled before the block was stored; the onset
        // distance and strength are revised while the neighbouring blocks
        // are analysed and are left out (0).
        const CSpectralRecord& source = block->frameRecordsA[static_cast<size_t>(n % perBlock)];
        CSpectralRecord copy{};
        std::copy(std::begin(source.left), std::end(source.left), std::begin(copy.left));
        std::copy(std::begin(source.right), std::end(source.right), std::begin(copy.right));
        copy.onset = source.onset;
        copy.zeroCrossing = source.zeroCrossing;
        if (block->index.load(std::memory_order_seq_cst) == k) {
            record = copy;
            ok = true;
        }
    }
    m_audioReading.store(false, std::memory_order_release);
    return ok;
}

// Works on the held snapshot, so it can answer even after reads have gone back to the blocks. The
// pointers go straight into the snapshot buffers, and the next TakeSnapshot overwrites what they
// show. The fraction is set even when the answer is false.
bool VAdariroDodAzadoz::GetSnapshotSpan(int32_t start, int32_t end, const float*& left, const float*& right,
                                        double& fraction)
{
    ForgetSnapshotIfAsked();
    fraction = m_snapshotFraction;
    if (!m_snapshotHeld || !SnapshotCovers(start, end) || end < start) {
        left = right = nullptr;
        return false;
    }
    left = m_snapshotLeft.data() + (start - m_snapshotStart);
    right = m_snapshotRight.data() + (start - m_snapshotStart);
    return true;
}

// Searches downwards from the block before the last one and passes over missing and partial
// blocks. A result of 0 can also mean that none was found.
int32_t VAdariroDodAzadoz::LastCompleteBlock() const
{
    for (int32_t k = GetLastBlock() - 1; k >= 0; --k) {
        const CDecodedBlock* block = FindBlockForAudio(k);
        if (block != nullptr && !block->IsPartial())
            return k;
    }
    return 0;
}

bool VAdariroDodAzadoz::OnsetFlagAt(double seconds)
{
    const int32_t fpb = GetFramesPerBlock();
    if (seconds < 0.0 || fpb <= 0 || m_analysisFramesPerBlock <= 0)
        return false;
    return OnsetFlagAtFrame(static_cast<int32_t>(std::trunc(GetSampleRate() * seconds * m_analysisFramesPerBlock / fpb)));
}

// Derived from the whole frames per block, so it differs a little from the nominal rate: 28 x
// 44100 / 5159 is about 239.35 per second and not 240.
double VAdariroDodAzadoz::GetAnalysisFrameRate() const
{
    const int32_t fpb = GetFramesPerBlock();
    return fpb > 0 && m_analysisFramesPerBlock > 0 ? m_analysisFramesPerBlock * GetSampleRate() / fpb : 0.0;
}

// False stands both for no onset and for a block that is not held. The flag comes from record set
// B, while CopySpectralRecordAt reads set A.
bool VAdariroDodAzadoz::OnsetFlagAtFrame(int32_t frame)
{
    if (frame < 0 || m_analysisFramesPerBlock <= 0)
        return false;
    const int32_t k = frame / m_analysisFramesPerBlock;
    m_audioReading.store(true, std::memory_order_seq_cst);
    const CDecodedBlock* block = FindBlockForAudio(k);
    const bool onset = block != nullptr && block->frameRecordsB[static_cast<size_t>(frame % m_analysisFramesPerBlock)].onset != 0;
    m_audioReading.store(false, std::memory_order_release);
    return onset;
}

bool VAdariroDodAzadoz::FindNearbyOnset(double windowSeconds, double seconds, double& result)
{
    const int32_t fpb = GetFramesPerBlock();
    if (fpb <= 0 || m_analysisFramesPerBlock <= 0 || seconds < 0.0)
        return false;
    const double x = m_analysisFramesPerBlock * GetSampleRate() / fpb;
    const int32_t d = static_cast<int32_t>(std::trunc(x * seconds));
    const int32_t k = d / m_analysisFramesPerBlock;
    m_audioReading.store(true, std::memory_order_seq_cst);
    const CDecodedBlock* block = FindBlockForAudio(k);
    int32_t o = 0;
    bool found = block != nullptr;
    if (found)
        o = block->frameRecordsB[static_cast<size_t>(d % m_analysisFramesPerBlock)].onsetDistance;
    m_audioReading.store(false, std::memory_order_release);
    // Both sentinels mean that no distance is known and must not enter the sum below.
    if (!found || o == kNoOnsetBefore || o == kNoOnsetAfter)
        return false;
    if (static_cast<int64_t>(std::trunc(x * windowSeconds)) >= std::llabs(static_cast<long long>(o))) {
        result = (d + o) / x;
        return true;
    }
    return false;
}

// Maps a range that may lie before or after the song onto one pass through it, with cycleBase as
// the block number at which that pass starts. With 100 analysis frames in all, 250 to 260 is pass
// 2, start 50. The length is limited to one pass. The caller needs range only when this returns
// true.
bool VAdariroDodAzadoz::RecordRange(int32_t first, int32_t end, SRecordRange& range) const
{
    const int32_t total = GetSongAnalysisFrames();
    if (total <= 0 || m_analysisFramesPerBlock <= 0 || end <= first)
        return false;
    const int32_t cycle = first >= 0 ? first / total : -((-first + total - 1) / total);
    range.start = first - cycle * total;
    range.length = std::min(end - first, total);
    // A range that crosses the end is moved back instead of wrapped: -5 to 5 of 100 would start at
    // 95 and becomes 90 to 100. The records returned are then not those of the frames asked for,
    // but they are without a gap.
    if (range.start + range.length > total)
        range.start = total - range.length;
    range.cycleBase = cycle * (GetLastBlock() + 1);
    return true;
}

// Records lie side by side only within a block, so a pointer to the whole range exists only if one
// block holds all of it. Null also means that the block is not held.
const CDecodedBlock* VAdariroDodAzadoz::SingleRecordBlock(const SRecordRange& range) const
{
    const int32_t f = m_analysisFramesPerBlock;
    const int32_t block = range.start / f;
    if ((range.start + range.length - 1) / f != block)
        return nullptr;
    return FindBlock(range.cycleBase + block);
}

// A null destination only tests whether the records are there and counts them. Otherwise it needs
// room for end - first records. If a block is missing halfway, count is 0 but the destination may
// be partly written.
bool VAdariroDodAzadoz::CopyFrameRecords(int32_t first, int32_t end, CSpectralRecord* destination, int32_t& count)
{
    count = 0;
    std::lock_guard<CLock> guard(m_lock);
    SRecordRange range;
    if (!RecordRange(first, end, range))
        return false;
    // A block at a time: each is looked up once.
    const int32_t f = m_analysisFramesPerBlock;
    for (int32_t i = 0; i < range.length;) {
        const int32_t frame = range.start + i;
        const CDecodedBlock* block = FindBlock(range.cycleBase + frame / f);
        if (block == nullptr) {
            count = 0;
            return false;
        }
        const int32_t inBlock = frame % f;
        const int32_t n = std::min(range.length - i, f - inBlock);
        if (destination != nullptr)
            std::copy_n(&block->frameRecordsA[static_cast<size_t>(inBlock)], n, destination + i);
        i += n;
    }
    count = range.length;
    return true;
}

// The version without a copy, for a range inside one block. It takes no lock, and the pointer goes
// straight into the block, so what it shows lasts only until the block is emptied and used again.
const CSpectralRecord* VAdariroDodAzadoz::FindFrameRecords(int32_t first, int32_t end, int32_t& count) const
{
    count = 0;
    SRecordRange range;
    if (!RecordRange(first, end, range))
        return nullptr;
    const CDecodedBlock* block = SingleRecordBlock(range);
    if (block == nullptr)
        return nullptr;
    count = range.length;
    return &block->frameRecordsA[static_cast<size_t>(range.start % m_analysisFramesPerBlock)];
}

// Unlike CopyFrameRecords this does not wrap: frames outside the song give records of zeros, so
// count is end - first on success. Frames -3 to 4 give seven records, the first three of them
// zero. The part inside the song has to lie in the run that DecodedRun last found.
bool VAdariroDodAzadoz::CopyFrameRecordsPadded(int32_t first, int32_t end, CFluxRecord* destination, int32_t& count)
{
    count = 0;
    std::lock_guard<CLock> guard(m_lock);
    const int32_t f = m_analysisFramesPerBlock;
    if (f <= 0 || end <= first)
        return false;
    const int32_t lastBlock = GetLastBlock();
    const int32_t firstBlock = std::max(0, first >= 0 ? first / f : 0);
    const int32_t endBlock = std::min(lastBlock, (end - 1) / f);
    const int32_t runStart = m_runStart.load();
    const int32_t runEnd = m_runEnd.load();
    // Without the test of end, a range wholly before the song would need block 0, because (end -
    // 1) / f rounds towards 0: -1 / 28 is 0.
    if (end > 0 && firstBlock <= endBlock && (firstBlock < runStart || endBlock >= runEnd))
        return false;
    for (int32_t n = first; n < end; ++n) {
        CFluxRecord record{};
        const int32_t k = n >= 0 ? n / f : -1;
        if (n >= 0 && k <= lastBlock) {
            const CDecodedBlock* block = FindBlock(k);
            if (block == nullptr)
                return false;
            record = block->frameRecordsB[static_cast<size_t>(n % f)];
        }
        if (destination != nullptr)
            destination[n - first] = record;
    }
    count = end - first;
    return true;
}

// Each analysis frame has two histograms in a row, so frame 30 with 28 per block is in block 1 at
// histogram 4, and the vector gets two per frame. On failure it is emptied, so a caller never sees
// half a range.
bool VAdariroDodAzadoz::CopyWaveformRecords(int32_t first, int32_t end, std::vector<CAmplitudeHistogram>& records)
{
    std::lock_guard<CLock> guard(m_lock);
    SRecordRange range;
    if (!RecordRange(first, end, range)) {
        records.clear();
        return false;
    }
    const int32_t f = m_analysisFramesPerBlock;
    records.resize(2 * static_cast<size_t>(range.length)); // every record is overwritten below
    // A block at a time: each is looked up once.
    for (int32_t i = 0; i < range.length;) {
        const int32_t frame = range.start + i;
        const CDecodedBlock* block = FindBlock(range.cycleBase + frame / f);
        if (block == nullptr || block->histograms.size() < 2 * static_cast<size_t>(f)) {
            records.clear();
            return false;
        }
        const int32_t inBlock = frame % f;
        const int32_t n = std::min(range.length - i, f - inBlock);
        std::copy_n(&block->histograms[2 * static_cast<size_t>(inBlock)], 2 * static_cast<size_t>(n),
                    records.begin() + 2 * static_cast<std::ptrdiff_t>(i));
        i += n;
    }
    return true;
}

// The version without a copy, under the same limits as FindFrameRecords. count is in histograms,
// two for each analysis frame.
const CAmplitudeHistogram* VAdariroDodAzadoz::FindWaveformRecords(int32_t first, int32_t end, int32_t& count) const
{
    count = 0;
    SRecordRange range;
    if (!RecordRange(first, end, range))
        return nullptr;
    const CDecodedBlock* block = SingleRecordBlock(range);
    const int32_t f = m_analysisFramesPerBlock;
    if (block == nullptr || block->histograms.size() < 2 * static_cast<size_t>(f))
        return nullptr;
    count = 2 * range.length;
    return &block->histograms[2 * static_cast<size_t>(range.start % f)];
}
