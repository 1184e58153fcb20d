#pragma once

#include <array>
#include <cstdint>

// CJumpCrossfade: when a deck's read head jumps (a seek, a key-lock pull, a
// sync correction, a loop or a cue), the audio it left fades out over the
// audio it jumped to. Two fades:
//  - the one-block fade: the block after the jump plays the old head on
//    (read from the decoded blocks, or from the cache's snapshot when the
//    cache has just released it), fading out over the block by half a
//    cosine;
//  - the running fade: a jump to audio not decoded yet is bridged by the
//    cache's snapshot (the old audio re-based to the new position); the old
//    fragment then plays on from the snapshot for 64 blocks and fades out
//    over the last eight of them (weights 1 for the first 3584 of the 4096
//    table entries), whenever the decoded audio arrives meanwhile.
// The weights come from one 4096-entry table walked in 16.16 fixed point.
//
// Threads: audio thread only, with the engine lock held.
class CJumpCrossfade {
public:
    static constexpr int kMaxFrames = 32;
    static constexpr int kWorkFrames = 2000;
    static constexpr int kTableSize = 4096;
    static constexpr int kRunningBlocks = 64;

    // The weight of the old fragment at table entry k (0..4095): 1 for the
    // first 3584 entries, then half a cosine down to 0.
    static float Weight(int k);

    // Where one block's fade walks the table: 16.16 index of the first frame
    // and the per-frame increment.
    struct SPlan {
        uint32_t start = 0;
        uint32_t step = 0;
    };
    // `counter`: blocks left of a running fade (64 at its first block; 0
    // without one: the one-block fade covers the cosine within the block).
    // `fragment`: the old fragment cannot be read past this block, so the
    // running fade's rest is taken within it. Every frame's index stays
    // inside the table for frames 1..32 and any counter (clamped to 0..64).
    static SPlan Plan(int counter, bool fragment, int frames);
    // The table entry frame i of a plan reads.
    static int EntryOf(const SPlan& plan, int i);

    CJumpCrossfade();

    // Forgets the last read and ends a running fade (the next jump is not
    // faded: nothing played).
    void Forget()
    {
        m_haveLastRead = false;
        m_counter = 0;
    }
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
    // The old fragment's read positions in the snapshot: the new head's
    // positions moved by the snapshot's sub-frame fraction.
    void PlanSnapshotHead(const double* positions, int frames, double fraction);

    // Running fade: blocks left (0 when none runs).
    int Counter() const { return m_counter; }
    void StartRunning() { m_counter = kRunningBlocks; }
    void EndRunning() { m_counter = 0; }
    // After a block of the running fade (to 0 at once with `fragment`).
    void StepRunning(bool fragment) { m_counter = fragment ? 0 : m_counter > 0 ? m_counter - 1 : 0; }

    const double* OldPositions() const { return m_oldPositions.data(); }
    float* OldLeft() { return m_oldLeft.data(); }
    float* OldRight() { return m_oldRight.data(); }
    // The resampled, filtered old fragment (interleaved stereo).
    float* OldFragment() { return m_oldFragment.data(); }

    // out = old fragment x w + out x (1 - w), w from the table as planned.
    void FadeOut(float* out, int frames, const SPlan& plan) const;

private:
    double m_lastReadPosition = 0.0; // song frames, last frame read in the previous block
    bool m_haveLastRead = false;
    int m_counter = 0;
    std::array<double, kMaxFrames> m_oldPositions{};
    std::array<float, kWorkFrames> m_oldLeft{};
    std::array<float, kWorkFrames> m_oldRight{};
    std::array<float, 2 * kMaxFrames> m_oldFragment{};
};
