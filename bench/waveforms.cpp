// The deck views' drawing against a 16.7 ms frame (60 Hz): a full redraw of
// one 1920 x 72 waveform view (target under 1 ms, about 0.5 us a column),
// the full redraw of four such views in one draw-task pass (under 4 ms), a
// steady tick of four playing decks (each scrolls 2 columns), the same decks
// ticked every 16 ms as the program ticks (3 or 4 analysis points a tick),
// a full redraw of a 1920 x 8 beat strip (under 0.2 ms) and a full repaint
// of a 1900 x 24 track overview (under 0.5 ms). Each prints beside a
// memcpy of the same pixels in the same run; "frame share" is the figure
// over 16.7 ms. The views read a real decoded-audio cache filled with
// synthetic analysis records (every block present), as a deck's would be
// once decoded.
#include "deck/cache/VAdariroDodAzadoz.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/SongOverview.h"
#include "platform/WindowPresenter.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/SyntheticRecords.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kViewHeight = 72;
constexpr int32_t kStripHeight = 8;
constexpr int32_t kDecks = 4;
constexpr double kFrameMs = 1000.0 / 60.0;

void Apply(CGUIElement& element, const std::vector<std::pair<std::u16string, std::u16string>>& pairs)
{
    SGUIAttributes attributes;
    for (const auto& pair : pairs)
        attributes.Add(pair.first, pair.second);
    element.ApplyAttributes(attributes);
}

// Four decks' views over one cache of a 30 s song with synthetic records:
// a spread of densities and band energies that changes from point to point.
class Rig {
public:
    Rig() : m_presenter(kWidth, kDecks * (kViewHeight + kStripHeight + 4))
    {
        InitMessageBus();
        InitTaskList();
        SetWindowPresenter(&m_presenter);
        InitGUIGlobals(CBigRect(0, kDecks * (kViewHeight + kStripHeight + 4), 0, kWidth));
        SetApplicationControllerExists(true);
        CGUIBuffer::SetStyleStoredOnDestruction(false);
        m_song = new testsupport::CGeneratorSong(44100.0, 44100 * 30);
        m_cache = std::make_unique<VAdariroDodAzadoz>(&m_parameters);
        m_cache->SetSong(m_song);
        for (int32_t k = 0; k <= m_cache->GetLastBlock(); ++k)
            FillBlock(k);
        m_reader = std::make_unique<testsupport::CGeneratorReader>(m_song, m_cache.get(), false);
        m_task = std::make_unique<CGUIBufferDrawTask>();
        Apply(*m_task, {{u"vgap", u"2"}, {u"halign", u"FILL"}});
        for (int d = 0; d < kDecks; ++d) {
            auto* strip = new CGUIBeatBuffer();
            Apply(*strip, {{u"min_width", u"1920"}, {u"min_height", u"8"}, {u"resizable_h", u"true"}});
            strip->SetSource(m_reader.get(), m_song, m_cache.get());
            strip->SetFallbackSpeed(1.0);
            strip->SetPositionSource([this, d] { return Position(d); });
            m_strips[static_cast<size_t>(d)] = strip;
            m_task->AddChild(strip);
            auto* view = new CGUIBuffer();
            Apply(*view, {{u"resizable_h", u"true"}});
            view->SetFallbackSpeed(1.0);
            view->SetPositionSource([this, d] { return Position(d); });
            m_views[static_cast<size_t>(d)] = view;
            m_task->AddChild(view);
        }
        m_views[0]->SetWaveformHeightMode(1); // 72 rows, every view
        m_task->AttachToParent(nullptr);
        m_task->SetBounds(0, 0, kWidth, kDecks * (kViewHeight + kStripHeight + 4));
        for (CGUIBuffer* view : m_views) {
            view->SetSong(m_song, m_reader.get());
            view->SetCache(m_cache.get());
        }
        DeliverPostedMessages();
        Tick();
    }

