#pragma once

#include "core/DeckComponent.h"
#include "gui/toolkit/GUIFlowContainers.h"

#include <cstdint>
#include <functional>
#include <string>

class CGUIDragonDrop;
class CGUISongContainer;
class CSongInfo;
class CTurntableDecoder;

// What a drop reaches outside the view: the song database, the deck
// manager and the sample player engine. The defaults use the program's own
// (none while they are not made); tests put their own.
struct SDropLoaders {
    // The song record of a path, found or made; null for none.
    std::function<CSongInfo*(const std::u16string& path)> songForPath;
    // CDeckManager::LoadSongToDeck, never forced.
    std::function<void(int32_t deck, CSongInfo* song, CGUISongContainer* list, CTurntableDecoder* sourcePlayer)>
        loadToDeck;
    // The engine of a deck (to recognise a track dragged out of it).
    std::function<CTurntableDecoder*(int32_t deck)> deckPlayer;
    std::function<void(int32_t deck, CGUISongContainer* list)> setSourceList;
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
// list entry becomes the deck's source list; other kinds load nothing.
void LoadFileIntoDeck(const CDeckComponent& component, CGUIDragonDrop* payload);

// CGUIDeckTarget: the flow container over one deck's area (deck_id, read
// into the deck component every layout container is). Any
// payload a drag makes is taken by the target itself, never by a child;
// a drop loads through LoadFileIntoDeck. It draws a rounded background in
// kRGBBackground unless the layout says otherwise, and a redraw repaints
// the whole deck area.
//
// Threads: GUI thread only.
class CGUIDeckTarget : public CGUIHorizontalFlowContainer {
public:
    CGUIDeckTarget();
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragEnter(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragOver(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const SGUIPoint*) override {}
    CGUIElement* DropTargetAt(CGUIDragonDrop* payload, const SGUIPoint* point) override;
};

// CGUISamplePlayerTarget: the flow container over the sample player's
// slots; deck_id is the first slot a drop fills, each further track the
// next one.
class CGUISamplePlayerTarget : public CGUIVerticalFlowContainer {
public:
    CGUISamplePlayerTarget() = default;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    // False for a first slot outside the sample player, no payload, a kind
    // other than library items and dropped paths, or a song of format kind 7.
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragEnter(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragOver(CGUIDragonDrop*, const SGUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const SGUIPoint*) override {}
    CGUIElement* DropTargetAt(CGUIDragonDrop* payload, const SGUIPoint* point) override;
};
