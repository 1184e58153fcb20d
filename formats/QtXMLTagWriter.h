#pragma once

#include "formats/TagWriter.h"

// CQtXMLTagWriter: the tag writer of MP4/AAC songs whose file the program
// does not rewrite (no atom tree, or the song's data comes from its
// sidecar): it never opens the media file; it asks the music library to
// write the song's metadata and overview sidecars by sending
// kWriteXMLMetadata (1223) and then kWriteXMLOverview (1224), each with the
// song as data and the writer as sender. The write answers whether both
// sends were handled, and a full write is done after its one step.
//
// Threads: as every tag writer (one thread drives it; the messages'
// receivers run on that thread).
class CQtXMLTagWriter : public CTagWriter {
public:
    explicit CQtXMLTagWriter(CSongInfo* song);

    // WriteTagsInPlace, then done (HasError when a send was not handled).
    void WriteAllTagsStep() override;
    // The two sends; true when both were handled (true at once without a
    // song).
    bool WriteTagsInPlace() override;
    bool WriteGainInPlace() override { return WriteTagsInPlace(); }
    bool WriteOverviewInPlace() override { return WriteTagsInPlace(); }
    bool WriteMarkersInPlace() override { return WriteTagsInPlace(); }
    // The album art beside the sidecar needs the sidecar's path, which the
    // music library does not offer the formats yet: the sidecars are
    // written again, nothing more.
    bool WriteAlbumArtInPlace() override { return WriteTagsInPlace(); }
    void DiscardTemp() override {}
};
