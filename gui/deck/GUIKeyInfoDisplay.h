#pragma once

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <string>

class CSongInfo;

// CGUIKeyInfoDisplay: the musical key of the song on a deck under a "KEY"
// caption, at most three characters of it. Without a key the readout is 0
// pixels wide (60 with one) and its parent lays out again, so it takes no
// room. It follows the deck's song through kChangedSongDeck and the song's
// text through kChangedSongInfo.
//
// Threads: GUI thread only.
class CGUIKeyInfoDisplay : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr int32_t kKeyWidth = 60;

    CGUIKeyInfoDisplay();
    ~CGUIKeyInfoDisplay() override;
    CGUIKeyInfoDisplay(const CGUIKeyInfoDisplay&) = delete;
    CGUIKeyInfoDisplay& operator=(const CGUIKeyInfoDisplay&) = delete;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void Update() override;
    void Draw() override;
    int32_t GetWidth() override { return m_rect.right - m_rect.left; }
    int32_t GetHeight() override { return m_minHeight > 0 ? m_minHeight : m_rect.bottom - m_rect.top; }

    // The song shown (a counted reference); null for none.
    void SetSong(CSongInfo* song);
    bool HasKey() const { return m_hasKey; }
    const std::u16string& GetKeyText() const { return m_keyText; }
    uint32_t GetTextColour() const { return m_textColour; }

private:
    void CheckKey();
    std::u16string SongKey() const;

    CSongInfo* m_song = nullptr;
    uint32_t m_textColour = 0xFFFFFF;
    int32_t m_textColourIndex = -1;
    uint32_t m_borderColour = 0;
    std::u16string m_keyText;
    bool m_hasKey = false;
    bool m_changed = false;
};
