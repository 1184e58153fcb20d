// The deck engine's render loop: RenderBlock and its pieces, on the audio
// thread with the engine lock tried (see the thread contract of
// CTurntableDecoder in TurntableDecoder.h).
#include "deck/TurntableDecoder.h"

#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

void CTurntableDecoder::RenderBlock(float* out, int frames)
{
    if (frames <= 0)
        return;
    if (!m_engineLock.TryEnter()) {
        m_busyDeclick.store(true);
        if (out != nullptr)
            std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        return;
    }
    m_lockHeld.store(true);
    DrainCommands();
    if (m_busyDeclick.exchange(false)) {
        m_declick = true;
        m_crossfade.Forget(); // the silent gap is not cross-faded
    }
    for (int done = 0; done < frames;) {
        const int n = std::min(kMaxPieceFrames, frames - done);
        RenderPiece(out != nullptr ? out + 2 * done : nullptr, n);
        done += n;
    }
    PublishState();
    m_lockHeld.store(false);
    m_engineLock.Leave();
}

void CTurntableDecoder::RenderPiece(float* out, int frames)
{
    const uint32_t controls = m_controlsTold.load();
    const double outRate = m_outputRate.load();
    const double dt = frames / outRate;
    const double dtMs = dt * 1000.0;
    m_blockStartPosition = m_position;
    m_previousPlatterPosition = m_platterPosition;
    // The platter input's fields are read once for the piece.
    m_platterPosition = m_platter.FeedPosition();
    const bool platterFeed = m_platter.HasFeed();
    if (m_platterRestart) {
        m_previousPlatterPosition = m_platterPosition;
        m_platterRestart = false;
    }

    CSongInfo* song = GetSong();
    VAdariroDodAzadoz* cache = GetCache();
    CBufferReader* reader = GetReader();
    const bool hasSong = song != nullptr && cache != nullptr && reader != nullptr && song->IsInformationReady();
    double length = 0.0;
    if (hasSong) {
        m_songRate = song->GetSampleRate();
        length = song->GetLengthMs() * 0.001;
        if (m_transport.TakeJumpToEnd()) {
            m_position = length;
            m_blockStartPosition = length;
            m_positionChanged = true;
        }
    } else {
        m_songRate = 44100.0;
    }
    const double songRate = m_songRate;
    const double inverseRate = songRate > 0.0 ? 1.0 / songRate : 0.0;

    // The reader's first sound replaces position 0 right after a load. The
    // countdown runs only while the deck moves: a deck standing at its load
    // position waits for the reader however long its first blocks take.
    if (m_positionJumpCountdown > 0 && hasSong) {
        if (m_lastRate.load() != 0.0) {
            --m_positionJumpCountdown;
            m_positionChanged = true;
        }
        if (reader->IsLeadInFound() && reader->IsLeadInApplyRequested()) {
            m_positionChanged = true;
            m_position = reader->GetLeadInFrames() * inverseRate;
            m_blockStartPosition = m_position;
            m_keyLock.SetHead(m_position);
            m_positionJumpCountdown = 0;
            m_storeMainCue = true;
        }
    }
    StepSlip();

    for (int c = 0; c < m_controlCount; ++c)
        m_controls[size_t(c)]->OnPieceStart();
    ApplyInstantDouble();

    CDeckTransport::Piece piece;
    piece.dt = dt;
    piece.dtMs = dtMs;
    piece.hasSong = hasSong;
    piece.paused = m_paused.load();
    piece.internalMode = m_internalMode.load();
    piece.relativeMode = m_relativeMode.load();
    piece.platterTouched = m_platterTouched.load();
    // The platter's speed drives a touched or platter-driven deck; the
    // transport's ramps and controls drive the others.
    CPlatterControl::Block platterBlock;
    platterBlock.dt = dt;
    platterBlock.dtMs = dtMs;
    platterBlock.paused = piece.paused;
    platterBlock.internal = piece.internalMode;
    platterBlock.relative = piece.relativeMode;
    platterBlock.velocity = m_velocity.load();
    platterBlock.platter = m_platterPosition;
    platterBlock.previousPlatter = m_previousPlatterPosition;
    platterBlock.hasFeed = platterFeed;
    piece.platterDriven = m_platter.Step(platterBlock, piece.platterRate);
    double rate = m_transport.ComputeRate(piece, m_positionChanged);
    rate = m_jog.ApplyToRate(rate, dt, piece.paused, piece.platterDriven);
    rate = std::min(std::max(rate, -kRateLimit), kRateLimit);
    m_platter.Record(rate, piece.internalMode, platterBlock.velocity);

    if (!hasSong) {
        if (out != nullptr)
            std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        m_filter.RequestCoefficients();
        // A speed that no longer changes with no control since the piece
        // began: rendering on would change nothing (see IsAtRest).
        m_steadySince.store(rate == m_lastRate.load() ? controls : controls - 1);
        m_lastRate.store(rate);
        return;
    }
    if (m_filter.NeedsCoefficients(songRate))
        m_filter.ComputeCoefficients(songRate);

    if (m_storeMainCue) {
        m_storeMainCue = false;
        m_mainCueMs.store(m_blockStartPosition * 1000.0);
        reader->ReportCue(m_blockStartPosition * 1000.0);
    }

    // Advance.
    const double p0 = m_blockStartPosition;
    m_position += dt * rate;
    for (int c = 0; c < m_controlCount; ++c)
        m_controls[size_t(c)]->OnPieceAdvanced();
    StepSlicer();
    if (m_slip.active.load())
        m_slip.Advance(m_slip.ShadowRate(rate) * dt);
    CKeyLock::Piece keyLockPiece;
    keyLockPiece.platterTouched = m_platterTouched.load();
    keyLockPiece.releaseRamp = m_transport.IsReleaseRampRunning() || m_platter.IsReleaseRampPending();
    keyLockPiece.platterDriven = piece.platterDriven;
    keyLockPiece.rate = rate;
    keyLockPiece.reference = m_platter.GetStableSpeed();
    m_keyLock.UpdateBypass(keyLockPiece, m_positionChanged);
    const double k = CKeyLock::HeadRate(rate, m_keyLock.Rate());
    const bool keyLocked = !m_keyLock.IsBypassed();
    if (keyLocked)
        m_keyLock.SetHead(m_keyLock.Head() + dt * k);
    if (m_endPostsArmed.load())
        PostEndOfTrack(p0, m_position, length);

    m_moving.store(std::fabs(rate) > 0.1);
    if (std::fabs(rate) > 0.01)
        m_silenceUntilSeek = false;

    if (keyLocked && m_positionJumpCountdown == 0)
        m_keyLock.Resync(rate, k, m_position, cache, m_positionChanged);
    if (!keyLocked)
        m_keyLock.SetHead(m_position);

    // Read positions: the step glides from the previous block's to this one's.
    const double headRate = keyLocked ? k : rate;
    double step = songRate / outRate * headRate;
    const double s1 = (keyLocked ? m_keyLock.Head() : m_position) * songRate;
    const double s0 = s1 - step * frames;
    bool clamped = false;
    if (std::fabs(step) * 50.0 >= 1970.0) {
        // Never more than 39.4 source frames per output frame: the block then
        // falls short of the advance, and the position follows what was read.
        step = step < 0.0 ? -kMaxStep : kMaxStep;
        clamped = true;
    }
    const double previous = (m_hasPreviousStep && !m_seekFlag && !clamped) ? m_previousStep : step;
    // Frame i is heard at S0 + the steps before it; the block ends one step
    // after its last frame, where the next block begins.
    double p = s0;
    for (int i = 0; i < frames; ++i) {
        m_positions[size_t(i)] = p;
        p += previous + (i + 1) * (step - previous) / frames;
    }
    const double last = p;
    if (keyLocked)
        m_keyLock.SetHead(last * inverseRate);
    else
        m_position = last * inverseRate;
    m_seekFlag = false;
    const double oldStep = m_previousStep;
    m_previousStep = step;
    m_hasPreviousStep = true;

    // A jump of the read head fades out of the audio it left. After a
    // key-lock jump aligned to like audio the output filter goes on as it
    // was (a reset would start it on one sample of the wave: a thump).
    const bool jumped = m_crossfade.FadesJump(m_positionChanged);
    const bool alignedJump = keyLocked && m_keyLock.TakeAlignedJump();
    if (jumped)
        m_crossfade.PlanOldHead(frames, oldStep);

    reader->ReportPlayPosition(platform::GetMilliseconds(), m_position, rate);
    // The loop, in song frames: the reader keeps its start and end decoded.
    const double loopIn = m_loops.GetLoopInMs();
    const double loopOut = m_loops.GetLoopOutMs();
    reader->ReportLoop(static_cast<int64_t>(std::floor(std::max(loopIn, -1.0) * songRate / 1000.0)),
                       static_cast<int64_t>(std::floor(std::max(loopOut, -1.0) * songRate / 1000.0)),
                       m_loops.IsLoopActive() && loopIn >= 0.0 && loopIn < loopOut);

    // A jump asks the cache for a snapshot of the audio around the old head,
    // re-based to the new one: while the new blocks are not decoded the
    // reads are served from it, so the old audio plays on.
    // A jump while the old audio still plays from the snapshot (a running
    // fade, or reads the snapshot still serves) goes on from what is heard:
    // the snapshot is re-based.
    cache->SetForward(rate >= 0.0);
    const bool fadeRunning = m_crossfade.Counter() > 0;
    const bool continueOld =
        jumped && (fadeRunning || cache->IsSnapshotServed()) && cache->RebaseSnapshot(m_positions[0]);
    SCacheRead read;
    read.snapshot = jumped && !continueOld;
    read.rebasePosition = m_positions[0];
    read.position = last;
    ReadWork(cache, m_positions.data(), frames, m_left.data(), m_right.data(), read);
    m_positionChanged = false;
    const bool bridged = jumped && read.answer != 0 && cache->IsSnapshotServed();
    CopyAnalysisRecord(cache);

    if (out == nullptr) {
        m_crossfade.EndRunning();
        m_crossfade.Remember(last, read.answer != 0);
        m_lastRate.store(rate);
        return;
    }
    const float gain = static_cast<float>(song->GetPlaybackGain() > 0.0 ? song->GetPlaybackGain() : 1.0) *
                       m_outputGain.load();
    float peak[2] = {0.0f, 0.0f};
    if (m_silenceRequest.load() || m_silenceUntilSeek || read.answer == 0) {
        std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        m_lastLevel[0].store(kSilentLevel);
        m_lastLevel[1].store(kSilentLevel);
        m_declick = true;
        m_crossfade.Forget();
        m_lastRate.store(rate);
        return;
    }
    // At the source's own rate on whole source frames (rate 1.0 without key
    // lock, the song at the output's rate) the samples need no
    // interpolation: they are copied as they are. The position is kept in
    // seconds, so "whole" allows the rounding of that (a millionth of a
    // frame).
    // Audio served from the snapshot is read where the old head would be:
    // the snapshot lies on whole frames of the new position, the old head
    // between two of them.
    const double offset = cache->IsSnapshotServed() ? cache->GetSnapshotFraction() : 0.0;
    const double wholeFirst = std::nearbyint(s0 + offset);
    const bool wholeFrames = !keyLocked && rate == 1.0 && step == 1.0 && previous == 1.0 &&
                             std::fabs(s0 + offset - wholeFirst) < 1e-6 &&
                             m_resampler.GetKind() != CResampler::kStraightCopy;
    if (wholeFrames)
        CResampler::CopyWholeFrames(m_left.data(), m_right.data(), read.base, frames, static_cast<int64_t>(wholeFirst),
                                    out);
    else
        m_resampler.Process(m_left.data(), m_right.data(), read.base, frames, m_positions.data(), out, offset);

    if (jumped && !bridged && !continueOld) {
        // A jump into decoded audio: the old head, read from the blocks and
        // filtered on with the states it had, fades out over this block
        // over the new audio from a reset filter.
        m_crossfade.EndRunning();
        m_filter.CopyMainToFading();
        if (ReadOldFragment(cache, frames, ESource::kBlocks, gain, peak)) {
            m_filter.Process(out, frames, COutputFilter::EState::kMain, !alignedJump, gain, peak);
            m_crossfade.FadeOut(out, frames, CJumpCrossfade::Plan(0, false, frames));
        } else {
            m_filter.Process(out, frames, COutputFilter::EState::kMain, m_declick, gain, peak);
        }
    } else if (bridged || continueOld || fadeRunning || read.released) {
        // The snapshot's old audio: the running fade from a bridged jump,
        // or, when the cache releases a snapshot after the running fade has
        // ended, the one-block fade from it. The new audio starts from a
        // reset filter at the jump and again where the decoded blocks take
        // over from the snapshot. A jump inside a running fade keeps the
        // old audio's filter: the fade starts again (or, into decoded
        // audio, ends within the block) from what is heard.
        if (!(continueOld && fadeRunning) && (bridged || !fadeRunning))
            m_filter.CopyMainToFading();
        if (bridged)
            m_crossfade.StartRunning();
        else if (continueOld)
            m_crossfade.EndRunning();
        const bool reset = bridged || continueOld || read.released || m_declick;
        bool fragment = false;
        if (ReadOldFragment(cache, frames, ESource::kSnapshot, gain, peak, &fragment, last - m_positions[0])) {
            m_filter.Process(out, frames, COutputFilter::EState::kMain, reset, gain, peak);
            m_crossfade.FadeOut(out, frames, CJumpCrossfade::Plan(m_crossfade.Counter(), fragment, frames));
            m_crossfade.StepRunning(fragment);
        } else {
            m_crossfade.EndRunning();
            m_filter.Process(out, frames, COutputFilter::EState::kMain, reset, gain, peak);
        }
    } else {
        m_filter.Process(out, frames, COutputFilter::EState::kMain, m_declick, gain, peak);
    }
    m_declick = false;
    MeterAndFinish(out, frames, peak);
    m_crossfade.Remember(last, true);
    m_lastRate.store(rate);
}

