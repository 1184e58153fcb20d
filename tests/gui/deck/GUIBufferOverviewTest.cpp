// The track overview strip on the window-less toolkit fixture, over a real
// decoded-audio cache and a generator song: the tick columns of a
// 10-minute song, the palette and its bad bytes, the arrowheads' edges, what
// a position redraw may touch, the knob's search fractions and the rows the
// strip builds from the cache's records.
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/OverviewFiller.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/SyntheticRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using testsupport::CGeneratorReader;
using testsupport::CGeneratorSong;

constexpr int32_t kLeft = 20;
constexpr int32_t kTop = 40;
constexpr int32_t kStripWidth = 300;
constexpr int32_t kStripHeight = 24;
constexpr uint32_t kSentinel = 0x123456;
constexpr int64_t kTenMinutes = 44100LL * 600;

// An arrowhead's opaque pixel: each channel (255 x colour) >> 8.
uint32_t Opaque(uint32_t colour)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((255u * ((colour >> shift) & 0xFF)) >> 8) << shift;
    return out;
}

uint32_t Profile(const char16_t* name)
{
    return GetColorManager().GetColor(CColorManager::GetColorIndex(name)) & 0xFFFFFF;
}

class OverviewTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        CColorManager& colors = GetColorManager();
        const std::pair<const char16_t*, const char16_t*> slots[] = {
            {u"kRGBInfoDisplay", u"121A24"}, {u"kRGBTrackOverviewPlayhead", u"FFFFFF"},
            {u"kRGBLoopOnColor", u"00AA00"}, {u"kRGBLoopOffColor", u"005500"}};
        for (const auto& [name, value] : slots) {
            char before[8];
            std::snprintf(before, sizeof before, "%06X", Profile(name));
            m_savedColours.emplace_back(name, Utf8ToWide(before));
            colors.SetColorFromText(name, value);
        }
        MakeSong(kTenMinutes);
    }
    void TearDown() override
    {
        m_strip.reset();
        DropSong();
        // The profile is the process's: later tests see it as it was.
        for (const auto& [name, value] : m_savedColours)
            GetColorManager().SetColorFromText(name, value);
        GUIToolkitFixture::TearDown();
    }

    void MakeSong(int64_t frames)
    {
        m_song = new CGeneratorSong(44100.0, frames);
        m_cache = std::make_unique<VAdariroDodAzadoz>(&m_parameters);
        m_cache->SetSong(m_song);
        m_reader = std::make_unique<CGeneratorReader>(m_song, m_cache.get(), false);
        m_strip = std::make_unique<CGUIBufferOverview>();
        SGUIAttributes attributes;
        attributes.Add(u"deck_id", u"0");
        if (m_reverse)
            attributes.Add(u"reverse", u"true");
        m_strip->ApplyAttributes(attributes);
        m_strip->SetPartsSource([this] {
            return SDeckViewParts{m_song, m_reader.get(), m_cache.get(), nullptr, &m_filler};
        });
        m_strip->SetBounds(kLeft, kTop, kStripWidth, kStripHeight);
    }
    void DropSong()
    {
        m_strip.reset();
        m_reader.reset();
        if (m_overview)
            m_overview->Release(); // the song holds it while someone does
        m_overview = nullptr;
        if (m_cache)
            m_cache->SetSong(nullptr);
        m_cache.reset();
        if (m_song)
            m_song->Drop();
        m_song = nullptr;
    }

    // Every row's 16 cells set to `cell`.
    void FillOverview(uint8_t cell)
    {
        if (m_overview == nullptr)
            m_overview = GetOrCreateSongOverview(m_song);
        std::array<uint8_t, 16> row{};
        row.fill(cell);
        for (int r = 0; r < CSongOverview::kRows; ++r)
            m_overview->SetRow(r, row.data(), 16);
    }
    void SetPositionSeconds(double seconds) { m_reader->ReportPlayPosition(0, seconds, 0.0); }

    void Draw()
    {
        BeginLayerDraw();
        m_strip->Draw();
        EndLayerDraw();
    }
    // The pixel of the strip at a column and a row from its top.
    uint32_t Pixel(int32_t column, int32_t row) const { return LayerPixel(kLeft + column, kTop + row); }
    void FillStrip(uint32_t colour)
    {
        const platform::SurfaceView view = GetMainLayer()->View();
        for (int32_t y = kTop; y < kTop + kStripHeight; ++y)
            for (int32_t x = kLeft; x < kLeft + kStripWidth; ++x)
                view.Row(y)[x] = colour;
    }

    // The deck's builder as the strip sees it: only the view it serves.
    struct CViewRecorder : public IOverviewFiller {
        void SetSong(CSongInfo*) override {}
        void SetEnabled(bool) override {}
        void SetView(IOverviewView* v) override { view = v; }
        IOverviewView* GetView() const override { return view; }
        IOverviewView* view = nullptr;
    };

    CBufferParameters m_parameters = CBufferParameters::ForDeck();
    CViewRecorder m_filler;
    CGeneratorSong* m_song = nullptr;
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
    std::unique_ptr<CGeneratorReader> m_reader;
    std::unique_ptr<CGUIBufferOverview> m_strip;
    CSongOverview* m_overview = nullptr;
    bool m_reverse = false;
    std::vector<std::pair<std::u16string, std::u16string>> m_savedColours;
};

