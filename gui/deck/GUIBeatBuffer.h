#pragma once

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "deck/GUIDeckViews.h"
#include "deck/cache/DecodedBlock.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct SWaveformLine;

class CBufferReader;
class CGUISurface;
class CSongInfo;
class VAdariroDodAzadoz;

// CGUIBeatBuffer: the beat strip of one deck ("Beat Buffer A"..): one short
// bar per pixel column around the play position (fixed at the middle),
// longer for louder points, coloured by the balance of the low, mid and
// high bands. Each column reads about 1.5 points of spectral records; a
// tick that moved the position by whole columns shifts the strip and paints
// only the columns that came in. The strip is kept twice, as drawn by the
// last two draws: a step of half a column (an odd number of points) shifts
// the older one, whose columns line up with the new place. The draw task (CGUIBufferDrawTask) updates
// and draws it; its own task never runs.
//
// Threads: GUI thread only; the cache is read inside its lock, the reader's
// position and the engine's speed are atomics.
class CGUIBeatBuffer : public CGUITaskElement,
                       public CDeckComponent,
                       public CMessageReceiver,
                       public CDeckBeatStripView {
public:
    CGUIBeatBuffer();
    ~CGUIBeatBuffer() override;

    void Draw() override;
    void Update() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint*) override { return false; }
    bool MouseUp(const SGUIPoint*, uint32_t) override { return false; }
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetWidth() override { return m_minWidth; }
    int32_t GetHeight() override { return m_minHeight; }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // The strip is drawn by its container: its own task never starts.
    void AttachToParent(CGUILayoutContainer* parent) override { CGUIElement::AttachToParent(parent); }
    void DetachFromParent(CGUILayoutContainer* parent) override { CGUIElement::DetachFromParent(parent); }
    float GetPriority(uint32_t) override { return -10.0f; }

    void SetSource(CBufferReader* reader, CSongInfo* song, VAdariroDodAzadoz* cache) override;
    void MarkForRedraw() override;

    bool IsReversed() const { return m_reversed; }
    // Draws the strip the other way round from now on (a full redraw).
    void SetReversed(bool reversed);
    // True while a column waits for records: the next tick draws again.
    bool IsWaitingForRecords() const { return m_needsRedraw; }
    // The strip the last draw painted: a ring of columns (after a full
    // redraw its first column shows at the left of the view).
    CGUISurface* GetStrip() const { return m_strip.get(); }
    // The columns the last draw painted (the others were shifted).
    int32_t GetPaintedColumns() const { return static_cast<int32_t>(m_paintColumns.size()); }
    // The play position (samples) to show instead of the reader's (deckshot).
    void SetPositionSource(std::function<double()> source) { m_positionSource = std::move(source); }
    // The speed without a deck engine (tests, deckshot); clamped as the
    // engine's.
    void SetFallbackSpeed(double speed) { m_fallbackSpeed = speed; }
    // The speed the strip draws at: the engine's stable speed clamped to
    // 0.25..2.5 (0.25 without an engine or a manager).
    double CurrentSpeed() const;

private:
    double ReadPosition() const;
    int32_t PointOf(double samples) const;
    void RedrawStrip();
    // Turns the strip and moves the spans by the whole columns the position
    // moved since the last draw (or forgets the spans).
    void ShiftDrawnColumns(int32_t w, double m, int32_t points);
    // Makes the kept strip whose columns line up better with point w (the
    // older one after a half-column step) the one drawn on.
    void ChooseStrip(int32_t w, double m, int32_t points);
    // Both kept strips are painted anew on their next draw.
    void ForgetDrawnStrips();
    void PaintNeedle();
    // The strip column that shows view column x.
    int32_t StripColumn(int32_t x) const;

    CBufferReader* m_reader = nullptr;
    CSongInfo* m_song = nullptr;
    VAdariroDodAzadoz* m_cache = nullptr;
    std::unique_ptr<CGUISurface> m_strip;
    bool m_horizontal = true;
    bool m_needsRedraw = true;
    bool m_reversed = false;
    bool m_registered = false;
    double m_position = 0.0;
    int32_t m_point = 0;
    int32_t m_drawnPoint = -1;
    std::vector<CSpectralRecord> m_records; // grows only for a wider span
    // What each strip column of the last draw shows: the span (first point
    // << 32 | last point), kEmptySpan, or kNoSpan for a column that is not
    // its span's own painting (the fill of missing records, the needle).
    // A draw whose position moved by whole columns turns the strip (a ring
    // of columns) and paints only the columns whose span differs from the
    // one turned onto them. Valid while the song, size, fill and direction
    // stay.
    static constexpr int64_t kNoSpan = -1, kEmptySpan = -2;
    struct SDrawnStrip {
        std::vector<int64_t> spans; // by view column
        int32_t origin = 0;         // the strip column at the view's left
        bool valid = false;
        int32_t w = 0; // the point it was drawn at
        int32_t points = 0;
        const CSongInfo* song = nullptr;
        bool Usable(int32_t length, int32_t songPoints, const CSongInfo* songNow) const
        {
            return valid && spans.size() == static_cast<size_t>(length) && points == songPoints && song == songNow;
        }
    };
    SDrawnStrip m_drawn;                      // what m_strip shows
    std::unique_ptr<CGUISurface> m_olderStrip; // the draw before, with its record
    SDrawnStrip m_older;
    std::vector<int32_t> m_paintColumns; // the columns a draw paints
    // The fill, direction and height the kept strips were painted with.
    int32_t m_columnHeight = -1;
    uint32_t m_columnFill = 0;
    bool m_columnReversed = false;
    SGUIPoint m_lastMouse{};
    bool m_dragging = false;
    std::function<double()> m_positionSource;
    double m_fallbackSpeed = -1.0; // below 0: none
};
