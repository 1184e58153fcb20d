/*
 * Reads ID3v2 tags of versions 2.2 to 2.4, and ID3v1 blocks, into a song. WalkFrames parses the
 * tag header, steps over the frames and calls a handler for those it can follow; the public passes
 * (full read, picture, overview, frame offsets) differ mainly in that handler. In a full read
 * HandleFrame passes values to the song at once, except for tempo, which is gathered in members
 * and decided by ApplyBpmChoice after the last frame. The members also keep what the walk learned
 * about the tag, such as its version and whether it may be rewritten. After a walk that succeeds,
 * the file stands behind the tag.
 */
#include "formats/ID3TagHandler.h"

#include "library/songs/SongOverview.h"

#include "core/BoundedFileReader.h"
#include "core/TextConversion.h"
#include "core/UnsynchReader.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/ID3FrameId.h"
#include "formats/ID3V2GenreFormatter.h"
#include "formats/Markers2Body.h"
#include "formats/Mp3Info.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

#include <cmath>
#include <cstring>

namespace {

// Indexed by the ID3v1 genre number, so the order is fixed: 17 must stay "Rock". The bounds in
// Id3v1GenreName (148) and DecodeId3v1Genre (147) depend on the table's length.
const char* const kGenres[148] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "Alt. Rock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta Rap",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychedelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast-Fusion",
    "Bebop",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A Cappella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Afro-Punk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock ",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "Synthpop"
};

// Roles beyond the FrameIdFor indices.
enum { kRoleTrack = 19, kRoleDisc = 20, kRoleRva2 = 21, kRoleNone = -1 };

// Maps the ids of the different tag versions to one role, so the handlers need not care about the
// version. TYER and TDRC both become the year, while RVAD and RVA2 stay apart because their bodies
// are laid out differently.
int FrameRole(uint32_t id)
{
    switch (id) {
    case Id4("TIT2"): case Id3("TT2"): return CID3TagHandler::kTitle;
    case Id4("TPE1"): case Id3("TP1"): return CID3TagHandler::kArtist;
    case Id4("TALB"): case Id3("TAL"): return CID3TagHandler::kAlbum;
    case Id4("TCON"): case Id3("TCO"): return CID3TagHandler::kGenre;
    case Id4("COMM"): case Id3("COM"): return CID3TagHandler::kComment;
    case Id4("TIT1"): case Id3("TT1"): return CID3TagHandler::kGrouping;
    case Id4("TPE4"): case Id3("TP4"): return CID3TagHandler::kRemixer;
    case Id4("TPUB"): case Id3("TPB"): return CID3TagHandler::kLabel;
    case Id4("TCOM"): case Id3("TCM"): return CID3TagHandler::kComposer;
    case Id4("TYER"): case Id4("TDRC"): case Id3("TYE"): return CID3TagHandler::kYear;
    case Id4("TBPM"): case Id3("TBP"): return CID3TagHandler::kBpm;
    case Id4("TT22"): return CID3TagHandler::kBpm100;
    case Id4("RVAD"): case Id3("RVA"): return CID3TagHandler::kGain;
    case Id4("RVA2"): return kRoleRva2;
    case Id4("GEOB"): case Id4("GEO "): case Id3("GEO"): return CID3TagHandler::kGeob;
    case Id4("TXXX"): case Id3("TXX"): return CID3TagHandler::kUserText;
    case Id4("sBPM"): case Id3("sBP"): return CID3TagHandler::kProgramBpm;
    case Id4("sAGN"): case Id3("sAG"): return CID3TagHandler::kProgramGain;
    case Id4("TKEY"): case Id3("TKE"): return CID3TagHandler::kKey;
    case Id4("APIC"): case Id3("PIC"): return CID3TagHandler::kPicture;
    case Id4("TRCK"): case Id3("TRK"): return kRoleTrack;
    case Id4("TPOS"): case Id3("TPA"): return kRoleDisc;
    default: return kRoleNone;
    }
}

// A decimal number read the C way, independent of the process locale:
// optional blanks and sign, digits, a '.' and digits; no digits give 0.
double ParseDecimal(const std::u16string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    double sign = 1.0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        if (text[i] == u'-')
            sign = -1.0;
        ++i;
    }
    double value = 0.0;
    // For "-6.25" the sign is -1, this loop gives 6, and the fraction loop adds 2 * 0.1 and 5 *
    // 0.01, so the result is -6.25. Text after the number is ignored.
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        value = value * 10.0 + (text[i++] - u'0');
    if (i < text.size() && text[i] == u'.') {
        ++i;
        double scale = 0.1;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            value += (text[i++] - u'0') * scale;
            scale /= 10.0;
        }
    }
    return sign * value;
}

// Leading decimal digits as an integer (atoi without the locale); capped.
int32_t ParseLeadingInt(const std::u16string& text)
{
    // The clamps come before the cast because converting a double outside the range of int32_t is
    // undefined. A fraction is cut off: "7.9" gives 7.
    const double value = ParseDecimal(text);
    if (value > 2147483647.0)
        return 2147483647;
    if (value < -2147483647.0)
        return -2147483647;
    return static_cast<int32_t>(value);
}

// The bytes up to a terminator (one zero byte, or a zero unit for
// encodings 1 and 2) within the cursor's bytes, at most maxLength.
std::vector<uint8_t> ReadTerminated(const uint8_t* bytes, size_t length, size_t& position, size_t maxLength,
                                    int encoding)
{
    // An encoding outside 0..3 gives an empty result and leaves position where it was.
    std::vector<uint8_t> out;
    if (encoding < 0 || encoding > 3)
        return out;
    const size_t unit = (encoding == 1 || encoding == 2) ? 2 : 1;
    while (position + unit <= length) {
        bool zero = true;
        for (size_t k = 0; k < unit; ++k)
            zero = zero && bytes[position + k] == 0;
        position += unit;
        if (zero)
            break;
        // Text beyond maxLength is dropped, but the scan goes on to the terminator, so position
        // still ends at the field that follows.
        if (out.size() + unit <= maxLength)
            out.insert(out.end(), bytes + position - unit, bytes + position);
    }
    // With two-byte units an odd last byte cannot form a unit; it is consumed here so that the
    // caller sees the end of the data.
    if (position + unit > length && position < length)
        position = length;
    return out;
}

bool DescriptionIs(const std::vector<uint8_t>& bytes, int encoding, const char* expected)
{
    // The two zero bytes end the text in any of the four encodings, as ReadTerminated hands back
    // its bytes without the terminator.
    std::vector<uint8_t> copy = bytes;
    copy.push_back(0);
    copy.push_back(0);
    return CID3TagHandler::DecodeText(copy.data(), copy.size(), encoding) == Utf8ToWide(expected);
}

} // namespace

