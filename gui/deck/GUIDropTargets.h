#pragma once

#include "core/DeckComponent.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIFlowContainers.h"

#include <cstdint>
#include <functional>
#include <string>

class CSongListSource;
class CSongInfo;
class CTurntableDecoder;

// What a drop reaches outside the view: the song database, the deck
// manager and the sample player engine. The defaults use the program's own
// (none while they are not made); tests put their own.
struct SDropLoaders {
    // The song record of a path, found or made; null for none.
    std::function<CSongInfo*(const std::u16string& path)> songForPath;
    // CDeckManager::LoadSongToDeck, never forced.
    std::function<void(int32_t deck, CSongInfo* song, CSongListSource* list, CTurntableDecoder* sourcePlayer)>
        loadToDeck;
    // A song the deck cannot take (its file is missing, or it is known to be
    // unsupported): the deck is told, so its notice shows, and true is
    // returned; nothing else changes. False for a song worth loading.
    std::function<bool(int32_t deck, CSongInfo* song)> refuseUnusable;
    // The engine of a deck (to recognise a track dragged out of it).
    std::function<CTurntableDecoder*(int32_t deck)> deckPlayer;
    std::function<void(int32_t deck, CSongListSource* list)> setSourceList;
    // The sample player: its slot count, and a slot stopped, returned to its
    // play-from point and given the song.
    std::function<int32_t()> slotCount;
    std::function<void(int32_t slot, CSongInfo* song)> loadToSlot;
};
void SetDropLoaders(SDropLoaders loaders);
// Back to the program's own.
void ResetDropLoaders();

// Loads at most one track of the payload onto the component's deck: the
// first library item (a file, not dragged out of this deck's own player)
// that gives a song, or the first dropped audio file that does; a library
// list entry becomes the deck's source list; other kinds load nothing. A
// song whose file is missing or that is unsupported ends the drop with the
// deck's notice and leaves the deck as it was.
void LoadFileIntoDeck(const CDeckComponent& component, CGUIDragonDrop* payload);

// What both drop targets share: their deck attributes are read first,
// every payload a drag makes (any kind but 4, which no source makes) stops
// at the target itself, never at a child, and nothing is highlighted.
template <class FlowContainer>
class CGUIDropTargetContainer : public FlowContainer {
public:
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override
    {
        ReadDeckComponentAttributes(*this, count, names, values);
        FlowContainer::SetAttributes(count, names, values);
    }
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    void DragEnter(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragOver(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const SGUIPoint*) override {}
    CGUIElement* DropTargetAt(CGUIDragonDrop* payload, const SGUIPoint* point) override
    {
        if (payload && payload->GetKind() != 4)
            return this;
        return CGUILayoutContainer::DropTargetAt(payload, point);
    }
};

// CGUIDeckTarget: the flow container over one deck's area (deck_id, read
// into the deck component every layout container is); a drop loads through
// LoadFileIntoDeck and always ends the drag. It draws a rounded background
// in kRGBBackground unless the layout says otherwise, and a redraw repaints
// the whole deck area.
//
// Threads: GUI thread only.
class CGUIDeckTarget : public CGUIDropTargetContainer<CGUIHorizontalFlowContainer> {
public:
    CGUIDeckTarget();
    void Draw() override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
};

// CGUISamplePlayerTarget: the flow container over the sample player's
// slots; deck_id is the first slot a drop fills, each further track the
// next one.
class CGUISamplePlayerTarget : public CGUIDropTargetContainer<CGUIVerticalFlowContainer> {
public:
    // False for a first slot outside the sample player, no payload, a kind
    // other than library items and dropped paths, or a song of format kind 7.
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
};
