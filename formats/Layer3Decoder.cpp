/*
 * Decodes MPEG-1 and MPEG-2 Layer III audio frames to float samples. DecodeFrame drives the rest:
 * ReadSideInfo takes the fixed fields from the stream, the main data joins the bit reservoir, and
 * for each granule ReadScaleFactors and DecodeSpectrum fill m_xr, Stereo rebuilds left and right
 * in place, and Hybrid turns one channel into m_hybrid for its synthesis filter. The order
 * matters, since each stage works on what the one before left in m_xr and m_nonZero. The reservoir
 * and m_overlap carry data between frames, so frames must come in sequence, with SeekReset at a
 * jump.
 */
#include "formats/Layer3Decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Float4.h"
#include "formats/Ibitstream.h"
#include "formats/MpegHeader.h"
#include "formats/MpegTables.h"
#include "formats/SynthesisFilter.h"

namespace {

constexpr uint32_t kNode = 0x80000000u;

// The value with its sign bit set when sign is 1 (sign is 0 or 1).
inline float WithSign(float value, uint32_t sign)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits |= sign << 31;
    std::memcpy(&value, &bits, 4);
    return value;
}
// Index of gain 1 in pow2Quarter, whose steps are quarter powers of two: entry 396 is 2^-1, entry
// 404 is 2.
constexpr int kGainOffset = 400;

// Table-driven Huffman decoding: each level is indexed by up to 8 bits; an
// entry is a leaf (bits used at this level << 8 | symbol) or a link to the
// next level (kNode | offset << 5 | its index bits).
struct HuffmanLookup {
    std::vector<uint32_t> entries;
    int rootBits = 0;
    int longestCode = 0;
    // For the pair tables: by the next kPairBits bits, a pair whose code
    // and sign bits all lie within them (no linbits): kPairFound | signs
    // << 16 | x << 12 | y << 8 | bits used; 0 where the pair needs more.
    std::vector<uint32_t> pairs;
};

// A 7-bit code with two signs takes 9 bits and fits; a 9-bit code with two signs takes 11 and has
// to go through the levels.
constexpr int kPairBits = 10;
constexpr uint32_t kPairFound = 0x80000000u;

// One Huffman code, right-aligned in `code` with its first bit on top. The symbol must fit 8 bits,
// as a leaf keeps it in its low byte.
struct Code {
    uint32_t code;
    int length;
    int symbol;
};

// Adds one level for codes that share their first `consumed` bits and returns its offset in the
// table. Codes that end in this level become leaves; longer ones are grouped by their next bits
// and go to a recursive call.
int BuildLevel(std::vector<uint32_t>& table, const std::vector<Code>& codes, int consumed, int* levelBits)
{
    int longest = 0;
    for (const Code& c : codes)
        longest = std::max(longest, c.length - consumed);
    const int bits = std::min(longest, 8);
    // Levels refer to each other by offset, because the recursion resizes the table and may move
    // its storage.
    const int base = int(table.size());
    table.resize(size_t(base + (1 << bits)), 0);
    std::vector<std::vector<Code>> groups(size_t(1) << bits);
    for (const Code& c : codes) {
        const int rest = c.length - consumed;
        const uint32_t tail = c.code & ((1u << rest) - 1);
        if (rest <= bits) {
            // A short code owns each slot that begins with it: with 8 index bits, the 3-bit code
            // 101 gives first = 5 << 5 = 160 and fills slots 160 to 191.
            const uint32_t first = tail << (bits - rest);
            for (uint32_t i = 0; i < (1u << (bits - rest)); ++i)
                table[size_t(base) + first + i] = uint32_t(rest << 8) | uint32_t(c.symbol);
        } else {
            groups[tail >> (rest - bits)].push_back(c);
        }
    }
    for (size_t prefix = 0; prefix < groups.size(); ++prefix) {
        if (groups[prefix].empty())
            continue;
        int childBits = 0;
        const int offset = BuildLevel(table, groups[prefix], consumed + bits, &childBits);
        table[size_t(base) + prefix] = kNode | (uint32_t(offset) << 5) | uint32_t(childBits);
    }
    *levelBits = bits;
    return base;
}

// Walks the lookup from the top bits of w: the leaf's symbol, and the code
// length in *length.
uint32_t Walk(const HuffmanLookup& lookup, uint64_t w, int* length)
{
    int bits = lookup.rootBits;
    uint32_t e = lookup.entries[w >> (64 - bits)];
    int used = 0;
    // w must have its next unread bit at bit 63. Each link adds its level's full width to `used`;
    // the leaf adds only the bits it needs.
    while (e & kNode) {
        used += bits;
        bits = int(e & 31);
        e = lookup.entries[((e >> 5) & 0x3FFFFFF) + uint32_t((w << used) >> (64 - bits))];
    }
    *length = used + int((e >> 8) & 31);
    return e & 0xFF;
}

// Runs Walk on each value of the next ten bits and keeps the pairs that are complete within them,
// so the levels of the lookup must be built first.
void BuildPairs(HuffmanLookup& lookup, int linbits)
{
    lookup.pairs.assign(size_t(1) << kPairBits, 0);
    for (uint32_t index = 0; index < (1u << kPairBits); ++index) {
        const uint64_t w = uint64_t(index) << (64 - kPairBits);
        int length = 0;
        const uint32_t symbol = Walk(lookup, w, &length);
        const uint32_t x = symbol >> 4, y = symbol & 15;
        // With linbits, 15 is an escape followed by more bits; without them it is a plain value
        // and may stay.
        if (linbits && (x == 15 || y == 15))
            continue;
        const int xBits = x != 0, yBits = y != 0;
        const int used = length + xBits + yBits;
        // Walk saw zeros below the ten index bits, so a longer code may have come out wrong; its
        // length is then above ten and the entry stays 0.
        if (used > kPairBits)
            continue;
        // Signs follow the code, x first, and only for values other than zero: a 5-bit code for x
        // = 1, y = 2 has them at bits 5 and 6 and uses 7.
        const uint32_t xSign = xBits ? uint32_t((w << length) >> 63) : 0;
        const uint32_t ySign = yBits ? uint32_t((w << (length + xBits)) >> 63) : 0;
        lookup.pairs[index] = kPairFound | xSign << 17 | ySign << 16 | x << 12 | y << 8 | uint32_t(used);
    }
}

