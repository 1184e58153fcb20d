/*
 * Fills a song record from an AAC or video file and carries later text edits back towards the
 * file. ReadSongInfo drives the reading: the extractor opens the stream, OpenAtomTree loads the
 * manager for MP4 files, tags and program items follow, then length, rate and size. The flags left
 * behind (unsupported, corrupt, information ready, m_atomTreeRead, m_sidecar) decide which buffer
 * reader or tag writer the record hands out. m_readingTags separates columns filled from the file
 * from edits that SetTextWithSortKey has to mirror into the manager.
 */
#include "formats/QtInfo.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "formats/LengthText.h"
#include "formats/QtBufferReader.h"
#include "formats/QtItems.h"
#include "formats/QtTagWriter.h"
#include "formats/QtXMLTagWriter.h"
#include "formats/SongFormats.h"
#include "formats/SongInfoText.h"
#include "library/songs/SongRecordServices.h"

#include <atomic>
#include <cstdio>

namespace {

// -1 until first asked: then read from the setting.
std::atomic<int> g_importAac{-1};

} // namespace

// The numbers are the item indexes SetMetadataText hands to the manager. It compares genre's 10
// literally, so both places have to change together; -1 means the column is not mirrored.
int QtItemIndexForColumn(ColumnId column)
{
    switch (column) {
    case kColumnTitle: return 17;
    case kColumnArtist: return 16;
    case kColumnAlbum: return 0;
    case kColumnGenre: return 10;
    case kColumnComment: return 4;
    case kColumnGrouping: return 11;
    case kColumnComposer: return 8;
    case kColumnYear: return 6;
    default: return -1;
    }
}

bool IsVideoFileName(const char16_t* path, size_t length)
{
    if (path == nullptr)
        return false;
    if (length == 0)
        length = PathLength(path);
    if (length <= 4)
        return false;
    for (const char16_t* ending : {u".dv", u".mov", u".avi", u".flv", u".mp4", u".mpg", u".m4v", u".swf", u".qtz",
                                   u".3gp", u".mpeg"})
        if (PathEndsWith(path, length, ending))
            return true;
    return false;
}

// The setting is read on the first call and kept from then on. Only a successful read of 0 turns
// the option off; a missing setting counts as on.
bool IsImportAacFilesOn()
{
    int state = g_importAac.load();
    if (state < 0) {
        uint32_t stored = 1;
        state = ReadSettingDword(u"Library_Quicktime_Support", stored) && stored == 0 ? 0 : 1;
        g_importAac.store(state);
    }
    return state != 0;
}

void SetImportAacFiles(bool on)
{
    g_importAac.store(on ? 1 : 0);
}

// The checks run from cheap to visible: ending, option, then the layer. The status bar message
// appears only for an audio file that would otherwise be considered, and a missing layer matters
// only with report. Without report this judges the path alone.
bool IsQuickTimeImportable(const char16_t* path, bool report, bool allowVideo)
{
    if (path == nullptr)
        return false;
    const size_t length = PathLength(path);
    if (length <= 4)
        return false;
    const bool audio = PathEndsWith(path, length, u".m4a") || PathEndsWith(path, length, u".aac");
    if (audio && !IsImportAacFilesOn())
        return false;
    const bool video = allowVideo && IsVideoFileName(path, length);
    if (report) {
        if ((!audio && !video) || video)
            return false;
        if (!QTVNX::IsQuickTimeAvailable()) {
            size_t name = length;
            while (name > 0 && path[name - 1] != u'/' && path[name - 1] != u'\\')
                --name;
            std::string file = WideToUtf8(std::u16string(path + name, path + length));
            char text[1024];
            std::snprintf(text, sizeof text, "could not import %s - QuickTime is not installed", file.c_str());
            ShowStatusBarMessage(Utf8ToWide(text));
            return false;
        }
    }
    if (!audio && !video)
        return false;
    return path[0] != u'.' && IsNotDotFile(path);
}

// The video flag is set here because a virtual call made by the base constructor cannot reach this
// class's SetPath. m_utf8Path stays empty until OpenFile or OpenAtomTree fills it.
CQtInfo::CQtInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded)
    : CSongInfo(volumeKey, path, stampDateAdded)
{
    SetFileKind(kFileKindQuickTime);
    ApplyVideoFlag();
}

