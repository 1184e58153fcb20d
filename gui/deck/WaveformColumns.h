#pragma once

#include "deck/cache/DecodedBlock.h"

#include <array>
#include <cstddef>
#include <cstdint>

// How the scrolling waveform and the beat strip turn a deck's analysis
// records into pixels: one column at a time, each column a line of pixels
// across the strip (a pixel column of a horizontal view, a pixel row of a
// vertical one). Everything here is integer or float work on the caller's
// buffers: nothing allocates.
//
// Threads: GUI thread (the colour table is filled once, thread-safely).

// One column of a ring surface: `count` pixels 0x00RRGGBB from `first`,
// `step` pixels apart. Every write goes through the index operator, which
// callers keep within 0..count-1.
struct SWaveformLine {
    uint32_t* first = nullptr;
    std::ptrdiff_t step = 1;
    int32_t count = 0;

    uint32_t& operator[](int32_t i) const { return first[static_cast<std::ptrdiff_t>(i) * step]; }
};

// Colours of the waveform views.
namespace waveform {
constexpr uint32_t kEmptyColour = 0x111111;
constexpr uint32_t kEmptyTintColour = 0x300000;
constexpr uint32_t kBlackTintColour = 0x200000;
constexpr uint32_t kGridEditStripColour = 0x56A51A;
constexpr uint32_t kNeedleColour = 0xFFFFFF;
constexpr uint32_t kBarLineBright = 0xD0D0D0;
constexpr uint32_t kBarLineDim = 0x808080;
constexpr uint32_t kGridMarkerColour = 0xFF0000;
constexpr int32_t kBins = CAmplitudeHistogram::kBins; // 72
constexpr int32_t kLevels = 512;
} // namespace waveform

// The colour table shared by every view: T[l][i] = min(255, trunc((2i + 50)
// x (l / 128)^0.22)) for level l in 0..511 and value i in 0..255.
uint8_t WaveformTableColour(int32_t level, int32_t value);
// The colours of `count` levels (each 0..511) for the table values red,
// green and blue (each 0..255), written from `pixel` `step` pixels apart:
// T[l][red] << 16 | T[l][green] << 8 | T[l][blue], or `black` where l is 0.
// Returns the pixel after the last.
uint32_t* PaintWaveformLevels(uint32_t* pixel, std::ptrdiff_t step, const uint16_t* levels, int32_t count,
                              int32_t red, int32_t green, int32_t blue, uint32_t black);
// The level of a density value: min(511, (d + 15) >> 4).
inline int32_t WaveformLevel(uint32_t density) { return density + 15 >= (512u << 4) ? 511 : static_cast<int32_t>((density + 15) >> 4); }

// The record of one column: the 72 densities (histogram style) and the 16
// band means (left 0..7, right 0..7).
struct SWaveformColumnRecord {
    std::array<uint16_t, waveform::kBins> density{};
    std::array<float, 16> bands{};
};

// The scale of the densities: round(705600 / (rate x zoom x v)), halves away
// from zero; 1 while the song's format is not known or rate x speed is 0.
int32_t WaveformDensityScale(double sampleRate, int32_t zoom, double speed, bool formatKnown);

// The densities of the column over points [start, start + width): `records`
// holds two histograms per point from point trunc(start) on (`count`
// records; missing ones count as empty). The first half point counts a bin
// only when the fraction of 2 x start is not above its mean position, the
// last partial half point only when the end's fraction is at least it; the
// sums are multiplied by `scale` and truncated to 16 bits.
void BuildWaveformDensities(const CAmplitudeHistogram* records, int32_t count, double start, double width,
                            int32_t scale, std::array<uint16_t, waveform::kBins>& out);
// The 16 band means over [start, start + width): `records` holds one
// spectral record per point from point trunc(start) on; the first and the
// last are weighted by their share inside the span; negative means are 0.
void BuildWaveformBands(const CSpectralRecord* records, int32_t count, double start, double width,
                        std::array<float, 16>& out);

// What a column is painted with besides its record.
struct SWaveformPaintStyle {
    int32_t divisor = 2;        // 1: 72 rows, 2: 36 rows
    int32_t colourMode = 0;     // 0 normal, 1 grey, 2 the particular profile
    bool gridEdit = false;      // the deck is in beat-grid edit
    bool controllerTint = false;
    uint32_t blackColour = 0;   // what a black pixel becomes (kRGBInfoDisplay)
};

// The number of pixels of the grid strip at the start of a column of n
// pixels: 0 when n equals the rows, else n - rows + 1 (at least 0).
int32_t WaveformGridStripPixels(int32_t pixels, int32_t divisor);

// Histogram style: the grid strip, then the densities as coloured levels.
void PaintHistogramColumn(const SWaveformLine& line, const SWaveformColumnRecord& record,
                          const SWaveformPaintStyle& style);
// Band style: six layers of low, mid and high bars (left and right).
void PaintBandColumn(const SWaveformLine& line, const SWaveformColumnRecord& record);
// A column without records.
void PaintEmptyColumn(const SWaveformLine& line, const SWaveformPaintStyle& style);

// Marker shapes, `distance` = 2 x |marker column - column| (0..14).
void PaintCueWedge(const SWaveformLine& line, int32_t distance, uint32_t colour);
void PaintLoopEnd(const SWaveformLine& line, int32_t distance, uint32_t colour);

void PaintFullLine(const SWaveformLine& line, uint32_t colour);
// The first `length` pixels (clipped to the column).
void PaintTick(const SWaveformLine& line, int32_t length, uint32_t colour);
// Each pixel (colour + pixel) / 2 per channel.
void BlendColumnHalf(const SWaveformLine& line, uint32_t colour);
// Each 0 byte of a pixel becomes half the colour's byte.
void TintDarkPixels(const SWaveformLine& line, uint32_t colour);
// (colour x m + old x (255 - m)) >> 8 per channel.
uint32_t BlendMasked(uint32_t old, uint32_t colour, uint32_t mask);

// Copies `count` columns of `across` pixels (column i from columns + i x
// across, its pixels side by side) into rows (row r from rows + r x stride):
// the transpose of a tile of painted columns into a row-major surface, four
// rows by four columns a step.
void CopyColumnsToRows(const uint32_t* columns, int32_t count, int32_t across, uint32_t* rows,
                       std::ptrdiff_t stride);

// ---- Beat strip.
// The strip's speed: clamped to 0.25..2.5 (0.25 when not finite).
double BeatStripSpeed(double stableSpeed);
// One bar of the strip from the maximum and mean records of its span:
// colour from the mean's band balance, length from the maximum's energy
// (v = 10 x the sum of the c_k; each pixel v x 0.8 of the one before, until
// v falls below 0.2). Pixels run from the start of the line, or from its end
// when reversed. Returns the number of pixels painted.
int32_t PaintBeatStripColumn(const SWaveformLine& line, const CSpectralRecord& maximum, const CSpectralRecord& mean,
                             bool reversed);
// The same in two steps: what the bar's colour and length come from (the
// bar is a function of these and the direction alone), then the bar.
struct SBeatStripLevels {
    double low = 0.0, mid = 0.0, high = 0.0, v = 0.0;
};
SBeatStripLevels BeatStripLevels(const CSpectralRecord& maximum, const CSpectralRecord& mean);
int32_t PaintBeatStripLevels(const SWaveformLine& line, const SBeatStripLevels& levels, bool reversed);