struct Layer3Tables {
    // 0 to 31 decode pairs and are picked by the 5-bit tableSelect; 32 and 33 decode the count1
    // quadruples and have no pairs table.
    HuffmanLookup huffman[34];
    float pow43[8207];
    float pow2Quarter[kGainOffset + 64];
    // The 18-point DCT-IV c[n] = sum X[k] cos(pi (2n + 1)(2k + 1) / 72) as
    // a DCT-III of Y[k] = X[k] + X[k - 1] divided by 2 cos(pi (2n + 1) / 72);
    // the DCT-III by the symmetry of its rows: even inputs [m][n] give
    // E[n] = E[17 - n], odd ones O[n] = -O[17 - n], n < 9.
    float dctEven[9][9];
    float dctOdd[9][9];
    float dctScale[18];
    float imdctShort[6][12];   // [k][i]
    float windowLong[4][36];   // by block type (2 unused)
    float windowShort[12];
    float aliasCs[8], aliasCa[8];
    float intensity1[8][2];      // MPEG-1 by position
    float intensity2[2][32][2];  // MPEG-2 by scale and position

    Layer3Tables()
    {
        for (int t = 0; t < 34; ++t) {
            const MpegTables::HuffmanCodeTable& src = MpegTables::kHuffmanCodeTables[t];
            if (!src.codes)
                continue;
            std::vector<Code> codes;
            for (int i = 0; i < src.entries; ++i) {
                // Pair symbols are repacked as x << 4 | y whatever the table's side: with size 6,
                // entry 20 is row 3, column 2 and becomes 0x32. Quadruple tables keep the index,
                // whose four bits are the values.
                codes.push_back({src.codes[i], src.lengths[i], t < 32 ? (i / src.size) * 16 + i % src.size : i});
                huffman[t].longestCode = std::max(huffman[t].longestCode, int(src.lengths[i]));
            }
            BuildLevel(huffman[t].entries, codes, 0, &huffman[t].rootBits);
            if (t < 32)
                BuildPairs(huffman[t], src.linbits);
        }
        for (int i = 0; i < 8207; ++i)
            pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
        for (int i = 0; i < kGainOffset + 64; ++i)
            pow2Quarter[i] = float(std::pow(2.0, (i - kGainOffset) / 4.0));
        for (int m = 0; m < 9; ++m)
            for (int n = 0; n < 9; ++n) {
                dctEven[m][n] = float(std::cos(M_PI / 36.0 * (2 * n + 1) * (2 * m)));
                dctOdd[m][n] = float(std::cos(M_PI / 36.0 * (2 * n + 1) * (2 * m + 1)));
            }
        for (int n = 0; n < 18; ++n)
            dctScale[n] = float(0.5 / std::cos(M_PI / 72.0 * (2 * n + 1)));
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 12; ++i)
                imdctShort[k][i] = float(std::cos(M_PI / 24.0 * (2 * i + 7) * (2 * k + 1)));
        for (int i = 0; i < 36; ++i) {
            const double sine = std::sin(M_PI / 36.0 * (i + 0.5));
            windowLong[0][i] = float(sine);
            // Type 1 leads from long to short blocks: a long rise, six ones, a short fall over six
            // values and six zeros, to match the short window that follows. Type 3 is its mirror
            // image.
            windowLong[1][i] = float(i < 18 ? sine : i < 24 ? 1.0 : i < 30 ? std::sin(M_PI / 12.0 * (i - 18 + 0.5)) : 0.0);
            windowLong[3][i] = float(i < 6 ? 0.0 : i < 12 ? std::sin(M_PI / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : sine);
            windowLong[2][i] = 0.0f;
        }
        for (int i = 0; i < 12; ++i)
            windowShort[i] = float(std::sin(M_PI / 12.0 * (i + 0.5)));
        const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            // cs^2 + ca^2 = 1, so the butterfly in Hybrid is a rotation and keeps the energy of
            // each pair of lines.
            aliasCs[i] = float(1.0 / std::sqrt(1.0 + c[i] * c[i]));
            aliasCa[i] = float(c[i] / std::sqrt(1.0 + c[i] * c[i]));
        }
        for (int p = 0; p < 8; ++p) {
            // tan(pi / 2) has no finite value, so position 6, all to the left, is set by hand.
            // Position 0 sends everything right and position 3, with ratio 1, gives each side 0.5.
            if (p == 6) {
                intensity1[p][0] = 1.0f;
                intensity1[p][1] = 0.0f;
            } else {
                const double ratio = std::tan(p * M_PI / 12.0);
                intensity1[p][0] = float(ratio / (1.0 + ratio));
                intensity1[p][1] = float(1.0 / (1.0 + ratio));
            }
        }
        for (int s = 0; s < 2; ++s) {
            const double io = s ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
            for (int p = 0; p < 32; ++p) {
                double l = 1.0, r = 1.0;
                // Odd positions lower the left channel and even ones the right: with s = 1,
                // position 3 gives left 2^-1 = 0.5 and right 1. Position 0 leaves both at 1.
                if (p & 1)
                    l = std::pow(io, (p + 1) / 2);
                else if (p)
                    r = std::pow(io, p / 2);
                intensity2[s][p][0] = float(l);
                intensity2[s][p][1] = float(r);
            }
        }
    }
};

const Layer3Tables& GetLayer3Tables()
{
    // Built on the first call, with other threads waiting until it is done. The decoder's
    // constructor makes that call, so decoding does not pay for it.
    static const Layer3Tables tables;
    return tables;
}

// The sign of each hybrid output of four neighbouring subbands (the first
// even) by its line's parity: odd lines of odd subbands are negated.
const Float4 kSubbandSign[2] = {{1, 1, 1, 1}, {1, -1, 1, -1}};