// One frame as WalkFrames passes it to a handler. The first body byte is kept apart because in
// most of the frames handled here it is the text encoding; size and bodyPosition therefore
// describe what follows it. A frame with 100 body bytes has size 99.
struct CID3TagHandler::FrameInfo {
    uint32_t id = 0;
    int version = 0;
    int flags = 0;
    int firstByte = 0;
    int64_t size = 0;           // bytes after the first one
    int64_t headerPosition = 0; // absolute
    int64_t bodyPosition = 0;   // absolute, after the first byte
    bool unsynchronised = false;
};

CID3TagHandler::CID3TagHandler()
{
    Reset();
}

CID3TagHandler::~CID3TagHandler()
{
    Release();
}

void CID3TagHandler::Reset()
{
    std::memset(m_text, 0, sizeof m_text);
    m_id3v1Found = false;
    m_lastVersion = 0;
    m_overviewRows.clear();
    m_frameOffsets.clear();
    m_genreFormatter = nullptr;
    ResetReadState();
}

// Clears what a single read gathers, so values of an earlier song cannot leak into the BPM choice
// or the picture choice. The picture type -1 means that no picture has been accepted yet. The
// overview rows, frame offsets and last version are not touched here.
void CID3TagHandler::ResetReadState()
{
    m_standardBpmFound = false;
    m_standardBpm = 0;
    m_overviewFound = false;
    m_overviewValid = false;
    m_tagNotWritable = false;
    m_tagUnsynchronised = false;
    m_bpm100Found = false;
    m_bpm100 = 0.0f;
    m_fractionalBpmFound = false;
    m_fractionalBpm = 0.0f;
    m_programBpmFound = false;
    m_programBpm = 0.0f;
    m_programGainFound = false;
    m_programGain = 0.0f;
    m_thirdAutotagsValue = 0.0f;
    m_pictureType = -1;
    m_pictureMime.clear();
    m_pictureFramePosition = -1;
    m_pictureDataPosition = -1;
    m_pictureDataLength = 0;
}

// The genre formatter is owned by this handler. Setting the pointer to null makes a second call
// harmless, as when ReadTags releases it and the destructor runs later.
void CID3TagHandler::Release()
{
    delete m_genreFormatter;
    m_genreFormatter = nullptr;
}

const char* CID3TagHandler::Id3v1GenreName(int index)
{
    return (index >= 0 && index < 148) ? kGenres[index] : nullptr;
}

// Gives the id under which a role is written in the given tag version. Both tables are indexed by
// the role constants, so their order must follow those constants. An index out of range falls back
// to the grouping frame; 0 means the version has no such frame, as for kBpm100 in version 2.2.
uint32_t CID3TagHandler::FrameIdFor(int version, int index)
{
    static const char* const k23[] = {"TIT2", "TPE1", "TALB", "TCON", "COMM", "TIT1", "TPE4", "TPUB", "TCOM", "TYER",
                                      "TBPM", "TT22", "RVAD", "GEOB", "TXXX", "sBPM", "sAGN", "TKEY", "APIC"};
    static const char* const k22[] = {"TT2", "TP1", "TAL", "TCO", "COM", "TT1", "TP4", "TPB", "TCM", "TYE",
                                      "TBP", nullptr, "RVA", "GEO", "TXX", "sBP", "sAG", "TKE", "PIC"};
    if (index < 0 || index > kPicture)
        index = kGrouping;
    if (version < 0x0300)
        return k22[index] ? Id3(k22[index]) : 0;
    // Version 2.4 replaced TYER by TDRC and RVAD by RVA2; the other roles share the ids of version
    // 2.3.
    if (version >= 0x0400 && index == kYear)
        return Id4("TDRC");
    if (version >= 0x0400 && index == kGain)
        return Id4("RVA2");
    return Id4(k23[index]);
}

// Gain and picture frames are left out although FrameRole knows them; ReadTags admits those by
// role, without testing their first byte as a text encoding.
bool CID3TagHandler::IsKnownFrameId(uint32_t id)
{
    const int role = FrameRole(id);
    return role != kRoleNone && role != kGain && role != kRoleRva2 && role != kPicture;
}

// ---- Text -------------------------------------------------------------------

std::u16string CID3TagHandler::DecodeText(const uint8_t* bytes, size_t length, int encoding)
{
    if (bytes == nullptr || encoding < 0 || encoding > 3)
        return {};
    // Encodings 0 (Latin-1) and 3 (UTF-8) use single bytes and end at the first zero byte, or at
    // length when there is none.
    if (encoding == 0 || encoding == 3) {
        const void* zero = std::memchr(bytes, 0, length);
        const size_t n = zero ? static_cast<const uint8_t*>(zero) - bytes : length;
        const std::string narrow(reinterpret_cast<const char*>(bytes), n);
        return encoding == 0 ? Latin1ToWide(narrow) : Utf8ToWide(narrow);
    }
    std::u16string out;
    size_t i = 0;
    // Without a byte order mark, encoding 1 is read as little-endian and encoding 2 as big-endian.
    // A mark overrides either choice and is not part of the text.
    bool littleEndian = encoding == 1;
    if (length >= 2) {
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            littleEndian = true;
            i = 2;
        } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            littleEndian = false;
            i = 2;
        }
    }
    // An odd last byte is ignored, since a unit needs two.
    for (; i + 1 < length; i += 2) {
        const char16_t unit = littleEndian ? char16_t(bytes[i] | (bytes[i + 1] << 8))
                                           : char16_t((bytes[i] << 8) | bytes[i + 1]);
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    return out;
}

std::u16string CID3TagHandler::DecodeFrameText(const uint8_t* bytes, size_t length, int encoding)
{
    if (encoding < 0 || encoding > 3)
        return {};
    uint8_t buffer[kTextBufferSize + 4] = {};
    // Long text is cut to 255 bytes, or to 254 for the two-byte encodings so that the cut falls
    // between units.
    const size_t keep = std::min(length, size_t((encoding == 1 || encoding == 2) ? 254 : 255));
    // An empty body may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (keep > 0)
        std::memcpy(buffer, bytes, keep);
    // The three extra bytes are zeros from the buffer. They hold a complete zero unit even when
    // keep is odd, so DecodeText finds an end.
    return DecodeText(buffer, keep + 3, encoding);
}

float CID3TagHandler::ParseBpmText(const std::u16string& text)
{
    if (text.empty())
        return 0.0f;
    double value = ParseDecimal(text);
    // Values above 1000 are taken as hundredths: "12800" becomes 128.0, while "174" and "1000"
    // stay as they are.
    if (value > 1000.0)
        value /= 100.0;
    return static_cast<float>(value);
}

