#pragma once

#include <cstdint>

class Ibitstream;
class CMpegHeader;
class CSynthesisFilter;

// The layer III bit reservoir: main data of the frames received since the
// last reset, kept as one contiguous run so Huffman decoding reads it
// straight; a frame's main data starts main_data_begin bytes before the
// bytes of its own frame.
class CBitReservoir {
public:
    // Longest back reference (MPEG-1: 9 bits) plus the longest frame.
    static constexpr int kCapacity = 511 + 1732;

    void Reset() { m_size = 0; }
    // Keeps at most the last 511 bytes, then appends the frame's bytes.
    void Append(const uint8_t* bytes, int n);
    int Size() const { return m_size; }
    const uint8_t* Data() const { return m_data; }

private:
    uint8_t m_data[kCapacity + 32] = {};
    int m_size = 0;
};

// Decodes layer III frames (MPEG-1 and the MPEG-2 lower sampling rates) for
// CMpegDecoder, which owns it and hands it the bitstream, the header and
// the synthesis filters. Used by one decoder on one thread.
class CLayer3Decoder {
public:
    CLayer3Decoder(Ibitstream& stream, CMpegHeader& header, CSynthesisFilter* filter0, CSynthesisFilter* filter1,
                   int channelMode, int mpeg1Flag, int rateIndex);

    // Decodes the current frame into left/right (576 samples per granule
    // and channel). Returns the samples written over both channels, 0 for an
    // information frame or invalid side information, -1 when the frame's
    // main data starts before the reservoir's first byte.
    int32_t DecodeFrame(float* left, float* right);

    // After a seek: empty reservoir, zero overlap, filters reset.
    void SeekReset();

    bool IsCorrupt() const { return m_corrupt; }

private:
    struct GranuleChannel {
        int part23Length = 0;
        int bigValues = 0;
        int globalGain = 0;
        int scalefacCompress = 0;
        int windowSwitching = 0;
        int blockType = 0;
        int mixedBlock = 0;
        int tableSelect[3] = {0, 0, 0};
        int subblockGain[3] = {0, 0, 0};
        int region1Start = 0;
        int region2Start = 0;
        int preflag = 0;
        int scalefacScale = 0;
        int count1Table = 0;
    };

    bool ReadSideInfo(int channels);
    int ReadScaleFactors(int gr, int ch, int channels);
    void DecodeSpectrum(int gr, int ch, int endBit);
    void Stereo(int gr);
    void Hybrid(int gr, int ch);
    void ApplyIntensityBand(int start, int width, int position, int ch1ScaleMax, bool mpeg1, int intensityScale);

    // Bit reader over the reservoir.
    uint32_t Peek32() const;
    uint32_t GetBits(int n);

    Ibitstream& m_stream;
    CMpegHeader& m_header;
    CSynthesisFilter* m_filters[2];
    CBitReservoir m_reservoir;

    int m_granules;
    int m_fileChannels;
    bool m_mpeg1;
    int m_bandTable;

    int m_mainDataBegin = 0;
    int m_scfsi[2][4] = {};
    GranuleChannel m_side[2][2];

    // Scale factors of the current granule, and (MPEG-2 intensity stereo)
    // the largest value each band's scale factor could hold.
    int m_longScale[2][22] = {};
    int m_shortScale[2][13][3] = {};
    int m_longScaleMax[22] = {};
    int m_shortScaleMax[13] = {};
    int m_intensityScale = 0;

    const uint8_t* m_bits = nullptr;
    int m_bitPosition = 0;

    alignas(32) float m_xr[2][576];
    int m_nonZero[2] = {576, 576};
    // Second halves of the last transforms by [channel][line][subband].
    alignas(32) float m_overlap[2][18][32];
    alignas(32) float m_hybrid[18][32];

    bool m_corrupt = false;
};