// The 18-point DCT-IV of four subbands' lines at once (in: 4 x 18 lines,
// subband by subband; c: [n], a lane per subband).
void LongTransform4(const float* in, Float4* c)
{
    const Layer3Tables& t = GetLayer3Tables();
    Float4 x[18];
    for (int k = 0; k < 18; ++k)
        x[k] = Float4{in[k], in[18 + k], in[36 + k], in[54 + k]};
    Float4 even[9] = {}, odd[9] = {};
    Float4 previous = {};
    for (int m = 0; m < 9; ++m) {
        const Float4 ye = x[2 * m] + previous;
        const Float4 yo = x[2 * m + 1] + x[2 * m];
        previous = x[2 * m + 1];
        for (int n = 0; n < 9; ++n) {
            even[n] += ye * t.dctEven[m][n];
            odd[n] += yo * t.dctOdd[m][n];
        }
    }
    // Outputs n and 17 - n share the same two sums, with the odd one's sign turned, but each has
    // its own scale.
    for (int n = 0; n < 9; ++n) {
        c[n] = (even[n] + odd[n]) * t.dctScale[n];
        c[17 - n] = (even[n] - odd[n]) * t.dctScale[17 - n];
    }
}

// Scale-factor counts of the MPEG-2 scale-factor partitions by
// [table][long, short, mixed][partition].
constexpr int kLsfPartitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},     {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Scale-factor widths in MPEG-1 by scalefacCompress: the first row for the lower bands, the second
// for the upper ones. Value 11 gives 3 bits and 1 bit.
constexpr int kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

// 57 bits from the bit position, most significant first, at the top. The
// reservoir is zero-padded; positions stay within it plus a few bytes
// because decoding stops at the granule's end.
inline uint64_t Peek57(const uint8_t* bits, int position)
{
    // The load takes 8 bytes, so the buffer has to reach 8 bytes past kCapacity; the clamp keeps
    // any later position there.
    const int byte = std::min(position >> 3, CBitReservoir::kCapacity);
    uint64_t w;
    std::memcpy(&w, bits + byte, 8);
    // The swap puts the first byte on top on a little-endian machine. Dropping up to 7 used bits
    // leaves 64 - 7 = 57 good ones.
    return __builtin_bswap64(w) << (position & 7);
}

} // namespace

// Puts a frame's main data behind at most 511 bytes of older data, the furthest a 9-bit back
// pointer reaches. DecodeFrame relies on the new bytes starting at min(old size, 511).
void CBitReservoir::Append(const uint8_t* bytes, int n)
{
    if (m_size > 511) {
        std::memmove(m_data, m_data + m_size - 511, 511);
        m_size = 511;
    }
    n = std::max(0, std::min(n, kCapacity - m_size));
    std::memcpy(m_data + m_size, bytes, size_t(n));
    m_size += n;
    // Without this, reads past the end would find remains of earlier frames where the decoder
    // expects zeros.
    std::memset(m_data + m_size, 0, sizeof(m_data) - size_t(m_size));
}

CLayer3Decoder::CLayer3Decoder(Ibitstream& stream, CMpegHeader& header, CSynthesisFilter* filter0,
                               CSynthesisFilter* filter1, int channelMode, int mpeg1Flag, int rateIndex)
    : m_stream(stream), m_header(header), m_filters{filter0, filter1}
{
    GetLayer3Tables();
    m_mpeg1 = mpeg1Flag != 0;
    m_granules = m_mpeg1 ? 2 : 1;
    m_fileChannels = channelMode == 3 ? 1 : 2;
    // Tables 0 to 2 serve the MPEG-2 rates and 3 to 5 the MPEG-1 ones; the clamp keeps rateIndex
    // inside its group.
    m_bandTable = std::max(0, std::min(rateIndex, 2)) + (m_mpeg1 ? 3 : 0);
    std::memset(m_overlap, 0, sizeof(m_overlap));
    std::memset(m_xr, 0, sizeof(m_xr));
}

// Drops all that stems from earlier frames. Afterwards DecodeFrame returns -1 for frames that
// point back further than the data gathered since.
void CLayer3Decoder::SeekReset()
{
    m_reservoir.Reset();
    std::memset(m_overlap, 0, sizeof(m_overlap));
    for (CSynthesisFilter* f : m_filters)
        if (f)
            f->Reset();
}

uint32_t CLayer3Decoder::Peek32() const
{
    // The reservoir is zero-padded; positions stay within it plus a few
    // bytes because decoding stops at the granule's end.
    const int byte = std::min(m_bitPosition >> 3, CBitReservoir::kCapacity);
    const uint8_t* p = m_bits + byte;
    // Of these 40 bits the next unread one lands on bit 39 and, after the shift by 8, on bit 31;
    // the cast cuts off the used bits above.
    const uint64_t w = (uint64_t(p[0]) << 32) | (uint64_t(p[1]) << 24) | (uint64_t(p[2]) << 16) |
                       (uint64_t(p[3]) << 8) | uint64_t(p[4]);
    return uint32_t((w << (m_bitPosition & 7)) >> 8);
}

uint32_t CLayer3Decoder::GetBits(int n)
{
    // Scale factors of width 0 are common, and a shift by 32 would be undefined.
    if (n <= 0)
        return 0;
    const uint32_t v = Peek32() >> (32 - n);
    m_bitPosition += n;
    return v;
}

