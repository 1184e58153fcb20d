/*
 * Turns a song record into the binary items an MP4 file carries and applies such items to a song
 * again. Every item starts with the prefix made by Envelope; the Build functions append their
 * fields behind it, and BuildItems pairs the results with their atom types. The Read functions are
 * independent of one another: each one checks the payload's length or texts, then sets what it
 * finds on the song. Writer and reader of an item share their byte offsets without any common
 * table, so a change to one side has to be made on the other too. Nothing is kept here between
 * calls.
 */
#include "formats/QtItems.h"

#include "core/ApplicationOptions.h"
#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/ID3TagHandler.h"
#include "formats/Markers2Body.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

#include <algorithm>
#include <mutex>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qtitems {

namespace {

// Shifting instead of copying memory gives the same order on any host: 0x00000205 is appended as
// 00 00 02 05.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Four bytes must be readable at `p`; the callers check the item's size first.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The version sits in the last two bytes of the envelope, major first, so 1.0 gives 0x0100. An
// item shorter than the envelope gives -1, which equals no real version.
int Version(const std::vector<uint8_t>& item)
{
    return item.size() >= kEnvelopeBytes ? item[42] << 8 | item[43] : -1;
}

// The zero-ended text at `at`, moving `at` past its zero; none when the
// zero lies outside the item.
std::optional<std::string> Text(const std::vector<uint8_t>& item, size_t& at)
{
    // The min keeps the start of the search inside the vector when `at` lies past the end. The
    // search is then empty and ends at the return below, so the unclamped `at` is used only after
    // a zero was found.
    const auto end = std::find(item.begin() + long(std::min(at, item.size())), item.end(), uint8_t(0));
    if (end == item.end())
        return std::nullopt;
    std::string text(item.begin() + long(at), end);
    at = size_t(end - item.begin()) + 1;
    return text;
}

// A column without text reads as an empty string, so callers need no null check.
std::u16string ColumnText(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// The song's overview with a reference the caller releases (none when the
// song has none). Found and referenced under the reference lock, so an
// overview in its final release is not revived.
CSongOverview* TakeOverview(CSongInfo* song)
{
    std::lock_guard<CLock> references(CReferenceCounter::GlobalReferenceLock());
    CSongOverview* overview = FindSongOverview(song);
    if (overview != nullptr)
        overview->AddRef();
    return overview;
}

} // namespace

// The empty last argument leaves the body without content of its own, so only the prefix comes
// back. The words used here all have eight characters; another length would shift an item's bytes
// away from the fixed offsets the readers use.
std::vector<uint8_t> Envelope(const char* word, int major, int minor)
{
    std::vector<uint8_t> body = CID3TagHandler::BuildGeobBody(word, major, minor, {});
    body.erase(body.begin()); // no text-encoding byte here
    return body;
}

std::optional<std::vector<uint8_t>> BuildOverview(CSongInfo* song)
{
    CSongOverview* overview = TakeOverview(song);
    if (overview == nullptr)
        return std::nullopt;
    std::vector<uint8_t> item = Envelope("Overview", 1, 5);
    item.reserve(kEnvelopeBytes + kOverviewBytes);
    for (int row = 0; row < CSongOverview::kRows; ++row)
        for (uint8_t b : overview->GetRow(row))
            item.push_back(b == 0x00 ? 0x01 : b == 0xFF ? 0xFE : b);
    // Gives back the reference taken by TakeOverview; the rows are already copied into the item.
    overview->Release();
    return item;
}

std::vector<uint8_t> BuildAnalysis(CSongInfo* song)
{
    // The library's version wins, and the tag's version stands in when that is 0. It is split into
    // two bytes, so 0x0201 is written as 2.1 and Version() reads 0x0201 again.
    const uint16_t version =
        song->GetLibraryAnalysisVersion() ? song->GetLibraryAnalysisVersion() : song->GetTagAnalysisVersion();
    return Envelope("Analysis", version >> 8, version & 0xFF);
}

std::vector<uint8_t> BuildAutotags(CSongInfo* song)
{
    std::vector<uint8_t> item = Envelope("Autotags", 1, 1);
    const std::vector<uint8_t> numbers = CID3TagHandler::BuildAutotagsPayload(song);
    item.insert(item.end(), numbers.begin(), numbers.end());
    return item;
}

// Empty slots are written as default markers instead of being left out, because a record's
// position alone tells ReadMarkers which slot it belongs to. A record takes 4+4+1+4+4+1+1 = 19
// bytes, which is kMarkerRecordBytes.
std::vector<uint8_t> BuildMarkers(CSongInfo* song)
{
    std::vector<uint8_t> item = Envelope("Markers_", 2, 5);
    // This count must equal the number of records the two loops below write, since ReadMarkers
    // looks for the track colour directly behind that many records.
    Put32(item, kMarkerRecords);
    auto record = [&](CSongMarker* marker) {
        const CSongMarker empty;
        const CSongMarker& m = marker != nullptr ? *marker : empty;
        Put32(item, uint32_t(m.start));
        Put32(item, uint32_t(m.end));
        item.push_back(m.flag ? 1 : 0);
        Put32(item, uint32_t(m.secondStart));
        Put32(item, m.colour);
        item.push_back(m.kind);
        item.push_back(m.locked ? 1 : 0);
    };
    for (int n = 0; n < CSongInfo::kHotCueCount; ++n)
        record(song->GetCuePoint(n));
    // Stops before the auto loop's slot, so that loop is not stored.
    for (int n = 0; n < CSongInfo::kAutoLoopSlot; ++n)
        record(song->GetLoop(n));
    Put32(item, song->GetTrackColour());
    return item;
}

std::optional<std::vector<uint8_t>> BuildMarkers2(CSongInfo* song)
{
    std::vector<uint8_t> text;
    if (!BuildMarkers2Text(song, -1, text) || text.empty())
        return std::nullopt;
    return Markers2Item(text);
}

std::vector<uint8_t> Markers2Item(const std::vector<uint8_t>& text)
{
    std::vector<uint8_t> item = Envelope("Markers2", 1, 1);
    item.insert(item.end(), text.begin(), text.end());
    // For 700 bytes of text, 700 % 512 is 188, so 324 zeros follow and the total is 1024. A text
    // of exactly 512 bytes gets another 512 zeros, so at least one is always there.
    item.insert(item.end(), kMarkers2Block - text.size() % kMarkers2Block, 0);
    return item;
}

std::vector<uint8_t> BuildBeatGrid(CSongInfo* song)
{
    std::vector<CBeatGridEntry> entries;
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        entries = holder->ExportForTags();
    // ReadBeatGrid refuses a list above this limit as a whole, so a longer one is cut here.
    if (entries.size() > size_t(CBeatGrid::kMaxMarkers))
        entries.resize(CBeatGrid::kMaxMarkers);
    std::vector<uint8_t> item = Envelope("BeatGrid", 1, 0);
    Put32(item, uint32_t(entries.size()));
    for (const CBeatGridEntry& entry : entries) {
        uint32_t time = 0;
        // Copies the four bytes as they are, without a numeric conversion, so ReadBeatGrid gets
        // the same bit pattern back.
        std::memcpy(&time, &entry.time, 4);
        Put32(item, time);
        Put32(item, entry.second);
    }
    item.push_back(0);
    return item;
}

std::vector<uint8_t> BuildRelVolAd(CSongInfo* song)
{
    std::vector<uint8_t> item = Envelope("RelVolAd", 1, 1);
    item.push_back(1);
    // The dB is clamped before the 16-bit conversion (a factor of 0 is
    // -inf dB).
    const double factor = song->GetStoredGain();
    // The unit is 1/512 dB. A factor of 0.5 is about -6.0206 dB, or -3082.5 units, cut to -3082
    // and stored as F3 F6. A factor that is zero, negative or not finite takes -64 dB, which is
    // exactly the lowest value, -32768.
    const double db = factor > 0.0 && std::isfinite(factor) ? 20.0 * std::log10(factor) : -64.0;
    const double units = std::clamp(std::trunc(db * 512.0), -32768.0, 32767.0);
    const uint16_t v = uint16_t(int16_t(units));
    item.push_back(uint8_t(v >> 8));
    item.push_back(uint8_t(v));
    return item;
}

std::vector<uint8_t> BuildVideoAssoc(CSongInfo* song)
{
    std::vector<uint8_t> item = Envelope("VidAssoc", 1, 1);
    item.push_back(1);
    // The order is part of the format: path first, then effects. An empty text still writes its
    // zero, so the second text stays the second.
    for (ColumnId column : {kColumnVideoRelativePath, kColumnVideoEffects}) {
        const std::string text = WideToUtf8(ColumnText(song, column));
        item.insert(item.end(), text.begin(), text.end());
        item.push_back(0);
    }
    return item;
}

std::vector<Item> BuildItems(CSongInfo* song)
{
    std::vector<Item> items;
    if (auto overview = BuildOverview(song))
        items.push_back({"over", std::move(*overview)});
    items.push_back({"anal", BuildAnalysis(song)});
    if (song->GetBpm() != 0.0 && song->HasAutoGain())
        items.push_back({"gain", BuildAutotags(song)});
    items.push_back({"mark", BuildMarkers(song)});
    if (auto markers2 = BuildMarkers2(song))
        items.push_back({"mrkr", std::move(*markers2)});
    items.push_back({"grid", BuildBeatGrid(song)});
    items.push_back({"rvad", BuildRelVolAd(song)});
    items.push_back({"vida", BuildVideoAssoc(song)});
    return items;
}

void ReadOverview(CSongInfo* song, const std::vector<uint8_t>& item)
{
    // Checked before the reference is taken, so this return has nothing to release.
    if (item.size() < kEnvelopeBytes + kOverviewBytes)
        return;
    CSongOverview* overview = TakeOverview(song);
    if (overview == nullptr)
        return;
    bool complete = true;
    for (int row = 0; row < CSongOverview::kRows; ++row) {
        // Row 2, for example, starts at byte 44 + 2 * 16 = 76.
        overview->SetRow(row, item.data() + kEnvelopeBytes + size_t(row) * CSongOverview::kRowBytes,
                         CSongOverview::kRowBytes);
        complete = complete && overview->IsRowFilled(row);
    }
    song->SetOverviewComplete(complete);
    overview->Release();
}

void ReadAnalysis(CSongInfo* song, const std::vector<uint8_t>& item)
{
    // Without the size check, the -1 of a short item would be stored as version 0xFFFF.
    if (item.size() >= kEnvelopeBytes)
        song->SetTagAnalysisVersion(uint16_t(Version(item)));
}

// Reads up to three texts in a row: BPM, auto gain and an optional gain adjustment. Each call of
// Text moves `at` to the next one, so their order matters. Nothing is set on the song unless the
// first two are present.
void ReadAutotags(CSongInfo* song, const std::vector<uint8_t>& item)
{
    size_t at = kEnvelopeBytes;
    const auto bpm = item.size() > at ? Text(item, at) : std::nullopt;
    const auto gain = bpm ? Text(item, at) : std::nullopt;
    if (!bpm || !gain)
        return;
    const auto third = Text(item, at);
    // Decimals are read in the "C" form whatever the process locale (strtod
    // would stop at the '.' under a comma locale).
    auto number = [](const std::string& text) {
        double v = 0.0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
        // Text that does not start with a number, or whose number is out of range, counts as 0.0.
        // Characters after a number are ignored, so "128.0x" gives 128.
        return result.ec == std::errc() && std::isfinite(v) ? v : 0.0;
    };
    song->SetBpm(number(*bpm));
    const double autoGain = number(*gain);
    // A gain of zero, including the 0.0 of an unreadable text, is replaced, so the auto gain set
    // here is never exactly zero.
    song->SetAutoGainDb(autoGain == 0.0 ? -0.001 : autoGain);
    song->SetHasAutoGain(true);
    if (third)
        song->SetGainAdjustDb(number(*third));
}

void ReadMarkers(CSongInfo* song, const std::vector<uint8_t>& item)
{
    if (item.size() < kEnvelopeBytes + 4)
        return;
    const uint32_t count = Get32(item.data() + kEnvelopeBytes);
    size_t at = kEnvelopeBytes + 4;
    uint32_t done = 0;
    // The subtraction cannot wrap: `at` starts within the item and advances only by records that
    // fit. A list cut short keeps the records that are whole.
    for (; done < count && item.size() - at >= kMarkerRecordBytes; ++done, at += kMarkerRecordBytes) {
        // Hot cues come first, then loops. Records beyond those slots have no target and are
        // stepped over, so that `at` still reaches the colour.
        CSongMarker* target = done < uint32_t(CSongInfo::kHotCueCount) ? song->GetCuePoint(int(done))
                              : done < uint32_t(CSongInfo::kHotCueCount + CSongInfo::kAutoLoopSlot)
                                  ? song->GetLoop(int(done) - CSongInfo::kHotCueCount)
                                  : nullptr;
        if (target == nullptr)
            continue;
        const uint8_t* r = item.data() + at;
        target->Clear();
        target->start = int32_t(Get32(r));
        target->end = int32_t(Get32(r + 4));
        target->flag = r[8] == 1;
        // The record holds one second position, which sets both ends.
        target->secondStart = target->secondEnd = int32_t(Get32(r + 9));
        target->colour = Get32(r + 13);
        target->kind = r[17];
        target->locked = r[18] == 1;
    }
    // Sorting waits until all records are placed, because the loop above addresses cues by slot
    // number.
    if (appoptions::IsSortCuesChronologically())
        song->SortCuesChronologically();
    // The colour is read only when every announced record was present; otherwise the bytes left
    // over belong to a broken record.
    if (done == count && item.size() - at >= 4) {
        const uint32_t colour = Get32(item.data() + at);
        if (colour != song->GetTrackColour())
            song->SetTrackColour(colour, true);
    }
    song->SetMarkersRead(true);
}

void ReadMarkers2(CSongInfo* song, const std::vector<uint8_t>& item)
{
    if (item.size() < kEnvelopeBytes)
        return;
    ParseMarkers2Text(song, item.data() + kEnvelopeBytes, item.size() - kEnvelopeBytes, true);
    song->SetMarkersRead(true);
}

void ReadBeatGrid(CSongInfo* song, const std::vector<uint8_t>& item)
{
    if (Version(item) != 0x0100 || item.size() < kEnvelopeBytes + 4)
        return;
    const uint32_t count = Get32(item.data() + kEnvelopeBytes);
    // The product is formed in 64 bits, since a count of 0x20000000 times 8 would wrap to 0 in 32.
    // Both tests come before the count is used to allocate.
    if (uint64_t(count) * 8 > item.size() - kEnvelopeBytes - 4 || count > uint32_t(CBeatGrid::kMaxMarkers))
        return;
    std::vector<CBeatGridEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = item.data() + kEnvelopeBytes + 4 + 8 * i;
        const uint32_t time = Get32(p);
        std::memcpy(&entries[i].time, &time, 4);
        entries[i].second = Get32(p + 4);
    }
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        holder->SetStoredMarkers(std::move(entries));
}

