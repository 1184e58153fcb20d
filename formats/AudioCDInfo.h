#pragma once

#include "library/songs/SongInfo.h"

#include <cstdint>
#include <string>

// CAudioCDInfo: the song record of one audio track of a CD. Made only by
// the CD that lists it (formats/AudioCD.h) or, for the tools, from a track
// path by CreateAudioCDTrackForPath. Its values are fixed at construction:
// path "cdrom:<drive>/Track <n>" (the drive's name, as "sr0" or "image"),
// title "Track <n>", 44,100 Hz stereo, length in frames = sectors x 588
// (one audio sector holds 588 frames), the length and sample-rate texts,
// information ready. No tags, no tag writer, no stored overview.
//
// Threads: the fixed values are written before the record is shared; the
// base record's contract holds for the rest.
class CAudioCDInfo : public CSongInfo {
public:
    static constexpr double kSampleRate = 44100.0;
    static constexpr int32_t kFramesPerSector = 588;
    // The prefix of every CD track path.
    static constexpr const char16_t* kPathPrefix = u"cdrom:";

    // startSector: the track's address with the 150-sector lead-in.
    CAudioCDInfo(const std::string& driveName, int32_t startSector, int32_t lengthSectors, int32_t trackNumber);
    ~CAudioCDInfo() override;

    CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority) override;
    CTagWriter* CreateTagWriter() override { return nullptr; }
    bool IsTaggedFormat() override { return false; }
    // A CD track is no file: the missing-file check leaves it alone.
    bool HasFile() override { return false; }
    bool HasOverview() override { return false; }
    void ReadOverviewFromTags() override {}

    const std::string& GetDriveName() const { return m_driveName; }
    int32_t GetStartSector() const { return m_startSector; }
    int32_t GetLengthSectors() const { return m_lengthSectors; }
    int32_t GetCDTrackNumber() const { return m_trackNumber; }
    int64_t GetLengthFrames() const { return int64_t(m_lengthSectors) * kFramesPerSector; }

    // "cdrom:sr0/Track 1".
    static std::u16string TrackPath(const std::string& driveName, int32_t trackNumber);
    // Splits a track path; false for anything that is not one (a drive name
    // of letters and digits, "/Track ", a track number of 1..99).
    static bool ParseTrackPath(const char16_t* path, std::string& driveName, int32_t& trackNumber);

private:
    std::string m_driveName;
    int32_t m_startSector;
    int32_t m_lengthSectors;
    int32_t m_trackNumber;
};

// The record of a track path's track, read from the drive's table of
// contents now (null when the path is no track path, the drive does not
// answer or has no such track). The caller takes the first reference.
CAudioCDInfo* CreateAudioCDTrackForPath(const char16_t* path);
