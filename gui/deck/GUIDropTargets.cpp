/*
 * Turns things dropped on a deck or on the sample player into loaded songs. The payload's items or
 * paths are visited in order, each is resolved to a song record, and the song goes to a deck or a
 * slot. Everything outside the view is reached through one shared table of functions, which can be
 * replaced as a whole. A deck takes at most one song from a drop, while the sample player fills
 * consecutive slots until songs or slots run out. The visiting functions return true to go on and
 * false to stop.
 */
#include "gui/deck/GUIDropTargets.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"

namespace {

constexpr int32_t kRefusedFormatKind = 7;
constexpr int32_t kStartupSlotCount = 4;

// The functions look up the global managers when they are called, not when the table is built, so
// the table may be made before the managers exist.
SDropLoaders ProgramLoaders()
{
    SDropLoaders loaders;
    loaders.songForPath = [](const std::u16string& path) -> CSongInfo* {
        CDatabaseManager* database = GetDatabaseManager();
        return database ? database->GetSongForPath(path, false, false) : nullptr;
    };
    loaders.loadToDeck = [](int32_t deck, CSongInfo* song, CSongListSource* list, CTurntableDecoder* source) {
        if (gDeckManager)
            gDeckManager->LoadSongToDeck(deck, song, list, false, source);
    };
    loaders.refuseUnusable = [](int32_t deck, CSongInfo* song) {
        // The deck manager would empty the deck for such a song; a drop
        // leaves it as it is and only shows the notice.
        if (song->CheckFileExists()) {
            // The two notices carry different data: this one packs the deck number into the
            // pointer, while the unsupported one passes the song and identifies the deck by its
            // engine as the sender.
            SendInternalMessage(kMissingSongDeck, reinterpret_cast<void*>(intptr_t(deck)), gDeckManager);
            return true;
        }
        if (song->IsUnsupported()) {
            SendInternalMessage(kUnsupportedSongDeck, song, gDeckManager ? gDeckManager->GetEngine(deck) : nullptr);
            return true;
        }
        return false;
    };
    loaders.deckPlayer = [](int32_t deck) -> CTurntableDecoder* {
        return gDeckManager ? gDeckManager->GetEngine(deck) : nullptr;
    };
    loaders.setSourceList = [](int32_t deck, CSongListSource* list) {
        if (CDeck* target = gDeckManager ? gDeckManager->GetDeck(deck) : nullptr)
            target->SetSourceList(list);
    };
    // The sample player's slots; before it is made a drop finds the slots
    // of start-up and loads nothing.
    loaders.slotCount = [] { return gSamplePlayerManager ? gSamplePlayerManager->GetSlotCount() : kStartupSlotCount; };
    loaders.loadToSlot = [](int32_t slot, CSongInfo* song) {
        if (gSamplePlayerManager)
            gSamplePlayerManager->LoadSongToSlot(song, slot);
    };
    return loaders;
}

SDropLoaders& Loaders()
{
    // Built on first use and then kept, so references to it stay valid when SetDropLoaders or
    // ResetDropLoaders assigns new contents.
    static SDropLoaders loaders = ProgramLoaders();
    return loaders;
}

// The song a library item names: its own record, else one found or made
// for its path.
CSongInfo* ItemSong(const CFinderItem& item)
{
    if (CSongInfo* song = item.GetSong())
        return song;
    return Loaders().songForPath ? Loaders().songForPath(item.LoadPath()) : nullptr;
}

CSongInfo* PathSong(const SDroppedPath& path)
{
    if (path.kind != SDroppedPath::kAudioFile || !Loaders().songForPath)
        return nullptr;
    return Loaders().songForPath(path.path);
}

} // namespace

// Members may be left empty: the code below tests each function before calling it.
void SetDropLoaders(SDropLoaders loaders) { Loaders() = std::move(loaders); }
void ResetDropLoaders() { Loaders() = ProgramLoaders(); }

