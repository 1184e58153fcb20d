/*
 * Gives the tag writers their shared machinery: a write-permission test, a worker loop, a source
 * stream and a replacement file. A full rewrite opens the source, starts the replacement, writes
 * to it and ends either in ReplaceOriginal, which commits it, or in DiscardTemp, which drops it.
 * Failures gather in m_error, which nothing here clears again.
 */
#include "formats/TagWriter.h"

#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "platform/FileStatus.h"

bool CheckSongWritable(CSongInfo* song)
{
    if (song == nullptr)
        return false;
    bool readOnly = true;
    // A symlinked song is looked at through the link, at its file.
    if (song->HasPath())
        readOnly = !platform::AnyWritePermissionBit(WideToUtf8(song->GetPath()));
    if (readOnly != song->IsReadOnly())
        song->SetReadOnly(readOnly);
    return !readOnly;
}

CTagWriter::CTagWriter(CSongInfo* song)
    : CThreadedTask(u"CTagWriter", song != nullptr ? &CTagWriter::TagWriterThreadProc : nullptr), m_song(song)
{
}

CTagWriter::~CTagWriter()
{
    // The worker stops first, because a step still running could be using the streams released
    // below.
    StopThread();
    CloseSource();
    // Inside a destructor this call runs this class's DiscardTemp, not an override of a derived
    // writer.
    DiscardTemp();
}

void CTagWriter::TagWriterThreadProc(CThreadedTask& task)
{
    task.OnThreadStart();
    while (!task.IsStopped()) {
        task.Sync().Wait(0);
        // The stop flag is tested again because it may have been set while the thread was waiting.
        if (!task.IsStopped())
            static_cast<CTagWriter&>(task).ThreadStep();
    }
    task.OnThreadEnd();
}

bool CTagWriter::OpenSource()
{
    CloseSource();
    if (m_song == nullptr || !CheckSongWritable(m_song) || !m_song->HasPath())
        return false;
    m_source = std::fopen(WideToUtf8(m_song->GetPath()).c_str(), "rb");
    return m_source != nullptr;
}

bool CTagWriter::CreateTemp()
{
    if (m_song == nullptr || !m_song->HasPath())
        return false;
    return m_replacement.Begin(WideToUtf8(m_song->GetPath()));
}

bool CTagWriter::WriteTemp(const void* bytes, size_t length)
{
    if (!m_replacement.Write(bytes, length)) {
        m_error = true;
        return false;
    }
    return true;
}

void CTagWriter::CloseSource()
{
    if (m_source != nullptr) {
        std::fclose(m_source);
        m_source = nullptr;
    }
}

void CTagWriter::DiscardTemp()
{
    m_replacement.Discard();
}

bool CTagWriter::CheckFileErrors()
{
    if (TempStream() != nullptr && std::ferror(TempStream()))
        m_error = true;
    const bool sourceError = m_source != nullptr && std::ferror(m_source);
    if (sourceError)
        m_error = true;
    return sourceError;
}

bool CTagWriter::ReplaceOriginal()
{
    if (!m_replacement.IsOpen() || m_song == nullptr || !m_song->HasPath()) {
        // Nothing to put in place (the song was read-only or the temporary
        // file could not be made): a failure, never a success.
        DiscardTemp();
        m_error = true;
        return false;
    }
    // Both handles on the old file, the writer's and the song's own, are given up before the new
    // file takes its place.
    CloseSource();
    m_song->CloseFile();
    const bool ok = m_replacement.Commit();
    if (!ok)
        m_error = true;
    return ok;
}