    ~Rig()
    {
        m_task.reset();
        m_reader.reset();
        m_cache->SetSong(nullptr);
        m_cache.reset();
        m_song->Drop();
        SetApplicationControllerExists(false);
        FreeGUIGlobals();
        SetWindowPresenter(nullptr);
        FreeTaskList();
        FreeMessageBus();
    }

    // Deck d's position: 10 s + d seconds + the columns moved so far.
    double Position(int d) const
    {
        const double pointsPerSample = double(m_cache->GetAnalysisFramesPerBlock()) / m_cache->GetFramesPerBlock();
        return (10.0 + d + m_seconds) * 44100.0 + 2.0 * m_columns / pointsPerSample;
    }

    void Tick()
    {
        m_task->Update();
        m_task->Run();
    }
    void Advance(int32_t columns) { m_columns += columns; }
    void AdvanceSeconds(double seconds) { m_seconds += seconds; }

    CGUIBuffer& View(int d) { return *m_views[static_cast<size_t>(d)]; }
    CGUIBeatBuffer& Strip(int d) { return *m_strips[static_cast<size_t>(d)]; }
    CGUIBufferDrawTask& Task() { return *m_task; }
    testsupport::CGeneratorSong* Song() const { return m_song; }
    VAdariroDodAzadoz* Cache() const { return m_cache.get(); }
    CBufferReader* Reader() const { return m_reader.get(); }

private:
    void FillBlock(int32_t k)
    {
        testsupport::StoreSyntheticRecords(*m_cache, k, [](int32_t n, CAmplitudeHistogram* halves, CSpectralRecord& r) {
            const int spread = 4 + n % 24;
            for (int half = 0; half < 2; ++half)
                for (int b = 36 - spread; b < 36 + spread; ++b) {
                    halves[half].counts[b] = static_cast<uint16_t>(180 / (2 * spread));
                    halves[half].positions[b] = 0.5f;
                }
            for (int b = 0; b < 8; ++b) {
                r.left[b] = 0.1f + 0.05f * ((n + b) % 9);
                r.right[b] = 0.1f + 0.05f * ((n + 2 * b) % 7);
            }
        });
    }

    platform::CMemoryWindowPresenter m_presenter;
    CBufferParameters m_parameters = CBufferParameters::ForDeck();
    testsupport::CGeneratorSong* m_song = nullptr;
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
    std::unique_ptr<testsupport::CGeneratorReader> m_reader;
    std::unique_ptr<CGUIBufferDrawTask> m_task;
    std::array<CGUIBuffer*, kDecks> m_views{};
    std::array<CGUIBeatBuffer*, kDecks> m_strips{};
    int64_t m_columns = 0;
    double m_seconds = 0.0;
};

void ReportFrameShare(benchmark::State& state)
{
    // Mean seconds an iteration, as a share of the 16.7 ms frame.
    state.counters["frame share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrameMs / 1000.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WaveformFullRedrawOneView(benchmark::State& state)
{
    Rig rig;
    CGUIBuffer& view = rig.View(0);
    for (auto _ : state) {
        view.SetFullRedraw(true);
        BeginLayerDraw();
        view.Draw();
        EndLayerDraw();
    }
    ReportFrameShare(state);
    state.counters["s a column"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("1920 x 72; target under 1 ms");
}
BENCHMARK(BM_WaveformFullRedrawOneView)->Unit(benchmark::kMicrosecond);

void BM_WaveformFullRedrawFourDecks(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        rig.Task().SetFullRedraw(true);
        rig.Task().Run(); // one layer draw for every view and strip
    }
    ReportFrameShare(state);
    state.SetLabel("4 x (1920 x 72 + 1920 x 8); target under 4 ms");
}
BENCHMARK(BM_WaveformFullRedrawFourDecks)->Unit(benchmark::kMicrosecond);

void BM_WaveformSteadyTickFourDecks(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        rig.Advance(2); // speed 1 at 60 Hz: 2 columns a tick
        rig.Tick();
    }
    ReportFrameShare(state);
    state.SetLabel("4 playing decks: 2 new columns each, the strips whole");
}
BENCHMARK(BM_WaveformSteadyTickFourDecks)->Unit(benchmark::kMicrosecond);

// The program's own rhythm: a tick every 16 ms, the decks at speed 1 (240
// analysis points a second: 3 or 4 points a tick, so half the strip steps
// are of an odd number of points).
void BM_WaveformTicksOf16MsFourDecks(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        rig.AdvanceSeconds(0.016);
        rig.Tick();
    }
    ReportFrameShare(state);
    state.SetLabel("4 playing decks, a tick every 16 ms");
}
BENCHMARK(BM_WaveformTicksOf16MsFourDecks)->Unit(benchmark::kMicrosecond);

