/*
 * Loads a drive's song library from a file of tagged records, appends later changes to it and
 * rewrites it whole. Load reads the current file, or an older format when the current one is
 * absent or empty, and hands the songs and unfinished folder imports to the database. WriteOne
 * turns one queued change into a record, while Rewrite writes a replacement from what the database
 * holds; both build records with the same Put methods in a shared buffer. When loading skips
 * damage or meets record types it does not know, it forbids rewriting, so that what was not
 * understood stays in the file.
 */
#include "library/SongDatabaseJournal.h"

#include "core/DateTimeText.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/SongDatabaseLink.h"
#include "library/songs/SongInfo.h"
#include "platform/FileReplacement.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace {

// The first letter of a sub-record's tag tells the reader how to decode its payload: p a path, t a
// text, u 32 bits, s 16 bits, b a flag. The two o tags here name whole records.
constexpr uint32_t kTagFolder = JournalTag("odir");
constexpr uint32_t kTagFolderEnded = JournalTag("ordr");
constexpr uint32_t kTagType = JournalTag("ttyp");
constexpr uint32_t kTagFile = JournalTag("pfil");
constexpr uint32_t kTagVideo = JournalTag("pvid");
constexpr uint32_t kTagFolderPath = JournalTag("pdir");
constexpr uint32_t kTagCrate = JournalTag("tcrt");

// The text sub-records that carry a column's display text, in file order
// up to "ttyr".
struct TextColumn {
    uint32_t tag;
    ColumnId column;
};
// Only the writer walks this table. Reading has its own case per tag in ReadTrackRecord, so a
// column added here needs a case there as well, or its text is written but not restored.
constexpr TextColumn kTextColumns[] = {
    {JournalTag("tsng"), kColumnTitle},          {JournalTag("tart"), kColumnArtist},
    {JournalTag("talb"), kColumnAlbum},          {JournalTag("tgen"), kColumnGenre},
    {JournalTag("tlen"), kColumnLengthText},     {JournalTag("tsiz"), kColumnSizeText},
    {JournalTag("tbit"), kColumnBitrateText},    {JournalTag("tsmp"), kColumnSampleRateText},
    {JournalTag("tbpm"), kColumnBpm},            {JournalTag("tcom"), kColumnComment},
    {JournalTag("tgrp"), kColumnGrouping},       {JournalTag("trmx"), kColumnRemixer},
    {JournalTag("tlbl"), kColumnLabel},          {JournalTag("tcmp"), kColumnComposer},
    {JournalTag("ttyr"), kColumnYear},
};

std::u16string TextOf(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text ? std::u16string(text) : std::u16string();
}

// Inverse of TypeName for the names listed. -1 makes ReadTrackRecord drop the track and forbid
// rewriting; 6 makes it drop the track without forbidding anything. The comparison is exact, so
// "MP3" gives -1.
int32_t KindFromTypeName(const std::u16string& name)
{
    if (name == u"mp3")
        return CSongInfo::kFileKindMp3;
    if (name == u"wave")
        return CSongInfo::kFileKindWave;
    if (name == u"oggvorbis")
        return CSongInfo::kFileKindOggVorbis;
    if (name == u"aiff")
        return CSongInfo::kFileKindAiff;
    if (name == u"quicktime")
        return CSongInfo::kFileKindQuickTime;
    if (name == u"streaming")
        return 6;
    return -1;
}

// A record of the kind: the format's own record, or, for a format whose
// record is not part of this build, a plain record that keeps the kind so
// that nothing stored is lost. The caller holds one reference.
CSongInfo* CreateRecordOfKind(uint16_t volumeKey, int32_t kind)
{
    CSongInfo* song = CreateSongInfoForKind(volumeKey, kind);
    if (!song)
        song = new CSongInfo(volumeKey, nullptr, false);
    song->SetFileKind(kind);
    song->AddRef(); // the caller's reference
    return song;
}

// Keeps what fits the 32-bit field in the file: 0x100000005 is written as 5, and -1 as 0xFFFFFFFF.
uint32_t Low32(int64_t value)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}

} // namespace

CSongDatabaseJournal::CSongDatabaseJournal(uint16_t volumeKey, std::u16string driveRoot, ISongDatabaseLink* database)
    : CJournal(volumeKey, std::move(driveRoot), kLibraryFolder), m_database(database)
{
}

// The path without the suffix belongs to the older file, which Load opens through GetBasePath, so
// the two can stand side by side.
std::u16string CSongDatabaseJournal::GetPath() const
{
    return GetBasePath() + u" V2";
}

std::u16string CSongDatabaseJournal::VersionText()
{
    return Utf8ToWide(std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) +
                      "/Tarvex Spinorastix Database");
}

std::u16string CSongDatabaseJournal::TypeName(int32_t fileKind)
{
    switch (fileKind) {
    case CSongInfo::kFileKindMp3:
        return u"mp3";
    case CSongInfo::kFileKindWave:
        return u"wave";
    case CSongInfo::kFileKindOggVorbis:
        return u"oggvorbis";
    case CSongInfo::kFileKindAiff:
        return u"aiff";
    case CSongInfo::kFileKindQuickTime:
        return u"quicktime";
    case 6:
        return u"streaming";
    default:
        return u"unknown";
    }
}

