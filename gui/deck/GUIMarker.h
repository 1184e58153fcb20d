#pragma once

#include "gui/toolkit/GUIFlowContainers.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUIButton;
class CGUIColorPicker;
class CGUIDisplayDigits;
class CGUIDisplayTime;
class CSongInfo;

// CGUIMarker: one row of a deck's cue point list for cue n (`number`, from
// 0): the cue number, a play button, a colour swatch that opens a palette
// of 6 x 3 colours, the cue's time and an add/delete button. Rows page by
// five on the UserIO output kCuePointOffset; a row off the page leaves the
// layout. The play and add/delete buttons send UserIO events
// (kCuePointOffline, kCuePointDeleteOffline with the row's number as
// property); the row itself only edits the cue's colour: a pick sets it,
// schedules the song's tag write and sends kSongMarkerChanged.
//
// Threads: GUI thread only.
class CGUIMarker : public CGUIHorizontalFlowContainer {
public:
    static constexpr int32_t kRowsPerPage = 5;
    static constexpr uint32_t kPalette[18] = {
        0xCC0000, 0xCC4400, 0xCC8800, 0xCCCC00, 0x88CC00, 0x44CC00, 0x00CC00, 0x00CC44, 0x00CC88,
        0x00CCCC, 0x0088CC, 0x0044CC, 0x0000CC, 0x4400CC, 0x8800CC, 0xCC00CC, 0xCC0088, 0xCC0044,
    };

    CGUIMarker();
    ~CGUIMarker() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override;
    // Presses come to the row, which hands them to its children.
    CGUIElement* FindLayoutContainerAt(const SGUIPoint*) override { return this; }
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;

    int32_t GetCueIndex() const { return m_cueIndex; }
    // The swatch colour of the last drawing.
    uint32_t GetSwatchColor() const { return m_swatchColor; }
    uint32_t GetEmptyColor() const { return m_emptyColor; }
    CBigRect GetSwatchRect() const;
    CGUIDisplayDigits* GetDigits() const { return m_digits; }
    CGUIButton* GetPlayButton() const { return m_playButton; }
    CGUIButton* GetColorButton() const { return m_colorButton; }
    CGUIDisplayTime* GetTimeDisplay() const { return m_time; }
    CGUIButton* GetAddDeleteButton() const { return m_addDelete; }
    CGUIColorPicker* GetPalette() const { return m_palette.get(); }

private:
    void Build();
    CSongInfo* Song() const;
    // The cue's start (milliseconds) and colour; false when unset.
    bool ReadCue(double& milliseconds, uint32_t& colour) const;

    CGUIElement* m_captured = nullptr;
    std::u16string m_numberText;
    int32_t m_cueIndex = 0;
    bool m_pageChanged = false;
    uint32_t m_emptyColor = 0;
    uint32_t m_swatchColor = 0;
    bool m_built = false;
    CGUIDisplayDigits* m_digits = nullptr; // children, owned by the container
    CGUIButton* m_playButton = nullptr;
    CGUIButton* m_colorButton = nullptr;
    CGUIDisplayTime* m_time = nullptr;
    CGUIButton* m_addDelete = nullptr;
    std::unique_ptr<CGUIColorPicker> m_palette;
};