// Reads from the stream itself, not the reservoir, in the order the format lays down. False means
// a window-switched block of type 0, which the format forbids.
bool CLayer3Decoder::ReadSideInfo(int channels)
{
    Ibitstream& s = m_stream;
    if (m_mpeg1) {
        m_mainDataBegin = int(s.GetBits(9));
        s.GetBits(channels == 1 ? 5 : 3);
        for (int ch = 0; ch < channels; ++ch)
            for (int band = 0; band < 4; ++band)
                m_scfsi[ch][band] = int(s.GetBits(1));
    } else {
        m_mainDataBegin = int(s.GetBits(8));
        s.GetBits(channels == 1 ? 1 : 2);
    }
    const int* longBands = MpegTables::kLongBands[m_bandTable];
    const int* shortBands = MpegTables::kShortBands[m_bandTable];
    bool valid = true;
    for (int gr = 0; gr < m_granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            GranuleChannel& g = m_side[gr][ch];
            g.part23Length = int(s.GetBits(12));
            g.bigValues = int(s.GetBits(9));
            g.globalGain = int(s.GetBits(8));
            g.scalefacCompress = int(s.GetBits(m_mpeg1 ? 4 : 9));
            g.windowSwitching = int(s.GetBits(1));
            // Both branches take 22 bits, so the side information has a fixed size, which
            // DecodeFrame counts on.
            if (g.windowSwitching) {
                g.blockType = int(s.GetBits(2));
                g.mixedBlock = int(s.GetBits(1));
                g.tableSelect[0] = int(s.GetBits(5));
                g.tableSelect[1] = int(s.GetBits(5));
                g.tableSelect[2] = 0;
                for (int w = 0; w < 3; ++w)
                    g.subblockGain[w] = int(s.GetBits(3));
                if (g.blockType == 0)
                    valid = false;
                // Short blocks, mixed or not, change tables after the first
                // 36 lines (three short bands of three windows); the other
                // window-switched blocks after eight long bands.
                if (g.blockType == 2)
                    g.region1Start = shortBands[3] * 3;
                else
                    g.region1Start = longBands[8];
                // Two regions only; the third is empty.
                g.region2Start = 576;
            } else {
                g.blockType = 0;
                g.mixedBlock = 0;
                for (int r = 0; r < 3; ++r)
                    g.tableSelect[r] = int(s.GetBits(5));
                g.subblockGain[0] = g.subblockGain[1] = g.subblockGain[2] = 0;
                const int region0 = int(s.GetBits(4));
                const int region1 = int(s.GetBits(3));
                // The fields hold band counts less one, so region0 = 7 starts region 1 at band 8.
                // The largest sum, 15 + 7 + 2 = 24, is held at the last edge, 22.
                g.region1Start = longBands[std::min(region0 + 1, 22)];
                g.region2Start = longBands[std::min(region0 + region1 + 2, 22)];
            }
            g.preflag = m_mpeg1 ? int(s.GetBits(1)) : 0;
            g.scalefacScale = int(s.GetBits(1));
            g.count1Table = int(s.GetBits(1));
        }
    }
    return valid;
}

// Reads one channel's scale factors at m_bitPosition, just ahead of its Huffman codes. In the
// right channel of an MPEG-2 intensity frame these are intensity positions, and Stereo needs their
// largest values too.
int CLayer3Decoder::ReadScaleFactors(int gr, int ch, int channels)
{
    GranuleChannel& g = m_side[gr][ch];
    int* longScale = m_longScale[ch];
    int(*shortScale)[3] = m_shortScale[ch];
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    if (m_mpeg1) {
        const int slen1 = kSlen[0][g.scalefacCompress];
        const int slen2 = kSlen[1][g.scalefacCompress];
        if (shortBlocks) {
            int sfb = 0;
            if (g.mixedBlock) {
                for (; sfb < 8; ++sfb)
                    longScale[sfb] = int(GetBits(slen1));
                // The long bands already cover the lines of short bands 0 to 2.
                sfb = 3;
            }
            for (; sfb < 12; ++sfb) {
                const int len = sfb < 6 ? slen1 : slen2;
                for (int w = 0; w < 3; ++w)
                    shortScale[sfb][w] = int(GetBits(len));
            }
            for (int w = 0; w < 3; ++w)
                shortScale[12][w] = 0;
        } else {
            static const int groups[5] = {0, 6, 11, 16, 21};
            for (int band = 0; band < 4; ++band) {
                const int len = band < 2 ? slen1 : slen2;
                // Granule 1 then has no bits for this group and keeps what granule 0 left in
                // m_longScale, which must not be cleared in between.
                const bool reuse = gr == 1 && m_scfsi[ch][band];
                for (int sfb = groups[band]; sfb < groups[band + 1]; ++sfb)
                    if (!reuse)
                        longScale[sfb] = int(GetBits(len));
            }
            // Band 21 is sent without a factor, but DecodeSpectrum reads its entry.
            longScale[21] = 0;
        }
        return 0;
    }

    // MPEG-2: slen and partition table from scalefac_compress.
    const bool intensityChannel = ch == 1 && m_header.channelMode == 1 && (m_header.modeExtension & 1);
    int slen[4] = {0, 0, 0, 0};
    int table = 0;
    int sfc = g.scalefacCompress;
    if (!intensityChannel) {
        // One number packs all widths: 300 >> 4 = 18 gives 3 and 3, 300 & 15 = 12 gives 3 and 0.
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            table = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            table = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            // MPEG-2 has no preflag bit; this range implies it. 510 leaves 10, so the widths are 3
            // and 1.
            g.preflag = 1;
            table = 2;
        }
    } else {
        // The low bit picks the step in intensity2 and the rest packs the widths: sfc 200 gives
        // isc 100 and widths 2, 4 and 4.
        m_intensityScale = sfc & 1;
        int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = (isc % 36) % 6;
            table = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc % 64) >> 4;
            slen[1] = (isc % 16) >> 2;
            slen[2] = isc % 4;
            table = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3;
            slen[1] = isc % 3;
            table = 5;
        }
    }
    const int kind = shortBlocks ? (g.mixedBlock ? 2 : 1) : 0;
    // Each row adds up to what its block kind needs: 21 long, 36 short (12 bands, 3 windows) or 33
    // mixed (6 + 9 * 3), all below 45.
    const int* counts = kLsfPartitions[table][kind];
    // Values in reading order, then spread over the bands.
    int values[45];
    int maxima[45];
    int n = 0;
    for (int part = 0; part < 4; ++part)
        for (int i = 0; i < counts[part] && n < 45; ++i, ++n) {
            values[n] = int(GetBits(slen[part]));
            // The all-ones value, 7 for 3 bits, marks a band without intensity coding; -1 equals
            // no position.
            maxima[n] = slen[part] ? (1 << slen[part]) - 1 : -1;
        }
    // A band without bits (slen 0) holds position 0, which is a legal
    // intensity position.
    for (; n < 45; ++n) {
        values[n] = 0;
        maxima[n] = -1;
    }
    int k = 0;
    if (!shortBlocks) {
        for (int sfb = 0; sfb < 21; ++sfb, ++k) {
            longScale[sfb] = values[k];
            if (intensityChannel)
                m_longScaleMax[sfb] = maxima[k];
        }
        longScale[21] = 0;
        if (intensityChannel)
            m_longScaleMax[21] = m_longScaleMax[20];
    } else {
        int sfb = 0;
        if (g.mixedBlock) {
            for (; sfb < 6; ++sfb, ++k) {
                longScale[sfb] = values[k];
                if (intensityChannel)
                    m_longScaleMax[sfb] = maxima[k];
            }
            sfb = 3;
        }
        for (; sfb < 12; ++sfb) {
            for (int w = 0; w < 3; ++w, ++k)
                shortScale[sfb][w] = values[k];
            // The three windows of a band lie in one partition, so one maximum serves them all.
            if (intensityChannel)
                m_shortScaleMax[sfb] = maxima[k - 1];
        }
        for (int w = 0; w < 3; ++w)
            shortScale[12][w] = 0;
        if (intensityChannel)
            m_shortScaleMax[12] = m_shortScaleMax[11];
    }
    (void)channels;
    return 0;
}

