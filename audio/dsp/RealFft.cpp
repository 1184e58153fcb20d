#include "audio/dsp/RealFft.h"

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
