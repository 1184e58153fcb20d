#pragma once

// Audio between mixer blocks is interleaved stereo 32-bit float: frame i is
// the pair (left, right) at floats 2i and 2i + 1, full scale 1.0.
namespace audio {

// The longest callback any component is sized for. Decks render in steps of
// kDeckStepFrames; a source accumulates one whole callback, so callbacks
// longer than this are split by the caller before they reach the chains.
constexpr int kMaxCallbackFrames = 4096;
constexpr int kDeckStepFrames = 32;

} // namespace audio
