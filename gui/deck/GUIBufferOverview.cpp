/*
 * Paints a whole song as one narrow strip with minute ticks, loop tint, playhead and cue arrows,
 * and turns mouse and slider input into seeks. Update and OnMessage notice changes and record in
 * m_redraw whether the entire strip or just the playhead's surroundings must be repainted. Draw
 * takes the song length, fills in missing overview rows, copies the rows, prepares shared tables
 * and then paints each window in layers: columns, loop, playhead, cues. The painting helpers rely
 * on the layer pointers and m_length that Draw sets first.
 */
#include "gui/deck/GUIBufferOverview.h"

#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "gui/deck/GUIDropTargets.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/OverviewFiller.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t kStripSize = 24;
constexpr int32_t kTickLight = 68;
// 68 x 257 = 17476 = 0x4444, the 8-bit value 68 repeated in both bytes of a 16-bit one.
constexpr uint32_t kTickWeight = 68 * 257;
constexpr uint32_t kWhite = 0xFFFFFF;

// Each channel saturates on its own, so a bright one cannot carry into its neighbour: 0xF0 + 68 =
// 308 becomes 255.
uint32_t AddToChannels(uint32_t rgb, uint32_t amount)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= std::min<uint32_t>(((rgb >> shift) & 0xFF) + amount, 255) << shift;
    return out;
}

// The arrowhead's mask: 13 columns of 12 values from its edge, 255
// transparent and 0 opaque; the tip (columns 5 and 6) reaches 11 pixels in.
using ArrowMask = std::array<std::array<uint8_t, CGUIBufferOverview::kArrowDepth>, CGUIBufferOverview::kArrowColumns>;
const ArrowMask& Mask()
{
    static const ArrowMask mask = [] {
        ArrowMask m{};
        for (int k = 0; k < CGUIBufferOverview::kArrowColumns; ++k) {
            m[size_t(k)].fill(255);
            // The thirteenth column stays fully transparent. DrawArrow shifts the arrow by a
            // fraction of a column, and this spare column receives what spills over from column
            // 11.
            if (k == 12)
                continue;
            const int opaque = 2 * (k <= 5 ? k : 11 - k); // 0, 2, .. 10, 10, .. 0
            for (int j = 0; j < opaque; ++j)
                m[size_t(k)][size_t(j)] = 0;
            // Two soft values follow the opaque run. At the tip opaque is 10, so they land on
            // indices 10 and 11, the last ones of the 12 values; a larger run would write past the
            // row.
            m[size_t(k)][size_t(opaque)] = 64;
            m[size_t(k)][size_t(opaque + 1)] = 192;
        }
        return m;
    }();
    return mask;
}

} // namespace

// Cells 0 to 215 are digits of a 6 x 6 x 6 colour cube with steps of 0x33. Cell 100 gives 100 / 36
// = 2, 28 / 6 = 4 and 100 % 6 = 4, so 0x66CCCC. Cell 1 and values above 215 give black, which
// PaintColumn later replaces with the background.
uint32_t OverviewCellColour(uint8_t cell)
{
    if (cell == 1 || cell > 215)
        return 0;
    const uint32_t n = cell;
    return ((n / 36) * 0x33u) << 16 | (((n % 36) / 6) * 0x33u) << 8 | (n % 6) * 0x33u;
}

// A column is a tick when the next column starts a new minute, or when one of the next three
// starts a new group of five minutes. With 600 columns for 10 minutes, column 59 is a tick for
// minute 1, while columns 297 to 299 make a wider one for minute 5. An unknown length (0 minutes)
// gives no ticks.
bool IsOverviewTickColumn(int32_t column, int32_t width, double minutes)
{
    if (width <= 0 || !(minutes > 0.0))
        return false;
    const auto minuteAt = [&](int32_t c) { return static_cast<int64_t>(double(c) * minutes / double(width)); };
    const int64_t f = minuteAt(column);
    return minuteAt(column + 3) / 5 > f / 5 || minuteAt(column + 1) > f;
}

double TrackSearchFraction(double value)
{
    if (!(value > 2.0))
        return -1.0;
    return std::min((std::max(value, 5.0) - 5.0) / 117.0, 1.0);
}

