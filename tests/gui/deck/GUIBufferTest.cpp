// The scrolling waveform view and its draw task on the window-less toolkit
// fixture, over a real decoded-audio cache filled with synthetic records:
// what a tick repaints, where the needle sits, which messages reach which
// deck, and how the task draws its views.
#include "control/ControllerState.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SyntheticRecords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using testsupport::CGeneratorReader;
using testsupport::CGeneratorSong;

constexpr int32_t kLeft = 10;
constexpr int32_t kTop = 10;
constexpr int32_t kViewWidth = 400;
constexpr int32_t kViewHeight = 36;
constexpr uint32_t kSentinel = 0x123456;

void Apply(CGUIElement& element, const std::vector<std::pair<std::u16string, std::u16string>>& pairs)
{
    SGUIAttributes attributes;
    for (const auto& pair : pairs)
        attributes.Add(pair.first, pair.second);
    element.ApplyAttributes(attributes);
}

class WaveformViewTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        m_env.Set("XDG_CONFIG_HOME", m_config.Path().string());
        CGUIBuffer::ResetHeightDivisor();
        m_song = new CGeneratorSong(44100.0, 44100 * 30);
        m_cache = std::make_unique<VAdariroDodAzadoz>(&m_parameters);
        m_cache->SetSong(m_song);
        for (int32_t k = 0; k <= m_cache->GetLastBlock(); ++k)
            PutBlock(k);
        m_reader = std::make_unique<CGeneratorReader>(m_song, m_cache.get(), false);

        m_task = new CGUIBufferDrawTask();
        Apply(*m_task, {{u"vgap", u"2"}, {u"halign", u"FILL"}});
        m_views[0] = MakeView(0);
        m_views[1] = MakeView(1);
        m_root.reset(m_task);
        m_task->AttachToParent(nullptr);
        m_task->SetBounds(kLeft, kTop, kViewWidth, 2 * kViewHeight + 2);
        m_views[0]->SetSong(m_song, m_reader.get());
        m_views[0]->SetCache(m_cache.get());
        m_views[0]->SetPositionSource([this] { return m_position; });
        Ticks(3);
    }

    void TearDown() override
    {
        m_root.reset();
        m_reader.reset();
        m_cache->SetSong(nullptr);
        m_cache.reset();
        m_song->Drop();
        SetControllerMode(kDisconnectedMode);
        GUIToolkitFixture::TearDown();
    }

    CGUIBuffer* MakeView(int deck)
    {
        auto* view = new CGUIBuffer();
        Apply(*view, {{u"resizable_h", u"true"}, {u"deck_id", deck == 0 ? u"0" : u"1"}});
        view->SetFallbackSpeed(1.0);
        m_task->AddChild(view);
        return view;
    }

    // Records of block k: point n has 92 samples per half point in bin
    // 36 + (n mod 8), and band energies 0.3.
    void PutBlock(int32_t k)
    {
        testsupport::StoreSyntheticRecords(*m_cache, k, [](int32_t n, CAmplitudeHistogram* halves, CSpectralRecord& r) {
            for (int half = 0; half < 2; ++half) {
                halves[half].counts[36 + n % 8] = 92;
                halves[half].positions[36 + n % 8] = 0.5f;
            }
            for (int b = 0; b < 8; ++b)
                r.left[b] = r.right[b] = 0.3f;
        });
    }

    // The display position of column c's middle (speed 1: 2 points a column).
    void MoveToColumn(int32_t column)
    {
        const double points = 2.0 * column + 1.0;
        m_position = points * m_cache->GetFramesPerBlock() / m_cache->GetAnalysisFramesPerBlock();
    }

    void FillRing(CGUIBuffer* view, uint32_t colour)
    {
        CGUISurface* ring = view->GetRing();
        for (int32_t y = 0; y < ring->GetFrameHeight(); ++y)
            for (int32_t x = 0; x < ring->GetFrameWidth(); ++x)
                ring->GetPixels()[y * ring->GetStride() + x] = colour;
    }

    int32_t ViewTop(int index) const { return m_views[index]->GetRect().top; }

    testsupport::TempDir m_config;
    testsupport::ScopedEnvironment m_env;
    CBufferParameters m_parameters = CBufferParameters::ForDeck();
    CGeneratorSong* m_song = nullptr;
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
    std::unique_ptr<CGeneratorReader> m_reader;
    CGUIBufferDrawTask* m_task = nullptr;
    CGUIBuffer* m_views[2] = {};
    double m_position = 0.0;
};

