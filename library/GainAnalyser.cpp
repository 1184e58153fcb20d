/*
 * Measures how loud a stereo song is and turns that into a gain in decibels. Start picks the
 * filter row for the sample rate and sizes the buffers; each Feed then runs both channels through
 * two filters in a row and adds up the squared output, storing one mean level per 50 ms block.
 * GetResult takes the loud end of the sorted levels and returns its distance from a fixed
 * reference. Filter history and the unfinished block carry over between feeds, so the song must be
 * fed in order, in pieces no larger than Start was told.
 */
#include "library/GainAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Each array interleaves its coefficients for RunFilter and holds 2 * order + 1 values: 21 for
// order 10 and 5 for order 2.
struct RateFilters {
    int32_t rate;
    // b0, a1, b1, a2, b2, ... a10, b10
    float yule[21];
    // b0, a1, b1, a2, b2
    float butter[5];
};

// The published ReplayGain equal-loudness coefficients, rows 0..8.
const RateFilters kFilters[] = {
    {48000,
     {0.03857599435200f, -3.84664617118067f, -0.02160367184185f, 7.81501653005538f, -0.00123395316851f,
      -11.34170355132042f, -0.00009291677959f, 13.05504219327545f, -0.01655260341619f, -12.28759895145294f,
      0.02161526843274f, 9.48293806319790f, -0.02074045215285f, -5.87257861775999f, 0.00594298065125f,
      2.75465861874613f, 0.00306428023191f, -0.86984376593551f, 0.00012025322027f, 0.13919314567432f,
      0.00288463683916f},
     {0.98621192462708f, -1.97223372919527f, -1.97242384925416f, 0.97261396931306f, 0.98621192462708f}},
    {44100,
     {0.05418656406430f, -3.47845948550071f, -0.02911007808948f, 6.36317777566148f, -0.00848709379851f,
      -8.54751527471874f, -0.00851165645469f, 9.47693607801280f, -0.00834990904936f, -8.81498681370155f,
      0.02245293253339f, 6.85401540936998f, -0.02596338512915f, -4.39470996079559f, 0.01624864962975f,
      2.19611684890774f, -0.00240879051584f, -0.75104302451432f, 0.00674613682247f, 0.13149317958808f,
      -0.00187763777362f},
     {0.98500175787242f, -1.96977855582618f, -1.97000351574484f, 0.97022847566350f, 0.98500175787242f}},
    {32000,
     {0.15457299681924f, -2.37898834973084f, -0.09331049056315f, 2.84868151156327f, -0.06247880153653f,
      -2.64577170229825f, 0.02163541888798f, 2.23697657451713f, -0.05588393329856f, -1.67148153367602f,
      0.04781476674921f, 1.00595954808547f, 0.00222312597743f, -0.45953458054983f, 0.03174092540049f,
      0.16378164858596f, -0.01390589421898f, -0.05032077717131f, 0.00651420667831f, 0.02347897407020f,
      -0.00881362733839f},
     {0.97938932735214f, -1.95835380975398f, -1.95877865470428f, 0.95920349965459f, 0.97938932735214f}},
    {24000,
     {0.30296907319327f, -1.61273165137247f, -0.22613988682123f, 1.07977492259970f, -0.08587323730772f,
      -0.25656257754070f, 0.03282930172664f, -0.16276719120440f, -0.00915702933434f, -0.22638893773906f,
      -0.02364141202522f, 0.39120800788284f, -0.00584456039913f, -0.22138138954925f, 0.06276101321749f,
      0.04500235387352f, -0.00000828086748f, 0.02005851806501f, 0.00205861885564f, 0.00302439095741f,
      -0.02950134983287f},
     {0.97531843204928f, -1.95002759149878f, -1.95063686409857f, 0.95124613669835f, 0.97531843204928f}},
    {22050,
     {0.33642304856132f, -1.49858979367799f, -0.25572241425570f, 0.87350271418188f, -0.11828570177555f,
      0.12205022308084f, 0.11921148675203f, -0.80774944671438f, -0.07834489609479f, 0.47854794562326f,
      -0.00469977914380f, -0.12453458140019f, -0.00589500224440f, -0.04067510197014f, 0.05724228140351f,
      0.08333755284107f, 0.00832043980773f, -0.04237348025746f, -0.01635381384540f, 0.02977207319925f,
      -0.01760176568150f},
     {0.97316523498161f, -1.94561023566527f, -1.94633046996323f, 0.94705070426118f, 0.97316523498161f}},
    {16000,
     {0.44915256608450f, -0.62820619233671f, -0.14351757464547f, 0.29661783706366f, -0.22784394429749f,
      -0.37256372942400f, -0.01419140100551f, 0.00213767857124f, 0.04078262797139f, -0.42029820170918f,
      -0.12398163381748f, 0.22199650564824f, 0.04097565135648f, 0.00613424350682f, 0.10478503600251f,
      0.06747620744683f, -0.01863887810927f, 0.05784820375801f, -0.03193428438915f, 0.03222754072173f,
      0.00541907748707f},
     {0.96454515552826f, -1.92783286977036f, -1.92909031105652f, 0.93034775234268f, 0.96454515552826f}},
    {12000,
     {0.56619470757641f, -1.04800335126349f, -0.75464456939302f, 0.29156311971249f, 0.16242137742230f,
      -0.26806001042947f, 0.16744243493672f, 0.00819999645858f, -0.18901604199609f, 0.45054734505008f,
      0.30931782841830f, -0.33032403314006f, -0.27562961986224f, 0.06739368333110f, 0.00647310677246f,
      -0.04784254229033f, 0.08647503780351f, 0.01639907836189f, -0.03788984554840f, 0.01807364323573f,
      -0.00588215443421f},
     {0.96009142950541f, -1.91858953033784f, -1.92018285901082f, 0.92177618768381f, 0.96009142950541f}},
    {11025,
     {0.58100494960553f, -0.51035327095184f, -0.53174909058578f, -0.31863563325245f, -0.14289799034253f,
      -0.20256413484477f, 0.17520704835522f, 0.14728154134330f, 0.02377945217615f, 0.38952639978999f,
      0.15558449135573f, -0.23313271880868f, -0.25344790059353f, -0.05246019024463f, 0.01628462406333f,
      -0.02505961724053f, 0.06920467763959f, 0.02442357316099f, -0.03721611395801f, 0.01818801111503f,
      -0.00749618797172f},
     {0.95856916599601f, -1.91542108074780f, -1.91713833199203f, 0.91885558323625f, 0.95856916599601f}},
    {8000,
     {0.53648789255105f, -0.25049871956020f, -0.42163034350696f, -0.43193942311114f, -0.00275953611929f,
      -0.03424681017675f, 0.04267842219415f, -0.04678328784242f, -0.10214864179676f, 0.26408300200955f,
      0.14590772289388f, 0.15113130533216f, -0.02459864859345f, -0.17556493366449f, -0.11202315195388f,
      -0.18823009262115f, -0.04060034127000f, 0.05477720428674f, 0.04788665548180f, 0.04704409688120f,
      -0.02217936801134f},
     {0.94597685600279f, -1.88903307939452f, -1.89195371200558f, 0.89487434461664f, 0.94597685600279f}},
};

