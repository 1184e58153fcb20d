#pragma once

#include "core/BigRect.h"
#include "gui/toolkit/GUITaskElement.h"

#include <array>
#include <cstdint>
#include <memory>

class CTurntableDecoder;

// CPongPaddle: one bat of the hidden ball game, in playfield pixels (y grows
// downward). The last three y values it had at ball steps tell how it moved.
struct CPongPaddle {
    static constexpr int32_t kWidth = 10;
    static constexpr int32_t kHeight = 50;

    int32_t x = 0;
    int32_t y = 0;
    std::array<int32_t, 3> history{};
    int32_t historyIndex = 0;
    int32_t width = kWidth;
    int32_t height = kHeight;
    int32_t score = 0;

    // Fills the history with the current y.
    void ResetHistory() { history.fill(y); }
    // Stores y in the history and returns its motion since the last step:
    // the y stored one step before minus the y stored now (below 0: the
    // paddle moved down).
    int32_t RecordMotion();
    // The rectangle in window pixels for a playfield at (originX, originY).
    CBigRect GetRect(int32_t originX, int32_t originY) const;
};

// CPongBall: the ball, moving at `speed` along one of three angles (0 the
// flattest path, 2 the steepest), bounced by the field's edges and by the
// two paddles, and stopped in the centre when it passes a paddle.
class CPongBall {
public:
    static constexpr int32_t kSize = 10;
    static constexpr float kDirection = 0.33f;
    static constexpr std::array<float, 3> kXFactors{0.87f, 0.71f, 0.57f};
    static constexpr std::array<float, 3> kYFactors{0.24f, 0.5f, 0.68f};

    CPongBall(CPongPaddle* left, CPongPaddle* right) : m_left(left), m_right(right) {}

    // One 20 ms step on a playfield of the given size: move, bounce off the
    // edges, then the left paddle's hit and goal, then the right's.
    void Step(int32_t width, int32_t height);
    // A ball moving up gets one step steeper, one moving down one step
    // flatter; DeflectDown the reverse.
    void DeflectUp();
    void DeflectDown();
    // Places the ball in the middle of a playfield of the given size.
    void Centre(int32_t width, int32_t height);
    CBigRect GetRect(int32_t originX, int32_t originY) const;

    int32_t x = 0;
    int32_t y = 0;
    int32_t speed = 0; // 0: stopped
    int32_t size = kSize;
    int32_t angle = 0;
    float dirX = kDirection;
    float dirY = kDirection;
    float fx = 0.0f;
    float fy = 0.0f;

private:
    // The truncated horizontal distance of one step.
    int32_t StepX() const;
    // A hit on `paddle` with its motion over the last step: the motion
    // rule, then the two zone rules.
    void Deflect(const CPongPaddle& paddle, int32_t motion);

    CPongPaddle* m_left;
    CPongPaddle* m_right;
};

// CGUIPongGame: a small ball-and-paddle game on a screen of its own. Deck
// engine 1's play position moves the left paddle, deck engine 2's the right
// one (a forward-running platter moves its paddle down), the ball bounces
// between them, the score strip on top counts the points, and at 5 points
// "GAME OVER" shows until a click starts a new game. Everything is green on
// black with a scan-line pass over every drawn area, written into the main
// layer's pixels. While shown, the decks are in relative mode; hiding gives
// each its two mode flags back and posts the mode it had (kAutoPlayDeck,
// kRelativeModeDeck or kAbsoluteModeDeck) for the application controller.
//
// After one full pass the game draws in a cycle of three short passes: the
// right paddle, the left paddle, the ball; the last two run on the ticks
// right after the first.
//
// Threads: GUI thread only. The deck engines' play positions come from
// their published atomic (CTurntableDecoder::GetPlayPosition), written by
// the audio thread, never from the engine's own position field.
class CGUIPongGame : public CGUITaskElement {
public:
    static constexpr int32_t kScoreStripHeight = 50;
    static constexpr int32_t kWinningScore = 5;
    static constexpr uint32_t kStepMs = 20;
    static constexpr int32_t kServeSpeed = 10;
    static constexpr uint32_t kStepsPerSpeedUp = 128;
    static constexpr double kPixelsPerSecond = 250.0; // paddle pixels per second of deck movement
    static constexpr float kNextPassPriority = 100000.0f;
    static constexpr int32_t kPreferredWidth = 200;
    static constexpr int32_t kPreferredHeight = 150;
    static constexpr uint32_t kGreen = 0x00FF00;
    static constexpr uint32_t kBlack = 0x000000;
    static constexpr uint32_t kScanlineGreen = 0x008000;
    static constexpr uint32_t kScanlineOther = 0x111111;
    // The playfield is never smaller than the objects on it.
    static constexpr int32_t kMinPlayfieldWidth = CPongBall::kSize;
    static constexpr int32_t kMinPlayfieldHeight = CPongPaddle::kHeight;

