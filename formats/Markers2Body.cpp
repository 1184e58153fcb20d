/*
 * Converts a song's markers to and from a list of named, length-prefixed entries, and wraps that
 * list in base64. Building runs the entry writers twice: first without an output to learn the
 * total size, then again to append the bytes. Parsing walks the entries with a bounded cursor,
 * applies the names it knows to the song and hands the raw bytes of the others back to it, so that
 * the next build can copy them out unchanged.
 */
#include "formats/Markers2Body.h"

#include "core/ByteOrder.h"
#include "core/TextConversion.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"

#include <b64/decode.h>
#include <b64/encode.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// Checked only when writing: a cue or loop with a larger payload is left out and the build still
// succeeds. The parser accepts longer payloads.
constexpr uint32_t kMaxEntryPayload = 32768;

void PutName(std::vector<uint8_t>& out, const char* name)
{
    // The + 1 copies the terminator too, which the parser searches for to find the end of the
    // name.
    out.insert(out.end(), name, name + std::strlen(name) + 1);
}

// The label as written: its UTF-8 bytes with the terminator, or a lone 0x00.
std::string LabelBytes(const CSongMarker& marker)
{
    std::string utf8;
    if (marker.label && !marker.label->empty())
        utf8 = WideToUtf8(*marker.label);
    utf8.push_back('\0');
    return utf8;
}

// A read cursor over the body.
struct Cursor {
    const uint8_t* bytes;
    size_t length;
    // Must never pass length: Remaining() subtracts unsigned values and would wrap to a huge
    // count.
    size_t position = 0;

    size_t Remaining() const { return length - position; }

    bool ReadBigEndian32(uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        const uint8_t* p = bytes + position;
        value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        position += 4;
        return true;
    }

    // A 0x00-ended UTF-8 string that must end inside the remaining bytes.
    std::optional<std::u16string> ReadEntryText()
    {
        const void* zero = std::memchr(bytes + position, 0, Remaining());
        if (zero == nullptr) {
            // Consuming the rest means an unterminated label is not read a second time as extra
            // data.
            position = length;
            return std::nullopt;
        }
        const size_t n = static_cast<const uint8_t*>(zero) - (bytes + position);
        std::string utf8(reinterpret_cast<const char*>(bytes + position), n);
        position += n + 1;
        return Utf8ToWide(utf8);
    }
};

// With a null out it only adds to total. Both passes must skip the same cues, or the size checked
// against the limit would differ from the size written.
void WriteCueEntries(CSongInfo* song, std::vector<uint8_t>* out, size_t& total)
{
    for (int n = 0; n < CSongInfo::kCueCount; ++n) {
        CSongMarker* cue = song->GetCuePoint(n);
        if (cue == nullptr || cue->start < 0)
            continue;
        const std::string label = LabelBytes(*cue);
        // The 12 fixed bytes are index 2, start 4, colour 4, flag 1 and locked 1. A four-letter
        // ASCII label adds 5 with its terminator, so without extra data the payload is 17 bytes.
        const size_t payload = 12 + label.size() + cue->extraData.size();
        if (payload > kMaxEntryPayload)
            continue;
        // 8 is "CUE" with its terminator plus the 32-bit length, so a payload of 17 takes 25 bytes
        // in the body.
        total += payload + 8;
        if (out == nullptr)
            continue;
        PutName(*out, "CUE");
        PutBigEndian32(*out, uint32_t(payload));
        PutBigEndian16(*out, uint16_t(n));
        PutBigEndian32(*out, uint32_t(cue->start));
        PutBigEndian32(*out, cue->colour);
        out->push_back(cue->flag ? 1 : 0);
        out->push_back(cue->locked ? 1 : 0);
        out->insert(out->end(), label.begin(), label.end());
        out->insert(out->end(), cue->extraData.begin(), cue->extraData.end());
    }
}

