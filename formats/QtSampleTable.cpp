/*
 * Turns an MP4 file or a plain ADTS stream into one flat list of units, each the file offset and
 * size of an AAC frame, plus the decoder configuration, time scale and duration. Open resets the
 * object and picks the route by "ftyp" at byte 4. The MP4 route loads "moov" into memory, walks it
 * through bounds-checked Span views and joins the size, chunk offset and sample-to-chunk tables.
 * The ADTS route steps from frame header to frame header and builds the configuration itself. Both
 * routes fill the same members, and failures pass through Fail, which leaves the list empty.
 */
#include "formats/QtSampleTable.h"

#include "core/FileReader.h"
#include "formats/ChunkId.h"

#include <algorithm>
#include <cstring>

namespace {

// "moov" is read into memory whole; a larger one is refused.
constexpr int64_t kMaxMoovBytes = 64 * 1024 * 1024;
// Boxes looked at before the top-level walk gives up on finding "moov".
constexpr int kMaxTopLevelBoxes = 100000;
// Further metadata items are ignored beyond this count; the file still opens.
constexpr int kMaxItems = 1000;
// Indexed by the 4-bit rate index that ADTS headers and the AudioSpecificConfig share. Indexes 13
// to 15 have no entry, so ConfigSampleRate and IsAdtsHeader test for below 13 before the table is
// used.
constexpr uint32_t kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

uint32_t U32(const uint8_t* p)
{
    return ChunkIdOf(p);
}

uint64_t U64(const uint8_t* p)
{
    return uint64_t(U32(p)) << 32 | U32(p + 4);
}

// A byte range of the "moov" held in memory; every read is checked.
struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;

    // Compares count with the bytes left instead of adding offset and count, which could wrap
    // around. With size 10, offset 8 and count 4 the test is 4 <= 2, so it answers false.
    bool Has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    // Answers 0 outside the range, so a caller that must tell a missing field from a stored zero
    // has to ask Has first.
    uint32_t U32At(size_t offset) const { return Has(offset, 4) ? U32(data + offset) : 0; }
    uint64_t U64At(size_t offset) const { return Has(offset, 8) ? U64(data + offset) : 0; }
    // The count is clipped to what is left. An offset behind the end gives a null span, while an
    // offset exactly at the end gives an empty one that still tests true.
    Span Sub(size_t offset, size_t count = SIZE_MAX) const
    {
        if (offset > size)
            return {};
        return {data + offset, std::min(count, size - offset)};
    }
    // Tests the pointer and not the size: a box without payload counts as found.
    explicit operator bool() const { return data != nullptr; }
};

// Calls visit(type, payload) for each box laid out in the span; stops at
// the first box whose size does not fit (the rest is ignored) or when
// visit answers false.
template <class Visit>
void ForEachBox(Span span, Visit&& visit)
{
    size_t at = 0;
    while (span.Has(at, 8)) {
        uint64_t size = span.U32At(at);
        const uint32_t type = span.U32At(at + 4);
        size_t header = 8;
        // Size 1 means that the real size follows the type as 64 bits; size 0 means that the box
        // reaches to the end of the span.
        if (size == 1) {
            if (!span.Has(at, 16))
                return;
            size = span.U64At(at + 8);
            header = 16;
        } else if (size == 0) {
            size = span.size - at;
        }
        // Refusing a size below the header length also guarantees that the walk moves forward with
        // each box.
        if (size < header || size > span.size - at)
            return;
        if (!visit(type, span.Sub(at + header, size_t(size) - header)))
            return;
        at += size_t(size);
    }
}

Span FindBox(Span span, uint32_t type)
{
    Span found;
    ForEachBox(span, [&](uint32_t t, Span payload) {
        if (t != type)
            return true;
        found = payload;
        if (found.data == nullptr)
            found.data = span.data; // an empty payload is still a box
        return false;
    });
    return found;
}

// Follows the first box of each type and does not go back to try a second one. Each payload must
// start directly with child boxes; for "stsd", and a "meta" with version and flags, the caller has
// to skip the leading bytes first.
Span FindPath(Span span, std::initializer_list<const char*> path)
{
    for (const char* type : path) {
        span = FindBox(span, FourCC(type));
        if (!span)
            return {};
    }
    return span;
}

