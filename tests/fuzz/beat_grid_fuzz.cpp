// Random beat grid entries (as tags deliver them) through
// CBeatGrid::InitFromEntries, then queries and edits driven by the rest of
// the input: no conversion or find may ever give NaN or infinity, and every
// marker handed out must lie inside the grid.
#include "deck/beatgrid/BeatGrid.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Hands out the fuzz input front to back, so the order of the calls below decides which byte
// drives what. Once the bytes run out each read gives 0 instead of failing, so a short input still
// completes a run.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_offset >= m_size; }
    uint8_t Byte()
    {
        return m_offset < m_size ? m_data[m_offset++] : 0;
    }
    // Big-endian: bytes 01 02 03 04 give 0x01020304.
    uint32_t Word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | Byte();
        return value;
    }
    int16_t Short()
    {
        // The high byte is read in its own statement because the operands of | have no fixed
        // evaluation order. FF FE gives -2.
        const uint16_t high = Byte();
        return int16_t(uint16_t((high << 8) | Byte()));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "beat grid fuzz: %s\n", what);
        std::abort();
    }
}

// A null marker is accepted only from an empty grid; any other must be found in one of the grid's
// slots.
void CheckMarker(CBeatGrid& grid, const CBeatGridMarker* marker, const char* what)
{
    if (marker == nullptr) {
        Check(grid.IsEmpty(), what);
        return;
    }
    Check(grid.SlotOf(marker) >= 0, what);
}

void CheckGrid(CBeatGrid& grid)
{
    Check(grid.GetMarkerCount() >= 0 && grid.GetMarkerCount() <= CBeatGrid::kMaxMarkers, "marker count");
    int walked = 0;
    for (const CBeatGridMarker* m = grid.First(); m != nullptr; m = grid.Next(m)) {
        // Checked inside the walk so that a chain that loops back on itself aborts here instead of
        // running forever.
        Check(++walked <= grid.GetMarkerCount(), "chain longer than the grid");
        Check(std::isfinite(m->time) && std::isfinite(m->position), "marker time");
        Check(std::isfinite(m->bpm) && std::isfinite(m->secondsPerBeat) && std::isfinite(m->unitsPerBeat),
              "marker tempo");
        Check(m->secondsPerBeat != 0.0, "zero seconds per beat");
    }
    Check(walked == grid.GetMarkerCount(), "chain shorter than the grid");
}

