#pragma once

#include "core/MessageBus.h"

#include <cstddef>
#include <string>
#include <utility>

class CSongInfo;

// Sidecar files of a track, kept in the library folder of the track's drive:
// "<library folder>/Metadata" followed by the track's folders below its
// drive root, and in it "<file name>.xml" (the track's columns, gain,
// colour, album-art reference, cue markers and loops under the root
// "VNXMetadata") and "<file name>.ovb" (the bytes 1 and 5, then the 240
// overview rows of 16 bytes each).
//
// Every write goes beside the old file and is renamed over it; an XML file
// that cannot be parsed is kept as "<name>.bad" before a fresh one is
// written. The track colour has its own element "TrackColor"; "Label" is
// the record label, read as a colour only when it holds "0x..." and no
// "TrackColor" exists (files written before the colour had its element).
//
// Threads: any thread but the audio thread; the song's columns and markers
// change through the song record's own locks.
class CMetadataHandler {
public:
    static constexpr size_t kMaxPath = 2048;
    // Sidecars read larger than this, or nested deeper, are refused.
    static constexpr size_t kMaxXmlBytes = 4u << 20;
    static constexpr int kMaxXmlDepth = 16;

    // The track's metadata folder (the "Metadata" root made, one level, when
    // missing); empty when the track has none.
    static std::u16string GetTrackMetadataFolder(CSongInfo* song);
    static std::u16string GetMetadataXmlPath(CSongInfo* song);
    static std::u16string GetMetadataOverviewPath(CSongInfo* song);
    // Makes the folder of the XML sidecar, with every missing parent, when
    // the sidecar does not exist yet; false when the track has no sidecar
    // path or the folder cannot be made.
    static bool PrepareMetadataXmlPath(CSongInfo* song);

    // False when the file could not be written (the old one is then kept).
    static bool WriteMetadataXml(const std::u16string& path, CSongInfo* song);
    // False when the file is missing, refused or cannot be parsed.
    static bool ReadMetadataXml(const std::u16string& path, CSongInfo* song);
    // False when the song has no overview or the file could not be written.
    static bool WriteOverviewFile(const std::u16string& path, CSongInfo* song);
    // Reads the rows into the song's overview (made first only with
    // `create`); the overview-complete flag is set when every row is filled
    // afterwards, and cleared by any failure.
    static bool ReadOverviewFile(const std::u16string& path, CSongInfo* song, bool create);
};

// Walks the path and makes every missing folder along it, then the path
// itself; false when one can neither be found nor made.
bool MakeDirectoryTree(const std::u16string& path);

// The data of kMoveXMLMetadata and kMoveXMLOverview: the sidecar of the first
// song moves to the sidecar path of the second.
using MetadataMovePair = std::pair<CSongInfo*, CSongInfo*>;

// CMetadataManager: the program's one reader and writer of sidecars, made
// at its start-up step. It answers the metadata messages on the thread that
// delivers them:
//   kWriteXMLMetadata, kWriteXMLOverview, kReadXMLMetadata, kReadXMLOverview
//       data: the song;
//   kReadXMLMetadataAtPath, kReadXMLOverviewAtPath
//       data: the path (const char16_t*), sender: the song;
//   kDeleteXMLMetadataAtPath, kDeleteXMLOverviewAtPath
//       data: the path (const char16_t*), moved to the trash;
//   kMoveXMLMetadata, kMoveXMLOverview
//       data: a MetadataMovePair.
// While it exists it also gives the MP4 sidecar tag writer its sidecar paths.
class CMetadataManager : public CMessageReceiver {
public:
    CMetadataManager();
    ~CMetadataManager() override;
    CMetadataManager(const CMetadataManager&) = delete;
    CMetadataManager& operator=(const CMetadataManager&) = delete;

    bool OnMessage(int32_t id, void* data, void* sender) override;
};

extern CMetadataManager* gMetadataManager;

// Plugs the manager into its start-up step (core/GlobalManagers.h).
void InstallMetadataManagerHooks();