// Fills m_xr in three steps: Huffman pairs, count1 quadruples of 0, 1 or -1, then band gains.
// m_nonZero gets the count of lines decoded.
void CLayer3Decoder::DecodeSpectrum(int gr, int ch, int endBit)
{
    const Layer3Tables& t = GetLayer3Tables();
    const GranuleChannel& g = m_side[gr][ch];
    // Each line is first written as sign * |v|^(4/3); the band gains follow.
    float* xr = m_xr[ch];
    int bigEnd = g.bigValues * 2;
    // Nine bits allow 511 * 2 = 1022 lines.
    if (bigEnd > 576) {
        bigEnd = 576;
        m_corrupt = true;
    }
    const int boundaries[3] = {std::min(g.region1Start, bigEnd), std::min(g.region2Start, bigEnd), bigEnd};
    // The bit position lives in a register over the loops.
    int position = m_bitPosition;
    const uint8_t* bytes = m_bits;
    auto peek57 = [bytes](int bit) { return Peek57(bytes, bit); };
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const int end = std::max(boundaries[region], i);
        const int tableIndex = g.tableSelect[region];
        const MpegTables::HuffmanCodeTable& src = MpegTables::kHuffmanCodeTables[tableIndex];
        if (!src.codes) {
            // Table 0 codes zeros; the invalid tables 4 and 14 decode as zeros.
            for (; i < end; ++i)
                xr[i] = 0.0f;
            continue;
        }
        const HuffmanLookup& lookup = t.huffman[tableIndex];
        const uint32_t* entries = lookup.entries.data();
        const uint32_t* pairs = lookup.pairs.data();
        const int linbits = src.linbits;
        // The longest pair: code, two linbits fields and two signs. Bits
        // are taken from a 64-bit buffer refilled only when fewer remain.
        const int longestPair = lookup.longestCode + 2 * linbits + 2;
        uint64_t buffer = 0;
        int buffered = 0;
        for (; i < end; i += 2) {
            if (position > endBit) {
                // Damaged data: the pairs run past the granule's bits.
                for (; i < end; ++i)
                    xr[i] = 0.0f;
                break;
            }
            if (buffered < longestPair) {
                buffer = peek57(position);
                buffered = 57;
            }
            const uint64_t w = buffer;
            // Most pairs, with their signs, are found by one look-up.
            const uint32_t pair = pairs[w >> (64 - kPairBits)];
            if (pair & kPairFound) {
                const int used = int(pair & 31);
                // position and buffer advance together, so a refill continues exactly where the
                // buffer ended.
                position += used;
                buffer <<= used;
                buffered -= used;
                xr[i] = WithSign(t.pow43[(pair >> 12) & 15], (pair >> 17) & 1);
                xr[i + 1] = WithSign(t.pow43[(pair >> 8) & 15], (pair >> 16) & 1);
                continue;
            }
            int bits = lookup.rootBits;
            uint32_t e = entries[w >> (64 - bits)];
            int used = 0;
            while (e & kNode) {
                used += bits;
                bits = int(e & 31);
                e = entries[((e >> 5) & 0x3FFFFFF) + uint32_t((w << used) >> (64 - bits))];
            }
            used += int((e >> 8) & 31);
            int x = int((e >> 4) & 15);
            int y = int(e & 15);
            // A sign bit follows each value that is not zero.
            if (linbits && x == 15) {
                // Order in the stream: code, x linbits, x sign, y linbits, y sign. With 4 linbits
                // holding 9, x becomes 15 + 9 = 24.
                x += int((w << used) >> (64 - linbits));
                used += linbits;
            }
            const uint32_t xSign = uint32_t((w << used) >> 63) & uint32_t(x != 0);
            used += x != 0;
            if (linbits && y == 15) {
                y += int((w << used) >> (64 - linbits));
                used += linbits;
            }
            const uint32_t ySign = uint32_t((w << used) >> 63) & uint32_t(y != 0);
            used += y != 0;
            position += used;
            buffer <<= used;
            buffered -= used;
            // |v| is at most 15 + 2^13 - 1 = 8206, inside the table.
            xr[i] = WithSign(t.pow43[x], xSign);
            xr[i + 1] = WithSign(t.pow43[y], ySign);
        }
    }
    // Count1 quadruples up to the end of the granule's bits.
    const HuffmanLookup& quad = t.huffman[32 + g.count1Table];
    const uint32_t* qe = quad.entries.data();
    while (i + 4 <= 576 && position < endBit) {
        // The code (at most 6 bits) and its four signs lie in one load.
        const uint32_t w = uint32_t(peek57(position) >> 32);
        int bits = quad.rootBits;
        uint32_t e = qe[w >> (32 - bits)];
        int used = 0;
        while (e & kNode) {
            used += bits;
            bits = int(e & 31);
            e = qe[((e >> 5) & 0x3FFFFFF) + ((w << used) >> (32 - bits))];
        }
        used += int((e >> 8) & 31);
        const uint32_t symbol = e & 15;
        float q[4];
        for (int k = 0; k < 4; ++k) {
            // Symbol 1010 makes the first and third lines non-zero and takes two sign bits.
            const uint32_t nonZero = (symbol >> (3 - k)) & 1;
            const uint32_t sign = ((w << used) >> 31) & nonZero;
            used += int(nonZero);
            q[k] = WithSign(float(nonZero), sign);
        }
        // Tested before writing, so a cut-off quadruple leaves its lines to the zero fill below.
        if (position + used > endBit)
            break; // the last quadruple runs past the end
        position += used;
        xr[i] = q[0];
        xr[i + 1] = q[1];
        xr[i + 2] = q[2];
        xr[i + 3] = q[3];
        i += 4;
    }
    const int decoded = i;
    // The next part starts here even if the codes ended early.
    m_bitPosition = endBit;

    // Requantise band by band.
    const int* longBands = MpegTables::kLongBands[m_bandTable];
    const int* shortBands = MpegTables::kShortBands[m_bandTable];
    const int scaleShift = g.scalefacScale ? 4 : 2;
    // Quarter powers of two again: globalGain 180, scale factor 3 and scaleShift 2 give 180 - 210
    // + 400 - 6 = 364, a gain of 2^-9.
    const int base = g.globalGain - 210 + kGainOffset;
    auto requantise = [&](int from, int to, int exponent) {
        exponent = std::max(0, std::min(exponent, kGainOffset + 63));
        const float gain = t.pow2Quarter[exponent];
        // Lines from `decoded` on still hold an earlier granule's values until the zero fill.
        to = std::min(to, decoded);
        for (int k = from; k < to; ++k)
            xr[k] *= gain;
    };
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    if (!shortBlocks) {
        for (int sfb = 0; sfb < 22 && longBands[sfb] < decoded; ++sfb)
            requantise(longBands[sfb], longBands[sfb + 1],
                       base - scaleShift * (m_longScale[ch][sfb] + g.preflag * MpegTables::kPretab[sfb]));
    } else {
        int sfb = 0;
        int pos = 0;
        if (g.mixedBlock) {
            const int longCount = m_mpeg1 ? 8 : 6;
            for (; sfb < longCount; ++sfb)
                requantise(longBands[sfb], longBands[sfb + 1],
                           base - scaleShift * (m_longScale[ch][sfb] + g.preflag * MpegTables::kPretab[sfb]));
            sfb = 3;
            pos = longBands[longCount];
        }
        for (; sfb < 13 && pos < decoded; ++sfb) {
            // Here a band still holds its windows one after another. One step of subblockGain is 8
            // quarters, a factor of 1/4.
            const int width = shortBands[sfb + 1] - shortBands[sfb];
            for (int w = 0; w < 3; ++w) {
                requantise(pos, pos + width,
                           base - 8 * g.subblockGain[w] - scaleShift * m_shortScale[ch][sfb][w]);
                pos += width;
            }
        }
    }
    for (int k = decoded; k < 576; ++k)
        xr[k] = 0.0f;
    m_nonZero[ch] = decoded;
}

