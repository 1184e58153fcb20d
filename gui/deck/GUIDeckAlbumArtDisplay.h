#pragma once

#include "core/DeckComponent.h"
#include "gui/library/tracks/GUIImageManager.h"

#include <cstdint>

// CGUIDeckAlbumArtDisplay: the album art of the song loaded on its deck
// ("deck_id"). Each kChangedSongDeck naming its deck makes the deck's song
// the one shown (decoded on the next run of its task, 20 ms change delay);
// the library selection (kChangeImage) and art changes (kSongArtChanged)
// leave it as it is. Its surface starts at the element's size.
//
// Threads: GUI thread only.
class CGUIDeckAlbumArtDisplay : public CGUIImageManager, public CDeckComponent {
public:
    static constexpr uint32_t kDeckChangeDelayMs = 20;

    CGUIDeckAlbumArtDisplay();
    ~CGUIDeckAlbumArtDisplay() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
};
