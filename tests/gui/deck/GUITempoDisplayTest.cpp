// The tempo display on the window-less toolkit fixture: the lag axis at a
// speed, the bar peak of a steady pulse against numpy's autocorrelation of
// the same windowed envelope, partial columns that never wrap a byte, and a
// click asking for the master clock.
#include "audio/dsp/Fft.h"
#include "core/MessageNames.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "gui/deck/GUITempoDisplay.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/SyntheticRecords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace {

using testsupport::CGeneratorSong;

constexpr int32_t kLeft = 10;
constexpr int32_t kTop = 10;

class TempoDisplayTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        FftInitTables(11);
        m_display = std::make_unique<CGUITempoDisplay>();
        m_display->SetBounds(kLeft, kTop, 500, 400);
    }
    void TearDown() override
    {
        m_display.reset();
        if (m_cache)
            m_cache->SetSong(nullptr);
        m_cache.reset();
        if (m_song)
            m_song->Drop();
        GUIToolkitFixture::TearDown();
    }

    // Columns wholly covered in row 0 after rasterising.
    int32_t CoveredColumns() const
    {
        int32_t n = 0;
        for (int32_t x = 0; x < 500; ++x)
            n += m_display->Coverage(x, 0) >= 255;
        return n;
    }

    std::unique_ptr<CGUITempoDisplay> m_display;
    CBufferParameters m_parameters = CBufferParameters::ForDeck();
    CGeneratorSong* m_song = nullptr;
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
};

TEST_F(TempoDisplayTest, TheLagAxisFollowsTheSpeedButNotBelowAQuarter)
{
    EXPECT_DOUBLE_EQ(TempoPixelsPerLag(1.0), 1.0 / 2.4);
    EXPECT_DOUBLE_EQ(TempoPixelsPerLag(0.1), 1.0 / 0.6);
    EXPECT_DOUBLE_EQ(TempoPixelsPerLag(0.0), 1.0 / 0.6);
    EXPECT_DOUBLE_EQ(TempoPixelsPerLag(2.0), 1.0 / 4.8);
    std::array<float, CGUITempoDisplay::kLags> flat{};
    flat.fill(0.5f);
    const struct {
        double speed;
        int32_t columns;
    } cases[] = {{1.0, 427}, {2.0, 214}, {0.1, 500}, {0.25, 500}};
    for (const auto& c : cases) {
        m_display->Rasterise(flat, c.speed);
        EXPECT_EQ(CoveredColumns(), c.columns) << c.speed;
    }
    // Lags 0..7 are not normalised: their bars stop at the full height.
    flat.fill(0.0f);
    flat[0] = 3.0f;
    m_display->Rasterise(flat, 1.0);
    EXPECT_GT(m_display->Coverage(0, 399), 0);
}

