/*
 * Maps between seconds, grid positions and beat numbers through an ordered list of tempo markers
 * kept in one flat block. An inner marker owns a beat count and derives its tempo from the
 * distance to the next marker, while the last marker owns a BPM that runs on without end. Lookups
 * find the marker governing a value and extrapolate linearly from it. Edits change positions,
 * counts or the last BPM, then relink the slots if the number of markers changed, refresh derived
 * tempos and renumber beats where counts changed. Nothing here locks a grid; only the global
 * enable flag is atomic.
 */
#include "deck/beatgrid/BeatGrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

static_assert(std::is_trivially_copyable<CBeatGrid>::value, "a grid block is copied byte for byte");
static_assert(std::is_trivially_copyable<CBeatGridMarker>::value, "markers move by memory moves");

namespace {

// Relaxed access is enough because the flag publishes no other data.
std::atomic<bool> gBeatGridEnabled{true};

// An inner segment's beats are at least 1 and at most this many.
constexpr int32_t kMaxEntryBeats = 1 << 20;
constexpr double kDefaultBpm = 120.0;

// Zero, negative, infinite and NaN scales all become the default, because positions are later
// divided by this value.
double ScaleOrDefault(double secondsPerUnit)
{
    return std::isfinite(secondsPerUnit) && secondsPerUnit > 0.0 ? secondsPerUnit
                                                                 : CBeatGrid::kDefaultSecondsPerUnit;
}

// NaN passes through both comparisons unchanged, so callers must reject it beforehand.
double ClampBpm(double bpm)
{
    return std::min(std::max(bpm, CBeatGrid::kMinBpm), CBeatGrid::kMaxBpm);
}

// Adds in 64 bits and saturates, since overflowing a signed 32-bit sum would be undefined.
int32_t AddBeats(int32_t a, int32_t b)
{
    const int64_t sum = int64_t(a) + int64_t(b);
    return int32_t(std::min<int64_t>(std::max<int64_t>(sum, std::numeric_limits<int32_t>::min()),
                                     std::numeric_limits<int32_t>::max()));
}

} // namespace

bool IsBeatGridEnabled()
{
    return gBeatGridEnabled.load(std::memory_order_relaxed);
}

void SetBeatGridEnabled(bool enabled)
{
    gBeatGridEnabled.store(enabled, std::memory_order_relaxed);
}

int32_t RoundToIntSingle(double value)
{
    // Narrowing to float comes before rounding and can decide the result: 2.49999999 becomes 2.5f
    // and then 3. Halves go away from zero, so -2.5 gives -3, and above 2^24 not every integer can
    // be represented.
    const float rounded = std::round(static_cast<float>(value));
    if (std::isnan(rounded))
        return 0;
    // Casting a float outside the int32 range is undefined, so both ends are caught before the
    // cast.
    if (rounded >= 2147483520.0f) // largest float below 2^31
        return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

// The same bits hold a beat count in an inner entry and a float BPM in the last one. Nothing in
// the entry tells which, so the caller must know from its place in the list.
int32_t CBeatGridEntry::BeatsToNext() const
{
    int32_t beats;
    std::memcpy(&beats, &second, sizeof beats);
    return beats;
}

float CBeatGridEntry::Bpm() const
{
    float bpm;
    std::memcpy(&bpm, &second, sizeof bpm);
    return bpm;
}

CBeatGridEntry CBeatGridEntry::Inner(float time, int32_t beatsToNext)
{
    CBeatGridEntry entry;
    entry.time = time;
    std::memcpy(&entry.second, &beatsToNext, sizeof entry.second);
    return entry;
}

CBeatGridEntry CBeatGridEntry::Last(float time, float bpm)
{
    CBeatGridEntry entry;
    entry.time = time;
    std::memcpy(&entry.second, &bpm, sizeof entry.second);
    return entry;
}

CBeatGrid::CBeatGrid()
{
    InitEmpty(kDefaultSecondsPerUnit);
}

void CBeatGrid::InitEmpty(double scale)
{
    // Clears the whole block, so no marker from earlier contents can survive a re-initialisation.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    markerCount = 0;
    secondsPerUnit = ScaleOrDefault(scale);
}

void CBeatGrid::InitWithMarker(double scale, double timeSeconds, double bpm)
{
    InitEmpty(scale);
    // Divides by the member rather than the argument, because InitEmpty may have replaced an
    // unusable scale. A non-finite time leaves the grid empty.
    InsertMarker(timeSeconds / secondsPerUnit, bpm);
}

// Checks finite, strictly rising times and a plausible tempo per segment; two entries at the same
// time fail. The last entry's BPM is not judged here, as InitFromEntries substitutes a default for
// it. An empty list is valid even with a null pointer.
bool CBeatGrid::ValidateEntries(const CBeatGridEntry* entries, uint32_t count)
{
    const uint32_t n = std::min<uint32_t>(count, kMaxMarkers);
    if (n == 0)
        return true;
    if (entries == nullptr)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(entries[i].time))
            return false;
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const double span = double(entries[i + 1].time) - double(entries[i].time);
        const int32_t beats = entries[i].BeatsToNext();
        if (!(span > 0.0) || beats < 1 || beats > kMaxEntryBeats)
            return false;
        // Four beats over 2 s give 60 * 4 / 2 = 120 BPM.
        const double bpm = 60.0 * beats / span;
        // A grid analysed at half or double the tempo is still a grid.
        if (!(bpm >= kMinBpm / 2.0 && bpm <= kMaxBpm * 2.0))
            return false;
    }
    return true;
}

