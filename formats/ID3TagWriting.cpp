// The writing half of CID3TagHandler: the frames the program builds from a
// song, the old frames it keeps, the analysis item payloads, the in-place
// updates of single items, and the 128-byte ID3v1 block.
#include "formats/ID3TagHandler.h"
#include "formats/ImageKind.h"

#include "core/ApplicationOptions.h"
#include "core/ByteOrder.h"
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/ID3FrameId.h"
#include "formats/ID3V2GenreFormatter.h"
#include "formats/Markers2Body.h"
#include "formats/Mp3Info.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// ReadOldTag refuses a tag longer than this. Four 7-bit size bytes can state at most 268435455, so
// with the 10-byte header the limit of 268435456 bites only at the very top of that range.
constexpr size_t kMaxTagBytes = 256u * 1024u * 1024u;

// A null column text becomes an empty string, so callers have one case, emptiness, to test for
// "nothing to write".
std::u16string ColumnText(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text ? std::u16string(text) : std::u16string();
}

// Writes 28 bits as four 7-bit groups, highest first, so that no byte of a size has its top bit
// set. 300 is 2 x 128 + 44 and goes out as 00 00 02 2C. Bits above the 28th are dropped.
void PutSynchsafe(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t((value >> 21) & 0x7F));
    out.push_back(uint8_t((value >> 14) & 0x7F));
    out.push_back(uint8_t((value >> 7) & 0x7F));
    out.push_back(uint8_t(value & 0x7F));
}

// Versions are held as major x 256 + revision, so 0x0300 is ID3v2.3. Below it an id has three
// characters in the low 24 bits; from it on, a fourth character sits in the top byte and is
// written first.
void PutId(std::vector<uint8_t>& out, uint32_t id, int version)
{
    if (version >= 0x0300)
        out.push_back(uint8_t(id >> 24));
    out.push_back(uint8_t(id >> 16));
    out.push_back(uint8_t(id >> 8));
    out.push_back(uint8_t(id));
}

// A frame of the version around the body (which begins with its encoding
// byte or first field).
void PutFrame(std::vector<uint8_t>& out, int version, uint32_t id, const std::vector<uint8_t>& body)
{
    // An id of 0 means there is no frame to write. Writing it would also do harm: WalkRawFrames
    // takes a zero id for padding and stops, hiding every frame behind it.
    if (id == 0)
        return;
    PutId(out, id, version);
    // The size counts the body without its header. A body of 300 bytes is stated as 00 01 2C in
    // 2.2, 00 00 01 2C in 2.3 and 00 00 02 2C in 2.4, where sizes are synchsafe.
    const uint32_t size = uint32_t(body.size());
    if (version < 0x0300) {
        out.push_back(uint8_t(size >> 16));
        out.push_back(uint8_t(size >> 8));
        out.push_back(uint8_t(size));
    } else {
        if (version >= 0x0400)
            PutSynchsafe(out, size);
        else
            PutBigEndian32(out, size);
        // Both flag bytes are zero: the body follows plainly, with no extra fields in front of it.
        // FindItem and UpdateGainInPlace need this, as they pass over frames whose format flags
        // are set.
        out.push_back(0);
        out.push_back(0);
    }
    out.insert(out.end(), body.begin(), body.end());
}

// An empty text gives no frame unless always is set. CopyOtherFrames drops the old frame of the
// same id anyway, so clearing a column in the program removes it from the tag.
void PutTextFrame(std::vector<uint8_t>& out, int version, int encoding, const std::vector<uint8_t>& text, uint32_t id,
                  bool always)
{
    if (text.empty() && !always)
        return;
    std::vector<uint8_t> body;
    body.push_back(uint8_t(encoding));
    body.insert(body.end(), text.begin(), text.end());
    // A 2.2 text gets a closing zero; in later versions the frame size alone ends it.
    if (version < 0x0300)
        body.push_back(0);
    PutFrame(out, version, id, body);
}

std::vector<uint8_t> AsciiBytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Fixed-point text in the "C" form whatever the process locale.
std::string FormatFixed(double value, int decimals)
{
    // A value whose digits don't fit in the buffer, such as 1e70, comes back as "0" and not as a
    // cut number. Normal values keep the asked number of decimals: 128 with two gives "128.00".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

// Puts the byte order mark FF FE first and then each unit low byte first, so "A" becomes FF FE 41
// 00. No terminator is added; a caller that needs one appends two zero bytes itself.
std::vector<uint8_t> EncodeUtf16(const std::u16string& text)
{
    std::vector<uint8_t> out{0xFF, 0xFE};
    for (char16_t c : text) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

// Gain in dB, clamped so that dB x 512 fits a signed 16-bit value.
double ClampGainDb(double db)
{
    // NaN is the one value that differs from itself. It has to go before the clamp, since its
    // comparisons are all false and converting it to an integer later would be undefined.
    if (!(db == db))
        return 0.0;
    // The ends map to the ends of int16_t: -64 x 512 is -32768 and 32767 / 512, about 63.998 dB,
    // is 32767. Without the clamp the callers' casts could leave the type's range.
    return std::max(-64.0, std::min(db, 32767.0 / 512.0));
}

// What the walker found in one frame header. The offsets count from the tag pointer given to
// WalkRawFrames, so they are valid for that buffer or an equally laid out copy, and for the file
// once the tag's start is added.
struct RawFrame {
    uint32_t id = 0;
    int flags = 0;
    size_t header = 0; // offset of the header
    size_t body = 0;   // offset of the body
    size_t size = 0;   // body size
};

// Walks the frames in tag[start, end). Stops at padding or a short header;
// sets *overran when a frame runs past the end.
template <typename Visit>
void WalkRawFrames(const uint8_t* tag, size_t start, size_t end, int version, bool* overran, Visit&& visit)
{
    // A 2.2 header is a three-byte id and a three-byte size; later ones have four bytes of each
    // and two flag bytes.
    const size_t headerSize = version < 0x0300 ? 6 : 10;
    size_t position = start;
    while (position + headerSize <= end) {
        const uint8_t* h = tag + position;
        RawFrame frame;
        frame.header = position;
        if (version < 0x0300) {
            frame.id = (uint32_t(h[0]) << 16) | (uint32_t(h[1]) << 8) | h[2];
            frame.size = (size_t(h[3]) << 16) | (size_t(h[4]) << 8) | h[5];
        } else {
            frame.id = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
            if (version >= 0x0400)
                frame.size = (size_t(h[4] & 0x7F) << 21) | (size_t(h[5] & 0x7F) << 14) | (size_t(h[6] & 0x7F) << 7) |
                             (h[7] & 0x7F);
            else
                frame.size = (size_t(h[4]) << 24) | (size_t(h[5]) << 16) | (size_t(h[6]) << 8) | h[7];
            // The first flag byte lands in the high half. Tests against 0x4000 or 0x8000 therefore
            // look at the first byte, and tests against 0x4F or 0xE0 at the second.
            frame.flags = h[8] * 256 + h[9];
        }
        if (frame.id == 0)
            return;
        frame.body = position + headerSize;
        // Compared by subtraction so that a huge size can't wrap the sum. The loop condition has
        // already made sure that frame.body is not past end.
        if (frame.size > end - frame.body) {
            if (overran)
                *overran = true;
            return;
        }
        // The position moves on before the visit, so the visitor may return or be skipped without
        // stalling the walk.
        position = frame.body + frame.size;
        // Empty frames are stepped over, which lets visitors read body[0] without a check. It also
        // means that CopyOtherFrames doesn't carry them into a new tag.
        if (frame.size == 0)
            continue;
        // A visitor returns true to go on and false once it has what it wants.
        if (!visit(frame))
            return;
    }
}

// Checks the fixed layout that BuildGeobBody writes: encoding at 0, the type text and its zero at
// 1 to 25, an empty file name at 26, "Tarvex " at 27, the name at 34, a zero at 42, the item
// version at 43 and 44, the payload from 45. The name must have eight characters, as eight bytes
// are compared.
bool IsItem(const uint8_t* body, size_t size, const char* name)
{
    return size >= 45 && std::memcmp(body + 1, "application/octet-stream", 24) == 0 &&
           std::memcmp(body + 27, "Tarvex ", 7) == 0 && std::memcmp(body + 34, name, 8) == 0;
}

// Removes tag-level unsynchronisation (a 0x00 after 0xFF goes).
std::vector<uint8_t> RemoveUnsynchronisation(const uint8_t* bytes, size_t length)
{
    // The result is never longer than the input, so one reservation is enough.
    std::vector<uint8_t> out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(bytes[i]);
        // One zero goes for each 0xFF, so FF 00 E0 becomes FF E0 and FF 00 00 becomes FF 00. An
        // 0xFF as the last byte has no follower to test.
        if (bytes[i] == 0xFF && i + 1 < length && bytes[i + 1] == 0x00)
            ++i;
    }
    return out;
}

bool WriteAll(std::FILE* file, const void* bytes, size_t length)
{
    // Nothing to write counts as success, without a call to the stream.
    return length == 0 || std::fwrite(bytes, 1, length, file) == length;
}

// Finds a GEOB item of the name and version in a tag read for patching;
// its payload's offset in the tag and its length.
bool FindItem(const std::vector<uint8_t>& tag, int version, int64_t headerBytes, int64_t framesEnd, const char* name,
              int major, int minor, size_t& payload, size_t& length)
{
    // The first match ends the walk. Without one, payload and length keep the caller's values, so
    // they mean something only when the result is true.
    bool found = false;
    WalkRawFrames(tag.data(), size_t(headerBytes), size_t(framesEnd), version, nullptr, [&](const RawFrame& frame) {
        const uint32_t id = frame.id;
        // The id may be the four-letter one, the three-letter one of 2.2, or three letters and a
        // space in a four-byte id field.
        if (id != Id4("GEOB") && id != Id4("GEO ") && id != Id3("GEO"))
            return true;
        // These format flags stand for compression, encryption, grouping and the like, which
        // change the body or put extra bytes before it. The fixed offsets of an item wouldn't hold
        // there, so the frame is passed over.
        if ((version >= 0x0400 && (frame.flags & 0x4F)) || (version >= 0x0300 && version < 0x0400 && (frame.flags & 0xE0)))
            return true;
        const uint8_t* body = tag.data() + frame.body;
        // The version bytes must match exactly. An item of another version has another payload
        // layout, and the in-place updates would write the wrong form into it.
        if (!IsItem(body, frame.size, name) || body[43] != major || body[44] != minor)
            return true;
        // The payload starts after the 45 fixed bytes. IsItem has checked that the frame has that
        // many, so the length can't go below zero, though it can be zero.
        payload = frame.body + 45;
        length = frame.size - 45;
        found = true;
        return false;
    });
    return found;
}

// Writes bytes of the file at `at` in place (one write, synced); the
// stream's position is left where it was.
bool WriteRegion(std::FILE* file, int64_t at, const std::vector<uint8_t>& bytes)
{
    return platform::OverwriteFileRegion(file, at, bytes.data(), bytes.size());
}

} // namespace

