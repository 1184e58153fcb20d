// tagdump: prints an audio file's ID3v2/ID3v1 tags (an MP4/AAC file's
// metadata items) and the program's analysis items as JSON (for an MP3 file also its frame scan and whether the frame
// index stored in its tag is usable), and can change them and write them
// back. Each format's file is written by its own tag writer (an Ogg Vorbis
// file gets a new comment header); a format without one is refused.
//
//   tagdump FILE
//   tagdump --write FILE [key=value ...]
//   tagdump --rewrite FILE [key=value ...]   (always a full file rewrite)
//
// Keys: title artist album genre comment year key grouping remixer label
// composer (text; an empty value erases), bpm (0 for none, else up to 999),
// gain (dB, -64..24), colour (RRGGBB in hex), gridlock (0/1),
// cue=N:POSITION[:LABEL], loop=N:START:END[:LABEL] (positions in samples),
// beatgrid=TIME:BEATS,...,TIME:BPM (seconds; whole beats to the next entry;
// the last entry gives the tempo) and markers (marks the markers as read so
// that Markers_ and Markers2 are written), art=PICTURE (an MP4 file gets the
// picture file as its cover item, through the same route as the program's
// chosen album art; with no other key only the cover is written). Every pair is checked before the
// file is read: one bad pair changes nothing (status 2, its key named).
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/ID3TagHandler.h"
#include "formats/ImageKind.h"
#include "formats/Mp3Info.h"
#include "formats/AiffInfo.h"
#include "formats/Mp3TagWriter.h"
#include "formats/OggVorbisTagWriter.h"
#include "formats/QtAtom.h"
#include "formats/QtInfo.h"
#include "formats/QtMetaDataManager.h"
#include "formats/QtTagWriter.h"
#include "formats/SongFormats.h"
#include "formats/WaveInfo.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string Json(const std::u16string& text)
{
    return JsonQuoted(text);
}

std::string Column(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return Json(text ? std::u16string(text) : std::u16string());
}

// A whole number exactly (a sample count, a rate); others to six
// significant digits; null for a value JSON cannot hold.
std::string Number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string Marker(int index, const CSongMarker& m)
{
    std::string out = "{\"index\":" + std::to_string(index) + ",\"start\":" + std::to_string(m.start) +
                      ",\"end\":" + std::to_string(m.end) + ",\"second\":" + std::to_string(m.secondStart) +
                      ",\"colour\":" + std::to_string(m.colour) + ",\"kind\":" + std::to_string(m.kind) +
                      ",\"enabled\":" + std::to_string(m.flag) + ",\"locked\":" + std::to_string(m.locked) +
                      ",\"extra\":" + std::to_string(m.extraData.size());
    if (m.label)
        out += ",\"label\":" + Json(*m.label);
    return out + "}";
}

bool Read(const std::string& path, CSongInfo* song, CID3TagHandler& handler, bool& hasTag)
{
    Tarvex::CFileReader reader(path);
    if (reader.HasError() && reader.GetSize() == 0)
        return false;
    int64_t length = 0;
    hasTag = handler.ReadTags(&reader, song, &length);
    if (!hasTag) {
        Tarvex::CFileReader v1(path);
        if (v1.GetSize() >= 128 && v1.SeekSet(v1.GetSize() - 128))
            handler.ReadId3v1(v1, song);
    } else if (reader.GetSize() >= 128) {
        Tarvex::CFileReader v1(path);
        CID3TagHandler probe;
        if (v1.SeekSet(v1.GetSize() - 128) && probe.ReadId3v1(v1, nullptr)) {
            v1.SeekSet(v1.GetSize() - 128);
            handler.ReadId3v1(v1, nullptr);
        }
    }
    return true;
}

// The frame scan as a reader thread runs it, 200 frames a step.
void Scan(CMp3Info* song)
{
    const Tarvex::CFileReader probe{std::u16string(song->GetPath())};
    if (!probe.IsOpen())
        return; // no progress is made on a file that does not open
    song->SetReaderAttached(true);
    while (!song->IsInformationReady())
        song->Run();
    song->SetReaderAttached(false);
}

