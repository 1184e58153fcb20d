#include "deck/Resampler.h"

#include "core/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline float ReadTable(const float* table, double index)
{
    const int i = static_cast<int>(index);
    const float fraction = static_cast<float>(index - i);
    return table[i] + fraction * (table[i + 1] - table[i]);
}

// The sinc and window tables every resampler reads: worked out once for
// the process, not once per deck and sample slot.
struct SincTables {
    std::vector<float> sinc;
    std::vector<float> window;
    SincTables() : sinc(CResampler::kTableSize), window(CResampler::kTableSize)
    {
        for (int i = 0; i < CResampler::kTableSize; ++i) {
            const double t = i * M_PI / 4100.0;
            sinc[i] = i == 0 ? 1.0f : static_cast<float>(std::sin(10.0 * t) / (10.0 * t));
            window[i] = static_cast<float>((std::cos(t) + 1.0) * 0.5);
        }
    }
};

const SincTables& Tables()
{
    static const SincTables tables;
    return tables;
}

} // namespace

CResampler::CResampler() : m_sinc(Tables().sinc), m_window(Tables().window), m_work(2 * kWorkFrames) {}

int CResampler::SincStepForSpeed(double speed)
{
    const double r = (speed < 1.0 ? 1.0 : 1.0 / speed) - 0.03;
    if (!(r > 0.0))
        return 0;
    return static_cast<int>(std::floor(r * kTableEntriesPerTap));
}

double CResampler::EstimateSpeed(int frames, const double* positions)
{
    if (frames >= 2) {
        const double speed = std::fabs(positions[frames - 1] - positions[0]) / (frames - 1);
        if (std::isfinite(speed))
            m_lastSpeed = speed;
    }
    return m_lastSpeed;
}

void CResampler::Process(const float* left, const float* right, int64_t base, int frames,
                         const double* positions, float* out, double offset)
{
    if (frames <= 0)
        return;
    switch (GetKind()) {
    case kCubic:
        ProcessCubic(left, right, base, frames, positions, out, offset);
        break;
    case kTableSinc:
        ProcessTableSinc(left, right, base, frames, positions, out, offset,
                         SincStepForSpeed(EstimateSpeed(frames, positions)));
        break;
    case kDirectSinc:
        ProcessDirectSinc(left, right, base, frames, positions, out, offset);
        break;
    case kJitteredEnvelope:
        ProcessEnvelope(left, right, base, frames, positions, out, offset, EstimateSpeed(frames, positions));
        break;
    case kStraightCopy:
        ProcessCopy(left, right, frames, positions, out);
        break;
    default:
        std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
        break;
    }
}

void CResampler::ProcessCubic(const float* left, const float* right, int64_t base, int frames,
                              const double* positions, float* out, double offset) const
{
    for (int i = 0; i < frames; ++i) {
        const double p = positions[i] + offset;
        const double n = std::floor(p);
        const double f = p - n;
        const int64_t k = static_cast<int64_t>(n) - base;
        const float* channels[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            const float* x = channels[c];
            const double a = x[k - 1], b = x[k], cc = x[k + 1], d = x[k + 2];
            const double y = (1.5 * b - 0.5 * a - 1.5 * cc + 0.5 * d) * f * f * f +
                             (a - 2.5 * b + 2.0 * cc - 0.5 * d) * f * f + (0.5 * cc - 0.5 * a) * f + b;
            out[2 * i + c] = static_cast<float>(y);
        }
    }
}

