#include "audio/dsp/RealFft.h"

#include "core/Float4.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace {

// FFTW's planner and plan destruction are not thread-safe; executing a plan is.
std::mutex& PlannerLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

CRealFft::CRealFft(int size) : m_size(size)
{
    if (size < 16 || size > 65536 || (size & (size - 1)) != 0)
        return;
    std::lock_guard<std::mutex> guard(PlannerLock());
    m_input = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(size)));
    m_output = static_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<size_t>(size / 2 + 1)));
    if (m_input == nullptr || m_output == nullptr)
        return;
    // FFTW_ESTIMATE: a plan chosen without timing runs, so the same machine
    // always computes the same figures (a measured plan may differ run to
    // run) and no track load waits for measurements.
    m_plan = fftwf_plan_dft_r2c_1d(size, m_input, reinterpret_cast<fftwf_complex*>(m_output),
                                   FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    std::fill_n(m_input, size, 0.0f);
    std::fill_n(m_output, size / 2 + 1, std::complex<float>());
}

CRealFft::~CRealFft()
{
    std::lock_guard<std::mutex> guard(PlannerLock());
    if (m_plan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    fftwf_free(m_input);
    fftwf_free(m_output);
}

void CRealFft::Forward()
{
    if (m_plan != nullptr)
        fftwf_execute(static_cast<fftwf_plan>(m_plan));
}

CRealFftPair::CRealFftPair(int size) : m_size(size)
{
    if (size < 16 || size > 65536 || (size & (size - 1)) != 0)
        return;
    std::lock_guard<std::mutex> guard(PlannerLock());
    const size_t floats = 2 * static_cast<size_t>(size);
    m_input = static_cast<float*>(fftwf_malloc(sizeof(float) * floats));
    m_output = static_cast<float*>(fftwf_malloc(sizeof(float) * floats));
    if (m_input == nullptr || m_output == nullptr)
        return;
    // FFTW_ESTIMATE for the reasons given at CRealFft.
    m_plan = fftwf_plan_dft_1d(size, reinterpret_cast<fftwf_complex*>(m_input), reinterpret_cast<fftwf_complex*>(m_output),
                               FFTW_FORWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    std::fill_n(m_input, floats, 0.0f);
    std::fill_n(m_output, floats, 0.0f);
}

CRealFftPair::~CRealFftPair()
{
    std::lock_guard<std::mutex> guard(PlannerLock());
    if (m_plan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    fftwf_free(m_input);
    fftwf_free(m_output);
}

void CRealFftPair::Forward()
{
    if (m_plan != nullptr)
        fftwf_execute(static_cast<fftwf_plan>(m_plan));
}

void CRealFftPair::Power(int firstBin, int endBin, float* first, float* second) const
{
    // With z = x + i y and Z its transform, X[k] = (Z[k] + conj Z[N-k]) / 2
    // and Y[k] = (Z[k] - conj Z[N-k]) / 2i; the quarter of each squared
    // magnitude is exact in binary.
    if (m_output == nullptr) {
        std::fill(first, first + std::max(0, endBin - firstBin), 0.0f);
        std::fill(second, second + std::max(0, endBin - firstBin), 0.0f);
        return;
    }
    const float* z = m_output;
    const int n = m_size;
    auto scalar = [&](int k) {
        const int m = (n - k) & (n - 1);
        const float re = z[2 * k], im = z[2 * k + 1];
        const float mirrorRe = z[2 * m], mirrorIm = z[2 * m + 1];
        const float xr = re + mirrorRe, xi = im - mirrorIm;
        const float yr = im + mirrorIm, yi = mirrorRe - re;
        first[k - firstBin] = 0.25f * (xr * xr + xi * xi);
        second[k - firstBin] = 0.25f * (yr * yr + yi * yi);
    };
    int k = firstBin;
    if (k == 0 && k < endBin)
        scalar(k++);
    // Four bins at a time (two complex values a vector), the mirror bins
    // N - k read backwards: with S = Z[k] + Z[N-k] and D = Z[k] - Z[N-k]
    // (each as re, im), |X|^2 = S.re^2 + D.im^2 and |Y|^2 = S.im^2 + D.re^2,
    // the same operations as above.
    for (; k + 4 <= endBin; k += 4) {
        const Float4 z0 = Load4(z + 2 * k), z1 = Load4(z + 2 * k + 4);
        const Float4 m0 = Load4(z + 2 * (n - k - 1)), m1 = Load4(z + 2 * (n - k - 3));
        const Float4 mirror0 = __builtin_shufflevector(m0, m0, 2, 3, 0, 1);
        const Float4 mirror1 = __builtin_shufflevector(m1, m1, 2, 3, 0, 1);
        const Float4 s0 = z0 + mirror0, s1 = z1 + mirror1;
        const Float4 d0 = z0 - mirror0, d1 = z1 - mirror1;
        const Float4 ss0 = s0 * s0, ss1 = s1 * s1, dd0 = d0 * d0, dd1 = d1 * d1;
        const Float4 x = __builtin_shufflevector(ss0, ss1, 0, 2, 4, 6) + __builtin_shufflevector(dd0, dd1, 1, 3, 5, 7);
        const Float4 y = __builtin_shufflevector(ss0, ss1, 1, 3, 5, 7) + __builtin_shufflevector(dd0, dd1, 0, 2, 4, 6);
        Store4(first + (k - firstBin), 0.25f * x);
        Store4(second + (k - firstBin), 0.25f * y);
    }
    for (; k < endBin; ++k)
        scalar(k);
}
