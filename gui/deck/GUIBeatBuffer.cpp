#include "gui/deck/GUIBeatBuffer.h"

#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "gui/deck/WaveformColumns.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

CGUIBeatBuffer::CGUIBeatBuffer()
{
    RegisterMessageReceiver(kHorizontalWaveforms, this);
    SetName(u"CGUIBeatBuffer");
    SetResizable(true, true);
}

CGUIBeatBuffer::~CGUIBeatBuffer()
{
    UnregisterMessageReceiver(kHorizontalWaveforms, this);
    if (m_registered)
        if (CVirtualPlayerManager* players = GetComponentPlayerManager(*this))
            if (players->GetBeatStripView(deckIndex) == this)
                players->SetBeatStripView(deckIndex, nullptr);
}

void CGUIBeatBuffer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUIElement::SetAttributes(count, names, values);
    if (deckIndex >= 0)
        if (CVirtualPlayerManager* players = GetComponentPlayerManager(*this)) {
            players->SetBeatStripView(deckIndex, this);
            m_registered = true;
        }
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"horizontal") {
            m_horizontal = true;
            SetDirty(true);
        } else if (name == u"reversed") {
            m_reversed = value == u"true";
        } else if (name == u"min_width") {
            m_minWidth = AttributeInt(value.c_str());
        } else if (name == u"min_height") {
            m_minHeight = AttributeInt(value.c_str());
        }
    });
}

void CGUIBeatBuffer::SetSource(CBufferReader* reader, CSongInfo* song, VAdariroDodAzadoz* cache)
{
    m_reader = reader;
    m_song = song;
    m_cache = cache;
    ForgetDrawnStrips();
}

void CGUIBeatBuffer::ForgetDrawnStrips()
{
    m_drawn.valid = false;
    m_older.valid = false;
}

void CGUIBeatBuffer::SetReversed(bool reversed)
{
    if (m_reversed == reversed)
        return;
    m_reversed = reversed;
    MarkForRedraw();
}

void CGUIBeatBuffer::MarkForRedraw()
{
    m_needsRedraw = true;
    ForgetDrawnStrips();
    SetDirty(true);
}

void CGUIBeatBuffer::SetSize(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    CGUIElement::SetSize(width, height);
    // The same size again keeps the strip (every draw fills it whole).
    if (!m_strip || m_strip->GetFrameWidth() != width || m_strip->GetFrameHeight() != height) {
        m_strip = std::make_unique<CGUISurface>(CBigRect(0, height, 0, width));
        m_olderStrip = std::make_unique<CGUISurface>(CBigRect(0, height, 0, width));
    }
    m_needsRedraw = true;
    ForgetDrawnStrips();
    SetDirty(true);
}

void CGUIBeatBuffer::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    m_needsRedraw = true;
    SetDirty(true);
}

bool CGUIBeatBuffer::OnMessage(int32_t id, void*, void*)
{
    if (id == kHorizontalWaveforms) {
        m_horizontal = true;
        SetDirty(true);
    }
    return false;
}

bool CGUIBeatBuffer::MouseDown(const SGUIPoint* point, uint32_t)
{
    SetDirty(true);
    m_needsRedraw = true;
    if (point)
        m_lastMouse = *point;
    m_dragging = true;
    return true;
}

double CGUIBeatBuffer::ReadPosition() const
{
    if (m_positionSource)
        return m_positionSource();
    return m_reader ? m_reader->GetDisplayPositionSamples() : 0.0;
}

double CGUIBeatBuffer::CurrentSpeed() const
{
    if (m_fallbackSpeed >= 0.0)
        return BeatStripSpeed(m_fallbackSpeed);
    CTurntableDecoder* engine = deckIndex >= 0 && playerManager ? GetComponentDecoder(*this) : nullptr;
    return engine ? BeatStripSpeed(engine->GetStableSpeed()) : 0.25;
}

int32_t CGUIBeatBuffer::PointOf(double samples) const
{
    // P x trunc(s / S) + trunc((s - S x trunc(s / S)) / S x P).
    if (!m_cache || !std::isfinite(samples))
        return 0;
    const int32_t s = m_cache->GetFramesPerBlock();
    const int32_t p = m_cache->GetAnalysisFramesPerBlock();
    if (s <= 0 || p <= 0)
        return 0;
    const double blocks = std::trunc(samples / s);
    const double point = p * blocks + std::trunc((samples - s * blocks) / s * p);
    return static_cast<int32_t>(std::clamp(point, -1.0e9, 1.0e9));
}

void CGUIBeatBuffer::Update()
{
    m_position = ReadPosition();
    if (IsDirty())
        return;
    if (m_strip && m_reader) {
        const int32_t point = PointOf(m_position);
        if (point != m_point) {
            m_point = point;
            SetDirty(true);
        }
    }
    if (m_needsRedraw || m_point != m_drawnPoint) {
        m_needsRedraw = false;
        SetDirty(true);
    }
}

