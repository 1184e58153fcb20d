#pragma once

#include "gui/toolkit/GUIFlowContainers.h"

#include <cstdint>
#include <string>
#include <vector>

class CGUIDisplayTime;
class CGUIEditBox;
class CGUIImage;
class CGUILevelMeter;
class CGUIMessageBox;
class CGUIPopupMenu;
class CGUITextButton;
class CRecordingManager;

// CGUIRecordingManager ("Recording Manager"): the strip from which the DJ
// records the mix. It picks the record source for the controller's mode,
// starts and stops the recorder, shows the elapsed time and the recorded
// level, takes a name and saves the recording into the library. Its
// children are made here, each under its own id (GetNamedParts), so the
// layout and other code reach them by name:
//   "Record Source Menu Image", "Audio Record Source", "Record Input Select
//   Menu", "Mic Display Time", "Audio Save Button", "Mic Save Box", "Audio
//   Record Button", "Recording Meter A", "Recording Meter B".
// "Record Bit Depth" and "Record Format" are the layout's menus, looked up
// by id when they report a choice.
//
// A save never replaces a file: a name taken in "Recording" or one that is
// not a plain file name (a leading dot, a slash) is refused with a notice
// in the status line and the box keeps the text.
//
// Threads: GUI thread only. The recorder's level and time are atomics its
// producer writes.
class CGUIRecordingManager : public CGUIHorizontalFlowContainer {
public:
    static constexpr uint32_t kPanelColor = 0x999999;

    CGUIRecordingManager();
    ~CGUIRecordingManager() override;
    CGUIRecordingManager(const CGUIRecordingManager&) = delete;
    CGUIRecordingManager& operator=(const CGUIRecordingManager&) = delete;

    // The recorder (not owned; null detaches).
    void SetRecorder(CRecordingManager* recorder) { m_recorder = recorder; }
    CRecordingManager* GetRecorder() const { return m_recorder; }
    // The panel and its children, for the layout's name table.
    std::vector<CGUIElement*> GetNamedParts();

    // The controller mode as the record source table reads it: the last
    // mode message - 836 (kDisconnectedMode 1, kVCI300Mode 2 ...).
    static int32_t HardwareMode();
    // The source menu's items in a mode (none outside the table).
    static std::vector<std::u16string> RecordSourceItems(int32_t hardwareMode);

    // Rebuilds the source menu for the current mode ("mix" checked), then
    // sends kRecordInputSelectMenu, which applies it.
    void FillRecordSourceMenu();
    // The checked source to the recorder with the bit depth (see the .cpp).
    void ApplyRecordSource();
    // Keeps the panel 4 px clear of "Video Button" at the save box's cost.
    void FitBesideVideoButton();

    void Draw() override;
    void Update() override;
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }
    bool IsDirty() const override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    int32_t GetBitDepthCode() const { return m_bitDepth; }
    int32_t GetFormatCode() const { return m_format; }
    int32_t GetSaveBoxFullWidth() const { return m_saveBoxFullWidth; }
    CGUIPopupMenu* GetSourceMenu() const { return m_sourceMenu; }
    CGUIMessageBox* GetSourceBox() const { return m_sourceBox; }
    CGUIEditBox* GetSaveBox() const { return m_saveBox; }
    CGUITextButton* GetRecordButton() const { return m_recordButton; }
    CGUITextButton* GetSaveButton() const { return m_saveButton; }
    CGUIDisplayTime* GetTimeDisplay() const { return m_time; }
    CGUILevelMeter* GetMeter(int index) const { return index == 0 ? m_meterA : m_meterB; }

private:
    void ToggleRecording(void* sender);
    void SaveRecording();
    void ChooseBitDepthOrFormat(int32_t id);
    void DeckSongChanged(int32_t deck);
    void SaveBoxFocusChanged();
    void ShowLevels();

    CRecordingManager* m_recorder = nullptr;
    CGUIImage* m_sourceImage = nullptr;
    CGUIMessageBox* m_sourceBox = nullptr;
    CGUIPopupMenu* m_sourceMenu = nullptr;
    CGUIDisplayTime* m_time = nullptr;
    CGUITextButton* m_saveButton = nullptr;
    CGUIEditBox* m_saveBox = nullptr;
    CGUITextButton* m_recordButton = nullptr;
    CGUILevelMeter* m_meterA = nullptr;
    CGUILevelMeter* m_meterB = nullptr;
    int32_t m_saveBoxFullWidth = 0;
    int32_t m_bitDepth = 1; // 1 16-bit, 2 24-bit
    int32_t m_format = 2;   // 1 AIFF, 2 WAV
    bool m_focused = false;
    bool m_focusItemAdded = false;
};
