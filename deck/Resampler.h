#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// Reads stereo audio at fractional source positions, with one of five
// interpolation kinds: 0 cubic, 1 table windowed sinc (the engine's kind),
// 2 direct windowed sinc, 3 jittered envelope, 4 straight copy.
//
// Threads: one owner at a time. Process runs on the audio thread and
// allocates nothing (tables and the work buffer are made in the constructor);
// SetKind may be called from the owner's control thread between blocks.
class CResampler {
public:
    static constexpr int kCubic = 0;
    static constexpr int kTableSinc = 1;
    static constexpr int kDirectSinc = 2;
    static constexpr int kJitteredEnvelope = 3;
    static constexpr int kStraightCopy = 4;

    static constexpr int kTableEntriesPerTap = 410;
    static constexpr int kTableSize = 4102;
    static constexpr int kTaps = 20;

    CResampler();
    virtual ~CResampler() = default;

    int GetKind() const { return m_kind.load(std::memory_order_relaxed); }
    void SetKind(int kind) { m_kind.store(kind, std::memory_order_relaxed); }

    // left/right hold source frames from `base` on (element k is frame
    // base + k); positions[i] + offset is output frame i's read position in
    // source frames; out receives `frames` interleaved stereo frames. The
    // caller keeps 10 frames of margin before the lowest and after the
    // highest position.
    void Process(const float* left, const float* right, int64_t base, int frames, const double* positions,
                 float* out, double offset);

    // The source frames first .. first + frames - 1 as they are, for a block
    // read at the source's own rate on whole frames (rate 1.0): no
    // interpolation, so none of its error. Same buffers as Process.
    static void CopyWholeFrames(const float* left, const float* right, int64_t base, int frames, int64_t first,
                                float* out);

    // Kind 1's cut-off for a speed, in table entries per tap:
    // floor(((1 if speed < 1 else 1 / speed) - 0.03) x 410), at least 0.
    static int SincStepForSpeed(double speed);

    // Speed in source frames per output frame estimated from a call's
    // positions; a single-frame call keeps the previous call's estimate.
    double EstimateSpeed(int frames, const double* positions);

    const std::vector<float>& SincTable() const { return m_sinc; }
    const std::vector<float>& WindowTable() const { return m_window; }

private:
    void ProcessCubic(const float* left, const float* right, int64_t base, int frames, const double* positions,
                      float* out, double offset) const;
    void ProcessTableSinc(const float* left, const float* right, int64_t base, int frames,
                          const double* positions, float* out, double offset, int sincStep) const;
    void ProcessDirectSinc(const float* left, const float* right, int64_t base, int frames,
                           const double* positions, float* out, double offset) const;
    void ProcessEnvelope(const float* left, const float* right, int64_t base, int frames, const double* positions,
                         float* out, double offset, double speed);
    static void ProcessCopy(const float* left, const float* right, int frames, const double* positions,
                            float* out);

    static constexpr int kWorkFrames = 1024;

    std::atomic<int> m_kind{kTableSinc};
    double m_lastSpeed = 1.0;
    const std::vector<float>& m_sinc;   // shared by every resampler
    const std::vector<float>& m_window;
    std::vector<float> m_work; // kWorkFrames stereo frames for kind 3
};
