/*
 * Builds a button row above a scrolled view and keeps both laid out, with parts of the row shown
 * or hidden on request. The constructor assembles the element tree and then registers for the ids
 * in kMessages; OnMessage turns each of them into ShowInRow calls, which change visibility and lay
 * the children out again through PlaceChildren. SetSize and MoveTo rewrite m_rect first, because
 * PlaceChildren, HitTest and Draw take their geometry from it. m_view owns the scrolled view and
 * the panel only points at it, which fixes the order of the steps in the destructor.
 */
#include "gui/library/history/GUIReviewPanel.h"

#include "gui/library/history/GUISongReviewManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUITextButton.h"
#include "library/SongReviewManager.h"

#include <algorithm>
#include <string>

namespace {

// The constructor registers for this list and the destructor unregisters from it, so the two
// cannot drift apart. A new id also needs a case in OnMessage, which answers false to ids it does
// not know.
constexpr int32_t kMessages[] = {kShowMarkPlayedButton, kShowMarkUnplayedButton, kShowMarkButtons, kExportReviewVisible,
                                 kDisplayLivePlaylists};

// A text button as the layout document writes one.
CGUITextButton* MakeButton(const char16_t* id, const char16_t* text, const char16_t* event, bool momentary)
{
    const char16_t* names[] = {u"id",           u"button_text",   u"event",         u"padding",
                               u"font",         u"text_color_on", u"text_color_off", u"background_on",
                               u"background_off", u"momentary"};
    const char16_t* values[] = {id,
                                text,
                                event,
                                u"3",
                                u"font_1_bold",
                                u"kRGBButtonTextOn",
                                u"kRGBButtonTextOff",
                                u"kRGBButtonBGOn",
                                u"kRGBButtonBGOff",
                                u"true"};
    auto* button = new CGUITextButton();
    // The count selects the pairs that are passed: 10 takes in the last one, momentary = true, and
    // 9 leaves it out. That pair must therefore stay at the end of both arrays.
    button->SetAttributes(momentary ? 10 : 9, names, values);
    // One message per press: a release says nothing more.
    if (momentary)
        button->SetBroadcastMouseUp(false);
    return button;
}

CGUIHorizontalFlowContainer* MakeRow(const char16_t* id)
{
    const char16_t* names[] = {u"id", u"hgap", u"valign", u"halign", u"resizable_h", u"resizable_v"};
    const char16_t* values[] = {id, u"4", u"CENTER", u"LEFT", u"true", u"false"};
    auto* row = new CGUIHorizontalFlowContainer();
    // The count has to match the length of both arrays, which are paired by index.
    row->SetAttributes(6, names, values);
    return row;
}

} // namespace

