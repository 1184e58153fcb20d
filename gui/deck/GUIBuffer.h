#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "deck/GUIDeckViews.h"
#include "deck/beatgrid/BeatGrid.h"
#include "gui/deck/WaveformColumns.h"
#include "gui/toolkit/GUIElement.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBufferReader;
class CGUISurface;
class CSongInfo;
class CTurntableDecoder;
class VAdariroDodAzadoz;

// What the deck's slicer shows on the waveform: its domain, the current
// and previous slice (seconds of the song), its mode and its two
// playheads. The view reads its engine's slicer; a source installed with
// SetWaveformSlicerSource answers for every deck instead (tests).
struct SWaveformSlicer {
    bool on = false;     // slicer on and in slicer mode 2
    bool loop = false;   // slicer-loop mode
    bool follow = false; // follow mode
    double domainStart = 0.0, domainEnd = 0.0;
    double sliceStart = 0.0, sliceEnd = 0.0;
    double playhead = -1.0, ghostPlayhead = -1.0;
};
using WaveformSlicerSource = std::function<bool(int32_t deck, SWaveformSlicer& slicer)>;
void SetWaveformSlicerSource(WaveformSlicerSource source);

// CGUIBuffer: the scrolling waveform of one deck ("Buffer A".."Buffer D").
// A ring surface the size of the element holds one column per pixel along
// the time axis; column c (zoom x v analysis points from point c x zoom x
// v) lives at ring index c mod L. The play position's column is kept at the
// middle: each tick paints only the columns that scrolled in and the
// needle, a jump of a whole window or a change of speed, loop, grid or
// colours repaints the window. The draw task (CGUIBufferDrawTask) updates
// and draws it; it is not a task of its own.
//
// Threads: GUI thread only. Columns are read from the deck's cache inside
// the cache's lock (taken once per draw pass); the reader's and the
// engine's published values are atomics read without a lock.
class CGUIBuffer : public CGUIElement,
                   public CUserOutputMessageReceiver,
                   public CMessageReceiver,
                   public CUserIOMessageReceiver,
                   public CDeckWaveformView {
public:
    static constexpr int32_t kZoom = 2;
    static constexpr int32_t kLabelWidth = 15;
    // The margin an inset view leaves on every side.
    static constexpr int32_t kInsetMargin = 2;
    static constexpr int32_t kBarNumberWidth = 64;
    static constexpr int32_t kBarNumberHeight = 11;
    static constexpr int32_t kMarkerCount = 10;

    CGUIBuffer();
    ~CGUIBuffer() override;
    CGUIBuffer(const CGUIBuffer&) = delete;
    CGUIBuffer& operator=(const CGUIBuffer&) = delete;

    // ---- Element.
    void Draw() override;
    void Update() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    // ---- Receivers.
    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    void OnUserOutput(const UserIO_MessageData& message) override;

    // ---- What the deck hands it.
    void SetSong(CSongInfo* song, CBufferReader* reader) override;
    void SetCache(VAdariroDodAzadoz* cache) override;
    void ConfigureHeight(bool labelShown, int32_t divisor) override;

    void SetOrientation(bool horizontal);
    // The layout manager's height mode: divisor in force and preferred.
    void SetWaveformHeightMode(int32_t divisor);
    // The divisor in force alone (the preferred one stays), laid out again.
    void SetCurrentHeightMode(int32_t divisor);
    // Set by the controller's layout: the view sits inside its margin.
    void SetInset(bool inset);
    bool IsInset() const { return m_inset; }

    // ---- Process-wide state of every waveform view.
    // 0 histogram style (initial), 1 band style; stored in Waveform_View
    // bit 0 by each view's destructor.
    static int32_t GetWaveformStyle();
    static void SetWaveformStyle(int32_t style);
    // Reads Waveform_View; when present the style becomes its bit 0.
    static void LoadWaveformViewSetting();
    // Tools that draw views without being the program (deckshot) keep the
    // user's settings as they are: no style is stored on destruction.
    static void SetStyleStoredOnDestruction(bool stored);
    static int32_t GetHeightDivisor();
    static int32_t GetPreferredDivisor();
    static void ResetHeightDivisor(); // both back to 2 (tests)
    // The layout manager's deck layout value and four-deck flag.
    static void SetDeckLayout(int32_t layout);
    static int32_t GetDeckLayout();
    static void SetFourDeckFlag(bool on);
    static bool GetFourDeckFlag();

    // ---- State (tests, deckshot).
    bool IsHorizontal() const { return m_horizontal; }
    bool IsLoopInAdjust() const { return m_loopInAdjust; }
    bool IsLoopOutAdjust() const { return m_loopOutAdjust; }
    // The loop-adjust marks go out (the deck left for absolute mode).
    void ClearLoopAdjustMarks()
    {
        m_loopInAdjust = m_loopOutAdjust = false;
        SetDirty(true);
    }
    bool IsOutPriority() const { return m_outHasPriority; }
    bool IsForceFull() const { return m_forceFull; }
    bool IsLabelShown() const { return m_labelShown; }
    bool IsLabelAtFarEnd() const { return m_labelAtFarEnd; }
    bool IsBeatGridView() const { return m_beatGridView; }
    void SetBeatGridView(bool on);
    int32_t GetColourMode() const { return m_colourMode; }
    double GetSpeed() const { return m_speed; }
    // True while a column waits for records (or the song's length): the
    // next draw repaints the window.
    bool IsWaitingForRecords() const { return m_needsFull; }
    int32_t GetDrawnColumn() const { return m_drawnColumn; }
    int32_t GetRingEndColumn() const { return m_ringEnd; }
    int32_t GetRingLength() const;
    CGUISurface* GetRing() const { return m_ring.get(); }
    // Columns painted since the counter was last cleared.
    int64_t GetPaintedColumns() const { return m_paintedColumns; }
    void ClearPaintedColumns() { m_paintedColumns = 0; }
    // The play position (samples) the view shows: the reader's display
    // position, the frozen grid-edit position while grid edit is frozen on
    // this deck, or a source's when one is installed (deckshot's fixed
    // position).
    void SetPositionSource(std::function<double()> source) { m_positionSource = std::move(source); }
    // The speed to draw at when no engine is bound (tests, deckshot).
    void SetFallbackSpeed(double speed) { m_fallbackSpeed = speed; }
    // The screen column (along the time axis, from the view's start) of an
    // analysis point, for the current centre; -1 outside the window.
    int32_t ScreenOffsetOfColumn(int32_t column) const;
    // Analysis points per second of the bound cache (0 without one).
    double PointsPerSecond() const;

private:
    struct SMarker {
        double timeMs = -1.0;
        uint32_t colour = 0;
        enum Kind { kCue, kLoopEndBackwards, kLoopEndForwards } kind = kCue;
    };

    CTurntableDecoder* Engine() const;
    double ReadPosition() const;
    double EngineSpeed() const;
    // Points per column at speed v.
    double ColumnWidth() const { return kZoom * m_speed; }
    double PointOfSamples(double samples) const;
    int32_t ColumnOfPoint(double point) const;
    int32_t ColumnOfMs(double ms) const;
    int32_t CentreColumn() const;
    int32_t AxisLength() const;
    int32_t AcrossLength() const;
    SWaveformLine LineAt(int32_t column) const;
    CBigRect DrawingArea() const;
    static CBigRect InsetArea(const CBigRect& area);
    void PaintMargin(const CBigRect& outer, const CBigRect& inner);
    void MarkFull() { m_fullRedraw = true; }

    void UpdateLoopColumns();
    void ReadSlicer();
    void FullRedraw();
    void Scroll(int32_t centre);
    void RestoreAndDrawNeedle(int32_t previous, int32_t centre);
    void DrawNeedle(int32_t centre);
    // Paints columns [from, to) of the window. A horizontal ring's columns
    // are painted into a tile first, each column's pixels side by side, and
    // then copied out four rows at a time, so neither the painting nor the
    // copy walks down the ring's rows one pixel at a time.
    void PaintColumns(int32_t from, int32_t to);
    void PaintColumn(int32_t column, const SWaveformLine& line);
    void PaintOverlays(int32_t column, const SWaveformLine& line);
    void PaintBeatGrid(int32_t column, const SWaveformLine& line);
    void PaintBarNumber(int32_t column, const SWaveformLine& line, double beat);
    bool IsColumnInLoop(int32_t column) const;
    void TintLoopRegion(int32_t centre);
    void PaintSlicerTint(int32_t column, const SWaveformLine& line);
    int32_t SlicerColumn(double seconds) const;
    void DrawSlicerPlayheads();
    void DrawLabel();
    // The block that holds analysis points [first, end) whole, for reading
    // its records in place during a pass (the cache's lock is held, so the
    // song's length and the blocks stand still); null when the points span
    // two blocks or the block is missing. Consecutive columns mostly share
    // a block, which is looked up once.
    const CDecodedBlock* PassBlock(int32_t first, int32_t end);
    // Begins a drawing pass: the cache lock, the grid copy, the markers.
    void BeginPass();
    void EndPass();
    void RebuildMarkers();
    uint32_t ColourOfSlot(const char16_t* name) const;
    void ReadSlicerColours();
    void RenderBarNumber(int32_t number, uint32_t colour);
    double GridSecondsOfPoint(double point) const;
    // Mouse: whether grid edit is frozen on this deck; the song time
    // (seconds) under a point; the milliseconds a pixel of movement is.
    bool FrozenOnThisDeck() const;
    bool GridEditByMouse() const;
    double SecondsAtPoint(const SGUIPoint& point) const;
    double MsPerPixel() const;
    double SongSampleRate() const;

    // Deck.
    CSongInfo* m_song = nullptr;
    CBufferReader* m_reader = nullptr;
    VAdariroDodAzadoz* m_cache = nullptr;

    std::unique_ptr<CGUISurface> m_ring;
    std::unique_ptr<CGUISurface> m_barNumbers;
    bool m_horizontal = true;
    double m_speed = 1.0;         // v of the last full redraw
    double m_lastNonZeroSpeed = 1.0;
    double m_position = 0.0;
    int32_t m_centre = 0;
    int32_t m_drawnColumn = 0;
    int32_t m_ringEnd = 0;
    bool m_needsFull = false;
    bool m_drawnOnce = false;
    int32_t m_rememberedFormat = -1; // -1: forgotten
    uint64_t m_gridSignature = 0;
    int32_t m_rowDivisor = 2;

    // Loops.
    int32_t m_loopStart = 0, m_loopEnd = 0;
    bool m_loopActive = false;
    bool m_loopChanged = false;
    bool m_loopInAdjust = false, m_loopOutAdjust = false, m_outHasPriority = false;

    // Slicer.
    SWaveformSlicer m_slicer;
    double m_previousSliceStart = 0.0, m_previousSliceEnd = 0.0;
    bool m_sliceMoved = false;
    std::array<uint32_t, 14> m_slicerColours{};
    uint32_t m_loopOnColour = 0, m_loopOffColour = 0;

    // Beat grid, colours, label.
    bool m_beatGridView = false;
    bool m_gridEdit = false;
    int32_t m_colourMode = 0;
    int32_t m_greyOutput = -1;
    std::u16string m_label;
    uint32_t m_labelColour = 0xFFFFFF;
    uint32_t m_labelBackground = 0xFFFFFF;
    uint32_t m_labelText = 0x000000;
    bool m_labelHighlight = false;
    bool m_labelAtFarEnd = false;
    bool m_labelShown = false;
    bool m_forceFull = false;
    bool m_eqRegistered = false;
    bool m_registeredWithDeck = false;
    bool m_registeredOutputs = false;

    // One drawing pass.
    bool m_inPass = false;
    bool m_inFullRedraw = false; // the loop region is tinted after the columns
    bool m_passGridUsable = false;
    CBeatGrid m_grid;
    std::array<SMarker, kMarkerCount> m_markers{};
    double m_cueMs = -1.0;
    int32_t m_pointCount = 0;
    double m_sampleRate = 44100.0;
    int32_t m_pointsPerBlock = 0;
    int32_t m_samplesPerBlock = 0;
    bool m_formatKnown = false;
    SWaveformPaintStyle m_style;
    int32_t m_densityScale = 1; // of the pass
    const CDecodedBlock* m_passBlock = nullptr; // the last block PassBlock looked up
    int32_t m_passBlockFirst = 0, m_passBlockEnd = 0; // its points (empty: none)
    SWaveformColumnRecord m_record;
    std::vector<CAmplitudeHistogram> m_histograms;
    std::vector<CSpectralRecord> m_spectral;
    std::vector<uint32_t> m_tile; // kTileColumns lines (grows with the view's height)
    int32_t m_barNumber = 0x7FFFFFFF;
    uint32_t m_barNumberColour = 0;
    int32_t m_barNumberWidth = 0;
    int64_t m_paintedColumns = 0;

    // Mouse.
    enum class EGrab { kNone, kTempo, kMove };
    SGUIPoint m_lastMouse{};
    bool m_dragging = false;
    bool m_touchedEngine = false;
    EGrab m_grab = EGrab::kNone;
    int32_t m_grabSlot = -1;      // the grabbed marker's slot in the grid
    double m_grabPosition = 0.0;  // seconds
    bool m_markerMoved = false;

    std::function<double()> m_positionSource;
    double m_fallbackSpeed = 1.0;
    bool m_inset = false;
};
