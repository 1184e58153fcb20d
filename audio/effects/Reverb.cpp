/*
 * Builds a decaying tail by sending the input round 32 delay lines whose outputs are mixed by a
 * sign matrix and fed back, then blends that tail with the input. ProcessSamples takes a waiting
 * reset and cuts the block into pieces; ProcessPiece fades and shapes a piece, runs it through
 * RunLines in stretches, shapes the result and mixes it. RunLines works with positions and
 * coefficients that ApplySpec derives from the settings record. ProcessPiece also counts how long
 * the lines have been fed silence, and IsIdle relies on that count.
 */
#include "audio/effects/Reverb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The first 900 primes after leaving out 1993..2053 (ten primes), and the
// capacity: the entry after them. Built once by a sieve.
const std::vector<int>& PrimeTable()
{
    // A function-local static is initialised once even when several threads call. There are 1007
    // primes below 8000, so 997 remain after the exclusion, and entry 900 (7109, equal to
    // kCapacity) exists.
    static const std::vector<int> table = [] {
        std::vector<bool> composite(8000, false);
        std::vector<int> primes;
        for (int n = 2; n < 8000; ++n) {
            if (composite[n])
                continue;
            for (int m = n * n; m < 8000; m += n)
                composite[m] = true;
            if (n >= 1993 && n <= 2053)
                continue;
            primes.push_back(n);
        }
        return primes;
    }();
    return table;
}

// The outputs with bits 0 and 3 set and the inputs with bits 1 and 2 set:
// their entries are negated.
constexpr int kNegatedRows[8] = {9, 11, 13, 15, 25, 27, 29, 31};
constexpr int kNegatedColumns[8] = {6, 7, 14, 15, 22, 23, 30, 31};

} // namespace

// Each ring has one slot more than the longest delay; together they take 32 x 7110 floats, about
// 910 KB per reverb. The buffers get their full size here, so the processing methods below never
// resize them.
new_fdn_reverb::new_fdn_reverb(const new_fdn_reverb_spec& spec)
    : m_rate(spec.sample_rate), m_inputShaper(60, 850, spec.sample_rate), m_outputShaper(100, 4000, spec.sample_rate),
      m_work(kBlock, 0.0f), m_wetBuffer(kBlock, 0.0f), m_taps(kStretch * kLines, 0.0f),
      m_fed(kStretch * kLines, 0.0f)
{
    numerator = 1;
    denominator = 1;
    for (auto& line : m_line)
        line.assign(kCapacity + 1, 0.0f);
    m_inputShaper.SetGains(0.0, 2.0, 0.15);
    m_outputShaper.SetGains(0.2, 1.0, 2.1);
    SetSpec(&spec);
}

// Steps through the prime table from index 105 by the spread. With 5.0 the indexes run 105, 110
// and so on to 260, which gives lengths from 577 to 1663 samples. The modulo keeps the index below
// 900, so a length is at most 7103 and fits the ring.
std::array<int, new_fdn_reverb::kLines> new_fdn_reverb::LineLengths(float spread)
{
    const std::vector<int>& primes = PrimeTable();
    std::array<int, kLines> lengths{};
    int previous = -1;
    for (int i = 0; i < kLines; ++i) {
        const float v = static_cast<float>(i) * spread + 105.0f;
        const int rounded = static_cast<int>(std::floor(v + 0.5f));
        const int k = rounded != previous ? static_cast<int>(v) : rounded + 1;
        previous = k;
        lengths[i] = primes[static_cast<size_t>(k % 900)];
    }
    return lengths;
}

// The sign is the parity of the bits k and j share, flipped in one 8 x 8 block: for k = 9, j = 6
// no bit is shared, so +1 becomes -1. Columns stay orthogonal, because two that differ in the flip
// differ in bit 1 or 2, which the row test ignores, so their products still cancel.
int new_fdn_reverb::MatrixEntry(int k, int j)
{
    int sign = __builtin_popcount(static_cast<unsigned>(k & j)) % 2 ? -1 : 1;
    if ((k & 9) == 9 && (j & 6) == 6)
        sign = -sign;
    return sign;
}

namespace {

// One stage of the fast Walsh-Hadamard transform, pairs Half apart.
template <int Half>
inline void Butterflies(float* f)
{
    for (int i = 0; i < new_fdn_reverb::kLines; i += 2 * Half)
        for (int j = i; j < i + Half; ++j) {
            const float a = f[j], b = f[j + Half];
            f[j] = a + b;
            f[j + Half] = a - b;
        }
}

// Twice the Sylvester entry of each negated row (outer) and column (inner),
// stored column by column.
constexpr std::array<std::array<float, 8>, 8> kNegatedBlock = [] {
    std::array<std::array<float, 8>, 8> table{};
    for (int b = 0; b < 8; ++b)
        for (int a = 0; a < 8; ++a)
            table[b][a] = __builtin_popcount(static_cast<unsigned>(kNegatedRows[a] & kNegatedColumns[b])) % 2 ? -2.0f : 2.0f;
    return table;
}();

} // namespace

