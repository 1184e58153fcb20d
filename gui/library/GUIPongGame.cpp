/*
 * Runs a two-player ball game whose paddles follow the play positions of two decks. Showing it
 * saves each deck's mode flags, sets relative mode and starts a game; hiding it gives the flags
 * back. Each Run draws one pass: phase 0 repaints everything, then phases 1, 2 and 3 take turns
 * moving and repainting the right paddle, the left paddle and the ball. The clock decides how many
 * steps the ball takes in its pass. A score stops the ball, which sends drawing back to phase 0
 * for the next serve or the end of the game.
 */
#include "gui/library/GUIPongGame.h"

#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/Clock.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The playfield size, one for the program.
int32_t g_playfieldWidth = 640;
int32_t g_playfieldHeight = 480;

// The part of `rect` inside `bounds` (empty when they do not overlap).
CBigRect Clipped(const CBigRect& rect, const CBigRect& bounds)
{
    CBigRect out;
    if (!IntersectBigRects(rect, bounds, out))
        return CBigRect();
    return out;
}

std::u16string Number(int32_t value)
{
    // The longest value, -2147483648, needs 11 characters and the terminator, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

constexpr uint32_t kSingleLineText = platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix;

} // namespace

// ---- paddle ----

int32_t CPongPaddle::RecordMotion()
{
    // The history is a ring of three heights, and (now + 2) % 3 is the slot written by the call
    // before. The result is the old height minus the new one, so it is positive when the paddle
    // went up: 100 followed by 90 gives 10.
    const size_t now = static_cast<size_t>(historyIndex % 3);
    const size_t before = (now + 2) % 3;
    history[now] = y;
    const int32_t motion = history[before] - history[now];
    historyIndex = static_cast<int32_t>((now + 1) % 3);
    return motion;
}

CBigRect CPongPaddle::GetRect(int32_t originX, int32_t originY) const
{
    // CBigRect takes its edges in the order top, bottom, left, right.
    return CBigRect(originY + y, originY + y + height, originX + x, originX + x + width);
}

// ---- ball ----

int32_t CPongBall::StepX() const
{
    // The whole-pixel horizontal step, cut toward zero. Step uses it to look one step ahead, while
    // the real movement keeps its fractions in fx and fy.
    return static_cast<int32_t>(dirX * static_cast<float>(speed) * kXFactors[static_cast<size_t>(angle)]);
}

// Changes only the angle index, held within 0..2; dirY stays as it is. From angle 1, a ball moving
// up goes to 2 and a ball moving down goes to 0. DeflectDown does the reverse.
void CPongBall::DeflectUp()
{
    if (dirY < 0.0f)
        angle = std::min(angle + 1, 2);
    else
        angle = std::max(angle - 1, 0);
}

void CPongBall::DeflectDown()
{
    if (dirY < 0.0f)
        angle = std::max(angle - 1, 0);
    else
        angle = std::min(angle + 1, 2);
}

void CPongBall::Centre(int32_t width, int32_t height)
{
    // A 640 by 480 field gives 315 and 235 from the first terms; the second terms keep the ball
    // inside a very small field.
    x = std::min(width / 2 - 5, width - kSize);
    y = std::min(height / 2 - 5, height - kSize);
    // Step derives x and y from fx and fy, so without this the ball would jump back to its old
    // place on the next step.
    fx = static_cast<float>(x);
    fy = static_cast<float>(y);
}

CBigRect CPongBall::GetRect(int32_t originX, int32_t originY) const
{
    return CBigRect(originY + y, originY + y + size, originX + x, originX + x + size);
}

// Two influences add up: the paddle's motion and the third of the paddle that was hit. A paddle
// moving down (negative motion) that is hit in its upper third calls DeflectUp twice; one moving
// up and hit there calls DeflectDown, then DeflectUp. For a height of 60 the upper third ends at
// 20 and the lower one begins at 40.
void CPongBall::Deflect(const CPongPaddle& paddle, int32_t motion)
{
    if (motion < 0)
        DeflectUp();
    if (motion > 0)
        DeflectDown();
    if (paddle.y - kSize <= y && y <= paddle.y + paddle.height / 3)
        DeflectUp();
    if (paddle.y + 2 * paddle.height / 3 <= y && y <= paddle.y + paddle.height)
        DeflectDown();
}

