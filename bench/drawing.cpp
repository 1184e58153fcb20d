// Figures of the software drawing layer: a full HD fill and copy (the
// per-frame worst case of a layer flush), a 20-glyph text drawn from the
// glyph cache, and a waveform-sized copy clipped by a region with two
// popup holes. Targets: fill and copy well under 1 ms; the text under 50 us.
#include "platform/Blit.h"
#include "platform/TextRenderer.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace platform;

static void BM_FillFullHD(benchmark::State& state)
{
    CSurface32 target(1920, 1080);
    uint32_t color = 0;
    for (auto _ : state) {
        FillRect(target.View(), nullptr, PixelRect{0, 0, 1920, 1080}, ++color);
        benchmark::DoNotOptimize(target.Pixels());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_FillFullHD)->Unit(benchmark::kMicrosecond);

static void BM_CopyFullHD(benchmark::State& state)
{
    CSurface32 source(1920, 1080), target(1920, 1080);
    FillRect(source.View(), nullptr, PixelRect{0, 0, 1920, 1080}, 0x00123456);
    for (auto _ : state) {
        CopyRect(target.View(), nullptr, 0, 0, 1920, 1080, source.View(), 0, 0);
        benchmark::DoNotOptimize(target.Pixels());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_CopyFullHD)->Unit(benchmark::kMicrosecond);

static void BM_Text20GlyphsCached(benchmark::State& state)
{
    std::unique_ptr<CFont> font = CFont::Create("Arial", 14, 700);
    if (!font) {
        state.SkipWithError("no font");
        return;
    }
    CSurface32 target(400, 40);
    const std::u16string text = u"Deck A Tempo 128.00 "; // 20 characters
    PixelRect rect{0, 0, 400, 40};
    const TextColors colors{0x00CCCCCC, 0, false};
    DrawText(target.View(), nullptr, *font, text, rect, kTextSingleLine | kTextVCenter | kTextNoPrefix, colors);
    for (auto _ : state) {
        PixelRect r = rect;
        benchmark::DoNotOptimize(DrawText(target.View(), nullptr, *font, text, r,
                                          kTextSingleLine | kTextVCenter | kTextNoPrefix, colors));
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Text20GlyphsCached)->Unit(benchmark::kMicrosecond);

static void BM_RegionClippedCopy1920x72(benchmark::State& state)
{
    CSurface32 source(1920, 72), target(1920, 1080);
    FillRect(source.View(), nullptr, PixelRect{0, 0, 1920, 72}, 0x00654321);
    CClipRegion region; // the window's clip with two popups open
    region.Exclude(PixelRect{300, 100, 700, 500});
    region.Exclude(PixelRect{1200, 0, 1500, 400});
    for (auto _ : state) {
        CopyRect(target.View(), &region, 0, 200, 1920, 72, source.View(), 0, 0);
        benchmark::DoNotOptimize(target.Pixels());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 72);
}
BENCHMARK(BM_RegionClippedCopy1920x72)->Unit(benchmark::kMicrosecond);