void new_fdn_reverb::MultiplyByMatrix(float* f)
{
    // Sylvester order by the fast Walsh-Hadamard butterflies, then the
    // negated block: outputs k with bits 0 and 3 lose twice the inputs j
    // with bits 1 and 2 (j mod 8 = 6, 7) as they were added.
    float g[kLines];
    // The transform runs on a copy because the block correction below still needs the original
    // inputs in f. Nothing is normalised: the vector comes out sqrt(32) times as long, and m_c
    // from ApplySpec takes that factor out again.
    std::copy(f, f + kLines, g);
    Butterflies<1>(g);
    Butterflies<2>(g);
    Butterflies<4>(g);
    Butterflies<8>(g);
    Butterflies<16>(g);
    float part[8] = {};
    for (int b = 0; b < 8; ++b) {
        const float in = f[kNegatedColumns[b]];
        for (int a = 0; a < 8; ++a)
            part[a] += kNegatedBlock[b][a] * in;
    }
    for (int a = 0; a < 8; ++a)
        g[kNegatedRows[a]] -= part[a];
    std::copy(g, g + kLines, f);
}

template <class Change>
void new_fdn_reverb::ChangeSpec(Change change)
{
    // Starts from the current record so that the other settings survive a change to one; without a
    // record of this type the defaults are the base.
    new_fdn_reverb_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<new_fdn_reverb_spec*>(current.get()))
            typed->CopyTo(spec);
    change(spec);
    SetSpec(&spec);
}

void new_fdn_reverb::SetParam1(float x)
{
    ChangeSpec([&](new_fdn_reverb_spec& spec) { spec.dry_level = x; });
}

void new_fdn_reverb::SetParam2(float x)
{
    // The curve is quadratic: x = 0.2 gives size 0.56, which ApplySpec turns into a decay time of
    // 3.24 s.
    ChangeSpec([&](new_fdn_reverb_spec& spec) { spec.size = 0.7f * x * (10.0f * x + 2.0f); });
}

void new_fdn_reverb::SetParam3(float x)
{
    ChangeSpec([&](new_fdn_reverb_spec& spec) { spec.extra = 15.0f * x + 2.0f; });
}

void new_fdn_reverb::SetLineLength(int line, int length)
{
    // RunLines reads a whole stretch before it writes one, so a delay of kStretch or less is
    // refused, as is one longer than the ring allows. A refused length leaves the line as it was.
    if (length > kCapacity || length <= kStretch)
        return;
    const int slots = kCapacity + 1;
    m_length[line] = length;
    // The second modulo handles a negative difference: write slot 100 and length 577 give -477,
    // which wraps to slot 6633.
    m_read[line] = ((m_write[line] - length) % slots + slots) % slots;
}

void new_fdn_reverb::ApplySpec()
{
    auto* spec = dynamic_cast<new_fdn_reverb_spec*>(CurrentSpec());
    if (!spec)
        return;
    // Size 0.5 gives a decay of 3 s and a damping of about 0.089; size 0 gives 1 s and 0.5.
    const float size = std::isfinite(spec->size) ? spec->size : 0.5f;
    const float decay = 4.0f * size + 1.0f;
    m_decay = decay;
    const float c = (1.0f - size) * (1.0f - size) * (1.0f - size);
    m_damping = 0.5f - 0.47f * (1.0f - c);
    m_spread = 5.0f;
    m_rate = spec->sample_rate > 0 ? spec->sample_rate : 44100;
    auto level = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    m_makeupRamp.Start(&m_makeup, level(spec->makeup_gain), kRampSamples);
    m_dryRamp.Start(&m_dry, level(spec->dry_level), kRampSamples);
    m_wetRamp.Start(&m_wet, level(spec->wet_level), kRampSamples);
    m_amountRamp.Start(&m_amount, level(spec->amount), kRampSamples);
    OnNoteDurationChanged();
    const auto lengths = LineLengths(m_spread);
    double r = 0.75 * m_decay;
    double sum = 0.0;
    for (int i = 0; i < kLines; ++i) {
        SetLineLength(i, lengths[i]);
        const float t = static_cast<float>(lengths[i]) / static_cast<float>(m_rate);
        // The exponent reaches -3 after m_decay seconds, a loss of 60 dB, and each line takes the
        // share of its own travel time. At 44100 Hz and 3 s, the 577-sample line gets g = 0.970.
        const double x = -3.0 * t / m_decay;
        const double g = std::pow(10.0, x);
        auto pole = [&] { return (1.0 - (m_decay / r) * (m_decay / r)) * (std::log(10.0) / 4.0) * x; };
        double b = pole();
        // Raising r shrinks b until it is at most 0.92. r is shared, so a raise made for one line
        // also holds for the lines after it.
        for (int guard = 0; b > 0.92 && guard < 1000; ++guard) {
            r *= 1.1;
            b = pole();
        }
        m_b[i] = b;
        m_a[i] = (1.0 - b) * g;
        m_c[i] = m_a[i] / std::sqrt(32.0);
        sum += m_a[i];
    }
    // Scales the summed line outputs by 0.75 over the total of m_a; a total of 30 gives 0.025.
    m_gain = sum != 0.0 ? static_cast<float>(1.5 / (2.0 * sum)) : 0.0f;
}