// Returns false with an empty but usable grid when the entries are refused. Entries past
// kMaxMarkers are dropped.
bool CBeatGrid::InitFromEntries(const CBeatGridEntry* entries, uint32_t count, double scale)
{
    InitEmpty(scale);
    if (!ValidateEntries(entries, count))
        return false;
    const int32_t n = int32_t(std::min<uint32_t>(count, kMaxMarkers));
    if (n == 0)
        return true;
    for (int32_t i = 0; i < n; ++i) {
        FillSlot(i, double(entries[i].time) / secondsPerUnit);
        // Restores the exact entry time, which dividing and multiplying by the scale in FillSlot
        // could have altered slightly.
        markers[i].time = double(entries[i].time);
        if (i + 1 < n) {
            markers[i].beatsToNext = entries[i].BeatsToNext();
        } else {
            const double bpm = entries[i].Bpm();
            // The bounds are exclusive, and NaN fails both tests, so it too ends up as the
            // default.
            markers[i].bpm = bpm > kMinBpm && bpm < kMaxBpm ? bpm : kDefaultBpm;
        }
    }
    // The count must be set before linking and refreshing, because SlotOf treats slots at or
    // beyond it as outside the grid and Next would find no neighbours.
    markerCount = n;
    RelinkSlots();
    for (int32_t i = 0; i < n; ++i) {
        Refresh(&markers[i]);
        RenumberFrom(&markers[i]);
    }
    return true;
}

std::unique_ptr<CBeatGrid> CBeatGrid::Clone() const
{
    auto copy = std::make_unique<CBeatGrid>();
    // A byte copy gives a complete grid because the links are slot offsets, not addresses.
    std::memcpy(static_cast<void*>(copy.get()), static_cast<const void*>(this), sizeof *this);
    return copy;
}

// The caller provides room for markerCount entries. Times and the last BPM are narrowed to float.
void CBeatGrid::ExportMarkers(CBeatGridEntry* out) const
{
    const CBeatGridMarker* m = First();
    for (int32_t i = 0; m != nullptr && i < markerCount; ++i, m = Next(m)) {
        if (Next(m) != nullptr)
            out[i] = CBeatGridEntry::Inner(static_cast<float>(m->time), m->beatsToNext);
        else
            out[i] = CBeatGridEntry::Last(static_cast<float>(m->time), static_cast<float>(m->bpm));
    }
}

// Gives -1 for null and for slots past markerCount; the editing methods use this to refuse markers
// that are not in the grid.
int32_t CBeatGrid::SlotOf(const CBeatGridMarker* marker) const
{
    if (marker == nullptr)
        return -1;
    const std::ptrdiff_t slot = marker - markers;
    return slot >= 0 && slot < markerCount ? int32_t(slot) : -1;
}

const CBeatGridMarker* CBeatGrid::Next(const CBeatGridMarker* marker) const
{
    const int32_t slot = SlotOf(marker);
    if (slot < 0 || marker->next == 0)
        return nullptr;
    // The link is an offset from the marker's own slot, with 0 meaning no neighbour.
    const int64_t target = int64_t(slot) + marker->next;
    return target >= 0 && target < markerCount ? &markers[target] : nullptr;
}