std::optional<std::u16string> CID3TagHandler::DecodeId3v1Genre(const std::string& text)
{
    // A number in parentheses wins over the text behind it: "(17)Foo" gives "Rock". A number
    // without a table entry falls back to that text, so "(200)Foo" gives "Foo" and "(200)" alone
    // gives no genre. The bound on value stops long digit runs before they overflow.
    if (!text.empty() && text[0] == '(') {
        size_t i = 1;
        unsigned value = 0;
        bool digits = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000) {
            value = value * 10 + unsigned(text[i++] - '0');
            digits = true;
        }
        if (digits && value <= 147)
            return Utf8ToWide(kGenres[value]);
        const size_t close = text.find(')');
        const std::string rest = close == std::string::npos ? text : text.substr(close + 1);
        if (rest.empty())
            return std::nullopt;
        return Latin1ToWide(rest);
    }
    if (text.empty())
        return std::nullopt;
    return Latin1ToWide(text);
}

// ---- Headers ----------------------------------------------------------------

bool CID3TagHandler::ParseTagHeader(Tarvex::CFileReader* file, int64_t* bytesRead, int* version, int* flags,
                                    int64_t* size, int64_t* totalLength, int64_t* framesEnd)
{
    // Reads the 10-byte header and steps over an extended header. bytesRead is added to, not set,
    // so the caller starts it at 0. A false result with m_tagNotWritable set and totalLength
    // filled in means a tag whose layout cannot be followed; WalkFrames uses that to pass over it.
    if (!file || !bytesRead || !version || !flags || !size || !totalLength || !framesEnd)
        return false;
    uint8_t header[10] = {};
    const int64_t got = file->Read(header, 10);
    *bytesRead += got > 0 ? got : 0;
    if (got < 10 || std::memcmp(header, "ID3", 3) != 0)
        return false;
    *version = header[3] * 256 + header[4];
    *flags = header[5];
    *size = (int64_t(header[6] & 0x7F) << 21) | (int64_t(header[7] & 0x7F) << 14) | (int64_t(header[8] & 0x7F) << 7) |
            (header[9] & 0x7F);
    // Flag 0x80 says that the tag is unsynchronised. WalkFrames uses it for versions before 2.4;
    // in 2.4 it goes by the flags of each frame.
    m_tagUnsynchronised = (*flags & 0x80) != 0;
    *totalLength = *framesEnd = *size + 10;
    // A footer adds 10 bytes behind the frames. It counts for the total length but not for
    // framesEnd, so the walk does not take it for a frame.
    if (*version >= 0x0300 && (*flags & 0x10))
        *totalLength = *size + 20;
    // In version 2.2 this bit means compression, not an extended header, so its frames cannot be
    // read.
    if (*flags & 0x40) {
        if (*version < 0x0300) {
            m_tagNotWritable = true;
            return false;
        }
        uint8_t sizeBytes[4] = {};
        const int64_t n = file->Read(sizeBytes, 4);
        *bytesRead += n > 0 ? n : 0;
        if (n < 4) {
            m_tagNotWritable = true;
            return false;
        }
        int64_t wholeLength = 0;
        // In version 2.4 the size has seven bits per byte and includes its own four bytes. In 2.3
        // it is a plain number without them, hence the + 4 below: a stored 6 gives 10.
        if (*version >= 0x0400) {
            wholeLength = (int64_t(sizeBytes[0] & 0x7F) << 21) | (int64_t(sizeBytes[1] & 0x7F) << 14) |
                          (int64_t(sizeBytes[2] & 0x7F) << 7) | (sizeBytes[3] & 0x7F);
        } else {
            wholeLength = ((int64_t(sizeBytes[0]) << 24) | (int64_t(sizeBytes[1]) << 16) |
                           (int64_t(sizeBytes[2]) << 8) | sizeBytes[3]) + 4;
        }
        // An extended header smaller than its fixed part or not inside the
        // tag stops reading here.
        if (wholeLength < 6 || *totalLength < wholeLength + 6) {
            m_tagNotWritable = true;
            return false;
        }
        // The four size bytes have been read already, so 10 in whole leaves 6 to skip. The
        // distance is measured with Tell, so bytesRead reflects where the file really stands.
        const int64_t skip = wholeLength - 4;
        const int64_t before = file->Tell();
        file->SeekCur(skip);
        *bytesRead += file->Tell() - before;
    }
    return true;
}

// Reads a frame header together with the first body byte. On success the reader stands behind that
// byte, and size counts the bytes still to come. False ends the walk: too few bytes left, a size
// byte of a 2.4 frame with its top bit set, or an id of zero, which is how padding shows.
bool CID3TagHandler::ReadFrameHeader(Tarvex::CFileReader& reader, int64_t& bytesRead, int version, uint32_t& id,
                                     int64_t& size, int& flags, int& firstByte)
{
    id = 0;
    size = 0;
    flags = 0;
    firstByte = 0;
    // Version 2.2 has 6 header bytes (id 3, size 3), later versions have 10 (id 4, size 4, flags
    // 2); one body byte is added to either.
    const int need = version < 0x0300 ? 7 : 11;
    uint8_t h[11] = {};
    const int64_t got = reader.Read(h, need);
    if (got < need) {
        bytesRead += got > 0 ? got : 0;
        reader.SeekEnd(0);
        return false;
    }
    bytesRead += need;
    uint32_t frameId = 0;
    int64_t frameSize = 0;
    int frameFlags = 0;
    int first = 0;
    if (version < 0x0300) {
        frameId = Id3(reinterpret_cast<const char*>(h));
        frameSize = (int64_t(h[3]) << 16) | (int64_t(h[4]) << 8) | h[5];
        first = h[6];
    } else {
        frameId = Id4(reinterpret_cast<const char*>(h));
        if (version >= 0x0400) {
            if ((h[4] | h[5] | h[6] | h[7]) & 0x80)
                return false;
            frameSize = (int64_t(h[4]) << 21) | (int64_t(h[5]) << 14) | (int64_t(h[6]) << 7) | h[7];
        } else {
            frameSize = (int64_t(h[4]) << 24) | (int64_t(h[5]) << 16) | (int64_t(h[6]) << 8) | h[7];
        }
        frameFlags = h[8] * 256 + h[9];
        first = h[10];
    }
    if (frameId == 0)
        return false;
    id = frameId;
    flags = frameFlags;
    // An empty frame has no first byte: the byte just read belongs to the next header, so it is
    // given back and taken off the count.
    if (frameSize == 0) {
        reader.SeekCur(-1);
        bytesRead -= 1;
        return true;
    }
    size = frameSize - 1;
    firstByte = first;
    return true;
}

// ---- Frame loop -------------------------------------------------------------