void ReadRelVolAd(CSongInfo* song, const std::vector<uint8_t>& item)
{
    if (item.size() < kEnvelopeBytes + 3)
        return;
    // Byte 44 is the item's leading byte, so the value is in bytes 45 and 46. F3 F6 is -3082,
    // about -6.02 dB, and gives a factor of about 0.5.
    const int16_t v = int16_t(uint16_t(item[45] << 8 | item[46]));
    const double factor = std::pow(10.0, (double(v) / 512.0) / 20.0);
    // A factor above 16, about 24.08 dB, leaves both gains as they were.
    if (factor <= 16.0) {
        song->SetPlaybackGain(factor);
        song->SetStoredGain(factor);
    }
}

void ReadVideoAssoc(CSongInfo* song, const std::vector<uint8_t>& item)
{
    // The extra 1 skips the leading byte that BuildVideoAssoc writes ahead of the texts.
    size_t at = kEnvelopeBytes + 1;
    if (item.size() <= at)
        return;
    const auto path = Text(item, at);
    if (!path)
        return;
    const std::u16string wide = Utf8ToWide(*path);
    song->SetVideoPathText(wide.empty() ? nullptr : wide.c_str());
    // The effects text is optional: the path set above stays even when the second text is absent
    // or has no ending zero.
    if (at < item.size())
        if (const auto effects = Text(item, at)) {
            const std::u16string text = Utf8ToWide(*effects);
            song->SetVideoEffects(text.empty() ? nullptr : text.c_str());
        }
}

} // namespace qtitems