// Spreads the single signal in the left channel over both and overwrites the right. The position
// must be legal first, as in MPEG-1 only 0 to 6 have usable factors.
void CLayer3Decoder::ApplyIntensityBand(int start, int width, int position, int maxPosition, bool mpeg1,
                                        int intensityScale)
{
    const Layer3Tables& t = GetLayer3Tables();
    float kl, kr;
    if (mpeg1) {
        kl = t.intensity1[position][0];
        kr = t.intensity1[position][1];
    } else {
        (void)maxPosition;
        kl = t.intensity2[intensityScale][position & 31][0];
        kr = t.intensity2[intensityScale][position & 31][1];
    }
    float* l = m_xr[0] + start;
    float* r = m_xr[1] + start;
    for (int i = 0; i < width; ++i) {
        const float v = l[i];
        l[i] = v * kl;
        r[i] = v * kr;
    }
}

// Runs after both channels are decoded and before Hybrid, because it expects short windows still
// stored one after another within each band.
void CLayer3Decoder::Stereo(int gr)
{
    const bool ms = m_header.channelMode == 1 && (m_header.modeExtension & 2);
    const bool intensity = m_header.channelMode == 1 && (m_header.modeExtension & 1);
    const float kRoot = 0.70710677f;
    auto midSide = [&](int start, int end) {
        float* l = m_xr[0];
        float* r = m_xr[1];
        for (int i = start; i < end; ++i) {
            const float m = l[i];
            const float s = r[i];
            l[i] = (m + s) * kRoot;
            r[i] = (m - s) * kRoot;
        }
    };
    // Sum and difference can be non-zero wherever either input is, so both channels take the
    // larger count.
    const int limit = std::max(m_nonZero[0], m_nonZero[1]);
    if (!intensity) {
        if (ms)
            midSide(0, limit);
        m_nonZero[0] = m_nonZero[1] = limit;
        return;
    }

    const GranuleChannel& g = m_side[gr][1];
    const int* longBands = MpegTables::kLongBands[m_bandTable];
    const int* shortBands = MpegTables::kShortBands[m_bandTable];
    const float* right = m_xr[1];
    // A band is intensity coded when its position is legal: below 7 in
    // MPEG-1, below the largest value of its scale factor in MPEG-2.
    auto legal = [&](int position, int maxPosition) {
        return m_mpeg1 ? position < 7 : position != maxPosition;
    };
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    auto longPart = [&](int firstSfb, int endSfb) {
        // IS above the last non-zero line of the right channel.
        int last = -1;
        // Has to come before midSide, which writes to the right channel and would hide where its
        // own lines end.
        for (int i = longBands[endSfb] - 1; i >= 0; --i)
            if (right[i] != 0.0f) {
                last = i;
                break;
            }
        // Bands up to the one holding that line are coded normally; with an empty right channel
        // last is -1 and all bands qualify.
        int bound = firstSfb;
        while (bound < endSfb && longBands[bound] <= last)
            ++bound;
        if (ms)
            midSide(0, longBands[bound]);
        for (int sfb = bound; sfb < endSfb; ++sfb) {
            // Band 21 has no position of its own and borrows band 20's.
            const int scaleBand = sfb == 21 ? 20 : sfb;
            const int position = m_longScale[1][scaleBand];
            const int maxPosition = m_longScaleMax[scaleBand];
            const int start = longBands[sfb];
            const int width = longBands[sfb + 1] - start;
            if (legal(position, maxPosition))
                ApplyIntensityBand(start, width, position, maxPosition, m_mpeg1, m_intensityScale);
            else if (ms)
                midSide(start, start + width);
        }
    };
    if (!shortBlocks) {
        longPart(0, 22);
    } else {
        int firstShort = 0;
        int shortStart = 0;
        bool shortNonZero = false;
        if (g.mixedBlock) {
            firstShort = 3;
            shortStart = longBands[m_mpeg1 ? 8 : 6];
            for (int i = shortStart; i < 576; ++i)
                if (right[i] != 0.0f) {
                    shortNonZero = true;
                    break;
                }
            const int longCount = m_mpeg1 ? 8 : 6;
            // A non-zero short line lies above all long bands, so none of them can be intensity
            // coded.
            if (shortNonZero) {
                if (ms)
                    midSide(0, shortStart);
            } else {
                longPart(0, longCount);
            }
        }
        // Each window has its own bound; their lines are disjoint, so changes in one do not
        // disturb the search in the next.
        for (int w = 0; w < 3; ++w) {
            int lastSfb = firstShort - 1;
            for (int sfb = 12; sfb >= firstShort; --sfb) {
                const int width = shortBands[sfb + 1] - shortBands[sfb];
                const int start = shortBands[sfb] * 3 + w * width;
                bool any = false;
                for (int i = 0; i < width; ++i)
                    if (right[start + i] != 0.0f) {
                        any = true;
                        break;
                    }
                if (any) {
                    lastSfb = sfb;
                    break;
                }
            }
            for (int sfb = firstShort; sfb < 13; ++sfb) {
                const int width = shortBands[sfb + 1] - shortBands[sfb];
                const int start = shortBands[sfb] * 3 + w * width;
                const int scaleBand = sfb == 12 ? 11 : sfb;
                const int position = m_shortScale[1][scaleBand][w];
                const int maxPosition = m_shortScaleMax[scaleBand];
                if (sfb > lastSfb && legal(position, maxPosition))
                    ApplyIntensityBand(start, width, position, maxPosition, m_mpeg1, m_intensityScale);
                else if (ms)
                    midSide(start, start + width);
            }
        }
    }
    // Intensity can fill the right channel to the top, so Hybrid must take all lines as used.
    m_nonZero[0] = m_nonZero[1] = 576;
}

