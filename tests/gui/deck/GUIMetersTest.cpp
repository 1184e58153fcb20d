// The level meter, the hold indicator, the quality bar and the calibrator
// on the toolkit fixture: bar counts from peaks in dB (a table), a silent
// reading keeping the count, the controller LED row, the hold lamp's decay
// on the fixture's clock, its log lines, and the calibrator's texts.
#include "audio/Limiter.h"
#include "audio/SoundDevice.h"
#include "audio/dsp/AudioProcessingComponent.h"
#include "core/LibraryRootFolder.h"
#include "gui/deck/GUICalibrator.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/deck/GUIQualityIndicator.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUISurface.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLit = 0x00FF00;
constexpr uint32_t kUnlit = 0x202020;

class MetersTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // LED strips of three 8-pixel frames: the pitch is 8 both ways.
        AddSkinImage(u"gLevel_LED_OFF.png", 9, 24, kUnlit);
        AddSkinImage(u"gLevel_LED_ON.png", 9, 24, kLit);
        AddSkinImage(u"gLevel_LED_Horizontal_OFF.png", 24, 9, kUnlit);
        AddSkinImage(u"gLevel_LED_Horizontal_ON.png", 24, 9, kLit);
    }

    // A meter in a row of its own at (40, 40), with the given attributes.
    template <class T>
    T* Place(T* element, std::vector<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        SGUIAttributes list;
        for (const auto& a : attributes)
            list.Add(a.first, a.second);
        element->ApplyAttributes(list);
        auto* row = new CGUIHorizontalFlowContainer();
        row->AddChild(element);
        m_root.reset(row);
        row->AttachToParent(nullptr);
        row->SetBounds(0, 0, kWidth, kHeight);
        row->RelayoutAndRedraw(true);
        element->SetBounds(40, 40, element->GetWidth(), element->GetHeight());
        m_router.SetRoot(row);
        return element;
    }

    // A block whose held peak is `db` on both channels.
    static void Feed(CAudioProcessingComponent& block, double db)
    {
        const float amplitude = static_cast<float>(std::pow(10.0, db / 20.0));
        std::vector<float> frames(64, amplitude);
        RunComponent(block, frames.data(), 32);
    }

    void DrawNow(CGUIElement* element)
    {
        BeginLayerDraw();
        element->Draw();
        EndLayerDraw();
    }
};

TEST_F(MetersTest, BarsLitByPeak)
{
    struct Case {
        float db;
        int32_t lit;
    };
    const Case cases[] = {{-15.0f, 10}, {-30.0f, 0}, {-45.0f, 0}, {-9999.0f, 0}, {0.0f, 20}, {6.0f, 20}, {-3.0f, 18}};
    for (const Case& c : cases)
        EXPECT_EQ(CGUILevelMeter::LitBars(20, c.db), c.lit) << c.db << " dB";
}

TEST_F(MetersTest, AMeterOfTwentyBarsFollowsItsBlockAndKeepsItsCountThroughSilence)
{
    auto* meter = Place(new CGUILevelMeter(), {{u"draw_bars", u"true"}, {u"size", u"20"}});
    ASSERT_EQ(meter->GetHeight(), 160) << "20 bars of 8 pixels";
    ASSERT_EQ(meter->GetBarCount(), 20);
    CAudioProcessingComponent block;
    meter->SetSources(&block, nullptr, nullptr); // turns metering on

    Feed(block, -14.9);
    Tick();
    EXPECT_EQ(meter->GetLit(0), 10);
    EXPECT_EQ(meter->GetLit(1), 10);
    Ticks(3);
    // Vertical bars from the bottom: bar 9 lit, bar 10 dark.
    EXPECT_EQ(LayerPixel(44, 40 + 160 - 9 * 8 - 4), kLit);
    EXPECT_EQ(LayerPixel(44, 40 + 160 - 10 * 8 - 4), kUnlit);

    Ticks(5); // nothing held (-10000): the count stays
    EXPECT_EQ(meter->GetLit(0), 10);

    Feed(block, -30.0);
    Tick();
    EXPECT_EQ(meter->GetLit(0), 0) << "-30 dB lights nothing";
    Feed(block, 0.5);
    Tick();
    EXPECT_EQ(meter->GetLit(0), 20);

    meter->Empty();
    EXPECT_FALSE(meter->HasSources());
    EXPECT_EQ(meter->GetLit(0), 0);
}

