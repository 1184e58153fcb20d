#include "gui/library/GUILibraryContainer.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPopupWindow.h"

#include <algorithm>

namespace {

SRGB SlotColor(const char16_t* name)
{
    SRGB color;
    UnpackRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(name)), color);
    return color;
}

} // namespace

CGUILibraryContainer::CGUILibraryContainer(int32_t value)
    : m_value(value), m_confirmation(std::make_unique<CGUIConfirmationPopupWindow>())
{
    SetResizableBoth(true);
    m_confirmation->SetMessages(kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo);
}

CGUILibraryContainer::~CGUILibraryContainer() = default;

void CGUILibraryContainer::Draw()
{
    CGUILayoutContainer::Draw();
    const CBigRect area = GetRect();
    if (area.right > area.left && area.bottom > area.top) {
        SetDrawColor(SlotColor(u"kRGBTitleBarBG"));
        FillRectCurrentColor(CBigRect(area.top, std::min(area.bottom, area.top + kTitleHeight), area.left, area.right));
        int32_t row = 0;
        for (int32_t top = area.top + kTitleHeight; top < area.bottom; top += kRowHeight, ++row) {
            SetDrawColor(SlotColor(row % 2 ? u"kRGBUnselectedBGOdd" : u"kRGBUnselectedBG"));
            FillRectCurrentColor(CBigRect(top, std::min(area.bottom, top + kRowHeight), area.left, area.right));
        }
    }
}

int32_t CGUILibraryContainer::MeasureWidth() { return std::max(CGUILayoutContainer::MeasureWidth(), GetMinWidth()); }

int32_t CGUILibraryContainer::MeasureHeight()
{
    return std::max(CGUILayoutContainer::MeasureHeight(), GetMinHeight());
}

bool CGUILibraryContainer::OnMessage(int32_t id, void* data, void* sender)
{
    if (id == kLibraryChildSignal || id == kRequestHeight) {
        LayoutChildren();
        return true;
    }
    return CGUILayoutContainer::OnMessage(id, data, sender);
}

void CGUILibraryContainer::ShowSelectedCrate() { SetDirty(true); }

void CGUILibraryContainer::LayoutChildren()
{
    MarkLayoutDirty(true);
    SetDirty(true);
}