// An MPEG-4 descriptor length (1 to 4 bytes of 7 bits).
bool ReadDescriptorLength(Span span, size_t& at, uint32_t& length)
{
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (!span.Has(at, 1))
            return false;
        const uint8_t b = span.data[at++];
        // The high bit of each byte says that another follows: 0x81 0x05 gives 1 << 7 | 5 = 133.
        // The fourth byte ends the number whatever its high bit says.
        length = length << 7 | (b & 0x7F);
        if ((b & 0x80) == 0)
            return true;
    }
    return true;
}

// The AudioSpecificConfig inside an "esds" payload.
bool ConfigFromEsds(Span esds, std::vector<uint8_t>& config)
{
    size_t at = 4; // version and flags
    uint32_t length = 0;
    // The descriptors are nested: tag 3 (stream) holds tag 4 (decoder), which holds tag 5 (the
    // configuration). The lengths of the outer two are read only to step over them.
    if (!esds.Has(at, 1) || esds.data[at++] != 3 || !ReadDescriptorLength(esds, at, length))
        return false;
    if (!esds.Has(at, 3))
        return false;
    // Skips the 2-byte stream id, then the optional fields the flags announce: 2 bytes for 0x80, a
    // length-prefixed URL for 0x40, 2 bytes for 0x20. They must be passed in this order to land on
    // tag 4.
    const uint8_t flags = esds.data[at + 2];
    at += 3;
    if (flags & 0x80)
        at += 2;
    if (flags & 0x40) {
        if (!esds.Has(at, 1))
            return false;
        at += 1 + esds.data[at];
    }
    if (flags & 0x20)
        at += 2;
    if (!esds.Has(at, 1) || esds.data[at++] != 4 || !ReadDescriptorLength(esds, at, length))
        return false;
    // The fixed part of the decoder descriptor: object type (1), stream type (1), buffer size (3)
    // and two bit rates (4 each).
    if (!esds.Has(at, 13))
        return false;
    const uint8_t objectType = esds.data[at];
    // MPEG-4 audio, or MPEG-2 AAC (main, LC, SSR).
    if (objectType != 0x40 && !(objectType >= 0x66 && objectType <= 0x68))
        return false;
    at += 13;
    if (!esds.Has(at, 1) || esds.data[at++] != 5 || !ReadDescriptorLength(esds, at, length))
        return false;
    // Object type, rate index and channels take 5 + 4 + 4 = 13 bits, so a configuration needs at
    // least 2 bytes.
    if (length < 2 || length > 64 || !esds.Has(at, length))
        return false;
    config.assign(esds.data + at, esds.data + at + length);
    return true;
}

// The "esds" of an "mp4a" sample entry (directly, or inside "wave").
Span FindEsds(Span stsd)
{
    if (!stsd.Has(0, 8) || stsd.U32At(4) == 0)
        return {};
    Span entries = stsd.Sub(8);
    Span found;
    ForEachBox(entries, [&](uint32_t type, Span entry) {
        // Both ways out of this visitor answer false, so only the first sample entry is looked at.
        // If it is not "mp4a", the null span makes OpenMp4 report that the track is not AAC.
        if (type != FourCC("mp4a"))
            return false;
        // Sample entry (8), sound description (20), more for versions 1, 2.
        const uint32_t version = entry.Has(8, 2) ? (uint32_t(entry.data[8]) << 8 | entry.data[9]) : 0;
        const size_t skip = 28 + (version == 1 ? 16 : version == 2 ? 36 : 0);
        Span children = entry.Sub(skip);
        found = FindBox(children, FourCC("esds"));
        if (!found)
            found = FindPath(children, {"wave", "esds"});
        return false;
    });
    return found;
}

} // namespace