// Joins a stored path to the drive root part by part, and gives an empty string for what must not
// be used as a path. With root "/d" and "a/b/../c", full grows to "/d/a/b", is cut back to "/d/a"
// and ends as "/d/a/c"; "../x" and "a/.." both give an empty string.
std::u16string CSongDatabaseJournal::FullPathFromStored(const std::u16string& driveRoot, const std::u16string& stored)
{
    if (stored.empty() || driveRoot.empty())
        return std::u16string();
    std::u16string_view text = stored;
    if (text.size() >= 2 && text[0] == u'/')
        text.remove_prefix(1);
    // The parts are appended to the root as they come; ".." takes the last
    // one off again.
    std::u16string full;
    full.reserve(driveRoot.size() + 1 + text.size());
    full = driveRoot;
    if (full.back() != u'/')
        full.push_back(u'/');
    const size_t base = full.size();
    size_t parts = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        const std::u16string_view part = text.substr(start, end - start);
        if (part == u"..") {
            if (parts == 0)
                return std::u16string(); // would leave the drive root
            // At zero parts the cut goes back to base, which keeps the slash after the root,
            // because the next part is added without one. Otherwise the slash in front of the
            // removed part goes too.
            full.resize(--parts == 0 ? base : full.find_last_of(u'/'));
        } else if (!part.empty() && part != u".") {
            // The result is later passed on as a C string, where a zero unit would silently
            // shorten the path.
            if (part.find(u'\0') != std::u16string_view::npos)
                return std::u16string();
            if (parts++ != 0)
                full.push_back(u'/');
            full += part;
        }
        start = end + 1;
    }
    if (parts == 0)
        return std::u16string();
    return full;
}

// Cuts the drive root off after an exact, case-sensitive comparison: with root "/d/", "/d/a.mp3"
// gives "a.mp3". An empty result means that the root is unknown, or that the path is the root
// itself or does not begin with it; the track records are then not built.
std::u16string CSongDatabaseJournal::RelativePath(const std::u16string& fullPath) const
{
    const std::u16string& root = GetDriveRoot();
    if (root.empty() || fullPath.size() <= root.size() || fullPath.compare(0, root.size(), root) != 0)
        return std::u16string();
    return fullPath.substr(root.size());
}

// ---- Version -----------------------------------------------------------------

bool CSongDatabaseJournal::CheckVersion(std::FILE* file)
{
    // Only the major number is handed over for the check, not the minor one that VersionText also
    // writes.
    return CheckVersionRecord(file, kMajorVersion);
}

bool CSongDatabaseJournal::WriteVersion()
{
    return WriteTextRecord(kTagVersion, VersionText());
}

// ---- Queueing ---------------------------------------------------------------

void CSongDatabaseJournal::QueueDirectory(const std::u16string& folder, const std::u16string& crate, bool started)
{
    // The started flag later picks the record type in WriteOne: "odir" for an import that has
    // begun, "ordr" for one that is over.
    QueueChange(std::make_unique<CJournalQueueObject_Directory>(folder, crate, started));
}

// ---- Record building -----------------------------------------------------------

bool CSongDatabaseJournal::PutTrackRecord(CSongInfo* song)
{
    // Checked before a record is begun, so a song from elsewhere leaves the buffer as it was.
    const std::u16string relative = RelativePath(song->GetPath());
    if (relative.empty())
        return false;
    // The display texts are made and read under the song data lock.
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const uint32_t header = BeginNestedRecord(kTagTrack);
    // The type has to come first: ReadTrackRecord creates the song from it and ignores sub-records
    // ahead of it.
    WriteTextRecord(kTagType, TypeName(song->GetFileKind()));
    WritePathRecord(kTagFile, relative);
    WritePathRecord(kTagVideo, TextOf(song, kColumnVideoRelativePath));
    for (const TextColumn& text : kTextColumns)
        WriteTextRecord(text.tag, TextOf(song, text.column));
    // Loading passes over this text and restores the date from "uadd".
    WriteTextRecord(JournalTag("tadd"), TextOf(song, kColumnDateAdded));
    // Written for corrupt songs only, because reading a "tcor" text marks the song corrupt by
    // itself.
    if (song->IsCorrupt())
        WriteTextRecord(JournalTag("tcor"), song->GetCorruptMessage().value_or(std::u16string()));
    WriteTextRecord(JournalTag("tvfx"), TextOf(song, kColumnVideoEffects));
    WriteTextRecord(JournalTag("tkey"), TextOf(song, kColumnKey));
    WriteTextRecord(JournalTag("tiid"), song->GetITunesId());
    WriteUInt32Record(JournalTag("uadd"), Low32(song->GetDateAdded()));
    WriteUInt32Record(JournalTag("utkn"), static_cast<uint32_t>(song->GetTrackNumber()));
    WriteUInt32Record(JournalTag("ulbl"), song->GetTrackColour());
    WriteUInt32Record(JournalTag("utme"), Low32(song->GetFileTime()));
    // Left out when the column has no value, so that loading does not turn a missing size into 0.
    // The cast keeps the bits: -1 is stored as 0xFFFFFFFF, and ReadTrackRecord casts it back to
    // -1.
    if (const void* size = song->GetValue(kColumnByteSize)) {
        int32_t bytes = 0;
        std::memcpy(&bytes, size, sizeof bytes);
        WriteUInt32Record(JournalTag("ufsb"), static_cast<uint32_t>(bytes));
    }
    WriteUInt32Record(JournalTag("udsc"), static_cast<uint32_t>(song->GetDiscNumber()));
    WriteUInt16Record(JournalTag("sbav"), song->GetLibraryAnalysisVersion());
    WriteBoolRecord(JournalTag("bhrt"), song->AreTagsRead());
    WriteBoolRecord(JournalTag("bmis"), song->IsMissing());
    WriteBoolRecord(JournalTag("bply"), song->GetStoredPlayFlag());
    WriteBoolRecord(JournalTag("blop"), song->IsLoop());
    WriteBoolRecord(JournalTag("bitu"), song->IsFromITunes());
    WriteBoolRecord(JournalTag("bovc"), song->IsOverviewComplete());
    WriteBoolRecord(JournalTag("bcrt"), song->IsCorrupt());
    WriteBoolRecord(JournalTag("biro"), song->IsReadOnly());
    WriteBoolRecord(JournalTag("buns"), song->IsUnsupported());
    WriteBoolRecord(JournalTag("bbgl"), song->IsBeatGridLocked());
    return EndNestedRecord(header);
}