void CPongBall::Step(int32_t width, int32_t height)
{
    const size_t a = static_cast<size_t>(angle);
    float dx = dirX * static_cast<float>(speed) * kXFactors[a];
    float dy = dirY * static_cast<float>(speed) * kYFactors[a];
    // The edges are tested before the move, and a step that would cross one is turned round, so
    // the ball moves away from the edge in this same step.
    if (static_cast<float>(x) + dx > static_cast<float>(width - kSize) || static_cast<float>(x) + dx < 0.0f) {
        dirX = -dirX;
        dx = -dx;
    }
    if (static_cast<float>(y) + dy > static_cast<float>(height - kSize) || static_cast<float>(y) + dy < 0.0f) {
        dirY = -dirY;
        dy = -dy;
    }
    fx += dx;
    fy += dy;
    x = static_cast<int32_t>(fx);
    y = static_cast<int32_t>(fy);

    // Recorded on every step, hit or not, so that the motion covers just the time since the
    // previous step. When several steps run in one pass the paddles stand still between them, and
    // the later steps see a motion of 0.
    const int32_t leftMotion = m_left->RecordMotion();
    const int32_t rightMotion = m_right->RecordMotion();

    // The left paddle's face.
    const int32_t face = m_left->x + m_left->width;
    int32_t ndx = StepX();
    // A hit needs the ball's left or right side to reach or cross the face with the next step, and
    // the ball to overlap the paddle in height.
    if (((x + ndx <= face && x >= face) || (x + kSize + ndx <= face && x + kSize >= face)) && y + kSize >= m_left->y &&
        y <= m_left->y + m_left->height) {
        x = face;
        fx = static_cast<float>(x);
        fy = static_cast<float>(y);
        dirX = -dirX;
        Deflect(*m_left, leftMotion);
    }
    // The step is taken again because a paddle hit turns dirX and may change the angle; the old
    // value would count a returned ball as a miss.
    ndx = StepX();
    if (x + ndx <= 0) {
        // Speed 0 is the sign of a score, which StepBall and Draw look for. dirX is made positive
        // after a score on either side, so the next serve goes to the right.
        speed = 0;
        dirX = std::fabs(dirX);
        Centre(width, height);
        ++m_right->score;
    }

    // The right paddle's face.
    const int32_t start = m_right->x;
    ndx = StepX();
    // The position ranges alone would also fit a ball crossing the paddle leftwards; ndx > 0 keeps
    // such a ball from being turned back.
    if (((x + kSize + ndx >= start && x + kSize <= start + m_right->width) ||
         (x + ndx >= start && x <= start + m_right->width)) &&
        y + kSize >= m_right->y && y <= m_right->y + m_right->height && ndx > 0) {
        x = start - kSize;
        fx = static_cast<float>(x);
        fy = static_cast<float>(y);
        dirX = -dirX;
        Deflect(*m_right, rightMotion);
    }
    ndx = StepX();
    if (x + kSize + ndx >= width) {
        speed = 0;
        dirX = std::fabs(dirX);
        Centre(width, height);
        ++m_left->score;
    }
}

// ---- game ----

CGUIPongGame::CGUIPongGame()
{
    SetName(u"CGUIPongGame");
    SetResizable(true, true);
    CreateObjects();
    m_lastStepTime = platform::GetMilliseconds();
}

CGUIPongGame::~CGUIPongGame() = default;

int32_t CGUIPongGame::PlayfieldWidth() { return g_playfieldWidth; }
int32_t CGUIPongGame::PlayfieldHeight() { return g_playfieldHeight; }

