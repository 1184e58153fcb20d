/*
 * Runs a popup colour grid in which one handler, MouseDown, both toggles the popup and picks a
 * colour. While the popup is open it is the router's drag element, and the element it replaced is
 * kept in m_previousDragElement to be put back on closing. MouseUp reuses MouseDown, so a drag
 * into the grid can choose on release.
 */
#include "gui/toolkit/GUIColorPicker.h"

#include "core/MessageBus.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"

CGUIColorPicker::CGUIColorPicker(int32_t rows) : m_rows(rows < 0 ? 0 : rows)
{
    swatches.assign(static_cast<size_t>(m_rows * m_columns), 0xFFFFFFu);
    m_popup.SetContent(this);
    SetPosition(0, 0);
}

CGUIColorPicker::~CGUIColorPicker()
{
    if (m_popup.IsOpen()) {
        m_popup.SetContent(nullptr);
        m_popup.Close();
    }
    // The popup is a member and dies with the picker, so the router must stop pointing to it; the
    // earlier element is put back only where the popup is still registered.
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        if (router->GetDragElement() == &m_popup)
            router->SetActiveDragElement(m_previousDragElement);
        else if (router->GetMouseTarget() == &m_popup)
            router->SetMouseTarget(m_previousDragElement);
        router->Forget(this);
    }
}

void CGUIColorPicker::SetPosition(int32_t x, int32_t y)
{
    // The extra gap closes the grid at the right and bottom: four rows give 68 x 58 pixels.
    m_pickerRect = CBigRect(y, y + m_rows * kCellHeight + kGap, x, x + m_columns * kCellWidth + kGap);
    m_rect = m_pickerRect;
}

bool CGUIColorPicker::MouseDown(const SGUIPoint* point, uint32_t)
{
    m_pressedInside = false;
    CGUIInputRouter* router = GetGUIInputRouter();
    if (m_popup.IsOpen()) {
        // The content is detached only for the closing and set again so that the popup can be
        // reopened.
        m_popup.SetContent(nullptr);
        m_popup.Close();
        m_popup.SetContent(this);
        if (router) {
            router->SetActiveDragElement(m_previousDragElement);
        }
        m_previousDragElement = nullptr;
    } else {
        m_popup.Open(m_pickerRect);
        if (router) {
            m_previousDragElement = router->SetActiveDragElement(&m_popup);
        }
    }
    if (BeginLayerDraw() != nullptr) {
        Draw();
        EndLayerDraw();
    }
    AddDirtyRect(&m_rect);

    if (!point || !m_pickerRect.ContainsPoint(point->x, point->y))
        return false;
    const int32_t column = (point->x - m_pickerRect.left) / kCellWidth;
    const int32_t row = (point->y - m_pickerRect.top) / kCellHeight;
    const int32_t cellLeft = m_pickerRect.left + kCellWidth * column;
    const int32_t cellTop = m_pickerRect.top + kCellHeight * row;
    // A point 47 right and 20 down falls in column 2, row 1, past the gap at 46 and 16, and picks
    // swatch 1 * 3 + 2 = 5. In the closing right gap the column comes out as 3, which the range
    // check rejects before the swatches are indexed.
    const bool inSwatch = column < m_columns && row < m_rows && point->x >= cellLeft + kGap &&
                          point->x < cellLeft + kCellWidth && point->y >= cellTop + kGap &&
                          point->y < cellTop + kCellHeight;
    if (inSwatch) {
        // Set before the event goes out, since the message carries no data and receivers must read
        // the colour from the picker.
        chosenColor = swatches[static_cast<size_t>(row * m_columns + column)];
        SendInternalMessage(event, nullptr, this);
    }
    return true;
}

bool CGUIColorPicker::MouseMove(const SGUIPoint* point)
{
    // Despite its name, the flag records a move over the open grid, not a press; without such a
    // move MouseUp leaves the popup open.
    if (m_popup.IsOpen() && point && m_pickerRect.ContainsPoint(point->x, point->y))
        m_pressedInside = true;
    return false;
}

bool CGUIColorPicker::MouseUp(const SGUIPoint* point, uint32_t)
{
    if (!m_pressedInside)
        return false;
    return MouseDown(point, 0);
}

void CGUIColorPicker::Draw()
{
    if (m_popup.IsOpen())
        DrawPopup();
}

void CGUIColorPicker::DrawPopup()
{
    m_popup.EnterPopupLayer();
    // The white fill remains visible in the gaps as grid lines around the 20 x 12 swatches.
    SetDrawColor(ToRGB(0xFFFFFF));
    FillRectCurrentColor(m_pickerRect);
    for (int32_t row = 0; row < m_rows; ++row) {
        for (int32_t column = 0; column < m_columns; ++column) {
            const int32_t left = m_pickerRect.left + kCellWidth * column + kGap;
            const int32_t top = m_pickerRect.top + kCellHeight * row + kGap;
            SetDrawColor(ToRGB(swatches[static_cast<size_t>(row * m_columns + column)]));
            FillRectCurrentColor(CBigRect(top, top + kCellHeight - kGap, left, left + kCellWidth - kGap));
        }
    }
    m_popup.LeavePopupLayer(&m_pickerRect);
}
