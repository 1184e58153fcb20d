#pragma once

#include "core/DeckComponent.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "gui/deck/DeckViewParts.h"
#include "gui/toolkit/GUITaskElement.h"
#include "library/songs/OverviewFiller.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class CSongInfo;
class CSongOverview;
struct SRGB;

// The strip "Buffer Overview A" of the loaded layout, which the preview's
// overview builder serves (null when the layout has none).
IOverviewView* FindPreviewOverviewView();

// The 216-colour palette of overview cells: byte n gives red (n / 36),
// green (n mod 36) / 6 and blue (n mod 6), each step 0x33. Byte 1 is an
// empty cell, and so is any byte above 215 (a cell read from a file may
// hold any byte): both give 0 (black).
uint32_t OverviewCellColour(uint8_t cell);
// Whether column i of a strip of W columns showing a song of `minutes`
// minutes is a tick column (a minute starts in it, or a multiple of five
// minutes within the next three columns).
bool IsOverviewTickColumn(int32_t column, int32_t width, double minutes);
// The knob value of a track search slider as a fraction of the song: -1
// for values up to 2 (no search), else min((max(value, 5) - 5) / 117, 1).
double TrackSearchFraction(double value);

// CGUIBufferOverview: the whole-track strip of one deck ("Buffer Overview
// A"/"B"). The song's 240 overview rows are stretched over the strip's long
// side (bilinear between rows and between the 16 cells of a row), columns at
// every minute are lighter, the loop is blended over, the cue points are
// arrowheads along the far edge and the play position an arrowhead along
// the near edge (the other way round with `reverse`). A move of the play
// position repaints only the 13 columns around the last playhead. A click
// or drag seeks the deck (while the layout manager's vinyl mode lets the
// overview seek), so do the knobs "Track Search Slider A"/"B"; a song
// dropped on it loads onto the deck. While the deck's cache holds decoded
// records of rows the song's overview lacks, the strip builds those rows
// itself (the lock released while a row is built).
//
// Threads: GUI thread, but for Lock, Unlock and GetShownSong, which the
// deck's overview builder calls from its thread. The lock is the strip's and
// the builder's; the deck's published values are atomics read without one.
class CGUIBufferOverview : public CGUITaskElement,
                           public CDeckComponent,
                           public CMessageReceiver,
                           public IOverviewView {
public:
    static constexpr int32_t kRows = 240;
    static constexpr int32_t kCells = 16;
    static constexpr int32_t kArrowColumns = 13;
    static constexpr int32_t kArrowDepth = 12;
    static constexpr int32_t kPositionReach = 6; // a position redraw repaints p - 6 .. p + 6

    CGUIBufferOverview();
    ~CGUIBufferOverview() override;
    CGUIBufferOverview(const CGUIBufferOverview&) = delete;
    CGUIBufferOverview& operator=(const CGUIBufferOverview&) = delete;

    // ---- Element.
    void Draw() override;
    void Update() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void SetDirty(bool dirty) override;
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // The strip's lock, taken by the deck's overview builder while it plans
    // and writes a row of this deck's song; the strip binds itself to that
    // builder (the first strip of the deck to find it unbound) and leaves it
    // when destroyed.
    void Lock() override;
    void Unlock() override;
    bool TryLock();
    CSongInfo* GetShownSong() const override { return m_shownSong.load(std::memory_order_acquire); }
    bool IsBusy() const { return m_busy; }

    // A sample slot's strip: it reads the slot from the sample player and
    // follows kChangedSongOnSamplePlayer instead of kChangedSongDeck.
    void FollowSamplePlayerSlot();

    // The layout manager's vinyl mode: clicks and drags seek only while on
    // (internal and relative mode), never against the absolute timecode.
    void SetSeekingEnabled(bool on) { m_seeking = on; }
    bool IsSeekingEnabled() const { return m_seeking; }

    // ---- State (tests, deckshot).
    // The deck's parts from a source of one's own instead of the player
    // manager.
    void SetPartsSource(DeckViewPartsSource source) { m_partsSource = std::move(source); }
    // A tool that shows a song's overview as it stands (deckshot) turns the
    // strip's own building of rows from the cache off.
    void SetRowBuilding(bool on) { m_rowBuilding = on; }
    bool IsHorizontal() const { return m_horizontal; }
    bool IsReverse() const { return m_reverse; }
    bool IsFullRedrawPending() const { return (m_redraw & kFullRedraw) != 0; }
    bool IsPositionRedrawPending() const { return (m_redraw & kPositionRedraw) != 0; }
    bool IsRowBuilt(int32_t row) const { return row >= 0 && row < kRows && m_rowBuilt[size_t(row)]; }
    // Length (long side) and thickness of the strip in pixels.
    int32_t Length() const;
    int32_t Thickness() const;
    // Milliseconds of the song at an offset along the long side (clamped).
    double OffsetToMs(int32_t offset) const;

private:
    enum : uint8_t { kFullRedraw = 1, kPositionRedraw = 2 };
    struct SCue {
        double samples = 0.0;
        uint32_t colour = 0;
    };

    SDeckViewParts Parts() const;
    void BuildMissingRows(const SDeckViewParts& parts, CSongOverview* overview);
    void CopyRows(CSongOverview* overview);
    // What every column of one draw paints with.
    struct SCellPair {
        int32_t c0 = 0, c1 = 0;
        float g = 0.0f;
    };
    struct SPainting {
        double minutes = 0.0;
        bool haveRows = false;
        uint32_t background = 0, tickFill = 0;
        int32_t band = 0, bandStart = 0;
        std::vector<SCellPair> cells;
        std::array<uint32_t, 256> palette{};
    };
    void PreparePainting(double minutes, bool haveRows);
    void PaintColumn(int32_t column);
    void BlendLoop(double startSamples, double endSamples, uint32_t colour, int32_t from, int32_t to);
    void PaintLoop(double position, bool full, int32_t from, int32_t to);
    void DrawArrow(double samples, uint32_t colour, bool fromNearEdge, int32_t from, int32_t to);
    void CollectCues(CSongInfo* song, double rate, std::array<SCue, 6>& cues, int32_t& count) const;
    // The layer pixel of (column along the long side, offset across from the
    // near edge); null outside the layer.
    uint32_t* PixelAt(int32_t column, int32_t across) const;
    void SeekTo(int32_t offset);
    void SliderSearch(int32_t deck);

    void BindBuilder(const SDeckViewParts& parts);

    DeckViewPartsSource m_partsSource;
    std::atomic<CSongInfo*> m_shownSong{nullptr};
    CLock m_lock;
    std::atomic<bool> m_busy{false};
    std::array<bool, kRows> m_rowBuilt{};
    std::array<std::array<uint8_t, kCells>, kRows> m_rows{};
    bool m_haveOverview = false;
    double m_length = 0.0; // samples
    int32_t m_decodedFirst = -1, m_decodedEnd = -1;
    double m_lastDrawn = 0.0;
    int64_t m_loopIn = -1, m_loopOut = -1;
    bool m_loopActive = false;
    double m_cueMs = -1.0;
    uint8_t m_redraw = kFullRedraw;
    bool m_horizontal = true;
    bool m_reverse = false;
    bool m_seeking = true;
    bool m_rowBuilding = true;
    // The layer while a draw runs.
    SPainting m_painting;
    uint32_t* m_layerPixels = nullptr;
    int32_t m_layerStride = 0, m_layerWidth = 0, m_layerHeight = 0;
};