CBeatGridMarker* CBeatGrid::Next(const CBeatGridMarker* marker)
{
    return Mutable(static_cast<const CBeatGrid*>(this)->Next(marker));
}

const CBeatGridMarker* CBeatGrid::Previous(const CBeatGridMarker* marker) const
{
    const int32_t slot = SlotOf(marker);
    if (slot < 0 || marker->previous == 0)
        return nullptr;
    const int64_t target = int64_t(slot) + marker->previous;
    return target >= 0 && target < markerCount ? &markers[target] : nullptr;
}

CBeatGridMarker* CBeatGrid::Previous(const CBeatGridMarker* marker)
{
    return Mutable(static_cast<const CBeatGrid*>(this)->Previous(marker));
}

// Neighbours in time are also neighbours in the array, so the links are just -1 and 1, with 0 at
// the two ends. Needed after each change of markerCount.
void CBeatGrid::RelinkSlots()
{
    for (int32_t i = 0; i < markerCount; ++i) {
        markers[i].previous = i > 0 ? -1 : 0;
        markers[i].next = i + 1 < markerCount ? 1 : 0;
    }
}

// Leaves links, beat count and tempo at zero; the marker cannot be used for conversions until it
// has been linked and refreshed.
void CBeatGrid::FillSlot(int32_t slot, double position)
{
    CBeatGridMarker& m = markers[slot];
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    m.secondsPerUnit = secondsPerUnit;
    m.position = position;
    m.time = position * secondsPerUnit;
    m.beatNumber = 0;
}

// Recomputes a marker's derived values. A segment that has no beats or no
// length keeps its last values rather than dividing by zero.
void CBeatGrid::Refresh(CBeatGridMarker* m)
{
    const CBeatGridMarker* n = Next(m);
    if (n != nullptr) {
        const double span = n->position - m->position;
        if (m->beatsToNext <= 0 || span == 0.0 || !std::isfinite(span))
            return;
        // With 0.25 s per unit, a span of 8 units and 4 beats, this gives 2 units per beat, and
        // the next line gives 60 / (8 * 0.25) * 4 = 120 BPM.
        m->unitsPerBeat = span / m->beatsToNext;
        m->bpm = 60.0 / (span * m->secondsPerUnit) * m->beatsToNext;
    } else {
        if (!(m->bpm > 0.0) || !std::isfinite(m->bpm))
            return;
        // For the last marker the BPM is the input: 120 BPM at 0.25 s per unit gives 60 / 0.25 /
        // 120 = 2 units per beat.
        m->unitsPerBeat = 60.0 / m->secondsPerUnit / m->bpm;
    }
    m->secondsPerBeat = m->secondsPerUnit * m->unitsPerBeat;
}

// Takes m's own number as given and rebuilds those after it: from beat 0, segments of 4 and 8
// beats number the next markers 4 and 12.
void CBeatGrid::RenumberFrom(CBeatGridMarker* m)
{
    for (int32_t guard = 0; m != nullptr && guard < kMaxMarkers; ++guard) {
        CBeatGridMarker* n = Next(m);
        if (n == nullptr)
            break;
        n->beatNumber = AddBeats(m->beatNumber, m->beatsToNext);
        m = n;
    }
}

// Returns the last marker whose key is not above the value. A value before the first marker still
// yields the first one, so conversions extrapolate backwards; null comes back only when there is
// no first marker.
const CBeatGridMarker* CBeatGrid::FindMarker(Key key, double value) const
{
    auto keyOf = [key](const CBeatGridMarker* m) {
        switch (key) {
        case Key::kPosition: return m->position;
        case Key::kTime: return m->time;
        case Key::kBeat: break;
        }
        return double(m->beatNumber);
    };
    const CBeatGridMarker* m = First();
    for (int32_t guard = 0; m != nullptr && guard < kMaxMarkers; ++guard) {
        const CBeatGridMarker* n = Next(m);
        if (n == nullptr || value < keyOf(n))
            return m;
        m = n;
    }
    return m;
}

const CBeatGridMarker* CBeatGrid::FindMarkerAtPosition(double position) const { return FindMarker(Key::kPosition, position); }
const CBeatGridMarker* CBeatGrid::FindMarkerAtSeconds(double timeSeconds) const { return FindMarker(Key::kTime, timeSeconds); }
const CBeatGridMarker* CBeatGrid::FindMarkerAtBeat(double beat) const { return FindMarker(Key::kBeat, beat); }
CBeatGridMarker* CBeatGrid::FindMarkerAtPosition(double position) { return Mutable(FindMarker(Key::kPosition, position)); }
CBeatGridMarker* CBeatGrid::FindMarkerAtSeconds(double timeSeconds) { return Mutable(FindMarker(Key::kTime, timeSeconds)); }
CBeatGridMarker* CBeatGrid::FindMarkerAtBeat(double beat) { return Mutable(FindMarker(Key::kBeat, beat)); }

