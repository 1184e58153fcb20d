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
