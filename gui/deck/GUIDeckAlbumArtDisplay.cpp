/*
 * Shows the cover of the song on one deck. The attributes choose the deck and size the surface;
 * after that each kChangedSongDeck message for this deck fetches the song from the player manager
 * and hands it to the image manager base.
 */
#include "gui/deck/GUIDeckAlbumArtDisplay.h"

#include "core/MessageNames.h"
#include "deck/VirtualPlayerManager.h"

CGUIDeckAlbumArtDisplay::CGUIDeckAlbumArtDisplay()
{
    SetName(u"CGUIDeckAlbumArtDisplay");
    SetChangeDelay(kDeckChangeDelayMs);
    SetDecodeOnWorker(true);
    RegisterMessageReceiver(kChangedSongDeck, this);
}

CGUIDeckAlbumArtDisplay::~CGUIDeckAlbumArtDisplay() { UnregisterMessageReceiver(kChangedSongDeck, this); }

void CGUIDeckAlbumArtDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUIImageManager::SetAttributes(count, names, values);
    // Read after the base has taken its attributes; an empty side falls back to the minimum size.
    const CBigRect rect = GetRect();
    const int32_t width = rect.right > rect.left ? rect.right - rect.left : GetMinWidth();
    const int32_t height = rect.bottom > rect.top ? rect.bottom - rect.top : GetMinHeight();
    ResizeSurface(width, height);
}

bool CGUIDeckAlbumArtDisplay::OnMessage(int32_t id, void* data, void* /*sender*/)
{
    switch (id) {
    case kChangedSongDeck: {
        // The data pointer carries the deck number itself and must not be dereferenced.
        if (static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) != deckIndex)
            return false;
        CVirtualPlayerManager* players = GetComponentPlayerManager(*this);
        // Without a player manager the current song becomes null.
        CSongInfo* song = players ? players->GetSong(deckIndex) : nullptr;
        SetCurrentSong(song);
        MarkSongChanged();
        return true;
    }
    case kChangeImage:
        return true;
    default:
        return false;
    }
}
