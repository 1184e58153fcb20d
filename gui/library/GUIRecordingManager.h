#pragma once

#include <cstdint>

// CGUIRecordingManager: the recording side panel's controller. For now it
// keeps the width its panel had after loading and fits the panel beside the
// "Video Button"; recording itself comes with the recording panel.
//
// Threads: GUI thread only.
class CGUIRecordingManager {
public:
    CGUIRecordingManager() = default;

    // Notes the width of the panel ("Recording Manager") after loading.
    void NoteLoadedWidth();
    int32_t GetLoadedWidth() const { return m_loadedWidth; }
    // Shrinks or restores the panel so that it ends 4 pixels before the
    // "Video Button".
    void FitBesideVideoButton();
    // Rebuilds the record source menu for the current controller.
    void FillRecordSourceMenu();

private:
    int32_t m_loadedWidth = 0;
};
