#pragma once

#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CSongInfo;

// CAudioCD: the disc in one CD drive (named as platform/CdDrive.h names
// drives) and its list of track records (formats/AudioCDInfo.h). Its own
// thread reads the table of contents once when started and lists one record
// per audio track; a table that can not be read leaves the list empty.
//
// Deleting the CD stops and joins its thread, then sends kRemoveSongs (data:
// a std::vector<CSongInfo*>* of the listed tracks, each referenced for the
// call; sender: the CD) and releases the tracks.
//
// Threads: the owner (the CD manager, on the GUI thread) starts, stops and
// deletes it; the table thread fills the list under the list's lock; any
// thread reads the list through GetTracks.
class CAudioCD : public CThreadedTask {
public:
    explicit CAudioCD(std::string driveName);
    ~CAudioCD() override;

    const std::string& GetDriveName() const { return m_driveName; }

    // The listed tracks, in disc order, each with a reference the caller
    // releases (ReleaseTracks).
    std::vector<CSongInfo*> GetTracks();
    static void ReleaseTracks(std::vector<CSongInfo*>& tracks);
    int32_t GetTrackCount();
    // True once the table thread has finished (with or without tracks).
    bool IsTocRead() const { return m_tocRead.load(std::memory_order_acquire); }

    // Reads the table and lists the tracks (the thread's one step).
    void DoWork() override;

private:
    static void TocThreadProc(CThreadedTask& task);

    std::string m_driveName;
    std::mutex m_listLock;
    std::vector<CSongInfo*> m_tracks;
    std::atomic<bool> m_tocRead{false};
};
