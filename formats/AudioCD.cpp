/*
 * Reads an audio CD's table of contents on a worker thread and keeps one reference-counted song
 * per track. m_listLock guards m_tracks, so callers can ask for the list while DoWork is still
 * filling it; m_tocRead tells when filling has ended.
 */
#include "formats/AudioCD.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "formats/AudioCDInfo.h"
#include "formats/AudioCDToc.h"
#include "platform/CdDrive.h"

CAudioCD::CAudioCD(std::string driveName)
    : CThreadedTask(u"Audio CD", &CAudioCD::TocThreadProc), m_driveName(std::move(driveName))
{
}

CAudioCD::~CAudioCD()
{
    StopThread();
    std::vector<CSongInfo*> tracks;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        tracks.swap(m_tracks);
    }
    // Sent without the lock and before the release, while the list's references still keep the
    // songs alive.
    if (!tracks.empty())
        SendInternalMessage(kRemoveSongs, &tracks, this);
    ReleaseTracks(tracks);
}

void CAudioCD::TocThreadProc(CThreadedTask& task)
{
    task.OnThreadStart();
    if (!task.IsStopped())
        task.DoWork();
    task.OnThreadEnd();
}

void CAudioCD::DoWork()
{
    if (m_tocRead.load())
        return;
    std::vector<uint8_t> toc;
    std::unique_ptr<platform::CdDrive> drive = platform::OpenCdDrive(m_driveName);
    if (drive && drive->ReadToc(toc)) {
        for (const AudioCDTrack& track : ParseAudioCDToc(toc.data(), toc.size())) {
            if (IsStopped())
                break;
            CSongInfo* song = new CAudioCDInfo(m_driveName, track.startSector, track.lengthSectors, track.number);
            // This reference belongs to m_tracks; the destructor gives it back.
            song->AddRef();
            std::lock_guard<std::mutex> guard(m_listLock);
            m_tracks.push_back(song);
        }
    }
    // Also set after a failed read or a stop, so a later DoWork returns at once.
    m_tocRead.store(true, std::memory_order_release);
}

// Each song gains a reference for the caller, who returns it through ReleaseTracks.
std::vector<CSongInfo*> CAudioCD::GetTracks()
{
    std::lock_guard<std::mutex> guard(m_listLock);
    for (CSongInfo* song : m_tracks)
        song->AddRef();
    return m_tracks;
}

void CAudioCD::ReleaseTracks(std::vector<CSongInfo*>& tracks)
{
    for (CSongInfo* song : tracks)
        song->Release();
    tracks.clear();
}

int32_t CAudioCD::GetTrackCount()
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return int32_t(m_tracks.size());
}
