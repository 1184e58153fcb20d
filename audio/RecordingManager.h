#pragma once

#include "core/ThreadedTask.h"
#include "core/ZeroedArrayAllocator.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// CRecordingManager: records interleaved stereo PCM (16- or 24-bit, little
// endian, whole frames) into a WAV or AIFF file. A recording is written
// into "Recording temp" of the library root as "Tarvex Recording <n>"
// (the first n of 1..499 free in "Recording") and moved into "Recording"
// when it is saved under a name. The header's sizes are patched after every
// writer step, so a recording cut by a crash keeps what was written. Very
// long recordings continue in the next free name once a file holds more
// than 1,905,120,000 bytes of sound.
//
// Threads: the producer (the audio thread) only calls Push: a lock-free
// single-producer ring of 660,000 bytes; it never waits, never allocates,
// and a full ring drops whole frames and counts them. The writer thread
// drains the ring into the file when woken (Wake, from the mixer every
// tenth callback, or a test). Start, stop, save and the settings run on the
// GUI thread; the file is guarded by a mutex the audio thread never takes.
class CRecordingManager final : public CThreadedTask {
public:
    static constexpr size_t kRingBytes = 660000;
    static constexpr uint32_t kSplitBytes = 1905120000u;
    static constexpr int kHighestNumber = 499;
    static constexpr int kWaveFormat = 2; // any other format value is AIFF

    CRecordingManager();
    ~CRecordingManager() override;
    CRecordingManager(const CRecordingManager&) = delete;
    CRecordingManager& operator=(const CRecordingManager&) = delete;

    // "Record Format" index + 1: 2 WAV, else AIFF.
    void SetFileFormat(int format) { m_fileFormat = format; }
    int GetFileFormat() const { return m_fileFormat; }
    // Stops a recording, then keeps the bit depth (2 = 24-bit, else 16) and
    // the source (0 mix, 1 aux, 2 mic, 3..6 channel 1..4).
    void SetRecordSource(int bitDepthChoice, int source);
    int GetRecordSource() const { return m_source; }
    int GetBitsPerSample() const { return m_bitDepthChoice == 2 ? 24 : 16; }

    // Opens the next free recording at the rate and starts the writer;
    // false (nothing recorded) when all 499 names are taken or there is no
    // library root.
    bool StartRecording(uint32_t sampleRate);
    // Stops the writer after a last step, patches and closes the file.
    void StopRecording();
    bool IsRecording() const { return m_recording.load(std::memory_order_acquire); }
    // The current file's path (in "Recording temp" until saved).
    std::u16string GetRecordingName() const;

    // Producer: appends whole frames of the current bit depth; returns the
    // bytes taken. Frames that do not fit are dropped and counted.
    size_t Push(const uint8_t* bytes, size_t length);
    // Producer: interleaved stereo floats times the gain, clamped to
    // -1..1 and written as PCM of the current bit depth (never wrapped).
    void PushFloatFrames(const float* interleaved, int frames, float gain);
    uint64_t DroppedFrames() const { return m_droppedFrames.load(std::memory_order_relaxed); }
    uint32_t BytesWritten() const { return m_dataBytes; }
    // Bytes in the ring not yet taken by the writer (any thread; a moment's
    // figure).
    size_t RingBytesUsed() const
    {
        const size_t write = m_write.load(std::memory_order_acquire);
        const size_t read = m_read.load(std::memory_order_acquire);
        return write >= read ? write - read : write + kRingBytes - read;
    }

