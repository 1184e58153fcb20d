#pragma once

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <string>

class CSongInfo;

// CGUIInfoDisplay: a text readout of a deck chosen by "display_type". This
// form shows the song's title (kSongTitle, with "File Not Found" while the
// deck's file is missing), its artist (kArtist) and the play time
// (kPlayTime, kElapsedTime, kRemainingTime); the other kinds are read from
// the layout but draw only their background. A press and a move on a
// display whose deck holds a song drags that song (with the deck's player);
// a drop on it loads onto its deck.
//
// Threads: GUI thread only.
class CGUIInfoDisplay : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    enum Kind : int32_t {
        kSongTitle = 0,
        kArtist = 1,
        kTime = 2,
        kPlayTime = 3,
        kElapsedTime = 4,
        kRemainingTime = 5,
        kKindCount = 23,
    };
    static constexpr int32_t kNoError = 0;
    static constexpr int32_t kFileNotFound = 1;

    CGUIInfoDisplay();
    ~CGUIInfoDisplay() override;
    CGUIInfoDisplay(const CGUIInfoDisplay&) = delete;
    CGUIInfoDisplay& operator=(const CGUIInfoDisplay&) = delete;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void Update() override;
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint*) override { return payload != nullptr; }
    int32_t GetHeight() override { return m_minHeight > 0 ? m_minHeight : m_rect.bottom - m_rect.top; }

    int32_t GetKind() const { return m_kind; }
    int32_t GetErrorState() const { return m_error; }
    CSongInfo* GetSong() const { return m_song; }
    // The text the value area shows now.
    std::u16string ValueText() const;
    // The song shown (a counted reference); the deck's song on each
    // kChangedSongDeck of the deck.
    void SetSong(CSongInfo* song);

private:
    double PlaySeconds() const;

    CSongInfo* m_song = nullptr; // counted reference
    int32_t m_kind = kSongTitle;
    int32_t m_error = kNoError;
    uint32_t m_textColour = 0xCCCCCC;
    uint32_t m_backgroundColour = 0;
    std::u16string m_drawnText;
    bool m_pressed = false;
    int32_t m_pressX = 0;
};
