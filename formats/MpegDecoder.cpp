#include "formats/MpegDecoder.h"

#include <cmath>
#include <cstring>

namespace {

const char kTextInvalidFrames[] = "Corrupt file: This mp3 contains invalid frames";
const char kTextGlitches[] = "Corrupt file: This file contains corrupt frames that may result in audible glitches";
const char kTextSplit[] = "Corrupt file: This file has been split. You should check the beginning for audio glitches";
const char kTextCorruptData[] = "Corrupt file: This mp3 contains frames with corrupt data";

// Layer I and II scale factors 2^(1 - i/3); index 63 is not used.
struct ScaleFactorTable {
    // Index 0 gives 2.0, 3 gives 1.0 and 6 gives 0.5. Entry 63 is filled with zero, so a six-bit
    // index from the stream stays within the table and that code gives silence.
    float values[64];
    ScaleFactorTable()
    {
        for (int i = 0; i < 63; ++i)
            values[i] = float(std::pow(2.0, 1.0 - i / 3.0));
        values[63] = 0.0f;
    }
};

const float* ScaleFactors()
{
    static const ScaleFactorTable table;
    return table.values;
}

// Requantised value of code c of a quantiser with n steps (n odd).
inline float Requantise(uint32_t c, uint32_t n)
{
    // Spreads the codes evenly around zero: with n = 3, codes 0, 1 and 2 give -2/3, 0 and 2/3. An
    // odd n is what puts one code exactly on zero.
    return float(2.0 * double(c) - double(n - 1)) / float(n);
}

// Layer II quantisation: steps by allocation value of each table class.
constexpr uint32_t kStepsA[16] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr uint32_t kStepsB[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
constexpr uint32_t kStepsC[8] = {0, 3, 5, 7, 9, 15, 31, 65535};
constexpr uint32_t kStepsD[4] = {0, 3, 5, 65535};
constexpr uint32_t kStepsLow4[16] = {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr uint32_t kStepsLow3[8] = {0, 3, 5, 9, 15, 31, 63, 127};
constexpr uint32_t kStepsLsf4[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
constexpr uint32_t kStepsLsf3[8] = {0, 3, 5, 9, 15, 31, 63, 127};
constexpr uint32_t kStepsLsf2[4] = {0, 3, 5, 9};

// The table must hold 2 to the power of bits entries, because the value read from the stream is
// used as an index unchecked. Entry 0 only fills the place of value 0, which means no samples.
struct AllocationClass {
    int bits;
    const uint32_t* steps;
};

AllocationClass Layer2Class(const CMpegHeader& h, int sb)
{
    if (h.versionBit == 0) {
        if (sb <= 3)
            return {4, kStepsLsf4};
        if (sb <= 10)
            return {3, kStepsLsf3};
        return {2, kStepsLsf2};
    }
    // Reduces the index to a rate per channel, since two channels share the frame's bits: in
    // stereo, index 6 becomes 2 and picks the low-rate tables, while index 10 becomes 6 and picks
    // the full ones. Index 4 is mapped to 1 by hand, as the subtraction would give 0.
    int b = h.bitrateIndex;
    if (h.channelMode != 3)
        b = b == 4 ? 1 : b - 4;
    if (b == 1 || b == 2)
        return sb < 2 ? AllocationClass{4, kStepsLow4} : AllocationClass{3, kStepsLow3};
    if (sb <= 2)
        return {4, kStepsA};
    if (sb <= 10)
        return {4, kStepsB};
    if (sb <= 22)
        return {3, kStepsC};
    return {2, kStepsD};
}

// Finds the smallest width with more codes than steps: 7 steps need 3 bits, 65535 need 16. The
// grouped sizes 3, 5 and 9 do not come here.
int CodeBits(uint32_t steps)
{
    int bits = 0;
    while ((1u << bits) < steps + 1)
        ++bits;
    return bits;
}

} // namespace

bool CMpegDecoder::Open(IMpegByteSource& source, int fileLayer, int samplesPerFrame, int channelMode, int mpeg1Flag,
                        int rateIndex, int64_t firstFrameOffset, IMpegCorruptionSink* sink)
{
    Close();
    m_sink = sink;
    m_samplesPerFrame = samplesPerFrame;
    m_fileLayer = fileLayer;
    m_fileVersionBit = mpeg1Flag ? 1 : 0;
    m_fileRateIndex = rateIndex;
    m_errorCount = 0;
    m_endOfStream = false;
    m_markedCorrupt = false;
    m_corruptText.clear();
    if (samplesPerFrame <= 0 || samplesPerFrame > kMaxFrameSamples || fileLayer < 1 || fileLayer > 3) {
        Close();
        return false;
    }
    m_stream = std::make_unique<Ibitstream>(source);
    m_header = std::make_unique<CMpegHeader>();
    if (!m_stream->IsOpen() || !m_header->Read(*m_stream, &m_crc, firstFrameOffset > 0 ? firstFrameOffset : 0)) {
        Close();
        return false;
    }
    m_channelMode = channelMode;
    m_singleChannel = channelMode == 3;
    m_filters[0] = std::make_unique<CSynthesisFilter>();
    if (!m_singleChannel)
        m_filters[1] = std::make_unique<CSynthesisFilter>();
    // Built last, because it is given the stream and header by dereferencing them and the filters
    // as plain pointers. The second filter is null for a single channel.
    if (fileLayer == 3)
        m_layer3 = std::make_unique<CLayer3Decoder>(*m_stream, *m_header, m_filters[0].get(), m_filters[1].get(),
                                                    channelMode, mpeg1Flag, rateIndex);
    return true;
}

void CMpegDecoder::Close()
{
    m_layer3.reset();
    m_filters[0].reset();
    m_filters[1].reset();
    m_header.reset();
    m_stream.reset();
    m_crc = nullptr;
    m_errorCount = 0;
}

// Keeps the first reason only, but calls the sink every time, so the sink can receive several
// texts for one stream.
void CMpegDecoder::MarkCorrupt(const char* text)
{
    if (!m_markedCorrupt) {
        m_markedCorrupt = true;
        m_corruptText = text;
    }
    if (m_sink)
        m_sink->SetCorrupt(text);
}

int32_t CMpegDecoder::DecodeLayer1(float* left, float* right)
{
    Ibitstream& s = *m_stream;
    const CMpegHeader& h = *m_header;
    const int channels = h.Channels();
    // From intensityBound up, joint stereo sends one allocation and one set of samples for both
    // channels. In the other modes the bound is 32, so the shared branches are not taken.
    const int bound = h.channelMode == 1 ? h.intensityBound : 32;
    int allocation[2][32];
    float scale[2][32];
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (sb < bound || ch == 0) {
                allocation[ch][sb] = int(s.GetBits(4));
                if (m_crc)
                    m_crc->AddBits(uint32_t(allocation[ch][sb]), 4);
            } else {
                allocation[ch][sb] = allocation[0][sb];
            }
        }
    }
    // The allocations are the last bits added to the sum in layer I, so it is tested before the
    // scale factors are read. Returning 0 makes DecodeFrame put out a silent frame.
    if (m_crc) {
        const bool ok = m_crc->Checksum() == h.checksum;
        m_crc->Reset();
        if (!ok)
            return 0;
    }
    const float* factors = ScaleFactors();
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            // This must come before the next line, which reads six bits only for a subband with an
            // allocation.
            if (allocation[ch][sb] == 15)
                allocation[ch][sb] = 0; // forbidden value
            scale[ch][sb] = allocation[ch][sb] ? factors[s.GetBits(6)] : 0.0f;
        }
    const bool second = channels == 2 && !m_singleChannel && m_filters[1];
    float samples[2][12][32];
    for (int slot = 0; slot < 12; ++slot) {
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < bound || channels == 1) {
                for (int ch = 0; ch < channels; ++ch) {
                    const int a = allocation[ch][sb];
                    if (a) {
                        const int bits = a + 1;
                        samples[ch][slot][sb] = Requantise(s.GetBits(bits), (1u << bits) - 1) * scale[ch][sb];
                    } else {
                        samples[ch][slot][sb] = 0.0f;
                    }
                }
            } else {
                const int a = allocation[0][sb];
                float v = 0.0f;
                if (a) {
                    const int bits = a + 1;
                    v = Requantise(s.GetBits(bits), (1u << bits) - 1);
                }
                samples[0][slot][sb] = v * scale[0][sb];
                samples[1][slot][sb] = v * scale[1][sb];
            }
        }
    }
    m_filters[0]->Compute(samples[0], 12, left);
    // A one-channel frame in a two-channel file gives 384 samples, not the expected 768, so
    // DecodeFrame replaces it with silence.
    int32_t count = 12 * 32;
    if (second && right) {
        m_filters[1]->Compute(samples[1], 12, right);
        count += 12 * 32;
    }
    return count;
}

