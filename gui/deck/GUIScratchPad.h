#pragma once

#include "gui/deck/DeckViewParts.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <cstdint>
#include <vector>


// The turning stripe of the virtual deck: b = (cue - position) / 60000 x rpm
// revolutions ahead (single precision), drawn at the angle
// (b - floor(b)) x 2 pi. Its length is the radius, or with the cue's fade
// flag radius - radius x trunc(|b| + 0.5) / 5 + 1 up to five revolutions
// and 0 (none) beyond.
float PlatterStripeRevolutions(double cueMs, double positionMs, double rpm);
double PlatterStripeAngle(float revolutions);
int32_t PlatterStripeLength(float revolutions, int32_t radius, bool fade);

// CGUIScratchPad: the on-screen platter of one deck ("Pad A"/"Pad B"). A
// disc in the song's label colour (0x181818 without a song) inside a
// 10-pixel band that fills clockwise from twelve o'clock with the play
// progress (with the file-scan progress while the file is still indexed),
// crossed by a stripe in the nearest cue's colour that turns with the song
// at 33 1/3 or 45 rpm, topped by the "iPin.png" pin; outside the disc the
// layout's background. Circular edges are anti-aliased. Up to four
// children of the layout sit in its corners. Dragging from it drags the
// deck's song out.
//
// The deck component is the container's output receiver's.
//
// Threads: GUI thread.
class CGUIScratchPad : public CGUILayoutContainer {
public:
    static constexpr int32_t kPreferredSize = 100;
    static constexpr uint32_t kEmptyDisc = 0x181818;
    static constexpr uint32_t kElapsed = 0x999999;
    static constexpr uint32_t kPinColour = 0xCCCCCC;
    static constexpr uint32_t kWarningColour = 0xE00000;
    static constexpr double kTrackEndWarningMs = 30000.0;

    CGUIScratchPad();
    ~CGUIScratchPad() override;
    CGUIScratchPad(const CGUIScratchPad&) = delete;
    CGUIScratchPad& operator=(const CGUIScratchPad&) = delete;

    void Draw() override;
    void Update() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    CGUIElement* ElementAt(const SGUIPoint* point) override;
    CGUIElement* FindLayoutContainerAt(const SGUIPoint* point) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetWidth() override { return m_preferred; }
    int32_t GetHeight() override { return m_preferred; }
    int32_t MeasureWidth() override { return m_preferred; }
    int32_t MeasureHeight() override { return m_preferred; }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // The pad draws itself: dirty when it is, or when a corner child is.
    bool IsDirty() const override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void SetDirty(bool dirty) override;

    // The layout manager's vinyl mode (relative and absolute timecode).
    void SetVinylMode(bool on);
    // The controller's deck layout sets the pad's size (its width and
    // height); true when it changed (the caller lays the screen out again).
    bool SetPadSize(int32_t size);
    bool IsVinylMode() const { return m_vinyl; }
    // The setup screen's "warn near track end" option: with it, the band's
    // elapsed part blinks in kWarningColour over the last
    // kTrackEndWarningMs of the song, lit in the even half-seconds of the
    // time left.
    void SetTrackEndWarning(bool on);
    bool GetTrackEndWarning() const { return m_trackEndWarning; }
    static bool IsTrackEndWarningLit(double positionMs, double lengthMs);

    // ---- State (tests).
    void SetPartsSource(DeckViewPartsSource source) { m_partsSource = std::move(source); }
    double GetRevolutionRate() const { return m_rpm; }
    int32_t GetRadius() const { return m_radius; }

private:
    SDeckViewParts Parts() const;
    void PlaceCorners();
    // Pixels of the layer while a draw runs (null outside it or for no
    // coverage).
    uint32_t* LayerPixel(int32_t px, int32_t py, double coverage) const;
    void BlendAt(int32_t px, int32_t py, uint32_t colour, double coverage);
    void DrawBand(float f, bool haveReader, uint32_t elapsedColour = kElapsed);
    void DrawStripe(double positionMs, CSongInfo* song);
    void DrawPin();
    void DrawOutside();
    // The pixels the band and the outside blend, with what their coverage
    // depends on, worked out once per size: a tick then blends just those.
    void PrepareGeometry();
    // The last blend of a pixel of fixed coverage: the same colour over the
    // same pixel gives the same result without working it out again (most
    // band and outside pixels stay as they were from tick to tick).
    struct SBlendMemo {
        uint32_t under = 0xFFFFFFFFu; // none yet (a layer pixel is masked to 24 bits)
        uint32_t over = 0;
        uint32_t out = 0;
    };
    void BlendAt(int32_t px, int32_t py, uint32_t colour, double coverage, SBlendMemo& memo);
    struct SBandPixel {
        int32_t px, py;
        double rho, theta, band;
        SBlendMemo memo;
    };
    struct SOutsidePixel {
        int32_t px, py;
        double coverage;
        SBlendMemo memo;
    };

    DeckViewPartsSource m_partsSource;
    int32_t m_width = 0, m_height = 0;
    int32_t m_radius = 0;
    int32_t m_stripeWidth = 12;
    double m_rpm = 33.3;
    double m_cachedPosition = 0.0;
    float m_scanProgress = 0.0f;
    bool m_scanComplete = false;
    int32_t m_preferred = kPreferredSize;
    bool m_vinyl = false;
    bool m_trackEndWarning = false;
    bool m_pressed = false;
    int32_t m_pressX = 0;
    std::vector<SBandPixel> m_bandPixels;
    std::vector<SOutsidePixel> m_outsidePixels;
    int32_t m_geometryWidth = -1, m_geometryHeight = -1, m_geometryRadius = -1;
    uint32_t* m_pixels = nullptr;
    int32_t m_stride = 0, m_layerWidth = 0, m_layerHeight = 0;
};
