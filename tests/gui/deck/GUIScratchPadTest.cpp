// The virtual deck on the window-less toolkit fixture: the progress band's
// quarters, the cue stripe's turn rate and faded length, the scan progress
// of a song still being indexed, and a song without length.
#include "core/MessageNames.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using testsupport::CGeneratorReader;
using testsupport::CGeneratorSong;

constexpr int32_t kLeft = 30;
constexpr int32_t kTop = 30;
constexpr int32_t kSize = 100;
constexpr uint32_t kLabel = 0xFFFFFF;
constexpr uint32_t kBackground = 0x2040C0;
constexpr uint32_t kCueColour = 0xFF0000;
constexpr double kPi = 3.14159265358979323846;

class ScratchPadTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        AddSkinImage(u"iPin.png", 16, 16, 0x00000000); // opaque: the pin is plain 0xCCCCCC
        InstallSkinImages();
        MakeSong(44100LL * 100);
    }
    void TearDown() override
    {
        DropSong();
        GUIToolkitFixture::TearDown();
    }

    void MakeSong(int64_t frames)
    {
        m_song = new CGeneratorSong(44100.0, frames);
        m_cache = std::make_unique<VAdariroDodAzadoz>(&m_parameters);
        m_cache->SetSong(m_song);
        m_reader = std::make_unique<CGeneratorReader>(m_song, m_cache.get(), false);
        m_pad = MakePad(kSize);
        SendInternalMessage(k33RPM, nullptr, nullptr);
    }
    std::unique_ptr<CGUIScratchPad> MakePad(int32_t size)
    {
        auto pad = std::make_unique<CGUIScratchPad>();
        SGUIAttributes attributes;
        attributes.Add(u"deck_id", u"0");
        attributes.Add(u"background", u"2040C0");
        pad->ApplyAttributes(attributes);
        pad->SetPartsSource([this] { return SDeckViewParts{m_song, m_reader.get(), m_cache.get(), nullptr}; });
        pad->SetBounds(kLeft, kTop, size, size);
        return pad;
    }
    void DropSong()
    {
        m_pad.reset();
        m_reader.reset();
        if (m_cache)
            m_cache->SetSong(nullptr);
        m_cache.reset();
        if (m_song)
            m_song->Drop();
        m_song = nullptr;
    }
    void SetCue(double ms, bool fade)
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        CSongMarker* cue = m_song->GetCuePoint(0);
        cue->start = static_cast<int32_t>(ms);
        cue->colour = kCueColour;
        cue->kind = CSongMarker::kCue;
        cue->flag = fade ? 1 : 0;
    }
    void SetPositionMs(double ms) { m_reader->ReportPlayPosition(0, ms / 1000.0, 0.0); }
    void Draw() { Draw(*m_pad); }
    static void Draw(CGUIScratchPad& pad)
    {
        BeginLayerDraw();
        pad.Draw();
        EndLayerDraw();
    }
    std::vector<uint32_t> PadPixels(int32_t size) const
    {
        std::vector<uint32_t> pixels;
        for (int32_t y = kTop; y < kTop + size; ++y)
            for (int32_t x = kLeft; x < kLeft + size; ++x)
                pixels.push_back(LayerPixel(x, y));
        return pixels;
    }
    // The hash taken on over the pad's pixels (a size x size square).
    uint64_t HashPad(uint64_t hash, int32_t size) const
    {
        for (int32_t y = kTop; y < kTop + size; ++y)
            for (int32_t x = kLeft; x < kLeft + size; ++x) {
                hash ^= LayerPixel(x, y);
                hash *= 1099511628211ull;
            }
        return hash;
    }
    // The pixel `distance` pixels from the centre, `degrees` clockwise from
    // twelve o'clock.
    uint32_t At(double distance, double degrees) const
    {
        const double a = degrees * kPi / 180.0;
        const double x = kSize / 2.0 + distance * std::sin(a) - 0.5;
        const double y = kSize / 2.0 - distance * std::cos(a) - 0.5;
        return LayerPixel(kLeft + int32_t(std::lround(x)), kTop + int32_t(std::lround(y)));
    }

    CBufferParameters m_parameters = CBufferParameters::ForDeck();
    CGeneratorSong* m_song = nullptr;
    std::unique_ptr<VAdariroDodAzadoz> m_cache;
    std::unique_ptr<CGeneratorReader> m_reader;
    std::unique_ptr<CGUIScratchPad> m_pad;
};