CQtInfo::~CQtInfo()
{
    CloseFile();
    std::lock_guard<std::mutex> lock(m_artworkLock);
    m_artwork.clear();
}

void CQtInfo::ApplyVideoFlag()
{
    const bool video = HasPath() && IsVideoFileName(GetPath().c_str());
    SetVideoFile(video);
    SetStatusBit(kVideoStatusBit, video);
}

// The base goes first, since the lines below read the new path back. Without refreshing
// m_utf8Path, OpenAtomTree would open the former file.
void CQtInfo::SetPath(const char16_t* path)
{
    CSongInfo::SetPath(path);
    m_utf8Path = HasPath() ? WideToUtf8(GetPath()) : std::string();
    ApplyVideoFlag();
}

// A true answer from CheckFileExists means stop, here as in ReadSongInfo. Opening holds no file
// handle of its own: it raises the open file count, and the CloseFile before it keeps a repeated
// open from counting twice.
bool CQtInfo::OpenFile()
{
    if (!QTVNX::IsQuickTimeAvailable() || !HasPath() || CheckFileExists())
        return false;
    CloseFile();
    if (m_utf8Path.empty())
        m_utf8Path = WideToUtf8(GetPath());
    IncrementOpenFileCount();
    m_open = true;
    return true;
}

void CQtInfo::CloseFile()
{
    if (!m_open)
        return;
    if (m_extractor)
        m_extractor->Close();
    DecrementOpenFileCount();
    m_open = false;
}

// m_atomTreeRead falls first, so a failed read leaves UsesSidecar true. A video whose tree cannot
// be read is not marked corrupt.
void CQtInfo::OpenAtomTree()
{
    if (IsUnsupported())
        return;
    if (m_utf8Path.empty() && HasPath())
        m_utf8Path = WideToUtf8(GetPath());
    m_atomTreeRead = false;
    if (m_utf8Path.empty())
        return;
    if (m_manager.Open(m_utf8Path)) {
        m_atomTreeRead = true;
        {
            std::lock_guard<std::mutex> lock(m_artworkLock);
            m_artwork.clear();
            m_manager.Empty();
            m_manager.CollectArtworkOffsets(m_artwork);
        }
        // GetArtworkOffsets takes m_artworkLock itself, and a std::mutex cannot be locked twice by
        // one thread, so the block above has to end before this call.
        if (!GetArtworkOffsets().empty()) {
            const int32_t one = 1;
            std::lock_guard<CLock> guard(SongDataLock());
            SetValue(kColumnAlbumArtState, &one, false, sizeof(one));
        }
    } else if (!IsVideoFile() && !IsUnsupported()) {
        SetCorrupt(true, kStructureText);
    }
}

std::vector<int64_t> CQtInfo::GetArtworkOffsets()
{
    std::lock_guard<std::mutex> lock(m_artworkLock);
    return m_artwork;
}

