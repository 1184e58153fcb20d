/*
 * Reads a WAV file's format, audio position and tags into the song record. ReadSongInfo opens the
 * file and ParseChunks walks it, with ParseChunk handling one chunk per call and leaving the file
 * at the next. A "fmt " chunk waits in m_pending until a "data" chunk completes it as a segment,
 * and the first segment supplies the rate and length. Tag chunks go to m_tagHandler. Picture and
 * overview are fetched on request by separate walks, which do not touch the segments.
 */
#include "formats/WaveInfo.h"
#include "formats/ChunkId.h"

#include "core/BoundedFileReader.h"
#include "core/ByteOrder.h"
#include "core/DateTimeText.h"
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "formats/LengthText.h"
#include "formats/WaveTagWriter.h"
#include "formats/SongInfoText.h"
#include "formats/WaveBufferReader.h"
#include "library/songs/ColumnVocabulary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The PCM sub-format of an extensible "fmt " chunk: the GUID that begins
// 01 00 00 00 00 00 10 00.
constexpr uint8_t kPcmSubFormat[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

// The item text: the bytes up to the item's size with the last one taken
// as the terminator, cut at the first zero byte, read as UTF-8.
std::u16string ItemText(const std::vector<uint8_t>& bytes)
{
    // The end() - 1 below needs at least one byte.
    if (bytes.empty())
        return std::u16string();
    std::string text(bytes.begin(), bytes.end() - 1);
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return Utf8ToWide(text);
}

// Positions past the end of the text count as '0', and characters other than 0-9 and A-F, lower
// case included, as digit 0. Eight digits fill the 32 bits: "0000001F" gives 31.
uint32_t HexValue(const std::string& text, size_t at, size_t digits)
{
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = at + i < text.size() ? text[at + i] : '0';
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        value = value << 4 | digit;
    }
    return value;
}

} // namespace

CWaveInfo::CWaveInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded)
    : CSongInfo(volumeKey, path, stampDateAdded)
{
    SetFileKind(kFileKindWave);
}

CWaveInfo::~CWaveInfo() { CloseFile(); }

bool CWaveInfo::OpenFile()
{
    CloseFile();
    if (!HasPath())
        return false;
    auto file = std::make_unique<Tarvex::CFileReader>(std::u16string(GetPath()));
    if (!file->IsOpen())
        return false;
    m_file = std::move(file);
    // The count goes up before the size test, so that the CloseFile in that branch has one to give
    // back.
    IncrementOpenFileCount();
    m_fileSize = m_file->GetSize();
    if (m_fileSize > kMax2GB) {
        SetCorrupt(true, kTextFileOver2GB);
        SetUnsupported(true, kTextFileOver2GB, nullptr);
        CloseFile();
        return false;
    }
    m_file->SeekSet(0);
    return true;
}

void CWaveInfo::CloseFile()
{
    // Returning when no file is held keeps the count from being lowered twice, as when the
    // destructor follows an earlier close.
    if (!m_file)
        return;
    m_file.reset();
    DecrementOpenFileCount();
}

void CWaveInfo::ReadSongInfo()
{
    CheckFileExists();
    if (HasPath())
        SetFileTime(GetFileModificationTime(GetPath()));
    if (OpenFile()) {
        ParseChunks(*m_file);
        const DataSegment* segment = FirstSegment();
        if (segment == nullptr) {
            SetCorrupt(true, kTextNoValidChunks);
            SetUnsupported(true, kTextNoValidChunks, nullptr);
            SetInformationReady(true);
            CloseFile();
            return;
        }
        const double rate = double(segment->sampleRate);
        // ParseChunk keeps only formats with a block align above 0, so this cannot divide by zero.
        // The integer division drops a partial frame: 1003 bytes at 4 per frame are 250 frames.
        const double frames = double(segment->dataSize / segment->blockAlign);
        SetSampleRate(rate);
        SetLengthSamples(frames);
        SetStereo(segment->channels > 1);
        // Bytes per second become kilobits: 176400 gives 1411.2.
        SetBitrateText(FormatBitrateText(double(segment->bytesPerSecond) * 8.0 / 1000.0).c_str());
        SetLengthText(FormatLengthText(rate > 0.0 ? frames / rate : 0.0).c_str());
        SetSizeText(FormatSizeText(double(m_fileSize)).c_str());
        SetSampleRateText(FormatSampleRateText(rate).c_str());
        {
            // The column is given a 32-bit value, so the 64-bit size is capped instead of
            // wrapping.
            const int32_t size = int32_t(std::min<int64_t>(m_fileSize, INT32_MAX));
            std::lock_guard<CLock> guard(SongDataLock());
            SetValue(kColumnByteSize, &size, false, sizeof(size));
        }
        SetInformationReady(true);
        CloseFile();
    }
    SetTagsRead(true);
    SetMarkersRead(true);
    DefaultTitleFromFileName();
}