uint32_t ConfigSampleRate(const std::vector<uint8_t>& config)
{
    // Holds the first 8 bytes left-aligned, with zeros for missing ones; `available` keeps take
    // from reading those zeros as data. Example: 0x12 0x10 is 00010 0100 0010 000, so type 2, rate
    // index 4 (44,100) and 2 channels. Any read beyond the end makes the whole result 0.
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i)
        bits = bits << 8 | (i < config.size() ? config[i] : 0);
    const int available = int(std::min<size_t>(config.size(), 8) * 8);
    int at = 0;
    bool ok = true;
    auto take = [&](int count) {
        if (at + count > available) {
            ok = false;
            return 0u;
        }
        const uint32_t v = uint32_t(bits >> (64 - at - count)) & ((1u << count) - 1);
        at += count;
        return v;
    };
    auto objectType = [&] {
        const uint32_t type = take(5);
        // Type 31 is an escape: 6 more bits are added to 32.
        return type == 31 ? 32 + take(6) : type;
    };
    auto rate = [&] {
        const uint32_t index = take(4);
        // Index 15 means the rate itself follows in 24 bits; 13 and 14 give 0.
        return index == 15 ? take(24) : index < 13 ? kAdtsRates[index] : 0u;
    };
    const uint32_t type = objectType();
    uint32_t result = rate();
    take(4); // channel configuration
    // With types 5 and 29 a second rate follows the channels. It replaces the core rate, because
    // SBR output usually runs at twice that, such as 44,100 over a 22,050 core.
    if (type == 5 || type == 29)
        result = rate(); // the SBR extension's rate
    return ok ? result : 0;
}

bool IsAdtsHeader(const uint8_t* bytes, size_t length)
{
    // The mask checks the last four sync bits and the two layer bits, which must be 0. The MPEG
    // version and checksum bits are left free, so 0xF0, 0xF1, 0xF8 and 0xF9 pass.
    return length >= 7 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0 && ((bytes[2] >> 2) & 0x0F) < 13;
}

// Always answers false so that callers can return it directly. Only the units are cleared; other
// members keep what was read before the failure.
bool CQtSampleTable::Fail(const char* why)
{
    m_error = why;
    m_units.clear();
    return false;
}

bool CQtSampleTable::Open(Tarvex::CFileReader& reader)
{
    *this = CQtSampleTable();
    uint8_t head[10] = {};
    if (!reader.SeekSet(0) || reader.Read(head, 8) != 8)
        return Fail("Corrupt file: the file is too short to hold audio");
    if (std::memcmp(head + 4, "ftyp", 4) == 0)
        return OpenMp4(reader);
    return OpenAdts(reader);
}