TEST(OverviewRules, TheTickColumnsOfATenMinuteSongOnA300PixelStrip)
{
    std::set<int32_t> ticks;
    for (int32_t i = 0; i < 300; ++i)
        if (IsOverviewTickColumn(i, 300, 10.0))
            ticks.insert(i);
    EXPECT_EQ(ticks, (std::set<int32_t>{29, 59, 89, 119, 147, 148, 149, 179, 209, 239, 269, 297, 298, 299}));
    EXPECT_FALSE(IsOverviewTickColumn(29, 300, 0.0)); // no format, no ticks
}

TEST(OverviewRules, KnobValuesAsSearchFractions)
{
    const struct {
        double value, fraction;
    } cases[] = {{0.0, -1.0}, {1.0, -1.0}, {2.0, -1.0}, {2.5, 0.0}, {5.0, 0.0},
                 {63.5, 0.5}, {122.0, 1.0}, {127.0, 1.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TrackSearchFraction(c.value), c.fraction) << c.value;
}

TEST(OverviewRules, ThePaletteAndItsBadBytes)
{
    EXPECT_EQ(OverviewCellColour(0), 0u);
    EXPECT_EQ(OverviewCellColour(1), 0u); // empty
    EXPECT_EQ(OverviewCellColour(36 * 3 + 6 * 2 + 1), 0x996633u);
    EXPECT_EQ(OverviewCellColour(215), 0xFFFFFFu);
    for (int n = 216; n < 256; ++n)
        EXPECT_EQ(OverviewCellColour(uint8_t(n)), 0u) << n;
}

TEST_F(OverviewTest, TickColumnsAreLighterOverTheWholeThickness)
{
    FillOverview(36 * 3 + 6 * 2 + 1);
    SetPositionSeconds(300.0); // the playhead at column 150, off the edge rows read here
    Draw();
    const uint32_t background = Profile(u"kRGBInfoDisplay");
    uint32_t lighter = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        lighter |= std::min<uint32_t>(((background >> shift) & 0xFF) + 68, 255) << shift;
    std::set<int32_t> ticks;
    for (int32_t i = 0; i < kStripWidth; ++i) {
        const uint32_t far = Pixel(i, kStripHeight - 1);
        ASSERT_TRUE(far == background || far == lighter) << i;
        if (far == lighter)
            ticks.insert(i);
    }
    EXPECT_EQ(ticks, (std::set<int32_t>{29, 59, 89, 119, 147, 148, 149, 179, 209, 239, 269, 297, 298, 299}));
    // In the band a cell's colour; on a tick column lightened.
    const int32_t middle = kStripHeight / 2;
    EXPECT_EQ(Pixel(10, middle), 0x996633u);
    EXPECT_EQ(Pixel(29, middle), LightenColor(0x996633, 68 * 257));
}

TEST_F(OverviewTest, CellBytesAbove215DrawEmpty)
{
    const uint32_t background = Profile(u"kRGBInfoDisplay");
    const int32_t middle = kStripHeight / 2;
    const struct {
        uint8_t cell;
        uint32_t colour;
    } cases[] = {{215, 0xFFFFFF}, {1, background}, {216, background}, {223, background}, {255, background}};
    for (const auto& c : cases) {
        FillOverview(c.cell);
        m_strip->SetDirty(true);
        Draw();
        for (int32_t i : {3, 100, 200})
            EXPECT_EQ(Pixel(i, middle), c.colour) << int(c.cell) << " column " << i;
    }
}

TEST_F(OverviewTest, ASongOfNoLengthDrawsNoPlayheadMarkersOrBand)
{
    DropSong();
    MakeSong(0);
    FillOverview(215);
    m_song->SetCuePoint(0, 0xFF0000, 0);
    SetPositionSeconds(0.0);
    FillStrip(kSentinel);
    Draw();
    const uint32_t background = Profile(u"kRGBInfoDisplay");
    for (int32_t y = 0; y < kStripHeight; ++y)
        for (int32_t x = 0; x < kStripWidth; ++x)
            ASSERT_EQ(Pixel(x, y), background) << x << "," << y;
}

TEST_F(OverviewTest, ReverseSwapsTheEdgesOfPlayheadAndCues)
{
    for (bool reverse : {false, true}) {
        m_reverse = reverse;
        DropSong();
        MakeSong(kTenMinutes);
        FillOverview(1);
        m_song->SetCuePoint(200 * 1000, 0xFF0000, 0); // 200 s: column 100
        SetPositionSeconds(400.0);                     // column 200
        Draw();
        const int32_t nearRow = 0, farRow = kStripHeight - 1;
        const uint32_t playhead = Opaque(Profile(u"kRGBTrackOverviewPlayhead"));
        // The tip columns o - 1 and o are opaque from the arrow's edge in.
        EXPECT_EQ(Pixel(200, reverse ? farRow : nearRow), playhead) << reverse;
        EXPECT_NE(Pixel(200, reverse ? nearRow : farRow), playhead) << reverse;
        EXPECT_EQ(Pixel(100, reverse ? nearRow : farRow), Opaque(0xFF0000)) << reverse;
        EXPECT_NE(Pixel(100, reverse ? farRow : nearRow), Opaque(0xFF0000)) << reverse;
        EXPECT_EQ(Pixel(99, reverse ? nearRow + 9 : farRow - 9), Opaque(0xFF0000)) << reverse;
    }
}

TEST_F(OverviewTest, APositionRedrawChangesNoPixelOutsideTheThirteenColumnsAroundThePlayhead)
{
    FillOverview(36 * 3 + 6 * 2 + 1);
    m_song->SetCuePoint(151 * 2 * 1000, 0x00FF00, 0); // column 151, inside the window
    m_song->SetCuePoint(100 * 2 * 1000, 0xFF0000, 1); // column 100, outside
    SetPositionSeconds(300.2);                        // column 150
    // The first updates copy the reader's loop and cue and the cache's
    // decoded range, each a full redraw.
    for (int i = 0; i < 4 && m_strip->IsDirty(); ++i) {
        Draw();
        m_strip->Update();
    }
    ASSERT_FALSE(m_strip->IsDirty());
    // Within the same column: the reader's position moved, so the next
    // update asks for a position redraw only.
    SetPositionSeconds(301.5);
    m_strip->Update();
    ASSERT_TRUE(m_strip->IsPositionRedrawPending());
    ASSERT_FALSE(m_strip->IsFullRedrawPending());
    FillStrip(kSentinel);
    Draw();
    const int32_t p = 150;
    for (int32_t y = 0; y < kStripHeight; ++y)
        for (int32_t x = 0; x < kStripWidth; ++x) {
            const bool inside = x >= p - 6 && x <= p + 6;
            if (inside)
                ASSERT_NE(Pixel(x, y), kSentinel) << x << "," << y;
            else
                ASSERT_EQ(Pixel(x, y), kSentinel) << x << "," << y;
        }
    EXPECT_EQ(Pixel(151, kStripHeight - 1), Opaque(0x00FF00)); // the cue in the window drawn again
}

// The strip serves its deck's overview builder: it binds itself on the
// first update, shows the builder the deck's song, and leaves it when it
// goes.
TEST_F(OverviewTest, TheStripBindsItselfToItsDecksBuilderAndLeavesIt)
{
    EXPECT_EQ(m_filler.view, nullptr);
    m_strip->Update();
    ASSERT_EQ(m_filler.view, m_strip.get());
    EXPECT_EQ(m_filler.view->GetShownSong(), m_song);
    m_strip.reset();
    EXPECT_EQ(m_filler.view, nullptr);
}

TEST_F(OverviewTest, SetDirtyFalseStillForcesAFullRedraw)
{
    Draw();
    EXPECT_FALSE(m_strip->IsDirty());
    EXPECT_FALSE(m_strip->IsFullRedrawPending());
    m_strip->SetDirty(false);
    EXPECT_TRUE(m_strip->IsDirty());
    EXPECT_TRUE(m_strip->IsFullRedrawPending());
    FillStrip(kSentinel);
    Draw();
    int32_t left = 0;
    for (int32_t x = 0; x < kStripWidth; ++x)
        left += Pixel(x, kStripHeight / 2) == kSentinel;
    EXPECT_EQ(left, 0);
}

TEST_F(OverviewTest, TheStripBuildsTheRowsOfDecodedRecordsItself)
{
    DropSong();
    MakeSong(44100 * 30);
    for (int32_t k = 0; k <= m_cache->GetLastBlock(); ++k)
        testsupport::StoreSyntheticRecords(*m_cache, k, [](int32_t n, CAmplitudeHistogram* halves,
                                                            CSpectralRecord& r) {
            for (int half = 0; half < 2; ++half)
                halves[half].counts[36 + n % 8] = 92;
            for (int b = 0; b < 8; ++b)
                r.left[b] = r.right[b] = 0.3f;
        });
    m_cache->DecodedRun();
    m_overview = GetOrCreateSongOverview(m_song);
    CSongOverview* overview = m_overview;
    ASSERT_FALSE(overview->IsRowFilled(0));
    // While the deck's builder (another thread) holds the strip's lock the
    // strip builds none, and does not wait for it.
    std::atomic<bool> locked{false}, release{false};
    std::thread builder([&] {
        m_strip->Lock();
        locked = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_strip->Unlock();
    });
    while (!locked)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(m_strip->IsBusy());
    Draw();
    release = true;
    builder.join();
    EXPECT_FALSE(overview->IsRowFilled(0));
    EXPECT_FALSE(m_strip->IsRowBuilt(0));
    m_strip->SetDirty(true);
    Draw();
    const int32_t first = m_cache->GetRunStart(), end = m_cache->GetRunEnd();
    ASSERT_LT(first, end);
    int32_t built = 0;
    for (int32_t row = 0; row < CSongOverview::kRows; ++row) {
        int32_t r = row;
        int64_t start = 0, stop = 0;
        CSongOverview::GetOverviewRowSpan(r, start, stop, 44100 * 30, m_cache->GetFramesPerBlock(),
                                          m_cache->GetAnalysisFramesPerBlock());
        const bool decoded = start >= int64_t(first) * m_cache->GetAnalysisFramesPerBlock() &&
                             stop <= int64_t(end) * m_cache->GetAnalysisFramesPerBlock();
        EXPECT_EQ(m_strip->IsRowBuilt(row), decoded) << row;
        EXPECT_EQ(overview->IsRowFilled(row), decoded) << row;
        built += decoded;
    }
    EXPECT_GT(built, 0);
    // A new song on the deck builds its rows again.
    SendInternalMessage(kChangedSongDeck, nullptr, nullptr);
    EXPECT_FALSE(m_strip->IsRowBuilt(0));
}

} // namespace