    CGUIPongGame();
    ~CGUIPongGame() override;

    // Deck engine 1 (left paddle) and deck engine 2 (right paddle); null
    // leaves that paddle still and its deck alone. Not owned. A game shown
    // without a binding binds decks A and B of the deck manager.
    void BindDecks(CTurntableDecoder* left, CTurntableDecoder* right);

    // Element operations.
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void Show() override;
    void Hide() override;
    void Update() override { SetDirty(true); }
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    // A screen change shows and hides the game through these.
    void AttachToParent(CGUILayoutContainer* parent) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;

    // Task operations.
    float GetPriority(uint32_t now) override;
    void Run() override;

    // The playfield size, one for the program: 640 x 480 until a game's
    // size changes.
    static int32_t PlayfieldWidth();
    static int32_t PlayfieldHeight();

    // State, for the screen's readers and tests.
    const CPongPaddle& LeftPaddle() const { return *m_leftPaddle; }
    const CPongPaddle& RightPaddle() const { return *m_rightPaddle; }
    const CPongBall& Ball() const { return *m_ball; }
    CPongPaddle& LeftPaddle() { return *m_leftPaddle; }
    CPongPaddle& RightPaddle() { return *m_rightPaddle; }
    CPongBall& Ball() { return *m_ball; }
    uint32_t StepCount() const { return m_stepCount; }
    int32_t Phase() const { return m_phase; }
    uint32_t LastStepTime() const { return m_lastStepTime; }
    bool IsGameShown() const { return m_gameShown; }
    bool IsGameOver() const;

private:
    struct SDeck {
        CTurntableDecoder* engine = nullptr;
        bool savedInternal = false;
        bool savedRelative = false;
        double lastPosition = 0.0; // seconds: where it last moved its paddle
    };

    void CreateObjects();
    void NewGame();
    void Serve();
    void ShowGame();
    void HideGame();
    // Each paddle's last deck position := its deck's current one.
    void TakeDeckPositions();
    void MovePaddle(CPongPaddle& paddle, SDeck& deck);
    void StepBall(uint32_t now);
    // Fills the object's rectangle, marks it dirty and runs the scan-line pass.
    void PaintObject(const CBigRect& rect, uint32_t color);
    void DrawScoreStrip();
    // The pass over the main layer's pixels: even window rows only.
    void DrawScanlines(const CBigRect& rect);
    int32_t OriginX() const { return m_rect.left; }
    int32_t OriginY() const { return m_rect.top + kScoreStripHeight; }

    std::unique_ptr<CPongPaddle> m_leftPaddle;
    std::unique_ptr<CPongPaddle> m_rightPaddle;
    std::unique_ptr<CPongBall> m_ball;
    SDeck m_decks[2]; // 0 left paddle, 1 right paddle
    uint32_t m_stepCount = 0;
    int32_t m_phase = 0;
    uint32_t m_lastStepTime = 0;
    bool m_fullRedrawPending = false;
    std::array<int32_t, 2> m_sizeSeen{-1, -1}; // the last size given
    bool m_gameShown = false;
    bool m_decksBound = false;
    SGUIPoint m_mouseDownPoint;
    bool m_mouseButtonDown = false;
};