// The 20 taps are the source frames n-9 .. n+10 around the read point p
// (n = floor(p)); tap j lies g + j frames from p with g = n + 1 - p - 10.
// The weights depend on g alone, so a read point with the g of the one
// before reuses them. A call whose points lie whole frames apart (a head at
// the source's own rate between two frames: key lock across the middle of
// the speed range) has one g: its weights are made once and eight points
// are summed side by side, each lane in the order of the single sum, so the
// samples are the same to the bit.
void CResampler::ProcessTableSinc(const float* left, const float* right, int64_t base, int frames,
                                  const double* positions, float* out, double offset, int sincStep) const
{
    const float* sinc = m_sinc.data();
    const float* window = m_window.data();
    float weights[kTaps];
    float sumWeight = 0.0f;
    double weightsG = 0.0;
    auto makeWeights = [&](double g) {
        sumWeight = 0.0f;
        for (int j = 0; j < kTaps; ++j) {
            const double distance = std::fabs(g + j);
            weights[j] = ReadTable(sinc, sincStep * distance) * ReadTable(window, kTableEntriesPerTap * distance);
            sumWeight += weights[j];
        }
        weightsG = g;
    };
    // Points i frames after a first point p >= 4 (so that p + i < 2p) that
    // differ from it by exactly i: floor and g follow without rounding.
    const double p0 = positions[0] + offset;
    bool wholeSteps = p0 >= 4.0 && p0 < 4.0e9;
    for (int i = 1; wholeSteps && i < frames; ++i)
        wholeSteps = (positions[i] + offset) - p0 == static_cast<double>(i);
    int i = 0;
    if (wholeSteps) {
        const double n = std::floor(p0);
        const int64_t first = static_cast<int64_t>(n) - base - 9;
        makeWeights(n + 1.0 - p0 - 10.0);
        const Float4 total = {sumWeight, sumWeight, sumWeight, sumWeight};
        for (; i + 8 <= frames; i += 8) {
            Float4 sums[4] = {}; // left i..i+3, left i+4..i+7, right i..i+3, right i+4..i+7
            for (int j = 0; j < kTaps; ++j) {
                const Float4 weight = {weights[j], weights[j], weights[j], weights[j]};
                const int64_t at = first + i + j;
                sums[0] += Load4(left + at) * weight;
                sums[1] += Load4(left + at + 4) * weight;
                sums[2] += Load4(right + at) * weight;
                sums[3] += Load4(right + at + 4) * weight;
            }
            for (Float4& sum : sums)
                sum /= total;
            for (int k = 0; k < 8; ++k) {
                out[2 * (i + k)] = sums[k / 4][k % 4];
                out[2 * (i + k) + 1] = sums[2 + k / 4][k % 4];
            }
        }
    }
    for (bool haveWeights = wholeSteps; i < frames; ++i) {
        const double p = positions[i] + offset;
        const double n = std::floor(p);
        const int64_t first = static_cast<int64_t>(n) - base - 9;
        const double g = n + 1.0 - p - 10.0;
        if (!haveWeights || g != weightsG)
            makeWeights(g);
        haveWeights = true;
        float sumLeft = 0.0f, sumRight = 0.0f;
        for (int j = 0; j < kTaps; ++j) {
            sumLeft += left[first + j] * weights[j];
            sumRight += right[first + j] * weights[j];
        }
        out[2 * i] = sumLeft / sumWeight;
        out[2 * i + 1] = sumRight / sumWeight;
    }
}

void CResampler::ProcessDirectSinc(const float* left, const float* right, int64_t base, int frames,
                                   const double* positions, float* out, double offset) const
{
    for (int i = 0; i < frames; ++i) {
        const double p = positions[i] + offset;
        const double n = std::floor(p);
        const int64_t first = static_cast<int64_t>(n) - base - 9;
        const double g = n + 1.0 - p - 10.0;
        double sumLeft = 0.0, sumRight = 0.0, sumWeight = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double c = g + j;
            double weight = 1.0;
            if (c != 0.0)
                weight = (std::cos(M_PI * c / 10.0) + 1.0) * (std::sin(0.9 * M_PI * c) / (0.9 * M_PI * c)) * 0.5;
            sumLeft += left[first + j] * weight;
            sumRight += right[first + j] * weight;
            sumWeight += weight;
        }
        out[2 * i] = static_cast<float>(sumLeft / sumWeight);
        out[2 * i + 1] = static_cast<float>(sumRight / sumWeight);
    }
}

// Kind 1 run at several small offsets around each read point: the left
// output keeps the largest left value, the right output the smallest right.
void CResampler::ProcessEnvelope(const float* left, const float* right, int64_t base, int frames,
                                 const double* positions, float* out, double offset, double speed)
{
    const int sincStep = SincStepForSpeed(speed);
    const double spread = speed <= 1.0 ? 0.1 * (1.0 - speed) : 0.0;
    for (int start = 0; start < frames; start += kWorkFrames) {
        const int count = std::min(kWorkFrames, frames - start);
        float* target = out + 2 * start;
        ProcessTableSinc(left, right, base, count, positions + start, target, offset - spread, sincStep);
        // Later runs: -h + 0.0002 + k x 0.5h for k = 1, 2, ... while at most +h.
        for (int run = 1; run < 8; ++run) {
            const double shift = -spread + 0.0002 + run * 0.5 * spread;
            if (!(shift <= spread))
                break;
            ProcessTableSinc(left, right, base, count, positions + start, m_work.data(), offset + shift, sincStep);
            for (int i = 0; i < count; ++i) {
                target[2 * i] = std::max(target[2 * i], m_work[2 * i]);
                target[2 * i + 1] = std::min(target[2 * i + 1], m_work[2 * i + 1]);
            }
        }
    }
}

void CResampler::ProcessCopy(const float* left, const float* right, int frames, const double* positions,
                             float* out)
{
    if (positions[0] == positions[frames - 1]) {
        std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
        return;
    }
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

void CResampler::CopyWholeFrames(const float* left, const float* right, int64_t base, int frames, int64_t first,
                                 float* out)
{
    const float* l = left + (first - base);
    const float* r = right + (first - base);
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
    }
}