void CQtInfo::ReadSongInfo()
{
    if (CheckFileExists() || IsUnsupported())
        return;
    if (!QTVNX::IsQuickTimeAvailable()) {
        SetUnsupported(true, kQuickTimeMissingText, nullptr);
        return;
    }
    SetCorrupt(false, nullptr);
    SetFileTime(GetFileModificationTime(GetPath()));
    if (!m_extractor)
        m_extractor = std::make_unique<QTVNX::QtExtract>();
    if (m_extractor->OpenMovie(GetPath()) && OpenFile()) {
        // Unsupported is set beside corrupt because it is what makes CreateBufferReader refuse the
        // song; corrupt alone would not. It also makes a later ReadSongInfo return at once.
        if (!m_extractor->HasMovie()) {
            // No AAC stream that decodes: say why; a deck refuses the song.
            const std::u16string why = Utf8ToWide(m_extractor->GetError());
            SetCorrupt(true, why.c_str());
            SetUnsupported(true, why.c_str(), nullptr);
            CloseFile();
            SetTagsRead(true);
            // The flag keeps a title made from the file name from being mirrored into the metadata
            // items like a user's edit.
            m_readingTags = true;
            DefaultTitleFromFileName();
            m_readingTags = false;
            return;
        }
        // A raw AAC stream has no atoms and no items to read.
        const bool mp4 = m_extractor->GetKind() == CQtSampleTable::Kind::Mp4;
        if (mp4) {
            OpenAtomTree();
            // Stops before ReadMetadata, which would clear the text columns of a corrupt song and
            // read nothing.
            if (IsCorrupt()) {
                CloseFile();
                return;
            }
        }
        m_readingTags = true;
        m_extractor->ReadMetadata(this);
        if (mp4)
            ReadProgramItems();
        m_readingTags = false;
        m_sidecar = SendInternalMessage(kReadXMLMetadata, this, this);

        // These have to be read before CloseFile, which closes the extractor: afterwards the
        // length would be 0 and the rate 44100. The same holds for GetDamagedUnits below.
        const double frames = m_extractor->GetLengthInFrames();
        const double rate = m_extractor->GetSampleRate();
        SetLengthSamples(frames);
        SetSampleRate(rate);
        SetStereo(!m_extractor->IsMono());
        SetLengthText(FormatLengthText(rate > 0.0 ? frames / rate : 0.0).c_str());
        int64_t size = 0;
        if (FILE* file = std::fopen(m_utf8Path.c_str(), "rb")) {
            if (std::fseek(file, 0, SEEK_END) == 0)
                size = std::max<long>(std::ftell(file), 0);
            std::fclose(file);
        }
        SetSizeText(FormatSizeText(double(size)).c_str());
        {
            // The column holds 32 bits, so a size of 3000000000 is stored as 2147483647, while the
            // size text is made from the full number.
            const int32_t bytes = int32_t(std::min<int64_t>(size, INT32_MAX));
            std::lock_guard<CLock> guard(SongDataLock());
            SetValue(kColumnByteSize, &bytes, true, sizeof(bytes));
        }
        SetSampleRateText(FormatSampleRateText(rate).c_str());
        // Lets CreateBufferReader hand out a reader. A corrupt mark set after this does not take
        // that back, but it does stop CreateTagWriter and the mirroring of edits.
        SetInformationReady(true);
        // Atoms that reach past the end, or units the tables place there:
        // the song plays, with silence where the data is missing.
        if ((mp4 && m_manager.IsMp4() && !m_manager.AllFit()) || m_extractor->GetDamagedUnits() > 0)
            SetCorrupt(true, kAtomsDoNotFitText);
        CloseFile();
    }
    SetTagsRead(true);
    SetMarkersRead(true);
    m_readingTags = true;
    DefaultTitleFromFileName();
    m_readingTags = false;
}

void CQtInfo::ReadProgramItems()
{
    // A damaged Markers2 text leaves the song readable, not corrupt.
    const bool wasCorrupt = IsCorrupt();
    using Reader = void (*)(CSongInfo*, const std::vector<uint8_t>&);
    static const std::pair<const char*, Reader> readers[] = {
        {"anal", qtitems::ReadAnalysis}, {"rvad", qtitems::ReadRelVolAd},   {"mark", qtitems::ReadMarkers},
        {"mrkr", qtitems::ReadMarkers2}, {"grid", qtitems::ReadBeatGrid},   {"gain", qtitems::ReadAutotags},
        {"vida", qtitems::ReadVideoAssoc}};
    for (const auto& [name, read] : readers)
        if (const auto item = m_manager.ReadTarvexItem(name))
            read(this, *item);
    // Only a mark set by the readers above is taken back; one that stood before them stays.
    if (IsCorrupt() && !wasCorrupt)
        SetCorrupt(false, nullptr);
}

CBufferReader* CQtInfo::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    if (!QTVNX::IsQuickTimeAvailable() || IsUnsupported())
        return nullptr;
    if (!m_extractor)
        m_extractor = std::make_unique<QTVNX::QtExtract>();
    if (!IsInformationReady())
        return nullptr;
    return new CQtBufferReader(this, cache, raisePriority);
}

