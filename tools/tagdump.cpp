// tagdump: prints an audio file's ID3v2/ID3v1 tags and the program's analysis
// items as JSON (for an MP3 file also its frame scan and whether the frame
// index stored in its tag is usable), and can change them and write them
// back. Each format's file is written by its own tag writer (an Ogg Vorbis
// file gets a new comment header); a format without one is refused.
//
//   tagdump FILE
//   tagdump --write FILE [key=value ...]
//   tagdump --rewrite FILE [key=value ...]   (always a full file rewrite)
//
// Keys: title artist album genre comment year key grouping remixer label
// composer bpm gain (dB) colour (hex) gridlock (0/1) cue=N:POSITION[:LABEL]
// loop=N:START:END[:LABEL] beatgrid=TIME:BPM[,TIME:BEATS...] markers (marks
// the markers as read so that Markers_ and Markers2 are written).
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "deck/BeatGridHolder.h"
#include "formats/ID3TagHandler.h"
#include "formats/Mp3Info.h"
#include "formats/Mp3TagWriter.h"
#include "formats/OggVorbisTagWriter.h"
#include "formats/SongFormats.h"
#include "library/ColumnVocabulary.h"
#include "library/SongInfo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string Json(const std::u16string& text)
{
    const std::string utf8 = WideToUtf8(text);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Column(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return Json(text ? std::u16string(text) : std::u16string());
}

std::string Number(double value)
{
    char buffer[64];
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
    if (!probe.GetHandle() || !probe.GetHandle()->IsOpen())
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
    CMp3Info* stored = new CMp3Info(0, Utf8ToWide(path).c_str(), false);
    stored->AddRef();
    bool storedIndex = false;
    {
        Tarvex::CFileReader reader(path);
        int64_t length = 0;
        storedIndex = stored->GetTagHandler().ReadFrameOffsets(&reader, stored, &length);
    }
    const int32_t storedFrames = storedIndex ? stored->GetFrameCount() : 0;
    stored->Release();

    CMp3Info* song = new CMp3Info(0, Utf8ToWide(path).c_str(), false);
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
    out += ",\"picture\":{\"type\":" + std::to_string(handler.GetPictureType()) + ",\"mime\":" +
           Json(Utf8ToWide(handler.GetPictureMime())) + ",\"data_position\":" +
           std::to_string(handler.GetPictureDataPosition()) + ",\"data_length\":" +
           std::to_string(handler.GetPictureDataLength()) + "}";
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
        first = true;
        for (const CBeatGridEntry& entry : holder->ExportForTags()) {
            out += std::string(first ? "" : ",") + "[" + Number(entry.time) + "," + std::to_string(entry.second) + "]";
            first = false;
        }
    }
    out += "]";
    if (IsMp3File(Utf8ToWide(path).c_str()))
        out += ",\"audio\":" + Mp3Audio(path);
    out += "}";
    std::printf("%s\n", out.c_str());
}