TEST_F(WaveformViewTest, ViewsFillTheTaskAndPreferTheirRows)
{
    EXPECT_EQ(m_views[0]->GetRect().right - m_views[0]->GetRect().left, kViewWidth);
    EXPECT_EQ(m_views[0]->GetRingLength(), kViewWidth);
    // Divisor 2: 36 rows, 46 with the beat-grid strip; divisor 1: 72 / 82.
    EXPECT_EQ(m_views[0]->GetHeight(), 36);
    m_views[0]->SetBeatGridView(true);
    EXPECT_EQ(m_views[0]->GetHeight(), 46);
    m_views[0]->SetWaveformHeightMode(1);
    EXPECT_EQ(m_views[0]->GetHeight(), 82);
    m_views[0]->SetBeatGridView(false);
    EXPECT_EQ(m_views[0]->GetHeight(), 72);
    EXPECT_EQ(CGUIBuffer::GetPreferredDivisor(), 1);
}

TEST_F(WaveformViewTest, AViewAndAStripWithoutASongDrawOnceAndThenStandStill)
{
    // An empty deck costs nothing once drawn: no tick finds it dirty again.
    CGUIBeatBuffer strip;
    strip.SetSize(kViewWidth, 8);
    strip.MoveTo(kLeft, 200);
    for (CGUIElement* element : std::initializer_list<CGUIElement*>{&strip, m_views[1]}) {
        element->Update();
        BeginLayerDraw();
        element->Draw();
        EndLayerDraw();
        for (int tick = 0; tick < 3; ++tick) {
            element->Update();
            EXPECT_FALSE(element->IsDirty()) << (element == &strip ? "strip " : "view ") << tick;
        }
    }
}

TEST_F(WaveformViewTest, NeedleIsBlackWhiteBlackAtTheMiddle)
{
    MoveToColumn(1200);
    Ticks(2);
    const int32_t y = ViewTop(0) + 5;
    const int32_t middle = kLeft + kViewWidth / 2;
    EXPECT_EQ(LayerPixel(middle - 1, y), 0x000000u);
    EXPECT_EQ(LayerPixel(middle, y), 0xFFFFFFu);
    EXPECT_EQ(LayerPixel(middle + 1, y), 0x000000u);
    EXPECT_NE(LayerPixel(middle + 5, y), 0xFFFFFFu);
    EXPECT_EQ(m_views[0]->GetDrawnColumn(), 1200);
}

TEST_F(WaveformViewTest, AJumpOfAWholeWindowIsAFullRedrawOneColumnLessAScroll)
{
    MoveToColumn(1000);
    Ticks(2);
    m_views[0]->ClearPaintedColumns();
    MoveToColumn(1000 + kViewWidth);
    Tick();
    EXPECT_EQ(m_views[0]->GetPaintedColumns(), kViewWidth);
    m_views[0]->ClearPaintedColumns();
    MoveToColumn(1000 + 2 * kViewWidth - 1);
    Tick();
    EXPECT_EQ(m_views[0]->GetPaintedColumns(), kViewWidth - 1);
    // A step of 3 paints the 3 new columns and restores the old needle's 3.
    m_views[0]->ClearPaintedColumns();
    MoveToColumn(1000 + 2 * kViewWidth + 2);
    Tick();
    EXPECT_EQ(m_views[0]->GetPaintedColumns(), 6);
}

TEST_F(WaveformViewTest, MovingBackwardsDrawsAtTheWindowStart)
{
    MoveToColumn(3000);
    Ticks(2);
    FillRing(m_views[0], kSentinel);
    MoveToColumn(2995);
    Tick();
    const int32_t y = ViewTop(0) + 3;
    for (int32_t x = 0; x < 5; ++x)
        EXPECT_NE(LayerPixel(kLeft + x, y), kSentinel) << x;
    for (int32_t x = 5; x < kViewWidth / 2 - 1; ++x)
        ASSERT_EQ(LayerPixel(kLeft + x, y), kSentinel) << x;
    EXPECT_EQ(LayerPixel(kLeft + kViewWidth / 2, y), 0xFFFFFFu);
    // The old needle, now 5 columns right of the middle, is painted over.
    for (int32_t x = kViewWidth / 2 + 4; x <= kViewWidth / 2 + 6; ++x) {
        EXPECT_NE(LayerPixel(kLeft + x, y), kSentinel) << x;
        EXPECT_NE(LayerPixel(kLeft + x, y), 0xFFFFFFu) << x;
    }
    for (int32_t x = kViewWidth / 2 + 7; x < kViewWidth; ++x)
        ASSERT_EQ(LayerPixel(kLeft + x, y), kSentinel) << x;
}