void BM_BeatStripRedraw(benchmark::State& state)
{
    Rig rig;
    CGUIBeatBuffer& strip = rig.Strip(0);
    for (auto _ : state) {
        strip.MarkForRedraw();
        BeginLayerDraw();
        strip.Draw();
        EndLayerDraw();
    }
    ReportFrameShare(state);
    state.SetLabel("1920 x 8; target under 0.2 ms");
}
BENCHMARK(BM_BeatStripRedraw)->Unit(benchmark::kMicrosecond);

// The track overview of the rig's song (every row set, colours changing
// from cell to cell), 1900 x 24, repainted whole.
void BM_OverviewFullRepaint(benchmark::State& state)
{
    Rig rig;
    CSongOverview* overview = GetOrCreateSongOverview(rig.Song());
    for (int r = 0; r < CSongOverview::kRows; ++r) {
        std::array<uint8_t, CSongOverview::kRowBytes> row{};
        for (int k = 0; k < CSongOverview::kRowBytes; ++k)
            row[size_t(k)] = uint8_t(2 + (r * 7 + k * 13) % 214);
        overview->SetRow(r, row.data(), CSongOverview::kRowBytes);
    }
    {
        CGUIBufferOverview strip;
        strip.SetPartsSource([&rig] {
            return SDeckViewParts{rig.Song(), rig.Reader(), rig.Cache(), nullptr};
        });
        strip.SetBounds(10, 10, 1900, 24);
        BeginLayerDraw();
        strip.Draw(); // the rows of the decoded records are built once here
        EndLayerDraw();
        for (auto _ : state) {
            strip.SetDirty(true);
            BeginLayerDraw();
            strip.Draw();
            EndLayerDraw();
        }
    }
    overview->Release();
    ReportFrameShare(state);
    state.SetLabel("1900 x 24; target under 0.5 ms");
}
BENCHMARK(BM_OverviewFullRepaint)->Unit(benchmark::kMicrosecond);

// Peers: a memcpy of the same pixels.
void CopyPixels(benchmark::State& state, size_t pixels, const char* label)
{
    std::vector<uint32_t> from(pixels, 0x123456), to(pixels);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), pixels * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    ReportFrameShare(state);
    state.SetLabel(label);
}

void BM_PeerMemcpyOneView(benchmark::State& state)
{
    CopyPixels(state, size_t(kWidth) * kViewHeight, "peer: memcpy of 1920 x 72 pixels");
}
BENCHMARK(BM_PeerMemcpyOneView)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpyFourDecks(benchmark::State& state)
{
    CopyPixels(state, size_t(kWidth) * (kViewHeight + kStripHeight) * kDecks,
               "peer: memcpy of 4 x (1920 x 72 + 1920 x 8) pixels");
}
BENCHMARK(BM_PeerMemcpyFourDecks)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpyBeatStrip(benchmark::State& state)
{
    CopyPixels(state, size_t(kWidth) * kStripHeight, "peer: memcpy of 1920 x 8 pixels");
}
BENCHMARK(BM_PeerMemcpyBeatStrip)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpyOverview(benchmark::State& state)
{
    CopyPixels(state, size_t(1900) * 24, "peer: memcpy of 1900 x 24 pixels");
}
BENCHMARK(BM_PeerMemcpyOverview)->Unit(benchmark::kMicrosecond);

} // namespace