TEST(PlatterStripe, TurnsOnceEvery1800MsAt33AndEvery1333MsAt45)
{
    const struct {
        double rpm, periodMs;
    } rates[] = {{100.0 / 3.0, 1800.0}, {45.0, 4000.0 / 3.0}};
    for (const auto& r : rates) {
        for (double position : {0.0, 250.0, 7000.0}) {
            const double now = PlatterStripeAngle(PlatterStripeRevolutions(10000.0, position, r.rpm));
            const double turned = PlatterStripeAngle(PlatterStripeRevolutions(10000.0, position + r.periodMs, r.rpm));
            const double quarter = PlatterStripeAngle(
                PlatterStripeRevolutions(10000.0, position + r.periodMs / 4.0, r.rpm));
            EXPECT_NEAR(std::remainder(turned - now, 2.0 * kPi), 0.0, 1e-4) << r.rpm << " " << position;
            EXPECT_NEAR(std::remainder(now - quarter, 2.0 * kPi), kPi / 2.0, 1e-4) << r.rpm << " " << position;
        }
    }
}

TEST(PlatterStripe, AFadingCueShortensWithTheRevolutionsAhead)
{
    const struct {
        float revolutions;
        bool fade;
        int32_t length;
    } cases[] = {{2.0f, false, 99}, {2.0f, true, 99 - 99 * 2 / 5 + 1}, {-2.0f, true, 99 - 99 * 2 / 5 + 1},
                 {0.4f, true, 100},  {4.6f, true, 99 - 99 + 1},        {5.0f, true, 99 - 99 + 1},
                 {5.2f, true, 0},    {5.2f, false, 99}};
    for (const auto& c : cases)
        EXPECT_EQ(PlatterStripeLength(c.revolutions, 99, c.fade), c.length) << c.revolutions << " " << c.fade;
}

// Every pixel of the pad over a turn of the stripe, the band's edge at
// many angles, the track-end warning and a change of size, against a hash of
// the pixels the pad drew when it worked each pixel's distance and angle out
// on every draw.
TEST_F(ScratchPadTest, PixelsOverATurnAndAResizeMatchTheGolden)
{
    SetCue(20000.0, false);
    uint64_t hash = 14695981039346656037ull;
    for (int32_t size : {kSize, 77}) {
        m_pad->SetBounds(kLeft, kTop, size, size);
        m_pad->SetTrackEndWarning(size != kSize);
        for (double position : {0.0, 1234.0, 19990.0, 20000.0, 20450.0, 33333.0, 50000.0, 72000.0, 88100.0, 99999.0}) {
            SetPositionMs(position);
            Draw();
            hash = HashPad(hash, size);
        }
    }
    EXPECT_EQ(hash, 0xd9749bbc496e71b5ull) << std::hex << hash;
}

TEST_F(ScratchPadTest, TheStripeAtEveryStepOfATurnMatchesTheGolden)
{
    // The stripe only visits the pixels it can cover: at every 20 ms of a
    // turn (every angle it takes, fading and not) the platter's pixels are
    // those of a stripe that looked at its whole bounding box.
    uint64_t hash = 14695981039346656037ull;
    for (bool fade : {false, true}) {
        SetCue(20000.0, fade);
        for (int32_t size : {kSize, 77}) {
            m_pad->SetBounds(kLeft, kTop, size, size);
            for (double position = 20000.0; position < 21800.0; position += 20.0) {
                SetPositionMs(position);
                Draw();
                hash = HashPad(hash, size);
            }
        }
    }
    EXPECT_EQ(hash, 0xceff914681ff3c21ull) << std::hex << hash;
}

