#pragma once

#include "formats/TagWriter.h"

#include <cstdint>
#include <string>

class CSongInfo;
class CID3TagHandler;

// CMp3TagWriter: puts a song's tags into its MP3 file. When the ID3v2 tag
// at the start has room, the tag is rewritten in place; otherwise the whole
// file is rewritten: a replacement beside it (platform/FileReplacement.h)
// gets the new tag, the audio copied exactly and, when the file had one, a
// new ID3v1 block, and is put in place of the original. Any failure leaves
// the original as it was. An in-place change is one positioned write of the
// whole tag, synced, so a stopped process leaves the old tag or the new
// (an ID3v1 block, when there is one, follows in a second write: stopped
// between the two, the file holds the new ID3v2 tag, which readers prefer).
//
// As a CTagWriter for one song (whose path names the file) and the handler
// that read it: the full rewrite runs one small step per WriteAllTagsStep
// (0: the new tag, then the audio, one chunk of kCopyChunk bytes a step, and
// the new ID3v1 block; then one call that installs or discards the result);
// the in-place updates first drop the temporary file and the source.
//
// Threads: one writer at a time per file (the song writer's thread).
class CMp3TagWriter : public CTagWriter {
public:
    // The handler (not owned, outliving the writer) must hold the state of a
    // read of the song's file. Opens the file and the temporary file beside
    // it when the song is writable; otherwise the full rewrite ends at once
    // with the error flag set and the file untouched.
    CMp3TagWriter(CSongInfo* song, CID3TagHandler* handler);
    ~CMp3TagWriter() override;

    void WriteAllTagsStep() override;
    bool WriteTagsInPlace() override;
    bool WriteGainInPlace() override;
    bool WriteOverviewInPlace() override;
    bool WriteMarkersInPlace() override;

    bool IsCopying() const { return m_copying; }

    // The handler must hold the state of a read of this file (ReadTags).
    static bool WriteTags(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler);
    // The full rewrite alone.
    static bool RewriteFile(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler);
    // In place only (false when the tag has no room or the item is absent:
    // the caller then rewrites the file). WriteTagsInPlace also writes the
    // ID3v1 block again at its place when the last read found one.
    static bool WriteTagsInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler);
    static bool WriteGainInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler);
    static bool WriteOverviewInPlace(const std::string& utf8Path, CID3TagHandler& handler);
    // The Markers_ item, then the Markers2 item; true when both were written.
    static bool WriteMarkersInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler);

    static constexpr int64_t kCopyChunk = 131072;

private:
    // Ends the rewrite with the error flag set; the next step discards.
    void FailRewrite();
    // After a failed in-place write: the full rewrite starts afresh at the
    // next step (or fails at once when the files cannot be opened). False.
    bool RearmRewrite();
    std::string SongPath() const;
    // The song's path when its file is writable, else empty.
    std::string WritablePath() const;

    CID3TagHandler* m_handler;
    bool m_nothingPending = true;
    bool m_copying = false;
    bool m_writeId3v1 = false;
    int64_t m_bytesLeft = 0;
    int64_t m_bytesTotal = 0;
    // New audio start minus old: how far the rewrite moves the frames.
    int64_t m_audioShift = 0;
};