// An MP3 file's audio facts from a full frame scan, and whether the frame
// index stored in its tag can be used (a load then needs no scan).
std::string Mp3Audio(const std::string& path)
{
    CMp3Info* stored = new CMp3Info(0, PathFromBytes(path).c_str(), false);
    stored->AddRef();
    bool storedIndex = false;
    {
        Tarvex::CFileReader reader(path);
        int64_t length = 0;
        storedIndex = stored->GetTagHandler().ReadFrameOffsets(&reader, stored, &length);
    }
    const int32_t storedFrames = storedIndex ? stored->GetFrameCount() : 0;
    stored->Release();

    CMp3Info* song = new CMp3Info(0, PathFromBytes(path).c_str(), false);
    song->AddRef();
    Scan(song);
    std::string out = "{\"frames\":" + std::to_string(song->GetFrameCount());
    out += ",\"layer\":" + std::to_string(song->GetLayer());
    out += ",\"mpeg1\":" + std::to_string(song->GetMpeg1Flag());
    out += ",\"rate\":" + Number(song->GetSampleRate());
    out += ",\"channel_mode\":" + std::to_string(song->GetChannelMode());
    out += ",\"stereo\":" + std::string(song->IsStereo() ? "true" : "false");
    out += ",\"samples\":" + Number(song->GetLengthSamples());
    out += ",\"length\":" + Column(song, kColumnLengthText);
    out += ",\"bitrate\":" + Column(song, kColumnBitrateText);
    const std::optional<std::u16string> corrupt = song->GetCorruptMessage();
    out += ",\"corrupt\":" + (corrupt ? Json(*corrupt) : std::string("null"));
    out += ",\"stored_index\":" + std::string(storedIndex ? "true" : "false");
    out += ",\"stored_frames\":" + std::to_string(storedFrames) + "}";
    song->Release();
    return out;
}

// A chunked file's audio facts as its song record read them.
std::string ChunkedAudio(CSongInfo* song)
{
    int channels = 0;
    if (auto* wave = dynamic_cast<CWaveInfo*>(song))
        channels = wave->GetChannelCount();
    else if (auto* aiff = dynamic_cast<CAiffInfo*>(song))
        channels = aiff->GetFormat().channels;
    else if (song->IsInformationReady())
        channels = song->IsStereo() ? 2 : 1; // MP4/AAC: as the reader delivers it
    std::string out = "{\"ready\":" + std::string(song->IsInformationReady() ? "true" : "false");
    out += ",\"rate\":" + Number(song->GetSampleRate());
    out += ",\"channels\":" + std::to_string(channels);
    out += ",\"stereo\":" + std::string(song->IsStereo() ? "true" : "false");
    out += ",\"samples\":" + Number(song->GetLengthSamples());
    out += ",\"length\":" + Column(song, kColumnLengthText);
    out += ",\"bitrate\":" + Column(song, kColumnBitrateText);
    out += ",\"size\":" + Column(song, kColumnSizeText);
    out += ",\"rate_text\":" + Column(song, kColumnSampleRateText);
    const std::optional<std::u16string> corrupt = song->GetCorruptMessage();
    out += ",\"corrupt_text\":" + (corrupt ? Json(*corrupt) : std::string("null"));
    out += ",\"unsupported\":" + std::string(song->IsUnsupported() ? "true" : "false") + "}";
    return out;
}

// An embedded picture: its ID3 picture type (-1 when there is none), its
// format, where its bytes start and how many there are.
struct Picture {
    int type = -1;
    std::string mime;
    int64_t dataPosition = 0;
    int64_t dataLength = 0;
};

