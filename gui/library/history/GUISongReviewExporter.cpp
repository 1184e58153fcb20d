/*
 * Connects the export menu and the export button to a CSongReviewExporter. Both elements are
 * looked up by name at each use, so the code copes with a layout that does not have them. Menu and
 * service messages lead to ReadFormat, which copies the ticked choice into the exporter, and the
 * export button then acts on that stored format. Run fills the menu once it exists and reports
 * whether a session row is selected.
 */
#include "gui/library/history/GUISongReviewExporter.h"

#include "core/MessageBus.h"
#include "gui/library/history/GUISongReviewManager.h"
#include "gui/library/history/GUISongReviewRows.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/SongReview.h"
#include "library/SongReviewExporter.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int32_t kExporterMessages[] = {kCloseMenu, kExportReviewButton, kDisableSpinsButton, kEnablePlaylists};

CGUIPopupMenu* FormatMenu()
{
    return dynamic_cast<CGUIPopupMenu*>(FindLayoutElement(CGUISongReviewExporter::kMenuName));
}

} // namespace

// The view creates this object in the body of its own constructor, when its history reference is
// already bound, so GetHistory may be called here.
CGUISongReviewExporter::CGUISongReviewExporter(CGUISongReviewManager& view)
    : m_exporter(std::make_unique<CSongReviewExporter>(view.GetHistory())), m_view(view)
{
    for (int32_t id : kExporterMessages)
        RegisterMessageReceiver(id, this);
    Start();
}

CGUISongReviewExporter::~CGUISongReviewExporter()
{
    // The task stops first, so that Run no longer uses the view while the rest is taken down.
    Stop();
    for (int32_t id : kExporterMessages)
        UnregisterMessageReceiver(id, this);
}

int32_t CGUISongReviewExporter::GetFormat() const { return m_exporter->GetFormat(); }

bool CGUISongReviewExporter::BuildFormatMenu()
{
    CGUIPopupMenu* menu = FormatMenu();
    if (!menu)
        return false;
    // The service may have been offered before the menu was first filled:
    // it keeps its tick, and "text" is the choice otherwise.
    std::vector<uint8_t> ticks;
    // This has to be read before items are added, because it decides whether "text" gets the
    // initial tick: in an empty menu it does, beside an already ticked service item it does not.
    const bool anyTicked = menu->GetCheckStates(ticks) && std::count(ticks.begin(), ticks.end(), 1) > 0;
    menu->SetOneOnly(true);
    for (const char16_t* item : {u"text", u"csv", u"m3u"}) {
        bool present = false;
        std::u16string text;
        bool checked = false;
        // GetItem ends the loop by returning false past the last item. An item that is already
        // there is not added again.
        for (int32_t i = 0; menu->GetItem(i, text, checked); ++i)
            present = present || text == item;
        if (!present)
            menu->AddItem(item, !anyTicked && std::u16string(item) == u"text");
    }
    menu->SetRenderMode(4);
    menu->SetSettingName(u"review_export_format");
    // The exporter takes over the menu's choice at once, without waiting for the menu to be opened
    // and closed.
    ReadFormat();
    m_menuFilled = true;
    return true;
}

void CGUISongReviewExporter::ReadFormat()
{
    // Stays the format when there is no menu or nothing is ticked.
    int32_t format = CSongReviewExporter::kText;
    if (CGUIPopupMenu* menu = FormatMenu()) {
        const struct {
            const char16_t* item;
            int32_t format;
        } order[] = {{kServiceItem, CSongReviewExporter::kPlaylistService},
                     {u"text", CSongReviewExporter::kText},
                     {u"csv", CSongReviewExporter::kCsv},
                     {u"m3u", CSongReviewExporter::kM3u}};
        for (const auto& choice : order) {
            if (menu->FindItemChecked(choice.item)) {
                format = choice.format;
                break;
            }
        }
    }
    m_exporter->SetFormat(format);
}

void CGUISongReviewExporter::UpdateExportButton()
{
    auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(kButtonName));
    CGUIPopupMenu* menu = FormatMenu();
    if (!button || !menu)
        return;
    // Both conditions are needed: with submissions disabled but "csv" ticked, the button stays
    // usable, because a file export does not involve the service.
    if (m_submissionsDisabled && menu->FindItemChecked(kServiceItem))
        button->SetDisabled(true);
    else if (button->IsDisabled())
        button->SetDisabled(false);
}

void CGUISongReviewExporter::ExportSelectedSessions()
{
    std::vector<CSongReviewSession*> sessions = m_view.GetSelectedSessions();
    if (!sessions.empty())
        m_exporter->ExportSessionList(sessions);
    // GetSelectedSessions added a reference to each session; they are given back here, after the
    // export has finished with them.
    for (CSongReviewSession* session : sessions)
        session->Release();
}

bool CGUISongReviewExporter::OnMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kCloseMenu:
        // Other menus close with the same message, so the pointer is compared. Null is ruled out
        // first, since FormatMenu may be null too and the two would then match.
        if (!data || data != FormatMenu())
            return false;
        ReadFormat();
        UpdateExportButton();
        return true;
    case kExportReviewButton:
        if (m_exporter->GetFormat() == CSongReviewExporter::kPlaylistService)
            SendInternalMessage(kSubmitVoDoriz, nullptr, this);
        else
            ExportSelectedSessions();
        return true;
    case kDisableSpinsButton:
        m_submissionsDisabled = data != nullptr;
        UpdateExportButton();
        return true;
    case kEnablePlaylists:
        if (CGUIPopupMenu* menu = FormatMenu()) {
            if (data) {
                // A repeated enable message must not add the item a second time.
                if (!menu->HasPlaylistServiceItem())
                    menu->AddItem(kServiceItem, true);
            } else {
                menu->RemoveItem(kServiceItem);
                // The service is gone from the menu: so is it as the format.
                ReadFormat();
                UpdateExportButton();
            }
        }
        return false;
    default:
        return false;
    }
}

float CGUISongReviewExporter::GetPriority(uint32_t) { return m_view.IsShown() ? 1.0f : -1.0f; }

void CGUISongReviewExporter::Run()
{
    // Tried again on each run until the layout has the menu.
    if (!m_menuFilled)
        BuildFormatMenu();
    if (!FindLayoutElement(u"Export Review Container"))
        return;
    bool sessionSelected = false;
    for (CGUIEntryData* row : m_view.Selection()) {
        if (row->GetRowKind() == CGUISongReviewSession::kKind) {
            sessionSelected = true;
            break;
        }
    }
    // Sent on each pass, changed or not; ShowInRow in the panel ignores a state it already has.
    SendInternalMessage(kExportReviewVisible, MessageData(sessionSelected), this);
}
