#pragma once

#include "core/BigRect.h"
#include "core/MessageNames.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CGUILayoutContainer;
class CToolTipInfo;
class CGUISurface;
class CGUIDragonDrop;

// A point handed to the input operations: x, y in window pixels.
struct SGUIPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// The attributes of one layout tag: names and values side by side, as many
// as the tag has (the arrays grow with the tag, nothing is cut off).
struct SGUIAttributes {
    std::vector<std::u16string> names;
    std::vector<std::u16string> values;
    std::vector<const char16_t*> namePointers;
    std::vector<const char16_t*> valuePointers;

    void Add(std::u16string name, std::u16string value);
    int Count() const { return static_cast<int>(names.size()); }
    const char16_t* const* Names() const { return namePointers.data(); }
    const char16_t* const* Values() const { return valuePointers.data(); }
};

// Attribute helpers shared by every widget's parser.
bool AttributeIs(const char16_t* name, const char16_t* expected);
bool AttributeFlag(const char16_t* value); // exactly "true"
int32_t AttributeInt(const char16_t* value); // decimal, 0 when not a number
float AttributeFloat(const char16_t* value); // decimal, 0 when not a number
std::vector<std::u16string> SplitAttributeList(const std::u16string& text, char16_t separator = u',');

// Calls visit(name, value) for each attribute that has a name, in order; a
// missing value reads as "". The name is a view of the caller's text: most
// visitors only compare it, and every widget's set-up passes over its
// attributes several times. The value is one text of this pass, filled again
// for each attribute, so a pass allocates once at most rather than once per
// value: a visitor copies what it keeps and holds no reference to it.
template <typename Visit>
void ForEachAttribute(int count, const char16_t* const* names, const char16_t* const* values, Visit&& visit)
{
    std::u16string value;
    for (int i = 0; i < count; ++i) {
        if (!names[i])
            continue;
        if (values[i])
            value.assign(values[i]);
        else
            value.clear();
        visit(std::u16string_view(names[i]), static_cast<const std::u16string&>(value));
    }
}

// CGUIElement: the root of every widget. It holds the id, the default event
// and the eight modifier events, the rectangle, the visibility and redraw
// flags, layout size limits, its parent and the layout containers that list
// it. The virtual operations below are the contract between widgets,
// containers, the layout reader, the input routing and the redraw.
//
// Threads: created, placed, drawn and destroyed on the GUI thread. The
// visible, shown and dirty flags are atomics: MIDI-driven controls read the
// first two and set the third from the MIDI input thread.
class CGUIElement {
public:
    CGUIElement();
    virtual ~CGUIElement();
    CGUIElement(const CGUIElement&) = delete;
    CGUIElement& operator=(const CGUIElement&) = delete;