void CGUIPongGame::BindDecks(CTurntableDecoder* left, CTurntableDecoder* right)
{
    // Remembered even when both decks are null, so that ShowGame does not replace the caller's
    // choice with decks A and B.
    m_decksBound = true;
    m_decks[0].engine = left;
    m_decks[1].engine = right;
    TakeDeckPositions();
}

bool CGUIPongGame::IsGameOver() const
{
    // Equality is enough: a score rises by one and stops the ball, and Draw neither serves nor
    // steps once a side has the winning score.
    return m_leftPaddle->score == kWinningScore || m_rightPaddle->score == kWinningScore;
}

void CGUIPongGame::CreateObjects()
{
    // The ball holds plain pointers to the paddles, so it goes before they are replaced and is
    // built again after them.
    m_ball.reset();
    m_leftPaddle = std::make_unique<CPongPaddle>();
    m_rightPaddle = std::make_unique<CPongPaddle>();
    m_ball = std::make_unique<CPongBall>(m_leftPaddle.get(), m_rightPaddle.get());
}

// Sets the positions from which MovePaddle measures. Without it, deck movement from before the
// game or serve would make the paddles jump.
void CGUIPongGame::TakeDeckPositions()
{
    for (SDeck& deck : m_decks)
        if (deck.engine)
            deck.lastPosition = deck.engine->GetPlayPosition();
}

void CGUIPongGame::NewGame()
{
    CreateObjects();
    m_lastStepTime = platform::GetMilliseconds();
    const int32_t w = g_playfieldWidth;
    const int32_t h = g_playfieldHeight;
    m_rightPaddle->y = h / 2 - CPongPaddle::kHeight / 2;
    m_rightPaddle->x = std::min(w - CPongPaddle::kWidth - 50, w - CPongPaddle::kWidth);
    m_leftPaddle->y = h / 2 - CPongPaddle::kHeight / 2;
    // The paddles stand 50 pixels in from their sides; the limit keeps the left one inside a
    // narrow field.
    m_leftPaddle->x = std::min(50, w - CPongPaddle::kWidth);
    m_rightPaddle->ResetHistory();
    m_leftPaddle->ResetHistory();
    m_ball->Centre(w, h);
    m_ball->speed = kServeSpeed;
    TakeDeckPositions();
    m_stepCount = 0;
    m_phase = 0;
}

// Puts the ball back into play without new paddles, so the scores and paddle heights carry on. The
// step count restarts, and with it the speed.
void CGUIPongGame::Serve()
{
    m_lastStepTime = platform::GetMilliseconds();
    m_ball->Centre(g_playfieldWidth, g_playfieldHeight);
    m_ball->speed = kServeSpeed;
    TakeDeckPositions();
    m_stepCount = 0;
    m_phase = 0;
}

void CGUIPongGame::SetSize(int32_t width, int32_t height)
{
    CGUITaskElement::SetSize(width, height);
    // Laying out again at the same size goes on with the game.
    if (width == m_sizeSeen[0] && height == m_sizeSeen[1])
        return;
    m_sizeSeen = {width, height};
    // A small element still holds the paddles and the ball: the playfield
    // never goes below their sizes (nor negative).
    g_playfieldWidth = std::max(width, kMinPlayfieldWidth);
    g_playfieldHeight = std::max(height - kScoreStripHeight, kMinPlayfieldHeight);
    NewGame();
    // Asks for a second full pass after the first one, see the end of Draw.
    m_fullRedrawPending = true;
}

int32_t CGUIPongGame::GetWidth() { return std::max(kPreferredWidth, m_minWidth); }
int32_t CGUIPongGame::GetHeight() { return std::max(kPreferredHeight, m_minHeight); }

// ---- showing and hiding ----

