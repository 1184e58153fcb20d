/*
 * Finds the frames of an MPEG audio file and derives the song's facts from them. Start clears all
 * former results and binds a byte source; Step then walks m_position through the file, and each
 * accepted frame feeds the counters and the offset list. When no further word can be read, or a
 * frame runs past the end, Finish turns the counters into majority values, copies the offsets into
 * one array and sets m_complete, after which Step changes nothing. Frame lengths here leave out
 * the 4 header bytes, so the next frame lies 4 + length further on.
 */
#include "formats/Mp3FrameScan.h"

#include <cmath>
#include <algorithm>
#include <climits>
#include <cstdio>

#include "formats/MpegTables.h"

const char kMp3TextNoValidFrames[] = "Corrupt file: This mp3 contains no valid frames";
const char kMp3TextInvalidAudioData[] = "Corrupt file: This file contains invalid audio data";
const char kMp3TextMultipleLayers[] = "Unsupported file: This mp3 contains multiple layers";

bool IsAcceptedFrameHeader(CMpegHeaderCheck& check, uint32_t word)
{
    const MpegHeaderFields f(word);
    return check.IsValidHeader(word) && f.rateIndex != 3 && f.bitrateIndex != 0 && f.bitrateIndex != 15 &&
           f.layer != 0 && f.layer <= 3;
}