void CGUIBeatBuffer::Draw()
{
    m_position = ReadPosition();
    if (!m_strip || m_strip->GetPixels() == nullptr) {
        m_dirty = false;
        return;
    }
    m_needsRedraw = false; // this draw is the redraw (missing records ask again)
    if (m_cache && m_reader) {
        RedrawStrip();
    } else {
        const int32_t width = m_strip->GetFrameWidth();
        const int32_t height = m_strip->GetFrameHeight();
        uint32_t* pixels = m_strip->GetPixels();
        for (int32_t y = 0; y < height; ++y)
            std::fill(pixels + static_cast<std::ptrdiff_t>(y) * m_strip->GetStride(),
                      pixels + static_cast<std::ptrdiff_t>(y) * m_strip->GetStride() + width, 0u);
        m_drawn.origin = 0;
        PaintNeedle();
        ForgetDrawnStrips();
        m_drawnPoint = m_point; // drawn: nothing to redraw until a song comes
    }
    m_strip->DrawWrappedH(m_rect.left, m_rect.top, m_drawn.origin);
    AddDirtyRect(&m_rect);
    m_dirty = false;
}

void CGUIBeatBuffer::RedrawStrip()
{
    const int32_t length = m_strip->GetFrameWidth();
    const int32_t height = m_strip->GetFrameHeight();
    const int32_t slot = CColorManager::GetColorIndex(u"kRGBInfoDisplay");
    const uint32_t fill = slot >= 0 ? GetColorManager().GetColor(slot) & 0xFFFFFF : 0;
    // The kept strips hold columns of one fill colour, direction and height.
    if (m_columnHeight != height || m_columnFill != fill || m_columnReversed != m_reversed) {
        m_columnHeight = height;
        m_columnFill = fill;
        m_columnReversed = m_reversed;
        ForgetDrawnStrips();
    }
    const double m = CurrentSpeed();
    const int32_t w = PointOf(m_position);
    const int32_t half = length / 2;
    const int32_t points = m_cache->GetSongAnalysisFrames();
    const int32_t perBlock = m_cache->GetAnalysisFramesPerBlock();
    ChooseStrip(w, m, points);
    const int32_t stride = m_strip->GetStride();
    uint32_t* pixels = m_strip->GetPixels();
    ShiftDrawnColumns(w, m, points);
    std::vector<int64_t>& drawnSpans = m_drawn.spans;
    m_paintColumns.clear();
    bool missing = false;
    {
        std::lock_guard<CLock> guard(m_cache->Lock());
        int32_t presentBlock = -1;
        bool present = false;
        for (int32_t u = -half; u < half; ++u) {
            const size_t x = static_cast<size_t>(half + u);
            const double centre = u * 2.0 * m + w;
            const int32_t d = static_cast<int32_t>(std::trunc(centre - 0.75));
            const int32_t c = static_cast<int32_t>(std::trunc(centre + 0.75));
            const bool empty = d < 0 || d >= points || perBlock <= 0;
            const int32_t last = empty ? 0 : std::min(c, points - 1);
            const int64_t span = empty ? kEmptySpan : (static_cast<int64_t>(d) << 32) | static_cast<uint32_t>(last);
            // Shifted here already, and its records are still there (a
            // span lies in at most two blocks; a block is looked up once).
            auto decoded = [&](int32_t block) {
                if (block != presentBlock) {
                    presentBlock = block;
                    const CDecodedBlock* found = m_cache->FindBlock(block);
                    present = found != nullptr && !found->IsPartial(); // a partial one fills up yet
                }
                return present;
            };
            if (drawnSpans[x] == span && (empty || (decoded(d / perBlock) && decoded(last / perBlock))))
                continue;
            m_paintColumns.push_back(static_cast<int32_t>(x));
            drawnSpans[x] = span;
            // Painted straight onto the strip, which the last draw's copy
            // left in the cache.
            const SWaveformLine column{pixels + StripColumn(static_cast<int32_t>(x)), stride, height};
            if (empty) {
                PaintFullLine(column, waveform::kEmptyColour);
                continue;
            }
            // In place when the span lies in one decoded block (the lock is
            // held), else copied.
            int32_t copied = 0;
            const CSpectralRecord* records = m_cache->FindFrameRecords(d, last + 1, copied);
            if (records == nullptr) {
                // Usable when the blocks at both ends of the span are decoded
                // (the copy itself refuses a missing block between them).
                const bool usable = m_cache->FindBlock(d / perBlock) != nullptr &&
                                    m_cache->FindBlock(last / perBlock) != nullptr;
                const int32_t count = last - d + 1;
                if (m_records.size() < static_cast<size_t>(count))
                    m_records.resize(static_cast<size_t>(count)); // grows only for a wider span
                if (usable && m_cache->CopyFrameRecords(d, last + 1, m_records.data(), copied))
                    records = m_records.data();
            }
            if (records == nullptr || copied <= 0) {
                missing = true; // the fill, painted again on the next draw
                drawnSpans[x] = kNoSpan;
                PaintFullLine(column, fill);
                continue;
            }
            CSpectralRecord maximum = records[0];
            CSpectralRecord mean = records[0];
            for (int32_t i = 1; i < copied; ++i)
                for (int32_t k = 0; k < 8; ++k) {
                    maximum.left[k] = std::max(maximum.left[k], records[i].left[k]);
                    maximum.right[k] = std::max(maximum.right[k], records[i].right[k]);
                    mean.left[k] += records[i].left[k];
                    mean.right[k] += records[i].right[k];
                }
            for (int32_t k = 0; k < 8; ++k) {
                mean.left[k] /= static_cast<float>(copied);
                mean.right[k] /= static_cast<float>(copied);
            }
            PaintFullLine(column, fill);
            PaintBeatStripLevels(column, BeatStripLevels(maximum, mean), m_reversed);
        }
    }
    // An odd length leaves the column past the last pair filled.
    if (length % 2 != 0) {
        m_paintColumns.push_back(length - 1);
        drawnSpans[static_cast<size_t>(length - 1)] = kNoSpan;
        PaintFullLine(SWaveformLine{pixels + StripColumn(length - 1), stride, height}, fill);
    }
    // Columns whose records are not decoded yet are tried again on the next
    // tick, also while the deck stands (a seek of a paused deck).
    if (missing)
        m_needsRedraw = true;
    PaintNeedle();
    for (int32_t x = half - 1; x <= half + 1; ++x)
        if (x >= 0 && x < length)
            drawnSpans[static_cast<size_t>(x)] = kNoSpan; // under the needle
    m_drawn.valid = true;
    m_drawn.w = w;
    m_drawn.points = points;
    m_drawn.song = m_cache->GetSong();
    m_drawnPoint = w;
}

