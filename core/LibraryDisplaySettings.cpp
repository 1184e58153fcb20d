/*
 * Holds the library lists' font size and album art step in file-level variables and tells the
 * views when they are set. The getters return stored values without calculating;
 * SetLibraryFontSize is where the metrics and row height follow the size. Both setters store first
 * and announce afterwards, so a listener that calls a getter sees the new values.
 */
#include "core/LibraryDisplaySettings.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"

#include <algorithm>

namespace {

constexpr int32_t kInitialAlbumArtSize = 3;
constexpr int32_t kInitialLibraryRowHeight = 17;

// Size 17 gives 18, 16, 15, 15, 15.
std::array<int32_t, 5> MetricsOf(int32_t size) { return {size + 1, size - 1, size - 2, size - 2, size - 2}; }

int32_t g_fontSize = kInitialLibraryFontSize;
std::array<int32_t, 5> g_metrics = MetricsOf(kInitialLibraryFontSize);
int32_t g_rowHeight = kInitialLibraryRowHeight;
int32_t g_albumArtSize = kInitialAlbumArtSize;
void (*g_resizer)(int32_t) = nullptr;

} // namespace

int32_t GetLibraryFontSize() { return g_fontSize; }

int32_t GetLibraryRowHeight() { return g_rowHeight; }

const std::array<int32_t, 5>& GetLibraryMetrics() { return g_metrics; }

void SetLibraryFontResizer(void (*resizer)(int32_t)) { g_resizer = resizer; }

void SetLibraryFontSize(int32_t size)
{
    // Clamping comes before the comparison, so 50 becomes 37 and is ignored when the size is
    // already 37.
    size = std::max(std::min(size, kLargestLibraryFontSize), kInitialLibraryFontSize);
    if (size == g_fontSize)
        return;
    g_fontSize = size;
    g_metrics = MetricsOf(size);
    g_rowHeight = size - 2;
    if (g_resizer)
        g_resizer(size);
    PostInternalMessage(kLibraryFontSizeChanged, nullptr, nullptr);
}

int32_t GetLibraryAlbumArtSize() { return g_albumArtSize; }

void SetLibraryAlbumArtSize(int32_t step)
{
    if (step >= 1 && step <= 5)
        g_albumArtSize = step;
    SendInternalMessage(kLibraryAlbumArtSizeChanged, nullptr, nullptr);
}

void ResetLibraryDisplaySettings()
{
    g_fontSize = kInitialLibraryFontSize;
    g_metrics = MetricsOf(kInitialLibraryFontSize);
    g_rowHeight = kInitialLibraryRowHeight;
    g_albumArtSize = kInitialAlbumArtSize;
}
