#pragma once

#include "formats/ChunkedTagCopy.h"
#include "formats/TagWriter.h"

#include <cstdint>
#include <string>

class CID3TagHandler;
class CWaveInfo;

// CWaveTagWriter: puts a song's tags into the "id3 " chunk of its WAV file.
// The full write first tries the append route: a file without a tag chunk
// whose RIFF size covers the whole file gets a new chunk appended and its
// RIFF size set; a file whose tag chunk is the last thing in it gets the new
// tag over the old one (the rest of a larger old chunk zero-filled) or a
// grown chunk. Only bytes at and after the tag chunk change, never the
// audio. The RIFF size is set before the chunk is written, so that a stop
// in between leaves the old tag for every reader, and the next write (or
// the rewrite) takes such a file. Otherwise the file is rewritten through a replacement beside it
// (platform/FileReplacement.h), one step of at most kCopyStep bytes per
// WriteAllTagsStep: every chunk but the old tag, the "IART" chunk and the
// INFO items the tag now carries, then the new "id3 " chunk; a failure keeps
// the original. A file whose RIFF size does not match its length (bytes
// after the RIFF data other than a tag chunk) and that the append route
// does not take is left alone with the error flag set. SetRewriteOnly
// skips the append route: the full write then always goes through the
// replacement.
//
// Threads: one thread at a time drives a writer (the song writer's thread);
// the handler belongs to that thread while it writes.
class CWaveTagWriter : public CTagWriter {
public:
    static constexpr int64_t kCopyStep = 32768;
    enum State { kStart = 0, kCopying = 1, kFinishing = 2, kReplacing = 3, kDone = 4, kFailed = 5 };

    CWaveTagWriter(CWaveInfo* song, CID3TagHandler* handler);
    ~CWaveTagWriter() override;

    void WriteAllTagsStep() override;
    bool WriteTagsInPlace() override;
    bool WriteGainInPlace() override;
    bool WriteOverviewInPlace() override;
    bool WriteMarkersInPlace() override;

    // The quick full write (tried by the first step); true when written.
    bool WriteTagAppended();
    int GetState() const { return m_state; }
    // True when the last full write took the append route.
    bool UsedAppendRoute() const { return m_appended; }

private:
    // The file's chunks as the writer sees them.
    struct Layout {
        bool riff = false;
        int64_t fileSize = 0;
        int64_t riffSize = 0;
        int64_t tagHeader = -1; // the "id3 " chunk's header offset
        int64_t tagSize = 0;    // its stored size
        bool tagAfterRiff = false; // the tag chunk follows the RIFF data
        int64_t chunksEnd = 0;     // where the walk of the RIFF data ended
        bool infoHasKnownItem = false;
        bool incomplete = false;
    };
    // The RIFF size claims more than the file holds and the chunks end at
    // the file's end: a tag write stopped after setting the size.
    static bool EndsAtStoppedWrite(const Layout& layout);
    // The RIFF data is the whole file, or the file is one of the two above
    // (a stopped write, a tag appended after the RIFF data).
    static bool IsWhole(const Layout& layout);
    bool ScanLayout(const std::string& path, Layout& layout, chunkedtags::CCopyPlan* plan);
    bool IsKnownItem(uint32_t id) const;
    // Opens the song's file for an in-place change, positioned on the tag
    // of its "id3 " chunk when the tag lies inside the chunk.
    std::FILE* OpenTagForPatching();
    std::string WritablePath() const;

    CWaveInfo* m_wave;
    CID3TagHandler* m_handler;
    int m_state = kStart;
    bool m_appended = false;
    Layout m_layout;
    chunkedtags::CCopyPlan m_plan;
};