TEST_F(MetersTest, ALeftAndARightBlockEachGiveTheirLargerChannel)
{
    auto* meter = Place(new CGUILevelMeter(),
                        {{u"draw_bars", u"true"}, {u"horizontal", u"true"}, {u"stereo", u"true"}, {u"min_width", u"160"}});
    ASSERT_EQ(meter->GetBarCount(), 20);
    CAudioProcessingComponent left, right;
    meter->SetSources(nullptr, &left, &right);
    Feed(left, -14.9);
    Feed(right, -2.9);
    Tick();
    EXPECT_EQ(meter->GetLit(0), 10);
    EXPECT_EQ(meter->GetLit(1), 18);
    Ticks(3);
    // Left row on top, bars from the left.
    EXPECT_EQ(LayerPixel(40 + 9 * 8 + 4, 44), kLit);
    EXPECT_EQ(LayerPixel(40 + 10 * 8 + 4, 44), kUnlit);
    EXPECT_EQ(LayerPixel(40 + 17 * 8 + 4, 44 + 9), kLit);
}

TEST_F(MetersTest, ControllerLedsShowTheLitCountOfEachHalf)
{
    auto* meter = Place(new CGUILevelMeter(), {{u"draw_bars", u"true"}, {u"size", u"8"}});
    ASSERT_EQ(meter->GetBarCount(), 8);
    ASSERT_EQ(meter->GetLedCount(), 8);
    meter->SetLit(0, 3);
    meter->SetLit(1, 8);
    std::vector<int32_t> leds;
    for (int32_t i = 0; i < 8; ++i)
        leds.push_back(meter->GetMIDIValue(i, 8));
    EXPECT_EQ(leds, (std::vector<int32_t>{127, 127, 127, 0, 127, 127, 127, 127}));
    EXPECT_EQ(meter->GetMIDIValue(0, 2), 3) << "two LEDs: the counts themselves";
    EXPECT_EQ(meter->GetMIDIValue(1, 2), 8);
}

TEST_F(MetersTest, AMeterShorterThanOneBarLightsNoLedAndDoesNotDivideByZero)
{
    auto* meter = Place(new CGUILevelMeter(), {{u"draw_bars", u"true"}, {u"size", u"4"}});
    meter->SetSize(5, 7); // below one 8-pixel bar
    ASSERT_EQ(meter->GetBarCount(), 0);
    meter->SetLit(0, 3);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(meter->GetMIDIValue(i, 8), 0);
    EXPECT_EQ(meter->GetMIDIValue(0, 2), 0);
}

TEST_F(MetersTest, TheHoldLampStepsDownOnceAWholeSecondHasPassed)
{
    auto* lamp = Place(new CGUIHoldIndicator(), {{u"indicator_size", u"14"}, {u"message", u"DROPOUT"}});
    lamp->Hit(CGUIHoldIndicator::ETrigger::kRed);
    ASSERT_EQ(lamp->GetLevel(), 5);
    lamp->GetPriority(Now()); // the step clock starts
    Advance(1000);
    lamp->GetPriority(Now());
    EXPECT_EQ(lamp->GetLevel(), 5) << "exactly 1000 ms changes nothing yet";
    Advance(1);
    lamp->GetPriority(Now());
    EXPECT_EQ(lamp->GetLevel(), 4);
    Advance(4000);
    lamp->GetPriority(Now());
    EXPECT_EQ(lamp->GetLevel(), 0) << "more than five seconds in all";

    // Drawn at the top level: a red lamp; at 0: none.
    lamp->Hit(CGUIHoldIndicator::ETrigger::kRed);
    DrawNow(lamp);
    EXPECT_EQ(lamp->GetLampColour(), 0xFF0000u);
    EXPECT_EQ(LayerPixel(40 + 7, 40 + 7), 0xFF0000u) << "the lamp's centre";
    lamp->Hit(CGUIHoldIndicator::ETrigger::kGreen);
    DrawNow(lamp);
    EXPECT_EQ(LayerPixel(40 + 7, 40 + 7), 0x00FF00u);
}