TEST_F(WaveformViewTest, ColumnsOutsideTheSongAreEmpty)
{
    MoveToColumn(10); // the window starts 190 columns before the song
    Ticks(2);
    const int32_t y = ViewTop(0) + 3;
    EXPECT_EQ(LayerPixel(kLeft + 20, y), 0x111111u);
    bool painted = false;
    for (int32_t r = 0; r < kViewHeight; ++r)
        painted = painted || LayerPixel(kLeft + 300, ViewTop(0) + r) != 0x111111u;
    EXPECT_TRUE(painted);
}

TEST_F(WaveformViewTest, AViewWithoutASongShowsTheEmptyColourAndTheNeedle)
{
    const int32_t slot = CColorManager::GetColorIndex(u"kRGBInfoDisplay");
    const uint32_t fill = GetColorManager().GetColor(slot) & 0xFFFFFF;
    const int32_t y = ViewTop(1) + 3;
    EXPECT_EQ(LayerPixel(kLeft + 3, y), fill);
    EXPECT_EQ(LayerPixel(kLeft + kViewWidth - 3, y), fill);
    EXPECT_EQ(LayerPixel(kLeft + kViewWidth / 2, y), 0xFFFFFFu);
}

// An inset view draws inside its margin: the outer kInsetMargin pixels on
// every side take the panel's colour and the waveform (here the empty
// colour and the needle) starts inside them; back out of the margin the
// view reaches its edges again. Setting the flag asks for a redraw.
TEST_F(WaveformViewTest, AnInsetViewDrawsInsideItsMargin)
{
    auto colour = [](const char16_t* slot) {
        return GetColorManager().GetColor(CColorManager::GetColorIndex(slot)) & 0xFFFFFF;
    };
    GetColorManager().SetColorFromText(u"kRGBDeckBackground", u"224466");
    const uint32_t fill = colour(u"kRGBInfoDisplay");
    const uint32_t panel = colour(u"kRGBDeckBackground");
    ASSERT_NE(fill, panel);
    CGUIBuffer* view = m_views[1];
    const CBigRect r = view->GetRect();
    const int32_t m = CGUIBuffer::kInsetMargin;
    const int32_t midY = (r.top + r.bottom) / 2;
    ASSERT_FALSE(view->IsDirty());
    view->SetInset(true);
    EXPECT_TRUE(view->IsDirty());
    Ticks(2);
    for (int32_t d = 0; d < m; ++d) {
        EXPECT_EQ(LayerPixel(r.left + d, midY), panel) << d;
        EXPECT_EQ(LayerPixel(r.right - 1 - d, midY), panel) << d;
        EXPECT_EQ(LayerPixel(r.left + 20, r.top + d), panel) << d;
        EXPECT_EQ(LayerPixel(r.left + 20, r.bottom - 1 - d), panel) << d;
    }
    EXPECT_EQ(LayerPixel(r.left + m, midY), fill);
    EXPECT_EQ(LayerPixel(r.left + 20, r.top + m), fill);
    EXPECT_EQ(LayerPixel(r.right - 1 - m, midY), fill);
    EXPECT_EQ(LayerPixel(r.left + kViewWidth / 2, midY), 0xFFFFFFu) << "the needle stays in the middle";

    view->SetInset(false);
    Ticks(2);
    EXPECT_EQ(LayerPixel(r.left, midY), fill);
    EXPECT_EQ(LayerPixel(r.left + 20, r.top), fill);
}

TEST_F(WaveformViewTest, AStandingDeckKeepsTheLastColumnWidth)
{
    MoveToColumn(1000);
    Ticks(2);
    m_views[0]->SetFallbackSpeed(0.0); // velocity 0: no division by zero
    m_views[0]->SetFullRedraw(true);
    Ticks(2);
    EXPECT_EQ(m_views[0]->GetSpeed(), 1.0);
    EXPECT_EQ(m_views[0]->GetDrawnColumn(), 1000);
    m_views[0]->SetFallbackSpeed(2.0);
    Ticks(2);
    EXPECT_EQ(m_views[0]->GetSpeed(), 2.0);
    EXPECT_EQ(m_views[0]->GetDrawnColumn(), 500);
}