// An MP4 file's cover item as the program finds and reads it: the image the
// "covr" item holds, its format known by its first bytes (PNG or JPEG, as
// the picture is decoded; empty for other bytes). The cover is the front
// cover (ID3 picture type 3).
Picture Mp4Picture(CQtInfo* mp4)
{
    Picture picture;
    if (!mp4->IsAtomTreeRead())
        mp4->OpenAtomTree();
    const std::vector<int64_t> offsets = mp4->GetArtworkOffsets();
    const auto* art = dynamic_cast<const QTVNX::CQtArtworkAtom*>(mp4->GetManager().FindAtom(QTVNX::kCovr));
    if (offsets.empty() || art == nullptr)
        return picture;
    picture.type = 3;
    picture.dataPosition = offsets.front();
    picture.dataLength = art->GetImageLength();
    uint8_t head[16] = {};
    Tarvex::CFileReader reader{std::u16string(mp4->GetPath())};
    const int64_t read = reader.SeekSet(picture.dataPosition) ? reader.Read(head, sizeof head) : 0;
    const size_t length = read > 0 ? size_t(std::min<int64_t>(read, picture.dataLength)) : 0;
    picture.mime = IsPngFile(head, length) ? "image/png" : IsJfifStream(head, length) ? "image/jpeg" : "";
    return picture;
}

void Print(const std::string& path, CSongInfo* song, CID3TagHandler& handler, bool hasTag)
{
    std::string out = "{";
    out += "\"tag\":" + std::string(hasTag ? "true" : "false");
    out += ",\"version\":" + std::to_string(handler.GetLastVersion());
    out += ",\"writable\":" + std::string(handler.IsTagWritable() ? "true" : "false");
    out += ",\"id3v1\":" + std::string(handler.HasId3v1() ? "true" : "false");
    const std::pair<const char*, ColumnId> columns[] = {
        {"title", kColumnTitle}, {"artist", kColumnArtist}, {"album", kColumnAlbum}, {"genre", kColumnGenre},
        {"comment", kColumnComment}, {"comment_language", kColumnCommentLanguage},
        {"comment_descriptor", kColumnCommentDescriptor}, {"year", kColumnYear}, {"key", kColumnKey},
        {"grouping", kColumnGrouping}, {"remixer", kColumnRemixer}, {"label", kColumnLabel},
        {"composer", kColumnComposer}, {"video_path", kColumnVideoRelativePath}, {"video_effects", kColumnVideoEffects}};
    for (const auto& column : columns)
        out += std::string(",\"") + column.first + "\":" + Column(song, column.second);
    const char* language = static_cast<const char*>(song->GetValue(kColumnCommentLanguage));
    out += ",\"comment_lang\":" + Json(Latin1ToWide(language ? std::string(language, strnlen(language, 3)) : ""));
    out += ",\"track\":" + std::to_string(song->GetTrackNumber());
    out += ",\"disc\":" + std::to_string(song->GetDiscNumber());
    out += ",\"bpm\":" + Number(song->GetBpm());
    out += ",\"gain\":" + Number(song->GetStoredGain());
    out += ",\"auto_gain\":" + Number(song->GetAutoGainDb());
    out += ",\"has_auto_gain\":" + std::string(song->HasAutoGain() ? "true" : "false");
    out += ",\"analysis_version\":" + std::to_string(song->GetTagAnalysisVersion());
    out += ",\"colour\":" + std::to_string(song->GetTrackColour());
    out += ",\"grid_locked\":" + std::string(song->IsBeatGridLocked() ? "true" : "false");
    out += ",\"corrupt\":" + std::string(song->IsCorrupt() ? "true" : "false");
    Picture picture{handler.GetPictureType(), handler.GetPictureMime(), handler.GetPictureDataPosition(),
                    handler.GetPictureDataLength()};
    if (auto* mp4 = dynamic_cast<CQtInfo*>(song))
        picture = Mp4Picture(mp4);
    out += ",\"picture\":{\"type\":" + std::to_string(picture.type) + ",\"mime\":" +
           Json(Utf8ToWide(picture.mime)) + ",\"data_position\":" + std::to_string(picture.dataPosition) +
           ",\"data_length\":" + std::to_string(picture.dataLength) + "}";
    out += ",\"overview\":{\"found\":" + std::string(handler.HasOverviewItem() ? "true" : "false") +
           ",\"valid\":" + std::string(handler.IsOverviewValid() ? "true" : "false") + "}";
    out += ",\"markers_read\":" + std::string(song->AreMarkersRead() ? "true" : "false");
    out += ",\"cues\":[";
    bool first = true;
    for (int n = 0; n < CSongInfo::kCueCount; ++n) {
        CSongMarker* cue = song->GetCuePoint(n);
        if (cue && cue->IsSet()) {
            out += (first ? "" : ",") + Marker(n, *cue);
            first = false;
        }
    }
    out += "],\"loops\":[";
    first = true;
    for (int n = 0; n < CSongInfo::kAutoLoopSlot; ++n) {
        CSongMarker* loop = song->GetLoop(n);
        if (loop && loop->IsSet()) {
            out += (first ? "" : ",") + Marker(n, *loop);
            first = false;
        }
    }
    out += "],\"kept_entries\":" + std::to_string(song->GetKeptMarkerEntries().size());
    out += ",\"beatgrid\":[";
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song)) {
        // Whole beats to the next entry; the last entry holds the tempo.
        const std::vector<CBeatGridEntry> entries = holder->ExportForTags();
        for (size_t i = 0; i < entries.size(); ++i)
            out += std::string(i ? "," : "") + "[" + Number(entries[i].time) + "," +
                   (i + 1 < entries.size() ? std::to_string(entries[i].BeatsToNext()) : Number(entries[i].Bpm())) + "]";
    }
    out += "]";
    if (IsMp3File(PathFromBytes(path).c_str()))
        out += ",\"audio\":" + Mp3Audio(path);
    else if (song->GetFileKind() == CSongInfo::kFileKindWave || song->GetFileKind() == CSongInfo::kFileKindAiff ||
             song->GetFileKind() == CSongInfo::kFileKindQuickTime)
        out += ",\"audio\":" + ChunkedAudio(song);
    out += "}";
    std::printf("%s\n", out.c_str());
}