void new_fdn_reverb::ClearNetwork()
{
    m_inputShaper.ClearState();
    m_outputShaper.ClearState();
    std::fill(std::begin(m_f), std::end(m_f), 0.0f);
    std::fill(std::begin(m_p), std::end(m_p), 0.0f);
    for (auto& line : m_line)
        std::fill(line.begin(), line.end(), 0.0f);
    // All slots are zero now, so the count may jump straight past a full ring. Positions and fades
    // are left alone.
    m_silentRun = kCapacity + 1;
}

// Clears the sound and restarts both fades, so the output returns to the plain input and the
// effect comes in again gradually.
void new_fdn_reverb::ResetState()
{
    ClearNetwork();
    m_outputFade = 0;
    m_inputFade = 0;
    m_inputFading = true;
    m_faintRun = kCapacity + 1;
}

// Fades and ramps advance only while samples are processed, so they must be finished before a
// block may count as skippable. The feedback values are checked apart from the lines because they
// have not been written into a ring yet.
bool new_fdn_reverb::IsIdle() const
{
    if (IsSpecPending() || IsResetPending() || m_silentRun <= kCapacity || m_inputFading ||
        m_outputFade < kOutputFade)
        return false;
    for (const interpolator* ramp : {&m_makeupRamp, &m_dryRamp, &m_wetRamp, &m_amountRamp})
        if (!ramp->IsDone())
            return false;
    for (int j = 0; j < kLines; ++j)
        if (m_f[j] != 0.0f || m_p[j] != 0.0f)
            return false;
    return m_inputShaper.IsSettled() && m_outputShaper.IsSettled();
}

void new_fdn_reverb::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    for (int at = 0; at < count; at += kBlock)
        ProcessPiece(samples + at, std::min(kBlock, count - at));
}

// One stretch of the network, at most kStretch samples. Every line is
// longer than a stretch, so what a stretch reads was written before it:
// the reads are gathered first, the writes stored after, and the loop in
// between touches only contiguous memory.
bool new_fdn_reverb::RunLines(const float* s, float* w, int n)
{
    const int slots = kCapacity + 1;
    float* taps = m_taps.data();
    float* fed = m_fed.data();
    // Sample i of the stretch reads and writes slot (position + 1 + i)
    // modulo the ring, in at most two runs.
    auto runs = [&](int position, auto&& visit) {
        const int start = position + 1 < slots ? position + 1 : 0;
        // With position 7050 and n = 256 the first run covers slots 7051 to 7109 (59 samples) and
        // the second slots 0 to 196; 196 is returned as the new position.
        const int first = std::min(n, slots - start);
        for (int i = 0; i < first; ++i)
            visit(i, start + i);
        for (int i = first; i < n; ++i)
            visit(i, i - first);
        return (start + n - 1) % slots;
    };
    for (int j = 0; j < kLines; ++j) {
        const float* line = m_line[j].data();
        m_read[j] = runs(m_read[j], [&](int i, int slot) { taps[i * kLines + j] = line[slot]; });
    }
    const float keep = 1.0f - m_damping;
    bool broken = false;
    uint32_t fedPeak = 0;
    for (int i = 0; i < n; ++i) {
        const float x = s[i];
        const float* o = taps + i * kLines;
        float* v = fed + i * kLines;
        // Eight running sums side by side, added in one fixed order.
        float part[8] = {};
        for (int k = 0; k < kLines; k += 8)
            for (int j = k; j < k + 8; ++j) {
                // The line is fed the feedback from the previous sample plus the input, so this
                // must come before m_f is overwritten. The clamp bounds what goes back round the
                // loop, while the output sum uses the unclamped values.
                v[j] = m_f[j] + x;
                m_f[j] = std::min(std::max(o[j], -1.0f), 1.0f);
                part[j - k] += o[j];
            }
        const float sum = ((part[0] + part[4]) + (part[2] + part[6])) + ((part[1] + part[5]) + (part[3] + part[7]));
        w[i] = m_gain * sum;
        MultiplyByMatrix(m_f);
        for (int j = 0; j < kLines; ++j) {
            // m_p holds the matrix output of the previous sample, so y combines two successive
            // outputs before the damping factor is applied.
            const double y = m_p[j] * m_b[j] + m_f[j] * m_c[j];
            m_p[j] = m_f[j];
            m_f[j] = static_cast<float>(keep * y);
        }
        broken = broken || !std::isfinite(w[i]);
        for (int j = 0; j < kLines; ++j) {
            uint32_t bits;
            // With the sign bit masked off, float bits order like magnitudes, and -0.0 counts as
            // zero. A peak of 0 therefore means that exact silence was written.
            std::memcpy(&bits, &v[j], sizeof bits);
            fedPeak = std::max(fedPeak, bits & 0x7fffffffu);
        }
    }
    m_fedPeakBits = std::max(m_fedPeakBits, fedPeak);
    for (int j = 0; j < kLines; ++j) {
        float* line = m_line[j].data();
        m_write[j] = runs(m_write[j], [&](int i, int slot) { line[slot] = fed[i * kLines + j]; });
    }
    return broken;
}

