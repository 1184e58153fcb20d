#pragma once

#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CGUISurface;
class CTurntableDecoder;

// CGUICalibrator: the timecode calibration scope of a deck: a surface whose
// green trace fades by a sixteenth each redraw over a 32-pixel grid, with
// the timecode kind, position, speed and signal quality written over it
// while a timecode player is set, and always the noise-floor threshold.
//
// Threads: the timecode side may write points and the threshold from
// another thread; both and the surface are guarded by the calibrator's own
// lock, which drawing holds too.
class CGUICalibrator : public CGUITaskElement {
public:
    static constexpr int32_t kDefaultSize = 100;
    static constexpr int32_t kStrip = 32;
    static constexpr int32_t kDefaultZoomStep = 8;
    static constexpr uint32_t kTextColour = 0x6699CC; // 0xRRGGBB

    // A player position as the calibrator writes it: t = position ms x
    // 0.001 - sample offset / 44100 - 3 s, "%02d:%06.3f" of trunc(t / 60)
    // minutes and |t mod 60| seconds.
    static std::u16string FormatPosition(double positionMs, double sampleOffset);
    // "%3.1f dB threshold".
    static std::u16string FormatThreshold(float thresholdDb);
    // A player's platter speed as rpm: speed x 33.333332, "%3.1f".
    static std::u16string FormatSpeed(double speed);
    // A signal quality 0..1 as "%d%%" of quality x 100.
    static std::u16string FormatQuality(double quality);

    CGUICalibrator();
    ~CGUICalibrator() override;
    CGUICalibrator(const CGUICalibrator&) = delete;
    CGUICalibrator& operator=(const CGUICalibrator&) = delete;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void SetSize(int32_t width, int32_t height) override;
    float GetPriority(uint32_t now) override;
    void Update() override;
    void Draw() override;

    // The noise floor in dB (the setup screen's slider); asks for a redraw.
    void SetThreshold(float thresholdDb);
    float GetThreshold() const;
    // The zoom step of the setup screen's zoom slider (8 - its value; 8 at
    // construction); a change asks for a redraw.
    void SetZoomStep(int32_t step);
    int32_t GetZoomStep() const;
    // The deck player whose control speed (top right) and signal quality
    // (bottom right) the calibrator writes; null for none (GUI thread).
    void SetPlayer(CTurntableDecoder* player);
    CTurntableDecoder* GetPlayer() const { return m_player; }
    // Timecode side: a point of the trace (surface pixels).
    void PlotPoint(double x, double y);
    // Timecode side: one stereo frame of the signal (full scale 1.0) as a
    // point about the surface's centre, left across and right upwards.
    // Full scale reaches the edge at zoom step 8; each step less doubles the
    // scale, so a quiet record fills the scope at a lower step.
    void PlotSignal(float left, float right);
    // Pixels from the centre of one unit of signal at a zoom step.
    static double SignalScale(int32_t zoomStep, int32_t halfSize);
    const std::u16string& GetKey() const { return m_key; }
    CGUISurface* GetSurface() { return m_surface.get(); }

private:
    void RemakeSurface(int32_t width, int32_t height);

    mutable std::mutex m_lock;
    std::unique_ptr<CGUISurface> m_surface;
    double m_pointX = 0.0, m_pointY = 0.0;
    double m_drawnX = -1.0, m_drawnY = -1.0;
    bool m_redrawRequest = true;
    float m_thresholdDb = 0.0f;
    int32_t m_zoomStep = kDefaultZoomStep;
    std::u16string m_key;
    CTurntableDecoder* m_player = nullptr;
    std::u16string m_drawnSpeed, m_drawnQuality;
};

// Plugs the controller's calibrator step in: "Calibrator A" and
// "Calibrator B" show the players of decks 0 and 1 (released at the
// controller's destruction), and the start-up noise floor becomes their
// threshold.
void InstallCalibratorsPart();