// A tick draws again only the pixels the band's edge and the stripe can
// have changed, and copies the pad whole from the image it keeps. Over
// ticks of 16 ms round a turn of the stripe, jumps, the warning's blinks,
// cue, colour, scan and size changes, with the layer scribbled over between
// draws, every pixel equals a new pad's full draw of the same moment (and,
// below a clip that cuts the pad's top row, the draw straight onto the
// layer that such a clip asks for).
TEST_F(ScratchPadTest, ATickThatRedrawsPartOfThePadLeavesTheSamePixelsAsAFullRedraw)
{
    struct Step {
        double positionMs;
        std::function<void()> change;
    };
    std::vector<Step> steps;
    auto none = [] {};
    for (double p = 19904.0; p < 21704.0; p += 16.0) // a turn
        steps.push_back({p, none});
    for (double p : {0.0, 0.5, 1.0, 16.0, 50000.0, 50016.0, 70500.0, 70516.0, 80400.0, 80600.0, 99984.0, 99999.0,
                     100000.0, 120000.0, 99000.0, 99016.0})
        steps.push_back({p, none});
    steps.push_back({99032.0, [this] { m_pad->SetTrackEndWarning(false); }});
    steps.push_back({20000.0, [this] { SetCue(20500.0, false); }});
    steps.push_back({20016.0, [this] { m_song->SetTrackColour(0x40A060, false); }});
    steps.push_back({20032.0, [this] {
                         std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
                         m_song->GetCuePoint(0)->colour = 0x00FF00;
                     }});
    bool at45 = false;
    steps.push_back({20048.0, [&at45] { at45 = true; }});
    steps.push_back({20064.0, [this] {
                         m_song->SetInformationReady(false);
                         m_song->SetScanProgress(0.25f);
                     }});
    steps.push_back({20080.0, [this] { m_song->SetScanProgress(0.2501f); }});
    steps.push_back({20096.0, [this] { m_song->SetInformationReady(true); }});
    steps.push_back({20112.0, [this] {
                         std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
                         m_song->GetCuePoint(0)->start = -1; // no cue: no stripe
                     }});
    steps.push_back({20128.0, none});
    steps.push_back({20144.0, [this] { SetCue(21000.0, false); }});
    for (int32_t size : {kSize, 77}) {
        SCOPED_TRACE(size);
        SetCue(20000.0, true);
        m_pad->SetBounds(kLeft, kTop, size, size);
        m_pad->SetTrackEndWarning(true);
        at45 = false;
        int step = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(step++);
            s.change();
            SetPositionMs(s.positionMs);
            std::unique_ptr<CGUIScratchPad> fresh = MakePad(size);
            fresh->SetTrackEndWarning(m_pad->GetTrackEndWarning());
            SendInternalMessage(at45 ? k45RPM : k33RPM, nullptr, nullptr); // both pads turn at that rate
            BeginLayerDraw();
            SetDrawColor(ToRGB(0x5A5A5A + 0x010101 * uint32_t(step % 7)));
            FillRectCurrentColor(CBigRect(kTop, kTop + size, kLeft, kLeft + size));
            EndLayerDraw();
            Draw();
            const std::vector<uint32_t> ticked = PadPixels(size);
            Draw(*fresh);
            ASSERT_EQ(ticked, PadPixels(size)) << s.positionMs;
            if (step % 16 == 0) {
                // A clip that cuts the pad's top row: drawn straight onto the
                // layer, the same below it.
                const CBigRect cut(kTop + 1, kTop + size + 10, 0, kLeft + size + 10);
                BeginLayerDraw();
                PushClipRect(&cut);
                fresh->Draw();
                PushClipRect(nullptr);
                EndLayerDraw();
                const std::vector<uint32_t> direct = PadPixels(size);
                ASSERT_TRUE(std::equal(ticked.begin() + size, ticked.end(), direct.begin() + size))
                    << "straight onto the layer " << s.positionMs;
            }
        }
    }
}

