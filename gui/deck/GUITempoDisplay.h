#pragma once

#include "core/MessageBus.h"
#include "deck/cache/DecodedBlock.h"
#include "gui/deck/DeckViewParts.h"
#include "gui/toolkit/GUITaskElement.h"

#include <array>
#include <cstdint>
#include <vector>

class VAdariroDodAzadoz;

// The rhythm of a deck as the tempo display plots it: the summed band
// energies of 2048 analysis points (the envelope) windowed by sin^2, its
// circular autocorrelation from the power spectrum with bins 0..2 removed,
// lags 0..1023, divided by its maximum over lags 8..1023 (left as it is
// when that maximum is 0).
std::array<float, 1024> TempoAutocorrelation(const float* envelope);
// Pixels per lag at a playback speed: 1 / (2.4 x speed), the speed at
// least 0.25.
double TempoPixelsPerLag(double speed);

// CGUITempoDisplay: compares the rhythm of two decks. For each, the
// autocorrelation of the envelope around the play position is plotted
// against a lag axis scaled by the deck's speed: the first deck as red bars
// hanging from the top edge, the second as orange bars rising from the
// bottom, with partial columns blended in. A steady beat peaks at its
// period. Redrawn at most every 100 ms while either deck holds a song; a
// click asks for the master clock.
//
// Threads: GUI thread; the caches are read under their locks.
class CGUITempoDisplay : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr int32_t kPoints = 2048;
    static constexpr int32_t kLags = 1024;
    static constexpr uint32_t kFirstColour = 0xE00000;
    static constexpr uint32_t kSecondColour = 0xEBA511;

    CGUITempoDisplay();
    ~CGUITempoDisplay() override;
    CGUITempoDisplay(const CGUITempoDisplay&) = delete;
    CGUITempoDisplay& operator=(const CGUITempoDisplay&) = delete;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void SetSize(int32_t width, int32_t height) override;
    float GetPriority(uint32_t now) override;
    void Update() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void Draw() override;
    bool OnMessage(int32_t, void*, void*) override { return false; }

    // ---- State (tests).
    // The parts of deck `deck` (0 first, 1 second) from a source of one's
    // own instead of the deck manager.
    void SetPartsSource(int deck, DeckViewPartsSource source) { m_sources[size_t(deck & 1)] = std::move(source); }
    int32_t GetFirstDeck() const { return m_decks[0]; }
    int32_t GetSecondDeck() const { return m_decks[1]; }
    // Adds one deck's bars to the coverage counters (cleared first) for an
    // autocorrelation at a speed; then paints them in a colour from the
    // top or bottom edge.
    void Rasterise(const std::array<float, kLags>& values, double speed);
    void Paint(uint32_t colour, bool fromBottom);
    uint16_t Coverage(int32_t column, int32_t row) const;

private:
    SDeckViewParts Parts(int deck) const;
    // The 2048-point envelope around the play position; false when the
    // decoded records do not hold it.
    bool ReadEnvelope(VAdariroDodAzadoz* cache, std::vector<float>& envelope);
    void PlotDeck(int deck, uint32_t colour, bool fromBottom);

    std::array<DeckViewPartsSource, 2> m_sources;
    std::array<int32_t, 2> m_decks{{0, 1}};
    int32_t m_width = 0, m_height = 0;
    std::vector<uint16_t> m_coverage; // height rows of width counters
    std::vector<float> m_envelope;
    std::vector<CSpectralRecord> m_records;
    // Each deck's last envelope and its autocorrelation: the envelope stays
    // the same while the play position is in the same block.
    struct SCorrelation {
        std::vector<float> envelope;
        std::array<float, kLags> values{};
    };
    std::array<SCorrelation, 2> m_correlations;
};
