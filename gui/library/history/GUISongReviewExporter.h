#pragma once

#include "core/MessageBus.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <memory>

class CGUISongReviewManager;
class CSongReviewExporter;

// CGUISongReviewExporter: the history panel's export control. It fills the
// "Export Format Menu" ("text", "csv", "m3u", and "Tarvex Playlists" while
// the online playlist service is enabled; setting "review_export_format"),
// keeps the chosen format in the history exporter, and on "Export Review"
// (kExportReviewButton) exports the history view's selected sessions as
// files, or asks for a submission to the service (kSubmitVoDoriz) when the
// service is the format. While a submission runs with the service chosen
// the Export button is disabled. Disabling the service re-reads the format
// at once, so Export never submits to a service the DJ just turned off. Its
// task tells the panel whether a session row is selected
// (kExportReviewVisible).
//
// Threads: GUI thread only.
class CGUISongReviewExporter : public CMessageReceiver, public CGUITaskElement {
public:
    static constexpr const char16_t* kMenuName = u"Export Format Menu";
    static constexpr const char16_t* kButtonName = u"Export Review";
    static constexpr const char16_t* kServiceItem = u"Tarvex Playlists";

    explicit CGUISongReviewExporter(CGUISongReviewManager& view);
    ~CGUISongReviewExporter() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    // Fills the menu once; false while the layout has no menu.
    bool BuildFormatMenu();
    // The first checked of "Tarvex Playlists" 0, "text" 1, "csv" 2, "m3u"
    // 3 (1 when none) becomes the exporter's format.
    void ReadFormat();
    void UpdateExportButton();
    void ExportSelectedSessions();
    int32_t GetFormat() const;
    bool IsMenuFilled() const { return m_menuFilled; }
    bool AreSubmissionsDisabled() const { return m_submissionsDisabled; }
    CSongReviewExporter& GetHistoryExporter() const { return *m_exporter; }

private:
    std::unique_ptr<CSongReviewExporter> m_exporter;
    CGUISongReviewManager& m_view;
    bool m_menuFilled = false;
    bool m_submissionsDisabled = false;
};
