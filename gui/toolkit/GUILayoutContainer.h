#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIContainer.h"

#include <cstdint>
#include <memory>
#include <vector>

// One ACTION of a layout container: the message id (or UserIO output
// state 0..9) that selects a page, the page, the deck (-1 any) and the
// UserIO property.
struct CLayoutAction {
    int32_t value = 0;
    int32_t page = 0;
    int32_t deck = 0;
    int32_t property = 0;
};

// CGUILayoutContainer: the container the layout document is made of. It
// adds padding, gaps and alignment for its subclasses' Relayout, a
// background (plain, gradient or stripes, border, rounded corners),
// measured sizes with a relayout deferred to the next GUI tick, ownership
// of its children, and ACTION pages switched by application messages or a
// UserIO output value, optionally with a 100 ms slide.
//
// Threads: GUI thread only (bus messages and UserIO output values arrive
// there).
class CGUILayoutContainer : public CGUIContainer, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    // Alignments of children (halign, valign, the grid's cell alignments).
    static constexpr int32_t kAlignStart = 0; // LEFT, TOP
    static constexpr int32_t kAlignEnd = 1;   // RIGHT, BOTTOM
    static constexpr int32_t kAlignCenter = 2;
    static constexpr int32_t kAlignFill = 3; // any other text

    CGUILayoutContainer();
    ~CGUILayoutContainer() override;

    // Element and container overrides.
    void Draw() override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void Update() override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    CGUIElement* DropTargetAt(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool IsShown() const override { return m_shown || m_animating; }
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void SetResizable(bool horizontal, bool vertical) override;
    void SetResizableBoth(bool resizable) override;
    bool IsEmptyContainer() override { return m_laidOutCount == 0; }
    void ChildLayoutChanged(bool flag) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes) override;
    void EndChildTag(const std::u16string& tag) override;
    void HandleMIDI(float, uint32_t, uint32_t) override {}
    void HandleMIDIStep(int32_t, int32_t, uint32_t) override {}
    bool AcceptsMIDIWithModifiers(int32_t kind, uint32_t) override { return kind == 9 || kind == 11 || kind == 14; }
    bool AcceptsModifiers(uint32_t) override { return true; }
    bool AddChild(CGUIElement* element) override;
    void RemoveChild(CGUIElement* element) override;
    void InsertChild(CGUIElement* element, CGUIElement* after) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;

    // Task.
    float GetPriority(uint32_t now) override;
    void Run() override;
    bool Start() override;

    // Bus and UserIO output.
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;

    virtual void ClearPages();
    virtual void SetHAlign(int32_t value) { m_halign = value; }
    virtual void SetVAlign(int32_t value) { m_valign = value; }
    virtual void SetHGap(int32_t value);
    virtual void SetVGap(int32_t value);
    virtual void SetHPad(int32_t value);
    virtual void SetVPad(int32_t value);
    virtual void SetPadding(int32_t h, int32_t v);
    virtual void SetGaps(int32_t h, int32_t v);
    virtual void SetEven(bool even) { m_even = even; }
    virtual void SetShrinkwrap(bool shrinkwrap) { m_shrinkwrap = shrinkwrap; }
    virtual void SetMeasureAsContent(bool on) { m_measureAsContent = on; }
    virtual bool GetMeasureAsContent() const { return m_measureAsContent; }
    virtual void MarkLayoutDirty(bool flag);
    virtual bool RelayoutAndRedraw(bool relayout);
    virtual CGUIElement* FindLayoutContainerAt(const SGUIPoint* point);
    virtual void Relayout() {}
    virtual int32_t MeasureWidth();
    virtual int32_t MeasureHeight();
    virtual void DrawBackground();

    void RedrawArea(const CBigRect& rect);
    void SetBorder(uint32_t color, int32_t width);
    void SelectActionPage(int32_t value, bool byValue, int32_t deck);
    void SetPage(int32_t index);
    void FinishPage();
    void StartPage();
    void StartSlide(const CBigRect& from, const CBigRect& to);
    void FinishSlide();
    bool IsAnyChildDirty() const;
    int32_t GetActionEvent() const;
    static int32_t ParseAlignment(const std::u16string& text);

    // Read access for tests and subclasses.
    int32_t GetHPad() const { return m_hpad; }
    int32_t GetVPad() const { return m_vpad; }
    int32_t GetHGap() const { return m_hgap; }
    int32_t GetVGap() const { return m_vgap; }
    int32_t GetHAlign() const { return m_halign; }
    int32_t GetVAlign() const { return m_valign; }
    int32_t GetBorderWidth() const { return m_borderWidth; }
    int32_t GetPageCount() const { return static_cast<int32_t>(m_pages.size()); }
    int32_t GetCurrentPage() const { return m_currentPage; }
    bool IsRelayoutNeeded() const { return m_relayoutNeeded; }
    bool IsRelayoutPosted() const { return m_relayoutPosted; }
    bool IsAnimating() const { return m_animating; }
    bool HasBackground() const { return m_background; }
    uint32_t GetBackgroundColor() const { return m_backgroundColor; }
    const SGradientRecord& GetGradient() const { return m_gradient; }
    const std::vector<CLayoutAction>& GetActions() const { return m_actions; }
    bool IsDrawn() const { return m_drawn; }
    void SetContinuousTask(bool on) { m_continuousTask = on; }

protected:
    // Every child of every page and of the current list, each once.
    std::vector<CGUIElement*> AllChildren() const;
    void RegisterColorUpdates();
    void FillBackgroundArea(const CBigRect& area, uint32_t color, bool inside);

    int32_t m_hgap = 0, m_vgap = 0;
    int32_t m_hpad = 0, m_vpad = 0;
    int32_t m_halign = 0, m_valign = 0;
    bool m_orientation = true;
    uint32_t m_backgroundColor = 0;
    uint32_t m_borderColor = 0;
    int32_t m_backgroundColorIndex = -1, m_borderColorIndex = -1;
    SGradientRecord m_gradient;
    int32_t m_gradientIndex = -1, m_stripeIndex = -1;
    std::u16string m_gradientName;
    int32_t m_borderWidth = 0;
    int32_t m_roundRadius = 4;
    bool m_background = false, m_useGradient = false, m_round = false, m_flatOnTop = false, m_flatOnBottom = false,
         m_stripe = false, m_wrux = false;
    SStripeRecord m_stripes;
    bool m_needsFullDrawing = false;
    bool m_relayoutNeeded = false;
    bool m_even = false, m_shrinkwrap = false;
    int32_t m_measured[4] = {0, 0, 0, 0};
    int32_t m_laidOutCount = 0;
    bool m_pageOpen = false;
    std::vector<std::shared_ptr<GUIChildList>> m_pages;
    std::vector<CLayoutAction> m_actions;
    std::vector<int32_t> m_registeredActionIds;
    int32_t m_currentPage = -1;
    bool m_continuousTask = false;
    bool m_drawn = false;
    bool m_animating = false;
    CBigRect m_animatedRect, m_targetRect;
    uint32_t m_slideStart = 0;
    int32_t m_slideDistance = 0;
    bool m_slidePending = false;
    bool m_animate = false;
    int32_t m_slideTargetPage = -1;
    bool m_measureAsContent = false;
    bool m_relayoutPosted = false, m_relayoutRunning = false, m_reattachAfterRelayout = false;
    bool m_colorUpdatesRegistered = false;
};