void Query(CBeatGrid& grid, double seconds)
{
    const double beat = grid.TimeToBeat(seconds);
    Check(std::isfinite(beat), "TimeToBeat");
    Check(std::isfinite(grid.BeatToTime(beat)), "BeatToTime of a beat");
    Check(std::isfinite(grid.BeatToTime(seconds)), "BeatToTime");
    // Divides by the grid's own unit, not by the scale the fuzzer passed in, which may be 0 or
    // negative.
    const double position = seconds / grid.GetSecondsPerUnit();
    CheckMarker(grid, grid.FindMarkerAtPosition(position), "FindMarkerAtPosition");
    CheckMarker(grid, grid.FindMarkerAtSeconds(seconds), "FindMarkerAtSeconds");
    CheckMarker(grid, grid.FindMarkerAtBeat(beat), "FindMarkerAtBeat");
    CheckMarker(grid, grid.FindNearestMarker(seconds), "FindNearestMarker");
    const CBeatInfo info = grid.GetBeatInfoAtPosition(position);
    Check(std::isfinite(info.position), "GetBeatInfoAtPosition");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const uint8_t mode = in.Byte();
    static const double kScales[] = {CBeatGrid::kDefaultSecondsPerUnit, 0.0625, 512.0 / 44100.0, 0.0, -1.0, 1e-3};
    // Bit 0 of mode picks the entry shape and the bits above it the scale: mode 7 means shaped
    // entries with scale 0.0.
    const double scale = kScales[(mode >> 1) % 6];

    // Raw entries, or entries shaped like real grids (increasing times,
    // small beat counts) so that edits run on grids that build.
    const uint32_t count = in.Byte() % 140;
    // Up to 139 entries, so counts beyond the 128 the grid keeps are reached too.
    std::vector<CBeatGridEntry> entries(count);
    float time = float(in.Short()) / 16.0f;
    for (uint32_t i = 0; i < count; ++i) {
        if (mode & 1) {
            entries[i].time = time;
            // Every entry but the last holds 1 to 64 beats to the next one. The last holds any
            // word or, on an odd byte, the bits of a float tempo from 0 to 637.5.
            entries[i].second = i + 1 < count ? uint32_t(1 + in.Byte() % 64) : in.Word();
            if (i + 1 == count && (in.Byte() & 1)) {
                const float bpm = float(in.Byte()) * 2.5f;
                std::memcpy(&entries[i].second, &bpm, sizeof bpm);
            }
            // At least 0.05 is added, so times strictly increase even on a zero byte.
            time += 0.05f + float(in.Byte()) / 8.0f;
        } else {
            // Raw bits, so the time may be NaN, infinite or out of order.
            const uint32_t bits = in.Word();
            std::memcpy(&entries[i].time, &bits, sizeof bits);
            entries[i].second = in.Word();
        }
    }

    CBeatGrid grid;
    const bool built = grid.InitFromEntries(entries.data(), count, scale);
    Check(built == CBeatGrid::ValidateEntries(entries.data(), count), "build result");
    // With 139 valid entries 128 markers are expected; a refused build must leave the grid empty.
    Check(built ? grid.GetMarkerCount() == int32_t(count < 128 ? count : 128) : grid.IsEmpty(), "built count");
    CheckGrid(grid);

    // The spare element keeps data() valid storage for an empty grid, whose import of zero entries
    // must succeed as well.
    std::vector<CBeatGridEntry> exported(size_t(grid.GetMarkerCount()) + 1);
    grid.ExportMarkers(exported.data());
    CBeatGrid again;
    // What a built grid exports builds again.
    Check(again.InitFromEntries(exported.data(), uint32_t(grid.GetMarkerCount()), scale), "re-import");
    CheckGrid(again);

    static const double kProbes[] = {-1e6, -100.0, -1.0, 0.0, 0.001, 1.0, 60.0, 3600.0, 1e6};
    for (double probe : kProbes)
        Query(grid, probe);

    // A step takes at least six bytes; operands missing at the end of the input read as 0.
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte() % 9;
        const double seconds = double(in.Short()) / 64.0;
        const double other = double(in.Short()) / 256.0;
        // The + 1 avoids a modulo by zero on an empty grid and also draws the index just past the
        // last marker.
        CBeatGridMarker* marker = grid.MarkerAt(int32_t(in.Byte()) % (grid.GetMarkerCount() + 1));
        switch (op) {
        case 0:
            grid.InsertMarker(seconds / grid.GetSecondsPerUnit(), other * 4.0);
            break;
        case 1:
            grid.MoveMarker(marker, seconds / grid.GetSecondsPerUnit());
            break;
        case 2:
            grid.RemoveMarker(marker);
            break;
        case 3:
            grid.SetTempoAtMarker(marker, seconds, other);
            break;
        case 4:
            // Gives -16 to 239, so zero and negative beat counts are tried.
            grid.SetBeatsToNext(marker, int32_t(in.Byte()) - 16);
            break;
        case 5:
            grid.SetMarkerBPM(marker, other * 8.0);
            break;
        case 6:
            grid.ShiftAllMarkers(other);
            break;
        case 7:
            grid.RemoveMarker(grid.FindNearestMarker(seconds));
            break;
        default:
            grid.InitWithMarker(scale, seconds, other);
            break;
        }
        // Checking after each edit ties a broken grid to the operation that broke it.
        CheckGrid(grid);
        Query(grid, seconds);
        Query(grid, other * 100.0);
    }
    return 0;
}