void CWaveInfo::ParseChunks(Tarvex::CFileReader& file)
{
    // Everything an earlier walk left behind is cleared, so the record can be parsed again.
    m_segments.clear();
    m_pendingFormat = false;
    m_id3Read = false;
    m_fileSize = file.GetSize();
    uint8_t header[12];
    if (!file.SeekSet(0) || file.Read(header, 12) != 12 || ChunkIdOf(header) != FourCC("RIFF") ||
        ChunkIdOf(header + 8) != FourCC("WAVE"))
        return;
    // The RIFF size leaves out its own 8-byte header: a field of 36 means the data ends at offset
    // 44.
    m_riffEnd = int64_t(LittleEndian32(header + 4)) + 8;
    if (m_riffEnd > kMax2GB) {
        SetCorrupt(true, kTextDataOver2GB);
        SetUnsupported(true, kTextDataOver2GB, nullptr);
        return;
    }
    // Each chunk moves the position on by at least its 8-byte header.
    while (ParseChunk(file, m_riffEnd, false)) {
    }
    m_id3Read = false;
}

// Handles the chunk at the file's position. True means the file now stands at the next chunk;
// false ends the walk. For an INFO list it calls itself on each item, with the list's end as
// containerEnd; a false from an item ends only the list, and the outer call still moves on past
// it.
bool CWaveInfo::ParseChunk(Tarvex::CFileReader& file, int64_t containerEnd, bool insideInfo)
{
    int64_t position = file.Tell();
    if (position < 0)
        return false;
    // Chunks start at even offsets: one at 12 with 5 data bytes ends at 25, so the next is at 26.
    // Items inside a list add their pad byte further down instead.
    if (!insideInfo && (position & 1))
        ++position;
    uint8_t header[8];
    if (!insideInfo && position >= m_riffEnd) {
        // A tag chunk appended after the RIFF data.
        if (position + 8 <= m_fileSize && file.SeekSet(position) && file.Read(header, 8) == 8 &&
            IsWaveTagChunk(ChunkIdOf(header)) && !m_id3Read) {
            const int64_t start = position + 8;
            const int64_t end = std::min<int64_t>(start + LittleEndian32(header + 4), m_fileSize);
            Tarvex::CBoundedFileReader tag(file, start, end);
            int64_t length = 0;
            m_tagHandler.ReadTags(&tag, this, &length);
            m_id3Read = true;
        }
        return false;
    }
    // The 8-byte header must lie wholly inside both the file and the container.
    if (position + 8 > m_fileSize || position + 8 > containerEnd || !file.SeekSet(position) || file.Read(header, 8) != 8)
        return false;
    const uint32_t id = ChunkIdOf(header);
    const int64_t declared = LittleEndian32(header + 4);
    const int64_t start = position + 8;
    // What of the chunk lies inside its container and the file.
    const int64_t available = std::max<int64_t>(0, std::min(containerEnd, m_fileSize) - start);
    // The 64-bit sum cannot wrap, even for the largest 32-bit size. It may point past the file's
    // end, which is tested before the final seek.
    int64_t next = start + declared;

    if (IsWaveTagChunk(id)) {
        // Only the first tag chunk is read; later ones are stepped over.
        if (!m_id3Read) {
            Tarvex::CBoundedFileReader tag(file, start, start + std::min(declared, available));
            int64_t length = 0;
            m_tagHandler.ReadTags(&tag, this, &length);
            m_id3Read = true;
        }
    } else if (id == FourCC("fmt ") && !insideInfo) {
        // The 40 bytes reach to the end of the sub-format at 24 to 39. A plain 16-byte chunk
        // leaves the rest zero.
        uint8_t fields[40] = {};
        const int64_t want = std::min<int64_t>(std::min<int64_t>(declared, available), 40);
        if (declared < 16 || want < 16 || file.Read(fields, want) != want) {
            SetCorrupt(true, declared < 16 ? kTextCorruptBlocks : kTextIncomplete);
            // A chunk that declares enough bytes but is cut off by its container still has a known
            // end, so the walk can go on from there. One that declares fewer than 16 ends the
            // walk.
            return declared >= 16 && next < m_fileSize ? file.SeekSet(next) : false;
        }
        DataSegment segment;
        segment.formatTag = LittleEndian16(fields);
        segment.channels = LittleEndian16(fields + 2);
        segment.sampleRate = LittleEndian32(fields + 4);
        segment.bytesPerSecond = LittleEndian32(fields + 8);
        segment.blockAlign = LittleEndian16(fields + 12);
        segment.bitsPerSample = LittleEndian16(fields + 14);
        // An extensible header carries the PCM sub-format.
        const bool extensiblePcm =
            segment.formatTag == 0xFFFE && want >= 40 && std::memcmp(fields + 24, kPcmSubFormat, 16) == 0;
        const bool pcm = segment.formatTag == 1 || extensiblePcm;
        // Rounds up to whole bytes: 20 bits take 3, so a stereo frame needs a block align of at
        // least 6.
        const int bytesPerSample = (segment.bitsPerSample + 7) / 8;
        if (!pcm)
            SetCorrupt(true, kTextNotPcm);
        if (segment.sampleRate > kMaxSampleRate) {
            SetCorrupt(true, kTextRateOver96k);
            SetUnsupported(true, kTextRateOver96k, nullptr);
        }
        if (segment.bitsPerSample > 24)
            SetCorrupt(true, kTextOver24Bits);
        // A frame that the block align cannot hold, no channel or no rate:
        // nothing of this pair can be played or measured.
        const bool valid = segment.channels >= 1 && segment.bitsPerSample >= 1 && segment.sampleRate > 0 &&
                           segment.blockAlign >= segment.channels * bytesPerSample && segment.blockAlign > 0;
        if (!valid) {
            SetCorrupt(true, kTextCorruptBlocks);
            // This also drops a format still waiting from an earlier chunk, so the next "data"
            // chunk is not paired with it.
            m_pendingFormat = false;
        } else {
            // An unplayable pair is still kept as a segment, so that its rate and length can be
            // shown.
            segment.playable = pcm && segment.bitsPerSample <= 24 && segment.sampleRate <= kMaxSampleRate;
            m_pending = segment;
            m_pendingFormat = true;
        }
    } else if (id == FourCC("data") && !insideInfo) {
        // Data without a waiting format is skipped. Since a pair uses its format up, a second
        // "data" chunk needs a "fmt " chunk of its own.
        if (m_pendingFormat) {
            m_pending.dataOffset = start;
            m_pending.dataSize = declared;
            const int64_t inFile = std::max<int64_t>(0, m_fileSize - start);
            // Only the file's end limits the data here, not the RIFF size. If 1000 bytes are
            // declared and 600 remain, the segment gets 600.
            if (declared > inFile) {
                SetCorrupt(true, kTextIncomplete);
                m_pending.dataSize = inFile;
            }
            m_segments.push_back(m_pending);
            m_pendingFormat = false;
        }
    } else if (id == FourCC("LIST") && !insideInfo) {
        uint8_t type[4];
        if (declared >= 4 && available >= 4 && file.Read(type, 4) == 4 && ChunkIdOf(type) == FourCC("INFO")) {
            const int64_t listEnd = start + std::min(declared, available);
            // Where this loop stops does not matter, because the seek at the end of the method
            // goes by the list's declared size.
            while (file.Tell() >= 0 && file.Tell() + 8 <= listEnd && ParseChunk(file, listEnd, true)) {
            }
        }
    } else if (insideInfo) {
        // An item of the list: an odd size takes its pad byte.
        if (declared & 1)
            ++next;
        const int64_t inList = std::min(declared, available);
        // Once a tag chunk has been read, it takes precedence and the items are skipped. A list
        // standing before the tag chunk is still applied.
        if (!m_id3Read) {
            if (IsKnownInfoItem(id)) {
                // A longer item is cut to kMaxItemBytes, which bounds the allocation; the final
                // seek passes over the remainder.
                std::vector<uint8_t> bytes(size_t(std::min(inList, kMaxItemBytes)));
                if (!bytes.empty() && file.Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
                    return false;
                ReadInfoItem(id, bytes);
            }
        }
        if (next > containerEnd)
            return false;
    } else {
        // An unknown chunk without content ends the walk.
        if (declared == 0)
            return false;
        // An unknown chunk that claims too much is cut at the RIFF end, so the next call can still
        // look for a tag appended there.
        next = std::min(next, m_riffEnd);
    }
    if (next >= m_fileSize || next <= position)
        return false;
    return file.SeekSet(next);
}

void CWaveInfo::ReadInfoItem(uint32_t id, const std::vector<uint8_t>& bytes)
{
    if (id == FourCC("QVMK")) {
        const std::u16string wide = ItemText(bytes);
        ReadMarkerItem(WideToUtf8(wide));
        return;
    }
    if (id == FourCC("IDPI")) {
        if (bytes.size() != 12)
            return;
        // The bytes need not hold a terminator, so at most 11 are copied into a string, which
        // gives strtod one.
        const std::string text(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), 11));
        char* end = nullptr;
        const double db = std::strtod(text.c_str(), &end);
        // strtod also accepts "inf" and "nan", hence the test for a finite value besides the one
        // for no number at all.
        if (end == text.c_str() || !std::isfinite(db))
            return;
        // Decibels become an amplitude factor: 0 gives 1.0 and 20 gives 10.0. The limit of 16 lies
        // near 24.08 dB, and a larger factor leaves both gains unchanged.
        const double factor = std::pow(10.0, db / 20.0);
        if (std::isfinite(factor) && factor <= 16.0) {
            SetPlaybackGain(factor);
            SetStoredGain(factor);
        }
        return;
    }
    const std::u16string text = ItemText(bytes);
    // Using FourCC in case labels requires it to be evaluated at compile time.
    switch (id) {
    case FourCC("INAM"): SetTitle(text.c_str()); break;
    case FourCC("IART"): SetArtist(text.c_str()); break;
    case FourCC("IPRD"): SetAlbum(text.c_str()); break;
    case FourCC("IGNR"): SetGenre(text.c_str()); break;
    case FourCC("ICMT"): SetComment(text.c_str()); break;
    case FourCC("ISBJ"): SetGrouping(text.c_str()); break;
    case FourCC("ISRC"): SetLabel(text.c_str()); break;
    case FourCC("IDIM"): SetBpmText(text.c_str()); break;
    case kInfoTechnician: SetRemixer(text.c_str()); break;
    default: break;
    }
}