// The path alone is enough, since loading finds the track to drop by it. It must be cut in the
// same way as in PutTrackRecord, or the two would not match.
bool CSongDatabaseJournal::PutTrackRemovalRecord(CSongInfo* song)
{
    const std::u16string relative = RelativePath(song->GetPath());
    if (relative.empty())
        return false;
    const uint32_t header = BeginNestedRecord(kTagTrackRemoved);
    WritePathRecord(kTagFile, relative);
    return EndNestedRecord(header);
}

bool CSongDatabaseJournal::PutFolderRecord(uint32_t tag, const std::u16string& folder, const std::u16string& crate)
{
    const std::u16string& root = GetDriveRoot();
    if (folder.empty() || root.empty() || folder.size() <= root.size())
        return false;
    const uint32_t header = BeginNestedRecord(tag);
    WritePathRecord(kTagFolderPath, folder.substr(root.size()));
    // An ended import only has to cancel the started one by its path, so it carries no crate.
    if (tag == kTagFolder)
        WriteTextRecord(kTagCrate, crate);
    return EndNestedRecord(header);
}

// ---- Appending --------------------------------------------------------------

bool CSongDatabaseJournal::WriteOne()
{
    // The change is only looked at here. It stays at the front of the queue while opening the file
    // can still fail, so a later call can try it again.
    CJournalQueueObject* change = PeekChange();
    if (!change)
        return false;
    // The casts rest on GetKind alone. A kind that is neither track nor directory leaves both
    // pointers null and is dropped below.
    const auto* track = change->GetKind() == CJournalQueueObject::kTrack
                            ? static_cast<CJournalQueueObject_Track*>(change)
                            : nullptr;
    const auto* folder = change->GetKind() == CJournalQueueObject::kDirectory
                             ? static_cast<CJournalQueueObject_Directory*>(change)
                             : nullptr;
    // Streams are not stored in the file, so their changes leave the queue without the file being
    // opened. The result is true because the change is settled.
    if ((track && (!track->GetSong() || track->GetSong()->IsStreaming())) || (!track && !folder)) {
        PopChange();
        return true;
    }
    const bool openedHere = !IsFileOpen();
    if (openedHere && !OpenForAppend())
        return false;

    ClearBuffer();
    // An empty file needs its version record ahead of the first change, as ReadCurrentFile refuses
    // a file whose version check fails.
    if (OpenFileSize() == 0)
        WriteVersion();
    bool built = false;
    if (track)
        built = track->IsAdd() ? PutTrackRecord(track->GetSong()) : PutTrackRemovalRecord(track->GetSong());
    else
        built = PutFolderRecord(folder->IsStarted() ? kTagFolder : kTagFolderEnded, folder->GetFolder(),
                                folder->GetCrate());
    if (built)
        return FinishChange(true, openedHere, {}, {});
    // The record can never be written whole: say so, keep the rest.
    const std::u16string what = track ? track->GetSong()->GetPath() : folder->GetFolder();
    // The two reasons follow from the Put methods: either the buffer ran over while the record was
    // built, or the path could not be made relative to the drive root.
    return FinishChange(false, openedHere, u"Library record left out - " + GetCurrentDateTimeText(),
                        u"Path: " + GetPath() + u"\nItem: " + what +
                            (BufferOverflowed() ? u"\nReason: larger than a record may be"
                                                : u"\nReason: not on this drive"));
}

// ---- Rewriting --------------------------------------------------------------

