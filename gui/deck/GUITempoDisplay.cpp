#include "gui/deck/GUITempoDisplay.h"

#include "audio/dsp/Fft.h"
#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kNormaliseFrom = 8;

const std::array<float, CGUITempoDisplay::kPoints>& Window()
{
    static const auto window = [] {
        std::array<float, CGUITempoDisplay::kPoints> w{};
        for (int32_t i = 0; i < CGUITempoDisplay::kPoints; ++i) {
            const double s = std::sin(M_PI * i / CGUITempoDisplay::kPoints);
            w[size_t(i)] = static_cast<float>(s * s);
        }
        return w;
    }();
    return window;
}

int32_t ArgumentAsInt(const std::u16string& value, int32_t fallback)
{
    if (value.empty())
        return fallback;
    int64_t n = 0;
    bool negative = false;
    size_t i = 0;
    if (value[0] == u'-') {
        negative = true;
        i = 1;
    }
    for (; i < value.size() && i < 10; ++i) {
        if (value[i] < u'0' || value[i] > u'9')
            return fallback;
        n = n * 10 + (value[i] - u'0');
    }
    return static_cast<int32_t>(negative ? -n : n);
}

} // namespace

std::array<float, 1024> TempoAutocorrelation(const float* envelope)
{
    std::array<float, CGUITempoDisplay::kPoints> work{};
    const auto& window = Window();
    for (int32_t i = 0; i < CGUITempoDisplay::kPoints; ++i)
        work[size_t(i)] = envelope[i] * window[size_t(i)];
    std::array<float, 1024> result{};
    if (!FftRealForward2048(work.data()))
        return result;
    // Packed: X[0], X[N/2], then re and im of X[1..N/2-1]; the power
    // spectrum without the three lowest bins.
    work[1] = work[1] * work[1];
    for (size_t k = 1; k < CGUITempoDisplay::kPoints / 2; ++k) {
        const float re = work[2 * k], im = work[2 * k + 1];
        work[2 * k] = re * re + im * im;
        work[2 * k + 1] = 0.0f;
    }
    work[0] = 0.0f;
    work[2] = work[3] = work[4] = work[5] = 0.0f;
    if (!FftRealInverse2048(work.data()))
        return result;
    float top = 0.0f;
    for (size_t i = kNormaliseFrom; i < result.size(); ++i)
        top = std::max(top, work[i]);
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = top > 0.0f ? work[i] / top : work[i];
    return result;
}

double TempoPixelsPerLag(double speed)
{
    const double stable = std::isfinite(speed) ? std::max(std::fabs(speed), 0.25) : 0.25;
    return 1.0 / (2.4 * stable);
}

CGUITempoDisplay::CGUITempoDisplay()
{
    SetName(u"CGUITempoDisplay");
    Window();
    m_envelope.resize(kPoints);
    // The records (160 KB) are made when a deck first has enough of a song
    // to read: none is needed before the first frame.
}

CGUITempoDisplay::~CGUITempoDisplay() = default;

void CGUITempoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"deck_id_1")
            m_decks[0] = ArgumentAsInt(value, 0);
        else if (name == u"deck_id_2")
            m_decks[1] = ArgumentAsInt(value, 1);
    });
    if (m_minWidth >= 1 && m_minHeight >= 1)
        SetSize(m_minWidth, m_minHeight);
}

void CGUITempoDisplay::SetSize(int32_t width, int32_t height)
{
    CGUITaskElement::SetSize(width, height);
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_coverage.assign(size_t(m_width) * size_t(m_height), 0);
}

float CGUITempoDisplay::GetPriority(uint32_t now)
{
    if (m_rect.top == 0 || m_rect.left == 0 || !IsVisible() || !IsDirty())
        return -10.0f;
    return static_cast<float>(static_cast<uint32_t>(now - m_lastRun.load())) * 0.0001f - 0.01f;
}

SDeckViewParts CGUITempoDisplay::Parts(int deck) const
{
    const DeckViewPartsSource& source = m_sources[size_t(deck)];
    return source ? source() : ReadDeckManagerParts(m_decks[size_t(deck)]);
}

void CGUITempoDisplay::Update()
{
    if (IsDirty())
        return;
    const SDeckViewParts first = Parts(0), second = Parts(1);
    if (first.cache == nullptr || second.cache == nullptr)
        return;
    m_dirty = first.cache->GetSong() != nullptr || second.cache->GetSong() != nullptr;
}

bool CGUITempoDisplay::MouseDown(const SGUIPoint*, uint32_t)
{
    PostInternalMessage(kDisplayMasterClock, reinterpret_cast<void*>(intptr_t(1)), this);
    return true;
}

