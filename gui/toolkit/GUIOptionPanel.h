#pragma once

#include "gui/toolkit/GUIGridContainer.h"

class CGUIHorizontalFlowContainer;
class CGUIVerticalFlowContainer;

// CGUIOptionPanel: a grid of one column and two rows: a title band in the
// `title` colour over a body. The layout document fills it through child
// tags: the children after TITLE go into the title row (the last one is
// the title element), the children after BODY (or before any tag) into
// the body. Alignments, gaps and pads set on the panel after it is built
// go to the body.
//
// Threads: GUI thread only.
class CGUIOptionPanel : public CGUIGridContainer {
public:
    CGUIOptionPanel();
    // The factory's form: `background` and `title` (and the layout
    // container's attributes) are read before the title row and the body
    // are built.
    CGUIOptionPanel(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIOptionPanel() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes) override;
    void EndChildTag(const std::u16string& tag) override;
    bool AddChild(CGUIElement* element) override;
    void Draw() override;
    void ClearPages() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    void SetHAlign(int32_t value) override;
    void SetVAlign(int32_t value) override;
    void SetHGap(int32_t value) override;
    void SetVGap(int32_t value) override;
    void SetHPad(int32_t value) override;
    void SetVPad(int32_t value) override;
    void SetPadding(int32_t h, int32_t v) override;
    void SetGaps(int32_t h, int32_t v) override;

    CGUIHorizontalFlowContainer* GetTitleRow() const { return m_titleRow; }
    CGUIVerticalFlowContainer* GetBody() const { return m_body; }
    CGUIElement* GetTitleElement() const { return m_titleElement; }
    uint32_t GetTitleColor() const { return m_titleColor; }
    bool IsTitleOpen() const { return m_titleOpen; }

private:
    void ReadColors(int count, const char16_t* const* names, const char16_t* const* values);
    void Build();
    void ApplyTitleBackground();

    CGUIHorizontalFlowContainer* m_titleRow = nullptr;
    CGUIVerticalFlowContainer* m_body = nullptr;
    uint32_t m_titleColor = 0;
    int32_t m_titleColorIndex = -1;
    std::u16string m_titleText;
    CGUIElement* m_titleElement = nullptr;
    bool m_titleOpen = false;
};