CGUIReviewPanel::CGUIReviewPanel(CSongReviewManager& history)
    : m_view(std::make_unique<CGUISongReviewManager>(history))
{
    SetId(u"Review Panel Container");
    m_view->SetId(u"Review List");
    m_panel = new CGUIPanel(CBigRect());
    m_panel->AddVerticalScrollBar();
    m_panel->SetHorizontalScrollBar(true);
    // The panel gets a plain pointer; m_view stays the owner, so the destructor has to take the
    // pointer back.
    m_panel->SetScrolledWindow(m_view.get());
    m_panel->SetId(u"Review Panel");
    m_row = MakeRow(u"Review Panel Button Row");
    m_row->AddChild(MakeButton(u"Start Review Session Button", u"START", u"kStartReviewSessionButton", true));
    m_row->AddChild(MakeButton(u"End Review Session Button", u"END", u"kEndReviewSessionButton", true));
    m_row->AddChild(MakeButton(u"Insert Review Entry Button", u"INSERT", u"kInsertReviewEntryButton", true));
    m_markPlayed = MakeButton(u"Mark Played Button", u"PLAYED", u"kMarkPlayed", true);
    m_markUnplayed = MakeButton(u"Mark Unplayed Button", u"UNPLAYED", u"kMarkUnplayed", true);
    m_row->AddChild(m_markPlayed);
    m_row->AddChild(m_markUnplayed);
    auto* showUnplayed = MakeButton(u"Show Unplayed Tracks", u"SHOW UNPLAYED", u"kShowUnplayedTracksButton", false);
    // The button reads the other way round from the history's setting: it is on when unplayed
    // entries are shown, so IsOnlyPlayed true gives off.
    showUnplayed->SetOn(!history.IsOnlyPlayed());
    m_row->AddChild(showUnplayed);
    m_live = MakeButton(u"Live Session Button", u"LIVE", u"kLiveSession", false);
    m_row->AddChild(m_live);
    m_exportPart = MakeRow(u"Export Review Container");
    const char16_t* menuNames[] = {u"id", u"min_width", u"min_height", u"render"};
    const char16_t* menuValues[] = {u"Export Format Menu", u"70", u"18", u"true"};
    m_formatMenu = new CGUIPopupMenu(4, menuNames, menuValues);
    m_exportPart->AddChild(m_formatMenu);
    CGUITextButton* exportButton = MakeButton(u"Export Review", u"EXPORT", u"kExportReviewButton", true);
    m_exportPart->AddChild(exportButton);
    m_row->AddChild(m_exportPart);
    // The playlist service submitter's progress: hidden until a submission
    // shows its own and hides it again when it ends.
    for (const char16_t* id : {u"Spins Progress Bar", u"Live Spins Progress Bar"}) {
        const char16_t* barNames[] = {u"id", u"min_width", u"min_height"};
        const char16_t* barValues[] = {id, u"200", u"18"};
        auto* bar = new CGUIProgressBarWithText(3, barNames, barValues);
        // Visibility and the space taken are separate settings. Both are cleared so that the
        // hidden bar leaves no gap in the row.
        bar->SetVisible(false);
        bar->SetTakesUpSpace(false);
        m_row->AddChild(bar);
    }
    AddChild(m_row);
    AddChild(m_panel);
    // The menu and the export button sit inside m_exportPart, so the loop below, which sees just
    // the direct children of the row, would miss them. The loop then adds the remaining direct
    // children, such as the START button and the progress bars, and skips those already listed.
    m_named = {this, m_panel, m_row, m_exportPart, m_formatMenu, exportButton, m_markPlayed, m_markUnplayed,
               showUnplayed, m_live};
    for (CGUIElement* element : m_row->GetChildren())
        if (std::find(m_named.begin(), m_named.end(), element) == m_named.end())
            m_named.push_back(element);
    // Nothing to mark and no session chosen until the DJ selects rows; the
    // live part waits for the service.
    ShowInRow(m_markPlayed, false);
    ShowInRow(m_markUnplayed, false);
    ShowInRow(m_live, false);
    ShowInRow(m_exportPart, false);
    // Registration comes last, when the pointers that OnMessage works on are set.
    for (int32_t id : kMessages)
        RegisterMessageReceiver(id, this);
}

CGUIReviewPanel::~CGUIReviewPanel()
{
    // Unregistering first keeps messages away from a panel that is being taken apart.
    for (int32_t id : kMessages)
        UnregisterMessageReceiver(id, this);
    // The view must be detached before the panel is deleted, since m_view still owns it and
    // deletes it at the end.
    if (m_panel)
        m_panel->SetScrolledWindow(nullptr);
    // The row (which deletes its buttons) and the panel, then the view.
    RemoveChild(m_row);
    RemoveChild(m_panel);
    // Both have left the child list by now, so the base container no longer refers to them when
    // they are deleted.
    delete m_row;
    delete m_panel;
    m_view.reset();
}

std::vector<CGUIElement*> CGUIReviewPanel::GetNamedParts() const { return m_named; }