TEST_F(WaveformViewTest, JogWheelMessagesReachOnlyTheirDeck)
{
    SendInternalMessage(kJogWheelInA, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(m_views[0]->IsLoopInAdjust());
    EXPECT_FALSE(m_views[1]->IsLoopInAdjust());
    SendInternalMessage(kJogWheelOutB, reinterpret_cast<void*>(1), nullptr);
    EXPECT_FALSE(m_views[0]->IsLoopOutAdjust());
    EXPECT_TRUE(m_views[1]->IsLoopOutAdjust());
    EXPECT_TRUE(m_views[1]->IsOutPriority());
    SendInternalMessage(kJogWheelInB, reinterpret_cast<void*>(1), nullptr);
    EXPECT_TRUE(m_views[1]->IsLoopInAdjust());
    EXPECT_FALSE(m_views[1]->IsOutPriority());
    SendInternalMessage(kJogWheelInA, nullptr, nullptr);
    EXPECT_FALSE(m_views[0]->IsLoopInAdjust());
}

TEST_F(WaveformViewTest, OnlyMarkerAndLoopPanelMessagesReportHandled)
{
    EXPECT_TRUE(m_views[0]->OnMessage(kUpdateLoopPanel, nullptr, nullptr));
    EXPECT_TRUE(m_views[0]->OnMessage(kSongMarkerChanged, m_song, nullptr));
    EXPECT_FALSE(m_views[1]->OnMessage(kSongMarkerChanged, m_song, nullptr)); // not its song
    for (int32_t id : {kJogWheelInA, kForceFullWaveforms, kUpdateWaveforms, kBufferSize, kConnectedMode,
                       kDisconnectedMode, kNS6Mode, kUpdateColors, kHorizontalWaveforms})
        EXPECT_FALSE(m_views[0]->OnMessage(id, nullptr, nullptr)) << id;
}

TEST_F(WaveformViewTest, LayoutOptionsActOnlyOnPropertyZero)
{
    SetControllerMode(kConnectedMode);
    CRecordingReceiver forced({kForceFullWaveforms});
    UserIO_IntMessageData message;
    message.id = kLayoutOptions;
    message.deck = 0;
    message.value = 2;
    message.property = -1;
    m_views[0]->OnUserOutput(message);
    EXPECT_TRUE(m_views[0]->IsHorizontal());
    EXPECT_EQ(forced.Count(kForceFullWaveforms), 0u);
    EXPECT_FALSE(m_views[0]->IsLabelAtFarEnd());
    // Property 0, value 2: vertical, full-height waveforms, label far.
    message.property = 0;
    m_views[0]->OnUserOutput(message);
    EXPECT_FALSE(m_views[0]->IsHorizontal());
    ASSERT_EQ(forced.Count(kForceFullWaveforms), 1u);
    EXPECT_EQ(forced.Last(kForceFullWaveforms)->data, reinterpret_cast<void*>(1));
    EXPECT_TRUE(m_views[0]->IsForceFull());
    EXPECT_EQ(CGUIBuffer::GetHeightDivisor(), 1);
    EXPECT_TRUE(m_views[0]->IsLabelAtFarEnd());
    // Value 0: horizontal again; the force-full message carries 0.
    message.value = 0;
    m_views[0]->OnUserOutput(message);
    EXPECT_TRUE(m_views[0]->IsHorizontal());
    EXPECT_EQ(forced.Last(kForceFullWaveforms)->data, nullptr);
}

TEST_F(WaveformViewTest, TheTaskDrawsEveryViewInOnePassAndNothingWhileHidden)
{
    MoveToColumn(1500);
    Tick();
    const int64_t before = m_task->GetPassCount();
    MoveToColumn(1510);
    m_views[1]->SetFullRedraw(true);
    Tick();
    EXPECT_EQ(m_task->GetPassCount(), before + 1); // one layer draw for both views
    EXPECT_EQ(m_views[0]->GetDrawnColumn(), 1510);
    // A dirty view makes the task dirty in the same tick's update.
    m_task->SetDirty(false);
    MoveToColumn(1520);
    m_task->Update();
    EXPECT_TRUE(m_views[0]->IsDirty());
    EXPECT_TRUE(m_task->IsDirty());
    // Hidden: priority -10, and Draw draws nothing.
    m_task->DetachFromParent(nullptr);
    EXPECT_LT(m_task->GetPriority(Now()), 0.0f);
    m_views[0]->ClearPaintedColumns();
    m_task->Draw();
    EXPECT_EQ(m_views[0]->GetPaintedColumns(), 0);
}

TEST_F(WaveformViewTest, MarkersAndCueWedgesSitOnTheirColumns)
{
    // Cue 1 at 10 s, drawn while the song's format is known.
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        m_song->SetCuePoint(10000, 0xFF0000, 0);
    }
    const double pointsPerMs = m_cache->GetAnalysisFramesPerBlock() * 44.1 / m_cache->GetFramesPerBlock();
    const int32_t cueColumn = static_cast<int32_t>(10000 * pointsPerMs / 2.0);
    MoveToColumn(cueColumn - 50);
    SendInternalMessage(kUpdateLoopPanel, nullptr, nullptr);
    Ticks(2);
    const int32_t x = kLeft + kViewWidth / 2 + 50;
    EXPECT_EQ(LayerPixel(x, ViewTop(0)), 0xFF0000u);
    EXPECT_EQ(LayerPixel(x, ViewTop(0) + kViewHeight - 1), 0xFF0000u);
    EXPECT_NE(LayerPixel(x - 9, ViewTop(0)), 0xFF0000u);
}

