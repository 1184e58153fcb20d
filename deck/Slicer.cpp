/*
 * Keeps a slicer position running in time through a domain of beats cut into equal slices, and
 * hands back a play position that may jump to another slice. Process drives it block by block: it
 * borrows the beat grid, rebuilds the domain when state 1 asks for it, advances the slicer
 * position, then lets a triggered or held slice take over at a quantisation boundary. The message
 * and size handlers only store atomics, which the next block picks up. The caller must feed the
 * returned position back, because each block's advance is measured from it.
 */
#include "deck/Slicer.h"

#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"

#include <algorithm>
#include <cmath>

namespace {

// Removes the lowest bit toward zero: 3 -> 2, -3 -> -2.
int64_t MakeEven(int64_t value) { return value >= 0 ? (value & ~int64_t{1}) : -((-value) & ~int64_t{1}); }

int32_t FloorToInt(double value)
{
    // Limited before the cast, because converting a double outside the int32_t range is undefined.
    const double f = std::floor(value);
    return f > 2.0e9 ? 2000000000 : f < -2.0e9 ? -2000000000 : static_cast<int32_t>(f);
}

} // namespace

// The grid of one block: the live grid when its lock was free (released
// when the block is done), else the snapshot.
struct CSlicer::GridUse {
    explicit GridUse(CBeatGridHolder* holder) : m_holder(holder)
    {
        if (m_holder && IsBeatGridEnabled() && m_holder->HasGrids())
            grid = m_holder->TryLock(m_locked);
        // Dropping an empty grid leaves m_locked as it is, so the destructor still releases the
        // lock.
        if (grid && grid->IsEmpty())
            grid = nullptr;
    }
    ~GridUse()
    {
        if (m_locked)
            m_holder->Unlock();
    }
    // A copy would release the holder's lock a second time.
    GridUse(const GridUse&) = delete;
    GridUse& operator=(const GridUse&) = delete;

    const CBeatGrid* grid = nullptr;

private:
    CBeatGridHolder* m_holder;
    bool m_locked = false;
};

CSlicer::CSlicer(ISlicerHost& host) : m_host(host)
{
    RegisterMessageReceiver(kDisconnectedMode, this);
    RegisterMessageReceiver(kResetSlicer, this);
    // The pads' slicer lights of a deck that already knows its index.
    if (const int32_t deck = m_host.SlicerDeck(); deck >= 0)
        SendUserIOMessage(kUpdateTwitchSlicer, NewUserIOIntMessage(kUpdateTwitchSlicer, kDefaultDecks, deck, 1, 0));
}

CSlicer::~CSlicer()
{
    UnregisterMessageReceiver(kDisconnectedMode, this);
    UnregisterMessageReceiver(kResetSlicer, this);
}

bool CSlicer::OnMessage(int32_t id, void*, void*)
{
    if (id == kDisconnectedMode && m_engaged.load()) {
        m_engaged.store(false);
        m_state.store(1);
    } else if (id == kResetSlicer) {
        m_state.store(1);
    }
    return false;
}

void CSlicer::SetDomainSize(int32_t beats)
{
    // Stored before the state, so a block that sees state 1 also reads the new size.
    m_domainBeats.store(std::clamp(beats, 2, 64));
    m_state.store(1);
}

void CSlicer::ComputeDomain(double position, const CBeatGrid& grid)
{
    const CBeatGridMarker* marker = grid.FindMarkerAtSeconds(position);
    m_bpm = marker ? marker->bpm : 0.0;
    const double b = grid.TimeToBeat(position);
    m_beatAtStart = b;
    const int32_t beats = m_domainBeats.load();
    int64_t first = 0;
    // The first beat is aligned to the domain size. At beat 13.7, 8 beats give 4 * MakeEven(3) =
    // 8, so beats 8 to 16; 4 beats give 12 to 16; 2 beats give 12 to 14.
    if (beats > 4)
        first = 4 * MakeEven(static_cast<int64_t>(std::floor(b / 4.0)));
    else if (beats == 4)
        first = 4 * static_cast<int64_t>(std::floor(b / 4.0));
    else
        first = MakeEven(static_cast<int64_t>(std::floor(b)));
    m_domainStartBeat = static_cast<double>(first);
    m_domainEndBeat = m_domainStartBeat + beats;
    m_domainStart = grid.BeatToTime(m_domainStartBeat);
    m_domainEnd = grid.BeatToTime(m_domainEndBeat);
    m_domainLength = m_domainEnd - m_domainStart;
    // A new slice count takes effect here, when a domain is computed, and not in the middle of
    // one. With 8 beats at a steady 120 bpm the domain lasts 4 s, so 8 slices last 0.5 s each and
    // a step about 0.0208 s.
    m_sliceCount = m_sliceCountRequest.load();
    m_sliceLength = m_domainLength / m_sliceCount;
    m_stepLength = m_sliceLength / kStepsPerSlice;
    // One step behind the real one, so the first block after a restart counts as a new step and a
    // held slice can fire in it.
    if (m_stepLength > 0.0)
        m_playStep = m_slicerStep = FloorToInt((position - m_domainStart) / m_stepLength) - 1;
}

