#include "gui/library/GUILibraryContainer.h"

#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "library/EntryDataTable.h"

#include <algorithm>

CGUILibraryContainer::CGUILibraryContainer(int32_t value)
    : m_value(value),
      m_confirmation(std::make_unique<CGUIConfirmationPopupWindow>()),
      m_model(std::make_unique<CSongEntryDataTable>(false))
{
    SetResizableBoth(true);
    m_confirmation->SetMessages(kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo);
    m_model->AddDefaultColumnSet();
    m_table = std::make_unique<CGUIEntryDataTable>(m_model.get());
    m_panel = new CGUIPanel(CBigRect());
    m_panel->AddVerticalScrollBar();
    m_panel->SetHorizontalScrollBar(true);
    m_panel->SetScrolledWindow(m_table.get());
    AddChild(m_panel);
    // The area redraws itself whenever the table or its bars change.
    SetContinuousTask(true);
}

CGUILibraryContainer::~CGUILibraryContainer()
{
    // The panel (deleted with the children) lets go of the table first.
    if (m_panel)
        m_panel->SetScrolledWindow(nullptr);
}

void CGUILibraryContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    CGUILayoutContainer::SetBounds(x, y, width, height);
    if (m_panel)
        m_panel->SetBounds(x, y, width, height);
}

void CGUILibraryContainer::MoveTo(int32_t x, int32_t y)
{
    CGUILayoutContainer::MoveTo(x, y);
    if (m_panel)
        m_panel->MoveTo(x, y);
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