int32_t CMpegDecoder::DecodeLayer2(float* left, float* right)
{
    Ibitstream& s = *m_stream;
    const CMpegHeader& h = *m_header;
    const int channels = h.Channels();
    const int limit = h.subbands;
    const int bound = h.channelMode == 1 ? h.intensityBound : limit;
    const uint32_t* steps[2][32] = {};
    int scfsi[2][32] = {};
    float scale[2][32][3] = {};
    for (int sb = 0; sb < limit; ++sb) {
        const AllocationClass cls = Layer2Class(h, sb);
        for (int ch = 0; ch < channels; ++ch) {
            if (sb < bound || ch == 0) {
                const uint32_t a = s.GetBits(cls.bits);
                if (m_crc)
                    m_crc->AddBits(a, cls.bits);
                // Points into the constant tables, so it stays valid after cls goes; null means
                // that the subband sends nothing.
                steps[ch][sb] = a ? &cls.steps[a] : nullptr;
            } else {
                steps[ch][sb] = steps[0][sb];
            }
        }
    }
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (steps[ch][sb]) {
                scfsi[ch][sb] = int(s.GetBits(2));
                if (m_crc)
                    m_crc->AddBits(uint32_t(scfsi[ch][sb]), 2);
            }
    // Layer II also sums the scfsi bits, so the test waits until both passes are done; the scale
    // factors themselves are not added.
    if (m_crc) {
        const bool ok = m_crc->Checksum() == h.checksum;
        m_crc->Reset();
        if (!ok)
            return 0;
    }
    const float* factors = ScaleFactors();
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            if (!steps[ch][sb])
                continue;
            float* f = scale[ch][sb];
            // The frame has three parts, and scfsi says how their factors are sent: 0 sends three,
            // 1 shares the first between parts 0 and 1, 2 sends one for all, and 3 shares the
            // second between parts 1 and 2. The reads must keep the stream's order.
            switch (scfsi[ch][sb]) {
            case 0:
                f[0] = factors[s.GetBits(6)];
                f[1] = factors[s.GetBits(6)];
                f[2] = factors[s.GetBits(6)];
                break;
            case 1:
                f[0] = f[1] = factors[s.GetBits(6)];
                f[2] = factors[s.GetBits(6)];
                break;
            case 2:
                f[0] = f[1] = f[2] = factors[s.GetBits(6)];
                break;
            default:
                f[0] = factors[s.GetBits(6)];
                f[1] = f[2] = factors[s.GetBits(6)];
                break;
            }
        }
    const bool second = channels == 2 && !m_singleChannel && m_filters[1];
    float samples[2][36][32];
    auto readTriple = [&](const uint32_t* step, float* v) {
        const uint32_t n = *step;
        // Here three samples are packed into one number in base n, lowest digit first, which saves
        // bits: for n = 3, the 27 combinations fit into 5 bits instead of 6. Code 14 splits into
        // 2, 1 and 1, giving 2/3, 0 and 0.
        if (n == 3 || n == 5 || n == 9) {
            const int bits = n == 3 ? 5 : n == 5 ? 7 : 10;
            uint32_t c = s.GetBits(bits);
            for (int k = 0; k < 3; ++k) {
                v[k] = Requantise(c % n, n);
                c /= n;
            }
        } else {
            const int bits = CodeBits(n);
            for (int k = 0; k < 3; ++k)
                v[k] = Requantise(s.GetBits(bits), n);
        }
    };
    for (int group = 0; group < 12; ++group) {
        const int part = group / 4;
        // Runs to 32 even when limit is lower, so that the unused subbands reach the filter as
        // zeros and not as leftover stack contents.
        for (int sb = 0; sb < 32; ++sb) {
            float v[2][3] = {{0, 0, 0}, {0, 0, 0}};
            if (sb < limit) {
                if (sb < bound || channels == 1) {
                    for (int ch = 0; ch < channels; ++ch)
                        if (steps[ch][sb]) {
                            readTriple(steps[ch][sb], v[ch]);
                            for (int k = 0; k < 3; ++k)
                                v[ch][k] *= scale[ch][sb][part];
                        }
                } else if (steps[0][sb]) {
                    float shared[3];
                    readTriple(steps[0][sb], shared);
                    for (int k = 0; k < 3; ++k) {
                        v[0][k] = shared[k] * scale[0][sb][part];
                        v[1][k] = shared[k] * scale[1][sb][part];
                    }
                }
            }
            for (int k = 0; k < 3; ++k) {
                samples[0][3 * group + k][sb] = v[0][k];
                samples[1][3 * group + k][sb] = v[1][k];
            }
        }
    }
    m_filters[0]->Compute(samples[0], 36, left);
    int32_t count = 36 * 32;
    if (second && right) {
        m_filters[1]->Compute(samples[1], 36, right);
        count += 36 * 32;
    }
    return count;
}

