#pragma once

#include "gui/toolkit/GUIMIDIAssignableControl.h"

#include <array>
#include <memory>
#include <vector>

// The operations a container passes on to its children, each behind its
// own forward flag.
enum GUIForwardFlag : int {
    kForwardHitTest = 0,
    kForwardElementAt = 1,
    kForwardHasInputFocus = 2,
    kForwardReleaseInputFocus = 3,
    kForwardHide = 4,
    kForwardShow = 5,
    kForwardIsVisible = 6,
    kForwardSetVisible = 7,
    kForwardSetDirty = 8,
    kForwardIsDirty = 9,
    kForwardUpdate = 10,
    kForwardInvalidate = 11,
    kForwardDetach = 12,
    kForwardAttach = 13,
    kForwardIsShown = 14,
    kForwardDraw = 15,
    kForwardMouseDown = 16,
    kForwardMouseMove = 17,
    kForwardMouseUp = 18,
    kForwardDoubleClick = 19,
    kForwardMouseWheel = 20,
    kForwardMouseHWheel = 21,
    kForwardCanAcceptDrop = 22,
    kForwardDrop = 23,
    kForwardUnused = 24,
    kForwardDragEnterOver = 25,
    kForwardDragLeave = 26,
    kForwardMIDITargetAt = 27,
    kForwardFlagCount = 28,
};

using GUIChildList = std::vector<CGUIElement*>;

// CGUIContainer: a MIDI-assignable control that holds child elements (not
// owned) and passes input, drawing, visibility, drag and MIDI-learn
// questions to them. A press goes to the first visible child hit (first
// added first), which is captured for the following moves and the release.
//
// Threads: GUI thread only.
class CGUIContainer : public CGUIMIDIAssignableControl {
public:
    CGUIContainer();
    ~CGUIContainer() override;

    bool HitTest(const SGUIPoint* point) override;
    CGUIElement* ElementAt(const SGUIPoint* point) override;
    CGUIElement* InputTargetAt(const SGUIPoint* point) override { return ChildAt(point); }
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseWheel(const SGUIPoint* point, int32_t delta) override;
    bool MouseHWheel(const SGUIPoint* point, int32_t delta) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool MIDITargetAt(const SGUIPoint* point, CGUIElement** out, bool visibleOnly) override;
    void Hide() override;
    void Show() override;
    void SetVisible(bool visible) override;
    void SetDirty(bool dirty) override;
    void Invalidate() override;
    void Update() override;
    void Draw() override;
    bool IsVisible() const override;
    bool IsDirty() const override;
    bool IsShown() const override;
    bool HasInputFocus() const override;
    void ReleaseInputFocus() override;
    void InputFocusMovedTo(CGUIElement* element) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;

    virtual bool AddChild(CGUIElement* element);
    virtual void RemoveChild(CGUIElement* element);
    virtual void InsertChild(CGUIElement* element, CGUIElement* after);
    virtual CGUIElement* ChildAt(const SGUIPoint* point);

    bool HasChild(const CGUIElement* element) const;
    const GUIChildList& GetChildren() const { return *m_children; }
    CGUIElement* GetCapturedChild() const { return m_captured; }
    void SetForwardFlag(int index, bool on) { m_forward[index] = on; }
    bool GetForwardFlag(int index) const { return m_forward[index]; }

protected:
    // A snapshot for walks during which children may change the list.
    GUIChildList ChildrenCopy() const { return *m_children; }

    std::array<bool, kForwardFlagCount> m_forward;
    CGUIElement* m_captured = nullptr;
    CGUIElement* m_dragTarget = nullptr;
    // The current child list; layout containers switch it between pages.
    std::shared_ptr<GUIChildList> m_children;
};