// ---- Encoded text -----------------------------------------------------------

std::vector<uint8_t> CID3TagHandler::EncodeText(const std::u16string& text, int& encoding)
{
    // One character at 0x100 or above sends the whole text to UTF-16; otherwise it goes out as one
    // byte a character with encoding 0. An empty text counts as narrow and gives no bytes.
    bool narrow = true;
    for (char16_t c : text)
        narrow = narrow && c < 0x100;
    std::vector<uint8_t> out;
    if (narrow) {
        encoding = 0;
        // Up to 256 characters go out whole; a longer text is cut to its first 255.
        const size_t n = text.size() > 256 ? 255 : text.size();
        for (size_t i = 0; i < n; ++i)
            out.push_back(uint8_t(text[i]));
        return out;
    }
    encoding = 1;
    // Up to 254 units go out whole. A longer text keeps its first 126, which with the byte order
    // mark makes 254 bytes.
    return EncodeUtf16(text.size() > 254 ? text.substr(0, 126) : text);
}

// ---- Item payloads ----------------------------------------------------------

void CID3TagHandler::EncodeSevenBit(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    // Five groups carry a signed 32-bit value: -1 is five 0x7F bytes.
    const int64_t wide = bytes >= 5 ? int64_t(int32_t(value)) : int64_t(value);
    // The highest group goes first, so 14 in four bytes is 00 00 00 0E. Four groups hold 28 bits
    // and anything above is lost, which is why positions that may be -1 are written in five.
    for (int k = bytes - 1; k >= 0; --k)
        out.push_back(uint8_t((wide >> (7 * k)) & 0x7F));
}

uint32_t CID3TagHandler::DecodeSevenBit(const uint8_t* bytes, int count)
{
    // Five groups make 35 bits, more than a uint32_t holds while they are collected. The final
    // cast drops the top three, so five 0x7F bytes give 0xFFFFFFFF, which callers cast to an
    // int32_t of -1.
    uint64_t value = 0;
    for (int k = 0; k < count; ++k)
        value = (value << 7) | (bytes[k] & 0x7F);
    return uint32_t(value);
}

