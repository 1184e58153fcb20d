#pragma once

#include "core/MessageBus.h"
#include "core/Timer.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <optional>
#include <string>

// CGUIEffectsInfoDisplay: the readout of one effect unit ("effect_processor"
// 0 or 1), one of eleven kinds by "display_type": the cue state, the
// selected, current or next effect's name, the deck select caption, the
// depth, modulation/feedback, X and second parameter texts, the tempo source
// and the effect time. A caption line over a value line, both from UserIO
// output values addressed to the unit (their property). A saved preset of
// the unit flashes the display for three seconds, green fading to white.
//
// Threads: GUI thread only (the hub delivers output values there).
class CGUIEffectsInfoDisplay : public CGUITaskElement, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    enum Kind : int32_t {
        kCue = 0,
        kSelected = 1,
        kCurrent = 2,
        kDeckSelect = 3,
        kDepth = 4,
        kModFb = 5,
        kNext = 6,
        kX = 7,
        kTempoSource = 8,
        kTime = 9,
        kEffectP2 = 10,
        kKindCount = 11,
    };
    static constexpr uint32_t kFlashMs = 3000;

    CGUIEffectsInfoDisplay();
    ~CGUIEffectsInfoDisplay() override;
    CGUIEffectsInfoDisplay(const CGUIEffectsInfoDisplay&) = delete;
    CGUIEffectsInfoDisplay& operator=(const CGUIEffectsInfoDisplay&) = delete;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    void Update() override;
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }

    int32_t GetKind() const { return m_kind; }
    int32_t GetEffectUnit() const { return m_unit; }
    bool IsFlashing() const { return m_flashOn; }
    bool IsHighlighted() const { return m_highlighted; }
    uint32_t GetBackground() const { return m_background; }
    uint32_t GetHeaderColour() const { return m_headerColour; }
    // The caption and the value line as drawn now.
    std::u16string HeaderText() const;
    std::u16string ValueText() const;

private:
    void RegisterKindMessages();
    void ReadColours();

    int32_t m_unit = 0;
    int32_t m_valueHeight = 30;
    int32_t m_headerFont = 1;
    int32_t m_font = 1;
    int32_t m_textIndex = -1;
    int32_t m_backgroundIndex = -1;
    int32_t m_highlightIndex = -1;
    uint32_t m_text = 0xFFFFFF;
    uint32_t m_background = 0;
    uint32_t m_highlight = 0;
    int32_t m_kind = kCurrent;
    uint32_t m_format = 0x824;
    uint32_t m_headerColour = 0xCCCCCC;
    std::u16string m_headerText;
    std::u16string m_valueText;
    std::optional<std::u16string> m_outputHeader;
    bool m_highlighted = false;
    float m_number = 0.0f;
    bool m_flashOn = false;
    uint32_t m_flashTime = 0;
    std::optional<UserIOFraction> m_time;
    int32_t m_redrawId = -1;
    int32_t m_headerId = -1;
    std::optional<std::u16string> m_effectName;
    int32_t m_tempoSourceDeck = 0;
    bool m_manualTempo = false;
    float m_manualBpm = 0.0f;
    bool m_freeMode = false;
    CTimer m_flashTimer;
    std::vector<int32_t> m_registered;
    std::vector<int32_t> m_boundOutputs;
};
