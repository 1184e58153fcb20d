#include "control/ControllerDeckSource.h"
#include "control/ControllerScreen.h"

#include "core/Lock.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"

#include <atomic>
#include <mutex>

namespace {

class CUserIOPlayersDeckSource final : public CControllerDeckSource {
public:
    bool ReadDeck(int32_t deck, SUserIOPlayerState& state) override
    {
        CUserIOPlayers* players = GetUserIOPlayers();
        state = SUserIOPlayerState();
        return players != nullptr && players->ReadPlayer(players->GetDefaultDecks(), deck, state);
    }
    CSongInfo* GetDeckSong(int32_t deck) override
    {
        CUserIOPlayers* players = GetUserIOPlayers();
        return players != nullptr ? players->GetSong(players->GetDefaultDecks(), deck) : nullptr;
    }
};

CUserIOPlayersDeckSource gDefaultSource;
std::atomic<CControllerDeckSource*> gSource{nullptr};

std::optional<std::u16string> ColumnText(CSongInfo& song, ColumnId column)
{
    const char16_t* text = song.GetText(column);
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
    std::lock_guard<CLock> hold(CSongInfo::SongDataLock());
    texts.title = ColumnText(*song, kColumnTitle);
    texts.artist = ColumnText(*song, kColumnArtist);
    texts.album = ColumnText(*song, kColumnAlbum);
    return texts;
}

namespace {
std::atomic<CControllerScreen*> gScreen{nullptr};
} // namespace

CControllerScreen* GetControllerScreen()
{
    return gScreen.load(std::memory_order_acquire);
}

void SetControllerScreen(CControllerScreen* screen)
{
    gScreen.store(screen, std::memory_order_release);
}
