// The hidden ball game: its geometry, the ball's steps on the fixture's
// clock, paddles driven by real deck engines, deflection and scoring rules,
// the decks' modes around showing and hiding, and the scan-line pixels in
// the main layer. The last suite plays a deck on a thread of its own while
// the game draws (the game reads only the published position).
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "gui/library/GUIPongGame.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

namespace {

constexpr uint32_t kGreen = CGUIPongGame::kGreen;
constexpr uint32_t kDimGreen = CGUIPongGame::kScanlineGreen;
constexpr uint32_t kDimOther = CGUIPongGame::kScanlineOther;

class PongGameTest : public GUIToolkitFixture {
protected:
    void TearDown() override
    {
        m_game.reset();
        GUIToolkitFixture::TearDown();
    }
    CGUIPongGame& MakeGame(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        m_game = std::make_unique<CGUIPongGame>();
        m_game->SetBounds(x, y, width, height);
        return *m_game;
    }
    // Draws passes until one that moves the left paddle (phases 0 and 2).
    void DrawLeftPaddlePass()
    {
        for (int i = 0; i < 4; ++i) {
            const int32_t phase = m_game->Phase();
            m_game->Draw();
            if (phase == 0 || phase == 2)
                return;
        }
    }
    // Draws passes until one that steps the ball (phases 0 and 3).
    void DrawBallPass()
    {
        for (int i = 0; i < 4; ++i) {
            const int32_t phase = m_game->Phase();
            m_game->Draw();
            if (phase == 0 || phase == 3)
                return;
        }
    }
    std::unique_ptr<CGUIPongGame> m_game;
};

TEST_F(PongGameTest, AnElementOf640By530HasA640By480FieldWithPaddlesAndBallInPlace)
{
    CGUIPongGame& game = MakeGame(0, 0, 640, 530);
    EXPECT_EQ(CGUIPongGame::PlayfieldWidth(), 640);
    EXPECT_EQ(CGUIPongGame::PlayfieldHeight(), 480);
    EXPECT_EQ(game.LeftPaddle().x, 50);
    EXPECT_EQ(game.RightPaddle().x, 580);
    EXPECT_EQ(game.LeftPaddle().y, 215);
    EXPECT_EQ(game.RightPaddle().y, 215);
    EXPECT_EQ(game.Ball().x, 315);
    EXPECT_EQ(game.Ball().y, 235);
    EXPECT_EQ(game.Ball().speed, 10);
    EXPECT_EQ(game.GetWidth(), 200);
    EXPECT_EQ(game.GetHeight(), 150);
}

TEST_F(PongGameTest, TheBallStepsEvery20MsAndSpeedsUpEvery128Steps)
{
    CGUIPongGame& game = MakeGame(0, 0, 640, 530);
    // Paddles as tall as the field return every ball: no point ends the rally.
    for (CPongPaddle* paddle : {&game.LeftPaddle(), &game.RightPaddle()}) {
        paddle->y = 0;
        paddle->height = 480;
    }
    const uint32_t start = game.LastStepTime();
    Advance(59);
    game.Draw(); // a full pass
    EXPECT_EQ(game.StepCount(), 2u);
    EXPECT_EQ(game.LastStepTime(), start + 40);
    EXPECT_EQ(game.Ball().speed, 10);

    Advance(20 * 125 - 19);
    DrawBallPass();
    EXPECT_EQ(game.StepCount(), 127u);
    EXPECT_EQ(game.Ball().speed, 10);
    Advance(20);
    DrawBallPass();
    EXPECT_EQ(game.StepCount(), 128u);
    EXPECT_EQ(game.Ball().speed, 11);
    Advance(20 * 128);
    DrawBallPass();
    EXPECT_EQ(game.StepCount(), 256u);
    EXPECT_EQ(game.Ball().speed, 12);

    // A point stops the ball; the next pass serves it at 10 again.
    game.LeftPaddle().height = 50;
    game.LeftPaddle().y = 0;
    game.Ball().y = 300;
    game.Ball().fy = 300.0f;
    game.Ball().x = 4;
    game.Ball().fx = 4.0f;
    game.Ball().angle = 0;
    game.Ball().dirX = -CPongBall::kDirection;
    Advance(20);
    DrawBallPass();
    EXPECT_EQ(game.RightPaddle().score, 1);
    game.Draw();
    EXPECT_EQ(game.Ball().speed, 10);
    EXPECT_EQ(game.StepCount(), 0u);
}

TEST_F(PongGameTest, ADecksPlayPositionMovesItsPaddle)
{
    CTurntableDecoder deck;
    deck.SeekToSeconds(10.0);
    CGUIPongGame& game = MakeGame(0, 0, 640, 530);
    game.BindDecks(&deck, nullptr);
    game.Show();
    const int32_t y0 = game.LeftPaddle().y;

    deck.SeekToSeconds(10.003); // 0.75 px rounds to 1
    DrawLeftPaddlePass();
    EXPECT_EQ(game.LeftPaddle().y, y0 + 1);

    deck.SeekToSeconds(10.004); // 0.25 px: nothing yet
    DrawLeftPaddlePass();
    EXPECT_EQ(game.LeftPaddle().y, y0 + 1);
    deck.SeekToSeconds(10.005);
    DrawLeftPaddlePass();
    deck.SeekToSeconds(10.006); // three small moves add up to one pixel
    DrawLeftPaddlePass();
    EXPECT_EQ(game.LeftPaddle().y, y0 + 2);

    deck.SeekToSeconds(10.003); // backward: up
    DrawLeftPaddlePass();
    EXPECT_EQ(game.LeftPaddle().y, y0 + 1);
    EXPECT_EQ(game.RightPaddle().y, y0) << "an unbound deck leaves its paddle still";

    deck.SeekToSeconds(100.0);
    DrawLeftPaddlePass();
    EXPECT_EQ(game.LeftPaddle().y, 480 - 50);
    deck.SeekToSeconds(0.0);
    DrawLeftPaddlePass();
    EXPECT_EQ(game.LeftPaddle().y, 0);
    game.Hide();
    FreePostedMessages();
}

// A ball that reaches a paddle at 200..250 (left face at x 60, right at
// 580) moving down; the hit's row after the step, the paddle's motion over
// that step, and the angle before and after.
struct DeflectionCase {
    const char* what;
    bool rightPaddle;
    int32_t rowAfterStep;
    int32_t paddleMotion; // + down, - up, by how much the paddle moved
    int32_t angleBefore;
    int32_t angleAfter;
    bool hit;
};

class PongDeflectionTest : public ::testing::TestWithParam<DeflectionCase> {};

TEST_P(PongDeflectionTest, HitZonesAndPaddleMotionStepTheAngle)
{
    const DeflectionCase& c = GetParam();
    CPongPaddle left, right;
    left.x = 50;
    right.x = 580;
    left.y = right.y = 400; // out of the way
    CPongPaddle& paddle = c.rightPaddle ? right : left;
    paddle.y = 200;
    left.ResetHistory();
    right.ResetHistory();
    // The paddle stood paddleMotion px away at the last step.
    paddle.history.fill(paddle.y - c.paddleMotion);

    CPongBall ball(&left, &right);
    ball.speed = 10;
    ball.angle = c.angleBefore;
    ball.dirX = c.rightPaddle ? CPongBall::kDirection : -CPongBall::kDirection;
    ball.dirY = CPongBall::kDirection;
    const float dy = CPongBall::kDirection * 10.0f * CPongBall::kYFactors[static_cast<size_t>(c.angleBefore)];
    ball.fx = c.rightPaddle ? 567.0f : 63.0f;
    ball.fy = static_cast<float>(c.rowAfterStep) - dy + 0.25f;
    ball.x = static_cast<int32_t>(ball.fx);
    ball.y = static_cast<int32_t>(ball.fy);

    ball.Step(640, 480);
    EXPECT_EQ(ball.y, c.rowAfterStep);
    EXPECT_EQ(ball.angle, c.angleAfter);
    if (c.hit) {
        EXPECT_EQ(ball.x, c.rightPaddle ? 570 : 60);
        EXPECT_EQ(ball.dirX > 0.0f, !c.rightPaddle) << "the ball turns back";
    } else {
        EXPECT_EQ(ball.dirX > 0.0f, c.rightPaddle) << "a miss goes on";
    }
    EXPECT_EQ(left.score + right.score, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, PongDeflectionTest,
    ::testing::Values(
        // Top zone (10 px above the paddle to a third of it): DeflectUp,
        // which makes a falling ball flatter.
        DeflectionCase{"top edge", false, 190, 0, 1, 0, true}, DeflectionCase{"top third", false, 216, 0, 1, 0, true},
        DeflectionCase{"top, already flattest", false, 205, 0, 0, 0, true},
        // Middle: only the paddle's motion counts.
        DeflectionCase{"middle, still", false, 217, 0, 1, 1, true},
        DeflectionCase{"middle, still (high)", false, 232, 0, 1, 1, true},
        DeflectionCase{"middle, paddle moved down", false, 225, 3, 1, 0, true},
        DeflectionCase{"middle, paddle moved up", false, 225, -3, 1, 2, true},
        // Bottom zone (two thirds to the bottom): DeflectDown, steeper.
        DeflectionCase{"bottom third", false, 233, 0, 1, 2, true},
        DeflectionCase{"bottom edge", false, 250, 0, 0, 1, true},
        // Motion and zone add up to two steps.
        DeflectionCase{"top, paddle moved down", false, 200, 4, 2, 0, true},
        DeflectionCase{"bottom, paddle moved up", false, 240, -4, 0, 2, true},
        // Motion and zone against each other cancel.
        DeflectionCase{"top, paddle moved up", false, 200, -4, 1, 1, true},
        // Outside the paddle: no hit, no change.
        DeflectionCase{"above", false, 189, 0, 1, 1, false}, DeflectionCase{"below", false, 251, 0, 1, 1, false},
        // The right paddle follows the same rules.
        DeflectionCase{"right top", true, 210, 0, 1, 0, true}, DeflectionCase{"right bottom", true, 245, 0, 1, 2, true},
        DeflectionCase{"right middle moved down", true, 225, 2, 1, 0, true}),
    [](const ::testing::TestParamInfo<DeflectionCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

TEST_F(PongGameTest, FivePointsEndTheGameUntilAClickStartsANewOne)
{
    CTurntableDecoder deck;
    CGUIPongGame& game = MakeGame(0, 10, 640, 460);
    game.BindDecks(&deck, nullptr);
    game.Show();
    const int32_t w = CGUIPongGame::PlayfieldWidth();
    const int32_t h = CGUIPongGame::PlayfieldHeight();
    for (int point = 1; point <= 5; ++point) {
        // The ball passes the left paddle (which stands at the top).
        game.LeftPaddle().y = 0;
        CPongBall& ball = game.Ball();
        ball.x = 4; // one step from the edge at any speed on the flattest path
        ball.fx = 4.0f;
        ball.angle = 0;
        ball.y = h - 20;
        ball.fy = static_cast<float>(ball.y);
        ball.dirX = -CPongBall::kDirection;
        Advance(20);
        DrawBallPass();
        ASSERT_EQ(game.RightPaddle().score, point);
        EXPECT_EQ(game.Ball().speed, 0);
        EXPECT_EQ(game.Ball().x, w / 2 - 5);
        EXPECT_EQ(game.Ball().y, h / 2 - 5);
        EXPECT_GT(game.Ball().dirX, 0.0f) << "served towards the right";
        EXPECT_EQ(game.Phase(), 0) << "a point redraws everything";
        game.Run();
        EXPECT_EQ(game.Ball().speed, point < 5 ? 10 : 0);
    }
    EXPECT_TRUE(game.IsGameOver());
    // No serve and no steps any more; the ball stays in the centre.
    for (int i = 0; i < 8; ++i) {
        Advance(40);
        game.Run();
    }
    EXPECT_EQ(game.Ball().speed, 0);
    EXPECT_EQ(game.Ball().x, w / 2 - 5);
    // "GAME OVER" stands in the band above the middle: green text there.
    int text = 0;
    const CBigRect rect = game.GetRect();
    const int32_t middle = (rect.top + rect.bottom) / 2;
    for (int32_t y = middle - 50; y < middle; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            text += LayerPixel(x, y) == kGreen || LayerPixel(x, y) == kDimGreen;
    EXPECT_GT(text, 100);
    // The paddles still follow the decks.
    const int32_t y0 = game.LeftPaddle().y;
    deck.SeekToSeconds(deck.GetPlayPosition() + 0.04);
    DrawLeftPaddlePass();
    EXPECT_EQ(game.LeftPaddle().y, y0 + 10);

    const SGUIPoint click{rect.left + 100, rect.top + 200};
    EXPECT_TRUE(game.MouseDown(&click, 0));
    EXPECT_FALSE(game.MouseUp(&click, 0));
    EXPECT_EQ(game.LeftPaddle().score, 0);
    EXPECT_EQ(game.RightPaddle().score, 0);
    EXPECT_EQ(game.Ball().speed, 10);
    EXPECT_FALSE(game.IsGameOver());
    game.Hide();
    FreePostedMessages();
}

TEST_F(PongGameTest, ShowingSavesTheDeckModesOnceAndHidingPostsThemBack)
{
    struct Case {
        const char* what;
        bool internal, relative;
        int32_t posted;
    };
    const Case cases[] = {
        {"internal", true, false, kAutoPlayDeck},
        {"internal and relative", true, true, kAutoPlayDeck},
        {"relative", false, true, kRelativeModeDeck},
        {"absolute", false, false, kAbsoluteModeDeck},
    };
    for (const Case& left : cases) {
        SCOPED_TRACE(left.what);
        CTurntableDecoder deckA, deckB;
        deckA.SetInternalMode(left.internal);
        deckA.SetRelativeMode(left.relative);
        deckB.SetInternalMode(false);
        deckB.SetRelativeMode(false);
        CGUIPongGame& game = MakeGame(10, 10, 400, 300);
        game.BindDecks(&deckA, &deckB);
        CRecordingReceiver bus({kAutoPlayDeck, kRelativeModeDeck, kAbsoluteModeDeck});

        game.Show();
        EXPECT_FALSE(deckA.IsInternalMode());
        EXPECT_TRUE(deckA.IsRelativeMode());
        EXPECT_TRUE(deckB.IsRelativeMode());
        game.Show(); // shown already: the relative mode is not taken for the saved one
        game.Hide();
        game.Hide(); // hidden already: nothing more
        EXPECT_EQ(deckA.IsInternalMode(), left.internal);
        EXPECT_EQ(deckA.IsRelativeMode(), left.relative);
        EXPECT_FALSE(deckB.IsRelativeMode());
        EXPECT_TRUE(bus.records.empty()) << "posted, not sent";
        Tick();
        ASSERT_EQ(bus.records.size(), 2u);
        EXPECT_EQ(bus.records[0].id, left.posted);
        EXPECT_EQ(bus.records[0].data, &deckA);
        EXPECT_EQ(bus.records[1].id, kAbsoluteModeDeck);
        EXPECT_EQ(bus.records[1].data, &deckB);
        EXPECT_EQ(bus.records[0].sender, &game);
        m_game.reset();
    }

    // A deck with no binding is left alone; the screen change reaches the
    // game as attach and detach.
    CTurntableDecoder deckA;
    deckA.SetInternalMode(true);
    CGUIPongGame& game = MakeGame(10, 10, 400, 300);
    game.BindDecks(nullptr, &deckA);
    CRecordingReceiver bus({kAutoPlayDeck, kRelativeModeDeck, kAbsoluteModeDeck});
    game.AttachToParent(nullptr);
    game.AttachToParent(nullptr);
    EXPECT_TRUE(game.IsGameShown());
    EXPECT_FALSE(deckA.IsInternalMode());
    game.DetachFromParent(nullptr);
    EXPECT_FALSE(game.IsGameShown());
    EXPECT_TRUE(deckA.IsInternalMode());
    Tick();
    ASSERT_EQ(bus.records.size(), 1u);
    EXPECT_EQ(bus.records[0].id, kAutoPlayDeck);
    EXPECT_EQ(bus.records[0].data, &deckA);
}

TEST_F(PongGameTest, TheScanLinePassDimsEvenRowsOnly)
{
    CGUIPongGame& game = MakeGame(20, 10, 400, 300);
    game.AttachToParent(nullptr); // the screen shows: the task starts
    Ticks(3);
    ASSERT_NE(game.GetLastRunTime(), 0u);
    // Field 400 x 250 at (20, 60): left paddle at x 50, y 100.
    const int32_t paddleX = 20 + 50 + 5, paddleTop = 60 + 100;
    for (int32_t y = paddleTop; y < paddleTop + 50; ++y)
        EXPECT_EQ(LayerPixel(paddleX, y), y % 2 == 0 ? kDimGreen : kGreen) << "row " << y;
    const int32_t fieldX = 20 + 300;
    for (int32_t y = 200; y < 210; ++y)
        EXPECT_EQ(LayerPixel(fieldX, y), y % 2 == 0 ? kDimOther : 0u) << "row " << y;
    // The score strip: green, dimmed on even rows, with black text dimmed
    // to the field's grey.
    EXPECT_EQ(LayerPixel(25, 11), kGreen);
    EXPECT_EQ(LayerPixel(25, 12), kDimGreen);
    // The window shows the layer after the next tick.
    Tick();
    EXPECT_EQ(ScreenPixel(paddleX, paddleTop), kDimGreen);
    EXPECT_EQ(ScreenPixel(paddleX, paddleTop + 1), kGreen);
    // Nothing outside the element was touched.
    EXPECT_EQ(LayerPixel(19, 100), 0u);
    EXPECT_EQ(LayerPixel(420, 100), 0u);
}

TEST_F(PongGameTest, SmallElementsDrawInsideTheLayer)
{
    struct Case {
        int32_t x, y, width, height;
        int32_t fieldWidth, fieldHeight;
    };
    // At the layer's right and bottom edges, so that anything drawn past
    // the element would fall outside the layer (AddressSanitizer).
    const Case cases[] = {
        {540, 440, 100, 40, 100, 50},
        {635, 475, 5, 5, 10, 50},
        {0, 0, 0, 0, 10, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CGUISurface* layer = GetMainLayer();
        std::fill(layer->GetPixels(), layer->GetPixels() + layer->GetStride() * kHeight, 0u);
        CGUIPongGame& game = MakeGame(c.x, c.y, c.width, c.height);
        EXPECT_EQ(CGUIPongGame::PlayfieldWidth(), c.fieldWidth);
        EXPECT_EQ(CGUIPongGame::PlayfieldHeight(), c.fieldHeight);
        game.AttachToParent(nullptr);
        for (int i = 0; i < 50; ++i)
            Tick(21);
        int outside = 0;
        const CBigRect rect = game.GetRect();
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                outside += !rect.ContainsPoint(x, y) && LayerPixel(x, y) != 0;
        EXPECT_EQ(outside, 0);
        game.DetachFromParent(nullptr);
        m_game.reset();
        FreePostedMessages();
    }
}

TEST_F(PongGameTest, PassesCycleRightPaddleLeftPaddleBallWithTheirPriorities)
{
    CGUIPongGame& game = MakeGame(0, 0, 640, 530);
    EXPECT_EQ(game.GetPriority(Now()), -10.0f) << "hidden";
    game.Show();
    EXPECT_EQ(game.Phase(), 0);
    game.Run();
    EXPECT_EQ(game.Phase(), 0) << "after a size change the next pass is a full one too";
    game.Run();
    EXPECT_EQ(game.Phase(), 1);
    // The right-paddle pass waits for the dirty flag and 10 ms.
    EXPECT_LT(game.GetPriority(Now()), 0.0f);
    game.Update();
    EXPECT_LT(game.GetPriority(Now() + 9), 0.0f);
    EXPECT_GT(game.GetPriority(Now() + 11), 0.0f);
    game.Run();
    EXPECT_EQ(game.Phase(), 2);
    EXPECT_EQ(game.GetPriority(Now()), 100000.0f);
    game.Run();
    EXPECT_EQ(game.Phase(), 3);
    EXPECT_EQ(game.GetPriority(Now()), 100000.0f);
    game.Run();
    EXPECT_EQ(game.Phase(), 1);
}

// A deck engine playing a generated song on a thread of its own, as the
// audio callback plays it.
class PongGamePlayingDeckTest : public GUIToolkitFixture {};

TEST_F(PongGamePlayingDeckTest, TheGameReadsAPlayingDecksPublishedPosition)
{
    CBufferParameters parameters = CBufferParameters::ForDeck();
    auto cache = std::make_unique<VAdariroDodAzadoz>(&parameters);
    auto* song = new testsupport::CGeneratorSong(44100.0, 44100 * 20);
    cache->SetSong(song);
    CBufferReader* reader = song->CreateBufferReader(cache.get(), false);
    cache->SetReader(reader);
    auto deck = std::make_unique<CTurntableDecoder>();
    deck->SetSong(song, cache.get(), reader);
    deck->ResetPlayPosition();
    deck->SetInternalMode(true);
    deck->TogglePlay(EPlay::kPlay, ERamp::kCut);

    auto game = std::make_unique<CGUIPongGame>();
    game->SetBounds(0, 0, 640, 480);
    game->BindDecks(deck.get(), deck.get());
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float block[2 * 64];
        while (!stop.load()) {
            deck->RenderBlock(block, 64);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 400; ++i) {
        game->Draw();
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    EXPECT_GT(deck->GetPlayPosition(), 0.0);

    game.reset();
    deck->SetSong(nullptr, nullptr, nullptr);
    deck.reset();
    cache->SetReader(nullptr);
    cache->SetSong(nullptr);
    song->Drop();
    FreePostedMessages();
}

} // namespace
