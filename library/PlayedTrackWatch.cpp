/*
 * Adds up how long each deck has really played its current song and, once that reaches
 * kPlayedSeconds, marks the deck's live session entry as played. Run samples the play positions
 * and sums small forward steps. A song change, noticed by Run or reported by message, starts that
 * deck's count afresh.
 */
#include "library/PlayedTrackWatch.h"

#include "deck/DeckLibraryLink.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "library/songs/SongInfo.h"

#include <string>

CPlayedTrackWatch::CPlayedTrackWatch() : CTask(u"CPlayedTrackWatch")
{
    RegisterMessageReceiver(kChangedSongDeck, this);
}

CPlayedTrackWatch::~CPlayedTrackWatch() { UnregisterMessageReceiver(kChangedSongDeck, this); }

float CPlayedTrackWatch::GetPriority(uint32_t) { return gDeckManager != nullptr ? 1.0f : 0.0f; }

void CPlayedTrackWatch::Restart(size_t deck)
{
    if (deck < m_decks.size())
        m_decks[deck] = SDeck{};
}

bool CPlayedTrackWatch::OnMessage(int32_t id, void* data, void*)
{
    // The data pointer carries the deck number itself; a negative one turns into a huge size_t,
    // which Restart's range check ignores.
    if (id == kChangedSongDeck)
        Restart(static_cast<size_t>(reinterpret_cast<intptr_t>(data)));
    return false;
}

double CPlayedTrackWatch::GetPlayedSeconds(int32_t deck) const
{
    return deck >= 0 && static_cast<size_t>(deck) < m_decks.size() ? m_decks[static_cast<size_t>(deck)].played : 0.0;
}

void CPlayedTrackWatch::Run()
{
    if (gDeckManager == nullptr)
        return;
    m_decks.resize(static_cast<size_t>(gDeckManager->GetDeckCount()));
    for (size_t d = 0; d < m_decks.size(); ++d) {
        SDeck& deck = m_decks[d];
        const int32_t index = static_cast<int32_t>(d);
        CSongInfo* song = gDeckManager->GetSong(index);
        CTurntableDecoder* engine = gDeckManager->GetEngine(index);
        if (song != deck.song) {
            Restart(d);
            deck.song = song;
        }
        if (song == nullptr || engine == nullptr)
            continue;
        const double position = engine->GetPlayPosition();
        const double step = position - deck.lastPosition;
        // Pauses, backward moves and long jumps add nothing, yet the position below still
        // advances: going from 60 back to 20 adds 0, and counting resumes from 20.
        if (deck.lastPosition >= 0.0 && !engine->IsStopped() && step > 0.0 && step <= kLongestStepSeconds)
            deck.played += step;
        deck.lastPosition = position;
        if (deck.marked || deck.played < kPlayedSeconds)
            continue;
        // Set before the path check, so an entry that does not match is not tried again until the
        // deck restarts.
        deck.marked = true;
        // Only the deck's own entry of this track: a track kept out of the
        // history leaves the entry before it alone.
        IDeckHistoryLink* history = GetDeckHistoryLink();
        std::u16string path;
        if (history != nullptr && history->GetLiveSessionDeckTrackPath(index, path) && path == song->GetPath())
            gDeckManager->MarkLiveSessionEntryPlayed(index);
    }
}