CGUIBufferOverview::CGUIBufferOverview()
{
    SetName(u"CGUIBufferOverview");
    m_resizableH = m_resizableV = true;
    RegisterMessageReceiver(kSongMarkerChanged, this);
    RegisterMessageReceiver(kChangedSongDeck, this);
    RegisterMessageReceiver(kChangedOverview, this);
    RegisterMessageReceiver(kTrackSearchSliderA, this);
    RegisterMessageReceiver(kTrackSearchSliderB, this);
}

// Null when the layout has no such element or when it is of another type.
IOverviewView* FindPreviewOverviewView()
{
    return dynamic_cast<CGUIBufferOverview*>(FindLayoutElement(u"Buffer Overview A"));
}

// Clears a builder's view pointer just where it still names this object, so that no builder is
// left with a dangling pointer and a view that has since taken the place keeps it.
CGUIBufferOverview::~CGUIBufferOverview()
{
    const SDeckViewParts parts = Parts();
    if (parts.filler != nullptr && parts.filler->GetView() == this)
        parts.filler->SetView(nullptr);
    if (COverviewFiller* preview = GetPreviewOverviewBuilder(); preview != nullptr && preview->GetView() == this)
        preview->SetView(nullptr);
    UnregisterMessageReceiver(kSongMarkerChanged, this);
    UnregisterMessageReceiver(kChangedSongDeck, this);
    UnregisterMessageReceiver(kChangedSongOnSamplePlayer, this);
    UnregisterMessageReceiver(kChangedOverview, this);
    UnregisterMessageReceiver(kTrackSearchSliderA, this);
    UnregisterMessageReceiver(kTrackSearchSliderB, this);
}

void CGUIBufferOverview::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    // An element without the attribute keeps its direction; any value other than exactly "true"
    // switches the reversal off.
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"reverse")
            m_reverse = value == u"true";
    });
}

// A resizable dimension reports the fixed strip size, not the space the strip really has. Code
// that paints or converts mouse positions must therefore use Length and Thickness, which read
// m_rect.
int32_t CGUIBufferOverview::GetWidth()
{
    return m_resizableH ? kStripSize : m_rect.right - m_rect.left;
}

int32_t CGUIBufferOverview::GetHeight()
{
    return m_resizableV ? kStripSize : m_rect.bottom - m_rect.top;
}

void CGUIBufferOverview::SetSize(int32_t width, int32_t height)
{
    CGUITaskElement::SetSize(width, height);
    // A square counts as vertical here, and Draw then refuses it because its height is not greater
    // than its width.
    m_horizontal = height < width;
    SetDirty(true);
}

// The argument is ignored: each call asks for a repaint of the whole strip. Code that needs just
// the playhead's surroundings sets kPositionRedraw and m_dirty by itself, and Draw lowers m_dirty
// directly instead of calling this.
void CGUIBufferOverview::SetDirty(bool)
{
    m_redraw |= kFullRedraw;
    m_dirty = true;
}

void CGUIBufferOverview::Lock()
{
    m_lock.Enter();
    // m_busy is raised after the lock is entered and lowered before it is left, so it is written
    // by the lock's holder alone.
    m_busy = true;
}

bool CGUIBufferOverview::TryLock()
{
    if (!m_lock.TryEnter())
        return false;
    m_busy = true;
    return true;
}

void CGUIBufferOverview::Unlock()
{
    m_busy = false;
    m_lock.Leave();
}

SDeckViewParts CGUIBufferOverview::Parts() const
{
    // An installed source replaces the lookup of the deck's parts entirely.
    return m_partsSource ? m_partsSource() : ReadDeckViewParts(*this);
}

int32_t CGUIBufferOverview::Length() const
{
    return m_horizontal ? m_rect.right - m_rect.left : m_rect.bottom - m_rect.top;
}

int32_t CGUIBufferOverview::Thickness() const
{
    return m_horizontal ? m_rect.bottom - m_rect.top : m_rect.right - m_rect.left;
}