template <typename Handler>
bool CID3TagHandler::WalkFrames(Tarvex::CFileReader* file, int64_t* tagLength, bool removeUnsynch, bool pictureFlags,
                                Handler&& handler)
{
    if (file == nullptr || tagLength == nullptr)
        return false;
    // Positions are relative to where the file stands on entry, so a tag inside a chunk works like
    // one at the start of a file. The length variable below counts from here, headers included.
    const int64_t tagStart = file->Tell();
    int64_t headerBytes = 0;
    int version = 0;
    int flags = 0;
    int64_t size = 0;
    int64_t totalLength = 0;
    int64_t framesEnd = 0;
    // A picture pass must not change the verdict of a full read, so a tag that was writable before
    // stays so.
    const bool wasWritable = !m_tagNotWritable;
    const bool headerOk = ParseTagHeader(file, &headerBytes, &version, &flags, &size, &totalLength, &framesEnd);
    if (pictureFlags && wasWritable)
        m_tagNotWritable = false;
    if (!headerOk) {
        if (totalLength > 0 && m_tagNotWritable) {
            // A header we cannot follow: no frames, but the tag is passed.
            file->SeekSet(tagStart + totalLength);
            *tagLength = totalLength;
            // The version is recorded for a skipped tag too, and the caller gets true with the
            // tag's length, but no handler call.
            m_lastVersion = version;
            return true;
        }
        file->SeekSet(tagStart);
        return false;
    }
    m_lastVersion = version;
    int64_t length = headerBytes;
    // Limits the reads to the tag. Offsets in this reader start at the end of the headers, hence
    // the "length - headerBytes" in the seeks below.
    Tarvex::CBoundedFileReader frames(*file, tagStart + headerBytes, tagStart + totalLength);
    frames.SeekSet(0);
    if (version < 0x0500 && removeUnsynch && version < 0x0400 && m_tagUnsynchronised) {
        // Tag-level unsynchronisation (2.2, 2.3) covers the frame headers as
        // well: the frames area is decoded first and walked in memory.
        Tarvex::CUnsynchReader unsynch(file->GetHandle());
        std::vector<uint8_t> area;
        if (unsynch.SetRange(tagStart + headerBytes, tagStart + std::max(framesEnd, headerBytes))) {
            unsynch.SetUnsynchronised(true);
            // The file size caps the buffer, so a damaged tag size cannot ask for far more memory
            // than the file has bytes.
            area.resize(static_cast<size_t>(std::max<int64_t>(0, std::min(framesEnd - headerBytes, file->GetSize()))));
            const int64_t got = unsynch.Read(area.data(), static_cast<int64_t>(area.size()));
            area.resize(static_cast<size_t>(got > 0 ? got : 0));
        }
        const size_t headerSize = version < 0x0300 ? 6 : 10;
        size_t position = 0;
        // Needs a header and at least one body byte. That also keeps the subtraction in the size
        // check below from wrapping, as body is then less than the area's size.
        while (position + headerSize + 1 <= area.size()) {
            const uint8_t* h = area.data() + position;
            FrameInfo info;
            info.version = version;
            info.headerPosition = tagStart + headerBytes + int64_t(position);
            size_t frameSize = 0;
            if (version < 0x0300) {
                info.id = Id3(reinterpret_cast<const char*>(h));
                frameSize = (size_t(h[3]) << 16) | (size_t(h[4]) << 8) | h[5];
            } else {
                info.id = Id4(reinterpret_cast<const char*>(h));
                frameSize = (size_t(h[4]) << 24) | (size_t(h[5]) << 16) | (size_t(h[6]) << 8) | h[7];
                info.flags = h[8] * 256 + h[9];
            }
            if (info.id == 0)
                break;
            const size_t body = position + headerSize;
            if (frameSize > area.size() - body)
                break;
            position = body + frameSize;
            if (frameSize == 0)
                continue;
            // In version 2.3 these bits mark compression, encryption and grouping. Such a frame is
            // stepped over, and the tag is marked as not writable because its content was not
            // understood.
            if (version >= 0x0300 && (info.flags & 0xE0)) {
                m_tagNotWritable = true;
                continue;
            }
            info.firstByte = area[body];
            info.size = int64_t(frameSize) - 1;
            info.bodyPosition = tagStart + headerBytes + int64_t(body) + 1;
            // The body is passed from memory, already decoded; in the other branch the handler
            // gets null and reads from the file itself.
            handler(info, area.data() + body + 1);
        }
    } else if (version < 0x0500) {
        while (!frames.IsEOF() && length < framesEnd) {
            FrameInfo info;
            info.version = version;
            info.headerPosition = tagStart + length;
            int64_t read = 0;
            if (!ReadFrameHeader(frames, read, version, info.id, info.size, info.flags, info.firstByte))
                break;
            length += read;
            // A frame reaching past the frames area is damaged or no frame at all, and nothing
            // behind it can be located, so the walk ends.
            if (length + info.size > framesEnd)
                break;
            // Covers empty frames as well as frames of one byte, which size no longer counts. They
            // carry no value to hand on.
            if (info.size == 0) {
                frames.SeekSet(length - headerBytes);
                continue;
            }
            info.bodyPosition = tagStart + length;
            const int second = info.flags & 0xFF;
            bool skip = false;
            if (version >= 0x0400) {
                // Version 2.4 flags: 0x40 grouping, 0x08 compression, 0x04 encryption, 0x01 data
                // length. The picture pass adds 0x02, unsynchronisation, because it needs picture
                // bytes that lie in the file unchanged.
                if (second & (pictureFlags ? 0x4F : 0x4D)) {
                    skip = true;
                    if (!pictureFlags)
                        m_tagNotWritable = true;
                } else {
                    info.unsynchronised = removeUnsynch && (second & 0x02);
                }
            } else if (version >= 0x0300) {
                if (second & 0xE0) {
                    skip = true;
                    if (!pictureFlags)
                        m_tagNotWritable = true;
                } else {
                    info.unsynchronised = removeUnsynch && m_tagUnsynchronised;
                }
            } else {
                info.unsynchronised = removeUnsynch && m_tagUnsynchronised;
            }
            if (!skip)
                handler(info, nullptr);
            // Moves on by the size in the header, not by what the handler read, so a handler may
            // read as little as it likes or move the file.
            length += info.size;
            frames.SeekSet(length - headerBytes);
        }
    }
    // Done even when the walk stopped early, so the caller continues behind the tag, its padding
    // and a footer.
    file->SeekSet(tagStart + totalLength);
    *tagLength = totalLength;
    return true;
}