// Puts 45 fixed bytes before the payload. IsItem and FindItem look for the parts at fixed offsets,
// so a field that changed its length here would make items already in files impossible to find.
std::vector<uint8_t> CID3TagHandler::BuildGeobBody(const char* name, int major, int minor,
                                                   const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> body;
    body.reserve(45 + payload.size());
    body.push_back(0);
    const char* mime = "application/octet-stream";
    // 25 bytes are the 24 characters and the literal's own closing zero.
    body.insert(body.end(), mime, mime + 25);
    // The file name field of the frame, left empty: just its terminator.
    body.push_back(0);
    char description[16] = {};
    // The name is padded or cut to eight characters, so the description is 15 characters and a
    // zero whatever is passed in.
    std::snprintf(description, sizeof description, "Tarvex %-8.8s", name);
    body.insert(body.end(), description, description + 16);
    body.push_back(uint8_t(major));
    body.push_back(uint8_t(minor));
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

// Builds one of two forms by version: signed gain under a named identification from 2.4 on, sign
// bits with a magnitude before that. Both hold dB x 512 in 16 bits, and UpdateGainInPlace must
// write the same forms.
std::vector<uint8_t> CID3TagHandler::BuildGainBody(int version, double gainDb)
{
    const double db = ClampGainDb(gainDb);
    // The cast cuts towards zero. 1.5 dB becomes 768, stored as 03 00; -6 dB becomes -3072, stored
    // as F4 00 in the signed form.
    const int16_t a = static_cast<int16_t>(db * 512.0);
    std::vector<uint8_t> body;
    if (version >= 0x0400) {
        const char* id = "TarvexGain";
        // Eleven bytes take in the closing zero, which CopyOtherFrames also compares when it picks
        // out the program's own frame.
        body.insert(body.end(), id, id + 11);
        // 0x01 is the master volume channel, then come the gain, high byte first, and a count of
        // zero peak bits, so that no peak data follows.
        body.push_back(0x01);
        body.push_back(uint8_t(uint16_t(a) >> 8));
        body.push_back(uint8_t(uint16_t(a)));
        body.push_back(0x00);
        return body;
    }
    // The absolute value is taken as an int because -32768 has no positive counterpart in int16_t;
    // 32768 does fit in the uint16_t.
    const uint16_t magnitude = static_cast<uint16_t>(std::abs(int(a)));
    // The two low bits say "increase" for the two channels, and both clear means "decrease". 0x10
    // is the width of each number in bits. The magnitude follows once for each channel, then two
    // 16-bit peaks of zero.
    body.push_back(db > 0 ? 0x03 : 0x00);
    body.push_back(0x10);
    for (int k = 0; k < 2; ++k) {
        body.push_back(uint8_t(magnitude >> 8));
        body.push_back(uint8_t(magnitude));
    }
    body.insert(body.end(), 4, 0);
    return body;
}

// Writes version 2.5 of the item: a count, entries of 22 bytes (5 + 5 + 1 + 5 + 4 + 1 + 1) and the
// track colour. With 14 entries that is 4 + 308 + 4 = 316 bytes, the room UpdateMarkersInPlace
// needs in an old payload.
std::vector<uint8_t> CID3TagHandler::BuildMarkersPayload(CSongInfo* song)
{
    std::vector<uint8_t> out;
    // The count is a fixed number, so the two loops below must write 14 entries between them. With
    // fewer or more, the reader would look for the track colour in the wrong place.
    EncodeSevenBit(out, 14, 4);
    auto entry = [&](CSongMarker* marker) {
        // A missing marker is written from a default one and still takes its 22 bytes. The reader
        // numbers cues by their order, so leaving out an empty slot would shift the cues behind
        // it.
        CSongMarker empty;
        const CSongMarker& m = marker ? *marker : empty;
        const bool set = m.IsSet();
        EncodeSevenBit(out, uint32_t(m.start), 5);
        EncodeSevenBit(out, uint32_t(m.end), 5);
        out.push_back(m.flag ? 1 : 0);
        EncodeSevenBit(out, uint32_t(m.secondStart), 5);
        EncodeSevenBit(out, m.colour, 4);
        // The kind goes out only for a set marker, else 0. The reader uses the kind to tell loops
        // from cues.
        out.push_back(set ? m.kind : 0);
        out.push_back(m.locked ? 1 : 0);
    };
    for (int n = 0; n < CSongInfo::kHotCueCount; ++n)
        entry(song->GetCuePoint(n));
    for (int n = 0; n < CSongInfo::kAutoLoopSlot; ++n)
        entry(song->GetLoop(n));
    EncodeSevenBit(out, song->GetTrackColour(), 4);
    return out;
}

void CID3TagHandler::ReadMarkersPayload(const uint8_t* payload, size_t length, int itemVersion, CSongInfo* song,
                                        bool merge)
{
    if (song == nullptr)
        return;
    // The item version alone fixes the entry size, as the entries carry no length of their own. An
    // unknown version returns before the markers are marked as read, so a later tag write keeps
    // the old marker items as they are.
    size_t entrySize = 0;
    switch (itemVersion) {
    case 0x0205: entrySize = 22; break;
    case 0x0203: entrySize = 21; break;
    case 0x0202: entrySize = 16; break;
    case 0x0104: entrySize = 10; break;
    default: return;
    }
    // Too short to hold a count: the song's markers stay as they were but count as read, so the
    // next write replaces the item.
    if (payload == nullptr || length < 4) {
        song->SetMarkersRead(true);
        return;
    }
    const uint32_t count = DecodeSevenBit(payload, 4);
    size_t position = 4;
    int nextCue = 0;
    int nextLoop = 0;
    uint32_t done = 0;
    // Two limits hold at once: the stated count and the bytes that are there. The position stays
    // within length, so the subtraction can't wrap, and a false count ends the loop at the last
    // whole entry.
    for (; done < count && length - position >= entrySize; ++done) {
        const uint8_t* e = payload + position;
        position += entrySize;
        int32_t start = -1, end = -1, second = -1;
        uint32_t colour = 0;
        uint8_t kind = 0, enabled = 0, locked = 0;
        // These record which fields the entry's version has. An absent field must not overwrite
        // what the marker holds, which matters when merging.
        bool hasEnd = false, hasSecond = false, hasEnabled = false, hasLocked = false;
        start = int32_t(DecodeSevenBit(e, 5));
        // The 1.4 entry is ten bytes: start at 0, colour at 5, kind at 9.
        if (itemVersion == 0x0104) {
            colour = DecodeSevenBit(e + 5, 4);
            kind = e[9];
        } else {
            end = int32_t(DecodeSevenBit(e + 5, 5));
            hasEnd = true;
            enabled = e[10];
            hasEnabled = true;
            // In 2.2 the colour follows the flag at once, at 11. Later forms put a second position
            // there and so have the colour at 16 and the kind at 20; 2.5 adds the lock byte at 21.
            if (itemVersion == 0x0202) {
                colour = DecodeSevenBit(e + 11, 4);
                kind = e[15];
            } else {
                second = int32_t(DecodeSevenBit(e + 11, 5));
                hasSecond = true;
                colour = DecodeSevenBit(e + 16, 4);
                kind = e[20];
                if (itemVersion == 0x0205) {
                    locked = e[21];
                    hasLocked = true;
                }
            }
        }
        CSongMarker* target = nullptr;
        // Cues and loops have separate counters, so the entry's place among its own kind decides
        // the slot. Every 1.4 entry is taken as a cue, whatever its kind.
        if (itemVersion != 0x0104 && kind == CSongMarker::kLoop) {
            // Loop entries beyond the stored slots are ignored.
            if (nextLoop < CSongInfo::kAutoLoopSlot)
                target = song->GetLoop(nextLoop);
            ++nextLoop;
        } else {
            target = song->GetCuePoint(nextCue); // none above 31
            ++nextCue;
        }
        if (target == nullptr)
            continue;
        // Without merge the slot is emptied first, so fields missing from an older form fall back
        // to the cleared state. With merge they keep their present values.
        if (!merge)
            target->Clear();
        target->start = start;
        if (hasEnd)
            target->end = end;
        if (hasEnabled)
            target->flag = enabled == 1;
        if (hasSecond)
            target->secondStart = target->secondEnd = second;
        target->colour = colour;
        target->kind = kind;
        if (hasLocked)
            target->locked = locked == 1;
    }
    // The oldest form always sorts; the 2.x forms only while the program's
    // "Sort Cues Chronologically" option is on.
    if (itemVersion == 0x0104 || appoptions::IsSortCuesChronologically())
        song->SortCuesChronologically();
    // The track colour is read only when every stated entry was. After an early stop the position
    // isn't known to be at the colour, and entry bytes could be taken for it.
    if (done == count && length - position >= 4) {
        const uint32_t colour = DecodeSevenBit(payload + position, 4);
        if (colour != song->GetTrackColour())
            song->SetTrackColour(colour, true);
    }
    // From here on BuildFrames writes the marker items from the song and CopyOtherFrames is told
    // to drop the old ones.
    song->SetMarkersRead(true);
}

// Writes a count, eight bytes a marker and a closing zero: two markers make 4 + 16 + 1 = 21 bytes.
// A song without a holder still gets a payload, with a count of 0.
std::vector<uint8_t> CID3TagHandler::BuildBeatGridPayload(CSongInfo* song)
{
    std::vector<CBeatGridEntry> entries;
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        entries = holder->ExportForTags();
    // ReadBeatGridPayload stops at the same limit, so the count never promises markers it would
    // drop.
    if (entries.size() > size_t(CBeatGrid::kMaxMarkers))
        entries.resize(CBeatGrid::kMaxMarkers);
    std::vector<uint8_t> out;
    EncodeSevenBit(out, uint32_t(entries.size()), 4);
    for (const CBeatGridEntry& entry : entries) {
        uint32_t time = 0;
        // The bits of the time are copied as they are and only their byte order is fixed, so the
        // value comes back exactly.
        std::memcpy(&time, &entry.time, 4);
        PutBigEndian32(out, time);
        PutBigEndian32(out, entry.second);
    }
    out.push_back(0);
    return out;
}

void CID3TagHandler::ReadBeatGridPayload(const uint8_t* payload, size_t length, CSongInfo* song)
{
    if (payload == nullptr || length < 4 || song == nullptr)
        return;
    // The count as the writer writes it (7-bit groups), bounded by the
    // payload and by the grid's capacity.
    size_t count = DecodeSevenBit(payload, 4);
    // A payload of 21 bytes has room for (21 - 4) / 8 = 2 markers, the closing zero falling out of
    // the division. The bound comes before the allocation, so a false count can't ask for a huge
    // vector.
    count = std::min({count, size_t(CBeatGrid::kMaxMarkers), (length - 4) / 8});
    std::vector<CBeatGridEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = payload + 4 + i * 8;
        const uint32_t time = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        std::memcpy(&entries[i].time, &time, 4);
        entries[i].second = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    }
    // An empty list is handed over too, so a stored grid without markers reaches the holder as
    // such.
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        holder->SetStoredMarkers(std::move(entries));
}

// Three numbers as text, each closed by a zero: tempo with two decimals, then both gains with
// three. A tempo of 128 starts the payload with "128.00" and a zero.
std::vector<uint8_t> CID3TagHandler::BuildAutotagsPayload(CSongInfo* song)
{
    std::vector<uint8_t> out;
    for (const std::string& text : {FormatFixed(song->GetBpm(), 2), FormatFixed(song->GetAutoGainDb(), 3),
                                    FormatFixed(song->GetGainAdjustDb(), 3)}) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    return out;
}

// ---- Building ---------------------------------------------------------------