    // "Tarvex Recording <n>" for the first n free in "Recording" (by the
    // current format's extension); none when all are taken.
    std::optional<std::u16string> MakeRecordingFileName() const;
    // Moves recordings an earlier run left in "Recording temp" (cut by a
    // crash or power loss, or never saved) into "Recording": under their
    // own name when it is free there, else under the first free number.
    // Every recording does this before it picks its name, so it never
    // writes over one (also not over a recording whose save was refused). Returns how many were kept.
    int KeepLeftoverRecordings();
    // Moves the last recording into "Recording" as `name` (".wav" or ".aif"
    // added unless it ends so, in any case). Only a plain file name is
    // taken (not empty, no '/' or '\', no leading dot, no ".."), only
    // while no file is open, and an existing file is never replaced.
    enum class ESaveResult { kSaved, kBadName, kNameTaken, kNothingToSave, kFailed };
    ESaveResult SaveRecording(const std::u16string& name);
    bool SaveRecordingAs(const std::u16string& name) { return SaveRecording(name) == ESaveResult::kSaved; }

    // The length of the current recording (or of the last one, until the
    // next starts) in milliseconds: the frames the producer gave it at the
    // rate it started with. Any thread.
    uint32_t GetRecordingMilliseconds() const;
    // GUI thread: the largest sample magnitude of each channel (times the
    // gain, before clamping) that the producer gave since the last reading,
    // recording or not, and whether one reached full scale. False (and the
    // values untouched) when nothing arrived since.
    bool ReadLevelMeters(float& left, float& right, bool& clipped);

    // Tests: a smaller split size; a writer that stalls before each step.
    static void SetSplitBytesForTesting(uint32_t bytes);
    static void SetWriterStallForTesting(uint32_t milliseconds);

private:
    void DoWork() override;
    void OnThreadEnd() override;
    void WriterStep();
    void MeterFrames(const float* interleaved, int frames, float gain);
    bool CreateFile(uint32_t sampleRate);
    bool OpenNextFile(uint32_t sampleRate); // with the file lock held
    void FinishFile();
    void PatchHeader();
    void WriteHeader();
    std::u16string Extension() const;
    static std::optional<std::u16string> FreeRecordingName(const std::u16string& extension);
    size_t FrameBytes() const { return static_cast<size_t>(GetBitsPerSample() / 8 * 2); }

    // The ring: the producer owns m_write, the writer m_read. It and the
    // writer's buffer are untouched zero pages until the first recording,
    // which writes the ring's pages once before the audio thread may push
    // (no page is first touched on the audio thread).
    ZeroedArray<uint8_t> m_ring;
    bool m_ringTouched = false;
    std::atomic<size_t> m_write{0};
    std::atomic<size_t> m_read{0};
    std::atomic<uint64_t> m_droppedFrames{0};
    std::atomic<size_t> m_frameBytes{4};
    ZeroedArray<uint8_t> m_work;
    static constexpr int kConvertFrames = 1024;
    uint8_t m_convert[kConvertFrames * 6] = {};

    mutable std::mutex m_fileLock;
    std::FILE* m_file = nullptr;
    std::u16string m_path;
    uint32_t m_sampleRate = 44100;
    uint32_t m_dataBytes = 0;
    int m_fileBits = 16;
    bool m_fileIsWave = true;
    uint64_t m_loggedDrops = 0;

    int m_fileFormat = kWaveFormat;
    int m_bitDepthChoice = 0;
    int m_source = 0;
    std::atomic<bool> m_recording{false};

    // Elapsed time: frames taken since the start, at the start's rate.
    std::atomic<uint64_t> m_framesTaken{0};
    std::atomic<uint32_t> m_clockRate{44100};
    // Level readings: the producer raises the peaks and marks them fresh,
    // the GUI takes them (a peak lost to a race costs one reading).
    std::atomic<float> m_peak[2] = {{0.0f}, {0.0f}};
    std::atomic<bool> m_clipped{false};
    std::atomic<bool> m_levelFresh{false};
};

// Gives the mixer the recorder (null takes it away): its record tap feeds
// the recorder its record source (the master mix or a device input pair),
// and every tenth callback wakes the writer.
// The recorder must outlive its attachment; detach with the stream closed.
void AttachRecordingManagerToInputs(CRecordingManager* recorder);