void LoadFileIntoDeck(const CDeckComponent& component, CGUIDragonDrop* payload)
{
    if (!payload)
        return;
    const int32_t deck = component.deckIndex;
    const SDropLoaders& loaders = Loaders();
    auto load = [&](CSongInfo* song, CSongListSource* list, CTurntableDecoder* source) {
        // Refusal comes before the song is marked as in the library, so a song the deck cannot
        // take is not marked by the drop.
        if (loaders.refuseUnusable && loaders.refuseUnusable(deck, song))
            return;
        song->SetInLibrary(true); // its record is kept in the drive's file
        if (loaders.loadToDeck)
            loaders.loadToDeck(deck, song, list, source);
    };
    switch (payload->GetKind()) {
    case CGUIDragonDrop::kLibraryItems: {
        CTurntableDecoder* own = loaders.deckPlayer ? loaders.deckPlayer(deck) : nullptr;
        payload->VisitItems([&](const CFinderItem& item) {
            // The null test on sourcePlayer matters: without a deck engine, own is null too, and
            // items that come from no player would otherwise match it and be skipped.
            if (item.type != CFinderItem::kFile || (item.sourcePlayer && item.sourcePlayer == own))
                return true;
            CSongInfo* song = ItemSong(item);
            // An item without a song does not end the visit, so the next one gets its chance.
            if (!song)
                return true;
            load(song, item.sourceList, item.sourcePlayer);
            // Stops after the first song, even when load refused it; later items are not tried in
            // its place.
            return false;
        });
        break;
    }
    case CGUIDragonDrop::kDroppedPaths:
        payload->VisitPaths([&](const SDroppedPath& path) {
            CSongInfo* song = PathSong(path);
            if (!song)
                return true;
            // A path from outside has neither a source list nor a source player.
            load(song, nullptr, nullptr);
            return false;
        });
        break;
    case CGUIDragonDrop::kLibraryListEntry:
        if (CSongListSource* list = payload->GetFirstList(); list && loaders.setSourceList)
            loaders.setSourceList(deck, list);
        break;
    default:
        break;
    }
}

CGUIDeckTarget::CGUIDeckTarget()
{
    // A rounded background in the profile's background colour, as if the
    // layout had said so; its own attributes may change both.
    SGUIAttributes defaults;
    defaults.Add(u"background", u"kRGBBackground");
    defaults.Add(u"round", u"true");
    // The flow container's version is named directly, which passes by the deck attribute reading
    // that the drop target template adds.
    CGUIHorizontalFlowContainer::SetAttributes(defaults.Count(), defaults.Names(), defaults.Values());
}

void CGUIDeckTarget::Draw()
{
    CGUIHorizontalFlowContainer::Draw();
    // The whole deck area is painted on every redraw.
    for (CGUIElement* child : ChildrenCopy()) {
        if (child->IsVisible() && child->IsShown())
            child->Draw();
        // Hidden children lose their dirty mark as well, although they were not painted.
        child->SetDirty(false);
    }
    m_drawn = true;
    m_dirty = false;
}

bool CGUIDeckTarget::Drop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    LoadFileIntoDeck(*this, payload);
    // True whatever the payload held, even when nothing could be loaded.
    return true;
}

bool CGUISamplePlayerTarget::Drop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    const SDropLoaders& loaders = Loaders();
    // Without a slot counter the count is 0, and the range check below then refuses the drop.
    const int32_t slots = loaders.slotCount ? loaders.slotCount() : 0;
    int32_t slot = deckIndex;
    // A first slot below 0 is as far outside the sample player as one past it.
    if (!payload || slot < 0 || slot >= slots)
        return false;
    // Fills the current slot, moves to the next and tells the visit whether one is left. With 4
    // slots and a first slot of 2, the first song goes to slot 2 and the second to slot 3; slot
    // then becomes 4, the result is false and further songs are ignored.
    auto load = [&](CSongInfo* song) {
        song->SetInLibrary(true);
        if (loaders.loadToSlot)
            loaders.loadToSlot(slot, song);
        ++slot;
        return slot < slots;
    };
    switch (payload->GetKind()) {
    case CGUIDragonDrop::kLibraryItems: {
        bool refused = false;
        payload->VisitItems([&](const CFinderItem& item) {
            if (item.type != CFinderItem::kFile)
                return true;
            // Looks at the record the item already carries, before any search by path. Meeting
            // this kind ends the visit and makes Drop return false, but slots filled by earlier
            // items keep their songs.
            if (CSongInfo* own = item.GetSong(); own && own->GetFileKind() == kRefusedFormatKind) {
                refused = true;
                return false;
            }
            CSongInfo* song = ItemSong(item);
            // An item that gives no song uses up no slot.
            return song ? load(song) : true;
        });
        return !refused;
    }
    case CGUIDragonDrop::kDroppedPaths:
        payload->VisitPaths([&](const SDroppedPath& path) {
            CSongInfo* song = PathSong(path);
            return song ? load(song) : true;
        });
        return true;
    default:
        return false;
    }
}