int64_t CID3TagHandler::BuildFrames(std::vector<uint8_t>* out, CSongInfo* song, int version)
{
    if (song == nullptr)
        return 0;
    std::vector<uint8_t> frames;
    int lastEncoding = 0;
    auto text = [&](ColumnId column, int index) {
        int encoding = 0;
        const std::vector<uint8_t> bytes = EncodeText(ColumnText(song, column), encoding);
        lastEncoding = encoding;
        PutTextFrame(frames, version, encoding, bytes, FrameIdFor(version, index), false);
    };
    text(kColumnTitle, kTitle);
    text(kColumnArtist, kArtist);
    text(kColumnAlbum, kAlbum);
    // Genre: an unchanged genre goes back as it was read, with the encoding
    // it had.
    if (m_genreFormatter && !m_genreFormatter->GenreDiffers(song, version, m_genreFormatter->GetEncoding())) {
        // An empty raw genre writes no frame. The old one isn't copied either, so the tag then has
        // none.
        const std::vector<uint8_t>& raw = m_genreFormatter->GetRawFrame();
        if (!raw.empty())
            PutTextFrame(frames, version, m_genreFormatter->GetEncoding(), raw, FrameIdFor(version, kGenre), true);
    } else {
        // A "(" can start a genre reference in ID3v2, so the text is escaped before it is encoded.
        // This frame is written even when the genre is empty.
        int encoding = 0;
        const std::vector<uint8_t> bytes =
            EncodeText(CID3V2GenreFormatter::EscapeParens(ColumnText(song, kColumnGenre)), encoding);
        PutTextFrame(frames, version, encoding, bytes, FrameIdFor(version, kGenre), true);
    }
    text(kColumnGrouping, kGrouping);
    text(kColumnRemixer, kRemixer);
    text(kColumnLabel, kLabel);
    text(kColumnComposer, kComposer);
    text(kColumnYear, kYear);
    text(kColumnKey, kKey);
    // Gain.
    const double stored = song->GetStoredGain();
    PutFrame(frames, version, FrameIdFor(version, kGain),
             BuildGainBody(version, stored > 0 ? 20.0 * std::log10(stored) : -64.0));
    // BPM.
    const float bpm = static_cast<float>(song->GetBpm());
    // The standard frame holds a whole number, so 127.6 is written as "128". A tempo of 0 is left
    // out unless m_standardBpmFound is set, in which case "0" replaces the old value.
    if (bpm != 0.0f || m_standardBpmFound)
        PutTextFrame(frames, version, 0, AsciiBytes(std::to_string(static_cast<int>(bpm + 0.5f))),
                     FrameIdFor(version, kBpm), false);
    // Holds a hundred times the tempo, so 127.6 becomes "12760".
    if (m_bpm100Found && version >= 0x0300)
        PutTextFrame(frames, version, 0, AsciiBytes(std::to_string(static_cast<int>(bpm * 100.0f + 0.5f))),
                     FrameIdFor(version, kBpm100), false);
    // The user text is a descriptor, a zero and the value, as in "fBPM", 0, "127.500000".
    // CopyOtherFrames drops the old frame under the same flag, so it is replaced and not doubled.
    if (m_fractionalBpmFound) {
        std::vector<uint8_t> body = AsciiBytes("fBPM");
        body.push_back(0);
        const std::string value = FormatFixed(bpm, 6);
        body.insert(body.end(), value.begin(), value.end());
        PutTextFrame(frames, version, 0, body, FrameIdFor(version, kUserText), false);
    }
    // Comment: descriptor and text share one encoding.
    const std::u16string comment = ColumnText(song, kColumnComment);
    // With no comment no frame is written, and the copy still drops the old one, so clearing the
    // comment takes effect.
    if (!comment.empty()) {
        const std::u16string descriptor = ColumnText(song, kColumnCommentDescriptor);
        int commentEncoding = 0;
        int descriptorEncoding = 0;
        std::vector<uint8_t> commentBytes = EncodeText(comment, commentEncoding);
        std::vector<uint8_t> descriptorBytes;
        if (!descriptor.empty())
            descriptorBytes = EncodeText(descriptor, descriptorEncoding);
        // The frame has one encoding byte for both texts. If either needs UTF-16, the one that was
        // narrow is encoded again from its source text, since its single bytes would be misread as
        // halves of units.
        int encoding = std::max(commentEncoding, descriptorEncoding);
        if (encoding == 1) {
            if (commentEncoding == 0)
                commentBytes = EncodeUtf16(comment);
            if (!descriptor.empty() && descriptorEncoding == 0)
                descriptorBytes = EncodeUtf16(descriptor);
        }
        std::vector<uint8_t> body;
        body.push_back(uint8_t(encoding));
        const char* stored = static_cast<const char*>(song->GetValue(kColumnCommentLanguage));
        // Looks at four bytes at most, so a longer value shows up with length 4 and fails the
        // test. The field is exactly three bytes wide in the frame, hence the fallback to "eng".
        const std::string language = stored ? std::string(stored, strnlen(stored, 4)) : std::string();
        if (language.size() == 3) {
            body.insert(body.end(), language.begin(), language.end());
        } else {
            body.insert(body.end(), {'e', 'n', 'g'});
        }
        body.insert(body.end(), descriptorBytes.begin(), descriptorBytes.end());
        // The descriptor's terminator is as wide as one unit: two zeros in UTF-16, else one. It is
        // written for an empty descriptor too, because readers look for it to find the comment.
        body.insert(body.end(), encoding == 1 ? 2 : 1, 0);
        body.insert(body.end(), commentBytes.begin(), commentBytes.end());
        if (version < 0x0300)
            body.push_back(0);
        PutFrame(frames, version, FrameIdFor(version, kComment), body);
    }
    const uint32_t geob = FrameIdFor(version, kGeob);
    // Overview.
    if (m_overviewRows.size() == size_t(kOverviewBytes) || !m_overviewFound) {
        std::vector<uint8_t> rows = m_overviewRows;
        // Missing rows are filled with zeros, which the loop below turns into 0x01. The payload
        // ends up with bytes from 0x01 to 0xFE only.
        rows.resize(kOverviewBytes, 0);
        for (uint8_t& b : rows)
            b = b == 0x00 ? 0x01 : (b == 0xFF ? 0xFE : b);
        PutFrame(frames, version, geob, BuildGeobBody("Overview", 1, 5, rows));
    }
    // Analysis version.
    const uint16_t analysis =
        song->GetLibraryAnalysisVersion() ? song->GetLibraryAnalysisVersion() : song->GetTagAnalysisVersion();
    // The value travels in the item's two version bytes and the payload is empty: 0x0205 becomes
    // major 2, minor 5.
    PutFrame(frames, version, geob, BuildGeobBody("Analysis", analysis >> 8, analysis & 0xFF, {}));
    if (song->GetBpm() != 0.0 && song->HasAutoGain())
        PutFrame(frames, version, geob, BuildGeobBody("Autotags", 1, 1, BuildAutotagsPayload(song)));
    // Markers that weren't read must not be written, or empty slots would replace those in the
    // file. The writers keep the old items by testing the same state.
    if (song->AreMarkersRead()) {
        PutFrame(frames, version, geob, BuildGeobBody("Markers_", 2, 5, BuildMarkersPayload(song)));
        std::vector<uint8_t> text;
        if (BuildMarkers2Text(song, -1, text) && !text.empty()) {
            // Brings 44 + text up to a multiple of 512. A text of 100 gets 368 zeros, and one of
            // 468 gets a full 512. At least one zero thus follows the text, and the slack lets
            // UpdateMarkers2InPlace fit a longer text later.
            const size_t padding = 512 - (44 + text.size()) % 512;
            text.insert(text.end(), padding, 0);
            PutFrame(frames, version, geob, BuildGeobBody("Markers2", 1, 1, text));
        }
    }
    const std::u16string videoPath = ColumnText(song, kColumnVideoRelativePath);
    if (!videoPath.empty()) {
        int encoding = 0;
        std::vector<uint8_t> bytes = EncodeText(videoPath, encoding);
        if (encoding != 0) {
            // Not Latin-1: stored as UTF-8 and said so by the encoding byte.
            const std::string utf8 = WideToUtf8(videoPath);
            bytes.assign(utf8.begin(), utf8.end());
        }
        std::vector<uint8_t> payload;
        // The length in front counts the two closing zeros: four bytes of path are stated as 6.
        PutBigEndian32(payload, uint32_t(bytes.size() + 2));
        payload.insert(payload.end(), bytes.begin(), bytes.end());
        payload.insert(payload.end(), 2, 0);
        std::vector<uint8_t> body = BuildGeobBody("VidAssoc", 1, 0, payload);
        body[0] = encoding != 0 ? 3 : 0;
        PutFrame(frames, version, geob, body);
    }
    const std::u16string effects = ColumnText(song, kColumnVideoEffects);
    if (!effects.empty()) {
        const std::string bytes = WideToLatin1(effects);
        std::vector<uint8_t> payload;
        PutBigEndian32(payload, uint32_t(bytes.size() + 2));
        payload.insert(payload.end(), bytes.begin(), bytes.end());
        payload.insert(payload.end(), 2, 0);
        PutFrame(frames, version, geob, BuildGeobBody("VidEffex", 1, 0, payload));
    }
    // Written even without markers, because the old grid is dropped in any case.
    PutFrame(frames, version, geob, BuildGeobBody("BeatGrid", 1, 0, BuildBeatGridPayload(song)));
    if (CMp3Info* mp3 = dynamic_cast<CMp3Info*>(song)) {
        const int32_t n = mp3->GetFrameCount();
        // The writers test the reverse of this to decide whether to keep the old index. Both tests
        // must change together, or the tag ends up with two indexes or none.
        if (n > 0 && mp3->IsFrameIndexComplete()) {
            std::vector<uint8_t> payload;
            for (double value : {mp3->GetAverageBitrate(), song->GetSampleRate()}) {
                std::string fixed = FormatFixed(value, 6);
                // Each number takes exactly 19 characters and a zero. 320 becomes "320.000000" and
                // then "000000000320.000000"; a longer text is cut at 19, so the fields behind it
                // stay in place.
                if (fixed.size() < 19)
                    fixed.insert(0, 19 - fixed.size(), '0');
                fixed.resize(19);
                payload.insert(payload.end(), fixed.begin(), fixed.end());
                payload.push_back(0);
            }
            // Sample count, file size and frame count keep their low 28 bits in four groups.
            EncodeSevenBit(payload, uint32_t(song->GetLengthSamples()), 4);
            EncodeSevenBit(payload, uint32_t(mp3->GetSize()), 4);
            EncodeSevenBit(payload, uint32_t(n), 4);
            // Starting from the first offset makes the first distance 0, so there is one for every
            // frame.
            int64_t previous = mp3->GetFrameOffset(0);
            for (int32_t i = 0; i < n; ++i) {
                const int64_t offset = mp3->GetFrameOffset(i);
                // Distances between frames are stored, not positions. 417 bytes are 3 x 128 + 33,
                // written as 03 21. Two groups hold 14 bits, so 16383 is the largest distance that
                // comes through whole.
                const uint32_t delta = uint32_t(offset - previous) & 0xFFFF;
                previous = offset;
                payload.push_back(uint8_t((delta >> 7) & 0x7F));
                payload.push_back(uint8_t(delta & 0x7F));
            }
            for (int32_t value : {mp3->GetLayer(), mp3->GetRateIndex(), mp3->GetMpeg1Flag(),
                                  int32_t(song->IsStereo() ? 1 : 0), mp3->GetChannelMode()})
                payload.push_back(uint8_t(value & 0x7F));
            PutFrame(frames, version, geob, BuildGeobBody("Offsets_", 1, 2, payload));
        }
    }
    // Picture chosen to be embedded.
    if (const std::optional<std::u16string> art = song->GetPendingArtPath()) {
        Tarvex::CFileReader image(*art);
        const int64_t size = image.GetSize();
        uint8_t head[16] = {};
        // The head needs 16 bytes, and the upper limit is tested before memory is taken for the
        // whole picture.
        if (size > 16 && size <= kMaxPictureBytes && image.Read(head, 16) == 16) {
            // The type comes from the first bytes of the file, not from its name.
            const bool png = IsPngFile(head, sizeof head);
            const bool jfif = IsJfifStream(head, sizeof head);
            std::vector<uint8_t> data(static_cast<size_t>(size));
            // The test has consumed 16 bytes; without going back, the picture would lack its
            // beginning.
            image.SeekSet(0);
            if ((png || jfif) && image.Read(data.data(), size) == size) {
                std::vector<uint8_t> body;
                body.push_back(0);
                // 2.2 has a three-letter format of fixed width, so no zero closes it. Later
                // versions have a type text of open length, which needs one.
                const std::string format = version < 0x0300 ? (png ? "PNG" : "JPG") : (png ? "image/png" : "image/jpeg");
                body.insert(body.end(), format.begin(), format.end());
                if (version >= 0x0300)
                    body.push_back(0);
                // 0x03 is the front cover, the one picture type that CopyOtherFrames drops when a
                // new picture is pending. The ten bytes after it are the description with its
                // zero.
                body.push_back(0x03);
                const char* description = "TarvexArt";
                body.insert(body.end(), description, description + 10);
                body.insert(body.end(), data.begin(), data.end());
                PutFrame(frames, version, FrameIdFor(version, kPicture), body);
            }
        }
    }
    if (out)
        out->insert(out->end(), frames.begin(), frames.end());
    return static_cast<int64_t>(frames.size());
}