bool CGUIBufferOverview::OnMessage(int32_t id, void* data, void* sender)
{
    const SDeckViewParts parts = Parts();
    switch (id) {
    case kSongMarkerChanged:
        // The song may arrive as the message's data or as its sender; either match counts.
        if (parts.song == nullptr || (data != parts.song && sender != parts.song))
            return false;
        SetDirty(true);
        return true;
    case kChangedSongDeck:
    case kChangedSongOnSamplePlayer:
        // The data pointer carries the deck number itself and must not be dereferenced.
        if (static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) != deckIndex)
            return false;
        BindBuilder(parts);
        // The flags belong to the previous song. Left set, they would make BuildMissingRows skip
        // those rows for the new one.
        m_rowBuilt.fill(false);
        SetDirty(true);
        return true;
    case kChangedOverview:
        if (parts.song == nullptr || data == nullptr || data != FindSongOverview(parts.song))
            return false;
        SetDirty(true);
        return true;
    case kTrackSearchSliderA:
    case kTrackSearchSliderB: {
        const int32_t deck = id == kTrackSearchSliderA ? 0 : 1;
        if (deckIndex != deck)
            return false;
        SliderSearch(deck);
        m_redraw |= kPositionRedraw;
        m_dirty = true;
        return false;
    }
    default:
        return false;
    }
}

void CGUIBufferOverview::FollowSamplePlayerSlot()
{
    FollowSamplePlayer(*this);
    // Swaps one song-change message for the other, so a view that follows a sample player no
    // longer reacts to a deck whose number happens to match.
    UnregisterMessageReceiver(kChangedSongDeck, this);
    RegisterMessageReceiver(kChangedSongOnSamplePlayer, this);
    m_rowBuilt.fill(false);
    SetDirty(true);
}

void CGUIBufferOverview::BindBuilder(const SDeckViewParts& parts)
{
    m_shownSong.store(parts.song, std::memory_order_release);
    // The filler's view is set just when it has none, so the first view to bind keeps the place.
    // Update calls this on each tick, which lets another view take over once the place is empty.
    if (parts.filler != nullptr && parts.filler->GetView() == nullptr)
        parts.filler->SetView(this);
}

// Checks run from the costliest repaint to the cheapest, and the first hit ends the tick. A loop
// or cue change repaints everything, a moved play position just its surroundings. The cache's
// length and decoded run are compared when neither of these applied.
void CGUIBufferOverview::Update()
{
    const SDeckViewParts parts = Parts();
    BindBuilder(parts);
    // A pending draw is enough: the stored values stay old, so a change that arrives now is still
    // found on a later tick.
    if (IsDirty())
        return;
    if (parts.reader != nullptr) {
        const int64_t in = parts.reader->GetReportedLoopIn();
        const int64_t out = parts.reader->GetReportedLoopOut();
        const bool active = parts.reader->IsLoopReported();
        const double cue = parts.reader->GetReportedCueMs();
        if (in != m_loopIn || out != m_loopOut || active != m_loopActive || cue != m_cueMs) {
            m_loopIn = in, m_loopOut = out, m_loopActive = active, m_cueMs = cue;
            SetDirty(true);
            return;
        }
        if (parts.reader->GetPlayPositionSamples() != m_lastDrawn) {
            m_redraw |= kPositionRedraw;
            m_dirty = true;
            return;
        }
    }
    if (parts.cache == nullptr)
        return;
    const double length = parts.cache->GetSongFrames();
    const int32_t first = parts.cache->GetRunStart();
    const int32_t end = parts.cache->GetRunEnd();
    if (length != m_length) {
        m_length = length;
        SetDirty(true);
    } else if (first != m_decodedFirst || end != m_decodedEnd) {
        m_decodedFirst = first, m_decodedEnd = end;
        SetDirty(true);
    }
}

// Turns a distance along the strip into song time, or -1 when there is no place to seek to.
// Offsets outside the strip are clamped to the song's ends. Offset 150 of 600 in a song of
// 13230000 frames at 44100 Hz (300 s) gives 75000 ms.
double CGUIBufferOverview::OffsetToMs(int32_t offset) const
{
    const int32_t w = Length();
    const SDeckViewParts parts = Parts();
    if (w <= 0 || parts.song == nullptr || parts.cache == nullptr)
        return -1.0;
    const double rate = parts.song->GetSampleRate();
    const double length = parts.cache->GetSongFrames();
    // A song whose length is not known yet has no place to seek to.
    if (!(length > 0.0) || !(rate > 0.0))
        return -1.0;
    return double(std::clamp(offset, 0, w)) / double(w) * (length / rate * 1000.0);
}