// Reads hex text: two 8-digit version words and an 8-digit entry count, then 18 digits per marker
// (start 8, end 8, kind 2) and an optional 8-digit colour. Only the low byte of each version word
// is compared.
void CWaveInfo::ReadMarkerItem(const std::string& text)
{
    if (text.size() < 25)
        return;
    const uint32_t major = HexValue(text, 0, 8), minor = HexValue(text, 8, 8);
    if ((major & 0xFF) != 1 || (minor & 0xFF) != 4)
        return;
    uint32_t entries = HexValue(text, 16, 8);
    // What remains counts the item's terminator.
    const size_t length = text.size() + 1;
    size_t at = 24;
    // The 19 is one entry plus the terminator. Two markers and a colour make 24 + 36 + 8 = 68
    // characters, so length is 69; after both markers at is 60, and the 9 left are just enough for
    // the colour.
    for (int n = 0; entries > 0 && length - at >= 19 && n < kCueCount; ++n, --entries, at += 18) {
        CSongMarker* marker = GetCuePoint(n);
        if (marker == nullptr)
            break;
        marker->Clear();
        marker->start = int32_t(HexValue(text, at, 8));
        marker->end = int32_t(HexValue(text, at + 8, 8));
        marker->kind = uint8_t(HexValue(text, at + 16, 2));
    }
    if (length - at >= 9) {
        const uint32_t colour = HexValue(text, at, 8);
        if (colour != GetTrackColour())
            SetTrackColour(colour, false);
    }
}