CBeatGridMarker* CBeatGrid::FindNearestMarker(double timeSeconds)
{
    CBeatGridMarker* found = FindMarkerAtSeconds(timeSeconds);
    CBeatGridMarker* next = Next(found);
    // The comparison is strict, so a time exactly halfway stays with the earlier marker.
    if (next != nullptr && std::fabs(next->time - timeSeconds) < std::fabs(found->time - timeSeconds))
        return next;
    return found;
}

double CBeatGrid::TimeToBeat(double timeSeconds) const
{
    const CBeatGridMarker* m = FindMarkerAtSeconds(timeSeconds);
    if (m == nullptr)
        return 0.0;
    // With a marker at 10 s, beat 16 and 0.5 s per beat, 11.25 s is beat 18.5. Times before the
    // first marker give numbers below its own.
    return m->beatNumber + (timeSeconds - m->time) / m->secondsPerBeat;
}

double CBeatGrid::BeatToTime(double beat) const
{
    const CBeatGridMarker* m = FindMarkerAtBeat(beat);
    if (m == nullptr)
        return 0.0;
    // Inverse of TimeToBeat: beat 18.5 from that marker is 2.5 * 0.5 + 10 = 11.25 s.
    return (beat - m->beatNumber) * m->secondsPerBeat + m->time;
}

CBeatInfo CBeatGrid::GetBeatInfoAtPosition(double position) const
{
    CBeatInfo info;
    const CBeatGridMarker* m = FindMarkerAtPosition(position);
    if (m == nullptr)
        return info;
    info.beat = RoundToIntSingle((m->secondsPerUnit * position - m->time) / m->secondsPerBeat + m->beatNumber);
    // Rounding can carry the beat into the next segment: 3.6 in a four-beat segment becomes 4, the
    // next marker's own number. The marker is therefore looked up again by beat, so that the
    // position uses the right tempo.
    const CBeatGridMarker* k = FindMarkerAtBeat(info.beat);
    info.position = ((info.beat - double(k->beatNumber)) * k->secondsPerBeat + k->time) / k->secondsPerUnit;
    info.onMarker = k->beatNumber == info.beat;
    return info;
}

// The beats that the marker before an insert keeps: the distance rounded to
// whole 4-beat bars. When bars would leave either side without beats, whole
// beats are used; 0 means the insert cannot be made.
int32_t CBeatGrid::BeatsBeforeInsert(const CBeatGridMarker* r, double x) const
{
    const CBeatGridMarker* n = Next(r);
    // At 2 units per beat a bar is 8 units, so a distance of 19 units gives 2.375, hence 2 bars or
    // 8 beats.
    const int32_t bars = RoundToIntSingle((x - r->position) / (4.0 * r->unitsPerBeat));
    const int32_t count = RoundToIntSingle(double(bars) * 4.0);
    if (count >= 1 && (n == nullptr || r->beatsToNext - int64_t(count) >= 1))
        return count;
    // At 2 units per beat, a distance of 3 units rounds to 0 bars but to 2 whole beats. If r has
    // just 2 beats, the cap lowers that to 1, leaving one for the new marker.
    int32_t beats = RoundToIntSingle((x - r->position) / r->unitsPerBeat);
    if (n != nullptr)
        beats = std::min(beats, r->beatsToNext - 1);
    return beats >= 1 ? beats : 0;
}