// Walks the old frames and copies those BuildFrames doesn't replace, header and body byte for
// byte. The headers aren't converted, so the new tag must have the old one's version. The keep
// arguments must mirror what BuildFrames wrote. A null out only counts.
int64_t CID3TagHandler::CopyOtherFrames(std::vector<uint8_t>* out, const uint8_t* frames, size_t framesLength,
                                        int version, bool keepOverview, bool keepOffsets, bool keepMarkers,
                                        bool replacePicture, bool* overran)
{
    int64_t copied = 0;
    bool commentDropped = false;
    if (frames == nullptr)
        return 0;
    WalkRawFrames(frames, 0, framesLength, version, overran, [&](const RawFrame& frame) {
        const uint8_t* body = frames + frame.body;
        bool keep = true;
        bool isComment = false;
        switch (frame.id) {
        // The program writes these from the song, so the old ones go even where BuildFrames wrote
        // none.
        case Id4("TIT2"): case Id4("TPE1"): case Id4("TALB"): case Id4("TCON"): case Id4("TIT1"): case Id4("TPE4"):
        case Id4("TPUB"): case Id4("TCOM"): case Id4("TYER"): case Id4("TDRC"): case Id4("TBPM"): case Id4("TKEY"):
        case Id4("TT22"): case Id4("sBPM"): case Id4("sAGN"): case Id4("RVAD"):
        case Id3("TT2"): case Id3("TP1"): case Id3("TAL"): case Id3("TCO"): case Id3("TT1"): case Id3("TP4"):
        case Id3("TPB"): case Id3("TCM"): case Id3("TYE"): case Id3("TBP"): case Id3("TKE"): case Id3("sBP"):
        case Id3("sAG"): case Id3("RVA"):
            keep = false;
            break;
        case Id4("RVA2"):
            // This frame can occur several times under different identifications. Only the
            // program's own goes; gain written by others stays.
            keep = !(frame.size >= 11 && std::memcmp(body, "TarvexGain", 11) == 0);
            break;
        case Id4("TXXX"): case Id3("TXX"): {
            const int encoding = body[0];
            // Five bytes take in the zero after the descriptor, so "fBPM2" doesn't match.
            if (m_fractionalBpmFound && frame.size >= 6 && encoding != 1 && encoding != 2 &&
                std::memcmp(body + 1, "fBPM", 5) == 0)
                keep = false;
            if (m_fractionalBpmFound && (encoding == 1 || encoding == 2)) {
                std::vector<uint8_t> copy(body + 1, body + frame.size);
                // Two zeros close the copy, so the text has an end within the buffer even if the
                // frame has none.
                copy.push_back(0);
                copy.push_back(0);
                if (DecodeText(copy.data(), copy.size(), encoding) == u"fBPM")
                    keep = false;
            }
            break;
        }
        case Id4("COMM"): case Id3("COM"): {
            isComment = true;
            const int encoding = body[0];
            // An unknown encoding or a frame too short for its fixed fields can't be taken apart,
            // so it is kept as it is.
            if (encoding > 3 || frame.size < 4)
                break;
            const size_t unit = (encoding == 1 || encoding == 2) ? 2 : 1;
            // The descriptor starts after the encoding byte and the three language bytes. The
            // search moves by whole units, since in UTF-16 the zero half of "A" (41 00) followed
            // by another zero byte isn't a terminator.
            size_t position = 4;
            bool terminated = false;
            while (position + unit <= frame.size) {
                const bool zero = body[position] == 0 && (unit == 1 || body[position + 1] == 0);
                position += unit;
                if (zero) {
                    terminated = true;
                    break;
                }
            }
            // Without an end to the descriptor there is no telling where the comment starts, and
            // the frame is dropped.
            if (!terminated) {
                keep = false;
                break;
            }
            std::vector<uint8_t> descriptor(body + 4, body + position);
            descriptor.insert(descriptor.end(), 2, 0);
            const bool iTunes = WideToUtf8(DecodeText(descriptor.data(), descriptor.size(), encoding)).rfind("iTun", 0) == 0;
            // The first comment whose descriptor doesn't begin with "iTun" is taken as the one the
            // song's comment replaces. Further ones, and those with that prefix, are kept.
            if (!iTunes && !commentDropped) {
                commentDropped = true;
                keep = false;
            }
            break;
        }
        case Id4("APIC"): case Id3("PIC"): {
            if (!replacePicture)
                break;
            size_t position = 1;
            // The picture type comes after the format: at 4 in 2.2, after the encoding and three
            // letters, else after the type text's zero. "image/png" fills 1 to 9, its zero is at
            // 10, so the type is at 11.
            if (version < 0x0300) {
                position = 4;
            } else {
                while (position < frame.size && body[position] != 0)
                    ++position;
                ++position;
            }
            if (position < frame.size && body[position] == 3)
                keep = false;
            break;
        }
        case Id4("GEOB"): case Id4("GEO "): case Id3("GEO"): {
            if (IsItem(body, frame.size, "Overview")) {
                keep = keepOverview;
                // The tag being built now holds the old item, so a later BuildFrames needs no
                // filler.
                if (keepOverview)
                    m_overviewFound = true;
            } else if (IsItem(body, frame.size, "Offsets_")) {
                keep = keepOffsets;
            } else if (IsItem(body, frame.size, "Markers_") || IsItem(body, frame.size, "Markers2")) {
                keep = keepMarkers;
            } else if (IsItem(body, frame.size, "Analysis") || IsItem(body, frame.size, "BeatGrid") ||
                       IsItem(body, frame.size, "Autotags") || IsItem(body, frame.size, "VidAssoc") ||
                       IsItem(body, frame.size, "VidEffex")) {
                keep = false;
            }
            break;
        }
        default:
            break;
        }
        if (keep && !isComment) {
            // This flag asks for the frame to be discarded when the tag is altered by a program
            // that doesn't know it. Comments are exempt, as they were judged above.
            if ((version >= 0x0400 && (frame.flags & 0x4000)) ||
                (version >= 0x0300 && version < 0x0400 && (frame.flags & 0x8000)))
                keep = false;
        }
        if (keep) {
            const size_t length = frame.body + frame.size - frame.header;
            if (out)
                out->insert(out->end(), frames + frame.header, frames + frame.header + length);
            copied += static_cast<int64_t>(length);
        }
        return true;
    });
    return copied;
}