CTagWriter* CQtInfo::CreateTagWriter()
{
    if (!QTVNX::IsQuickTimeAvailable() || IsUnsupported() || IsCorrupt())
        return nullptr;
    if (UsesSidecar())
        return new CQtXMLTagWriter(this);
    return new CQtTagWriter(this);
}

namespace {

std::mutex gSidecarPathsLock;
CQtInfo::SidecarPathsSource gSidecarPaths;

bool SidecarPathsOf(CSongInfo* song, std::u16string& metadata, std::u16string& overview)
{
    CQtInfo::SidecarPathsSource source;
    {
        // The source is copied under the lock and called outside it, so it may itself call
        // SetSidecarPathsSource without a deadlock.
        std::lock_guard<std::mutex> guard(gSidecarPathsLock);
        source = gSidecarPaths;
    }
    return source && source(song, metadata, overview);
}

} // namespace

void CQtInfo::SetSidecarPathsSource(SidecarPathsSource source)
{
    std::lock_guard<std::mutex> guard(gSidecarPathsLock);
    gSidecarPaths = std::move(source);
}

// The order matters: the sidecars are read from the old song's place, the write is queued, and
// only then are they moved. Nothing happens if this song has an MP4 tree of its own.
void CQtInfo::CopyFormatInfoFrom(CSongInfo* other)
{
    CSongInfo::CopyFormatInfoFrom(other);
    auto* previous = dynamic_cast<CQtInfo*>(other);
    if (previous == nullptr || previous == this || !previous->UsesSidecar() || m_manager.IsMp4())
        return;
    bool readMetadata = false, readOverview = false;
    std::u16string metadata, overview;
    if (SidecarPathsOf(other, metadata, overview)) {
        if (!metadata.empty())
            readMetadata = SendInternalMessage(kReadXMLMetadataAtPath, const_cast<char16_t*>(metadata.c_str()), this);
        if (!overview.empty())
            readOverview = SendInternalMessage(kReadXMLOverviewAtPath, const_cast<char16_t*>(overview.c_str()), this);
    }
    // The tags go to this song's file (or sidecar) as for a colour change.
    if (ISongWriterLink* writer = songrecord::WriterLink())
        writer->QueueFullWrite(this);
    std::pair<CSongInfo*, CSongInfo*> pair{other, this};
    std::u16string again, unused;
    // A sidecar moves only if it was read successfully. For the metadata the path is asked for
    // again, and an empty one cancels the move.
    if (readMetadata && SidecarPathsOf(other, again, unused) && !again.empty())
        SendInternalMessage(kMoveXMLMetadata, &pair, this);
    if (readOverview)
        SendInternalMessage(kMoveXMLOverview, &pair, this);
}

void CQtInfo::ReadOverviewFromTags()
{
    if (QTVNX::IsQuickTimeAvailable())
        OpenAtomTree();
    if (m_manager.IsMp4())
        if (const auto item = m_manager.ReadTarvexItem("over"))
            qtitems::ReadOverview(this, *item);
    m_sidecar = SendInternalMessage(kReadXMLOverview, this, this);
}

// The mirroring has to come before the base call, because SetMetadataText measures the growth
// against the text the column still holds.
void CQtInfo::SetTextWithSortKey(ColumnId column, const char16_t* text)
{
    const int index = QtItemIndexForColumn(column);
    if (index >= 0 && !m_readingTags)
        SetMetadataText(GetText(column), text, index);
    CSongInfo::SetTextWithSortKey(column, text);
}

void CQtInfo::SetMetadataText(const char16_t* current, const char16_t* text, int index)
{
    if (IsCorrupt() || text == nullptr)
        return;
    std::lock_guard<CLock> guard(SongDataLock());
    const std::string utf8 = WideToUtf8(text);
    // Counted in UTF-8 bytes, not characters: "Abc" to "Café" is 5 - 3 = 2. With no current text
    // the whole new length is growth, and a shorter text gives a negative number.
    const int32_t growth = current != nullptr ? int32_t(utf8.size()) - int32_t(WideToUtf8(current).size())
                                              : int32_t(utf8.size());
    if (index == 10)
        m_manager.SetGenre(utf8, growth);
    else
        m_manager.SetTextItem(utf8, growth, index);
}
