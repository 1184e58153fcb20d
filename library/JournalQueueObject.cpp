/*
 * Pairs one AddRef in the constructor with one Release in the destructor, both skipped for a null
 * song.
 */
#include "library/JournalQueueObject.h"

#include "library/songs/SongInfo.h"

CJournalQueueObject_Track::CJournalQueueObject_Track(CSongInfo* song, bool add)
    : CJournalQueueObject(kTrack), m_song(song), m_add(add)
{
    if (m_song)
        m_song->AddRef();
}

CJournalQueueObject_Track::~CJournalQueueObject_Track()
{
    if (m_song)
        m_song->Release();
}