// ---- Whole tags -------------------------------------------------------------

bool CID3TagHandler::ReadOldTag(std::FILE* file, int64_t start, std::vector<uint8_t>& tag, int& version, int& flags,
                                int64_t& headerBytes, int64_t& totalLength, int64_t& framesEnd)
{
    // Cleared at once and filled only after the header has passed its tests. WriteNewTag relies on
    // this: bytes left in it after a failure mean a header was there but couldn't be used.
    tag.clear();
    if (file == nullptr || ::fseeko(file, start, SEEK_SET) != 0)
        return false;
    uint8_t header[10] = {};
    // A size byte with its top bit set isn't synchsafe, so the ten bytes aren't taken as a tag
    // header.
    if (std::fread(header, 1, 10, file) != 10 || std::memcmp(header, "ID3", 3) != 0 ||
        ((header[6] | header[7] | header[8] | header[9]) & 0x80))
        return false;
    version = header[3] * 256 + header[4];
    flags = header[5];
    const int64_t size = (int64_t(header[6]) << 21) | (int64_t(header[7]) << 14) | (int64_t(header[8]) << 7) | header[9];
    // The size leaves out the header: bytes 00 00 02 01 state 257, so the tag has 267. A footer
    // adds ten more to the total but not to the frames' end, as it holds no frames.
    totalLength = framesEnd = size + 10;
    if (version >= 0x0300 && (flags & 0x10))
        totalLength += 10;
    if (version >= 0x0500)
        return false;
    if (static_cast<size_t>(totalLength) > kMaxTagBytes)
        return false;
    // Never more than the file holds, whatever the size field says.
    const int64_t here = ::ftello(file);
    ::fseeko(file, 0, SEEK_END);
    const int64_t fileLength = ::ftello(file);
    ::fseeko(file, here, SEEK_SET);
    if (here < 0 || fileLength < here)
        return false;
    tag.assign(header, header + 10);
    // The stream is already past the header, so what remains in the file is added to ten. This
    // keeps a false size from allocating far more than the file can fill.
    tag.resize(static_cast<size_t>(std::min<int64_t>(totalLength, 10 + fileLength - here)), 0);
    const size_t got = std::fread(tag.data() + 10, 1, tag.size() - 10, file);
    if (got < tag.size() - 10)
        tag.resize(10 + got);
    // The frames' end follows what was really read, so the walkers can't run off the buffer.
    // totalLength keeps the stated value, which lets WriteTagInPlaceImpl notice a cut-off tag.
    framesEnd = std::min<int64_t>(framesEnd, int64_t(tag.size()));
    headerBytes = 10;
    if (flags & 0x40) {
        // In 2.2 this bit doesn't announce an extended header, so the tag is refused. From 2.3 on,
        // four bytes must be there to read its size.
        if (version < 0x0300 || tag.size() < 14)
            return false;
        const uint8_t* s = tag.data() + 10;
        int64_t whole = 0;
        // The 2.4 size is synchsafe and counts itself. The 2.3 size is plain and leaves out its
        // own four bytes, so a stated 6 means 10 bytes to step over.
        if (version >= 0x0400)
            whole = (int64_t(s[0] & 0x7F) << 21) | (int64_t(s[1] & 0x7F) << 14) | (int64_t(s[2] & 0x7F) << 7) | (s[3] & 0x7F);
        else
            whole = ((int64_t(s[0]) << 24) | (int64_t(s[1]) << 16) | (int64_t(s[2]) << 8) | s[3]) + 4;
        if (whole < 6 || totalLength < whole + 6)
            return false;
        headerBytes += whole;
    }
    // Callers subtract one from the other as unsigned lengths, so the order is settled here.
    if (headerBytes > framesEnd)
        return false;
    return true;
}

// The frames area of an old tag as the copy reads it: tag-level
// unsynchronisation (2.2, 2.3) removed, since the new tag is written without.
static std::vector<uint8_t> OldFramesArea(const std::vector<uint8_t>& tag, int version, int flags, int64_t headerBytes,
                                          int64_t framesEnd)
{
    const uint8_t* begin = tag.data() + headerBytes;
    const size_t length = static_cast<size_t>(framesEnd - headerBytes);
    // A 2.4 area is passed on unchanged, its frames keeping their own flags in the copied headers.
    if (version < 0x0400 && (flags & 0x80))
        return RemoveUnsynchronisation(begin, length);
    return std::vector<uint8_t>(begin, begin + length);
}

