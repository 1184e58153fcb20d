#pragma once

#include <array>
#include <cstdint>

// The library lists' row font size with the metrics derived from it, and
// the album art size step; process-wide values the library views read.
//
// Threads: GUI thread only.

constexpr int32_t kInitialLibraryFontSize = 17; // also the smallest size
constexpr int32_t kLargestLibraryFontSize = 37;

int32_t GetLibraryFontSize();
// The pixel height of one row of library text: 17 at start, the font size
// minus 2 once the size has been changed.
int32_t GetLibraryRowHeight();
// size + 1, size - 1 and three times size - 2.
const std::array<int32_t, 5>& GetLibraryMetrics();
// Clamps the size to 17..37; a new size recomputes the metrics, rebuilds
// the library fonts (through the hook the drawing layer's owner sets) and
// posts kLibraryFontSizeChanged. The same size again does nothing.
void SetLibraryFontSize(int32_t size);
// Rebuilds the library fonts at a size (fonts slots 10 and 11).
void SetLibraryFontResizer(void (*resizer)(int32_t size));

int32_t GetLibraryAlbumArtSize();
// Steps 1..5 are kept (any other leaves the old step); kLibraryAlbumArtSizeChanged
// is sent either way.
void SetLibraryAlbumArtSize(int32_t step);

// Back to the start values (tests).
void ResetLibraryDisplaySettings();