TEST_F(MetersTest, TheHoldLampCountsFromAnotherThreadWhileTheGuiDraws)
{
    auto* lamp = Place(new CGUIHoldIndicator(), {{u"indicator_size", u"14"}});
    std::thread counter([lamp] {
        for (int i = 0; i < 20000; ++i) {
            lamp->Hit(i % 2 ? CGUIHoldIndicator::ETrigger::kRed : CGUIHoldIndicator::ETrigger::kGreen);
            lamp->CountUnmasked();
            if (i % 4 == 0)
                lamp->CountMasked();
        }
    });
    for (int i = 0; i < 200; ++i)
        Tick(40);
    counter.join();
    EXPECT_EQ(lamp->GetUnmaskedTotal(), 20000);
    EXPECT_EQ(lamp->GetMaskedTotal(), 5000);
}

// The limiter's lamp: each block the limiter reduces counts, and the lamp
// lights red; a block within full scale adds nothing.
TEST_F(MetersTest, TheLimiterLampLightsWhenTheLimiterReducesABlock)
{
    auto* lamp = Place(new CGUIHoldIndicator(), {{u"indicator_size", u"14"}});
    CLimiter limiter;
    std::vector<float> quiet(64, 0.5f), loud(64, 1.5f);
    limiter.Process(loud.data(), 32); // before the lamp watches: not counted
    lamp->WatchLimiter(&limiter);
    limiter.Process(quiet.data(), 32);
    lamp->GetPriority(Now());
    EXPECT_EQ(lamp->GetLevel(), 0);
    for (int i = 0; i < 3; ++i) {
        std::fill(loud.begin(), loud.end(), 1.5f);
        limiter.Process(loud.data(), 32);
    }
    lamp->GetPriority(Now());
    EXPECT_EQ(lamp->GetLevel(), 5);
    EXPECT_EQ(lamp->GetUnmaskedTotal(), 3);
    DrawNow(lamp);
    EXPECT_EQ(lamp->GetLampColour(), 0xFF0000u);
    lamp->WatchLimiter(nullptr);
}

// The sound device's callback watch on a device driven directly with an
// injected clock: a callback whose mixing takes more than half its period
// counts a callback dropout, and the lamp watching that count lights red on
// the screen; callbacks in time leave it dark.
uint64_t g_deviceCounter = 0; // nanoseconds
uint32_t DeviceMs() { return static_cast<uint32_t>(g_deviceCounter / 1000000); }
uint64_t DeviceCounter() { return g_deviceCounter; }
uint64_t DeviceFrequency() { return 1000000000ull; }

class SlowMix : public CAudioRenderTarget {
public:
    void RenderAudio(int, AudioChannelRecord&, AudioChannelRecord&) override
    {
        g_deviceCounter += static_cast<uint64_t>(mixMs * 1e6);
    }
    double mixMs = 1.0;
};