// The old fragment of a fade into the crossfade's work buffer, resampled and
// filtered on the fading state: from the blocks at the old head's positions,
// or from the snapshot at the new head's (the snapshot is re-based there).
// With the snapshot, `fragment` says whether the next block's old fragment
// (the range moved by `advance` frames) still lies in it. False when the
// audio is not there.
bool CTurntableDecoder::ReadOldFragment(VAdariroDodAzadoz* cache, int frames, ESource source, float gain,
                                        float* peak, bool* fragment, double advance)
{
    int64_t base = 0;
    if (source == ESource::kBlocks) {
        SCacheRead read;
        if (!ReadWork(cache, m_crossfade.OldPositions(), frames, m_crossfade.OldLeft(), m_crossfade.OldRight(), read,
                      EReadKind::kBlocksOnly))
            return false;
        base = read.base;
    } else {
        const float* left = nullptr;
        const float* right = nullptr;
        double fraction = cache->GetSnapshotFraction();
        m_crossfade.PlanSnapshotHead(m_positions.data(), frames, fraction);
        int64_t start = 0, end = 0;
        if (!WorkRange(m_crossfade.OldPositions(), frames, start, end) ||
            !cache->GetSnapshotSpan(static_cast<int32_t>(start), static_cast<int32_t>(end), left, right, fraction))
            return false;
        std::copy(left, left + (end - start), m_crossfade.OldLeft());
        std::copy(right, right + (end - start), m_crossfade.OldRight());
        base = start;
        if (fragment != nullptr) {
            const double lo = static_cast<double>(start) + std::min(advance, 0.0);
            const double hi = static_cast<double>(end) + std::max(advance, 0.0);
            const float* l = nullptr;
            const float* r = nullptr;
            *fragment = !(lo > -2.0e9 && hi < 2.0e9) ||
                        !cache->GetSnapshotSpan(static_cast<int32_t>(std::floor(lo)), static_cast<int32_t>(std::ceil(hi)),
                                                l, r, fraction);
        }
    }
    m_resampler.Process(m_crossfade.OldLeft(), m_crossfade.OldRight(), base, frames, m_crossfade.OldPositions(),
                        m_crossfade.OldFragment(), 0.0);
    m_filter.Process(m_crossfade.OldFragment(), frames, COutputFilter::EState::kFading, false, gain, peak);
    return true;
}

