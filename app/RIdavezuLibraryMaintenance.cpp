// The controller's part in removing and recycling songs: before a song
// leaves the library every deck and sample player slot holding it is
// emptied, so that no engine keeps playing a removed song. Songs of the
// iTunes library are never removed or recycled.
#include "app/RIdavezu.h"

#include "core/AnalyticsEvents.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SongReviewManager.h"
#include "library/TagReaderManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"

#include <vector>

namespace {

// Empties every deck and sample player slot that holds the song.
void ReleaseSong(CSongInfo* song)
{
    if (gDeckManager)
        for (int32_t deck = 0; deck < gDeckManager->GetDeckCount(); ++deck)
            if (gDeckManager->GetSong(deck) == song)
                gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, true);
    if (gSamplePlayerManager)
        for (int32_t slot = 0; slot < gSamplePlayerManager->GetSlotCount(); ++slot)
            if (CSamplePlayerComponent* component = gSamplePlayerManager->GetSlot(slot);
                component && component->GetSong() == song)
                gSamplePlayerManager->LoadSongToSlot(nullptr, slot);
}

// The library option buttons of the setup screen, null when missing.
CGUIButton* OptionButton(const char16_t* id)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(id) : nullptr;
}

} // namespace

bool RIdavezu::HandleLibraryMaintenanceMessage(int32_t id, void* data, void*, bool& handled)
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
        // The iTunes library itself is read at start from the stored
        // setting; the button stores it.
        if (CGUIButton* button = OptionButton(u"Use iTunes Button")) {
            const bool on = button->IsOn();
            SendAnalyticsEvent("Library", "Library Uses iTunes", on ? "true" : "false", -1);
            WriteSettingDword(u"Library_iTunes_Read_Library", on ? 1 : 0);
        }
        return true;
    case kImportAACFiles:
        if (CGUIButton* button = OptionButton(u"Import AAC Files Button"))
            WriteSettingDword(u"Library_Quicktime_Support", button->IsOn() ? 1 : 0);
        return true;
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