void WriteLoopEntries(CSongInfo* song, std::vector<uint8_t>* out, size_t& total)
{
    for (int n = 0; n < CSongInfo::kAutoLoopSlot; ++n) {
        CSongMarker* loop = song->GetLoop(n);
        if (loop == nullptr || loop->start < 0)
            continue;
        const std::string label = LabelBytes(*loop);
        // 20 is index 2, four 32-bit values 16, flag 1 and locked 1.
        const size_t payload = 20 + label.size() + loop->extraData.size();
        if (payload > kMaxEntryPayload)
            continue;
        // One more than for a cue, since the name "LOOP" is a letter longer.
        total += payload + 9;
        if (out == nullptr)
            continue;
        PutName(*out, "LOOP");
        PutBigEndian32(*out, uint32_t(payload));
        PutBigEndian16(*out, uint16_t(n));
        PutBigEndian32(*out, uint32_t(loop->start));
        PutBigEndian32(*out, uint32_t(loop->end));
        // The entry has room for one second position only; the parser copies it into both
        // secondStart and secondEnd.
        PutBigEndian32(*out, uint32_t(loop->secondStart));
        PutBigEndian32(*out, loop->colour);
        out->push_back(loop->flag ? 1 : 0);
        out->push_back(loop->locked ? 1 : 0);
        out->insert(out->end(), label.begin(), label.end());
        out->insert(out->end(), loop->extraData.begin(), loop->extraData.end());
    }
}

void WriteKeptMarkerEntries(CSongInfo* song, std::vector<uint8_t>* out, size_t& total)
{
    for (const std::vector<uint8_t>& entry : song->GetKeptMarkerEntries()) {
        // A kept entry already contains its name and length, so it is counted and copied without a
        // new header.
        total += entry.size();
        if (out != nullptr)
            out->insert(out->end(), entry.begin(), entry.end());
    }
}

// The payload cursor must already stand on the label, past the fixed fields. Whatever follows the
// label's terminator becomes the extra data, and none clears it.
void ApplyLabelAndExtra(CSongMarker& marker, Cursor& payload)
{
    std::optional<std::u16string> label = payload.ReadEntryText();
    marker.SetLabel(label ? label->c_str() : nullptr);
    if (payload.Remaining() > 0)
        marker.SetExtraData(payload.bytes + payload.position, payload.Remaining());
    else
        marker.SetExtraData(nullptr, 0);
}

int16_t ReadIndex(const uint8_t* p)
{
    // The signed result turns 0x8000 and above negative, so an index of 0xFFFF reads as -1 and
    // fails the callers' range checks.
    return static_cast<int16_t>((uint16_t(p[0]) << 8) | p[1]);
}

int32_t ReadSigned32(const uint8_t* p)
{
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

} // namespace

bool BuildMarkers2Body(CSongInfo* song, long maxLength, std::vector<uint8_t>& out)
{
    out.clear();
    if (song == nullptr)
        return false;
    // 2 version bytes, then 27 for the two entries that are always written: COLOR takes 6 + 4 + 4
    // = 14 and BPMLOCK 8 + 4 + 1 = 13.
    size_t total = 2 + 27;
    WriteCueEntries(song, nullptr, total);
    WriteLoopEntries(song, nullptr, total);
    WriteKeptMarkerEntries(song, nullptr, total);
    // Only -1 means no limit. Any other negative value counts as 0 and so fails, as the body is at
    // least 29 bytes long.
    if (maxLength != -1 && total > static_cast<size_t>(maxLength < 0 ? 0 : maxLength))
        return false;
    // The spare byte lets the text builder append its zero without reallocating.
    out.reserve(total + 1);
    out.push_back(1);
    out.push_back(1);
    PutName(out, "COLOR");
    PutBigEndian32(out, 4);
    PutBigEndian32(out, song->GetTrackColour());
    size_t written = 0;
    WriteCueEntries(song, &out, written);
    WriteLoopEntries(song, &out, written);
    PutName(out, "BPMLOCK");
    PutBigEndian32(out, 1);
    out.push_back(song->IsBeatGridLocked() ? 1 : 0);
    WriteKeptMarkerEntries(song, &out, written);
    return true;
}