// The spectral record under the play position, for the views.
void CTurntableDecoder::CopyAnalysisRecord(VAdariroDodAzadoz* cache)
{
    CSpectralRecord record;
    if (!cache->CopySpectralRecordAt(m_position, record))
        return;
    // One writer: an odd sequence while the copy is written.
    const uint32_t sequence = m_analysisSequence.load(std::memory_order_relaxed);
    m_analysisSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_analysisRecord.Store(record);
    m_analysisSequence.store(sequence + 2, std::memory_order_release);
}

bool CTurntableDecoder::GetCurrentAnalysisRecord(CSpectralRecord& record) const
{
    for (int tries = 0; tries < 64; ++tries) {
        const uint32_t before = m_analysisSequence.load(std::memory_order_acquire);
        if (before == 0)
            return false;
        if (before & 1u)
            continue;
        CSpectralRecord copy = m_analysisRecord.Load();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_analysisSequence.load(std::memory_order_relaxed) == before) {
            record = copy;
            return true;
        }
    }
    return false;
}

void CTurntableDecoder::StepSlicer()
{
    if (!m_slicer.IsEngaged())
        return;
    double centre = m_slicerDisplayCentre.load(std::memory_order_relaxed);
    bool moved = false;
    m_slicer.Process(m_position, centre, moved);
    m_slicerDisplayCentre.store(centre, std::memory_order_relaxed);
    if (moved)
        m_positionChanged = true; // the jump fades out of the audio it left
}

