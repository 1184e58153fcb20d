/*
 * Walks the chunks of a FORM file to fill a song record, then serves that record to playback and
 * tag writing. ReadSongInfo opens the file, lets ParseChunks fill m_format and the tags, and trims
 * and publishes the audio facts; the trimmed m_format is what a buffer reader copies later.
 * ReadTagLayout and ReadOverviewFromTags skip the audio chunks and go to the tag through
 * FindId3Chunk. m_file and the song's open-file count move together: OpenFile takes a count that
 * CloseFile gives back.
 */
#include "formats/AiffInfo.h"
#include "formats/ChunkId.h"

#include "core/BoundedFileReader.h"
#include "core/ByteOrder.h"
#include "core/DateTimeText.h"
#include "core/FileReader.h"
#include "formats/AiffBufferReader.h"
#include "formats/LengthText.h"
#include "formats/AiffTagWriter.h"
#include "formats/SongInfoText.h"
#include "library/songs/ColumnVocabulary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

CAiffInfo::CAiffInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded)
    : CSongInfo(volumeKey, path, stampDateAdded)
{
    SetFileKind(kFileKindAiff);
}

CAiffInfo::~CAiffInfo() { CloseFile(); }

// The 64-bit mantissa carries its integer bit explicitly, so it is scaled as a whole number: the
// exponent loses its bias of 16383 and another 63 for the bits below the integer bit. For 44100
// the bytes start 40 0E AC 44: the exponent is 16398 and the mantissa is 44100 * 2^48, so ldexp
// shifts by 16398 - 16383 - 63 = -48 and returns 44100.
double CAiffInfo::ExtendedToDouble(const uint8_t bytes[10])
{
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = mantissa << 8 | bytes[2 + i];
    double value = 0.0;
    if (exponent == 0x7FFF)
        value = std::numeric_limits<double>::infinity();
    else if (exponent != 0 || mantissa != 0)
        value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

// Closes a file still open from an earlier call, so one record never holds two counts. On failure
// neither m_file nor a count is kept, and the caller has nothing to close.
bool CAiffInfo::OpenFile()
{
    CloseFile();
    if (!HasPath())
        return false;
    IncrementOpenFileCount();
    auto file = std::make_unique<Tarvex::CFileReader>(std::u16string(GetPath()));
    if (!file->IsOpen()) {
        DecrementOpenFileCount();
        return false;
    }
    m_file = std::move(file);
    m_fileSize = m_file->GetSize();
    return true;
}

// Does nothing without an open file, so repeated calls and the destructor cannot give the count
// back twice.
void CAiffInfo::CloseFile()
{
    if (!m_file)
        return;
    m_file.reset();
    DecrementOpenFileCount();
}

// Needs m_fileSize, so OpenFile must have succeeded first. It starts from an empty Format, and a
// broken chunk ends the walk with the facts found so far; the caller decides from commFound and
// ssndFound whether they suffice.
void CAiffInfo::ParseChunks(Tarvex::CFileReader& file)
{
    m_format = Format();
    uint8_t header[12];
    if (!file.SeekSet(0) || file.Read(header, 12) != 12 || BigEndian32(header) != FourCC("FORM"))
        return;
    const uint32_t type = BigEndian32(header + 8);
    if (type != FourCC("AIFF") && type != FourCC("AIFC"))
        return;
    m_format.aiffC = type == FourCC("AIFC");
    bool id3Read = false;
    int64_t position = 12;
    while (position + 8 <= m_fileSize) {
        if (!file.SeekSet(position) || file.Read(header, 8) != 8)
            break;
        const uint32_t id = BigEndian32(header);
        // A 32-bit size held in 64 bits, so the position sums below cannot overflow.
        const int64_t size = BigEndian32(header + 4);
        const int64_t start = position + 8;
        const int64_t available = std::min(size, m_fileSize - start);
        if (id == FourCC("COMM")) {
            uint8_t fields[22] = {};
            // AIFF-C adds a four-byte compression type after the 18 bytes both types share.
            const int64_t want = m_format.aiffC ? 22 : 18;
            if (available < want || file.Read(fields, want) != want)
                break;
            m_format.channels = BigEndian16(fields);
            m_format.frameCount = BigEndian32(fields + 2);
            m_format.bitsPerSample = BigEndian16(fields + 6);
            m_format.sampleRate = ExtendedToDouble(fields + 8);
            m_format.commFound = true;
            if (m_format.aiffC) {
                const uint32_t compression = BigEndian32(fields + 18);
                m_format.littleEndian = compression == FourCC("sowt");
                if (compression != FourCC("NONE") && compression != FourCC("twos") && compression != FourCC("sowt")) {
                    // Clearing the flag makes ReadSongInfo refuse the file, because the samples of
                    // other compression types are not plain PCM. The walk ends here, so an ID3
                    // chunk further on is not read.
                    m_format.commFound = false;
                    break;
                }
            }
        } else if (id == FourCC("SSND")) {
            uint8_t fields[8];
            if (available < 8 || file.Read(fields, 8) != 8)
                break;
            // The chunk's data starts with two four-byte fields, the first being an offset to the
            // first sample frame. With start at 54 and an offset of 0 the samples begin at 62.
            m_format.dataOffset = start + 8 + int64_t(BigEndian32(fields));
            m_format.ssndFound = true;
        } else if (id == FourCC("ID3 ") && !id3Read) {
            Tarvex::CBoundedFileReader tag(file, start, start + std::max<int64_t>(available, 0));
            int64_t length = 0;
            m_tagHandler.ReadTags(&tag, this, &length);
            // Only the first ID3 chunk counts, the same one FindId3Chunk returns.
            id3Read = true;
        }
        // Chunks are padded to even lengths.
        position = start + size + (size & 1);
    }
}

void CAiffInfo::ReadSongInfo()
{
    CheckFileExists();
    if (HasPath())
        SetFileTime(GetFileModificationTime(GetPath()));
    if (OpenFile()) {
        ParseChunks(*m_file);
        Format& f = m_format;
        // The length below divides by the rate, so zero, infinity and NaN must be ruled out here.
        const bool rateUsable = std::isfinite(f.sampleRate) && f.sampleRate > 0.0 && f.sampleRate <= kMaxSampleRate;
        // At least one channel and one bit make frameBytes at least 1, and a data offset within
        // the file keeps held from going negative.
        if (f.commFound && f.ssndFound && f.channels >= 1 && f.bitsPerSample >= 1 && f.dataOffset <= m_fileSize &&
            rateUsable) {
            // Frames the file holds, whatever the COMM chunk claims.
            const int64_t frameBytes = int64_t(f.channels) * ((f.bitsPerSample + 7) / 8);
            const int64_t held = (m_fileSize - f.dataOffset) / frameBytes;
            // f refers to m_format, so buffer readers made later get the trimmed count too. Stereo
            // 16-bit has 4 bytes a frame: with 2000 bytes left after the offset, a claim of 1000
            // frames becomes 500.
            f.frameCount = uint32_t(std::min<int64_t>(f.frameCount, held));
            const double frames = double(f.frameCount);
            SetSampleRate(f.sampleRate);
            SetLengthSamples(frames);
            SetStereo(f.channels > 1);
            // Kilobits per second: 16 bits * 44100 * 2 channels / 1000 = 1411.2.
            SetBitrateText(FormatBitrateText(double(f.bitsPerSample) * f.sampleRate * f.channels / 1000.0).c_str());
            SetLengthText(FormatLengthText(frames / f.sampleRate).c_str());
            SetSizeText(FormatSizeText(double(m_fileSize)).c_str());
            SetSampleRateText(FormatSampleRateText(f.sampleRate).c_str());
            {
                // The column holds 32 bits, so files of 2 GiB and more are stored as INT32_MAX.
                const int32_t size = int32_t(std::min<int64_t>(m_fileSize, INT32_MAX));
                std::lock_guard<CLock> guard(SongDataLock());
                SetValue(kColumnByteSize, &size, false, sizeof(size));
            }
            SetInformationReady(true);
        } else if (f.commFound && f.ssndFound && f.channels >= 1 && !rateUsable) {
            SetCorrupt(true, kTextRateUnsupported);
            SetUnsupported(true, kTextRateUnsupported, nullptr);
        } else {
            SetCorrupt(true, kTextChunksMissing);
            SetUnsupported(true, kTextChunksMissing, nullptr);
        }
        CloseFile();
    }
    // Set on every path, also when the file could not be opened.
    SetTagsRead(true);
    SetMarkersRead(true);
    DefaultTitleFromFileName();
}

// Returns the first match and leaves the file just past that chunk's header. The size is the
// stored one and may run past the end of the file, so callers must clip it. On false both outputs
// keep their old values.
bool CAiffInfo::FindId3Chunk(Tarvex::CFileReader& file, int64_t& headerOffset, int64_t& size)
{
    const int64_t fileSize = file.GetSize();
    uint8_t header[12];
    if (!file.SeekSet(0) || file.Read(header, 12) != 12 || BigEndian32(header) != FourCC("FORM") ||
        (BigEndian32(header + 8) != FourCC("AIFF") && BigEndian32(header + 8) != FourCC("AIFC")))
        return false;
    int64_t position = 12;
    while (position + 8 <= fileSize) {
        if (!file.SeekSet(position) || file.Read(header, 8) != 8)
            return false;
        const int64_t chunkSize = BigEndian32(header + 4);
        if (BigEndian32(header) == FourCC("ID3 ")) {
            headerOffset = position;
            size = chunkSize;
            return true;
        }
        position += 8 + chunkSize + (chunkSize & 1);
    }
    return false;
}

bool CAiffInfo::ReadTagLayout()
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
    if (FindId3Chunk(file, offset, size)) {
        Tarvex::CBoundedFileReader tag(file, offset + 8, std::min(offset + 8 + size, file.GetSize()));
        int64_t length = 0;
        m_tagHandler.ReadPictureInfo(&tag, this, &length);
    }
    // A file without an ID3 chunk still counts as success; only a missing path or a failed open
    // gives false.
    return true;
}

// Uses m_file, so any file the record already had open is closed by the time this returns.
void CAiffInfo::ReadOverviewFromTags()
{
    if (!OpenFile())
        return;
    int64_t offset = 0, size = 0;
    if (FindId3Chunk(*m_file, offset, size)) {
        Tarvex::CBoundedFileReader tag(*m_file, offset + 8, std::min(offset + 8 + size, m_fileSize));
        int64_t length = 0;
        m_tagHandler.ReadOverview(&tag, this, &length);
    }
    CloseFile();
}

// The reader copies m_format when it is made; before ReadSongInfo has filled that, it would
// deliver silence.
CBufferReader* CAiffInfo::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    return new CAiffBufferReader(this, cache, raisePriority);
}

// The writer works on the record's own tag handler, so the record must outlive it.
CTagWriter* CAiffInfo::CreateTagWriter() { return new CAiffTagWriter(this, &m_tagHandler); }