void CGUIBufferOverview::SeekTo(int32_t offset)
{
    // Both mouse handlers pass through this check, so a press or a movement has no effect while
    // m_seeking is off.
    if (!m_seeking)
        return;
    const SDeckViewParts parts = Parts();
    const double ms = OffsetToMs(offset);
    if (parts.engine == nullptr || ms < 0.0)
        return;
    parts.engine->SeekToMs(ms, ESeekRamps::kClear);
    parts.engine->SyncSlipPosition();
    parts.engine->Slicer().MarkDirty();
    parts.engine->SetResyncRequest(true);
    m_redraw |= kPositionRedraw;
    m_dirty = true;
}

bool CGUIBufferOverview::MouseDown(const SGUIPoint* point, uint32_t)
{
    if (point == nullptr || !HitTestRect(point))
        return false;
    SeekTo(m_horizontal ? point->x - m_rect.left : point->y - m_rect.top);
    return false;
}

// There is no hit test here, unlike in MouseDown: a drag that leaves the strip goes on seeking,
// with OffsetToMs holding it at the nearest end.
bool CGUIBufferOverview::MouseMove(const SGUIPoint* point)
{
    if (point == nullptr)
        return false;
    SeekTo(m_horizontal ? point->x - m_rect.left : point->y - m_rect.top);
    return false;
}

void CGUIBufferOverview::SliderSearch(int32_t deck)
{
    auto* knob = dynamic_cast<CGUIKnob*>(FindLayoutElement(deck == 0 ? u"Track Search Slider A"
                                                                     : u"Track Search Slider B"));
    const SDeckViewParts parts = Parts();
    if (knob == nullptr || parts.engine == nullptr || parts.song == nullptr || deckSet != 0)
        return;
    // The fraction is applied to the song's own length in milliseconds, not to the cache's frame
    // count: a slider at 63.5 in a song of 300000 ms seeks to 150000 ms.
    const double fraction = TrackSearchFraction(knob->GetValue());
    const double lengthMs = parts.song->GetLengthMs();
    if (fraction < 0.0 || !(lengthMs > 0.0))
        return;
    parts.engine->SeekToMs(fraction * lengthMs, ESeekRamps::kClear);
    parts.engine->SetResyncRequest(true);
}

bool CGUIBufferOverview::Drop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    if (payload != nullptr)
        LoadFileIntoDeck(*this, payload);
    return true;
}

// ---- Drawing -----------------------------------------------------------------

uint32_t* CGUIBufferOverview::PixelAt(int32_t column, int32_t across) const
{
    // Translates strip coordinates (along, across) into a layer pixel for either orientation. Null
    // means outside the layer, which callers must skip. The layer fields hold good just during
    // Draw.
    const int32_t x = m_horizontal ? m_rect.left + column : m_rect.left + across;
    const int32_t y = m_horizontal ? m_rect.top + across : m_rect.top + column;
    if (x < 0 || y < 0 || x >= m_layerWidth || y >= m_layerHeight)
        return nullptr;
    return m_layerPixels + static_cast<intptr_t>(y) * m_layerStride + x;
}