bool CSongDatabaseJournal::Rewrite()
{
    // Rewriting is disallowed after a load that met damage, unknown records or a read error.
    // Replacing the file from memory would then lose what the load left behind.
    if (IsReadOnly() || !IsRewriteAllowed() || GetBasePath().empty())
        return false;
    // Load may call this while it holds the mutex itself, so Wait and Release must nest; the
    // Release at the end gives back only this hold.
    if (!FileMutex().Wait())
        return false;
    platform::CFileReplacement out;
    // From here on ok carries the first failure through the method: later writes and the commit
    // are passed over, but the mutex is still released at the end.
    bool ok = BeginReplacement(out);
    ClearBuffer();
    ok = ok && WriteVersion() && out.Write(BufferData(), BufferLength());
    if (ok && m_database) {
        m_database->VisitSongs([&](CSongInfo* song) {
            // The visit cannot be stopped from inside, so after a failed write the remaining songs
            // are passed over one by one. Streams, songs outside the library and songs of other
            // volumes do not belong in this file.
            if (!ok || !song || !song->IsInLibrary() || song->IsStreaming() || song->GetVolumeKey() != GetVolumeKey())
                return;
            ClearBuffer();
            // A song that cannot be made into a record is logged and left out without failing the
            // rewrite. PutTrackRecord takes the song data lock inside the visit, so with
            // CSongDatabaseCollector the order is the database's lock first, then the song data
            // lock.
            if (PutTrackRecord(song))
                ok = out.Write(BufferData(), BufferLength());
            else
                LogLines(u"Library record left out - " + GetCurrentDateTimeText(),
                         u"Path: " + GetPath() + u"\nItem: " + song->GetPath());
        });
        // Imports still running must go into the new file as started, or the next load would not
        // take them up again.
        m_database->VisitFolderImports(GetVolumeKey(), [&](const std::u16string& folder, const std::u16string& crate) {
            if (!ok)
                return;
            ClearBuffer();
            if (PutFolderRecord(kTagFolder, folder, crate))
                ok = out.Write(BufferData(), BufferLength());
        });
    }
    ClearBuffer();
    ok = ok && out.Commit();
    if (!ok) {
        LogLines(u"Library file not rewritten - " + GetCurrentDateTimeText(),
                 u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(out.Error()));
        ReportWriteFailure(out.Error());
    }
    FileMutex().Release();
    return ok;
}

// ---- Loading ----------------------------------------------------------------

bool CSongDatabaseJournal::Load()
{
    // The result is true on every path. What happened is told by m_report and by whether rewriting
    // is still allowed.
    m_report = LoadReport();
    // A read-only journal loads without the mutex. A hold that already exists is used as it is,
    // and tookLock sees to it that only a hold taken here is released.
    const bool tookLock = !IsReadOnly() && !FileMutex().IsHeld() && FileMutex().Wait();
    const bool locked = IsReadOnly() || FileMutex().IsHeld();
    if (!locked) {
        // Nothing was read: the file must not be rewritten from nothing.
        m_report.lockFailed = true;
        SetRewriteAllowed(false);
        SetChanged(true);
        return true;
    }

    bool readOlder = false;
    // Cleared so that the ENOENT test below sees the outcome of this open and not an earlier
    // error. Only a missing file leads to the older one from there; after another failure a
    // current file may well exist.
    errno = 0;
    std::FILE* current = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
    if (current) {
        // setvbuf has to come before the first read or seek on the stream.
        std::setvbuf(current, nullptr, _IOFBF, kBufferSize);
        std::fseek(current, 0, SEEK_END);
        const long size = std::ftell(current);
        std::fseek(current, 0, SEEK_SET);
        if (size == 0) {
            // A file made but never written: as good as none.
            std::fclose(current);
            current = nullptr;
            readOlder = true;
        } else {
            m_report.currentFileFound = true;
            // False means the version was not accepted and no song was taken in; a read error may
            // leave songs missing. Either way a rewrite could replace the file with less than it
            // holds.
            if (!ReadCurrentFile(current, size))
                SetRewriteAllowed(false);
            if (std::ferror(current))
                SetRewriteAllowed(false);
            std::fclose(current);
        }
    } else if (errno == ENOENT) {
        readOlder = true;
    } else {
        // There but unreadable: keep it, append only.
        m_report.currentFileFound = true;
        SetRewriteAllowed(false);
    }

    if (readOlder) {
        // With neither file present the load simply ends without songs.
        std::FILE* older = std::fopen(WideToUtf8(GetBasePath()).c_str(), "rb");
        if (older) {
            std::setvbuf(older, nullptr, _IOFBF, kBufferSize);
            ReadOlderFile(older);
            std::fclose(older);
        }
    }
    // Converted while the lock is still held, so no other writer can have
    // made a current file in between.
    if (m_report.olderFileRead && !IsReadOnly())
        m_report.converted = Rewrite();
    if (tookLock)
        FileMutex().Release();
    SetChanged(true);
    return true;
}

// Steps over a stretch of zero bytes found where a record header should be. Only the read position
// moves; the file is not changed, and rewriting stays as allowed as it was.
void CSongDatabaseJournal::RepairZeroRun(std::FILE* file)
{
    // The header's 8 bytes were read; go back to the first of them and count
    // the zero bytes.
    std::fseek(file, -8, SEEK_CUR);
    int reads = 0;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        ++reads;
        if (c != 0)
            break;
    }
    // The byte that ended the run is the first of the next header, so it is given back: after
    // twelve zeros and an "o", thirteen bytes were read and the next header starts at the "o". At
    // the end of the file there is nothing to give back, and the next header read ends the
    // caller's loop.
    if (c != EOF)
        std::fseek(file, -1, SEEK_CUR);
    ++m_report.zeroRuns;
    LogLines(u"Zeroed database found - " + GetCurrentDateTimeText(),
             u"Path: " + GetPath() + u"\nZeros Removed: " + Utf8ToWide(std::to_string(reads)));
}