bool CQtSampleTable::OpenMp4(Tarvex::CFileReader& reader)
{
    m_kind = Kind::Mp4;
    const int64_t fileSize = reader.GetSize();
    // Find "moov" among the top-level boxes.
    int64_t at = 0;
    int64_t moovStart = -1;
    uint64_t moovSize = 0;
    for (int n = 0; n < kMaxTopLevelBoxes && at + 8 <= fileSize; ++n) {
        uint8_t header[16];
        // Asks for 16 bytes to cover a 64-bit size, but accepts 8, since a short last box may have
        // no more.
        if (!reader.SeekSet(at) || reader.Read(header, 16) < 8)
            break;
        uint64_t size = U32(header);
        uint32_t headerLength = 8;
        if (size == 1) {
            size = U64(header + 8);
            headerLength = 16;
        } else if (size == 0) {
            size = uint64_t(fileSize - at);
        }
        if (size < headerLength)
            break;
        if (U32(header + 4) == FourCC("moov")) {
            moovStart = at + headerLength;
            moovSize = size - headerLength;
            break;
        }
        if (size > uint64_t(fileSize - at))
            break;
        at += int64_t(size);
    }
    if (moovStart < 0)
        return Fail("Corrupt file: This file's structure is incorrect");
    if (int64_t(moovSize) > kMaxMoovBytes || moovStart + int64_t(moovSize) > fileSize)
        return Fail("Corrupt file: This file's structure is incorrect");
    // Every span below points into this vector, which ends with the call. What outlives it, such
    // as m_config and the item values, has to be copied out.
    std::vector<uint8_t> moovBytes(size_t(moovSize), 0);
    if (!reader.SeekSet(moovStart) || reader.Read(moovBytes.data(), int64_t(moovSize)) != int64_t(moovSize))
        return Fail("Corrupt file: This file's structure is incorrect");
    const Span moov{moovBytes.data(), moovBytes.size()};

    // The first sound track (an enabled one first).
    Span track;
    // The first pass takes only enabled tracks; the second takes any sound track. A track without
    // "tkhd" counts as not enabled.
    for (int pass = 0; pass < 2 && !track; ++pass) {
        ForEachBox(moov, [&](uint32_t type, Span trak) {
            if (type != FourCC("trak"))
                return true;
            const Span hdlr = FindPath(trak, {"mdia", "hdlr"});
            if (hdlr.U32At(8) != FourCC("soun"))
                return true;
            const Span tkhd = FindBox(trak, FourCC("tkhd"));
            const bool enabled = tkhd.Has(0, 4) && (tkhd.data[3] & 1) != 0;
            if (pass == 0 && !enabled)
                return true;
            track = trak;
            return false;
        });
    }
    if (!track)
        return Fail("Unsupported file: the file holds no sound track");

    const Span mdhd = FindPath(track, {"mdia", "mdhd"});
    if (!mdhd.Has(0, 4))
        return Fail("Corrupt file: This file's structure is incorrect");
    // Version 1 stores its two dates in 8 bytes each instead of 4, which moves the time scale from
    // 12 to 20 and widens the duration to 64 bits.
    if (mdhd.data[0] == 1) {
        m_timeScale = mdhd.U32At(20);
        m_mediaDuration = mdhd.U64At(24);
    } else {
        m_timeScale = mdhd.U32At(12);
        m_mediaDuration = mdhd.U32At(16);
    }
    if (m_timeScale == 0)
        return Fail("Corrupt file: This file's structure is incorrect");

    const Span elst = FindPath(track, {"edts", "elst"});
    if (elst.Has(0, 8)) {
        const bool wide = elst.data[0] == 1;
        const uint32_t count = elst.U32At(4);
        const size_t entryBytes = wide ? 20 : 12;
        for (uint32_t i = 0; i < count && elst.Has(8 + size_t(i) * entryBytes, entryBytes); ++i) {
            const size_t e = 8 + size_t(i) * entryBytes;
            // The cast through int32_t makes 0xFFFFFFFF read as -1, the mark of an empty edit.
            // Such entries are skipped, and the first real one gives the start.
            const int64_t mediaTime = wide ? int64_t(elst.U64At(e + 8)) : int64_t(int32_t(elst.U32At(e + 4)));
            if (mediaTime >= 0) {
                m_editStart = mediaTime;
                break;
            }
        }
    }

    const Span stbl = FindPath(track, {"mdia", "minf", "stbl"});
    const Span esds = FindEsds(FindBox(stbl, FourCC("stsd")));
    if (!esds)
        return Fail("Unsupported file: the sound track is not AAC");
    if (!ConfigFromEsds(esds, m_config))
        return Fail("Corrupt file: the AAC decoder configuration is damaged");

    // Sample sizes.
    std::vector<uint32_t> sizes;
    uint32_t constantSize = 0;
    uint32_t sampleCount = 0;
    if (const Span stsz = FindBox(stbl, FourCC("stsz")); stsz.Has(0, 12)) {
        constantSize = stsz.U32At(4);
        sampleCount = stsz.U32At(8);
        if (constantSize == 0) {
            // Checked before the resize, so a false count cannot cause a huge allocation.
            if (sampleCount > (stsz.size - 12) / 4)
                return Fail("Corrupt file: the sample size table is cut short");
            sizes.resize(sampleCount);
            for (uint32_t i = 0; i < sampleCount; ++i)
                sizes[i] = stsz.U32At(12 + size_t(i) * 4);
        }
    } else if (const Span stz2 = FindBox(stbl, FourCC("stz2")); stz2.Has(0, 12)) {
        const uint32_t bits = stz2.data[7];
        sampleCount = stz2.U32At(8);
        if (bits != 4 && bits != 8 && bits != 16)
            return Fail("Corrupt file: the sample size table is damaged");
        if (uint64_t(sampleCount) * bits > uint64_t(stz2.size - 12) * 8)
            return Fail("Corrupt file: the sample size table is cut short");
        sizes.resize(sampleCount);
        for (uint32_t i = 0; i < sampleCount; ++i) {
            const uint8_t* p = stz2.data + 12;
            // With 4-bit sizes the even sample is in the high half: byte 0x5A gives 5, then 10.
            sizes[i] = bits == 16 ? (uint32_t(p[2 * i]) << 8 | p[2 * i + 1])
                       : bits == 8 ? p[i]
                                   : ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4));
        }
    } else {
        return Fail("Corrupt file: the track has no sample size table");
    }
    if (sampleCount > kMaxUnits)
        return Fail("Corrupt file: the track announces too many samples");
    // A constant size has no table to limit the count, so the file size does. In a 1,000-byte
    // file, 300-byte samples may number at most 3 + 1 = 4; the extra one allows for a cut last
    // sample.
    if (constantSize != 0 && fileSize > 0 && uint64_t(sampleCount) > uint64_t(fileSize) / constantSize + 1)
        return Fail("Corrupt file: the sample size table is larger than the file");

    // Chunk offsets.
    std::vector<uint64_t> chunks;
    if (const Span stco = FindBox(stbl, FourCC("stco")); stco.Has(0, 8)) {
        const uint32_t count = stco.U32At(4);
        if (count > (stco.size - 8) / 4)
            return Fail("Corrupt file: the chunk offset table is cut short");
        chunks.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            chunks[i] = stco.U32At(8 + size_t(i) * 4);
    } else if (const Span co64 = FindBox(stbl, FourCC("co64")); co64.Has(0, 8)) {
        const uint32_t count = co64.U32At(4);
        if (count > (co64.size - 8) / 8)
            return Fail("Corrupt file: the chunk offset table is cut short");
        chunks.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            chunks[i] = co64.U64At(8 + size_t(i) * 8);
    } else {
        return Fail("Corrupt file: the track has no chunk offset table");
    }

    // Samples per chunk: runs of chunks, each from its first chunk on.
    const Span stsc = FindBox(stbl, FourCC("stsc"));
    if (!stsc.Has(0, 8))
        return Fail("Corrupt file: the track has no sample-to-chunk table");
    const uint32_t runs = stsc.U32At(4);
    if (runs > (stsc.size - 8) / 12)
        return Fail("Corrupt file: the sample-to-chunk table is cut short");
    m_units.reserve(sampleCount);
    uint32_t sample = 0;
    for (uint32_t r = 0; r < runs && sample < sampleCount; ++r) {
        const size_t e = 8 + size_t(r) * 12;
        const uint32_t first = stsc.U32At(e);
        const uint32_t perChunk = stsc.U32At(e + 4);
        // A run lasts until the first chunk of the next one, and the last run until the final
        // chunk. With 10 chunks and runs (1, 3) and (4, 2), chunks 1 to 3 hold 3 samples each and
        // 4 to 10 hold 2 each.
        const uint32_t next = r + 1 < runs ? stsc.U32At(e + 12) : uint32_t(chunks.size()) + 1;
        // Chunk numbers start at 1; a 0 would index before the start of `chunks`.
        if (first == 0 || next < first)
            return Fail("Corrupt file: the sample-to-chunk table is damaged");
        for (uint64_t chunk = first; chunk < next && chunk <= chunks.size() && sample < sampleCount; ++chunk) {
            uint64_t offset = chunks[size_t(chunk - 1)];
            for (uint32_t s = 0; s < perChunk && sample < sampleCount; ++s, ++sample) {
                const uint32_t size = constantSize != 0 ? constantSize : sizes[sample];
                Unit unit;
                // The clamp keeps the later sum of offset and size from overflowing.
                unit.offset = int64_t(std::min<uint64_t>(offset, uint64_t(INT64_MAX / 2)));
                // An oversized sample stays in the list with size 0, so later samples keep their
                // index and time. The running offset still moves by the real size, so its
                // neighbours in the chunk are found.
                unit.size = size <= kMaxUnitBytes ? size : 0;
                if (size > kMaxUnitBytes || unit.offset + int64_t(unit.size) > fileSize)
                    ++m_unitsPastEnd;
                m_dataSize += unit.size;
                m_units.push_back(unit);
                offset += size;
            }
        }
    }
    if (m_units.empty())
        return Fail("Corrupt file: the sound track holds no samples");
    // Without a stored duration, sums count times duration over the "stts" runs: 100 samples of
    // 1,024 give 102,400.
    if (m_mediaDuration == 0)
        if (const Span stts = FindBox(stbl, FourCC("stts")); stts.Has(0, 8))
            for (uint32_t i = 0, n = stts.U32At(4); i < n && stts.Has(8 + size_t(i) * 8, 8); ++i)
                m_mediaDuration += uint64_t(stts.U32At(8 + size_t(i) * 8)) * stts.U32At(12 + size_t(i) * 8);

    // The items of the metadata list.
    Span meta = FindPath(moov, {"udta", "meta"});
    // "meta" occurs with and without 4 bytes of version and flags. If "hdlr" stands at byte 4, the
    // boxes begin at once and nothing is skipped.
    if (meta && meta.Has(0, 8) && meta.U32At(4) != FourCC("hdlr"))
        meta = meta.Sub(4); // version and flags before the boxes
    ForEachBox(FindBox(meta, FourCC("ilst")), [&](uint32_t key, Span item) {
        if (m_items.size() >= size_t(kMaxItems))
            return false;
        if (key == FourCC("covr"))
            return true; // read on demand through the atom tree
        const Span data = FindBox(item, FourCC("data"));
        // The first 8 payload bytes are type and locale; the value follows. Items without "data"
        // or above the cap are left out without failing the open.
        if (data.Has(0, 8) && int64_t(data.size - 8) <= kMaxItemBytes) {
            Item entry;
            entry.key = key;
            entry.value.assign(data.data + 8, data.data + data.size);
            m_items.push_back(std::move(entry));
        }
        return true;
    });
    return true;
}

