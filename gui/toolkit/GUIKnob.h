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
class CSongInfo;
struct CSkinImage;

// CGUIKnob: the rotary control. It keeps a position from -1 to 1 mapped to
// a value between low and high (or to a list of snap values), is turned by
// dragging (fine with shift), reset by ctrl-click, driven by MIDI and
// UserIO output values, and can be bound to a song's gain. It reports its
// value as a UserIO float message or as its event with the address of the
// last value (an atomic float) as data.
//
// Threads: mouse, drawing, update and bus messages on the GUI thread;
// HandleMIDI and HandleMIDIStep on the MIDI input thread. The position,
// the last value and the flags MIDI reads are atomics; the snap list has
// its own lock. Song gain fields are atomics of the song record.
class CGUIKnob : public CGUIMIDIAssignableControl, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    struct SnapPoint {
        float position; // -1..1
        float value;
    };

    CGUIKnob();
    ~CGUIKnob() override;

    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void Update() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    void HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status) override;
    void NotifyOutputChanged() override;
    int32_t GetMIDIValue(int32_t step, int32_t steps) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;

    float GetValue();
    void SetValue(float value);
    float SnapToNearest();
    // Position 0..1 (spread over -1..1), value.
    void AddSnapValue(float position, float value);
    void StepSnap(bool forward);
    void SetGainTarget(CSongInfo* song);
    // Writes (1 - position) x 10000 under the setting name.
    bool SaveToRegistry(const char16_t* name, int32_t length);
    void SetDisabled(bool disabled);

    float GetPosition() const { return m_position; }
    void SetPosition(float position) { m_position = position; }
    float GetLow() const { return m_low; }
    float GetHigh() const { return m_high; }
    float GetResetPosition() const { return m_resetPosition; }
    float GetLastValue() const { return m_lastValue; }
    bool IsSnapMode() const { return m_snapMode; }
    int32_t GetDrawnFrame() const { return m_drawnFrame; }
    int32_t GetFrameCount() const { return m_frameCount; }
    bool IsDragging() const { return m_dragging; }
    void SetAutoGain(bool on) { m_autoGainOn = on; }
    void SetAutoGainTarget(float db) { m_autoGainTarget = db; }
    bool IsAutoGainOn() const { return m_autoGainOn.load(); }
    float GetAutoGainTarget() const { return m_autoGainTarget.load(); }
    bool IsAutoGainApplied() const { return m_autoGainApplied; }
    CSongInfo* GetGainSong() const { return m_gainSong; }
    int32_t GetCenterX() const { return m_centerX; }
    int32_t GetCenterY() const { return m_centerY; }

private:
    void Report(bool fromMIDI, uint32_t modifiers, bool bus);
    void ApplyPositionToSong(bool save);
    void DrawPointerSpot();
    void DrawArcs(float position);
    void Build(const CSkinImage* image);

    std::atomic<float> m_gainRefresh{1.0f};
    float m_low = -1.0f, m_high = 1.0f;
    int32_t m_markRadius = 8;
    float m_markLength = 0.7f;
    std::atomic<float> m_position{0.0f};
    std::atomic<float> m_drawnPosition{0.0f};
    float m_resetValue = 0.0f;
    float m_resetPosition = 0.0f;
    float m_dragStartPosition = 0.0f;
    int32_t m_dragStartX = 0, m_dragStartY = 0;
    int32_t m_centerX = 0, m_centerY = 0;
    int32_t m_markWidth = 2;
    float m_dragSensitivity = 0.01f;
    float m_dragSpeed = 1.0f;
    bool m_dragging = false;
    std::unique_ptr<CGUISurface> m_image;
    std::unique_ptr<CGUISurface> m_arcSurface;
    std::unique_ptr<CGUISurface> m_arcWork;
    uint32_t m_background = 0;
    int32_t m_backgroundSlot = -1;
    CSongInfo* m_gainSong = nullptr;
    mutable std::mutex m_snapLock;
    std::vector<SnapPoint> m_snaps;
    std::atomic<bool> m_snapMode{false};
    bool m_continuous = false;
    bool m_clickable = true;
    bool m_ctrlClickable = true;
    std::atomic<bool> m_disabled{false};
    int32_t m_drawnFrame = 0;
    int32_t m_frameCount = 1;
    bool m_drawArc = false, m_drawMark = false, m_twelveOClock = false;
    uint32_t m_selectedColor = 0xFFFFFF, m_unselectedColor = 0xFFFFFF, m_backlitColor = 0xFFFFFF,
             m_disabledColor = 0xFFFFFF;
    int32_t m_colorSlots[4] = {-1, -1, -1, -1};
    int32_t m_backlitOutputId = -1;
    bool m_backlit = false;
    uint32_t m_autoGainColor = 0;
    std::atomic<bool> m_autoGainOn{false};
    std::atomic<bool> m_autoGainApplied{false};
    std::atomic<float> m_autoGainTarget{0.0f};
    std::atomic<float> m_lastValue{0.0f};
    std::unique_ptr<UserIO_MessageData> m_userio;
    std::u16string m_imageName;
    std::u16string m_label;
    int32_t m_labelWidth = -1;
    float m_opacity = 1.0f;
    bool m_colorsRegistered = false;
};
