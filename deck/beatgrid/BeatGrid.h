#pragma once

#include <cstdint>
#include <memory>

// A song's tempo map: up to 128 markers, each fixing one beat at one point in
// time. Between two markers lies a whole number of beats at a constant tempo;
// the last marker carries its own tempo up to the end of the song.
//
// Every position exists twice: in seconds and in grid units. A grid unit is
// a time step fixed by whoever makes the grid (`secondsPerUnit`); views and
// grid editing work in units, the engine and sync in seconds.
//
// Threads: CBeatGrid has no lock. It is a plain value block reached through
// its owner (CBeatGridHolder), which guards it; it holds no pointers and its
// markers link by relative slot offsets, so a byte copy is a valid grid.

// The serialised marker stored in tags (8 bytes; the container decides the
// byte order): the time in seconds as a 32-bit float, then the whole beats
// to the next marker as a 32-bit integer, or for the last marker its BPM as
// a 32-bit float. In memory both words are native.
struct CBeatGridEntry {
    float time = 0.0f;
    uint32_t second = 0;

    int32_t BeatsToNext() const;
    float Bpm() const;
    static CBeatGridEntry Inner(float time, int32_t beatsToNext);
    static CBeatGridEntry Last(float time, float bpm);
};
static_assert(sizeof(CBeatGridEntry) == 8, "a beat grid entry is 8 bytes");

struct CBeatGridMarker {
    int32_t previous;      // slot offset to the previous marker; 0 = none
    int32_t next;          // slot offset to the next marker; 0 = none
    double secondsPerUnit; // copy of the grid's time scale
    int32_t beatsToNext;   // whole beats to the next marker (inner markers)
    double bpm;            // tempo of this marker's segment
    double time;           // seconds; always position x secondsPerUnit
    double position;       // grid units
    double secondsPerBeat; // secondsPerUnit x unitsPerBeat
    double unitsPerBeat;
    int32_t beatNumber;    // the first marker is beat 0
};

// What GetBeatInfoAtPosition answers.
struct CBeatInfo {
    int32_t beat = 0;        // nearest whole beat
    double position = 0.0;   // that beat's position in grid units
    bool onMarker = false;   // a marker sits on that beat
};

class CBeatGrid {
public:
    static constexpr int32_t kMaxMarkers = 128;
    // Exactly 184.25 frames at 44,100 Hz.
    static constexpr double kDefaultSecondsPerUnit = 0.0041780045351473925;
    static constexpr double kMinBpm = 30.0;
    static constexpr double kMaxBpm = 480.0;

    // A new grid is empty with the default scale.
    CBeatGrid();

    // Lifecycle.
    void InitEmpty(double secondsPerUnit);
    void InitWithMarker(double secondsPerUnit, double timeSeconds, double bpm);
    // Builds the grid from tag entries (at most 128 are used; the last one
    // used carries the BPM). Entries that do not describe a usable grid
    // (see ValidateEntries) leave the grid empty and answer false.
    bool InitFromEntries(const CBeatGridEntry* entries, uint32_t count, double secondsPerUnit);
    // True when the first min(count, 128) entries make a usable grid: finite
    // times, strictly increasing, every inner beat count at least 1 and each
    // inner segment's tempo within 30..480 BPM, or within it after one halving
    // or doubling. The last entry's BPM is not judged (a bad one reads as 120).
    static bool ValidateEntries(const CBeatGridEntry* entries, uint32_t count);
    std::unique_ptr<CBeatGrid> Clone() const;
    // Writes GetMarkerCount() entries, in chain order.
    void ExportMarkers(CBeatGridEntry* out) const;

    // Editing. Positions are grid units unless named seconds.
    // Returns the marker inserted or moved; none when the grid is full or the
    // insert would leave a segment without beats.
    CBeatGridMarker* InsertMarker(double position, double bpm);
    CBeatGridMarker* MoveMarker(CBeatGridMarker* marker, double position);
    void RemoveMarker(CBeatGridMarker* marker);
    void SetTempoAtMarker(CBeatGridMarker* marker, double timeSeconds, double offsetSeconds);
    void SetBeatsToNext(CBeatGridMarker* marker, int32_t beats);
    void SetMarkerBPM(CBeatGridMarker* marker, double bpm);
    void ShiftAllMarkers(double offsetSeconds);

    // Queries.
    CBeatGridMarker* FindMarkerAtPosition(double position);
    CBeatGridMarker* FindMarkerAtSeconds(double timeSeconds);
    CBeatGridMarker* FindMarkerAtBeat(double beat);
    const CBeatGridMarker* FindMarkerAtPosition(double position) const;
    const CBeatGridMarker* FindMarkerAtSeconds(double timeSeconds) const;
    const CBeatGridMarker* FindMarkerAtBeat(double beat) const;
    CBeatGridMarker* FindNearestMarker(double timeSeconds);
    double TimeToBeat(double timeSeconds) const;
    double BeatToTime(double beat) const;
    CBeatInfo GetBeatInfoAtPosition(double position) const;

    // Chain access: first marker, neighbours (none at the ends or for a link
    // that leaves the markers in use).
    int32_t GetMarkerCount() const { return markerCount; }
    bool IsEmpty() const { return markerCount <= 0; }
    double GetSecondsPerUnit() const { return secondsPerUnit; }
    CBeatGridMarker* First() { return markerCount > 0 ? &markers[0] : nullptr; }
    const CBeatGridMarker* First() const { return markerCount > 0 ? &markers[0] : nullptr; }
    CBeatGridMarker* Next(const CBeatGridMarker* marker);
    const CBeatGridMarker* Next(const CBeatGridMarker* marker) const;
    CBeatGridMarker* Previous(const CBeatGridMarker* marker);
    const CBeatGridMarker* Previous(const CBeatGridMarker* marker) const;
    CBeatGridMarker* MarkerAt(int32_t slot) { return slot >= 0 && slot < markerCount ? &markers[slot] : nullptr; }
    int32_t SlotOf(const CBeatGridMarker* marker) const;

private:
    enum class Key { kPosition, kTime, kBeat };
    const CBeatGridMarker* FindMarker(Key key, double value) const;
    CBeatGridMarker* Mutable(const CBeatGridMarker* marker) { return const_cast<CBeatGridMarker*>(marker); }
    void Refresh(CBeatGridMarker* marker);
    void RenumberFrom(CBeatGridMarker* marker);
    void RelinkSlots();
    void FillSlot(int32_t slot, double position);
    void LinkAfter(CBeatGridMarker* added, CBeatGridMarker* before, int32_t beatsBefore);
    int32_t BeatsBeforeInsert(const CBeatGridMarker* before, double position) const;

    // The block layout: these three fields in this order.
    int32_t markerCount;
    double secondsPerUnit;
    CBeatGridMarker markers[kMaxMarkers];
};

// The process-wide beat grid feature flag (on unless switched off).
bool IsBeatGridEnabled();
void SetBeatGridEnabled(bool enabled);

// Rounds to the nearest integer in single precision, halves away from zero
// (NaN gives 0; values beyond the 32-bit range are clamped).
int32_t RoundToIntSingle(double value);