TEST_F(ScratchPadTest, SixTenthsPaintTheRightHalfGreyAndSplitTheLowerLeftQuarter)
{
    SetCue(0.0, true); // 33 revolutions behind: no stripe
    SetPositionMs(60000.0);
    Draw();
    const struct {
        double degrees;
        uint32_t colour;
    } band[] = {{10, CGUIScratchPad::kElapsed},  {90, CGUIScratchPad::kElapsed},  {170, CGUIScratchPad::kElapsed},
                {200, CGUIScratchPad::kElapsed}, {212, CGUIScratchPad::kElapsed}, {220, 0x000000},
                {250, 0x000000},                 {300, 0x000000},                 {350, 0x000000}};
    for (const auto& b : band)
        EXPECT_EQ(At(45.0, b.degrees), b.colour) << b.degrees;
    EXPECT_EQ(At(30.0, 90), kLabel);                 // the disc inside the band
    EXPECT_EQ(At(0.0, 0), CGUIScratchPad::kPinColour); // the pin
    EXPECT_EQ(LayerPixel(kLeft, kTop), kBackground);   // outside the disc
    EXPECT_EQ(LayerPixel(kLeft + kSize - 1, kTop + kSize - 1), kBackground);
}

// Near the end of a 100 s song, with the track-end warning on, the band's
// elapsed part blinks red: lit in the even half-seconds of the last 30 s,
// grey in the odd ones, before them and with the warning off. The part
// still to play stays black; turning the warning on asks for a redraw.
TEST_F(ScratchPadTest, TheTrackEndWarningBlinksTheElapsedBandRedOverTheLastThirtySeconds)
{
    SetCue(0.0, true);
    const struct {
        bool warning;
        double positionMs;
        uint32_t elapsed;
    } cases[] = {{true, 60000.0, CGUIScratchPad::kElapsed},       {true, 69999.0, CGUIScratchPad::kElapsed},
                 {true, 71000.0, CGUIScratchPad::kWarningColour}, {true, 80000.0, CGUIScratchPad::kWarningColour},
                 {true, 80400.0, CGUIScratchPad::kElapsed},       {true, 80600.0, CGUIScratchPad::kWarningColour},
                 {true, 99800.0, CGUIScratchPad::kWarningColour}, {false, 80000.0, CGUIScratchPad::kElapsed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.positionMs);
        m_pad->SetTrackEndWarning(c.warning);
        SetPositionMs(c.positionMs);
        Draw();
        EXPECT_EQ(At(45.0, 10), c.elapsed);
        EXPECT_EQ(At(45.0, 200), c.elapsed);
        if (c.positionMs < 95000.0) {
            EXPECT_EQ(At(45.0, 350), 0x000000u) << "still to play";
        }
        EXPECT_EQ(At(30.0, 90), kLabel);
    }
    Draw();
    EXPECT_FALSE(m_pad->IsDirty());
    m_pad->SetTrackEndWarning(true);
    EXPECT_TRUE(m_pad->IsDirty());
    EXPECT_FALSE(CGUIScratchPad::IsTrackEndWarningLit(100000.0, 100000.0)) << "nothing left to warn of";
}

TEST_F(ScratchPadTest, TheCueStripePointsAtTheCueAndFadesWithTheRevolutionsAhead)
{
    // Two whole revolutions ahead at 100/3 rpm: the stripe lies along three
    // o'clock; 61 half-pixels long with the fade flag, the radius without.
    SetPositionMs(10000.0);
    const struct {
        double cueMs;
        bool fade;
        uint32_t at25, at35;
    } cases[] = {{13600.0, false, kCueColour, kCueColour},
                 {13600.0, true, kCueColour, kLabel},
                 {10000.0 + 5.2 * 1800.0, true, kLabel, kLabel}};
    for (const auto& c : cases) {
        SetCue(c.cueMs, c.fade);
        m_pad->SetDirty(true);
        Draw();
        EXPECT_EQ(At(25.0, 90), c.at25) << c.cueMs << " " << c.fade;
        EXPECT_EQ(At(35.0, 90), c.at35) << c.cueMs << " " << c.fade;
        EXPECT_EQ(At(25.0, 270), kLabel) << c.cueMs << " " << c.fade; // the stripe runs from the centre one way
    }
    // A quarter revolution later (450 ms of play) the stripe has turned
    // clockwise to six o'clock, as the record turns.
    SetCue(13600.0, false);
    SetPositionMs(10450.0);
    Draw();
    EXPECT_EQ(At(25.0, 180), kCueColour);
    EXPECT_EQ(At(25.0, 90), kLabel);
}