// A checked key=value pair; applying it changes the record.
using Setting = std::function<void(CSongInfo*)>;

// A decimal number: digits with at most one point, a leading '-' where a
// sign is allowed; no exponent, "nan", "inf" or hex.
bool ParseDecimal(const std::string& text, bool sign, double low, double high, double& value)
{
    const size_t skip = sign && !text.empty() && text[0] == '-' ? 1 : 0;
    const std::string digits = text.substr(skip);
    if (digits.empty() || digits.size() > 24 || digits.find_first_not_of("0123456789.") != std::string::npos ||
        digits.find_first_of("0123456789") == std::string::npos || digits.find('.') != digits.rfind('.'))
        return false;
    value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value) && value >= low && value <= high;
}

bool ParseWhole(const std::string& text, long low, long high, long& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// A marker's slot and positions: N:START[:END][:LABEL] (END for loops).
std::optional<Setting> ParseMarker(const std::string& value, bool loop, std::string& error)
{
    const std::vector<std::string> parts = Split(value, ':');
    const size_t fixed = loop ? 3 : 2;
    const int slots = loop ? CSongInfo::kLoopCount : CSongInfo::kCueCount;
    long n = 0, start = 0, end = -1;
    if (parts.size() < fixed || !ParseWhole(parts[0], 0, slots - 1, n)) {
        error = std::string(loop ? "N:START:END[:LABEL]" : "N:POSITION[:LABEL]") + " with N 0.." +
                std::to_string(slots - 1);
        return std::nullopt;
    }
    if (!ParseWhole(parts[1], 0, INT32_MAX, start) || (loop && !ParseWhole(parts[2], 0, INT32_MAX, end))) {
        error = "positions are whole numbers of samples";
        return std::nullopt;
    }
    if (loop && end <= start) {
        error = "the loop ends at " + parts[2] + ", not after its start " + parts[1];
        return std::nullopt;
    }
    std::optional<std::u16string> label;
    const size_t labelAt = parts[0].size() + parts[1].size() + 2 + (loop ? parts[2].size() + 1 : 0);
    if (parts.size() > fixed)
        label = Utf8ToWide(value.substr(labelAt));
    return Setting([=](CSongInfo* song) {
        CSongMarker* marker = loop ? song->GetLoop(int(n)) : song->GetCuePoint(int(n));
        marker->Clear();
        marker->start = int32_t(start);
        marker->kind = loop ? CSongMarker::kLoop : CSongMarker::kCue;
        marker->flag = 1;
        if (loop)
            marker->end = int32_t(end);
        if (label)
            marker->SetLabel(label->c_str());
        song->SetMarkersRead(true);
    });
}

// TIME:BEATS,...,TIME:BPM: times in seconds, rising; whole beats to the
// next entry; the last entry's tempo.
std::optional<Setting> ParseBeatGrid(const std::string& value, std::string& error)
{
    const std::vector<std::string> items = Split(value, ',');
    constexpr size_t kMaxEntries = 100000;
    if (items.size() > kMaxEntries) {
        error = "more than 100000 entries";
        return std::nullopt;
    }
    std::vector<CBeatGridEntry> entries;
    double previous = -1.0;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool last = i + 1 == items.size();
        const size_t colon = items[i].find(':');
        double time = 0.0, bpm = 0.0;
        long beats = 0;
        const std::string second = colon == std::string::npos ? std::string() : items[i].substr(colon + 1);
        const bool ok = colon != std::string::npos && ParseDecimal(items[i].substr(0, colon), false, 0.0, 1e6, time) &&
                        (last ? ParseDecimal(second, false, 0.001, 999.0, bpm) : ParseWhole(second, 1, 1000000, beats));
        if (!ok) {
            error = "entry " + std::to_string(i + 1) + " \"" + items[i].substr(0, 40) +
                    "\" is not TIME:BEATS (or TIME:BPM for the last), TIME:BEATS,...,TIME:BPM";
            return std::nullopt;
        }
        if (time <= previous) {
            error = "entry " + std::to_string(i + 1) + " does not come after the one before it";
            return std::nullopt;
        }
        previous = time;
        entries.push_back(last ? CBeatGridEntry::Last(float(time), float(bpm))
                               : CBeatGridEntry::Inner(float(time), int32_t(beats)));
    }
    return Setting([entries](CSongInfo* song) {
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
            holder->SetStoredMarkers(entries);
    });
}

