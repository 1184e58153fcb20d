#pragma once

#include "core/MessageBus.h"
#include "gui/toolkit/GUIContainer.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGUIButton;
class CGUIHorizontalFlowContainer;
class CGUIPanel;
class CGUIPopupMenu;
class CGUISongReviewManager;
class CSongReviewManager;

// CGUIReviewPanel: the library area's history side panel ("Review Panel
// Container"): a row of buttons ("Review Panel Button Row": start and end
// the live session, insert an entry, mark played or unplayed, show unplayed
// tracks, the live submission while the service offers it, and the export
// format menu with Export) over the scrolled history view ("Review Panel").
// The row follows the view: a mark button shows only for a selection it
// can change (230, 231, 232), the export part only while a session row is
// selected (217), the live button only while live submissions are offered
// (kDisplayLivePlaylists).
//
// Threads: GUI thread only.
class CGUIReviewPanel : public CGUIContainer, public CMessageReceiver {
public:
    static constexpr int32_t kButtonRowHeight = 24;

    explicit CGUIReviewPanel(CSongReviewManager& history);
    ~CGUIReviewPanel() override;

    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // Its own rectangle, never the scrolled view's content beyond it.
    bool HitTest(const SGUIPoint* point) override;
    void Draw() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    CGUISongReviewManager* GetView() const { return m_view.get(); }
    CGUIPanel* GetPanel() const { return m_panel; }
    // The elements the layout names, for its name table.
    std::vector<CGUIElement*> GetNamedParts() const;

private:
    void PlaceChildren();
    void ShowInRow(CGUIElement* element, bool shown);

    std::unique_ptr<CGUISongReviewManager> m_view;
    CGUIPanel* m_panel = nullptr;                // a child
    CGUIHorizontalFlowContainer* m_row = nullptr; // a child
    CGUIHorizontalFlowContainer* m_exportPart = nullptr;
    CGUIPopupMenu* m_formatMenu = nullptr;
    std::vector<CGUIElement*> m_named;
    CGUIButton* m_markPlayed = nullptr;
    CGUIButton* m_markUnplayed = nullptr;
    CGUIButton* m_live = nullptr;
};