void new_fdn_reverb::ProcessPiece(float* samples, int n)
{
    // A single NaN would circulate through the feedback and spread to all lines, so it is stopped
    // at the entrance.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
    // The fade works on the samples themselves before they are copied, so it also shapes the dry
    // part of the mix. The factor runs from 0 to 1999/2000 and may end in the middle of a piece.
    if (m_inputFading) {
        for (int i = 0; i < n; ++i) {
            const float ratio = static_cast<float>(m_inputFade) / static_cast<float>(kInputFade);
            ++m_inputFade;
            if (ratio >= 1.0f)
                break;
            samples[i] *= ratio;
        }
        m_inputFading = m_inputFade < kInputFade;
    }
    float* s = m_work.data();
    float* w = m_wetBuffer.data();
    std::copy(samples, samples + n, s);
    m_inputShaper.ProcessMono(s, n);
    bool broken = false;
    m_fedPeakBits = 0;
    for (int at = 0; at < n;) {
        const int stretch = std::min(kStretch, n - at);
        broken = RunLines(s + at, w + at, stretch) || broken;
        at += stretch;
    }
    if (broken) {
        // State that is no longer finite: start over, as after a reset.
        ResetState();
        std::fill(w, w + n, 0.0f);
    }
    uint32_t deadBits;
    std::memcpy(&deadBits, &kDeadTail, sizeof deadBits);
    // One loud sample restarts the count for the whole piece. A count above kCapacity means that
    // all 7110 slots of each ring have been overwritten since. Counting stops there, so the number
    // cannot overflow.
    const auto run = [n](uint32_t& count, bool quiet) {
        if (!quiet)
            count = 0;
        else if (count <= kCapacity)
            count += static_cast<uint32_t>(n);
    };
    run(m_silentRun, m_fedPeakBits == 0);
    run(m_faintRun, m_fedPeakBits < deadBits);
    if (m_faintRun > kCapacity && m_silentRun <= kCapacity) {
        // Every line has held only a dead tail's remainder for a whole
        // capacity (the shapers' rounding keeps one circling too): drop
        // it, so the network is exactly silent and goes idle.
        ClearNetwork();
        std::fill(w, w + n, 0.0f);
    }
    m_outputShaper.ProcessMono(w, n);
    for (int i = 0; i < n; ++i) {
        m_makeupRamp.Step();
        m_dryRamp.Step();
        m_wetRamp.Step();
        m_amountRamp.Step();
        if (m_outputFade < kOutputFade)
            ++m_outputFade;
        // The amount acts twice: at 0.5, with the fade complete, the output is half the input plus
        // a quarter of the wet and dry mix, times the makeup gain.
        const float k = static_cast<float>(m_outputFade) / static_cast<float>(kOutputFade) * m_amount;
        const float x = samples[i];
        const float out = (1.0f - k) * x + k * (m_wet * w[i] + m_dry * x) * m_amount * m_makeup;
        samples[i] = std::isfinite(out) ? out : 0.0f;
    }
}
