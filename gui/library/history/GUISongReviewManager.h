#pragma once

#include "gui/library/table/GUIEntryDataTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUISongReviewExporter;
class CSongInfo;
class CSongReviewManager;
class CSongReviewSession;

// CGUISongReviewManager: the history view, the table of the history panel.
// It shows the history manager's periods, their sessions and the sessions'
// entries as one indented, collapsible list in the history's own order
// (header clicks never re-sort it), and follows the manager's messages to
// add and remove rows. From it the DJ starts and ends the live session,
// inserts a hand-made entry, marks entries played or unplayed, hides
// unplayed entries, deletes sessions or entries (Ctrl+Delete), reveals
// (Ctrl+R) or opens (Ctrl+O, played entries only) a track's file, adds
// tracks to the Track Stack (Ctrl+P), drags the selected entries' files out
// and exports the selected sessions through its export control.
//
// The mark buttons are told only when the selection's mix of played and
// unplayed entries changes: 231 only played selected, 230 only unplayed,
// 232 with 1 both, 232 with 0 none.
//
// Threads: GUI thread only; every change of rows or entries is made under
// the history manager's lock; the Track Stack's lock is taken only after it
// has been left.
class CGUISongReviewManager : public CGUIEntryDataTable {
public:
    // The bus ids the view answers.
    static const std::vector<int32_t>& Messages();

    explicit CGUISongReviewManager(CSongReviewManager& history);
    ~CGUISongReviewManager() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    // A press on a row arms a drag; the first move after it (no distance)
    // drags the selected entries' files out as library items.
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    // The history's order is its own.
    void Sort() override {}
    void ResetVisibleRows() override;
    // The table's pending work, then the mark buttons when the selection
    // changed since the last tick (one answer for a click's many changes).
    void Refresh() override;

    CSongReviewManager& GetHistory() const { return m_history; }
    CGUISongReviewExporter* GetExporter() const { return m_exporter.get(); }
    // The sessions of the selected session rows, in selection order, each
    // with a reference for the caller.
    std::vector<CSongReviewSession*> GetSelectedSessions();
    // The library's song of the first selected entry row, or null.
    CSongInfo* GetSelectedSong();
    // Sends the mark buttons' message when the selection's mix changed.
    void UpdateMarkButtons();
    // Inserts a hand-made entry after the selected entry, else at the start
    // of the nearest session at or above the anchor row.
    void InsertEntry();
    // Marks the selected entries played or unplayed; false when the view
    // cannot (no layout, no button or the button off).
    bool MarkSelected(bool played);

private:
    CGUIEntryData* MakeRowFor(int32_t id, CEntry* item);
    void RequestRebuild();
    bool ApplyShowUnplayed();
    void ExpandFromController(void* sender);
    void DeleteSelection(uint32_t modifiers);
    // The path (column 2) of the first selected row's item; false without.
    bool FirstSelectedPath(std::u16string& path, bool& played);
    bool AddSelectionToTrackStack();

    CSongReviewManager& m_history;
    std::unique_ptr<CGUISongReviewExporter> m_exporter;
    bool m_someUnplayed = false;
    bool m_somePlayed = false;
    bool m_markButtonsPending = false;
    bool m_dragArmed = false;
};