// Makes 18 time slots of 32 subbands in m_hybrid, which both channels share, so the result must be
// used before the next call. Half of each block waits in m_overlap for the channel's next granule.
void CLayer3Decoder::Hybrid(int gr, int ch)
{
    const Layer3Tables& t = GetLayer3Tables();
    const GranuleChannel& g = m_side[gr][ch];
    float* xr = m_xr[ch];
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    int nonZero = m_nonZero[ch];

    if (shortBlocks) {
        // Reorder the short windows from band order to line order.
        const int* shortBands = MpegTables::kShortBands[m_bandTable];
        float tmp[576];
        const int firstSfb = g.mixedBlock ? 3 : 0;
        for (int sfb = firstSfb; sfb < 13; ++sfb) {
            const int width = shortBands[sfb + 1] - shortBands[sfb];
            const int start = shortBands[sfb] * 3;
            if (start >= nonZero)
                break;
            for (int w = 0; w < 3; ++w)
                for (int i = 0; i < width; ++i)
                    tmp[start + 3 * i + w] = xr[start + w * width + i];
            std::memcpy(xr + start, tmp + start, sizeof(float) * size_t(3 * width));
        }
        // Reordering may move lines up to the end of the last touched band.
        for (int sfb = firstSfb; sfb < 13; ++sfb)
            if (shortBands[sfb] * 3 < nonZero)
                nonZero = std::max(nonZero, shortBands[sfb + 1] * 3);
    }

    // Alias reduction between long-block subbands.
    int aliasLimit = 0;
    // Goes one edge past the last subband with data, as the butterfly spreads into its neighbour:
    // nonZero 20 gives limit 2, nonZero becomes 54 and three subbands are active.
    if (!shortBlocks)
        aliasLimit = std::min(31, (nonZero + 17) / 18);
    else if (g.mixedBlock)
        aliasLimit = 1;
    for (int sb = 1; sb <= aliasLimit; ++sb) {
        float* p = xr + 18 * sb;
        for (int k = 0; k < 8; ++k) {
            const float a = p[-1 - k];
            const float b = p[k];
            p[-1 - k] = a * t.aliasCs[k] - b * t.aliasCa[k];
            p[k] = b * t.aliasCs[k] + a * t.aliasCa[k];
        }
    }
    if (aliasLimit > 0)
        nonZero = std::max(nonZero, std::min(576, 18 * (aliasLimit + 1)));
    const int activeSubbands = std::min(32, (nonZero + 17) / 18);

    float(*overlaps)[32] = m_overlap[ch];
    const int switchedType = g.windowSwitching ? g.blockType : 0;
    for (int first = 0; first < 32; first += 4) {
        // Four neighbouring subbands at a time, a lane each, when all four
        // are silent or all four are long blocks of one type (the lines
        // above the active subbands are zeros, which transform to zeros);
        // otherwise one by one.
        const bool silent = first >= activeSubbands;
        // Subbands 0 and 1 of a mixed block use window 0, so the first group has no single type.
        const bool longBlocks = switchedType != 2 && !(g.mixedBlock && first < 2);
        if (silent) {
            // Zero input leaves only the previous granule's half to output.
            for (int i = 0; i < 18; ++i) {
                Store4(&m_hybrid[i][first], Load4(&overlaps[i][first]) * kSubbandSign[i & 1]);
                Store4(&overlaps[i][first], Float4{});
            }
            continue;
        }
        if (longBlocks) {
            Float4 c[18];
            LongTransform4(xr + 18 * first, c);
            const float* win = t.windowLong[switchedType];
            // The 36 outputs of the inverse transform are c mirrored and negated: c[9..17],
            // -c[17..9], -c[8..0], -c[0..8]. The first 18 are added to the stored overlap and the
            // rest replace it, each row being read before it is written.
            for (int i = 0; i < 9; ++i) {
                const Float4 a = c[i + 9] * win[i] + Load4(&overlaps[i][first]);
                const Float4 b = Load4(&overlaps[i + 9][first]) - c[17 - i] * win[i + 9];
                Store4(&m_hybrid[i][first], a * kSubbandSign[i & 1]);
                Store4(&m_hybrid[i + 9][first], b * kSubbandSign[(i + 9) & 1]);
                Store4(&overlaps[i][first], -c[8 - i] * win[i + 18]);
                Store4(&overlaps[i + 9][first], -c[i] * win[i + 27]);
            }
            continue;
        }
        for (int sb = first; sb < first + 4; ++sb) {
            float overlap[18];
            for (int i = 0; i < 18; ++i)
                overlap[i] = overlaps[i][sb];
            float out[18];
            if (sb >= activeSubbands) {
                for (int i = 0; i < 18; ++i) {
                    out[i] = overlap[i];
                    overlap[i] = 0.0f;
                }
            } else {
                const float* in = xr + 18 * sb;
                const int type = (g.mixedBlock && sb < 2) ? 0 : switchedType;
                if (type != 2) {
                    Float4 c[18];
                    // Only lane 0 carries data; the other three subbands are zero.
                    float lanes[4 * 18] = {};
                    std::memcpy(lanes, in, sizeof(float) * 18);
                    LongTransform4(lanes, c);
                    const float* win = t.windowLong[type];
                    for (int i = 0; i < 9; ++i) {
                        out[i] = c[i + 9][0] * win[i] + overlap[i];
                        out[i + 9] = -c[17 - i][0] * win[i + 9] + overlap[i + 9];
                    }
                    for (int i = 0; i < 9; ++i) {
                        overlap[i] = -c[8 - i][0] * win[i + 18];
                        overlap[i + 9] = -c[i][0] * win[i + 27];
                    }
                } else {
                    float z[36];
                    for (int i = 0; i < 36; ++i)
                        z[i] = 0.0f;
                    // The 12-point windows land at 6, 12 and 18, overlapping by six, so z[0..5]
                    // and z[30..35] stay zero.
                    for (int w = 0; w < 3; ++w) {
                        float y[12];
                        for (int i = 0; i < 12; ++i)
                            y[i] = 0.0f;
                        for (int k = 0; k < 6; ++k) {
                            const float v = in[3 * k + w];
                            const float* row = t.imdctShort[k];
                            for (int i = 0; i < 12; ++i)
                                y[i] += v * row[i];
                        }
                        for (int i = 0; i < 12; ++i)
                            z[6 + 6 * w + i] += y[i] * t.windowShort[i];
                    }
                    for (int i = 0; i < 18; ++i) {
                        out[i] = z[i] + overlap[i];
                        overlap[i] = z[i + 18];
                    }
                }
            }
            // The same negation as kSubbandSign.
            if (sb & 1)
                for (int i = 1; i < 18; i += 2)
                    out[i] = -out[i];
            for (int i = 0; i < 18; ++i) {
                m_hybrid[i][sb] = out[i];
                overlaps[i][sb] = overlap[i];
            }
        }
    }
}

