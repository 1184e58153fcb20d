#pragma once

#include "formats/ChunkedTagCopy.h"
#include "formats/TagWriter.h"

#include <cstdint>
#include <string>

class CAiffInfo;
class CID3TagHandler;

// CAiffTagWriter: puts a song's tags into the "ID3 " chunk of its AIFF
// file. In place when the tag fits its chunk, or grows at the end of the
// file when the chunk is the last one (chunk and FORM sizes follow).
// Otherwise the file is rewritten through a replacement beside it
// (platform/FileReplacement.h), one step of at most kCopyStep bytes per
// WriteAllTagsStep: the FORM header, every chunk but the old "ID3 " chunk
// (each odd-sized chunk keeps its pad byte), then a new padded "ID3 "
// chunk; a failure keeps the original.
//
// Threads: one thread at a time drives a writer (the song writer's thread).
class CAiffTagWriter : public CTagWriter {
public:
    static constexpr int64_t kCopyStep = 32768;
    enum State { kStart = 0, kCopying = 1, kWritingTag = 2 };

    CAiffTagWriter(CAiffInfo* song, CID3TagHandler* handler);
    ~CAiffTagWriter() override;

    void WriteAllTagsStep() override;
    bool WriteTagsInPlace() override;
    bool WriteGainInPlace() override;
    bool WriteOverviewInPlace() override;
    bool WriteMarkersInPlace() override;

private:
    std::FILE* OpenTagForPatching(int64_t& header, int64_t& size);
    std::string WritablePath() const;

    CID3TagHandler* m_handler;
    int m_state = kStart;
    bool m_copyFinished = true;
    int64_t m_oldTagHeader = -1;
    int64_t m_oldTagSize = 0;
    chunkedtags::CCopyPlan m_plan;
};
