#pragma once

#include "gui/toolkit/GUIFlowContainers.h"
#include "library/BatchAnalyserManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CArraySongList;
class CGUIButton;
class CGUIDragonDrop;
class CGUIMessageBox;
class CGUIPopupMenu;
class CGUIProgressBar;
class CGUIProgressBarWithText;

// A screen progress bar as a display of the batch analysis (the bar's own
// lock makes it safe from any thread).
class CProgressBarView : public IBatchProgressView {
public:
    explicit CProgressBarView(CGUIProgressBar* bar, CGUIProgressBarWithText* textBar = nullptr)
        : m_bar(bar), m_textBar(textBar)
    {
    }
    void SetProgress(float fraction) override;
    void SetText(const std::u16string& text) override;

private:
    CGUIProgressBar* m_bar;
    CGUIProgressBarWithText* m_textBar;
};

// CGUIBatchAnalyser: one row of the batch analysis panel, for one analysis
// lane: the song's text bar, the overview bar and the tag-writing bar,
// handed to the lane at construction and taken back before they go.
//
// Threads: GUI thread.
class CGUIBatchAnalyser : public CGUIHorizontalFlowContainer {
public:
    explicit CGUIBatchAnalyser(CBatchAnalyser* analyser);
    ~CGUIBatchAnalyser() override;

    // The lane's displays are taken back; the row shows nothing more.
    void Unbind();
    CGUIProgressBarWithText* GetSongBar() const { return m_songBar; }
    CGUIProgressBar* GetOverviewBar() const { return m_overviewBar; }
    CGUIProgressBar* GetTagBar() const { return m_tagBar; }

private:
    CBatchAnalyser* m_analyser;
    CGUIProgressBarWithText* m_songBar; // children: the container deletes them
    CGUIProgressBar* m_overviewBar;
    CGUIProgressBar* m_tagBar;
    std::unique_ptr<CProgressBarView> m_songView, m_overviewView, m_tagView;
};

// CGUIBatchAnalyserManager: the batch analysis panel. The layout document
// makes it (its run and run-all buttons inside, events
// kBatchAnalyserRunButton and kBatchAnalyserRunAllButton); the application
// controller loads its settings and binds it to the batch analyser. It shows
// one row per analysis lane and the overall bar, holds the options (auto
// BPM, stored as "Offline_AutoBPM_On"; beat grid, on at every start; the
// tempo range, stored as "Offline_AutoBPM_Range"), answers the overview
// builders' questions about them, takes tracks and crates dropped on the
// run button and resets the automatic gain of tracks dropped on its "Reset
// Auto Gain Button".
//
// Threads: GUI thread; the analysis fills the bars through their locks.
class CGUIBatchAnalyserManager : public CGUIVerticalFlowContainer {
public:
    // The tempo range menu's items, in index order.
    static const char16_t* const kRangeItems[6];
    static constexpr uint32_t kRepeatDoneMs = 3000;

    CGUIBatchAnalyserManager();
    ~CGUIBatchAnalyserManager() override;

    // Binds the panel to the batch analyser (null: unbinds it, before the
    // analyser goes): one row per analysis lane, the overall bar as its
    // progress display.
    void SetManager(CBatchAnalyserManager* manager);
    void LoadSettings();
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void Update() override;
    // Queues the list's songs, then those of its sub-lists, depth first.
    void QueueSongListTree(CArraySongList* list);

    bool IsAutoBpmOn() const { return m_autoBpm; }
    bool IsBeatGridOn() const { return m_beatGrid; }
    int32_t GetRangeIndex() const { return m_rangeIndex; }
    CGUIPopupMenu* GetRangeMenu() const { return m_rangeMenu; }
    CGUIMessageBox* GetRangeImage() const { return m_rangeImage; }
    CGUIButton* GetResetButton() const { return m_resetButton; }
    CGUIProgressBarWithText* GetOverallBar() const { return m_overallBar; }
    int GetRowCount() const { return int(m_rows.size()); }
    CGUIBatchAnalyser* GetRow(int index) const;
    // Tests: the clock of the completion repeat.
    void SetClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }

private:
    // The range menu and image: the layout's, else the panel's own.
    void FindOrMakeRangeControls();
    void ShowRangeControls(bool shown);
    // The panel's own elements join the layout's name table.
    void RegisterOwnElements();
    bool OnButtonDrop(CGUIDragonDrop* payload, CGUIButton* button);
    void ResetAutoGain(CGUIDragonDrop* payload);

    CBatchAnalyserManager* m_manager = nullptr;
    CGUIProgressBarWithText* m_overallBar = nullptr; // children
    CGUIButton* m_resetButton = nullptr;
    CGUIMessageBox* m_rangeImage = nullptr;
    CGUIPopupMenu* m_rangeMenu = nullptr;
    std::unique_ptr<CProgressBarView> m_overallView;
    std::vector<CGUIBatchAnalyser*> m_rows; // children
    std::vector<CGUIElement*> m_named;      // the panel's own elements with names
    std::vector<CGUIElement*> m_registered; // those in the layout's name table
    int32_t m_rangeIndex = 0;
    uint32_t m_completedAt = 0;
    bool m_autoBpm = true;
    bool m_beatGrid = true;
    std::function<uint32_t()> m_clock;
};

// Plugs the panel into the application controller: at its construction step
// "Batch Analyser Manager" reads its settings and is bound to the program's
// batch analyser; it is unbound before the analyser is deleted.
void InstallBatchAnalyserPanelPart();