// Checks one key=value argument: its setting, or nothing with the reason
// (naming the key) in error.
std::optional<Setting> ParseSetting(const std::string& argument, std::string& error)
{
    const size_t equals = argument.find('=');
    const std::string key = argument.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? argument.substr(equals + 1) : std::string();
    auto fail = [&](const std::string& why) -> std::optional<Setting> {
        error = "\"" + key.substr(0, 40) + "\": " + why;
        return std::nullopt;
    };
    using TextSetter = void (CSongInfo::*)(const char16_t*);
    static const std::pair<const char*, TextSetter> texts[] = {
        {"title", &CSongInfo::SetTitle},       {"artist", &CSongInfo::SetArtist},
        {"album", &CSongInfo::SetAlbum},       {"genre", &CSongInfo::SetGenre},
        {"comment", &CSongInfo::SetComment},   {"year", &CSongInfo::SetYear},
        {"key", &CSongInfo::SetKey},           {"grouping", &CSongInfo::SetGrouping},
        {"remixer", &CSongInfo::SetRemixer},   {"label", &CSongInfo::SetLabel},
        {"composer", &CSongInfo::SetComposer},
    };
    for (const auto& text : texts) {
        if (key != text.first)
            continue;
        if (!hasValue)
            return fail("give key=value (key= erases the field)");
        const std::u16string wide = Utf8ToWide(value);
        const TextSetter setter = text.second;
        return Setting([wide, setter](CSongInfo* song) { (song->*setter)(wide.c_str()); });
    }
    if (key == "art") {
        if (!hasValue || value.empty())
            return fail("give art=PICTURE (a picture file)");
        const std::u16string wide = Utf8ToWide(value);
        return Setting([wide](CSongInfo* song) { song->SetPendingArtPath(wide.c_str()); });
    }
    if (key == "markers") {
        if (hasValue)
            return fail("takes no value");
        return Setting([](CSongInfo* song) { song->SetMarkersRead(true); });
    }
    if (!hasValue)
        return key == "bpm" || key == "gain" || key == "colour" || key == "gridlock" || key == "cue" ||
                       key == "loop" || key == "beatgrid"
                   ? fail("give key=value")
                   : fail("unknown key");
    double number = 0.0;
    if (key == "bpm") {
        if (!ParseDecimal(value, false, 0.0, 999.0, number))
            return fail("a decimal number 0..999 (0 for none), not \"" + value.substr(0, 40) + "\"");
        return Setting([number](CSongInfo* song) { song->SetBpm(number); });
    }
    if (key == "gain") {
        if (!ParseDecimal(value, true, -64.0, 24.0, number))
            return fail("a decimal number of dB, -64..24, not \"" + value.substr(0, 40) + "\"");
        const double factor = std::pow(10.0, number / 20.0);
        return Setting([factor](CSongInfo* song) { song->SetStoredGain(factor); });
    }
    if (key == "colour") {
        if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return fail("RRGGBB in hex, not \"" + value.substr(0, 40) + "\"");
        const auto colour = uint32_t(std::strtoul(value.c_str(), nullptr, 16));
        return Setting([colour](CSongInfo* song) { song->SetTrackColour(colour, false); });
    }
    if (key == "gridlock") {
        if (value != "0" && value != "1")
            return fail("0 or 1, not \"" + value.substr(0, 40) + "\"");
        const bool locked = value == "1";
        return Setting([locked](CSongInfo* song) { song->SetBeatGridLocked(locked, false); });
    }
    std::string why;
    std::optional<Setting> setting;
    if (key == "cue" || key == "loop")
        setting = ParseMarker(value, key == "loop", why);
    else if (key == "beatgrid")
        setting = ParseBeatGrid(value, why);
    else
        return fail("unknown key");
    if (!setting)
        return fail(why);
    return setting;
}