bool CGUITempoDisplay::ReadEnvelope(VAdariroDodAzadoz* cache, std::vector<float>& envelope)
{
    const int32_t p = cache->GetAnalysisFramesPerBlock();
    if (p <= 0)
        return false;
    const int32_t firstBlock = cache->GetRunStart();
    const int32_t endBlock = cache->GetRunEnd();
    if (endBlock - firstBlock <= (kPoints + p - 1) / p)
        return false;
    const int64_t c = int64_t(p) * cache->GetCurrentBlock();
    const int64_t s = int64_t(p) * firstBlock;
    int64_t start = 0;
    if (c - kPoints / 2 < s) {
        start = s;
    } else {
        const int64_t f = std::min(int64_t(p) * (endBlock - 1), c + kPoints / 2);
        start = f - kPoints;
    }
    const int64_t end = start + kPoints;
    if (start < 0 || start / p < firstBlock || (end - 1) / p >= endBlock)
        return false;
    if (m_records.empty())
        m_records.resize(kPoints);
    int32_t count = 0;
    if (!cache->CopyFrameRecords(int32_t(start), int32_t(end), m_records.data(), count) || count != kPoints)
        return false;
    for (int32_t n = 0; n < kPoints; ++n) {
        float sum = 0.0f;
        for (int b = 0; b < 8; ++b)
            sum += m_records[size_t(n)].left[b] + m_records[size_t(n)].right[b];
        envelope[size_t(n)] = sum;
    }
    return true;
}

void CGUITempoDisplay::Rasterise(const std::array<float, kLags>& values, double speed)
{
    std::fill(m_coverage.begin(), m_coverage.end(), uint16_t(0));
    const double g = TempoPixelsPerLag(speed);
    const double span = std::max(g, 1.0);
    const auto add = [&](int32_t column, int32_t rows, uint32_t amount) {
        if (column < 0 || column >= m_width)
            return;
        for (int32_t r = 0; r < rows; ++r) {
            uint16_t& counter = m_coverage[size_t(r) * size_t(m_width) + size_t(column)];
            counter = uint16_t(std::min<uint32_t>(counter + amount, 0xFFFF));
        }
    };
    for (int32_t i = 0; i < kLags; ++i) {
        const double v = values[size_t(i)];
        const int32_t bar = std::isfinite(v) ? int32_t(std::min(std::max(v * m_height, -1.0), double(m_height))) : 0;
        if (bar <= 0)
            continue;
        const double x0 = i * g;
        const double x1 = x0 + span;
        const int32_t first = static_cast<int32_t>(x0), end = static_cast<int32_t>(x1);
        if (first >= m_width)
            break;
        for (int32_t j = first; j < end; ++j)
            add(j, bar, 255);
        add(end, bar, static_cast<uint32_t>((x1 - end) * 255.0));
    }
}

void CGUITempoDisplay::Paint(uint32_t colour, bool fromBottom)
{
    CGUISurface* layer = GetCurrentLayer();
    if (layer == nullptr || layer->GetPixels() == nullptr)
        return;
    const platform::SurfaceView view = layer->View();
    for (int32_t column = 0; column < m_width; ++column) {
        const int32_t x = m_rect.left + column;
        for (int32_t row = 0; row < m_height; ++row) {
            const uint32_t m = m_coverage[size_t(row) * size_t(m_width) + size_t(column)];
            if (m == 0)
                break;
            const int32_t y = fromBottom ? m_rect.bottom - 1 - row : m_rect.top + row;
            if (x < 0 || y < 0 || x >= view.width || y >= view.height)
                continue;
            uint32_t& pixel = view.Row(y)[x];
            if (m >= 255) {
                pixel = colour;
                continue;
            }
            // Partial coverage adds to the pixel, saturating at 255 so that
            // no byte wraps round to dark.
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t sum = ((pixel >> shift) & 0xFF) + ((m * ((colour >> shift) & 0xFF)) >> 8);
                out |= std::min<uint32_t>(sum, 255) << shift;
            }
            pixel = out;
        }
    }
}

uint16_t CGUITempoDisplay::Coverage(int32_t column, int32_t row) const
{
    if (column < 0 || row < 0 || column >= m_width || row >= m_height)
        return 0;
    return m_coverage[size_t(row) * size_t(m_width) + size_t(column)];
}

void CGUITempoDisplay::PlotDeck(int deck, uint32_t colour, bool fromBottom)
{
    std::fill(m_coverage.begin(), m_coverage.end(), uint16_t(0));
    const SDeckViewParts parts = Parts(deck);
    if (parts.cache == nullptr || !ReadEnvelope(parts.cache, m_envelope))
        return;
    const double speed = parts.engine != nullptr ? parts.engine->GetStableSpeed() : 0.25;
    SCorrelation& last = m_correlations[size_t(deck & 1)];
    if (last.envelope.size() != m_envelope.size() ||
        std::memcmp(last.envelope.data(), m_envelope.data(), m_envelope.size() * sizeof(float)) != 0) {
        last.envelope = m_envelope;
        last.values = TempoAutocorrelation(m_envelope.data());
    }
    Rasterise(last.values, speed);
    Paint(colour, fromBottom);
}

void CGUITempoDisplay::Draw()
{
    const int32_t slot = CColorManager::GetColorIndex(u"kRGBInfoDisplay");
    SetDrawColor(ToRGB(slot >= 0 ? GetColorManager().GetColor(slot) & 0xFFFFFF : 0));
    FillRectCurrentColor(m_rect);
    PlotDeck(0, kFirstColour, false);
    PlotDeck(1, kSecondColour, true);
    std::fill(m_coverage.begin(), m_coverage.end(), uint16_t(0));
    m_dirty = false;
    AddDirtyRect(&m_rect);
}