void CGUIPongGame::ShowGame()
{
    // Unless bound otherwise, decks A and B drive the paddles.
    if (!m_decksBound && gDeckManager)
        BindDecks(gDeckManager->GetDecoder(0), gDeckManager->GetDecoder(1));
    // The flags are saved only on the change from hidden to shown. A repeated call would otherwise
    // save the game's own settings, and HideGame would give those back.
    if (!m_gameShown) {
        for (SDeck& deck : m_decks) {
            CTurntableDecoder* engine = deck.engine;
            if (!engine)
                continue;
            deck.savedInternal = engine->IsInternalMode();
            deck.savedRelative = engine->IsRelativeMode();
            engine->SetRelativeMode(true);
            engine->SetInternalMode(false);
        }
    }
    m_dirty = true;
    m_gameShown = true;
    // Comes after the mode changes, so the starting deck positions are read in the mode the game
    // plays in.
    NewGame();
}

void CGUIPongGame::HideGame()
{
    if (m_gameShown) {
        for (SDeck& deck : m_decks) {
            CTurntableDecoder* engine = deck.engine;
            if (!engine)
                continue;
            // The engine gets its two flags back at once, as showing took
            // them; the message lets the application controller do the rest
            // of the mode change (its buttons, an auto-play deck's speed).
            engine->SetInternalMode(deck.savedInternal);
            engine->SetRelativeMode(deck.savedRelative);
            // Internal mode wins when both flags were set; absolute mode is what remains when
            // neither was.
            const int32_t mode =
                deck.savedInternal ? kAutoPlayDeck : (deck.savedRelative ? kRelativeModeDeck : kAbsoluteModeDeck);
            PostInternalMessage(mode, engine, this);
        }
    }
    // PaintRectBackground fills on the main layer and marks the area dirty.
    PaintRectBackground(m_rect);
    m_dirty = false;
    m_gameShown = false;
}

void CGUIPongGame::Show()
{
    ShowGame();
    m_visible = true;
    m_rememberedVisible = true;
}

void CGUIPongGame::Hide()
{
    HideGame();
    m_visible = false;
    m_rememberedVisible = false;
}

void CGUIPongGame::AttachToParent(CGUILayoutContainer* parent)
{
    CGUITaskElement::AttachToParent(parent);
    if (IsDisplayed())
        ShowGame();
}

void CGUIPongGame::DetachFromParent(CGUILayoutContainer* parent)
{
    CGUITaskElement::DetachFromParent(parent);
    // HideGame also paints over the area, so it is called here only if the game was really
    // showing.
    if (!IsShown() && m_gameShown)
        HideGame();
}

bool CGUIPongGame::MouseDown(const SGUIPoint* point, uint32_t)
{
    if (point)
        m_mouseDownPoint = *point;
    m_mouseButtonDown = true;
    // A press starts over at any time, even in the middle of a game.
    NewGame();
    return true;
}

bool CGUIPongGame::MouseUp(const SGUIPoint*, uint32_t)
{
    m_mouseButtonDown = false;
    return false;
}

// ---- the task ----

float CGUIPongGame::GetPriority(uint32_t now)
{
    // Phases 2 and 3 finish the round that phase 1 began, so they do not wait for m_dirty.
    // Otherwise the priority grows with the seconds since the last run: 60 ms gives 0.05, and less
    // than 10 ms gives a negative value. The unsigned difference stays right when the millisecond
    // counter wraps.
    if (m_phase == 2 || m_phase == 3)
        return kNextPassPriority;
    if (m_gameShown && m_dirty)
        return static_cast<float>(static_cast<uint32_t>(now - m_lastRun.load())) / 1000.0f - 0.01f;
    return -10.0f;
}

void CGUIPongGame::Run()
{
    m_lastRun = platform::GetMilliseconds();
    if (m_gameShown) {
        CDrawContext* previous = GetCurrentDrawContext();
        CGUISurface* layer = GetMainLayer();
        if (layer)
            layer->BeginDraw();
        // Draw also moves the paddles and the ball, so the game goes on even without a layer.
        Draw();
        if (layer)
            layer->EndDraw();
        SetCurrentDrawContext(previous);
    }
    m_dirty = false;
}

// ---- drawing ----