void CGUIBufferOverview::BuildMissingRows(const SDeckViewParts& parts, CSongOverview* overview)
{
    VAdariroDodAzadoz* cache = parts.cache;
    const int32_t framesPerBlock = cache->GetFramesPerBlock();
    const int32_t points = cache->GetAnalysisFramesPerBlock();
    const double rate = parts.song->GetSampleRate();
    if (framesPerBlock <= 0 || points <= 0 || !(rate > 0.0) || !parts.song->IsInformationReady())
        return;
    // The cache counts its decoded run in blocks, while row spans are in analysis points. With 100
    // points per block, blocks 3 to 8 become points 300 to 800, end excluded.
    const int64_t decodedFirst = int64_t(cache->GetRunStart()) * points;
    const int64_t decodedEnd = int64_t(cache->GetRunEnd()) * points;
    std::vector<CSpectralRecord> bands;
    std::vector<CAmplitudeHistogram> histograms;
    // The GUI thread never waits for the builder: while the builder holds
    // the lock (it plans or writes a row) the strip builds nothing this draw.
    if (!TryLock())
        return;
    for (int32_t row = 0; row < kRows; ++row) {
        if (m_rowBuilt[size_t(row)])
            continue;
        int32_t r = row;
        int64_t start = 0, end = 0;
        CSongOverview::GetOverviewRowSpan(r, start, end, int64_t(m_length), framesPerBlock, points);
        // GetOverviewRowSpan takes r by reference; a negative value afterwards ends the loop.
        if (r < 0)
            break;
        // A row that is not wholly decoded stays unmarked and is tried again at a later draw. The
        // same holds for the two failed copies below.
        if (start < decodedFirst || end > decodedEnd || end <= start)
            continue;
        bands.resize(size_t(end - start));
        int32_t count = 0;
        if (!cache->CopyFrameRecords(int32_t(start), int32_t(end), bands.data(), count) || count != end - start)
            continue;
        if (!cache->CopyWaveformRecords(int32_t(start), int32_t(end), histograms))
            continue;
        // The view's lock is not held while the row is built. It has to be taken again before the
        // next row is looked at.
        Unlock();
        m_rowBuilt[size_t(row)] = true;
        BuildOverviewRow(*overview, bands.data(), histograms.data(), count, row, rate);
        // The lock was not regained, so this exit must not call Unlock. The remaining rows wait
        // for another draw.
        if (!TryLock())
            return;
    }
    Unlock();
}

// Copying the rows lets Draw release the overview before it paints. Without an overview the old
// rows stay in m_rows, and m_haveOverview keeps them from being shown.
void CGUIBufferOverview::CopyRows(CSongOverview* overview)
{
    m_haveOverview = overview != nullptr;
    if (overview == nullptr)
        return;
    for (int32_t row = 0; row < kRows; ++row)
        m_rows[size_t(row)] = overview->GetRow(row);
}

void CGUIBufferOverview::PreparePainting(double minutes, bool haveRows)
{
    SPainting& p = m_painting;
    p.minutes = minutes;
    p.haveRows = haveRows;
    p.background = NamedRgb(u"kRGBInfoDisplay");
    p.tickFill = AddToChannels(p.background, kTickLight);
    const int32_t thickness = Thickness();
    // The band takes four fifths of the thickness, centred: for 24 pixels it is 19 high and starts
    // at 2.
    p.band = thickness * 4 / 5;
    p.bandStart = (thickness - p.band) / 2;
    // Every column's band pixel y reads the same two cells with the same
    // fraction; so does every cell byte the same palette colour.
    p.cells.resize(size_t(std::max(p.band, 0)));
    // When the band has exactly kCells pixels, each pixel matches one cell and the fraction is 0.
    // In a taller band the last pixels can get c1 == kCells, a cell that does not exist;
    // PaintColumn leaves those out.
    const float cell = float(p.band) / kCells;
    for (int32_t y = 0; y < p.band; ++y) {
        const float q = float(y) / cell;
        const int32_t c0 = static_cast<int32_t>(std::floor(q));
        const int32_t c1 = static_cast<int32_t>(std::ceil(q));
        p.cells[size_t(y)] = SCellPair{c0, c1, q - float(c0)};
    }
    for (int n = 0; n < 256; ++n)
        p.palette[size_t(n)] = OverviewCellColour(uint8_t(n));
}

