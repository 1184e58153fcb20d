#include "gui/library/table/GUIColumnHeader.h"

#include "core/LibraryDisplaySettings.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "platform/TextRenderer.h"

namespace {
uint32_t Slot(const char16_t* name) { return GetColorManager().GetColor(CColorManager::GetColorIndex(name)); }
constexpr ColumnId kStatusColumn = 65;
} // namespace

CGUIColumnHeader::CGUIColumnHeader(CGUIEntryDataTable* owner) : m_owner(owner) {}

void CGUIColumnHeader::RebuildColumns(const EntryDataColumnList& columns)
{
    m_columns = columns;
    m_dirty = true;
}

int32_t CGUIColumnHeader::HeaderHeight() { return GetLibraryRowHeight() - 2; }

int32_t CGUIColumnHeader::GetTotalWidth() const
{
    int32_t total = 1;
    for (const EntryDataColumnPtr& column : m_columns)
        total += column->width;
    return total;
}

void CGUIColumnHeader::Place(int32_t x, int32_t y, int32_t viewWidth)
{
    const int32_t total = GetTotalWidth();
    SetBounds(x, y, total < viewWidth ? viewWidth : total, HeaderHeight());
}

void CGUIColumnHeader::Draw()
{
    const CBigRect rect = GetRect();
    SelectFontByIndex(kLibraryTextFont);
    const uint32_t divider = Slot(u"kRGBTitleBarDivider");
    int32_t x = rect.left;
    for (const EntryDataColumnPtr& column : m_columns) {
        const CBigRect cell(rect.top, rect.bottom, x, x + column->width);
        const SRGB background = ToRGB(Slot(column->sorted ? u"kRGBTitleBarSelectedBG" : u"kRGBTitleBarBG"));
        SetDrawColor(background);
        FillRectCurrentColor(cell);
        SetDrawColor(ToRGB(divider));
        if (column->id != kStatusColumn) {
            MoveDrawPosition(cell.left, cell.top);
            DrawLineTo(cell.left, cell.bottom - 1);
        }
        if (const char16_t* name = GetColumnDisplayName(column->id)) {
            SetTextColors(ToRGB(Slot(column->sorted ? u"kRGBSelectedTitleBarText" : u"kRGBTitleBarText")), &background);
            CBigRect text(cell.top - 1, cell.bottom - 1, cell.left + 4, cell.right - 4);
            if (text.right > text.left) {
                PushClipRect(&text);
                DrawTextInRect(name, text, platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix);
                PushClipRect(nullptr);
            }
        }
        SetDrawColor(ToRGB(divider));
        MoveDrawPosition(cell.right - 1, cell.top);
        DrawLineTo(cell.right - 1, cell.bottom - 1);
        x = cell.right;
    }
    if (x + 1 < rect.right) {
        SetDrawColor(ToRGB(Slot(u"kRGBTitleBarBG")));
        FillRectCurrentColor(CBigRect(rect.top, rect.bottom, x + 1, rect.right));
    }
    m_dirty = false;
}
