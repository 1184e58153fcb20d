#pragma once

#include "gui/toolkit/GUILayoutContainer.h"

// The layout containers that place their children in one row
// (CGUIHorizontalFlowContainer, left to right) or one column
// (CGUIVerticalFlowContainer, top to bottom) with the paddings, gaps,
// alignments and the even and shrinkwrap options of the layout container.
// Relayout measures the natural size; SetSize places the children.
//
// Threads: GUI thread only.
class CGUIFlowContainerBase : public CGUILayoutContainer {
public:
    virtual void MeasurePages() {}
    // Preferred sizes: the natural value when resizable, shrink-wrapped,
    // measured as content or counting visible children only; else the
    // larger of natural and current.
    int32_t MeasureWidth() override;
    int32_t MeasureHeight() override;

    int32_t GetNaturalWidth() const { return m_naturalWidth; }
    int32_t GetNaturalHeight() const { return m_naturalHeight; }
    int32_t GetListLength() const { return m_listLength; }
    int32_t GetResizableCount() const { return m_resizableCount; }
    int32_t GetFixedLength() const { return m_fixedLength; }
    int32_t GetCountedNumber() const { return m_counted; }
    void SetVisibleChildrenOnly(bool on) { m_visibleOnly = on; }

protected:
    // Stores the natural size as the measured sizes; steps 6 to 9 of the
    // measure: re-place when the preferred size differs from the current.
    void FinishMeasure();
    // Step 1 of SetSize: a drawn container that changes size clears its
    // old area.
    void ClearOldAreaOnResize(int32_t width, int32_t height);
    // The list to place: the current page's, else the child list.
    const GUIChildList& PlacementList() const { return *m_children; }
    static void PlaceChild(CGUILayoutContainer* self, CGUIElement* child, float x, float y, int32_t w, int32_t h);

    int32_t m_naturalWidth = 0;
    int32_t m_naturalHeight = 0;
    int32_t m_listLength = 0;
    int32_t m_resizableCount = 0;
    int32_t m_fixedLength = 0;
    int32_t m_counted = 0;
    bool m_visibleOnly = false;
};

class CGUIHorizontalFlowContainer : public CGUIFlowContainerBase {
public:
    CGUIHorizontalFlowContainer();
    void Relayout() override;
    void SetSize(int32_t width, int32_t height) override;
    void MeasurePages() override;
};

class CGUIVerticalFlowContainer : public CGUIFlowContainerBase {
public:
    CGUIVerticalFlowContainer();
    // For code: the given valign, halign fill (3).
    explicit CGUIVerticalFlowContainer(int32_t valign);
    void Relayout() override;
    void SetSize(int32_t width, int32_t height) override;
    void MeasurePages() override;
};