void CGUIBufferOverview::PaintColumn(int32_t column)
{
    const SPainting& p = m_painting;
    const int32_t w = Length();
    const int32_t thickness = Thickness();
    const bool tick = IsOverviewTickColumn(column, w, p.minutes);
    const uint32_t fill = tick ? p.tickFill : p.background;
    // The column's pixels: one step along it goes across the strip.
    const int32_t x = m_horizontal ? m_rect.left + column : m_rect.left;
    const int32_t y = m_horizontal ? m_rect.top : m_rect.top + column;
    const intptr_t step = m_horizontal ? m_layerStride : 1;
    if (x < 0 || y < 0 || x >= m_layerWidth || y >= m_layerHeight)
        return;
    // Clipping is worked out once per column, so the loops below can write through base without
    // testing each pixel.
    const int32_t room = m_horizontal ? m_layerHeight - y : m_layerWidth - x;
    const int32_t across = std::min(thickness, room);
    uint32_t* base = m_layerPixels + static_cast<intptr_t>(y) * m_layerStride + x;
    for (int32_t i = 0; i < across; ++i)
        base[i * step] = fill;

    // Column to row position, with a fraction. If the strip is 2 x kRows long, column 3 gives 1.5,
    // an even mix of rows 1 and 2. The last column gives kRows - 0.5, whose upper row does not
    // exist, so its band is painted in plain background.
    const float h = float(double(column) * kRows / double(w));
    const int32_t a = static_cast<int32_t>(std::floor(h));
    const int32_t b = static_cast<int32_t>(std::ceil(h));
    if (!p.haveRows || a > kRows - 1 || b > kRows - 1 || p.band < kCells) {
        for (int32_t i = 0; i < p.band; ++i)
            if (p.bandStart + i < across)
                base[(p.bandStart + i) * step] = p.background;
        return;
    }
    // The bilinear mix of the cells (a, c0), (a, c1), (b, c0) and (b, c1):
    // first the two rows blended by e for every cell, then the two cells of
    // a pixel by g.
    const float e = h - float(a);
    const auto& rowA = m_rows[size_t(a)];
    const auto& rowB = m_rows[size_t(b)];
    std::array<std::array<float, 3>, kCells> mixed;
    for (int32_t k = 0; k < kCells; ++k) {
        const uint32_t d = p.palette[rowA[size_t(k)]];
        const uint32_t c = p.palette[rowB[size_t(k)]];
        for (int ch = 0; ch < 3; ++ch) {
            const float low = float((d >> (8 * ch)) & 0xFF);
            const float high = float((c >> (8 * ch)) & 0xFF);
            mixed[size_t(k)][size_t(ch)] = low + (high - low) * e;
        }
    }
    for (int32_t i = 0; i < p.band; ++i) {
        const SCellPair& cell = p.cells[size_t(i)];
        if (cell.c1 >= kCells)
            continue;
        // Reversal mirrors the band across the strip; the time axis keeps its direction.
        const int32_t at = p.bandStart + (m_reverse ? p.band - 1 - i : i);
        if (at >= across)
            continue;
        const auto& first = mixed[size_t(cell.c0)];
        const auto& second = mixed[size_t(cell.c1)];
        uint32_t out = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const float v = first[size_t(ch)] + (second[size_t(ch)] - first[size_t(ch)]) * cell.g;
            out |= uint32_t(std::min(static_cast<int32_t>(v), 255)) << (8 * ch);
        }
        // Black stands for an empty cell and shows the background. This comes before the tick's
        // lightening, so empty cells are lightened too.
        if (out == 0)
            out = p.background;
        if (tick)
            out = LightenColor(out, kTickWeight);
        base[at * step] = out;
    }
}

// Tints the samples' columns, cut to the window [from, to). The pixels are mixed with what is
// already there, so the columns must have been freshly painted, or the tint would grow stronger
// with each draw. m_length must be above 0.
void CGUIBufferOverview::BlendLoop(double startSamples, double endSamples, uint32_t colour, int32_t from,
                                   int32_t to)
{
    const int32_t w = Length();
    const auto column = [&](double samples) {
        return static_cast<int32_t>(double(w) * std::clamp(samples / m_length, 0.0, 1.0));
    };
    const int32_t first = std::max(column(startSamples), from);
    const int32_t last = std::min(column(endSamples), to);
    const int32_t thickness = Thickness();
    for (int32_t c = first; c < last; ++c)
        for (int32_t across = 0; across < thickness; ++across)
            if (uint32_t* pixel = PixelAt(c, across))
                *pixel = BlendColor(*pixel & 0xFFFFFF, colour, 128);
}