TEST_F(ScratchPadTest, ASongStillScanningShowsItsScanProgressWithoutStripeOrPin)
{
    SetCue(13600.0, false);
    SetPositionMs(10000.0);
    m_song->SetInformationReady(false);
    m_song->SetScanProgress(0.3f);
    Draw();
    EXPECT_EQ(At(45.0, 45), CGUIScratchPad::kElapsed);
    EXPECT_EQ(At(45.0, 135), 0x000000u);
    EXPECT_EQ(At(25.0, 90), kLabel); // no stripe
    EXPECT_EQ(At(0.0, 0), kLabel);   // no pin
    // The update notices the progress and the end of the scan.
    m_pad->Update();
    m_song->SetScanProgress(0.5f);
    m_pad->Update();
    EXPECT_TRUE(m_pad->IsDirty());
    Draw();
    EXPECT_EQ(At(45.0, 135), CGUIScratchPad::kElapsed);
    m_song->SetInformationReady(true);
    m_pad->Update();
    EXPECT_TRUE(m_pad->IsDirty());
    Draw();
    EXPECT_EQ(At(25.0, 90), kCueColour);
    EXPECT_EQ(At(0.0, 0), CGUIScratchPad::kPinColour);
}

TEST_F(ScratchPadTest, ASongWithoutLengthShowsNoProgressAndNoStripe)
{
    DropSong();
    MakeSong(0);
    SetCue(0.0, false);
    SetPositionMs(0.0);
    Draw();
    for (double degrees : {10.0, 90.0, 200.0})
        EXPECT_EQ(At(45.0, degrees), 0x000000u) << degrees;
    EXPECT_EQ(At(25.0, 90), kLabel);
}

// A press and a move on the pad drag the deck's song out (one file item,
// as wide as the pad); a press released where it was starts nothing.
TEST_F(ScratchPadTest, DraggingFromThePadDragsTheDecksSong)
{
    auto* root = new CGUIVerticalFlowContainer();
    CGUIScratchPad* pad = m_pad.release();
    root->AddChild(pad);
    m_root.reset(root);
    m_router.SetRoot(root);
    root->AttachToParent(nullptr);
    root->SetBounds(kLeft, kTop, kSize, kSize);
    const int32_t x = pad->GetRect().left + 20, y = pad->GetRect().top + 20;
    Press(x, y);
    Release(x, y);
    EXPECT_EQ(m_router.GetActiveDrag(), nullptr);
    Press(x, y);
    Move(x + 10, y + 5);
    CGUIDragonDrop* drag = m_router.GetActiveDrag();
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->GetKind(), CGUIDragonDrop::kLibraryItems);
    ASSERT_EQ(drag->GetItemCount(), 1u);
    std::u16string path;
    drag->VisitItems([&](const CFinderItem& item) {
        path = item.path;
        return false;
    });
    EXPECT_EQ(path, m_song->GetPath());
    Release(x + 10, y + 5);
    m_router.SetRoot(nullptr);
}

TEST_F(ScratchPadTest, RevolutionRateMessagesAndTheEmptyDeck)
{
    EXPECT_DOUBLE_EQ(m_pad->GetRevolutionRate(), 100.0 / 3.0);
    SendInternalMessage(k45RPM, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(m_pad->GetRevolutionRate(), 45.0);
    EXPECT_EQ(m_pad->GetRadius(), kSize - 1);
    m_pad->SetPartsSource([] { return SDeckViewParts{}; });
    Draw();
    EXPECT_EQ(At(45.0, 90), CGUIScratchPad::kEmptyDisc); // no band without a song
    EXPECT_EQ(At(0.0, 0), CGUIScratchPad::kPinColour);
}

} // namespace
