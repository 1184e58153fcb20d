#pragma once

#include <complex>
#include <cstddef>

// CRealFft: the forward transform of one real block of a fixed power-of-two
// size, planned once with FFTW (single precision) and then run as often as
// wanted on the object's own input and output buffers.
//
// Threads: planning (the constructor) and destroying a plan go through one
// process-wide lock, as FFTW's planner is not re-entrant; make the object on
// the thread that will use it (a reader thread, an analysis thread), never on
// the audio thread. Forward touches only the object's own buffers and
// allocates nothing; one object is used by one thread at a time.
class CRealFft {
public:
    // size: a power of two from 16 to 65536.
    explicit CRealFft(int size);
    ~CRealFft();
    CRealFft(const CRealFft&) = delete;
    CRealFft& operator=(const CRealFft&) = delete;

    // False when the plan could not be made (Forward then yields zeros).
    bool IsValid() const { return m_plan != nullptr; }
    int Size() const { return m_size; }

    // The size real samples the next Forward transforms (16-byte aligned).
    float* Input() { return m_input; }
    // Unnormalised DFT (e^-2 pi i kn/N) of the input: bins 0..size/2.
    void Forward();
    const std::complex<float>* Output() const { return m_output; }

private:
    int m_size;
    float* m_input = nullptr;
    std::complex<float>* m_output = nullptr;
    void* m_plan = nullptr;
};

// CRealFftPair: the power spectra of two real blocks of one power-of-two size
// (a left and a right channel) from one complex transform of size points,
// the first block as the real part and the second as the imaginary part,
// which costs about half of two real transforms. Planned once with FFTW
// (single precision), like CRealFft, under the same lock and with the same
// thread rules; Forward and Power allocate nothing.
class CRealFftPair {
public:
    // size: a power of two from 16 to 65536.
    explicit CRealFftPair(int size);
    ~CRealFftPair();
    CRealFftPair(const CRealFftPair&) = delete;
    CRealFftPair& operator=(const CRealFftPair&) = delete;

    // False when the plan could not be made (Forward then yields zeros).
    bool IsValid() const { return m_plan != nullptr; }
    int Size() const { return m_size; }

    // The two blocks of the next Forward, interleaved: 2 x size floats,
    // first[0], second[0], first[1], second[1], ... (16-byte aligned).
    float* Input() { return m_input; }
    void Forward();
    // |X_first[k]|^2 and |X_second[k]|^2 of the unnormalised DFT for the bins
    // k in [firstBin, endBin), 0 <= firstBin <= endBin <= size / 2 + 1, into
    // first[k - firstBin] and second[k - firstBin].
    void Power(int firstBin, int endBin, float* first, float* second) const;

private:
    int m_size;
    float* m_input = nullptr;
    float* m_output = nullptr; // size complex values
    void* m_plan = nullptr;
};