void CGUIBufferOverview::PaintLoop(double position, bool full, int32_t from, int32_t to)
{
    const double in = double(m_loopIn);
    const double out = double(m_loopOut);
    const uint32_t on = NamedRgb(u"kRGBLoopOnColor");
    const uint32_t off = NamedRgb(u"kRGBLoopOffColor");
    if (full) {
        // Without an end after the start, equal points above 0 tint from the loop's start up to
        // the play position, in the "on" colour whatever m_loopActive says.
        if (in < out)
            BlendLoop(in, out, m_loopActive ? on : off, from, to);
        else if (in == out && in > 0)
            BlendLoop(in, position, on, from, to);
        return;
    }
    const int32_t w = Length();
    // The samples covered by 6 and 7 columns. With 600000 samples on 600 columns they are 6000 and
    // 7000, so a position of 300000 limits the tint to columns 294 to 306.
    const double t = 6.0 * m_length / w;
    const double u = 7.0 * m_length / w;
    if (!(position > in - t && position < out + u))
        return;
    if (in < out)
        BlendLoop(std::max(in, position - t), std::min(out, position + u), m_loopActive ? on : off, from, to);
    else if (in == out && in > 0)
        BlendLoop(std::max(in, position - t), position, on, from, to);
}

void CGUIBufferOverview::DrawArrow(double samples, uint32_t colour, bool fromNearEdge, int32_t from, int32_t to)
{
    const int32_t w = Length();
    const int32_t thickness = Thickness();
    const double place = double(w) * std::clamp(samples / m_length, 0.0, 1.0);
    const int32_t o = static_cast<int32_t>(place);
    // The part of a column left over, as 0 to 254: a place of 100.5 gives o = 100 and v = 127.
    // Mixing each mask column with the one before it by this weight moves the arrow smoothly
    // instead of in whole-pixel jumps.
    const int32_t v = static_cast<int32_t>((place - o) * 255.0);
    const ArrowMask& mask = Mask();
    for (int32_t k = 0; k < kArrowColumns; ++k) {
        const int32_t column = o - kPositionReach + k;
        if (column < from || column >= to || column < 0 || column >= w)
            continue;
        for (int32_t j = 0; j < kArrowDepth && j < thickness; ++j) {
            const uint32_t previous = k == 0 ? 255u : mask[size_t(k - 1)][size_t(j)];
            // e is the weight of the pixel already there and 255 - e that of the arrow's colour,
            // so mask value 0 shows the arrow.
            const uint32_t e = ((255u - v) * mask[size_t(k)][size_t(j)] + uint32_t(v) * previous) >> 8;
            uint32_t* pixel = PixelAt(column, fromNearEdge ? j : thickness - 1 - j);
            if (pixel == nullptr)
                continue;
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8)
                out |= (((e * ((*pixel >> shift) & 0xFF)) + (255u - e) * ((colour >> shift) & 0xFF)) >> 8) << shift;
            *pixel = out;
        }
    }
}

void CGUIBufferOverview::CollectCues(CSongInfo* song, double rate, std::array<SCue, 6>& cues, int32_t& count) const
{
    count = 0;
    std::array<std::pair<double, uint32_t>, 5> hot{};
    int32_t n = 0;
    {
        // The song's lock covers just the copying of times and colours; sorting and conversion
        // work on the copies.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        for (int i = 0; i < 5; ++i) {
            const CSongMarker* cue = song->GetCuePoint(i);
            if (cue != nullptr && cue->IsSet())
                hot[size_t(n++)] = {double(cue->start), cue->colour & 0xFFFFFF};
        }
    }
    // Cues are drawn in this order, so where two overlap the later one lies on top, and the deck's
    // own cue, added last, covers them all. Five hot cues plus that one fill the array of six.
    std::sort(hot.begin(), hot.begin() + n, [](const auto& x, const auto& y) { return x.first < y.first; });
    // Milliseconds to samples: 2000 ms at 44100 Hz is 88200.
    for (int32_t i = 0; i < n; ++i)
        cues[size_t(count++)] = SCue{hot[size_t(i)].first * rate / 1000.0, hot[size_t(i)].second};
    if (m_cueMs > 0.0)
        cues[size_t(count++)] = SCue{m_cueMs * rate / 1000.0, kWhite};
}

