#pragma once

#include "gui/toolkit/GUIFlowContainers.h"

#include <array>
#include <cstdint>
#include <vector>

class CGUIButton;

// The event of a tab button: outside the message ids, so that its presses
// send nothing on the bus (the panel knows its buttons by position).
constexpr int32_t kTabButtonEvent = -1;

// CGUITabbedPanel: a vertical flow with a row of tab buttons over one page
// at a time. In the layout document a TAB child tag (attribute `id`: an
// application message name) announces the next child as a tab button;
// every other child is a page. A tab is chosen by a click on its button,
// by the arrow keys or Tab while the panel has the keyboard focus (it is a
// tab stop of the focus chain), or by its application message. At most
// ten tabs: a further TAB tag is ignored and so is its button.
//
// Threads: GUI thread only.
class CGUITabbedPanel : public CGUIVerticalFlowContainer {
public:
    static constexpr int kMaxTabs = 10;

    CGUITabbedPanel();
    // The factory's form; the attributes arrive by SetAttributes.
    CGUITabbedPanel(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUITabbedPanel() override;

    void SelectTab(int32_t index);
    // The tab of the message id gets its button shown (or hidden, which
    // then selects tab 1 when tab 0 was hidden, else tab 0).
    void ShowTab(int32_t messageId);
    void HideTab(int32_t messageId);
    // The next (previous) tab whose button takes up space, wrapping round;
    // -1 when no other tab qualifies and the current one does not either.
    int32_t NextTab(bool forward) const;

    bool AddChild(CGUIElement* element) override;
    void BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes) override;
    void EndChildTag(const std::u16string& tag) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typeAhead) override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    CGUIElement* ElementAt(const SGUIPoint* point) override;
    CGUIElement* FindLayoutContainerAt(const SGUIPoint* point) override;
    void Relayout() override;
    void ClearPages() override;
    void Draw() override;
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }

    int32_t GetCurrentTab() const { return m_currentIndex; }
    int32_t GetTabCount() const { return static_cast<int32_t>(m_tabButtons.size()); }
    int32_t GetTabPageCount() const { return static_cast<int32_t>(m_tabPages.size()); }
    CGUIButton* GetTabButton(int32_t index) const;
    CGUIElement* GetTabPage(int32_t index) const;
    CGUIElement* GetCurrentTabPage() const { return m_currentPage; }
    int32_t GetTabMessage(int32_t index) const;
    CGUIHorizontalFlowContainer* GetTabRow() const { return m_tabRow; }

private:
    void Init();
    void PlacePage(CGUIElement* page);
    void DropPendingTab();
    // Leaves the bus for every tab message and forgets them.
    void UnregisterTabMessages();
    // The first tab whose message is `messageId`, -1 for none.
    int32_t TabOfMessage(int32_t messageId) const;

    CGUIHorizontalFlowContainer* m_tabRow = nullptr;
    std::vector<CGUIButton*> m_tabButtons;
    std::vector<CGUIElement*> m_tabPages;
    CGUIElement* m_currentPage = nullptr;
    int32_t m_currentIndex = -1;
    std::array<int32_t, kMaxTabs> m_tabMessages;
    // A TAB tag waits for its button; a TAB beyond the tenth makes the
    // next child refused instead.
    bool m_tabPending = false;
    bool m_refuseNext = false;
    int32_t m_pendingMessage = 0;
    bool m_focused = false;
};
