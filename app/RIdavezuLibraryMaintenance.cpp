// The controller's part in removing and recycling songs: before a song
// leaves the library every deck and sample player slot holding it is
// emptied, so that no engine keeps playing a removed song. Songs of the
// iTunes library are never removed or recycled. Also the files and library
// items dropped on the library buttons, and the library options.
#include "app/RIdavezu.h"

#include "core/AnalyticsEvents.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "formats/QtInfo.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SongReviewManager.h"
#include "library/TagReaderManager.h"
#include "library/iTunesImporter.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"

#include <vector>

namespace {

// Empties every deck and sample player slot that holds the song; with no
// song, every one that holds any.
void ReleaseSong(CSongInfo* song)
{
    auto holds = [song](CSongInfo* held) { return held && (!song || held == song); };
    if (gDeckManager)
        for (int32_t deck = 0; deck < gDeckManager->GetDeckCount(); ++deck)
            if (holds(gDeckManager->GetSong(deck)))
                gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, true);
    if (gSamplePlayerManager)
        for (int32_t slot = 0; slot < gSamplePlayerManager->GetSlotCount(); ++slot)
            if (CSamplePlayerComponent* component = gSamplePlayerManager->GetSlot(slot);
                component && holds(component->GetSong()))
                gSamplePlayerManager->LoadSongToSlot(nullptr, slot);
}

// The library buttons, null when missing.
CGUIButton* OptionButton(const char16_t* id)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(id) : nullptr;
}

bool IsSender(const char16_t* id, void* sender)
{
    CGUIButton* button = OptionButton(id);
    return button && static_cast<void*>(button) == sender;
}

// Library items dropped on "Prepare Button": folders are imported into the
// prepare crate, files join it as library songs. Other payloads do nothing.
void DropOnPrepareButton(const CGUIDragonDrop& payload)
{
    CCrateManager* crates = GetCrateManager();
    CCrate* prepare = crates ? crates->GetTrackStack() : nullptr;
    if (payload.GetKind() != CGUIDragonDrop::kLibraryItems || !prepare)
        return;
    CDatabaseManager* database = GetDatabaseManager();
    bool added = false;
    payload.VisitItems([&](const CFinderItem& item) {
        if (item.type != CFinderItem::kFile) {
            if (database)
                database->ImportFolder(item.LoadPath(), prepare->GetFileName(), true);
            return true;
        }
        CSongInfo* song = database ? database->GetOrCreateSong(item.LoadPath().c_str(), false, true) : item.GetSong();
        if (song) {
            song->SetInLibrary(true);
            prepare->LockTree();
            added = prepare->AddSong(song) || added;
            prepare->UnlockTree();
        }
        return true;
    });
    if (added)
        prepare->MarkChanged();
}

// Files dropped on "Rescan id3 Tags Button" have their tags read again:
// the first dropped path when it is an audio file, or every file of the
// library items.
void DropOnRescanButton(const CGUIDragonDrop& payload)
{
    CDatabaseManager* database = GetDatabaseManager();
    if (!database)
        return;
    bool queued = false;
    auto rescan = [&](CSongInfo* song) {
        if (!song)
            return;
        database->QueueSongTagRead(song);
        queued = true;
    };
    if (payload.GetKind() == CGUIDragonDrop::kDroppedPaths) {
        payload.VisitPaths([&](const SDroppedPath& dropped) {
            if (dropped.kind == SDroppedPath::kAudioFile)
                rescan(database->FindSong(CDatabaseManager::NormalisePath(dropped.path)));
            return false;
        });
    } else if (payload.GetKind() == CGUIDragonDrop::kLibraryItems) {
        payload.VisitItems([&](const CFinderItem& item) {
            if (item.type == CFinderItem::kFile)
                rescan(item.GetSong() ? item.GetSong()
                                      : database->FindSong(CDatabaseManager::NormalisePath(item.LoadPath())));
            return true;
        });
    }
    if (queued && gGUILayoutManager)
        gGUILayoutManager->SetButtonState(u"Rescan id3 Tags Button", true);
}

// Folders, playlists and files dropped on "Add Crate Button" become crates.
void DropOnAddCrateButton(const CGUIDragonDrop& payload)
{
    std::vector<std::u16string> paths;
    if (payload.GetKind() == CGUIDragonDrop::kDroppedPaths)
        payload.VisitPaths([&](const SDroppedPath& dropped) {
            paths.push_back(dropped.path);
            return true;
        });
    else if (payload.GetKind() == CGUIDragonDrop::kLibraryItems)
        payload.VisitItems([&](const CFinderItem& item) {
            paths.push_back(item.LoadPath());
            return true;
        });
    if (CCrateManager* crates = GetCrateManager())
        crates->ImportDroppedPaths(paths);
    if (gGUILayoutManager)
        gGUILayoutManager->SetButtonState(u"Add Crate Button", false);
}

} // namespace