void CSlicer::Restart(double position, const CBeatGrid& grid)
{
    m_slicerPosition = m_lastSlicerPosition = m_playPosition = m_lastPlayPosition = position;
    ComputeDomain(position, grid);
    // A degenerate grid gives no domain: the slicer stays off until one does.
    if (!(m_domainLength > 0.0) || !std::isfinite(m_domainLength))
        return;
    m_onsetCorrection = 0.0;
    m_correctionHistory.fill(0.0);
    m_historyIndex = 0;
    m_state.store(2);
}

int32_t CSlicer::SliceOf(double position) const
{
    // Taking off the onset correction keeps a snapped slice under its own number. With 0.5 s
    // slices from 0, slice 2 snapped to 0.98 s has a correction of -0.02 and still gives 2, not 1.
    return FloorToInt((position - m_onsetCorrection - m_domainStart) / m_sliceLength);
}

double CSlicer::SnapSlice(double offset, int32_t slice)
{
    const double s = slice * m_sliceLength + m_domainStart;
    // The search reaches a sixteenth of a beat to either side, 0.03125 s at 120 bpm, or 10 ms
    // without a tempo.
    const double w = m_bpm > 0.0 ? 60.0 / m_bpm * 0.0625 : 0.01;
    const double rate = m_host.SlicerOnsetFramesPerSecond();
    double start = s;
    if (rate > 0.0 && std::isfinite(s)) {
        const auto frame = [&](double t) { return static_cast<int64_t>(std::floor(t * rate)); };
        const auto onset = [&](int64_t f) {
            return f >= 0 && f <= INT32_MAX && m_host.SlicerOnsetAt(static_cast<int32_t>(f));
        };
        const int64_t at = frame(s);
        int64_t forward = -1;
        for (int64_t f = at; f < frame(s + w); ++f)
            if (onset(f)) {
                forward = f;
                break;
            }
        // Backward: the earliest onset of the first cluster whose onsets lie
        // less than 13 frames apart.
        int64_t candidate = -1;
        for (int64_t f = at; f > frame(s - w); --f) {
            if (!onset(f))
                continue;
            // With onsets at frames 100, 95 and 80, the walk moves from 100 to 95 and stops at 80,
            // 15 frames further back, so 95 is used.
            if (candidate >= 0 && candidate - f > 12)
                break;
            candidate = f;
        }
        // An onset at or before the slice start wins over a later one, even if the later one is
        // nearer.
        if (candidate >= 0)
            start = static_cast<double>(candidate) / rate;
        else if (forward >= 0)
            start = static_cast<double>(forward) / rate;
    }
    m_onsetCorrection = start - s;
    m_correctionHistory[static_cast<size_t>(m_historyIndex)] = m_onsetCorrection;
    m_historyIndex = (m_historyIndex + 1) % static_cast<int32_t>(m_correctionHistory.size());
    m_sliceStart = start;
    m_sliceEnd = start + m_sliceLength;
    return start + offset;
}

CSlicer::SView CSlicer::ReadView() const
{
    SView view;
    view.domainStart = m_viewDomainStart.load(std::memory_order_relaxed);
    view.domainEnd = m_viewDomainEnd.load(std::memory_order_relaxed);
    view.sliceStart = m_viewSliceStart.load(std::memory_order_relaxed);
    view.sliceEnd = m_viewSliceEnd.load(std::memory_order_relaxed);
    view.playhead = m_viewPlayhead.load(std::memory_order_relaxed);
    view.ghostPlayhead = m_viewGhost.load(std::memory_order_relaxed);
    return view;
}