    virtual void SetEvent(int32_t event) { m_defaultEvent = event; }
    virtual void SetId(const std::u16string& id) { m_id = id; }
    virtual int32_t GetEvent(uint32_t modifiers) const;
    virtual const std::u16string& GetId() const { return m_id; }
    virtual void Draw() { m_dirty = false; }
    virtual void SimulatePress(bool) {}
    virtual bool MouseDown(const SGUIPoint*, uint32_t) { return false; }
    virtual bool MouseMove(const SGUIPoint*) { return false; }
    virtual bool MouseUp(const SGUIPoint*, uint32_t) { return false; }
    virtual bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) { return MouseDown(point, modifiers); }
    virtual bool MouseWheel(const SGUIPoint*, int32_t) { return false; }
    virtual bool MouseHWheel(const SGUIPoint*, int32_t) { return false; }
    virtual bool HitTest(const SGUIPoint*) { return false; }
    virtual void Hide();
    virtual void Show();
    virtual bool IsVisible() const { return m_visible; }
    virtual void SetVisible(bool visible);
    virtual void SetDirty(bool dirty) { m_dirty = dirty; }
    virtual void SetFullRedraw(bool full) { m_fullRedraw = full; }
    virtual void Update() {}
    virtual void Invalidate();
    virtual bool KeyDown(uint32_t, uint32_t, const std::u16string*) { return false; }
    virtual bool KeyUp(uint32_t, uint32_t, const std::u16string*) { return false; }
    virtual bool Char(char16_t, uint32_t, const std::u16string*) { return false; }
    virtual void SetFocused(bool) {}
    virtual bool IsFocused() const { return false; }
    virtual bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) { return false; }
    virtual bool Drop(CGUIDragonDrop*, const SGUIPoint*) { return false; }
    virtual void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) { DragOver(payload, point); }
    virtual void DragOver(CGUIDragonDrop*, const SGUIPoint*) {}
    virtual void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) { DragOver(payload, point); }
    virtual void DetachFromParent(CGUILayoutContainer* parent);
    virtual void AttachToParent(CGUILayoutContainer* parent);
    virtual CGUIElement* ElementAt(const SGUIPoint*) { return this; }
    virtual CGUIElement* DropTargetAt(CGUIDragonDrop*, const SGUIPoint*) { return this; }
    virtual bool HasInputFocus() const { return false; }
    virtual void ReleaseInputFocus() {}
    virtual void InputFocusMovedTo(CGUIElement* element);
    virtual int32_t GetRectHeight() const { return GetRect().bottom - GetRect().top; }
    virtual bool IsDirty() const { return m_dirty; }
    virtual bool IsShown() const { return m_shown; }
    virtual CGUIElement* InputTargetAt(const SGUIPoint*) { return this; }
    virtual void SetSize(int32_t width, int32_t height);
    virtual void MoveTo(int32_t x, int32_t y);
    virtual void SetRect(const CBigRect& rect);
    virtual void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual CBigRect GetRect() const { return m_rect; }
    virtual int32_t GetWidth();
    virtual int32_t GetHeight() { return m_rect.bottom - m_rect.top; }
    virtual void SetTakesUpSpace(bool takes);
    virtual bool TakesUpSpace() const { return m_takesUpSpace; }
    virtual void SetResizable(bool horizontal, bool vertical);
    virtual void SetResizableBoth(bool resizable) { SetResizable(resizable, resizable); }
    virtual bool IsResizable(bool horizontal) const { return horizontal ? m_resizableH : m_resizableV; }
    virtual bool IsResizableAny() const { return m_resizableH || m_resizableV; }
    virtual bool IsEmptyContainer() { return false; }
    virtual void ChildLayoutChanged(bool flag);
    virtual void BeginChildTag(const std::u16string&, const SGUIAttributes&) {}
    virtual void EndChildTag(const std::u16string&) {}
    virtual void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values);
    void ApplyAttributes(const SGUIAttributes& attributes)
    {
        SetAttributes(attributes.Count(), attributes.Names(), attributes.Values());
    }

    // Whether what the element draws of itself belongs on the screen: it
    // and every layout container above it are visible and shown. A control
    // in a hidden panel keeps its own flags; it is not drawn until the
    // panel shows again. Nor is one wholly under an open popup while the
    // main layer is current (it stays dirty and draws after the popup).
    bool IsDisplayed() const;
    // The same for the layout container above it (true at the top).
    bool ParentDisplayed() const;
    // left <= x < right and top <= y < bottom.
    bool HitTestRect(const SGUIPoint* point) const;
    // Asks the parent layout container (else the shown holders that list
    // it) to repaint the rectangle (its own when null).
    void InvalidateInParent(const CBigRect* rect);
    // The area the element no longer covers (it shrank, moved or went):
    // the parent's background painted over it on the current layer and the
    // area added to the dirty list, so nothing of the old drawing stays on
    // the window.
    void RepaintVacatedArea(const CBigRect& area);
    // Pixels of the own surface, else of the current layer at the
    // element's top-left pixel; stride in pixels.
    bool GetPixelBuffer(uint32_t*& pixels, int32_t& stride);

    void SetModifierEvent(int index, int32_t event);
    int32_t GetModifierEvent(int index) const { return m_modifierEvents[index & 7]; }
    CGUILayoutContainer* GetParent() const { return m_parent; }
    void SetParentPointer(CGUILayoutContainer* parent) { m_parent = parent; }
    bool IsTaskElement() const { return m_taskElement; }
    bool AlwaysRunsTask() const { return m_alwaysRunTask; }
    bool GetFullRedraw() const { return m_fullRedraw; }
    bool GetRememberedVisibility() const { return m_rememberedVisible; }
    int32_t GetMinWidth() const { return m_minWidth; }
    int32_t GetMinHeight() const { return m_minHeight; }
    bool IsRectSet() const { return m_rectSet; }
    void SetSelfRedrawing(bool self) { m_selfRedrawing = self; }
    bool IsSelfRedrawing() const { return m_selfRedrawing; }
    CGUISurface* GetOwnSurface() const { return m_ownSurface.get(); }
    void SetOwnSurface(std::unique_ptr<CGUISurface> surface);
    const std::u16string& GetToolTipName() const { return m_toolTip; }
    // The tool-tip record the "tooltip" attribute found (null: none).
    const CToolTipInfo* GetToolTip() const { return m_toolTipInfo; }
    void SetToolTip(const CToolTipInfo* info) { m_toolTipInfo = info; }
    // The key the keyboard focus manager files the element under.
    int32_t GetFocusGroupKey() const { return m_focusGroupKey; }
    void SetFocusGroupKey(int32_t key) { m_focusGroupKey = key; }

    // The layout containers that list this element (not owned).
    void AddHolder(CGUILayoutContainer* holder);
    void RemoveHolder(CGUILayoutContainer* holder);
    const std::vector<CGUILayoutContainer*>& GetHolders() const { return m_holders; }

protected:
    void UpdateOwnSurfacePlacement();

    int32_t m_defaultEvent = kUnknown;
    std::u16string m_id;
    std::array<int32_t, 8> m_modifierEvents{};
    std::atomic<bool> m_visible{true};
    CBigRect m_rect;
    bool m_selfRedrawing = false;
    std::atomic<bool> m_dirty{false};
    bool m_fullRedraw = false;
    bool m_rememberedVisible = true;
    std::atomic<bool> m_shown{false};
    int32_t m_focusGroupKey = 0;
    std::u16string m_toolTip;
    const CToolTipInfo* m_toolTipInfo = nullptr;
    std::unique_ptr<CGUISurface> m_ownSurface;
    bool m_subclassFlag = false;
    bool m_taskElement = false;
    bool m_alwaysRunTask = false;
    bool m_resizableH = false;
    bool m_resizableV = false;
    bool m_takesUpSpace = true;
    int32_t m_minWidth = 0;
    int32_t m_minHeight = 0;
    std::vector<CGUILayoutContainer*> m_holders;
    CGUILayoutContainer* m_parent = nullptr;
    bool m_rectSet = false;
};