// Shows or hides one part and closes or opens its gap in the row. A null element or an unchanged
// state returns early, so callers may repeat a request without causing a new layout.
void CGUIReviewPanel::ShowInRow(CGUIElement* element, bool shown)
{
    if (!element || element->IsVisible() == shown)
        return;
    element->SetVisible(shown);
    element->SetTakesUpSpace(shown);
    PlaceChildren();
    SetDirty(true);
}

// Splits m_rect into the button row on top and the scrolled panel below. At a height of 200 the
// row gets 24 and the panel 176; at a height of 10 the row shrinks to 10 and the panel gets 0,
// never a negative size.
void CGUIReviewPanel::PlaceChildren()
{
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
    if (m_row) {
        // ShowInRow comes here with unchanged bounds, so the row has to be told explicitly that
        // its layout is out of date.
        m_row->MarkLayoutDirty(true);
        m_row->SetBounds(m_rect.left, m_rect.top, std::max(0, width), std::min(height, kButtonRowHeight));
    }
    if (m_panel)
        m_panel->SetBounds(m_rect.left, m_rect.top + kButtonRowHeight, std::max(0, width),
                           std::max(0, height - kButtonRowHeight));
}

void CGUIReviewPanel::SetSize(int32_t width, int32_t height)
{
    // The top left corner stays where it is; the right and bottom edges follow from it.
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
    PlaceChildren();
}

void CGUIReviewPanel::MoveTo(int32_t x, int32_t y)
{
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
    // The size was read before this line overwrites the rectangle. The constructor takes top,
    // bottom, left, right, in that order.
    m_rect = CBigRect(y, y + height, x, x + width);
    UpdateOwnSurfacePlacement();
    PlaceChildren();
}

bool CGUIReviewPanel::HitTest(const SGUIPoint* point)
{
    // The left and top edges belong to the panel, the right and bottom edges do not: with left 0
    // and right 100, x = 99 hits and x = 100 misses. A null point or a hidden panel never hits.
    return point && IsVisible() && point->x >= m_rect.left && point->x < m_rect.right && point->y >= m_rect.top &&
           point->y < m_rect.bottom;
}

void CGUIReviewPanel::Draw()
{
    if (!IsVisible())
        return;
    // The band ends at the bottom of the panel when the panel is lower than the button row.
    const CBigRect band(m_rect.top, std::min(m_rect.bottom, m_rect.top + kButtonRowHeight), m_rect.left, m_rect.right);
    SetDrawColor(ToRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBSubPanelBackground"))));
    FillRectCurrentColor(band);
    if (m_row) {
        // The fill above has just painted over the buttons, so the row must draw all of itself and
        // not merely what changed. The flag is taken back after the drawing.
        m_row->SetFullRedraw(true);
        m_row->SetDirty(true);
        m_row->Draw();
        m_row->SetFullRedraw(false);
    }
    if (m_panel)
        m_panel->Draw();
    m_dirty = false;
}

bool CGUIReviewPanel::OnMessage(int32_t id, void* data, void*)
{
    // The data pointer serves as a flag: any non-null value means show, null means hide.
    const bool on = data != nullptr;
    switch (id) {
    case kShowMarkPlayedButton:
        ShowInRow(m_markPlayed, on);
        // The other mark button is hidden whatever the flag says, so this message leaves at most
        // the one button visible.
        ShowInRow(m_markUnplayed, false);
        return true;
    case kShowMarkUnplayedButton:
        ShowInRow(m_markPlayed, false);
        ShowInRow(m_markUnplayed, on);
        return true;
    case kShowMarkButtons:
        ShowInRow(m_markPlayed, on);
        ShowInRow(m_markUnplayed, on);
        return true;
    case kExportReviewVisible:
        ShowInRow(m_exportPart, on);
        return true;
    case kDisplayLivePlaylists:
        // Returns false although the button was updated, unlike the cases above.
        ShowInRow(m_live, on);
        return false;
    default:
        return false;
    }
}
