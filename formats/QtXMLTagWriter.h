#pragma once

#include "formats/TagWriter.h"

#include <functional>
#include <optional>
#include <string>

// CQtXMLTagWriter: the tag writer of MP4/AAC songs whose file the program
// does not rewrite (no atom tree, or the song's data comes from its
// sidecar): it never opens the media file; it asks the music library to
// write the song's metadata and overview sidecars by sending
// kWriteXMLMetadata (1223) and then kWriteXMLOverview (1224), each with the
// song as data and the writer as sender. The write answers whether both
// sends were handled, and a full write is done after its one step.
//
// The song's chosen album art (its pending art path) is kept as a picture
// file beside the sidecar: the sidecar's path without its extension, with
// ".jpg" for a JFIF picture, ".png" for a PNG, no extension otherwise; the
// older ".jpg" and ".png" of that name are deleted first, and the sidecars
// are written again after the copy. The sidecar's path comes from the music
// library through SetSidecarPathSource; without one (or for a song that
// has no sidecar) no art is copied.
//
// Threads: as every tag writer (one thread drives it; the messages'
// receivers and the sidecar path source run on that thread).
class CQtXMLTagWriter : public CTagWriter {
public:
    // The metadata sidecar's path of a song (UTF-16; none when it has none).
    using SidecarPathSource = std::function<std::optional<std::u16string>(CSongInfo*)>;
    // Set once by the music library (an empty function removes it).
    static void SetSidecarPathSource(SidecarPathSource source);

    explicit CQtXMLTagWriter(CSongInfo* song);

    // WriteTagsInPlace, then done (HasError when a send was not handled).
    void WriteAllTagsStep() override;
    // The two sends; true when both were handled (true at once without a
    // song).
    bool WriteTagsInPlace() override;
    bool WriteGainInPlace() override { return WriteTagsInPlace(); }
    bool WriteOverviewInPlace() override { return WriteTagsInPlace(); }
    bool WriteMarkersInPlace() override { return WriteTagsInPlace(); }
    // WriteAlbumArt; always true (nothing of the art route is reported).
    bool WriteAlbumArtInPlace() override;
    void DiscardTemp() override {}

    // The picture copied beside the sidecar, then the sidecars written: the
    // copy's path, or none when the song has no sidecar or no picture, or
    // the copy failed (the older pictures may be gone then).
    std::optional<std::u16string> WriteAlbumArt();
};
