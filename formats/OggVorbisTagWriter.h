#pragma once

#include "formats/TagWriter.h"

#include <memory>
#include <string>
#include <vector>

#include <ogg/ogg.h>

struct OggRewriteState;

// COggVorbisTagWriter: writes a song's tags into its Ogg Vorbis file by
// replacing the stream's comment header. The temporary file gets the
// identification header, a new comment header built from the song and the
// file's other comments, the codebooks header, then every audio packet again
// (granule positions kept consistent), then whatever follows the first
// logical stream, unchanged; then it replaces the song's file. There is no
// in-place update: every change is a full rewrite, in steps (0 headers,
// 1 audio packets, 256 per call, 2 end of stream and the rest, 3 clean up,
// then one call that installs or discards the result).
//
// Threads: as CTagWriter: one thread at a time drives it.
class COggVorbisTagWriter : public CTagWriter {
public:
    explicit COggVorbisTagWriter(CSongInfo* song);
    ~COggVorbisTagWriter() override;

    void WriteAllTagsStep() override;
    void DiscardTemp() override;

    int GetStep() const { return m_step; }
    // The rewrite's last error text, empty when none.
    const std::string& GetLastError() const { return m_lastError; }

    // The Vorbis I comment header packet of a vendor text and comments.
    static std::vector<unsigned char> BuildCommentHeader(const std::vector<std::string>& comments, const std::string& vendor);

private:
    bool WritePage(const ogg_page& page);
    void FailRewrite();
    void FinishRewrite();

    bool m_nothingPending = true;
    std::unique_ptr<OggRewriteState> m_state;
    int m_step = 0;
    ogg_stream_state m_out{};
    bool m_outInitialised = false;
    std::vector<unsigned char> m_commentHeader;
    int64_t m_granule = 0;
    long m_previousBlock = 0;
    bool m_needsFlush = false;
    bool m_needsPageOut = false;
    std::string m_lastError;
};