// Returns the added marker, or an existing one that was moved instead, or null when nothing could
// be done. The bpm argument matters only for the first marker of an empty grid; later ones get
// their tempo from their surroundings.
CBeatGridMarker* CBeatGrid::InsertMarker(double x, double bpm)
{
    if (!std::isfinite(x))
        return nullptr;
    bpm = bpm > 0.0 ? ClampBpm(bpm) : kDefaultBpm;

    if (markerCount <= 0) {
        FillSlot(0, x);
        markers[0].bpm = bpm;
        markerCount = 1;
        RelinkSlots();
        Refresh(&markers[0]);
        return &markers[0];
    }

    CBeatGridMarker* r = FindMarkerAtPosition(x);
    CBeatGridMarker* next = Next(r);
    CBeatGridMarker* q = r;
    if (next != nullptr && std::fabs(next->position - x) < std::fabs(r->position - x))
        q = next;
    // Signed distance in beats from the nearest marker q, measured at r's tempo. With markers at
    // beats 0 and 16, an insert at 14.5 gives -1.5 and moves the second marker, while 13 gives -3
    // and adds a new one. A point before the first marker moves that marker however far away it
    // is.
    const double d = (r->secondsPerUnit * x - r->time) / r->secondsPerBeat + r->beatNumber - q->beatNumber;
    if ((q == r && d < 0.0) || std::fabs(d) < 2.0) {
        MoveMarker(q, x);
        return q;
    }
    // Tested after the move case, so a full grid still lets a nearby marker be moved.
    if (markerCount >= kMaxMarkers)
        return nullptr;
    const int32_t beats = BeatsBeforeInsert(r, x);
    if (beats < 1)
        return nullptr;

    const int32_t slot = SlotOf(r);
    // Opens a gap right after r. The markers behind it change slots, so pointers to them, such as
    // next, no longer refer to the same marker.
    std::memmove(static_cast<void*>(&markers[slot + 2]), static_cast<const void*>(&markers[slot + 1]),
                 sizeof(CBeatGridMarker) * size_t(markerCount - slot - 1));
    ++markerCount;
    FillSlot(slot + 1, x);
    RelinkSlots();
    LinkAfter(&markers[slot + 1], &markers[slot], beats);
    return &markers[slot + 1];
}

// Splits r's beats between r and the added marker, so later beat numbers stay as they were: 16
// beats with 8 kept by r leave 8 for the added one.
void CBeatGrid::LinkAfter(CBeatGridMarker* added, CBeatGridMarker* r, int32_t beats)
{
    CBeatGridMarker* n = Next(added);
    const int32_t oldBeats = r->beatsToNext;
    r->beatsToNext = beats;
    // Has to come before the tempo search below, which reads the new r->bpm.
    Refresh(r);
    if (n != nullptr) {
        added->beatsToNext = oldBeats - beats;
        Refresh(added);
    } else {
        // The new last marker takes its tempo from the run of markers before
        // it that keep r's tempo (within 0.1 octave).
        const CBeatGridMarker* anchor = r;
        for (int32_t guard = 0; guard < kMaxMarkers; ++guard) {
            const CBeatGridMarker* previous = Previous(anchor);
            if (previous == nullptr || !(std::fabs(std::log2(anchor->bpm / r->bpm)) <= 0.1))
                break;
            anchor = previous;
        }
        // Average tempo from anchor to the added marker. The beats are summed through r because
        // added has no number yet: 8 beats over 4 s give 60 / 4 * 8 = 120 BPM.
        double bpm = 60.0 / (added->time - anchor->time) *
                     (double(r->beatNumber) - anchor->beatNumber + r->beatsToNext);
        if (!std::isfinite(bpm) || !(bpm > 0.0))
            bpm = r->bpm > 0.0 && std::isfinite(r->bpm) ? r->bpm : kDefaultBpm;
        added->bpm = ClampBpm(bpm);
        Refresh(added);
    }
    added->beatNumber = AddBeats(r->beatNumber, r->beatsToNext);
    RenumberFrom(added);
}

// Beat counts stay fixed, so moving a marker changes the tempo on both sides, except that the last
// marker keeps its own BPM. The return value is the following marker or null, not the moved one,
// and is the same when a non-finite x leaves everything in place.
CBeatGridMarker* CBeatGrid::MoveMarker(CBeatGridMarker* m, double x)
{
    if (SlotOf(m) < 0)
        return nullptr;
    CBeatGridMarker* p = Previous(m);
    CBeatGridMarker* n = Next(m);
    if (!std::isfinite(x))
        return n;
    if (p != nullptr)
        x = std::max(x, p->position);
    if (n != nullptr)
        x = std::min(x, n->position);
    // The factors are seconds per beat. With 4 beats and 0.25 s per unit, the marker stays between
    // 0.125 * 4 / 0.25 = 2 and 2 * 4 / 0.25 = 32 units after the previous one.
    if (p != nullptr) {
        // Keep the previous segment between 30 and 480 BPM; this wins over
        // the neighbour clamp.
        x = std::min(x, p->position + 2.0 * p->beatsToNext / m->secondsPerUnit);
        x = std::max(x, p->position + 0.125 * p->beatsToNext / m->secondsPerUnit);
    }
    m->position = x;
    m->time = m->secondsPerUnit * x;
    if (p != nullptr)
        Refresh(p);
    Refresh(m);
    return n;
}