// Keeps values out of the denormal range: a tiny offset added and taken
// away again.
inline float Settle(float v)
{
    // Example: 1e-30 is too small to change 1e-20, so it comes back as 0, while 0.5 swallows the
    // offset and comes back unchanged. The two steps must stay separate; simplified to plain v
    // they would do nothing.
    const float raised = v + 1e-20f;
    return raised - 1e-20f;
}

// Only an exact match counts, with no nearest rate and no resampling; -1 marks an unsupported
// rate.
int RowForRate(double sampleRate)
{
    for (int row = 0; row < int(sizeof kFilters / sizeof kFilters[0]); ++row)
        if (sampleRate == double(kFilters[row].rate))
            return row;
    return -1;
}

// y[i] = b0 x[i] + sum over k of (bk x[i-k] - ak y[i-k]); x and y hold the
// order's history before index `order`.
void RunFilter(const float* coefficients, int order, const float* x, float* y, int32_t n)
{
    // Values are computed in order because each output feeds the following ones through yi[-k].
    // The history must be at least as long as the order, or the first values would read before the
    // buffer. For k = 1 the sum uses entry 2 as b1 and entry 1 as a1.
    for (int32_t i = 0; i < n; ++i) {
        const float* xi = x + CGainAnalyser::kHistory + i;
        float* yi = y + CGainAnalyser::kHistory + i;
        float sum = coefficients[0] * Settle(xi[0]);
        for (int k = 1; k <= order; ++k)
            sum += coefficients[2 * k] * Settle(xi[-k]) - coefficients[2 * k - 1] * Settle(yi[-k]);
        *yi = sum;
    }
}

} // namespace

int32_t CGainAnalyser::BlockLengthForRate(double sampleRate)
{
    const int row = RowForRate(sampleRate);
    // 50 ms rounded up to whole samples: 44100 gives 2205, and 11025 gives 552 from 551.25. An
    // unsupported rate gives 0.
    return row < 0 ? 0 : int32_t(std::ceil(kFilters[row].rate * 0.05));
}