// The tag is expected at the stream's position. On success the stream stands right behind the
// written bytes; when the old tag can't be used or the new one doesn't fit, it goes back to the
// start and the file is unchanged.
bool CID3TagHandler::WriteTagInPlaceImpl(std::FILE* file, CSongInfo* song, bool mayGrow, int64_t* newLength)
{
    if (m_tagNotWritable || file == nullptr || song == nullptr)
        return false;
    const int64_t start = ::ftello(file);
    std::vector<uint8_t> old;
    int version = 0, flags = 0;
    int64_t headerBytes = 0, totalLength = 0, framesEnd = 0;
    // The old tag must be wholly in the file: its length is the room there is to write in, and a
    // stated length beyond the file's end can't serve for that.
    if (start < 0 || !ReadOldTag(file, start, old, version, flags, headerBytes, totalLength, framesEnd) ||
        headerBytes >= totalLength || int64_t(old.size()) < totalLength) {
        if (start >= 0)
            ::fseeko(file, start, SEEK_SET);
        return false;
    }
    const std::vector<uint8_t> area = OldFramesArea(old, version, flags, headerBytes, framesEnd);
    // Each of these repeats a condition from BuildFrames in reverse, so an item is either built
    // anew or kept.
    const bool keepOverview = m_overviewRows.size() != size_t(kOverviewBytes);
    CMp3Info* mp3 = dynamic_cast<CMp3Info*>(song);
    const bool keepOffsets = mp3 == nullptr || mp3->GetFrameCount() <= 0 || !mp3->IsFrameIndexComplete();
    const bool keepMarkers = !song->AreMarkersRead();
    const bool replacePicture = song->GetPendingArtPath().has_value();
    std::vector<uint8_t> tag;
    tag.insert(tag.end(), {'I', 'D', '3', uint8_t(version >> 8), uint8_t(version), 0, 0, 0, 0, 0});
    // The masks clear unsynchronisation and the extended header, and from 2.3 on the footer,
    // because the new tag is written with none of them.
    const uint8_t newFlags = uint8_t(version >= 0x0300 ? (flags & 0x2F) : (flags & 0x3F));
    tag[5] = newFlags;
    // The built frames come first so that the copied ones can be cut off again at the built
    // length.
    BuildFrames(&tag, song, version);
    const size_t built = tag.size();
    bool overran = false;
    CopyOtherFrames(&tag, area.data(), area.size(), version, keepOverview, keepOffsets, keepMarkers, replacePicture,
                    &overran);
    // An overrun means that a frame's size was wrong, so the copied frames are dropped together
    // and the tag keeps the program's own.
    if (overran)
        tag.resize(built);
    ::fseeko(file, 0, SEEK_END);
    const int64_t fileLength = ::ftello(file);
    const int64_t needed = static_cast<int64_t>(tag.size());
    // Growing is allowed only where the old tag reaches the end of the file. Anywhere else the
    // longer tag would overwrite what follows it, usually the audio.
    if (needed > totalLength && !(mayGrow && start + totalLength >= fileLength)) {
        ::fseeko(file, start, SEEK_SET);
        return false;
    }
    const int64_t extendedLength = headerBytes - 10;
    int64_t written = std::max<int64_t>(needed, totalLength);
    if (!mayGrow)
        written = totalLength;
    // The rest of the old room is filled with zeros, which readers take as padding. Leftovers of
    // old frames would otherwise be read as frames.
    tag.resize(static_cast<size_t>(written), 0);
    // The size field leaves out the header. Without an extended header, a tag that keeps its 1000
    // bytes states 990, and one that has grown to 1200 states 1190.
    const int64_t sizeField = mayGrow ? needed - extendedLength - 10 : totalLength - extendedLength - 10;
    const uint32_t size = static_cast<uint32_t>(std::max<int64_t>(mayGrow && needed < totalLength ? totalLength - 10 : sizeField, 0));
    tag[6] = uint8_t((size >> 21) & 0x7F);
    tag[7] = uint8_t((size >> 14) & 0x7F);
    tag[8] = uint8_t((size >> 7) & 0x7F);
    tag[9] = uint8_t(size & 0x7F);
    // The whole tag in one write: a process stopped at any moment leaves
    // the old tag or the new one, never a mixture.
    if (!WriteRegion(file, start, tag) || ::fseeko(file, start + int64_t(tag.size()), SEEK_SET) != 0)
        return false;
    // This is the length of header and frames, without the padding that may follow.
    if (newLength)
        *newLength = needed;
    return true;
}

// The tag keeps its length to the byte, so what follows it in the file doesn't move. It fails when
// the new frames need more room.
bool CID3TagHandler::WriteTagInPlace(std::FILE* file, CSongInfo* song)
{
    return WriteTagInPlaceImpl(file, song, false, nullptr);
}

bool CID3TagHandler::WriteTagInPlaceOrGrow(std::FILE* file, CSongInfo* song, int64_t* newLength)
{
    return WriteTagInPlaceImpl(file, song, true, newLength);
}

// Writes a complete tag to output and leaves input just behind its old tag, so that the caller can
// copy the rest from there. Without an input, or without a tag in it, the result is a 2.3 tag of
// the built frames alone.
bool CID3TagHandler::WriteNewTag(std::FILE* output, std::FILE* input, CSongInfo* song)
{
    if (m_tagNotWritable || output == nullptr || song == nullptr)
        return false;
    int version = 0x0300, flags = 0;
    int64_t headerBytes = 0, totalLength = 0, framesEnd = 0;
    std::vector<uint8_t> old;
    std::vector<uint8_t> area;
    int64_t inputStart = 0;
    bool hasTag = false;
    if (input != nullptr) {
        inputStart = ::ftello(input);
        if (inputStart < 0)
            return false;
        hasTag = ReadOldTag(input, inputStart, old, version, flags, headerBytes, totalLength, framesEnd);
        // ReadOldTag may have set these before it failed, so they go back to the defaults.
        if (!hasTag) {
            version = 0x0300;
            flags = 0;
            if (old.size() >= 10 && !old.empty())
                return false; // an ID3 header we cannot rewrite
        } else {
            area = OldFramesArea(old, version, flags, headerBytes, framesEnd);
        }
    }
    std::vector<uint8_t> tag{'I', 'D', '3', uint8_t(version >> 8), uint8_t(version),
                             uint8_t(version >= 0x0300 ? (flags & 0x2F) : (flags & 0x3F)), 0, 0, 0, 0};
    BuildFrames(&tag, song, version);
    const size_t built = tag.size();
    bool overran = false;
    CMp3Info* mp3 = dynamic_cast<CMp3Info*>(song);
    CopyOtherFrames(&tag, area.data(), area.size(), version, m_overviewRows.size() != size_t(kOverviewBytes),
                    mp3 == nullptr || mp3->GetFrameCount() <= 0 || !mp3->IsFrameIndexComplete(),
                    !song->AreMarkersRead(), song->GetPendingArtPath().has_value(), &overran);
    if (overran)
        tag.resize(built);
    // Spare room at the end, so that later changes of up to 512 bytes can be made in place without
    // rewriting the file.
    tag.insert(tag.end(), 512, 0);
    // A tag of 2000 bytes with its padding states 1990, which is 15 x 128 + 70, or 00 00 0F 46.
    const uint32_t size = uint32_t(tag.size() - 10);
    tag[6] = uint8_t((size >> 21) & 0x7F);
    tag[7] = uint8_t((size >> 14) & 0x7F);
    tag[8] = uint8_t((size >> 7) & 0x7F);
    tag[9] = uint8_t(size & 0x7F);
    if (input != nullptr) {
        // With no old tag nothing is skipped, and the first byte of the input is kept as content.
        if (::fseeko(input, inputStart + (hasTag ? totalLength : 0), SEEK_SET) != 0)
            return false;
    }
    if (!WriteAll(output, tag.data(), tag.size()))
        return false;
    return !std::ferror(output) && (input == nullptr || !std::ferror(input));
}

bool CID3TagHandler::WriteId3v1(std::FILE* file, CSongInfo* song)
{
    if (file == nullptr || song == nullptr)
        return false;
    const std::vector<uint8_t> block = BuildId3v1(song);
    // The flush brings out a write error that buffering would hide until later. The block goes to
    // the stream's present position, so the caller must have placed it.
    return WriteAll(file, block.data(), block.size()) && std::fflush(file) == 0;
}

std::vector<uint8_t> CID3TagHandler::BuildId3v1(CSongInfo* song)
{
    // Without a song the block is 128 zeros and lacks the "TAG" mark, so readers won't take it for
    // a tag.
    std::vector<uint8_t> block(128, 0);
    if (song == nullptr)
        return block;
    std::memcpy(block.data(), "TAG", 3);
    // The block holds ISO-8859-1 only: each character it cannot hold is
    // written "?" (a surrogate pair as one), as other taggers do, so a
    // title in another script still leaves a field of its length.
    auto put = [&](ColumnId column, int offset) {
        const std::u16string text = ColumnText(song, column);
        int written = 0;
        // Fields are 30 bytes wide and at most 29 are filled, so the zero from the block's
        // creation closes each one.
        for (size_t i = 0; i < text.size() && written < 29; ++i) {
            const char16_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                ++i;
            // A zero character is replaced as well, since readers would take it for the field's
            // end.
            block[offset + written++] = c < 0x100 && c != 0 ? uint8_t(c) : uint8_t('?');
        }
    };
    put(kColumnTitle, 3);
    put(kColumnArtist, 33);
    put(kColumnAlbum, 63);
    put(kColumnComment, 97);
    // The last byte is the genre; it gets this number whatever genre the song has.
    block[127] = 12;
    return block;
}

// ---- In-place item updates --------------------------------------------------

bool CID3TagHandler::ReadTagForPatching(std::FILE* file, int64_t& start, std::vector<uint8_t>& tag, int& version,
                                        int64_t& headerBytes, int64_t& framesEnd)
{
    start = ::ftello(file);
    if (start < 0)
        return false;
    int flags = 0;
    int64_t totalLength = 0;
    // The position is put back whether or not the read worked, so callers can try another update
    // on the same stream.
    const bool read = ReadOldTag(file, start, tag, version, flags, headerBytes, totalLength, framesEnd);
    ::fseeko(file, start, SEEK_SET);
    // Positions in an unsynchronised tag are not the file's: no update there.
    return read && !(flags & 0x80);
}

