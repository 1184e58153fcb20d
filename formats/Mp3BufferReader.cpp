/*
 * Feeds the buffer reader with samples decoded from an MPEG file. The worker first tries to load a
 * stored frame index and asks for a scan if that does not do; PrepareBuffers then opens the source
 * and decoder once the song's information is ready, and ReadFrames decodes through the index.
 * Until both are available, reads deliver silence. A loss of synchronisation closes the decoder
 * and asks for a new scan.
 */
#include "formats/Mp3BufferReader.h"

#include "core/TextConversion.h"
#include "formats/Mp3FileLock.h"
#include "formats/Mp3Info.h"
#include "formats/MpegFileSource.h"

#include <algorithm>

int32_t CMp3BufferReader::CIndex::FrameCount()
{
    // An index still being built counts as no frames, so a partial one is not used.
    return m_song != nullptr && m_song->IsFrameIndexComplete() ? m_song->GetFrameCount() : 0;
}

int64_t CMp3BufferReader::CIndex::FrameOffset(int32_t k) { return m_song != nullptr ? m_song->GetFrameOffset(k) : 0; }

void CMp3BufferReader::CSink::SetCorrupt(const char* text)
{
    if (m_song != nullptr)
        m_song->SetCorrupt(true, Latin1ToWide(text).c_str());
}

CMp3BufferReader::CMp3BufferReader(CMp3Info* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CBufferReader(song, cache, raisePriority),
      m_mp3(song),
      m_index(song),
      m_sink(song),
      m_decoder(std::make_unique<CMpegDecoder>()),
      m_samples(*m_decoder, m_index)
{
    SetInterleavedMode(false);
}

CMp3BufferReader::~CMp3BufferReader()
{
    // The worker must be gone before the decoder goes.
    StopThread();
    CloseDecoder();
}

void CMp3BufferReader::CloseDecoder()
{
    // The decoder was opened on *m_source, so it is closed before the source is destroyed.
    m_decoder->Close();
    // A held source stands for one counted open file, so repeated calls lower the count only once.
    if (m_source) {
        m_source.reset();
        if (m_mp3 != nullptr)
            m_mp3->DecrementOpenFileCount();
    }
    m_opened = false;
}

void CMp3BufferReader::OnThreadStart()
{
    if (m_mp3 == nullptr || m_mp3->IsFrameIndexComplete())
        return;
    // One pass with the file lock held; while another thread reads the
    // song's tags, wait on the wake event (20 ms at most) and try again.
    bool passed = false;
    while (!passed && !m_mp3->IsFrameIndexComplete() && !IsStopped() && !m_mp3->IsScanRequested()) {
        if (!TryAcquireFileLock(m_mp3->FileLockSlot())) {
            Sync().Wait(20);
            continue;
        }
        // Tested again because the state may have changed while waiting for the lock.
        if (!m_mp3->IsFrameIndexComplete() && !IsStopped() && !m_mp3->IsScanRequested())
            m_mp3->LoadStoredFrameIndex([this]() { return IsStopped(); });
        ReleaseFileLock(m_mp3->FileLockSlot());
        // Set whether or not the load succeeded; the scan request below covers a failure.
        passed = true;
    }
    if (!IsStopped() && (!m_mp3->IsFrameIndexComplete() || m_mp3->GetLayer() == 0))
        m_mp3->RequestFrameScan();
}

bool CMp3BufferReader::PrepareBuffers()
{
    if (m_opened)
        return true;
    if (m_mp3 == nullptr || !m_mp3->IsInformationReady())
        return false;
    auto source = std::make_unique<CMpegFileSource>(WideToUtf8(m_mp3->GetPath()));
    bool ok = source->IsOpen();
    if (ok) {
        // Counted only together with storing the source. If the file did not open, CloseDecoder
        // finds no source and leaves the count alone.
        m_mp3->IncrementOpenFileCount();
        m_source = std::move(source);
        ok = m_decoder->Open(*m_source, m_mp3->GetLayer(), m_mp3->SamplesPerFrame(), m_mp3->GetChannelMode(),
                             m_mp3->GetMpeg1Flag(), m_mp3->GetRateIndex(), m_mp3->GetFrameOffset(0), &m_sink);
    }
    if (!ok) {
        CloseDecoder();
        m_mp3->SetCorrupt(true, u"Corrupt file: This mp3 is completely invalid and is not playable");
        return false;
    }
    m_opened = true;
    m_samples.Invalidate();
    return CBufferReader::PrepareBuffers();
}

int32_t CMp3BufferReader::ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count)
{
    if (count <= 0)
        return 0;
    // An owner that fills blocks without the worker may not have called
    // PrepareBuffers; open here then (never on the worker, which prepares
    // before every fill).
    if (!m_opened && m_mp3 != nullptr && m_mp3->IsInformationReady())
        PrepareBuffers();
    if (m_mp3 == nullptr || !m_opened || !m_mp3->IsInformationReady() || !m_mp3->IsFrameIndexComplete()) {
        std::fill(left, left + count, 0.0f);
        if (right != nullptr)
            std::fill(right, right + count, 0.0f);
        // Reports the full count, so the caller sees silence and not a short read.
        return count;
    }
    // Underflows count only during analysis reads, and the setting is switched off again straight
    // after the read.
    m_decoder->SetCountUnderflows(IsAnalysisRead());
    const int32_t n = m_samples.Read(left, right, firstFrame, count);
    m_decoder->SetCountUnderflows(false);
    if (m_samples.LostSynchronisation()) {
        m_mp3->SetCorrupt(true, u"Corrupt file: This mp3 lost synchronization between the frame index and the frames");
        // Withdrawing the information keeps later calls from reopening the decoder on the faulty
        // index; they return silence until it is ready again.
        m_mp3->SetInformationReady(false);
        m_mp3->SetOverviewComplete(true);
        CloseDecoder();
        m_mp3->RequestFrameScan();
        return 0;
    }
    return n;
}