TEST_F(TempoDisplayTest, ATwoHertzPulsePeaksWhereNumpysAutocorrelationPeaks)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    m_song = new CGeneratorSong(44100.0, 44100 * 30);
    m_cache = std::make_unique<VAdariroDodAzadoz>(&m_parameters);
    m_cache->SetSong(m_song);
    const double period = m_cache->GetAnalysisFrameRate() / 2.0; // points of a 2 Hz pulse
    ASSERT_GT(period, 50.0);
    const auto envelope = [period](int32_t n) { return std::fmod(double(n), period) < 8.0 ? 5.0f : 1.0f; };
    for (int32_t k = 0; k <= m_cache->GetLastBlock(); ++k)
        testsupport::StoreSyntheticRecords(*m_cache, k, [&](int32_t n, CAmplitudeHistogram*, CSpectralRecord& r) {
            r = CSpectralRecord{};
            r.left[0] = envelope(n) * 0.75f;
            r.right[3] = envelope(n) * 0.25f;
        });
    m_cache->DecodedRun();
    m_display->SetPartsSource(0, [this] { return SDeckViewParts{m_song, nullptr, m_cache.get(), nullptr}; });
    m_display->SetPartsSource(1, [] { return SDeckViewParts{}; });
    BeginLayerDraw();
    m_display->Draw();
    EndLayerDraw();

    // The window starts at the first decoded point (the deck stands at the
    // start); numpy's lag of the highest autocorrelation past lag 7.
    testsupport::TempDir dir;
    {
        std::ofstream out(dir.Path() / "envelope.txt");
        for (int32_t n = 0; n < CGUITempoDisplay::kPoints; ++n)
            out << envelope(n) << "\n";
    }
    const auto numpy = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, numpy as np\n"
         "e = np.loadtxt(sys.argv[1])\n"
         "w = np.sin(np.pi * np.arange(2048) / 2048) ** 2\n"
         "x = e * w\n"
         "ac = np.fft.ifft(np.abs(np.fft.fft(x)) ** 2).real\n"
         "print(int(np.argmax(ac[8:1024])) + 8)\n",
         (dir.Path() / "envelope.txt").string()});
    ASSERT_EQ(numpy.status, 0) << numpy.output;
    const int32_t lag = std::atoi(numpy.output.c_str());
    EXPECT_NEAR(lag, period, 2.0);

    // The red bars hang from the top, at a quarter speed (no engine) 1 / 0.6
    // pixels a lag. Without the lowest bins the window's
    // slope is gone, so every multiple of the period stands about as tall:
    // the tallest bar up to one and a half periods is the period's.
    const uint32_t background = LayerPixel(kLeft + 499, kTop + 399);
    auto heightAt = [&](int32_t x) {
        int32_t height = 0;
        while (height < 400 && LayerPixel(kLeft + x, kTop + height) != background)
            ++height;
        return height;
    };
    int32_t best = -1, bestHeight = 0;
    const double g = TempoPixelsPerLag(0.25);
    for (int32_t x = int32_t(8 * g) + 2; x < int32_t(1.5 * lag * g); ++x)
        if (heightAt(x) > bestHeight)
            best = x, bestHeight = heightAt(x);
    EXPECT_EQ(LayerPixel(kLeft + best, kTop), CGUITempoDisplay::kFirstColour);
    EXPECT_NEAR(best, int32_t(lag * g), 1) << "numpy lag " << lag;
    EXPECT_GT(bestHeight, 300);
    EXPECT_LT(heightAt(int32_t(lag * g / 2.0)), bestHeight / 4); // between the beats
    EXPECT_GT(heightAt(int32_t(2.0 * lag * g)), 300);             // the next beat
    // No second deck: nothing orange anywhere. A pixel is the background,
    // the red of a whole column (no green) or the background with red added
    // (its green).
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 500; ++x) {
            const uint32_t green = LayerPixel(kLeft + x, kTop + y) & 0x00FF00;
            ASSERT_TRUE(green == 0 || green == (background & 0x00FF00)) << x << "," << y;
        }
}

TEST_F(TempoDisplayTest, PartialColumnsSaturateInsteadOfWrappingToDark)
{
    // Lag 1 at speed 1 covers x 0.42..1.42: column 1 gets 106 of 255.
    std::array<float, CGUITempoDisplay::kLags> one{};
    one[1] = 1.0f;
    m_display->Rasterise(one, 1.0);
    ASSERT_EQ(m_display->Coverage(1, 0), 106);
    const platform::SurfaceView view = GetMainLayer()->View();
    view.Row(kTop)[kLeft + 1] = 0xF0F0F0;
    BeginLayerDraw();
    m_display->Paint(CGUITempoDisplay::kFirstColour, false);
    EndLayerDraw();
    // Red 0xF0 + (106 x 0xE0 >> 8) stops at 0xFF; green and blue gain nothing.
    EXPECT_EQ(LayerPixel(kLeft + 1, kTop), 0xFFF0F0u);
    EXPECT_EQ(LayerPixel(kLeft, kTop), CGUITempoDisplay::kFirstColour);
}

TEST_F(TempoDisplayTest, AClickAsksForTheMasterClock)
{
    CRecordingReceiver clock({kDisplayMasterClock});
    const SGUIPoint point{kLeft + 5, kTop + 5};
    EXPECT_TRUE(m_display->MouseDown(&point, 0));
    Tick();
    ASSERT_EQ(clock.Count(kDisplayMasterClock), 1u);
    EXPECT_EQ(clock.Last(kDisplayMasterClock)->data, reinterpret_cast<void*>(intptr_t(1)));
    // Decks 0 and 1 unless the layout names others.
    EXPECT_EQ(m_display->GetFirstDeck(), 0);
    EXPECT_EQ(m_display->GetSecondDeck(), 1);
    SGUIAttributes attributes;
    attributes.Add(u"deck_id_1", u"2");
    attributes.Add(u"deck_id_2", u"3");
    attributes.Add(u"min_width", u"52");
    attributes.Add(u"min_height", u"18");
    m_display->ApplyAttributes(attributes);
    EXPECT_EQ(m_display->GetFirstDeck(), 2);
    EXPECT_EQ(m_display->GetSecondDeck(), 3);
    EXPECT_EQ(m_display->GetRect().right - m_display->GetRect().left, 52);
}

} // namespace