// Finds the next whole record after a broken one and logs the gap. The search begins at start + 1
// so that it cannot stop at the broken record again, and only the four record types handled here
// count as a place to resume.
bool CSongDatabaseJournal::SkipDamage(std::FILE* file, int64_t start, int64_t end)
{
    size_t broken = 1; // the record that should have started at `start`
    const int64_t next =
        FindWholeRecord(file, start + 1, end, {kTagTrack, kTagTrackRemoved, kTagFolder, kTagFolderEnded}, broken);
    // No whole record follows, so the rest is taken as a cut tail and loading stops with the songs
    // it has. This case does not forbid rewriting.
    if (next < 0) {
        m_report.cutShort = true;
        return false;
    }
    // What the damage hid stays in the file: it is never rewritten from
    // what could be read.
    SetRewriteAllowed(false);
    ++m_report.damagedStretches;
    m_report.skippedRecords += broken;
    // With start 1000 and next 1300, 300 bytes are counted. The caller carries on from the current
    // file position, so FindWholeRecord has to leave the file at next.
    m_report.skippedBytes += uint64_t(next - start);
    LogLines(u"Damaged database records skipped - " + GetCurrentDateTimeText(),
             u"Path: " + GetPath() + u"\nOffset: " + Utf8ToWide(std::to_string(start)) + u"\nRecords skipped: " +
                 Utf8ToWide(std::to_string(broken)) + u"\nBytes skipped: " + Utf8ToWide(std::to_string(next - start)));
    return true;
}

// Replays the records in file order, so that a later one overrides an earlier one for the same
// path, and hands only what is left at the end to the database. It fails only when the version is
// refused, before a song is made.
bool CSongDatabaseJournal::ReadCurrentFile(std::FILE* file, int64_t size)
{
    if (!CheckVersion(file))
        return false;
    m_report.currentFileRead = true;

    // The load table: songs in file order (null where one was replaced or
    // removed) and the index of each path's live entry.
    std::vector<CSongInfo*> table;
    // Keyed by a view of the live record's own path: an entry is erased
    // before its record is released.
    std::unordered_map<std::u16string_view, size_t> index;
    std::vector<PendingFolder> folders;
    // Room for as many tracks as the file can hold at a typical record's
    // size, so that the tables are not grown track by track.
    constexpr int64_t kTypicalTrackRecord = 256;
    // A file of 1 MiB reserves 4096 entries. This is a first size only; both tables still grow
    // when records are smaller.
    table.reserve(size_t(size / kTypicalTrackRecord));
    index.reserve(size_t(size / kTypicalTrackRecord));

    auto removePath = [&](std::u16string_view path) {
        const auto found = index.find(path);
        if (found == index.end())
            return;
        CSongInfo* const removed = table[found->second];
        // The slot is emptied, not erased, as the positions kept in index would otherwise point at
        // the wrong songs.
        table[found->second] = nullptr;
        index.erase(found);
        removed->Release();
    };

    uint32_t tag = 0;
    uint32_t length = 0;
    int64_t start = std::ftell(file);
    for (; ReadRecordHeader(file, tag, length); start = std::ftell(file)) {
        if (tag == 0) {
            RepairZeroRun(file);
            continue;
        }
        // A record that fits the buffer is read once, then checked and
        // walked in memory; any other is checked and read on the file.
        const uint8_t* body = int64_t(length) <= size - start - 8 ? ReadRecordBody(file, length) : nullptr;
        if (body && !IsWholeRecord(tag, body, length))
            body = nullptr;
        // The record did not fit the file or the buffer, or failed the check in memory. With size
        // 1000 and start 900, 92 bytes are left after the 8-byte header, so a length of 93 lands
        // here. The check on the file decides whether it counts as damage.
        if (!body) {
            if (!IsWholeRecordAt(file, start, size)) {
                if (!SkipDamage(file, start, size))
                    break;
                continue;
            }
            // The check may have moved the file position, so it is put back just behind the
            // header, where the body is expected.
            std::fseek(file, static_cast<long>(start + 8), SEEK_SET);
        }
        if (tag == kTagTrack) {
            // A dropped record gives null and leaves an earlier song of the same path in place.
            if (CSongInfo* song = ReadTrackRecord(file, body, length)) {
                song->SetInLibrary(true);
                // Storing the new position under the old key would not do: that key views the old
                // song's path, which can die with that song. The entry is therefore removed and
                // made anew from the new song's path.
                if (!index.try_emplace(song->GetPath(), table.size()).second) {
                    // A later record of the same path replaces the earlier.
                    removePath(song->GetPath());
                    index.emplace(song->GetPath(), table.size());
                }
                // The index entry was made with the table size before this push, so it names this
                // very slot. For paths A, B, A the table ends as null, B, A, and the replaced song
                // moves behind B.
                table.push_back(song);
            }
        } else if (tag == kTagTrackRemoved) {
            const std::u16string path = ReadRemovalRecord(file, body, length);
            if (!path.empty())
                removePath(path);
        } else if (tag == kTagFolder || tag == kTagFolderEnded) {
            PendingFolder folder;
            if (ReadFolderRecord(file, body, length, folder)) {
                // An earlier record of the same stored path is cancelled in either case, and a
                // start then adds itself at the end. What remains after the last record are
                // imports begun but not ended.
                for (auto it = folders.begin(); it != folders.end();)
                    it = it->stored == folder.stored ? folders.erase(it) : it + 1;
                if (tag == kTagFolder)
                    folders.push_back(std::move(folder));
            }
        } else {
            // Rewrite can produce only the record types built here, so it would lose an unknown
            // one.
            ++m_report.unknownRecords;
            SetRewriteAllowed(false);
            if (!body && !FillBuffer(file, length)) {
                if (length > kBufferSize)
                    ++m_report.unreadRecords;
                else
                    m_report.cutShort = true;
            }
        }
    }

    std::vector<CSongInfo*> songs;
    songs.reserve(index.size());
    for (CSongInfo* song : table)
        if (song)
            songs.push_back(song);
    // The database must take its own references in this call, as CSongDatabaseCollector does,
    // because the loader's are given up next.
    if (m_database)
        m_database->AddSongs(songs);
    for (CSongInfo* song : songs)
        song->Release();
    for (const PendingFolder& folder : folders) {
        const std::u16string full = FullPathFromStored(GetDriveRoot(), folder.stored);
        if (!full.empty() && m_database)
            m_database->QueueFolderImport(full, folder.crate, false);
    }
    return true;
}

