#pragma once

#include "formats/TagWriter.h"

#include <string>
#include <vector>

class CQtInfo;

// CQtTagWriter: writes the text edits that the MP4 song record mirrored
// into its metadata manager (formats/QtMetaDataManager.h): a pending
// structure request first, then a pending grow request, then edits that
// "free" absorbed, and the program's items (formats/QtItems.h) in its
// freeform atom; each through a rewrite beside the file (the old file stays
// whole until the new one is synced and renamed over it).
//
// Threads: as every tag writer (one thread drives it).
class CQtTagWriter : public CTagWriter {
public:
    explicit CQtTagWriter(CQtInfo* song);

    // One step does the whole write; done afterwards, with HasError when a
    // route failed (GetLastError says why).
    void WriteAllTagsStep() override;
    const std::string& GetLastError() const { return m_lastError; }
    // In place (one positioned, synced write of the program's atom, when it
    // is the file's last atom): false when that cannot be done, and the
    // full write follows. Markers: "mark" and "mrkr"; gain: "gain", then
    // "rvad" only when "gain" was written.
    bool WriteMarkersInPlace() override;
    bool WriteGainInPlace() override;
    // "over": false when the song has no overview.
    bool WriteOverviewInPlace() override;
    // The picture file the song was given to embed (its pending art path)
    // becomes the "covr" item (8 zero bytes of type and locale, then the
    // image, at most 16 MB), through the rewrite beside the file.
    bool WriteAlbumArtInPlace() override;
    virtual bool WriteVideoAssocInPlace();
    virtual bool WriteBeatGridInPlace();

    // Off: only the text edits are written, through the routes that keep
    // everything but "moov" in place (the program's items stay as they are).
    void SetWriteItems(bool on) { m_withItems = on; }
    // The song's BPM (when not 0) into the "tmpo" item.
    virtual void StoreBpm();

private:
    bool WriteItemInPlace(const char* type, const std::vector<uint8_t>& bytes);

    CQtInfo* m_qt;
    bool m_withItems = true;
    std::string m_lastError;
};
