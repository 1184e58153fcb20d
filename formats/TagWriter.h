#pragma once

#include "core/ThreadedTask.h"
#include "platform/FileReplacement.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

class CSongInfo;

// The read-only test every writer's constructor runs: read-only when the
// song has no path, its file cannot be found, or no write permission bit is
// set on it. When the answer differs from the song's remembered flag, the
// flag and bit 0x100 of the status column follow it (no notification).
// Answers "writable" (true) or not.
bool CheckSongWritable(CSongInfo* song);

// CTagWriter: the base of every format's tag writer, made by the song
// record's CreateTagWriter for one write and deleted afterwards. Quick
// in-place updates answer whether they succeeded; the full rewrite copies
// the file into a replacement beside the song (platform/FileReplacement.h)
// with the new tags, one small step per WriteAllTagsStep, and then puts it
// in place (synced, mode and owner kept, renamed over the original; never a
// delete first). Abandoning a writer between steps leaves the original
// untouched and no temporary file behind.
//
// Threads: one thread at a time drives a writer (the song writer's thread,
// or the writer's own worker when it was started as a threaded task);
// progress and done are atomics that other threads may read.
class CTagWriter : public CThreadedTask {
public:
    // The worker body is given only when a song is given.
    explicit CTagWriter(CSongInfo* song);
    // Closes both streams; a temporary file still present is deleted.
    ~CTagWriter() override;

    float GetPriority(uint32_t) override { return 0.0f; }
    // One worker step: WriteAllTagsStep.
    void DoWork() override { ThreadStep(); }
    virtual void ThreadStep() { WriteAllTagsStep(); }

    // One step of the full rewrite.
    virtual void WriteAllTagsStep() = 0;
    virtual bool WriteTagsInPlace() { return false; }
    virtual bool WriteGainInPlace() { return false; }
    virtual bool WriteOverviewInPlace() { return false; }
    virtual bool WriteMarkersInPlace() { return false; }
    virtual bool WriteAlbumArtInPlace() { return false; }
    // Closes the temporary file and deletes it.
    virtual void DiscardTemp();
    bool IsDone() const { return m_done.load(std::memory_order_acquire); }
    float GetProgress() const { return m_progress.load(std::memory_order_relaxed); }
    // Closes the source, lets the song close its file, then puts the
    // temporary file in place of the song's file (keeping its mode and
    // owner; a symlinked song's target is replaced). False, with the song's
    // file untouched and the reason in GetReplaceError(), when anything
    // fails; the temporary file is gone afterwards in every case.
    virtual bool ReplaceOriginal();

    // error |= either stream's error indicator; answers whether the source
    // is in error.
    bool CheckFileErrors();
    bool HasError() const { return m_error; }
    // The temporary file's path (UTF-8), empty when none is open.
    const std::string& GetTempPath() const { return m_replacement.TemporaryPath(); }
    // Why the temporary file could not be made, written or put in place
    // (empty when it could).
    const std::string& GetReplaceError() const { return m_replacement.Error(); }

    // The full write always goes through the replacement beside the file,
    // never a quicker route of the format that changes the file in place.
    void SetRewriteOnly(bool on) { m_rewriteOnly = on; }

    // Asked during a long copy that cannot be cut into steps (true: stop
    // now); the writer then drops its new file, leaves the song's file as
    // it was and ends done with the error flag and Abandoned() set.
    void SetAbandonCheck(std::function<bool()> check) { m_abandonCheck = std::move(check); }
    bool ShouldAbandon() const { return m_abandonCheck && m_abandonCheck(); }
    bool Abandoned() const { return m_abandoned; }

    // The thread procedure: wait without time-out, step unless stopped.
    static void TagWriterThreadProc(CThreadedTask& task);

protected:
    // Opens the song's file "rb" when the song is writable; true when open.
    bool OpenSource();
    // Starts the replacement of the song's file: the temporary file beside
    // the song's (resolved) file, the song's path followed by ".tmp" (a
    // stale one of that name removed), never through a planted link.
    bool CreateTemp();
    // Writes all bytes; a short write sets the error flag.
    bool WriteTemp(const void* bytes, size_t length);
    // The temporary file as a stream (null when none is open).
    std::FILE* TempStream() const { return m_replacement.Stream(); }
    void CloseSource();
    void Finish() { m_progress = 1.0f; m_done.store(true, std::memory_order_release); }

    CSongInfo* m_song;
    std::atomic<float> m_progress{0.0f};
    std::atomic<bool> m_done{false};
    FILE* m_source = nullptr;
    platform::CFileReplacement m_replacement;
    bool m_error = false;
    bool m_rewriteOnly = false;
    bool m_abandoned = false;
    std::function<bool()> m_abandonCheck;
};