// Returns the samples made over all channels, 0 for an info frame or invalid side information, -1
// when older main data is lacking. Each output needs room for 576 samples per granule and may be
// null.
int32_t CLayer3Decoder::DecodeFrame(float* left, float* right)
{
    if (m_stream.IsInfoFrame())
        return 0;
    const int channels = m_header.Channels();
    if (!ReadSideInfo(channels))
        return 0;

    // Main data: after the CRC word and the side information.
    const int sideInfo = m_mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
    const int offset = (m_header.protectionBit ? 0 : 2) + sideInfo;
    const int frameBytes = m_stream.FrameByteCount();
    int mainBytes = std::min(m_header.mainDataSize, frameBytes - offset);
    if (mainBytes < 0)
        mainBytes = 0;
    const int before = m_reservoir.Size();
    m_reservoir.Append(m_stream.FrameBytes() + offset, mainBytes);
    // Keep whatever could be kept of the history (Append trims to 511).
    const int kept = std::min(before, 511);
    // Append ran first, so even a rejected frame supplies history for the next one.
    if (m_mainDataBegin > kept)
        return -1;

    m_bits = m_reservoir.Data();
    // New bytes start at kept: with 700 held before, kept is 511, and a back pointer of 100 starts
    // at byte 411.
    m_bitPosition = (kept - m_mainDataBegin) * 8;
    const int totalBits = m_reservoir.Size() * 8;

    const bool outputMatches = channels == m_fileChannels;
    float* outputs[2] = {left, right};
    for (int gr = 0; gr < m_granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            // Taken before the scale factors, which part23Length includes.
            const int start = m_bitPosition;
            const int endBit = std::min(start + m_side[gr][ch].part23Length, totalBits);
            ReadScaleFactors(gr, ch, channels);
            DecodeSpectrum(gr, ch, endBit);
        }
        if (!outputMatches)
            continue;
        if (channels == 2)
            Stereo(gr);
        for (int ch = 0; ch < channels; ++ch) {
            Hybrid(gr, ch);
            CSynthesisFilter* filter = m_filters[ch];
            float* out = outputs[ch];
            // Tested after Hybrid, so m_overlap stays current for a channel without output.
            if (!filter || !out)
                continue;
            filter->Compute(m_hybrid, 18, out + gr * 576);
        }
    }
    // A frame with another channel count than the file's is not written;
    // its count tells the caller to put silence in its place.
    return 576 * m_granules * channels;
}
