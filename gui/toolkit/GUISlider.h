#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CGUISurface;
struct CSkinImage;

// One snap or ctrl-click point of a slider: position 0..1 and value.
struct CSnapData {
    float position;
    float value;
};

// CGUISlider: a fader: a track image with a cap that moves along it. The
// position is a fraction 0..1 along the track, mapped linearly to a value
// between low and high, or to a list of snap values. It reports its event
// with the address of the position fraction (an atomic float) as data, or
// a UserIO float message carrying the fraction.
//
// Threads: mouse, drawing and bus messages on the GUI thread; HandleMIDI
// and HandleMIDIStep on the MIDI input thread. The fractions are atomics;
// the snap and ctrl-click lists each have their own lock.
class CGUISlider : public CGUIMIDIAssignableControl, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    CGUISlider();
    ~CGUISlider() override;

    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    // With a raw 14-bit value (0..16383) for a 14-bit control, else -1.
    void HandleMIDI14(float value, uint32_t modifiers, uint32_t status, int32_t raw14);
    void HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;

    float GetValue() const;
    void SetValue(float value);
    void AddSnapValue(float position, float value);
    void ClearSnapValues();
    void AddCtrlClickValue(float position, float value);
    void ClearCtrlClickValues();

    float GetPosition() const { return m_horizontal ? m_xFraction : m_yFraction; }
    void SetPosition(float position);
    float GetLow() const { return m_low; }
    float GetHigh() const { return m_high; }
    // A new value range; the position stays (set the value after it).
    void SetRange(float low, float high)
    {
        m_low = low;
        m_high = high;
    }
    bool IsHorizontal() const { return m_horizontal; }
    int32_t GetTravelWidth() const { return m_travelWidth; }
    int32_t GetTravelHeight() const { return m_travelHeight; }
    const CBigRect& GetCapRect() const { return m_capRect; }
    // Presses left of, right of, above and below the cap.
    int32_t GetClickCount(int index) const { return m_clicks[index]; }
    void ClearClickCounts() { m_clicks[0] = m_clicks[1] = m_clicks[2] = m_clicks[3] = 0; }
    // Whether the mouse button pressed on the slider is still down.
    bool IsHeld() const { return m_pressed; }
    float GetXFraction() const { return m_xFraction; }
    float GetYFraction() const { return m_yFraction; }

private:
    CBigRect CurrentCapRect() const;
    // Where Draw puts the cap (with the offsets); it may reach beyond the
    // element across the track.
    CBigRect DrawnCapRect() const;
    void WipeOverhang(const CBigRect& cap);
    void Report(bool fromMIDI, uint32_t modifiers, bool atOnce, void* data);
    void SendFloat(bool fromMIDI);
    void SnapPosition();
    void CtrlClickJump();
    void DrawNow();
    void* PositionData();

    float m_high = 1.0f, m_low = 0.0f;
    bool m_horizontal = false;
    std::atomic<float> m_xFraction{0.5f};
    std::atomic<float> m_yFraction{0.5f};
    int32_t m_travelWidth = 0, m_travelHeight = 0;
    CBigRect m_capRect;
    int32_t m_pressX = 0, m_pressY = 0;
    bool m_dragging = false;
    float m_dragStartX = 0.0f, m_dragStartY = 0.0f;
    float m_dragSpeed = 1.0f;
    std::unique_ptr<CGUISurface> m_track;
    std::u16string m_trackName;
    const CSkinImage* m_cap = nullptr;
    int32_t m_leftOffset = 0, m_topOffset = 0, m_rightOffset = 0;
    std::atomic<bool> m_snapMode{false};
    mutable std::mutex m_snapLock;
    std::vector<CSnapData> m_snaps;
    bool m_ctrlClickEnabled = false;
    mutable std::mutex m_ctrlClickLock;
    std::vector<CSnapData> m_ctrlClicks;
    bool m_trackClick = false;
    int32_t m_clicks[4] = {0, 0, 0, 0};
    bool m_broadcastOnRelease = false;
    bool m_pressed = false;
    uint32_t m_background = 0;
    int32_t m_backgroundSlot = -1;
    std::unique_ptr<UserIO_MessageData> m_userio;
    int32_t m_ctrlClickUserIO = kNumUserIOMessages;
    bool m_colorsRegistered = false;
    CBigRect m_lastCap; // where the cap was drawn last, while m_capDrawn
    bool m_capDrawn = false;
};
