#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CGUISurface;
struct CSkinImage;

// CGUIButton: the push, toggle and lamp button. It shows one of five skin
// images (off, on, focused off, focused on, disabled) or a text message,
// reports presses as its event on the bus (the modifier word on a press,
// the on-state on a release) or, with a UserIO event, as a UserIO message,
// and follows UserIO output values (0 off, 1 on, 2 blinking, 3 disabled),
// broadcasts of its own event and MIDI input; it can repeat its event
// while a momentary MIDI press is held.
//
// Threads: mouse, drag, drawing, update, task and bus messages run on the
// GUI thread. HandleMIDI and HandleMIDIStep run on the MIDI input thread:
// the state they change (on, pressed, held, hold times, blink and disabled
// flags, dirty) is atomic; drawing is left to the GUI thread. The message
// text is guarded by its own lock, so SetMessage may be called anywhere.
class CGUIButton : public CGUIMIDIAssignableControl, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    enum ImageIndex { kImageOff = 0, kImageOn = 1, kImageFocusedOff = 2, kImageFocusedOn = 3, kImageDisabled = 4 };

    CGUIButton();
    // Off and on images used as they are, with a background colour.
    CGUIButton(const CSkinImage* off, const CSkinImage* on, uint32_t background);
    // Skin image names (each may be null) and a colour text (slot name or
    // hexadecimal, may be null).
    CGUIButton(const char16_t* off, const char16_t* on, const char16_t* disabled, const char16_t* color);
    ~CGUIButton() override;

    virtual void RememberDrawnState();
    virtual bool IsOn() const { return m_on; }
    virtual void SetOn(bool on);
    virtual void SetOnAndBroadcast(bool on);
    virtual void SetMomentary(bool on) { m_momentary = on; }
    virtual void SetDownOnly(bool on) { m_downOnly = on; }
    virtual void SetBroadcastMouseUp(bool on) { m_broadcastOnRelease = on; }
    virtual void SetMouseDownOnly(bool on) { m_mouseDownOnly = on; }
    // Repeating the event while a momentary MIDI press is held (the
    // attribute midi_repeat_broadcast); off also ends a running repeat.
    void SetRepeatWhileHeld(bool on)
    {
        m_repeatWhileHeld = on;
        if (!on)
            m_held = false;
    }
    virtual UserIO_MessageData* GetUserIOMessage() const { return m_userio.get(); }

    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override;
    void Update() override;
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return m_canDrop; }
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    void HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status) override;
    bool AcceptsMIDIWithModifiers(int32_t kind, uint32_t) override { return kind == 9 || kind == 11 || kind == 14; }
    bool AcceptsModifiers(uint32_t) override { return true; }
    float GetPriority(uint32_t now) override;
    void Run() override;
    void NotifyOutputChanged() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;

    void SetMessage(const std::u16string* text);
    std::u16string GetMessage() const;
    void SetDisabled(bool disabled);
    void SetDisabledWithMessage(bool disabled, const std::u16string* text);
    bool IsDisabled() const { return m_disabled; }
    void SetBlinking(bool blinking);
    bool IsBlinking() const { return m_blinking; }
    void SetBlinkCount(int32_t count) { m_blinkCount = count; }
    int32_t GetBlinkCount() const { return m_blinkCount; }
    // Lit: the blink phase while blinking (or a blink count runs), else on.
    bool IsLit() const;
    int32_t GetImageIndex() const;
    bool IsPressed() const { return m_pressed; }
    bool IsHeld() const { return m_held; }
    uint32_t GetMessageColor() const { return m_messageColor; }
    uint32_t GetMessageOnColor() const { return m_messageOnColor; }
    int32_t GetUserIOValue() const { return m_userioValue; }
    // Hide, then the parent repaints the rectangle grown by one pixel at
    // the bottom and the right.
    void HideAndRedrawBackground();

    // Where a click on a disabled button shows its message (3000 ms).
    static void SetStatusBarHook(std::function<void(const std::u16string& text, uint32_t ms)> hook);

protected:
    void InitCommon(const CSkinImage* off, const CSkinImage* on, const CSkinImage* disabled);
    // Sends the UserIO message for a press or release; false without one.
    bool SendUserIOEvent(bool pressed, bool fromMIDI, uint32_t modifiers);
    void DrawNow();
    void MakeSurface(int index, const CSkinImage* image);
    void DrawMessage();

    uint32_t m_background = 0;
    bool m_canDrop = false;
    bool m_hasImages = false;
    std::atomic<bool> m_on{false};
    std::atomic<bool> m_blinkLit{false};
    bool m_stateBeforeDrag = false;
    std::atomic<bool> m_lastDrawnLit{true};
    bool m_pointerInside = false;
    bool m_momentary = false;
    bool m_downOnly = false;
    std::atomic<bool> m_blinking{false};
    uint32_t m_blinkPeriod = 500;
    bool m_round = false;
    bool m_broadcastOnRelease = true;
    bool m_mouseDownOnly = false;
    bool m_focused = false;
    bool m_inFocusList = false; // joined by a layout attribute
    std::array<std::unique_ptr<CGUISurface>, 5> m_images;
    std::atomic<int32_t> m_blinkCount{0};
    bool m_broadcastOnPress = false;
    std::atomic<bool> m_disabled{false};
    std::atomic<bool> m_pressed{false};
    bool m_repeatWhileHeld = false;
    std::atomic<bool> m_held{false};
    std::atomic<uint32_t> m_holdStart{0};
    std::atomic<int64_t> m_lastRepeat{-1};
    uint32_t m_messageColor = 0xCCCCCC;
    uint32_t m_messageOnColor = 0xCCCCCC;
    uint32_t m_messageBackground = 0xFF000000u;
    mutable std::mutex m_textLock;
    std::u16string m_message;
    uint32_t m_textFormat;
    int32_t m_padding = 0;
    int32_t m_font = 1;
    int32_t m_backgroundSlot = -1;
    std::unique_ptr<UserIO_MessageData> m_userio;
    int32_t m_userioValue = -1;
    std::u16string m_disabledMessage;
    std::array<std::u16string, 5> m_imageNames; // off, on, disabled, focused off, focused on
    int32_t m_broadcastRegistered = -1;
};