// Builds a song from one track record and returns it with a reference the caller must release, or
// null if the track was dropped. The visitor receives the sub-records in file order and returns
// false to stop the walk; drop then tells that the track is not to be kept.
CSongInfo* CSongDatabaseJournal::ReadTrackRecord(std::FILE* file, const uint8_t* body, uint32_t length)
{
    CSongInfo* song = nullptr;
    // The record is not yet published to any other thread: its locks are
    // held once while it is filled from a record in memory, not taken again
    // for every value.
    std::optional<CSongInfo::FillLocks> filling;
    // Its values are laid in one block of the record (see CEntryData::Packing).
    std::optional<CEntryData::Packing> packing;
    bool hasPath = false;
    bool drop = false;
    std::u16string& textStore = m_textStore; // reused from record to record
    const auto visit = [&](uint32_t tag, uint32_t payload, bool read) {
        // A value that could not be read is passed over and the song goes without it. The path is
        // the exception, as a song is of no use without one.
        if (!read) {
            if (payload > kBufferSize)
                ++m_report.unreadRecords;
            if (tag == kTagFile && song) {
                drop = true;
                return false;
            }
            return true;
        }
        if (!song) {
            if (tag != kTagType)
                return true; // sub-records before a usable type are ignored
            // The payload is counted in bytes and the text in 16-bit units, so "mp3" takes 6 bytes
            // and 3 units.
            const std::optional<std::u16string> name = ReadTextChars(payload / 2);
            const int32_t kind = name ? KindFromTypeName(*name) : -1;
            if (kind == 6) {
                drop = true; // a stream: nothing to make, nothing lost
                return false;
            }
            // A rewrite would lose a track of unknown type, so it is forbidden. Dropping a stream
            // has no such effect, because Rewrite leaves streams out anyway.
            if (kind < 0) {
                SetRewriteAllowed(false);
                drop = true;
                return false;
            }
            song = CreateRecordOfKind(GetVolumeKey(), kind);
            if (body) // no file reads while the locks are held
                filling.emplace(*song);
            packing.emplace(song->Data());
            return true;
        }
        // The top byte of a tag is its first letter, so "tsng" yields 't'. That letter picks how
        // the payload is decoded, and the full tag then picks where the value goes.
        const char kindLetter = static_cast<char>(tag >> 24);
        bool hasText = false;
        uint32_t number = 0;
        bool flag = false;
        switch (kindLetter) {
        case 'p':
            hasText = ReadTextInto(payload / 2, textStore);
            PathFromStoredText(textStore);
            break;
        case 't':
            hasText = ReadTextInto(payload / 2, textStore);
            break;
        case 'u':
            number = ReadUInt32();
            break;
        case 's':
            number = ReadUInt16();
            break;
        case 'b':
            flag = ReadBool();
            break;
        default:
            return true;
        }
        const std::u16string* text = hasText ? &textStore : nullptr;
        // Points into textStore, which the next text overwrites, so a setter must not keep the
        // pointer. A text that could not be read reaches the setters as null.
        const char16_t* value = text ? text->c_str() : nullptr;
        switch (tag) {
        case kTagFile: {
            const std::u16string full = text ? FullPathFromStored(GetDriveRoot(), *text) : std::u16string();
            // Covers a path that is unreadable or empty and one that would leave the drive root.
            if (full.empty()) {
                drop = true;
                return false;
            }
            // Setting the path may ask the database first, which takes its
            // own lock before the song data lock: the filling pauses then.
            const bool pause = filling && song->SetPathMayAskDatabase();
            if (pause)
                filling->Pause();
            song->SetPath(full.c_str());
            if (pause)
                filling->Resume();
            hasPath = true;
            break;
        }
        case kTagVideo:
            // The video path is kept relative, so one with a leading slash is refused. That, like
            // an empty or unreadable one, costs the whole track and not just its video.
            if (!text || text->empty() || (*text)[0] == u'/') {
                drop = true;
                return false;
            }
            song->SetVideoPathText(value);
            break;
        case JournalTag("tsng"): song->SetTitle(value); break;
        case JournalTag("tart"): song->SetArtist(value); break;
        case JournalTag("talb"): song->SetAlbum(value); break;
        case JournalTag("tgen"): song->SetGenre(value); break;
        case JournalTag("tlen"): song->SetLengthText(value); break;
        case JournalTag("tsiz"): song->SetSizeText(value); break;
        case JournalTag("tbit"): song->SetBitrateText(value); break;
        case JournalTag("tsmp"): song->SetSampleRateText(value); break;
        case JournalTag("tbpm"): song->SetBpmText(value); break;
        case JournalTag("tcom"): song->SetComment(value); break;
        case JournalTag("tgrp"): song->SetGrouping(value); break;
        case JournalTag("trmx"): song->SetRemixer(value); break;
        case JournalTag("tlbl"): song->SetLabel(value); break;
        case JournalTag("tcmp"): song->SetComposer(value); break;
        case JournalTag("ttyr"): song->SetYear(value); break;
        case JournalTag("tcor"):
            // Without a message nothing is marked here; the flag itself comes with "bcrt", which
            // is written later in the record.
            if (value)
                song->SetCorrupt(true, value);
            break;
        case JournalTag("tvfx"): song->SetVideoEffects(value); break;
        case JournalTag("tkey"): song->SetKey(value); break;
        case JournalTag("tiid"): song->SetITunesId(value); break;
        case JournalTag("uadd"): song->SetDateAdded(number); break;
        case JournalTag("utkn"): song->SetTrackNumber(static_cast<int32_t>(number)); break;
        case JournalTag("ulbl"):
            if (song->GetTrackColour() != number)
                song->SetTrackColour(number, false);
            break;
        case JournalTag("utme"): song->SetFileTime(number); break;
        case JournalTag("ufsb"): {
            const int32_t bytes = static_cast<int32_t>(number);
            song->SetValue(kColumnByteSize, &bytes, true);
            break;
        }
        case JournalTag("udsc"): song->SetDiscNumber(static_cast<int32_t>(number)); break;
        case JournalTag("sbav"): song->SetLibraryAnalysisVersion(static_cast<uint16_t>(number)); break;
        case JournalTag("bhrt"): song->SetTagsRead(flag); break;
        case JournalTag("bmis"): song->SetMissing(flag); break;
        case JournalTag("bply"): song->SetStoredPlayFlag(flag); break;
        case JournalTag("blop"): song->SetLoop(flag); break;
        case JournalTag("bitu"): song->SetFromITunes(flag); break;
        case JournalTag("bovc"):
            // Only a set flag is passed on; a cleared one leaves the new song as it is.
            if (flag)
                song->SetOverviewComplete(true);
            break;
        case JournalTag("bcrt"): song->SetCorrupt(flag, nullptr); break;
        case JournalTag("biro"): song->SetReadOnly(flag); break;
        case JournalTag("buns"):
            song->SetUnsupported(flag, u"Unsupported file format", u"");
            break;
        case JournalTag("bbgl"): song->SetBeatGridLocked(flag, false); break;
        default:
            break; // "tadd" and tags of later versions
        }
        return true;
    };
    // Handed over by reference: the visitor's many captures are not copied
    // into a new block for every record.
    const bool whole = ReadNestedRecords(file, body, length, std::ref(visit));
    // Both work on the song, so they have to end before the Release below can free it. The packing
    // closes first, while the locks are still held.
    packing.reset();
    filling.reset();
    if (!whole)
        m_report.cutShort = true;
    // A song without a path cannot be indexed, and one cut off midway may lack values, so neither
    // is kept. The Release gives back the reference from CreateRecordOfKind.
    if (song && (drop || !hasPath || !whole)) {
        song->Release();
        song = nullptr;
    }
    // Streams and tracks of unknown type are counted here too.
    if (!song)
        ++m_report.droppedTracks;
    return song;
}