bool BuildMarkers2Text(CSongInfo* song, long maxLength, std::vector<uint8_t>& out)
{
    out.clear();
    std::vector<uint8_t> body;
    // The limit is tested here on the body as an early way out, and again below on the longer
    // text.
    if (!BuildMarkers2Body(song, maxLength, body))
        return false;
    body.push_back(0); // the extra byte that makes the body's last byte whole
    // Base64 grows the data by 4/3, which the factor 3/2 covers; size / 54 allows for the line
    // feeds, as 54 bytes fill one line of 72 characters.
    const size_t capacity = (body.size() * 3) / 2 + 4 + body.size() / 54 + 1;
    std::vector<char> text(capacity, 0);
    base64::base64_encodestate state;
    base64::base64_init_encodestate(&state);
    // The coder's closing call is left out, so no padding is written. The bits still held in the
    // state belong to the added zero byte: 28 bytes plus that zero give 38 characters, which
    // decode to the 28 bytes again.
    const int n = base64::base64_encode_block(reinterpret_cast<const char*>(body.data()), int(body.size()),
                                              text.data(), &state);
    const size_t length = size_t(n) + 1;
    if (maxLength != -1 && length > static_cast<size_t>(maxLength < 0 ? 0 : maxLength))
        return false;
    out.assign(text.begin(), text.begin() + n);
    out.push_back(0);
    return true;
}

bool ParseMarkers2Text(CSongInfo* song, const uint8_t* text, size_t length, bool merge)
{
    // The upper bound keeps the length within the int that libb64 takes.
    if (text == nullptr || length == 0 || length > 0x7FFFFFF0u)
        return false;
    std::vector<char> bytes(length + 4, 0);
    base64::base64_decodestate state;
    base64::base64_init_decodestate(&state);
    const int n = base64::base64_decode_block(reinterpret_cast<const char*>(text), int(length), bytes.data(), &state);
    if (n <= 0)
        return false;
    return ParseMarkers2Body(song, reinterpret_cast<const uint8_t*>(bytes.data()), size_t(n), merge);
}