bool RIdavezu::HandleLibraryMaintenanceMessage(int32_t id, void* data, void* sender, bool& handled)
{
    handled = false;
    switch (id) {
    case kRemoveSongs:
    case kRecycleSongs: {
        // The crate managers, the song writer and the sender take the songs
        // out of the library; the controller releases them first.
        const auto* songs = static_cast<const std::vector<CSongInfo*>*>(data);
        handled = songs && GetDatabaseManager();
        if (handled)
            for (CSongInfo* song : *songs)
                if (song && !song->IsFromITunes())
                    ReleaseSong(song);
        return true;
    }
    case kRemoveAllSongs: {
        // The database manager empties the crates this way itself (at
        // exit): its songs stay where they are.
        CDatabaseManager* manager = GetDatabaseManager();
        handled = manager != nullptr;
        if (!manager || sender == manager || sender == &manager->GetSongDatabase())
            return true;
        ReleaseSong(nullptr);
        manager->GetSongDatabase().RemoveAllSongs();
        return true;
    }
    case kCGUIButtonDrop: {
        // The relocate-lost-files button's drop is the relocator's
        // (FileRelocationButton); the batch analyser panel takes its own.
        const CGUIDragonDrop* payload = CGUIDragonDrop::FindLive(data);
        handled = payload != nullptr;
        if (!payload)
            return true;
        if (IsSender(u"Prepare Button", sender))
            DropOnPrepareButton(*payload);
        else if (IsSender(u"Rescan id3 Tags Button", sender))
            DropOnRescanButton(*payload);
        else if (IsSender(u"Add Crate Button", sender))
            DropOnAddCrateButton(*payload);
        return true;
    }
    case kRefreshLibrary: {
        // Every song's tags are read again in the background.
        CDatabaseManager* manager = GetDatabaseManager();
        handled = manager != nullptr;
        if (manager) {
            CSongDatabase& database = manager->GetSongDatabase();
            for (CSongInfo* song : database.CopySongs()) {
                database.QueueSongTagRead(song);
                song->Release();
            }
        }
        return true;
    }
    case kRefreshLibraryButton:
        // Off cancels the songs still waiting for their read.
        if (data)
            SendInternalMessage(kRefreshLibrary, nullptr, this);
        else if (CDatabaseManager* manager = GetDatabaseManager())
            manager->GetSongDatabase().GetTagReader().ClearQueue();
        handled = true;
        return true;
    case kFinishedRescanningTags:
        if (gGUILayoutManager)
            gGUILayoutManager->SetButtonState(u"Rescan id3 Tags Button", false);
        handled = true;
        return true;
    case kClearRecentlyPlayed:
        if (CGUIButton* button = OptionButton(u"Clear Recently Played Button"); button && button->IsOn()) {
            if (CDatabaseManager* manager = GetDatabaseManager())
                manager->GetSongDatabase().ClearPlayedMarks();
            if (CSongReviewManager* history = GetSongReviewManager())
                history->ClearAllRecentlyPlayed();
            SendInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
            button->SetOn(false);
            button->SetDirty(true);
        }
        return true;
    case kiTunesButton:
        // A change of the button reads the iTunes library now, or takes it
        // and its songs no crate holds out of the library; the stored
        // setting reads it at the next start.
        if (CGUIButton* button = OptionButton(u"Use iTunes Button")) {
            const bool on = button->IsOn();
            if (CiTunesThreadedTask* task = GetiTunesThreadedTask(); task && task->IsUsingITunes() != on)
                task->SetUseITunes(on);
            SendAnalyticsEvent("Library", "Library Uses iTunes", on ? "true" : "false", -1);
            WriteSettingDword(u"Library_iTunes_Read_Library", on ? 1 : 0);
        }
        return true;
    case kImportAACFiles:
        // A change reads the iTunes library again (with or without its AAC
        // tracks) while it is used.
        if (CGUIButton* button = OptionButton(u"Import AAC Files Button")) {
            const bool on = button->IsOn();
            if (CDatabaseManager* manager = GetDatabaseManager(); manager && IsImportAacFilesOn() != on) {
                SetImportAacFiles(on);
                if (CiTunesThreadedTask* task = GetiTunesThreadedTask(); task && task->IsUsingITunes())
                    PostInternalMessage(kReImportiTunes, nullptr, manager);
            }
            WriteSettingDword(u"Library_Quicktime_Support", on ? 1 : 0);
        }
        return true;
    case kEditBoxEscape: {
        // Escape in the search box empties it and moves the focus on.
        CGUIEditBox* search =
            gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIEditBox>(u"Search Edit Box") : nullptr;
        if (!search || static_cast<void*>(search) != data)
            return true;
        search->SetText(std::u16string());
        search->SetDirty(true);
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->MoveFocus(true);
        handled = true;
        return true;
    }
    case kIncludeSubcrateTracksButton:
        // A change tells the crate views (kParentCratesShowSubcrateContentsChanged).
        if (CGUIButton* button = OptionButton(u"Include Subcrate Tracks Button"); button && GetCrateManager()) {
            SetIncludeSubcrateTracks(button->IsOn());
            WriteSettingDword(u"Library_Show_Subcrate_Tracks", button->IsOn() ? 1 : 0);
        }
        return true;
    default:
        return false;
    }
}