void CGUIPongGame::MovePaddle(CPongPaddle& paddle, SDeck& deck)
{
    if (!deck.engine)
        return;
    const double position = deck.engine->GetPlayPosition();
    const auto move = static_cast<int32_t>(std::lround((position - deck.lastPosition) * kPixelsPerSecond));
    // The old position is kept while the move rounds to 0, so slow turning adds up: 0.3 pixel
    // gives nothing, but 0.6 after the next 0.3 moves the paddle by 1. At an edge the position is
    // still taken over, so turning back moves the paddle at once.
    if (move != 0)
        deck.lastPosition = position;
    paddle.y = std::max(std::min(paddle.y + move, g_playfieldHeight - CPongPaddle::kHeight), 0);
}

void CGUIPongGame::StepBall(uint32_t now)
{
    const uint32_t steps = static_cast<uint32_t>(now - m_lastStepTime) / kStepMs;
    // Only whole steps are taken off the clock and the remainder counts for the next pass. If a
    // step were 10 ms, 25 ms would give two steps and leave 5 ms.
    m_lastStepTime += kStepMs * steps;
    for (uint32_t i = 0; i < steps; ++i) {
        m_ball->Step(g_playfieldWidth, g_playfieldHeight);
        // A score within this loop sets the speed to 0. Without the test the line below would
        // start the ball again, and Draw would miss the score.
        if (m_ball->speed != 0) {
            ++m_stepCount;
            m_ball->speed = kServeSpeed + static_cast<int32_t>(m_stepCount / kStepsPerSpeedUp);
        }
    }
}

void CGUIPongGame::PaintObject(const CBigRect& rect, uint32_t color)
{
    const CBigRect area = Clipped(rect, m_rect);
    if (area.IsEmpty())
        return;
    SetDrawColor(ToRGB(color));
    FillRectCurrentColor(area);
    AddDirtyRect(area);
    // The scanlines recolour what is already on the surface, so they come after the fill.
    DrawScanlines(area);
}

void CGUIPongGame::Draw()
{
    // 1, 2.
    if (m_ball->speed == 0 && !IsGameOver())
        Serve();
    // Read after a possible serve, so that a difference at the end of the pass means the ball
    // stopped during it.
    const bool wasStopped = m_ball->speed == 0;
    const int32_t ox = OriginX();
    const int32_t oy = OriginY();
    // Serve sets m_phase to 0, so the phase is read after it and a serve gets a full pass. The
    // copy then holds for the whole pass.
    const int32_t phase = m_phase;
    const bool full = phase == 0;

    // 3, 4: clear the whole element, or each object that is redrawn.
    if (full)
        PaintObject(m_rect, kBlack);
    // Objects are blackened at their old places before anything moves; after the move those places
    // would be lost and leave trails.
    if (full || phase == 1)
        PaintObject(m_rightPaddle->GetRect(ox, oy), kBlack);
    if (full || phase == 2)
        PaintObject(m_leftPaddle->GetRect(ox, oy), kBlack);
    if (full || phase == 3)
        PaintObject(m_ball->GetRect(ox, oy), kBlack);

    // 5.
    if (full || phase == 2)
        MovePaddle(*m_leftPaddle, m_decks[0]);
    if (full || phase == 1)
        MovePaddle(*m_rightPaddle, m_decks[1]);

    // 6.
    if ((full || phase == 3) && !IsGameOver())
        StepBall(platform::GetMilliseconds());

    // 7.
    if (full || phase == 1)
        PaintObject(m_rightPaddle->GetRect(ox, oy), kGreen);
    if (full || phase == 2)
        PaintObject(m_leftPaddle->GetRect(ox, oy), kGreen);
    if (full || phase == 3)
        PaintObject(m_ball->GetRect(ox, oy), kGreen);

    // 8. Texts are measured, not placed: they are kept inside the element.
    if (full) {
        CDrawContext* context = GetCurrentDrawContext();
        if (context) {
            context->SaveState();
            context->Clip().Intersect(platform::PixelRect{m_rect.left, m_rect.top, m_rect.right, m_rect.bottom});
        }
        DrawScoreStrip();
        if (context)
            context->RestoreState();
    }

    // 9.
    if (phase == 0) {
        // After a resize phase 0 runs twice: the first pass clears the flag, the second goes on to
        // phase 1.
        m_phase = m_fullRedrawPending ? 0 : 1;
        m_fullRedrawPending = false;
    } else {
        m_phase = phase == 3 ? 1 : phase + 1;
    }
    // The score strip is drawn only in a full pass, so a score must lead to one, whatever phase
    // comes next.
    if ((m_ball->speed == 0) != wasStopped)
        m_phase = 0;
}

