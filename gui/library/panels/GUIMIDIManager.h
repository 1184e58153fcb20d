#pragma once

#include "control/MIDIInputManager.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "gui/toolkit/GUITaskElement.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CGUIMIDIAssignableControl;
class CMIDIDrivableControl;

// What the MIDI-assign overlay asks of the MIDI mapping: learn, unassign,
// reverse and the binding of a control. The program's is the MIDI manager
// (skipped while there is none); tests give their own.
class IMIDIAssignService {
public:
    virtual ~IMIDIAssignService() = default;
    // False while there is no MIDI manager: the overlay then only tracks and
    // marks controls.
    virtual bool Exists() = 0;
    virtual void BeginLearn(CMIDIDrivableControl* control, uint32_t modifiers) = 0;
    virtual void CancelLearn() = 0;
    virtual void UnassignControl(CMIDIDrivableControl* control, uint32_t modifiers) = 0;
    virtual void ToggleControlReversed(CMIDIDrivableControl* control, uint32_t modifiers) = 0;
    virtual CMIDIInputManager::SBinding FindControlBinding(CMIDIDrivableControl* control, uint32_t modifiers) = 0;
};

// CGUIMIDIManager: the MIDI-assign overlay. While the mode is on ("Midi
// Assign Button", message kMIDIAssign) it marks every control that has a
// binding, highlights the assignable control under the pointer and shows
// beside it, on the popup layer, one 190 x 115 info box per modifier
// combination that is bound or being learned. A click on the control arms
// MIDI learn for the modifiers held; the next message the controller sends
// becomes the binding. While a control is hovered the overlay holds the
// keyboard (the router's key receiver): Enter unassigns, Esc cancels, Tab
// reverses a bound control.
//
// It is no part of the element tree: the application offers it every press
// and double-click first (the router's MIDI-learn hooks), and it draws from
// its own task into the main layer and onto the popup layer.
//
// Threads: GUI thread, except the registration messages, which controls
// send from their constructors and destructors: the registered list is
// changed and walked under the overlay's lock.
class CGUIMIDIManager : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr int32_t kBoxWidth = 190;
    static constexpr int32_t kBoxHeight = 115;
    static constexpr int32_t kBoxCount = 5;
    static constexpr uint32_t kShift = 0x200;
    static constexpr uint32_t kAlt = 0x800;
    static constexpr uint32_t kCtrl = 0x1000;
    static constexpr uint32_t kCtrlAlt = kCtrl | kAlt;
    // The boxes in their fixed order: plain, ctrl, alt, shift, ctrl+alt.
    static constexpr std::array<uint32_t, kBoxCount> kBoxModifiers{0, kCtrl, kAlt, kShift, kCtrlAlt};
    static constexpr uint32_t kEnterKey = 28;
    static constexpr uint32_t kEscKey = 1;
    static constexpr uint32_t kTabKey = 15;

    // One line of an info box: its text, its top relative to the box's top,
    // centred or left-aligned (left-aligned lines are single lines centred
    // vertically in their 13 px).
    struct SInfoLine {
        std::u16string text;
        int32_t y = 0;
        bool centred = true;
    };

    CGUIMIDIManager();
    ~CGUIMIDIManager() override;

    // The mapping service (not owned; null: the MIDI manager's).
    void SetAssignService(IMIDIAssignService* service);

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // The application's first look at a press and a double-click (window
    // coordinates, the modifier word): true takes it.
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    // Keys while the overlay is the key receiver: every key is taken.
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t, uint32_t, const std::u16string*) override { return true; }
    // The task draws; the element operations draw nothing.
    void Draw() override {}
    void Show() override {}
    void Hide() override {}
    void Update() override {}

    float GetPriority(uint32_t now) override;
    void Run() override;

    // The mode switch (the task's own start and stop are Start and Stop).
    void SetActive(bool on) override;
    bool IsModeOn() const { return m_modeOn; }
    void SetLearning(bool on, uint32_t modifiers);
    bool IsLearning() const { return m_learning; }
    uint32_t GetModifier() const { return m_modifier; }
    CGUIMIDIAssignableControl* GetHovered() const { return m_hovered; }
    bool IsRegistered(const CGUIMIDIAssignableControl* control) const;
    bool IsInAssignedList(const CGUIMIDIAssignableControl* control) const;
    bool HoldsKeyInput() const { return m_holdsKeys; }
    void TakeKeyInput();
    void ReleaseKeyInput();

    // The hovered control's boxes: how many, whether the one of a modifier
    // combination shows, the whole panel and each shown box (empty when not
    // shown), and the lines each box writes.
    int32_t CountInfoBoxes() const;
    bool NeedsInfoBox(uint32_t modifiers) const;
    const CBigRect& GetPanelRect() const { return m_panelRect; }
    const CBigRect& GetBoxRect(uint32_t modifiers) const;
    bool IsPanelShown() const { return m_panel.IsOpen(); }
    std::vector<SInfoLine> InfoBoxLines(uint32_t modifiers) const;
    // The fill colour (0xRRGGBB) of a box.
    uint32_t InfoBoxColor(uint32_t modifiers) const;

    // The panel of `count` boxes beside the control's assign rectangle
    // inside the root rectangle, by the eighths rule.
    static CBigRect LayOutPanel(const CBigRect& root, const CBigRect& control, int32_t count);

    // The hooks the application's router asks first (the overlay of the
    // moment, none while it does not exist).
    static CGUIInputRouter::SMIDILearnHooks RouterHooks();

private:
    IMIDIAssignService& Service() const;
    bool ServiceExists() const;
    void StopLearning();
    CGUIMIDIAssignableControl* ControlAt(int32_t x, int32_t y, bool assignableOnly);
    void LayOutInfoBoxes();
    void Refresh();
    void RedrawWithoutMarks(CGUIMIDIAssignableControl* control);
    void DrawCornerMarks(CGUIMIDIAssignableControl* control, uint32_t color);
    void MarkAssignedControls();
    void DrawInfoBox(uint32_t modifiers, const CBigRect& box);
    void RedrawControl(CGUIMIDIAssignableControl* control);
    static CBigRect RootRect();
    static int32_t BoxIndex(uint32_t modifiers);

    mutable std::mutex m_lock; // the registered list
    // A control came or went (set on the thread that made or deleted it).
    std::atomic<bool> m_listChanged{false};
    std::vector<CGUIMIDIAssignableControl*> m_registered;
    std::vector<CGUIMIDIAssignableControl*> m_assigned;
    IMIDIAssignService* m_service = nullptr;
    bool m_modeOn = false;
    CGUIMIDIAssignableControl* m_hovered = nullptr;
    bool m_learning = false;
    bool m_refresh = false;
    uint32_t m_modifier = 0;
    bool m_holdsKeys = false;
    CGUIElement* m_previousKeyReceiver = nullptr;
    bool m_havePointer = false;
    int32_t m_lastX = 0;
    int32_t m_lastY = 0;
    CGUIPopupWindow m_panel;
    CBigRect m_panelRect;
    std::array<CBigRect, kBoxCount> m_boxes;
};

// The overlay while it exists (start-up to shutdown), else null.
extern CGUIMIDIManager* gGUIMIDIManager;
// Plugs the overlay into the start-up order, right after the MIDI manager.
void InstallGUIMIDIManagerStep();
