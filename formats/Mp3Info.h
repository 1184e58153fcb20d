#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Lock.h"
#include "core/ReferenceCounter.h"
#include "formats/Mp3FrameScan.h"
#include "library/SongInfo.h"

class CMpegFileSource;

// True for a path longer than four characters that ends in ".mp3" (any
// case) and whose file name and path do not begin with a dot.
bool IsMp3File(const char16_t* path);

// CMp3Info: the song record of an MP3 file. Finds the file's frames with
// the stepped frame scan, keeps the frame index and derives the song's
// audio facts (version, layer, rate, mode, length, bitrate, size) and their
// texts from the frames.
//
// Threads: the scan steps (Run) run on the reader thread of a deck or
// player that has the song loaded, one at a time (the background-scan lock);
// the frame index is read by reader threads under its own lock; facts that
// other threads read are atomics. The base record's contract holds for the
// rest.
class CMp3Info : public CSongInfo {
public:
    CMp3Info(uint16_t volumeKey, const char16_t* path, bool stampDateAdded);
    ~CMp3Info() override;

    // ---- Format slots.
    void ReadSongInfo() override;
    // The MP3 record opens its own handles.
    bool OpenFile() override { return false; }
    void CloseFile() override;
    void ReleaseFile() override { CloseFile(); }
    bool IsTaggedFormat() override { return true; }
    void SetWriteTagsAfterScan(bool write) override { m_writeTagsAfterScan = write; }
    void RequestFrameScan() override;
    bool BeginBackgroundScan() override;
    void EndBackgroundScan() override;
    CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority) override;

    // ---- The song's task: the scan steps.
    float GetPriority(uint32_t now) override;
    void Run() override;

    // ---- Facts.
    int32_t SamplesPerFrame() const { return MpegSamplesPerFrame(m_layer.load(), m_mpeg1.load() == 1); }
    int32_t GetLayer() const { return m_layer.load(); }
    int32_t GetMpeg1Flag() const { return m_mpeg1.load(); }
    int32_t GetRateIndex() const { return m_rateIndex.load(); }
    int32_t GetChannelMode() const { return m_channelMode.load(); }
    double GetAverageBitrate() const { return m_averageBitrate.load(); }
    int32_t GetSize() const { return m_size.load(); }
    bool IsScanRequested() const { return m_scanRequested.load(); }

    // ---- Frame index: offset of frame n (0 while the index is not
    // complete or n is outside it), the frame count and the complete flag.
    int32_t GetFrameOffset(int32_t n);
    int32_t GetFrameCount();
    bool IsFrameIndexComplete();

    // Lock slots of the file-lock helpers.
    CReferenceLock** FileLockSlot() { return &m_fileLock; }
    CReferenceLock** ScanFileLockSlot() { return &m_scanFileLock; }

    // Time of the last scan step (one value for all songs).
    static uint32_t LastScanStepTime();

private:
    void ScanFrames(int n);
    void PublishFacts();
    void CloseScanSource();

    std::atomic<bool> m_scanRequested{false};
    std::atomic<bool> m_tagsAfterScanPending{false};
    std::atomic<bool> m_writeTagsAfterScan{true};
    std::atomic<int32_t> m_mpeg1{0};
    std::atomic<int32_t> m_rateIndex{0};
    std::atomic<int32_t> m_layer{0};
    std::atomic<int32_t> m_channelMode{0};
    std::atomic<uint32_t> m_totalSamples{0};
    std::atomic<int32_t> m_size{0};
    std::atomic<double> m_averageBitrate{0};
    std::atomic<double> m_rate{0};

    CReferenceLock* m_fileLock = nullptr;
    CReferenceLock* m_scanFileLock = nullptr;
    CReferenceLock* m_backgroundScanLock = nullptr;

    // The running scan (under the scan-file lock).
    std::unique_ptr<CMpegFileSource> m_scanSource;
    CMp3FrameScan m_scan;

    // The frame index (under m_indexLock): absolute file offsets.
    CLock m_indexLock;
    std::vector<int32_t> m_offsets;
    bool m_indexComplete = false;
};