bool CWaveInfo::ReadOverviewItem(const std::vector<uint8_t>& bytes)
{
    // The size must match exactly and the first two bytes must be 1 and 5; otherwise the handler's
    // rows stay as they were.
    if (bytes.size() != 2 + size_t(CID3TagHandler::kOverviewBytes) || bytes[0] != 1 || bytes[1] != 5)
        return false;
    m_tagHandler.OverviewRows().assign(bytes.begin() + 2, bytes.end());
    return true;
}

// Finds the first tag chunk without changing the record. INFO lists are entered in the same loop,
// with listEnd at -1 while outside one. The two results are set only when the answer is true.
bool CWaveInfo::FindTagChunk(Tarvex::CFileReader& file, int64_t& dataOffset, int64_t& dataSize)
{
    const int64_t fileSize = file.GetSize();
    uint8_t header[12];
    if (!file.SeekSet(0) || file.Read(header, 12) != 12 || ChunkIdOf(header) != FourCC("RIFF") ||
        ChunkIdOf(header + 8) != FourCC("WAVE"))
        return false;
    const int64_t riffEnd = int64_t(LittleEndian32(header + 4)) + 8;
    int64_t position = 12;
    int64_t listEnd = -1;
    while (position + 8 <= fileSize) {
        if (listEnd >= 0 && position >= listEnd) {
            // The pad byte of the last item can carry the position past the list, so it is set
            // back to the list's own end.
            position = listEnd;
            listEnd = -1;
        }
        if (listEnd < 0 && (position & 1))
            ++position;
        if (!file.SeekSet(position) || file.Read(header, 8) != 8)
            return false;
        const uint32_t id = ChunkIdOf(header);
        const int64_t size = LittleEndian32(header + 4);
        // This comes before the test against riffEnd so that a tag appended right after the RIFF
        // data is found.
        if (IsWaveTagChunk(id)) {
            dataOffset = position + 8;
            dataSize = std::min(size, fileSize - dataOffset);
            return true;
        }
        if (position >= riffEnd)
            return false; // only a tag may follow the RIFF data
        if (id == FourCC("LIST") && listEnd < 0 && size >= 4 && file.Read(header + 8, 4) == 4 &&
            ChunkIdOf(header + 8) == FourCC("INFO")) {
            // A list at 36 with size 30 ends at 74, and its first item is at 48, after the 8-byte
            // header and the 4-byte type.
            listEnd = position + 8 + size;
            position += 12;
            continue;
        }
        // Only list items add their pad byte here; outside a list the even-offset step above does
        // it.
        position += 8 + size + (listEnd >= 0 ? (size & 1) : 0);
    }
    return false;
}