namespace {

// Reads a frame body through the unsynchronisation decoder, at most cap bytes. The result can be
// shorter than size, when capped, when decoding drops bytes or when the file ends, so callers
// check the length they get.
std::vector<uint8_t> ReadFrameBody(Tarvex::CFileReader& file, int64_t position, int64_t size, bool unsynchronised,
                                   int64_t cap)
{
    std::vector<uint8_t> body;
    Tarvex::CUnsynchReader reader(file.GetHandle());
    if (!reader.SetRange(position, position + size))
        return body;
    reader.SetUnsynchronised(unsynchronised);
    body.resize(static_cast<size_t>(std::min(size, cap)));
    const int64_t got = reader.Read(body.data(), static_cast<int64_t>(body.size()));
    body.resize(static_cast<size_t>(got > 0 ? got : 0));
    return body;
}

} // namespace

bool CID3TagHandler::ReadTags(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength)
{
    // The caller must pass a tag length of 0; another value is refused before any state changes.
    if (file == nullptr || tagLength == nullptr || *tagLength != 0)
        return false;
    ResetReadState();
    Release();
    bool markersRead = false;
    bool commentSeen = false;
    const bool ok = WalkFrames(file, tagLength, true, false, [&](const FrameInfo& info, const uint8_t* bytes) {
        const int role = FrameRole(info.id);
        // The first byte of these frames has to be an encoding, 0 to 3. With 4 or more the frame
        // is ignored rather than decoded wrongly.
        const bool textual = IsKnownFrameId(info.id) && info.firstByte >= 0 && info.firstByte <= 3;
        if (!textual && role != kGain && role != kRoleRva2 && role != kPicture)
            return;
        // A picture frame needs just its leading fields here. The image is recorded by position
        // and length, so 2048 bytes do and the image itself is not loaded.
        const int64_t cap = role == kPicture ? 2048 : kMaxFrameRead;
        const std::vector<uint8_t> body =
            bytes ? std::vector<uint8_t>(bytes, bytes + std::min(info.size, cap))
                  : ReadFrameBody(*file, info.bodyPosition, info.size, info.unsynchronised, cap);
        HandleFrame(info, body, song, markersRead, commentSeen);
    });
    if (!ok)
        return false;
    // Runs after the walk because the tempo frames may come in any order and have to be compared
    // with each other.
    if (song != nullptr)
        ApplyBpmChoice(song);
    return true;
}

// Takes one frame to the song. A null song is allowed: tempo values, the program gain, the genre
// formatter and the picture position are still recorded in the members. Where a text role occurs
// twice, the later frame replaces the earlier one; comments are the exception.
void CID3TagHandler::HandleFrame(const FrameInfo& info, const std::vector<uint8_t>& body, CSongInfo* song,
                                 bool& markersRead, bool& commentSeen)
{
    const int role = FrameRole(info.id);
    const int encoding = info.firstByte;
    auto text = [&]() { return DecodeFrameText(body.data(), body.size(), encoding); };
    switch (role) {
    case kTitle: if (song) song->SetTitle(text().c_str()); break;
    case kArtist: if (song) song->SetArtist(text().c_str()); break;
    case kAlbum: if (song) song->SetAlbum(text().c_str()); break;
    case kGrouping: if (song) song->SetGrouping(text().c_str()); break;
    case kRemixer: if (song) song->SetRemixer(text().c_str()); break;
    case kLabel: if (song) song->SetLabel(text().c_str()); break;
    case kComposer: if (song) song->SetComposer(text().c_str()); break;
    case kYear: if (song) song->SetYear(text().c_str()); break;
    case kKey: if (song) song->SetKey(text().c_str()); break;
    case kGenre: {
        // The formatter outlives the read, so one from an earlier genre frame is freed before it
        // is replaced.
        delete m_genreFormatter;
        m_genreFormatter = new CID3V2GenreFormatter(info.version);
        const size_t keep = std::min(body.size(), size_t(kTextBufferSize));
        m_genreFormatter->SetRawFrame(body.data(), int(keep));
        m_genreFormatter->SetEncoding(encoding);
        if (song) {
            const std::optional<std::u16string> genre = m_genreFormatter->GetGenreText(encoding);
            song->SetGenre(genre ? genre->c_str() : nullptr);
        }
        break;
    }
    case kRoleTrack:
    case kRoleDisc: {
        std::u16string value = text();
        // Keeps the part before the slash: "3/12" sets track 3. With nothing before it, as in
        // "/12", the song's number is left alone.
        const size_t slash = value.find(u'/');
        if (slash != std::u16string::npos)
            value.resize(slash);
        if (!value.empty() && song) {
            if (role == kRoleTrack)
                song->SetTrackNumber(ParseLeadingInt(value));
            else
                song->SetDiscNumber(ParseLeadingInt(value));
        }
        break;
    }
    case kBpm:
        m_standardBpmFound = true;
        // Rounds to a whole tempo: "127.5" and "12750" both give 128.
        m_standardBpm = static_cast<int>(ParseBpmText(text()) + 0.5f);
        break;
    case kBpm100:
        m_bpm100Found = true;
        m_bpm100 = ParseBpmText(text());
        break;
    case kUserText: {
        size_t position = 0;
        const std::vector<uint8_t> description = ReadTerminated(body.data(), body.size(), position, 256, encoding);
        // The description names the value; other user texts are ignored. ReadTerminated has moved
        // position to the value behind it.
        if (DescriptionIs(description, encoding, "fBPM")) {
            m_fractionalBpmFound = true;
            m_fractionalBpm = ParseBpmText(DecodeFrameText(body.data() + position, body.size() - position, encoding));
        }
        break;
    }
    case kProgramBpm:
        m_programBpmFound = true;
        m_programBpm = ParseBpmText(text());
        break;
    case kProgramGain: {
        m_programGainFound = true;
        m_programGain = static_cast<float>(ParseDecimal(text()));
        if (song) {
            // A zero gain is passed on as -0.001, so the song holds a nonzero gain together with
            // the flag. In an Autotags item a zero clears the flag instead.
            song->SetAutoGainDb(m_programGain == 0.0f ? -0.001 : double(m_programGain));
            song->SetHasAutoGain(true);
        }
        break;
    }
    case kComment: {
        if (body.size() < 3)
            break;
        // The body starts with three language bytes; the descriptor follows, and the comment text
        // comes after its terminator.
        size_t position = 3;
        const size_t unit = (encoding == 1 || encoding == 2) ? 2 : 1;
        bool terminated = false;
        while (position + unit <= body.size()) {
            const bool zero = body[position] == 0 && (unit == 1 || body[position + 1] == 0);
            position += unit;
            if (zero) {
                terminated = true;
                break;
            }
        }
        // Without a terminator the descriptor cannot be told from the text, so the song is marked
        // corrupt and no comment is taken.
        if (!terminated) {
            if (song)
                song->SetCorrupt(true, u"This file contains a corrupt ID3 comment");
            break;
        }
        std::vector<uint8_t> descriptorBytes(body.begin() + 3, body.begin() + position);
        descriptorBytes.push_back(0);
        descriptorBytes.push_back(0);
        const std::u16string descriptor = DecodeText(descriptorBytes.data(), descriptorBytes.size(), encoding);
        // These descriptors belong to iTunes data rather than to a comment for the user. The check
        // stands before commentSeen is set, so such a frame does not use up the place of the real
        // comment.
        if (WideToUtf8(descriptor).rfind("iTun", 0) == 0)
            break;
        const size_t textLength = body.size() - position;
        if (unit == 2 && (textLength % 2))
            break;
        // The first usable comment wins; later ones, for example in another language, are ignored.
        if (commentSeen)
            break;
        commentSeen = true;
        if (song) {
            std::vector<uint8_t> textBytes(body.begin() + position, body.end());
            // The frame's text need not be terminated, so two zero bytes are added before
            // decoding.
            textBytes.push_back(0);
            textBytes.push_back(0);
            song->SetComment(DecodeText(textBytes.data(), textBytes.size(), encoding).c_str());
            const std::string language(reinterpret_cast<const char*>(body.data()), 3);
            song->SetCommentLanguage(language.c_str());
            if (!descriptor.empty())
                song->SetCommentDescriptor(descriptor.c_str());
        }
        break;
    }
    case kGeob:
        HandleGeob(info, body, song, markersRead);
        break;
    case kGain:
    case kRoleRva2:
        HandleGain(info, body, song);
        break;
    case kPicture:
        HandlePicture(info, body, song);
        break;
    default:
        break;
    }
}

