#pragma once

#include "formats/QtExtract.h"
#include "formats/QtMetaDataManager.h"
#include "library/songs/SongInfo.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// CQtInfo: the song record of an MP4/M4A track and of a raw ADTS .aac
// stream (and of the video files the library may hold). It reads the length,
// rate and tags through the decoding layer (formats/QtExtract.h) and the
// atom tree through the metadata manager (formats/QtMetaDataManager.h),
// mirrors the user's text edits into the file's metadata items (in memory,
// until the MP4 tag writer writes them), and makes the format's buffer
// reader (formats/QtBufferReader.h).
//
// A raw AAC stream (no "ftyp") is no MP4 file but is not corrupt either:
// the atom tree and its items are skipped, and length and rate come from
// the stream. An MP4 file whose top-level atoms do not all fit the file is
// marked "Audio data may be corrupt." and still plays.
//
// Threads: ReadSongInfo, OpenAtomTree and ReadOverviewFromTags run on the
// thread that reads the song's tags; the text setters run on the GUI thread
// and edit the manager under the song data lock; the artwork list has its
// own lock.
class CQtInfo : public CSongInfo {
public:
    static constexpr const char16_t* kQuickTimeMissingText = u"QuickTime to be installed";
    static constexpr const char16_t* kStructureText = u"Corrupt file: This file's structure is incorrect";
    static constexpr const char16_t* kAtomsDoNotFitText =
        u"Corrupt file: File structure is incorrect. Audio data may be corrupt.";
    static constexpr uint32_t kVideoStatusBit = 0x40;

    CQtInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded);
    ~CQtInfo() override;

    void ReadSongInfo() override;
    CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority) override;
    // The MP4 tag writer (formats/QtTagWriter.h) for a file whose atom tree
    // was read, the sidecar writer (formats/QtXMLTagWriter.h) for the rest
    // (a raw AAC stream); none for a corrupt or unsupported song.
    CTagWriter* CreateTagWriter() override;
    bool OpenFile() override;
    void CloseFile() override;
    void ReadOverviewFromTags() override;
    // The base copy; then, when the replaced song's tags lived in its
    // sidecars and this song's file gave no MP4 atom tree, the sidecars are
    // read into this song, it is queued for a full tag write, and the
    // sidecars move to this song's place.
    void CopyFormatInfoFrom(CSongInfo* other) override;
    void SetPath(const char16_t* path) override;
    void SetTextWithSortKey(ColumnId column, const char16_t* text) override;

    void OpenAtomTree();
    // Mirrors a column's new text into the item of that index (growth from
    // the UTF-8 lengths of the current and the new text).
    void SetMetadataText(const char16_t* current, const char16_t* text, int index);
    bool UsesSidecar() const { return m_sidecar || !m_atomTreeRead; }

    QTVNX::CQtMetaDataManager& GetManager() { return m_manager; }
    bool IsAtomTreeRead() const { return m_atomTreeRead; }
    bool IsOpen() const { return m_open; }
    std::vector<int64_t> GetArtworkOffsets();
    void SetAtomTreeStale(bool stale) { m_atomTreeStale = stale; }
    bool IsAtomTreeStale() const { return m_atomTreeStale; }

    // The program's items of its freeform atom: analysis, gain adjustment,
    // markers, Markers2, beat grid, auto tags, video association.
    void ReadProgramItems();

    // Where a song's metadata and overview sidecars lie; false when the
    // paths cannot be formed. The library installs it (library/
    // MetadataManager.h); without one no sidecar is handed over.
    using SidecarPathsSource = std::function<bool(CSongInfo*, std::u16string& metadata, std::u16string& overview)>;
    static void SetSidecarPathsSource(SidecarPathsSource source);

private:
    void ApplyVideoFlag();

    std::mutex m_artworkLock;
    std::vector<int64_t> m_artwork;
    QTVNX::CQtMetaDataManager m_manager;
    std::string m_utf8Path;
    bool m_open = false;
    std::unique_ptr<QTVNX::QtExtract> m_extractor;
    bool m_atomTreeRead = false;
    bool m_sidecar = false;
    bool m_atomTreeStale = false;
    // Set while the record fills its own columns from the file: nothing is
    // mirrored back into the items then.
    bool m_readingTags = false;
};

// The item index a column's text is kept in (-1 for none); genre (10) goes
// through SetGenre.
int QtItemIndexForColumn(ColumnId column);

// Video file types: .dv .mov .avi .flv .mp4 .mpg .m4v .swf .qtz .3gp .mpeg
// (length 0 means the whole text; false for 4 characters or fewer).
bool IsVideoFileName(const char16_t* path, size_t length = 0);
// The library's "Import AAC Files" option (the setting
// "Library_Quicktime_Support", on unless stored off). Set by the library
// when the option changes.
bool IsImportAacFilesOn();
void SetImportAacFiles(bool on);
// .m4a and .aac while the option is on, video types with allowVideo; never a
// dot file. With report: video paths are refused, and a missing decoding
// layer is shown on the status bar.
bool IsQuickTimeImportable(const char16_t* path, bool report, bool allowVideo);
