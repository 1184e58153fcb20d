/*
 * Gives the controller managers one place to read the decks from, and copies a song's details into
 * a plain struct. ControllerDeckSource picks the installed source or falls back to the one over
 * the UserIO players, which looks the players up again on each call. CopyControllerSongTexts works
 * on the song it is handed and does not consult the source.
 */
#include "control/ControllerDeckSource.h"

#include "core/Lock.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"

#include <atomic>
#include <mutex>

namespace {

class CUserIOPlayersDeckSource final : public CControllerDeckSource {
public:
    bool ReadDeck(int32_t deck, SUserIOPlayerState& state) override
    {
        CUserIOPlayers* players = GetUserIOPlayers();
        // Cleared before the null test, so a failed read does not leave the caller with the
        // previous deck's values.
        state = SUserIOPlayerState();
        return players != nullptr && players->ReadPlayer(players->GetDefaultDecks(), deck, state);
    }
    CSongInfo* GetDeckSong(int32_t deck) override
    {
        CUserIOPlayers* players = GetUserIOPlayers();
        return players != nullptr ? players->GetSong(players->GetDefaultDecks(), deck) : nullptr;
    }
    int32_t RelayCrossfadeSeconds() override
    {
        CUserIOPlayers* players = GetUserIOPlayers();
        return players != nullptr ? players->GetRelayCrossfadeSeconds() : 0;
    }
};

CUserIOPlayersDeckSource gDefaultSource;
std::atomic<CControllerDeckSource*> gSource{nullptr};

std::optional<std::u16string> ColumnText(CSongInfo& song, ColumnId column)
{
    const char16_t* text = song.GetText(column);
    // A null text and an empty one both count as absent.
    if (text == nullptr || *text == 0)
        return std::nullopt;
    return std::u16string(text);
}

} // namespace

CControllerDeckSource& ControllerDeckSource()
{
    CControllerDeckSource* source = gSource.load(std::memory_order_acquire);
    return source != nullptr ? *source : gDefaultSource;
}

void SetControllerDeckSource(CControllerDeckSource* source)
{
    // Only the pointer is kept: the caller owns the source and must restore the default before
    // destroying it.
    gSource.store(source, std::memory_order_release);
}

SControllerSongTexts CopyControllerSongTexts(CSongInfo* song)
{
    SControllerSongTexts texts;
    if (song == nullptr)
        return texts;
    texts.hasSong = true;
    std::u16string name = song->GetFileName();
    if (!name.empty())
        texts.fileName = std::move(name);
    texts.bpm = song->GetBpm();
    // Held to the end of the function, so the marker pointers fetched below are also used under
    // the lock.
    std::lock_guard<CLock> hold(CSongInfo::SongDataLock());
    texts.title = ColumnText(*song, kColumnTitle);
    texts.artist = ColumnText(*song, kColumnArtist);
    texts.album = ColumnText(*song, kColumnAlbum);
    for (int cue = 0; cue < 2; ++cue) {
        const CSongMarker* marker = song->GetCuePoint(cue);
        texts.cueSet[cue] = marker != nullptr && marker->IsSet();
    }
    for (int link = 0; link < 3; ++link) {
        texts.loopLinks[link] = song->GetLoopLink(link);
        // A negative link means no assignment, so no marker is looked up for it.
        const CSongMarker* marker = texts.loopLinks[link] >= 0 ? song->GetLoopOrCue(texts.loopLinks[link]) : nullptr;
        texts.loopLinkSet[link] = marker != nullptr && marker->IsSet();
    }
    return texts;
}
