/*
 * Feeds a song's decoded frames to the block reader through an extractor that is opened in the
 * constructor and closed in the destructor.
 */
#include "formats/QtBufferReader.h"

#include "library/songs/SongInfo.h"

#include <algorithm>

CQtBufferReader::CQtBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CBufferReader(song, cache, raisePriority), m_extractor(std::make_unique<QTVNX::QtExtract>())
{
    SetInterleavedMode(false);
    if (song == nullptr || !song->HasPath())
        return;
    // The count goes up before the open and comes back down if that fails, so m_open also tells
    // the destructor whether a count is still held.
    song->IncrementOpenFileCount();
    m_open = m_extractor->OpenForExtraction(song->GetPath());
    if (!m_open)
        song->DecrementOpenFileCount();
}

CQtBufferReader::~CQtBufferReader()
{
    // The worker must be gone before the extractor goes.
    StopThread();
    if (m_open) {
        m_extractor->Close();
        m_open = false;
        if (GetSong() != nullptr)
            GetSong()->DecrementOpenFileCount();
    }
}

int32_t CQtBufferReader::ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count)
{
    if (left == nullptr || firstFrame < 0 || count <= 0)
        return 0;
    // The output is zeroed even though 0 is returned, so the caller's buffers hold silence, not
    // stale samples.
    if (!m_open) {
        std::fill_n(left, count, 0.0f);
        if (right != nullptr)
            std::fill_n(right, count, 0.0f);
        return 0;
    }
    m_extractor->ReadFrames(left, right, firstFrame, count);
    return count;
}