// A file of another format is written as the program writes it: through
// its own song record's tag writer (in place where the format has such a
// form, else the full rewrite). A format without a writer is refused.
int WriteWithFormatWriter(const std::string& path, bool rewrite, const std::vector<Setting>& settings, bool artOnly)
{
    CSongInfo* song = CreateSongInfoForPath(0, PathFromBytes(path).c_str(), false);
    if (song == nullptr) {
        std::fprintf(stderr, "tagdump: %s: tags of this kind of file cannot be written; nothing was changed\n",
                     path.c_str());
        return 1;
    }
    song->AddRef();
    song->ReadSongInfo();
    for (const Setting& setting : settings)
        setting(song);
    int status = 0;
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    if (writer == nullptr) {
        std::fprintf(stderr, "tagdump: %s: this format has no tag writer; nothing was changed\n", path.c_str());
        status = 1;
    } else {
        // The chosen picture goes in first, as the song writer embeds it;
        // then the other keys, in place where the format can, else the full
        // rewrite.
        writer->SetRewriteOnly(rewrite);
        const bool art = song->GetPendingArtPath().has_value();
        bool ok = !art || writer->WriteAlbumArtInPlace();
        if (ok && !artOnly && !(!rewrite && writer->WriteTagsInPlace())) {
            for (long step = 0; step < 100000000L && !writer->IsDone(); ++step)
                writer->WriteAllTagsStep();
            ok = writer->IsDone() && !writer->HasError();
        }
        if (!ok) {
            std::string reason = writer->GetReplaceError();
            if (auto* ogg = dynamic_cast<COggVorbisTagWriter*>(writer.get()); ogg != nullptr && reason.empty())
                reason = ogg->GetLastError();
            if (auto* mp4 = dynamic_cast<CQtTagWriter*>(writer.get()); mp4 != nullptr && reason.empty())
                reason = mp4->GetLastError();
            std::fprintf(stderr, "tagdump: writing %s failed; the file is unchanged%s%s\n", path.c_str(),
                         reason.empty() ? "" : ": ", reason.c_str());
            status = 1;
        }
    }
    writer.reset();
    song->Release();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    InstallSongBeatGridHolders();
    int first = 1;
    bool write = false, rewrite = false;
    if (argc > 1 && (std::strcmp(argv[1], "--write") == 0 || std::strcmp(argv[1], "--rewrite") == 0)) {
        write = true;
        rewrite = std::strcmp(argv[1], "--rewrite") == 0;
        first = 2;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: tagdump [--write|--rewrite] FILE [key=value ...]\n");
        return 2;
    }
    const std::string path = argv[first];
    // Every pair is checked before anything is read or written.
    std::vector<Setting> settings;
    int artKeys = 0;
    for (int i = first + 1; i < argc; ++i) {
        artKeys += std::strncmp(argv[i], "art=", 4) == 0 ? 1 : 0;
        std::string error;
        std::optional<Setting> setting = write ? ParseSetting(argv[i], error) : std::nullopt;
        if (!write)
            error = "settings need --write or --rewrite";
        if (!setting) {
            std::fprintf(stderr, "tagdump: bad setting %s\n", error.c_str());
            return 2;
        }
        settings.push_back(std::move(*setting));
    }
    // An MP3 file is written as the program writes it, with its frame index.
    const bool mp3 = IsMp3File(PathFromBytes(path).c_str());
    if (write && mp3 && artKeys > 0) {
        std::fprintf(stderr, "tagdump: bad setting \"art\": a cover is written to MP4 files only\n");
        return 2;
    }
    if (write && !mp3)
        return WriteWithFormatWriter(path, rewrite, settings, artKeys > 0 && size_t(artKeys) == settings.size());
    // A WAV or AIFF file keeps its tag in a chunk, an MP4/AAC file its items
    // in atoms, an Ogg Vorbis file its fields in the comment header: read
    // through its record.
    const int32_t kind = SongFileKindForPath(PathFromBytes(path).c_str());
    if (kind == CSongInfo::kFileKindWave || kind == CSongInfo::kFileKindAiff || kind == CSongInfo::kFileKindQuickTime ||
        kind == CSongInfo::kFileKindOggVorbis) {
        CSongInfo* record = CreateSongInfoForPath(0, PathFromBytes(path).c_str(), false);
        record->AddRef();
        record->ReadSongInfo();
        CID3TagHandler none;
        CID3TagHandler& handler = kind == CSongInfo::kFileKindWave ? static_cast<CWaveInfo*>(record)->GetTagHandler()
                                  : kind == CSongInfo::kFileKindAiff ? static_cast<CAiffInfo*>(record)->GetTagHandler()
                                                                     : none;
        Print(path, record, handler, handler.GetLastVersion() != 0);
        record->Release();
        return 0;
    }
    CSongInfo* song = mp3 ? new CMp3Info(0, PathFromBytes(path).c_str(), false)
                          : new CSongInfo(0, PathFromBytes(path).c_str(), false);
    song->AddRef();
    CID3TagHandler handler;
    bool hasTag = false;
    int status = 0;
    if (!Read(path, song, handler, hasTag)) {
        std::fprintf(stderr, "tagdump: cannot read %s\n", path.c_str());
        status = 1;
    } else if (write) {
        for (const Setting& setting : settings)
            setting(song);
        if (status == 0 && mp3)
            Scan(static_cast<CMp3Info*>(song));
        if (status == 0) {
            const bool ok = rewrite ? CMp3TagWriter::RewriteFile(path, song, handler)
                                    : CMp3TagWriter::WriteTags(path, song, handler);
            if (!ok) {
                std::fprintf(stderr, "tagdump: writing %s failed; the file is unchanged\n", path.c_str());
                status = 1;
            }
        }
    } else {
        Print(path, song, handler, hasTag);
    }
    song->Release();
    return status;
}