namespace {

// Puts the first byte highest: FF FB 90 64 gives 0xFFFB9064. Fewer than 4 bytes before the end
// count as a failure and leave word untouched; the scan takes that as its end.
bool ReadWordAt(IMpegByteSource& source, int64_t at, uint32_t& word)
{
    uint8_t b[4];
    if (at < 0 || source.ReadAt(at, b, 4) != 4)
        return false;
    word = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

} // namespace

bool IsMpegStreamStart(IMpegByteSource& source, CMpegHeaderCheck& check, int64_t position)
{
    const int64_t size = source.Size();
    uint32_t first = 0;
    if (!ReadWordAt(source, position, first) || !IsAcceptedFrameHeader(check, first))
        return false;
    int64_t at = position;
    uint32_t word = first;
    // found counts the headers that agreed so far, and the fourth settles the matter before its
    // own end is looked at. With length 413, a header at 1000 puts the next one at 1000 + 4 + 413
    // = 1417.
    for (int found = 1;; ++found) {
        const MpegHeaderFields f(word);
        const int32_t length = GetMpegFrameLength(f.versionBit, f.layer, f.bitrateIndex, f.rateIndex, f.padding, nullptr);
        if (length < 0)
            return false;
        if (found >= kMp3StreamStartFrames)
            return true;
        const int64_t next = at + 4 + length;
        if (next > size)
            return found > 1; // a run whose last frame the end cuts
        // A single frame is enough here, whereas a single frame cut by the end was refused just
        // above.
        if (next == size)
            return true;
        if (size - next == 128) {
            uint8_t tag[3] = {};
            if (source.ReadAt(next, tag, 3) == 3 && tag[0] == 'T' && tag[1] == 'A' && tag[2] == 'G')
                return true;
        }
        // Each header is compared with the first one, not with its neighbour, so a run cannot
        // drift away step by step.
        if (!ReadWordAt(source, next, word) || !IsAcceptedFrameHeader(check, word) || !MpegHeadersAgree(first, word))
            return false;
        at = next;
    }
}

void CFrameOffsetList::Append(int32_t offset)
{
    if (m_chunks.empty() || m_chunks.back()->used == kChunkSize)
        m_chunks.push_back(std::make_unique<Chunk>());
    Chunk& c = *m_chunks.back();
    c.offsets[c.used++] = offset;
}

int32_t CFrameOffsetList::Count() const
{
    int32_t n = 0;
    for (const auto& c : m_chunks)
        n += c->used;
    return n;
}

std::vector<int32_t> CFrameOffsetList::ToVector() const
{
    std::vector<int32_t> all;
    all.reserve(size_t(Count()));
    for (const auto& c : m_chunks)
        all.insert(all.end(), c->offsets, c->offsets + c->used);
    return all;
}

void CMp3FrameScan::Start(IMpegByteSource& source, int64_t audioStart)
{
    *this = CMp3FrameScan();
    m_source = &source;
    m_fileSize = source.Size();
    m_position = audioStart < 0 ? 0 : audioStart;
    m_check = std::make_unique<CMpegHeaderCheck>();
    m_started = true;
}

bool CMp3FrameScan::ReadWord(int64_t at, uint32_t& word) { return ReadWordAt(*m_source, at, word); }

float CMp3FrameScan::Progress() const
{
    if (m_complete)
        return 1.0f;
    return m_fileSize > 0 ? float(double(m_position) / double(m_fileSize)) : 0.0f;
}

bool CMp3FrameScan::Step(int n)
{
    if (m_complete || !m_started)
        return m_complete;
    // Counts accepted frames only. Bytes slid over are not counted, so a call that crosses a long
    // stretch of other data does more work than n suggests.
    int accepted = 0;
    uint32_t h = 0;
    bool atEnd = !ReadWord(m_position, h);
    while (!atEnd && accepted < n) {
        const MpegHeaderFields f(h);
        // A frame right after the previous one continues the stream; any
        // other must start a believable one.
        const bool follows = m_lastAccepted > 0 && m_position == m_lastAccepted + m_lastLength;
        if (IsAcceptedFrameHeader(*m_check, h) && (follows || IsMpegStreamStart(*m_source, *m_check, m_position))) {
            int32_t bitrate = 0;
            const int32_t length =
                GetMpegFrameLength(f.versionBit, f.layer, f.bitrateIndex, f.rateIndex, f.padding, &bitrate);
            if (length < 0 || m_position + length > m_fileSize) {
                // The frame runs past the end: the scan ends here, with the
                // scan position (and so the size) at that frame.
                atEnd = true;
                break;
            }
            ++m_layerCount[f.layer];
            ++m_rateCount[f.rateIndex];
            ++m_versionCount[f.versionBit];
            if (f.channelMode == 3)
                ++m_singleCount;
            else
                ++m_otherModeCount;
            ++m_modeCount[f.channelMode];
            m_bitrateSum += bitrate;
            const int64_t p = m_position + 4;
            // Both positions lie just behind a header, so adjoining frames differ by exactly
            // length + 4. After a frame at 1000 with length 413, one at 1417 gives 1421 - 1004 =
            // 417 and no text; one at 1418 gives 418 and a text. Each gap adds its own text.
            if (m_lastAccepted > 0 && p - m_lastAccepted > m_lastLength + 4)
                m_corruptTexts.push_back(kMp3TextInvalidAudioData);
            m_lastAccepted = p;
            m_lastLength = length;
            m_list.Append(int32_t(m_position));
            ++m_frameCount;
            m_position += 4 + length;
            ++accepted;
            atEnd = !ReadWord(m_position, h);
        } else {
            ++m_position;
            atEnd = !ReadWord(m_position, h);
        }
    }
    if (atEnd)
        Finish();
    return m_complete;
}

void CMp3FrameScan::Finish()
{
    if (m_frameCount == 0)
        m_corruptTexts.push_back(kMp3TextNoValidFrames);
    m_rateIndex = 0;
    // The strict comparison keeps the lower index on a tie; the channel mode below is chosen the
    // same way.
    for (int i = 1; i < 4; ++i)
        if (m_rateCount[i] > m_rateCount[m_rateIndex])
            m_rateIndex = i;
    m_mpeg1 = m_versionCount[1] > m_versionCount[0] ? 1 : 0;
    m_stereo = m_otherModeCount > m_singleCount;
    m_channelMode = 0;
    for (int i = 1; i < 4; ++i)
        if (m_modeCount[i] > m_modeCount[m_channelMode])
            m_channelMode = i;
    // A mean over frames: one at 128000 and one at 192000 give 160000. Without frames the divisor
    // is 1 and the result 0.
    m_averageBitrate = m_bitrateSum / double(m_frameCount ? m_frameCount : 1);
    m_sampleRate = MpegTables::kSampleRates[m_mpeg1][m_rateIndex];
    m_size = int32_t(std::min<int64_t>(m_position, INT32_MAX));
    m_offsets = m_list.ToVector();
    m_list.Free();
    const uint32_t l1 = m_layerCount[1], l2 = m_layerCount[2], l3 = m_layerCount[3];
    // Layer 3 wins its ties, and layer 2 wins one against layer 1: counts of 5, 5 and 4 give layer
    // 2. Without frames this yields 3, which is why the layer is set back to 0 right after.
    if (l1 > l2)
        m_layer = l3 >= l1 ? 3 : 1;
    else
        m_layer = l3 >= l2 ? 3 : 2;
    if (m_frameCount == 0)
        m_layer = 0;
    m_totalSamples = uint32_t(m_frameCount) * uint32_t(m_layer ? MpegSamplesPerFrame(m_layer, m_mpeg1 == 1) : 0);
    if ((l1 ? 1 : 0) + (l2 ? 1 : 0) + (l3 ? 1 : 0) > 1)
        m_corruptTexts.push_back(kMp3TextMultipleLayers);
    m_complete = true;
}

namespace {
std::string Format(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}
} // namespace

std::string FormatMp3BitrateText(double bitsPerSecond) { return Format("%.1fkbps", bitsPerSecond / 1000.0); }

// The unit is 2^20 bytes, so 5,242,880 bytes show as "5.0MB", while the bitrate and rate texts
// divide by 1000.
std::string FormatMp3SizeText(int32_t bytes) { return Format("%03.1fMB", bytes * std::pow(2.0, -20)); }

std::string FormatMp3SampleRateText(double rate) { return Format("%.1fk", rate / 1000.0); }