void CGainAnalyser::Start(double sampleRate, int64_t lengthSamples, int32_t largestFeed)
{
    // A second call while a measurement is under way changes nothing, so its levels and history
    // are kept.
    if (m_started)
        return;
    m_sum = 0.0;
    m_count = 0;
    m_feeds = 0;
    m_stored = 0;
    m_row = RowForRate(sampleRate);
    m_unsupported = m_row < 0;
    m_blockLength = BlockLengthForRate(sampleRate);
    // This test must come before the division below, because the block length is 0 for an
    // unsupported rate. These early returns leave the analyser not started, so Feed ignores its
    // input and GetResult gives 0.0.
    if (m_unsupported || lengthSamples < 1 || largestFeed < 1)
        return;
    // Ten seconds at 44100 are 441000 / 2205 = 200 blocks, plus 5 spare slots. The range is
    // checked in 64 bits before the value is narrowed.
    const int64_t capacity = lengthSamples / m_blockLength + 5;
    if (capacity < 1 || capacity > INT32_MAX)
        return;
    m_capacity = int32_t(capacity);
    if (m_levels.size() != size_t(m_capacity))
        m_levels.assign(size_t(m_capacity), 0.0);
    else
        std::fill(m_levels.begin(), m_levels.end(), 0.0);
    m_feedLength = largestFeed;
    // The extra room in front holds the filter history; zeros there stand for silence before the
    // song.
    for (int c = 0; c < 2; ++c) {
        m_input[c].assign(size_t(largestFeed) + kHistory, 0.0f);
        m_yule[c].assign(size_t(largestFeed) + kHistory, 0.0f);
        m_output[c].assign(size_t(largestFeed) + kHistory, 0.0f);
    }
    m_started = true;
}

void CGainAnalyser::FilterChannel(int channel, int32_t n)
{
    // The second filter reads the first one's output buffer, including its history, so the order
    // of the two calls matters.
    const RateFilters& filters = kFilters[m_row];
    RunFilter(filters.yule, 10, m_input[channel].data(), m_yule[channel].data(), n);
    RunFilter(filters.butter, 2, m_yule[channel].data(), m_output[channel].data(), n);
}

void CGainAnalyser::Feed(const float* left, const float* right, int32_t n)
{
    if (!m_started || m_unsupported || left == nullptr || right == nullptr)
        return;
    ++m_feeds;
    // A larger piece would run past the buffers sized in Start. Clearing the flag makes later
    // feeds return at once and the result 0.0.
    if (n > m_feedLength) {
        m_started = false; // this song gets no measured gain
        return;
    }
    if (n <= 0)
        return;
    // New samples go in behind the history, where RunFilter expects index 0 of the piece.
    std::memcpy(m_input[0].data() + kHistory, left, sizeof(float) * size_t(n));
    std::memcpy(m_input[1].data() + kHistory, right, sizeof(float) * size_t(n));
    FilterChannel(0, n);
    FilterChannel(1, n);

    const float* outLeft = m_output[0].data() + kHistory;
    const float* outRight = m_output[1].data() + kHistory;
    // Counted in values, not sample pairs, since each pair adds 2: a block at 44100 is complete at
    // 4410.
    const int64_t blockValues = 2 * int64_t(m_blockLength);
    for (int32_t i = 0; i < n; ++i) {
        m_sum += double(outLeft[i]) * outLeft[i] + double(outRight[i]) * outRight[i];
        m_count += 2;
        // A block may span several feeds because the sum and count are members. The last slot is
        // kept free so that the 0.0 written after the increment stays in range; once the list is
        // full, further sound is no longer stored.
        if (m_count >= blockValues && m_stored < m_capacity - 1) {
            m_levels[size_t(m_stored)] = m_sum / double(m_count);
            ++m_stored;
            m_levels[size_t(m_stored)] = 0.0;
            m_sum = 0.0;
            m_count = 0;
        }
    }
    // The last values become the next call's history.
    for (auto* buffers : {&m_input, &m_yule, &m_output})
        for (auto& buffer : *buffers)
            std::memmove(buffer.data(), buffer.data() + n, sizeof(float) * kHistory);
}

double CGainAnalyser::GetResult()
{
    // 0.0 stands for no measurement, which includes a song too short to fill one block. A block
    // left unfinished at the end is not counted.
    if (!m_started || m_feeds < 1 || m_unsupported || m_stored >= m_capacity || m_stored < 1)
        return 0.0;
    return PercentileGain(std::vector<double>(m_levels.begin(), m_levels.begin() + m_stored));
}

// Works on a copy, so sorting does not disturb the stored order of the blocks.
double CGainAnalyser::PercentileGain(std::vector<double> levels)
{
    if (levels.empty())
        return 0.0;
    std::stable_sort(levels.begin(), levels.end());
    const int32_t count = int32_t(levels.size());
    // Picks the levels between the 95th and 96th percentile: with 200 blocks these are indexes 190
    // and 191, with 10 blocks only index 9. The very loudest blocks are thus left out of a long
    // song.
    const int32_t lo = int32_t(count * 0.95);
    const double hi = count * 0.96;
    if (!(hi > lo))
        return 0.0;
    double sum = 0.0;
    int32_t used = 0;
    for (int32_t i = lo; i < count && (i < hi || used == 0); ++i) {
        // Decibel values are averaged, not the powers. The small offset keeps the logarithm
        // finite: a silent block counts as -100 dB.
        sum += 10.0 * std::log10(levels[size_t(i)] + 1e-10);
        ++used;
    }
    // The louder the song, the lower the gain: an average of about -20 dB gives +2, and one of -10
    // dB gives -8. The loop takes at least one level, so the divisor is not zero.
    return -18.0 - sum / used;
}