void CGUIPongGame::DrawScoreStrip()
{
    const CBigRect strip = Clipped(CBigRect(m_rect.top, m_rect.top + kScoreStripHeight, m_rect.left, m_rect.right),
                                   m_rect);
    if (strip.IsEmpty())
        return;
    SetDrawColor(ToRGB(kGreen));
    FillRectCurrentColor(strip);
    AddDirtyRect(strip);

    SelectFontByIndex(GetFontIndexByName(u"font_pong"));
    const SRGB black = ToRGB(kBlack);
    const SRGB green = ToRGB(kGreen);
    SetTextColors(black, &green);
    const std::u16string colon = u" : ";
    const int32_t middle = m_rect.left + (m_rect.right - m_rect.left) / 2;
    // The colon is centred and the scores grow away from it. In an element from 0 to 640 a colon
    // 20 wide lies from 310 to 330; the left score ends at 310 and the right one starts at 330.
    const int32_t colonLeft = middle - GetTextWidth(colon) / 2;
    const int32_t colonRight = colonLeft + GetTextWidth(colon);
    DrawTextInRect(colon, CBigRect(strip.top, strip.bottom, colonLeft, colonRight), kSingleLineText);
    DrawTextInRect(Number(m_leftPaddle->score), CBigRect(strip.top, strip.bottom, m_rect.left, colonLeft),
                   kSingleLineText | platform::kTextRight);
    DrawTextInRect(Number(m_rightPaddle->score), CBigRect(strip.top, strip.bottom, colonRight, m_rect.right),
                   kSingleLineText);
    DrawScanlines(strip);

    if (!IsGameOver())
        return;
    SetTextColors(green, &black);
    const int32_t centreY = m_rect.top + (m_rect.bottom - m_rect.top) / 2;
    // The band is the 50 pixels just above the element's middle: 190 to 240 in an element from 0
    // to 480.
    const CBigRect band = Clipped(CBigRect(centreY - 50, centreY, m_rect.left, m_rect.right), m_rect);
    if (band.IsEmpty())
        return;
    DrawTextInRect(u"GAME OVER", band, kSingleLineText | platform::kTextCenter);
    AddDirtyRect(band);
    DrawScanlines(band);
}

void CGUIPongGame::DrawScanlines(const CBigRect& rect)
{
    CGUISurface* layer = GetMainLayer();
    if (!layer || !layer->GetPixels())
        return;
    const platform::SurfaceView view = layer->View();
    // Rows are written directly, so the area must also be cut to the surface; a rect reaching past
    // it would write outside the pixels.
    const CBigRect area = Clipped(rect, CBigRect(0, view.height, 0, view.width));
    if (area.IsEmpty())
        return;
    // Starts on the first even row: a top of 7 gives 8, and 8 stays 8. The rows follow the surface
    // and not the rect, so objects painted in separate passes share the same line pattern.
    for (int32_t y = area.top + (area.top & 1); y < area.bottom; y += 2) {
        uint32_t* row = view.Row(y);
        // The top byte is masked out, so only the colour decides between the two scanline values.
        for (int32_t x = area.left; x < area.right; ++x)
            row[x] = (row[x] & 0xFFFFFF) == kGreen ? kScanlineGreen : kScanlineOther;
    }
}