std::u16string CSongDatabaseJournal::ReadRemovalRecord(std::FILE* file, const uint8_t* body, uint32_t length)
{
    std::u16string path;
    const bool whole = ReadNestedRecords(file, body, length, [&](uint32_t tag, uint32_t payload, bool read) {
        if (tag != kTagFile)
            return true;
        if (read)
            if (const std::optional<std::u16string> text = ReadPathChars(payload / 2))
                path = FullPathFromStored(GetDriveRoot(), *text);
        // The path is all that is needed, so the walk stops at it. Stopping early must still count
        // as whole, or the path would be thrown away below.
        return false;
    });
    if (!whole) {
        m_report.cutShort = true;
        return std::u16string();
    }
    return path;
}

bool CSongDatabaseJournal::ReadFolderRecord(std::FILE* file, const uint8_t* body, uint32_t length, PendingFolder& folder)
{
    bool hasFolder = false;
    const bool whole = ReadNestedRecords(file, body, length, [&](uint32_t tag, uint32_t payload, bool read) {
        if (!read)
            return true;
        if (tag == kTagFolderPath) {
            if (const std::optional<std::u16string> text = ReadPathChars(payload / 2)) {
                folder.stored = *text;
                // Converted only to see whether the path can be used. The stored form is what is
                // kept, because ReadCurrentFile matches starts and ends by it.
                hasFolder = !FullPathFromStored(GetDriveRoot(), *text).empty();
            }
        } else if (tag == kTagCrate) {
            if (const std::optional<std::u16string> text = ReadTextChars(payload / 2))
                folder.crate = *text;
        }
        return true;
    });
    if (!whole)
        m_report.cutShort = true;
    return whole && hasFolder;
}

// ---- The older file -----------------------------------------------------------

namespace {

// Takes the highest byte first: 00 00 01 02 gives 258. A short read fails and leaves value as it
// was.
bool ReadBigEndian32(std::FILE* file, uint32_t& value)
{
    uint8_t bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4)
        return false;
    value = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return true;
}

bool ReadByte(std::FILE* file, uint8_t& value)
{
    const int c = std::fgetc(file);
    if (c == EOF)
        return false;
    value = static_cast<uint8_t>(c);
    return true;
}