void CBeatGrid::RemoveMarker(CBeatGridMarker* m)
{
    const int32_t slot = SlotOf(m);
    if (slot < 0)
        return;
    CBeatGridMarker* p = Previous(m);
    const CBeatGridMarker* n = Next(m);
    // Merging the counts keeps later beat numbers unchanged: segments of 8 and 4 beats become one
    // of 12.
    if (p != nullptr && n != nullptr)
        p->beatsToNext = AddBeats(p->beatsToNext, m->beatsToNext);
    std::memmove(static_cast<void*>(&markers[slot]), static_cast<const void*>(&markers[slot + 1]),
                 sizeof(CBeatGridMarker) * size_t(markerCount - slot - 1));
    --markerCount;
    RelinkSlots();
    // p lies below the removed slot, so the memory move left it in place. When it has become the
    // last marker, it carries on with the BPM of its former segment.
    if (p != nullptr) {
        Refresh(p);
        RenumberFrom(p);
    } else if (markerCount > 0) {
        // Removing the first marker makes its successor beat 0, which shifts all beat numbers
        // after it.
        markers[0].beatNumber = 0;
        RenumberFrom(&markers[0]);
    }
}

void CBeatGrid::SetTempoAtMarker(CBeatGridMarker* m, double t, double dt)
{
    if (SlotOf(m) < 0 || !std::isfinite(t) || !std::isfinite(dt))
        return;
    CBeatGridMarker* n = Next(m);
    if (n != nullptr) {
        // A drag at the marker itself stretches nothing.
        const double lever = t - m->time;
        if (lever == 0.0)
            return;
        // Moves the next marker so that the dragged point shifts by dt. With markers at 10 s and
        // 18 s, a drag of 0.1 s at 14 s scales by 8 / 4 and moves the next marker 0.2 s, within
        // MoveMarker's limits.
        const double target = (n->time - m->time) / lever * (dt / n->secondsPerUnit) + n->position;
        if (std::isfinite(target))
            MoveMarker(n, target);
        return;
    }
    double c = t - m->time;
    const double fourBeats = 4.0 * std::fabs(m->secondsPerBeat);
    // A lever of at least four beats keeps a small drag near the marker from swinging the tempo.
    // At 120 BPM, 1 s becomes 2 s, so a dt of 0.5 s gives 2 / 2.5 * 120 = 96 BPM.
    if (std::fabs(c) < fourBeats)
        c = fourBeats;
    const double denominator = c + dt;
    if (denominator == 0.0)
        return;
    SetMarkerBPM(m, c / denominator * m->bpm);
}

void CBeatGrid::SetBeatsToNext(CBeatGridMarker* m, int32_t beats)
{
    if (SlotOf(m) < 0)
        return;
    if (Next(m) == nullptr) {
        // The last marker has no segment, so its count becomes 0 whatever was passed.
        m->beatsToNext = 0;
    } else {
        // A segment needs at least one beat.
        if (beats < 1)
            return;
        m->beatsToNext = beats;
    }
    Refresh(m);
    // Marker positions stay put, but every later beat number depends on this count.
    RenumberFrom(m);
}

void CBeatGrid::SetMarkerBPM(CBeatGridMarker* m, double bpm)
{
    // An inner marker's BPM follows from its span and beats, and Refresh would overwrite a value
    // set here.
    if (SlotOf(m) < 0 || Next(m) != nullptr || std::isnan(bpm))
        return;
    m->bpm = ClampBpm(bpm);
    Refresh(m);
}

// The shift is in seconds: 0.5 s at 0.25 s per unit moves markers by 2 units. Going from first to
// last means the previous marker has already been moved when MoveMarker limits the distance to it.
void CBeatGrid::ShiftAllMarkers(double dt)
{
    if (dt == 0.0 || !std::isfinite(dt) || markerCount <= 0)
        return;
    CBeatGridMarker* m = First();
    for (int32_t guard = 0; m != nullptr && guard < kMaxMarkers; ++guard) {
        CBeatGridMarker* next = Next(m);
        MoveMarker(m, m->position + dt / m->secondsPerUnit);
        m = next;
    }
}
