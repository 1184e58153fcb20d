#pragma once

#include <array>

// CJumpCrossfade: when a deck's read head jumps (a seek, a key-lock pull, a
// sync correction), the block after the jump plays the audio the head left
// on, fading out over the block by half a cosine, over the audio it jumped
// to. This keeps where the old head was and the old fragment's work areas.
//
// Threads: audio thread only, with the engine lock held.
class CJumpCrossfade {
public:
    static constexpr int kMaxFrames = 32;
    static constexpr int kWorkFrames = 2000;
    static constexpr int kTableSize = 4096;

    // The weight of the old fragment at table entry k (0..4095): 1 for the
    // first 3584 entries, then half a cosine down to 0.
    static float Weight(int k);

    CJumpCrossfade();

    // Forgets the last read (the next jump is not faded: nothing played).
    void Forget() { m_haveLastRead = false; }
    // Where the block that just played ended and whether it read audio.
    void Remember(double lastReadPosition, bool haveRead)
    {
        m_lastReadPosition = lastReadPosition;
        m_haveLastRead = haveRead;
    }
    // Whether a jump of the head now calls for a fade.
    bool FadesJump(bool positionChanged) const { return positionChanged && m_haveLastRead; }
    // The old head's read positions for a block, going on at its old step.
    void PlanOldHead(int frames, double oldStep);

    const double* OldPositions() const { return m_oldPositions.data(); }
    float* OldLeft() { return m_oldLeft.data(); }
    float* OldRight() { return m_oldRight.data(); }
    // The resampled, filtered old fragment (interleaved stereo).
    float* OldFragment() { return m_oldFragment.data(); }

    // Fades the old fragment out over `out` across the block.
    void FadeOut(float* out, int frames) const;

private:
    double m_lastReadPosition = 0.0; // song frames, last frame read in the previous block
    bool m_haveLastRead = false;
    std::array<double, kMaxFrames> m_oldPositions{};
    std::array<float, kWorkFrames> m_oldLeft{};
    std::array<float, kWorkFrames> m_oldRight{};
    std::array<float, 2 * kMaxFrames> m_oldFragment{};
};