double CTurntableDecoder::SlicerOnsetFramesPerSecond()
{
    VAdariroDodAzadoz* cache = GetCache();
    return cache ? cache->GetAnalysisFrameRate() : 0.0;
}

bool CTurntableDecoder::SlicerOnsetAt(int32_t frame)
{
    VAdariroDodAzadoz* cache = GetCache();
    return cache && cache->OnsetFlagAtFrame(frame);
}

// Mono when asked, then the peak meters.
void CTurntableDecoder::MeterAndFinish(float* out, int frames, const float* peak)
{
    if (m_mono.load()) {
        for (int i = 0; i < frames; ++i) {
            const float mean = 0.5f * (out[2 * i] + out[2 * i + 1]);
            out[2 * i] = mean;
            out[2 * i + 1] = mean;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        const float level = peak[ch] > 0.0f ? 10.0f * std::log10(peak[ch]) : kSilentLevel;
        float held = m_peak[ch].load();
        while (level > held && !m_peak[ch].compare_exchange_weak(held, level)) {
        }
        if (level > kSilentPeak)
            m_lastLevel[ch].store(level);
    }
}

bool CTurntableDecoder::WorkRange(const double* positions, int frames, int64_t& start, int64_t& end)
{
    double lo = positions[0];
    double hi = positions[0];
    for (int i = 1; i < frames; ++i) {
        lo = std::min(lo, positions[i]);
        hi = std::max(hi, positions[i]);
    }
    const double limit = 2.0e9;
    if (!(lo > -limit && hi < limit))
        return false;
    start = static_cast<int64_t>(std::floor(lo)) - kMarginFrames;
    end = static_cast<int64_t>(std::floor(hi)) + kMarginFrames + 1;
    return end - start <= kWorkFrames;
}

bool CTurntableDecoder::ReadWork(VAdariroDodAzadoz* cache, const double* positions, int frames, float* left,
                                 float* right, SCacheRead& read, EReadKind kind)
{
    read.answer = 0;
    read.released = false;
    int64_t start = 0;
    int64_t end = 0;
    if (!WorkRange(positions, frames, start, end))
        return false;
    const bool ok = kind == EReadKind::kBlocksOnly
                        ? cache->ReadBlockSamples(left, right, static_cast<int32_t>(start), static_cast<int32_t>(end))
                        : cache->ReadSamples(left, right, static_cast<int32_t>(start), static_cast<int32_t>(end),
                                             read.rebasePosition, read.position, read.snapshot, read.released);
    read.base = start;
    read.answer = ok ? 1 : 0;
    return ok;
}

void CTurntableDecoder::PostEndOfTrack(double p0, double p1, double length)
{
    if (length <= 0.0)
        return;
    void* deck = reinterpret_cast<void*>(static_cast<intptr_t>(deckIndex));
    if (p0 <= length && length < p1)
        PostInternalMessage(kSongHasCrossedFinishLine, deck, this);
    const double tolerance = length <= 30.0 ? 10.0 : 5.0;
    if (p0 <= length + tolerance && length + tolerance < p1)
        PostInternalMessage(kSongHasCrossedFinishPlusToleranceLine, deck, this);
    const double approach = length - GetApproachSeconds();
    if (p0 <= approach && approach < p1)
        PostInternalMessage(kSongApproachingFinish, this, this);
}
