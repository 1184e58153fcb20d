#pragma once

// What the decoded-audio cache asks of the reader that fills it (the format
// readers above it implement this with their worker thread, see
// formats/BufferReader.h). The cache owns its filler: it starts it when it
// takes it, and stops and deletes it when it takes the next one or dies.
//
// Threads: GUI thread (the cache's owner). Stop returns once the filler's
// worker has been joined and no GUI tick touches it any more.
class CDecodedAudioFiller {
public:
    virtual ~CDecodedAudioFiller() = default;
    // Starts the worker; from then on every GUI tick may wake it.
    virtual bool Start() = 0;
    // Leaves the GUI tick and joins the worker.
    virtual bool Stop() = 0;
    // Whether the song's format (rate, length, channels) is applied to the
    // cache, so the filler may decode into it.
    virtual void SetFormatApplied(bool applied) = 0;
};
