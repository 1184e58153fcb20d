#include "formats/QtXMLTagWriter.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "library/songs/SongInfo.h"

CQtXMLTagWriter::CQtXMLTagWriter(CSongInfo* song) : CTagWriter(song) {}

bool CQtXMLTagWriter::WriteTagsInPlace()
{
    if (m_song == nullptr)
        return true;
    m_song->AddRef();
    const bool metadata = SendInternalMessage(kWriteXMLMetadata, m_song, this);
    const bool overview = SendInternalMessage(kWriteXMLOverview, m_song, this);
    m_song->Release();
    m_progress = 1.0f;
    return metadata && overview;
}

void CQtXMLTagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    if (!WriteTagsInPlace())
        m_error = true;
    Finish();
}
