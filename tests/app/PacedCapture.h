#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A pipe standing in for a sound interface: the program's preview output is
// an ALSA file PCM writing 32-bit stereo into a FIFO that this reader drains
// at the real-time rate (the file device alone runs as fast as the CPU), so
// deck A plays at its own speed. What was read is kept for numpy.
class PacedCapture {
public:
    static constexpr double kBytesPerSecond = 44100.0 * 2 * 4;

    // `stopWriter` ends the program that writes (on a test's early return
    // the capture goes first, and the program must not write forever).
    PacedCapture(const std::filesystem::path& fifo, std::function<void()> stopWriter)
        : m_fifo(fifo), m_stopWriter(std::move(stopWriter))
    {
        ::mkfifo(fifo.c_str(), 0600);
        m_thread = std::thread([this] { Run(); });
    }
    ~PacedCapture()
    {
        m_paced.store(false);
        m_stopWriter();
        Finish();
    }
    // Stops pacing, drains what the writer left and ends the reader (called
    // once the writing program has ended).
    void Finish()
    {
        m_paced.store(false);
        m_finishing.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Writes what was read so far to `path`.
    void Save(const std::filesystem::path& path)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::ofstream(path, std::ios::binary).write(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()));
    }

private:
    void Run()
    {
        // Opened for reading and writing: the reader is a writer of its own,
        // so the program closing its output and opening it again (a device
        // reconnected) is no end of the stream, and the open never waits.
        const int fd = ::open(m_fifo.c_str(), O_RDWR);
        if (fd < 0)
            return;
        const auto start = std::chrono::steady_clock::now();
        size_t total = 0;
        std::vector<char> chunk(8192);
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0) {
                const ssize_t got = ::read(fd, chunk.data(), chunk.size());
                if (got > 0) {
                    total += static_cast<size_t>(got);
                    {
                        std::lock_guard<std::mutex> guard(m_lock);
                        m_bytes.insert(m_bytes.end(), chunk.begin(), chunk.begin() + got);
                    }
                    if (m_paced.load())
                        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(
                                                                  1e6 * static_cast<double>(total) / kBytesPerSecond)));
                    continue;
                }
            }
            if (m_finishing.load())
                break; // nothing more to read and told to end
        }
        ::close(fd);
    }

    std::filesystem::path m_fifo;
    std::function<void()> m_stopWriter;
    std::atomic<bool> m_paced{true};
    std::atomic<bool> m_finishing{false};
    std::mutex m_lock;
    std::vector<char> m_bytes;
    std::thread m_thread;
};

// A ~/.asoundrc declaring the PCM `name` whose playback goes, 32-bit stereo
// raw, into `raw` (the FIFO a PacedCapture drains); its capture reads zeros.
inline void WriteCapturePcm(const std::filesystem::path& home, const std::string& name,
                            const std::filesystem::path& raw)
{
    std::ofstream(home / ".asoundrc")
        << "pcm." << name << " {\n  type asym\n"
        << "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"/dev/zero\" }\n"
           "  playback.pcm {\n    type route\n    slave {\n      pcm { type file slave.pcm \"null\" file \""
        << raw.string()
        << "\" format \"raw\" }\n      channels 2\n      format S32_LE\n    }\n"
           "    ttable.0.0 1\n    ttable.1.1 1\n  }\n}\n";
}