void CID3TagHandler::HandleGain(const FrameInfo& info, const std::vector<uint8_t>& body, CSongInfo* song)
{
    int adjustment = 0;
    if (FrameRole(info.id) == kRoleRva2) {
        // An RVA2 frame has no encoding byte; its identification starts at once. The byte split
        // off by the walk is therefore put back in front.
        std::vector<uint8_t> whole;
        whole.push_back(uint8_t(info.firstByte));
        whole.insert(whole.end(), body.begin(), body.end());
        size_t position = 0;
        const std::vector<uint8_t> identification = ReadTerminated(whole.data(), whole.size(), position, 256, 0);
        if (whole.size() - position < 4)
            return;
        const int channel = whole[position];
        // A signed big-endian number in steps of 1/512 dB: FC 00 is -1024, which is -2 dB.
        const int16_t value = static_cast<int16_t>((whole[position + 1] << 8) | whole[position + 2]);
        // Takes the program's own entry for channel 1, the master volume; other identifications
        // are ignored.
        if (std::string(identification.begin(), identification.end()) != "TarvexGain" || channel != 1)
            return;
        adjustment = value;
    } else {
        const int flags = info.firstByte;
        if (body.size() < 5)
            return;
        const int bits = body[0];
        // The values are read as two bytes each, which holds for 9 to 16 bits.
        if (bits < 9 || bits > 16)
            return;
        int right = (body[1] << 8) | body[2];
        int left = (body[3] << 8) | body[4];
        // The values are stored without a sign; a clear flag bit makes its side negative. Flags 1
        // with right 1024 and left 512 give 1024 and -512, so the mean is 256, or 0.5 dB.
        if (!(flags & 1))
            right = -right;
        if (!(flags & 2))
            left = -left;
        adjustment = (right + left) / 2;
    }
    if (song == nullptr)
        return;
    // Turns the adjustment into a linear factor: 3072 is 6 dB and gives about 1.995. Factors above
    // 16, about 24 dB, are not applied.
    const double factor = std::pow(10.0, (adjustment / 512.0) / 20.0);
    if (factor <= 16.0) {
        song->SetPlaybackGain(factor);
        song->SetStoredGain(factor);
    }
}

// Notes where an embedded picture lies, without reading its data. The fields in front of the data
// are stepped through one after the other, so the order of the reads is the layout of the frame.
void CID3TagHandler::HandlePicture(const FrameInfo& info, const std::vector<uint8_t>& body, CSongInfo* song)
{
    const int encoding = info.firstByte;
    size_t position = 0;
    std::string mime;
    if (info.version < 0x0300) {
        // Version 2.2 has a three-letter format where later versions have a terminated MIME type.
        // Formats other than jpg and png are ignored.
        if (body.size() < 3)
            return;
        std::string format(reinterpret_cast<const char*>(body.data()), 3);
        for (char& c : format)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (format == "jpg")
            mime = "image/jpeg";
        else if (format == "png")
            mime = "image/png";
        else
            return;
        position = 3;
    } else {
        const std::vector<uint8_t> bytes = ReadTerminated(body.data(), body.size(), position, 1024, 0);
        mime.assign(bytes.begin(), bytes.end());
    }
    if (position >= body.size())
        return;
    const int type = body[position++];
    ReadTerminated(body.data(), body.size(), position, 512, encoding);
    // Uses the frame's size, as the body is capped. With "image/jpeg" and its zero (11 bytes), the
    // type and an empty description, position is 13: a size of 5013 leaves 5000 bytes, starting 13
    // behind bodyPosition.
    const int64_t dataLength = info.size - static_cast<int64_t>(position);
    if (dataLength <= 0 || dataLength > kMaxPictureBytes)
        return;
    // A front cover is kept over anything but a later front cover; a back
    // cover replaces anything but a front or back cover.
    const bool replace = m_pictureType == -1 || type == 3 || (type == 4 && m_pictureType != 4 && m_pictureType != 3);
    if (!replace)
        return;
    m_pictureType = type;
    m_pictureMime = mime;
    m_pictureFramePosition = info.headerPosition;
    m_pictureDataPosition = info.bodyPosition + static_cast<int64_t>(position);
    m_pictureDataLength = dataLength;
    if (song) {
        song->SetEmbeddedArt(Utf8ToWide(mime).c_str(), int32_t(m_pictureDataPosition), int32_t(dataLength), type);
        song->SetEmbeddedArtFramePosition(int32_t(m_pictureFramePosition));
    }
}

