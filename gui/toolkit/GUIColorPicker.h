#pragma once

#include "core/BigRect.h"
#include "core/MessageNames.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/GUIPopupWindow.h"

#include <cstdint>
#include <vector>

// CGUIColorPicker: a popup grid of colour swatches, three to a row. The
// owner fills the swatches, names the event and places the picker, then
// passes a press to it: the first press opens it (modal, on the popup
// layer), the next closes it; a press on a swatch chooses that colour and
// sends the event (data null, sender the picker). Each cell is 22 x 14
// pixels with a 2-pixel gap at its left and top; a press in a gap or
// elsewhere inside closes the picker, handled, without a choice.
//
// Threads: GUI thread only.
class CGUIColorPicker : public CGUIElement {
public:
    static constexpr int32_t kCellWidth = 22;
    static constexpr int32_t kCellHeight = 14;
    static constexpr int32_t kGap = 2;

    explicit CGUIColorPicker(int32_t rows);
    ~CGUIColorPicker() override;

    void SetPosition(int32_t x, int32_t y);
    CBigRect GetRect() const override { return m_pickerRect; }

    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    virtual void DrawPopup();

    bool IsOpen() const { return m_popup.IsOpen(); }
    int32_t Rows() const { return m_rows; }
    int32_t Columns() const { return m_columns; }

    // Read and written by the owner.
    uint32_t chosenColor = 0;
    std::vector<uint32_t> swatches; // rows x columns, row by row
    int32_t event = 0;

private:
    CGUIElement* m_previousDragElement = nullptr;
    CBigRect m_pickerRect;
    bool m_pressedInside = false;
    int32_t m_columns = 3;
    int32_t m_rows = 0;
    CGUIPopupWindow m_popup;
};