void CGUIBeatBuffer::ChooseStrip(int32_t w, double m, int32_t points)
{
    // How far the columns of a strip drawn at point `drawnAt` lie from a
    // whole-column shift to w (0 where they line up).
    auto offColumns = [&](int32_t drawnAt) {
        const double steps = (static_cast<double>(w) - drawnAt) / (2.0 * m);
        return std::fabs(steps - std::round(steps));
    };
    const int32_t length = m_strip->GetFrameWidth();
    const CSongInfo* song = m_cache->GetSong();
    if (!m_olderStrip)
        return;
    const bool olderUsable = m_older.Usable(length, points, song);
    const bool lastUsable = m_drawn.Usable(length, points, song);
    const double lastOff = lastUsable ? offColumns(m_drawn.w) : 1.0;
    // The last drawn strip is drawn on again when its columns line up at
    // least as well as the older one's. Otherwise the draw goes on the
    // older strip (painted whole when it is not usable) and the last one is
    // kept as the older: the next half-column step lines up with it.
    const double olderOff = olderUsable ? offColumns(m_older.w) : (lastOff > 0.25 ? 0.0 : 1.0);
    if (olderOff < lastOff) {
        std::swap(m_strip, m_olderStrip);
        std::swap(m_drawn, m_older);
    }
}

void CGUIBeatBuffer::ShiftDrawnColumns(int32_t w, double m, int32_t points)
{
    const int32_t length = m_strip->GetFrameWidth();
    const bool valid = m_drawn.Usable(length, points, m_cache->GetSong());
    std::vector<int64_t>& drawnSpans = m_drawn.spans;
    // Column x now shows the span column x + k showed (2 x m points a
    // column); the spans tell which columns really line up.
    const double steps = std::round((static_cast<double>(w) - m_drawn.w) / (2.0 * m));
    if (!valid || !(std::fabs(steps) < length)) {
        drawnSpans.assign(static_cast<size_t>(length), kNoSpan);
        m_drawn.origin = 0;
        return;
    }
    const int32_t k = static_cast<int32_t>(steps);
    if (k == 0)
        return;
    const int32_t kept = length - std::abs(k);
    const int32_t to = k > 0 ? 0 : -k;
    const int32_t from = k > 0 ? k : 0;
    // The strip's pixels stay where they are: the view starts k columns on.
    m_drawn.origin = ((m_drawn.origin + k) % length + length) % length;
    std::memmove(drawnSpans.data() + to, drawnSpans.data() + from, static_cast<size_t>(kept) * sizeof(int64_t));
    // The columns that came in show nothing yet.
    std::fill_n(drawnSpans.begin() + (k > 0 ? kept : 0), std::abs(k), kNoSpan);
}

int32_t CGUIBeatBuffer::StripColumn(int32_t x) const
{
    const int32_t length = m_strip->GetFrameWidth();
    const int32_t column = m_drawn.origin + x;
    return column >= length ? column - length : column;
}

void CGUIBeatBuffer::PaintNeedle()
{
    const int32_t length = m_strip->GetFrameWidth();
    const int32_t height = m_strip->GetFrameHeight();
    const int32_t half = length / 2;
    const uint32_t colours[3] = {0x000000, 0xFFFFFF, 0x000000};
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t x = half - 1 + i;
        if (x < 0 || x >= length)
            continue;
        PaintFullLine(SWaveformLine{m_strip->GetPixels() + StripColumn(x), m_strip->GetStride(), height},
                      colours[i]);
    }
}