// A counted text: a count of 0 or with its top bit set is empty. The
// units are read one at a time, so a count larger than the file costs no
// more than the file holds. A line feed ends the text (kept); a zero unit or
// the end of the file fails it.
bool ReadCountedText(std::FILE* file, std::u16string& text)
{
    text.clear();
    uint32_t count = 0;
    if (!ReadBigEndian32(file, count))
        return false;
    if (count == 0 || (count & 0x80000000u) != 0)
        return true;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t pair[2];
        if (std::fread(pair, 1, 2, file) != 2)
            return false;
        // High byte first, so 00 41 is the letter A.
        const char16_t unit = char16_t((pair[0] << 8) | pair[1]);
        if (unit == 0)
            return false;
        text.push_back(unit);
        if (unit == u'\n')
            break;
    }
    return true;
}

} // namespace

// Replays an older file straight into the database, adding and removing songs as it goes, where
// ReadCurrentFile gathers them first. The report marks the file as read only once both header
// words match, and Load converts to the current format only then.
void CSongDatabaseJournal::ReadOlderFile(std::FILE* file)
{
    uint32_t first = 0;
    uint32_t second = 0;
    if (!ReadBigEndian32(file, first) || !ReadBigEndian32(file, second) || first != kOlderHeaderFirst ||
        second != kOlderHeaderSecond || !m_database)
        return;
    m_report.olderFileRead = true;

    struct Pending {
        std::u16string full;
        std::u16string crate;
    };
    std::vector<Pending> folders;
    uint32_t flag = 0;
    uint32_t kind = 0;
    // An entry opens with two words: flag, where zero means the item was removed, and kind, which
    // tells what data follows.
    while (ReadBigEndian32(file, flag) && ReadBigEndian32(file, kind)) {
        if (kind >= 1 && kind <= 5) {
            CSongInfo* song = CreateRecordOfKind(GetVolumeKey(), static_cast<int32_t>(kind));
            song->SetInLibrary(true);
            std::u16string texts[12];
            bool ok = true;
            // After a failure ok holds back further reads, so the remaining texts stay empty. Text
            // 0 is the path, 1 to 10 go to the setters below in that order, and 11 holds the track
            // number.
            for (std::u16string& text : texts)
                ok = ok && ReadCountedText(file, text);
            uint8_t tagsRead = 0, missing = 0, played = 0, loop = 0;
            uint32_t colour = 0;
            ok = ok && ReadByte(file, tagsRead) && ReadByte(file, missing) && ReadBigEndian32(file, colour) &&
                 ReadByte(file, played) && ReadByte(file, loop);
            if (ok)
                OlderPathText(texts[0]);
            const std::u16string full = ok ? FullPathFromStored(GetDriveRoot(), texts[0]) : std::u16string();
            // With an unusable path the entry was still read to its end, so the next one can
            // follow. After a failed read the position no longer marks the start of an entry, and
            // the loop has to end.
            if (!ok || full.empty()) {
                song->Release();
                ++m_report.droppedTracks;
                if (!ok)
                    break; // the file ends or fails inside the record
                continue;
            }
            song->SetPath(full.c_str());
            auto value = [](const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); };
            song->SetTitle(value(texts[1]));
            song->SetArtist(value(texts[2]));
            song->SetAlbum(value(texts[3]));
            song->SetGenre(value(texts[4]));
            song->SetLengthText(value(texts[5]));
            song->SetSizeText(value(texts[6]));
            song->SetBitrateText(value(texts[7]));
            song->SetSampleRateText(value(texts[8]));
            song->SetBpmText(value(texts[9]));
            song->SetComment(value(texts[10]));
            const long long trackNumber = LeadingNumber(texts[11]);
            // Zero, negative numbers and values from 0x7FFFFFFF up leave the track number unset,
            // so the cast to int32_t cannot overflow.
            if (trackNumber > 0 && trackNumber < 0x7FFFFFFF)
                song->SetTrackNumber(static_cast<int32_t>(trackNumber));
            song->SetTagsRead(tagsRead != 0);
            song->SetMissing(missing != 0);
            if (song->GetTrackColour() != colour)
                song->SetTrackColour(colour, false);
            song->SetStoredPlayFlag(played != 0);
            song->SetLoop(loop != 0);

            // The latest entry for a path wins, so a song held from an earlier one goes first.
            // AddSong in CSongDatabaseCollector does not look for duplicates and would list both.
            if (CSongInfo* held = m_database->FindSongByPath(full))
                m_database->RemoveSong(held);
            // A removal entry carries a full song as well, which had to be read to reach the next
            // entry. It is not added, and the Release below gives it up.
            if (flag != 0) {
                m_database->AddSong(song);
                if (!song->AreTagsRead())
                    m_database->QueueTagRead(song);
            }
            song->Release();
        } else if (kind == kOlderFolderKind) {
            std::u16string path;
            std::u16string crate;
            if (!ReadCountedText(file, path) || !ReadCountedText(file, crate))
                break;
            OlderPathText(path);
            const std::u16string full = FullPathFromStored(GetDriveRoot(), path);
            if (full.empty())
                continue;
            // Folders are matched by full path here, where ReadCurrentFile compares the stored
            // text, so two spellings of one folder cancel each other.
            for (auto it = folders.begin(); it != folders.end();)
                it = it->full == full ? folders.erase(it) : it + 1;
            if (flag != 0)
                folders.push_back({full, crate});
        }
        // Any other kind carries nothing more.
    }
    // Queued after the last entry, since a later one can still cancel a folder. The rewrite in
    // Load then stores those the database reports as running, which CSongDatabaseCollector does as
    // soon as they are queued.
    for (const Pending& folder : folders)
        m_database->QueueFolderImport(folder.full, folder.crate, true);
}