// Reads the program's own binary items. The fixed offsets follow from the leading fields: 24
// characters of MIME type and a zero, an empty file name's zero, the 15-character description from
// 26 and its zero, then two version bytes at 42 and 43. The payload starts at 44.
void CID3TagHandler::HandleGeob(const FrameInfo& info, const std::vector<uint8_t>& body, CSongInfo* song,
                                bool& markersRead)
{
    if (body.size() < 44)
        return;
    if (std::memcmp(body.data(), "application/octet-stream", 24) != 0)
        return;
    if (std::memcmp(body.data() + 26, "Tarvex ", 7) != 0)
        return;
    const std::string name(reinterpret_cast<const char*>(body.data()) + 33, 8);
    const int major = body[42];
    const int minor = body[43];
    const uint8_t* payload = body.data() + 44;
    const size_t length = body.size() - 44;
    const int itemVersion = major * 256 + minor;
    if (name == "Overview" && itemVersion == 0x0105) {
        m_overviewFound = true;
        if (song) {
            // A zero byte makes the overview invalid. TakeOverviewFrom clamps its bytes to 1..254,
            // so rows taken there pass this test.
            m_overviewValid = length >= size_t(kOverviewBytes) && !std::memchr(payload, 0, kOverviewBytes);
            m_overviewRows.assign(payload, payload + std::min(length, size_t(kOverviewBytes)));
            DeliverOverview(song);
        }
        return;
    }
    if (song == nullptr)
        return;
    if (name == "Analysis") {
        song->SetTagAnalysisVersion(uint16_t(itemVersion));
    } else if (name == "Markers_") {
        if (itemVersion == 0x0202 || itemVersion == 0x0203 || itemVersion == 0x0205 || itemVersion == 0x0104)
            ReadMarkersPayload(payload, length, itemVersion, song, false);
        // Set for an unknown version too. The flag goes to ParseMarkers2Text, so the order of the
        // two items in the tag matters.
        markersRead = true;
    } else if (name == "Markers2") {
        ParseMarkers2Text(song, payload, length, markersRead);
    } else if (name == "BeatGrid" && itemVersion == 0x0100) {
        ReadBeatGridPayload(payload, length, song);
    } else if ((name == "VidAssoc" || name == "VidEffex") && itemVersion == 0x0100) {
        if (length < 4)
            return;
        const uint32_t n = (uint32_t(payload[0]) << 24) | (uint32_t(payload[1]) << 16) | (uint32_t(payload[2]) << 8) |
                           payload[3];
        // The stored length is not relied on: the smallest of it, the buffer size and the bytes
        // present is taken.
        const size_t take = std::min<size_t>({n, size_t(kTextBufferSize), length - 4});
        std::vector<uint8_t> bytes(payload + 4, payload + 4 + take);
        bytes.push_back(0);
        bytes.push_back(0);
        if (name == "VidAssoc") {
            const std::u16string path = DecodeText(bytes.data(), bytes.size(), info.firstByte);
            if (!path.empty())
                song->SetVideoPathText(path.c_str());
        } else {
            const std::u16string effects = DecodeText(bytes.data(), bytes.size(), 0);
            song->SetVideoEffects(effects.c_str());
        }
    } else if (name == "Autotags" && (itemVersion == 0x0100 || itemVersion == 0x0101)) {
        size_t position = 0;
        // Each call reads the next terminated text and moves position on, so the calls must keep
        // the stored order: tempo, gain and, in version 1.1, a third value.
        auto next = [&]() {
            std::vector<uint8_t> bytes = ReadTerminated(payload, length, position, 256, info.firstByte);
            bytes.push_back(0);
            bytes.push_back(0);
            return DecodeText(bytes.data(), bytes.size(), info.firstByte);
        };
        m_programBpmFound = true;
        m_programBpm = ParseBpmText(next());
        m_programGainFound = true;
        m_programGain = static_cast<float>(ParseDecimal(next()));
        if (itemVersion == 0x0101)
            m_thirdAutotagsValue = static_cast<float>(ParseDecimal(next()));
        if (m_programGain == 0.0f) {
            song->SetHasAutoGain(false);
        } else {
            song->SetAutoGainDb(m_programGain);
            song->SetHasAutoGain(true);
        }
        // An item of version 1.0 passes the 0 that ResetReadState put there, unless an earlier
        // item in this tag set the value.
        song->SetGainAdjustDb(m_thirdAutotagsValue);
    }
}

// Decides between the tempos found. The program's own value is kept as long as the public frames
// agree with it; one that differs wins, the more precise ones first. Without a program value the
// same order applies: hundredths, fractional, whole number.
void CID3TagHandler::ApplyBpmChoice(CSongInfo* song)
{
    if (m_programBpmFound) {
        const float program = m_programBpm;
        if (m_bpm100Found && m_bpm100 != program) {
            song->SetBpm(m_bpm100);
        } else if (m_fractionalBpmFound && m_fractionalBpm != program) {
            // The whole-number frame may be the program's value rounded or cut off. For 127.6 both
            // 128 and 127 agree, so 127.6 stays; 130 differs and is used.
            song->SetBpm(m_fractionalBpm);
        } else if (m_standardBpmFound && m_standardBpm != static_cast<int>(program + 0.5f) &&
                   m_standardBpm != static_cast<int>((program - 0.5f) + 0.5f)) {
            song->SetBpm(m_standardBpm);
        } else {
            song->SetBpm(program);
        }
        return;
    }
    if (m_bpm100Found)
        song->SetBpm(m_bpm100);
    else if (m_fractionalBpmFound)
        song->SetBpm(m_fractionalBpm);
    else if (m_standardBpmFound)
        song->SetBpm(m_standardBpm);
}

// ---- Other passes -----------------------------------------------------------

void CID3TagHandler::ReadPictureInfo(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength)
{
    // Forgets the earlier picture first; otherwise a front cover from a former read would keep out
    // a back cover found now.
    m_pictureType = -1;
    m_pictureMime.clear();
    m_pictureFramePosition = m_pictureDataPosition = -1;
    m_pictureDataLength = 0;
    // Decoding is off here, so the recorded position and length are those of the bytes in the
    // file.
    WalkFrames(file, tagLength, false, true, [&](const FrameInfo& info, const uint8_t*) {
        if (FrameRole(info.id) != kPicture)
            return;
        const std::vector<uint8_t> body = ReadFrameBody(*file, info.bodyPosition, info.size, false, 2048);
        HandlePicture(info, body, song);
    });
}

void CID3TagHandler::ReadOverview(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength)
{
    WalkFrames(file, tagLength, true, false, [&](const FrameInfo& info, const uint8_t* bytes) {
        // A frame too small for a complete overview is skipped without reading its body.
        if (FrameRole(info.id) != kGeob || info.size < 44 + kOverviewBytes)
            return;
        const std::vector<uint8_t> body =
            bytes ? std::vector<uint8_t>(bytes, bytes + std::min<int64_t>(info.size, 44 + kOverviewBytes))
                  : ReadFrameBody(*file, info.bodyPosition, info.size, info.unsynchronised, 44 + kOverviewBytes);
        if (body.size() < 44 || std::memcmp(body.data(), "application/octet-stream", 24) != 0 ||
            std::memcmp(body.data() + 26, "Tarvex Overview", 15) != 0 || body[42] != 1 || body[43] != 5)
            return;
        m_overviewFound = true;
        m_overviewRows.assign(body.begin() + 44, body.end());
        // Stricter than the check in HandleGeob: each row needs at least one byte above 1. A row
        // of zeros and ones holds nothing to show, and a single such row makes the overview
        // invalid.
        bool filled = m_overviewRows.size() == size_t(kOverviewBytes);
        for (int row = 0; filled && row < kOverviewRows; ++row) {
            bool any = false;
            for (int k = 0; k < kOverviewRowBytes; ++k)
                any = any || m_overviewRows[row * kOverviewRowBytes + k] > 1;
            filled = any;
        }
        m_overviewValid = filled;
    });
    DeliverOverview(song);
}