bool CQtSampleTable::OpenAdts(Tarvex::CFileReader& reader)
{
    m_kind = Kind::Adts;
    const int64_t fileSize = reader.GetSize();
    int64_t at = 0;
    // An ID3v2 tag in front of the stream.
    uint8_t id3[10];
    // The tag size has 7 bits per byte and excludes the 10-byte header: 00 00 02 01 is 257, so the
    // stream starts at 267.
    if (reader.SeekSet(0) && reader.Read(id3, 10) == 10 && std::memcmp(id3, "ID3", 3) == 0)
        at = 10 + (int64_t(id3[6] & 0x7F) << 21 | int64_t(id3[7] & 0x7F) << 14 | int64_t(id3[8] & 0x7F) << 7 |
                   int64_t(id3[9] & 0x7F));
    uint32_t rateIndex = 0, channels = 0, profile = 0;
    while (at + 7 <= fileSize && m_units.size() < kMaxUnits) {
        uint8_t h[9];
        // Anything that is not a header ends the stream, and the units found so far are kept.
        if (!reader.SeekSet(at) || reader.Read(h, 9) < 7 || !IsAdtsHeader(h, 7))
            break;
        const uint32_t headerLength = (h[1] & 1) ? 7 : 9;
        // A 13-bit length that includes the header: low bits 0 of h[3], 0x2E and 0xE0 give 46 * 8
        // + 7 = 375.
        const uint32_t frameLength = uint32_t(h[3] & 3) << 11 | uint32_t(h[4]) << 3 | h[5] >> 5;
        const uint32_t frameProfile = h[2] >> 6;
        const uint32_t frameRate = (h[2] >> 2) & 0x0F;
        const uint32_t frameChannels = uint32_t(h[2] & 1) << 2 | h[3] >> 6;
        const uint32_t blocks = h[6] & 3;
        if (frameLength < headerLength)
            break;
        // The first frame fixes profile, rate and channels, since one configuration serves all
        // units. A frame that differs ends the list.
        if (m_units.empty()) {
            profile = frameProfile;
            rateIndex = frameRate;
            channels = frameChannels;
        } else if (frameRate != rateIndex || frameChannels != channels || frameProfile != profile) {
            break;
        }
        Unit unit;
        unit.offset = at + headerLength;
        // Frames of several raw blocks are not split here: silence.
        unit.size = blocks == 0 ? frameLength - headerLength : 0;
        if (blocks != 0 || at + frameLength > fileSize)
            ++m_unitsPastEnd;
        m_dataSize += unit.size;
        m_units.push_back(unit);
        at += frameLength;
    }
    if (m_units.empty())
        return Fail("Corrupt file: the file holds neither an MP4 structure nor an AAC stream");
    // ADTS stores the object type minus 1. Profile 1, rate index 4 and 2 channels pack into 0x12
    // 0x10, the layout ConfigSampleRate reads.
    const uint32_t objectType = profile + 1;
    m_config = {uint8_t(objectType << 3 | rateIndex >> 1), uint8_t((rateIndex & 1) << 7 | channels << 3)};
    m_timeScale = kAdtsRates[rateIndex];
    // The time scale is the sample rate and each unit counts as 1,024 samples, so 100 units last
    // 102,400 ticks.
    m_mediaDuration = uint64_t(m_units.size()) * 1024;
    return true;
}