TEST_F(WaveformViewTest, WritesStayInsideTheRingAndTheLayer)
{
    // A view hanging over the layer's right edge, then rings of a few
    // pixels (fewer rows than the waveform has): every column, needle,
    // marker and grid write stays inside (the sanitizer watches), and the
    // layer beside the view is left alone.
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        m_song->SetCuePoint(10000, 0x00FF00, 0);
    }
    m_views[0]->SetBeatGridView(true);
    MoveToColumn(1196);
    m_task->SetBounds(kWidth - 150, kTop, kViewWidth, 2 * kViewHeight + 2);
    Ticks(3);
    EXPECT_EQ(m_views[0]->GetDrawnColumn(), 1196);
    EXPECT_NE(LayerPixel(kWidth - 1, ViewTop(0) + 2), kSentinel);
    for (const auto& size : {std::make_pair(3, 2), std::make_pair(1, 1), std::make_pair(7, 82)}) {
        m_views[0]->SetSize(size.first, size.second);
        m_views[0]->MoveTo(kLeft, 200);
        // The layer around the view's place holds the sentinel.
        CGUISurface* layer = GetMainLayer();
        for (int32_t y = 195; y < 295; ++y)
            for (int32_t x = 0; x < 40; ++x)
                layer->GetPixels()[y * layer->GetStride() + x] = kSentinel;
        for (int step = 0; step < 4; ++step) {
            MoveToColumn(1190 + 3 * step);
            m_views[0]->Update();
            BeginLayerDraw();
            m_views[0]->Draw();
            EndLayerDraw();
        }
        EXPECT_EQ(m_views[0]->GetRingLength(), size.first);
        int outside = 0;
        for (int32_t y = 195; y < 295; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const bool inView = x >= kLeft && x < kLeft + size.first && y >= 200 && y < 200 + size.second;
                if (!inView)
                    outside += LayerPixel(x, y) != kSentinel;
            }
        EXPECT_EQ(outside, 0) << size.first << "x" << size.second;
    }
}