void CID3TagHandler::DeliverOverview(CSongInfo* song)
{
    // The size test protects the row copies below, which read kOverviewRows whole rows from the
    // buffer.
    if (song == nullptr || !m_overviewValid || m_overviewRows.size() != size_t(kOverviewBytes) || !song->HasOverview())
        return;
    CSongOverview* overview = GetOrCreateSongOverview(song);
    if (overview == nullptr)
        return;
    // A deck's own building in progress is not overwritten by the file.
    if (!overview->IsChanged())
        for (int row = 0; row < kOverviewRows; ++row)
            overview->SetRow(row, m_overviewRows.data() + row * kOverviewRowBytes, kOverviewRowBytes);
    // Gives back the reference obtained above; it is released whether or not the rows were copied.
    overview->Release();
}

// Fills the rows from the song's overview, for a tag to be written. An incomplete overview leaves
// the rows and the valid flag as they were.
void CID3TagHandler::TakeOverviewFrom(CSongInfo* song)
{
    CSongOverview* overview = AcquireSongOverview(song);
    if (overview == nullptr)
        return;
    if (overview->IsComplete()) {
        m_overviewRows.resize(size_t(kOverviewBytes));
        for (int row = 0; row < kOverviewRows; ++row) {
            const auto bytes = overview->GetRow(row);
            // Keeps 0 and 255 out of the stored bytes: 0 becomes 1 and 255 becomes 254. HandleGeob
            // would refuse an overview with a zero in it.
            for (int k = 0; k < kOverviewRowBytes; ++k)
                m_overviewRows[size_t(row * kOverviewRowBytes + k)] = std::clamp<uint8_t>(bytes[size_t(k)], 1, 254);
        }
        m_overviewValid = true;
    }
    overview->Release();
}

bool CID3TagHandler::ReadFrameOffsets(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength)
{
    bool found = false;
    m_frameOffsets.clear();
    WalkFrames(file, tagLength, true, false, [&](const FrameInfo& info, const uint8_t* bytes) {
        // The first matching item wins; the walk still goes on, so that the file ends up behind
        // the tag.
        if (found || FrameRole(info.id) != kGeob || info.size < 44)
            return;
        const std::vector<uint8_t> body =
            bytes ? std::vector<uint8_t>(bytes, bytes + std::min(info.size, kMaxFrameRead))
                  : ReadFrameBody(*file, info.bodyPosition, info.size, info.unsynchronised, kMaxFrameRead);
        if (body.size() < 44 || std::memcmp(body.data(), "application/octet-stream", 24) != 0 ||
            std::memcmp(body.data() + 26, "Tarvex Offsets_", 15) != 0 || body[42] != 1 || body[43] != 2)
            return;
        found = true;
        m_frameOffsets.assign(body.begin() + 44, body.end());
    });
    // True needs both a matching item and an index that the song accepted.
    return found && ApplyFrameOffsets(song, m_frameOffsets.data(), m_frameOffsets.size());
}

bool CID3TagHandler::ApplyFrameOffsets(CSongInfo* song, const uint8_t* payload, size_t length)
{
    if (song == nullptr || song->GetFileKind() != CSongInfo::kFileKindMp3)
        return false;
    // The file kind alone does not prove the class, so the cast is checked before the index is
    // handed over.
    CMp3Info* mp3 = dynamic_cast<CMp3Info*>(song);
    return mp3 != nullptr && mp3->ReadStoredFrameIndex(payload, length);
}

bool CID3TagHandler::ReadId3v1(Tarvex::CFileReader& file, CSongInfo* song)
{
    // The flag tells the writers whether this read found a block; a block
    // removed since an earlier read must not come back.
    m_id3v1Found = false;
    // Reads from the current position, so the caller must have moved to the block, which is the
    // last 128 bytes of a file.
    uint8_t block[128] = {};
    if (file.Read(block, 128) < 128 || std::memcmp(block, "TAG", 3) != 0)
        return false;
    if (song) {
        // A field that fills its width has no terminator, so the search is bounded by the width.
        // In ID3v1.1 the zero at byte 125 ends the comment before the track number.
        auto field = [&](int offset, int width) {
            const uint8_t* p = block + offset;
            const void* zero = std::memchr(p, 0, width);
            const size_t n = zero ? static_cast<const uint8_t*>(zero) - p : size_t(width);
            return Latin1ToWide(std::string(reinterpret_cast<const char*>(p), n));
        };
        song->SetTitle(field(3, 30).c_str());
        song->SetArtist(field(33, 30).c_str());
        song->SetAlbum(field(63, 30).c_str());
        song->SetYear(field(93, 4).c_str());
        song->SetComment(field(97, 30).c_str());
        char genre[16];
        // Written in parentheses to reuse the genre parser: 17 becomes "(17)" and gives "Rock";
        // 255 becomes "(-1)", which has no digits after the parenthesis and gives no genre.
        std::snprintf(genre, sizeof genre, "(%d)", int(static_cast<int8_t>(block[127])));
        const std::optional<std::u16string> name = DecodeId3v1Genre(genre);
        song->SetGenre(name ? name->c_str() : nullptr);
    }
    m_id3v1Found = true;
    return true;
}

// Passes over a tag without reading its frames and without touching the handler's state. When
// there is no valid header it returns 0 and puts the file back where it stood, so the caller can
// read on from there.
int64_t CID3TagHandler::SkipTag(Tarvex::CFileReader& file)
{
    const int64_t start = file.Tell();
    uint8_t header[10] = {};
    if (file.Read(header, 10) < 10 || std::memcmp(header, "ID3", 3) != 0 || ((header[6] | header[7] | header[8] | header[9]) & 0x80)) {
        file.SeekSet(start);
        return 0;
    }
    // Size bytes 00 00 02 01 give 257, so the total is 267, or 277 with a footer.
    int64_t total = ((int64_t(header[6]) << 21) | (int64_t(header[7]) << 14) | (int64_t(header[8]) << 7) | header[9]) + 10;
    if (header[3] >= 3 && (header[5] & 0x10))
        total += 10;
    file.SeekSet(start + total);
    return total;
}
