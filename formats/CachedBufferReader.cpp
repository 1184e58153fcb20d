/*
 * Serves interleaved float reads of any length from one window of frames held in memory, refilled
 * through ReadRawFrames when a read falls outside it.
 */
#include "formats/CachedBufferReader.h"

#include "library/songs/SongInfo.h"

#include <algorithm>

CCachedBufferReader::CCachedBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CBufferReader(song, cache, raisePriority)
{
}

int32_t CCachedBufferReader::ReadInterleaved(float* buffer, int32_t firstFrame, int32_t count)
{
    if (buffer == nullptr || firstFrame < 0 || count <= 0)
        return 0;
    if (m_windowChannels == 0) {
        // Sized once, from the channels this reader delivers.
        int32_t channels = GetChannels();
        if (channels == 0 && GetSong() != nullptr && GetSong()->IsInformationReady())
            channels = GetSong()->IsStereo() ? 2 : 1;
        // With the channel count still unknown nothing is sized, so a later call tries again.
        if (channels == 0)
            return 0;
        m_windowChannels = std::min(channels, 2);
        m_window.assign(size_t(kWindowFrames) * size_t(m_windowChannels), 0.0f);
    }
    const int32_t channels = m_windowChannels;
    int32_t done = 0;
    while (done < count) {
        const int64_t frame = int64_t(firstFrame) + done;
        // Keeps m_windowFirst + kWindowFrames within int32; frames not reached are zeroed below
        // and still counted in the result.
        if (frame > INT32_MAX - kWindowFrames)
            break;
        if (m_windowEnd == 0 || frame < m_windowFirst || frame >= m_windowEnd) {
            // Rounds down to a multiple of the window length W, so frame 2W + 5 loads 2W up to 3W
            // and small steps back often need no refill.
            m_windowFirst = int32_t(kWindowFrames * (frame / kWindowFrames));
            m_windowEnd = m_windowFirst + kWindowFrames;
            ReadRawFrames(m_window.data(), m_windowFirst, kWindowFrames);
            ++m_fills;
        }
        // Cut at the window's end; a request crossing it loops again and refills.
        const int32_t n = int32_t(std::min<int64_t>(count - done, m_windowEnd - frame));
        std::copy_n(m_window.data() + (frame - m_windowFirst) * channels, size_t(n) * size_t(channels),
                    buffer + size_t(done) * size_t(channels));
        done += n;
    }
    if (done < count)
        std::fill(buffer + size_t(done) * size_t(channels), buffer + size_t(count) * size_t(channels), 0.0f);
    return count;
}
