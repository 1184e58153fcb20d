#pragma once

#include "platform/FileReplacement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes interleaved 32-bit float samples as a WAVE file (format tag 3,
// IEEE float, with the fact chunk; a 58-byte header). The sizes in the
// header are written at Close, so a file can be written block by block.
// The file is written as a replacement of its destination
// (platform/FileReplacement.h) and put in place only once complete; a
// failed write leaves what was there before and no temporary file. A
// destination that is a folder, device or FIFO is refused. Samples are
// gathered and written in pieces of kBufferBytes, so a writer fed small
// blocks makes few large writes; a failed write shows at the Write that
// passes the gathered piece on, or at Close.
//
// Threads: one writer per thread; nothing shared.
class CFloatWaveWriter {
public:
    static constexpr size_t kHeaderBytes = 58;
    static constexpr size_t kBufferBytes = 256 * 1024;

    CFloatWaveWriter() = default;
    ~CFloatWaveWriter();
    CFloatWaveWriter(const CFloatWaveWriter&) = delete;
    CFloatWaveWriter& operator=(const CFloatWaveWriter&) = delete;

    // Starts the file (channels 1..8, rate 1..768000). False with a reason
    // in Error() when the arguments are out of range or it cannot be created.
    bool Open(const std::string& path, int channels, uint32_t rate);
    // Appends `frames` interleaved frames. False when the file would pass
    // the 4 GiB limit of the format or a write failed.
    bool Write(const float* samples, size_t frames);
    // Completes the header and puts the file in place. False on any failure
    // (the temporary file is removed).
    bool Close();
    // Drops what was written.
    void Abandon();

    bool IsOpen() const { return m_file.IsOpen(); }
    uint64_t FramesWritten() const { return m_frames; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& reason);
    // Writes the gathered samples out.
    bool Flush();

    platform::CFileReplacement m_file;
    std::string m_path;
    std::string m_error;
    int m_channels = 0;
    uint32_t m_rate = 0;
    uint64_t m_frames = 0;
    bool m_failed = false;
    std::vector<unsigned char> m_pending; // samples not written yet
};

// The whole file at once (samples interleaved, channels per frame); the
// reason of a failure in *error when given.
bool WriteFloatWave(const std::string& path, const std::vector<float>& samples, int channels, uint32_t rate,
                    std::string* error = nullptr);
