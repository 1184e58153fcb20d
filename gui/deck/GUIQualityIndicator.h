#pragma once

#include "core/DeckComponent.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <optional>

// CGUIQualityIndicator: a thin bar of a deck's measured control speed (up
// to 1, the full width) and how much of it the timecode signal reads
// cleanly: the clean part grey, the rest red, redder the worse the signal.
//
// Threads: GUI thread only.
class CGUIQualityIndicator : public CGUITaskElement, public CDeckComponent {
public:
    static constexpr uint32_t kBackground = 0x181818;
    static constexpr uint32_t kGood = 0x666666;

    // The spans of a bar `width` wide for mean speed s and quality q.
    struct Spans {
        int32_t good = 0;  // pixels from the left edge read cleanly
        int32_t total = 0; // pixels of the measured speed
        uint32_t red = 0;  // colour of good..total
    };
    static Spans Measure(int32_t width, double meanSpeed, double quality);

    // The player's mean measured speed and signal quality (0..1).
    struct Reading {
        double meanSpeed = 0.0;
        double quality = 0.0;
    };
    using ReadingSource = std::optional<Reading> (*)(const CDeckComponent& deck);
    // Where readings come from: the deck's player (its mean measured speed
    // and timecode signal quality) unless a test installs another source.
    static void SetReadingSource(ReadingSource source);
    static std::optional<Reading> ReadPlayer(const CDeckComponent& deck);

    CGUIQualityIndicator();
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Update() override;
    void Draw() override;

private:
    std::optional<Spans> CurrentSpans() const;
    std::optional<Spans> m_drawn;
};
