#pragma once

#include "gui/deck/DeckViewParts.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <cstdint>
#include <vector>

namespace platform {
struct SurfaceView;
}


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

    // Everything a draw of the pad shows (its corner children apart): two
    // pictures that are equal give equal pixels.
    struct SStripe {
        bool on = false;
        double angle = 0.0;
        int32_t length = 0;
        uint32_t colour = 0;
        bool operator==(const SStripe& o) const
        {
            return on == o.on && (!on || (angle == o.angle && length == o.length && colour == o.colour));
        }
    };
    struct SPicture {
        int32_t width = 0, height = 0, radius = 0, stripeWidth = 0;
        uint32_t disc = 0;
        uint32_t background = 0;
        bool band = false; // a song: the band is drawn
        float progress = 0.0f;
        bool haveReader = false;
        uint32_t elapsedColour = kElapsed;
        SStripe stripe;
        bool pin = false;
        std::vector<uint32_t> pinPixels; // the pin image as drawn, with its size
        int32_t pinWidth = 0, pinHeight = 0;
    };
    // Pixels [x0, x1) of one pad row.
    struct SSpan {
        int32_t x0 = 0, x1 = 0;
        bool Empty() const { return x1 <= x0; }
    };
    SPicture Picture(const SDeckViewParts& parts);
    SStripe Stripe(double positionMs, CSongInfo* song) const;
    // The pixels of each row (m_rows) a picture change can alter; the whole
    // pad when the pictures differ in more than the band's progress and
    // the stripe.
    void ChangedRows(const SPicture& was, const SPicture& now);
    void AddRows(int32_t y0, int32_t y1, int32_t x0, int32_t x1);
    // The pixels a draw may write in row py.
    SSpan RowSpan(int32_t py) const;
    // Calls visit(i) for each pixel i of a list (each row's first pixel in
    // rows, the pixels' columns in xs) that lies in its row's span.
    template <typename Visit>
    void ForEachPixelInSpans(const std::vector<size_t>& rows, const std::vector<int32_t>& xs, Visit visit) const;
    // Draws the picture's pixels in the rows' spans (every pixel when
    // m_everyPixel): the band, the stripe, the pin and the outside over the
    // disc, each pixel worked out whole.
    void Render(const SPicture& picture);
    void SetTarget(const platform::SurfaceView& target, int32_t originX, int32_t originY);
    // The pixel (px, py) of the pad in the target, null outside the target
    // or the box being drawn, or for no coverage.
    uint32_t* TargetPixel(int32_t px, int32_t py, double coverage) const;
    void BlendAt(int32_t px, int32_t py, uint32_t colour, double coverage);
    void DrawBand(float f, bool haveReader, uint32_t elapsedColour);
    void DrawStripe(const SStripe& stripe);
    void DrawPin(const SPicture& picture);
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
    // The band pixels' places in order of their angle.
    struct SBandAngle {
        double theta;
        int32_t px, py;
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
    std::vector<SBandPixel> m_bandPixels;       // row by row
    std::vector<SOutsidePixel> m_outsidePixels; // row by row
    std::vector<size_t> m_bandRows, m_outsideRows; // the first pixel of each row, and the end
    // The pixels' columns apart, small enough to stay in the cache: a row's
    // span is looked up in them.
    std::vector<int32_t> m_bandXs, m_outsideXs;
    std::vector<SBandAngle> m_bandAngles;
    double m_bandInnermost = 0.0; // the least distance of a band pixel (half-pixels)
    int32_t m_geometryWidth = -1, m_geometryHeight = -1, m_geometryRadius = -1;
    // The pad as last drawn (children apart), kept to change only the
    // pixels a tick alters, then copied whole to the layer.
    std::vector<uint32_t> m_image;
    SPicture m_drawn;
    bool m_imageValid = false;
    // The target of a draw: pad pixel (px, py) is target pixel
    // (m_originX + px, m_originY + py); only pad pixels in m_rows, unless
    // m_everyPixel.
    uint32_t* m_pixels = nullptr;
    int32_t m_stride = 0, m_layerWidth = 0, m_layerHeight = 0;
    int32_t m_originX = 0, m_originY = 0;
    std::vector<SSpan> m_rows;
    bool m_everyPixel = true;
};