void CSlicer::Process(double& position, double& displayCentre, bool& moved)
{
    moved = false;
    if (m_state.load() == 0 || !std::isfinite(position))
        return;
    GridUse use(m_host.SlicerBeatGrid());
    if (!use.grid)
        return; // without a beat grid nothing moves
    if (m_state.load() == 1)
        Restart(position, *use.grid);
    if (m_state.load() != 2)
        return;

    const double given = position;
    m_playPosition = position;
    // Only the time elapsed since the last returned position is added, so the slicer position runs
    // on evenly however far the play position has jumped.
    m_slicerPosition += position - m_lastPlayPosition;
    const int32_t held = m_pendingSlice.load();
    const bool loopDomain = m_loopDomain.load();
    if (m_slicerPosition < m_domainStart || m_slicerPosition > m_domainEnd) {
        // Leaving the domain opens the next one only when it is not looped and no slice is held;
        // otherwise the slicer position wraps round within the same domain.
        if (!loopDomain && held < 0) {
            ComputeDomain(m_slicerPosition, *use.grid);
            if (!(m_domainLength > 0.0) || !std::isfinite(m_domainLength)) {
                m_state.store(1);
                return;
            }
        } else {
            m_slicerPosition += m_slicerPosition > m_domainEnd ? -m_domainLength : m_domainLength;
        }
    }
    if (loopDomain && m_playPosition > m_domainEnd)
        m_playPosition -= m_domainLength;

    m_slicerSlice = SliceOf(m_slicerPosition);
    m_playSlice = SliceOf(m_playPosition);
    const double x = (m_slicerPosition - m_domainStart) / m_stepLength;
    const double y = (m_playPosition - m_domainStart) / m_stepLength;
    const int32_t u = FloorToInt(x);
    const int32_t v = FloorToInt(y);
    // Steps since the last quantisation boundary: with 12 quantise steps, x = 12.3 gives 0.3 and
    // may trigger, 12.7 gives 0.7 and may not. It is negative for a negative x, hence the lower
    // bound tested below.
    const double r = std::fmod(x, static_cast<double>(m_quantizeSteps));

    // The play position re-joins the slicer when it left the slice it
    // played, or the slicer moved on while the play position is at least
    // half a slice into it.
    const int32_t triggered = m_triggerSlice.load();
    const auto wholeMs = [](double seconds) { return static_cast<int64_t>(std::floor(seconds * 1000.0)); };
    const bool leftSlice = m_playSlice != m_playedSlice;
    const bool slicerMoved = m_slicerSlice != m_previousSlicerSlice &&
                             wholeMs(m_playPosition - m_sliceStart) >= wholeMs(m_sliceLength / 2.0);
    if ((leftSlice || slicerMoved) && triggered < 0 && held < 0)
        m_playPosition = m_slicerPosition;
    m_playedSlice = m_playSlice;
    m_previousSlicerSlice = m_slicerSlice;

    // Trigger points: the first half step after a quantisation boundary.
    if (r >= 0.0 && r < 0.5) {
        int32_t slice = triggered;
        // Clears the request only if it is unchanged. If a control stored another slice meanwhile,
        // slice takes that value and the request stays set.
        if (slice >= 0)
            m_triggerSlice.compare_exchange_strong(slice, -1);
        else if (held >= 0 && u != m_slicerStep)
            slice = held;
        if (slice >= 0) {
            // The offset is the time already passed since the boundary, so the jump stays in time
            // although the block starts late.
            m_playPosition = SnapSlice(m_stepLength * r, slice);
            m_playedSlice = slice;
            if (triggered >= 0 && m_triggerMovesSlicer.load())
                m_slicerPosition = m_playPosition;
        }
    }

    m_playStep = v;
    m_slicerStep = u;
    m_sliceStart = m_playedSlice * m_sliceLength + m_domainStart;
    m_sliceEnd = m_sliceStart + m_sliceLength;
    const int32_t requested = m_requestedQuantizeSteps.load();
    // The change waits for a multiple of the larger value: going from 12 to 6 it happens at steps
    // 0, 12, 24 and so on.
    if (requested != m_quantizeSteps && u % std::max(requested, m_quantizeSteps) == 0)
        m_quantizeSteps = requested;

    moved = m_playPosition != given;
    m_lastPlayPosition = m_playPosition;
    m_lastSlicerPosition = m_slicerPosition;
    position = m_playPosition;
    m_currentSlice.store(m_playedSlice, std::memory_order_relaxed);
    m_viewDomainStart.store(m_domainStart, std::memory_order_relaxed);
    m_viewDomainEnd.store(m_domainEnd, std::memory_order_relaxed);
    m_viewSliceStart.store(m_sliceStart, std::memory_order_relaxed);
    m_viewSliceEnd.store(m_sliceEnd, std::memory_order_relaxed);
    m_viewPlayhead.store(m_playPosition, std::memory_order_relaxed);
    m_viewGhost.store(m_slicerPosition, std::memory_order_relaxed);

    displayCentre = m_domainStart + m_domainLength / 2.0;
    const double lastSlice = m_domainEnd - m_sliceLength;
    // A waiting trigger holds the view still until the slicer position is past the first
    // quantisation boundary of the last slice.
    const bool triggerDone = m_triggerSlice.load() < 0 ||
                             m_slicerPosition > m_quantizeSteps / 24.0 * m_sliceLength + lastSlice;
    if (!loopDomain && held < 0 && triggerDone && m_playedSlice == m_previousSlicerSlice &&
        m_slicerPosition >= lastSlice)
        displayCentre += (m_slicerPosition - lastSlice) / m_sliceLength * m_domainLength;
}
