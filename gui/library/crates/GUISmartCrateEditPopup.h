#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "library/SmartCrateManager.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGUIButton;
class CGUIMessageBox;
class CGUIPanel;
class CGUIScrolledElementWindow;
class CGUISmartCrateRule;
class CSmartCrate;

// CGUISmartCrateEditPopup: the smart crate editor, drawn on the popup layer
// over the whole window: up to 20 rule rows in a scrolled panel, the Match
// All and Live Update check boxes and the Add Rule, Save and Cancel
// buttons. kSmartCratePopup opens it for a smart crate, or with none to
// make a new one ("crate N", the first free number). Saving writes the two
// settings and the rules the rows make into the crate and posts one
// kRefreshSmartCrateDelayed; the smart crate manager applies the rules.
//
// While open the editor is the router's modal element: a press outside it
// discards the edits, Escape and N discard, Enter and Y save, except while
// a row's value box has the input focus: then every key goes to that box.
// One editor lives as long as the smart crate manager that owns it.
//
// Threads: GUI thread only.
class CGUISmartCrateEditPopup : public CMessageReceiver, public CGUIElement, public ISmartCrateEditor {
public:
    static constexpr int32_t kMaxRows = 20;
    // Width: this plus the first dimension of the skin image
    // "bMinusPitchOff.png", read when the editor is made.
    static constexpr int32_t kWidthBeforeImage = 604;
    static constexpr int32_t kHeight = 330;
    static constexpr int32_t kRulesWidthBeforeImage = 584;
    static constexpr int32_t kRulesHeight = 200;
    static constexpr const char16_t* kTitle = u"Smart Crate Rules";

    CGUISmartCrateEditPopup();
    ~CGUISmartCrateEditPopup() override;

    // ISmartCrateEditor.
    bool IsOpen() const override { return m_popup.IsOpen(); }

    bool OnMessage(int32_t id, void* data, void* sender) override;

    void PlaceChildren(const CBigRect& rect);
    void LoadRules();
    // The crate saved into (made when there was none); null when none
    // could be made.
    CSmartCrate* SaveToCrate();
    void Close(bool save);

    // Element.
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool MouseWheel(const SGUIPoint* point, int32_t delta) override;
    // Draws the editor when something in it changed since the last draw.
    void Update() override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool HasInputFocus() const override { return m_popup.IsOpen(); }

    // For the layout dump and tests.
    CSmartCrate* GetCrate() const { return m_crate; }
    const std::vector<std::unique_ptr<CGUISmartCrateRule>>& GetRows() const { return m_rows; }
    CGUIButton* GetSaveButton() const { return m_save.get(); }
    CGUIButton* GetCancelButton() const { return m_cancel.get(); }
    CGUIButton* GetAddRuleButton() const { return m_addRule.get(); }
    CGUIButton* GetMatchAllBox() const { return m_matchAll.get(); }
    CGUIButton* GetLiveUpdateBox() const { return m_liveUpdate.get(); }
    CGUIPanel* GetRulesPanel() const { return m_rulesPanel.get(); }

private:
    class CRedrawTask : public CTask {
    public:
        explicit CRedrawTask(CGUISmartCrateEditPopup& owner) : CTask(u"Smart crate editor"), m_owner(owner) {}
        float GetPriority(uint32_t) override { return m_owner.IsOpen() || !m_owner.m_retired.empty() ? 1.0f : 0.0f; }
        void Run() override { m_owner.Update(); }

    private:
        CGUISmartCrateEditPopup& m_owner;
    };

    void Open(CSmartCrate* crate);
    void AddRow(std::unique_ptr<CGUISmartCrateRule> row);
    void RetireRow(CGUISmartCrateRule* row);
    void RemoveAllRows();
    bool RowHasInputFocus() const;
    void ReadColors();
    void DrawNow();
    std::vector<CGUIElement*> Children() const;

    CSmartCrate* m_crate = nullptr; // not owned
    std::vector<std::unique_ptr<CGUISmartCrateRule>> m_rows;
    // Rows whose Delete button was released: deleted on the next update,
    // once the row's own input call has returned.
    std::vector<std::unique_ptr<CGUISmartCrateRule>> m_retired;
    // The window is declared before the panel: the panel lets go of it when
    // it goes.
    std::unique_ptr<CGUIScrolledElementWindow> m_rulesWindow;
    std::unique_ptr<CGUIPanel> m_rulesPanel;
    std::unique_ptr<CGUIMessageBox> m_title;
    std::unique_ptr<CGUIButton> m_save;
    std::unique_ptr<CGUIButton> m_cancel;
    std::unique_ptr<CGUIButton> m_addRule;
    std::unique_ptr<CGUIButton> m_matchAll;
    std::unique_ptr<CGUIButton> m_liveUpdate;
    CGUIPopupWindow m_popup;
    uint32_t m_borderColor = 0;
    uint32_t m_panelColor = 0;
    int32_t m_width = kWidthBeforeImage;
    int32_t m_rulesWidth = kRulesWidthBeforeImage;
    CGUIElement* m_previousModal = nullptr;
    bool m_needsDraw = false;
    CRedrawTask m_redraw{*this};
};

// Makes the smart crate manager's editor from now on (start-up).
void InstallSmartCrateEditor();
