/*
 * Keeps a song's data in two files under the library folder: an XML sidecar for column texts,
 * gains, colour, art name, cues and loops, and a binary one for the overview rows. OnMessage turns
 * messages into CMetadataHandler calls, whose path methods mirror the track's folder below
 * "Metadata" and answer an empty string when no path can be made. A write needs
 * PrepareMetadataXmlPath first, since that makes the folder both files share. Writing merges into
 * the XML already there; reading leaves a column without an element as it is. One global manager
 * is made and deleted through the step hooks.
 */
#include "library/MetadataManager.h"

#include "core/ApplicationOptions.h"
#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "core/XmlNesting.h"
#include "formats/QtInfo.h"
#include "formats/QtXMLTagWriter.h"
#include "library/FilePaths.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"
#include "library/songs/SongOverview.h"
#include "platform/Drives.h"
#include "platform/FileReplacement.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

CMetadataManager* gMetadataManager = nullptr;

namespace {

namespace fs = std::filesystem;

// Both ends are inclusive, and the writer and the reader loop over the same range, so a column
// outside 5 to 69 is not stored by those loops.
constexpr ColumnId kFirstSidecarColumn = 5;
constexpr ColumnId kLastSidecarColumn = 69;
constexpr ColumnId kBpmColumn = 16;
constexpr ColumnId kRecordLabelColumn = 21;
constexpr const char* kRootName = "VNXMetadata";
constexpr const char* kColourElement = "TrackColor";
// The first two bytes of an overview file. ReadOverviewFile refuses a file that starts with
// anything else, so changing them makes existing overview files unreadable.
constexpr uint8_t kOverviewHeader[2] = {1, 5};
constexpr size_t kOverviewBytes = size_t(CSongOverview::kRows) * CSongOverview::kRowBytes;

// The error_code form answers false instead of throwing, so an unreachable drive counts as no
// file. A folder of that name is not a file either.
bool FileExists(const std::u16string& path)
{
    std::error_code error;
    return !path.empty() && fs::is_regular_file(FsPath(path), error);
}

// The whole file, at most `limit` bytes; false when it does not open or is
// larger.
bool ReadWholeFile(const std::u16string& path, size_t limit, std::string& out)
{
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        return false;
    out.clear();
    char buffer[65536];
    // The last read usually comes up short and sets the fail bit, which ends the loop; gcount
    // still tells how many bytes arrived, so the partial block is kept. The limit is tested after
    // each block, which bounds memory to the limit plus one block.
    while (in) {
        in.read(buffer, sizeof buffer);
        out.append(buffer, size_t(in.gcount()));
        if (out.size() > limit)
            return false;
    }
    // Reaching the end sets eof and fail but not bad, so this answers false just for a real read
    // error.
    return !in.bad();
}

bool HasByteOrderMark(const std::string& text)
{
    // The bytes are compared as unsigned because char may be signed, and 0xEF would then never
    // equal a negative value.
    return text.size() >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF;
}

// Parses a sidecar's text; refuses one nested deeper than the readers allow.
bool ParseSidecar(const std::string& text, TiXmlDocument& document)
{
    // The depth is checked on the raw text before parsing because TinyXML parses nested elements
    // recursively, and a very deep file could exhaust the stack.
    if (!XmlNestingWithin(text, CMetadataHandler::kMaxXmlDepth))
        return false;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error() && document.FirstChildElement() != nullptr;
}

// InsertEndChild stores a copy of the element it is given and returns that copy, so the pointer
// stays valid after the temporary is gone. With several children of the name, the first is used.
TiXmlElement* FindOrAppend(TiXmlNode& parent, const char* name)
{
    if (TiXmlElement* found = parent.FirstChildElement(name))
        return found;
    return parent.InsertEndChild(TiXmlElement(name))->ToElement();
}

// Replaces the element's children by one text.
void SetElementText(TiXmlElement& element, const std::string& text)
{
    // Clear removes the children but keeps the element's attributes.
    element.Clear();
    element.InsertEndChild(TiXmlText(text.c_str()));
}

void SetChildText(TiXmlElement& parent, const char* name, const std::string& text)
{
    SetElementText(*FindOrAppend(parent, name), text);
}

// The buffer is larger than the 15 characters kept, so a long number is first printed and then
// cut. With "%f", -6.0206 gives "-6.020600", which is 9 characters and stays whole.
std::string Printed(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    text[15] = '\0'; // a printed value is at most 15 characters
    return text;
}

// A colour with its top bit set is stored as a negative number: 0xFFCC0000 is 4291559424 and
// prints as "-3407872". ReadMarker converts it back to the same 32 bits.
std::string PrintedInt(int64_t value)
{
    return std::to_string(int32_t(value));
}

// Numbers that cannot be parsed read as 0.
double ElementNumber(const TiXmlElement* element)
{
    const char* text = element ? element->GetText() : nullptr;
    return text ? std::atof(text) : 0.0;
}

// A missing element, an empty one and text without leading digits all read as 0, so callers cannot
// tell these from a stored 0.
int32_t ElementInt(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* element = parent->FirstChildElement(name);
    const char* text = element ? element->GetText() : nullptr;
    return text ? int32_t(std::strtol(text, nullptr, 10)) : 0;
}

// Tells a colour from a record label where both may stand in a "Label" element: "0xff8800" is
// taken as a colour, "Blue Room" is not.
bool IsHexColourText(const char* text)
{
    return text && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Base 16 accepts the "0x" prefix, so "0xff8800" gives 16746496. Missing text, text that is no
// number and a plain zero all become the new-track colour.
uint32_t ParseColour(const char* text)
{
    const uint32_t colour = text ? uint32_t(std::strtoul(text, nullptr, 16)) : 0;
    return colour == 0 ? CSongInfo::kNewTrackColour : colour;
}

// "<sidecar name>.jpg" for a JFIF picture, ".png" for a PNG, else nothing
// after the name.
std::string ArtFileName(const std::u16string& xmlPath, const std::u16string& picture)
{
    std::string name = fs::path(FsPath(xmlPath)).filename().u8string();
    // Takes off the four characters of ".xml", so "track.mp3.xml" leaves "track.mp3" for the
    // picture's ending to follow.
    if (name.size() > 4)
        name.resize(name.size() - 4);
    std::string head(16, '\0');
    std::ifstream in(FsPath(picture), std::ios::binary);
    in.read(&head[0], std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    // The picture's kind is judged by its leading bytes, not by its file name. A JFIF file starts
    // with FF D8 and has "JFIF" at offset 6. A picture that does not open leaves the head empty
    // and matches neither test.
    if (head.size() >= 11 && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8 && head.compare(6, 4, "JFIF") == 0)
        name += ".jpg";
    else if (head.size() >= 8 && head.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        name += ".png";
    return name;
}

void WriteMarker(TiXmlElement& element, const CSongMarker& marker, int index)
{
    element.SetAttribute("type", int(marker.kind));
    element.SetAttribute("index", index);
    // An empty slot still keeps its element with type and index, so a later read clears that slot
    // in the song instead of leaving an old marker there.
    if (marker.kind == CSongMarker::kNone) {
        element.Clear();
        return;
    }
    // For a kind above 3 the two attributes are written and the children stay as they were;
    // ReadMarker treats such a kind as an empty slot.
    if (marker.kind > 3)
        return;
    SetChildText(element, "Position", PrintedInt(marker.start));
    SetChildText(element, "Color", PrintedInt(marker.colour));
    SetChildText(element, "LpPos", PrintedInt(marker.end));
    if (marker.kind == CSongMarker::kCue) {
        SetChildText(element, "Label", marker.label ? WideToUtf8(*marker.label) : std::string());
    } else {
        SetChildText(element, "LpEnable", marker.flag ? "1" : "0");
        SetChildText(element, "LpLocked", marker.locked ? "1" : "0");
    }
}

// The child of `list` named `name` whose "index" reads as `index`, else a
// new one appended.
TiXmlElement* FindOrAppendSlot(TiXmlElement& list, const char* name, int index)
{
    for (TiXmlElement* child = list.FirstChildElement(name); child; child = child->NextSiblingElement(name)) {
        int value = -1;
        // The start value of -1 matches no slot, and an element whose index is missing or not a
        // number is passed over. The caller gives a new element its index through WriteMarker.
        if (child->QueryIntAttribute("index", &value) == TIXML_SUCCESS && value == index)
            return child;
    }
    return list.InsertEndChild(TiXmlElement(name))->ToElement();
}

void ReadMarker(const TiXmlElement& element, CSongMarker& marker)
{
    int kind = 0;
    element.QueryIntAttribute("type", &kind);
    // Clearing comes before the kind is checked, so an element with a missing or unknown type
    // empties the slot rather than leaving the song's former marker.
    marker.Clear();
    if (kind < 1 || kind > 3)
        return;
    marker.kind = uint8_t(kind);
    marker.start = ElementInt(&element, "Position");
    marker.colour = uint32_t(ElementInt(&element, "Color"));
    if (kind == CSongMarker::kCue) {
        const TiXmlElement* label = element.FirstChildElement("Label");
        if (label && label->GetText())
            marker.SetLabel(Utf8ToWide(label->GetText()).c_str());
        // A cue takes nothing from the Lp elements, although WriteMarker stores its "LpPos" too.
        return;
    }
    marker.end = ElementInt(&element, "LpPos");
    marker.flag = ElementInt(&element, "LpEnable") == 1;
    marker.locked = ElementInt(&element, "LpLocked") == 1;
}

// Every child `name` of `list` into the slot its "index" names (0 when it
// has none); indexes of `count` or more are ignored.
template <typename SlotOf>
void ReadSlots(const TiXmlElement* list, const char* name, int count, SlotOf slotOf)
{
    // Without the list element the song's slots stay untouched. Where two elements name the same
    // index, the later one wins, because ReadMarker clears the slot before filling it.
    if (!list)
        return;
    for (const TiXmlElement* child = list->FirstChildElement(name); child;
         child = child->NextSiblingElement(name)) {
        int index = 0;
        child->QueryIntAttribute("index", &index);
        if (index < 0 || index >= count)
            continue;
        if (CSongMarker* marker = slotOf(index))
            ReadMarker(*child, *marker);
    }
}

// A "." or ".." folder name, which would lead the mirror elsewhere.
bool HasDotSegment(const std::u16string& path)
{
    size_t start = 0;
    // The comparison includes the end of the string so that the last part is examined as well.
    // "a/../b" is caught at its second part, while "a..b" is a single ordinary name.
    while (start <= path.size()) {
        size_t end = path.find(u'/', start);
        if (end == std::u16string::npos)
            end = path.size();
        const std::u16string_view part(path.data() + start, end - start);
        if (part == u"." || part == u"..")
            return true;
        start = end + 1;
    }
    return false;
}

// The song's own volume root is preferred; the drive lookup by path is the fallback. An empty
// answer means no drive was found, and then the song gets no sidecar path.
std::u16string DriveRootOf(CSongInfo* song)
{
    std::u16string root = song->GetVolumeRoot();
    if (!root.empty())
        return root;
    platform::Drive drive;
    if (platform::FindDriveForPath(WideToUtf8(song->GetPath()), drive))
        return PathFromBytes(drive.rootText);
    return {};
}

// Keeps the XML file that cannot be parsed as "<name>.bad".
void SetAsideUnreadable(const std::u16string& path)
{
    // A failed rename is ignored, so it does not keep WriteMetadataXml from going on with a new
    // document.
    std::error_code error;
    fs::rename(FsPath(path), FsPath(path + u".bad"), error);
}

// Either way the overview comes with a reference that the caller must release. Without `create`, a
// song that has no overview yet answers false.
bool CreateSongOverviewFromSidecar(CSongInfo* song, bool create, CSongOverview*& overview)
{
    overview = create ? GetOrCreateSongOverview(song) : AcquireSongOverview(song);
    return overview != nullptr;
}

} // namespace

bool MakeDirectoryTree(const std::u16string& path)
{
    std::error_code error;
    // The search starts at 1 so that a leading '/' does not yield an empty first part. "/a/b/c"
    // makes "/a" and "/a/b" here, and the last folder after the loop.
    for (size_t at = path.find(u'/', 1); at != std::u16string::npos; at = path.find(u'/', at + 1)) {
        const fs::path part = FsPath(path.substr(0, at));
        if (fs::is_directory(part, error))
            continue;
        // create_directory also answers false when the folder has appeared in the meantime, for
        // example made by another process, so the folder is looked for once more before giving up.
        if (!fs::create_directory(part, error) && !fs::is_directory(part, error))
            return false;
    }
    const fs::path whole = FsPath(path);
    return fs::is_directory(whole, error) || fs::create_directory(whole, error);
}

// With the drive root "/media/dj/STICK/", the track "/media/dj/STICK/Music/House/a.mp3" gives the
// library folder plus "/Metadata/Music/House". Asking for the path may create "Metadata" itself,
// but not the folders below it; PrepareMetadataXmlPath makes those.
std::u16string CMetadataHandler::GetTrackMetadataFolder(CSongInfo* song)
{
    if (!song)
        return {};
    const std::u16string& path = song->GetPath();
    const size_t slash = path.rfind(u'/');
    const std::u16string driveRoot = DriveRootOf(song);
    if (slash == std::u16string::npos || driveRoot.empty())
        return {};
    const std::u16string library = GetLibraryRootForPath(driveRoot, false);
    if (library.empty())
        return {};
    const std::u16string root = library + u"/Metadata";
    std::error_code error;
    if (!fs::is_directory(FsPath(root), error))
        fs::create_directory(FsPath(root), error);
    if (!fs::is_directory(FsPath(root), error))
        return {};
    std::u16string folder = root;
    // The trailing '/' is kept so that the folder can be compared with a drive root that ends in
    // one. A track directly in the root, or outside it, uses "Metadata" itself.
    const std::u16string trackFolder = path.substr(0, slash + 1);
    if (trackFolder.size() > driveRoot.size() && trackFolder.compare(0, driveRoot.size(), driveRoot) == 0) {
        std::u16string rest = trackFolder.substr(driveRoot.size());
        while (!rest.empty() && rest.back() == u'/')
            rest.pop_back();
        // The mirror stays below "Metadata" whatever the track's path holds.
        if (HasDotSegment(rest))
            return {};
        if (!rest.empty())
            folder += u"/" + rest;
    }
    // The length counts UTF-16 units. SidecarPath repeats the test, because adding the file name
    // can pass the limit again.
    return folder.size() < kMaxPath ? folder : std::u16string();
}

namespace {

// Both sidecars of a song differ in extension alone and share one folder. A null song ends at the
// empty folder, before the song is used.
std::u16string SidecarPath(CSongInfo* song, const char16_t* extension)
{
    const std::u16string folder = CMetadataHandler::GetTrackMetadataFolder(song);
    if (folder.empty())
        return {};
    const std::u16string name = song->GetFileName();
    if (name.empty())
        return {};
    std::u16string path = folder + u"/" + name + extension;
    return path.size() < CMetadataHandler::kMaxPath ? path : std::u16string();
}

} // namespace

std::u16string CMetadataHandler::GetMetadataXmlPath(CSongInfo* song)
{
    return SidecarPath(song, u".xml");
}

std::u16string CMetadataHandler::GetMetadataOverviewPath(CSongInfo* song)
{
    return SidecarPath(song, u".ovb");
}

// Serves the overview file as well, since it lies in the same folder. An existing XML file proves
// that the folder is there, so nothing is made then. The path holds at least the '/' that
// SidecarPath put before the name, so the cut is valid.
bool CMetadataHandler::PrepareMetadataXmlPath(CSongInfo* song)
{
    const std::u16string path = GetMetadataXmlPath(song);
    if (path.empty())
        return false;
    if (FileExists(path))
        return true;
    return MakeDirectoryTree(path.substr(0, path.rfind(u'/')));
}

bool CMetadataHandler::WriteMetadataXml(const std::u16string& path, CSongInfo* song)
{
    if (path.empty() || !song)
        return false;
    TiXmlDocument document;
    std::string old;
    bool byteOrderMark = false;
    bool parsed = false;
    if (FileExists(path)) {
        // The existing document is the base of the new one, so elements this code does not know
        // survive the write.
        parsed = ReadWholeFile(path, kMaxXmlBytes, old) && ParseSidecar(old, document);
        byteOrderMark = parsed && HasByteOrderMark(old);
        if (!parsed)
            SetAsideUnreadable(path);
    }
    if (!parsed) {
        // Drops whatever a failed parse left in the document, its error state included, before the
        // empty root is parsed.
        document = TiXmlDocument();
        document.Parse("<VNXMetadata/>");
    }
    TiXmlElement* root = document.FirstChildElement();
    if (!root)
        return false;

    bool labelWritten = false;
    for (ColumnId column = kFirstSidecarColumn; column <= kLastSidecarColumn; ++column) {
        const char* name = GetColumnCamelCaseName(column);
        if (!name)
            continue;
        // An empty column writes nothing, and an element already in the file keeps its text.
        const char16_t* text = song->GetText(column);
        if (!text || !*text)
            continue;
        SetChildText(*root, name, WideToUtf8(text));
        labelWritten |= column == kRecordLabelColumn;
    }
    // A "Label" that still holds a colour (written before the colour had its
    // own element) would read back as the record label once "TrackColor"
    // exists: it goes.
    if (!labelWritten) {
        TiXmlElement* label = root->FirstChildElement("Label");
        if (label && IsHexColourText(label->GetText()))
            root->RemoveChild(label);
    }

    // The gain factor is stored in decibels: a factor of 2.0 is written as "6.020600", and
    // ReadMetadataXml turns it back with 10^(6.0206/20), about 2.0.
    SetChildText(*root, "GaindB", Printed("%f", 20.0 * std::log10(song->GetStoredGain())));
    SetChildText(*root, "AutoGain", Printed("%f", song->GetAutoGainDb()));
    SetChildText(*root, "AutoGainAdj", Printed("%f", song->GetGainAdjustDb()));
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%x", unsigned(song->GetTrackColour()));
    SetChildText(*root, kColourElement, colour);

    // Without a pending picture the stored art entry stays as it is. This step records just the
    // picture's name and copies no file.
    if (const std::optional<std::u16string> picture = song->GetPendingArtPath()) {
        TiXmlElement* art = FindOrAppend(*FindOrAppend(*root, "AlbumArt"), "Art");
        art->SetAttribute("filename", ArtFileName(path, *picture).c_str());
        art->SetAttribute("index", "0");
    }

    // Both lists are created even when they stay empty; ReadMetadataXml looks for loops only when
    // "Markers" exists.
    TiXmlElement* markers = FindOrAppend(*root, "Markers");
    for (int slot = 0; slot < CSongInfo::kCueCount; ++slot) {
        if (const CSongMarker* marker = song->GetCuePoint(slot))
            WriteMarker(*FindOrAppendSlot(*markers, "Marker", slot), *marker, slot);
    }
    TiXmlElement* loops = FindOrAppend(*root, "Loops");
    for (int slot = 0; slot < CSongInfo::kLoopCount; ++slot) {
        if (const CSongMarker* marker = song->GetLoop(slot))
            WriteMarker(*FindOrAppendSlot(*loops, "Loop", slot), *marker, slot);
    }

    // The printer does not write a byte order mark, so one that the old file had is put back in
    // front of the text.
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    document.Accept(&printer);
    std::string text = byteOrderMark ? std::string("\xEF\xBB\xBF") : std::string();
    text += printer.CStr();
    return platform::ReplaceFileContents(WideToUtf8(path), text, nullptr,
                                         platform::CFileReplacement::Options::LinksRefused());
}

bool CMetadataHandler::ReadMetadataXml(const std::u16string& path, CSongInfo* song)
{
    if (path.empty() || !song)
        return false;
    std::string text;
    TiXmlDocument document;
    // The song is not touched until the whole file has been read and parsed, so a damaged sidecar
    // leaves it unchanged.
    if (!ReadWholeFile(path, kMaxXmlBytes, text) || !ParseSidecar(text, document))
        return false;
    const TiXmlElement* root = document.FirstChildElement();

    const TiXmlElement* colourElement = root->FirstChildElement(kColourElement);
    const TiXmlElement* label = root->FirstChildElement("Label");
    // An older sidecar may hold the colour in "Label". It is taken as one only when "TrackColor"
    // is absent, and the column loop then skips the record label so that "0xff8800" does not
    // become its text.
    const bool labelIsColour = !colourElement && label && IsHexColourText(label->GetText());
    for (ColumnId column = kFirstSidecarColumn; column <= kLastSidecarColumn; ++column) {
        const char* name = GetColumnCamelCaseName(column);
        if (!name || (column == kRecordLabelColumn && labelIsColour))
            continue;
        const TiXmlElement* element = root->FirstChildElement(name);
        if (element && element->GetText())
            song->SetText(column, Utf8ToWide(element->GetText()).c_str(), true);
    }
    // The tempo also goes through its own setter, after the column loop has run.
    if (const TiXmlElement* bpm = root->FirstChildElement("BPM"); bpm && bpm->GetText())
        song->SetBpmText(Utf8ToWide(bpm->GetText()).c_str());
    if (const TiXmlElement* gainDb = root->FirstChildElement("GaindB")) {
        const double gain = std::pow(10.0, ElementNumber(gainDb) / 20.0);
        // A factor of 16 is about 24.1 dB. "30" would give about 31.6 and is ignored, leaving both
        // gains as they were. Text that is no number reads as 0 dB, a factor of 1.
        if (gain <= 16.0) {
            song->SetPlaybackGain(gain);
            song->SetStoredGain(gain);
        }
    }
    if (const TiXmlElement* autoGain = root->FirstChildElement("AutoGain")) {
        const double value = ElementNumber(autoGain);
        // Zero stands for no automatic gain, and the adjustment is then not read. A sidecar
        // without the element leaves the song's state alone.
        if (value != 0.0) {
            song->SetAutoGainDb(value);
            song->SetHasAutoGain(true);
            song->SetGainAdjustDb(ElementNumber(root->FirstChildElement("AutoGainAdj")));
        } else {
            song->SetHasAutoGain(false);
        }
    }
    const TiXmlElement* colourSource = colourElement ? colourElement : (labelIsColour ? label : nullptr);
    if (colourSource) {
        const uint32_t colour = ParseColour(colourSource->GetText());
        // The setter is called just for a real change of colour.
        if (colour != song->GetTrackColour())
            song->SetTrackColour(colour, false);
    }
    if (const TiXmlElement* albumArt = root->FirstChildElement("AlbumArt")) {
        const std::u16string folder = path.substr(0, path.rfind(u'/'));
        for (const TiXmlElement* art = albumArt->FirstChildElement("Art"); art;
             art = art->NextSiblingElement("Art")) {
            // A picture beside the sidecar: a name that leads elsewhere is
            // not taken.
            const char* file = art->Attribute("filename");
            // A missing attribute becomes an empty name, which the test below turns down.
            const std::u16string name = file ? Utf8ToWide(file) : std::u16string();
            if (!name.empty() && name.find(u'/') == std::u16string::npos && !HasDotSegment(name))
                song->SetSidecarArtPath((folder + u"/" + name).c_str());
        }
    }
    if (const TiXmlElement* markers = root->FirstChildElement("Markers")) {
        ReadSlots(markers, "Marker", CSongInfo::kCueCount, [&](int n) { return song->GetCuePoint(n); });
        ReadSlots(root->FirstChildElement("Loops"), "Loop", CSongInfo::kLoopCount,
                  [&](int n) { return song->GetLoop(n); });
        // Sorting waits until every cue slot has been filled, as the order depends on all of them.
        if (appoptions::IsSortCuesChronologically())
            song->SortCuesChronologically();
    }
    // Reached after a complete read; the earlier failures leave the flag as it was.
    song->SetSidecarRead(true);
    return true;
}

bool CMetadataHandler::WriteOverviewFile(const std::u16string& path, CSongInfo* song)
{
    if (path.empty() || !song)
        return false;
    // The reference taken here must be released on every way out below. A song without an overview
    // writes no file.
    CSongOverview* overview = AcquireSongOverview(song);
    if (!overview)
        return false;
    std::string bytes(reinterpret_cast<const char*>(kOverviewHeader), sizeof kOverviewHeader);
    // Runs before the rows are copied, so the file gets the clamped values; it works on the shared
    // overview itself, not on a copy.
    overview->ClampForStorage();
    for (int row = 0; row < CSongOverview::kRows; ++row) {
        const auto data = overview->GetRow(row);
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    // The bytes are a copy by now, so the overview need not be held during the file write.
    overview->Release();
    return platform::ReplaceFileContents(WideToUtf8(path), bytes, nullptr,
                                         platform::CFileReplacement::Options::LinksRefused());
}

bool CMetadataHandler::ReadOverviewFile(const std::u16string& path, CSongInfo* song, bool create)
{
    if (path.empty() || !song)
        return false;
    // Cleared first, so any failure below leaves the song marked as having no complete overview.
    song->SetOverviewComplete(false);
    std::string bytes;
    // Up to twice the expected size is read. A file shorter than the header and all rows is
    // refused, while surplus bytes after the last row are ignored.
    if (!ReadWholeFile(path, 2 * (sizeof kOverviewHeader + kOverviewBytes), bytes) ||
        bytes.size() < sizeof kOverviewHeader + kOverviewBytes || uint8_t(bytes[0]) != kOverviewHeader[0] ||
        uint8_t(bytes[1]) != kOverviewHeader[1])
        return false;
    CSongOverview* overview = nullptr;
    // Comes after the file has been checked, so a bad file does not create an overview.
    if (!CreateSongOverviewFromSidecar(song, create, overview))
        return false;
    const auto* rows = reinterpret_cast<const uint8_t*>(bytes.data()) + sizeof kOverviewHeader;
    for (int row = 0; row < CSongOverview::kRows; ++row)
        overview->SetRow(row, rows + row * CSongOverview::kRowBytes, CSongOverview::kRowBytes);
    // Completeness is asked of the overview after all rows are set, because a file of full length
    // alone does not settle it.
    song->SetOverviewComplete(overview->IsComplete());
    overview->Release();
    return true;
}

namespace {

// The constructor and the destructor both walk this list, which keeps registering and
// unregistering in step. A new case in OnMessage needs its id here to be received.
constexpr int32_t kHandledMessages[] = {kWriteXMLMetadata,        kWriteXMLOverview,        kReadXMLMetadata,
                                        kReadXMLOverview,         kReadXMLMetadataAtPath,   kReadXMLOverviewAtPath,
                                        kDeleteXMLMetadataAtPath, kDeleteXMLOverviewAtPath, kMoveXMLMetadata,
                                        kMoveXMLOverview};

// Moves a sidecar from the pair's first song to its second; `pathOf` chooses which of the two
// files. The source path is tested first, so no folder is made for a song without one.
bool MoveSidecar(const MetadataMovePair* pair, std::u16string (*pathOf)(CSongInfo*))
{
    if (!pair || !pair->first || !pair->second)
        return false;
    const std::u16string from = pathOf(pair->first);
    if (from.empty() || !CMetadataHandler::PrepareMetadataXmlPath(pair->second))
        return false;
    const std::u16string to = pathOf(pair->second);
    return !to.empty() && ShellMovePath(from, to);
}

} // namespace

CMetadataManager::CMetadataManager()
{
    for (int32_t id : kHandledMessages)
        RegisterMessageReceiver(id, this);
    // The MP4 sidecar writer copies the chosen picture beside the sidecar
    // (its folder made first).
    CQtXMLTagWriter::SetSidecarPathSource([](CSongInfo* song) -> std::optional<std::u16string> {
        if (!CMetadataHandler::PrepareMetadataXmlPath(song))
            return std::nullopt;
        return CMetadataHandler::GetMetadataXmlPath(song);
    });
    // A relocated MP4 song takes over the sidecars of the record it replaces.
    CQtInfo::SetSidecarPathsSource([](CSongInfo* song, std::u16string& metadata, std::u16string& overview) {
        metadata = CMetadataHandler::GetMetadataXmlPath(song);
        overview = CMetadataHandler::GetMetadataOverviewPath(song);
        return !metadata.empty() || !overview.empty();
    });
}

CMetadataManager::~CMetadataManager()
{
    // The sources are withdrawn before the receivers, so the MP4 code no longer asks for sidecar
    // paths once the manager is gone.
    CQtXMLTagWriter::SetSidecarPathSource(nullptr);
    CQtInfo::SetSidecarPathsSource(nullptr);
    for (int32_t id : kHandledMessages)
        UnregisterMessageReceiver(id, this);
}

bool CMetadataManager::OnMessage(int32_t id, void* data, void* sender)
{
    // What `data` points to depends on the message: a song, a path text or a MetadataMovePair.
    // Both casts are made up front, but each case uses only the one that fits its id.
    auto* song = static_cast<CSongInfo*>(data);
    const auto* pathText = static_cast<const char16_t*>(data);
    switch (id) {
    case kWriteXMLMetadata:
        if (!song || !CMetadataHandler::PrepareMetadataXmlPath(song))
            return false;
        // The write's own result is not passed on; true means that the song had a path and its
        // folder was ready.
        CMetadataHandler::WriteMetadataXml(CMetadataHandler::GetMetadataXmlPath(song), song);
        return true;
    case kWriteXMLOverview:
        if (!song || !CMetadataHandler::PrepareMetadataXmlPath(song))
            return false;
        CMetadataHandler::WriteOverviewFile(CMetadataHandler::GetMetadataOverviewPath(song), song);
        return true;
    case kReadXMLMetadata: {
        // A null song gives an empty path here, which FileExists answers with false.
        const std::u16string path = CMetadataHandler::GetMetadataXmlPath(song);
        if (!FileExists(path))
            return false;
        CMetadataHandler::ReadMetadataXml(path, song);
        return true;
    }
    case kReadXMLOverview: {
        const std::u16string path = CMetadataHandler::GetMetadataOverviewPath(song);
        if (!FileExists(path))
            return false;
        // Fills an overview the song already has and does not create one, unlike the message that
        // names a path, which passes true.
        CMetadataHandler::ReadOverviewFile(path, song, false);
        return true;
    }
    case kReadXMLMetadataAtPath:
    case kReadXMLOverviewAtPath: {
        // For these two messages `data` is the path, so the song to fill arrives as the sender.
        auto* target = static_cast<CSongInfo*>(sender);
        if (!pathText || !target || !FileExists(pathText))
            return false;
        if (id == kReadXMLMetadataAtPath)
            CMetadataHandler::ReadMetadataXml(pathText, target);
        else
            CMetadataHandler::ReadOverviewFile(pathText, target, true);
        return true;
    }
    case kDeleteXMLMetadataAtPath:
    case kDeleteXMLOverviewAtPath:
        // The file goes to the recycle bin instead of being erased, and the answer tells whether
        // that worked.
        return pathText && FileExists(pathText) && MoveToRecycleBin(pathText);
    case kMoveXMLMetadata:
        return MoveSidecar(static_cast<const MetadataMovePair*>(data), &CMetadataHandler::GetMetadataXmlPath);
    case kMoveXMLOverview:
        return MoveSidecar(static_cast<const MetadataMovePair*>(data), &CMetadataHandler::GetMetadataOverviewPath);
    default:
        return false;
    }
}

namespace {

bool CreateMetadataManager(const CBigRect&)
{
    // A second call keeps the existing manager, so the messages are not registered twice.
    if (!gMetadataManager)
        gMetadataManager = new CMetadataManager();
    return true;
}

void DestroyMetadataManager()
{
    // Deleting null does nothing, so this also holds when the manager was never created. Clearing
    // the pointer lets a later create step make a new one.
    delete gMetadataManager;
    gMetadataManager = nullptr;
}

} // namespace

void InstallMetadataManagerHooks()
{
    SetGlobalStepHooks(EGlobalStep::MetadataManager, GlobalStepHooks{CreateMetadataManager, DestroyMetadataManager});
}