// The painted pixels of many views and strips, hashed, against the hashes
// the straightforward column painting gave before it was made faster: a
// record spread whose bin positions differ (the half-point edges count), both
// styles and row divisors, whole and fractional column widths, cue wedges,
// a loop end, the beat grid and its bar numbers, scrolls both ways and
// columns outside the song.
class WaveformPixelsTest : public WaveformViewTest {
protected:
    void SetUp() override
    {
        InstallSongBeatGridHolders();
        m_gridWasEnabled = IsBeatGridEnabled();
        SetBeatGridEnabled(true);
        WaveformViewTest::SetUp();
        for (int32_t k = 0; k <= m_cache->GetLastBlock(); ++k)
            PutSpreadBlock(k);
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(m_song)) {
            holder->CreateGrids(0.0);
            if (CBeatGrid* grid = holder->Lock()) {
                grid->InitWithMarker(grid->GetSecondsPerUnit(), 0.37, 123.0);
                holder->Unlock();
            }
        }
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        m_song->SetCuePoint(10000, 0xFF8800, 0);
        m_song->SetCuePoint(10600, 0x00C0FF, 1);
    }

    void TearDown() override
    {
        CGUIBuffer::SetWaveformStyle(0);
        WaveformViewTest::TearDown();
        SetBeatGridEnabled(m_gridWasEnabled);
    }

    // Point n: bins 36 - s .. 36 + s - 1 (s = 4 + n mod 23) with counts and
    // bin positions that vary by bin and half; band energies by band.
    void PutSpreadBlock(int32_t k)
    {
        testsupport::StoreSyntheticRecords(*m_cache, k, [](int32_t n, CAmplitudeHistogram* halves, CSpectralRecord& r) {
            const int spread = 4 + n % 23;
            for (int half = 0; half < 2; ++half)
                for (int b = 36 - spread; b < 36 + spread; ++b) {
                    halves[half].counts[b] = static_cast<uint16_t>(20 + (n * 7 + b * 13 + half * 5) % 97);
                    halves[half].positions[b] = static_cast<float>((n * 3 + b * 5 + half) % 11) / 10.0f;
                }
            for (int b = 0; b < 8; ++b) {
                r.left[b] = 0.05f + 0.07f * static_cast<float>((n + b) % 9);
                r.right[b] = 0.02f + 0.09f * static_cast<float>((n + 2 * b) % 7);
            }
        });
    }

    static uint64_t Hash(uint64_t hash, CGUISurface& surface)
    {
        for (int32_t y = 0; y < surface.GetFrameHeight(); ++y)
            for (int32_t x = 0; x < surface.GetFrameWidth(); ++x) {
                hash ^= surface.GetPixels()[static_cast<std::ptrdiff_t>(y) * surface.GetStride() + x];
                hash *= 1099511628211ull;
            }
        return hash;
    }

    // A beat strip on the fixture's song: odd (one column past the last
    // pair) and tall (bars end above the bottom, so the fill shows).
    std::unique_ptr<CGUIBeatBuffer> MakeStrip(double speed, bool reversed)
    {
        auto strip = std::make_unique<CGUIBeatBuffer>();
        strip->SetSource(m_reader.get(), m_song, m_cache.get());
        strip->SetPositionSource([this] { return m_position; });
        strip->SetSize(kViewWidth + 1, 64);
        strip->MoveTo(kLeft, 200);
        strip->SetFallbackSpeed(speed);
        Apply(*strip, {{u"reversed", reversed ? u"true" : u"false"}});
        return strip;
    }
    // Draws the strip on the main layer and returns what it shows there,
    // row by row.
    std::vector<uint32_t> DrawStrip(CGUIBeatBuffer& strip)
    {
        BeginLayerDraw();
        strip.Draw();
        EndLayerDraw();
        std::vector<uint32_t> out;
        const CBigRect r = strip.GetRect();
        for (int32_t y = int32_t(r.top); y < int32_t(r.bottom); ++y)
            for (int32_t x = int32_t(r.left); x < int32_t(r.right); ++x)
                out.push_back(LayerPixel(x, y));
        return out;
    }
    // The strip's fill colour as the colour manager's text.
    static std::u16string FillText()
    {
        const int32_t slot = CColorManager::GetColorIndex(u"kRGBInfoDisplay");
        char text[16];
        std::snprintf(text, sizeof text, "%06X", slot >= 0 ? GetColorManager().GetColor(slot) & 0xFFFFFF : 0u);
        return std::u16string(text, text + std::strlen(text));
    }

    bool m_gridWasEnabled = false;
};

TEST_F(WaveformPixelsTest, ViewPixelsMatchTheStraightforwardPainting)
{
    const double pointsPerMs = m_cache->GetAnalysisFramesPerBlock() * 44.1 / m_cache->GetFramesPerBlock();
    const int32_t cueColumn = static_cast<int32_t>(10000 * pointsPerMs / 2.0);
    CGUIBuffer* view = m_views[0];
    uint64_t hash = 14695981039346656037ull;
    int runs = 0;
    for (int32_t style : {0, 1})
        for (int32_t divisor : {2, 1})
            for (double speed : {1.0, 1.37, 0.61})
                for (bool grid : {false, true}) {
                    CGUIBuffer::SetWaveformStyle(style);
                    view->SetWaveformHeightMode(divisor);
                    view->SetBeatGridView(grid);
                    view->SetFallbackSpeed(speed);
                    SendInternalMessage(kUpdateLoopPanel, nullptr, nullptr);
                    // Near the cues, then scrolls both ways, then the song's
                    // two ends (columns outside it).
                    for (int32_t column : {cueColumn - 40, cueColumn - 37, cueColumn - 36, cueColumn - 41,
                                           cueColumn + 150, 30, 5200}) {
                        MoveToColumn(static_cast<int32_t>(column / speed));
                        Ticks(2);
                        hash = Hash(hash, *view->GetRing());
                        ++runs;
                    }
                }
    EXPECT_EQ(runs, 168);
    EXPECT_EQ(hash, 0xfa13a1a90cccae69ull) << std::hex << hash;
}

