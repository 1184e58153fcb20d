#pragma once

#include <cstdint>

// CBufferParameters: the span of time a player's decoded-audio cache covers
// and the sizes that follow from it. The owner fills spanMs, maxSampleRate
// and analysisFramesPerSecond and calls SetFromSpan for the rest.
//
// A plain value owned by a deck or sample slot; changed only on the GUI
// thread while the cache's reader is stopped.
struct CBufferParameters {
    int32_t blockCount = 0;              // 64, 128, 256 or 512
    int32_t maxFramesPerBlock = 0;       // frames of one block at maxSampleRate
    int32_t spanMs = 0;                  // time the cache covers
    int32_t maxSampleRate = 0;           // largest rate a block is sized for
    int32_t analysisFramesPerBlock = 0;
    int32_t analysisFramesPerSecond = 0;
    float blockSeconds = 0.0f;           // duration of one block

    // blockCount from spanMs (64 up to 7500 ms, 128 up to 15000, 256 up to
    // 45000, else 512), then the per-block sizes, all from the whole
    // milliseconds per block.
    void SetFromSpan();
    // Milliseconds per block (spanMs div blockCount); 0 without blocks.
    int32_t MillisecondsPerBlock() const;
    // Duration of one analysis frame at that rate in seconds; 0 for a rate
    // of 0 or less or without analysis frames.
    double SecondsPerAnalysisFrame(double sampleRate) const;

    // The records of a deck (60 s) and a sample slot (7.5 s), completed.
    static CBufferParameters ForDeck();
    static CBufferParameters ForSampleSlot();
};