void CGUIBufferOverview::Draw()
{
    m_dirty = false;
    if (m_fullRedraw) {
        m_redraw |= kFullRedraw;
        m_fullRedraw = false;
    }
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
    const SDeckViewParts parts = Parts();
    CGUISurface* layer = GetCurrentLayer();
    const bool agrees = m_horizontal ? width > height : height > width;
    // Nothing has been painted at this point, and m_redraw keeps its bits, so the next draw still
    // knows what was asked for.
    if (!agrees || parts.cache == nullptr || layer == nullptr || layer->GetPixels() == nullptr)
        return;
    const platform::SurfaceView view = layer->View();
    m_layerPixels = view.pixels;
    m_layerStride = view.stride;
    m_layerWidth = view.width;
    m_layerHeight = view.height;

    const int32_t w = Length();
    CSongInfo* song = parts.song;
    const double rate = song != nullptr ? song->GetSampleRate() : 0.0;
    const bool formatKnown = song != nullptr && song->IsInformationReady() && rate > 0.0;
    m_length = parts.cache->GetSongFrames();
    // A song of no length has no place for a playhead, markers or band.
    const bool hasLength = song != nullptr && m_length > 0.0;
    const double minutes = formatKnown && hasLength ? m_length / rate / 60.0 : 0.0;

    CSongOverview* overview = song != nullptr ? AcquireSongOverview(song) : nullptr;
    if (overview != nullptr && hasLength && m_rowBuilding)
        BuildMissingRows(parts, overview);
    // Must follow BuildMissingRows so that rows just built show in this draw, and precede Release.
    CopyRows(overview);
    if (overview != nullptr)
        overview->Release();

    // The column of the playhead painted last time, whose arrow has to be wiped. With 600000
    // samples on 600 columns, sample 150000 lies at column 150.
    const int32_t previous =
        hasLength ? std::clamp(static_cast<int32_t>(m_lastDrawn / m_length * w), 0, w) : 0;
    const double position = hasLength && parts.reader != nullptr ? parts.reader->GetPlayPositionSamples() : 0.0;
    const int32_t now = hasLength ? std::clamp(static_cast<int32_t>(position / m_length * w), 0, w) : 0;

    // The windows to repaint: the whole strip, or the neighbourhood of the
    // last playhead (and of the new one when it moved away from it).
    std::array<std::pair<int32_t, int32_t>, 2> windows{};
    int32_t windowCount = 0;
    // A draw with no bit set, for instance one forced from outside, counts as full.
    const bool full = (m_redraw & kFullRedraw) != 0 || (m_redraw & kPositionRedraw) == 0;
    const auto around = [&](int32_t p) {
        return std::make_pair(std::max(p - kPositionReach, 0), std::min(p + kPositionReach + 1, w));
    };
    if (full) {
        windows[size_t(windowCount++)] = {0, w};
    } else {
        windows[size_t(windowCount++)] = around(previous);
        // Playheads more than twice the reach apart get two separate windows. Closer ones share a
        // single window from the lower to the higher, so no column is painted twice.
        if (std::abs(now - previous) > 2 * kPositionReach)
            windows[size_t(windowCount++)] = around(now);
        else if (now != previous)
            windows[0] = {std::max(std::min(previous, now) - kPositionReach, 0),
                          std::min(std::max(previous, now) + kPositionReach + 1, w)};
    }

    PreparePainting(minutes, m_haveOverview && hasLength);
    std::array<SCue, 6> cues{};
    int32_t cueCount = 0;
    if (hasLength && formatKnown)
        CollectCues(song, rate, cues, cueCount);
    const uint32_t playhead = NamedRgb(u"kRGBTrackOverviewPlayhead");
    for (int32_t i = 0; i < windowCount; ++i) {
        const auto [from, to] = windows[size_t(i)];
        for (int32_t c = from; c < to; ++c)
            PaintColumn(c);
        if (!hasLength)
            continue;
        PaintLoop(position, full, from, to);
        // The playhead and the cues point in from opposite edges, and m_reverse exchanges the
        // edges. Cues come later and so cover the playhead where they meet.
        DrawArrow(position, playhead, !m_reverse, from, to);
        for (int32_t k = 0; k < cueCount; ++k)
            DrawArrow(cues[size_t(k)].samples, cues[size_t(k)].colour, m_reverse, from, to);
    }
    // Update compares the reader's position with this value, and the next draw uses it to find the
    // old arrow.
    if (hasLength)
        m_lastDrawn = position;
    m_redraw = 0;
    // The pixels belong to the current layer, so the pointer is not kept beyond this draw.
    m_layerPixels = nullptr;
    AddDirtyRect(&m_rect);
}