bool CID3TagHandler::FindItemInPlace(std::FILE* file, const char* name, int major, int minor, int64_t& payloadStart,
                                     int64_t& payloadLength)
{
    int64_t start = 0;
    std::vector<uint8_t> tag;
    int version = 0;
    int64_t headerBytes = 0, framesEnd = 0;
    size_t payload = 0, length = 0;
    if (!ReadTagForPatching(file, start, tag, version, headerBytes, framesEnd) ||
        !FindItem(tag, version, headerBytes, framesEnd, name, major, minor, payload, length))
        return false;
    // Turns the offset in the tag into one in the file. With the tag at 0 and the item as its
    // first frame, the headers take 10 + 10 bytes and the fixed part 45, so the payload is at 65.
    payloadStart = start + int64_t(payload);
    payloadLength = int64_t(length);
    return true;
}

// Overwrites the gain in the first frame that fits one of the forms of BuildGainBody. No size
// changes, so nothing else in the file moves; if no frame fits, the result is false and nothing is
// written.
bool CID3TagHandler::UpdateGainInPlace(std::FILE* file, double gainDb)
{
    if (file == nullptr)
        return false;
    int64_t start = 0;
    std::vector<uint8_t> tag;
    int version = 0;
    int64_t headerBytes = 0, framesEnd = 0;
    if (!ReadTagForPatching(file, start, tag, version, headerBytes, framesEnd))
        return false;
    const int16_t a = static_cast<int16_t>(ClampGainDb(gainDb) * 512.0);
    const uint16_t magnitude = static_cast<uint16_t>(std::abs(int(a)));
    std::vector<uint8_t> patch;
    int64_t at = -1;
    WalkRawFrames(tag.data(), size_t(headerBytes), size_t(framesEnd), version, nullptr, [&](const RawFrame& frame) {
        if ((version >= 0x0400 && (frame.flags & 0x4F)) || (version >= 0x0300 && version < 0x0400 && (frame.flags & 0xE0)))
            return true;
        const uint8_t* body = tag.data() + frame.body;
        if (frame.id == Id4("RVAD") || frame.id == Id3("RVA")) {
            // The patch assumes 16-bit numbers for two channels. With another width the fields lie
            // elsewhere, and the frame is passed over.
            if (frame.size < 6 || body[1] != 16)
                return true;
            patch = {uint8_t(a >= 0 ? 0x03 : 0x00), 0x10, uint8_t(magnitude >> 8), uint8_t(magnitude),
                     uint8_t(magnitude >> 8), uint8_t(magnitude)};
            // The peaks are cleared too where the frame has room for both, as in the ten bytes
            // BuildGainBody writes. In a shorter frame the bytes after the sixth are left alone.
            if (frame.size > 9)
                patch.insert(patch.end(), std::min<size_t>(4, frame.size - 6), 0);
            at = start + int64_t(frame.body);
            return false;
        }
        if (frame.id == Id4("RVA2")) {
            const void* zero = std::memchr(body, 0, frame.size);
            if (!zero)
                return true;
            const size_t idLength = static_cast<const uint8_t*>(zero) - body;
            // Only the program's own identification will do, and four bytes must follow it:
            // channel, two of gain, and the count of peak bits.
            if (std::string(reinterpret_cast<const char*>(body), idLength) != "TarvexGain" ||
                frame.size - idLength - 1 < 4)
                return true;
            // Three bytes are written from just after the identification's zero; the peak field
            // behind them stays.
            patch = {0x01, uint8_t(uint16_t(a) >> 8), uint8_t(uint16_t(a))};
            at = start + int64_t(frame.body + idLength + 1);
            return false;
        }
        return true;
    });
    if (at < 0)
        return false;
    const bool ok = WriteRegion(file, at, patch);
    ::fseeko(file, start, SEEK_SET);
    return ok;
}

// Needs full rows in memory and an item of version 1.5 in the file.
bool CID3TagHandler::UpdateOverviewInPlace(std::FILE* file)
{
    if (file == nullptr || m_overviewRows.size() != size_t(kOverviewBytes))
        return false;
    const int64_t start = ::ftello(file);
    int64_t payload = 0, length = 0;
    if (!FindItemInPlace(file, "Overview", 1, 5, payload, length))
        return false;
    // Set before the length test: even if the update fails, the file has an item, and BuildFrames
    // then writes no filler beside it.
    m_overviewFound = true;
    // A shorter payload would let the write run into the next frame. In a longer one the bytes
    // after the rows stay as they are.
    if (length < kOverviewBytes)
        return false;
    // The same mapping to 0x01 to 0xFE as in BuildFrames, done on a copy so that the rows in
    // memory stay true.
    std::vector<uint8_t> rows = m_overviewRows;
    for (uint8_t& b : rows)
        b = b == 0x00 ? 0x01 : (b == 0xFF ? 0xFE : b);
    const bool ok = WriteRegion(file, payload, rows);
    ::fseeko(file, start, SEEK_SET);
    return ok;
}

bool CID3TagHandler::UpdateMarkersInPlace(std::FILE* file, CSongInfo* song)
{
    if (file == nullptr || song == nullptr)
        return false;
    const int64_t start = ::ftello(file);
    int64_t payload = 0, length = 0;
    if (!FindItemInPlace(file, "Markers_", 2, 5, payload, length))
        return false;
    const std::vector<uint8_t> bytes = BuildMarkersPayload(song);
    // The item can't grow here. When it is too short the caller needs a whole-tag write.
    if (length < int64_t(bytes.size()))
        return false;
    const bool ok = WriteRegion(file, payload, bytes);
    ::fseeko(file, start, SEEK_SET);
    return ok;
}

bool CID3TagHandler::UpdateMarkers2InPlace(std::FILE* file, CSongInfo* song)
{
    if (file == nullptr || song == nullptr)
        return false;
    const int64_t start = ::ftello(file);
    int64_t payload = 0, length = 0;
    if (!FindItemInPlace(file, "Markers2", 1, 1, payload, length))
        return false;
    std::vector<uint8_t> text;
    if (!BuildMarkers2Text(song, long(length), text))
        return false;
    // The text is filled with zeros to the payload's full length, so the end of a longer old text
    // doesn't survive behind the new one.
    text.resize(static_cast<size_t>(length), 0);
    const bool ok = WriteRegion(file, payload, text);
    ::fseeko(file, start, SEEK_SET);
    return ok;
}

// Updates both marker items with one write, so they can't end up on the disk from different states
// because of a stop between two writes.
bool CID3TagHandler::UpdateMarkerItemsInPlace(std::FILE* file, CSongInfo* song)
{
    if (file == nullptr || song == nullptr)
        return false;
    int64_t start = 0;
    std::vector<uint8_t> tag;
    int version = 0;
    int64_t headerBytes = 0, framesEnd = 0;
    if (!ReadTagForPatching(file, start, tag, version, headerBytes, framesEnd))
        return false;
    // Both items are patched in a copy of the tag and the span from the
    // first changed byte to the last is written at once.
    std::vector<uint8_t> changed = tag;
    // Starts as an empty span, with first past last. If nothing is patched it stays that way, and
    // the test below returns before any write.
    size_t first = changed.size(), last = 0;
    // Callers check the length beforehand. The patch replaces bytes without shifting any, so
    // offsets found in the unchanged tag hold in the copy too.
    auto patch = [&](size_t at, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), changed.begin() + std::ptrdiff_t(at));
        first = std::min(first, at);
        last = std::max(last, at + bytes.size());
    };
    size_t payload = 0, length = 0;
    bool markers = false, markers2 = false;
    if (FindItem(tag, version, headerBytes, framesEnd, "Markers_", 2, 5, payload, length)) {
        const std::vector<uint8_t> bytes = BuildMarkersPayload(song);
        if (bytes.size() <= length) {
            patch(payload, bytes);
            markers = true;
        }
    }
    if (FindItem(tag, version, headerBytes, framesEnd, "Markers2", 1, 1, payload, length)) {
        std::vector<uint8_t> text;
        if (BuildMarkers2Text(song, long(length), text)) {
            text.resize(length, 0);
            patch(payload, text);
            markers2 = true;
        }
    }
    if (first >= last)
        return false;
    // With "Markers_" at 65 and 316 bytes long, and "Markers2" as the next frame with 468, the
    // second payload starts at 381 + 10 + 45 = 436 and bytes 65 to 903 are written. Those in
    // between go back as they were read.
    const bool ok = platform::OverwriteFileRegion(file, start + int64_t(first), changed.data() + first, last - first);
    ::fseeko(file, start, SEEK_SET);
    // True only when both items were updated. One may have been written even if the result is
    // false, so a caller must not take false to mean an untouched file.
    return ok && markers && markers2;
}