bool CWaveInfo::ReadTagLayout()
{
    CSongInfo::ReadTagLayout();
    if (!HasPath())
        return false;
    // A reader of its own: the picture is located on the art thread while
    // the song's file may be opened and closed for its analysis.
    Tarvex::CFileReader file{std::u16string(GetPath())};
    if (!file.IsOpen())
        return false;
    int64_t offset = 0, size = 0;
    // A file without a tag chunk still answers true; false means there was no path or the file
    // could not be opened.
    if (FindTagChunk(file, offset, size)) {
        Tarvex::CBoundedFileReader tag(file, offset, offset + size);
        int64_t length = 0;
        m_tagHandler.ReadPictureInfo(&tag, this, &length);
    }
    return true;
}

void CWaveInfo::ReadOverviewFromTags()
{
    if (!OpenFile())
        return;
    int64_t offset = 0, size = 0;
    // The list is searched only when there is no tag chunk at all, not when a tag lacks an
    // overview.
    if (FindTagChunk(*m_file, offset, size)) {
        Tarvex::CBoundedFileReader tag(*m_file, offset, offset + size);
        int64_t length = 0;
        m_tagHandler.ReadOverview(&tag, this, &length);
    } else {
        // The older overview item of the INFO list.
        Tarvex::CFileReader& file = *m_file;
        uint8_t header[12];
        int64_t position = 12;
        int64_t listEnd = -1;
        while (file.SeekSet(position) && file.Read(header, 8) == 8) {
            const uint32_t id = ChunkIdOf(header);
            const int64_t chunkSize = LittleEndian32(header + 4);
            if (listEnd < 0 && id == FourCC("LIST") && chunkSize >= 4 && file.Read(header + 8, 4) == 4 &&
                ChunkIdOf(header + 8) == FourCC("INFO")) {
                listEnd = position + 8 + chunkSize;
                position += 12;
                continue;
            }
            if (listEnd >= 0 && id == FourCC("QVOV")) {
                // The size is compared before the buffer is made, so a damaged length cannot cause
                // a large allocation.
                if (chunkSize == 2 + CID3TagHandler::kOverviewBytes) {
                    std::vector<uint8_t> bytes(static_cast<size_t>(chunkSize));
                    if (file.Read(bytes.data(), chunkSize) == chunkSize)
                        ReadOverviewItem(bytes);
                }
                break;
            }
            // Here the pad byte is added for chunks and list items alike. A position past the
            // file's end makes the next header read fall short, which ends the loop.
            position += 8 + chunkSize + (chunkSize & 1);
            if (listEnd >= 0 && position >= listEnd)
                listEnd = -1;
        }
    }
    CloseFile();
}

CBufferReader* CWaveInfo::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    // The reader keeps a pointer to this record and uses it in its destructor, so the record must
    // outlive it.
    return new CWaveBufferReader(this, cache, raisePriority);
}

// The writer is handed this record's own tag handler, not a new one, so the record must stay alive
// while it works.
CTagWriter* CWaveInfo::CreateTagWriter() { return new CWaveTagWriter(this, &m_tagHandler); }