bool Apply(CSongInfo* song, const std::string& argument)
{
    const size_t equals = argument.find('=');
    const std::string key = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    const std::u16string text = Utf8ToWide(value);
    if (key == "title") song->SetTitle(text.c_str());
    else if (key == "artist") song->SetArtist(text.c_str());
    else if (key == "album") song->SetAlbum(text.c_str());
    else if (key == "genre") song->SetGenre(text.c_str());
    else if (key == "comment") song->SetComment(text.c_str());
    else if (key == "year") song->SetYear(text.c_str());
    else if (key == "key") song->SetKey(text.c_str());
    else if (key == "grouping") song->SetGrouping(text.c_str());
    else if (key == "remixer") song->SetRemixer(text.c_str());
    else if (key == "label") song->SetLabel(text.c_str());
    else if (key == "composer") song->SetComposer(text.c_str());
    else if (key == "bpm") song->SetBpm(std::strtod(value.c_str(), nullptr));
    else if (key == "gain") song->SetStoredGain(std::pow(10.0, std::strtod(value.c_str(), nullptr) / 20.0));
    else if (key == "colour") song->SetTrackColour(uint32_t(std::strtoul(value.c_str(), nullptr, 16)), false);
    else if (key == "gridlock") song->SetBeatGridLocked(value == "1", false);
    else if (key == "markers") song->SetMarkersRead(true);
    else if (key == "cue" || key == "loop") {
        int n = 0, a = 0, b = 0, used = 0;
        const bool loop = key == "loop";
        if (loop ? std::sscanf(value.c_str(), "%d:%d:%d%n", &n, &a, &b, &used) < 3
                 : std::sscanf(value.c_str(), "%d:%d%n", &n, &a, &used) < 2)
            return false;
        CSongMarker* marker = loop ? song->GetLoop(n) : song->GetCuePoint(n);
        if (!marker)
            return false;
        marker->Clear();
        marker->start = a;
        marker->kind = loop ? CSongMarker::kLoop : CSongMarker::kCue;
        marker->flag = 1;
        if (loop)
            marker->end = b;
        if (size_t(used) < value.size() && value[used] == ':')
            marker->SetLabel(Utf8ToWide(value.substr(used + 1)).c_str());
        song->SetMarkersRead(true);
    } else if (key == "beatgrid") {
        std::vector<CBeatGridEntry> entries;
        size_t position = 0;
        while (position < value.size()) {
            size_t comma = value.find(',', position);
            if (comma == std::string::npos)
                comma = value.size();
            const std::string item = value.substr(position, comma - position);
            const size_t colon = item.find(':');
            const float time = std::strtof(item.c_str(), nullptr);
            const std::string second = colon == std::string::npos ? "0" : item.substr(colon + 1);
            entries.push_back(comma == value.size() ? CBeatGridEntry::Last(time, std::strtof(second.c_str(), nullptr))
                                                    : CBeatGridEntry::Inner(time, std::atoi(second.c_str())));
            position = comma + 1;
        }
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
            holder->SetStoredMarkers(entries);
    } else {
        return false;
    }
    return true;
}

// A file of another format is written as the program writes it: through
// its own song record's tag writer (in place where the format has such a
// form, else the full rewrite). A format without a writer is refused.
int WriteWithFormatWriter(const std::string& path, bool rewrite, const std::vector<std::string>& settings)
{
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
    if (song == nullptr) {
        std::fprintf(stderr, "tagdump: %s: tags of this kind of file cannot be written; nothing was changed\n",
                     path.c_str());
        return 1;
    }
    song->AddRef();
    song->ReadSongInfo();
    int status = 0;
    for (const std::string& setting : settings) {
        if (!Apply(song, setting)) {
            std::fprintf(stderr, "tagdump: bad setting %s\n", setting.c_str());
            status = 2;
        }
    }
    if (status == 0) {
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        if (writer == nullptr) {
            std::fprintf(stderr, "tagdump: %s: this format has no tag writer; nothing was changed\n", path.c_str());
            status = 1;
        } else {
            bool ok = !rewrite && writer->WriteTagsInPlace();
            if (!ok) {
                for (long step = 0; step < 100000000L && !writer->IsDone(); ++step)
                    writer->WriteAllTagsStep();
                ok = writer->IsDone() && !writer->HasError();
            }
            if (!ok) {
                std::string reason = writer->GetReplaceError();
                if (auto* ogg = dynamic_cast<COggVorbisTagWriter*>(writer.get()); ogg != nullptr && reason.empty())
                    reason = ogg->GetLastError();
                std::fprintf(stderr, "tagdump: writing %s failed; the file is unchanged%s%s\n", path.c_str(),
                             reason.empty() ? "" : ": ", reason.c_str());
                status = 1;
            }
        }
    }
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
    // An MP3 file is written as the program writes it, with its frame index.
    const bool mp3 = IsMp3File(Utf8ToWide(path).c_str());
    if (write && !mp3)
        return WriteWithFormatWriter(path, rewrite, std::vector<std::string>(argv + first + 1, argv + argc));
    CSongInfo* song = mp3 ? new CMp3Info(0, Utf8ToWide(path).c_str(), false)
                          : new CSongInfo(0, Utf8ToWide(path).c_str(), false);
    song->AddRef();
    CID3TagHandler handler;
    bool hasTag = false;
    int status = 0;
    if (!Read(path, song, handler, hasTag)) {
        std::fprintf(stderr, "tagdump: cannot read %s\n", path.c_str());
        status = 1;
    } else if (write) {
        for (int i = first + 1; i < argc; ++i) {
            if (!Apply(song, argv[i])) {
                std::fprintf(stderr, "tagdump: bad setting %s\n", argv[i]);
                status = 2;
            }
        }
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