TEST_F(WaveformPixelsTest, BeatStripPixelsMatchTheStraightforwardPainting)
{
    CGUIBeatBuffer strip;
    strip.SetSource(m_reader.get(), m_song, m_cache.get());
    strip.SetPositionSource([this] { return m_position; });
    strip.SetSize(kViewWidth, 9);
    strip.MoveTo(kLeft, 200);
    uint64_t hash = 14695981039346656037ull;
    for (bool reversed : {false, true}) {
        Apply(strip, {{u"reversed", reversed ? u"true" : u"false"}});
        for (double speed : {1.0, 0.3, 1.7, 3.0})
            for (int32_t column : {1000, 1003, 60, 5200}) {
                strip.SetFallbackSpeed(speed);
                MoveToColumn(column);
                strip.MarkForRedraw();
                BeginLayerDraw();
                strip.Draw();
                EndLayerDraw();
                hash = Hash(hash, *strip.GetStrip());
            }
    }
    EXPECT_EQ(hash, 0xa93f047604e0fd45ull) << std::hex << hash;
}

TEST_F(WaveformPixelsTest, AMovingBeatStripShowsWhatAFreshStripPaintsAtEachStop)
{
    // The strip keeps columns it painted and copies them as it moves; at
    // every stop (forwards by odd and even steps, backwards, after a jump,
    // at speeds whose spans fall between points and one so fast that two
    // columns of a draw share a slot, with the colour of the
    // fill changed) it must equal a strip that paints the same place anew.
    auto draw = [this](CGUIBeatBuffer& strip) {
        strip.MarkForRedraw();
        return DrawStrip(strip);
    };
    ASSERT_GE(CColorManager::GetColorIndex(u"kRGBInfoDisplay"), 0);
    const std::u16string fill = FillText();
    int stops = 0;
    for (bool reversed : {false, true})
        for (double speed : {1.0, 0.97, 1.3, 0.25, 3.0}) {
            std::unique_ptr<CGUIBeatBuffer> moving = MakeStrip(speed, reversed);
            for (int32_t column : {1000, 1001, 1003, 1006, 1010, 1009, 1005, 3000, 3002, 2998}) {
                if (column == 3002)
                    GetColorManager().SetColorFromText(u"kRGBInfoDisplay", u"123456");
                MoveToColumn(column);
                const std::vector<uint32_t> shown = draw(*moving);
                std::unique_ptr<CGUIBeatBuffer> once = MakeStrip(speed, reversed);
                ASSERT_EQ(shown, draw(*once))
                    << "speed " << speed << " column " << column << (reversed ? " reversed" : "");
                ++stops;
            }
            GetColorManager().SetColorFromText(u"kRGBInfoDisplay", fill);
        }
    EXPECT_EQ(stops, 100);
}

TEST_F(WaveformPixelsTest, AStripDrawnTickByTickEqualsAFullRedrawAtEveryStop)
{
    // The strip shifts what it drew when the position moved by whole
    // columns and paints only the columns that came in. Over a scripted
    // play (steps of whole and of half columns, both ways, jumps, speed
    // changes, a block of records that goes and arrives late, a new fill
    // colour) it must equal a strip painting the same place anew.
    auto moveToPoint = [&](double point) {
        m_position = point * m_cache->GetFramesPerBlock() / m_cache->GetAnalysisFramesPerBlock();
    };
    ASSERT_GE(CColorManager::GetColorIndex(u"kRGBInfoDisplay"), 0);
    const std::u16string fill = FillText();
    // The block under the strip's right part at point 2000.
    const int32_t lateBlock = (2000 + 150) / m_cache->GetAnalysisFramesPerBlock();
    struct Stop {
        double speed;
        double point;
        enum { kNone, kDropBlock, kStoreBlock, kNewFill, kOldFill } event;
    };
    const Stop script[] = {
        {1.0, 2000, Stop::kNone},      {1.0, 2002, Stop::kNone},       {1.0, 2010, Stop::kNone},
        {1.0, 2013, Stop::kNone},      {1.0, 2017, Stop::kNone},       {1.0, 2005, Stop::kNone},
        {1.0, 2005.9, Stop::kNone},    {1.0, 2009, Stop::kDropBlock},  {1.0, 2013, Stop::kNone},
        {1.0, 2013, Stop::kStoreBlock}, {1.0, 2021, Stop::kNone},      {0.97, 2025, Stop::kNone},
        {0.97, 2029, Stop::kNone},     {0.5, 2030, Stop::kNone},       {0.5, 2031, Stop::kNone},
        {0.25, 2031.5, Stop::kNone},   {1.7, 2040, Stop::kNone},       {2.5, 2050, Stop::kNone},
        {2.5, 2060, Stop::kNewFill},   {2.5, 2070, Stop::kOldFill},    {1.0, 3100, Stop::kNone},
        {1.0, 3104, Stop::kNone},      {1.0, 100, Stop::kNone},        {1.0, 90, Stop::kNone},
        {1.0, 60, Stop::kNone},        {1.0, 2000, Stop::kDropBlock},  {1.0, 1998, Stop::kStoreBlock},
        {1.0, 1998, Stop::kNone},      {1.0, 1996, Stop::kNone},
    };
    int stops = 0;
    for (bool reversed : {false, true}) {
        std::unique_ptr<CGUIBeatBuffer> moving = MakeStrip(1.0, reversed);
        for (const Stop& stop : script) {
            if (stop.event == Stop::kDropBlock)
                m_cache->ReleaseBlock(m_cache->RingBlock(lateBlock));
            else if (stop.event == Stop::kStoreBlock)
                PutSpreadBlock(lateBlock);
            else if (stop.event == Stop::kNewFill)
                GetColorManager().SetColorFromText(u"kRGBInfoDisplay", u"123456");
            else if (stop.event == Stop::kOldFill)
                GetColorManager().SetColorFromText(u"kRGBInfoDisplay", fill);
            moving->SetFallbackSpeed(stop.speed);
            moveToPoint(stop.point);
            moving->Update();
            const std::vector<uint32_t> shown = DrawStrip(*moving);
            std::unique_ptr<CGUIBeatBuffer> once = MakeStrip(stop.speed, reversed);
            ASSERT_EQ(shown, DrawStrip(*once))
                << "speed " << stop.speed << " point " << stop.point << (reversed ? " reversed" : "");
            EXPECT_EQ(moving->IsWaitingForRecords(), once->IsWaitingForRecords()) << stop.point;
            ++stops;
        }
    }
    EXPECT_EQ(stops, 58);
}

