#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Lock.h"
#include "core/ReferenceCounter.h"
#include "formats/ID3TagHandler.h"
#include "formats/Mp3FrameScan.h"
#include "formats/MpegHeaderCheck.h"
#include "library/songs/SongInfo.h"

class CMpegFileSource;
class IMpegByteSource;

// True for a path longer than four characters that ends in ".mp3" (any
// case) and whose file name does not begin with a dot.
bool IsMp3File(const char16_t* path);

// CMp3Info: the song record of an MP3 file. Reads the file's ID3v1 and
// ID3v2 tags through its own tag handler, finds the file's frames (from the
// frame index stored in the tag, or with the stepped frame scan), keeps the
// frame index and derives the song's audio facts (version, layer, rate,
// mode, length, bitrate, size) and their texts from the frames.
//
// Threads: tag reads (ReadSongInfo, ReadTagLayout, ReadOverviewFromTags)
// run on whichever thread asks and hold the file lock, which the reader's
// thread start also takes around its search for the stored index; the scan
// steps (Run) run on the reader thread of a deck or player that has the song
// loaded, one at a time (the background-scan lock); the frame index is read
// by reader threads under its own lock; facts that other threads read are
// atomics. The tag handler belongs to whoever holds the file lock, and to
// the song writer's thread while it writes the song (the writer defers songs
// that are loaded). The base record's contract holds for the rest.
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
    // A CMp3TagWriter working with this record's tag handler.
    CTagWriter* CreateTagWriter() override;
    // Forgets the embedded picture, then locates it in the tag; false when
    // the file lock is busy (nothing read).
    bool ReadTagLayout() override;
    // The stored Overview item into the tag handler's rows.
    void ReadOverviewFromTags() override;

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
    int64_t GetFrameOffset(int32_t n);
    int32_t GetFrameCount();
    bool IsFrameIndexComplete();

    // Lock slots of the file-lock helpers.
    CReferenceLock** FileLockSlot() { return &m_fileLock; }
    CReferenceLock** ScanFileLockSlot() { return &m_scanFileLock; }

    // Time of the last scan step (one value for all songs).
    static uint32_t LastScanStepTime();

    // ---- The stored frame index (the "Offsets_" item of the ID3v2 tag).
    // Reads the item's payload: the facts, their texts and the offsets
    // relative to the first frame (the index stays incomplete until
    // FindFirstFrame sets its base). An item whose frame count does not fit
    // its payload, or whose rate, mode or layer values are out of range, is
    // ignored: false, nothing changed.
    bool ReadStoredFrameIndex(const uint8_t* payload, size_t length);
    // One step of the search for the first frame after the ID3v2 tag: up to
    // 256 byte positions from position (0 on the first call: the audio
    // start). Found: the index's base is the frame's offset and the index is
    // complete. Answers true when the search must be called again.
    bool FindFirstFrame(IMpegByteSource& source, int64_t& position, int64_t& fileSize);
    // The reader's thread start, holding the file lock: clears the index,
    // looks for the stored item and, when it is usable, searches the first
    // frame until found, the end, or stopping() answers true. Sets the
    // information-ready flag to the index's complete flag; true when the
    // stored item was used.
    bool LoadStoredFrameIndex(const std::function<bool()>& stopping);
    int64_t GetFrameIndexBase();
    // After the file was rewritten with the audio moved by delta bytes (a
    // tag of another length): a complete index follows the frames.
    void ShiftFrameIndex(int64_t delta);

    CID3TagHandler& GetTagHandler() { return File().tagHandler; }

private:
    void ScanFrames(int n);
    void PublishFacts();
    void PublishLengthAndRateTexts();
    // The texts of the stream's facts as the song shows them.
    struct SFactTexts {
        double bitrate = 0.0;
        double rate = 0.0;
        uint32_t totalSamples = 0;
        int32_t size = 0;
        std::u16string bitrateText, rateText, lengthText, sizeText;
        void Make(double bitrateNow, double rateNow, uint32_t totalSamplesNow, int32_t sizeNow);
    };
    void PublishLengthAndRateTexts(const SFactTexts& texts);
    void CloseScanSource();
    void ReadFileTags();

    std::atomic<bool> m_scanRequested{false};
    std::atomic<bool> m_tagsAfterScanPending{false};
    std::atomic<bool> m_writeTagsAfterScan{true};
    // The stream's header facts, each 0 to 3 (the scan takes them from
    // two-bit header fields; a stored index with others is refused): a byte
    // each, so that the record stays in a 304-byte heap block.
    std::atomic<int8_t> m_mpeg1{0};
    std::atomic<int8_t> m_rateIndex{0};
    std::atomic<int8_t> m_layer{0};
    std::atomic<int8_t> m_channelMode{0};
    std::atomic<uint32_t> m_totalSamples{0};
    std::atomic<int32_t> m_size{0};
    std::atomic<double> m_averageBitrate{0};
    std::atomic<double> m_rate{0};

    CReferenceLock* m_fileLock = nullptr;
    CReferenceLock* m_scanFileLock = nullptr;
    CReferenceLock* m_backgroundScanLock = nullptr;

    // The running scan (under the scan-file lock).
    std::unique_ptr<CMpegFileSource> m_scanSource;

    // What only a record whose file is read, scanned or written needs: made
    // on first use and kept until the record goes, so the records of a large
    // library that no one opened stay small.
    struct FileState {
        CMp3FrameScan scan;
        // Used with the file lock held (see the thread contract).
        CID3TagHandler tagHandler;
        // The first-frame search's header test.
        CMpegHeaderCheck headerCheck;
        // The frame index (under indexLock): frame n lies at indexBase +
        // offsets[n] (base 0 after a scan, whose offsets are absolute). A
        // record without file state has no index.
        mutable CLock indexLock;
        std::vector<int32_t> offsets;
        int64_t indexBase = 0;
        bool indexComplete = false;
        // PublishFacts' texts (its task runs again and again once the scan
        // is done): made again only when a fact changed. Under the song data
        // lock (the song's task and a reader's thread both publish).
        SFactTexts publishedFacts;
        bool publishedFactsKnown = false;
    };
    // The file state, made on the first call (any thread; one of two racing
    // callers' copies wins, the other is dropped).
    FileState& File();
    std::atomic<FileState*> m_file{nullptr};
};