TEST_F(MetersTest, TheCallbackDropoutLampLightsWhenTheMixMissesHalfTheCallbackPeriod)
{
    auto* lamp = Place(new CGUIHoldIndicator(), {{u"indicator_size", u"14"}});
    CSoundDevice device;
    SlowMix mix;
    device.SetClockForTesting({&DeviceMs, &DeviceCounter, &DeviceFrequency});
    device.SetFramesPerBuffer(512);
    device.PrepareForTesting(&mix, 0, 0, 2, 44100);
    lamp->WatchCount([&device] { return device.CallbackDropoutFlashes(); });
    std::vector<float> out(1024);
    const auto callbacks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            g_deviceCounter += 11600000; // 11.6 ms, one period of 512 frames
            device.ProcessCallback(nullptr, out.data(), 512, 0);
        }
    };
    callbacks(5); // 1 ms of mixing in an 11.6 ms period
    Ticks(3);
    EXPECT_EQ(lamp->GetLevel(), 0);
    EXPECT_NE(LayerPixel(40 + 7, 40 + 7), 0xFF0000u);
    mix.mixMs = 7.0; // more than half the period
    callbacks(2);
    Ticks(3);
    EXPECT_EQ(lamp->GetLevel(), CGUIHoldIndicator::kMaxLevel);
    EXPECT_EQ(lamp->GetUnmaskedTotal(), 2);
    EXPECT_EQ(LayerPixel(40 + 7, 40 + 7), 0xFF0000u) << "the lamp's centre";
    lamp->WatchCount(nullptr);
}

TEST_F(MetersTest, TheHoldLampWritesItsTotalsWhenDestroyed)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    const std::filesystem::path root = dir / "_Tarvex_";
    std::filesystem::create_directories(root);
    env.Set("TARVEX_LIBRARY_ROOT", root.string());
    ResetLibraryRootNameForTesting();
    {
        CGUIHoldIndicator lamp;
        lamp.SetId(u"MIDI Dropout Indicator");
        lamp.CountUnmasked();
        lamp.CountUnmasked();
        lamp.CountMasked();
    }
    std::ifstream in(root / "DropoutCount.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "MIDI Dropout Indicator\r\nTotal Unmasked Dropouts: 2\r\nTotal Masked Dropouts: 1\r\n");
    ResetLibraryRootNameForTesting();
}

TEST_F(MetersTest, QualityBarSpans)
{
    struct Case {
        double speed, quality;
        int32_t good, total;
        uint32_t red;
    };
    const Case cases[] = {
        {1.0, 1.0, 100, 100, 0xCC0000}, {1.0, 0.5, 50, 100, 0xE50000}, {2.0, 0.0, 0, 100, 0xFF0000},
        {0.5, 0.5, 25, 50, 0xE50000},
    };
    for (const Case& c : cases) {
        const auto spans = CGUIQualityIndicator::Measure(100, c.speed, c.quality);
        EXPECT_EQ(spans.good, c.good) << c.speed << " " << c.quality;
        EXPECT_EQ(spans.total, c.total);
        EXPECT_EQ(spans.red, c.red);
    }
}

TEST_F(MetersTest, QualityBarDrawsTheCleanPartGreyAndTheRestRed)
{
    auto* bar = Place(new CGUIQualityIndicator(), {{u"min_width", u"100"}, {u"deck_id", u"0"}});
    bar->SetBounds(40, 40, 100, 4);
    CGUIQualityIndicator::SetReadingSource([](const CDeckComponent&) {
        return std::optional<CGUIQualityIndicator::Reading>(CGUIQualityIndicator::Reading{0.8, 0.5});
    });
    DrawNow(bar);
    CGUIQualityIndicator::SetReadingSource(nullptr);
    EXPECT_EQ(LayerPixel(40 + 10, 41), 0x666666u);
    EXPECT_EQ(LayerPixel(40 + 60, 41), 0xE50000u);
    EXPECT_EQ(LayerPixel(40 + 90, 41), 0x181818u);
}

