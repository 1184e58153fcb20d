/*
 * Turns requests for track frames into reads of whole sectors. ReadFrames walks a request frame by
 * frame and calls FillWindow when a frame lies outside the half-open range m_windowFirst to
 * m_windowEnd, both counted in frames from the track's start. FillWindow maps the frame to a disc
 * address, reads ahead from there and records how much arrived.
 */
#include "formats/AudioCDBufferReader.h"

#include "formats/AudioCDInfo.h"
#include "platform/CdDrive.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kSectorBytes = platform::CdDrive::kSectorBytes;
constexpr int32_t kFramesPerSector = platform::CdDrive::kFramesPerSector;

float Sample(const uint8_t* bytes) { return float(int16_t(uint16_t(bytes[0] | bytes[1] << 8))) * (1.0f / 32768.0f); }

} // namespace

CAudioCDBufferReader::CAudioCDBufferReader(CAudioCDInfo* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CBufferReader(song, cache, raisePriority),
      m_drive(platform::OpenCdDrive(song->GetDriveName())),
      m_startSector(song->GetStartSector()),
      m_lengthSectors(song->GetLengthSectors())
{
    // Makes the base class decode through ReadFrames; its ReadInterleaved is not overridden here
    // and would deliver 0 frames.
    SetInterleavedMode(false);
    if (m_drive)
        m_window.resize(size_t(kWindowSectors) * kSectorBytes);
}

CAudioCDBufferReader::~CAudioCDBufferReader() = default;

bool CAudioCDBufferReader::FillWindow(int64_t frame)
{
    m_windowFirst = m_windowEnd = 0;
    const int64_t sector = frame / kFramesPerSector;
    const int32_t sectors = int32_t(std::min<int64_t>(kWindowSectors, m_lengthSectors - sector));
    if (sector < 0 || sectors <= 0)
        return false;
    // Frame 60,000 of a track that starts at 150 lies in sector 102, so the read begins at address
    // 102 and a full window covers frames 59,976 to 92,315.
    const int64_t lba = int64_t(m_startSector) + sector - platform::CdDrive::kLeadInSectors;
    if (lba < 0 || lba > INT32_MAX)
        return false;
    const int32_t got = m_drive->ReadAudio(int32_t(lba), sectors, m_window.data());
    if (got <= 0)
        return false;
    m_windowFirst = sector * kFramesPerSector;
    m_windowEnd = m_windowFirst + int64_t(std::min(got, sectors)) * kFramesPerSector;
    return true;
}

int32_t CAudioCDBufferReader::ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count)
{
    if (count <= 0 || left == nullptr)
        return 0;
    const int64_t trackFrames = int64_t(m_lengthSectors) * kFramesPerSector;
    // An empty window means the drive did not open, so m_drive is not touched. Once set, failed
    // keeps the rest of the request at zeros without trying the disc again for each frame.
    bool failed = m_window.empty();
    for (int32_t i = 0; i < count; ++i) {
        const int64_t frame = int64_t(firstFrame) + i;
        float l = 0.0f, r = 0.0f;
        if (!failed && frame >= 0 && frame < trackFrames) {
            if (frame < m_windowFirst || frame >= m_windowEnd)
                failed = !FillWindow(frame);
            if (!failed) {
                const uint8_t* bytes = m_window.data() + size_t(frame - m_windowFirst) * 4;
                l = Sample(bytes);
                r = Sample(bytes + 2);
            }
        }
        left[i] = l;
        if (right != nullptr)
            right[i] = r;
    }
    return count;
}