TEST_F(WaveformPixelsTest, AStripPlayedByOddAndEvenStepsPaintsLittleAndEqualsAFullRedraw)
{
    // A column shows two points at the speed of 1: a tick that moves an odd
    // number of points lines up with the strip drawn the tick before the
    // last, which the strip keeps for it. Every stop must still equal a
    // strip that paints the same place anew, and after the first two draws
    // a draw paints only the columns that came in (at most three here), the
    // old needle's three and the odd column.
    auto moveToPoint = [&](int32_t point) {
        m_position = static_cast<double>(point) * m_cache->GetFramesPerBlock() / m_cache->GetAnalysisFramesPerBlock();
    };
    const int32_t steps[] = {1, 2, 1, 2, 1, 1, 3, 2, 1, 2, -1, -2, -1, 4, 1};
    int stops = 0;
    for (bool reversed : {false, true}) {
        std::unique_ptr<CGUIBeatBuffer> moving = MakeStrip(1.0, reversed);
        int32_t point = 2000;
        for (size_t i = 0; i <= std::size(steps); ++i) {
            if (i > 0)
                point += steps[i - 1];
            moveToPoint(point);
            moving->Update();
            const std::vector<uint32_t> shown = DrawStrip(*moving);
            std::unique_ptr<CGUIBeatBuffer> once = MakeStrip(1.0, reversed);
            ASSERT_EQ(shown, DrawStrip(*once)) << "point " << point << (reversed ? " reversed" : "");
            if (i >= 2) {
                EXPECT_LE(moving->GetPaintedColumns(), 3 + 3 + 1) << "point " << point;
            }
            ++stops;
        }
    }
    EXPECT_EQ(stops, 32);
}

TEST_F(WaveformPixelsTest, AStripMovedByAWholeColumnPaintsOnlyWhatCameIn)
{
    std::unique_ptr<CGUIBeatBuffer> strip = MakeStrip(1.0, false);
    auto drawAt = [&](int32_t column) {
        MoveToColumn(column);
        DrawStrip(*strip);
        return strip->GetPaintedColumns();
    };
    // Every draw paints the odd column past the last pair (the fill).
    const int32_t length = kViewWidth + 1;
    EXPECT_EQ(drawAt(1000), length);
    // One column in at the end, the old needle's three columns again.
    EXPECT_EQ(drawAt(1001), 1 + 3 + 1);
    EXPECT_EQ(drawAt(998), 3 + 3 + 1);
    EXPECT_EQ(drawAt(998), 3 + 1);
    // A jump past the strip's length, a new song: everything.
    EXPECT_EQ(drawAt(998 + length), length);
    strip->SetSource(m_reader.get(), m_song, m_cache.get());
    EXPECT_EQ(drawAt(998 + length), length);
}

} // namespace