TEST_F(MetersTest, TheCalibratorWritesPositionAndThreshold)
{
    EXPECT_EQ(CGUICalibrator::FormatPosition(61500.0, 0.0), u"00:58.500");
    EXPECT_EQ(CGUICalibrator::FormatPosition(125250.0, 44100.0), u"02:01.250");
    EXPECT_EQ(CGUICalibrator::FormatThreshold(-48.04f), u"-48.0 dB threshold");

    auto* calibrator = Place(new CGUICalibrator(), {{u"width", u"96"}, {u"height", u"64"}});
    calibrator->SetThreshold(-40.0f);
    EXPECT_EQ(calibrator->GetThreshold(), -40.0f);
    Ticks(3);
    // The grid's first row and column are green, the rest dark.
    EXPECT_GT(LayerPixel(40, 45) & 0x00FF00, 0u);
    EXPECT_EQ(LayerPixel(40 + 5, 40 + 5), 0u);
    // The threshold is written in the bottom strip (bluish text over the
    // green-only scope); nothing is written in the top strip without a
    // player.
    const auto textPixels = [&](int32_t top, int32_t bottom) {
        int32_t count = 0;
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = 40; x < 40 + 96; ++x)
                if ((LayerPixel(x, y) & 0xFF) > 0x40)
                    ++count;
        return count;
    };
    EXPECT_GT(textPixels(40 + 64 - 32, 40 + 64), 20);
    EXPECT_EQ(textPixels(40, 40 + 32), 0);
    calibrator->PlotPoint(10, 10);
    Ticks(3);
    // Drawn once since the point moved: full green less a sixteenth.
    EXPECT_EQ(LayerPixel(40 + 10, 40 + 10), 0x00F000u) << "a plotted point, faded by a sixteenth";
    EXPECT_EQ(LayerPixel(40 + 11, 40 + 10), 0u);
    Ticks(3);
    EXPECT_EQ(LayerPixel(40 + 10, 40 + 10), 0x00F000u) << "no redraw while the point stands";
    calibrator->PlotPoint(20, 10);
    Ticks(3);
    EXPECT_EQ(LayerPixel(40 + 10, 40 + 10), 0x00E100u) << "faded again with the next point";
    EXPECT_EQ(LayerPixel(40 + 20, 40 + 10), 0x00F000u);
}

// The signal's scope: one frame lands about the centre at its level times
// the zoom scale; each zoom step less doubles the scale, and a frame beyond
// the scope (or not a number) plots nothing.
TEST_F(MetersTest, TheCalibratorsZoomStepScalesTheSignalAboutTheCentre)
{
    auto* calibrator = Place(new CGUICalibrator(), {{u"width", u"96"}, {u"height", u"64"}});
    Ticks(3);
    // Centre (48, 32); the smaller half (32) is full scale at step 8.
    struct Case {
        int32_t step;
        float left, right;
        int32_t x, y; // surface pixel, -1 for none
    };
    const Case cases[] = {{8, 0.5f, 0.0f, 64, 32},   {5, 0.0625f, 0.0f, 64, 32}, {5, 0.0f, 0.03125f, 48, 24},
                          {1, -0.001953125f, 0.0f, 40, 32}, {8, 1.0f, 0.0f, 80, 32}, {8, 0.0f, -0.5f, 48, 48},
                          {5, 0.5f, 0.0f, -1, -1},   {8, std::nanf(""), 0.0f, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        calibrator->SetZoomStep(c.step);
        CGUISurface* surface = calibrator->GetSurface();
        const int32_t stride = surface->GetStride();
        std::vector<uint32_t> before(surface->GetPixels(), surface->GetPixels() + stride * 64);
        calibrator->PlotSignal(c.left, c.right);
        std::vector<int32_t> changed;
        for (int32_t i = 0; i < stride * 64; ++i)
            if (surface->GetPixels()[i] != before[static_cast<size_t>(i)])
                changed.push_back(i);
        if (c.x < 0) {
            EXPECT_TRUE(changed.empty());
        } else {
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed[0] % stride, c.x);
            EXPECT_EQ(changed[0] / stride, c.y);
            EXPECT_EQ(surface->GetPixels()[changed[0]] & 0x00FF00, 0x00FF00u);
        }
        Ticks(1);
    }
    EXPECT_DOUBLE_EQ(CGUICalibrator::SignalScale(8, 50), 50.0);
    EXPECT_DOUBLE_EQ(CGUICalibrator::SignalScale(5, 50), 400.0);
}

} // namespace