// Answers the samples of all channels together, such as 2304 for 1152 in stereo, also when the
// frame was replaced by silence. 0 comes only when nothing is open or the stream has ended.
int32_t CMpegDecoder::DecodeFrame(float* left, float* right)
{
    if (m_endOfStream || !m_stream || !m_header)
        return 0;
    const CMpegHeader& h = *m_header;
    // Frames of another version or rate are taken as frames of another
    // layer: the decoder's tables and the caller's arrays are the file's.
    const bool sameKind = h.layer == m_fileLayer && h.versionBit == m_fileVersionBit && h.rateIndex == m_fileRateIndex;
    int32_t c = 0;
    if (sameKind) {
        if (h.layer == 3)
            c = m_layer3 ? m_layer3->DecodeFrame(left, m_singleChannel ? nullptr : right) : 0;
        else if (h.layer == 2)
            c = DecodeLayer2(left, right);
        else
            c = DecodeLayer1(left, right);
    } else if (!m_stream->IsInfoFrame()) {
        MarkCorrupt(kTextInvalidFrames);
    }
    m_lastFrameResult = c;
    const int32_t expected = m_samplesPerFrame * (m_singleChannel ? 1 : 2);
    if (c == expected) {
        m_errorCount = 0;
    } else {
        if (c == -1 && m_countUnderflows)
            ++m_errorCount;
        if (!m_stream->IsInfoFrame()) {
            if (c == -1 && m_stream->IsSplitStart())
                MarkCorrupt(kTextSplit);
            if (m_errorCount > 1)
                MarkCorrupt(kTextGlitches);
        }
        std::memset(left, 0, sizeof(float) * size_t(m_samplesPerFrame));
        if (right && !m_singleChannel)
            std::memset(right, 0, sizeof(float) * size_t(m_samplesPerFrame));
        c = expected;
    }
    if (m_markedCorrupt || (m_filters[0] && m_filters[0]->IsCorrupt()) ||
        (m_filters[1] && m_filters[1]->IsCorrupt()) || (m_layer3 && m_layer3->IsCorrupt()))
        MarkCorrupt(kTextCorruptData);
    // A missing next header does not affect the frame just decoded, which is still returned; the
    // next call answers 0.
    if (!m_header->Read(*m_stream, &m_crc, 0))
        m_endOfStream = true;
    return c;
}

bool CMpegDecoder::Seek(int64_t filePosition, int32_t frameNumber)
{
    if (!m_stream || !m_header)
        return false;
    m_stream->SeekToFrame(filePosition, frameNumber);
    if (!m_header->Read(*m_stream, &m_crc, 0)) {
        // Nothing to decode there: later calls give nothing rather than
        // the bytes of another frame.
        m_endOfStream = true;
        return false;
    }
    // What the filters (and the layer III overlap and reservoir) hold
    // belongs to wherever the stream stood before: the frame here starts
    // from silence, as the first frame of the stream does, so a read at
    // the start of a song gives the same samples whatever was read before.
    if (m_layer3) {
        m_layer3->SeekReset();
    } else {
        for (auto& filter : m_filters)
            if (filter)
                filter->Reset();
    }
    // A successful seek also brings back a stream that had run to its end.
    m_endOfStream = false;
    return true;
}