// With merge, existing loops and hot cues keep their positions, colours and flags and take only
// the label and extra data, and the track colour is ignored. Cues from kHotCueCount up are
// replaced in either mode.
bool ParseMarkers2Body(CSongInfo* song, const uint8_t* bytes, size_t length, bool merge)
{
    if (song == nullptr)
        return true;
    // Entries kept by an earlier parse must go first, or the next build would write them twice.
    song->FreeKeptMarkerEntries();
    if (bytes == nullptr)
        length = 0;
    Cursor body{bytes, length};
    if (length >= 2) {
        const int8_t major = static_cast<int8_t>(bytes[0]);
        const int8_t minor = static_cast<int8_t>(bytes[1]);
        // Version 1.0 and major versions above 1 are not applied, yet the markers count as read.
        // 1.1 goes on to the entries, 2.0 stops here.
        if ((major == 1 && minor == 0) || major > 1) {
            song->SetMarkersRead(true);
            return true;
        }
        body.position = 2;
    }
    while (body.Remaining() > 0) {
        const size_t entryStart = body.position;
        const void* zero = std::memchr(body.bytes + body.position, 0, body.Remaining());
        if (zero == nullptr) {
            song->SetCorrupt(true, nullptr);
            break;
        }
        const size_t nameLength = static_cast<const uint8_t*>(zero) - (body.bytes + body.position);
        // An empty name ends the list without a fault. The zero added by the text builder can
        // arrive here: a body of 29 bytes comes back from the text as 30.
        if (nameLength == 0)
            break;
        const std::string name(reinterpret_cast<const char*>(body.bytes + body.position), nameLength);
        body.position += nameLength + 1;
        uint32_t payloadLength = 0;
        // Checked before any payload byte is touched. Entries applied before the fault stay on the
        // song.
        if (!body.ReadBigEndian32(payloadLength) || payloadLength > body.Remaining()) {
            song->SetCorrupt(true, nullptr);
            break;
        }
        const uint8_t* p = body.bytes + body.position;
        const size_t entryEnd = body.position + payloadLength;
        // Its own cursor confines the label search to this entry, so a missing terminator cannot
        // run into the next one.
        Cursor payload{p, payloadLength};
        if (name == "COLOR") {
            if (!merge) {
                const uint32_t colour = payloadLength >= 4 ? uint32_t(ReadSigned32(p)) : 0xFFFFFFu;
                // Only a real change schedules a write, so reading an unchanged body does not
                // cause the tags to be rewritten.
                if (colour != song->GetTrackColour()) {
                    song->SetTrackColour(colour, true);
                    song->ScheduleTagWrite();
                }
            }
        } else if (name == "CUE") {
            // A payload too short for an index gives -1 and is then kept raw, like an index out of
            // range.
            const int index = payloadLength >= 2 ? ReadIndex(p) : -1;
            CSongMarker* cue = (index >= 0 && index < CSongInfo::kCueCount) ? song->GetCuePoint(index) : nullptr;
            if (cue == nullptr) {
                // Starts at the name, not the payload, because the writer copies kept entries
                // without adding a header.
                song->KeepMarkerEntry(body.bytes + entryStart, entryEnd - entryStart);
            } else if (merge && index < CSongInfo::kHotCueCount && !cue->IsSet()) {
                // left as the older markers item made it
            } else {
                if (merge && index < CSongInfo::kHotCueCount) {
                    // Steps over the fixed fields, leaving the cue's own values in place.
                    payload.position = payloadLength >= 12 ? 12 : payloadLength;
                } else {
                    // Cleared first, so a payload under 12 bytes leaves an empty cue and not a mix
                    // with old values.
                    cue->Clear();
                    if (payloadLength >= 12) {
                        cue->start = ReadSigned32(p + 2);
                        cue->colour = uint32_t(ReadSigned32(p + 6));
                        cue->flag = p[10] != 0;
                        cue->locked = p[11] != 0;
                        payload.position = 12;
                    } else {
                        payload.position = payloadLength;
                    }
                }
                ApplyLabelAndExtra(*cue, payload);
                cue->kind = CSongMarker::kCue;
            }
        } else if (name == "LOOP") {
            const int index = payloadLength >= 2 ? ReadIndex(p) : -1;
            CSongMarker* loop = (index >= 0 && index < CSongInfo::kAutoLoopSlot) ? song->GetLoop(index) : nullptr;
            if (loop == nullptr) {
                song->KeepMarkerEntry(body.bytes + entryStart, entryEnd - entryStart);
            } else if (merge && (loop->start == -1 || loop->end == -1)) {
                // left as the older markers item made it
            } else {
                if (merge) {
                    // Unlike cues, this holds for every loop index the parser accepts.
                    payload.position = payloadLength >= 20 ? 20 : payloadLength;
                } else {
                    loop->Clear();
                    if (payloadLength >= 20) {
                        loop->start = ReadSigned32(p + 2);
                        loop->end = ReadSigned32(p + 6);
                        loop->secondStart = loop->secondEnd = ReadSigned32(p + 10);
                        loop->colour = uint32_t(ReadSigned32(p + 14));
                        loop->flag = p[18] != 0;
                        loop->locked = p[19] != 0;
                        payload.position = 20;
                    } else {
                        payload.position = payloadLength;
                    }
                }
                ApplyLabelAndExtra(*loop, payload);
                loop->kind = CSongMarker::kLoop;
            }
        } else if (name == "BPMLOCK") {
            // Applied in merge mode too; an empty payload unlocks the grid.
            song->SetBeatGridLocked(payloadLength >= 1 && p[0] != 0, false);
        } else {
            song->KeepMarkerEntry(body.bytes + entryStart, entryEnd - entryStart);
        }
        // Set from the stated length, not from what was consumed, so a payload with unread bytes
        // does not shift the next entry.
        body.position = entryEnd;
    }
    song->SetMarkersRead(true);
    return true;
}
