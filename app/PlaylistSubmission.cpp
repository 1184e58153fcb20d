/*
 * Connects the history manager to the track submission through two callbacks. The first makes a
 * submitter that wraps its own CSubmitSpins and forwards the start and stop calls to it; the
 * second supplies the sessions to submit.
 */
#include "app/PlaylistSubmission.h"

#include "gui/library/GUILibraryContainer.h"
#include "gui/library/history/GUISongReviewManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/SongReviewSubmission.h"
#include "online/spins/SubmitSpins.h"

#include <memory>
#include <vector>

namespace {

// The history manager's submitter: one CSubmitSpins, stopped before it goes.
class CSpinsSubmitter : public ISongReviewSubmitter {
public:
    explicit CSpinsSubmitter(bool live) : m_spins(std::make_unique<CSubmitSpins>(live)) {}
    ~CSpinsSubmitter() override { Stop(); }
    void StartBatch() override { m_spins->StartBatch(); }
    void StartLive() override { m_spins->StartLive(); }
    void Stop() override
    {
        // The flag is set before the call and never cleared, so CSubmitSpins is stopped once even
        // when the destructor follows an explicit Stop.
        if (m_stopping)
            return;
        m_stopping = true;
        m_spins->Stop();
    }
    bool IsStopping() const override { return m_stopping; }

private:
    std::unique_ptr<CSubmitSpins> m_spins;
    bool m_stopping = false;
};

} // namespace

void InstallPlaylistSubmission()
{
    SetSongReviewSubmitterFactory([](ESongReviewSubmission mode) -> std::unique_ptr<ISongReviewSubmitter> {
        return std::make_unique<CSpinsSubmitter>(mode == ESongReviewSubmission::kLive);
    });
    CSubmitSpins::SetDefaultSessionSource([]() -> std::vector<CSongReviewSession*> {
        // Looked up afresh on each call, so the current selection is used; a missing library area
        // or history view gives an empty list.
        auto* area = dynamic_cast<CGUILibraryContainer*>(FindLayoutElement(u"Main Library"));
        CGUISongReviewManager* view = area ? area->GetHistoryView() : nullptr;
        return view ? view->GetSelectedSessions() : std::vector<CSongReviewSession*>();
    });
}
