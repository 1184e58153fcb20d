#pragma once

#include "gui/library/table/GUIEntryData.h"

#include <cstdint>
#include <string>

class CGUIImage;
class CSongReviewEntry;
class CSongReviewManager;
class CSongReviewPeriod;
class CSongReviewSession;

// The three rows of the history view: a period (an age range of sessions),
// a session (one DJ set) and an entry (one played track), each a table row
// bound to one item of the history manager, which the row holds a reference
// on for its life. Session and period rows draw an expand triangle in their
// name cell; a press within its 16 pixels toggles the item. Entry rows show
// the history's display texts ("left", "right", "offline", no tempo for 0)
// and draw unplayed entries a third darker; while the manager hides unplayed
// entries they are not visible.
//
// Threads: GUI thread only; the history manager's lock is taken where the
// rows change its items.

// The width of the triangle zone at the left of a name cell.
constexpr int32_t kHistoryTriangleZone = 16;

// Whether the entry's played mark (column 50) is set.
bool IsHistoryEntryPlayed(CEntry* entry);
// Each of red, green and blue reduced by a third of itself (integer
// division): the colour of an unplayed entry's text.
uint32_t UnplayedHistoryColour(uint32_t colour);

class CGUISongReviewEntry : public CGUIEntryData {
public:
    static constexpr int32_t kKind = 1;
    CGUISongReviewEntry(CSongReviewEntry* entry, CGUIEntryDataTable* view, CSongReviewManager* history);
    ~CGUISongReviewEntry() override;

    bool IsVisible() const override;
    int32_t GetCellContentWidth(ColumnId column) override;
    ColumnId MapColumn(ColumnId column) const override;
    bool DeleteItem() override;
    uint32_t GetTextColour(bool focused) const override;
    void DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColour, bool drawText, bool drawDivider) override;

    CSongReviewEntry* GetReviewEntry() const { return m_item; }
    // The text the cell of the view column shows (empty: none).
    std::u16string DisplayText(ColumnId column) const;

private:
    CSongReviewEntry* m_item;
    CSongReviewManager* m_history;
};

class CGUISongReviewSession : public CGUIEntryData {
public:
    static constexpr int32_t kKind = 2;
    CGUISongReviewSession(CSongReviewSession* session, CGUIEntryDataTable* view, CSongReviewManager* history);
    ~CGUISongReviewSession() override;

    int32_t GetTotalHeight() const override;
    bool ClickInCell(ColumnId column, int32_t offset, uint32_t modifiers) override;
    void SetSelected(bool selected) override;
    int32_t GetCellContentWidth(ColumnId column) override;
    ColumnId MapColumn(ColumnId column) const override;
    bool IsCollapsed() const override;
    void SetCollapsed(bool collapsed) override;
    bool DeleteItem() override;
    int32_t GetIndent(ColumnId column) const override;
    void DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColour, bool drawText, bool drawDivider) override;

    CSongReviewSession* GetSession() const { return m_session; }

private:
    CSongReviewSession* m_session;
    CSongReviewManager* m_history;
    CGUIImage* m_collapsedImage = nullptr;
    CGUIImage* m_expandedImage = nullptr;
};

class CGUISongReviewPeriod : public CGUIEntryData {
public:
    static constexpr int32_t kKind = 3;
    CGUISongReviewPeriod(CSongReviewPeriod* period, CGUIEntryDataTable* view, CSongReviewManager* history);
    ~CGUISongReviewPeriod() override;

    int32_t GetTotalHeight() const override;
    bool ClickInCell(ColumnId column, int32_t offset, uint32_t modifiers) override;
    int32_t GetCellContentWidth(ColumnId column) override;
    ColumnId MapColumn(ColumnId column) const override;
    bool IsCollapsed() const override;
    void SetCollapsed(bool collapsed) override;
    void DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColour, bool drawText, bool drawDivider) override;

    CSongReviewPeriod* GetPeriod() const { return m_period; }

private:
    CSongReviewPeriod* m_period;
    CSongReviewManager* m_history;
    CGUIImage* m_collapsedImage = nullptr;
    CGUIImage* m_expandedImage = nullptr;
};
